// The AVX2 path of Poly1305: four 16-byte blocks per step, one in each 64-bit lane of 256-bit vectors, with
// the accumulator and the blocks in five 26-bit limbs (the context's own form). A group of four blocks m0..m3
// is absorbed as h = (h + m0) r^4 + m1 r^3 + m2 r^2 + m3 r: each lane multiplies its block by its power of r,
// the lanes are added and the sum is carried once. The powers r^2..r^4 are computed per call and wiped with
// the rest of the scratch area before returning. The portable 44-bit path gives the same tags.
#include "velora/VClasses/Crypto/Symmetric/VPoly1305Internal.h"

#include "velora/VClasses/Crypto/Symmetric/VCryptoBase.h"

#include <immintrin.h>

#define V_AVX2_TARGET __attribute__((target("avx2")))

namespace {

constexpr uint32_t kLimbMask = 0x3FFFFFF;
constexpr int kLimbs = 5;
constexpr size_t kGroupBytes = 64;
// The 2^128 bit of a block, in the top limb (bit 104 + 24).
constexpr uint64_t kHighBit = 1ull << 24;

// Scratch holds everything secret the vector path keeps in memory: the lane powers of r and their multiples
// by 5 (for the wrap-around of products above 2^130), and the scalar powers they were built from.
struct Scratch {
    __m256i r[kLimbs];
    __m256i s[kLimbs];
    uint32_t r2[kLimbs], r3[kLimbs], r4[kLimbs];
};

// Carry128: one pass of carries over five 64-bit limb sums, two chains side by side (limbs 0 to 2, and 3, 4
// and around to 0). Each limb sum must be below 2^63; afterwards limbs 0, 2 and 3 are below 2^26, limbs 1 and
// 4 below 2^26 + 2^15.
V_AVX2_TARGET inline void Carry128(__m128i &d0, __m128i &d1, __m128i &d2, __m128i &d3, __m128i &d4) {
    const __m128i mask = _mm_set1_epi64x(kLimbMask);
    __m128i c = _mm_srli_epi64(d0, 26), e = _mm_srli_epi64(d3, 26);
    d0 = _mm_and_si128(d0, mask), d3 = _mm_and_si128(d3, mask);
    d1 = _mm_add_epi64(d1, c), d4 = _mm_add_epi64(d4, e);
    c = _mm_srli_epi64(d1, 26), e = _mm_srli_epi64(d4, 26);
    d1 = _mm_and_si128(d1, mask), d4 = _mm_and_si128(d4, mask);
    d2 = _mm_add_epi64(d2, c);
    d0 = _mm_add_epi64(d0, _mm_add_epi64(e, _mm_slli_epi64(e, 2)));
    c = _mm_srli_epi64(d2, 26), e = _mm_srli_epi64(d0, 26);
    d2 = _mm_and_si128(d2, mask), d0 = _mm_and_si128(d0, mask);
    d3 = _mm_add_epi64(d3, c), d1 = _mm_add_epi64(d1, e);
    c = _mm_srli_epi64(d3, 26);
    d3 = _mm_and_si128(d3, mask);
    d4 = _mm_add_epi64(d4, c);
}

// SumLanes: the sum of the four lanes, in both lanes of the result.
V_AVX2_TARGET inline __m128i SumLanes(__m256i v) {
    __m128i x = _mm_add_epi64(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    return _mm_add_epi64(x, _mm_shuffle_epi32(x, 0x4E));
}

// InLaneZero: the low lane of |x| in lane 0, zeros in the other three.
V_AVX2_TARGET inline __m256i InLaneZero(__m128i x) {
    return _mm256_blend_epi32(_mm256_setzero_si256(), _mm256_castsi128_si256(x), 0x03);
}

// SplitBlocks: the four blocks at |data| in five 26-bit limb vectors, each with the 2^128 bit. Lanes hold the
// blocks in the order 0, 2, 1, 3, the order the unpacking leaves them in; the powers are laid out to match.
V_AVX2_TARGET inline void SplitBlocks(const uint8_t *data, __m256i *m) {
    const __m256i mask = _mm256_set1_epi64x(kLimbMask);
    __m256i t0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(data));
    __m256i t1 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(data + 32));
    __m256i lo = _mm256_unpacklo_epi64(t0, t1), hi = _mm256_unpackhi_epi64(t0, t1);
    m[0] = _mm256_and_si256(lo, mask);
    m[1] = _mm256_and_si256(_mm256_srli_epi64(lo, 26), mask);
    m[2] = _mm256_and_si256(_mm256_or_si256(_mm256_srli_epi64(lo, 52), _mm256_slli_epi64(hi, 12)), mask);
    m[3] = _mm256_and_si256(_mm256_srli_epi64(hi, 14), mask);
    m[4] = _mm256_or_si256(_mm256_srli_epi64(hi, 40), _mm256_set1_epi64x(kHighBit));
}

} // namespace

void VPoly1305MulLimbs(uint32_t *out, const uint32_t *a, const uint32_t *b) {
    const uint64_t b0 = b[0], b1 = b[1], b2 = b[2], b3 = b[3], b4 = b[4];
    const uint64_t s1 = 5 * b1, s2 = 5 * b2, s3 = 5 * b3, s4 = 5 * b4;
    const uint64_t a0 = a[0], a1 = a[1], a2 = a[2], a3 = a[3], a4 = a[4];
    uint64_t d0 = a0 * b0 + a1 * s4 + a2 * s3 + a3 * s2 + a4 * s1;
    uint64_t d1 = a0 * b1 + a1 * b0 + a2 * s4 + a3 * s3 + a4 * s2;
    uint64_t d2 = a0 * b2 + a1 * b1 + a2 * b0 + a3 * s4 + a4 * s3;
    uint64_t d3 = a0 * b3 + a1 * b2 + a2 * b1 + a3 * b0 + a4 * s4;
    uint64_t d4 = a0 * b4 + a1 * b3 + a2 * b2 + a3 * b1 + a4 * b0;
    d1 += d0 >> 26;
    d2 += d1 >> 26;
    d3 += d2 >> 26;
    d4 += d3 >> 26;
    d0 = (d0 & kLimbMask) + 5 * (d4 >> 26);
    d1 = (d1 & kLimbMask) + (d0 >> 26);
    out[0] = static_cast<uint32_t>(d0 & kLimbMask);
    out[1] = static_cast<uint32_t>(d1);
    out[2] = static_cast<uint32_t>(d2 & kLimbMask);
    out[3] = static_cast<uint32_t>(d3 & kLimbMask);
    out[4] = static_cast<uint32_t>(d4 & kLimbMask);
}

V_AVX2_TARGET size_t VPoly1305Blocks4Avx2(uint32_t *h, const uint32_t *r, const uint8_t *data,
                                          size_t groups) {
    Scratch scratch;
    VPoly1305MulLimbs(scratch.r2, r, r);
    VPoly1305MulLimbs(scratch.r3, scratch.r2, r);
    VPoly1305MulLimbs(scratch.r4, scratch.r2, scratch.r2);
    for (int j = 0; j < kLimbs; j++) {
        // Lanes 0 to 3 take blocks 0, 2, 1 and 3 of a group: r^4, r^2, r^3 and r.
        scratch.r[j] = _mm256_set_epi64x(r[j], scratch.r3[j], scratch.r2[j], scratch.r4[j]);
        scratch.s[j] = _mm256_add_epi64(scratch.r[j], _mm256_slli_epi64(scratch.r[j], 2));
    }
    const __m256i *R = scratch.r, *S = scratch.s;
    __m128i h0 = _mm_set1_epi64x(h[0]), h1 = _mm_set1_epi64x(h[1]), h2 = _mm_set1_epi64x(h[2]),
            h3 = _mm_set1_epi64x(h[3]), h4 = _mm_set1_epi64x(h[4]);
    for (size_t g = 0; g < groups; g++, data += kGroupBytes) {
        __m256i x[kLimbs];
        SplitBlocks(data, x);
        x[0] = _mm256_add_epi64(x[0], InLaneZero(h0));
        x[1] = _mm256_add_epi64(x[1], InLaneZero(h1));
        x[2] = _mm256_add_epi64(x[2], InLaneZero(h2));
        x[3] = _mm256_add_epi64(x[3], InLaneZero(h3));
        x[4] = _mm256_add_epi64(x[4], InLaneZero(h4));
        // Limbs below 2^28 (the carried accumulator plus a block) times powers below 2^27 or their multiples
        // by 5 below 2^30: the five products of a limb in four lanes stay below 2^63.
        __m256i d0 = _mm256_add_epi64(
            _mm256_add_epi64(_mm256_mul_epu32(x[0], R[0]), _mm256_mul_epu32(x[1], S[4])),
            _mm256_add_epi64(_mm256_add_epi64(_mm256_mul_epu32(x[2], S[3]), _mm256_mul_epu32(x[3], S[2])),
                             _mm256_mul_epu32(x[4], S[1])));
        __m256i d1 = _mm256_add_epi64(
            _mm256_add_epi64(_mm256_mul_epu32(x[0], R[1]), _mm256_mul_epu32(x[1], R[0])),
            _mm256_add_epi64(_mm256_add_epi64(_mm256_mul_epu32(x[2], S[4]), _mm256_mul_epu32(x[3], S[3])),
                             _mm256_mul_epu32(x[4], S[2])));
        __m256i d2 = _mm256_add_epi64(
            _mm256_add_epi64(_mm256_mul_epu32(x[0], R[2]), _mm256_mul_epu32(x[1], R[1])),
            _mm256_add_epi64(_mm256_add_epi64(_mm256_mul_epu32(x[2], R[0]), _mm256_mul_epu32(x[3], S[4])),
                             _mm256_mul_epu32(x[4], S[3])));
        __m256i d3 = _mm256_add_epi64(
            _mm256_add_epi64(_mm256_mul_epu32(x[0], R[3]), _mm256_mul_epu32(x[1], R[2])),
            _mm256_add_epi64(_mm256_add_epi64(_mm256_mul_epu32(x[2], R[1]), _mm256_mul_epu32(x[3], R[0])),
                             _mm256_mul_epu32(x[4], S[4])));
        __m256i d4 = _mm256_add_epi64(
            _mm256_add_epi64(_mm256_mul_epu32(x[0], R[4]), _mm256_mul_epu32(x[1], R[3])),
            _mm256_add_epi64(_mm256_add_epi64(_mm256_mul_epu32(x[2], R[2]), _mm256_mul_epu32(x[3], R[1])),
                             _mm256_mul_epu32(x[4], R[0])));
        h0 = SumLanes(d0), h1 = SumLanes(d1), h2 = SumLanes(d2), h3 = SumLanes(d3), h4 = SumLanes(d4);
        Carry128(h0, h1, h2, h3, h4);
    }
    // A last run of carries leaves limbs 0 to 3 within 26 bits, as the context form expects.
    const __m128i mask = _mm_set1_epi64x(kLimbMask);
    h2 = _mm_add_epi64(h2, _mm_srli_epi64(h1, 26)), h1 = _mm_and_si128(h1, mask);
    h3 = _mm_add_epi64(h3, _mm_srli_epi64(h2, 26)), h2 = _mm_and_si128(h2, mask);
    h4 = _mm_add_epi64(h4, _mm_srli_epi64(h3, 26)), h3 = _mm_and_si128(h3, mask);
    h[0] = static_cast<uint32_t>(_mm_cvtsi128_si64(h0));
    h[1] = static_cast<uint32_t>(_mm_cvtsi128_si64(h1));
    h[2] = static_cast<uint32_t>(_mm_cvtsi128_si64(h2));
    h[3] = static_cast<uint32_t>(_mm_cvtsi128_si64(h3));
    h[4] = static_cast<uint32_t>(_mm_cvtsi128_si64(h4));
    VSecureZero(&scratch, sizeof scratch);
    // The vector registers still hold powers of r and partial products.
    _mm256_zeroall();
    return groups * kGroupBytes;
}

size_t VPoly1305BlocksAvx2(uint32_t *h, const VPoly1305Context *context, const uint8_t *data,
                           size_t byteCount) {
    if (!h || !context || !data || byteCount < kGroupBytes || !VCpuHasAvx2())
        return 0;
    return VPoly1305Blocks4Avx2(h, context->r, data, byteCount / kGroupBytes);
}
