// VTextMeasurer: the native text engine's measurer, which turns UTF-8 text into one advance per code point,
// and the process-wide UI text scale.
//
// The process holds one measurer bound to the glyph cache (VGlyphCache.h). In this program nothing calls it
// and no cache exists; the host window's DPI set-up only stores the scale (VSetTextScale), which nothing
// reads.
#pragma once

#include <cstdint>

#include "velora/VClasses/Base/VStringA.h"

struct VGlyphCache;

// VMeasuredItem is one measured code point: the code point (twice), its advance in unscaled pixels and
// eight zero bytes.
struct VMeasuredItem {
    uint32_t codePoint;
    uint32_t codePointAgain;
    float advance;
    uint8_t reserved[8];
};

// VTextMeasurer is the measuring interface: the destructor, Measure and Prepare, in this order.
class VTextMeasurer {
public:
    virtual ~VTextMeasurer();
    // Measure decodes |text| code point by code point (ill-formed bytes become U+FFFD, one byte each) and
    // writes one item per code point to |items|, up to |capacity|, returning the number written. Nothing is
    // measured (0) when |cache| or *|cache| is null, the text is empty, |items| is null or |capacity| is 0 or
    // less.
    virtual int32_t Measure(VGlyphCache **cache, VStringA text, VMeasuredItem *items, int32_t capacity) = 0;
    // Prepare releases |text| and returns true.
    virtual bool Prepare(VStringA text);
};

// VGlyphCacheMeasurer measures with a glyph cache: each code point's advance is that of its glyph
// (VGlyphCache::GetGlyph with the key of VGlyphKeyForText), or, when the glyph cannot be had, the primary
// font's pixel size times 0.5 below U+0080 and times 1.0 above.
class VGlyphCacheMeasurer : public VTextMeasurer {
public:
    int32_t Measure(VGlyphCache **cache, VStringA text, VMeasuredItem *items, int32_t capacity) override;
};

// VGlyphCacheMeasurerInstance returns the process's one glyph-cache measurer.
VTextMeasurer *VGlyphCacheMeasurerInstance();

// VGlyphKeyForText returns the glyph key of |codePoint| given the |length| bytes that follow it: with
// emoji presentation when they start with U+FE0F (EF B8 8F), with text presentation when they start with
// U+FE0E (EF B8 8E), otherwise the code point alone.
uint32_t VGlyphKeyForText(uint32_t codePoint, const char *following, int32_t length);

// VSetTextScale stores the UI text scale, clamped to 1 to 4 (a value that is not a number stores 1), in a
// process-wide value that starts at 1. VTextScale returns it. Not synchronised: the UI thread sets it.
void VSetTextScale(float scale);
float VTextScale();
