// The font reader's rasteriser: outlines are flattened into straight edges (quadratic curves split until flat
// to a quarter pixel) and filled with 4 x 4 samples per pixel under the non-zero winding rule. Sample rows
// sit at the centres of quarter-pixel rows; the number of samples inside a pixel becomes its coverage byte
// through a fixed table.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "velora/VClasses/Base/VAllocator.h"
#include "velora/VeloraUI/UIWeb/VTrueTypeFont.h"
#include "velora/VeloraUI/UIWeb/VTrueTypeFontInternal.h"

namespace {

// kEdgeListStart is the room an edge list starts with; it then doubles up to kVTrueTypeMaxEdges.
constexpr int32_t kEdgeListStart = 256;
// kFlatness: a curve piece whose control point is this close (squared, in the doubled-deviation measure) to
// its chord's middle is drawn as one straight edge.
constexpr float kFlatness = 0.25f;
// kMaxCurveDepth is the deepest split of one curve.
constexpr int32_t kMaxCurveDepth = 10;
// kCoverage turns a pixel's inside samples (0 to 16) into its coverage byte.
constexpr uint8_t kCoverage[17] = {0,   35,  58,  77,  95,  111, 127, 141, 155,
                                   169, 182, 195, 208, 220, 232, 243, 255};

bool Finite(float a, float b, float c, float d) {
    return std::isfinite(a) && std::isfinite(b) && std::isfinite(c) && std::isfinite(d);
}

// ActiveEdge is a non-horizontal edge prepared for scanning: its y range (top < bottom), its x at the top,
// the change of x per unit of y, and its direction (+1 running downward, -1 upward).
struct ActiveEdge {
    float top;
    float bottom;
    float x;
    float slope;
    int32_t direction;
};

// Crossing is where a sample row crosses an edge.
struct Crossing {
    float x;
    int32_t direction;
};

// kInsertionSortLimit: rows with more crossings than this are merge-sorted instead. Insertion sort suits the
// few, nearly ordered crossings of real glyphs, but a hostile outline can put tens of thousands of crossings
// on one row, where its quadratic time would stall rendering.
constexpr int32_t kInsertionSortLimit = 64;

// SortCrossings orders crossings by x, keeping the order of equal ones (both sorts are stable, so the result
// does not depend on which one runs).
void SortCrossings(Crossing *crossings, int32_t count) {
    if (count > kInsertionSortLimit) {
        std::stable_sort(crossings, crossings + count,
                         [](const Crossing &a, const Crossing &b) { return a.x < b.x; });
        return;
    }
    for (int32_t i = 1; i < count; ++i) {
        Crossing value = crossings[i];
        int32_t j = i - 1;
        while (j >= 0 && crossings[j].x > value.x) {
            crossings[j + 1] = crossings[j];
            --j;
        }
        crossings[j + 1] = value;
    }
}

// SubColumn turns a span end (pixels) into the first quarter-pixel column whose centre lies at or after it,
// clamped to 0 to |columns|. A span from a to b thus counts the columns whose centres lie inside it, the
// same rule as the sample rows, which sit at the centres of quarter-pixel rows (cutting 4 x a without the
// half column would sample every column at its right edge and move every glyph an eighth of a pixel left).
int32_t SubColumn(float x, int32_t columns) {
    float quarter = x * 4.0f + 0.5f;
    if (!(quarter > 0.0f))
        return 0;
    if (quarter >= float(columns))
        return columns;
    return int32_t(quarter);
}

// CountColumns adds one to the pixel of every quarter-pixel column from |first| up to |end|.
void CountColumns(uint8_t *counts, int32_t first, int32_t end) {
    if (first >= end)
        return;
    int32_t firstPixel = first >> 2;
    int32_t lastPixel = (end - 1) >> 2;
    if (firstPixel == lastPixel) {
        counts[firstPixel] = uint8_t(counts[firstPixel] + (end - first));
        return;
    }
    counts[firstPixel] = uint8_t(counts[firstPixel] + (4 - (first & 3)));
    for (int32_t pixel = firstPixel + 1; pixel < lastPixel; ++pixel)
        counts[pixel] = uint8_t(counts[pixel] + 4);
    counts[lastPixel] = uint8_t(counts[lastPixel] + (end - (lastPixel << 2)));
}

// RoundedSide checks one side of a glyph's pixel box before and after rounding.
bool SideFits(double unrounded, int64_t rounded) {
    return unrounded <= kVTrueTypeMaxBitmapSide && rounded >= 1 && rounded <= kVTrueTypeMaxBitmapSide;
}

} // namespace

void VTrueTypeFont::AddEdge(VGlyphEdgeList *list, float x0, float y0, float x1, float y1) {
    if (!list || list->failed || !Finite(x0, y0, x1, y1) || list->count >= kVTrueTypeMaxEdges)
        return;
    if (list->count == list->capacity) {
        int32_t capacity = list->capacity == 0 ? kEdgeListStart : list->capacity * 2;
        if (capacity > kVTrueTypeMaxEdges)
            capacity = kVTrueTypeMaxEdges;
        void *grown = VRealloc(list->edges, uint64_t(capacity) * sizeof(VGlyphEdge));
        if (!grown) {
            list->failed = true;
            return;
        }
        list->edges = static_cast<VGlyphEdge *>(grown);
        list->capacity = capacity;
    }
    list->edges[list->count++] = {x0, y0, x1, y1};
}

void VTrueTypeFont::AddQuadratic(VGlyphEdgeList *list, float x0, float y0, float cx, float cy, float x2,
                                 float y2, int32_t depth) {
    while (list && !list->failed && list->count < kVTrueTypeMaxEdges && Finite(x0, y0, cx, cy) &&
           std::isfinite(x2) && std::isfinite(y2)) {
        float dx = 2.0f * cx - x0 - x2;
        float dy = 2.0f * cy - y0 - y2;
        if (dx * dx + dy * dy < kFlatness || depth >= kMaxCurveDepth) {
            AddEdge(list, x0, y0, x2, y2);
            return;
        }
        // Split at t = 1/2: the first half is drawn one level deeper, the second continues here.
        float ax = (x0 + cx) * 0.5f;
        float ay = (y0 + cy) * 0.5f;
        float bx = (cx + x2) * 0.5f;
        float by = (cy + y2) * 0.5f;
        float mx = (ax + bx) * 0.5f;
        float my = (ay + by) * 0.5f;
        AddQuadratic(list, x0, y0, ax, ay, mx, my, depth + 1);
        x0 = mx;
        y0 = my;
        cx = bx;
        cy = by;
        ++depth;
    }
}

VGlyphEdge *VTrueTypeFont::FlattenOutline(const VGlyphPoint *points, int32_t count, float xScale,
                                          float yScale, float xShift, float yShift, int32_t *edgeCount) {
    if (edgeCount)
        *edgeCount = 0;
    if (!points || count <= 0 || !edgeCount)
        return nullptr;
    VGlyphEdgeList list = {nullptr, 0, 0, false};
    bool open = false;
    float startX = 0, startY = 0, lastX = 0, lastY = 0;
    for (int32_t i = 0; i < count; ++i) {
        const float x = points[i].x * xScale + xShift;
        const float y = points[i].y * yScale + yShift;
        if (points[i].kind == kVGlyphPointStart || !open) {
            if (open)
                AddEdge(&list, lastX, lastY, startX, startY);
            open = true;
            startX = lastX = x;
            startY = lastY = y;
            continue;
        }
        if (points[i].kind == kVGlyphPointOn) {
            AddEdge(&list, lastX, lastY, x, y);
            lastX = x;
            lastY = y;
            continue;
        }
        // A control point's curve ends at the next point, which it consumes; without one inside the same
        // contour it adds nothing.
        if (i + 1 >= count || points[i + 1].kind == kVGlyphPointStart)
            continue;
        const float endX = points[i + 1].x * xScale + xShift;
        const float endY = points[i + 1].y * yScale + yShift;
        AddQuadratic(&list, lastX, lastY, x, y, endX, endY, 0);
        lastX = endX;
        lastY = endY;
        ++i;
    }
    if (open)
        AddEdge(&list, lastX, lastY, startX, startY);
    if (list.failed || list.count == 0) {
        VFree(list.edges);
        return nullptr;
    }
    *edgeCount = list.count;
    return list.edges;
}

bool VTrueTypeFont::FillCoverage(uint8_t *bitmap, int32_t width, int32_t height, const VGlyphEdge *edges,
                                 int32_t count) {
    if (!bitmap || width <= 0 || height <= 0 || width > kVTrueTypeMaxBitmapSide ||
        height > kVTrueTypeMaxBitmapSide || count < 0 || (count > 0 && !edges))
        return false;
    if (count > kVTrueTypeMaxEdges)
        count = kVTrueTypeMaxEdges;
    // One block: the prepared edges sorted by their top, the indices of the edges that reach the current
    // row, the crossings of one row, and the sample counts of one pixel row.
    const uint64_t perEdge = sizeof(ActiveEdge) + sizeof(int32_t) + sizeof(Crossing);
    uint8_t *block = static_cast<uint8_t *>(VMalloc(uint64_t(count) * perEdge + uint64_t(width)));
    if (!block)
        return false;
    ActiveEdge *prepared = reinterpret_cast<ActiveEdge *>(block);
    int32_t *active = reinterpret_cast<int32_t *>(block + uint64_t(count) * sizeof(ActiveEdge));
    Crossing *crossings =
        reinterpret_cast<Crossing *>(block + uint64_t(count) * (sizeof(ActiveEdge) + sizeof(int32_t)));
    uint8_t *counts = block + uint64_t(count) * perEdge;
    int32_t prepareCount = 0;
    for (int32_t i = 0; i < count; ++i) {
        const VGlyphEdge &e = edges[i];
        if (!Finite(e.x0, e.y0, e.x1, e.y1) || e.y0 == e.y1)
            continue;
        ActiveEdge &a = prepared[prepareCount++];
        const bool down = e.y0 < e.y1;
        a.top = down ? e.y0 : e.y1;
        a.bottom = down ? e.y1 : e.y0;
        a.x = down ? e.x0 : e.x1;
        a.slope = (e.x1 - e.x0) / (e.y1 - e.y0);
        a.direction = down ? 1 : -1;
    }
    std::sort(prepared, prepared + prepareCount,
              [](const ActiveEdge &a, const ActiveEdge &b) { return a.top < b.top; });

    const int32_t columns = 4 * width;
    int32_t nextEdge = 0;
    int32_t activeCount = 0;
    for (int32_t pixelRow = 0; pixelRow < height; ++pixelRow) {
        std::memset(counts, 0, size_t(width));
        for (int32_t sub = 0; sub < 4; ++sub) {
            // An edge crosses the row when its top is at or above it and its bottom below it.
            const float y = float(pixelRow * 4 + sub) * 0.25f + 0.125f;
            while (nextEdge < prepareCount && prepared[nextEdge].top <= y)
                active[activeCount++] = nextEdge++;
            int32_t kept = 0;
            int32_t crossingCount = 0;
            for (int32_t i = 0; i < activeCount; ++i) {
                const ActiveEdge &a = prepared[active[i]];
                if (a.bottom <= y)
                    continue;
                active[kept++] = active[i];
                crossings[crossingCount++] = {a.x + (y - a.top) * a.slope, a.direction};
            }
            activeCount = kept;
            SortCrossings(crossings, crossingCount);
            int32_t winding = 0;
            for (int32_t i = 0; i + 1 < crossingCount; ++i) {
                winding += crossings[i].direction;
                if (winding != 0)
                    CountColumns(counts, SubColumn(crossings[i].x, columns),
                                 SubColumn(crossings[i + 1].x, columns));
            }
        }
        uint8_t *row = bitmap + int64_t(pixelRow) * width;
        for (int32_t x = 0; x < width; ++x)
            row[x] = kCoverage[counts[x] > 16 ? 16 : counts[x]];
    }
    VFree(block);
    return true;
}

uint8_t *VTrueTypeFont::RenderGlyph(const VTrueTypeFont *font, float xScale, float yScale, int32_t glyph,
                                    int32_t *width, int32_t *height, int32_t *xOffset, int32_t *yOffset) {
    int32_t dummy[4];
    width = width ? width : &dummy[0];
    height = height ? height : &dummy[1];
    xOffset = xOffset ? xOffset : &dummy[2];
    yOffset = yOffset ? yOffset : &dummy[3];
    *width = *height = *xOffset = *yOffset = 0;
    if (!font || !std::isfinite(xScale) || !std::isfinite(yScale) || !(xScale > 0) || !(yScale > 0))
        return nullptr;
    int32_t length = 0;
    int64_t offset = GlyphOffset(font, glyph, &length);
    if (offset < 0 || length < 10)
        return nullptr;
    VFontTable data = {font->data + offset, uint32_t(length)};
    int32_t xMin = 0, yMin = 0, xMax = 0, yMax = 0;
    data.I16(2, &xMin);
    data.I16(4, &yMin);
    data.I16(6, &xMax);
    data.I16(8, &yMax);
    if (xMin >= xMax || yMin >= yMax)
        return nullptr;

    // The pixel box, checked in double before any conversion to an integer.
    const double sx = xScale;
    const double sy = yScale;
    const double leftRaw = xMin * sx, rightRaw = xMax * sx, topRaw = -yMax * sy, bottomRaw = -yMin * sy;
    if (!std::isfinite(leftRaw) || !std::isfinite(rightRaw) || !std::isfinite(topRaw) ||
        !std::isfinite(bottomRaw))
        return nullptr;
    const double left = std::floor(leftRaw), top = std::floor(topRaw);
    const double right = std::ceil(rightRaw), bottom = std::ceil(bottomRaw);
    if (left < -32768.0 || top < -32768.0 || right > 32768.0 || bottom > 32768.0)
        return nullptr;
    const int64_t w = int64_t(right) - int64_t(left);
    const int64_t h = int64_t(bottom) - int64_t(top);
    if (!SideFits(rightRaw - leftRaw, w) || !SideFits(bottomRaw - topRaw, h))
        return nullptr;

    VGlyphPoint *points = nullptr;
    int32_t pointCount = GlyphPoints(font, glyph, &points, 0);
    if (pointCount == 0)
        return nullptr;
    int32_t edgeCount = 0;
    VGlyphEdge *edges =
        FlattenOutline(points, pointCount, xScale, -yScale, -float(left), -float(top), &edgeCount);
    VFree(points);
    if (!edges)
        return nullptr;
    uint8_t *bitmap = static_cast<uint8_t *>(VCalloc(int32_t(w * h), 1));
    if (!bitmap || !FillCoverage(bitmap, int32_t(w), int32_t(h), edges, edgeCount)) {
        VFree(bitmap);
        VFree(edges);
        return nullptr;
    }
    VFree(edges);
    *width = int32_t(w);
    *height = int32_t(h);
    *xOffset = int32_t(left);
    *yOffset = int32_t(top);
    return bitmap;
}

uint8_t *VTrueTypeFont::RenderCodepoint(const VTrueTypeFont *font, float xScale, float yScale,
                                        uint32_t codePoint, int32_t *width, int32_t *height, int32_t *xOffset,
                                        int32_t *yOffset) {
    return RenderGlyph(font, xScale, yScale, GlyphIndex(font, codePoint), width, height, xOffset, yOffset);
}

void VTrueTypeFont::FreeBitmap(uint8_t *bitmap) {
    VFree(bitmap);
}
