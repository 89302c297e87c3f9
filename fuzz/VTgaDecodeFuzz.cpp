// Fuzzes the TGA reader: parse and decode must never crash or read outside the input, a decoded picture has
// exactly width x height x 4 bytes, and Serialize hands back the input. The pixel bound is lowered (2^22)
// under a small memory budget.
#include "ImageFuzz.h"
#include "velora/VClasses/Image/VTgaFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > kImageFuzzMaxInput)
        return 0;
    VTgaFile tga;
    if (!tga.Parse(data, static_cast<int>(size)))
        return 0;
    VBuffer pixels = tga.DecodeRgba();
    ImageFuzzCheckRgba(pixels, tga.Header().width, tga.Header().height);
    VBuffer bytes = tga.Serialize();
    ImageFuzzCheckSame(bytes, data, size);
    return 0;
}
