// The glyph cache: the open-addressed glyph table, the choice of font for a code point, placement of
// bitmaps into the atlases (growing them, or emptying the cache when they are exhausted), and the
// process-wide list of font files. The colour images are made in VGlyphCacheColor.cpp.
#include "velora/VeloraUI/UIWeb/VGlyphCache.h"

#include <cmath>
#include <cstring>

#include "velora/VClasses/Base/VAllocator.h"
#include "velora/VClasses/Base/VAssert.h"
#include "velora/VeloraUI/UIWeb/VEmojiPresentation.h"

namespace {

// Emptying the table happens one entry before it is full, so probing always meets an empty slot.
constexpr int32_t kTableSlack = 1;

// ZeroWidth tells whether a code point that no font maps is drawn as nothing at all: zero-width spaces and
// joiners, direction marks, invisible operators, variation selectors, the byte-order mark and tags.
bool ZeroWidth(uint32_t c) {
    return (c >= 0x200B && c <= 0x200F) || (c >= 0x2060 && c <= 0x2064) || (c >= 0xFE00 && c <= 0xFE0F) ||
           c == 0xFEFF || (c >= 0xE0000 && c <= 0xE007F) || (c >= 0xE0100 && c <= 0xE01EF);
}

bool HasColourTable(const VTrueTypeFont &font) {
    return font.sbixOffset != 0 || font.colrOffset != 0 || font.cbdtOffset != 0;
}

// UiScale is the cache's UI scale, or 1 when it is not a positive finite number (metrics are divided by it).
float UiScale(const VGlyphCache *cache) {
    return std::isfinite(cache->uiScale) && cache->uiScale > 0 ? cache->uiScale : 1.0f;
}

// ChosenFont is the font a glyph is drawn from.
struct ChosenFont {
    const VTrueTypeFont *font;
    float scale;
    float baselineShift;
    int32_t glyph;
};

bool ChooseFont(const VGlyphCache *cache, uint32_t key, ChosenFont *out) {
    const uint32_t codePoint = key & kVGlyphKeyCodePointMask;
    bool emoji = (key & kVGlyphKeyEmoji) != 0;
    if (!emoji && !(key & kVGlyphKeyText))
        emoji = VIsEmojiPresentation(codePoint);
    const int32_t fallbacks =
        cache->fallbackCount < kVGlyphCacheMaxFallbacks ? cache->fallbackCount : kVGlyphCacheMaxFallbacks;
    for (int32_t i = 0; emoji && i < fallbacks; ++i) {
        const VGlyphFallback &f = cache->fallbacks[i];
        if (!HasColourTable(f.font))
            continue;
        int32_t glyph = VTrueTypeFont::GlyphIndex(&f.font, codePoint);
        if (glyph != 0) {
            *out = {&f.font, f.scale, f.baselineShift, glyph};
            return true;
        }
    }
    int32_t glyph = VTrueTypeFont::GlyphIndex(&cache->font, codePoint);
    if (glyph != 0) {
        *out = {&cache->font, cache->scale, cache->baselineShift, glyph};
        return true;
    }
    for (int32_t i = 0; i < fallbacks; ++i) {
        const VGlyphFallback &f = cache->fallbacks[i];
        glyph = VTrueTypeFont::GlyphIndex(&f.font, codePoint);
        if (glyph != 0) {
            *out = {&f.font, f.scale, f.baselineShift, glyph};
            return true;
        }
    }
    if (ZeroWidth(codePoint))
        return false;
    *out = {&cache->font, cache->scale, cache->baselineShift, 0};
    return true;
}

// Image is a glyph's rendered bitmap: coverage always, colour pixels for colour glyphs.
struct Image {
    uint8_t *coverage = nullptr;
    uint8_t *color = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    int32_t offsetX = 0;
    int32_t offsetY = 0;

    ~Image() {
        VFree(coverage);
        VFree(color);
    }
};

// RenderImage renders the chosen glyph: the first of sbix, CBDT, COLR and the outline that gives a bitmap.
// False only when memory for the coverage copy of a colour image runs out; a glyph without a bitmap leaves
// |image| empty.
bool RenderImage(const ChosenFont &chosen, Image *image) {
    VColorBitmap colour = {};
    const bool haveColour = VGlyphCache::RenderSbixGlyph(chosen.font, chosen.glyph, chosen.scale,
                                                         chosen.baselineShift, &colour) ||
                            VGlyphCache::RenderCbdtGlyph(chosen.font, chosen.glyph, chosen.scale, &colour) ||
                            VGlyphCache::RenderColrGlyph(chosen.font, chosen.glyph, chosen.scale, &colour);
    if (!haveColour) {
        image->coverage =
            VTrueTypeFont::RenderGlyph(chosen.font, chosen.scale, chosen.scale, chosen.glyph, &image->width,
                                       &image->height, &image->offsetX, &image->offsetY);
        return true;
    }
    const int64_t pixels = int64_t(colour.width) * colour.height;
    image->coverage = static_cast<uint8_t *>(VMalloc(uint64_t(pixels)));
    if (!image->coverage) {
        VFree(colour.pixels);
        return false;
    }
    for (int64_t i = 0; i < pixels; ++i)
        image->coverage[i] = colour.pixels[4 * i + 3];
    image->width = colour.width;
    image->height = colour.height;
    image->offsetX = colour.offsetX;
    image->offsetY = colour.offsetY;
    // A layered glyph painted only in the foreground colour is plain coverage.
    if (colour.foregroundOnly)
        VFree(colour.pixels);
    else
        image->color = colour.pixels;
    return true;
}

bool Fail(VGlyphCache *cache, const char *error) {
    cache->lastError = error;
    return false;
}

void SetTextureCoordinates(const VGlyphCache *cache, VGlyphInfo *info) {
    const float w = float(cache->atlasWidth);
    const float h = float(cache->atlasHeight);
    info->u0 = float(info->x0) / w;
    info->v0 = float(info->y0) / h;
    info->u1 = float(info->x1) / w;
    info->v1 = float(info->y1) / h;
}

bool Fits(const VGlyphCache *cache, int32_t w, int32_t h) {
    return int64_t(cache->cursorX) + w <= cache->atlasWidth &&
           int64_t(cache->cursorY) + h <= cache->atlasHeight;
}

// Place finds room for a |w| x |h| bitmap at the cursor: a new row when the current one is too short, the
// atlas grown while it is too small, and the whole cache emptied when it cannot grow further. |slot| is
// looked up again after emptying. False with the cache's error set.
bool Place(VGlyphCache *cache, uint32_t key, int32_t w, int32_t h, int32_t *slot) {
    if (w > kVGlyphAtlasMaxSide || h > kVGlyphAtlasMaxSide)
        return Fail(cache, "atlas full");
    if (int64_t(cache->cursorX) + w > cache->atlasWidth) {
        cache->cursorX = 0;
        cache->cursorY += cache->rowHeight;
        cache->rowHeight = 0;
    }
    while ((int64_t(cache->cursorY) + h > cache->atlasHeight || cache->atlasWidth < w) &&
           !(cache->atlasWidth == kVGlyphAtlasMaxSide && cache->atlasHeight == kVGlyphAtlasMaxSide)) {
        const int32_t width =
            cache->atlasWidth * 2 < kVGlyphAtlasMaxSide ? cache->atlasWidth * 2 : kVGlyphAtlasMaxSide;
        const int32_t height =
            cache->atlasHeight * 2 < kVGlyphAtlasMaxSide ? cache->atlasHeight * 2 : kVGlyphAtlasMaxSide;
        if (!VGlyphCache::GrowAtlas(cache, width, height))
            break;
    }
    if (Fits(cache, w, h))
        return true;
    VGlyphCache::Reset(cache);
    *slot = VGlyphCache::Find(cache->table, cache->capacity, key);
    if (*slot < 0)
        return Fail(cache, "glyph table full");
    if (!Fits(cache, w, h))
        return Fail(cache, "atlas full");
    return true;
}

// CopyRows copies |h| rows of |w| pixels of |bytes| bytes each into an atlas at (x, y).
void CopyRows(uint8_t *atlas, int32_t atlasWidth, const uint8_t *source, int32_t x, int32_t y, int32_t w,
              int32_t h, int32_t bytes) {
    for (int32_t row = 0; row < h; ++row)
        std::memcpy(atlas + (int64_t(y + row) * atlasWidth + x) * bytes, source + int64_t(row) * w * bytes,
                    size_t(w) * bytes);
}

// Store puts |info| under |key| in |slot| and hands it out.
bool Store(VGlyphCache *cache, int32_t slot, uint32_t key, const VGlyphInfo &info, VGlyphInfo *out) {
    cache->table[slot].key = key;
    cache->table[slot].info = info;
    cache->entryCount++;
    *out = info;
    return true;
}

// The process-wide list of font files.
struct FontFile {
    char *name;
    uint8_t *bytes;
    int64_t size;
    int32_t count;
};
FontFile *g_fontFiles = nullptr;
int32_t g_fontFileCount = 0;

// Frees the font files at process exit.
struct FontFileListOwner {
    ~FontFileListOwner() { VGlyphCache::ReleaseFontFiles(); }
} g_fontFileListOwner;

} // namespace

bool VIsEmojiPresentation(uint32_t codePoint) {
    int32_t low = 0;
    int32_t high = kVEmojiPresentationRangeCount;
    while (low < high) {
        int32_t middle = (low + high) / 2;
        if (codePoint < kVEmojiPresentationRanges[middle][0])
            high = middle;
        else if (codePoint > kVEmojiPresentationRanges[middle][1])
            low = middle + 1;
        else
            return true;
    }
    return false;
}

int32_t VGlyphCache::Find(const VGlyphEntry *table, int32_t capacity, uint32_t key) {
    if (!table || capacity <= 0)
        return -1;
    VAssert((capacity & (capacity - 1)) == 0);
    const uint32_t mask = uint32_t(capacity) - 1;
    uint32_t slot = ((key ^ 2166136261u) * 16777619u) & mask;
    for (int32_t probe = 0; probe < capacity; ++probe) {
        if (table[slot].key == key || table[slot].key == 0)
            return int32_t(slot);
        slot = (slot + 1) & mask;
    }
    return -1;
}

bool VGlyphCache::GetGlyph(VGlyphCache *cache, uint32_t key, VGlyphInfo *out) {
    if (!cache || !cache->fontData || !out)
        return false;
    // Key 0 marks empty slots; U+0000 draws nothing.
    if (key == 0) {
        *out = {};
        return true;
    }
    int32_t slot = Find(cache->table, cache->capacity, key);
    if (slot >= 0 && cache->table[slot].key == key) {
        *out = cache->table[slot].info;
        return true;
    }
    if ((slot < 0 || 4 * (int64_t(cache->entryCount) + 1) >= 3 * int64_t(cache->capacity)) &&
        cache->capacity < kVGlyphTableMaxCapacity) {
        GrowTable(cache, cache->capacity * 2);
        slot = Find(cache->table, cache->capacity, key);
    }
    if (slot < 0 || cache->entryCount >= cache->capacity - kTableSlack) {
        Reset(cache);
        slot = Find(cache->table, cache->capacity, key);
        if (slot < 0)
            return Fail(cache, "glyph table full");
    }

    const float uiScale = UiScale(cache);
    VGlyphInfo info = {};
    ChosenFont chosen;
    if (!ChooseFont(cache, key, &chosen))
        return Store(cache, slot, key, info, out); // drawn as nothing: no bitmap, no advance
    Image image;
    if (!RenderImage(chosen, &image))
        return Fail(cache, "OOM");
    int32_t advance = 0;
    VTrueTypeFont::GlyphHMetrics(chosen.font, chosen.glyph, &advance, nullptr);
    info.advance = float(advance) * chosen.scale / uiScale;
    info.offsetX = float(image.offsetX) / uiScale;
    info.offsetY = float(image.offsetY) / uiScale;
    if (!image.coverage || image.width < 1 || image.height < 1)
        return Store(cache, slot, key, info, out);

    const int32_t w = image.width;
    const int32_t h = image.height;
    if (!Place(cache, key, w, h, &slot))
        return false;
    if (image.color && !cache->colorPixels) {
        cache->colorPixels =
            static_cast<uint8_t *>(VCalloc(cache->atlasWidth, uint64_t(cache->atlasHeight) * 4));
        if (!cache->colorPixels)
            return Fail(cache, "OOM");
    }
    CopyRows(cache->coverage, cache->atlasWidth, image.coverage, cache->cursorX, cache->cursorY, w, h, 1);
    if (image.color)
        CopyRows(cache->colorPixels, cache->atlasWidth, image.color, cache->cursorX, cache->cursorY, w, h, 4);
    info.x0 = cache->cursorX;
    info.y0 = cache->cursorY;
    info.x1 = cache->cursorX + w;
    info.y1 = cache->cursorY + h;
    SetTextureCoordinates(cache, &info);
    info.color = image.color ? 1 : 0;
    // One pixel of space around each glyph.
    cache->cursorX += w + 1;
    if (cache->rowHeight < h + 1)
        cache->rowHeight = h + 1;
    cache->dirty = true;
    cache->glyphsAdded++;
    return Store(cache, slot, key, info, out);
}

bool VGlyphCache::GrowTable(VGlyphCache *cache, int32_t capacity) {
    if (!cache || capacity <= cache->capacity || capacity > kVGlyphTableMaxCapacity ||
        (capacity & (capacity - 1)) != 0)
        return false;
    VGlyphEntry *table = static_cast<VGlyphEntry *>(VCalloc(capacity, sizeof(VGlyphEntry)));
    if (!table)
        return false;
    for (int32_t i = 0; i < cache->capacity; ++i) {
        if (cache->table[i].key == 0)
            continue;
        int32_t slot = Find(table, capacity, cache->table[i].key);
        VAssert(slot >= 0);
        table[slot] = cache->table[i];
    }
    VFree(cache->table);
    cache->table = table;
    cache->capacity = capacity;
    return true;
}

void VGlyphCache::Reset(VGlyphCache *cache) {
    if (!cache)
        return;
    if (cache->table)
        std::memset(cache->table, 0, size_t(cache->capacity) * sizeof(VGlyphEntry));
    const size_t pixels = size_t(cache->atlasWidth) * size_t(cache->atlasHeight);
    if (cache->coverage)
        std::memset(cache->coverage, 0, pixels);
    if (cache->colorPixels)
        std::memset(cache->colorPixels, 0, pixels * 4);
    cache->entryCount = 0;
    cache->cursorX = cache->cursorY = cache->rowHeight = 0;
    cache->dirty = true;
    cache->rebuildCount++;
}

bool VGlyphCache::GrowAtlas(VGlyphCache *cache, int32_t width, int32_t height) {
    if (!cache || width < cache->atlasWidth || height < cache->atlasHeight ||
        (width == cache->atlasWidth && height == cache->atlasHeight) || width > kVGlyphAtlasMaxSide ||
        height > kVGlyphAtlasMaxSide || width < 1 || height < 1)
        return false;
    uint8_t *coverage = static_cast<uint8_t *>(VCalloc(width, uint64_t(height)));
    uint8_t *colour = nullptr;
    if (cache->colorPixels)
        colour = static_cast<uint8_t *>(VCalloc(width, uint64_t(height) * 4));
    if (!coverage || (cache->colorPixels && !colour)) {
        VFree(coverage);
        VFree(colour);
        return false;
    }
    for (int32_t row = 0; row < cache->atlasHeight; ++row) {
        if (cache->coverage)
            std::memcpy(coverage + int64_t(row) * width, cache->coverage + int64_t(row) * cache->atlasWidth,
                        size_t(cache->atlasWidth));
        if (colour)
            std::memcpy(colour + int64_t(row) * width * 4,
                        cache->colorPixels + int64_t(row) * cache->atlasWidth * 4,
                        size_t(cache->atlasWidth) * 4);
    }
    VFree(cache->coverage);
    VFree(cache->colorPixels);
    VFree(cache->uploadPixels);
    cache->coverage = coverage;
    cache->colorPixels = colour;
    cache->uploadPixels = nullptr;
    cache->atlasWidth = width;
    cache->atlasHeight = height;
    cache->rebuildCount++;
    for (int32_t i = 0; i < cache->capacity; ++i) {
        VGlyphInfo &info = cache->table[i].info;
        if (cache->table[i].key != 0 && info.x1 > info.x0 && info.y1 > info.y0)
            SetTextureCoordinates(cache, &info);
    }
    return true;
}

void VGlyphCache::Release(VGlyphCache *cache) {
    if (!cache)
        return;
    VFree(cache->coverage);
    VFree(cache->colorPixels);
    VFree(cache->uploadPixels);
    VFree(cache->table);
    cache->coverage = cache->colorPixels = cache->uploadPixels = nullptr;
    cache->table = nullptr;
    cache->atlasWidth = cache->atlasHeight = cache->capacity = cache->entryCount = 0;
    cache->cursorX = cache->cursorY = cache->rowHeight = 0;
}

bool VGlyphCache::AddFontFile(const char *name, uint8_t *bytes, int64_t size) {
    if (!name) {
        VFree(bytes);
        return false;
    }
    for (int32_t i = 0; i < g_fontFileCount; ++i) {
        if (std::strcmp(g_fontFiles[i].name, name) == 0) {
            g_fontFiles[i].count++;
            VFree(bytes);
            return true;
        }
    }
    const size_t nameLength = std::strlen(name);
    char *copy = static_cast<char *>(VMalloc(nameLength + 1));
    void *grown = copy ? VRealloc(g_fontFiles, (uint64_t(g_fontFileCount) + 1) * sizeof(FontFile)) : nullptr;
    if (!grown) {
        VFree(copy);
        VFree(bytes);
        return false;
    }
    std::memcpy(copy, name, nameLength + 1);
    g_fontFiles = static_cast<FontFile *>(grown);
    g_fontFiles[g_fontFileCount++] = {copy, bytes, size, 1};
    return true;
}

int32_t VGlyphCache::FontFileCount() {
    return g_fontFileCount;
}

void VGlyphCache::ReleaseFontFiles() {
    for (int32_t i = 0; i < g_fontFileCount; ++i) {
        VFree(g_fontFiles[i].name);
        VFree(g_fontFiles[i].bytes);
    }
    VFree(g_fontFiles);
    g_fontFiles = nullptr;
    g_fontFileCount = 0;
}
