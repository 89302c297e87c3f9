// Checksums computed straight from their definitions, byte by byte: what tests build streams with and compare
// the fast checksum paths against.
#pragma once

#include <cstdint>
#include <vector>

// StraightAdler32 is the Adler-32 sum of |data| continued from |start| (1 begins a new sum).
inline uint32_t StraightAdler32(const std::vector<uint8_t> &data, uint32_t start = 1) {
    uint64_t s1 = start & 0xFFFF, s2 = start >> 16;
    for (uint8_t byte : data) {
        s1 = (s1 + byte) % 65521;
        s2 = (s2 + s1) % 65521;
    }
    return static_cast<uint32_t>(s1 | (s2 << 16));
}
