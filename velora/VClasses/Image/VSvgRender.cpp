// The small SVG rasteriser behind the image decode entry. The root tag fixes the canvas and the default paints;
// then each shape tag is read and drawn as soon as it is seen. Every shape becomes a list of canvas points in a
// VSvgPathState and is drawn by VSvgFlushPath: an even-odd scanline fill without anti-aliasing and a chain of
// round-capped segments whose edge is anti-aliased by distance. All arithmetic on coordinates is done in
// floating point and clamped there before any conversion to an integer, because the numbers come from the file.
#include "velora/VClasses/Image/VSvgRender.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <utility>

#include "velora/VClasses/Base/VHexDigit.h"
#include "velora/VClasses/Image/VImageLimits.h"

namespace {

// kMinDocumentLength is the shortest text that can hold an svg element with something in it.
constexpr int kMinDocumentLength = 15;
// kDefaultSide is the canvas side used when neither a size nor a viewBox gives one, and the side small
// drawings are scaled up to; kLargestUnscaledSide is the side large drawings are scaled down to.
constexpr float kDefaultSide = 256.0f;
constexpr float kLargestUnscaledSide = 1024.0f;
// kCoordinateLimit bounds the canvas coordinates the fill and stroke accept; beyond it the products of the
// interpolation and distance steps would lose all precision.
constexpr float kCoordinateLimit = 1e30f;
// kDefaultStrokeWidth is the stroke width, in user units, of a root that states none.
constexpr float kDefaultStrokeWidth = 1.5f;
// kQuadraticSteps and kCubicSteps are the points a flattened quadratic or cubic curve adds.
constexpr int kQuadraticSteps = 8;
constexpr int kCubicSteps = 10;

constexpr VSvgColor kNoPaint = {0, 0, 0, 0, true};
// kDefaultFill is the fill of shapes in a root without its own fill (and the colour "currentcolor").
constexpr VSvgColor kDefaultFill = {0x33, 0x41, 0x55, 255, false};

struct NamedColor {
    const char *name;
    uint32_t rgb;
};

// The colour names this renderer knows. They are the system's own palette (the same tones the editor's icons
// use), not the web's colour keywords; hex colours give any other tone.
constexpr NamedColor kNamedColors[] = {
    {"black", 0x000000},  {"white", 0xFFFFFF},  {"red", 0xEF4444},  {"green", 0x22C55E},
    {"blue", 0x3B82F6},   {"yellow", 0xFACC15}, {"orange", 0xF97316}, {"purple", 0xA855F7},
    {"cyan", 0x06B6D4},   {"gray", 0x808080},   {"grey", 0x808080}, {"currentcolor", 0x334155},
};

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsSeparator(char c) { return IsSpace(c) || c == ','; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// ClampToInt converts |value| to an int in [low, high], NaN giving |low|. The clamp happens in floating point,
// so no value outside the int range (or NaN) ever reaches the conversion.
int ClampToInt(double value, int low, int high) {
    if (!(value >= low))
        return low;
    if (value >= high)
        return high;
    return static_cast<int>(value);
}

// ToFloat narrows a parsed value, giving +-infinity where it is beyond the float range (a plain narrowing of
// such a value is undefined).
float ToFloat(double value) {
    constexpr double kMax = std::numeric_limits<float>::max();
    if (value > kMax)
        return std::numeric_limits<float>::infinity();
    if (value < -kMax)
        return -std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
}

// kMaxFractionDigits is the number of fraction digits that can change a float; later ones are read and
// ignored, which also keeps the fraction's divisor finite.
constexpr int kMaxFractionDigits = 17;

// ReadNumber reads separators, an optional sign, digits and an optional fraction at |*cursor|. It returns
// false, leaving the cursor alone, when no digit is found.
bool ReadNumber(const char **cursor, const char *end, float *value) {
    const char *p = *cursor;
    while (p < end && IsSeparator(*p))
        ++p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-'))
        negative = *p++ == '-';
    bool digits = false;
    double number = 0;
    for (; p < end && IsDigit(*p); ++p) {
        number = number * 10 + (*p - '0');
        digits = true;
    }
    if (p < end && *p == '.') {
        const char *q = p + 1;
        double fraction = 0, divisor = 1;
        int used = 0;
        for (; q < end && IsDigit(*q); ++q, digits = true) {
            if (used++ >= kMaxFractionDigits)
                continue;
            fraction = fraction * 10 + (*q - '0');
            divisor *= 10;
        }
        if (digits)
            p = q;
        number += fraction / divisor;
    }
    if (!digits)
        return false;
    *cursor = p;
    *value = ToFloat(negative ? -number : number);
    return true;
}

// ReadAttributeNumber reads a number as ReadNumber does and passes over the unit letters and "%" signs
// after it.
bool ReadAttributeNumber(const char **cursor, const char *end, float *value) {
    if (!ReadNumber(cursor, end, value))
        return false;
    while (*cursor < end && (IsLetter(**cursor) || **cursor == '%'))
        ++*cursor;
    return true;
}

// ReadNumbers reads |count| path numbers into |values|; false as soon as one is missing.
bool ReadNumbers(const char **cursor, const char *end, float *values, int count) {
    for (int i = 0; i < count; ++i) {
        const char *before = *cursor;
        values[i] = VSvgNextNumber(cursor, end);
        if (*cursor == before)
            return false;
    }
    return true;
}

bool InCoordinateRange(float value) { return value > -kCoordinateLimit && value < kCoordinateLimit; }

bool PointsInRange(const VSvgPoint *points, int count) {
    for (int i = 0; i < count; ++i) {
        if (!InCoordinateRange(points[i].x) || !InCoordinateRange(points[i].y))
            return false;
    }
    return true;
}

// Spend takes |cost| pixel tests from |budget| (null: no budget). When the budget cannot pay, it is emptied
// and the answer is false: the caller draws nothing more.
bool Spend(int64_t *budget, int64_t cost) {
    if (budget == nullptr)
        return true;
    if (*budget <= 0 || *budget < cost) {
        *budget = 0;
        return false;
    }
    *budget -= cost;
    return true;
}

// CoverPixel paints pixel (x, y), inside the canvas, with |color| at full coverage. An opaque paint replaces
// the pixel, which is what the blend computes for it.
void CoverPixel(uint8_t *canvas, int width, int height, int x, int y, VSvgColor color) {
    if (color.a != 255) {
        VSvgBlendPixel(canvas, width, height, x, y, color, 1.0f);
        return;
    }
    uint8_t *pixel = canvas + (static_cast<size_t>(y) * width + x) * 4;
    pixel[0] = color.r;
    pixel[1] = color.g;
    pixel[2] = color.b;
    pixel[3] = 255;
}

// FillSpan paints pixels [first, last] of row |y| fully with |color|.
void FillSpan(uint8_t *canvas, int width, int height, int y, int first, int last, VSvgColor color) {
    for (int x = first; x <= last; ++x)
        CoverPixel(canvas, width, height, x, y, color);
}

// Capsule is a stroked segment: the points within |reach| of the segment from (x0, y0) to (x0 + dx, y0 + dy).
// Worked in double: the ends may lie far outside the canvas, where float squares would overflow.
struct Capsule {
    double x0;
    double y0;
    double dx;
    double dy;
    double lengthSquared;
    double reach;
};

// WidenToDisc widens [*low, *high] by the slice at height |h| above its centre of a disc around x = |cx|.
void WidenToDisc(double cx, double h, double radius, double *low, double *high) {
    const double halfChord = radius * radius - h * h;
    if (halfChord < 0)
        return;
    const double w = std::sqrt(halfChord);
    *low = std::min(*low, cx - w);
    *high = std::max(*high, cx + w);
}

// Between narrows [*low, *high] to the u with from <= u * slope + offset <= to; false when nothing is left.
bool Between(double slope, double offset, double from, double to, double *low, double *high) {
    if (slope == 0)
        return offset >= from && offset <= to;
    double a = (from - offset) / slope, b = (to - offset) / slope;
    if (a > b)
        std::swap(a, b);
    *low = std::max(*low, a);
    *high = std::min(*high, b);
    return *low <= *high;
}

// CapsuleRow returns in [*low, *high] the x range where the line y = |py| crosses the capsule (the round ends
// and the band between them); false when it misses it. The capsule is convex, so the pieces join up.
bool CapsuleRow(const Capsule &c, double py, double *low, double *high) {
    const double h = py - c.y0;
    *low = std::numeric_limits<double>::infinity();
    *high = -*low;
    WidenToDisc(c.x0, h, c.reach, low, high);
    WidenToDisc(c.x0 + c.dx, h - c.dy, c.reach, low, high);
    if (c.lengthSquared > 1e-6) {
        // With u = x - x0: the projection 0 <= u dx + h dy <= |d|^2 and the distance |u dy - h dx| <= reach |d|.
        const double band = c.reach * std::sqrt(c.lengthSquared);
        double u0 = -std::numeric_limits<double>::infinity(), u1 = -u0;
        if (Between(c.dx, h * c.dy, 0, c.lengthSquared, &u0, &u1) && Between(c.dy, -h * c.dx, -band, band, &u0, &u1)) {
            *low = std::min(*low, c.x0 + u0);
            *high = std::max(*high, c.x0 + u1);
        }
    }
    return *low <= *high;
}

// StrokeRow blends the capsule into the pixels [first, last] of row |y| by their centres' distance to it.
void StrokeRow(uint8_t *canvas, int width, int height, const Capsule &c, int y, int first, int last,
               VSvgColor color) {
    const double py = y + 0.5 - c.y0;
    const double reachSquared = c.reach * c.reach;
    // Within reach - 1 the coverage is whole, which needs neither the square root nor the blend.
    const double whole = c.reach >= 1 ? (c.reach - 1) * (c.reach - 1) : -1;
    for (int x = first; x <= last; ++x) {
        const double px = x + 0.5 - c.x0;
        double t = 0;
        if (c.lengthSquared > 1e-6)
            t = std::clamp((px * c.dx + py * c.dy) / c.lengthSquared, 0.0, 1.0);
        const double ex = px - t * c.dx, ey = py - t * c.dy;
        const double distanceSquared = ex * ex + ey * ey;
        if (distanceSquared >= reachSquared)
            continue;
        if (distanceSquared <= whole) {
            CoverPixel(canvas, width, height, x, y, color);
            continue;
        }
        const double coverage = c.reach - std::sqrt(distanceSquared);
        VSvgBlendPixel(canvas, width, height, x, y, color, static_cast<float>(std::min(coverage, 1.0)));
    }
}

// RowCrossings collects, sorted, the x where the polygon's edges cross the horizontal line |yc|.
int RowCrossings(const VSvgPoint *points, int count, float yc, float *crossings) {
    int found = 0;
    for (int i = 0; i < count && found < kVSvgMaxRowCrossings; ++i) {
        const VSvgPoint &a = points[i == 0 ? count - 1 : i - 1];
        const VSvgPoint &b = points[i];
        if ((a.y < yc) == (b.y < yc))
            continue;
        // In double: both factors may reach 1e30, and the crossing lies between a.x and b.x.
        const double t = (double(yc) - a.y) / (double(b.y) - a.y);
        crossings[found++] = static_cast<float>(a.x + t * (double(b.x) - a.x));
    }
    std::sort(crossings, crossings + found);
    return found;
}

// Mapping takes user coordinates to canvas coordinates.
struct Mapping {
    float minX;
    float minY;
    float sx;
    float sy;
};

VSvgPoint MapPoint(const Mapping &map, float x, float y) { return {(x - map.minX) * map.sx, (y - map.minY) * map.sy}; }

// Scene is one render: the canvas, the mapping and the root's default paints.
struct Scene {
    uint8_t *canvas;
    int width;
    int height;
    Mapping map;
    float strokeScale;
    VSvgColor rootFill;
    VSvgColor rootStroke;
    float rootStrokeWidth;
    int64_t budget;
};

// Tag is the text of one tag, from its "<" to its ">".
struct Tag {
    const char *start;
    const char *end;
};

float Number(const Tag &tag, const char *name) { return VSvgNumberAttr(tag.start, tag.end, name, 0.0f); }

// AttributeColor parses attribute |name| with |fallback|, or answers |fallback| when the tag lacks it.
VSvgColor AttributeColor(const Tag &tag, const char *name, VSvgColor fallback) {
    const char *value = nullptr;
    int length = 0;
    if (!VSvgFindAttr(tag.start, tag.end, name, &value, &length))
        return fallback;
    return VSvgParseColor(nullptr, value, length, fallback);
}

// StartShape prepares the point list of one shape with the shape's own paints, the root's as defaults.
void StartShape(Scene *scene, const Tag &tag, VSvgPathState *path) {
    path->canvas = scene->canvas;
    path->width = scene->width;
    path->height = scene->height;
    path->fill = AttributeColor(tag, "fill", scene->rootFill);
    path->stroke = AttributeColor(tag, "stroke", scene->rootStroke);
    path->halfWidth =
        VSvgNumberAttr(tag.start, tag.end, "stroke-width", scene->rootStrokeWidth) * scene->strokeScale / 2;
    path->budget = &scene->budget;
    path->count = 0;
}

void Append(VSvgPathState *path, VSvgPoint point) {
    if (path->count < kVSvgMaxPathPoints)
        path->points[path->count++] = point;
}

void DrawRect(Scene *scene, const Tag &tag) {
    const float x = Number(tag, "x"), y = Number(tag, "y");
    const float w = Number(tag, "width"), h = Number(tag, "height");
    if (!(w * scene->map.sx > 0) || !(h * scene->map.sy > 0))
        return;
    VSvgPathState path;
    StartShape(scene, tag, &path);
    Append(&path, MapPoint(scene->map, x, y));
    Append(&path, MapPoint(scene->map, x + w, y));
    Append(&path, MapPoint(scene->map, x + w, y + h));
    Append(&path, MapPoint(scene->map, x, y + h));
    VSvgFlushPath(&path, true);
}

void DrawEllipse(Scene *scene, const Tag &tag, bool circle) {
    const VSvgPoint centre = MapPoint(scene->map, Number(tag, "cx"), Number(tag, "cy"));
    const float rx = circle ? Number(tag, "r") : Number(tag, "rx");
    const float ry = circle ? rx : Number(tag, "ry");
    const float radiusX = rx * scene->map.sx, radiusY = ry * scene->map.sy;
    if (!(radiusX > 0) || !(radiusY > 0))
        return;
    VSvgPathState path;
    StartShape(scene, tag, &path);
    for (int j = 0; j < kVSvgEllipsePoints; ++j) {
        const double angle = j * 2 * std::numbers::pi / kVSvgEllipsePoints;
        Append(&path, {static_cast<float>(std::cos(angle) * radiusX + centre.x),
                       static_cast<float>(std::sin(angle) * radiusY + centre.y)});
    }
    VSvgFlushPath(&path, true);
}

void DrawLine(Scene *scene, const Tag &tag) {
    VSvgPathState path;
    StartShape(scene, tag, &path);
    path.fill = kNoPaint;
    Append(&path, MapPoint(scene->map, Number(tag, "x1"), Number(tag, "y1")));
    Append(&path, MapPoint(scene->map, Number(tag, "x2"), Number(tag, "y2")));
    VSvgFlushPath(&path, false);
}

// DrawPoly draws a polygon (closed and filled from 3 points) or a polyline (open, never filled).
void DrawPoly(Scene *scene, const Tag &tag, bool polygon) {
    VSvgPathState path;
    StartShape(scene, tag, &path);
    if (!polygon)
        path.fill = kNoPaint;
    const char *value = nullptr;
    int length = 0;
    if (VSvgFindAttr(tag.start, tag.end, "points", &value, &length)) {
        const char *end = value + length;
        float x = 0, y = 0;
        while (path.count < kVSvgMaxPolyPoints && ReadAttributeNumber(&value, end, &x) &&
               ReadAttributeNumber(&value, end, &y))
            Append(&path, MapPoint(scene->map, x, y));
    }
    VSvgFlushPath(&path, polygon && path.count >= 3);
}

// PathCursor is the reading state of path data: the current command, current point and subpath start, in
// user units.
struct PathCursor {
    char command;
    float x;
    float y;
    float startX;
    float startY;
};

void AppendUser(const Scene &scene, VSvgPathState *path, double x, double y) {
    Append(path, MapPoint(scene.map, static_cast<float>(x), static_cast<float>(y)));
}

void AppendQuadratic(const Scene &scene, VSvgPathState *path, const PathCursor &at, const float *v) {
    for (int i = 1; i <= kQuadraticSteps; ++i) {
        const double t = double(i) / kQuadraticSteps, u = 1 - t;
        AppendUser(scene, path, u * u * at.x + 2 * u * t * v[0] + t * t * v[2],
                   u * u * at.y + 2 * u * t * v[1] + t * t * v[3]);
    }
}

void AppendCubic(const Scene &scene, VSvgPathState *path, const PathCursor &at, const float *v) {
    for (int i = 1; i <= kCubicSteps; ++i) {
        const double t = double(i) / kCubicSteps, u = 1 - t;
        AppendUser(scene, path, u * u * u * at.x + 3 * u * u * t * v[0] + 3 * u * t * t * v[2] + t * t * t * v[4],
                   u * u * u * at.y + 3 * u * u * t * v[1] + 3 * u * t * t * v[3] + t * t * t * v[5]);
    }
}

// CommandArity is the count of numbers one step of |command| reads (any unknown command drops one number).
int CommandArity(char command) {
    switch (Lower(command)) {
    case 'z':
        return 0;
    case 'h':
    case 'v':
        return 1;
    case 'm':
    case 'l':
        return 2;
    case 'q':
        return 4;
    case 'c':
        return 6;
    default:
        return 1;
    }
}

// MakeAbsolute adds the current point to the |count| numbers a relative command read: x to the even ones and
// y to the odd ones, except that h reads only an x and v only a y.
void MakeAbsolute(char command, const PathCursor &at, float *v, int count) {
    for (int i = 0; i < count; ++i) {
        const bool isY = command == 'v' || (command != 'h' && i % 2 == 1);
        v[i] += isY ? at.y : at.x;
    }
}

// PathStep performs one step of the current command at |*p|. A step whose numbers are cut short does nothing
// (the numbers it did read are passed over).
void PathStep(const Scene &scene, VSvgPathState *path, PathCursor *at, const char **p, const char *end) {
    float v[6];
    const char command = at->command;
    const int arity = CommandArity(command);
    if (!ReadNumbers(p, end, v, arity))
        return;
    if (command >= 'a' && command <= 'z')
        MakeAbsolute(command, *at, v, arity);
    switch (Lower(command)) {
    case 'z':
        VSvgFlushPath(path, true);
        at->x = at->startX;
        at->y = at->startY;
        at->command = 0;
        return;
    case 'm':
        if (path->count > 0)
            VSvgFlushPath(path, false);
        at->startX = v[0];
        at->startY = v[1];
        at->command = command == 'm' ? 'l' : 'L';
        break;
    case 'l':
        break;
    case 'h':
        v[1] = at->y;
        break;
    case 'v':
        v[1] = v[0];
        v[0] = at->x;
        break;
    case 'q':
        AppendQuadratic(scene, path, *at, v);
        at->x = v[2];
        at->y = v[3];
        return;
    case 'c':
        AppendCubic(scene, path, *at, v);
        at->x = v[4];
        at->y = v[5];
        return;
    default:
        return; // the number is dropped
    }
    at->x = v[0];
    at->y = v[1];
    AppendUser(scene, path, v[0], v[1]);
}

void DrawPath(Scene *scene, const Tag &tag) {
    const char *data = nullptr;
    int length = 0;
    if (!VSvgFindAttr(tag.start, tag.end, "d", &data, &length))
        return;
    VSvgPathState path;
    StartShape(scene, tag, &path);
    PathCursor at = {0, 0, 0, 0, 0};
    const char *p = data, *end = data + length;
    while (p < end && scene->budget > 0) {
        const char *before = p;
        while (p < end && IsSeparator(*p))
            ++p;
        if (p < end && IsLetter(*p))
            at.command = *p++;
        PathStep(*scene, &path, &at, &p, end);
        if (p == before)
            break;
    }
    if (path.count > 0)
        VSvgFlushPath(&path, false);
}

void DrawElement(Scene *scene, const Tag &tag) {
    const char *name = tag.start + 1;
    const char *nameEnd = name;
    while (nameEnd < tag.end && !IsSpace(*nameEnd) && *nameEnd != '/')
        ++nameEnd;
    const int n = static_cast<int>(nameEnd - name);
    if (VSvgNameEquals(name, "rect", n))
        DrawRect(scene, tag);
    else if (VSvgNameEquals(name, "circle", n))
        DrawEllipse(scene, tag, true);
    else if (VSvgNameEquals(name, "ellipse", n))
        DrawEllipse(scene, tag, false);
    else if (VSvgNameEquals(name, "line", n))
        DrawLine(scene, tag);
    else if (VSvgNameEquals(name, "polyline", n))
        DrawPoly(scene, tag, false);
    else if (VSvgNameEquals(name, "polygon", n))
        DrawPoly(scene, tag, true);
    else if (VSvgNameEquals(name, "path", n))
        DrawPath(scene, tag);
}

// DrawElements scans the text after the root tag one tag at a time until the text, or the budget, runs out.
void DrawElements(Scene *scene, const char *p, const char *end) {
    while (p < end && scene->budget > 0) {
        const char *open = static_cast<const char *>(std::memchr(p, '<', static_cast<size_t>(end - p)));
        if (open == nullptr)
            return;
        const char *close = static_cast<const char *>(std::memchr(open + 1, '>', static_cast<size_t>(end - open - 1)));
        if (close == nullptr)
            return;
        p = close + 1;
        // End tags, comments, declarations and processing instructions end at their first ">".
        if (open[1] == '/' || open[1] == '!' || open[1] == '?')
            continue;
        DrawElement(scene, {open, close});
    }
}

// FindRootTag returns the first "<svg" (any case) with at least 4 bytes from its "<", or null.
const char *FindRootTag(const char *text, const char *end) {
    for (const char *p = text; end - p >= 4; ++p) {
        p = static_cast<const char *>(std::memchr(p, '<', static_cast<size_t>(end - p)));
        if (p == nullptr || end - p < 4)
            return nullptr;
        if (VSvgNameEquals(p + 1, "svg", 3))
            return p;
    }
    return nullptr;
}

// CanvasSide is the canvas side for a drawing side |side| scaled by |scale|, rounded and clamped.
int CanvasSide(float side, float scale) { return ClampToInt(side * scale + 0.5f, 1, kVSvgMaxCanvasSide); }

// SizeCanvas reads the root's viewBox, width and height and fixes the canvas size and the mapping.
void SizeCanvas(const Tag &root, Scene *scene) {
    float box[4] = {0, 0, 0, 0};
    const char *value = nullptr;
    int length = 0;
    if (VSvgFindAttr(root.start, root.end, "viewbox", &value, &length)) {
        const char *end = value + length;
        for (int i = 0; i < 4 && ReadAttributeNumber(&value, end, &box[i]); ++i) {
        }
    }
    float viewWidth = box[2], viewHeight = box[3];
    float w = VSvgNumberAttr(root.start, root.end, "width", viewWidth > 0 ? viewWidth : kDefaultSide);
    float h = VSvgNumberAttr(root.start, root.end, "height", viewHeight > 0 ? viewHeight : kDefaultSide);
    if (!(viewWidth > 0))
        viewWidth = w > 0 ? w : kDefaultSide;
    if (!(viewHeight > 0))
        viewHeight = h > 0 ? h : kDefaultSide;
    if (!(w > 0))
        w = viewWidth;
    if (!(h > 0))
        h = viewHeight;
    const float largest = std::max(w, h);
    float scale = 1;
    if (largest < kDefaultSide)
        scale = kDefaultSide / largest;
    else if (largest > kLargestUnscaledSide)
        scale = kLargestUnscaledSide / largest;
    scene->width = CanvasSide(w, scale);
    scene->height = CanvasSide(h, scale);
    scene->map = {box[0], box[1], scene->width / viewWidth, scene->height / viewHeight};
    scene->strokeScale = (scene->map.sx + scene->map.sy) / 2;
}

void ReadRootPaint(const Tag &root, Scene *scene) {
    scene->rootFill = AttributeColor(root, "fill", kDefaultFill);
    scene->rootStroke = AttributeColor(root, "stroke", kNoPaint);
    scene->rootStrokeWidth = VSvgNumberAttr(root.start, root.end, "stroke-width", kDefaultStrokeWidth);
}

} // namespace

bool VRenderSvg(const uint8_t *bytes, int32_t length, int32_t *width, int32_t *height, VBuffer *rgba) {
    if (bytes == nullptr || width == nullptr || height == nullptr || rgba == nullptr ||
        length < kMinDocumentLength || length > kVImageMaxInputBytes)
        return false;
    const char *text = reinterpret_cast<const char *>(bytes);
    const char *end = text + length;
    const char *root = FindRootTag(text, end);
    if (root == nullptr)
        return false;
    const char *rootEnd = static_cast<const char *>(std::memchr(root, '>', static_cast<size_t>(end - root)));
    if (rootEnd == nullptr)
        return false;
    const Tag rootTag = {root, rootEnd};
    Scene scene;
    SizeCanvas(rootTag, &scene);
    const int64_t pixels = int64_t{scene.width} * scene.height;
    VBuffer canvas(static_cast<int>(pixels * 4));
    if (canvas.GetSize() != pixels * 4)
        return false;
    scene.canvas = canvas.Data();
    scene.budget = std::max(kVSvgMinBudget, kVSvgBudgetPerPixel * pixels);
    ReadRootPaint(rootTag, &scene);
    DrawElements(&scene, rootEnd + 1, end);
    *width = scene.width;
    *height = scene.height;
    *rgba = std::move(canvas);
    return true;
}

bool VSvgFindAttr(const char *tagStart, const char *tagEnd, const char *name, const char **valueStart,
                  int *valueLength) {
    const int n = static_cast<int>(std::strlen(name));
    for (const char *p = tagStart; tagEnd - p > n; ++p) {
        if ((p != tagStart && !IsSpace(p[-1])) || !VSvgNameEquals(p, name, n))
            continue;
        const char *q = p + n;
        while (q < tagEnd && IsBlank(*q))
            ++q;
        if (q == tagEnd || *q++ != '=')
            continue;
        while (q < tagEnd && IsBlank(*q))
            ++q;
        if (q == tagEnd || (*q != '"' && *q != '\''))
            continue;
        const char quote = *q++;
        const char *close = static_cast<const char *>(std::memchr(q, quote, static_cast<size_t>(tagEnd - q)));
        *valueStart = q;
        *valueLength = static_cast<int>((close != nullptr ? close : tagEnd) - q);
        return true;
    }
    return false;
}

float VSvgNumberAttr(const char *tagStart, const char *tagEnd, const char *name, float fallback) {
    const char *value = nullptr;
    int length = 0;
    if (!VSvgFindAttr(tagStart, tagEnd, name, &value, &length) || length == 0)
        return fallback;
    float number = 0;
    return ReadAttributeNumber(&value, value + length, &number) ? number : 0.0f;
}

float VSvgNextNumber(const char **cursor, const char *end) {
    float number = 0;
    if (!ReadNumber(cursor, end, &number))
        return 0;
    while (*cursor < end && **cursor == '%')
        ++*cursor;
    return number;
}

VSvgColor VSvgParseColor(VSvgColor *out, const char *text, int length, VSvgColor fallback) {
    VSvgColor color = fallback;
    while (length > 0 && IsBlank(*text)) {
        ++text;
        --length;
    }
    while (length > 0 && IsBlank(text[length - 1]))
        --length;
    if (VSvgNameEquals(text, "none", length)) {
        color = kNoPaint;
    } else if (length > 0 && text[0] == '#') {
        int digits[6];
        const int count = length - 1 == 3 ? 3 : 6;
        bool valid = length - 1 >= 3 && (length - 1 == 3 || length - 1 >= 6);
        for (int i = 0; valid && i < count; ++i)
            valid = (digits[i] = VSvgHexDigit(text[1 + i])) >= 0;
        if (valid && count == 3)
            color = {uint8_t(digits[0] * 17), uint8_t(digits[1] * 17), uint8_t(digits[2] * 17), 255, false};
        else if (valid)
            color = {uint8_t(digits[0] * 16 + digits[1]), uint8_t(digits[2] * 16 + digits[3]),
                     uint8_t(digits[4] * 16 + digits[5]), 255, false};
    } else {
        for (const NamedColor &named : kNamedColors) {
            if (VSvgNameEquals(text, named.name, length))
                color = {uint8_t(named.rgb >> 16), uint8_t(named.rgb >> 8), uint8_t(named.rgb), 255, false};
        }
    }
    if (out != nullptr)
        *out = color;
    return color;
}

int VSvgHexDigit(char c) { return VHexDigitValue(static_cast<unsigned char>(c)); }

bool VSvgNameEquals(const char *text, const char *name, int n) {
    for (int i = 0; i < n; ++i) {
        if (name[i] == '\0' || Lower(text[i]) != name[i])
            return false;
    }
    return name[n] == '\0';
}

void VSvgFillPolygon(uint8_t *canvas, int width, int height, const VSvgPoint *points, int count,
                     VSvgColor color, int64_t *budget) {
    if (color.none || count < 3 || canvas == nullptr || width <= 0 || height <= 0 || !PointsInRange(points, count))
        return;
    float minY = points[0].y, maxY = points[0].y;
    for (int i = 1; i < count; ++i) {
        minY = std::min(minY, points[i].y);
        maxY = std::max(maxY, points[i].y);
    }
    if (maxY < 0 || minY >= static_cast<float>(height))
        return;
    const int firstRow = ClampToInt(minY, 0, height - 1), lastRow = ClampToInt(maxY, 0, height - 1);
    float crossings[kVSvgMaxRowCrossings];
    for (int row = firstRow; row <= lastRow; ++row) {
        if (!Spend(budget, count))
            return;
        const int found = RowCrossings(points, count, static_cast<float>(row) + 0.5f, crossings);
        for (int i = 0; i + 1 < found; i += 2) {
            const float left = crossings[i] + 0.5f, right = crossings[i + 1] - 0.5f;
            if (right < 0 || left >= static_cast<float>(width))
                continue;
            const int first = ClampToInt(left, 0, width - 1), last = ClampToInt(right, 0, width - 1);
            if (first > last)
                continue;
            if (!Spend(budget, last - first + 1))
                return;
            FillSpan(canvas, width, height, row, first, last, color);
        }
    }
}

void VSvgStrokeSegment(uint8_t *canvas, int width, int height, float x0, float y0, float x1, float y1,
                       float halfWidth, VSvgColor color, int64_t *budget) {
    if (color.none || canvas == nullptr || width <= 0 || height <= 0 || !(halfWidth > 0) ||
        !InCoordinateRange(halfWidth) || !InCoordinateRange(x0) || !InCoordinateRange(y0) ||
        !InCoordinateRange(x1) || !InCoordinateRange(y1))
        return;
    const float radius = std::min(halfWidth, static_cast<float>(width + height));
    const float grow = radius + 1.5f;
    const float left = std::min(x0, x1) - grow, right = std::max(x0, x1) + grow;
    const float top = std::min(y0, y1) - grow, bottom = std::max(y0, y1) + grow;
    if (right < 0 || bottom < 0 || left >= static_cast<float>(width) || top >= static_cast<float>(height))
        return;
    const int boxLeft = ClampToInt(left, 0, width - 1), boxRight = ClampToInt(right, 0, width - 1);
    const int boxTop = ClampToInt(top, 0, height - 1), boxBottom = ClampToInt(bottom, 0, height - 1);
    // The budget pays for the whole box, whatever part of it the capsule's rows narrow the work to.
    if (!Spend(budget, int64_t{boxRight - boxLeft + 1} * (boxBottom - boxTop + 1)))
        return;
    const double dx = double(x1) - x0, dy = double(y1) - y0;
    const Capsule capsule = {x0, y0, dx, dy, dx * dx + dy * dy, double(radius) + 0.5};
    for (int y = boxTop; y <= boxBottom; ++y) {
        double low = 0, high = 0;
        if (!CapsuleRow(capsule, y + 0.5, &low, &high))
            continue;
        // Pixel centres x + 0.5 in [low, high], with a pixel to spare on each side against rounding.
        const int first = ClampToInt(std::floor(low - 0.5), boxLeft, boxRight);
        const int last = ClampToInt(std::ceil(high - 0.5), boxLeft, boxRight);
        StrokeRow(canvas, width, height, capsule, y, first, last, color);
    }
}

void VSvgFlushPath(VSvgPathState *path, bool closed) {
    const int n = path->count;
    const VSvgPoint *p = path->points;
    const auto stroke = [path](const VSvgPoint &from, const VSvgPoint &to) {
        VSvgStrokeSegment(path->canvas, path->width, path->height, from.x, from.y, to.x, to.y, path->halfWidth,
                          path->stroke, path->budget);
    };
    VSvgFillPolygon(path->canvas, path->width, path->height, p, n, path->fill, path->budget);
    for (int i = 1; i < n; ++i)
        stroke(p[i - 1], p[i]);
    if (closed && n >= 2)
        stroke(p[n - 1], p[0]);
    path->count = 0;
}

void VSvgBlendPixel(uint8_t *canvas, int width, int height, int x, int y, VSvgColor color, float coverage) {
    if (canvas == nullptr || x < 0 || y < 0 || x >= width || y >= height || color.none || !(coverage > 0))
        return;
    uint8_t *pixel = canvas + (static_cast<size_t>(y) * width + x) * 4;
    const float e = color.a / 255.0f * std::min(coverage, 1.0f);
    if (pixel[3] == 0) {
        // Over nothing the formula below gives the source colour and alpha e (the quotient lies within a few
        // units in the last place of the source, which the rounding absorbs); this is the common case of strokes
        // drawn on a clear canvas.
        if (e <= 1e-5f)
            return;
        pixel[0] = color.r;
        pixel[1] = color.g;
        pixel[2] = color.b;
        pixel[3] = static_cast<uint8_t>(e * 255 + 0.5f);
        return;
    }
    const float g = pixel[3] / 255.0f;
    const float a = (1 - e) * g + e;
    if (a <= 1e-5f)
        return;
    const float keep = g * (1 - e);
    const uint8_t source[3] = {color.r, color.g, color.b};
    for (int c = 0; c < 3; ++c)
        pixel[c] = static_cast<uint8_t>((pixel[c] * keep + source[c] * e) / a + 0.5f);
    pixel[3] = static_cast<uint8_t>(a * 255 + 0.5f);
}
