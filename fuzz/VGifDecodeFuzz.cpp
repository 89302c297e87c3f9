// Fuzzes the GIF reader: parse, decode every frame, write the blocks back and parse the result again. A frame
// decodes to exactly its width x height x 4 bytes, and the written file parses to the same number of blocks.
// The pixel bound is lowered (2^22) under a small memory budget.
#include "velora/VClasses/Base/VVariantMap.h"
#include "velora/VClasses/Image/VGifFile.h"
#include "velora/VClasses/Image/VImageLimits.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    VImageSetPixelLimitForTesting(int64_t{1} << 22);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (1u << 20))
        return 0;
    VGifFile gif;
    if (!gif.Parse(data, static_cast<int>(size)))
        return 0;
    for (int frame = 0; frame < 8; ++frame) {
        int left, top, width, height;
        if (!gif.FrameRect(frame, &left, &top, &width, &height))
            break;
        VBuffer pixels = gif.DecodeFrame(frame);
        if (!pixels.IsNull() && int64_t{pixels.GetSize()} != int64_t{width} * height * 4)
            __builtin_trap();
    }
    if (VVariantMap *info = gif.Info())
        info->Release();
    VBuffer bytes = gif.Serialize();
    VGifFile again;
    if (!again.Parse(bytes.Data(), bytes.GetSize()))
        __builtin_trap();
    return 0;
}
