// Test helper: builds small PNG files byte by byte (chunks with their CRC, zlib streams of stored blocks or of
// long zero runs), so that the reader's rules and error paths can be reached with exact, tiny inputs. The CRC
// and Adler-32 here are plain bitwise forms written for the tests, independent of the product's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/StraightChecksums.h"

namespace pngtest {

using Bytes = std::vector<uint8_t>;

inline uint32_t Crc32(const uint8_t *data, size_t length) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

inline void PutBe32(Bytes &out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(v >> shift));
}

inline Bytes Signature() {
    return {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
}

// Chunk returns one chunk: length, type, data and the CRC over type and data.
inline Bytes Chunk(const std::string &type, const Bytes &data) {
    Bytes out;
    PutBe32(out, static_cast<uint32_t>(data.size()));
    Bytes typed(type.begin(), type.end());
    typed.insert(typed.end(), data.begin(), data.end());
    out.insert(out.end(), typed.begin(), typed.end());
    PutBe32(out, Crc32(typed.data(), typed.size()));
    return out;
}

inline Bytes Ihdr(uint32_t width, uint32_t height, int depth, int colorType, int interlace = 0) {
    Bytes data;
    PutBe32(data, width);
    PutBe32(data, height);
    data.push_back(static_cast<uint8_t>(depth));
    data.push_back(static_cast<uint8_t>(colorType));
    data.push_back(0);
    data.push_back(0);
    data.push_back(static_cast<uint8_t>(interlace));
    return Chunk("IHDR", data);
}

// ZlibStored wraps |raw| in a zlib stream of stored (uncompressed) blocks.
inline Bytes ZlibStored(const Bytes &raw) {
    Bytes out = {0x78, 0x01};
    size_t offset = 0;
    do {
        const size_t n = raw.size() - offset < 65535 ? raw.size() - offset : 65535;
        const bool last = offset + n == raw.size();
        out.push_back(last ? 1 : 0);
        out.push_back(static_cast<uint8_t>(n));
        out.push_back(static_cast<uint8_t>(n >> 8));
        out.push_back(static_cast<uint8_t>(~n));
        out.push_back(static_cast<uint8_t>(~n >> 8));
        out.insert(out.end(), raw.begin() + static_cast<long>(offset), raw.begin() + static_cast<long>(offset + n));
        offset += n;
    } while (offset < raw.size());
    PutBe32(out, StraightAdler32(raw));
    return out;
}

// ZlibZeros returns a zlib stream of |count| zero bytes (count - 1 a multiple of 258) in one fixed-code block:
// a literal 0, then matches of length 258 at distance 1. About 13 bits per 258 bytes.
inline Bytes ZlibZeros(size_t count) {
    Bytes out = {0x78, 0x01};
    uint64_t bits = 0;
    int used = 0;
    auto put = [&](uint32_t value, int n) { // least significant bit first
        bits |= uint64_t{value} << used;
        used += n;
        while (used >= 8) {
            out.push_back(static_cast<uint8_t>(bits));
            bits >>= 8;
            used -= 8;
        }
    };
    auto putCode = [&](uint32_t code, int n) { // Huffman codes go most significant bit first
        for (int i = n - 1; i >= 0; --i)
            put((code >> i) & 1, 1);
    };
    put(1, 1); // final block
    put(1, 2); // fixed codes
    putCode(0x30, 8); // literal 0
    for (size_t done = 1; done < count; done += 258) {
        putCode(0xC5, 8); // length symbol 285: 258 bytes
        putCode(0, 5);    // distance code 0: distance 1
    }
    putCode(0, 7); // end of block
    if (used > 0)
        put(0, 8 - used);
    // Adler-32 of |count| zeros: the low sum stays 1, the high sum grows by 1 per byte.
    PutBe32(out, (static_cast<uint32_t>(count % 65521) << 16) | 1);
    return out;
}

// Png assembles signature, IHDR and the given chunks, then IEND.
inline Bytes Png(const Bytes &ihdr, const std::vector<Bytes> &chunks, bool iend = true) {
    Bytes out = Signature();
    out.insert(out.end(), ihdr.begin(), ihdr.end());
    for (const Bytes &chunk : chunks)
        out.insert(out.end(), chunk.begin(), chunk.end());
    if (iend) {
        Bytes end = Chunk("IEND", {});
        out.insert(out.end(), end.begin(), end.end());
    }
    return out;
}

// Rows turns unfiltered rows into filtered image data with filter 0 on every row.
inline Bytes Rows(const std::vector<Bytes> &rows) {
    Bytes out;
    for (const Bytes &row : rows) {
        out.push_back(0);
        out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}

inline Bytes Idat(const Bytes &filtered) {
    return Chunk("IDAT", ZlibStored(filtered));
}

} // namespace pngtest
