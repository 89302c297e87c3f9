// Fuzzes the whole image decode entry: detection, the hint table and every format's road with its colour step.
// The first input byte picks the hint (so that TGA, icon, layered-document, SVG, AVIF and camera-raw roads are
// reached for inputs no signature names), the rest is the image. Every successful answer must hold a checked
// picture of exactly the reported size or more. The pixel bound is lowered (2^22) under a small memory budget.
#include "ImageFuzz.h"
#include "velora/VClasses/Image/VImageDecode.h"

namespace {

// The hints the entry knows, an unknown one and none.
constexpr const char *kHints[] = {"",     ".tga", ".TGA", ".ico", ".cur", ".psd", ".psb", ".svg",
                                  ".avif", ".nef", ".cr2", ".dng", ".arw", ".orf", ".rw2", "png"};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > kImageFuzzMaxInput)
        return 0;
    const char *hint = kHints[data[0] % (sizeof kHints / sizeof kHints[0])];
    int32_t width = -1, height = -1;
    VBuffer pixels;
    bool progressive = false;
    if (VDecodeImageEx(data + 1, size - 1, VStringA(hint), &width, &height, &pixels, &progressive) &&
        !VCheckDecodedImage(pixels, width, height))
        __builtin_trap();
    return 0;
}
