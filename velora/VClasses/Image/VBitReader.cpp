// The general bit reader: a fast path for the most-significant-first order that loads the field's bytes at
// once, and a bit-at-a-time path for the other orders.
#include "velora/VClasses/Image/VBitReader.h"

#include "velora/VClasses/Base/VBitCore.h"

namespace {

// Buffers of 2^29 bytes or more hold more bits than an i32 position can address.
constexpr int64_t kMaxBytes = int64_t{1} << 29;

} // namespace

VBitReader::VBitReader(const VBuffer &bytes)
    : m_bytes(bytes), m_data(m_bytes.Data()), m_position(0), m_order(3) {
    const int64_t size = m_bytes.GetSize();
    m_bits = size >= kMaxBytes ? 0 : static_cast<int32_t>(size * 8);
    m_limit = size >= kMaxBytes ? -1 : m_bits;
}

void VBitReader::SetBitOrder(int order) {
    if (order >= 0 && order <= 3)
        m_order = order;
}

bool VBitReader::ReadBitsAt(int32_t position, int n, VBitField *field) const {
    if (n < 0 || n > 32 || position < 0 || position >= m_limit || m_limit - position < n ||
        m_bits - position < n)
        return false;
    uint64_t value = 0;
    if (m_order == 0) {
        // The field lies within the data (checked above), so the core reads no byte past it.
        value = VMsbBitsAt(m_data, position, n);
    } else {
        for (int i = 0; i < n; ++i) {
            const int32_t at = position + i;
            const int shift = m_order < 2 ? 7 - (at & 7) : (at & 7);
            const uint64_t bit = (m_data[at >> 3] >> shift) & 1u;
            value = m_order == 2 ? value << 1 | bit : value | bit << i;
        }
    }
    field->value = static_cast<uint32_t>(value);
    field->start = static_cast<uint16_t>(position);
    field->count = static_cast<uint16_t>(n);
    return true;
}
