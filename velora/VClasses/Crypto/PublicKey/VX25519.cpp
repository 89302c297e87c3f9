// X25519 by the Montgomery ladder of RFC 7748 over VFe25519; see VX25519.h.
#include "velora/VClasses/Crypto/PublicKey/VX25519.h"

#include <cstddef>
#include <cstring>

#include "velora/VClasses/Crypto/PublicKey/VConstTimeWords.h"
#include "velora/VClasses/Crypto/PublicKey/VFe25519.h"
#include "velora/VClasses/Crypto/Symmetric/VCryptoBase.h"

namespace {

constexpr int kKeyBytes = 32;
// kLadderBits: the clamped scalar has bit 254 set and nothing above.
constexpr int kLadderTopBit = 254;
// kA24: (486662 + 2) / 4, the ladder's constant in its z2 = E * (BB + a24 * E) form.
constexpr uint32_t kA24 = 121666;
constexpr int kLimbs = 5;

struct Ladder {
    VFe25519 x2, z2, x3, z3, u;
    VFe25519 a, aa, b, bb, e, c, d, da, cb, t;
};
static_assert(offsetof(Ladder, z2) == offsetof(Ladder, x2) + sizeof(VFe25519) &&
                  offsetof(Ladder, z3) == offsetof(Ladder, x3) + sizeof(VFe25519),
              "each ladder point's coordinates are adjacent");

} // namespace

void VX25519ScalarMult(const uint8_t *scalar, const uint8_t *u, uint8_t *out) {
    if (out == nullptr)
        return;
    if (scalar == nullptr || u == nullptr) {
        std::memset(out, 0, kKeyBytes);
        return;
    }
    uint8_t k[kKeyBytes];
    std::memcpy(k, scalar, kKeyBytes);
    k[0] &= 248;
    k[31] &= 127;
    k[31] |= 64;
    Ladder s;
    VFe25519FromBytes(&s.u, u);
    VFe25519One(&s.x2);
    VFe25519Zero(&s.z2);
    s.x3 = s.u;
    VFe25519One(&s.z3);
    uint8_t previous = 0;
    for (int i = kLadderTopBit; i >= 0; i--) {
        uint8_t bit = (uint8_t)((k[i >> 3] >> (i & 7)) & 1);
        uint8_t swap = bit ^ previous;
        previous = bit;
        // x2, z2 and x3, z3 are adjacent pairs, so one swap of ten words exchanges both.
        VConstTimeSwap64(swap, s.x2.limb, s.x3.limb, 2 * kLimbs);
        VFe25519Add(&s.a, &s.x2, &s.z2); // A = x2 + z2
        VFe25519Square(&s.aa, &s.a);     // AA
        VFe25519Sub(&s.b, &s.x2, &s.z2); // B = x2 - z2
        VFe25519Square(&s.bb, &s.b);     // BB
        VFe25519Sub(&s.e, &s.aa, &s.bb); // E = AA - BB
        VFe25519Add(&s.c, &s.x3, &s.z3); // C = x3 + z3
        VFe25519Sub(&s.d, &s.x3, &s.z3); // D = x3 - z3
        VFe25519Mul(&s.da, &s.d, &s.a);  // DA
        VFe25519Mul(&s.cb, &s.c, &s.b);  // CB
        VFe25519Add(&s.t, &s.da, &s.cb);
        VFe25519Square(&s.x3, &s.t); // x3 = (DA + CB)^2
        VFe25519Sub(&s.t, &s.da, &s.cb);
        VFe25519Square(&s.t, &s.t);
        VFe25519Mul(&s.z3, &s.u, &s.t);   // z3 = u * (DA - CB)^2
        VFe25519Mul(&s.x2, &s.aa, &s.bb); // x2 = AA * BB
        VFe25519MulSmall(&s.t, &s.e, kA24);
        VFe25519Add(&s.t, &s.bb, &s.t);
        VFe25519Mul(&s.z2, &s.e, &s.t); // z2 = E * (BB + a24 * E)
    }
    VConstTimeSwap64(previous, s.x2.limb, s.x3.limb, 2 * kLimbs);
    VFe25519Invert(&s.t, &s.z2);
    VFe25519Mul(&s.x2, &s.x2, &s.t);
    VFe25519ToBytes(out, &s.x2);
    VSecureZero(k, sizeof(k));
    VSecureZero(&s, sizeof(s));
}

void VX25519PublicKey(const uint8_t *privateKey, uint8_t *out) {
    if (out == nullptr)
        return;
    if (privateKey == nullptr) {
        std::memset(out, 0, kKeyBytes);
        return;
    }
    uint8_t base[kKeyBytes] = {9};
    VX25519ScalarMult(privateKey, base, out);
    VSecureZero(base, sizeof(base));
}

bool VX25519SharedSecret(const uint8_t *privateKey, const uint8_t *peer, uint8_t *out) {
    if (out == nullptr)
        return false;
    if (privateKey == nullptr || peer == nullptr) {
        std::memset(out, 0, kKeyBytes);
        return false;
    }
    VX25519ScalarMult(privateKey, peer, out);
    // An all-zero result aborts the exchange; whether it happened is the caller's to see.
    uint8_t zero = VConstTimeIsZero(out, kKeyBytes);
    VConstTimeDeclassify(&zero, sizeof(zero));
    if (zero) {
        VSecureZero(out, kKeyBytes);
        return false;
    }
    return true;
}
