// Fuzzes the AVIF reader. The first byte picks the road for the rest: 0 the codec class (parse, decode, Info,
// and a second parse of what Serialize hands back), 1 the metadata record alone with every item's data
// gathered. A decoded picture holds exactly width x height RGBA pixels. ImageFuzz.h lowers the pixel bound
// (2^22), which bounds VAvifMaxPixels, grids and the AV1 decoder's pictures alike.
#include <cstdlib>

#include "ImageFuzz.h"
#include "velora/VClasses/Base/VAllocator.h"
#include "velora/VClasses/Base/VVariantMap.h"
#include "velora/VClasses/Image/VAvifFile.h"
#include "velora/VClasses/Image/VAvifMeta.h"

namespace {

void FuzzFile(const uint8_t *data, int size) {
    VAvifFile avif;
    if (!avif.Parse(data, size))
        return;
    VBuffer pixels;
    int width = 0, height = 0;
    if (avif.DecodeRgba(&pixels, &width, &height))
        ImageFuzzCheckRgba(pixels, width, height);
    if (VVariantMap *info = avif.Info())
        info->Release();
    VBuffer bytes = avif.Serialize();
    ImageFuzzCheckSame(bytes, data, static_cast<size_t>(size));
    if (!avif.Parse(bytes.Data(), bytes.GetSize()))
        __builtin_trap();
}

void FuzzMeta(const uint8_t *data, int size) {
    auto *meta = static_cast<VAvifMeta *>(VMalloc(sizeof(VAvifMeta)));
    if (meta == nullptr)
        return;
    if (VAvifParseMeta(data, size, meta)) {
        if (meta->propertyCount > kVAvifMaxProperties || meta->itemCount > kVAvifMaxItems)
            __builtin_trap();
        for (int i = 0; i <= meta->itemCount; ++i) {
            VBuffer scratch;
            const uint8_t *bytes = nullptr;
            int32_t length = 0;
            const VAvifItem *item = i < meta->itemCount ? &meta->items[i] : nullptr;
            if (VAvifItemData(data, size, *meta, item, &scratch, &bytes, &length) &&
                (length <= 0 || bytes == nullptr))
                __builtin_trap();
        }
    }
    VFree(meta);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > kImageFuzzMaxInput)
        return 0;
    const int rest = static_cast<int>(size - 1);
    if (data[0] % 2 == 0)
        FuzzFile(data + 1, rest);
    else
        FuzzMeta(data + 1, rest);
    return 0;
}
