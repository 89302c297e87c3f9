// The vector keystream paths of ChaCha20: four blocks with each state word in one 128-bit vector (rotations
// by 16 and 8 as SSSE3 byte shuffles, by 12 and 7 as shifts), and eight blocks the same way in 256-bit AVX2
// vectors. Results are transposed back into block order and XORed over the input.
#include "velora/VClasses/Crypto/Symmetric/VChaCha20Internal.h"

#include "velora/VClasses/Crypto/Symmetric/VCryptoBase.h"

#include <cstring>
#include <immintrin.h>

#define V_SSSE3_TARGET __attribute__((target("ssse3")))
#define V_AVX2_TARGET __attribute__((target("avx2")))

namespace {

constexpr int kStateWords = 16;
constexpr int kDoubleRounds = 10;
constexpr size_t kFourBlocks = 4 * kVChaCha20BlockLength;
constexpr size_t kEightBlocks = 8 * kVChaCha20BlockLength;

V_SSSE3_TARGET inline __m128i Rotate128(__m128i x, int n) {
    return _mm_or_si128(_mm_slli_epi32(x, n), _mm_srli_epi32(x, 32 - n));
}

V_SSSE3_TARGET inline void Quarter4(__m128i &a, __m128i &b, __m128i &c, __m128i &d, __m128i rot16,
                                    __m128i rot8) {
    a = _mm_add_epi32(a, b);
    d = _mm_shuffle_epi8(_mm_xor_si128(d, a), rot16);
    c = _mm_add_epi32(c, d);
    b = Rotate128(_mm_xor_si128(b, c), 12);
    a = _mm_add_epi32(a, b);
    d = _mm_shuffle_epi8(_mm_xor_si128(d, a), rot8);
    c = _mm_add_epi32(c, d);
    b = Rotate128(_mm_xor_si128(b, c), 7);
}

// Blocks4 writes four keystream blocks (counters state[12] .. state[12] + 3) to |keystream|.
V_SSSE3_TARGET void Blocks4(const uint32_t *state, uint8_t *keystream) {
    const __m128i rot16 = _mm_set_epi8(13, 12, 15, 14, 9, 8, 11, 10, 5, 4, 7, 6, 1, 0, 3, 2);
    const __m128i rot8 = _mm_set_epi8(14, 13, 12, 15, 10, 9, 8, 11, 6, 5, 4, 7, 2, 1, 0, 3);
    __m128i start[kStateWords], x[kStateWords];
    for (int i = 0; i < kStateWords; i++)
        start[i] = _mm_set1_epi32(static_cast<int>(state[i]));
    start[12] = _mm_add_epi32(start[12], _mm_set_epi32(3, 2, 1, 0));
    for (int i = 0; i < kStateWords; i++)
        x[i] = start[i];
    for (int i = 0; i < kDoubleRounds; i++) {
        Quarter4(x[0], x[4], x[8], x[12], rot16, rot8);
        Quarter4(x[1], x[5], x[9], x[13], rot16, rot8);
        Quarter4(x[2], x[6], x[10], x[14], rot16, rot8);
        Quarter4(x[3], x[7], x[11], x[15], rot16, rot8);
        Quarter4(x[0], x[5], x[10], x[15], rot16, rot8);
        Quarter4(x[1], x[6], x[11], x[12], rot16, rot8);
        Quarter4(x[2], x[7], x[8], x[13], rot16, rot8);
        Quarter4(x[3], x[4], x[9], x[14], rot16, rot8);
    }
    for (int i = 0; i < kStateWords; i++)
        x[i] = _mm_add_epi32(x[i], start[i]);
    // Transpose: four words of one block come from lane b of four consecutive vectors.
    for (int group = 0; group < 4; group++) {
        __m128i a = x[4 * group], b = x[4 * group + 1], c = x[4 * group + 2], d = x[4 * group + 3];
        __m128i ab0 = _mm_unpacklo_epi32(a, b), ab1 = _mm_unpackhi_epi32(a, b);
        __m128i cd0 = _mm_unpacklo_epi32(c, d), cd1 = _mm_unpackhi_epi32(c, d);
        __m128i blocks[4] = {_mm_unpacklo_epi64(ab0, cd0), _mm_unpackhi_epi64(ab0, cd0),
                             _mm_unpacklo_epi64(ab1, cd1), _mm_unpackhi_epi64(ab1, cd1)};
        for (int b4 = 0; b4 < 4; b4++)
            _mm_storeu_si128(reinterpret_cast<__m128i *>(keystream + kVChaCha20BlockLength * b4 + 16 * group),
                             blocks[b4]);
    }
    VSecureZero(start, sizeof start);
    VSecureZero(x, sizeof x);
}

V_AVX2_TARGET inline __m256i Rotate256(__m256i x, int n) {
    return _mm256_or_si256(_mm256_slli_epi32(x, n), _mm256_srli_epi32(x, 32 - n));
}

V_AVX2_TARGET inline void Quarter8(__m256i &a, __m256i &b, __m256i &c, __m256i &d, __m256i rot16,
                                   __m256i rot8) {
    a = _mm256_add_epi32(a, b);
    d = _mm256_shuffle_epi8(_mm256_xor_si256(d, a), rot16);
    c = _mm256_add_epi32(c, d);
    b = Rotate256(_mm256_xor_si256(b, c), 12);
    a = _mm256_add_epi32(a, b);
    d = _mm256_shuffle_epi8(_mm256_xor_si256(d, a), rot8);
    c = _mm256_add_epi32(c, d);
    b = Rotate256(_mm256_xor_si256(b, c), 7);
}

// Blocks8 XORs |groups| groups of eight keystream blocks over |in|, starting at counter state[12] and
// advancing it by eight per group. The vectors stay in registers between groups; the stack is wiped once at
// the end.
V_AVX2_TARGET void Blocks8(uint32_t *state, const uint8_t *in, uint8_t *out, size_t groups) {
    const __m256i rot16 = _mm256_set_epi8(13, 12, 15, 14, 9, 8, 11, 10, 5, 4, 7, 6, 1, 0, 3, 2, 13, 12, 15,
                                          14, 9, 8, 11, 10, 5, 4, 7, 6, 1, 0, 3, 2);
    const __m256i rot8 = _mm256_set_epi8(14, 13, 12, 15, 10, 9, 8, 11, 6, 5, 4, 7, 2, 1, 0, 3, 14, 13, 12, 15,
                                         10, 9, 8, 11, 6, 5, 4, 7, 2, 1, 0, 3);
    // The input words are broadcast afresh from |state| for every group (only the counters change), which
    // keeps the compiler from copying a whole array of start vectors into the working vectors each time.
    __m256i x[kStateWords];
    __m256i counters = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(state[12])),
                                        _mm256_set_epi32(7, 6, 5, 4, 3, 2, 1, 0));
    const __m256i eight = _mm256_set1_epi32(8);
    for (size_t group = 0; group < groups; group++, in += kEightBlocks, out += kEightBlocks) {
#pragma GCC unroll 16
        for (int i = 0; i < kStateWords; i++)
            x[i] = _mm256_set1_epi32(static_cast<int>(state[i]));
        x[12] = counters;
        for (int i = 0; i < kDoubleRounds; i++) {
            Quarter8(x[0], x[4], x[8], x[12], rot16, rot8);
            Quarter8(x[1], x[5], x[9], x[13], rot16, rot8);
            Quarter8(x[2], x[6], x[10], x[14], rot16, rot8);
            Quarter8(x[3], x[7], x[11], x[15], rot16, rot8);
            Quarter8(x[0], x[5], x[10], x[15], rot16, rot8);
            Quarter8(x[1], x[6], x[11], x[12], rot16, rot8);
            Quarter8(x[2], x[7], x[8], x[13], rot16, rot8);
            Quarter8(x[3], x[4], x[9], x[14], rot16, rot8);
        }
#pragma GCC unroll 16
        for (int i = 0; i < kStateWords; i++)
            x[i] = _mm256_add_epi32(x[i], _mm256_set1_epi32(static_cast<int>(state[i])));
        x[12] = _mm256_sub_epi32(x[12], _mm256_set1_epi32(static_cast<int>(state[12])));
        x[12] = _mm256_add_epi32(x[12], counters);
        // Transpose 8x8 words per half of the state: lane b of words 8h..8h+7 is the 32-byte half h of block
        // b.
#pragma GCC unroll 2
        for (int half = 0; half < 2; half++) {
            __m256i *w = x + 8 * half;
            __m256i t0 = _mm256_unpacklo_epi32(w[0], w[1]), t1 = _mm256_unpackhi_epi32(w[0], w[1]);
            __m256i t2 = _mm256_unpacklo_epi32(w[2], w[3]), t3 = _mm256_unpackhi_epi32(w[2], w[3]);
            __m256i t4 = _mm256_unpacklo_epi32(w[4], w[5]), t5 = _mm256_unpackhi_epi32(w[4], w[5]);
            __m256i t6 = _mm256_unpacklo_epi32(w[6], w[7]), t7 = _mm256_unpackhi_epi32(w[6], w[7]);
            __m256i u0 = _mm256_unpacklo_epi64(t0, t2), u1 = _mm256_unpackhi_epi64(t0, t2);
            __m256i u2 = _mm256_unpacklo_epi64(t1, t3), u3 = _mm256_unpackhi_epi64(t1, t3);
            __m256i u4 = _mm256_unpacklo_epi64(t4, t6), u5 = _mm256_unpackhi_epi64(t4, t6);
            __m256i u6 = _mm256_unpacklo_epi64(t5, t7), u7 = _mm256_unpackhi_epi64(t5, t7);
            // u0: words 0-3 of blocks 0 and 4; u4: words 4-7 of blocks 0 and 4; u1/u5 blocks 1 and 5; and so
            // on.
            __m256i rows[8] = {
                _mm256_permute2x128_si256(u0, u4, 0x20), _mm256_permute2x128_si256(u1, u5, 0x20),
                _mm256_permute2x128_si256(u2, u6, 0x20), _mm256_permute2x128_si256(u3, u7, 0x20),
                _mm256_permute2x128_si256(u0, u4, 0x31), _mm256_permute2x128_si256(u1, u5, 0x31),
                _mm256_permute2x128_si256(u2, u6, 0x31), _mm256_permute2x128_si256(u3, u7, 0x31),
            };
#pragma GCC unroll 8
            for (int block = 0; block < 8; block++) {
                size_t offset = static_cast<size_t>(kVChaCha20BlockLength) * block + 32 * half;
                __m256i data = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + offset));
                _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + offset),
                                    _mm256_xor_si256(data, rows[block]));
            }
        }
        counters = _mm256_add_epi32(counters, eight);
    }
    state[12] += static_cast<uint32_t>(8 * groups);
    VSecureZero(x, sizeof x);
}

// Xor4From runs four-block groups and then single blocks from a built state.
void Xor4From(uint32_t *state, const uint8_t *in, size_t length, uint8_t *out) {
    uint8_t keystream[kFourBlocks];
    while (length >= kFourBlocks) {
        Blocks4(state, keystream);
        for (size_t i = 0; i < kFourBlocks; i++)
            out[i] = static_cast<uint8_t>(in[i] ^ keystream[i]);
        state[12] += 4;
        in += kFourBlocks;
        out += kFourBlocks;
        length -= kFourBlocks;
    }
    VSecureZero(keystream, sizeof keystream);
    if (length > 0)
        VChaCha20ScalarFrom(state, in, length, out);
}

} // namespace

void VChaCha20Xor4(const uint8_t *key, const uint8_t *nonce, uint32_t counter, const uint8_t *in, int length,
                   uint8_t *out) {
    if (!VChaCha20ArgumentsUsable(key, nonce, counter, in, length, out))
        return;
    uint32_t state[kStateWords];
    VChaCha20InitState(state, key, nonce, counter);
    Xor4From(state, in, static_cast<size_t>(length), out);
    VSecureZero(state, sizeof state);
}

void VChaCha20Xor8(const uint8_t *key, const uint8_t *nonce, uint32_t counter, const uint8_t *in, int length,
                   uint8_t *out) {
    if (!VChaCha20ArgumentsUsable(key, nonce, counter, in, length, out))
        return;
    uint8_t keyCopy[kVChaCha20KeyLength], nonceCopy[kVChaCha20NonceLength];
    memcpy(keyCopy, key, sizeof keyCopy);
    memcpy(nonceCopy, nonce, sizeof nonceCopy);
    uint32_t state[kStateWords];
    VChaCha20InitState(state, keyCopy, nonceCopy, counter);
    size_t remaining = static_cast<size_t>(length);
    size_t groups = remaining / kEightBlocks;
    if (groups > 0) {
        Blocks8(state, in, out, groups);
        in += groups * kEightBlocks;
        out += groups * kEightBlocks;
        remaining -= groups * kEightBlocks;
    }
    if (remaining > 0)
        VChaCha20Xor4(keyCopy, nonceCopy, state[12], in, static_cast<int>(remaining), out);
    VSecureZero(keyCopy, sizeof keyCopy);
    VSecureZero(nonceCopy, sizeof nonceCopy);
    VSecureZero(state, sizeof state);
}
