// The font reader's character map, metrics and outlines: cmap formats 4, 6 and 12, hhea/hmtx, loca/glyf with
// simple and composite glyphs. Every read goes through VFontTable, so a malformed font gives glyph 0 or an
// empty outline instead of a read outside its data.
#include "velora/VeloraUI/UIWeb/VTrueTypeFont.h"

#include <cmath>
#include <cstring>

#include "velora/VClasses/Base/VAllocator.h"
#include "velora/VeloraUI/UIWeb/VTrueTypeFontInternal.h"

namespace {

// Character map.

uint32_t GlyphIndexFormat4(VFontTable table, uint32_t codePoint) {
    if (codePoint > 0xFFFF || table.length < 16)
        return 0;
    uint32_t ownLength = 0;
    table.U16(2, &ownLength);
    if (ownLength != 0 && ownLength < table.length)
        table.length = ownLength;
    uint32_t segCountX2 = 0;
    if (!table.U16(6, &segCountX2) || segCountX2 < 2 || (segCountX2 & 1) != 0)
        return 0;
    if (table.length < 4 * segCountX2 + 16)
        return 0;
    const uint32_t segCount = segCountX2 / 2;
    const uint32_t endCodes = 14;
    const uint32_t startCodes = 16 + segCountX2;
    const uint32_t idDeltas = 16 + 2 * segCountX2;
    const uint32_t idRangeOffsets = 16 + 3 * segCountX2;
    // The first segment whose endCode is at or above the code point.
    uint32_t low = 0;
    uint32_t high = segCount;
    while (low < high) {
        uint32_t middle = (low + high) / 2;
        uint32_t endCode = 0;
        table.U16(endCodes + 2 * middle, &endCode);
        if (endCode < codePoint)
            low = middle + 1;
        else
            high = middle;
    }
    if (low >= segCount)
        return 0;
    uint32_t startCode = 0;
    uint32_t idDelta = 0;
    uint32_t idRangeOffset = 0;
    table.U16(startCodes + 2 * low, &startCode);
    table.U16(idDeltas + 2 * low, &idDelta);
    table.U16(idRangeOffsets + 2 * low, &idRangeOffset);
    if (startCode > codePoint)
        return 0;
    if (idRangeOffset == 0)
        return (codePoint + idDelta) & 0xFFFF;
    // The offset counts from the idRangeOffset slot's own position.
    uint64_t at = uint64_t(idRangeOffsets) + 2 * low + idRangeOffset + 2 * uint64_t(codePoint - startCode);
    uint32_t entry = 0;
    if (!table.U16(at, &entry) || entry == 0)
        return 0;
    return (entry + idDelta) & 0xFFFF;
}

uint32_t GlyphIndexFormat6(VFontTable table, uint32_t codePoint) {
    uint32_t firstCode = 0;
    uint32_t entryCount = 0;
    if (!table.U16(6, &firstCode) || !table.U16(8, &entryCount))
        return 0;
    if (codePoint < firstCode || codePoint - firstCode >= entryCount)
        return 0;
    uint32_t glyph = 0;
    table.U16(10 + 2 * uint64_t(codePoint - firstCode), &glyph);
    return glyph;
}

uint32_t GlyphIndexFormat12(VFontTable table, uint32_t codePoint) {
    uint32_t numGroups = 0;
    if (table.length < 16 || !table.U32(12, &numGroups))
        return 0;
    const uint32_t room = (table.length - 16) / 12;
    if (numGroups > room)
        numGroups = room;
    uint32_t low = 0;
    uint32_t high = numGroups;
    while (low < high) {
        uint32_t middle = low + (high - low) / 2;
        uint64_t group = 16 + 12 * uint64_t(middle);
        uint32_t first = 0;
        uint32_t last = 0;
        table.U32(group, &first);
        table.U32(group + 4, &last);
        if (codePoint < first) {
            high = middle;
        } else if (codePoint > last) {
            low = middle + 1;
        } else {
            uint32_t startGlyph = 0;
            table.U32(group + 8, &startGlyph);
            if (startGlyph & 0x80000000u)
                return 0;
            uint64_t glyph = uint64_t(startGlyph) + (codePoint - first);
            return glyph >= 0x80000000u ? 0 : uint32_t(glyph);
        }
    }
    return 0;
}

// Outlines.

// OutlineWork is what one top-level glyph may still spend over all its components.
struct OutlineWork {
    int32_t components;
};

// PointArray is the growing output of GlyphPoints.
struct PointArray {
    VGlyphPoint *points;
    int32_t count;
    int32_t capacity;
};

bool Reserve(PointArray *array, int64_t wanted) {
    if (wanted <= array->capacity)
        return true;
    if (wanted > kVTrueTypeMaxPoints)
        return false;
    int64_t capacity = wanted + 2 * int64_t(array->capacity) + (array->capacity == 0 ? 64 : 0);
    void *grown = VRealloc(array->points, uint64_t(capacity) * sizeof(VGlyphPoint));
    if (!grown)
        return false;
    array->points = static_cast<VGlyphPoint *>(grown);
    array->capacity = int32_t(capacity);
    return true;
}

// ReadCoordinates decodes one axis of a simple glyph's coordinates starting at |*at|. |shortBit| marks a
// one-byte value and |sameBit| its sign (or, for a two-byte value, a repeat of the previous coordinate).
bool ReadCoordinates(VFontTable glyph, uint64_t *at, const uint8_t *flags, int32_t count, uint8_t shortBit,
                     uint8_t sameBit, int16_t *out) {
    int16_t value = 0;
    for (int32_t i = 0; i < count; ++i) {
        uint8_t flag = flags[i];
        if (flag & shortBit) {
            uint32_t delta = 0;
            if (!glyph.U8(*at, &delta))
                return false;
            *at += 1;
            value = int16_t(uint16_t(value + ((flag & sameBit) ? int32_t(delta) : -int32_t(delta))));
        } else if (!(flag & sameBit)) {
            int32_t delta = 0;
            if (!glyph.I16(*at, &delta))
                return false;
            *at += 2;
            value = int16_t(uint16_t(value + delta));
        }
        out[i] = value;
    }
    return true;
}

int32_t SimplePoints(VFontTable glyph, int32_t contours, PointArray *out);
int32_t CompositePoints(const VTrueTypeFont *font, int32_t self, VFontTable glyph, int32_t depth,
                        OutlineWork *work, PointArray *out);

// GlyphOutline appends the outline of |glyph| at |depth| to |out|; false when the glyph (as a whole) must be
// empty. A glyph without outline data appends nothing and is not a failure.
bool GlyphOutline(const VTrueTypeFont *font, int32_t glyph, int32_t depth, OutlineWork *work,
                  PointArray *out) {
    if (depth > kVTrueTypeMaxDepth)
        return true;
    int32_t length = 0;
    int64_t offset = VTrueTypeFont::GlyphOffset(font, glyph, &length);
    if (offset < 0 || length < 10)
        return true;
    VFontTable data = {font->data + offset, uint32_t(length)};
    int32_t contours = 0;
    data.I16(0, &contours);
    if (contours > 0)
        return SimplePoints(data, contours, out) >= 0;
    if (contours < 0)
        return CompositePoints(font, glyph, data, depth, work, out) >= 0;
    return true;
}

// SimpleScratch holds a simple glyph's decoded flags and coordinates for the time of one call.
struct SimpleScratch {
    uint8_t *flags = nullptr;
    int16_t *xs = nullptr;
    int16_t *ys = nullptr;

    bool Allocate(int32_t count) {
        flags = static_cast<uint8_t *>(VMalloc(uint64_t(count)));
        xs = static_cast<int16_t *>(VMalloc(uint64_t(count) * 2 * sizeof(int16_t)));
        ys = xs ? xs + count : nullptr;
        return flags && xs;
    }
    ~SimpleScratch() {
        VFree(flags);
        VFree(xs);
    }
};

// DecodeSimple reads the flags (with their repeats) and both coordinate arrays of a simple glyph whose
// instructions end at |at|; false when the data runs out.
bool DecodeSimple(VFontTable glyph, uint64_t at, int32_t pointCount, SimpleScratch *scratch) {
    for (int32_t i = 0; i < pointCount;) {
        uint32_t flag = 0;
        if (!glyph.U8(at++, &flag))
            return false;
        scratch->flags[i++] = uint8_t(flag);
        if (!(flag & 8))
            continue;
        uint32_t repeat = 0;
        if (!glyph.U8(at++, &repeat))
            return false;
        for (; repeat > 0 && i < pointCount; --repeat)
            scratch->flags[i++] = uint8_t(flag);
    }
    return ReadCoordinates(glyph, &at, scratch->flags, pointCount, 2, 0x10, scratch->xs) &&
           ReadCoordinates(glyph, &at, scratch->flags, pointCount, 4, 0x20, scratch->ys);
}

// EmitContour appends one contour of |n| points from |start|: a start point at its first on-curve point
// (its first point when it has none), then every point once around, each run of two control points split
// by their midpoint. False when the output is full (the glyph then exceeds the point cap).
bool EmitContour(const SimpleScratch &s, int32_t start, int32_t n, PointArray *out) {
    int32_t first = 0;
    while (first < n && !(s.flags[start + first] & 1))
        ++first;
    if (first == n)
        first = 0;
    VGlyphPoint *p = out->points + out->count;
    VGlyphPoint *const limit = out->points + out->capacity;
    auto push = [&](int32_t x, int32_t y, uint8_t kind) {
        if (p == limit)
            return false;
        *p++ = {int16_t(x), int16_t(y), kind};
        return true;
    };
    bool room = push(s.xs[start + first], s.ys[start + first], kVGlyphPointStart);
    int32_t index = (first + 1) % n;
    for (int32_t k = 1; k <= n && room; ++k) {
        int32_t next = index + 1 == n ? 0 : index + 1;
        int32_t at = start + index;
        int32_t after = start + next;
        if (s.flags[at] & 1) {
            room = push(s.xs[at], s.ys[at], kVGlyphPointOn);
        } else {
            room = push(s.xs[at], s.ys[at], kVGlyphPointControl);
            if (room && !(s.flags[after] & 1))
                room = push((s.xs[at] + s.xs[after]) / 2, (s.ys[at] + s.ys[after]) / 2, kVGlyphPointOn);
        }
        index = next;
    }
    out->count = int32_t(p - out->points);
    return room;
}

// SimplePoints appends a simple glyph's contours to |out| and returns the number appended, or -1 when the
// glyph is malformed (data cut short, contour ends that do not rise) or the points would exceed the cap.
int32_t SimplePoints(VFontTable glyph, int32_t contours, PointArray *out) {
    uint32_t lastEnd = 0;
    uint32_t instructionLength = 0;
    const uint64_t instructionsAt = 10 + 2 * uint64_t(contours);
    if (!glyph.U16(instructionsAt - 2, &lastEnd) || !glyph.U16(instructionsAt, &instructionLength))
        return -1;
    const int32_t pointCount = int32_t(lastEnd) + 1;
    // Every point is emitted at least once, so a total above the cap is known before decoding; the room
    // reserved is the worst case (a start point per contour and a midpoint per point), within the cap.
    if (int64_t(out->count) + pointCount > kVTrueTypeMaxPoints)
        return -1;
    int64_t most = int64_t(out->count) + contours + 2 * int64_t(pointCount);
    if (most > kVTrueTypeMaxPoints)
        most = kVTrueTypeMaxPoints;
    if (!Reserve(out, most))
        return -1;
    SimpleScratch scratch;
    if (!scratch.Allocate(pointCount) ||
        !DecodeSimple(glyph, instructionsAt + 2 + instructionLength, pointCount, &scratch))
        return -1;
    const int32_t before = out->count;
    int32_t start = 0;
    for (int32_t c = 0; c < contours; ++c) {
        uint32_t end = 0;
        glyph.U16(10 + 2 * uint64_t(c), &end);
        if (int32_t(end) < start || int32_t(end) >= pointCount ||
            !EmitContour(scratch, start, int32_t(end) - start + 1, out)) {
            out->count = before;
            return -1;
        }
        start = int32_t(end) + 1;
    }
    return out->count - before;
}

// RoundToI16 rounds half away from zero and keeps the result inside the 16-bit coordinate range.
int16_t RoundToI16(double value) {
    double rounded = value < 0 ? -std::floor(-value + 0.5) : std::floor(value + 0.5);
    if (!(rounded >= -32768.0))
        return -32768;
    if (rounded > 32767.0)
        return 32767;
    return int16_t(rounded);
}

double F2Dot14(uint32_t raw) {
    return int16_t(uint16_t(raw)) / 16384.0;
}

// Transform is a component's 2 x 2 matrix.
struct Transform {
    double xscale = 1;
    double scale01 = 0;
    double scale10 = 0;
    double yscale = 1;
    bool identity = true;
};

// ReadTransform reads the F2Dot14 matrix values that |flags| announce at |*at|: one scale (flag 8), an x and
// a y scale (0x40) or the full matrix (0x80); none is the identity. False when the data runs out.
bool ReadTransform(VFontTable glyph, uint64_t *at, uint32_t flags, Transform *t) {
    const int count = (flags & 8) ? 1 : (flags & 0x40) ? 2 : (flags & 0x80) ? 4 : 0;
    uint32_t raw[4] = {};
    for (int i = 0; i < count; ++i)
        if (!glyph.U16(*at + 2 * i, &raw[i]))
            return false;
    *at += 2 * count;
    if (count == 0)
        return true;
    t->identity = false;
    if (count == 1) {
        t->xscale = t->yscale = F2Dot14(raw[0]);
    } else if (count == 2) {
        t->xscale = F2Dot14(raw[0]);
        t->yscale = F2Dot14(raw[1]);
    } else {
        t->xscale = F2Dot14(raw[0]);
        t->scale01 = F2Dot14(raw[1]);
        t->scale10 = F2Dot14(raw[2]);
        t->yscale = F2Dot14(raw[3]);
    }
    return true;
}

// CompositePoints appends the components of a composite glyph, each transformed; -1 when the glyph must be
// empty (a cap was exceeded, memory ran out).
int32_t CompositePoints(const VTrueTypeFont *font, int32_t self, VFontTable glyph, int32_t depth,
                        OutlineWork *work, PointArray *out) {
    if (glyph.length < 14)
        return 0;
    const int32_t before = out->count;
    uint64_t at = 10;
    uint32_t flags = 0x20;
    while ((flags & 0x20) && glyph.Has(at, 4)) {
        uint32_t component = 0;
        glyph.U16(at, &flags);
        glyph.U16(at + 2, &component);
        at += 4;
        int32_t dx = 0;
        int32_t dy = 0;
        if (flags & 1) {
            if (!glyph.I16(at, &dx) || !glyph.I16(at + 2, &dy))
                break;
            at += 4;
        } else {
            uint32_t a = 0;
            uint32_t b = 0;
            if (!glyph.U8(at, &a) || !glyph.U8(at + 1, &b))
                break;
            dx = int8_t(uint8_t(a));
            dy = int8_t(uint8_t(b));
            at += 2;
        }
        Transform t;
        if (!ReadTransform(glyph, &at, flags, &t))
            break;
        if (int32_t(component) == self)
            continue;
        if (++work->components > kVTrueTypeMaxComponents)
            return -1;
        const int32_t first = out->count;
        if (!GlyphOutline(font, int32_t(component), depth + 1, work, out))
            return -1;
        // Offsets are x and y values (point matching is not supported); they pass through the matrix only
        // when the component asks for scaled offsets.
        double offsetX = dx;
        double offsetY = dy;
        if (!t.identity && (flags & 0x800) && !(flags & 0x1000)) {
            offsetX = dx * t.xscale + dy * t.scale10;
            offsetY = dy * t.yscale + dx * t.scale01;
        }
        for (int32_t i = first; i < out->count; ++i) {
            VGlyphPoint &p = out->points[i];
            if (t.identity) {
                p.x = RoundToI16(double(p.x) + dx);
                p.y = RoundToI16(double(p.y) + dy);
                continue;
            }
            double x = p.x;
            double y = p.y;
            p.x = RoundToI16(x * t.xscale + y * t.scale10 + offsetX);
            p.y = RoundToI16(y * t.yscale + x * t.scale01 + offsetY);
        }
    }
    return out->count - before;
}

} // namespace

int32_t VTrueTypeFont::GlyphIndex(const VTrueTypeFont *font, uint32_t codePoint) {
    if (!font)
        return 0;
    VFontTable table = VFontTableAt(font, font->cmapOffset, font->cmapLength);
    uint32_t glyph = 0;
    switch (font->cmapFormat) {
    case 4:
        glyph = GlyphIndexFormat4(table, codePoint);
        break;
    case 6:
        glyph = GlyphIndexFormat6(table, codePoint);
        break;
    case 12:
        glyph = GlyphIndexFormat12(table, codePoint);
        break;
    default:
        return 0;
    }
    if (glyph >= 0x80000000u || !VFontGlyphKnown(font, int32_t(glyph)))
        return 0;
    return int32_t(glyph);
}

void VTrueTypeFont::GlyphHMetrics(const VTrueTypeFont *font, int32_t glyph, int32_t *advance,
                                  int32_t *bearing) {
    int32_t a = 0;
    int32_t b = 0;
    if (font && VFontGlyphKnown(font, glyph)) {
        VFontTable hhea = VFontTableAt(font, font->hheaOffset, font->hheaLength);
        VFontTable hmtx = VFontTableAt(font, font->hmtxOffset, font->hmtxLength);
        uint32_t longCount = 0;
        if (hhea.length > 35 && hmtx.length >= 4 && hhea.U16(34, &longCount) && longCount != 0) {
            if (uint32_t(glyph) < longCount) {
                if (hmtx.I16(4 * uint64_t(glyph), &a))
                    hmtx.I16(4 * uint64_t(glyph) + 2, &b);
            } else if (hmtx.I16(4 * uint64_t(longCount - 1), &a)) {
                // Later glyphs share the last advance; their bearings follow the pairs.
                if (!hmtx.I16(4 * uint64_t(longCount) + 2 * uint64_t(uint32_t(glyph) - longCount), &b))
                    b = 0;
            }
        }
    }
    if (advance)
        *advance = a;
    if (bearing)
        *bearing = b;
}

void VTrueTypeFont::CodepointMetrics(const VTrueTypeFont *font, uint32_t codePoint, int32_t *advance,
                                     int32_t *bearing) {
    GlyphHMetrics(font, GlyphIndex(font, codePoint), advance, bearing);
}

int32_t VTrueTypeFont::UnitsPerEm(const VTrueTypeFont *font) {
    if (!font)
        return 0;
    uint32_t units = 0;
    VFontTableAt(font, font->headOffset, font->headLength).U16(18, &units);
    return int32_t(units);
}

int64_t VTrueTypeFont::GlyphOffset(const VTrueTypeFont *font, int32_t glyph, int32_t *length) {
    if (length)
        *length = 0;
    if (!font || !VFontGlyphKnown(font, glyph))
        return -1;
    VFontTable loca = VFontTableAt(font, font->locaOffset, font->locaLength);
    VFontTable glyf = VFontTableAt(font, font->glyfOffset, font->glyfLength);
    if (loca.length == 0 || glyf.length == 0)
        return -1;
    uint32_t start = 0;
    uint32_t end = 0;
    if (font->locaFormat == 0) {
        if (!loca.U16(2 * uint64_t(glyph), &start) || !loca.U16(2 * uint64_t(glyph) + 2, &end))
            return -1;
        start *= 2;
        end *= 2;
    } else if (font->locaFormat == 1) {
        if (!loca.U32(4 * uint64_t(glyph), &start) || !loca.U32(4 * uint64_t(glyph) + 4, &end))
            return -1;
    } else {
        return -1;
    }
    if (end <= start || end > glyf.length)
        return -1;
    if (length)
        *length = int32_t(end - start);
    return int64_t(font->glyfOffset) + start;
}

int32_t VTrueTypeFont::GlyphPoints(const VTrueTypeFont *font, int32_t glyph, VGlyphPoint **points,
                                   int32_t depth) {
    if (points)
        *points = nullptr;
    if (!font || !points || depth < 0 || depth > kVTrueTypeMaxDepth)
        return 0;
    PointArray array = {nullptr, 0, 0};
    OutlineWork work = {0};
    if (!GlyphOutline(font, glyph, depth, &work, &array) || array.count == 0) {
        VFree(array.points);
        return 0;
    }
    *points = array.points;
    return array.count;
}
