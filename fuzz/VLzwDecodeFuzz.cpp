// Fuzzes both LZW decoders: the first input byte picks the GIF minimum code size (low 3 bits) and the cap (the
// shared rule of the decoder targets); a decode must never crash, read outside the input or pass the cap. With
// a small cap, the TIFF decode into caller memory must give the same bytes as the decode into a buffer and
// write nothing past its room and slack.
#include <cstring>
#include <vector>

#include "FuzzCap.h"
#include "velora/VClasses/Image/VLzw.h"

namespace {

constexpr int64_t kIntoLargestCap = 65535;
constexpr uint8_t kGuard = 0x5A;
constexpr size_t kGuardBytes = 32;

void CheckDecodeInto(const uint8_t *bytes, int length, int64_t cap, const VBuffer &expected) {
    std::vector<uint8_t> out(static_cast<size_t>(cap + kVLzwSlack) + kGuardBytes, kGuard);
    const int64_t produced = VLzwDecodeTiffInto(bytes, length, out.data(), cap);
    // The buffer is empty for a failure (-1) and for a stream that produces nothing (0).
    if (expected.IsNull() ? produced > 0 : produced != expected.GetSize())
        __builtin_trap();
    if (produced > 0 && std::memcmp(out.data(), expected.Data(), static_cast<size_t>(produced)) != 0)
        __builtin_trap();
    for (size_t i = out.size() - kGuardBytes; i < out.size(); ++i)
        if (out[i] != kGuard)
            __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2 || size > (1u << 20))
        return 0;
    const int64_t cap = FuzzCap(data[0]);
    const int minCodeSize = 2 + (data[0] >> 1) % 7;
    FuzzCheckCap(VLzwDecodeGif(data + 1, static_cast<int>(size - 1), minCodeSize, cap).GetSize(), cap);
    const VBuffer tiff = VLzwDecodeTiff(data + 1, static_cast<int>(size - 1), cap);
    FuzzCheckCap(tiff.GetSize(), cap);
    if (cap <= kIntoLargestCap)
        CheckDecodeInto(data + 1, static_cast<int>(size - 1), cap, tiff);
    return 0;
}
