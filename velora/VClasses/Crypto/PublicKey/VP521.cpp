// NIST P-521 signature verification over the shared prime-curve arithmetic of VEcCurveCore.h with 17 limbs of
// 32 bits (R = 2^544). The 66-byte digest is reduced modulo n as one 528-bit number by folding its top 7 bits
// with 2^521 - n, so no digest bits are silently dropped.
#include "velora/VClasses/Crypto/PublicKey/VP521.h"

#include "velora/VClasses/Base/VBytes.h"
#include "velora/VClasses/Crypto/PublicKey/VEcCurveCoreInternal.h"
#include "velora/VClasses/Crypto/PublicKey/VEcCurveTables.h"

namespace {

constexpr int kLimbs = VEcTables::kP521Limbs;
static_assert(kLimbs == kP521VerifyLimbs, "P-521 limb count");
constexpr int kBytes = 66;
// kTopLimbBits is the number of value bits of limb 16 of a reduced number.
constexpr int kTopLimbBits = 9;
// kFoldLimbs is the number of limbs of 2^521 - n (a 259-bit number).
constexpr int kFoldLimbs = 9;
// kDoubleScalarSteps covers the 521 scalar bits two at a time.
constexpr int kDoubleScalarSteps = 261;

const VEcCurve kCurve = {
    VEcTables::kP521P,
    VEcTables::kP521N,
    VEcTables::kP521BMont,
    VEcTables::kP521GxMont,
    VEcTables::kP521GyMont,
    VEcTables::kP521OneMontP,
    VEcTables::kP521RR_P,
    VEcTables::kP521OneMontN,
    VEcTables::kP521RR_N,
    VEcTables::kP521PMinus2,
    VEcTables::kP521NMinus2,
    VEcTables::kP521FieldFactor,
    VEcTables::kP521OrderFactor,
    kDoubleScalarSteps,
    nullptr,
    0,
    nullptr,
    nullptr,
    nullptr,
};

// LoadLow: limbs 0 to 15 from bytes 65 down to 2 of a 66-byte big-endian value.
void LoadLow(uint32_t *out, const uint8_t *in) {
    for (int j = 0; j < kLimbs - 1; j++)
        out[j] = VLoadBe32(in + kBytes - 4 * (j + 1));
}

// VP521LoadBytes reads a coordinate or signature half; only the lowest bit of byte 0 enters (callers refused
// a first byte of 2 or more).
void VP521LoadBytes(uint32_t *out, const uint8_t *in) {
    LoadLow(out, in);
    out[kLimbs - 1] = VLoadBe16(in) & 0x1FFu;
}

// VP521LoadDigest reads the 66-byte digest with all 16 bits of its top two bytes.
void VP521LoadDigest(uint32_t *out, const uint8_t *in) {
    LoadLow(out, in);
    out[kLimbs - 1] = VLoadBe16(in);
}

// VP521ReduceDigest reduces h < 2^528 modulo n: h = low + c * 2^521 = low + c * (2^521 - n) (mod n), and the
// sum is below 2n, so one conditional subtraction finishes it.
void VP521ReduceDigest(uint32_t *out, const uint32_t *h) {
    uint32_t fold[kFoldLimbs];
    // 2^521 - n over its 9 limbs.
    uint64_t borrow = 0;
    for (int j = 0; j < kFoldLimbs; j++) {
        uint64_t v = 0 - (uint64_t)VEcTables::kP521N[j] - borrow;
        fold[j] = (uint32_t)v;
        borrow = (v >> 32) & 1;
    }
    // The remaining limbs of n are all ones below bit 521, so the borrow leaves exactly the 259-bit
    // difference.
    uint32_t c = h[kLimbs - 1] >> kTopLimbBits;
    uint64_t carry = 0;
    for (int j = 0; j < kLimbs; j++) {
        uint64_t limb = j == kLimbs - 1 ? (h[j] & ((1u << kTopLimbBits) - 1)) : h[j];
        uint64_t product = j < kFoldLimbs ? (uint64_t)c * fold[j] : 0;
        uint64_t v = limb + product + carry;
        out[j] = (uint32_t)v;
        carry = v >> 32;
    }
    VEcCore::ModReduce<kLimbs>(out, out, kCurve.n);
}

} // namespace

bool VP521VerifyDigest(const uint8_t *key, const uint32_t *digest, const uint8_t *signature) {
    if (key == nullptr || signature == nullptr || digest == nullptr)
        return false;
    if (signature[0] >= 2 || signature[kBytes] >= 2 || key[0] >= 2 || key[kBytes] >= 2)
        return false;
    uint32_t r[kLimbs], s[kLimbs];
    VP521LoadBytes(r, signature);
    VP521LoadBytes(s, signature + kBytes);
    if (VEcCore::IsZero<kLimbs>(r) || VEcCore::IsZero<kLimbs>(s))
        return false;
    if (!VEcCore::LessPublic<kLimbs>(r, kCurve.n) || !VEcCore::LessPublic<kLimbs>(s, kCurve.n))
        return false;
    uint32_t plainX[kLimbs], plainY[kLimbs], qx[kLimbs], qy[kLimbs];
    VP521LoadBytes(plainX, key);
    VP521LoadBytes(plainY, key + kBytes);
    if (!VEcCore::ParsePoint<kLimbs>(qx, qy, plainX, plainY, kCurve))
        return false;
    return VEcCore::VerifyCore<kLimbs>(qx, qy, digest, r, s, kCurve);
}

bool VP521Verify(const uint8_t *key, const uint8_t *digest, const uint8_t *signature) {
    if (key == nullptr || digest == nullptr || signature == nullptr)
        return false;
    uint32_t h[kLimbs], e[kLimbs];
    VP521LoadDigest(h, digest);
    VP521ReduceDigest(e, h);
    return VP521VerifyDigest(key, e, signature);
}
