// The boolean entropy decoder of the VP8 decoder (RFC 6386 section 7). The decoding step itself is inline in
// VVp8Internal.h; this file holds the window refill and the multi-bit reads built on it.
#include "velora/VClasses/Image/VVp8Internal.h"

namespace {

// Past this many zero bytes a reader counts as exhausted whatever else happens.
constexpr int kMaxPadding = 1 << 20;

} // namespace

void VVp8BoolReader::Init(const uint8_t *data, int length) {
    m_data = data;
    m_length = length;
    m_position = 0;
    m_padding = 0;
    m_value = 0;
    m_bits = 0;
    m_range = 255;
    Refill();
}

void VVp8BoolReader::Refill() {
    // The window's valid bits sit at its top; new bytes go just below them.
    if (m_length - m_position >= 4 && m_bits <= 32) {
        const uint8_t *p = m_data + m_position;
        const uint64_t word = (uint64_t(p[0]) << 24) | (uint64_t(p[1]) << 16) | (uint64_t(p[2]) << 8) | p[3];
        m_value |= word << (32 - m_bits);
        m_bits += 32;
        m_position += 4;
        return;
    }
    while (m_bits <= 56) {
        uint64_t byte = 0;
        if (m_position < m_length)
            byte = m_data[m_position++];
        else if (m_padding < kMaxPadding)
            ++m_padding; // bounded: a reader kept going past its end never overflows the count
        m_value |= byte << (56 - m_bits);
        m_bits += 8;
    }
}

unsigned VVp8BoolReader::ReadLiteral(int n) {
    unsigned value = 0;
    for (int i = 0; i < n; ++i)
        value = (value << 1) | unsigned(ReadBit(128));
    return value;
}

int VVp8BoolReader::ReadSigned(int n) {
    const int magnitude = int(ReadLiteral(n));
    return ReadBit(128) ? -magnitude : magnitude;
}

int VVp8BoolReader::ReadOptionalSigned(int n) {
    return ReadBit(128) ? ReadSigned(n) : 0;
}

int VVp8BoolReader::ReadTree(const int8_t *tree, const uint8_t *probabilities) {
    int node = 0;
    while ((node = tree[node + ReadBit(probabilities[node >> 1])]) > 0) {
    }
    return -node;
}
