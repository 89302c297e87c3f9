// Declarations of the generated Unicode property tables (VUnicodeTables.cpp, made by
// tools/gen_unicode_tables.py). Only VGrapheme.cpp reads them; callers use the functions of VGrapheme.h.
#pragma once

#include <cstdint>

// VUnicodeRun is one run of code points [first, last] sharing a property value.
struct VUnicodeRun {
    uint32_t first;
    uint32_t last;
    uint32_t value;
};

// VCombiningClassEntry is one code point with a non-zero canonical combining class.
struct VCombiningClassEntry {
    uint32_t codePoint;
    uint32_t combiningClass;
};

// kVGraphemeBreakRuns lists, sorted, every run of code points whose grapheme break property is not Other,
// apart from the Hangul syllables AC00-D7A3, whose LV/LVT value is computed.
extern const VUnicodeRun kVGraphemeBreakRuns[];
extern const int kVGraphemeBreakRunCount;

// kVPictographicRuns lists, sorted, the Extended_Pictographic runs that the cluster rules use.
extern const VUnicodeRun kVPictographicRuns[];
extern const int kVPictographicRunCount;

// kVCombiningClasses lists, sorted by code point, every code point with a non-zero canonical combining class.
extern const VCombiningClassEntry kVCombiningClasses[];
extern const int kVCombiningClassCount;
