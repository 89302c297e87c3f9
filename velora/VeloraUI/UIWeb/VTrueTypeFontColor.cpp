// The font reader's colour tables: CPAL palette colours, COLR version-0 layers, and PNG images in CBDT/CBLC
// and sbix bitmap strikes. Images are returned as pointers into the font; decoding them is the text
// engine's business.
#include "velora/VeloraUI/UIWeb/VTrueTypeFont.h"
#include "velora/VeloraUI/UIWeb/VTrueTypeFontInternal.h"

namespace {

// kCblcSizeRecord is the size of one BitmapSize record of CBLC; the records follow the 8-byte header.
constexpr uint32_t kCblcSizeRecord = 48;
// kCbdtColourDepth is the bit depth of the colour strikes (32-bit BGRA or PNG images).
constexpr uint32_t kCbdtColourDepth = 32;

// CbdtImage is what an index subtable says about one glyph's image.
struct CbdtImage {
    // Built from 32-bit values in 64-bit arithmetic, so it cannot wrap; FindCbdtImage checks it
    // with the length against CBDT before use.
    uint64_t offset; // in CBDT
    uint64_t length;
    uint32_t imageFormat;
    bool haveBigMetrics; // index formats 2 and 5 carry the metrics for image format 19
    uint32_t width, height;
    int32_t bearingX, bearingY;
};

// Only the low byte counts: 0xFE becomes -2, and so does 0xFFFFFFFE, the form a negative bearing
// of image format 19 arrives in.
int32_t I8(uint32_t value) {
    return int8_t(uint8_t(value));
}

// Reads the leading four bytes of the metrics at |at|, height before width, and stores them only
// once all four reads have succeeded.
bool ReadBigMetrics(VFontTable table, uint64_t at, CbdtImage *image) {
    uint32_t height = 0, width = 0, bx = 0, by = 0;
    if (!table.U8(at, &height) || !table.U8(at + 1, &width) || !table.U8(at + 2, &bx) ||
        !table.U8(at + 3, &by))
        return false;
    image->haveBigMetrics = true;
    image->height = height;
    image->width = width;
    image->bearingX = I8(bx);
    image->bearingY = I8(by);
    return true;
}

// FindInSubtable locates |glyph| in the index subtable at |at| of CBLC (first glyph |first|) and fills
// |image| with its place in CBDT; false when the format is unknown, the glyph is not listed or the
// subtable runs out.
bool FindInSubtable(VFontTable cblc, uint64_t at, uint32_t first, uint32_t glyph, CbdtImage *image) {
    uint32_t indexFormat = 0, imageFormat = 0, imageData = 0;
    if (!cblc.U16(at, &indexFormat) || !cblc.U16(at + 2, &imageFormat) || !cblc.U32(at + 4, &imageData))
        return false;
    image->imageFormat = imageFormat;
    // The caller has checked that |glyph| is not below |first|, so this unsigned subtraction
    // cannot wrap.
    const uint64_t slot = glyph - first;
    const uint64_t body = at + 8;
    uint32_t start = 0, end = 0;
    switch (indexFormat) {
    // An array of 32-bit offsets in which an image ends where the next begins, so the last glyph
    // needs one entry more. With first 10 and glyph 12 the slot is 2, and the reads are at body +
    // 8 and body + 12.
    case 1:
        if (!cblc.U32(body + 4 * slot, &start) || !cblc.U32(body + 4 * slot + 4, &end))
            return false;
        break;
    // The same scheme with 16-bit offsets.
    case 3:
        if (!cblc.U16(body + 2 * slot, &start) || !cblc.U16(body + 2 * slot + 2, &end))
            return false;
        break;
    // Images of one shared size for consecutive glyphs: size 100 and slot 3 give imageData + 300.
    // No offsets are stored, so the start and end check at the bottom does not apply.
    case 2: {
        uint32_t size = 0;
        if (!cblc.U32(body, &size) || !ReadBigMetrics(cblc, body + 4, image))
            return false;
        image->offset = uint64_t(imageData) + uint64_t(size) * slot;
        image->length = size;
        return true;
    }
    // One shared size again, but for a listed set of glyphs. The position in the list picks the
    // image, not the slot. The list follows the size (4 bytes), the metrics (8) and the count (4),
    // hence body + 16.
    case 5: {
        uint32_t size = 0, count = 0;
        if (!cblc.U32(body, &size) || !ReadBigMetrics(cblc, body + 4, image) || !cblc.U32(body + 12, &count))
            return false;
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t id = 0;
            if (!cblc.U16(body + 16 + 2 * uint64_t(i), &id))
                return false;
            if (id == glyph) {
                image->offset = uint64_t(imageData) + uint64_t(size) * i;
                image->length = size;
                return true;
            }
        }
        return false;
    }
    case 4: {
        // Pairs of glyph and offset; the next pair's offset ends the image.
        uint32_t count = 0;
        if (!cblc.U32(body, &count))
            return false;
        bool listed = false;
        for (uint32_t i = 0; i < count && !listed; ++i) {
            const uint64_t pair = body + 4 + 4 * uint64_t(i);
            uint32_t id = 0;
            if (!cblc.U16(pair, &id))
                return false;
            if (id != glyph)
                continue;
            // pair + 6 is the offset field of the following pair, so the last listed glyph needs a
            // closing pair beyond the |count| that are searched.
            if (!cblc.U16(pair + 2, &start) || !cblc.U16(pair + 6, &end))
                return false;
            listed = true;
        }
        if (!listed)
            return false;
        break;
    }
    default:
        return false;
    }
    // Equal offsets mean the glyph has no image; reversed ones would wrap the subtraction below
    // into a huge length.
    if (end <= start)
        return false;
    image->offset = uint64_t(imageData) + start;
    image->length = end - start;
    return true;
}

} // namespace

bool VTrueTypeFont::PaletteColor(const VTrueTypeFont *font, int32_t entry, uint8_t bgra[4]) {
    if (!font || !bgra || entry < 0)
        return false;
    VFontTable cpal = VFontTableAt(font, font->cpalOffset, font->cpalLength);
    uint32_t entries = 0, records = 0, recordsAt = 0, first = 0;
    if (!cpal.U16(2, &entries) || !cpal.U16(6, &records) || !cpal.U32(8, &recordsAt) || !cpal.U16(12, &first))
        return false;
    // The entry must lie inside the palette and its record inside the array shared by all
    // palettes. With first 16 and 20 records, entry 3 is record 19 and passes, while entry 4 is
    // refused.
    if (uint32_t(entry) >= entries || uint64_t(first) + uint32_t(entry) >= records)
        return false;
    const uint64_t at = uint64_t(recordsAt) + 4 * (uint64_t(first) + uint32_t(entry));
    // Checking all four bytes before the copy keeps the direct indexing in range and leaves |bgra|
    // untouched on failure.
    if (!cpal.Has(at, 4))
        return false;
    for (int i = 0; i < 4; ++i)
        bgra[i] = cpal.bytes[at + i];
    return true;
}

// A binary search, so it relies on the base records being sorted by glyph; in an unsorted table a
// glyph may be missed and reported as having no layers. The full count is returned even when
// |capacity| is smaller, so a caller must clamp it before walking its arrays.
int32_t VTrueTypeFont::ColrLayers(const VTrueTypeFont *font, int32_t baseGlyph, int32_t *layerGlyphs,
                                  int32_t *paletteEntries, int32_t capacity) {
    if (!font || baseGlyph < 0)
        return 0;
    VFontTable colr = VFontTableAt(font, font->colrOffset, font->colrLength);
    uint32_t baseCount = 0, baseAt = 0, layersAt = 0, layerCount = 0;
    if (!colr.U16(2, &baseCount) || !colr.U32(4, &baseAt) || !colr.U32(8, &layersAt) ||
        !colr.U16(12, &layerCount))
        return 0;
    uint32_t low = 0, high = baseCount;
    while (low < high) {
        uint32_t middle = (low + high) / 2;
        uint64_t record = uint64_t(baseAt) + 6 * uint64_t(middle);
        uint32_t glyph = 0;
        if (!colr.U16(record, &glyph))
            return 0;
        if (glyph < uint32_t(baseGlyph)) {
            low = middle + 1;
            continue;
        }
        if (glyph > uint32_t(baseGlyph)) {
            high = middle;
            continue;
        }
        uint32_t firstLayer = 0, count = 0;
        if (!colr.U16(record + 2, &firstLayer) || !colr.U16(record + 4, &count))
            return 0;
        // The run of layers must end inside the layer list: first 5 and count 3 fit a list of 8,
        // first 6 does not.
        if (uint64_t(firstLayer) + count > layerCount)
            return 0;
        if (!layerGlyphs || !paletteEntries)
            return int32_t(count);
        for (uint32_t i = 0; i < count && int32_t(i) < capacity; ++i) {
            uint64_t layer = uint64_t(layersAt) + 4 * (uint64_t(firstLayer) + i);
            uint32_t g = 0, entry = 0;
            // A failure here returns 0 although earlier elements of the arrays may already have
            // been written.
            if (!colr.U16(layer, &g) || !colr.U16(layer + 2, &entry))
                return 0;
            layerGlyphs[i] = int32_t(g);
            paletteEntries[i] = int32_t(entry);
        }
        return int32_t(count);
    }
    return 0;
}

// Works in three steps: choose a strike, find the glyph in that strike's index subtables, then
// read metrics and PNG length from CBDT. The outs are written only after the last check.
const uint8_t *VTrueTypeFont::FindCbdtImage(const VTrueTypeFont *font, int32_t glyph, int32_t wantedSize,
                                            int32_t *length, int32_t *strikeSize, int32_t *width,
                                            int32_t *height, int32_t *bearingX, int32_t *bearingY) {
    if (!font || glyph < 0)
        return nullptr;
    VFontTable cblc = VFontTableAt(font, font->cblcOffset, font->cblcLength);
    VFontTable cbdt = VFontTableAt(font, font->cbdtOffset, font->cbdtLength);
    uint32_t strikes = 0;
    if (!cblc.U32(4, &strikes) || cbdt.length == 0)
        return nullptr;
    // Strikes that cover the glyph, hold colour images and have a size.
    VFontStrikeChoice choice = {wantedSize};
    for (uint64_t i = 0; i < strikes; ++i) {
        const uint64_t record = 8 + kCblcSizeRecord * i;
        // Stops at the first record that does not fit, which also bounds the loop when the stored
        // count is huge. The whole record is checked here, so the field reads below need no checks
        // of their own.
        if (!cblc.Has(record, kCblcSizeRecord))
            break;
        uint32_t start = 0, end = 0, ppemY = 0, depth = 0;
        cblc.U16(record + 40, &start);
        cblc.U16(record + 42, &end);
        cblc.U8(record + 45, &ppemY);
        cblc.U8(record + 46, &depth);
        if (uint32_t(glyph) < start || uint32_t(glyph) > end || depth != kCbdtColourDepth)
            continue;
        choice.Offer(int64_t(i), int32_t(ppemY));
    }
    if (choice.Chosen() < 0)
        return nullptr;
    // This record passed the range check in the loop above, so its fields are read unchecked.
    const uint64_t record = 8 + kCblcSizeRecord * uint64_t(choice.Chosen());
    uint32_t arrayAt = 0, subtableCount = 0, ppemY = 0;
    cblc.U32(record, &arrayAt);
    cblc.U32(record + 8, &subtableCount);
    cblc.U8(record + 45, &ppemY);
    CbdtImage image = {};
    bool found = false;
    for (uint64_t i = 0; i < subtableCount && !found; ++i) {
        const uint64_t entry = uint64_t(arrayAt) + 8 * i;
        uint32_t first = 0, last = 0, extra = 0;
        if (!cblc.U16(entry, &first) || !cblc.U16(entry + 2, &last) || !cblc.U32(entry + 4, &extra))
            return nullptr;
        // The first subtable whose range covers the glyph decides. If it has no image for the
        // glyph the search ends, and neither later subtables nor other strikes are tried.
        if (uint32_t(glyph) < first || uint32_t(glyph) > last)
            continue;
        // |extra| counts from the start of the subtable array, not from the start of CBLC.
        if (!FindInSubtable(cblc, uint64_t(arrayAt) + extra, first, uint32_t(glyph), &image))
            return nullptr;
        found = true;
    }
    if (!found || !cbdt.Has(image.offset, image.length))
        return nullptr;
    // Narrowing to this image's bytes keeps a bad PNG length from reaching into the neighbouring
    // image.
    VFontTable data = cbdt.Sub(image.offset, image.length);
    uint64_t pngAt = 0;
    uint32_t h = 0, w = 0, bx = 0, by = 0;
    switch (image.imageFormat) {
    case 17: // small metrics: height, width, bearing x, bearing y, advance
        if (!data.U8(0, &h) || !data.U8(1, &w) || !data.U8(2, &bx) || !data.U8(3, &by))
            return nullptr;
        pngAt = 5;
        break;
    case 18: // big metrics: height, width, horizontal bearings and advance, vertical ones
        if (!data.U8(0, &h) || !data.U8(1, &w) || !data.U8(2, &bx) || !data.U8(3, &by))
            return nullptr;
        pngAt = 8;
        break;
    // The data starts directly with the PNG length, so pngAt stays 0. Index formats 1, 3 and 4
    // supply no metrics, and the image is then refused.
    case 19: // metrics from the index subtable
        if (!image.haveBigMetrics)
            return nullptr;
        h = image.height;
        w = image.width;
        bx = uint32_t(image.bearingX);
        by = uint32_t(image.bearingY);
        break;
    default:
        return nullptr;
    }
    uint32_t pngLength = 0;
    // A length with the top bit set would turn negative in the int32_t out. The PNG itself starts
    // after the 4-byte length field.
    if (!data.U32(pngAt, &pngLength) || pngLength == 0 || (pngLength & 0x80000000u) ||
        !data.Has(pngAt + 4, pngLength))
        return nullptr;
    if (length)
        *length = int32_t(pngLength);
    if (strikeSize)
        *strikeSize = int32_t(ppemY);
    if (width)
        *width = int32_t(w);
    if (height)
        *height = int32_t(h);
    if (bearingX)
        *bearingX = I8(bx);
    if (bearingY)
        *bearingY = I8(by);
    return data.bytes + pngAt + 4;
}

const uint8_t *VTrueTypeFont::FindSbixImage(const VTrueTypeFont *font, int32_t glyph, int32_t wantedSize,
                                            int32_t *length, int32_t *strikeSize, int32_t *originX,
                                            int32_t *originY) {
    if (!font || !VFontGlyphKnown(font, glyph))
        return nullptr;
    VFontTable sbix = VFontTableAt(font, font->sbixOffset, font->sbixLength);
    uint32_t strikes = 0;
    if (sbix.length < 8 || !sbix.U32(4, &strikes) || strikes == 0)
        return nullptr;
    VFontStrikeChoice choice = {wantedSize};
    for (uint64_t i = 0; i < strikes; ++i) {
        uint32_t at = 0, ppem = 0;
        // An unreadable offset or strike ends the scan, but strikes offered before it can still be
        // chosen.
        if (!sbix.U32(8 + 4 * i, &at) || !sbix.U16(at, &ppem))
            break;
        choice.Offer(int64_t(i), int32_t(ppem));
    }
    if (choice.Chosen() < 0)
        return nullptr;
    uint32_t strikeAt = 0, ppem = 0;
    // Both reads already succeeded for this index in the loop above.
    sbix.U32(8 + 4 * uint64_t(choice.Chosen()), &strikeAt);
    sbix.U16(strikeAt, &ppem);
    // A 'dupe' names the glyph whose data is used instead, once.
    uint32_t current = uint32_t(glyph);
    // The first pass looks at the glyph itself, the second at the glyph its 'dupe' names. A 'dupe'
    // met on the second pass is refused, so references that form a cycle cannot loop.
    for (int hop = 0; hop < 2; ++hop) {
        // Repeated on each pass because a 'dupe' target comes from the font data and may be
        // outside the font.
        if (font->glyphCount > 0 && current >= uint32_t(font->glyphCount))
            return nullptr;
        uint32_t start = 0, end = 0;
        // The glyph offsets follow the strike's 4-byte header and count from the start of the
        // strike.
        const uint64_t offsets = uint64_t(strikeAt) + 4;
        if (!sbix.U32(offsets + 4 * uint64_t(current), &start) ||
            !sbix.U32(offsets + 4 * uint64_t(current) + 4, &end))
            return nullptr;
        // Glyph data opens with two 16-bit origins and a 4-byte type, so anything under 8 bytes
        // cannot hold an image; equal offsets, meaning no image, end here too.
        if (end < start || end - start < 8)
            return nullptr;
        VFontTable data = sbix.Sub(uint64_t(strikeAt) + start, end - start);
        if (data.length == 0)
            return nullptr;
        uint32_t type = 0;
        int32_t x = 0, y = 0;
        data.I16(0, &x);
        data.I16(2, &y);
        data.U32(4, &type);
        // The 8 header bytes are not part of the image: 108 bytes of glyph data give a PNG length
        // of 100.
        if (type == 0x706E6720u) { // 'png '
            if (length)
                *length = int32_t(data.length - 8);
            if (strikeSize)
                *strikeSize = int32_t(ppem);
            if (originX)
                *originX = x;
            if (originY)
                *originY = y;
            return data.bytes + 8;
        }
        if (type != 0x64757065u || hop == 1) // 'dupe'
            return nullptr;
        // The target's 16-bit index follows the header. The next pass reads the origin afresh, so
        // the offsets returned are the target's, not those of the glyph asked for.
        if (!data.U16(8, &current))
            return nullptr;
    }
    return nullptr;
}
