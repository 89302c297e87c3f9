// VTrueTypeFont: a reader of TrueType font tables held in memory and a rasteriser of their outlines.
//
// The reader maps code points to glyphs (cmap formats 4, 6 and 12), reads horizontal metrics, reads simple
// and composite glyph outlines from glyf/loca, and finds the colour data the text engine draws emoji from:
// PNG images in CBDT/CBLC and sbix strikes, COLR version-0 layers and CPAL palette colours. The rasteriser
// flattens quadratic contours into edges and fills them with 4 x 4 samples per pixel into one-byte coverage
// bitmaps. All values are big-endian. Font bytes are outside input: every read is checked against the table
// it belongs to and against the whole font, and malformed data gives glyph 0 or an empty result.
//
// A VTrueTypeFont is a view: it does not own the font bytes and is filled by whoever loads the font (reading
// the table directory is not done here). Every function is safe to call from any thread on a font that is
// not being changed.
#pragma once

#include <cstdint>

// kVTrueTypeMaxDepth is the deepest component nesting a composite glyph may use; deeper components are
// left out.
constexpr int kVTrueTypeMaxDepth = 5;
// kVTrueTypeMaxPoints is the largest number of outline points one glyph may produce; a glyph above it is
// empty.
constexpr int kVTrueTypeMaxPoints = 65536;
// kVTrueTypeMaxComponents caps the components visited for one glyph over all nesting levels. Nesting alone
// bounds the depth, not the breadth, so without it five levels of a few hundred components each would take
// exponential time; a glyph above the cap is empty.
constexpr int kVTrueTypeMaxComponents = 4096;
// kVTrueTypeMaxEdges is the most edges one outline flattens into; further edges are dropped.
constexpr int kVTrueTypeMaxEdges = 65536;
// kVTrueTypeMaxBitmapSide is the largest width or height of a rendered glyph bitmap, in pixels.
constexpr int kVTrueTypeMaxBitmapSide = 4096;

// VGlyphPointKind tells what an outline point is.
enum VGlyphPointKind : uint8_t {
    kVGlyphPointStart = 0,   // starts a contour
    kVGlyphPointOn = 1,      // on the curve: the end of a line or of a curve
    kVGlyphPointControl = 2, // off the curve: the control point of a curve that ends at the next point
};

// VGlyphPoint is one outline point in font units.
struct VGlyphPoint {
    int16_t x;
    int16_t y;
    uint8_t kind;
};

// VGlyphEdge is one straight edge of a flattened outline, in pixels (y grows downward in bitmaps).
struct VGlyphEdge {
    float x0;
    float y0;
    float x1;
    float y1;
};

// VGlyphEdgeList is a growing list of edges: it starts with room for 256 and doubles, up to
// kVTrueTypeMaxEdges. |failed| is set when an allocation failed (the list is then unusable).
struct VGlyphEdgeList {
    VGlyphEdge *edges;
    int32_t count;
    int32_t capacity;
    bool failed;
};

// VTrueTypeFont is the view of one font. Every table is an offset from the start of |data| (0 when the table
// is absent) and a length in bytes; a table that does not lie inside the |dataLength| bytes of the font is
// treated as absent.
struct VTrueTypeFont {
    const uint8_t *data;
    int64_t dataLength;
    int32_t glyphCount; // from maxp; 0 or less when not known, and glyph indices are then not limited by it
    int32_t locaFormat; // 0 short offsets, 1 long offsets
    uint32_t locaOffset;
    uint32_t locaLength;
    uint32_t headOffset;
    uint32_t headLength;
    uint32_t glyfOffset;
    uint32_t glyfLength;
    uint32_t hheaOffset;
    uint32_t hheaLength;
    uint32_t hmtxOffset;
    uint32_t hmtxLength;
    uint32_t sbixOffset;
    uint32_t sbixLength;
    uint32_t colrOffset;
    uint32_t colrLength;
    uint32_t cpalOffset;
    uint32_t cpalLength;
    uint32_t cblcOffset;
    uint32_t cblcLength;
    uint32_t cbdtOffset;
    uint32_t cbdtLength;
    uint32_t cmapOffset; // the chosen cmap subtable
    uint32_t cmapLength;
    int32_t cmapFormat;

    // Character map and metrics.

    // VTrueTypeFont::GlyphIndex returns the glyph of |codePoint| in the chosen cmap subtable (formats 4, 6
    // and 12), or 0 when it is unmapped, the subtable is malformed or the result is not below a known glyph
    // count.
    static int32_t GlyphIndex(const VTrueTypeFont *font, uint32_t codePoint);
    // VTrueTypeFont::GlyphHMetrics writes the advance width and left side bearing of |glyph| (font units,
    // read as signed 16-bit values) from hhea/hmtx; both are 0 when the tables are missing or short or the
    // glyph is outside the font.
    static void GlyphHMetrics(const VTrueTypeFont *font, int32_t glyph, int32_t *advance, int32_t *bearing);
    // VTrueTypeFont::CodepointMetrics is GlyphHMetrics for the glyph of |codePoint|.
    static void CodepointMetrics(const VTrueTypeFont *font, uint32_t codePoint, int32_t *advance,
                                 int32_t *bearing);
    // VTrueTypeFont::UnitsPerEm returns head's unitsPerEm, or 0 without a head table.
    static int32_t UnitsPerEm(const VTrueTypeFont *font);

    // Outlines.

    // VTrueTypeFont::GlyphOffset returns the position of |glyph|'s outline data in the font and its length
    // in |*length|, or -1 (|*length| 0) when the glyph is empty, outside the font or its loca entries are
    // out of range.
    static int64_t GlyphOffset(const VTrueTypeFont *font, int32_t glyph, int32_t *length);
    // VTrueTypeFont::GlyphPoints reads the outline of |glyph| (simple or composite) into a new array of
    // points in |*points| (free it with VFree) and returns their count; 0 with a null array when the glyph
    // has no outline, is malformed, nests deeper than kVTrueTypeMaxDepth from |depth|, or exceeds
    // kVTrueTypeMaxPoints or kVTrueTypeMaxComponents.
    static int32_t GlyphPoints(const VTrueTypeFont *font, int32_t glyph, VGlyphPoint **points, int32_t depth);

    // Rasteriser.

    // VTrueTypeFont::AddEdge appends the edge (x0, y0)-(x1, y1) to |list|; dropped when a value is not
    // finite or the list is full.
    static void AddEdge(VGlyphEdgeList *list, float x0, float y0, float x1, float y1);
    // VTrueTypeFont::AddQuadratic appends the quadratic curve from (x0, y0) through the control point
    // (cx, cy) to (x2, y2) as straight edges, splitting it at its middle until each piece is flat to a
    // quarter pixel or |depth| reaches 10.
    static void AddQuadratic(VGlyphEdgeList *list, float x0, float y0, float cx, float cy, float x2, float y2,
                             int32_t depth);
    // VTrueTypeFont::FlattenOutline turns |count| outline points into edges, each point mapped to
    // (x * xScale + xShift, y * yScale + yShift), and returns a new edge array (free it with VFree) with its
    // length in |*edgeCount|; null (count 0) when no edge results or memory runs out.
    static VGlyphEdge *FlattenOutline(const VGlyphPoint *points, int32_t count, float xScale, float yScale,
                                      float xShift, float yShift, int32_t *edgeCount);
    // VTrueTypeFont::FillCoverage fills the zeroed |width| x |height| coverage bitmap with the outline of
    // |count| edges: 4 x 4 samples per pixel under the non-zero winding rule, the number of samples inside
    // turned into a byte by the coverage table (8 of 16 gives 155). False (bitmap untouched) when memory
    // runs out or the arguments are unusable.
    static bool FillCoverage(uint8_t *bitmap, int32_t width, int32_t height, const VGlyphEdge *edges,
                             int32_t count);
    // VTrueTypeFont::RenderGlyph renders |glyph| scaled by |xScale| and |yScale| (pixels per font unit) and
    // returns a new coverage bitmap (one byte per pixel, rows top to bottom; free it with FreeBitmap) with
    // its size and the offset of its top-left corner from the pen position (y downward). Null with every
    // out 0 when the glyph has no outline, a scale is not a positive finite number, or a side of the bitmap
    // would be above kVTrueTypeMaxBitmapSide.
    static uint8_t *RenderGlyph(const VTrueTypeFont *font, float xScale, float yScale, int32_t glyph,
                                int32_t *width, int32_t *height, int32_t *xOffset, int32_t *yOffset);
    // VTrueTypeFont::RenderCodepoint is RenderGlyph for the glyph of |codePoint|.
    static uint8_t *RenderCodepoint(const VTrueTypeFont *font, float xScale, float yScale, uint32_t codePoint,
                                    int32_t *width, int32_t *height, int32_t *xOffset, int32_t *yOffset);
    // VTrueTypeFont::FreeBitmap frees a bitmap of RenderGlyph; null is ignored.
    static void FreeBitmap(uint8_t *bitmap);

    // Colour data.

    // VTrueTypeFont::PaletteColor writes the four stored bytes (B, G, R, A) of |entry| in CPAL palette 0 to
    // |bgra| and returns true; false (|bgra| untouched) when the entry or its record is out of range.
    static bool PaletteColor(const VTrueTypeFont *font, int32_t entry, uint8_t bgra[4]);
    // VTrueTypeFont::ColrLayers returns the number of COLR layers of |baseGlyph| (0 when it has none or its
    // records are out of range) and writes up to |capacity| layer glyphs and palette entries to the arrays;
    // with null arrays only the count is returned.
    static int32_t ColrLayers(const VTrueTypeFont *font, int32_t baseGlyph, int32_t *layerGlyphs,
                              int32_t *paletteEntries, int32_t capacity);
    // VTrueTypeFont::FindCbdtImage finds the PNG image of |glyph| in the CBDT/CBLC strike that suits
    // |wantedSize| pixels (the smallest strike at or above it, else the largest) and returns a pointer into
    // the font with its length, the strike's size and the image's metrics; null (outs untouched) when there
    // is none or the data is out of range.
    static const uint8_t *FindCbdtImage(const VTrueTypeFont *font, int32_t glyph, int32_t wantedSize,
                                        int32_t *length, int32_t *strikeSize, int32_t *width, int32_t *height,
                                        int32_t *bearingX, int32_t *bearingY);
    // VTrueTypeFont::FindSbixImage finds the PNG image of |glyph| in the sbix strike that suits |wantedSize|
    // (chosen as for CBDT), following one 'dupe' reference, and returns a pointer into the font with its
    // length, the strike's size and the image's origin offset; null (outs untouched) otherwise.
    static const uint8_t *FindSbixImage(const VTrueTypeFont *font, int32_t glyph, int32_t wantedSize,
                                        int32_t *length, int32_t *strikeSize, int32_t *originX,
                                        int32_t *originY);
};
