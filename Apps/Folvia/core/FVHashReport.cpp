// The hash report: one pass of each checksum and digest over the input, then the per-line digests.
#include "Apps/Folvia/core/FVHashReport.h"

#include "Apps/Folvia/core/FVLineTools.h"
#include "velora/VClasses/Base/VJsonWriter.h"
#include "velora/VClasses/Crypto/Symmetric/VChecksum.h"
#include "velora/VClasses/Crypto/Symmetric/VMd5.h"
#include "velora/VClasses/Crypto/Symmetric/VSha1.h"
#include "velora/VClasses/Crypto/Symmetric/VSha256.h"
#include "velora/VClasses/Crypto/Symmetric/VSha512.h"

namespace {

// Builds a JSON object of lowercase hex hashes for a byte buffer. FVComputeHashes runs each
// algorithm in turn over the whole input and appends the result to one writer, with Hex and Hex32
// turning raw bytes and 32-bit sums into text. All digests share one scratch buffer, so each must
// be written out as hex before the next is computed.
constexpr int kMd5Bytes = 16;
constexpr int kSha1Bytes = 20;
constexpr int kSha256Bytes = 32;
constexpr int kSha512Bytes = 64;

// Writes the high nibble first, so byte 0xAF becomes "af". The text buffer fits 64 input bytes, so
// count must not exceed kSha512Bytes; it has no terminator, hence the explicit length.
VStringA Hex(const uint8_t *bytes, int count) {
    static const char kDigits[] = "0123456789abcdef";
    char text[2 * kSha512Bytes];
    for (int i = 0; i < count; ++i) {
        text[2 * i] = kDigits[bytes[i] >> 4];
        text[2 * i + 1] = kDigits[bytes[i] & 15];
    }
    return VStringA(text, 2 * count);
}

VStringA Hex32(uint32_t value) {
    // Most significant byte first keeps leading zeros: 0x2A gives "0000002a".
    uint8_t bytes[4] = {(uint8_t)(value >> 24), (uint8_t)(value >> 16), (uint8_t)(value >> 8),
                        (uint8_t)value};
    return Hex(bytes, 4);
}

} // namespace

VStringA FVComputeHashes(const void *bytes, int32_t length, bool withLineHashes) {
    // Null or non-positive input is hashed as zero bytes, so the whole-input fields still appear.
    if (!bytes || length <= 0) {
        bytes = "";
        length = 0;
    }
    size_t size = (size_t)length;
    uint8_t digest[kSha512Bytes];
    VJsonWriter writer;
    VJsonWriter::BeginObject(&writer);
    VJsonWriter::FieldInt(&writer, "byteLength", length);
    VJsonWriter::FieldString(&writer, "crc32", Hex32(VCrc32Bytes(0, bytes, size)).CStr());
    VJsonWriter::FieldString(&writer, "crc32c", Hex32(VCrc32cBytes(0, bytes, size)).CStr());
    // Adler-32 starts from 1, unlike the CRCs' 0.
    VJsonWriter::FieldString(&writer, "adler32", Hex32(VAdler32Bytes(1, bytes, size)).CStr());
    VMd5(bytes, size, digest);
    VJsonWriter::FieldString(&writer, "md5", Hex(digest, kMd5Bytes).CStr());
    VSha1Bytes(bytes, size, digest);
    VJsonWriter::FieldString(&writer, "sha1", Hex(digest, kSha1Bytes).CStr());
    VSha256(bytes, length, digest);
    VJsonWriter::FieldString(&writer, "sha256", Hex(digest, kSha256Bytes).CStr());
    VSha512Bytes(bytes, size, digest);
    VJsonWriter::FieldString(&writer, "sha512", Hex(digest, kSha512Bytes).CStr());

    FVLineList list;
    // If this fails, the lineHashes key is absent rather than an empty array.
    if (withLineHashes && length > 0 && FVSplitIntoLines(VStringA((const char *)bytes, length), &list)) {
        VJsonWriter::Key(&writer, "lineHashes");
        VJsonWriter::BeginArray(&writer);
        // Lines past the cap are left out, and nothing in the output marks the cut.
        int32_t count = list.count < kFVMaxLineHashes ? list.count : kFVMaxLineHashes;
        for (int32_t i = 0; i < count; ++i) {
            const VStringA &line = list.lines[i];
            VJsonWriter::BeginObject(&writer);
            VJsonWriter::FieldInt(&writer, "line", i + 1);
            VMd5(line.CStr(), (size_t)line.GetLength(), digest);
            VJsonWriter::FieldString(&writer, "md5", Hex(digest, kMd5Bytes).CStr());
            VSha256(line.CStr(), line.GetLength(), digest);
            VJsonWriter::FieldString(&writer, "sha256", Hex(digest, kSha256Bytes).CStr());
            VJsonWriter::EndObject(&writer);
        }
        VJsonWriter::EndArray(&writer);
    }
    VJsonWriter::EndObject(&writer);
    // A writer failure yields an empty string, not partial JSON.
    return writer.failed ? VStringA() : writer.text;
}
