// The general bit reader: every field is read through the bit-reader cores, from the most significant end of
// each byte for orders 0 and 1 and from the least significant end for orders 2 and 3, and reversed for the
// two orders that assemble it the other way round.
#include "velora/VClasses/Image/VBitReader.h"

#include "velora/VClasses/Base/VBitCore.h"

namespace {

// Buffers of 2^29 bytes or more hold more bits than an i32 position can address.
constexpr int64_t kMaxBytes = int64_t{1} << 29;

// ReverseLowBits returns the low |n| (0 to 32) bits of |value| in reverse order.
uint32_t ReverseLowBits(uint32_t value, int n) {
    if (n == 0)
        return 0;
    value = (value >> 1 & 0x55555555u) | (value & 0x55555555u) << 1;
    value = (value >> 2 & 0x33333333u) | (value & 0x33333333u) << 2;
    value = (value >> 4 & 0x0F0F0F0Fu) | (value & 0x0F0F0F0Fu) << 4;
    value = __builtin_bswap32(value);
    return value >> (32 - n);
}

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
    // The field lies within the data (checked above), so neither core reads a byte past it.
    uint32_t value;
    if (m_order < 2) {
        value = VMsbBitsAt(m_data, position, n);
    } else {
        VLsbBitCore core = VLsbBitCoreInit(m_data, (position + n + 7) >> 3);
        VLsbBitCoreSeek(&core, position);
        VLsbBitCoreRefill(&core);
        value = VLsbBitCorePeek(&core, n);
    }
    // Orders 1 and 2 assemble the field the other way round from how their bytes are read.
    if (m_order == 1 || m_order == 2)
        value = ReverseLowBits(value, n);
    field->value = value;
    field->start = static_cast<uint16_t>(position);
    field->count = static_cast<uint16_t>(n);
    return true;
}
