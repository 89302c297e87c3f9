// Grapheme clusters: the grapheme break property and canonical combining class of a code point, and the
// search for the next extended-grapheme-cluster boundary in UTF-8 text that the editor's text statistics use.
//
// The property data is this framework's own reduced assignment (see tools/gen_unicode_tables.py); the cluster
// rules are the extended ones without the Indic conjunct rule, and ill-formed UTF-8 always breaks. All
// functions are pure and may run on any thread.
#pragma once

#include <cstdint>

// VGraphemeBreak is the Grapheme_Cluster_Break value of a code point.
enum VGraphemeBreak : int32_t {
    kGraphemeOther = 0,
    kGraphemeCR = 1,
    kGraphemeLF = 2,
    kGraphemeControl = 3,
    kGraphemeExtend = 4,
    kGraphemeZWJ = 5,
    kGraphemeRegionalIndicator = 6,
    kGraphemePrepend = 7,
    kGraphemeSpacingMark = 8,
    kGraphemeL = 9,
    kGraphemeV = 10,
    kGraphemeT = 11,
    kGraphemeLV = 12,
    kGraphemeLVT = 13,
};

// VGraphemeBreakProperty returns the grapheme break property of |codePoint|; Other for anything unlisted,
// values above U+10FFFF included.
VGraphemeBreak VGraphemeBreakProperty(uint32_t codePoint);

// VCanonicalCombiningClass returns the canonical combining class (0-254) of |codePoint|; 0 for code points
// without a class, surrogates and values above U+10FFFF.
int VCanonicalCombiningClass(uint32_t codePoint);

// VIsExtendedPictographic tells whether |codePoint| counts as Extended_Pictographic for the cluster rules.
bool VIsExtendedPictographic(uint32_t codePoint);

// VUtf8NextGrapheme returns the byte offset of the first extended-grapheme-cluster boundary after |start| in
// the |length| bytes of |text|. A null text or a length below 1 gives 0; a negative start counts as 0; a
// start at or beyond the length gives the length. A byte that does not begin a well-formed sequence is a
// cluster of its own.
int VUtf8NextGrapheme(const char *text, int start, int length);
