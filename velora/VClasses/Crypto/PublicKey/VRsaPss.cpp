// RSASSA-PSS with MGF1; see VRsaPss.h.
#include "velora/VClasses/Crypto/PublicKey/VRsaPss.h"

#include <climits>
#include <cstring>

#include "velora/VClasses/Crypto/PublicKey/VRsaSupport.h"
#include "velora/VClasses/Crypto/Symmetric/VCryptoBase.h"

namespace {

// Builds and checks the masked, salted block behind an RSA-PSS signature and runs the RSA step
// around it. Signing goes from VRsaPssSign, which settles the salt length and draws the salt,
// through VRsaPssSignWithSalt, which hashes the message, to VRsaPssEncode and then the private
// exponentiation. Verification runs the other way: the public exponentiation recovers the block,
// and VRsaPssCheckEncoding unmasks it and recomputes its hash. Both directions share VRsaMgf1 and
// MPrimeHash, so a change to either must suit both. Workspaces come from VRsaBuffer, whose zeroed
// contents the block layout relies on.
constexpr int kCounterBytes = 4;
constexpr int kZeroPadBytes = 8;
constexpr uint8_t kTrailer = 0xBC;
// Stack limits: MGF1 seeds, encoding workspaces, signing workspaces and salts for keys up to 4096 bits.
constexpr size_t kMgfStackBytes = 520;
// At 4096 bits the encoding is 512 bytes; with a 32-byte digest the check asks for 3 * 512 - 2 *
// 32 + 5 = 1477 bytes, which still fits.
constexpr size_t kEncodeStackBytes = 1560;
constexpr size_t kSignStackBytes = 1024;
constexpr size_t kSaltStackBytes = 512;
constexpr size_t kVerifyStackBytes = 512;

// Hashes into a full-size local buffer first, because the digest callbacks write their complete
// digest, then copies out the shorter of the two lengths. An outLength above digestLength leaves
// the tail of out untouched.
void HashTo(VRsaDigestFn digest, int digestLength, const uint8_t *data, size_t length, uint8_t *out,
            int outLength) {
    if (outLength <= 0)
        return;
    uint8_t full[kRsaMaxDigestBytes];
    digest(data, (int)length, full);
    std::memcpy(out, full, (size_t)(outLength < digestLength ? outLength : digestLength));
    VSecureZero(full, sizeof(full));
}

// MPrimeHash: H = Hash(eight zero bytes || mHash || salt) through a caller-provided buffer.
void MPrimeHash(VRsaPssHash hash, int hLen, const uint8_t *mHash, const uint8_t *salt, int saltLength,
                uint8_t *buffer, uint8_t *out) {
    // The buffer must hold 8 + hLen + saltLength bytes; a 32-byte digest with a 32-byte salt needs
    // 72.
    std::memset(buffer, 0, kZeroPadBytes);
    std::memcpy(buffer + kZeroPadBytes, mHash, (size_t)hLen);
    if (saltLength > 0)
        std::memcpy(buffer + kZeroPadBytes + hLen, salt, (size_t)saltLength);
    hash(buffer, (size_t)(kZeroPadBytes + hLen + saltLength), out, hLen);
}

// Comes before the full key checks, so that the signing entries have a positive modulus length
// with which to zero the signature when a later step fails.
bool KeyShapeValid(const VRsaKey *key) {
    return key != nullptr && !VBigIntIsEmpty(&key->modulus) && !VBigIntIsEmpty(&key->exponent) &&
           VBigIntByteLength(&key->modulus) > 0;
}

} // namespace

void VRsaPssHashSha256(const uint8_t *data, size_t length, uint8_t *out, int outLength) {
    HashTo(VRsaDigestSha256, 32, data, length, out, outLength);
}

void VRsaPssHashSha384(const uint8_t *data, size_t length, uint8_t *out, int outLength) {
    HashTo(VRsaDigestSha384, 48, data, length, out, outLength);
}

void VRsaPssHashSha512(const uint8_t *data, size_t length, uint8_t *out, int outLength) {
    HashTo(VRsaDigestSha512, 64, data, length, out, outLength);
}

// Concatenates Hash(seed || counter) for counter 0, 1, 2 and so on, cutting the last block to fit.
// A 100-byte mask with a 32-byte hash takes four rounds: 32, 32, 32 and then 4 bytes.
bool VRsaMgf1(VRsaPssHash hash, int hLen, const uint8_t *seed, int seedLength, uint8_t *mask,
              int maskLength) {
    if (mask == nullptr || maskLength <= 0)
        return false;
    if (seed == nullptr || seedLength < 0 || hLen <= 0 || hLen > kRsaMaxDigestBytes || hash == nullptr) {
        std::memset(mask, 0, (size_t)maskLength);
        return false;
    }
    uint8_t stack[kMgfStackBytes];
    VRsaBuffer buffer(stack, sizeof(stack), (size_t)seedLength + kCounterBytes);
    uint8_t *input = buffer.Data();
    if (input == nullptr) {
        std::memset(mask, 0, (size_t)maskLength);
        return false;
    }
    std::memcpy(input, seed, (size_t)seedLength);
    uint8_t block[kRsaMaxDigestBytes];
    int filled = 0;
    for (uint32_t counter = 0; filled < maskLength; counter++) {
        // MGF1 defines the counter as four big-endian bytes; another order would change the mask
        // from the second block on and break agreement with other implementations.
        input[seedLength] = (uint8_t)(counter >> 24);
        input[seedLength + 1] = (uint8_t)(counter >> 16);
        input[seedLength + 2] = (uint8_t)(counter >> 8);
        input[seedLength + 3] = (uint8_t)counter;
        hash(input, (size_t)seedLength + kCounterBytes, block, hLen);
        int take = maskLength - filled < hLen ? maskLength - filled : hLen;
        std::memcpy(mask + filled, block, (size_t)take);
        filled += take;
    }
    VSecureZero(block, sizeof(block));
    return true;
}

// Lays out em as masked DB, then H, then the trailer byte, where DB is zero padding, 0x01 and the
// salt. For emBits 2047 and a 32-byte digest, emLen is 256 and DB takes 223 bytes.
bool VRsaPssEncode(VRsaPssHash hash, int hLen, const uint8_t *mHash, const uint8_t *salt, int saltLength,
                   int emBits, uint8_t *em) {
    if (mHash == nullptr || em == nullptr || saltLength < 0 || (salt == nullptr && saltLength > 0) ||
        emBits <= 0 || hLen <= 0 || hLen > kRsaMaxDigestBytes)
        return false;
    const int emLen = (emBits + 7) / 8;
    // The two extra bytes are the 0x01 separator and the trailer. With emLen 256 and a 32-byte
    // digest the longest salt is 222 bytes, which leaves no padding and puts the separator at
    // index 0.
    if (emLen < hLen + 2 || saltLength > emLen - hLen - 2)
        return false;
    const int dbLength = emLen - hLen - 1;
    uint8_t stack[kEncodeStackBytes];
    // Room for DB, its mask and the 8 + hLen + saltLength bytes MPrimeHash needs. DB is one byte
    // shorter than emLen - hLen, so the two areas give back 2 bytes and the 8 becomes 6.
    VRsaBuffer buffer(stack, sizeof(stack),
                      2 * (size_t)(emLen - hLen) + (size_t)hLen + (size_t)saltLength + 6);
    uint8_t *work = buffer.Data();
    if (work == nullptr)
        return false;
    uint8_t *db = work, *dbMask = db + dbLength, *mPrime = dbMask + dbLength;
    uint8_t h[kRsaMaxDigestBytes];
    MPrimeHash(hash, hLen, mHash, salt, saltLength, mPrime, h);
    // The padding in front of the separator is not written here; it is zero because VRsaBuffer
    // clears its memory. With a 32-byte salt in a 223-byte DB, the separator lands at index 190
    // and the salt fills 191 to 222.
    db[dbLength - saltLength - 1] = 0x01;
    if (saltLength > 0)
        std::memcpy(db + dbLength - saltLength, salt, (size_t)saltLength);
    if (!VRsaMgf1(hash, hLen, h, hLen, dbMask, dbLength)) {
        VSecureZero(h, sizeof(h));
        return false;
    }
    for (int i = 0; i < dbLength; i++)
        em[i] = db[i] ^ dbMask[i];
    // Clearing the bits above emBits keeps the block, read as a number, below 2^emBits and so
    // below a modulus of emBits + 1 bits. For emBits 2047 the mask is 0x7F; for 2048 the shift is
    // 0 and the byte stays whole.
    em[0] &= (uint8_t)(0xFF >> (8 * emLen - emBits));
    std::memcpy(em + dbLength, h, (size_t)hLen);
    em[emLen - 1] = kTrailer;
    VSecureZero(h, sizeof(h));
    return true;
}

// Tests the fixed parts of the block first, then regenerates the mask from H, unmasks DB, locates
// the salt behind the separator and recomputes H from it.
bool VRsaPssCheckEncoding(VRsaPssHash hash, int hLen, const uint8_t *mHash, const uint8_t *em, int emLength,
                          int emBits, int saltLength) {
    if (mHash == nullptr || em == nullptr || emBits <= 0 || hLen <= 0 || hLen > kRsaMaxDigestBytes)
        return false;
    const int emLen = emLength;
    if (emLen != (emBits + 7) / 8 || emLen < hLen + 2)
        return false;
    // Must be resolved before the sign test below, which would otherwise refuse the digest-length
    // value as negative.
    if (saltLength == kRsaPssSaltDigestLength)
        saltLength = hLen;
    if ((saltLength < 0 && saltLength != kRsaPssSaltAuto) || saltLength > emLen - hLen - 2)
        return false;
    if (em[emLen - 1] != kTrailer)
        return false;
    const uint8_t topMask = (uint8_t)(0xFF >> (8 * emLen - emBits));
    if ((em[0] & ~topMask) != 0)
        return false;
    const int dbLength = emLen - hLen - 1;
    uint8_t stack[kEncodeStackBytes];
    // Sized for the longest salt the block can carry, since in auto mode the real length is known
    // only after unmasking.
    VRsaBuffer buffer(stack, sizeof(stack), 3 * (size_t)emLen - 2 * (size_t)hLen + 5);
    uint8_t *work = buffer.Data();
    if (work == nullptr)
        return false;
    uint8_t *db = work, *mPrime = db + dbLength;
    const uint8_t *h = em + dbLength;
    // The mask is generated straight into db and em is XORed over it, so no separate mask area is
    // needed.
    if (!VRsaMgf1(hash, hLen, h, hLen, db, dbLength))
        return false;
    for (int i = 0; i < dbLength; i++)
        db[i] ^= em[i];
    // The encoder cleared these bits after masking, so here they hold leftover mask bits; kept,
    // they would be taken for non-zero padding and good signatures would fail.
    db[0] &= topMask;
    int saltStart;
    if (saltLength == kRsaPssSaltAuto) {
        int i = 0;
        // The first non-zero byte has to be the separator. A DB of zeros alone stops at dbLength,
        // and the next test refuses it before reading past the end.
        while (i < dbLength && db[i] == 0)
            i++;
        if (i == dbLength || db[i] != 0x01)
            return false;
        saltStart = i + 1;
    } else {
        // A known salt length fixes the separator's place: with emLen 256 and a 32-byte digest and
        // salt, 190 zero bytes, 0x01 at index 190 and the salt from 191.
        int zeros = emLen - hLen - saltLength - 2;
        for (int i = 0; i < zeros; i++) {
            if (db[i] != 0)
                return false;
        }
        if (db[zeros] != 0x01)
            return false;
        saltStart = zeros + 1;
    }
    // Zero when the separator is DB's last byte; MPrimeHash then skips the salt copy.
    int foundSalt = dbLength - saltStart;
    uint8_t hPrime[kRsaMaxDigestBytes];
    MPrimeHash(hash, hLen, mHash, db + saltStart, foundSalt, mPrime, hPrime);
    bool ok = VConstTimeEqual(h, hPrime, hLen) == 1;
    VSecureZero(hPrime, sizeof(hPrime));
    return ok;
}

bool VRsaPssSignWithSalt(VRsaPssHash hash, int hLen, const VRsaKey *key, const uint8_t *message, int length,
                         const uint8_t *salt, int saltLength, uint8_t *signature) {
    if (signature == nullptr || (message == nullptr && length > 0) || length < 0 || saltLength < 0 ||
        (salt == nullptr && saltLength > 0) || !KeyShapeValid(key))
        return false;
    // Taken from the key itself because a failed key check may leave the view unfilled.
    const int storedLength = VBigIntByteLength(&key->modulus);
    VRsaKeyView view;
    if (!VRsaCheckSigningKey(key, &view)) {
        std::memset(signature, 0, (size_t)storedLength);
        return false;
    }
    const int k = view.modulusLength;
    if (view.modulusBits <= 1 || hLen <= 0 || hLen > kRsaMaxDigestBytes || hash == nullptr) {
        std::memset(signature, 0, (size_t)k);
        return false;
    }
    uint8_t mHash[kRsaMaxDigestBytes] = {};
    hash(message, (size_t)length, mHash, hLen);
    // The private exponent is right-aligned in at least k bytes, so the length given to
    // VRsaModExpPrivate does not show its leading zero bytes. With k 256 and a 255-byte exponent,
    // one zero byte goes in front.
    const int exponentArea = k > view.exponentLength ? k : view.exponentLength;
    uint8_t stack[kSignStackBytes];
    VRsaBuffer buffer(stack, sizeof(stack), (size_t)k + (size_t)exponentArea);
    uint8_t *work = buffer.Data();
    if (work == nullptr) {
        std::memset(signature, 0, (size_t)k);
        VSecureZero(mHash, sizeof(mHash));
        return false;
    }
    uint8_t *em = work, *exponent = work + k;
    std::memcpy(exponent + (exponentArea - view.exponentLength), view.exponent, (size_t)view.exponentLength);
    const int emBits = view.modulusBits - 1;
    const int emLen = (emBits + 7) / 8;
    // When emLen is k - 1, the byte before the encoding stays zero from the workspace, so em is a
    // full k-byte number. A failure at any link skips the rest and zeroes the signature.
    bool ok = VRsaPssEncode(hash, hLen, mHash, salt, saltLength, emBits, em + (k - emLen)) &&
              VConstTimeLess(em, view.modulus, k) == 1 &&
              VRsaModExpPrivate(em, k, exponent, exponentArea, view.modulus, k, signature);
    if (!ok)
        std::memset(signature, 0, (size_t)k);
    VSecureZero(mHash, sizeof(mHash));
    return ok;
}

bool VRsaPssSign(VRsaPssHash hash, int hLen, const VRsaKey *key, const uint8_t *message, int length,
                 uint8_t *signature, int saltLength) {
    if (signature == nullptr || !KeyShapeValid(key))
        return false;
    const int storedLength = VBigIntByteLength(&key->modulus);
    const int modBits = VBigIntBitLength(&key->modulus);
    if (modBits <= 1) {
        std::memset(signature, 0, (size_t)storedLength);
        return false;
    }
    const int emLen = (modBits - 1 + 7) / 8;
    if (saltLength == kRsaPssSaltDigestLength)
        saltLength = hLen;
    else if (saltLength == kRsaPssSaltMaximum)
        saltLength = emLen - hLen - 2;
    // Also catches the maximum-length case on a modulus too short for the digest, where the
    // subtraction above went negative, and kRsaPssSaltAuto, which has no meaning when signing.
    if (saltLength < 0 || emLen < hLen + 2 || saltLength > emLen - hLen - 2) {
        std::memset(signature, 0, (size_t)storedLength);
        return false;
    }
    uint8_t stack[kSaltStackBytes];
    VRsaBuffer buffer(stack, sizeof(stack), saltLength > 0 ? (size_t)saltLength : 1);
    uint8_t *salt = buffer.Data();
    if (salt == nullptr) {
        std::memset(signature, 0, (size_t)storedLength);
        return false;
    }
    if (saltLength > 0 && !VSecureRandom(salt, saltLength)) {
        std::memset(signature, 0, (size_t)storedLength);
        return false;
    }
    // The salt buffer is wiped by its destructor after this call returns.
    return VRsaPssSignWithSalt(hash, hLen, key, message, length, salt, saltLength, signature);
}

bool VRsaPssVerify(VRsaPssHash hash, int hLen, const VRsaKey *key, const uint8_t *message, int length,
                   const uint8_t *signature, int signatureLength, int saltLength) {
    if (signature == nullptr || signatureLength <= 0 || (message == nullptr && length > 0) || length < 0 ||
        !KeyShapeValid(key) || hash == nullptr || hLen <= 0 || hLen > kRsaMaxDigestBytes)
        return false;
    VRsaKeyView view;
    if (!VRsaCheckVerifyingKey(key, &view))
        return false;
    const int k = view.modulusLength;
    if (signatureLength != k || view.modulusBits <= 1)
        return false;
    const int emBits = view.modulusBits - 1;
    const int emLen = (emBits + 7) / 8;
    if (emLen < hLen + 2)
        return false;
    // A digest-length salt can be too long for a small key: with a 1024-bit modulus and a 64-byte
    // digest, emLen is 128 and 64 exceeds 128 - 64 - 2 = 62.
    if (saltLength == kRsaPssSaltDigestLength) {
        if (hLen > emLen - hLen - 2)
            return false;
    } else if (saltLength < 0) {
        if (saltLength != kRsaPssSaltAuto)
            return false;
    } else if (saltLength > emLen - hLen - 2) {
        return false;
    }
    // Without this bound, a signature value plus the modulus would verify as well as the value
    // itself whenever it fits in k bytes.
    if (VConstTimeLess(signature, view.modulus, k) != 1)
        return false;
    uint8_t stack[kVerifyStackBytes];
    VRsaBuffer buffer(stack, sizeof(stack), (size_t)k);
    uint8_t *m = buffer.Data();
    if (m == nullptr)
        return false;
    if (!VRsaModExpPublic(signature, k, view.exponent, view.exponentLength, view.modulus, k, m))
        return false;
    // Runs once when modulusBits - 1 is a multiple of 8 and otherwise not at all. A 2049-bit
    // modulus has k 257 and emLen 256, so m[0] must be zero.
    for (int i = 0; i < k - emLen; i++) {
        if (m[i] != 0)
            return false;
    }
    uint8_t mHash[kRsaMaxDigestBytes] = {};
    hash(message, (size_t)length, mHash, hLen);
    bool ok = VRsaPssCheckEncoding(hash, hLen, mHash, m + (k - emLen), emLen, emBits, saltLength);
    VSecureZero(mHash, sizeof(mHash));
    return ok;
}

// The digest size passed here and in the entries below must match the callback, as it sets both
// the block layout and the number of bytes requested.
bool VRsaPssSignSha256(const VRsaKey *key, const uint8_t *message, int length, uint8_t *signature,
                       int saltLength) {
    return VRsaPssSign(VRsaPssHashSha256, 32, key, message, length, signature, saltLength);
}

bool VRsaPssSignSha384(const VRsaKey *key, const uint8_t *message, int length, uint8_t *signature,
                       int saltLength) {
    return VRsaPssSign(VRsaPssHashSha384, 48, key, message, length, signature, saltLength);
}

bool VRsaPssSignSha512(const VRsaKey *key, const uint8_t *message, int length, uint8_t *signature,
                       int saltLength) {
    return VRsaPssSign(VRsaPssHashSha512, 64, key, message, length, signature, saltLength);
}

bool VRsaPssVerifySha256(const VRsaKey *key, const uint8_t *message, int length, const uint8_t *signature,
                         int signatureLength, int saltLength) {
    return VRsaPssVerify(VRsaPssHashSha256, 32, key, message, length, signature, signatureLength, saltLength);
}

bool VRsaPssVerifySha384(const VRsaKey *key, const uint8_t *message, int length, const uint8_t *signature,
                         int signatureLength, int saltLength) {
    return VRsaPssVerify(VRsaPssHashSha384, 48, key, message, length, signature, signatureLength, saltLength);
}

bool VRsaPssVerifySha512(const VRsaKey *key, const uint8_t *message, int length, const uint8_t *signature,
                         int signatureLength, int saltLength) {
    return VRsaPssVerify(VRsaPssHashSha512, 64, key, message, length, signature, signatureLength, saltLength);
}
