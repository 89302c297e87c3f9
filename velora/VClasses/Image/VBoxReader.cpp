// Box headers of ISO base media files and the cursor over sibling boxes.
#include "velora/VClasses/Image/VBoxReader.h"

#include <cstring>

#include "velora/VClasses/Base/VBytes.h"

// Reads size-prefixed boxes and steps from one to its next sibling. VBoxReadHeader accepts a box
// only if it fits before the limit, and VBoxReader::Next feeds the resulting nextOffset back as
// its cursor. An accepted size is at least the header's, so each successful step advances and the
// walk ends. Bounds are tested by subtracting from the limit, which avoids overflow in position
// plus size.
bool VBoxReadHeader(const uint8_t *data, int64_t limit, int64_t position, VBox *box) {
    std::memset(box, 0, sizeof(*box));
    if (data == nullptr || position < 0 || limit < kVBoxHeaderBytes || position > limit - kVBoxHeaderBytes)
        return false;
    const uint8_t *p = data + position;
    const uint64_t size32 = VLoadBe32(p);
    int64_t headerSize = kVBoxHeaderBytes;
    uint64_t size = size32;
    if (size32 == 1) {
        if (position > limit - kVBoxLargeHeaderBytes)
            return false;
        headerSize = kVBoxLargeHeaderBytes;
        size = VLoadBe64(p + 8);
    } else if (size32 == 0) {
        size = static_cast<uint64_t>(limit - position);
    }
    // Compared unsigned first: a 64-bit size above 2^63 must not turn negative.
    if (size < static_cast<uint64_t>(headerSize) || size > static_cast<uint64_t>(limit - position))
        return false;
    std::memcpy(box->type, p + 4, 4);
    box->type[4] = 0;
    box->headerSize = headerSize;
    box->size = static_cast<int64_t>(size);
    box->payloadOffset = position + headerSize;
    box->payloadSize = box->size - headerSize;
    box->nextOffset = position + box->size;
    return true;
}

bool VBoxTypeIs(const VBox &box, const char *type) {
    return std::memcmp(box.type, type, 4) == 0;
}

// The m_end initialiser reads m_length, so m_length must stay declared before it in the class.
VBoxReader::VBoxReader(const uint8_t *data, int64_t length, int64_t start, int64_t end)
    : m_data(data), m_length(data == nullptr || length < 0 ? 0 : length), m_cursor(start < 0 ? 0 : start),
      m_end(end >= 0 && end <= m_length ? end : m_length) {}

bool VBoxReader::Next(VBox *box) {
    if (!VBoxReadHeader(m_data, m_end, m_cursor, box)) {
        // Parking the cursor at the end makes later calls fail too.
        m_cursor = m_end;
        return false;
    }
    m_cursor = box->nextOffset;
    return true;
}
