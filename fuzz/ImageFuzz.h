// Shared by the image decoder fuzz targets: the lowered pixel bound, the input size bound, and the checks every
// decoder answer must pass.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "velora/VClasses/Base/VBuffer.h"
#include "velora/VClasses/Image/VImageLimits.h"

// Each fuzz target is a program of its own that includes this header once, so libFuzzer's initialiser is
// defined here: every image target runs with the pixel bound lowered to 2^22 under the run's small memory
// budget, so an allocation made before its size check shows up as a failure.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    VImageSetPixelLimitForTesting(int64_t{1} << 22);
    return 0;
}

// kImageFuzzMaxInput is the largest input the targets decode; larger ones only slow the run down.
constexpr size_t kImageFuzzMaxInput = size_t{1} << 20;

// ImageFuzzCheckRgba stops the run unless |pixels| is empty (nothing decoded) or holds exactly
// |width| x |rows| RGBA pixels.
inline void ImageFuzzCheckRgba(const VBuffer &pixels, int64_t width, int64_t rows) {
    if (!pixels.IsNull() && int64_t{pixels.GetSize()} != width * rows * 4)
        __builtin_trap();
}

// ImageFuzzCheckSame stops the run unless |bytes| holds exactly the |size| bytes at |expected|.
inline void ImageFuzzCheckSame(const VBuffer &bytes, const void *expected, size_t size) {
    if (static_cast<size_t>(bytes.GetSize()) != size ||
        (size != 0 && std::memcmp(bytes.Data(), expected, size) != 0))
        __builtin_trap();
}
