// Fuzzes the composite reader of layered documents: decoding must never crash or read outside the input, and
// a decoded picture has exactly width x height x 4 bytes. The pixel bound is lowered (2^22) under a small
// memory budget.
#include "ImageFuzz.h"
#include "velora/VClasses/Image/VPsd.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > kImageFuzzMaxInput)
        return 0;
    int width = 0, height = 0;
    VBuffer pixels;
    if (!VDecodePsd(data, static_cast<int>(size), &width, &height, &pixels))
        return 0;
    if (width <= 0 || height <= 0 || int64_t{pixels.GetSize()} != int64_t{width} * height * 4)
        __builtin_trap();
    return 0;
}
