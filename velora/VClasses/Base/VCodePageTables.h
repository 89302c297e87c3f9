// Declarations of the generated legacy code page tables (VCodePageGbk.cpp, VCodePageBig5.cpp and
// VCodePageShiftJis.cpp, made by tools/gen_codepage_tables.py). Only VCodePage.cpp reads them.
//
// Encode tables are two-level: PageIndex[unit >> 8] picks a 256-entry page of Pages. An entry is a two-byte
// code with its first byte in the high 8 bits, a value below 0x100 for a one-byte code, or 0 for none.
#pragma once

#include <cstdint>

// VGb18030Range is one entry of the GB18030 four-byte ranges: the pointer where a run starts and its code
// point.
struct VGb18030Range {
    uint32_t pointer;
    uint32_t codePoint;
};

// kVGbkLeadCount and kVGbkTrailCount shape the GBK decode table: leads 0x81-0xFE, trails 0x40-0x7E then
// 0x80-0xFF.
constexpr int kVGbkLeadCount = 126;
constexpr int kVGbkTrailCount = 191;

// kVGbkDecode holds one UTF-16 unit per lead and trail ("?" where code page 936 has no character).
extern const uint16_t kVGbkDecode[kVGbkLeadCount * kVGbkTrailCount];
extern const uint8_t kVGbkEncodePageIndex[256];
extern const uint16_t kVGbkEncodePages[];

// kVGb18030Ranges lists the four-byte ranges sorted by pointer and by code point, ending with (189000,
// U+10000).
extern const VGb18030Range kVGb18030Ranges[];
extern const int kVGb18030RangeCount;

// kVBig5DecodeCount is the number of Big5 pointers in the decode table.
constexpr int kVBig5DecodeCount = 19782;
extern const uint16_t kVBig5Decode[kVBig5DecodeCount];
extern const uint8_t kVBig5EncodePageIndex[256];
extern const uint16_t kVBig5EncodePages[];

// kVShiftJisDecodeCount is the number of Shift_JIS pointers in the decode table.
constexpr int kVShiftJisDecodeCount = 11104;
extern const uint16_t kVShiftJisDecode[kVShiftJisDecodeCount];
extern const uint8_t kVShiftJisEncodePageIndex[256];
extern const uint16_t kVShiftJisEncodePages[];
