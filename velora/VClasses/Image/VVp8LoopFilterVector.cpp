// The vector path of the VP8 loop filter: sixteen positions of an edge at once in SSE2 (a luma edge, or the
// same chroma edge of U and V side by side), with saturating byte arithmetic that gives exactly the RFC's
// clamped results. Vertical edges are transposed into columns, filtered and transposed back. Its portable twin,
// VVp8LoopFilterFrameScalar, defines the results.
#include <emmintrin.h>

#include <cstdint>

#include "velora/VClasses/Base/VCpuFeatures.h"
#include "velora/VClasses/Image/VVp8Internal.h"

namespace {

// Eight vectors of sixteen samples: p3, p2, p1, p0, q0, q1, q2, q3 across the edge.
struct Taps {
    __m128i p3, p2, p1, p0, q0, q1, q2, q3;
};

__m128i AbsDiff(__m128i a, __m128i b) {
    return _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a));
}

// AtMost is all ones where a <= b (unsigned bytes).
__m128i AtMost(__m128i a, __m128i b) {
    return _mm_cmpeq_epi8(_mm_subs_epu8(a, b), _mm_setzero_si128());
}

// SimpleMask: |p0 - q0| * 2 + |p1 - q1| / 2 <= edge limit.
__m128i SimpleMask(const Taps &t, __m128i edgeLimit) {
    const __m128i p0q0 = AbsDiff(t.p0, t.q0);
    const __m128i p1q1 = _mm_srli_epi16(_mm_and_si128(AbsDiff(t.p1, t.q1), _mm_set1_epi8(char(0xFE))), 1);
    return AtMost(_mm_adds_epu8(_mm_adds_epu8(p0q0, p0q0), p1q1), edgeLimit);
}

__m128i NormalMask(const Taps &t, __m128i edgeLimit, __m128i interiorLimit) {
    __m128i largest = _mm_max_epu8(AbsDiff(t.p3, t.p2), AbsDiff(t.p2, t.p1));
    largest = _mm_max_epu8(largest, AbsDiff(t.p1, t.p0));
    largest = _mm_max_epu8(largest, AbsDiff(t.q1, t.q0));
    largest = _mm_max_epu8(largest, AbsDiff(t.q2, t.q1));
    largest = _mm_max_epu8(largest, AbsDiff(t.q3, t.q2));
    return _mm_and_si128(SimpleMask(t, edgeLimit), AtMost(largest, interiorLimit));
}

__m128i HevMask(const Taps &t, __m128i threshold) {
    const __m128i largest = _mm_max_epu8(AbsDiff(t.p1, t.p0), AbsDiff(t.q1, t.q0));
    return _mm_xor_si128(AtMost(largest, threshold), _mm_set1_epi8(-1));
}

__m128i Flip(__m128i v) { // unsigned <-> signed with an offset of 128
    return _mm_xor_si128(v, _mm_set1_epi8(char(0x80)));
}

// ShiftRight3 is the arithmetic shift right by |bits| of signed bytes.
__m128i ShiftRightSigned(__m128i v, int bits) {
    const __m128i lo = _mm_srai_epi16(_mm_unpacklo_epi8(v, v), 8 + bits);
    const __m128i hi = _mm_srai_epi16(_mm_unpackhi_epi8(v, v), 8 + bits);
    return _mm_packs_epi16(lo, hi);
}

// Base is clamp(clamp(p1 - q1) + 3 (q0 - p0)) in signed bytes, the RFC's filter value with outer taps.
__m128i Base(__m128i p1, __m128i p0, __m128i q0, __m128i q1) {
    const __m128i step = _mm_subs_epi8(q0, p0);
    __m128i a = _mm_subs_epi8(p1, q1);
    a = _mm_adds_epi8(a, step);
    a = _mm_adds_epi8(a, step);
    return _mm_adds_epi8(a, step);
}

// CommonAdjust moves the signed p0 and q0 by the filter value |a| and returns the q0 adjustment.
__m128i CommonAdjust(__m128i a, __m128i *p0, __m128i *q0) {
    const __m128i a1 = ShiftRightSigned(_mm_adds_epi8(a, _mm_set1_epi8(4)), 3);
    const __m128i a2 = ShiftRightSigned(_mm_adds_epi8(a, _mm_set1_epi8(3)), 3);
    *q0 = _mm_subs_epi8(*q0, a1);
    *p0 = _mm_adds_epi8(*p0, a2);
    return a1;
}

// Tap returns clamp((k w + 63) >> 7) in signed bytes.
__m128i Tap(__m128i w, int k) {
    const __m128i factor = _mm_set1_epi16(int16_t(k));
    const __m128i round = _mm_set1_epi16(63);
    const __m128i lo = _mm_srai_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_srai_epi16(_mm_unpacklo_epi8(w, w), 8), factor), round), 7);
    const __m128i hi = _mm_srai_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_srai_epi16(_mm_unpackhi_epi8(w, w), 8), factor), round), 7);
    return _mm_packs_epi16(lo, hi);
}

void FilterSimple(Taps *t, __m128i edgeLimit) {
    const __m128i mask = SimpleMask(*t, edgeLimit);
    __m128i p0 = Flip(t->p0), q0 = Flip(t->q0);
    CommonAdjust(_mm_and_si128(Base(Flip(t->p1), p0, q0, Flip(t->q1)), mask), &p0, &q0);
    t->p0 = Flip(p0);
    t->q0 = Flip(q0);
}

void FilterMbEdge(Taps *t, const VVp8EdgeLimits &l) {
    const __m128i mask = NormalMask(*t, _mm_set1_epi8(char(l.mbEdge)), _mm_set1_epi8(char(l.interior)));
    const __m128i hev = HevMask(*t, _mm_set1_epi8(char(l.hevThreshold)));
    __m128i p2 = Flip(t->p2), p1 = Flip(t->p1), p0 = Flip(t->p0);
    __m128i q0 = Flip(t->q0), q1 = Flip(t->q1), q2 = Flip(t->q2);
    const __m128i w = Base(p1, p0, q0, q1);
    // High edge variance: the common adjustment alone; elsewhere the three taps.
    CommonAdjust(_mm_and_si128(w, _mm_and_si128(mask, hev)), &p0, &q0);
    const __m128i smooth = _mm_and_si128(w, _mm_andnot_si128(hev, mask));
    __m128i a = Tap(smooth, 27);
    q0 = _mm_subs_epi8(q0, a);
    p0 = _mm_adds_epi8(p0, a);
    a = Tap(smooth, 18);
    q1 = _mm_subs_epi8(q1, a);
    p1 = _mm_adds_epi8(p1, a);
    a = Tap(smooth, 9);
    q2 = _mm_subs_epi8(q2, a);
    p2 = _mm_adds_epi8(p2, a);
    t->p2 = Flip(p2);
    t->p1 = Flip(p1);
    t->p0 = Flip(p0);
    t->q0 = Flip(q0);
    t->q1 = Flip(q1);
    t->q2 = Flip(q2);
}

void FilterInnerEdge(Taps *t, const VVp8EdgeLimits &l) {
    const __m128i mask = NormalMask(*t, _mm_set1_epi8(char(l.innerEdge)), _mm_set1_epi8(char(l.interior)));
    const __m128i hev = HevMask(*t, _mm_set1_epi8(char(l.hevThreshold)));
    __m128i p1 = Flip(t->p1), p0 = Flip(t->p0), q0 = Flip(t->q0), q1 = Flip(t->q1);
    // The outer taps count only with high edge variance.
    const __m128i outer = _mm_and_si128(_mm_subs_epi8(p1, q1), hev);
    const __m128i step = _mm_subs_epi8(q0, p0);
    __m128i a = _mm_adds_epi8(_mm_adds_epi8(_mm_adds_epi8(outer, step), step), step);
    const __m128i a1 = CommonAdjust(_mm_and_si128(a, mask), &p0, &q0);
    // Without high edge variance p1 and q1 move by half the q0 adjustment, rounded.
    const __m128i a3 = _mm_andnot_si128(hev, ShiftRightSigned(_mm_adds_epi8(a1, _mm_set1_epi8(1)), 1));
    q1 = _mm_subs_epi8(q1, a3);
    p1 = _mm_adds_epi8(p1, a3);
    t->p1 = Flip(p1);
    t->p0 = Flip(p0);
    t->q0 = Flip(q0);
    t->q1 = Flip(q1);
}

// ---- Loading and storing ----------------------------------------------------------------------------------

// Rows: |first| and (for chroma) |second| point at q0 of a horizontal edge; step is the stride. With one
// pointer the 16 bytes of each row are used, with two the 8 bytes of each, side by side.
__m128i LoadRow(const uint8_t *first, const uint8_t *second, int offset) {
    if (second == nullptr)
        return _mm_loadu_si128(reinterpret_cast<const __m128i *>(first + offset));
    return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(first + offset)),
                              _mm_loadl_epi64(reinterpret_cast<const __m128i *>(second + offset)));
}

void StoreRow(uint8_t *first, uint8_t *second, int offset, __m128i v) {
    if (second == nullptr) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(first + offset), v);
        return;
    }
    _mm_storel_epi64(reinterpret_cast<__m128i *>(first + offset), v);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(second + offset), _mm_srli_si128(v, 8));
}

Taps LoadAcross(const uint8_t *first, const uint8_t *second, int stride) {
    return {LoadRow(first, second, -4 * stride), LoadRow(first, second, -3 * stride),
            LoadRow(first, second, -2 * stride), LoadRow(first, second, -stride),
            LoadRow(first, second, 0),           LoadRow(first, second, stride),
            LoadRow(first, second, 2 * stride),  LoadRow(first, second, 3 * stride)};
}

void StoreAcross(uint8_t *first, uint8_t *second, int stride, const Taps &t) {
    StoreRow(first, second, -3 * stride, t.p2);
    StoreRow(first, second, -2 * stride, t.p1);
    StoreRow(first, second, -stride, t.p0);
    StoreRow(first, second, 0, t.q0);
    StoreRow(first, second, stride, t.q1);
    StoreRow(first, second, 2 * stride, t.q2);
}

// Columns: the 16 rows (or 8 of |first| then 8 of |second|) of a vertical edge at q0, transposed so that
// each vector holds one column p3 .. q3.
const uint8_t *RowAt(const uint8_t *first, const uint8_t *second, int stride, int row) {
    if (second == nullptr)
        return first + row * stride;
    return row < 8 ? first + row * stride : second + (row - 8) * stride;
}

Taps LoadColumns(const uint8_t *first, const uint8_t *second, int stride) {
    __m128i pairs[8];
    for (int i = 0; i < 8; ++i) {
        const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(RowAt(first, second, stride, 2 * i) - 4));
        const __m128i b =
            _mm_loadl_epi64(reinterpret_cast<const __m128i *>(RowAt(first, second, stride, 2 * i + 1) - 4));
        pairs[i] = _mm_unpacklo_epi8(a, b); // column c of rows 2i and 2i+1 at bytes 2c, 2c+1
    }
    __m128i quads[8]; // [0..3] columns 0-3 of row groups 0-3, [4..7] columns 4-7
    for (int i = 0; i < 4; ++i) {
        quads[i] = _mm_unpacklo_epi16(pairs[2 * i], pairs[2 * i + 1]);
        quads[4 + i] = _mm_unpackhi_epi16(pairs[2 * i], pairs[2 * i + 1]);
    }
    __m128i columns[8];
    for (int half = 0; half < 2; ++half) {
        const __m128i *q = quads + 4 * half;
        // Rows 0-7 and rows 8-15 of two columns each.
        const __m128i top01 = _mm_unpacklo_epi32(q[0], q[1]), top23 = _mm_unpackhi_epi32(q[0], q[1]);
        const __m128i bottom01 = _mm_unpacklo_epi32(q[2], q[3]), bottom23 = _mm_unpackhi_epi32(q[2], q[3]);
        columns[4 * half + 0] = _mm_unpacklo_epi64(top01, bottom01);
        columns[4 * half + 1] = _mm_unpackhi_epi64(top01, bottom01);
        columns[4 * half + 2] = _mm_unpacklo_epi64(top23, bottom23);
        columns[4 * half + 3] = _mm_unpackhi_epi64(top23, bottom23);
    }
    return {columns[0], columns[1], columns[2], columns[3], columns[4], columns[5], columns[6], columns[7]};
}

void StoreColumns(uint8_t *first, uint8_t *second, int stride, const Taps &t) {
    const __m128i columns[8] = {t.p3, t.p2, t.p1, t.p0, t.q0, t.q1, t.q2, t.q3};
    __m128i pairs[8]; // [2j] rows 0-7 of columns 2j, 2j+1; [2j+1] rows 8-15
    for (int j = 0; j < 4; ++j) {
        pairs[2 * j] = _mm_unpacklo_epi8(columns[2 * j], columns[2 * j + 1]);
        pairs[2 * j + 1] = _mm_unpackhi_epi8(columns[2 * j], columns[2 * j + 1]);
    }
    for (int half = 0; half < 2; ++half) {
        // Rows 8 half .. 8 half + 7: columns 0-3 and 4-7 of four rows each.
        const __m128i a = _mm_unpacklo_epi16(pairs[half], pairs[2 + half]);
        const __m128i b = _mm_unpackhi_epi16(pairs[half], pairs[2 + half]);
        const __m128i c = _mm_unpacklo_epi16(pairs[4 + half], pairs[6 + half]);
        const __m128i d = _mm_unpackhi_epi16(pairs[4 + half], pairs[6 + half]);
        const __m128i rows[4] = {_mm_unpacklo_epi32(a, c), _mm_unpackhi_epi32(a, c), _mm_unpacklo_epi32(b, d),
                                 _mm_unpackhi_epi32(b, d)};
        for (int i = 0; i < 4; ++i) {
            const int row = 8 * half + 2 * i;
            uint8_t *target = const_cast<uint8_t *>(RowAt(first, second, stride, row)) - 4;
            _mm_storel_epi64(reinterpret_cast<__m128i *>(target), rows[i]);
            target = const_cast<uint8_t *>(RowAt(first, second, stride, row + 1)) - 4;
            _mm_storel_epi64(reinterpret_cast<__m128i *>(target), _mm_srli_si128(rows[i], 8));
        }
    }
}

enum EdgeKind { kMbEdge, kInnerEdge, kSimpleEdge };

void FilterTaps(Taps *t, EdgeKind kind, const VVp8EdgeLimits &l) {
    if (kind == kSimpleEdge)
        FilterSimple(t, _mm_set1_epi8(char(l.mbEdge)));
    else if (kind == kMbEdge)
        FilterMbEdge(t, l);
    else
        FilterInnerEdge(t, l);
}

void FilterVertical(uint8_t *first, uint8_t *second, int stride, EdgeKind kind, const VVp8EdgeLimits &l) {
    Taps t = LoadColumns(first, second, stride);
    FilterTaps(&t, kind, l);
    StoreColumns(first, second, stride, t);
}

void FilterHorizontal(uint8_t *first, uint8_t *second, int stride, EdgeKind kind, const VVp8EdgeLimits &l) {
    Taps t = LoadAcross(first, second, stride);
    FilterTaps(&t, kind, l);
    StoreAcross(first, second, stride, t);
}

// FilterMacroblock filters one plane pair's edges in the loop filter's order (|second| null for luma).
void FilterMacroblock(uint8_t *first, uint8_t *second, int stride, int size, bool left, bool top, bool inner,
                      bool simple, const VVp8EdgeLimits &l) {
    VVp8EdgeLimits innerLimits = l;
    innerLimits.mbEdge = l.innerEdge; // the simple filter reads its one limit from mbEdge
    const EdgeKind mbKind = simple ? kSimpleEdge : kMbEdge;
    const EdgeKind innerKind = simple ? kSimpleEdge : kInnerEdge;
    if (left)
        FilterVertical(first, second, stride, mbKind, l);
    if (inner)
        for (int x = 4; x < size; x += 4)
            FilterVertical(first + x, second ? second + x : nullptr, stride, innerKind, innerLimits);
    if (top)
        FilterHorizontal(first, second, stride, mbKind, l);
    if (inner)
        for (int y = 4; y < size; y += 4)
            FilterHorizontal(first + y * stride, second ? second + y * stride : nullptr, stride, innerKind,
                             innerLimits);
}

void FilterMacroblockVector(const VVp8FilterSite &s, int yStride, int uvStride) {
    FilterMacroblock(s.luma, nullptr, yStride, 16, s.left, s.top, s.inner, s.simple, s.limits);
    if (!s.simple)
        FilterMacroblock(s.u, s.v, uvStride, 8, s.left, s.top, s.inner, false, s.limits);
}

} // namespace

void VVp8LoopFilterFrame(VVp8Planes *planes, const uint8_t *info, const VVp8FilterSettings &settings) {
    if (!VCpuHasFeature(kVCpuSse2)) {
        VVp8LoopFilterFrameScalar(planes, info, settings);
        return;
    }
    VVp8WalkFilteredMacroblocks(planes, info, settings, FilterMacroblockVector);
}
