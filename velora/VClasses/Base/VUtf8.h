// Unicode primitives on UTF-8 bytes: decoding one code point at three strictness levels, encoding,
// validation, the ASCII fast skip, and the conversions between UTF-8 and UTF-16 that every wide-text call
// goes through.
//
// Well-formed UTF-8 is exactly the Unicode Standard's table of well-formed byte sequences: no overlong form,
// no surrogate code point, nothing above U+10FFFF. All positions are byte offsets. Nothing here allocates
// except the two string conversions at the end, and every function is pure apart from its outputs, so any
// thread may call.
#pragma once

#include <cstdint>

#include "velora/VClasses/Base/VAssert.h"

class VString;
class VStringA;

// Decoding and encoding.

// kVUtf8Replacement is U+FFFD, the code point that stands for ill-formed input.
constexpr uint32_t kVUtf8Replacement = 0xFFFD;

// kVUtf8MaxCodePoint is the largest Unicode scalar value.
constexpr uint32_t kVUtf8MaxCodePoint = 0x10FFFF;

// UTF-16 surrogates: a code point above U+FFFF is stored as a high unit (D800-DBFF) carrying its upper ten
// bits above 0x10000 and a low unit (DC00-DFFF) carrying its lower ten bits. Units of either range are not
// scalar values on their own.
constexpr uint32_t kVUtf16HighFirst = 0xD800;
constexpr uint32_t kVUtf16LowFirst = 0xDC00;
constexpr uint32_t kVUtf16SurrogateLast = 0xDFFF;
constexpr uint32_t kVUtf16FirstSupplementary = 0x10000;

// VUtf16IsHighSurrogate, VUtf16IsLowSurrogate and VUtf16IsSurrogate tell whether |unit| (or a code point)
// lies in D800-DBFF, DC00-DFFF or D800-DFFF.
inline bool VUtf16IsHighSurrogate(uint32_t unit) {
    return unit >= kVUtf16HighFirst && unit < kVUtf16LowFirst;
}
inline bool VUtf16IsLowSurrogate(uint32_t unit) {
    return unit >= kVUtf16LowFirst && unit <= kVUtf16SurrogateLast;
}
inline bool VUtf16IsSurrogate(uint32_t unit) {
    return unit >= kVUtf16HighFirst && unit <= kVUtf16SurrogateLast;
}

// VUtf16CombineSurrogates returns the code point of the pair |high| |low|; the caller has checked both
// ranges (asserted).
inline uint32_t VUtf16CombineSurrogates(uint32_t high, uint32_t low) {
    VAssert(VUtf16IsHighSurrogate(high) && VUtf16IsLowSurrogate(low));
    return kVUtf16FirstSupplementary + ((high - kVUtf16HighFirst) << 10) + (low - kVUtf16LowFirst);
}

// VUtf16HighSurrogate and VUtf16LowSurrogate return the two units of |codePoint|, which must lie in
// U+10000..U+10FFFF.
inline char16_t VUtf16HighSurrogate(uint32_t codePoint) {
    VAssert(codePoint >= kVUtf16FirstSupplementary && codePoint <= 0x10FFFF);
    return static_cast<char16_t>(kVUtf16HighFirst + ((codePoint - kVUtf16FirstSupplementary) >> 10));
}
inline char16_t VUtf16LowSurrogate(uint32_t codePoint) {
    VAssert(codePoint >= kVUtf16FirstSupplementary && codePoint <= 0x10FFFF);
    return static_cast<char16_t>(kVUtf16LowFirst + (codePoint & 0x3FF));
}

// VUtf8SequenceLength returns the length (1-4) of the well-formed sequence at |p|, or 0 when |n| is 0, |p| is
// null, or the bytes are not well formed (a sequence cut short by |n| included).
int VUtf8SequenceLength(const char *p, uint32_t n);

// VUtf8DecodeStrict decodes the well-formed sequence at |p| (at most |n| bytes) into |*out| and returns its
// length 1-4. A null pointer, an |n| of 0 or less, or an ill-formed sequence returns 0 and leaves |*out|
// untouched.
int VUtf8DecodeStrict(const char *p, int n, uint32_t *out);

// VUtf8DecodeReplace decodes one sequence at |p| (at most |n| bytes). A well-formed sequence gives its code
// point and length. Otherwise |*out| is U+FFFD and the result is the length of the maximal ill-formed
// subpart: 1 when the first byte is no lead byte, when |n| is 1 or when the second byte is outside the lead's
// range, else 2 plus the further continuation bytes present, up to the sequence's full length or |n|. An
// empty input (null |p| or |n| of 0) returns 0 with |*out| = U+FFFD.
int VUtf8DecodeReplace(const char *p, uint32_t n, uint32_t *out);

// VUtf8Decode is the lenient decoder: a null pointer or an |n| of 0 or less gives |*out| = 0 and 0; a
// well-formed sequence gives its code point and length; anything else gives U+FFFD and 1, so exactly one byte
// is skipped.
int VUtf8Decode(const char *p, int n, uint32_t *out);

// VUtf8Encode writes |codePoint| as 1-4 UTF-8 bytes to |out| (room for 4 needed) and returns the count. A
// surrogate (D800-DFFF) or a value above 10FFFF writes one NUL byte and returns 0; a null |out| returns 0.
int VUtf8Encode(uint32_t codePoint, char *out);

// VUtf8IsValid checks the bytes at |p| up to |n| or up to the first NUL, whichever comes first, and returns
// true when every sequence there is well formed; false for a null pointer.
bool VUtf8IsValid(const char *p, uint32_t n);

// VUtf8SkipAscii returns how many bytes from |from| may be passed over as plain ASCII in blocks: 16 bytes at
// a time while 16 remain before |to| and the block stays inside one 4096-byte page, then 8 at a time on the
// same terms. It stops before the first block holding a byte of 0x80 or above or a NUL; the caller goes on
// byte by byte.
uint32_t VUtf8SkipAscii(const char *text, uint32_t from, uint32_t to);

// Conversions over caller buffers.

// VUtf8ToUtf16Units converts at most |length| bytes of |text|, stopping at a NUL byte, to UTF-16 in |out|,
// which must have room for |length| units (no input byte yields more than one unit). Each maximal ill-formed
// subpart becomes one U+FFFD; code points above FFFF become surrogate pairs. Returns the units written; 0 for
// a null pointer or a length of 0 or less.
int VUtf8ToUtf16Units(const char *text, int length, char16_t *out);

// VUtf16ToUtf8Bound returns the worst-case UTF-8 size of the |count| units at |units| up to the first NUL
// unit: 1, 2 or 3 bytes per unit. The sum is 64-bit so that the caller can test it against its limit.
uint64_t VUtf16ToUtf8Bound(const char16_t *units, uint32_t count);

// VUtf16ToUtf8Bytes converts the |count| units at |units|, stopping at a NUL unit, to UTF-8 in |out|, which
// must hold VUtf16ToUtf8Bound(units, count) bytes. A high surrogate followed by a low one becomes one 4-byte
// sequence; a lone surrogate of either kind becomes U+FFFD. Returns the bytes written.
uint32_t VUtf16ToUtf8Bytes(const char16_t *units, uint32_t count, char *out);

// Conversions into strings.

// VUtf8ToWide sets |out| to |text| (|length| bytes, ending early at a NUL) converted to UTF-16 as
// VUtf8ToUtf16Units does. |out| is the empty string for a null pointer, a length of 0 or above 0x7FFFFFFE, or
// when its buffer (one unit per input byte) cannot be had.
void VUtf8ToWide(VString &out, const char *text, int length);

// VUtf16ToUtf8String sets |out| to the UTF-16 text at |units| (|sizeInBytes| / 2 units, ending early at a NUL
// unit) converted to UTF-8 as VUtf16ToUtf8Bytes does. |out| is the empty string when the size is below 2,
// when the worst-case size exceeds 0x7FFFFFFE, or when the allocation fails.
void VUtf16ToUtf8String(VStringA &out, const char16_t *units, uint32_t sizeInBytes);

// VUtf8EscapeInvalid sets |out| to the |length| bytes at |text| with every byte that is not part of a
// well-formed sequence written as "\x" and two upper-case hexadecimal digits ("caf\xE9.txt"): valid UTF-8
// that shows which bytes of a name could not be read. |out| is empty for a
// null pointer or a length of 0 or less.
void VUtf8EscapeInvalid(VStringA &out, const char *text, int32_t length);
