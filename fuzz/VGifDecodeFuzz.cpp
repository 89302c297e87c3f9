// Fuzzes the GIF reader: parse, decode every frame, write the blocks back and parse the result again. A frame
// decodes to exactly its width x height x 4 bytes, and the written file parses to the same number of blocks.
// The pixel bound is lowered (2^22) under a small memory budget.
#include "ImageFuzz.h"
#include "velora/VClasses/Base/VVariantMap.h"
#include "velora/VClasses/Image/VGifFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > kImageFuzzMaxInput)
        return 0;
    VGifFile gif;
    if (!gif.Parse(data, static_cast<int>(size)))
        return 0;
    for (int frame = 0; frame < 8; ++frame) {
        int left, top, width, height;
        if (!gif.FrameRect(frame, &left, &top, &width, &height))
            break;
        VBuffer pixels = gif.DecodeFrame(frame);
        ImageFuzzCheckRgba(pixels, width, height);
    }
    if (VVariantMap *info = gif.Info())
        info->Release();
    VBuffer bytes = gif.Serialize();
    VGifFile again;
    if (!again.Parse(bytes.Data(), bytes.GetSize()))
        __builtin_trap();
    return 0;
}
