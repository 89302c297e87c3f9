// The native text engine's measurer, its process-wide glyph-cache instance, the glyph keys of text and the
// UI text scale.
#include "velora/VeloraUI/UIWeb/VTextMeasurer.h"

#include "velora/VClasses/Base/VUtf8.h"
#include "velora/VeloraUI/UIWeb/VGlyphCache.h"

namespace {

// kMinTextScale and kMaxTextScale bound the UI text scale.
constexpr float kMinTextScale = 1.0f;
constexpr float kMaxTextScale = 4.0f;

float g_textScale = 1.0f;

// The one glyph-cache measurer of the process; nothing in this program calls it.
VGlyphCacheMeasurer g_measurer;

} // namespace

VTextMeasurer::~VTextMeasurer() = default;

bool VTextMeasurer::Prepare(VStringA text) {
    text.Release();
    return true;
}

int32_t VGlyphCacheMeasurer::Measure(VGlyphCache **cachePointer, VStringA text, VMeasuredItem *items,
                                     int32_t capacity) {
    VGlyphCache *cache = cachePointer ? *cachePointer : nullptr;
    if (!cache || text.IsEmpty() || !items || capacity <= 0)
        return 0;
    const char *bytes = text.CStr();
    const int32_t length = text.GetLength();
    int32_t at = 0;
    int32_t count = 0;
    // Stops at whichever runs out first, so a result equal to |capacity| can mean that text was
    // left unmeasured.
    while (at < length && count < capacity) {
        uint32_t codePoint = 0;
        int32_t used = VUtf8Decode(bytes + at, length - at, &codePoint);
        // Without this exit |at| would stand still and the same position would fill the remaining
        // items.
        if (used <= 0)
            break;
        at += used;
        // |at| is already past the code point, so the key sees what follows it. A selector is only
        // peeked at: E2 9D A4 EF B8 8F gives U+2764 with the emoji key, then a second item for
        // U+FE0F itself.
        const uint32_t key = VGlyphKeyForText(codePoint, bytes + at, length - at);
        VGlyphInfo info;
        float advance = cache->pixelSize * (codePoint < 0x80 ? 0.5f : 1.0f);
        if (VGlyphCache::GetGlyph(cache, key, &info))
            advance = info.advance;
        items[count++] = {codePoint, codePoint, advance, {}};
    }
    text.Release();
    return count;
}

// The pointer is to a static object, so callers must not delete it.
VTextMeasurer *VGlyphCacheMeasurerInstance() {
    return &g_measurer;
}

uint32_t VGlyphKeyForText(uint32_t codePoint, const char *following, int32_t length) {
    // The casts matter where char is signed: there the byte 0xEF reads as -17 and would never
    // match.
    if (following && length >= 3 && uint8_t(following[0]) == 0xEF && uint8_t(following[1]) == 0xB8) {
        if (uint8_t(following[2]) == 0x8F)
            return codePoint + kVGlyphKeyEmoji;
        if (uint8_t(following[2]) == 0x8E)
            return codePoint + kVGlyphKeyText;
    }
    return codePoint;
}

void VSetTextScale(float scale) {
    // The negated test also catches NaN, which fails every comparison and would slip past a plain
    // "less than": NaN and 0.5 both store 1, while 5 stores 4.
    if (!(scale >= kMinTextScale))
        scale = kMinTextScale;
    if (scale > kMaxTextScale)
        scale = kMaxTextScale;
    g_textScale = scale;
}

float VTextScale() {
    return g_textScale;
}
