// GHASH on the carry-less multiply instruction. Blocks are bit-reversed inside every byte and read as
// little-endian 128-bit numbers, so bit i is the coefficient of x^i and the product is a plain carry-less
// multiplication; four blocks are multiplied by H^4..H (Karatsuba, three multiplications each), summed
// unreduced, and reduced once modulo x^128 + x^7 + x^2 + x + 1 by folding the upper half with 0x87.
// The wide form folds eight blocks per reduction with H^8..H, the Karatsuba halves of every power prepared
// ahead, so a block costs three multiplications and no shuffle of the key. Callers check VCpuHasPclmul and
// VCpuHasSsse3 first (the bit reversal uses SSSE3 byte shuffles).
#include "velora/VClasses/Crypto/Symmetric/VAesGcmInternal.h"

#include "velora/VClasses/Crypto/Symmetric/VCryptoBase.h"

#include <immintrin.h>

#define V_CLMUL_TARGET __attribute__((target("pclmul,ssse3")))

namespace {

constexpr int kBlock = 16;

// ReverseBits reverses the bits inside every byte (the byte order is kept): each nibble is looked up in a
// register-held table by a byte shuffle (no memory is indexed) and the two halves swap places.
V_CLMUL_TARGET inline __m128i ReverseBits(__m128i x) {
    const __m128i low = _mm_setr_epi8(0x00, 0x08, 0x04, 0x0C, 0x02, 0x0A, 0x06, 0x0E, 0x01, 0x09, 0x05, 0x0D,
                                      0x03, 0x0B, 0x07, 0x0F);
    const __m128i high =
        _mm_setr_epi8(0x00, char(0x80), 0x40, char(0xC0), 0x20, char(0xA0), 0x60, char(0xE0), 0x10,
                      char(0x90), 0x50, char(0xD0), 0x30, char(0xB0), 0x70, char(0xF0));
    const __m128i nibble = _mm_set1_epi8(0x0F);
    __m128i lowNibbles = _mm_and_si128(x, nibble);
    __m128i highNibbles = _mm_and_si128(_mm_srli_epi16(x, 4), nibble);
    return _mm_or_si128(_mm_shuffle_epi8(high, lowNibbles), _mm_shuffle_epi8(low, highNibbles));
}

// An unreduced 256-bit product kept as its Karatsuba parts.
struct Product {
    __m128i lo, mid, hi;
};

V_CLMUL_TARGET inline Product Multiply(__m128i a, __m128i b) {
    Product p;
    p.lo = _mm_clmulepi64_si128(a, b, 0x00);
    p.hi = _mm_clmulepi64_si128(a, b, 0x11);
    __m128i aFold = _mm_xor_si128(a, _mm_shuffle_epi32(a, 0x4E));
    __m128i bFold = _mm_xor_si128(b, _mm_shuffle_epi32(b, 0x4E));
    p.mid = _mm_clmulepi64_si128(aFold, bFold, 0x00);
    return p;
}

V_CLMUL_TARGET inline void Accumulate(Product *sum, const Product &p) {
    sum->lo = _mm_xor_si128(sum->lo, p.lo);
    sum->mid = _mm_xor_si128(sum->mid, p.mid);
    sum->hi = _mm_xor_si128(sum->hi, p.hi);
}

// Reduce turns the Karatsuba parts into the 256-bit product and reduces it modulo x^128 + x^7 + x^2 + x + 1.
V_CLMUL_TARGET inline __m128i Reduce(const Product &p) {
    __m128i mid = _mm_xor_si128(p.mid, _mm_xor_si128(p.lo, p.hi));
    __m128i low = _mm_xor_si128(p.lo, _mm_slli_si128(mid, 8));
    __m128i high = _mm_xor_si128(p.hi, _mm_srli_si128(mid, 8));
    const __m128i poly = _mm_set_epi64x(0, 0x87);
    // high * x^128 = high * (x^7 + x^2 + x + 1): fold the low word, then the high word, whose top bits spill
    // over x^128 once more and are folded a second time.
    __m128i foldLow = _mm_clmulepi64_si128(high, poly, 0x00);
    __m128i foldHigh = _mm_clmulepi64_si128(high, poly, 0x01);
    __m128i spill = _mm_clmulepi64_si128(_mm_srli_si128(foldHigh, 8), poly, 0x00);
    return _mm_xor_si128(_mm_xor_si128(low, foldLow), _mm_xor_si128(_mm_slli_si128(foldHigh, 8), spill));
}

V_CLMUL_TARGET inline __m128i Load(const uint8_t *p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

} // namespace

V_CLMUL_TARGET void VGhashInitClmul(const uint8_t *h, uint8_t *table) {
    if (!table)
        return;
    if (!h) {
        VSecureZero(table, 4 * kBlock);
        return;
    }
    __m128i h1 = ReverseBits(Load(h));
    __m128i h2 = Reduce(Multiply(h1, h1));
    __m128i h3 = Reduce(Multiply(h1, h2));
    __m128i h4 = Reduce(Multiply(h1, h3));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(table), h4);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(table + 16), h3);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(table + 32), h2);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(table + 48), h1);
    h1 = h2 = h3 = h4 = _mm_setzero_si128();
}

V_CLMUL_TARGET void VGhashBlocksClmul(uint8_t *state, const uint8_t *table, const uint8_t *blocks,
                                      int count) {
    if (!state || !table || !blocks || count <= 0)
        return;
    // table holds H^4, H^3, H^2, H: the k remaining blocks use the last k powers.
    __m128i powers[4] = {Load(table), Load(table + 16), Load(table + 32), Load(table + 48)};
    __m128i s = ReverseBits(Load(state));
    while (count > 0) {
        int group = count >= 4 ? 4 : count;
        const __m128i *keys = powers + (4 - group);
        Product sum = Multiply(_mm_xor_si128(s, ReverseBits(Load(blocks))), keys[0]);
        for (int i = 1; i < group; i++)
            Accumulate(&sum, Multiply(ReverseBits(Load(blocks + kBlock * i)), keys[i]));
        s = Reduce(sum);
        blocks += kBlock * group;
        count -= group;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i *>(state), ReverseBits(s));
    VSecureZero(powers, sizeof powers);
}

namespace {

constexpr int kWidePowers = kVGhashWidePowers;

// FoldHalves puts lo ^ hi of a 128-bit value in its low word: the middle Karatsuba operand.
V_CLMUL_TARGET inline __m128i FoldHalves(__m128i a) {
    return _mm_xor_si128(a, _mm_shuffle_epi32(a, 0x4E));
}

// MultiplyAccumulate adds a * key to |sum| unreduced; keyFold is FoldHalves(key).
V_CLMUL_TARGET inline void MultiplyAccumulate(Product *sum, __m128i a, __m128i key, __m128i keyFold) {
    sum->lo = _mm_xor_si128(sum->lo, _mm_clmulepi64_si128(a, key, 0x00));
    sum->hi = _mm_xor_si128(sum->hi, _mm_clmulepi64_si128(a, key, 0x11));
    sum->mid = _mm_xor_si128(sum->mid, _mm_clmulepi64_si128(FoldHalves(a), keyFold, 0x00));
}

// FoldGroup folds |group| (1 to 8) blocks into s with one reduction: (s ^ B0) * H^group ^ B1 * H^(group-1)
// ^ ... ^ B(group-1) * H. powers[i] is H^(i+1).
template <int Group>
V_CLMUL_TARGET inline __m128i FoldGroup(__m128i s, const __m128i *powers, const __m128i *folds,
                                        const uint8_t *blocks) {
    Product sum = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
#pragma GCC unroll 8
    for (int i = 0; i < Group; i++) {
        __m128i block = ReverseBits(Load(blocks + kBlock * i));
        if (i == 0)
            block = _mm_xor_si128(block, s);
        MultiplyAccumulate(&sum, block, powers[Group - 1 - i], folds[Group - 1 - i]);
    }
    return Reduce(sum);
}

} // namespace

V_CLMUL_TARGET void VGhashInitClmulWide(const uint8_t *h, uint8_t *table) {
    if (!table)
        return;
    if (!h) {
        VSecureZero(table, kVGhashWideTableBytes);
        return;
    }
    __m128i powers[kWidePowers];
    powers[0] = ReverseBits(Load(h));
    for (int i = 1; i < kWidePowers; i++)
        powers[i] = Reduce(Multiply(powers[0], powers[i - 1]));
    for (int i = 0; i < kWidePowers; i++) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(table + kBlock * i), powers[i]);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(table + kBlock * (kWidePowers + i)), FoldHalves(powers[i]));
    }
    VSecureZero(powers, sizeof powers);
}

V_CLMUL_TARGET void VGhashBlocksClmulWide(uint8_t *state, const uint8_t *table, const uint8_t *blocks,
                                          size_t count) {
    if (!state || !table || !blocks || count == 0)
        return;
    __m128i powers[kWidePowers], folds[kWidePowers];
    for (int i = 0; i < kWidePowers; i++) {
        powers[i] = Load(table + kBlock * i);
        folds[i] = Load(table + kBlock * (kWidePowers + i));
    }
    __m128i s = ReverseBits(Load(state));
    for (; count >= 8; count -= 8, blocks += 8 * kBlock)
        s = FoldGroup<8>(s, powers, folds, blocks);
    switch (count) {
    case 7: s = FoldGroup<7>(s, powers, folds, blocks); break;
    case 6: s = FoldGroup<6>(s, powers, folds, blocks); break;
    case 5: s = FoldGroup<5>(s, powers, folds, blocks); break;
    case 4: s = FoldGroup<4>(s, powers, folds, blocks); break;
    case 3: s = FoldGroup<3>(s, powers, folds, blocks); break;
    case 2: s = FoldGroup<2>(s, powers, folds, blocks); break;
    case 1: s = FoldGroup<1>(s, powers, folds, blocks); break;
    default: break;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i *>(state), ReverseBits(s));
    VSecureZero(powers, sizeof powers);
    VSecureZero(folds, sizeof folds);
}
