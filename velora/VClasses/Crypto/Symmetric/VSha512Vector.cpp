// SHA-512 compression with the message schedule in vector registers: the sixteen message words are
// byte-swapped with SSSE3 shuffles, the remaining 64 schedule words are computed two at a time in 128-bit
// vectors (the rule W[t] = s1(W[t-2]) + W[t-7] + s0(W[t-15]) + W[t-16] lets W[t] and W[t+1] be formed
// together), and W[t] + K[t] goes to a stack array that the scalar rounds read. The AVX2 form schedules two
// blocks at once, one in each 128-bit half, and its rounds use the BMI2 rotations. The results equal the
// portable compression's; the schedule arrays are wiped before returning.
#include "velora/VClasses/Crypto/Symmetric/VSha512Internal.h"

#include "velora/VClasses/Crypto/Symmetric/VCryptoBase.h"
#include "velora/VClasses/Crypto/Symmetric/VCryptoBytesInternal.h"

#include <immintrin.h>

#define V_SSSE3_TARGET __attribute__((target("ssse3")))
#define V_AVX2_TARGET __attribute__((target("avx2,bmi2")))

namespace {

constexpr int kRounds = kVSha512Rounds;
constexpr int kMessageWords = 16;
constexpr size_t kBlockBytes = kVSha512BlockLength;


// Rounds runs the 80 rounds on |state| with W[t] + K[t] read from wk[(t / 2) * pairStride + t % 2]: the
// pairs follow each other (pairStride 2) or alternate with another block's (pairStride 4). Maj(a, b, c) is
// formed as b ^ ((a ^ b) & (b ^ c)), where b ^ c is the a ^ b of the round before.
inline __attribute__((always_inline)) void Rounds(uint64_t *state, const uint64_t *wk, int pairStride) {
    uint64_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint64_t e = state[4], f = state[5], g = state[6], h = state[7];
    uint64_t bc = b ^ c;
#define V_SHA512_WK_ROUND(a, b, c, d, e, f, g, h, t)                                                         \
    do {                                                                                                     \
        uint64_t t1 = h + wk[((t) >> 1) * pairStride + ((t)&1)] + (g ^ (e & (f ^ g))) +                      \
                      (VRotr64(e, 14) ^ VRotr64(e, 18) ^ VRotr64(e, 41));                                    \
        uint64_t ab = a ^ b;                                                                                 \
        uint64_t t2 = (VRotr64(a, 28) ^ VRotr64(a, 34) ^ VRotr64(a, 39)) + (b ^ (ab & bc));                  \
        bc = ab;                                                                                             \
        d += t1;                                                                                             \
        h = t1 + t2;                                                                                         \
    } while (0)
#pragma GCC unroll 10
    for (int t = 0; t < kRounds; t += 8) {
        V_SHA512_WK_ROUND(a, b, c, d, e, f, g, h, t);
        V_SHA512_WK_ROUND(h, a, b, c, d, e, f, g, t + 1);
        V_SHA512_WK_ROUND(g, h, a, b, c, d, e, f, t + 2);
        V_SHA512_WK_ROUND(f, g, h, a, b, c, d, e, t + 3);
        V_SHA512_WK_ROUND(e, f, g, h, a, b, c, d, t + 4);
        V_SHA512_WK_ROUND(d, e, f, g, h, a, b, c, t + 5);
        V_SHA512_WK_ROUND(c, d, e, f, g, h, a, b, t + 6);
        V_SHA512_WK_ROUND(b, c, d, e, f, g, h, a, t + 7);
    }
#undef V_SHA512_WK_ROUND
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
}

// 128-bit pieces: two schedule words per vector.

V_SSSE3_TARGET inline __m128i Rotr128(__m128i x, int n) {
    return _mm_or_si128(_mm_srli_epi64(x, n), _mm_slli_epi64(x, 64 - n));
}

// SmallSigma0_128, SmallSigma1_128: s0(x) = ror 1 ^ ror 8 ^ shr 7, s1(x) = ror 19 ^ ror 61 ^ shr 6.
V_SSSE3_TARGET inline __m128i SmallSigma0_128(__m128i x) {
    return _mm_xor_si128(_mm_xor_si128(Rotr128(x, 1), Rotr128(x, 8)), _mm_srli_epi64(x, 7));
}
V_SSSE3_TARGET inline __m128i SmallSigma1_128(__m128i x) {
    return _mm_xor_si128(_mm_xor_si128(Rotr128(x, 19), Rotr128(x, 61)), _mm_srli_epi64(x, 6));
}

// Schedule128 writes W[t] + K[t] for t = 0..79 of one block to wk.
V_SSSE3_TARGET inline void Schedule128(const uint8_t *block, uint64_t *wk) {
    const __m128i swap = _mm_set_epi8(8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7);
    __m128i w[kMessageWords / 2];
#pragma GCC unroll 8
    for (int i = 0; i < kMessageWords / 2; i++) {
        w[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(block + 16 * i)), swap);
        _mm_store_si128(
            reinterpret_cast<__m128i *>(wk + 2 * i),
            _mm_add_epi64(w[i], _mm_load_si128(reinterpret_cast<const __m128i *>(kVSha512RoundConstants + 2 * i))));
    }
    // Slot j % 8 holds W[t - 16], W[t - 15] when W[t], W[t + 1] are formed (t = 2j).
#pragma GCC unroll 32
    for (int j = kMessageWords / 2; j < kRounds / 2; j++) {
        __m128i w15 = _mm_alignr_epi8(w[(j + 1) % 8], w[j % 8], 8);
        __m128i w7 = _mm_alignr_epi8(w[(j + 5) % 8], w[(j + 4) % 8], 8);
        __m128i next = _mm_add_epi64(_mm_add_epi64(w[j % 8], SmallSigma0_128(w15)),
                                     _mm_add_epi64(w7, SmallSigma1_128(w[(j + 7) % 8])));
        w[j % 8] = next;
        _mm_store_si128(
            reinterpret_cast<__m128i *>(wk + 2 * j),
            _mm_add_epi64(next, _mm_load_si128(reinterpret_cast<const __m128i *>(kVSha512RoundConstants + 2 * j))));
    }
}

// 256-bit pieces: the same for two blocks, block A in the low halves and block B in the high halves.

V_AVX2_TARGET inline __m256i Rotr256(__m256i x, int n) {
    return _mm256_or_si256(_mm256_srli_epi64(x, n), _mm256_slli_epi64(x, 64 - n));
}
V_AVX2_TARGET inline __m256i SmallSigma0_256(__m256i x) {
    return _mm256_xor_si256(_mm256_xor_si256(Rotr256(x, 1), Rotr256(x, 8)), _mm256_srli_epi64(x, 7));
}
V_AVX2_TARGET inline __m256i SmallSigma1_256(__m256i x) {
    return _mm256_xor_si256(_mm256_xor_si256(Rotr256(x, 19), Rotr256(x, 61)), _mm256_srli_epi64(x, 6));
}

// Schedule256 writes W[t] + K[t] of blocks A and B to wk: entry 4 * (t / 2) + (t % 2) for A, two further for
// B.
V_AVX2_TARGET inline void Schedule256(const uint8_t *blockA, const uint8_t *blockB, uint64_t *wk) {
    const __m256i swap = _mm256_set_epi8(8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11,
                                         12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7);
    __m256i w[kMessageWords / 2];
#pragma GCC unroll 8
    for (int i = 0; i < kMessageWords / 2; i++) {
        __m256i both = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(blockA + 16 * i))),
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(blockB + 16 * i)), 1);
        w[i] = _mm256_shuffle_epi8(both, swap);
        __m256i k = _mm256_broadcastsi128_si256(
            _mm_load_si128(reinterpret_cast<const __m128i *>(kVSha512RoundConstants + 2 * i)));
        _mm256_store_si256(reinterpret_cast<__m256i *>(wk + 4 * i), _mm256_add_epi64(w[i], k));
    }
#pragma GCC unroll 32
    for (int j = kMessageWords / 2; j < kRounds / 2; j++) {
        __m256i w15 = _mm256_alignr_epi8(w[(j + 1) % 8], w[j % 8], 8);
        __m256i w7 = _mm256_alignr_epi8(w[(j + 5) % 8], w[(j + 4) % 8], 8);
        __m256i next = _mm256_add_epi64(_mm256_add_epi64(w[j % 8], SmallSigma0_256(w15)),
                                        _mm256_add_epi64(w7, SmallSigma1_256(w[(j + 7) % 8])));
        w[j % 8] = next;
        __m256i k = _mm256_broadcastsi128_si256(
            _mm_load_si128(reinterpret_cast<const __m128i *>(kVSha512RoundConstants + 2 * j)));
        _mm256_store_si256(reinterpret_cast<__m256i *>(wk + 4 * j), _mm256_add_epi64(next, k));
    }
}

} // namespace

V_SSSE3_TARGET void VSha512BlocksSsse3(const uint8_t *blocks, size_t count, uint64_t *state) {
    if (!blocks || !state || count == 0)
        return;
    alignas(16) uint64_t wk[kRounds];
    for (size_t n = 0; n < count; n++, blocks += kBlockBytes) {
        Schedule128(blocks, wk);
        Rounds(state, wk, 2);
    }
    VSecureZero(wk, sizeof wk);
}

V_AVX2_TARGET void VSha512BlocksAvx2(const uint8_t *blocks, size_t count, uint64_t *state) {
    if (!blocks || !state || count == 0)
        return;
    alignas(32) uint64_t wk[2 * kRounds];
    for (; count >= 2; count -= 2, blocks += 2 * kBlockBytes) {
        Schedule256(blocks, blocks + kBlockBytes, wk);
        Rounds(state, wk, 4);
        Rounds(state, wk + 2, 4);
    }
    if (count == 1) {
        Schedule128(blocks, wk);
        Rounds(state, wk, 2);
    }
    VSecureZero(wk, sizeof wk);
    _mm256_zeroupper();
}
