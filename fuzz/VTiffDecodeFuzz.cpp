// Fuzzes the TIFF readers: parsing (IFD0, its entry data, strips or tiles, the IFD chain), decoding and
// rebuilding must never crash or read outside the input; a decoded picture has exactly width x height x 4
// bytes; a rebuilt file parses again and decodes to the same pixels. The pixel bound is lowered (2^22) under
// a small memory budget, so an allocation made before its size check shows up as a failure.
#include <cstring>

#include "velora/VClasses/Image/VImageLimits.h"
#include "velora/VClasses/Image/VTiffFile.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    VImageSetPixelLimitForTesting(int64_t{1} << 22);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (1u << 20))
        return 0;
    VTiffFile tiff;
    if (!tiff.Parse(data, static_cast<int>(size)))
        return 0;
    VBuffer pixels = tiff.DecodeRgba();
    if (!pixels.IsNull() && int64_t{pixels.GetSize()} != int64_t{tiff.Width()} * tiff.Height() * 4)
        __builtin_trap();
    VBuffer rebuilt = tiff.Rebuild();
    if (rebuilt.IsNull() || pixels.IsNull())
        return 0;
    VTiffFile again;
    if (!again.Parse(rebuilt.Data(), rebuilt.GetSize()))
        __builtin_trap();
    VBuffer back = again.DecodeRgba();
    if (back.GetSize() != pixels.GetSize() ||
        std::memcmp(back.Data(), pixels.Data(), static_cast<size_t>(pixels.GetSize())) != 0)
        __builtin_trap();
    return 0;
}
