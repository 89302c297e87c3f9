// Fuzzes the QOI codec: a decode must never crash or read outside the input, and whatever decodes must come
// back unchanged through our encoder and decoder. The pixel bound is lowered (2^22) under a small memory
// budget, so an allocation made before its size check shows up as a failure.
#include <cstring>

#include "velora/VClasses/Image/VImageLimits.h"
#include "velora/VClasses/Image/VQoiFile.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    VImageSetPixelLimitForTesting(int64_t{1} << 22);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (1u << 20))
        return 0;
    VQoiHeader header{};
    VBuffer pixels = VQoiDecode(data, static_cast<int>(size), &header);
    if (pixels.IsNull())
        return 0;
    if (int64_t{pixels.GetSize()} != int64_t{header.width} * header.height * 4)
        __builtin_trap();
    VBuffer encoded = VQoiEncode(pixels.Data(), header.width, header.height, 4, header.colorSpace);
    VBuffer again = VQoiDecode(encoded.Data(), encoded.GetSize(), nullptr);
    if (again.GetSize() != pixels.GetSize() ||
        std::memcmp(again.Data(), pixels.Data(), static_cast<size_t>(pixels.GetSize())) != 0)
        __builtin_trap();
    return 0;
}
