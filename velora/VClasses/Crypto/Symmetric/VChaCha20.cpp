// The ChaCha20 keystream: state set-up, the 20-round core, the portable one-block path and the dispatch to
// the vector paths of VChaCha20Vector.cpp.
#include "velora/VClasses/Crypto/Symmetric/VChaCha20Internal.h"

#include "velora/VClasses/Crypto/Symmetric/VCryptoBase.h"
#include "velora/VClasses/Crypto/Symmetric/VCryptoBytesInternal.h"

namespace {

constexpr int kStateWords = 16;
// Each double round is one column pass and one diagonal pass, so ten of them make the 20 rounds.
constexpr int kDoubleRounds = 10;

// Below these lengths the vector paths do not pay off.
constexpr int kFourBlockMinLength = 256;
// Each threshold is one full vector group: 4 * 64 = 256 bytes and 8 * 64 = 512 bytes.
constexpr int kEightBlockMinLength = 512;

// Mixes four state words in place with additions modulo 2^32, XORs and rotations. Each line uses
// the result of the one before, so their order is part of the cipher.
inline void QuarterRound(uint32_t *x, int a, int b, int c, int d) {
    x[a] += x[b];
    x[d] = VRotl32(x[d] ^ x[a], 16);
    x[c] += x[d];
    x[b] = VRotl32(x[b] ^ x[c], 12);
    x[a] += x[b];
    x[d] = VRotl32(x[d] ^ x[a], 8);
    x[c] += x[d];
    x[b] = VRotl32(x[b] ^ x[c], 7);
}

} // namespace

// Lays out the 16 words: 0 to 3 fixed constants, 4 to 11 the key, 12 the block counter, 13 to 15
// the nonce, with key and nonce read little-endian. Pointers are not checked here; callers do that
// first.
void VChaCha20InitState(uint32_t *state, const uint8_t *key, const uint8_t *nonce, uint32_t counter) {
    state[0] = 0x61707865;
    state[1] = 0x3320646E;
    state[2] = 0x79622D32;
    state[3] = 0x6B206574;
    for (int i = 0; i < 8; i++)
        state[4 + i] = VLoadLe32(key + 4 * i);
    state[12] = counter;
    for (int i = 0; i < 3; i++)
        state[13 + i] = VLoadLe32(nonce + 4 * i);
}

void VChaCha20Core(const uint32_t *state, uint32_t *out) {
    uint32_t x[kStateWords];
    memcpy(x, state, sizeof x);
    for (int i = 0; i < kDoubleRounds; i++) {
        // The first four calls mix the columns of the 4 x 4 word matrix, the next four its
        // diagonals, so changes spread across columns.
        QuarterRound(x, 0, 4, 8, 12);
        QuarterRound(x, 1, 5, 9, 13);
        QuarterRound(x, 2, 6, 10, 14);
        QuarterRound(x, 3, 7, 11, 15);
        QuarterRound(x, 0, 5, 10, 15);
        QuarterRound(x, 1, 6, 11, 12);
        QuarterRound(x, 2, 7, 8, 13);
        QuarterRound(x, 3, 4, 9, 14);
    }
    // Adding the input state back keeps the block from being run backwards: the rounds alone are
    // invertible and would reveal the key.
    for (int i = 0; i < kStateWords; i++)
        out[i] = x[i] + state[i];
    VSecureZero(x, sizeof x);
}

void VChaCha20Block(const uint8_t *key, const uint8_t *nonce, uint32_t counter, uint8_t *out) {
    if (!out)
        return;
    if (!key || !nonce) {
        VSecureZero(out, kVChaCha20BlockLength);
        return;
    }
    uint32_t state[kStateWords], words[kStateWords];
    VChaCha20InitState(state, key, nonce, counter);
    VChaCha20Core(state, words);
    for (int i = 0; i < kStateWords; i++)
        VStoreLe32(out + 4 * i, words[i]);
    VSecureZero(state, sizeof state);
    VSecureZero(words, sizeof words);
}

// Unlike VChaCha20Xor, this answers false for length 0, since there is nothing to process.
bool VChaCha20ArgumentsUsable(const uint8_t *key, const uint8_t *nonce, uint32_t counter, const uint8_t *in,
                              int length, uint8_t *out) {
    if (length <= 0 || !key || !nonce || !in || !out ||
        VMemOverlapPartial(in, out, static_cast<size_t>(length)))
        return false;
    uint64_t blocks = (static_cast<uint64_t>(length) + kVChaCha20BlockLength - 1) / kVChaCha20BlockLength;
    // The last block used is counter + blocks - 1 and must fit in 32 bits. From counter
    // 0xFFFFFFFF, 64 bytes are one block and pass; 65 bytes are two and are refused, because a
    // wrapped counter would repeat keystream. The sum is 64-bit, so it cannot overflow.
    if (counter + blocks > (1ULL << 32)) {
        VSecureZero(out, static_cast<size_t>(length));
        return false;
    }
    return true;
}

// Continues from whatever counter |state| holds and advances it in place, one per block, a partial
// last block included. Bounds are the caller's duty, and so is wiping |state|.
void VChaCha20ScalarFrom(uint32_t *state, const uint8_t *in, size_t length, uint8_t *out) {
    uint32_t words[kStateWords];
    uint8_t keystream[kVChaCha20BlockLength];
    while (length > 0) {
        VChaCha20Core(state, words);
        for (int i = 0; i < kStateWords; i++)
            VStoreLe32(keystream + 4 * i, words[i]);
        size_t take = length < kVChaCha20BlockLength ? length : kVChaCha20BlockLength;
        for (size_t i = 0; i < take; i++)
            out[i] = static_cast<uint8_t>(in[i] ^ keystream[i]);
        // After block 2^32 - 1 this wraps to 0, which does no harm when the range was checked, as
        // no further block follows.
        state[12]++;
        in += take;
        out += take;
        length -= take;
    }
    VSecureZero(words, sizeof words);
    VSecureZero(keystream, sizeof keystream);
}

void VChaCha20XorScalar(const uint8_t *key, const uint8_t *nonce, uint32_t counter, const uint8_t *in,
                        int length, uint8_t *out) {
    if (!VChaCha20ArgumentsUsable(key, nonce, counter, in, length, out))
        return;
    uint32_t state[kStateWords];
    VChaCha20InitState(state, key, nonce, counter);
    VChaCha20ScalarFrom(state, in, static_cast<size_t>(length), out);
    VSecureZero(state, sizeof state);
}

bool VChaCha20Xor(const uint8_t *key, const uint8_t *nonce, uint32_t counter, const uint8_t *in, int length,
                  uint8_t *out) {
    // The key and nonce are required even for length 0, while the buffers may be null then.
    if (!key || !nonce || length < 0 || (length >= 1 && (!in || !out)))
        return false;
    if (length == 0)
        return true;
    if (VMemOverlapPartial(in, out, static_cast<size_t>(length)))
        return false;
    // The same limit as in VChaCha20ArgumentsUsable, tested here because the scalar path returns
    // nothing and could not report the refusal.
    uint64_t blocks = (static_cast<uint64_t>(length) + kVChaCha20BlockLength - 1) / kVChaCha20BlockLength;
    if (counter + blocks > (1ULL << 32)) {
        VSecureZero(out, static_cast<size_t>(length));
        return false;
    }
    // Tries the widest path first and falls back by length and processor: 600 bytes without AVX2
    // take the four-block path if SSSE3 is present, and 100 bytes take the scalar one.
    if (length >= kEightBlockMinLength && VCpuHasAvx2())
        VChaCha20Xor8(key, nonce, counter, in, length, out);
    else if (length >= kFourBlockMinLength && VCpuHasSsse3())
        VChaCha20Xor4(key, nonce, counter, in, length, out);
    else
        VChaCha20XorScalar(key, nonce, counter, in, length, out);
    return true;
}
