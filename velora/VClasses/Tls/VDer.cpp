// DER element reader; see VDer.h.
#include "velora/VClasses/Tls/VDer.h"

#include <cstring>

namespace {

// kHighTagNumber marks a tag whose number continues in further bytes (not used by any structure read here).
constexpr uint8_t kHighTagNumber = 0x1F;
// kMaxLengthBytes: a long-form length of more than 4 bytes cannot describe anything that fits in memory here.
constexpr int kMaxLengthBytes = 4;

} // namespace

int VDerReadHeader(const uint8_t *bytes, int available, uint8_t *outTag, int *outLength) {
    if (!bytes || !outTag || !outLength || available < 2)
        return -1;
    uint8_t tag = bytes[0];
    if ((tag & kHighTagNumber) == kHighTagNumber)
        return -1;
    uint8_t first = bytes[1];
    int headerSize = 2;
    int64_t length = first;
    if (first & 0x80) {
        int count = first & 0x7F;
        if (count == 0 || count > kMaxLengthBytes || available < 2 + count)
            return -1;
        if (bytes[2] == 0)
            return -1;
        length = 0;
        for (int i = 0; i < count; ++i)
            length = (length << 8) | bytes[2 + i];
        // A long form must be needed: values below 128 have a short form.
        if (length < 128 || length > INT32_MAX)
            return -1;
        headerSize = 2 + count;
    }
    if (length > available - headerSize)
        return -1;
    *outTag = tag;
    *outLength = (int)length;
    return headerSize;
}

bool VDerNext(const uint8_t **cursor, const uint8_t *end, uint8_t *outTag, const uint8_t **outContent,
              int *outLength) {
    if (!cursor || !*cursor || !end || !outTag || !outContent || !outLength || *cursor >= end)
        return false;
    uint8_t tag;
    int length;
    int header = VDerReadHeader(*cursor, (int)(end - *cursor), &tag, &length);
    if (header < 0)
        return false;
    *outTag = tag;
    *outContent = *cursor + header;
    *outLength = length;
    *cursor += header + length;
    return true;
}

bool VDerMatchOid(const uint8_t *bytes, int length, const uint8_t *oid, int oidLength, int *outSize) {
    if (!oid || oidLength < 1)
        return false;
    uint8_t tag;
    int contentLength;
    int header = VDerReadHeader(bytes, length, &tag, &contentLength);
    if (header < 0 || tag != kDerTagOid || contentLength != oidLength)
        return false;
    if (std::memcmp(bytes + header, oid, (size_t)oidLength) != 0)
        return false;
    if (outSize)
        *outSize = header + contentLength;
    return true;
}

int VDerReadInteger(const uint8_t *bytes, int length, uint8_t *destination, int capacity, int *outLength) {
    if (!destination || !outLength || capacity < 0)
        return -1;
    uint8_t tag;
    int contentLength;
    int header = VDerReadHeader(bytes, length, &tag, &contentLength);
    if (header < 0 || tag != kDerTagInteger || contentLength < 1)
        return -1;
    const uint8_t *value = bytes + header;
    int valueLength = contentLength;
    if (valueLength >= 2 && value[0] == 0) {
        ++value;
        --valueLength;
    }
    if (valueLength > capacity)
        return -1;
    std::memcpy(destination, value, (size_t)valueLength);
    *outLength = valueLength;
    return header + contentLength;
}
