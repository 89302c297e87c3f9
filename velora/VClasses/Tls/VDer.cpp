// DER element reader; see VDer.h.
#include "velora/VClasses/Tls/VDer.h"

#include <cstring>

#include "velora/VClasses/Base/VBytes.h"

namespace {

// kHighTagNumber marks a tag whose number continues in further bytes (not used by any structure read here).
constexpr uint8_t kHighTagNumber = 0x1F;
// kMaxLengthBytes: a long-form length of more than 4 bytes cannot describe anything that fits in memory here.
constexpr uint32_t kMaxLengthBytes = 4;

} // namespace

int VDerReadHeader(const uint8_t *bytes, int available, uint8_t *outTag, int *outLength) {
    if (!bytes || !outTag || !outLength || available < 2)
        return -1;
    VByteReader r(bytes, (size_t)available);
    uint8_t tag = (uint8_t)r.U8();
    if ((tag & kHighTagNumber) == kHighTagNumber)
        return -1;
    uint32_t first = r.U8();
    uint64_t length = first;
    if (first & 0x80) {
        uint32_t count = first & 0x7F;
        // Take runs before the count is judged, but no digit is read until the next test has found
        // the count nonzero, at most 4 and the bytes present. Example: 82 01 2C gives count 2 and
        // length 0x012C, so 300 content bytes follow a 4-byte header.
        const uint8_t *digits = r.Take(count);
        if (count == 0 || count > kMaxLengthBytes || !digits || digits[0] == 0)
            return -1;
        length = 0;
        for (uint32_t i = 0; i < count; ++i)
            length = (length << 8) | digits[i];
        // A long form must be needed: values below 128 have a short form.
        if (length < 128 || length > INT32_MAX)
            return -1;
    }
    if (!r.Has(length))
        return -1;
    *outTag = tag;
    *outLength = (int)length;
    // The header size is what the reader has consumed: 10 bytes available with 8 left gives 2.
    return available - (int)r.left;
}

bool VDerNext(const uint8_t **cursor, const uint8_t *end, uint8_t *outTag, const uint8_t **outContent,
              int *outLength) {
    if (!cursor || !*cursor || !end || !outTag || !outContent || !outLength || *cursor >= end)
        return false;
    uint8_t tag;
    int length;
    // The readable length stops at |end|, so contents that run past it fail here, before the
    // cursor or an output changes.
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
    // A null |bytes| is refused by VDerReadHeader, so it has no test of its own here.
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
    // DER puts one zero before a positive value whose top bit is set, so 00 80 is copied as 80. No
    // second zero is dropped (00 00 01 becomes 00 01), and a lone 00 stays, which gives zero a
    // length of 1.
    if (valueLength >= 2 && value[0] == 0) {
        ++value;
        --valueLength;
    }
    // The capacity is compared after the drop, so 33 content bytes with a leading zero fit a
    // 32-byte destination.
    if (valueLength > capacity)
        return -1;
    std::memcpy(destination, value, (size_t)valueLength);
    *outLength = valueLength;
    return header + contentLength;
}
