// NIST P-384 entries over the shared prime-curve arithmetic of VEcCurveCore.h with 12 limbs of 32 bits.
#include "velora/VClasses/Crypto/PublicKey/VP384Internal.h"

#include <cstring>

#include "velora/VClasses/Crypto/PublicKey/VEcCurveCoreInternal.h"
#include "velora/VClasses/Crypto/PublicKey/VEcCurveTables.h"
#include "velora/VClasses/Crypto/PublicKey/VP384BaseTable.h"

namespace {

// This count picks the template instance of every VEcCore call below, and must agree with kBytes:
// 12 limbs of 4 bytes are 48 bytes.
constexpr int kLimbs = VEcTables::kP384Limbs;
constexpr int kBytes = 48;

// The initializer is positional, so its entries must keep the order of VEcCurve's fields. The 192
// sits in the slot that VP521.cpp fills with kDoubleScalarSteps: 384 scalar bits taken two at a
// time.
const VEcCurve kCurve = {
    VEcTables::kP384P,
    VEcTables::kP384N,
    VEcTables::kP384BMont,
    VEcTables::kP384GxMont,
    VEcTables::kP384GyMont,
    VEcTables::kP384OneMontP,
    VEcTables::kP384RR_P,
    VEcTables::kP384OneMontN,
    VEcTables::kP384RR_N,
    VEcTables::kP384PMinus2,
    VEcTables::kP384NMinus2,
    VEcTables::kP384FieldFactor,
    VEcTables::kP384OrderFactor,
    192,
    VEcTables::kP384BaseTable,
    VEcTables::kP384BaseWindows,
    nullptr,
    nullptr,
    nullptr,
};

} // namespace

bool VP384PublicKey(const uint8_t *privateKey, uint8_t *out) {
    return VEcCore::PublicKey<kLimbs>(privateKey, out, kCurve);
}

bool VP384Ecdh(const uint8_t *privateKey, const uint8_t *peer, uint8_t *out) {
    return VEcCore::Ecdh<kLimbs>(privateKey, peer, out, kCurve);
}

// kRfc6979Sha384 selects the HMAC of the nonce generator, not the message hash, so a digest of
// another |length| still gets its nonce from HMAC-SHA-384.
bool VP384SignDigest(const uint8_t *privateKey, const uint8_t *digest, int length, bool hedged,
                     uint8_t *out) {
    return VEcCore::SignDigest<kLimbs>(privateKey, digest, length, hedged, out, kCurve, kRfc6979Sha384,
                                       VEcTables::kP384OrderBytes);
}

bool VP384Sign(const uint8_t *privateKey, const uint8_t *digest, uint8_t *out) {
    // A null digest is answered here, before forwarding, and clears all 2 * 48 = 96 output bytes
    // so that no stale signature remains.
    if (digest == nullptr) {
        if (out != nullptr)
            std::memset(out, 0, 2 * kBytes);
        return false;
    }
    // The fixed-length entry takes a 48-byte digest and signs without hedging.
    return VP384SignDigest(privateKey, digest, kBytes, false, out);
}

bool VP384VerifyDigest(const uint8_t *key, const uint8_t *digest, int length, const uint8_t *signature) {
    return VEcCore::VerifyDigest<kLimbs>(key, digest, length, signature, kCurve);
}

bool VP384Verify(const uint8_t *key, const uint8_t *digest, const uint8_t *signature) {
    if (digest == nullptr)
        return false;
    return VP384VerifyDigest(key, digest, kBytes, signature);
}

bool VP384BaseMulForTesting(const uint8_t *scalar, bool fixedBase, uint8_t *out) {
    return VEcCore::BaseMulForTesting<kLimbs>(scalar, fixedBase, out, kCurve);
}
