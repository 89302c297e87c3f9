// The 2D inverse transform of 8-bit blocks with SSE2, eight rows or eight columns at a time. At 8 bits every
// stage range is 16 bits (rows: BitDepth + 8, columns: max(BitDepth + 6, 16)) and the dequantized input is
// already clamped to it, so each value fits a 16-bit lane and the standard's clamps are the instructions'
// saturation: a rotation multiplies and adds lane pairs into exact 32-bit sums (_mm_madd_epi16), rounds them
// by 12 bits and packs them back with signed saturation; a Hadamard step is a saturating add and subtract.
// Values the standard does not clamp (identity transforms, the ADST's negated outputs, the final shifts)
// are kept in 32 bits. The result equals VAv1InverseTransform2DScalar's bit for bit.
#include <emmintrin.h>

#include <cstring>

#include "velora/VClasses/Image/Av1/VAv1Tables.h"
#include "velora/VClasses/Image/Av1/VAv1Transform.h"

namespace {

using V = __m128i;

// Transposes the 8 x 8 block of 16-bit values whose rows are r[0..7].
void Transpose8x8(V *r) {
    const V a0 = _mm_unpacklo_epi16(r[0], r[1]);
    const V a1 = _mm_unpackhi_epi16(r[0], r[1]);
    const V a2 = _mm_unpacklo_epi16(r[2], r[3]);
    const V a3 = _mm_unpackhi_epi16(r[2], r[3]);
    const V a4 = _mm_unpacklo_epi16(r[4], r[5]);
    const V a5 = _mm_unpackhi_epi16(r[4], r[5]);
    const V a6 = _mm_unpacklo_epi16(r[6], r[7]);
    const V a7 = _mm_unpackhi_epi16(r[6], r[7]);
    const V b0 = _mm_unpacklo_epi32(a0, a2);
    const V b1 = _mm_unpackhi_epi32(a0, a2);
    const V b2 = _mm_unpacklo_epi32(a1, a3);
    const V b3 = _mm_unpackhi_epi32(a1, a3);
    const V b4 = _mm_unpacklo_epi32(a4, a6);
    const V b5 = _mm_unpackhi_epi32(a4, a6);
    const V b6 = _mm_unpacklo_epi32(a5, a7);
    const V b7 = _mm_unpackhi_epi32(a5, a7);
    r[0] = _mm_unpacklo_epi64(b0, b4);
    r[1] = _mm_unpackhi_epi64(b0, b4);
    r[2] = _mm_unpacklo_epi64(b1, b5);
    r[3] = _mm_unpackhi_epi64(b1, b5);
    r[4] = _mm_unpacklo_epi64(b2, b6);
    r[5] = _mm_unpackhi_epi64(b2, b6);
    r[6] = _mm_unpacklo_epi64(b3, b7);
    r[7] = _mm_unpackhi_epi64(b3, b7);
}

// Two 16-bit factors as the pair one 32-bit lane of _mm_madd_epi16 multiplies with.
V Pair(int low, int high) {
    return _mm_set1_epi32(static_cast<int>(static_cast<uint16_t>(low) | (static_cast<uint32_t>(high) << 16)));
}

// Round12 of the 32-bit sums of |lo| and |hi| (lanes 0-3 and 4-7), packed to 16 bits with saturation.
V RoundPack12(V lo, V hi) {
    const V round = _mm_set1_epi32(2048);
    return _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(lo, round), 12),
                           _mm_srai_epi32(_mm_add_epi32(hi, round), 12));
}

// a * fa + b * fb per lane, rounded by 12 bits and saturated to 16 bits.
V Rotate(V a, V b, V factors) {
    return RoundPack12(_mm_madd_epi16(_mm_unpacklo_epi16(a, b), factors),
                       _mm_madd_epi16(_mm_unpackhi_epi16(a, b), factors));
}

void RunNetwork(V *t, const VAv1TxProgram &program) {
    for (int k = 0; k < program.count; ++k) {
        const VAv1TxStep &s = program.steps[k];
        if (s.rotation) {
            const V x = Rotate(t[s.a], t[s.b], Pair(s.cos, -s.sin));
            const V y = Rotate(t[s.a], t[s.b], Pair(s.sin, s.cos));
            t[s.a] = s.flip ? y : x;
            t[s.b] = s.flip ? x : y;
            continue;
        }
        const int a = s.flip ? s.b : s.a;
        const int b = s.flip ? s.a : s.b;
        const V x = t[a];
        const V y = t[b];
        t[a] = _mm_adds_epi16(x, y);
        t[b] = _mm_subs_epi16(x, y);
    }
}

// The 16-bit lanes of |v| sign-extended to 32 bits: lanes 0-3 into |lo|, 4-7 into |hi|.
void Widen(V v, V *lo, V *hi) {
    *lo = _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16);
    *hi = _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16);
}

int BitReverse(int numBits, int x) {
    int t = 0;
    for (int i = 0; i < numBits; ++i)
        t |= ((x >> i) & 1) << (numBits - 1 - i);
    return t;
}

void Dct(const V *in, int n, V *lo, V *hi) {
    V t[64];
    for (int i = 0; i < (1 << n); ++i)
        t[BitReverse(n, i)] = in[i];
    RunNetwork(t, VAv1DctProgram(n));
    for (int i = 0; i < (1 << n); ++i)
        Widen(t[i], lo + i, hi + i);
}

// The ADST4 outputs as the standard's sums of products, each a combination of the four inputs.
void Adst4(const V *in, V *lo, V *hi) {
    static const int kFactors[4][4] = {
        {1321, 3344, 3803, 2482}, {2482, 3344, -1321, -3803}, {3344, 0, -3344, 3344}, {3803, -3344, 2482, -1321}};
    const V p01lo = _mm_unpacklo_epi16(in[0], in[1]);
    const V p01hi = _mm_unpackhi_epi16(in[0], in[1]);
    const V p23lo = _mm_unpacklo_epi16(in[2], in[3]);
    const V p23hi = _mm_unpackhi_epi16(in[2], in[3]);
    for (int i = 0; i < 4; ++i) {
        const V f01 = Pair(kFactors[i][0], kFactors[i][1]);
        const V f23 = Pair(kFactors[i][2], kFactors[i][3]);
        const V sumLo = _mm_add_epi32(_mm_madd_epi16(p01lo, f01), _mm_madd_epi16(p23lo, f23));
        const V sumHi = _mm_add_epi32(_mm_madd_epi16(p01hi, f01), _mm_madd_epi16(p23hi, f23));
        Widen(RoundPack12(sumLo, sumHi), lo + i, hi + i);
    }
}

// ADST8 and ADST16: the input permutation, the network, and the output permutation whose negations are taken
// in 32 bits (the standard does not clamp them).
void Adst(const V *in, int n, V *lo, V *hi) {
    const int count = 1 << n;
    V t[16];
    for (int i = 0; i < count; ++i)
        t[i] = in[(i & 1) ? i - 1 : count - i - 1];
    RunNetwork(t, VAv1AdstProgram(n));
    const V zero = _mm_setzero_si128();
    for (int i = 0; i < count; ++i) {
        const int a = (i >> 3) & 1;
        const int b = ((i >> 2) & 1) ^ ((i >> 3) & 1);
        const int c = ((i >> 1) & 1) ^ ((i >> 2) & 1);
        const int d = (i & 1) ^ ((i >> 1) & 1);
        Widen(t[((d << 3) | (c << 2) | (b << 1) | a) >> (4 - n)], lo + i, hi + i);
        if (i & 1) {
            lo[i] = _mm_sub_epi32(zero, lo[i]);
            hi[i] = _mm_sub_epi32(zero, hi[i]);
        }
    }
}

// The identity transforms, unclamped: Round12(x * 5793), x * 2, Round12(x * 11586) and x * 4.
void Identity(const V *in, int n, V *lo, V *hi) {
    const V one = _mm_set1_epi16(1);
    const V factors = Pair(n == 2 ? 5793 : 11586, 2048);
    for (int i = 0; i < (1 << n); ++i) {
        if (n == 2 || n == 4) {
            lo[i] = _mm_srai_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(in[i], one), factors), 12);
            hi[i] = _mm_srai_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(in[i], one), factors), 12);
            continue;
        }
        Widen(in[i], lo + i, hi + i);
        lo[i] = _mm_slli_epi32(lo[i], n == 3 ? 1 : 2);
        hi[i] = _mm_slli_epi32(hi[i], n == 3 ? 1 : 2);
    }
}

// The 1D transform |kind| of 2^n points over eight lanes: 16-bit inputs |in|, 32-bit outputs. Sizes without
// such a transform (no conformant stream asks for them) pass the values through, as the scalar form does.
void Transform(const V *in, int n, VAv1Tx1D kind, V *lo, V *hi) {
    if ((kind == kVAv1TxIdentity && n > 5) || (kind == kVAv1TxAdst && n > 4)) {
        for (int i = 0; i < (1 << n); ++i)
            Widen(in[i], lo + i, hi + i);
        return;
    }
    if (kind == kVAv1TxIdentity)
        Identity(in, n, lo, hi);
    else if (kind == kVAv1TxDct)
        Dct(in, n, lo, hi);
    else if (n == 2)
        Adst4(in, lo, hi);
    else
        Adst(in, n, lo, hi);
}

bool AnyNonZero(const V *v, int count) {
    V any = _mm_setzero_si128();
    for (int i = 0; i < count; ++i)
        any = _mm_or_si128(any, v[i]);
    return _mm_movemask_epi8(_mm_cmpeq_epi8(any, _mm_setzero_si128())) != 0xFFFF;
}

// Loads columns c0..c0+7 of rows r0..r0+7 of the coefficients (int32, row stride 64) as 16-bit values,
// transposed so that in[k] holds column c0 + k of the eight rows; rows from |rows| on and columns from |cols|
// on are zero (|cols| is 4 or at least 8).
void LoadCoefficients(const int32_t *dequant, int r0, int rows, int c0, int cols, V *in) {
    V block[8];
    const V zero = _mm_setzero_si128();
    for (int k = 0; k < 8; ++k) {
        if (k >= rows) {
            block[k] = zero;
            continue;
        }
        const int32_t *row = dequant + (r0 + k) * 64 + c0;
        const V first = _mm_loadu_si128(reinterpret_cast<const V *>(row));
        const V second = cols - c0 > 4 ? _mm_loadu_si128(reinterpret_cast<const V *>(row + 4)) : zero;
        block[k] = _mm_packs_epi32(first, second);
    }
    Transpose8x8(block);
    std::memcpy(in + c0, block, sizeof(block));
}

// The row pass: each group of eight rows is transformed, shifted by |rowShift| and stored column by column
// into |columns| (int16, column j's 64 rows at j * 64), saturated to 16 bits (the column range).
void RowPass(const int32_t *dequant, int txSz, VAv1Tx1D kind, int16_t *columns) {
    const int log2W = Tx_Width_Log2[txSz];
    const int w = 1 << log2W;
    const int loadW = w < 32 ? w : 32;
    const int loadH = Tx_Height[txSz] < 32 ? Tx_Height[txSz] : 32;
    const int rowShift = Transform_Row_Shift[txSz];
    const bool scaleRows = log2W - Tx_Height_Log2[txSz] == 1 || Tx_Height_Log2[txSz] - log2W == 1;
    const V zero = _mm_setzero_si128();
    const V round = _mm_set1_epi32(rowShift ? 1 << (rowShift - 1) : 0);
    const V scale = Pair(2896, 0);
    V in[64], lo[64], hi[64];
    // Rows from 32 on are zero and the column pass does not read them.
    for (int r0 = 0; r0 < loadH; r0 += 8) {
        for (int c0 = 0; c0 < loadW; c0 += 8)
            LoadCoefficients(dequant, r0, loadH - r0, c0, loadW, in);
        if (!AnyNonZero(in, loadW)) {
            for (int j = 0; j < w; ++j)
                _mm_storeu_si128(reinterpret_cast<V *>(columns + j * 64 + r0), zero);
            continue;
        }
        for (int j = loadW; j < w; ++j)
            in[j] = zero;
        if (scaleRows)
            for (int j = 0; j < loadW; ++j)
                in[j] = RoundPack12(_mm_madd_epi16(_mm_unpacklo_epi16(in[j], zero), scale),
                                    _mm_madd_epi16(_mm_unpackhi_epi16(in[j], zero), scale));
        Transform(in, log2W, kind, lo, hi);
        for (int j = 0; j < w; ++j) {
            const V shiftedLo = _mm_sra_epi32(_mm_add_epi32(lo[j], round), _mm_cvtsi32_si128(rowShift));
            const V shiftedHi = _mm_sra_epi32(_mm_add_epi32(hi[j], round), _mm_cvtsi32_si128(rowShift));
            _mm_storeu_si128(reinterpret_cast<V *>(columns + j * 64 + r0), _mm_packs_epi32(shiftedLo, shiftedHi));
        }
    }
}

// The column pass: each group of eight columns is transformed and written, rounded by 4 bits, into the
// residual (int32, row stride 64).
void ColumnPass(const int16_t *columns, int txSz, VAv1Tx1D kind, int32_t *residual) {
    const int w = Tx_Width[txSz];
    const int log2H = Tx_Height_Log2[txSz];
    const int h = 1 << log2H;
    const int loadH = h < 32 ? h : 32;
    const V zero = _mm_setzero_si128();
    const V round = _mm_set1_epi32(8);
    V in[64], lo[64], hi[64];
    for (int c0 = 0; c0 < w; c0 += 8) {
        for (int r0 = 0; r0 < loadH; r0 += 8) {
            V block[8];
            for (int k = 0; k < 8; ++k)
                block[k] = c0 + k < w ? _mm_loadu_si128(reinterpret_cast<const V *>(columns + (c0 + k) * 64 + r0))
                                      : zero;
            Transpose8x8(block);
            std::memcpy(in + r0, block, sizeof(block));
        }
        for (int i = loadH; i < h; ++i)
            in[i] = zero;
        const bool nonZero = AnyNonZero(in, loadH);
        if (nonZero)
            Transform(in, log2H, kind, lo, hi);
        for (int i = 0; i < h; ++i) {
            int32_t *out = residual + i * 64 + c0;
            _mm_storeu_si128(reinterpret_cast<V *>(out),
                             nonZero ? _mm_srai_epi32(_mm_add_epi32(lo[i], round), 4) : zero);
            if (w > 4)
                _mm_storeu_si128(reinterpret_cast<V *>(out + 4),
                                 nonZero ? _mm_srai_epi32(_mm_add_epi32(hi[i], round), 4) : zero);
        }
    }
}

} // namespace

void VAv1InverseTransform2DSse2(const int32_t *dequant, int32_t *residual, int txSz, int txType) {
    // Column j of the row pass's output at j * 64; eight rows more than the largest block, because a block
    // of four rows stores eight.
    alignas(16) int16_t columns[64 * 64 + 8];
    RowPass(dequant, txSz, VAv1RowTransform(txType), columns);
    ColumnPass(columns, txSz, VAv1ColumnTransform(txType), residual);
}

void VAv1InverseTransformColumnsSse2(int32_t *residual, int txSz, int txType) {
    const int w = Tx_Width[txSz];
    const int h = Tx_Height[txSz] < 32 ? Tx_Height[txSz] : 32;
    alignas(16) int16_t columns[64 * 64 + 8];
    V in[64];
    for (int r0 = 0; r0 < h; r0 += 8) {
        for (int c0 = 0; c0 < w; c0 += 8) {
            LoadCoefficients(residual, r0, h - r0, c0, w, in);
            for (int k = 0; k < 8 && c0 + k < w; ++k)
                _mm_storeu_si128(reinterpret_cast<V *>(columns + (c0 + k) * 64 + r0), in[c0 + k]);
        }
    }
    ColumnPass(columns, txSz, VAv1ColumnTransform(txType), residual);
}
