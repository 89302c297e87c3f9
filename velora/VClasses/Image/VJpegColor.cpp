// The JPEG reader's colour converters: the YCbCr row converter with 6-bit fixed-point coefficients (SSE2
// eight pixels at a time, a portable twin for the tail and for other processors), the per-pixel YCbCr
// converter driven by 16-bit tables and a range-limit table, and the row converters of RGB and CMYK frames
// (again SSE2 with portable twins).
//
// Both table sets are process-wide: each is built once on first use under its own lock and published through
// an atomic pointer, and neither is ever freed, so a decode still running on another thread while the process
// exits never reads released memory. A failed allocation leaves the set unbuilt and a later call tries again.
#include <atomic>

#include "velora/VClasses/Base/VAllocator.h"
#include "velora/VClasses/Base/VCpuFeatures.h"
#include "velora/VClasses/Base/VRecursiveMutex.h"
#include "velora/VClasses/Image/VJpegInternal.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// The range-limit table: 256 zeros in front of its base, then entries 0 to 1151 relative to the base.
constexpr int kRangeLimitBase = 256;
constexpr int kRangeLimitSize = 1408;

uint8_t Clamp255(int v) {
    return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

void ConvertPixelScalar(int y, int cb, int cr, uint8_t *out) {
    cb -= 128;
    cr -= 128;
    out[0] = Clamp255(y + ((90 * cr + 32) >> 6));
    out[1] = Clamp255(y - ((22 * cb + 46 * cr + 32) >> 6));
    out[2] = Clamp255(y + ((113 * cb + 32) >> 6));
    out[3] = 255;
}

void ConvertRangeScalar(const uint8_t *y, const uint8_t *cb, const uint8_t *cr, uint8_t *out, int from,
                        int to, bool halve) {
    for (int x = from; x < to; ++x) {
        const int c = halve ? x / 2 : x;
        ConvertPixelScalar(y[x], cb[c], cr[c], out + 4 * x);
    }
}

// MulDiv255 is a x b / 255 rounded to nearest, exact for a and b from 0 to 255: with t = a x b + 128, the
// quotient is (t + (t >> 8)) >> 8. Every step fits in 16 unsigned bits, so the vector form uses the same
// formula.
inline uint8_t MulDiv255(uint32_t a, uint32_t b) {
    const uint32_t t = a * b + 128;
    return static_cast<uint8_t>((t + (t >> 8)) >> 8);
}

void RgbRangeScalar(const uint8_t *r, const uint8_t *g, const uint8_t *b, uint8_t *out, int from, int to) {
    for (int x = from; x < to; ++x) {
        uint8_t *p = out + 4 * x;
        p[0] = r[x], p[1] = g[x], p[2] = b[x], p[3] = 255;
    }
}

void CmykRangeScalar(const uint8_t *c, const uint8_t *m, const uint8_t *y, const uint8_t *k, uint8_t *out,
                     int from, int to, bool inverted) {
    // Plain ink amounts are complemented first: 255 - ink is the share of light each ink lets through.
    const uint32_t flip = inverted ? 0 : 255;
    for (int x = from; x < to; ++x) {
        uint8_t *p = out + 4 * x;
        const uint32_t light = k[x] ^ flip;
        p[0] = MulDiv255(c[x] ^ flip, light);
        p[1] = MulDiv255(m[x] ^ flip, light);
        p[2] = MulDiv255(y[x] ^ flip, light);
        p[3] = 255;
    }
}

// The table sets, published once complete and never released.
std::atomic<const VJpegYccTables *> gYccTables{nullptr};
std::atomic<const uint8_t *> gRangeLimit{nullptr};

VRecursiveMutex *YccLock() {
    static VRecursiveMutex *lock = new VRecursiveMutex();
    return lock;
}

VRecursiveMutex *RangeLimitLock() {
    static VRecursiveMutex *lock = new VRecursiveMutex();
    return lock;
}

const VJpegYccTables *MakeYccTables() {
    auto *tables = static_cast<VJpegYccTables *>(VMalloc(sizeof(VJpegYccTables)));
    int32_t *blocks[4] = {};
    for (int32_t *&block : blocks)
        block = static_cast<int32_t *>(VMalloc(256 * sizeof(int32_t)));
    if (tables == nullptr || blocks[0] == nullptr || blocks[1] == nullptr || blocks[2] == nullptr ||
        blocks[3] == nullptr) {
        for (int32_t *block : blocks)
            VFree(block);
        VFree(tables);
        return nullptr;
    }
    for (int i = 0; i < 256; ++i) {
        const int32_t d = i - 128;
        blocks[0][i] = (91881 * d + 32768) >> 16;
        blocks[1][i] = (116130 * d + 32768) >> 16;
        blocks[2][i] = -46802 * d;
        blocks[3][i] = 32768 - 22554 * d;
    }
    *tables = VJpegYccTables{blocks[0], blocks[1], blocks[2], blocks[3]};
    return tables;
}

const uint8_t *MakeRangeLimit() {
    auto *table = static_cast<uint8_t *>(VMalloc(kRangeLimitSize));
    if (table == nullptr)
        return nullptr;
    uint8_t *base = table + kRangeLimitBase;
    for (int i = -kRangeLimitBase; i < kRangeLimitSize - kRangeLimitBase; ++i) {
        if (i < 0 || (i >= 640 && i < 1024))
            base[i] = 0;
        else if (i < 256)
            base[i] = static_cast<uint8_t>(i);
        else if (i < 640)
            base[i] = 255;
        else
            base[i] = static_cast<uint8_t>(i - 1024);
    }
    return base;
}

// BuildOnce returns the set behind |published|, making it under |lock| with |make| when it is not there yet.
template <typename T>
const T *BuildOnce(std::atomic<const T *> &published, VRecursiveMutex *lock, const T *(*make)()) {
    const T *ready = published.load(std::memory_order_acquire);
    if (ready != nullptr)
        return ready;
    VMutexLocker hold(lock);
    ready = published.load(std::memory_order_acquire);
    if (ready == nullptr) {
        ready = make();
        if (ready != nullptr)
            published.store(ready, std::memory_order_release);
    }
    return ready;
}

} // namespace

void VJpegYccRowToRgbaScalar(const uint8_t *y, const uint8_t *cb, const uint8_t *cr, uint8_t *out, int width,
                             bool halve) {
    ConvertRangeScalar(y, cb, cr, out, 0, width, halve);
}

#if defined(__SSE2__)

namespace {

void YccRowToRgbaVector(const uint8_t *y, const uint8_t *cb, const uint8_t *cr, uint8_t *out, int width,
                        bool halve) {
    const __m128i zero = _mm_setzero_si128(), bias = _mm_set1_epi16(128), round = _mm_set1_epi16(32);
    const __m128i kR = _mm_set1_epi16(90), kGb = _mm_set1_epi16(22), kGr = _mm_set1_epi16(46);
    const __m128i kB = _mm_set1_epi16(113), alpha = _mm_set1_epi8(static_cast<char>(-1));
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        __m128i cb8, cr8;
        if (halve) {
            // Four chroma samples, each doubled to serve two pixels.
            int32_t cbWord, crWord;
            __builtin_memcpy(&cbWord, cb + x / 2, 4);
            __builtin_memcpy(&crWord, cr + x / 2, 4);
            cb8 = _mm_cvtsi32_si128(cbWord);
            cr8 = _mm_cvtsi32_si128(crWord);
            cb8 = _mm_unpacklo_epi8(cb8, cb8);
            cr8 = _mm_unpacklo_epi8(cr8, cr8);
        } else {
            cb8 = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(cb + x));
            cr8 = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(cr + x));
        }
        const __m128i luma =
            _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(y + x)), zero);
        const __m128i cbw = _mm_sub_epi16(_mm_unpacklo_epi8(cb8, zero), bias);
        const __m128i crw = _mm_sub_epi16(_mm_unpacklo_epi8(cr8, zero), bias);
        const __m128i r =
            _mm_add_epi16(luma, _mm_srai_epi16(_mm_add_epi16(_mm_mullo_epi16(crw, kR), round), 6));
        const __m128i g = _mm_sub_epi16(
            luma,
            _mm_srai_epi16(
                _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(cbw, kGb), _mm_mullo_epi16(crw, kGr)), round),
                6));
        const __m128i b =
            _mm_add_epi16(luma, _mm_srai_epi16(_mm_add_epi16(_mm_mullo_epi16(cbw, kB), round), 6));
        const __m128i rg = _mm_unpacklo_epi8(_mm_packus_epi16(r, zero), _mm_packus_epi16(g, zero));
        const __m128i ba = _mm_unpacklo_epi8(_mm_packus_epi16(b, zero), alpha);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 4 * x), _mm_unpacklo_epi16(rg, ba));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 4 * x + 16), _mm_unpackhi_epi16(rg, ba));
    }
    ConvertRangeScalar(y, cb, cr, out, x, width, halve);
}

void RgbRowToRgbaVector(const uint8_t *r, const uint8_t *g, const uint8_t *b, uint8_t *out, int width) {
    const __m128i alpha = _mm_set1_epi8(static_cast<char>(-1));
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m128i r16 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(r + x));
        const __m128i g16 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(g + x));
        const __m128i b16 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + x));
        const __m128i rgLow = _mm_unpacklo_epi8(r16, g16), rgHigh = _mm_unpackhi_epi8(r16, g16);
        const __m128i baLow = _mm_unpacklo_epi8(b16, alpha), baHigh = _mm_unpackhi_epi8(b16, alpha);
        auto *p = reinterpret_cast<__m128i *>(out + 4 * x);
        _mm_storeu_si128(p, _mm_unpacklo_epi16(rgLow, baLow));
        _mm_storeu_si128(p + 1, _mm_unpackhi_epi16(rgLow, baLow));
        _mm_storeu_si128(p + 2, _mm_unpacklo_epi16(rgHigh, baHigh));
        _mm_storeu_si128(p + 3, _mm_unpackhi_epi16(rgHigh, baHigh));
    }
    RgbRangeScalar(r, g, b, out, x, width);
}

// MulDiv255x8 is MulDiv255 on eight 16-bit lanes.
inline __m128i MulDiv255x8(__m128i a, __m128i b) {
    const __m128i t = _mm_add_epi16(_mm_mullo_epi16(a, b), _mm_set1_epi16(128));
    return _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), 8);
}

void CmykRowToRgbaVector(const uint8_t *c, const uint8_t *m, const uint8_t *y, const uint8_t *k, uint8_t *out,
                         int width, bool inverted) {
    const __m128i zero = _mm_setzero_si128(), alpha = _mm_set1_epi8(static_cast<char>(-1));
    const __m128i flip = inverted ? zero : alpha;
    auto load = [&](const uint8_t *p) {
        const __m128i bytes = _mm_xor_si128(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)), flip);
        return _mm_unpacklo_epi8(bytes, zero);
    };
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        const __m128i light = load(k + x);
        const __m128i r = MulDiv255x8(load(c + x), light);
        const __m128i g = MulDiv255x8(load(m + x), light);
        const __m128i b = MulDiv255x8(load(y + x), light);
        const __m128i rg = _mm_unpacklo_epi8(_mm_packus_epi16(r, zero), _mm_packus_epi16(g, zero));
        const __m128i ba = _mm_unpacklo_epi8(_mm_packus_epi16(b, zero), alpha);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 4 * x), _mm_unpacklo_epi16(rg, ba));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 4 * x + 16), _mm_unpackhi_epi16(rg, ba));
    }
    CmykRangeScalar(c, m, y, k, out, x, width, inverted);
}

} // namespace

#endif

// Each conversion asks for SSE2 once per row, so the testing mask sends whole images down the scalar twins.

void VJpegYccRowToRgba(const uint8_t *y, const uint8_t *cb, const uint8_t *cr, uint8_t *out, int width,
                       bool halve) {
#if defined(__SSE2__)
    if (VCpuHasFeature(kVCpuSse2)) {
        YccRowToRgbaVector(y, cb, cr, out, width, halve);
        return;
    }
#endif
    ConvertRangeScalar(y, cb, cr, out, 0, width, halve);
}

void VJpegRgbRowToRgba(const uint8_t *r, const uint8_t *g, const uint8_t *b, uint8_t *out, int width) {
#if defined(__SSE2__)
    if (VCpuHasFeature(kVCpuSse2)) {
        RgbRowToRgbaVector(r, g, b, out, width);
        return;
    }
#endif
    RgbRangeScalar(r, g, b, out, 0, width);
}

void VJpegCmykRowToRgba(const uint8_t *c, const uint8_t *m, const uint8_t *y, const uint8_t *k, uint8_t *out,
                        int width, bool inverted) {
#if defined(__SSE2__)
    if (VCpuHasFeature(kVCpuSse2)) {
        CmykRowToRgbaVector(c, m, y, k, out, width, inverted);
        return;
    }
#endif
    CmykRangeScalar(c, m, y, k, out, 0, width, inverted);
}

void VJpegRgbRowToRgbaScalar(const uint8_t *r, const uint8_t *g, const uint8_t *b, uint8_t *out, int width) {
    RgbRangeScalar(r, g, b, out, 0, width);
}

void VJpegCmykRowToRgbaScalar(const uint8_t *c, const uint8_t *m, const uint8_t *y, const uint8_t *k,
                              uint8_t *out, int width, bool inverted) {
    CmykRangeScalar(c, m, y, k, out, 0, width, inverted);
}

const VJpegYccTables *VJpegBuildYccTables() {
    return BuildOnce(gYccTables, YccLock(), MakeYccTables);
}

const uint8_t *VJpegRangeLimit() {
    return BuildOnce(gRangeLimit, RangeLimitLock(), MakeRangeLimit);
}

uint32_t VJpegYccToRgb(int y, int cb, int cr) {
    const VJpegYccTables *tables = VJpegBuildYccTables();
    const uint8_t *limit = VJpegRangeLimit();
    if (tables == nullptr || limit == nullptr)
        return 0;
    const uint32_t r = limit[y + tables->crToR[cr]];
    const uint32_t g = limit[y + ((tables->cbToG[cb] + tables->crToG[cr]) >> 16)];
    const uint32_t b = limit[y + tables->cbToB[cb]];
    return r | g << 8 | b << 16;
}

// Plane conversion.

namespace {

// RowLayout says how the row converter reads a three-component frame: whether chroma is halved across and
// whether chroma rows are halved down. Absent when the layout needs the table converter.
struct RowLayout {
    bool usable;
    bool halve;
    bool halveRows;
};

RowLayout ChooseRowLayout(const VJpegPlanes &planes) {
    const VJpegPlane &y = planes.plane[0], &cb = planes.plane[1], &cr = planes.plane[2];
    const int hmax = planes.hmax, vmax = planes.vmax;
    if (planes.progressive) {
        if (y.h == hmax && y.v == vmax && cb.h == hmax && cb.v == vmax && cr.h == hmax && cr.v == vmax)
            return RowLayout{true, false, false};
        const bool chromaOne = cb.h == 1 && cb.v == 1 && cr.h == 1 && cr.v == 1;
        if (chromaOne && y.h == 2 && y.v == 1)
            return RowLayout{true, true, false};
        if (chromaOne && y.h == 2 && y.v == 2)
            return RowLayout{true, true, true};
        return RowLayout{false, false, false};
    }
    if (y.h != hmax || y.v != vmax || cb.h != cr.h || cb.v != cr.v)
        return RowLayout{false, false, false};
    const bool fullAcross = cb.h == hmax, halfAcross = 2 * cb.h == hmax;
    const bool fullDown = cb.v == vmax, halfDown = 2 * cb.v == vmax;
    if (!(fullAcross || halfAcross) || !(fullDown || halfDown))
        return RowLayout{false, false, false};
    return RowLayout{true, !fullAcross, !fullDown};
}

void ConvertGrey(const VJpegPlane &plane, int width, int height, uint8_t *out) {
    for (int y = 0; y < height; ++y) {
        const uint8_t *row = plane.samples.Data() + int64_t{y} * plane.stride;
        for (int x = 0; x < width; ++x, out += 4)
            out[0] = out[1] = out[2] = row[x], out[3] = 255;
    }
}

void ConvertRows(const VJpegPlanes &planes, const RowLayout &layout, int width, int height, uint8_t *out) {
    const VJpegPlane &luma = planes.plane[0], &cb = planes.plane[1], &cr = planes.plane[2];
    for (int y = 0; y < height; ++y) {
        const int64_t chromaRow = layout.halveRows ? y / 2 : y;
        VJpegYccRowToRgba(
            luma.samples.Data() + int64_t{y} * luma.stride, cb.samples.Data() + chromaRow * cb.stride,
            cr.samples.Data() + chromaRow * cr.stride, out + int64_t{y} * width * 4, width, layout.halve);
    }
}

// ColumnMap holds, per component, the plane column of every output column: H_c x x div Hmax.
struct ColumnMap {
    VBuffer buffer;
    const int32_t *columns = nullptr;

    bool Make(const VJpegPlanes &planes, int width) {
        buffer = VBuffer(static_cast<int>(sizeof(int32_t)) * width * planes.count, false);
        if (buffer.IsNull())
            return false;
        auto *at = reinterpret_cast<int32_t *>(buffer.Data());
        for (int c = 0; c < planes.count; ++c) {
            for (int x = 0; x < width; ++x)
                at[c * width + x] = static_cast<int32_t>(int64_t{planes.plane[c].h} * x / planes.hmax);
        }
        columns = at;
        return true;
    }
};

// PlaneRow returns the plane row of component |c| that output row |y| samples: V_c x y div Vmax.
const uint8_t *PlaneRow(const VJpegPlanes &planes, int c, int y) {
    const VJpegPlane &p = planes.plane[c];
    return p.samples.Data() + int64_t{p.v} * y / planes.vmax * p.stride;
}

// ConvertTables converts a three-component YCbCr frame through the tables, each component sampled at its own
// scale.
bool ConvertTables(const VJpegPlanes &planes, int width, int height, uint8_t *out) {
    const VJpegYccTables *tables = VJpegBuildYccTables();
    const uint8_t *limit = VJpegRangeLimit();
    ColumnMap map;
    if (tables == nullptr || limit == nullptr || !map.Make(planes, width))
        return false;
    const int32_t *columns = map.columns;
    for (int y = 0; y < height; ++y) {
        const uint8_t *rows[3] = {PlaneRow(planes, 0, y), PlaneRow(planes, 1, y), PlaneRow(planes, 2, y)};
        for (int x = 0; x < width; ++x, out += 4) {
            const int luma = rows[0][columns[x]], cb = rows[1][columns[width + x]],
                      cr = rows[2][columns[2 * width + x]];
            out[0] = limit[luma + tables->crToR[cr]];
            out[1] = limit[luma + ((tables->cbToG[cb] + tables->crToG[cr]) >> 16)];
            out[2] = limit[luma + tables->cbToB[cb]];
            out[3] = 255;
        }
    }
    return true;
}

// ConvertSeparate converts RGB, CMYK and YCCK frames row by row: each component's row is brought to full
// width (read in place when the component is not subsampled across), then the row converter of the model
// runs. YCCK rows first go through the YCbCr tables and are complemented, which gives inverted CMYK.
bool ConvertSeparate(const VJpegPlanes &planes, int width, int height, uint8_t *out) {
    const bool ycck = planes.model == VJpegColorModel::kYcck;
    const VJpegYccTables *tables = ycck ? VJpegBuildYccTables() : nullptr;
    const uint8_t *limit = ycck ? VJpegRangeLimit() : nullptr;
    ColumnMap map;
    // Scratch: one full-width row per component, then three for the converted YCCK colours.
    VBuffer scratch(width * (planes.count + 3), false);
    if ((ycck && (tables == nullptr || limit == nullptr)) || scratch.IsNull() || !map.Make(planes, width))
        return false;
    for (int y = 0; y < height; ++y, out += int64_t{width} * 4) {
        const uint8_t *rows[4] = {};
        for (int c = 0; c < planes.count; ++c) {
            const uint8_t *source = PlaneRow(planes, c, y);
            if (planes.plane[c].h == planes.hmax) {
                rows[c] = source;
                continue;
            }
            uint8_t *full = scratch.Data() + c * width;
            const int32_t *columns = map.columns + c * width;
            for (int x = 0; x < width; ++x)
                full[x] = source[columns[x]];
            rows[c] = full;
        }
        if (planes.model == VJpegColorModel::kRgb) {
            VJpegRgbRowToRgba(rows[0], rows[1], rows[2], out, width);
            continue;
        }
        if (ycck) {
            uint8_t *cmy = scratch.Data() + planes.count * width;
            for (int x = 0; x < width; ++x) {
                const int luma = rows[0][x], cb = rows[1][x], cr = rows[2][x];
                cmy[x] = static_cast<uint8_t>(255 - limit[luma + tables->crToR[cr]]);
                cmy[width + x] =
                    static_cast<uint8_t>(255 - limit[luma + ((tables->cbToG[cb] + tables->crToG[cr]) >> 16)]);
                cmy[2 * width + x] = static_cast<uint8_t>(255 - limit[luma + tables->cbToB[cb]]);
            }
            rows[0] = cmy, rows[1] = cmy + width, rows[2] = cmy + 2 * width;
        }
        VJpegCmykRowToRgba(rows[0], rows[1], rows[2], rows[3], out, width,
                           planes.model != VJpegColorModel::kCmyk);
    }
    return true;
}

} // namespace

bool VJpegPlanesToRgba(const VJpegPlanes &planes, int width, int height, VBuffer *out) {
    const int64_t size = int64_t{width} * height * 4;
    VBuffer rgba(static_cast<int>(size), false);
    if (rgba.GetSize() != size)
        return false;
    const VJpegColorModel model = planes.model;
    if (planes.count == 1) {
        ConvertGrey(planes.plane[0], width, height, rgba.Data());
    } else if (planes.count == 4 || model == VJpegColorModel::kRgb) {
        if (!ConvertSeparate(planes, width, height, rgba.Data()))
            return false;
    } else if (planes.count == 3 && ChooseRowLayout(planes).usable) {
        ConvertRows(planes, ChooseRowLayout(planes), width, height, rgba.Data());
    } else if (!ConvertTables(planes, width, height, rgba.Data())) {
        return false;
    }
    *out = static_cast<VBuffer &&>(rgba);
    return true;
}
