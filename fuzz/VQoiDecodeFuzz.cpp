// Fuzzes the QOI codec: a decode must never crash or read outside the input, and whatever decodes must come
// back unchanged through our encoder and decoder. The pixel bound is lowered (2^22) under a small memory
// budget, so an allocation made before its size check shows up as a failure.
#include "ImageFuzz.h"
#include "velora/VClasses/Image/VQoiFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > kImageFuzzMaxInput)
        return 0;
    VQoiHeader header{};
    VBuffer pixels = VQoiDecode(data, static_cast<int>(size), &header);
    if (pixels.IsNull())
        return 0;
    ImageFuzzCheckRgba(pixels, header.width, header.height);
    VBuffer encoded = VQoiEncode(pixels.Data(), header.width, header.height, 4, header.colorSpace);
    VBuffer again = VQoiDecode(encoded.Data(), encoded.GetSize(), nullptr);
    ImageFuzzCheckSame(again, pixels.Data(), static_cast<size_t>(pixels.GetSize()));
    return 0;
}
