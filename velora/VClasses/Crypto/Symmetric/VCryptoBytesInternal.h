// Byte-order loads and stores and rotations of the hash and cipher routines of this library (internal:
// included only by the library and its tests).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// memcpy allows any alignment. The swap relies on a little-endian host: bytes 01 02 03 04 load as
// 0x04030201 and become 0x01020304.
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

// No swap is needed on a little-endian host: bytes 01 02 03 04 give 0x04030201.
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

// n must be 1 to 31: with 0 the other shift would be by 32, which is undefined for a 32-bit value.
inline uint32_t VRotl32(uint32_t x, int n) {
    return (x << n) | (x >> (32 - n));
}

inline uint32_t VRotr32(uint32_t x, int n) {
    return (x >> n) | (x << (32 - n));
}

// n must be 1 to 63, since 0 would make the other shift 64.
inline uint64_t VRotl64(uint64_t x, int n) {
    return (x << n) | (x >> (64 - n));
}

inline uint64_t VRotr64(uint64_t x, int n) {
    return (x >> n) | (x << (64 - n));
}
