// RIFF container routines. Every size is checked against the data actually held, in 64 bits, so a chunk
// header can never point outside the bytes given.
#include "velora/VClasses/Image/VRiff.h"

#include <cstring>

#include "velora/VClasses/Base/VBytes.h"

namespace {

constexpr int kRiffHeaderBytes = 12;
constexpr int kChunkHeaderBytes = 8;
// A file's size field may announce up to two bytes more than are present (writers that drop a final pad).
constexpr int64_t kHeaderSlack = 2;

bool IsBigEndian(const uint8_t *bytes) {
    return bytes[3] == 'X';
}

} // namespace

bool VRiffIsRiff(const uint8_t *bytes, int length) {
    return bytes != nullptr && length >= kRiffHeaderBytes &&
           (std::memcmp(bytes, "RIFF", 4) == 0 || std::memcmp(bytes, "RIFX", 4) == 0);
}

bool VRiffReadHeader(const uint8_t *bytes, int length, VRiffHeader *header) {
    if (header != nullptr)
        std::memset(header, 0, sizeof(*header));
    if (!VRiffIsRiff(bytes, length))
        return false;
    const bool bigEndian = IsBigEndian(bytes);
    const int64_t size = VLoad32(bytes + 4, bigEndian);
    if (size + 8 > int64_t{length} + kHeaderSlack)
        return false;
    if (header != nullptr) {
        header->bigEndian = bigEndian;
        header->total = static_cast<int32_t>(size + 8);
        std::memcpy(header->formType, bytes + 8, 4);
    }
    return true;
}

bool VRiffReadChunkAt(const uint8_t *bytes, int length, int offset, VRiffChunk *chunk) {
    if (chunk != nullptr)
        std::memset(chunk, 0, sizeof(*chunk));
    if (bytes == nullptr || offset < 0 || length < kChunkHeaderBytes || offset > length - kChunkHeaderBytes)
        return false;
    // The byte order is the form's; data too short to hold a form is read little-endian.
    const bool bigEndian = length >= 4 && std::memcmp(bytes, "RIFX", 4) == 0;
    const uint32_t size = VLoad32(bytes + offset + 4, bigEndian);
    const int64_t end = int64_t{offset} + kChunkHeaderBytes + size;
    if (end > length)
        return false;
    if (chunk != nullptr) {
        std::memcpy(chunk->tag, bytes + offset, 4);
        chunk->size = size;
        chunk->dataOffset = offset + kChunkHeaderBytes;
        chunk->nextOffset = static_cast<int32_t>(end + ((size & 1) != 0 && end < length ? 1 : 0));
    }
    return true;
}

bool VRiffFindChunk(const uint8_t *bytes, int length, const char *tag, VRiffChunk *chunk) {
    if (chunk != nullptr)
        std::memset(chunk, 0, sizeof(*chunk));
    if (bytes == nullptr || tag == nullptr || length < kRiffHeaderBytes)
        return false;
    if (tag[0] == '\0' || tag[1] == '\0' || tag[2] == '\0' || tag[3] == '\0' || !VRiffIsRiff(bytes, length))
        return false;
    int offset = kRiffHeaderBytes;
    while (offset <= length - kChunkHeaderBytes) {
        VRiffChunk found;
        if (!VRiffReadChunkAt(bytes, length, offset, &found))
            return false;
        if (std::memcmp(found.tag, tag, 4) == 0) {
            if (chunk != nullptr)
                *chunk = found;
            return true;
        }
        if (found.nextOffset <= offset || found.nextOffset > length - kChunkHeaderBytes)
            return false;
        offset = found.nextOffset;
    }
    return false;
}
