// GF(2^255 - 19) in radix 2^51; see VFe25519.h.
#include "velora/VClasses/Crypto/PublicKey/VFe25519.h"

#include "velora/VClasses/Crypto/PublicKey/VConstTimeWords.h"
#include "velora/VClasses/Crypto/Symmetric/VCryptoBase.h"

namespace {

using VFe25519Detail::Carry;
using VFe25519Detail::kMask51;

} // namespace

void VFe25519Zero(VFe25519 *out) {
    for (int i = 0; i < 5; i++)
        out->limb[i] = 0;
}

void VFe25519One(VFe25519 *out) {
    VFe25519Zero(out);
    out->limb[0] = 1;
}

// Limb i begins at bit 51 * i, that is bits 0, 51, 102, 153 and 204, so limbs 1 to 3 each straddle
// two of the 64-bit words. Limb 2, for example, takes the top 26 bits of w[1] (102 = 64 + 38) and
// the low 25 bits of w[2].
void VFe25519FromBytes(VFe25519 *out, const uint8_t *in) {
    uint64_t w[4];
    for (int i = 0; i < 4; i++) {
        uint64_t v = 0;
        for (int b = 7; b >= 0; b--)
            v = (v << 8) | in[8 * i + b];
        w[i] = v;
    }
    out->limb[0] = w[0] & kMask51;
    out->limb[1] = ((w[0] >> 51) | (w[1] << 13)) & kMask51;
    out->limb[2] = ((w[1] >> 38) | (w[2] << 26)) & kMask51;
    out->limb[3] = ((w[2] >> 25) | (w[3] << 39)) & kMask51;
    out->limb[4] = (w[3] >> 12) & kMask51;
}

void VFe25519ToBytes(uint8_t *out, const VFe25519 *a) {
    VFe25519 h = *a;
    // One pass can leave limb 0 above 51 bits after the times-19 fold. The second brings every
    // limb below 2^51, so h < 2^255 and q below can only be 0 or 1.
    Carry(&h);
    Carry(&h);
    // q = floor((h + 19) / 2^255) is 1 exactly when h >= p.
    uint64_t q = (h.limb[0] + 19) >> 51;
    q = (h.limb[1] + q) >> 51;
    q = (h.limb[2] + q) >> 51;
    q = (h.limb[3] + q) >> 51;
    q = (h.limb[4] + q) >> 51;
    q = VConstTimeBarrier(q);
    // Subtracting q * p equals adding 19 * q and dropping q * 2^255. For h = p, q is 1, the sum is
    // exactly 2^255, and the final mask leaves 0.
    h.limb[0] += 19 * q;
    uint64_t c = h.limb[0] >> 51;
    h.limb[0] &= kMask51;
    h.limb[1] += c;
    c = h.limb[1] >> 51;
    h.limb[1] &= kMask51;
    h.limb[2] += c;
    c = h.limb[2] >> 51;
    h.limb[2] &= kMask51;
    h.limb[3] += c;
    c = h.limb[3] >> 51;
    h.limb[3] &= kMask51;
    h.limb[4] += c;
    h.limb[4] &= kMask51; // drops bit 255
    uint64_t w[4];
    // The words are joined with OR, which is correct only because each limb now fits in 51 bits.
    w[0] = h.limb[0] | (h.limb[1] << 51);
    w[1] = (h.limb[1] >> 13) | (h.limb[2] << 38);
    w[2] = (h.limb[2] >> 26) | (h.limb[3] << 25);
    w[3] = (h.limb[3] >> 39) | (h.limb[4] << 12);
    for (int i = 0; i < 4; i++) {
        for (int b = 0; b < 8; b++)
            out[8 * i + b] = (uint8_t)(w[i] >> (8 * b));
    }
    VSecureZero(&h, sizeof(h));
    VSecureZero(w, sizeof(w));
}

// Negating zero limbs yields the limbs of p, not zeros, so results must be compared through their
// encoding.
void VFe25519Neg(VFe25519 *out, const VFe25519 *a) {
    VFe25519 zero;
    VFe25519Zero(&zero);
    VFe25519Sub(out, &zero, a);
}

namespace {

// Computes a^(2^count) for count of at least 1, since the first squaring is unconditional. out may
// alias a.
void SquareTimes(VFe25519 *out, const VFe25519 *a, int count) {
    VFe25519Square(out, a);
    for (int i = 1; i < count; i++)
        VFe25519Square(out, out);
}

} // namespace

// Squaring z^(2^n - 1) m times and multiplying by z^(2^m - 1) gives z^(2^(n+m) - 1), which builds
// the exponents 5, 10, 20, 40, 50, 100, 200, 250. out and out11 must be distinct.
void VFe25519Pow2To250(VFe25519 *out, VFe25519 *out11, const VFe25519 *z) {
    VFe25519 z2, z9, z2_5_0, z2_10_0, z2_20_0, z2_50_0, z2_100_0, t;
    VFe25519Square(&z2, z);        // z^2
    SquareTimes(&t, &z2, 2);       // z^8
    VFe25519Mul(&z9, &t, z);       // z^9
    VFe25519Mul(out11, &z9, &z2);  // z^11
    VFe25519Square(&t, out11);     // z^22
    // 22 + 9 = 31 = 2^5 - 1.
    VFe25519Mul(&z2_5_0, &t, &z9); // z^(2^5 - 1)
    SquareTimes(&t, &z2_5_0, 5);
    VFe25519Mul(&z2_10_0, &t, &z2_5_0); // z^(2^10 - 1)
    SquareTimes(&t, &z2_10_0, 10);
    VFe25519Mul(&z2_20_0, &t, &z2_10_0); // z^(2^20 - 1)
    SquareTimes(&t, &z2_20_0, 20);
    VFe25519Mul(&t, &t, &z2_20_0); // z^(2^40 - 1)
    SquareTimes(&t, &t, 10);
    VFe25519Mul(&z2_50_0, &t, &z2_10_0); // z^(2^50 - 1)
    SquareTimes(&t, &z2_50_0, 50);
    VFe25519Mul(&z2_100_0, &t, &z2_50_0); // z^(2^100 - 1)
    SquareTimes(&t, &z2_100_0, 100);
    VFe25519Mul(&t, &t, &z2_100_0); // z^(2^200 - 1)
    SquareTimes(&t, &t, 50);
    VFe25519Mul(out, &t, &z2_50_0); // z^(2^250 - 1)
    // When signing, z is the Z coordinate of a point computed from the secret nonce, so its powers
    // are wiped.
    VSecureZero(&z2, sizeof(z2));
    VSecureZero(&z9, sizeof(z9));
    VSecureZero(&z2_5_0, sizeof(z2_5_0));
    VSecureZero(&z2_10_0, sizeof(z2_10_0));
    VSecureZero(&z2_20_0, sizeof(z2_20_0));
    VSecureZero(&z2_50_0, sizeof(z2_50_0));
    VSecureZero(&z2_100_0, sizeof(z2_100_0));
    VSecureZero(&t, sizeof(t));
}

void VFe25519Invert(VFe25519 *out, const VFe25519 *z) {
    VFe25519 t, z11;
    VFe25519Pow2To250(&t, &z11, z);
    // (2^250 - 1) * 32 = 2^255 - 32, and the factor z^11 raises that to 2^255 - 21.
    SquareTimes(&t, &t, 5);     // z^(2^255 - 2^5)
    VFe25519Mul(out, &t, &z11); // z^(2^255 - 21) = z^(p - 2)
    VSecureZero(&t, sizeof(t));
    VSecureZero(&z11, sizeof(z11));
}

bool VFe25519Equal(const VFe25519 *a, const VFe25519 *b) {
    uint8_t ea[32], eb[32];
    VFe25519ToBytes(ea, a);
    VFe25519ToBytes(eb, b);
    bool equal = VConstTimeEqual(ea, eb, 32) == 1;
    VSecureZero(ea, sizeof(ea));
    VSecureZero(eb, sizeof(eb));
    return equal;
}

// As p is odd, a nonzero x and p - x differ in parity, so negation flips this bit.
int VFe25519IsNegative(const VFe25519 *a) {
    uint8_t e[32];
    VFe25519ToBytes(e, a);
    int negative = e[0] & 1;
    VSecureZero(e, sizeof(e));
    return negative;
}

bool VFe25519IsZero(const VFe25519 *a) {
    uint8_t e[32];
    VFe25519ToBytes(e, a);
    bool zero = VConstTimeIsZero(e, 32) == 1;
    VSecureZero(e, sizeof(e));
    return zero;
}

void VFe25519Select(VFe25519 *out, const VFe25519 *a, const VFe25519 *b, uint8_t flag) {
    // An all-ones mask turns b ^ (a ^ b) into a, and a zero mask leaves b.
    uint64_t mask = VConstTimeMask64(flag);
    for (int i = 0; i < 5; i++)
        out->limb[i] = b->limb[i] ^ (mask & (a->limb[i] ^ b->limb[i]));
}
