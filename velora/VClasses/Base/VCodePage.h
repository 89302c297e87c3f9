// Converters between UTF-16 and three East Asian legacy encodings: GB18030 (the editor's "GBK": code page 936
// two-byte codes plus the GB18030 four-byte sequences for everything else), Big5 and Shift_JIS.
//
// All six work on caller buffers with explicit capacities and never allocate. A decoder takes (bytes, byte
// count, UTF-16 output, capacity in units); an encoder takes (UTF-16 units, unit count, byte output, capacity
// in bytes). Each returns a pointer just past the last unit or byte it wrote; a null input or output pointer
// returns the output pointer unchanged. When the next character's output would not fit, conversion stops
// before it, so the caller compares the returned end with what it expected. Undecodable input becomes U+FFFD,
// unencodable characters become "?" (0x3F). Pure functions over read-only tables: any thread may call them.
#pragma once

#include <cstdint>

// GB18030.

// VGb18030ToUtf16 decodes GB18030 bytes. A NUL byte ends the conversion (nothing more is written), unlike the
// Big5 and Shift_JIS decoders, which write U+0000 and go on: callers that must keep text after a NUL cut the
// input into pieces themselves. 0x80 is U+20AC and 0xFF is U+F8F5; a two-byte pair without a character
// decodes to "?". Returns at once when |capacity| is 0.
char16_t *VGb18030ToUtf16(const uint8_t *bytes, uint32_t count, char16_t *out, uint32_t capacity);

// VUtf16ToGb18030 encodes UTF-16 as GB18030: one- and two-byte codes from code page 936, four-byte sequences
// for everything else GB18030 can express (supplementary characters included); lone surrogates give "?".
// Returns at once when |capacity| is 0.
uint8_t *VUtf16ToGb18030(const char16_t *units, uint32_t count, uint8_t *out, uint32_t capacity);

// Big5.

// VBig5ToUtf16 decodes Big5 (with the HKSCS extension of the WHATWG index); a complete pair is always
// consumed whole, and characters outside the BMP decode to U+FFFD.
char16_t *VBig5ToUtf16(const uint8_t *bytes, uint32_t count, char16_t *out, uint32_t capacity);

// VUtf16ToBig5 encodes UTF-16 as Big5 without the HKSCS codes; a code point listed twice takes its first
// code, but for U+2550, U+255E, U+2561, U+256A, U+5341 and U+5345, which take their last (F9 F9, F9 E9,
// F9 EB, F9 EA, A4 51, A4 CA) as the standard's Big5 encoder gives them. A surrogate pair gives one "?".
uint8_t *VUtf16ToBig5(const char16_t *units, uint32_t count, uint8_t *out, uint32_t capacity);

// Shift_JIS.

// VShiftJisToUtf16 decodes Shift_JIS; 0x80 is U+0080, the user-defined leads F0-F9 map to U+E000-U+E757, and
// a complete pair is always consumed whole.
char16_t *VShiftJisToUtf16(const uint8_t *bytes, uint32_t count, char16_t *out, uint32_t capacity);

// VUtf16ToShiftJis encodes UTF-16 as Shift_JIS without the NEC row 13 duplicates (ED/EE leads); U+0080,
// U+00A5, U+203E and U+2212 have no code and give "?"; a surrogate pair gives one "?".
uint8_t *VUtf16ToShiftJis(const char16_t *units, uint32_t count, uint8_t *out, uint32_t capacity);
