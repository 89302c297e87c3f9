// Checked big-endian reads at offsets inside one font table, shared by the font reader's files. Only the
// reader and its tests include this header.
#pragma once

#include <cstdint>

#include "velora/VClasses/Base/VBytes.h"
#include "velora/VeloraUI/UIWeb/VTrueTypeFont.h"

// VFontTable is a byte range inside a font: a table, a subtable or one glyph's data. A table that could not
// be placed inside the font has length 0, so every read from it fails.
struct VFontTable {
    const uint8_t *bytes;
    uint32_t length;

    // Has tells whether |count| bytes at |at| lie inside the table.
    bool Has(uint64_t at, uint64_t count) const { return at <= length && count <= length - at; }
    bool U8(uint64_t at, uint32_t *out) const {
        if (!Has(at, 1))
            return false;
        *out = bytes[at];
        return true;
    }
    bool U16(uint64_t at, uint32_t *out) const {
        if (!Has(at, 2))
            return false;
        *out = VLoadBe16(bytes + at);
        return true;
    }
    bool I16(uint64_t at, int32_t *out) const {
        uint32_t value;
        if (!U16(at, &value))
            return false;
        *out = int16_t(uint16_t(value));
        return true;
    }
    bool U32(uint64_t at, uint32_t *out) const {
        if (!Has(at, 4))
            return false;
        *out = VLoadBe32(bytes + at);
        return true;
    }
    // Sub returns the |count| bytes at |at| as a table of their own, or an empty table when they do not fit.
    VFontTable Sub(uint64_t at, uint64_t count) const {
        if (!Has(at, count))
            return {bytes, 0};
        return {bytes + at, uint32_t(count)};
    }
};

// VFontTableAt returns the table at |offset| of |length| bytes of |font|, or an empty table when the font has
// no data, the offset is 0 (the table is absent) or the range does not lie inside the font.
inline VFontTable VFontTableAt(const VTrueTypeFont *font, uint32_t offset, uint32_t length) {
    if (!font || !font->data || offset == 0 || font->dataLength <= 0)
        return {nullptr, 0};
    uint64_t size = uint64_t(font->dataLength);
    if (offset > size || length > size - offset)
        return {nullptr, 0};
    return {font->data + offset, length};
}

// VFontGlyphKnown tells whether |glyph| is a possible glyph index: not negative and below the glyph count
// when that is known.
inline bool VFontGlyphKnown(const VTrueTypeFont *font, int32_t glyph) {
    return glyph >= 0 && (font->glyphCount <= 0 || glyph < font->glyphCount);
}

// VFontStrikeChoice picks a bitmap strike for a wanted pixel size: the smallest strike at or above it, else
// the largest. Strikes are offered one by one; sizes of 0 or less are not candidates.
struct VFontStrikeChoice {
    int32_t wanted;
    int64_t above = -1;
    int32_t aboveSize = 0;
    int64_t largest = -1;
    int32_t largestSize = 0;

    void Offer(int64_t index, int32_t size) {
        if (size <= 0)
            return;
        if (size >= wanted && (above < 0 || size < aboveSize)) {
            above = index;
            aboveSize = size;
        }
        if (largest < 0 || size > largestSize) {
            largest = index;
            largestSize = size;
        }
    }
    // Chosen returns the index of the chosen strike, or -1 when none was offered.
    int64_t Chosen() const { return above >= 0 ? above : largest; }
};
