// Fuzzes the BMP reader: parse and decode must never crash or read outside the input, a decoded picture has
// exactly width x |height| x 4 bytes, and the file written back by Serialize parses and decodes to the same
// pixels. The pixel bound is lowered (2^22) under a small memory budget, so an allocation made before its
// size check shows up as a failure.
#include <cstring>

#include "velora/VClasses/Image/VBmpFile.h"
#include "velora/VClasses/Image/VImageLimits.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    VImageSetPixelLimitForTesting(int64_t{1} << 22);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (1u << 20))
        return 0;
    VBmpFile bmp;
    if (!bmp.Parse(data, static_cast<int>(size)))
        return 0;
    VBuffer pixels = bmp.DecodeRgba();
    const int64_t rows = bmp.Height() < 0 ? -int64_t{bmp.Height()} : int64_t{bmp.Height()};
    if (!pixels.IsNull() && int64_t{pixels.GetSize()} != int64_t{bmp.Width()} * rows * 4)
        __builtin_trap();
    VBuffer written = bmp.Serialize();
    VBmpFile again;
    if (!again.Parse(written.Data(), written.GetSize()))
        __builtin_trap();
    VBuffer back = again.DecodeRgba();
    if (back.GetSize() != pixels.GetSize() ||
        std::memcmp(back.Data(), pixels.Data(), static_cast<size_t>(pixels.GetSize())) != 0)
        __builtin_trap();
    return 0;
}
