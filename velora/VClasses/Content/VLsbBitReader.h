// VLsbBits: the bit reader of the decoders whose formats pack bits from the least significant end of each
// byte (deflate and brotli). A 64-bit accumulator holds the next bits, the first one lowest; it is topped up
// a whole word at a time while eight input bytes remain, byte by byte near the end.
#pragma once

#include <cstdint>
#include <cstring>

struct VLsbBits {
    const uint8_t *data; // the input
    int64_t length;      // its size in bytes
    int64_t pos;         // the next byte not yet in the accumulator
    uint64_t acc;        // buffered bits, the next one lowest
    int bits;            // how many bits |acc| holds
    bool overrun;        // VLsbBitsDrop was asked for more bits than the input held
};

// VLsbBitsInit returns a reader at the start of the |length| bytes at |data|.
inline VLsbBits VLsbBitsInit(const uint8_t *data, int64_t length) {
    return VLsbBits{data, length, 0, 0, 0, false};
}

// VLsbBitsRefill tops the accumulator up. With eight bytes left it loads a whole word at once (the bits above
// the count are the next input bits, so a later load writes the same values over them); near the end it adds
// single bytes while input remains.
inline void VLsbBitsRefill(VLsbBits *b) {
    if (b->length - b->pos >= 8) {
        uint64_t word;
        memcpy(&word, b->data + b->pos, sizeof word);
        b->acc |= word << b->bits;
        b->pos += (63 - b->bits) >> 3;
        b->bits |= 56;
        return;
    }
    while (b->bits <= 56 && b->pos < b->length) {
        b->acc |= static_cast<uint64_t>(b->data[b->pos++]) << b->bits;
        b->bits += 8;
    }
}

// VLsbBitsRead reads |n| (0-32) bits into |*value|; false, with nothing consumed, when the input cannot
// supply them.
inline bool VLsbBitsRead(VLsbBits *b, int n, uint32_t *value) {
    if (b->bits < n) {
        VLsbBitsRefill(b);
        if (b->bits < n)
            return false;
    }
    *value = static_cast<uint32_t>(b->acc & ((uint64_t{1} << n) - 1));
    b->acc >>= n;
    b->bits -= n;
    return true;
}

// VLsbBitsPeek returns the next |n| (at most 32) bits without consuming them; missing bits read as zero.
inline uint32_t VLsbBitsPeek(VLsbBits *b, int n) {
    if (b->bits < n)
        VLsbBitsRefill(b);
    return static_cast<uint32_t>(b->acc & ((uint64_t{1} << n) - 1));
}

// VLsbBitsDrop consumes |n| bits; consuming more than the input holds sets the overrun flag and empties the
// accumulator.
inline void VLsbBitsDrop(VLsbBits *b, int n) {
    if (b->bits < n) {
        b->overrun = true;
        b->acc = 0;
        b->bits = 0;
        return;
    }
    b->acc >>= n;
    b->bits -= n;
}

// VLsbBitsTake reads |n| (at most 32) bits: 0 once the input ran out, with the overrun flag set.
inline uint32_t VLsbBitsTake(VLsbBits *b, int n) {
    uint32_t value = VLsbBitsPeek(b, n);
    VLsbBitsDrop(b, n);
    return b->overrun ? 0 : value;
}
