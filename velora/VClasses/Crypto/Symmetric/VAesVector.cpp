// The AES backend on the processor's AES instructions: key expansion for the three key sizes, one-block
// encryption, and counter mode with eight (then four, then one) interleaved blocks per step. Callers check
// VCpuHasAes first.
#include "velora/VClasses/Crypto/Symmetric/VAesInternal.h"

#include "velora/VClasses/Crypto/Symmetric/VCryptoBase.h"
#include "velora/VClasses/Crypto/Symmetric/VCryptoBytesInternal.h"

#include <immintrin.h>

// Enables the AES and SSE4.1 instructions for the marked functions alone, so the rest of the file
// still builds for the baseline processor. A helper that uses these intrinsics needs the mark too,
// or the compiler refuses to inline them into it.
#define V_AES_TARGET __attribute__((target("aes,sse4.1")))

namespace {

constexpr int kRoundKeyBytes = (kVAesMaxRounds + 1) * 16;

// Guards the fixed key arrays, which hold kVAesMaxRounds + 1 entries, and the dispatch in
// VAesNiCtrBlocks, which treats whatever is not 14 or 12 as 10 rounds.
bool RoundsValid(int rounds) {
    return rounds == 10 || rounds == 12 || rounds == 14;
}

// The running XOR of a round key's words: w0, w0^w1, w0^w1^w2, w0^w1^w2^w3.
V_AES_TARGET inline __m128i RunningXor(__m128i key) {
    // Worked on words (a, b, c, d): the first pass gives (a, a^b, b^c, c^d), the second (a, b,
    // a^c, b^d), and only the third gives the prefix sums (a, a^b, a^b^c, a^b^c^d). All three
    // passes are needed.
    key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
    key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
    return _mm_xor_si128(key, _mm_slli_si128(key, 4));
}

// The round constant is a template argument because the key-assist instruction takes it as an
// immediate, fixed at compile time.
template <int RoundConstant> V_AES_TARGET inline __m128i Expand128Step(__m128i key) {
    // 0xFF copies word 3 of the assist into every lane: the last key word after SubWord and
    // RotWord, XORed with the constant. Each new word needs this value once, on top of the running
    // XOR.
    __m128i assist = _mm_shuffle_epi32(_mm_aeskeygenassist_si128(key, RoundConstant), 0xFF);
    return _mm_xor_si128(RunningXor(key), assist);
}

V_AES_TARGET void VAesNiExpand128(const uint8_t *key, __m128i *keys) {
    keys[0] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(key));
    keys[1] = Expand128Step<0x01>(keys[0]);
    keys[2] = Expand128Step<0x02>(keys[1]);
    keys[3] = Expand128Step<0x04>(keys[2]);
    keys[4] = Expand128Step<0x08>(keys[3]);
    keys[5] = Expand128Step<0x10>(keys[4]);
    keys[6] = Expand128Step<0x20>(keys[5]);
    keys[7] = Expand128Step<0x40>(keys[6]);
    keys[8] = Expand128Step<0x80>(keys[7]);
    // The constants double in GF(2^8): 0x80 doubled overflows the byte and reduces to 0x1B, which
    // doubles to 0x36.
    keys[9] = Expand128Step<0x1B>(keys[8]);
    keys[10] = Expand128Step<0x36>(keys[9]);
}

// A 256-bit step: the round key two places back, the running XOR, then word 3 (RotWord, SubWord, constant) or
// word 2 (SubWord alone) of the assist on the previous round key, broadcast.
template <int RoundConstant> V_AES_TARGET inline __m128i Expand256Even(__m128i twoBack, __m128i previous) {
    __m128i assist = _mm_shuffle_epi32(_mm_aeskeygenassist_si128(previous, RoundConstant), 0xFF);
    return _mm_xor_si128(RunningXor(twoBack), assist);
}

V_AES_TARGET inline __m128i Expand256Odd(__m128i twoBack, __m128i previous) {
    // 0xAA broadcasts word 2 of the assist, which is SubWord of the last key word with neither
    // rotation nor constant, so the 0 passed here has no effect.
    __m128i assist = _mm_shuffle_epi32(_mm_aeskeygenassist_si128(previous, 0), 0xAA);
    return _mm_xor_si128(RunningXor(twoBack), assist);
}

V_AES_TARGET void VAesNiExpand256(const uint8_t *key, __m128i *keys) {
    keys[0] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(key));
    keys[1] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(key + 16));
    // Each step reads the two round keys before it, so the order is fixed. Even entries take the
    // rotated word and a new constant, odd ones the plain SubWord; entry 14 is even and ends the
    // schedule.
    keys[2] = Expand256Even<0x01>(keys[0], keys[1]);
    keys[3] = Expand256Odd(keys[1], keys[2]);
    keys[4] = Expand256Even<0x02>(keys[2], keys[3]);
    keys[5] = Expand256Odd(keys[3], keys[4]);
    keys[6] = Expand256Even<0x04>(keys[4], keys[5]);
    keys[7] = Expand256Odd(keys[5], keys[6]);
    keys[8] = Expand256Even<0x08>(keys[6], keys[7]);
    keys[9] = Expand256Odd(keys[7], keys[8]);
    keys[10] = Expand256Even<0x10>(keys[8], keys[9]);
    keys[11] = Expand256Odd(keys[9], keys[10]);
    keys[12] = Expand256Even<0x20>(keys[10], keys[11]);
    keys[13] = Expand256Odd(keys[11], keys[12]);
    keys[14] = Expand256Even<0x40>(keys[12], keys[13]);
}

// SubWord through AESENCLAST with a zero round key: broadcast into all four columns, so ShiftRows is
// harmless.
V_AES_TARGET inline uint32_t SubWordNi(uint32_t word) {
    __m128i v = _mm_set1_epi32(static_cast<int>(word));
    v = _mm_aesenclast_si128(v, _mm_setzero_si128());
    return static_cast<uint32_t>(_mm_cvtsi128_si32(v));
}

// The 192-bit key: FIPS 197 KeyExpansion word by word over 52 words.
V_AES_TARGET void VAesNiExpand192(const uint8_t *key, uint8_t *schedule) {
    constexpr int kNk = 6;
    // 13 round keys of four words each: 12 rounds plus the initial whitening key.
    constexpr int kWords = 52;
    uint32_t words[kWords];
    for (int i = 0; i < kNk; i++)
        words[i] = VLoadLe32(key + 4 * i);
    uint8_t roundConstant = 0x01;
    for (int i = kNk; i < kWords; i++) {
        uint32_t temp = words[i - 1];
        if (i % kNk == 0) {
            // Words are loaded little-endian, so the first key byte sits in the low bits. RotWord
            // is therefore a right rotation by 8, and the round constant goes into the low byte.
            temp = SubWordNi((temp >> 8) | (temp << 24)) ^ roundConstant;
            // Doubles the constant in GF(2^8). The loop uses eight of them, 0x01 at i = 6 up to
            // 0x80 at i = 48, so the 0x1B reduction first acts after the last use.
            roundConstant = static_cast<uint8_t>((roundConstant << 1) ^ ((roundConstant >> 7) * 0x1B));
        }
        words[i] = words[i - kNk] ^ temp;
    }
    for (int i = 0; i < kWords; i++)
        VStoreLe32(schedule + 4 * i, words[i]);
    VSecureZero(words, sizeof words);
}

// Whitens with keys[0], runs rounds - 1 full rounds, then the last round, which has no MixColumns.
// The caller must have checked |rounds|, since keys[rounds] is read unchecked.
V_AES_TARGET inline __m128i EncryptOne(const __m128i *keys, int rounds, __m128i block) {
    block = _mm_xor_si128(block, keys[0]);
    for (int r = 1; r < rounds; r++)
        block = _mm_aesenc_si128(block, keys[r]);
    return _mm_aesenclast_si128(block, keys[rounds]);
}

// CounterBlock makes the counter block for counter value |counter| from the fixed first 12 bytes.
V_AES_TARGET inline __m128i CounterBlock(__m128i prefix, uint32_t counter) {
    // Lane 3 is bytes 12 to 15. The byte swap stores the counter big-endian: 1 becomes 00 00 00
    // 01. Whatever the prefix held in that lane is replaced.
    return _mm_insert_epi32(prefix, static_cast<int>(__builtin_bswap32(counter)), 3);
}

// CtrGroup encrypts N counter blocks with their rounds interleaved; the round count is a template argument so
// the loops unroll completely.
template <int N, int Rounds>
V_AES_TARGET inline void CtrGroup(const __m128i *keys, __m128i prefix, uint32_t counter, const uint8_t *in,
                                  uint8_t *out) {
    __m128i b[N];
#pragma GCC unroll 8
    // The 32-bit addition wraps from 0xFFFFFFFF to 0 without carrying into the first 12 bytes, as
    // the counter mode of GCM requires.
    for (int i = 0; i < N; i++)
        b[i] = _mm_xor_si128(CounterBlock(prefix, counter + static_cast<uint32_t>(i)), keys[0]);
#pragma GCC unroll 14
    for (int r = 1; r < Rounds; r++) {
        const __m128i key = keys[r];
#pragma GCC unroll 8
        // The blocks do not depend on each other, so the processor can overlap their AES
        // instructions in its pipeline instead of waiting for each result.
        for (int i = 0; i < N; i++)
            b[i] = _mm_aesenc_si128(b[i], key);
    }
#pragma GCC unroll 8
    for (int i = 0; i < N; i++) {
        b[i] = _mm_aesenclast_si128(b[i], keys[Rounds]);
        // Each input block is loaded before the same output position is stored, which is what lets
        // |in| and |out| be the same buffer.
        __m128i data = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 16 * i));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 16 * i), _mm_xor_si128(data, b[i]));
    }
}

V_AES_TARGET void VAesNiCtrBlocks(const uint8_t *roundKeys, int rounds, uint8_t *counterBlock,
                                  const uint8_t *in, int length, uint8_t *out) {
    // A refused call returns silently, with the output and the counter block unchanged. Partial
    // overlap is refused because a group's stores could overwrite input not yet read.
    if (length < 1 || !roundKeys || !counterBlock || !in || !out || !RoundsValid(rounds) ||
        VMemOverlapPartial(in, out, static_cast<size_t>(length)))
        return;
    __m128i keys[kVAesMaxRounds + 1];
    for (int r = 0; r <= rounds; r++)
        keys[r] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(roundKeys + 16 * r));
    __m128i prefix = _mm_loadu_si128(reinterpret_cast<const __m128i *>(counterBlock));
    uint32_t counter = VLoadBe32(counterBlock + 12);
    size_t remaining = static_cast<size_t>(length);
    while (remaining >= 128) {
        if (rounds == 14)
            CtrGroup<8, 14>(keys, prefix, counter, in, out);
        else if (rounds == 12)
            CtrGroup<8, 12>(keys, prefix, counter, in, out);
        else
            CtrGroup<8, 10>(keys, prefix, counter, in, out);
        counter += 8;
        in += 128;
        out += 128;
        remaining -= 128;
    }
    // A single test is enough: the loop above leaves fewer than 128 bytes, so at most one group of
    // four fits.
    if (remaining >= 64) {
        if (rounds == 14)
            CtrGroup<4, 14>(keys, prefix, counter, in, out);
        else if (rounds == 12)
            CtrGroup<4, 12>(keys, prefix, counter, in, out);
        else
            CtrGroup<4, 10>(keys, prefix, counter, in, out);
        counter += 4;
        in += 64;
        out += 64;
        remaining -= 64;
    }
    // The alignment is required by the aligned store below.
    alignas(16) uint8_t keystream[16];
    // Handles the last 0 to 63 bytes one block at a time. For 200 bytes, 128 go through the group
    // of eight, 64 through the group of four, and one pass here takes the remaining 8.
    while (remaining > 0) {
        size_t take = remaining < 16 ? remaining : 16;
        _mm_store_si128(reinterpret_cast<__m128i *>(keystream),
                        EncryptOne(keys, rounds, CounterBlock(prefix, counter)));
        for (size_t i = 0; i < take; i++)
            out[i] = static_cast<uint8_t>(in[i] ^ keystream[i]);
        VSecureZero(keystream, sizeof keystream);
        counter++;
        in += take;
        out += take;
        remaining -= take;
    }
    // Hands the advanced counter back so that a later call can continue. A partial block uses up a
    // whole counter value: 200 bytes advance it by 8 + 4 + 1 = 13. The rest of that keystream
    // block is dropped, so only a call whose length is a multiple of 16 can be continued
    // seamlessly.
    VStoreBe32(counterBlock + 12, counter);
    VSecureZero(keys, sizeof keys);
}

} // namespace

V_AES_TARGET void VAesNiSetKey(const uint8_t *key, int keyLength, uint8_t *roundKeys) {
    if (!roundKeys)
        return;
    // Clearing the full 240 bytes first leaves zeros after a refusal, and also behind the shorter
    // schedules of 16- and 24-byte keys.
    memset(roundKeys, 0, kRoundKeyBytes);
    if (!key || (keyLength != 16 && keyLength != 24 && keyLength != 32))
        return;
    // The expansion writes through __m128i pointers, which need 16-byte alignment. |roundKeys|
    // need not have it, so the schedule is built here and copied out.
    alignas(16) uint8_t local[kRoundKeyBytes] = {};
    __m128i *keys = reinterpret_cast<__m128i *>(local);
    if (keyLength == 16)
        VAesNiExpand128(key, keys);
    else if (keyLength == 24)
        VAesNiExpand192(key, local);
    else
        VAesNiExpand256(key, keys);
    // 16, 24 and 32 bytes give 10, 12 and 14 rounds, so the copy below moves 176, 208 or 240
    // bytes.
    int rounds = keyLength / 4 + 6;
    memcpy(roundKeys, local, static_cast<size_t>(rounds + 1) * 16);
    VSecureZero(local, sizeof local);
}

V_AES_TARGET void VAesNiEncryptBlock(const uint8_t *roundKeys, int rounds, const uint8_t *in, uint8_t *out) {
    if (!out)
        return;
    if (!roundKeys || !in || !RoundsValid(rounds)) {
        VSecureZero(out, kVAesBlockLength);
        return;
    }
    __m128i keys[kVAesMaxRounds + 1];
    for (int r = 0; r <= rounds; r++)
        keys[r] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(roundKeys + 16 * r));
    // The input is fully loaded before |out| is written, so both may be the same block.
    __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), EncryptOne(keys, rounds, block));
    VSecureZero(keys, sizeof keys);
}

void VAesNiCtr(const uint8_t *roundKeys, int rounds, uint8_t *counterBlock, const uint8_t *in, int length,
               uint8_t *out) {
    VAesNiCtrBlocks(roundKeys, rounds, counterBlock, in, length, out);
}
