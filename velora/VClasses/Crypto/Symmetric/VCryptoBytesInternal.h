// Byte-order loads and stores, rotations and the one-shot padding of the hash and cipher routines of this
// library (internal: included only by the library and its tests).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

inline uint32_t VLoadBe32(const uint8_t *p) {
    uint32_t v;
    memcpy(&v, p, sizeof v);
    return __builtin_bswap32(v);
}

inline uint64_t VLoadBe64(const uint8_t *p) {
    uint64_t v;
    memcpy(&v, p, sizeof v);
    return __builtin_bswap64(v);
}

inline uint32_t VLoadLe32(const uint8_t *p) {
    uint32_t v;
    memcpy(&v, p, sizeof v);
    return v;
}

inline uint64_t VLoadLe64(const uint8_t *p) {
    uint64_t v;
    memcpy(&v, p, sizeof v);
    return v;
}

inline void VStoreBe32(uint8_t *p, uint32_t v) {
    v = __builtin_bswap32(v);
    memcpy(p, &v, sizeof v);
}

inline void VStoreBe64(uint8_t *p, uint64_t v) {
    v = __builtin_bswap64(v);
    memcpy(p, &v, sizeof v);
}

inline void VStoreLe32(uint8_t *p, uint32_t v) {
    memcpy(p, &v, sizeof v);
}

inline void VStoreLe64(uint8_t *p, uint64_t v) {
    memcpy(p, &v, sizeof v);
}

inline uint32_t VRotl32(uint32_t x, int n) {
    return (x << n) | (x >> (32 - n));
}

inline uint32_t VRotr32(uint32_t x, int n) {
    return (x >> n) | (x << (32 - n));
}

inline uint64_t VRotl64(uint64_t x, int n) {
    return (x << n) | (x >> (64 - n));
}

inline uint64_t VRotr64(uint64_t x, int n) {
    return (x >> n) | (x << (64 - n));
}

// VHash64Finish runs the one-shot tail of a 64-byte-block hash: compresses the whole blocks of |data|
// straight from the caller's memory, then the padded tail (0x80, zeros, the bit length in the last eight
// bytes, big- or little-endian) in one or two final blocks, and wipes its local blocks. |state| holds the
// running state.
inline void VHash64Finish(const uint8_t *data, size_t length, uint32_t *state,
                          void (*blocks)(const uint8_t *, size_t, uint32_t *), bool bigEndianLength) {
    constexpr size_t kBlock = 64;
    constexpr size_t kLengthField = 8;
    size_t whole = length / kBlock;
    if (whole > 0)
        blocks(data, whole, state);
    size_t tail = length % kBlock;
    uint8_t last[2 * kBlock] = {};
    if (tail > 0)
        memcpy(last, data + whole * kBlock, tail);
    last[tail] = 0x80;
    size_t finalBlocks = tail <= kBlock - kLengthField - 1 ? 1 : 2;
    uint8_t *lengthField = last + finalBlocks * kBlock - kLengthField;
    uint64_t bits = static_cast<uint64_t>(length) * 8;
    if (bigEndianLength)
        VStoreBe64(lengthField, bits);
    else
        VStoreLe64(lengthField, bits);
    blocks(last, finalBlocks, state);
    volatile uint8_t *wipe = last;
    for (size_t i = 0; i < sizeof last; i++)
        wipe[i] = 0;
}
