// The bit-reader cores every decoder's reader is built on: one for formats that pack bits from the least
// significant end of each byte, one for formats that pack them from the most significant end, and a read of a
// most-significant-first field at any bit position for readers that seek. Each format's reader (deflate and
// Brotli, lossless WebP, JPEG, AV1 headers, the general reader) keeps its own name and its own rules for
// running out of input, and leaves the buffering to these cores. Everything here is inline and plain, so a
// decoder's hot loop compiles to the same loads and shifts as a hand-written one.
#pragma once

#include "velora/VClasses/Base/VAssert.h"

#include <cstdint>
#include <cstring>

// The cores are forced inline: a decoder keeps its reader in registers across a hot loop only when every
// refill and read is part of the loop's own code.
#if defined(__GNUC__)
#define VBIT_CORE_INLINE inline __attribute__((always_inline))
#else
#define VBIT_CORE_INLINE inline
#endif

// Least significant bit first.

// VLsbBitCore buffers the next input bits in a 64-bit accumulator, the next one lowest. The bits of |acc|
// above |bits| are either zero or the input bits that follow (a whole-word load puts them there early, and
// the later load that counts them writes the same values over them); once every input byte was loaded they
// are zero.
struct VLsbBitCore {
    const uint8_t *data; // the input
    int64_t length;      // its size in bytes
    int64_t pos;         // the next byte not yet in the accumulator
    uint64_t acc;        // buffered bits, the next one lowest
    int bits;            // how many bits |acc| holds
};

// VLsbBitCoreInit returns a core at the start of the |length| bytes at |data|.
VBIT_CORE_INLINE VLsbBitCore VLsbBitCoreInit(const uint8_t *data, int64_t length) {
    return VLsbBitCore{data, length, 0, 0, 0};
}

// VLsbBitCoreRefill tops the accumulator up to at least 56 bits while input remains. With eight bytes left it
// loads a whole word at once and counts as many whole bytes as fit; near the end it adds single bytes.
VBIT_CORE_INLINE void VLsbBitCoreRefill(VLsbBitCore *c) {
    if (c->length - c->pos >= 8) {
        uint64_t word;
        memcpy(&word, c->data + c->pos, sizeof word);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        word = __builtin_bswap64(word);
#endif
        c->acc |= word << c->bits;
        c->pos += (63 - c->bits) >> 3;
        c->bits |= 56;
        return;
    }
    while (c->bits <= 56 && c->pos < c->length) {
        c->acc |= static_cast<uint64_t>(c->data[c->pos++]) << c->bits;
        c->bits += 8;
    }
}

// VLsbBitCorePeek returns the next |n| (0 to 32) buffered bits without consuming them; the caller refills
// first. Bits not yet buffered read as zero (decoders peek past the end on purpose and rely on that).
VBIT_CORE_INLINE uint32_t VLsbBitCorePeek(const VLsbBitCore *c, int n) {
    VAssert(n >= 0 && n <= 32);
    return static_cast<uint32_t>(c->acc & ((uint64_t{1} << n) - 1));
}

// VLsbBitCoreDrop consumes |n| buffered bits; |n| must not exceed |bits| (asserted: a reader that runs out
// empties the core instead).
VBIT_CORE_INLINE void VLsbBitCoreDrop(VLsbBitCore *c, int n) {
    VAssert(n >= 0 && n <= c->bits);
    c->acc >>= n;
    c->bits -= n;
}

// VLsbBitCoreEmpty throws the buffered bits away, as a reader does when it runs out.
VBIT_CORE_INLINE void VLsbBitCoreEmpty(VLsbBitCore *c) {
    c->acc = 0;
    c->bits = 0;
}

// VLsbBitCorePosition is the position of the next unread bit from the start of the input.
VBIT_CORE_INLINE int64_t VLsbBitCorePosition(const VLsbBitCore *c) {
    return c->pos * 8 - c->bits;
}

// VLsbBitCoreSeek places the core at bit |position| (0 to 8 x |length|) with an empty accumulator, the bits
// of a partly read byte already buffered.
VBIT_CORE_INLINE void VLsbBitCoreSeek(VLsbBitCore *c, int64_t position) {
    VAssert(position >= 0 && position <= c->length * 8);
    c->pos = position >> 3;
    VLsbBitCoreEmpty(c);
    const int skip = static_cast<int>(position & 7);
    if (skip != 0) {
        c->acc = uint64_t{c->data[c->pos++]} >> skip;
        c->bits = 8 - skip;
    }
}

// Most significant bit first.

// VMsbBitCore buffers the next input bits in the low |count| bits of a 64-bit buffer, the next one highest;
// bits above them are already read.
struct VMsbBitCore {
    const uint8_t *position; // the next byte not yet in the buffer
    const uint8_t *end;      // the end of the input
    uint64_t buffer;         // its low |count| bits are unread
    int32_t count;
};

// VMsbBitCoreRefill appends 4 bytes at once when at most 32 bits are buffered and 4 bytes remain, then single
// bytes while at most 56 bits are buffered and input remains.
VBIT_CORE_INLINE void VMsbBitCoreRefill(VMsbBitCore *c) {
    if (c->count <= 32 && c->end - c->position >= 4) {
        c->buffer = c->buffer << 32 | uint64_t{c->position[0]} << 24 | uint64_t{c->position[1]} << 16 |
                    uint64_t{c->position[2]} << 8 | c->position[3];
        c->position += 4;
        c->count += 32;
    }
    while (c->count <= 56 && c->position < c->end) {
        c->buffer = c->buffer << 8 | *c->position++;
        c->count += 8;
    }
}

// VMsbBitCorePeek returns the next |n| (0 to 32, at most |count|; asserted) buffered bits without consuming
// them.
VBIT_CORE_INLINE uint32_t VMsbBitCorePeek(const VMsbBitCore *c, int n) {
    VAssert(n >= 0 && n <= 32 && n <= c->count);
    return static_cast<uint32_t>((c->buffer >> (c->count - n)) & ((uint64_t{1} << n) - 1));
}

// VMsbBitCoreDrop consumes |n| buffered bits; |n| must not exceed |count| (asserted).
VBIT_CORE_INLINE void VMsbBitCoreDrop(VMsbBitCore *c, int n) {
    VAssert(n >= 0 && n <= c->count);
    c->count -= n;
}

// VMsbBitsAt returns the |n| (0 to 32) bits that start at bit |position| of |data|, most significant bit of
// each byte first, the first bit highest. The bytes the field touches must be readable; none past them is
// read.
VBIT_CORE_INLINE uint32_t VMsbBitsAt(const uint8_t *data, int64_t position, int n) {
    VAssert(position >= 0 && n >= 0 && n <= 32);
    if (n == 0)
        return 0;
    const int64_t first = position >> 3;
    const int64_t last = (position + n + 7) >> 3;
    uint64_t window = 0;
    for (int64_t i = first; i < last; ++i)
        window = window << 8 | data[i];
    const int spare = static_cast<int>((last - first) * 8 - (position & 7) - n);
    return static_cast<uint32_t>((window >> spare) & ((uint64_t{1} << n) - 1));
}
