// RSASSA-PKCS1-v1_5; see VRsaPkcs1.h.
#include "velora/VClasses/Crypto/PublicKey/VRsaPkcs1.h"

#include <cstring>

#include "velora/VClasses/Crypto/Symmetric/VCryptoBase.h"

namespace {

// DigestInfo prefixes of the three hashes (DER of the AlgorithmIdentifier and the OCTET STRING header).
const uint8_t kPrefixSha256[] = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                 0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
const uint8_t kPrefixSha384[] = {0x30, 0x41, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                 0x65, 0x03, 0x04, 0x02, 0x02, 0x05, 0x00, 0x04, 0x30};
const uint8_t kPrefixSha512[] = {0x30, 0x51, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                 0x65, 0x03, 0x04, 0x02, 0x03, 0x05, 0x00, 0x04, 0x40};
// The length of each of the three arrays above. The wrappers pass it for all of them, so a prefix
// of another size would need its own count.
constexpr int kPrefixBytes = 19;
// kMinPadding: 00 01, at least eight FF bytes, 00.
constexpr int kEncodingOverhead = 11;
// kStackBytes: workspaces for moduli up to 4096 bits stay on the stack.
constexpr size_t kStackBytes = 1024;

// BuildEncoding writes EM = 00 01 FF..FF 00 prefix digest over k bytes.
void BuildEncoding(uint8_t *em, int k, const uint8_t *prefix, int prefixLength, const uint8_t *digest,
                   int digestLength) {
    // With k = 256 and SHA-256, tLength is 19 + 32 = 51: FF fills bytes 2 to 203, the 00 is byte
    // 204, the prefix starts at 205 and the digest at 224. Callers must first ensure k >= tLength
    // + kEncodingOverhead; a smaller k could make the memset length negative, which the cast turns
    // into a huge size.
    int tLength = prefixLength + digestLength;
    em[0] = 0x00;
    em[1] = 0x01;
    std::memset(em + 2, 0xFF, (size_t)(k - tLength - 3));
    em[k - tLength - 1] = 0x00;
    std::memcpy(em + k - tLength, prefix, (size_t)prefixLength);
    std::memcpy(em + k - digestLength, digest, (size_t)digestLength);
}

} // namespace

// Checks the key and arguments, hashes the message, builds the encoding and raises it to the
// private exponent. |signature| must have room for as many bytes as the modulus has.
bool VRsaPkcs1Sign(const VRsaKey *key, const uint8_t *message, int length, const uint8_t *prefix,
                   int prefixLength, int digestLength, VRsaDigestFn digest, uint8_t *signature) {
    // The refusals here and just below leave |signature| untouched, because no usable modulus
    // length is known yet to say how much to clear.
    if (signature == nullptr || (message == nullptr && length > 0) || length < 0 || key == nullptr)
        return false;
    if (VBigIntIsEmpty(&key->modulus) || VBigIntIsEmpty(&key->exponent) ||
        VBigIntByteLength(&key->modulus) <= 0)
        return false;
    // Taken from the key itself because |view| cannot be relied on when the key check fails, yet
    // the output must still be cleared.
    const int storedLength = VBigIntByteLength(&key->modulus);
    VRsaKeyView view;
    if (!VRsaCheckSigningKey(key, &view)) {
        std::memset(signature, 0, (size_t)storedLength);
        return false;
    }
    const int k = view.modulusLength;
    // The digest bound protects the fixed |hash| buffer, and the bound on k guarantees the eight
    // FF bytes. SHA-512 needs k of at least 19 + 64 + 11 = 94.
    if (prefix == nullptr || prefixLength < 0 || digestLength < 0 || digestLength > kRsaMaxDigestBytes ||
        digest == nullptr || k < prefixLength + digestLength + kEncodingOverhead) {
        std::memset(signature, 0, (size_t)k);
        return false;
    }
    uint8_t hash[kRsaMaxDigestBytes] = {};
    digest(message, length, hash);
    const int exponentArea = k > view.exponentLength ? k : view.exponentLength;
    uint8_t stack[kStackBytes];
    // One workspace holds the encoding in its first k bytes and the padded exponent after it. At
    // 4096 bits, with an exponent no longer than the modulus, that is 512 + 512 = 1024 bytes,
    // exactly the stack array.
    VRsaBuffer buffer(stack, sizeof(stack), (size_t)k + (size_t)exponentArea);
    uint8_t *work = buffer.Data();
    if (work == nullptr) {
        std::memset(signature, 0, (size_t)k);
        VSecureZero(hash, sizeof(hash));
        return false;
    }
    uint8_t *em = work;
    uint8_t *exponent = work + k;
    // The exponent padded to max(k, its length) so the private engine's work depends only on k.
    std::memcpy(exponent + (exponentArea - view.exponentLength), view.exponent, (size_t)view.exponentLength);
    BuildEncoding(em, k, prefix, prefixLength, hash, digestLength);
    // The exponentiation needs an input below the modulus; the && keeps the private exponent
    // unused when that does not hold.
    bool ok = VConstTimeLess(em, view.modulus, k) == 1 &&
              VRsaModExpPrivate(em, k, exponent, exponentArea, view.modulus, k, signature);
    // A failed exponentiation may have left partial output, so the whole signature is cleared.
    if (!ok)
        std::memset(signature, 0, (size_t)k);
    VSecureZero(hash, sizeof(hash));
    return ok;
}

// Recovers the encoding from the signature with the public exponent, builds the expected one from
// the message and compares them whole. Nothing is parsed out of the recovered bytes, so altered
// padding or extra trailing data cannot match.
bool VRsaPkcs1Verify(const VRsaKey *key, const uint8_t *message, int length, const uint8_t *signature,
                     int signatureLength, const uint8_t *prefix, int prefixLength, int digestLength,
                     VRsaDigestFn digest) {
    if (signature == nullptr || signatureLength <= 0 || (message == nullptr && length > 0) || length < 0 ||
        key == nullptr)
        return false;
    if (VBigIntIsEmpty(&key->modulus) || VBigIntIsEmpty(&key->exponent) || VBigIntSign(&key->modulus) != 0)
        return false;
    VRsaKeyView view;
    if (!VRsaCheckVerifyingKey(key, &view))
        return false;
    const int k = view.modulusLength;
    if (prefix == nullptr || prefixLength < 0 || digestLength < 0 || digestLength > kRsaMaxDigestBytes ||
        digest == nullptr)
        return false;
    // The signature must be exactly as long as the modulus, leading zero bytes included. The
    // second test is the precondition of BuildEncoding.
    if (signatureLength != k || k < prefixLength + digestLength + kEncodingOverhead)
        return false;
    // A value s + n would give the same power as s, so without this test one signature could have
    // a second accepted form.
    if (VConstTimeLess(signature, view.modulus, k) != 1)
        return false;
    uint8_t stack[kStackBytes];
    // The first k bytes receive the recovered encoding, the next k the expected one.
    VRsaBuffer buffer(stack, sizeof(stack), 2 * (size_t)k);
    uint8_t *work = buffer.Data();
    if (work == nullptr)
        return false;
    if (!VRsaModExpPublic(signature, k, view.exponent, view.exponentLength, view.modulus, k, work))
        return false;
    uint8_t hash[kRsaMaxDigestBytes] = {};
    digest(message, length, hash);
    BuildEncoding(work + k, k, prefix, prefixLength, hash, digestLength);
    // All k bytes take part, the leading 00 01 and the padding as well as the digest.
    bool ok = VConstTimeEqual(work, work + k, k) == 1;
    VSecureZero(hash, sizeof(hash));
    return ok;
}

// In these wrappers the prefix, digest length and digest function must name the same hash, since
// VRsaPkcs1Sign cannot tell if they disagree.
bool VRsaPkcs1SignSha256(const VRsaKey *key, const uint8_t *message, int length, uint8_t *signature) {
    return VRsaPkcs1Sign(key, message, length, kPrefixSha256, kPrefixBytes, 32, VRsaDigestSha256, signature);
}

bool VRsaPkcs1SignSha384(const VRsaKey *key, const uint8_t *message, int length, uint8_t *signature) {
    return VRsaPkcs1Sign(key, message, length, kPrefixSha384, kPrefixBytes, 48, VRsaDigestSha384, signature);
}

bool VRsaPkcs1SignSha512(const VRsaKey *key, const uint8_t *message, int length, uint8_t *signature) {
    return VRsaPkcs1Sign(key, message, length, kPrefixSha512, kPrefixBytes, 64, VRsaDigestSha512, signature);
}

// The prefix and digest length must be those of the matching signing wrapper, or the rebuilt
// encoding would never equal the signed one.
bool VRsaPkcs1VerifySha256(const VRsaKey *key, const uint8_t *message, int length, const uint8_t *signature,
                           int signatureLength) {
    return VRsaPkcs1Verify(key, message, length, signature, signatureLength, kPrefixSha256, kPrefixBytes, 32,
                           VRsaDigestSha256);
}

bool VRsaPkcs1VerifySha384(const VRsaKey *key, const uint8_t *message, int length, const uint8_t *signature,
                           int signatureLength) {
    return VRsaPkcs1Verify(key, message, length, signature, signatureLength, kPrefixSha384, kPrefixBytes, 48,
                           VRsaDigestSha384);
}

// The smallest modulus grows with the digest: 62 bytes for SHA-256, 78 for SHA-384 and 94 here. A
// shorter key is refused before any exponentiation.
bool VRsaPkcs1VerifySha512(const VRsaKey *key, const uint8_t *message, int length, const uint8_t *signature,
                           int signatureLength) {
    return VRsaPkcs1Verify(key, message, length, signature, signatureLength, kPrefixSha512, kPrefixBytes, 64,
                           VRsaDigestSha512);
}
