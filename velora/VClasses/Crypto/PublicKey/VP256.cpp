// NIST P-256 entries over the shared prime-curve arithmetic of VEcCurveCore.h with 8 limbs of 32 bits.
#include "velora/VClasses/Crypto/PublicKey/VP256Internal.h"

#include <cstring>

#include "velora/VClasses/Crypto/PublicKey/VEcCurveCoreInternal.h"
#include "velora/VClasses/Crypto/PublicKey/VEcCurveTables.h"
#include "velora/VClasses/Crypto/PublicKey/VP256BaseTable.h"
#include "velora/VClasses/Crypto/PublicKey/VP256Mul.h"

namespace {

// Binds the shared prime-curve templates to P-256: one constant curve record carries the primes,
// constants, tables and multiplication routines, and the entries pass it on together with the
// caller's buffers. The fixed-length signing and verifying calls are thin forms of the any-length
// ones. Two further entries expose scalar multiplication to tests. The record is constant, so
// nothing here changes between calls.
constexpr int kLimbs = VEcTables::kP256Limbs;
constexpr int kBytes = 32;

// Filled by position, so the entries must keep the field order of VEcCurve; swapping two of the
// same type would compile and give wrong results.
const VEcCurve kCurve = {
    VEcTables::kP256P,
    VEcTables::kP256N,
    VEcTables::kP256BMont,
    VEcTables::kP256GxMont,
    VEcTables::kP256GyMont,
    VEcTables::kP256OneMontP,
    VEcTables::kP256RR_P,
    VEcTables::kP256OneMontN,
    VEcTables::kP256RR_N,
    VEcTables::kP256PMinus2,
    VEcTables::kP256NMinus2,
    VEcTables::kP256FieldFactor,
    VEcTables::kP256OrderFactor,
    128,
    VEcTables::kP256BaseTable,
    VEcTables::kP256BaseWindows,
    VP256MulBase,
    VP256MulPoint,
    VP256MulDoubleMatches,
};

} // namespace

bool VP256PublicKey(const uint8_t *privateKey, uint8_t *out) {
    return VEcCore::PublicKey<kLimbs>(privateKey, out, kCurve);
}

bool VP256Ecdh(const uint8_t *privateKey, const uint8_t *peer, uint8_t *out) {
    return VEcCore::Ecdh<kLimbs>(privateKey, peer, out, kCurve);
}

bool VP256SignDigest(const uint8_t *privateKey, const uint8_t *digest, int length, bool hedged,
                     uint8_t *out) {
    return VEcCore::SignDigest<kLimbs>(privateKey, digest, length, hedged, out, kCurve, kRfc6979Sha256,
                                       VEcTables::kP256OrderBytes);
}

bool VP256Sign(const uint8_t *privateKey, const uint8_t *digest, uint8_t *out) {
    // Rejected here with out zeroed; past this point the digest is taken as 32 bytes and hedging
    // is off.
    if (digest == nullptr) {
        if (out != nullptr)
            std::memset(out, 0, 2 * kBytes);
        return false;
    }
    return VP256SignDigest(privateKey, digest, kBytes, false, out);
}

bool VP256VerifyDigest(const uint8_t *key, const uint8_t *digest, int length, const uint8_t *signature) {
    return VEcCore::VerifyDigest<kLimbs>(key, digest, length, signature, kCurve);
}

bool VP256Verify(const uint8_t *key, const uint8_t *digest, const uint8_t *signature) {
    if (digest == nullptr)
        return false;
    return VP256VerifyDigest(key, digest, kBytes, signature);
}

bool VP256BaseMulForTesting(const uint8_t *scalar, bool fixedBase, uint8_t *out) {
    return VEcCore::BaseMulForTesting<kLimbs>(scalar, fixedBase, out, kCurve);
}

// Computes u1*G + u2*Q by one of two routes, so tests can compare them. All pointers must be
// valid, and each outcome writes 64 bytes to out.
bool VP256DoubleMulForTesting(const uint8_t *u1Bytes, const uint8_t *u2Bytes, const uint8_t *key,
                              bool interleaved, uint8_t *out) {
    uint32_t u1[kLimbs], u2[kLimbs], plainX[kLimbs], plainY[kLimbs], qx[kLimbs], qy[kLimbs], x[kLimbs],
        y[kLimbs];
    VEcCore::LoadBytes<kLimbs>(u1, u1Bytes);
    VEcCore::LoadBytes<kLimbs>(u2, u2Bytes);
    VEcCore::LoadBytes<kLimbs>(plainX, key);
    VEcCore::LoadBytes<kLimbs>(plainY, key + kBytes);
    bool ok = VEcCore::ParsePoint<kLimbs>(qx, qy, plainX, plainY, kCurve);
    // VP256MulDouble yields x and y directly, while the shared path yields a Point that ToAffine
    // must convert. A key that fails ParsePoint skips both, and x and y are then not read.
    if (ok && interleaved) {
        ok = VP256MulDouble(x, y, u1, u2, qx, qy);
    } else if (ok) {
        VEcCore::Point<kLimbs> sum;
        VEcCore::DoubleScalarMul<kLimbs>(sum, u1, u2, qx, qy, kCurve);
        ok = VEcCore::ToAffine<kLimbs>(x, y, sum, kCurve);
    }
    if (ok) {
        VEcCore::FieldToBytes<kLimbs>(out, x, kCurve);
        VEcCore::FieldToBytes<kLimbs>(out + kBytes, y, kCurve);
    } else {
        std::memset(out, 0, 2 * kBytes);
    }
    return ok;
}
