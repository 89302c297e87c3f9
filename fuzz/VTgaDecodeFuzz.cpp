// Fuzzes the TGA reader: parse and decode must never crash or read outside the input, a decoded picture has
// exactly width x height x 4 bytes, and Serialize hands back the input. The pixel bound is lowered (2^22)
// under a small memory budget.
#include <cstring>

#include "velora/VClasses/Image/VImageLimits.h"
#include "velora/VClasses/Image/VTgaFile.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    VImageSetPixelLimitForTesting(int64_t{1} << 22);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (1u << 20))
        return 0;
    VTgaFile tga;
    if (!tga.Parse(data, static_cast<int>(size)))
        return 0;
    VBuffer pixels = tga.DecodeRgba();
    if (!pixels.IsNull() && int64_t{pixels.GetSize()} != int64_t{tga.Header().width} * tga.Header().height * 4)
        __builtin_trap();
    VBuffer bytes = tga.Serialize();
    if (static_cast<size_t>(bytes.GetSize()) != size || std::memcmp(bytes.Data(), data, size) != 0)
        __builtin_trap();
    return 0;
}
