// SHA-1 and SHA-256 compression on the processor's SHA extensions. The whole message schedule stays in vector
// registers; SSSE3 shuffles turn the big-endian message words around and SSE4.1 blends rearrange the state
// into the ABEF/CDGH halves the SHA-256 round instruction works on. Callers check VCpuHasShaNi first.
#include "velora/VClasses/Crypto/Symmetric/VSha1Internal.h"
#include "velora/VClasses/Crypto/Symmetric/VSha256Internal.h"

#include "velora/VClasses/Crypto/Symmetric/VCryptoBase.h"

#include <immintrin.h>

#define V_SHA_TARGET __attribute__((target("sha,sse4.1,ssse3")))

namespace {

// Round constants of SHA-256 (FIPS 180-4 section 4.2.2), four per group of rounds.
alignas(16) constexpr uint32_t kShaNiK256[64] = {
    0x428A2F98, 0x71374491, 0xB5C0FBCF, 0xE9B5DBA5, 0x3956C25B, 0x59F111F1, 0x923F82A4, 0xAB1C5ED5,
    0xD807AA98, 0x12835B01, 0x243185BE, 0x550C7DC3, 0x72BE5D74, 0x80DEB1FE, 0x9BDC06A7, 0xC19BF174,
    0xE49B69C1, 0xEFBE4786, 0x0FC19DC6, 0x240CA1CC, 0x2DE92C6F, 0x4A7484AA, 0x5CB0A9DC, 0x76F988DA,
    0x983E5152, 0xA831C66D, 0xB00327C8, 0xBF597FC7, 0xC6E00BF3, 0xD5A79147, 0x06CA6351, 0x14292967,
    0x27B70A85, 0x2E1B2138, 0x4D2C6DFC, 0x53380D13, 0x650A7354, 0x766A0ABB, 0x81C2C92E, 0x92722C85,
    0xA2BFE8A1, 0xA81A664B, 0xC24B8B70, 0xC76C51A3, 0xD192E819, 0xD6990624, 0xF40E3585, 0x106AA070,
    0x19A4C116, 0x1E376C08, 0x2748774C, 0x34B0BCB5, 0x391C0CB3, 0x4ED8AA4A, 0x5B9CCA4F, 0x682E6FF3,
    0x748F82EE, 0x78A5636F, 0x84C87814, 0x8CC70208, 0x90BEFFFA, 0xA4506CEB, 0xBEF9A3F7, 0xC67178F2,
};

// SHA1Group runs four SHA-1 rounds with round function F. |e| is the E input for these rounds.
template <int F> V_SHA_TARGET inline __m128i Sha1Rounds(__m128i abcd, __m128i e) {
    return _mm_sha1rnds4_epu32(abcd, e, F);
}

V_SHA_TARGET inline __m128i Sha1Schedule(__m128i m4, __m128i m3, __m128i m2, __m128i m1) {
    return _mm_sha1msg2_epu32(_mm_xor_si128(_mm_sha1msg1_epu32(m4, m3), m2), m1);
}

} // namespace

V_SHA_TARGET void VSha1BlocksShaNi(const uint8_t *blocks, size_t count, uint32_t *state) {
    if (!blocks || !state || count == 0)
        return;
    // The state words are held in digest byte order; byte-reversing all 16 bytes turns (A B C D) into the
    // native words D C B A, which is the lane order the round instruction wants (A in the top lane).
    const __m128i reverseBytes = _mm_set_epi64x(0x0001020304050607ULL, 0x08090A0B0C0D0E0FULL);
    __m128i abcd = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(state)), reverseBytes);
    __m128i e0 = _mm_set_epi32(static_cast<int>(__builtin_bswap32(state[4])), 0, 0, 0);
    for (size_t n = 0; n < count; n++, blocks += kVSha1BlockLength) {
        const __m128i abcdSaved = abcd;
        const __m128i eSaved = e0;
        __m128i m[4];
        for (int i = 0; i < 4; i++)
            m[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(blocks + 16 * i)),
                                    reverseBytes);
        __m128i previous = abcd;
        __m128i e = _mm_add_epi32(e0, m[0]);
        abcd = Sha1Rounds<0>(abcd, e);
        // Groups 1 to 19: each takes the next E from the state before the previous group, then four rounds.
#define V_SHA1_GROUP(g, F)                                                                                   \
    do {                                                                                                     \
        if ((g) >= 4)                                                                                        \
            m[(g)&3] = Sha1Schedule(m[(g)&3], m[((g) + 1) & 3], m[((g) + 2) & 3], m[((g) + 3) & 3]);         \
        e = _mm_sha1nexte_epu32(previous, m[(g)&3]);                                                         \
        previous = abcd;                                                                                     \
        abcd = Sha1Rounds<F>(abcd, e);                                                                       \
    } while (0)
        V_SHA1_GROUP(1, 0);
        V_SHA1_GROUP(2, 0);
        V_SHA1_GROUP(3, 0);
        V_SHA1_GROUP(4, 0);
        V_SHA1_GROUP(5, 1);
        V_SHA1_GROUP(6, 1);
        V_SHA1_GROUP(7, 1);
        V_SHA1_GROUP(8, 1);
        V_SHA1_GROUP(9, 1);
        V_SHA1_GROUP(10, 2);
        V_SHA1_GROUP(11, 2);
        V_SHA1_GROUP(12, 2);
        V_SHA1_GROUP(13, 2);
        V_SHA1_GROUP(14, 2);
        V_SHA1_GROUP(15, 3);
        V_SHA1_GROUP(16, 3);
        V_SHA1_GROUP(17, 3);
        V_SHA1_GROUP(18, 3);
        V_SHA1_GROUP(19, 3);
#undef V_SHA1_GROUP
        e0 = _mm_sha1nexte_epu32(previous, eSaved);
        abcd = _mm_add_epi32(abcd, abcdSaved);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i *>(state), _mm_shuffle_epi8(abcd, reverseBytes));
    state[4] = __builtin_bswap32(static_cast<uint32_t>(_mm_extract_epi32(e0, 3)));
}

V_SHA_TARGET void VSha256BlocksShaNi(const uint8_t *blocks, size_t count, uint32_t *state) {
    if (!blocks || !state || count == 0)
        return;
    // Words are held in digest byte order; this shuffle byte-swaps each 32-bit lane.
    const __m128i swapWords = _mm_set_epi64x(0x0C0D0E0F08090A0BULL, 0x0405060700010203ULL);
    __m128i abcd = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(state)), swapWords);
    __m128i efgh = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(state + 4)), swapWords);
    // Rearrange (A B C D), (E F G H) into the ABEF and CDGH halves.
    __m128i cdab = _mm_shuffle_epi32(abcd, 0xB1);
    efgh = _mm_shuffle_epi32(efgh, 0x1B);
    __m128i state0 = _mm_alignr_epi8(cdab, efgh, 8);
    __m128i state1 = _mm_blend_epi16(efgh, cdab, 0xF0);
    for (size_t n = 0; n < count; n++, blocks += kVSha256BlockLength) {
        const __m128i saved0 = state0;
        const __m128i saved1 = state1;
        __m128i m[4];
        for (int i = 0; i < 4; i++)
            m[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(blocks + 16 * i)),
                                    swapWords);
#pragma GCC unroll 16
        for (int g = 0; g < 16; g++) {
            if (g >= 4) {
                __m128i shifted = _mm_alignr_epi8(m[(g + 3) & 3], m[(g + 2) & 3], 4);
                __m128i next = _mm_add_epi32(_mm_sha256msg1_epu32(m[g & 3], m[(g + 1) & 3]), shifted);
                m[g & 3] = _mm_sha256msg2_epu32(next, m[(g + 3) & 3]);
            }
            __m128i message = _mm_add_epi32(
                m[g & 3], _mm_load_si128(reinterpret_cast<const __m128i *>(kShaNiK256 + 4 * g)));
            state1 = _mm_sha256rnds2_epu32(state1, state0, message);
            message = _mm_shuffle_epi32(message, 0x0E);
            state0 = _mm_sha256rnds2_epu32(state0, state1, message);
        }
        state0 = _mm_add_epi32(state0, saved0);
        state1 = _mm_add_epi32(state1, saved1);
    }
    // Back from ABEF/CDGH to (A B C D), (E F G H).
    __m128i feba = _mm_shuffle_epi32(state0, 0x1B);
    __m128i dchg = _mm_shuffle_epi32(state1, 0xB1);
    abcd = _mm_blend_epi16(feba, dchg, 0xF0);
    efgh = _mm_alignr_epi8(dchg, feba, 8);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(state), _mm_shuffle_epi8(abcd, swapWords));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(state + 4), _mm_shuffle_epi8(efgh, swapWords));
}
