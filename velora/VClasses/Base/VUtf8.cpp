// UTF-8 decoding, encoding, validation and the UTF-8 <-> UTF-16 conversions.
//
// Every decoder here shares one description of well-formed UTF-8: a per-lead-byte table of the sequence
// length and the allowed range of the second byte (the only byte whose range depends on the lead). ASCII runs
// are handled eight or sixteen bytes at a time with plain 64-bit word tests, which every compiler turns into
// fast code without platform intrinsics.
#include "velora/VClasses/Base/VUtf8.h"

#include "velora/VClasses/Base/VString.h"
#include "velora/VClasses/Base/VStringA.h"

#include <cstring>

namespace {

// kMaxNarrowLength is the largest VStringA length, and the largest UTF-8 input VUtf8ToWide takes.
constexpr uint64_t kMaxNarrowLength = 0x7FFFFFFE;

// kPageSize bounds the block loads of VUtf8SkipAscii: a load that stays inside one page never faults even
// when the text ends (at its NUL) just before the page's end.
constexpr uintptr_t kPageSize = 4096;

// The top bit of each byte, which is set only in non-ASCII bytes.
constexpr uint64_t kHighBits = 0x8080808080808080ull;
constexpr uint64_t kLowBits = 0x0101010101010101ull;

struct LeadInfo {
    uint8_t length;    // 0 when the byte cannot start a sequence
    uint8_t secondLow; // allowed range of the second byte
    uint8_t secondHigh;
};

// Bytes 80-BF are continuations, C0 and C1 could only start overlong forms, and F5-FF would exceed
// U+10FFFF, so all of them get length 0. The narrowed second-byte ranges refuse overlongs after E0
// and F0, surrogates after ED, and values above U+10FFFF after F4. ED must be tested before the
// E1-EF range that contains it.
constexpr LeadInfo LeadFor(unsigned byte) {
    if (byte < 0x80)
        return {1, 0, 0};
    if (byte >= 0xC2 && byte <= 0xDF)
        return {2, 0x80, 0xBF};
    if (byte == 0xE0)
        return {3, 0xA0, 0xBF};
    if (byte == 0xED)
        return {3, 0x80, 0x9F};
    if (byte >= 0xE1 && byte <= 0xEF)
        return {3, 0x80, 0xBF};
    if (byte == 0xF0)
        return {4, 0x90, 0xBF};
    if (byte >= 0xF1 && byte <= 0xF3)
        return {4, 0x80, 0xBF};
    if (byte == 0xF4)
        return {4, 0x80, 0x8F};
    return {0, 0, 0};
}

struct LeadTable {
    LeadInfo entries[256];
    constexpr LeadTable() : entries() {
        for (unsigned i = 0; i < 256; ++i)
            entries[i] = LeadFor(i);
    }
};

// Built at compile time, so the decoders can index it with any byte value without a start-up step
// or a bounds check.
constexpr LeadTable kLeads;

inline bool IsContinuation(uint8_t byte) {
    return (byte & 0xC0) == 0x80;
}

// The memcpy permits unaligned addresses. Byte order does not matter, since the callers only ask
// whether all eight bytes pass.
inline uint64_t Load64(const uint8_t *p) {
    uint64_t word;
    memcpy(&word, p, sizeof word);
    return word;
}

// WordIsPlainAscii tells whether none of the eight bytes is 0x80 or above or NUL.
inline bool WordIsPlainAscii(uint64_t word) {
    if (word & kHighBits)
        return false;
    // Subtracting 1 from a zero byte borrows and sets its top bit, while a byte from 01 to 7F
    // keeps it clear. A borrow can also mark a byte above the zero one, which does not change the
    // yes-or-no answer.
    return ((word - kLowBits) & ~word & kHighBits) == 0;
}

// WellFormedLength is VUtf8SequenceLength on unsigned bytes with n > 0.
inline int WellFormedLength(const uint8_t *p, uint32_t n) {
    const LeadInfo &lead = kLeads.entries[p[0]];
    if (lead.length <= 1)
        return lead.length;
    // This must precede the read of p[1], as the sequence may be cut off by the end of the input.
    if (n < lead.length)
        return 0;
    if (p[1] < lead.secondLow || p[1] > lead.secondHigh)
        return 0;
    // Only the second byte has a range that depends on the lead; the later ones need just the
    // continuation pattern.
    for (int i = 2; i < lead.length; ++i) {
        if (!IsContinuation(p[i]))
            return 0;
    }
    return lead.length;
}

// CodePointOf assembles the code point of a sequence already known to be well formed.
inline uint32_t CodePointOf(const uint8_t *p, int length) {
    switch (length) {
    case 1:
        return p[0];
    case 2:
        return ((p[0] & 0x1Fu) << 6) | (p[1] & 0x3Fu);
    case 3:
        return ((p[0] & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
    default:
        return ((p[0] & 0x07u) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3Fu);
    }
}

// DecodeReplaceBytes is VUtf8DecodeReplace on unsigned bytes with n > 0.
inline int DecodeReplaceBytes(const uint8_t *p, uint32_t n, uint32_t *out) {
    int length = WellFormedLength(p, n);
    if (length > 0) {
        *out = CodePointOf(p, length);
        return length;
    }
    *out = kVUtf8Replacement;
    const LeadInfo &lead = kLeads.entries[p[0]];
    if (lead.length == 0 || n == 1)
        return 1;
    if (p[1] < lead.secondLow || p[1] > lead.secondHigh)
        return 1;
    // The limit stops a sequence cut off by the end of input: F0 9F 98 with n = 3 is consumed
    // whole as one replacement.
    uint32_t limit = n < lead.length ? n : lead.length;
    uint32_t taken = 2;
    while (taken < limit && IsContinuation(p[taken]))
        ++taken;
    return static_cast<int>(taken);
}

} // namespace

int VUtf8SequenceLength(const char *p, uint32_t n) {
    if (!p || n == 0)
        return 0;
    return WellFormedLength(reinterpret_cast<const uint8_t *>(p), n);
}

// On failure |out| is left untouched; it may also be null when only the length is wanted.
int VUtf8DecodeStrict(const char *p, int n, uint32_t *out) {
    if (!p || n <= 0)
        return 0;
    const uint8_t *bytes = reinterpret_cast<const uint8_t *>(p);
    int length = WellFormedLength(bytes, static_cast<uint32_t>(n));
    if (length == 0)
        return 0;
    if (out)
        *out = CodePointOf(bytes, length);
    return length;
}

// A return of 0 means there was no input, and |out| then still receives the replacement character.
// Malformed input returns the length of the bad prefix, found by DecodeReplaceBytes.
int VUtf8DecodeReplace(const char *p, uint32_t n, uint32_t *out) {
    uint32_t ignored;
    uint32_t *target = out ? out : &ignored;
    if (!p || n == 0) {
        *target = kVUtf8Replacement;
        return 0;
    }
    return DecodeReplaceBytes(reinterpret_cast<const uint8_t *>(p), n, target);
}

// Unlike VUtf8DecodeReplace, this consumes exactly one byte per error and stores 0 when there is
// no input. E2 82 41 therefore yields two replacements before the 41.
int VUtf8Decode(const char *p, int n, uint32_t *out) {
    uint32_t ignored;
    uint32_t *target = out ? out : &ignored;
    if (!p || n <= 0) {
        *target = 0;
        return 0;
    }
    const uint8_t *bytes = reinterpret_cast<const uint8_t *>(p);
    int length = WellFormedLength(bytes, static_cast<uint32_t>(n));
    if (length == 0) {
        *target = kVUtf8Replacement;
        return 1;
    }
    *target = CodePointOf(bytes, length);
    return length;
}

// Writes up to four bytes and adds no NUL after them, so the caller must provide the room and use
// the returned length.
int VUtf8Encode(uint32_t codePoint, char *out) {
    if (!out)
        return 0;
    uint8_t *bytes = reinterpret_cast<uint8_t *>(out);
    if (codePoint < 0x80) {
        bytes[0] = static_cast<uint8_t>(codePoint);
        return 1;
    }
    if (codePoint < 0x800) {
        bytes[0] = static_cast<uint8_t>(0xC0 | (codePoint >> 6));
        bytes[1] = static_cast<uint8_t>(0x80 | (codePoint & 0x3F));
        return 2;
    }
    // Surrogates lie below 0x10000, so this test has to come before the three-byte branch, which
    // would otherwise encode them. One zero byte is still written although the result is 0.
    if (VUtf16IsSurrogate(codePoint) || codePoint > kVUtf8MaxCodePoint) {
        bytes[0] = 0;
        return 0;
    }
    if (codePoint < 0x10000) {
        bytes[0] = static_cast<uint8_t>(0xE0 | (codePoint >> 12));
        bytes[1] = static_cast<uint8_t>(0x80 | ((codePoint >> 6) & 0x3F));
        bytes[2] = static_cast<uint8_t>(0x80 | (codePoint & 0x3F));
        return 3;
    }
    bytes[0] = static_cast<uint8_t>(0xF0 | (codePoint >> 18));
    bytes[1] = static_cast<uint8_t>(0x80 | ((codePoint >> 12) & 0x3F));
    bytes[2] = static_cast<uint8_t>(0x80 | ((codePoint >> 6) & 0x3F));
    bytes[3] = static_cast<uint8_t>(0x80 | (codePoint & 0x3F));
    return 4;
}

// A NUL ends the check with true, so the bytes behind it are not examined. A non-null text with n
// = 0 is valid, a null one is not.
bool VUtf8IsValid(const char *p, uint32_t n) {
    if (!p)
        return false;
    const uint8_t *bytes = reinterpret_cast<const uint8_t *>(p);
    uint32_t i = 0;
    while (i < n) {
        uint8_t byte = bytes[i];
        if (byte < 0x80) {
            if (byte == 0)
                return true;
            // Whole words of plain ASCII are passed over at once; the loads stay inside the n bytes given.
            while (n - i >= 16 && WordIsPlainAscii(Load64(bytes + i)) &&
                   WordIsPlainAscii(Load64(bytes + i + 8)))
                i += 16;
            // Finishes the run that the block loop left. It stops at a NUL without consuming it,
            // and the outer loop then sees that NUL and returns.
            while (i < n && bytes[i] < 0x80 && bytes[i] != 0)
                ++i;
            continue;
        }
        // A shortcut for three-byte sequences with the same result as WellFormedLength, since
        // every lead from E0 to EF has length 3. With fewer than three bytes left, the general
        // path below refuses the sequence.
        if ((byte & 0xF0) == 0xE0 && n - i >= 3) {
            uint8_t second = bytes[i + 1];
            if (second >= kLeads.entries[byte].secondLow && second <= kLeads.entries[byte].secondHigh &&
                IsContinuation(bytes[i + 2])) {
                i += 3;
                continue;
            }
            return false;
        }
        int length = WellFormedLength(bytes + i, n - i);
        if (length == 0)
            return false;
        i += static_cast<uint32_t>(length);
    }
    return true;
}

// Counts only whole blocks of 16 and then 8 bytes, so the result can be shorter than the ASCII
// run, and the caller must handle the rest. With 20 plain bytes it returns 16 and leaves 4.
uint32_t VUtf8SkipAscii(const char *text, uint32_t from, uint32_t to) {
    if (!text || from >= to)
        return 0;
    const uint8_t *bytes = reinterpret_cast<const uint8_t *>(text);
    uint32_t at = from;
    while (to - at >= 16) {
        // A 16-byte load fits when it starts at offset 4080 or lower; from 4081 it would reach
        // into the next page.
        uintptr_t offset = reinterpret_cast<uintptr_t>(bytes + at) % kPageSize;
        if (offset > kPageSize - 16)
            break;
        if (!WordIsPlainAscii(Load64(bytes + at)) || !WordIsPlainAscii(Load64(bytes + at + 8)))
            break;
        at += 16;
    }
    // Also runs after the loop above stopped at a page end: at offset 4084 sixteen bytes do not
    // fit, but eight do.
    while (to - at >= 8) {
        uintptr_t offset = reinterpret_cast<uintptr_t>(bytes + at) % kPageSize;
        if (offset > kPageSize - 8)
            break;
        if (!WordIsPlainAscii(Load64(bytes + at)))
            break;
        at += 8;
    }
    return at - from;
}

// |out| needs room for |length| units. No sequence yields more units than it has bytes: four bytes
// give two units, and a replacement gives one for at least one byte. Conversion stops at a NUL,
// and no NUL is written.
int VUtf8ToUtf16Units(const char *text, int length, char16_t *out) {
    if (!text || !out || length <= 0)
        return 0;
    const uint8_t *bytes = reinterpret_cast<const uint8_t *>(text);
    const uint32_t n = static_cast<uint32_t>(length);
    uint32_t i = 0;
    char16_t *write = out;
    while (i < n) {
        uint8_t byte = bytes[i];
        if (byte < 0x80) {
            if (byte == 0)
                break;
            // An ASCII run: whole 16-byte blocks first, then the rest of the run byte by byte.
            while (n - i >= 16 && WordIsPlainAscii(Load64(bytes + i)) &&
                   WordIsPlainAscii(Load64(bytes + i + 8))) {
                for (int k = 0; k < 16; ++k)
                    write[k] = bytes[i + k];
                write += 16;
                i += 16;
            }
            while (i < n && bytes[i] < 0x80 && bytes[i] != 0)
                *write++ = bytes[i++];
            continue;
        }
        // Runs of three-byte sequences (most of CJK) are decoded inline; the range checks on the code point
        // refuse overlongs and surrogates, which fall through to the general decoder.
        while ((byte & 0xF0) == 0xE0 && n - i >= 3) {
            uint32_t second = bytes[i + 1];
            uint32_t third = bytes[i + 2];
            uint32_t codePoint = ((byte & 0x0Fu) << 12) | ((second & 0x3Fu) << 6) | (third & 0x3Fu);
            if (!IsContinuation(static_cast<uint8_t>(second)) ||
                !IsContinuation(static_cast<uint8_t>(third)) || codePoint < 0x800 ||
                VUtf16IsSurrogate(codePoint))
                break;
            *write++ = static_cast<char16_t>(codePoint);
            i += 3;
            if (i >= n)
                break;
            // The next lead is reloaded here so that a run of such sequences stays in this loop.
            byte = bytes[i];
        }
        // The run ended at the end of input or at ASCII, which the outer loop handles. Otherwise
        // |byte| is a different lead or a refused sequence, and the decoder below deals with it.
        if (i >= n || byte < 0x80)
            continue;
        uint32_t codePoint;
        i += static_cast<uint32_t>(DecodeReplaceBytes(bytes + i, n - i, &codePoint));
        // Above the 16-bit range a surrogate pair is needed: U+1F600 becomes D83D DE00.
        if (codePoint < 0x10000) {
            *write++ = static_cast<char16_t>(codePoint);
            continue;
        }
        *write++ = VUtf16HighSurrogate(codePoint);
        *write++ = VUtf16LowSurrogate(codePoint);
    }
    return static_cast<int>(write - out);
}

// Must stop at the same NUL as VUtf16ToUtf8Bytes, whose buffer it sizes. A lone surrogate counts
// 3, the size of its replacement, while a pair counts 6 although 4 bytes are written, so the sum
// is never too small. It is 64 bits wide because three bytes per unit can exceed 32 bits.
uint64_t VUtf16ToUtf8Bound(const char16_t *units, uint32_t count) {
    if (!units)
        return 0;
    uint64_t total = 0;
    for (uint32_t i = 0; i < count; ++i) {
        char16_t unit = units[i];
        if (unit == 0)
            break;
        total += unit < 0x80 ? 1 : unit < 0x800 ? 2 : 3;
    }
    return total;
}

// Takes no output size, so |out| must hold at least VUtf16ToUtf8Bound bytes for the same units.
uint32_t VUtf16ToUtf8Bytes(const char16_t *units, uint32_t count, char *out) {
    if (!units || !out)
        return 0;
    uint8_t *write = reinterpret_cast<uint8_t *>(out);
    uint32_t i = 0;
    while (i < count) {
        // Runs of 16 non-NUL ASCII units are narrowed at once.
        while (count - i >= 16) {
            // OR-ing the units shows at once whether one has a bit above 0x7F. A zero unit leaves
            // no trace in the OR, hence the separate flag.
            char16_t any = 0;
            bool hasNul = false;
            for (int k = 0; k < 16; ++k) {
                any |= units[i + k];
                hasNul |= units[i + k] == 0;
            }
            if ((any & 0xFF80) || hasNul)
                break;
            for (int k = 0; k < 16; ++k)
                write[k] = static_cast<uint8_t>(units[i + k]);
            write += 16;
            i += 16;
        }
        if (i >= count)
            break;
        uint32_t unit = units[i];
        if (unit == 0)
            break;
        // Advancing first makes units[i] the following unit in the surrogate test below.
        ++i;
        if (unit < 0x80) {
            *write++ = static_cast<uint8_t>(unit);
            continue;
        }
        if (unit < 0x800) {
            *write++ = static_cast<uint8_t>(0xC0 | (unit >> 6));
            *write++ = static_cast<uint8_t>(0x80 | (unit & 0x3F));
            continue;
        }
        uint32_t codePoint = unit;
        if (VUtf16IsSurrogate(unit)) {
            codePoint = kVUtf8Replacement;
            // A pair is taken only when the low half lies within |count|. Otherwise the single
            // unit becomes U+FFFD, and the unit after it is converted on its own.
            if (VUtf16IsHighSurrogate(unit) && i < count && VUtf16IsLowSurrogate(units[i])) {
                codePoint = VUtf16CombineSurrogates(unit, units[i]);
                ++i;
            }
        }
        // The code point is never a surrogate here, so three or four bytes are written: D83D DE00
        // gives F0 9F 98 80.
        write += VUtf8Encode(codePoint, reinterpret_cast<char *>(write));
    }
    return static_cast<uint32_t>(write - reinterpret_cast<uint8_t *>(out));
}

void VUtf8ToWide(VString &out, const char *text, int length) {
    // Emptied first, so that each early return leaves an empty string instead of the old content.
    out.Release();
    if (!text || length <= 0 || static_cast<uint64_t>(length) > kMaxNarrowLength)
        return;
    // One unit per input byte always suffices; the string keeps only what was written.
    char16_t *buffer = out.GetBufferSetLength(length);
    if (!buffer) {
        out.Release();
        return;
    }
    int written = VUtf8ToUtf16Units(text, length, buffer);
    // Cuts the string to the units produced, which are fewer than |length| after multi-byte
    // sequences or an early NUL.
    out.ReleaseBuffer(written);
}

void VUtf16ToUtf8String(VStringA &out, const char16_t *units, uint32_t sizeInBytes) {
    out.Release();
    if (!units || sizeInBytes < 2)
        return;
    // An odd trailing byte is dropped.
    uint32_t count = sizeInBytes / 2;
    uint64_t bound = VUtf16ToUtf8Bound(units, count);
    // A bound of 0 means that the first unit is a NUL, and the result stays empty.
    if (bound == 0 || bound > kMaxNarrowLength)
        return;
    char *buffer = out.GetBufferSetLength(static_cast<int>(bound));
    if (!buffer) {
        out.Release();
        return;
    }
    uint32_t written = VUtf16ToUtf8Bytes(units, count, buffer);
    // The bound exceeds the real size by 2 for each surrogate pair, so the length is set again
    // from what was written.
    out.ReleaseBuffer(static_cast<int>(written));
}

VString VStringA::ToWide() const {
    VString out;
    VUtf8ToWide(out, CStr(), GetLength());
    return out;
}

VStringA VString::ToUtf8() const {
    VStringA out;
    // The size is passed in bytes; doubling after the cast to unsigned keeps the largest int
    // length within 32 bits.
    VUtf16ToUtf8String(out, CStr(), static_cast<uint32_t>(GetLength()) * 2);
    return out;
}

// Works by length alone: a NUL is a well-formed one-byte sequence and is copied like the rest.
void VUtf8EscapeInvalid(VStringA &out, const char *text, int32_t length) {
    static const char kHexDigits[] = "0123456789ABCDEF";
    out.Empty();
    if (!text || length <= 0)
        return;
    for (int32_t at = 0; at < length;) {
        const int sequence = VUtf8SequenceLength(text + at, static_cast<uint32_t>(length - at));
        if (sequence > 0) {
            out.Append(text + at, sequence);
            at += sequence;
            continue;
        }
        // One byte is escaped per round, so E2 82 41 comes out as \xE2\x82 followed by A. The
        // unsigned cast keeps the table index from going negative.
        const uint8_t byte = static_cast<uint8_t>(text[at++]);
        const char escaped[4] = {'\\', 'x', kHexDigits[byte >> 4], kHexDigits[byte & 15]};
        // The array has no NUL, so its length is passed explicitly.
        out.Append(escaped, 4);
    }
}
