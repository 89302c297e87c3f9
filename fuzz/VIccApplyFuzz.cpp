// Fuzzes colour management: the first byte picks the bare profile engine (0) or the PNG (1), JPEG (2), PSD (3)
// or TIFF (4) hook, which then reads the rest as its container, over a small fixed picture of 255 or 256
// pixels (bit 3 of the first byte: both encoding roads). Nothing may crash or read outside the input, and
// alpha must come back untouched.
#include "ImageFuzz.h"
#include "velora/VClasses/Image/VColorHooks.h"
#include "velora/VClasses/Image/VIccProfile.h"
#include "velora/VClasses/Image/VPngFile.h"

namespace {

constexpr int kMaxPixels = 256;

void Convert(int road, const uint8_t *data, int size, uint8_t *pixels, int width, int height) {
    switch (road) {
    case 0:
        VIccApplyProfile(data, size, pixels, width * height);
        return;
    case 1: {
        VPngFile png;
        if (png.Parse(data, size))
            VApplyPngColorProfile(png, pixels, width, height);
        return;
    }
    case 2:
        VApplyJpegColorProfile(data, size, pixels, width, height);
        return;
    case 3:
        VApplyPsdColorProfile(data, size, pixels, width, height);
        return;
    default:
        VApplyTiffColorProfile(data, size, pixels, width, height);
        return;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > kImageFuzzMaxInput)
        return 0;
    const int road = data[0] % 5;
    const int width = data[0] & 8 ? 15 : 16, height = data[0] & 8 ? 17 : 16;
    uint8_t pixels[kMaxPixels * 4];
    for (int i = 0; i < kMaxPixels * 4; ++i)
        pixels[i] = static_cast<uint8_t>(i * 29 + i / 7);
    Convert(road, data + 1, static_cast<int>(size - 1), pixels, width, height);
    for (int i = 3; i < kMaxPixels * 4; i += 4) {
        if (pixels[i] != static_cast<uint8_t>(i * 29 + i / 7))
            __builtin_trap();
    }
    return 0;
}
