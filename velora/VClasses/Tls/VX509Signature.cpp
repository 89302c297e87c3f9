// Certificate and detached signature checks; see VX509Signature.h.
#include "velora/VClasses/Tls/VX509Signature.h"

#include <cstring>

#include "velora/VClasses/Crypto/PublicKey/VBigInt.h"
#include "velora/VClasses/Crypto/PublicKey/VEcdsaDer.h"
#include "velora/VClasses/Crypto/PublicKey/VEd25519.h"
#include "velora/VClasses/Crypto/PublicKey/VP256.h"
#include "velora/VClasses/Crypto/PublicKey/VP384.h"
#include "velora/VClasses/Crypto/PublicKey/VP521.h"
#include "velora/VClasses/Crypto/PublicKey/VRsaPkcs1.h"
#include "velora/VClasses/Crypto/Symmetric/VSha256.h"
#include "velora/VClasses/Tls/VX509Oids.h"

namespace {

// kMaxDigestBytes: SHA-512.
constexpr int kMaxDigestBytes = 64;
// kP521Width: r, s, coordinates and the fitted digest of P-521 are 66 bytes.
constexpr int kP521Width = 66;

enum class SigKind { kNone, kEcdsa, kRsa, kEd25519 };

// One row ties an algorithm's OID contents to the key family and hash size used to check it. The
// curve is not part of a row, so an ECDSA hash may meet a key on any of the three curves.
struct SigAlgorithm {
    const uint8_t *oid;
    int oidLength;
    SigKind kind;
    int digestLength; // 0 for Ed25519, which hashes inside
};

// This table is the whole list of accepted algorithms: an OID without a row ends as kNone and
// cannot verify. The sizeof lengths hold only while the OID constants are byte arrays; for a
// pointer they would give the pointer's size.
const SigAlgorithm kSigAlgorithms[] = {
    {kOidEcdsaSha256, sizeof(kOidEcdsaSha256), SigKind::kEcdsa, 32},
    {kOidEcdsaSha384, sizeof(kOidEcdsaSha384), SigKind::kEcdsa, 48},
    {kOidEcdsaSha512, sizeof(kOidEcdsaSha512), SigKind::kEcdsa, 64},
    {kOidRsaSha256, sizeof(kOidRsaSha256), SigKind::kRsa, 32},
    {kOidRsaSha384, sizeof(kOidRsaSha384), SigKind::kRsa, 48},
    {kOidRsaSha512, sizeof(kOidRsaSha512), SigKind::kRsa, 64},
    {kOidEd25519, sizeof(kOidEd25519), SigKind::kEd25519, 0},
};

// Classify names the family of the algorithm |oid| and its digest length; kNone for anything else.
SigKind Classify(const uint8_t *oid, int oidLength, int *digestLength) {
    *digestLength = 0;
    for (const SigAlgorithm &algorithm : kSigAlgorithms) {
        // Lengths are compared first, so memcmp never reads past the shorter OID, and an OID that
        // merely begins like a listed one does not match.
        if (oidLength == algorithm.oidLength && std::memcmp(oid, algorithm.oid, (size_t)oidLength) == 0) {
            *digestLength = algorithm.digestLength;
            return algorithm.kind;
        }
    }
    return SigKind::kNone;
}

// Any length other than 32 or 48 is hashed with SHA-512 and writes 64 bytes, so pass only the 32,
// 48 or 64 that Classify gives for ECDSA, and an |out| with that much room.
void Digest(int digestLength, const uint8_t *data, int length, uint8_t *out) {
    if (digestLength == 32)
        VSha256(data, length, out);
    else if (digestLength == 48)
        VX509Sha384Digest(data, length, out);
    else
        VX509Sha512Digest(data, length, out);
}

bool VerifyRsa(const VX509Cert *issuer, int digestLength, const uint8_t *data, int dataLength,
               const uint8_t *signature, int signatureLength) {
    // The ranges are checked before the casts to uint32_t below, where a negative length would
    // turn into a huge byte count.
    if (issuer->rsaModulusLength < 1 || issuer->rsaModulusLength > kX509RsaModulusCapacity ||
        issuer->rsaExponentLength < 1 || issuer->rsaExponentLength > kX509RsaExponentCapacity)
        return false;
    // Starting from a zeroed key lets both VBigIntFree calls run on every path, even when the
    // modulus fails to load and && skips the exponent.
    VRsaKey key = {};
    bool ok = VBigIntSetBytes(&key.modulus, issuer->rsaModulus, (uint32_t)issuer->rsaModulusLength) &&
              VBigIntSetBytes(&key.exponent, issuer->rsaExponent, (uint32_t)issuer->rsaExponentLength);
    if (ok) {
        if (digestLength == 32)
            ok = VRsaPkcs1VerifySha256(&key, data, dataLength, signature, signatureLength);
        else if (digestLength == 48)
            ok = VRsaPkcs1VerifySha384(&key, data, dataLength, signature, signatureLength);
        else
            ok = VRsaPkcs1VerifySha512(&key, data, dataLength, signature, signatureLength);
    }
    VBigIntFree(&key.modulus);
    VBigIntFree(&key.exponent);
    return ok;
}

bool IsEcKey(const VX509Cert *key) {
    return key->keyType == kX509KeyP256 || key->keyType == kX509KeyP384 || key->keyType == kX509KeyP521;
}

} // namespace

// ECDSA reads the digest as a big-endian integer, so zero bytes in front leave its value
// unchanged. A 32-byte digest fitted to 66 bytes gets 34 zeros first; a 64-byte digest fitted to
// 32 keeps bytes 0 to 31.
void VEcdsaFitDigest(uint8_t *destination, int size, const uint8_t *digest, int digestLength) {
    if (!destination || size <= 0)
        return;
    // A missing digest still leaves |destination| fully written. VX509VerifyDigest refuses a null
    // or empty digest beforehand, so this all-zero value does not reach a curve check from there.
    if (!digest || digestLength <= 0) {
        std::memset(destination, 0, (size_t)size);
        return;
    }
    if (digestLength >= size) {
        std::memcpy(destination, digest, (size_t)size);
        return;
    }
    int pad = size - digestLength;
    std::memset(destination, 0, (size_t)pad);
    std::memcpy(destination + pad, digest, (size_t)digestLength);
}

bool VX509VerifyDigest(const VX509Cert *key, const uint8_t *digest, int digestLength, const uint8_t *derSignature,
                       int signatureLength) {
    // IsEcKey must pass before the switch, because its default branch takes whatever is left as
    // P-521. A curve added to IsEcKey needs its own case below.
    if (!key || !digest || digestLength <= 0 || !derSignature || signatureLength <= 0 || !IsEcKey(key))
        return false;
    uint8_t fitted[kP521Width];
    // Sized for the widest curve. The narrower ones pack s directly behind r: P-384 uses bytes 0
    // to 47 for r and 48 to 95 for s.
    uint8_t rs[2 * kP521Width];
    switch (key->keyType) {
    case kX509KeyP256:
        VEcdsaFitDigest(fitted, 32, digest, digestLength);
        // The DER conversion stands left of && because it fills |rs|; the curve check must not run
        // on an unfilled buffer.
        return VEcdsaSigFromDerP256(derSignature, signatureLength, rs) && VP256Verify(key->p256Key, fitted, rs);
    case kX509KeyP384:
        VEcdsaFitDigest(fitted, 48, digest, digestLength);
        return VEcdsaSigFromDer(derSignature, signatureLength, rs, rs + 48, 48) &&
               VP384Verify(key->p384Key, fitted, rs);
    default:
        // Even SHA-512 is shorter than the 66-byte width, so on this curve its 64 bytes are padded
        // with two zeros and not cut.
        VEcdsaFitDigest(fitted, kP521Width, digest, digestLength);
        return VEcdsaSigFromDer(derSignature, signatureLength, rs, rs + kP521Width, kP521Width) &&
               VP521Verify(key->p521Key, fitted, rs);
    }
}

bool VX509VerifySignature(const VX509Cert *issuer, const uint8_t *oid, int oidLength, const uint8_t *data,
                          int dataLength, const uint8_t *signature, int signatureLength) {
    if (!issuer || !oid || oidLength <= 0 || !data || dataLength <= 0 || !signature || signatureLength <= 0)
        return false;
    int digestLength;
    switch (Classify(oid, oidLength, &digestLength)) {
    case SigKind::kEcdsa: {
        // Tested before hashing, so a key of another kind is turned away without reading all of
        // |data|.
        if (!IsEcKey(issuer))
            return false;
        uint8_t digest[kMaxDigestBytes];
        Digest(digestLength, data, dataLength, digest);
        return VX509VerifyDigest(issuer, digest, digestLength, signature, signatureLength);
    }
    case SigKind::kRsa:
        return issuer->keyType == kX509KeyRsa &&
               VerifyRsa(issuer, digestLength, data, dataLength, signature, signatureLength);
    case SigKind::kEd25519:
        // VEd25519Verify is given no signature length, so the 64 bytes must be established here.
        // It takes the whole |data| instead of a digest, since the scheme hashes internally.
        return issuer->keyType == kX509KeyEd25519 && signatureLength == 64 &&
               VEd25519Verify(issuer->ed25519Key, data, dataLength, signature);
    case SigKind::kNone:
        break;
    }
    return false;
}

bool VX509VerifySignedBy(const uint8_t *cert, int length, const VX509Cert *issuer) {
    const uint8_t *tbs, *oid, *signature;
    int tbsLength, oidLength, signatureLength;
    if (!issuer || !VX509SplitCert(cert, length, &tbs, &tbsLength) ||
        !VX509GetSignature(cert, length, &oid, &oidLength, &signature, &signatureLength))
        return false;
    // The OID comes from the certificate being checked, so that certificate chooses the algorithm.
    // The key type tests in VX509VerifySignature keep the choice within what the issuer's key can
    // do.
    return VX509VerifySignature(issuer, oid, oidLength, tbs, tbsLength, signature, signatureLength);
}

bool VX509VerifySignedByEd25519Key(const uint8_t *cert, int length, const uint8_t *publicKey) {
    const uint8_t *tbs, *oid, *signature;
    int tbsLength, oidLength, signatureLength;
    if (!publicKey || !VX509SplitCert(cert, length, &tbs, &tbsLength) ||
        !VX509GetSignature(cert, length, &oid, &oidLength, &signature, &signatureLength))
        return false;
    // The key arrives as bare bytes with no type attached, so the algorithm is pinned by its OID
    // instead of going through Classify.
    if (!VOidEquals(oid, oidLength, kOidEd25519) || signatureLength != 64)
        return false;
    return VEd25519Verify(publicKey, tbs, tbsLength, signature);
}
