// ML-KEM-768 over polynomials of 256 coefficients modulo 3329 with Barrett reduction; see VMlKem768.h.
#include "velora/VClasses/Crypto/PublicKey/VMlKem768Internal.h"

#include <cstring>

#include "velora/VClasses/Crypto/PublicKey/VMlKemTables.h"
#include "velora/VClasses/Crypto/Symmetric/VCryptoBase.h"
#include "velora/VClasses/Crypto/Symmetric/VKeccak.h"

namespace {

// Implements key generation, decapsulation and a deterministic encapsulation for tests. The public
// functions check arguments and do the outer hashing, then hand the lattice work to inner routines
// for key generation, encryption and decryption. Secrets and noise are sampled in coefficient form
// and transformed to the domain where products are taken pair by pair; the inverse transform
// brings sums back before compression. Decapsulation decrypts, encrypts the result again and
// compares ciphertexts, so encryption must stay deterministic. Arithmetic goes through Reduce,
// which keeps results in the 0 to 3328 range that packing expects.
constexpr int kN = 256;
constexpr int kQ = 3329;
constexpr int kK = 3;
// Barrett constants: 20159 = round(2^26 / 3329).
constexpr int64_t kBarrettMultiplier = 20159;
constexpr int kBarrettShift = 26;
// kInverseNttScale: 128^-1 mod 3329.
constexpr int32_t kInverseNttScale = 3303;
constexpr int kPolyBytes12 = 384;
constexpr int kPolyBytes10 = 320;
constexpr int kPkeSecretBytes = kK * kPolyBytes12; // 1152
constexpr int kCbdBytes = 128;
constexpr int kShake128Rate = 168;
constexpr int kHalfQ = 1665;

using Poly = int16_t[kN];

struct PolyVec {
    int16_t p[kK][kN];
};

// Returns x mod q in 0 to 3328, negative x included. The multiplier is slightly above 2^26 / q, so
// for the sums and products formed here the quotient can be one off, and two masked corrections
// repair either side. For x = 153133 the quotient is 46 and r is -1; the steps then give 3328, -1,
// 3328.
int16_t Reduce(int64_t x) {
    int64_t quotient = (x * kBarrettMultiplier) >> kBarrettShift;
    int32_t r = (int32_t)(x - quotient * kQ);
    r += kQ & (r >> 31);
    r -= kQ;
    r += kQ & (r >> 31);
    return (int16_t)r;
}

// Runs seven layers in place and stops at length 2, leaving 128 coefficient pairs, which is why
// products go through VMlKemPolyBaseMulAdd. Table entries 1 to 127 are used in rising order.
void VMlKemNtt(int16_t *f) {
    int k = 1;
    for (int len = 128; len >= 2; len /= 2) {
        for (int start = 0; start < kN; start += 2 * len) {
            int32_t zeta = VMlKemTables::kZetas[k++];
            for (int j = start; j < start + len; j++) {
                int16_t t = Reduce((int64_t)zeta * f[j + len]);
                f[j + len] = Reduce((int64_t)f[j] - t);
                f[j] = Reduce((int64_t)f[j] + t);
            }
        }
    }
}

// Undoes VMlKemNtt by walking the layers and the table backwards, from entry 127 to 1. Each
// butterfly leaves its outputs doubled, so seven layers scale by 128.
void VMlKemInvNtt(int16_t *f) {
    int k = 127;
    for (int len = 2; len <= 128; len *= 2) {
        for (int start = 0; start < kN; start += 2 * len) {
            int32_t zeta = VMlKemTables::kZetas[k--];
            for (int j = start; j < start + len; j++) {
                int16_t t = f[j];
                f[j] = Reduce((int64_t)t + f[j + len]);
                f[j + len] = Reduce((int64_t)zeta * ((int64_t)f[j + len] - t));
            }
        }
    }
    // Removes the factor 128: 128 * 3303 = 422784 = 127 * 3329 + 1.
    for (int j = 0; j < kN; j++)
        f[j] = Reduce((int64_t)f[j] * kInverseNttScale);
}

// VMlKemPolyBaseMul: out += a o b in the NTT domain (pairs of coefficients multiplied modulo X^2 - gamma).
void VMlKemPolyBaseMulAdd(int16_t *out, const int16_t *a, const int16_t *b) {
    // Adds to out, so callers clear it before the first product of a sum. Each table entry serves
    // two neighbouring pairs, the second with its sign flipped as q - gamma.
    for (int i = 0; i < 64; i++) {
        int32_t gamma = VMlKemTables::kZetas[64 + i];
        for (int half = 0; half < 2; half++) {
            int index = 4 * i + 2 * half;
            int32_t g = half == 0 ? gamma : kQ - gamma;
            int16_t a0 = a[index], a1 = a[index + 1], b0 = b[index], b1 = b[index + 1];
            // Reduced before multiplying by g: a triple product can reach 3328^3, where Reduce's
            // quotient estimate is off by about 74 and its corrections no longer suffice.
            int16_t a1b1 = Reduce((int64_t)a1 * b1);
            int16_t c0 = Reduce((int64_t)a0 * b0 + (int64_t)Reduce((int64_t)a1b1 * g));
            int16_t c1 = Reduce((int64_t)a0 * b1 + (int64_t)a1 * b0);
            out[index] = Reduce((int64_t)out[index] + c0);
            out[index + 1] = Reduce((int64_t)out[index + 1] + c1);
        }
    }
}

void VMlKemPolyAdd(int16_t *out, const int16_t *a) {
    for (int j = 0; j < kN; j++)
        out[j] = Reduce((int64_t)out[j] + a[j]);
}

// Packs two reduced coefficients into three bytes, low bits first: 0x123 and 0x456 become 23 61
// 45. PolyFromBytes12 reverses this without a range check, so it can load values up to 4095.
void VMlKemPolyToBytes12(uint8_t *out, const int16_t *a) {
    for (int j = 0; j < kN / 2; j++) {
        uint16_t x = (uint16_t)a[2 * j], y = (uint16_t)a[2 * j + 1];
        out[3 * j] = (uint8_t)x;
        out[3 * j + 1] = (uint8_t)((x >> 8) | (y << 4));
        out[3 * j + 2] = (uint8_t)(y >> 4);
    }
}

void PolyFromBytes12(int16_t *a, const uint8_t *in) {
    for (int j = 0; j < kN / 2; j++) {
        a[2 * j] = (int16_t)(in[3 * j] | ((in[3 * j + 1] & 0x0F) << 8));
        a[2 * j + 1] = (int16_t)((in[3 * j + 1] >> 4) | (in[3 * j + 2] << 4));
    }
}

// Compress: round(2^d x / q) mod 2^d as floor((2^(d+1) x + q) / 2q); the constant divisor compiles to a
// multiplication and shift.
uint32_t Compress(int16_t x, int d) {
    // For d = 1 the result is 1 exactly for x from 833 to 2496. The mask is needed because
    // rounding can reach 2^d: x = 3328 with d = 10 gives 1024, which wraps to 0.
    uint32_t numerator = ((uint32_t)x << (d + 1)) + kQ;
    return (numerator / (2 * kQ)) & ((1u << d) - 1);
}

// Adds half the divisor before the shift to round q * y / 2^d; y = 8 with d = 4 gives 26640 >> 4 =
// 1665.
int16_t Decompress(uint32_t y, int d) {
    return (int16_t)(((uint32_t)kQ * y + (1u << (d - 1))) >> d);
}

void VMlKemDecompress10(int16_t *a, const uint8_t *in) {
    for (int j = 0; j < kN / 4; j++) {
        const uint8_t *b = in + 5 * j;
        uint32_t v[4] = {
            (uint32_t)(b[0] | ((b[1] & 0x03) << 8)), (uint32_t)((b[1] >> 2) | ((b[2] & 0x0F) << 6)),
            (uint32_t)((b[2] >> 4) | ((b[3] & 0x3F) << 4)), (uint32_t)((b[3] >> 6) | (b[4] << 2))};
        for (int t = 0; t < 4; t++)
            a[4 * j + t] = Decompress(v[t], 10);
    }
}

void Compress10ToBytes(uint8_t *out, const int16_t *a) {
    for (int j = 0; j < kN / 4; j++) {
        uint32_t v[4];
        for (int t = 0; t < 4; t++)
            v[t] = Compress(a[4 * j + t], 10);
        uint8_t *b = out + 5 * j;
        b[0] = (uint8_t)v[0];
        b[1] = (uint8_t)((v[0] >> 8) | (v[1] << 2));
        b[2] = (uint8_t)((v[1] >> 6) | (v[2] << 4));
        b[3] = (uint8_t)((v[2] >> 4) | (v[3] << 6));
        b[4] = (uint8_t)(v[3] >> 2);
    }
}

void Compress4ToBytes(uint8_t *out, const int16_t *a) {
    for (int j = 0; j < kN / 2; j++)
        out[j] = (uint8_t)(Compress(a[2 * j], 4) | (Compress(a[2 * j + 1], 4) << 4));
}

void Decompress4(int16_t *a, const uint8_t *in) {
    for (int j = 0; j < kN / 2; j++) {
        a[2 * j] = Decompress(in[j] & 0x0F, 4);
        a[2 * j + 1] = Decompress(in[j] >> 4, 4);
    }
}

// VMlKemSampleNtt: rejection sampling of a uniform NTT-domain polynomial from SHAKE128(rho || x || y).
void VMlKemSampleNtt(int16_t *a, const uint8_t *rho, uint8_t x, uint8_t y) {
    uint8_t seed[34];
    std::memcpy(seed, rho, 32);
    seed[32] = x;
    seed[33] = y;
    VKeccakContext ctx;
    VKeccakInit(&ctx, kVKeccakShake128);
    VKeccakUpdate(&ctx, seed, sizeof(seed));
    uint8_t block[kShake128Rate];
    int filled = 0;
    // A block splits into 56 three-byte groups with no remainder, so no bytes are lost between
    // squeezes. It yields at most 112 coefficients, so at least three blocks are needed.
    while (filled < kN) {
        VKeccakSqueeze(&ctx, block, kShake128Rate);
        for (int i = 0; i + 3 <= kShake128Rate && filled < kN; i += 3) {
            uint16_t d1 = (uint16_t)(block[i] | ((block[i + 1] & 0x0F) << 8));
            uint16_t d2 = (uint16_t)((block[i + 1] >> 4) | (block[i + 2] << 4));
            if (d1 < kQ)
                a[filled++] = (int16_t)d1;
            if (d2 < kQ && filled < kN)
                a[filled++] = (int16_t)d2;
        }
    }
    VKeccakWipe(&ctx);
}

// VMlKemSampleCbd2: a centred-binomial polynomial from PRF(seed, nonce) = SHAKE256(seed || nonce), 128 bytes.
void VMlKemSampleCbd2(int16_t *a, const uint8_t *seed, uint8_t nonce) {
    uint8_t input[33];
    std::memcpy(input, seed, 32);
    input[32] = nonce;
    uint8_t bytes[kCbdBytes];
    VShake256(input, sizeof(input), bytes, kCbdBytes);
    for (int i = 0; i < kCbdBytes / 4; i++) {
        uint32_t w = (uint32_t)bytes[4 * i] | ((uint32_t)bytes[4 * i + 1] << 8) |
                     ((uint32_t)bytes[4 * i + 2] << 16) | ((uint32_t)bytes[4 * i + 3] << 24);
        // Adds neighbouring bits in parallel, giving sixteen 2-bit counts of 0 to 2. Each
        // coefficient is the difference of two counts: nibble 0100 gives 0 - 1 = -1, which Reduce
        // stores as 3328.
        uint32_t s = (w & 0x55555555u) + ((w >> 1) & 0x55555555u);
        for (int j = 0; j < 8; j++) {
            int32_t coefficient = (int32_t)((s >> (4 * j)) & 3) - (int32_t)((s >> (4 * j + 2)) & 3);
            a[8 * i + j] = Reduce(coefficient);
        }
    }
    VSecureZero(input, sizeof(input));
    VSecureZero(bytes, sizeof(bytes));
}

// Computes t = A s + e wholly in the transform domain and stores t and s in that form, so later
// users load them without a forward transform.
void VMlKemPkeKeyGen(const uint8_t *d, uint8_t *ek, uint8_t *dkPke) {
    uint8_t input[33], rhoSigma[64];
    std::memcpy(input, d, 32);
    input[32] = kK;
    VSha3_512(input, sizeof(input), rhoSigma);
    const uint8_t *rho = rhoSigma, *sigma = rhoSigma + 32;
    PolyVec s, e, t;
    int16_t a[kN];
    for (int i = 0; i < kK; i++) {
        // Nonces 0 to 2 go to s and 3 to 5 to e; a repeated nonce under one sigma would give equal
        // polynomials.
        VMlKemSampleCbd2(s.p[i], sigma, (uint8_t)i);
        VMlKemNtt(s.p[i]);
        VMlKemSampleCbd2(e.p[i], sigma, (uint8_t)(kK + i));
        VMlKemNtt(e.p[i]);
    }
    for (int i = 0; i < kK; i++) {
        std::memset(t.p[i], 0, sizeof(t.p[i]));
        for (int j = 0; j < kK; j++) {
            // The column index comes first here. Encryption passes the two indices in the opposite
            // order to get the transposed matrix, without which decryption fails.
            VMlKemSampleNtt(a, rho, (uint8_t)j, (uint8_t)i);
            VMlKemPolyBaseMulAdd(t.p[i], a, s.p[j]);
        }
        VMlKemPolyAdd(t.p[i], e.p[i]);
        VMlKemPolyToBytes12(ek + kPolyBytes12 * i, t.p[i]);
        VMlKemPolyToBytes12(dkPke + kPolyBytes12 * i, s.p[i]);
    }
    std::memcpy(ek + kPkeSecretBytes, rho, 32);
    VSecureZero(input, sizeof(input));
    VSecureZero(rhoSigma, sizeof(rhoSigma));
    VSecureZero(&s, sizeof(s));
    VSecureZero(&e, sizeof(e));
    VSecureZero(a, sizeof(a));
}

// Depends only on ek, m and coins, as the repeated encryption in decapsulation requires. rho and m
// are read after writing to c has begun, so c must not overlap ek or m.
void VMlKemPkeEncrypt(const uint8_t *ek, const uint8_t *m, const uint8_t *coins, uint8_t *c) {
    PolyVec t, r, u;
    int16_t a[kN], e[kN], v[kN];
    const uint8_t *rho = ek + kPkeSecretBytes;
    for (int i = 0; i < kK; i++) {
        PolyFromBytes12(t.p[i], ek + kPolyBytes12 * i);
        VMlKemSampleCbd2(r.p[i], coins, (uint8_t)i);
        VMlKemNtt(r.p[i]);
    }
    for (int i = 0; i < kK; i++) {
        std::memset(u.p[i], 0, sizeof(u.p[i]));
        for (int j = 0; j < kK; j++) {
            VMlKemSampleNtt(a, rho, (uint8_t)i, (uint8_t)j);
            VMlKemPolyBaseMulAdd(u.p[i], a, r.p[j]);
        }
        VMlKemInvNtt(u.p[i]);
        VMlKemSampleCbd2(e, coins, (uint8_t)(kK + i));
        VMlKemPolyAdd(u.p[i], e);
        Compress10ToBytes(c + kPolyBytes10 * i, u.p[i]);
    }
    std::memset(v, 0, sizeof(v));
    for (int i = 0; i < kK; i++)
        VMlKemPolyBaseMulAdd(v, t.p[i], r.p[i]);
    VMlKemInvNtt(v);
    VMlKemSampleCbd2(e, coins, (uint8_t)(2 * kK));
    VMlKemPolyAdd(v, e);
    for (int j = 0; j < kN; j++) {
        uint32_t bit = (m[j / 8] >> (j % 8)) & 1;
        // Turns a message bit into 0 or 1665, about q / 2, with a mask instead of a branch, as m
        // is secret.
        int16_t mu = (int16_t)(VValueBarrier32(0u - bit) & kHalfQ);
        v[j] = Reduce((int64_t)v[j] + mu);
    }
    Compress4ToBytes(c + kK * kPolyBytes10, v);
    VSecureZero(&r, sizeof(r));
    VSecureZero(&u, sizeof(u));
    VSecureZero(e, sizeof(e));
    VSecureZero(v, sizeof(v));
}

// Computes v - s u, which leaves each message bit as 0 or 1665 plus small noise, and rounds it: a
// difference of 1700 gives 1, 3300 gives 0.
void VMlKemPkeDecrypt(const uint8_t *dkPke, const uint8_t *c, uint8_t *m) {
    PolyVec u, s;
    int16_t v[kN], w[kN];
    std::memset(w, 0, sizeof(w));
    for (int i = 0; i < kK; i++) {
        VMlKemDecompress10(u.p[i], c + kPolyBytes10 * i);
        VMlKemNtt(u.p[i]);
        PolyFromBytes12(s.p[i], dkPke + kPolyBytes12 * i);
        VMlKemPolyBaseMulAdd(w, s.p[i], u.p[i]);
    }
    VMlKemInvNtt(w);
    Decompress4(v, c + kK * kPolyBytes10);
    std::memset(m, 0, 32);
    for (int j = 0; j < kN; j++) {
        int16_t diff = Reduce((int64_t)v[j] - w[j]);
        m[j / 8] |= (uint8_t)(Compress(diff, 1) << (j % 8));
    }
    VSecureZero(&u, sizeof(u));
    VSecureZero(&s, sizeof(s));
    VSecureZero(v, sizeof(v));
    VSecureZero(w, sizeof(w));
}

// VMlKemCheckEncapsKey: every 12-bit value of the key's polynomial part is below q, tested without branches.
bool VMlKemCheckEncapsKey(const uint8_t *ek) {
    uint32_t bad = 0;
    for (int j = 0; j < kPkeSecretBytes / 3; j++) {
        uint32_t x = ek[3 * j] | ((uint32_t)(ek[3 * j + 1] & 0x0F) << 8);
        uint32_t y = (ek[3 * j + 1] >> 4) | ((uint32_t)ek[3 * j + 2] << 4);
        // The subtraction wraps for x above 3328 and sets the top bit: x = 3329 gives 0xFFFFFFFF
        // and marks the key bad, x = 3328 gives 0.
        bad |= ((uint32_t)(kQ - 1) - x) >> 31;
        bad |= ((uint32_t)(kQ - 1) - y) >> 31;
    }
    return VValueBarrier32(bad) == 0;
}

bool Overlaps(const void *a, size_t la, const void *b, size_t lb) {
    return VMemOverlap(a, la, b, lb);
}

} // namespace

// Builds dk as packed secret (1152 bytes), ek (1184), SHA3-256 of ek (32) and z (32), 2400 in all,
// the layout VMlKem768Decaps reads back.
bool VMlKem768KeyGen(const uint8_t *d, const uint8_t *z, uint8_t *ek, uint8_t *dk) {
    if (d == nullptr || z == nullptr || ek == nullptr || dk == nullptr) {
        const uint8_t *seeds[2] = {d, z};
        auto clear = [&](uint8_t *out, size_t length) {
            if (out == nullptr)
                return;
            for (const uint8_t *seed : seeds) {
                if (seed != nullptr && Overlaps(out, length, seed, kMlKem768SeedBytes))
                    return;
            }
            std::memset(out, 0, length);
        };
        clear(ek, kMlKem768EncapsKeyBytes);
        clear(dk, kMlKem768DecapsKeyBytes);
        return false;
    }
    if (Overlaps(ek, kMlKem768EncapsKeyBytes, dk, kMlKem768DecapsKeyBytes))
        return false;
    // Copies let the outputs overlap the seeds; z is stored last and could otherwise be
    // overwritten before it is used.
    uint8_t seedD[32], seedZ[32];
    std::memcpy(seedD, d, 32);
    std::memcpy(seedZ, z, 32);
    VMlKemPkeKeyGen(seedD, ek, dk);
    std::memcpy(dk + kPkeSecretBytes, ek, kMlKem768EncapsKeyBytes);
    VSha3_256(ek, kMlKem768EncapsKeyBytes, dk + kPkeSecretBytes + kMlKem768EncapsKeyBytes);
    std::memcpy(dk + kMlKem768DecapsKeyBytes - 32, seedZ, 32);
    VSecureZero(seedD, sizeof(seedD));
    VSecureZero(seedZ, sizeof(seedZ));
    return true;
}

bool VMlKem768Decaps(const uint8_t *dk, const uint8_t *c, uint8_t *out) {
    if (dk == nullptr || c == nullptr) {
        if (out != nullptr && !(dk != nullptr && Overlaps(out, 32, dk, kMlKem768DecapsKeyBytes)) &&
            !(c != nullptr && Overlaps(out, 32, c, kMlKem768CiphertextBytes)))
            std::memset(out, 0, 32);
        return false;
    }
    if (out == nullptr || Overlaps(out, 32, dk, kMlKem768DecapsKeyBytes) ||
        Overlaps(out, 32, c, kMlKem768CiphertextBytes))
        return false;
    const uint8_t *ek = dk + kPkeSecretBytes;
    const uint8_t *h = ek + kMlKem768EncapsKeyBytes;
    const uint8_t *z = h + 32;
    if (!VMlKemCheckEncapsKey(ek)) {
        std::memset(out, 0, 32);
        return false;
    }
    uint8_t hashed[32];
    VSha3_256(ek, kMlKem768EncapsKeyBytes, hashed);
    if (VConstTimeEqual(hashed, h, 32) != 1) {
        std::memset(out, 0, 32);
        return false;
    }
    uint8_t mh[64], kr[64], kBar[32];
    uint8_t cPrime[kMlKem768CiphertextBytes];
    // mh becomes the message followed by the stored key hash; its SHA3-512 gives the shared secret
    // in the first half of kr and the encryption coins in the second.
    VMlKemPkeDecrypt(dk, c, mh);
    std::memcpy(mh + 32, h, 32);
    VSha3_512(mh, sizeof(mh), kr);
    // The rejection key SHAKE256(z || c) is computed for matching ciphertexts too, so both cases
    // run the same steps until the final selection, and both return true.
    VKeccakContext ctx;
    VKeccakInit(&ctx, kVKeccakShake256);
    VKeccakUpdate(&ctx, z, 32);
    VKeccakUpdate(&ctx, c, kMlKem768CiphertextBytes);
    VKeccakFinal(&ctx, kBar, 32);
    VMlKemPkeEncrypt(ek, mh, kr + 32, cPrime);
    uint8_t same = VConstTimeEqual(c, cPrime, kMlKem768CiphertextBytes);
    VConstTimeSelect(same, kr, kBar, out, 32);
    VSecureZero(mh, sizeof(mh));
    VSecureZero(kr, sizeof(kr));
    VSecureZero(kBar, sizeof(kBar));
    VSecureZero(cPrime, sizeof(cPrime));
    VSecureZero(hashed, sizeof(hashed));
    return true;
}

// Derives secret and coins from m and the hash of ek, just as decapsulation does from its
// decrypted message and stored hash, so both ends reach the same kr.
bool VMlKem768EncapsForTesting(const uint8_t *ek, const uint8_t *m, uint8_t *c, uint8_t *key) {
    if (ek == nullptr || m == nullptr || c == nullptr || key == nullptr || !VMlKemCheckEncapsKey(ek))
        return false;
    uint8_t mh[64], kr[64];
    std::memcpy(mh, m, 32);
    VSha3_256(ek, kMlKem768EncapsKeyBytes, mh + 32);
    VSha3_512(mh, sizeof(mh), kr);
    VMlKemPkeEncrypt(ek, m, kr + 32, c);
    std::memcpy(key, kr, 32);
    VSecureZero(mh, sizeof(mh));
    VSecureZero(kr, sizeof(kr));
    return true;
}
