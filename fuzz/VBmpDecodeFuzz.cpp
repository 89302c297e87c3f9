// Fuzzes the BMP reader: parse and decode must never crash or read outside the input, a decoded picture has
// exactly width x |height| x 4 bytes, and the file written back by Serialize parses and decodes to the same
// pixels. The pixel bound is lowered (2^22) under a small memory budget, so an allocation made before its
// size check shows up as a failure.
#include "ImageFuzz.h"
#include "velora/VClasses/Image/VBmpFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > kImageFuzzMaxInput)
        return 0;
    VBmpFile bmp;
    if (!bmp.Parse(data, static_cast<int>(size)))
        return 0;
    VBuffer pixels = bmp.DecodeRgba();
    const int64_t rows = bmp.Height() < 0 ? -int64_t{bmp.Height()} : int64_t{bmp.Height()};
    ImageFuzzCheckRgba(pixels, bmp.Width(), rows);
    VBuffer written = bmp.Serialize();
    VBmpFile again;
    if (!again.Parse(written.Data(), written.GetSize()))
        __builtin_trap();
    VBuffer back = again.DecodeRgba();
    ImageFuzzCheckSame(back, pixels.Data(), static_cast<size_t>(pixels.GetSize()));
    return 0;
}
