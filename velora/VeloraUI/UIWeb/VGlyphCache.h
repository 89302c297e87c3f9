// VGlyphCache: the native text engine's glyph cache. It renders each glyph once, from a primary font or from
// fallback fonts, packs it into a one-byte coverage atlas (and, for colour glyphs, a four-byte colour atlas)
// and hands out atlas rectangles, texture coordinates and metrics to whoever draws.
//
// Colour emoji come from bitmap strikes (sbix, CBDT/CBLC, whose PNG images are decoded through the image
// decoder seam below) or from layered COLR/CPAL glyphs; everything else from TrueType outlines. In this
// program nothing draws native text: no cache is ever made, so the engine stays idle. Creating a cache
// (loading fonts, choosing sizes, the first atlas and table) belongs to whoever draws.
//
// A cache belongs to the thread that draws; nothing here takes a lock.
#pragma once

#include <cstdint>

#include "velora/VClasses/Base/VBuffer.h"
#include "velora/VClasses/Base/VStringA.h"
#include "velora/VeloraUI/UIWeb/VTrueTypeFont.h"

// kVGlyphCacheMaxFallbacks is the number of fallback fonts a cache can hold.
constexpr int32_t kVGlyphCacheMaxFallbacks = 8;
// kVGlyphAtlasMaxSide is the largest atlas width or height, in pixels.
constexpr int32_t kVGlyphAtlasMaxSide = 2048;
// kVGlyphTableMaxCapacity is the largest glyph table (a power of two).
constexpr int32_t kVGlyphTableMaxCapacity = 8192;
// kVColorBitmapMaxSide is the largest decoded strike image or layered canvas, per side.
constexpr int32_t kVColorBitmapMaxSide = 4096;
// kVColrMaxLayers caps the layers of one COLR glyph. The table allows 65535 and each layer is a rendered
// glyph, so a hostile font could otherwise make one glyph cost minutes; real colour fonts use a few dozen.
constexpr int32_t kVColrMaxLayers = 1024;

// Glyph keys: the code point in bits 0-20, plus one presentation flag. Key 0 marks an empty table slot.
constexpr uint32_t kVGlyphKeyCodePointMask = 0x1FFFFF;
constexpr uint32_t kVGlyphKeyEmoji = 0x40000000; // U+FE0F followed the code point
constexpr uint32_t kVGlyphKeyText = 0x20000000;  // U+FE0E followed the code point

// VGlyphInfo is what a lookup hands out: the atlas rectangle (x1 = x0 + width, y1 = y0 + height), the
// texture coordinates (the rectangle divided by the atlas size), the bitmap's offset from the pen position
// and the advance (divided by the UI scale), and whether the glyph has colour pixels.
struct VGlyphInfo {
    int32_t x0, y0, x1, y1;
    float u0, v0, u1, v1;
    float offsetX, offsetY, advance;
    uint8_t color;
    uint8_t reserved[3];
};
static_assert(sizeof(VGlyphInfo) == 48, "a glyph's information is 48 bytes");

// VGlyphEntry is one slot of the glyph table.
struct VGlyphEntry {
    uint32_t key;
    VGlyphInfo info;
};

// VGlyphFallback is one fallback font with its scale (pixels per font unit) and its baseline shift for
// bitmap strikes.
struct VGlyphFallback {
    VTrueTypeFont font;
    float scale;
    float baselineShift;
};

// VColorBitmap is a rendered colour image: four bytes per pixel, rows top to bottom, with its offset from
// the pen position. Strike images are R, G, B, A; layered glyphs carry the palette's stored order (B, G, R,
// A). |foregroundOnly| is set for a layered glyph whose layers all use the foreground colour.
struct VColorBitmap {
    uint8_t *pixels;
    int32_t width;
    int32_t height;
    int32_t offsetX;
    int32_t offsetY;
    bool foregroundOnly;
};

// VImageDecodeFunction decodes an encoded image in memory to 8-bit RGBA (rows top to bottom, width x height
// x 4 bytes); false on any failure. |hint| is a format name consulted when the leading bytes match no format.
typedef bool (*VImageDecodeFunction)(const uint8_t *data, uint64_t length, const VStringA &hint,
                                     int32_t *width, int32_t *height, VBuffer *pixels);

// VSetColorImageDecoder installs the decoder the colour-bitmap path uses for strike images; null (the
// default) makes every strike image fail to decode, as a corrupt image does, so colour glyphs then come from
// COLR layers or outlines. Set it before drawing starts; not synchronised.
void VSetColorImageDecoder(VImageDecodeFunction decoder);

// VResampleRgbaBox scales the |width| x |height| RGBA image at |source| to |targetWidth| x |targetHeight| at
// |target| with an area filter: each target pixel covers a rectangle of source pixels, every source pixel
// weighing its overlap area times its alpha; colour channels are the weighted mean, alpha the mean alpha
// over the area (rounded, 255 above 254.5). A target pixel with no weight is all zero. Nothing is written
// for null pointers or sizes below 1.
void VResampleRgbaBox(const uint8_t *source, int32_t width, int32_t height, uint8_t *target,
                      int32_t targetWidth, int32_t targetHeight);

// VIsEmojiPresentation tells whether |codePoint| has the Unicode property Emoji_Presentation.
bool VIsEmojiPresentation(uint32_t codePoint);

// VGlyphCache is the state of one cache. Fields in this order: the primary font with its pixel size, scale
// and baseline shift; the UI scale (metrics are divided by it); the pointer that must be set for the cache
// to work (the primary font's data); the fallback fonts; the atlas (coverage, colour pixels made on first
// use, and an upload block dropped whenever the atlas grows) with its rebuild counter; the packing cursor;
// the dirty flag and added-glyph counter for the drawing side; the glyph table; the last error text.
struct VGlyphCache {
    VTrueTypeFont font;
    float pixelSize;
    float scale;
    float baselineShift;
    float uiScale;
    const uint8_t *fontData;
    VGlyphFallback fallbacks[kVGlyphCacheMaxFallbacks];
    int32_t fallbackCount;
    int32_t atlasWidth;
    int32_t atlasHeight;
    uint8_t *coverage;
    uint8_t *colorPixels;
    uint8_t *uploadPixels;
    int32_t rebuildCount;
    int32_t cursorX;
    int32_t cursorY;
    int32_t rowHeight;
    bool dirty;
    int32_t glyphsAdded;
    VGlyphEntry *table;
    int32_t capacity;
    int32_t entryCount;
    VStringA lastError;

    // Lookup.

    // VGlyphCache::Find returns the slot of |key| in |table|, or, when the key is absent, the first empty
    // slot on its probe path; -1 when the table is full (or has no slots). Probing starts at the 32-bit
    // FNV-1a hash of the key and moves forward one slot at a time, wrapping.
    static int32_t Find(const VGlyphEntry *table, int32_t capacity, uint32_t key);
    // VGlyphCache::GetGlyph copies the entry of |key| to |out|, rendering and placing the glyph first when it
    // is new, and returns true. False, with the last error "glyph table full", "OOM" or "atlas full", when
    // it cannot be stored; false without an error for a cache without font data or a null |out|.
    static bool GetGlyph(VGlyphCache *cache, uint32_t key, VGlyphInfo *out);

    // Storage.

    // VGlyphCache::GrowTable rehashes every entry into a table of |capacity| slots (a power of two above the
    // current one, at most kVGlyphTableMaxCapacity); false (table unchanged) otherwise or when memory runs
    // out.
    static bool GrowTable(VGlyphCache *cache, int32_t capacity);
    // VGlyphCache::Reset empties the cache: every table slot and both atlases zeroed, the entry count and
    // the cursor 0, the dirty flag set and one more rebuild counted.
    static void Reset(VGlyphCache *cache);
    // VGlyphCache::GrowAtlas enlarges the atlases to |width| x |height| keeping their rows, drops the upload
    // block, counts a rebuild and recomputes every placed glyph's texture coordinates. Refused (false) unless
    // both sides are at least the old ones, not both equal to them and at most kVGlyphAtlasMaxSide, or when
    // memory runs out.
    static bool GrowAtlas(VGlyphCache *cache, int32_t width, int32_t height);
    // VGlyphCache::Release frees the atlases and the table and empties the counts; the fonts are views and
    // stay. Safe on a zeroed cache.
    static void Release(VGlyphCache *cache);

    // Colour glyphs. Each fills |out| with a new image (free its pixels with VFree) and returns true; false
    // (|out| untouched) when the font has no such image for the glyph or it cannot be made.

    // VGlyphCache::RenderSbixGlyph takes the glyph's image from the sbix strike that suits the font's size
    // (unitsPerEm x |scale|), scaled to that size.
    static bool RenderSbixGlyph(const VTrueTypeFont *font, int32_t glyph, float scale, float baselineShift,
                                VColorBitmap *out);
    // VGlyphCache::RenderCbdtGlyph is the same for CBDT/CBLC strikes.
    static bool RenderCbdtGlyph(const VTrueTypeFont *font, int32_t glyph, float scale, VColorBitmap *out);
    // VGlyphCache::RenderColrGlyph composes the glyph's COLR layers, each rendered as coverage at |scale|
    // and painted in its palette-0 colour (0xFFFF: the foreground, taken as opaque black).
    static bool RenderColrGlyph(const VTrueTypeFont *font, int32_t glyph, float scale, VColorBitmap *out);
    // VGlyphCache::DecodeColorBitmap decodes |length| bytes of PNG through the installed decoder and scales
    // the image by |factor| (VResampleRgbaBox). The decoded size must be 1 to kVColorBitmapMaxSide per side
    // and the scaled one at most kVGlyphAtlasMaxSide; |out|'s offsets are 0.
    static bool DecodeColorBitmap(const uint8_t *png, int32_t length, float factor, VColorBitmap *out);

    // Font files.

    // VGlyphCache::AddFontFile adds a font file's bytes (a block from VMalloc, now owned by the list) under
    // |name| to the process-wide font-file list, or counts one more use of a name already there; false when
    // memory runs out (the block is then freed).
    static bool AddFontFile(const char *name, uint8_t *bytes, int64_t size);
    // VGlyphCache::FontFileCount returns the number of files in the list.
    static int32_t FontFileCount();
    // VGlyphCache::ReleaseFontFiles frees every file of the list, their names and the list; it runs at
    // process exit and may run earlier.
    static void ReleaseFontFiles();
};
