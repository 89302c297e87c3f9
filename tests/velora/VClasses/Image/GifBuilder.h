// Test support for the GIF readers: writes GIF files block by block (screen descriptor, image blocks with
// uncompressed LZW data in sub-blocks, graphic control extensions), so a test can build each case exactly.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace giftest {

using Bytes = std::vector<uint8_t>;

// Lzw codes |indices| without compression: a clear code before every two indices keeps the code width at
// m + 1, so each index is written as itself.
inline Bytes LzwLiteral(const Bytes &indices, int m) {
    const int clear = 1 << m, width = m + 1;
    Bytes out;
    uint32_t held = 0;
    int bits = 0;
    auto put = [&](int code) {
        held |= uint32_t(code) << bits;
        bits += width;
        while (bits >= 8) {
            out.push_back(uint8_t(held));
            held >>= 8;
            bits -= 8;
        }
    };
    for (size_t i = 0; i < indices.size(); ++i) {
        if (i % 2 == 0)
            put(clear);
        put(indices[i]);
    }
    put(clear + 1);
    if (bits > 0)
        out.push_back(uint8_t(held));
    return out;
}

inline Bytes SubBlocks(const Bytes &data, size_t chunk = 255) {
    Bytes out;
    for (size_t at = 0; at < data.size(); at += chunk) {
        const size_t n = std::min(chunk, data.size() - at);
        out.push_back(uint8_t(n));
        out.insert(out.end(), data.begin() + long(at), data.begin() + long(at + n));
    }
    out.push_back(0);
    return out;
}

inline Bytes Screen(int width, int height, const Bytes &globalTable, const std::string &version = "GIF89a") {
    const uint8_t packed = globalTable.empty() ? 0 : uint8_t(0x80 | 1); // 4 entries
    Bytes out = {uint8_t(version[0]), uint8_t(version[1]), uint8_t(version[2]), uint8_t(version[3]),
                 uint8_t(version[4]), uint8_t(version[5]), uint8_t(width), uint8_t(width >> 8), uint8_t(height),
                 uint8_t(height >> 8), packed, 0, 0};
    for (uint8_t byte : globalTable)
        out.push_back(byte);
    return out;
}

inline Bytes Image(int width, int height, const Bytes &indices, uint8_t flags = 0, size_t chunk = 255) {
    Bytes out = {0x2C, 0, 0, 0, 0, uint8_t(width), uint8_t(width >> 8), uint8_t(height), uint8_t(height >> 8), flags, 2};
    const Bytes data = SubBlocks(LzwLiteral(indices, 2), chunk);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

inline Bytes Gce(bool transparent, uint8_t index, uint16_t delay = 0) {
    return {0x21, 0xF9, 4, uint8_t(transparent ? 1 : 0), uint8_t(delay), uint8_t(delay >> 8), index, 0};
}

inline Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

} // namespace giftest
