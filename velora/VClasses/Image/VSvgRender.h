// VRenderSvg, the drawing road of the image decode entry: it rasterises a small subset of SVG (rect, circle,
// ellipse, line, polyline, polygon and path, each with a flat fill and an anti-aliased round-capped stroke) into
// an RGBA8 picture. It makes one pass over the text, one tag at a time, with no element tree: only the root
// svg element's paint attributes act as defaults for every shape, and there are no transforms, styles, text,
// gradients or references. Point lists and crossing lists are fixed arrays on the stack; the canvas is the only
// allocation. Every drawn shape spends from a budget of pixel tests, so a small hostile file cannot hold the
// calling thread for long: when the budget runs out, drawing stops and what is drawn is the answer.
//
// The supporting functions are declared here so that tests can pin each step on its own.
#pragma once

#include <cstdint>

#include "velora/VClasses/Base/VBuffer.h"

// VSvgColor is a flat paint: non-premultiplied 8-bit channels, and |none| set when the paint draws nothing.
struct VSvgColor {
    uint8_t r;
    uint8_t g;
    uint8_t b;
    uint8_t a;
    bool none;
};

// VSvgPoint is one point in canvas units (pixel centres sit at integer + 0.5).
struct VSvgPoint {
    float x;
    float y;
};

// kVSvgMaxCanvasSide is the largest canvas width or height.
constexpr int kVSvgMaxCanvasSide = 2048;
// kVSvgMaxPathPoints caps the point list of one path subpath; further points are dropped.
constexpr int kVSvgMaxPathPoints = 512;
// kVSvgMaxPolyPoints caps the points read from a polygon's or polyline's "points" attribute.
constexpr int kVSvgMaxPolyPoints = 256;
// kVSvgEllipsePoints is the number of points on a flattened circle or ellipse.
constexpr int kVSvgEllipsePoints = 48;
// kVSvgMaxRowCrossings caps the edge crossings one fill row uses.
constexpr int kVSvgMaxRowCrossings = 256;
// kVSvgMinBudget is the smallest pixel-test budget of one render; larger canvases get kVSvgBudgetPerPixel tests
// per canvas pixel. An ordinary icon spends a few percent of it.
constexpr int64_t kVSvgMinBudget = int64_t{1} << 24;
constexpr int64_t kVSvgBudgetPerPixel = 64;

// Rendering.

// VRenderSvg rasterises the |length| bytes of SVG text at |bytes| into a fresh canvas of 1 to 2048 pixels each
// way, RGBA8 non-premultiplied, rows top to bottom, transparent black where nothing is drawn. It returns true
// and writes the canvas size to |width| and |height| and the pixels to |rgba|. It returns false, leaving the
// outputs untouched, for a null argument, fewer than 15 or more than 2^30 bytes, no "<svg" start tag or no end
// to it, or a failed canvas allocation. Unknown elements, attributes, numbers and colours are skipped or fall
// back to defaults; a document with nothing drawable gives a transparent canvas and true. Safe from any thread.
bool VRenderSvg(const uint8_t *bytes, int32_t length, int32_t *width, int32_t *height, VBuffer *rgba);

// Reading the text.

// VSvgFindAttr looks in the tag text [tagStart, tagEnd) for the attribute |name| (lower case; matched in any
// case) where it starts the text or follows a space, tab, CR or LF, and is followed by optional spaces or tabs,
// "=", optional spaces or tabs and a quote (" or '). It returns true with the value (up to the same quote, or
// the tag end) in |valueStart| and |valueLength|; false when no occurrence has that shape.
bool VSvgFindAttr(const char *tagStart, const char *tagEnd, const char *name, const char **valueStart,
                  int *valueLength);

// VSvgNumberAttr returns the number of attribute |name| of the tag [tagStart, tagEnd), or |fallback| when the
// attribute is absent or empty. Separators (spaces, tabs, CR, LF, commas) are skipped, then an optional sign,
// digits, an optional fraction; letters and "%" after it are ignored (10px reads 10, 100% reads 100). There
// is no exponent; fraction digits after the 17th are ignored. A value without digits reads 0. Values beyond the
// float range come back as +-infinity.
float VSvgNumberAttr(const char *tagStart, const char *tagEnd, const char *name, float fallback);

// VSvgNextNumber reads one number of path data at |*cursor| (never past |end|) as VSvgNumberAttr does, except
// that a letter after it is left for the caller (it is the next command); "%" signs are skipped. It advances
// |*cursor| past what it read and returns 0 without moving it when no digits follow the separators.
float VSvgNextNumber(const char **cursor, const char *end);

// VSvgParseColor reads the |length| bytes at |text| as a paint, spaces and tabs at both ends trimmed: "none"
// (any case), "#rgb", "#rrggbb" (further characters ignored) or a named colour (any case; red, green and the
// others are this system's palette, not the web's). Anything else, including rgb() notation, gives |fallback|.
// Parsed colours are opaque. The answer is also written to |out| when it is not null.
VSvgColor VSvgParseColor(VSvgColor *out, const char *text, int length, VSvgColor fallback);

// VSvgHexDigit returns the value 0 to 15 of a hexadecimal digit in either case, or -1.
int VSvgHexDigit(char c);

// VSvgNameEquals tells whether the |n| bytes at |text| spell |name| (lower case) in any case, whole.
bool VSvgNameEquals(const char *text, const char *name, int n);

// Drawing. The canvas is |width| x |height| RGBA8 pixels. |budget|, when not null, is the render's remaining
// count of pixel tests: each call spends from it and draws nothing further once it is spent (it is then 0).

// VSvgFillPolygon fills the |count| points as a polygon under the even-odd rule, without anti-aliasing, at
// each pixel whose centre lies inside. Nothing for a none colour, fewer than 3 points, or any coordinate that
// is NaN or not strictly between -1e30 and 1e30.
void VSvgFillPolygon(uint8_t *canvas, int width, int height, const VSvgPoint *points, int count,
                     VSvgColor color, int64_t *budget = nullptr);

// VSvgStrokeSegment draws the segment (x0, y0)-(x1, y1) with round caps and radius |halfWidth| (at most
// width + height), anti-aliased over one pixel at the edge. Nothing for a none colour, a radius not above 0, or
// a NaN or out-of-range (+-1e30) coordinate or radius.
void VSvgStrokeSegment(uint8_t *canvas, int width, int height, float x0, float y0, float x1, float y1,
                       float halfWidth, VSvgColor color, int64_t *budget = nullptr);

// VSvgPathState is the point list of one path subpath with the paints it is drawn with.
struct VSvgPathState {
    uint8_t *canvas;
    int width;
    int height;
    VSvgColor fill;
    VSvgColor stroke;
    float halfWidth;
    int64_t *budget;
    int count;
    VSvgPoint points[kVSvgMaxPathPoints];
};

// VSvgFlushPath draws the state's points and empties the list: with at least 3 points, the fill (an open
// subpath filled as if closed); every consecutive pair stroked; when |closed|, also the last point back to the
// first.
void VSvgFlushPath(VSvgPathState *path, bool closed);

// VSvgBlendPixel blends |color| with |coverage| (clipped to 1) over pixel (x, y) as non-premultiplied
// source-over. Nothing outside the canvas, for a none colour or for a coverage not above 0.
void VSvgBlendPixel(uint8_t *canvas, int width, int height, int x, int y, VSvgColor color, float coverage);
