// A least-significant-bit-first bit writer for crafting DEFLATE and Brotli test streams by hand.
#pragma once

#include <cstdint>
#include <vector>

namespace decodetest {

struct BitWriter {
    std::vector<uint8_t> bytes;
    int used = 0; // bits used in the last byte

    // Bits writes the low |count| bits of |value|, least-significant first.
    BitWriter &Bits(uint64_t value, int count) {
        for (int i = 0; i < count; i++) {
            if (used == 0)
                bytes.push_back(0);
            const uint64_t bit = i < 64 ? (value >> i) & 1 : 0;
            bytes.back() |= static_cast<uint8_t>(bit << used);
            used = (used + 1) & 7;
        }
        return *this;
    }

    // Code writes a Huffman code of |length| bits, most-significant bit first as DEFLATE stores codes.
    BitWriter &Code(uint32_t code, int length) {
        for (int i = length - 1; i >= 0; i--)
            Bits((code >> i) & 1, 1);
        return *this;
    }

    BitWriter &Align() {
        used = 0;
        return *this;
    }

    BitWriter &Byte(uint8_t value) {
        Align();
        bytes.push_back(value);
        return *this;
    }
};

// FixedLiteral writes literal/length symbol |symbol| (0-287) with DEFLATE's fixed code.
inline void FixedLiteral(BitWriter &w, int symbol) {
    if (symbol < 144)
        w.Code(0x30 + symbol, 8);
    else if (symbol < 256)
        w.Code(0x190 + symbol - 144, 9);
    else if (symbol < 280)
        w.Code(symbol - 256, 7);
    else
        w.Code(0xC0 + symbol - 280, 8);
}

} // namespace decodetest
