// The glyph cache's colour images: bitmap strikes (sbix, CBDT/CBLC) decoded through the image decoder seam
// and scaled to the font's size with an area filter, and COLR layers composed from coverage in palette
// colours. Every size that comes from font data or from float arithmetic is range-checked before it becomes
// an integer.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "velora/VClasses/Base/VAllocator.h"
#include "velora/VeloraUI/UIWeb/VGlyphCache.h"

namespace {

// The strike-image decoder; null until one is installed (the image codecs sit beside this library, not
// below it).
VImageDecodeFunction g_decoder = nullptr;

// kForeground is the palette entry that means the text colour.
constexpr int32_t kForeground = 0xFFFF;

// Halves go away from zero, so 2.5 gives 3 and -2.5 gives -3. Not-a-number passes through
// unchanged, so a caller has to range-check the result before turning it into an integer.
double RoundAway(double value) {
    return value < 0 ? -std::floor(-value + 0.5) : std::floor(value + 0.5);
}

// WantedSize is the font's size in pixels (unitsPerEm x scale, rounded), or 0 when it is not a sensible
// pixel size.
int32_t WantedSize(const VTrueTypeFont *font, float scale) {
    const double size = RoundAway(double(VTrueTypeFont::UnitsPerEm(font)) * double(scale));
    // The first test is written as a negation so that not-a-number fails it as well; the second
    // stops infinity and sizes too large for the cast. With 2048 units per em and a scale of
    // 0.0078125 the size is 16.
    if (!(size >= 1) || size > kVColorBitmapMaxSide)
        return 0;
    return int32_t(size);
}

// ToOffset converts a pixel offset computed in double, refusing values that are not numbers or beyond the
// 32-bit range.
bool ToOffset(double value, int32_t *out) {
    const double rounded = RoundAway(value);
    // The range is tested after rounding and before the cast, because converting an out-of-range
    // double to an integer is undefined. A refused value leaves |out| unwritten.
    if (!(rounded >= -2147483648.0 && rounded <= 2147483647.0))
        return false;
    *out = int32_t(rounded);
    return true;
}

uint8_t ClampByte(double value) {
    // Zero, negative values and not-a-number all become 0 here, so the cast below sees only values
    // between 0 and 255. A value of 254.9 rounds to 255 and still fits.
    if (!(value > 0))
        return 0;
    if (value >= 255)
        return 255;
    return uint8_t(std::floor(value + 0.5));
}

// Layer is one rendered COLR layer.
struct Layer {
    // The coverage comes from VTrueTypeFont::RenderGlyph and goes back through FreeBitmap. It
    // holds one byte per pixel, |width| bytes per row, with (x, y) placing its top-left corner
    // relative to the pen.
    uint8_t *coverage;
    int32_t width, height, x, y;
    uint8_t color[4];
};

} // namespace

void VSetColorImageDecoder(VImageDecodeFunction decoder) {
    g_decoder = decoder;
}

void VResampleRgbaBox(const uint8_t *source, int32_t width, int32_t height, uint8_t *target,
                      int32_t targetWidth, int32_t targetHeight) {
    if (!source || !target || width < 1 || height < 1 || targetWidth < 1 || targetHeight < 1)
        return;
    for (int32_t ty = 0; ty < targetHeight; ++ty) {
        // Each target row maps to the source interval from y0 to y1, which may start or end inside
        // a source row. Scaling 3 rows to 2 gives target row 0 the interval 0 to 1.5: all of
        // source row 0 and half of row 1. Enlarging works the same way, with intervals shorter
        // than one row.
        const double y0 = double(ty) * height / targetHeight;
        const double y1 = double(ty + 1) * height / targetHeight;
        const int32_t firstRow = int32_t(std::floor(y0));
        const int32_t endRow = std::min(height, int32_t(std::ceil(y1)));
        for (int32_t tx = 0; tx < targetWidth; ++tx) {
            const double x0 = double(tx) * width / targetWidth;
            const double x1 = double(tx + 1) * width / targetWidth;
            const int32_t firstColumn = int32_t(std::floor(x0));
            const int32_t endColumn = std::min(width, int32_t(std::ceil(x1)));
            double area = 0, weight = 0, r = 0, g = 0, b = 0;
            for (int32_t sy = firstRow; sy < endRow; ++sy) {
                // This is the part of source row |sy| that lies inside the interval, at most 1.
                // Rows at the edges count by their fraction, which keeps the mean exact for scales
                // that are not whole numbers.
                const double overlapY = std::min(y1, double(sy + 1)) - std::max(y0, double(sy));
                if (overlapY <= 0)
                    continue;
                const uint8_t *row = source + (int64_t(sy) * width) * 4;
                for (int32_t sx = firstColumn; sx < endColumn; ++sx) {
                    const double overlapX = std::min(x1, double(sx + 1)) - std::max(x0, double(sx));
                    if (overlapX <= 0)
                        continue;
                    const uint8_t *p = row + int64_t(sx) * 4;
                    const double overlap = overlapX * overlapY;
                    // Weighting by alpha keeps the hidden colour of transparent pixels out of the
                    // mean. An opaque pixel with red 255 beside a fully transparent one of equal
                    // area gives red 255, not 128, and alpha 127.5, which is stored as 128.
                    const double w = overlap * p[3];
                    area += overlap;
                    weight += w;
                    r += w * p[0];
                    g += w * p[1];
                    b += w * p[2];
                }
            }
            uint8_t *out = target + (int64_t(ty) * targetWidth + tx) * 4;
            // With no alpha anywhere in the rectangle the divisions below would be by zero, so the
            // pixel is written as transparent black. A positive weight also implies a positive
            // area.
            if (!(weight > 0)) {
                std::memset(out, 0, 4);
                continue;
            }
            out[0] = ClampByte(r / weight);
            out[1] = ClampByte(g / weight);
            out[2] = ClampByte(b / weight);
            const double alpha = weight / area;
            out[3] = alpha > 254.5 ? 255 : ClampByte(alpha);
        }
    }
}

bool VGlyphCache::DecodeColorBitmap(const uint8_t *png, int32_t length, float factor, VColorBitmap *out) {
    if (!png || length <= 0 || !out || !g_decoder || !std::isfinite(factor) || !(factor > 0))
        return false;
    int32_t width = 0, height = 0;
    VBuffer pixels;
    if (!g_decoder(png, uint64_t(length), VStringA("png"), &width, &height, &pixels))
        return false;
    // The resampler reads width x height x 4 bytes without knowing the buffer's size, so the
    // decoder's reported dimensions must match the bytes it delivered exactly. The product is
    // taken in 64 bits.
    if (width < 1 || height < 1 || width > kVColorBitmapMaxSide || height > kVColorBitmapMaxSide ||
        int64_t(pixels.GetSize()) != int64_t(width) * height * 4)
        return false;
    const double targetWidth = double(width) * factor;
    const double targetHeight = double(height) * factor;
    // The scaled size is checked while still a double, so the casts below cannot overflow and the
    // allocation stays at or below 2048 x 2048 x 4 bytes.
    if (!(targetWidth <= kVGlyphAtlasMaxSide) || !(targetHeight <= kVGlyphAtlasMaxSide))
        return false;
    // A thin image keeps at least one pixel per side: 100 x 2 scaled by 0.1 becomes 10 x 1,
    // although 0.2 rounds to 0.
    const int32_t tw = std::max(1, int32_t(RoundAway(targetWidth)));
    const int32_t th = std::max(1, int32_t(RoundAway(targetHeight)));
    uint8_t *target = static_cast<uint8_t *>(VMalloc(uint64_t(tw) * uint64_t(th) * 4));
    if (!target)
        return false;
    VResampleRgbaBox(pixels.Data(), width, height, target, tw, th);
    *out = {target, tw, th, 0, 0, false};
    return true;
}

bool VGlyphCache::RenderSbixGlyph(const VTrueTypeFont *font, int32_t glyph, float scale, float baselineShift,
                                  VColorBitmap *out) {
    // A null font or |out| is folded into size 0, so one test covers both bad arguments and an
    // unusable scale.
    const int32_t wanted = font && out ? WantedSize(font, scale) : 0;
    if (wanted == 0)
        return false;
    int32_t length = 0, strike = 0, originX = 0, originY = 0;
    const uint8_t *png =
        VTrueTypeFont::FindSbixImage(font, glyph, wanted, &length, &strike, &originX, &originY);
    if (!png || strike <= 0)
        return false;
    // The chosen strike rarely has the wanted size, so image and offsets share one factor: 32
    // wanted from a strike of 64 gives 0.5. If the scaled image is then 32 high, with origin 0 and
    // baseline shift 4, the vertical offset is -(0 - 4 + 32) = -28, placing the top row 28 pixels
    // above the baseline.
    const double factor = double(wanted) / strike;
    VColorBitmap image;
    if (!DecodeColorBitmap(png, length, float(factor), &image))
        return false;
    // The origin offset counts up from the bottom of the image; the bitmap's offset counts down from the
    // baseline.
    if (!ToOffset(originX * factor, &image.offsetX) ||
        !ToOffset(-(originY * factor - double(baselineShift) + image.height), &image.offsetY)) {
        // The decoded pixels belong to this function until |image| is copied to |out|, so this
        // failure path has to free them.
        VFree(image.pixels);
        return false;
    }
    *out = image;
    return true;
}

bool VGlyphCache::RenderCbdtGlyph(const VTrueTypeFont *font, int32_t glyph, float scale, VColorBitmap *out) {
    const int32_t wanted = font && out ? WantedSize(font, scale) : 0;
    if (wanted == 0)
        return false;
    int32_t length = 0, strike = 0, width = 0, height = 0, bearingX = 0, bearingY = 0;
    const uint8_t *png = VTrueTypeFont::FindCbdtImage(font, glyph, wanted, &length, &strike, &width, &height,
                                                      &bearingX, &bearingY);
    if (!png || strike <= 0)
        return false;
    const double factor = double(wanted) / strike;
    VColorBitmap image;
    if (!DecodeColorBitmap(png, length, float(factor), &image))
        return false;
    // The vertical bearing is measured up to the image's top edge, so negating it is enough;
    // unlike the sbix case, neither image height nor baseline shift enters. A bearing of 50 at
    // factor 0.5 gives an offset of -25.
    if (!ToOffset(bearingX * factor, &image.offsetX) || !ToOffset(-(bearingY * factor), &image.offsetY)) {
        VFree(image.pixels);
        return false;
    }
    *out = image;
    return true;
}

bool VGlyphCache::RenderColrGlyph(const VTrueTypeFont *font, int32_t glyph, float scale, VColorBitmap *out) {
    if (!font || !out)
        return false;
    // This first call passes no arrays and only asks for the number of layers. The count is
    // checked against the cap before the second call fills the fixed-size arrays, and that call
    // must report the same number.
    const int32_t count = VTrueTypeFont::ColrLayers(font, glyph, nullptr, nullptr, 0);
    if (count <= 0 || count > kVColrMaxLayers)
        return false;
    int32_t glyphs[kVColrMaxLayers];
    int32_t entries[kVColrMaxLayers];
    if (VTrueTypeFont::ColrLayers(font, glyph, glyphs, entries, count) != count)
        return false;
    Layer *layers = static_cast<Layer *>(VCalloc(count, sizeof(Layer)));
    if (!layers)
        return false;
    int32_t used = 0;
    bool foregroundOnly = true;
    int64_t left = 0, top = 0, right = 0, bottom = 0;
    for (int32_t i = 0; i < count; ++i) {
        // The slot is claimed only when |used| advances at the end of the loop. A layer skipped on
        // the way leaves its slot to be overwritten by the next one, so the first |used| slots are
        // the rendered layers in painting order.
        Layer &layer = layers[used];
        if (entries[i] == kForeground) {
            const uint8_t black[4] = {0, 0, 0, 255};
            std::memcpy(layer.color, black, 4);
        } else if (!VTrueTypeFont::PaletteColor(font, entries[i], layer.color)) {
            continue; // a colour that cannot be read leaves the layer out
        }
        layer.coverage = VTrueTypeFont::RenderGlyph(font, scale, scale, glyphs[i], &layer.width,
                                                    &layer.height, &layer.x, &layer.y);
        if (!layer.coverage)
            continue;
        // The flag is cleared only once a palette-coloured layer has produced coverage, so a layer
        // that was left out does not influence it.
        if (entries[i] != kForeground)
            foregroundOnly = false;
        // The first rendered layer sets the bounding box outright. Growing it from the initial
        // zeros would stretch the box to the pen position: a single layer at x 5 and 10 wide must
        // give 5 to 15, not 0 to 15.
        if (used == 0 || layer.x < left)
            left = layer.x;
        if (used == 0 || layer.y < top)
            top = layer.y;
        if (used == 0 || int64_t(layer.x) + layer.width > right)
            right = int64_t(layer.x) + layer.width;
        if (used == 0 || int64_t(layer.y) + layer.height > bottom)
            bottom = int64_t(layer.y) + layer.height;
        ++used;
    }
    bool made = false;
    const int64_t width = right - left;
    const int64_t height = bottom - top;
    // The box may span layers lying far apart, so its sides are computed in 64 bits and limited
    // here. At 4096 per side the pixel count is 16777216, which fits the 32-bit count passed to
    // VCalloc.
    if (used > 0 && width >= 1 && height >= 1 && width <= kVColorBitmapMaxSide &&
        height <= kVColorBitmapMaxSide) {
        // The blending below reads each canvas pixel before writing it, so the canvas has to start
        // as zeros, meaning fully transparent.
        float *canvas = static_cast<float *>(VCalloc(int32_t(width * height), 4 * sizeof(float)));
        uint8_t *pixels = canvas ? static_cast<uint8_t *>(VMalloc(uint64_t(width * height) * 4)) : nullptr;
        if (canvas && pixels) {
            // Premultiplied source-over, layer by layer, in the palette's stored channel order.
            for (int32_t i = 0; i < used; ++i) {
                const Layer &layer = layers[i];
                const float a = layer.color[3] / 255.0f;
                for (int32_t y = 0; y < layer.height; ++y) {
                    // Subtracting the box's left and top turns pen-relative positions into canvas
                    // positions. The box encloses every used layer, so the row and column stay
                    // inside the canvas.
                    float *row =
                        canvas + ((int64_t(layer.y) - top + y) * width + (int64_t(layer.x) - left)) * 4;
                    const uint8_t *coverage = layer.coverage + int64_t(y) * layer.width;
                    for (int32_t x = 0; x < layer.width; ++x) {
                        // The layer's effective opacity at this pixel runs from 0 to 1. Colour
                        // channels accumulate as 0 to 255 times opacity, and alpha as 0 to 1.
                        const float u = coverage[x] / 255.0f * a;
                        float *p = row + int64_t(x) * 4;
                        for (int c = 0; c < 3; ++c)
                            p[c] = layer.color[c] * u + p[c] * (1 - u);
                        p[3] = u + p[3] * (1 - u);
                    }
                }
            }
            // Stored pixels are not premultiplied, so colour is divided by the accumulated alpha.
            // A channel of 200 painted once at opacity 0.5 sits in the canvas as 100 and comes
            // back as 200, with alpha 127.5 stored as 128.
            for (int64_t i = 0; i < width * height; ++i) {
                const float *p = canvas + i * 4;
                uint8_t *q = pixels + i * 4;
                if (!(p[3] > 0)) {
                    std::memset(q, 0, 4);
                    continue;
                }
                for (int c = 0; c < 3; ++c)
                    q[c] = ClampByte(p[c] / p[3]);
                q[3] = ClampByte(p[3] * 255.0);
            }
            *out = {pixels, int32_t(width), int32_t(height), int32_t(left), int32_t(top), foregroundOnly};
            made = true;
        } else {
            VFree(pixels);
        }
        VFree(canvas);
    }
    // Coverage is released whether or not the image was made, since the composed pixels are a
    // separate block.
    for (int32_t i = 0; i < used; ++i)
        VTrueTypeFont::FreeBitmap(layers[i].coverage);
    VFree(layers);
    return made;
}
