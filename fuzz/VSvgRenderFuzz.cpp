// Fuzzes the SVG renderer: a render must never crash, read outside the text or convert an out-of-range float,
// every answer must be a canvas of 1 to 2048 pixels a side holding exactly width x height RGBA pixels, and the
// budget of pixel tests keeps every input quick.
#include <cstddef>
#include <cstdint>

#include "ImageFuzz.h"
#include "velora/VClasses/Image/VSvgRender.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > kImageFuzzMaxInput)
        return 0;
    int32_t width = 0, height = 0;
    VBuffer rgba;
    if (!VRenderSvg(data, static_cast<int32_t>(size), &width, &height, &rgba))
        return 0;
    if (width < 1 || height < 1 || width > kVSvgMaxCanvasSide || height > kVSvgMaxCanvasSide)
        __builtin_trap();
    ImageFuzzCheckRgba(rgba, width, height);
    if (rgba.IsNull())
        __builtin_trap();
    return 0;
}
