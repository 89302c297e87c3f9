// AES-GCM seal and open, the portable constant-time GHASH multiplication and the pre-counter block. The
// carry-less-multiply GHASH lives in VGhashVector.cpp.
#include "velora/VClasses/Crypto/Symmetric/VAesGcmInternal.h"

#include "velora/VClasses/Crypto/Symmetric/VAeadPolicyInternal.h"
#include "velora/VClasses/Crypto/Symmetric/VAesInternal.h"
#include "velora/VClasses/Crypto/Symmetric/VCryptoBase.h"
#include "velora/VClasses/Crypto/Symmetric/VCryptoBytesInternal.h"

namespace {

constexpr int kBlock = 16;
constexpr int kTableBytes = 4 * kBlock;
constexpr uint64_t kParts = 0x1111111111111111ULL;

// ReverseByteBits reverses the bits inside every byte of a 64-bit word.
uint64_t ReverseByteBits(uint64_t x) {
    x = ((x >> 1) & 0x5555555555555555ULL) | ((x & 0x5555555555555555ULL) << 1);
    x = ((x >> 2) & 0x3333333333333333ULL) | ((x & 0x3333333333333333ULL) << 2);
    return ((x >> 4) & 0x0F0F0F0F0F0F0F0FULL) | ((x & 0x0F0F0F0F0F0F0F0FULL) << 4);
}

struct Wide {
    uint64_t lo, hi;
};

// Clmul64 is the 128-bit carry-less product of two 64-bit values by Karatsuba over VClmul32Soft.
Wide Clmul64(uint64_t a, uint64_t b) {
    uint32_t a0 = static_cast<uint32_t>(a), a1 = static_cast<uint32_t>(a >> 32);
    uint32_t b0 = static_cast<uint32_t>(b), b1 = static_cast<uint32_t>(b >> 32);
    uint64_t low = VClmul32Soft(a0, b0);
    uint64_t high = VClmul32Soft(a1, b1);
    uint64_t mid = VClmul32Soft(a0 ^ a1, b0 ^ b1) ^ low ^ high;
    return {low ^ (mid << 32), high ^ (mid >> 32)};
}

bool KeyLengthValid(int keyLength) {
    return keyLength == 16 || keyLength == 24 || keyLength == 32;
}

void IncrementCounter(uint8_t *block) {
    VStoreBe32(block + 12, VLoadBe32(block + 12) + 1);
}

// GcmKey is the per-call key material: the AES context, H, the power tables and the GHASH method. With the
// carry-less multiply, |table| (H^4..H) serves the pre-counter block and |wide| (H^1..H^8 and their Karatsuba
// halves) the aad and the text.
struct GcmKey {
    VAesContext aes;
    uint8_t h[kBlock];
    uint8_t table[kTableBytes];
    uint8_t wide[kVGhashWideTableBytes];
    int method;
};

// kSealChunk is how much text a seal encrypts before hashing it: small enough that the ciphertext is still in
// the first-level cache when GHASH reads it back, so the text crosses memory once.
constexpr int kSealChunk = 8 << 10;

// SetUp expands the key and derives H and, with PCLMULQDQ, its powers. The key length must be valid.
void SetUp(GcmKey *k, const uint8_t *key, int keyLength) {
    VAesInit(&k->aes);
    VAesSetKey(&k->aes, key, keyLength);
    uint8_t zero[kBlock] = {};
    VAesEncryptBlock(&k->aes, zero, k->h);
    // Every processor with the carry-less multiply also has SSSE3, which the bit reversal uses; both are
    // asked.
    if (VCpuHasPclmul() && VCpuHasSsse3()) {
        VGhashInitClmul(k->h, k->table);
        VGhashInitClmulWide(k->h, k->wide);
        k->method = kVGhashClmul;
    } else {
        memset(k->table, 0, sizeof k->table);
        memset(k->wide, 0, sizeof k->wide);
        k->method = kVGhashPortable;
    }
}

void TearDown(GcmKey *k) {
    VAesWipe(&k->aes);
    VAesRelease(&k->aes);
    VSecureZero(k, sizeof *k);
}

// Hash folds |length| bytes into the GHASH state |s|, a final partial block zero-padded: the wide carry-less
// kernel for the whole blocks when the processor has it, else the portable method.
void Hash(const GcmKey *k, uint8_t *s, const uint8_t *data, int length) {
    if (!data || length <= 0)
        return;
    if (k->method != kVGhashClmul) {
        VGhashPadded(s, k->h, k->table, k->method, data, length);
        return;
    }
    size_t whole = static_cast<size_t>(length) / kBlock;
    VGhashBlocksClmulWide(s, k->wide, data, whole);
    int tail = length % kBlock;
    if (tail == 0)
        return;
    uint8_t last[kBlock] = {};
    memcpy(last, data + whole * kBlock, static_cast<size_t>(tail));
    VGhashBlocksClmulWide(s, k->wide, last, 1);
    VSecureZero(last, sizeof last);
}

// FinishTag folds the length block into S and writes the tag AES(J0) ^ S.
void FinishTag(const GcmKey *k, const uint8_t *j0, uint8_t *s, int aadLength, int length, uint8_t *tag) {
    uint8_t lengths[kBlock];
    VStoreBe64(lengths, static_cast<uint64_t>(aadLength) * 8);
    VStoreBe64(lengths + 8, static_cast<uint64_t>(length) * 8);
    Hash(k, s, lengths, kBlock);
    uint8_t encrypted[kBlock];
    VAesEncryptBlock(&k->aes, j0, encrypted);
    for (int i = 0; i < kBlock; i++)
        tag[i] = static_cast<uint8_t>(encrypted[i] ^ s[i]);
    VSecureZero(lengths, sizeof lengths);
    VSecureZero(encrypted, sizeof encrypted);
}

// Authenticate computes S over the aad, the ciphertext and the length block, then the tag AES(J0) ^ S.
void Authenticate(const GcmKey *k, const uint8_t *j0, const uint8_t *aad, int aadLength,
                  const uint8_t *ciphertext, int length, uint8_t *tag) {
    uint8_t s[kBlock] = {};
    Hash(k, s, aad, aadLength);
    Hash(k, s, ciphertext, length);
    FinishTag(k, j0, s, aadLength, length, tag);
    VSecureZero(s, sizeof s);
}

// Crypt runs counter mode from J0 + 1 over |length| bytes.
void Crypt(const GcmKey *k, const uint8_t *j0, const uint8_t *in, int length, uint8_t *out) {
    uint8_t counter[kBlock];
    memcpy(counter, j0, kBlock);
    IncrementCounter(counter);
    VAesCtr(&k->aes, counter, in, length, out);
    VSecureZero(counter, sizeof counter);
}

// SealText encrypts the plaintext chunk by chunk and hashes each chunk of ciphertext right after it is
// written, then finishes the tag. Every chunk but the last is a whole number of blocks, so the counter and
// the GHASH blocks run on across chunks exactly as over the whole text.
void SealText(const GcmKey *k, const uint8_t *j0, const uint8_t *aad, int aadLength, const uint8_t *plaintext,
              int length, uint8_t *ciphertext, uint8_t *tag) {
    uint8_t s[kBlock] = {};
    Hash(k, s, aad, aadLength);
    uint8_t counter[kBlock];
    memcpy(counter, j0, kBlock);
    IncrementCounter(counter);
    for (int offset = 0; offset < length; offset += kSealChunk) {
        int take = length - offset < kSealChunk ? length - offset : kSealChunk;
        VAesCtr(&k->aes, counter, plaintext + offset, take, ciphertext + offset);
        Hash(k, s, ciphertext + offset, take);
    }
    FinishTag(k, j0, s, aadLength, length, tag);
    VSecureZero(counter, sizeof counter);
    VSecureZero(s, sizeof s);
}

static_assert(kVAesGcmTagLength == kVAeadTagLength);

// Call describes a seal or open to the shared AEAD rules.
VAeadCall Call(const uint8_t *key, int keyLength, const uint8_t *iv, int ivLength, const uint8_t *aad,
               int aadLength, const uint8_t *in, int length, uint8_t *out, const uint8_t *tag) {
    return {key, keyLength, KeyLengthValid(keyLength), iv, ivLength, aad, aadLength, in, length, out, tag};
}

} // namespace

uint64_t VClmul32Soft(uint32_t a, uint32_t b) {
    uint64_t ap[4], bp[4];
    for (int i = 0; i < 4; i++) {
        ap[i] = (static_cast<uint64_t>(a) >> i) & 0x11111111u;
        bp[i] = (static_cast<uint64_t>(b) >> i) & 0x11111111u;
    }
    // Each integer product keeps the parity of every coefficient in the low bit of a nibble; the counts stay
    // below 16, so no carry reaches the next kept bit.
    uint64_t groups[4] = {};
    for (int i = 0; i < 4; i++) {
        for (int j = 0; j < 4; j++) {
            uint64_t product = ap[i] * bp[j];
            int shift = i + j;
            if (shift >= 4) {
                product <<= 4;
                shift -= 4;
            }
            groups[shift] ^= product;
        }
    }
    return ((groups[0] & kParts) << 0) | ((groups[1] & kParts) << 1) | ((groups[2] & kParts) << 2) |
           ((groups[3] & kParts) << 3);
}

void VGhashMulSoft(const uint8_t *x, const uint8_t *h, uint8_t *out) {
    uint64_t x0 = ReverseByteBits(VLoadLe64(x)), x1 = ReverseByteBits(VLoadLe64(x + 8));
    uint64_t h0 = ReverseByteBits(VLoadLe64(h)), h1 = ReverseByteBits(VLoadLe64(h + 8));
    Wide low = Clmul64(x0, h0);
    Wide high = Clmul64(x1, h1);
    Wide mid = Clmul64(x0 ^ x1, h0 ^ h1);
    mid.lo ^= low.lo ^ high.lo;
    mid.hi ^= low.hi ^ high.hi;
    uint64_t r0 = low.lo, r1 = low.hi ^ mid.lo, r2 = high.lo ^ mid.hi, r3 = high.hi;
    // Fold r3:r2 (the coefficients of x^128 and up) back with x^128 = x^7 + x^2 + x + 1; the bits shifted
    // past x^255 land above x^128 again and are folded once more.
    uint64_t spill = (r3 >> 63) ^ (r3 >> 62) ^ (r3 >> 57);
    r0 ^= r2 ^ (r2 << 1) ^ (r2 << 2) ^ (r2 << 7) ^ spill ^ (spill << 1) ^ (spill << 2) ^ (spill << 7);
    r1 ^= r3 ^ ((r3 << 1) | (r2 >> 63)) ^ ((r3 << 2) | (r2 >> 62)) ^ ((r3 << 7) | (r2 >> 57));
    VStoreLe64(out, ReverseByteBits(r0));
    VStoreLe64(out + 8, ReverseByteBits(r1));
    VSecureZero(&low, sizeof low);
    VSecureZero(&high, sizeof high);
    VSecureZero(&mid, sizeof mid);
}

void VGhashBlocks(uint8_t *state, const uint8_t *h, const uint8_t *table, int method, const uint8_t *blocks,
                  int count) {
    if (count <= 0)
        return;
    if (method == kVGhashClmul) {
        VGhashBlocksClmul(state, table, blocks, count);
        return;
    }
    for (int n = 0; n < count; n++, blocks += kBlock) {
        for (int i = 0; i < kBlock; i++)
            state[i] ^= blocks[i];
        VGhashMulSoft(state, h, state);
    }
}

void VGhashPadded(uint8_t *state, const uint8_t *h, const uint8_t *table, int method, const uint8_t *data,
                  int length) {
    if (!data || length <= 0)
        return;
    int whole = length / kBlock;
    VGhashBlocks(state, h, table, method, data, whole);
    int tail = length % kBlock;
    if (tail == 0)
        return;
    uint8_t last[kBlock] = {};
    memcpy(last, data + whole * kBlock, static_cast<size_t>(tail));
    VGhashBlocks(state, h, table, method, last, 1);
    VSecureZero(last, sizeof last);
}

void VGcmCounterBlock(const uint8_t *iv, int ivLength, const uint8_t *h, const uint8_t *table, int method,
                      uint8_t *j0) {
    memset(j0, 0, kBlock);
    if (ivLength == kVAesGcmNonceLength) {
        memcpy(j0, iv, kVAesGcmNonceLength);
        j0[15] = 1;
        return;
    }
    VGhashPadded(j0, h, table, method, iv, ivLength);
    uint8_t lengths[kBlock] = {};
    VStoreBe64(lengths + 8, static_cast<uint64_t>(ivLength) * 8);
    VGhashBlocks(j0, h, table, method, lengths, 1);
    VSecureZero(lengths, sizeof lengths);
}

bool VAesGcmSeal(const uint8_t *key, int keyLength, const uint8_t *iv, int ivLength, const uint8_t *aad,
                 int aadLength, const uint8_t *plaintext, int length, uint8_t *ciphertext, uint8_t *tag) {
    if (!VAeadSealAllowed(
            Call(key, keyLength, iv, ivLength, aad, aadLength, plaintext, length, ciphertext, tag), tag))
        return false;
    GcmKey k;
    SetUp(&k, key, keyLength);
    uint8_t j0[kBlock];
    VGcmCounterBlock(iv, ivLength, k.h, k.table, k.method, j0);
    SealText(&k, j0, aad, aadLength, plaintext, length, ciphertext, tag);
    VSecureZero(j0, sizeof j0);
    TearDown(&k);
    return true;
}

bool VAesGcmOpen(const uint8_t *key, int keyLength, const uint8_t *iv, int ivLength, const uint8_t *aad,
                 int aadLength, const uint8_t *ciphertext, int length, const uint8_t *tag,
                 uint8_t *plaintext) {
    if (!VAeadOpenAllowed(
            Call(key, keyLength, iv, ivLength, aad, aadLength, ciphertext, length, plaintext, tag)))
        return false;
    GcmKey k;
    SetUp(&k, key, keyLength);
    uint8_t j0[kBlock];
    VGcmCounterBlock(iv, ivLength, k.h, k.table, k.method, j0);
    uint8_t expected[kVAesGcmTagLength];
    Authenticate(&k, j0, aad, aadLength, ciphertext, length, expected);
    bool equal = VConstTimeEqual(expected, tag, kVAesGcmTagLength) == 1;
    VSecureZero(expected, sizeof expected);
    if (equal && length > 0)
        Crypt(&k, j0, ciphertext, length, plaintext);
    if (!equal)
        VAeadWipeOutput(plaintext, length);
    VSecureZero(j0, sizeof j0);
    TearDown(&k);
    return equal;
}

bool VAes128GcmSeal(const uint8_t *key, const uint8_t *iv, const uint8_t *aad, int aadLength,
                    const uint8_t *plaintext, int length, uint8_t *ciphertext, uint8_t *tag) {
    return VAesGcmSeal(key, 16, iv, kVAesGcmNonceLength, aad, aadLength, plaintext, length, ciphertext, tag);
}

bool VAes256GcmSeal(const uint8_t *key, const uint8_t *iv, const uint8_t *aad, int aadLength,
                    const uint8_t *plaintext, int length, uint8_t *ciphertext, uint8_t *tag) {
    return VAesGcmSeal(key, 32, iv, kVAesGcmNonceLength, aad, aadLength, plaintext, length, ciphertext, tag);
}

bool VAes128GcmOpen(const uint8_t *key, const uint8_t *iv, const uint8_t *aad, int aadLength,
                    const uint8_t *ciphertext, int length, const uint8_t *tag, uint8_t *plaintext) {
    return VAesGcmOpen(key, 16, iv, kVAesGcmNonceLength, aad, aadLength, ciphertext, length, tag, plaintext);
}

bool VAes256GcmOpen(const uint8_t *key, const uint8_t *iv, const uint8_t *aad, int aadLength,
                    const uint8_t *ciphertext, int length, const uint8_t *tag, uint8_t *plaintext) {
    return VAesGcmOpen(key, 32, iv, kVAesGcmNonceLength, aad, aadLength, ciphertext, length, tag, plaintext);
}
