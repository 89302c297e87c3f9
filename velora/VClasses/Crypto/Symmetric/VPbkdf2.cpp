// PBKDF2 over prepared HMAC keys: U1 through the short form when salt and block index fit one block (else the
// streaming form), every further U through the short form in place.
#include "velora/VClasses/Crypto/Symmetric/VPbkdf2.h"

#include "velora/VClasses/Base/VBuffer.h"
#include "velora/VClasses/Crypto/Symmetric/VCryptoBase.h"
#include "velora/VClasses/Crypto/Symmetric/VCryptoBytesInternal.h"
#include "velora/VClasses/Crypto/Symmetric/VHmac.h"

namespace {

constexpr int kBlockIndexBytes = 4;
// Sizes the u and t buffers in VPbkdf2Hmac, so it must be at least the largest length
// Pbkdf2DigestLength returns.
constexpr int kMaxDigest = 32;

// Digest length of each type PBKDF2 takes, 0 for types it refuses.
int Pbkdf2DigestLength(int type) {
    switch (type) {
    case kVHashSha1:
        return 20;
    case kVHashSha256:
        return 32;
    case kVHashSha224:
        return 28;
    default:
        return 0;
    }
}

// Computes U1 for one output block: the HMAC of the salt followed by the big-endian block index.
// Both branches authenticate the same bytes; only the route differs. The caller has already
// limited |saltLength| to 2^24, so adding the 4 index bytes cannot overflow.
void FirstU(const VHmacKey *key, int type, const uint8_t *salt, int saltLength, uint32_t index, uint8_t *u) {
    uint8_t indexBytes[kBlockIndexBytes];
    VStoreBe32(indexBytes, index);
    if (saltLength + kBlockIndexBytes <= kVHmacShortMax) {
        uint8_t message[kVHmacShortMax + 1];
        if (saltLength > 0)
            memcpy(message, salt, static_cast<size_t>(saltLength));
        memcpy(message + saltLength, indexBytes, kBlockIndexBytes);
        VHmacShort(key, message, saltLength + kBlockIndexBytes, u);
        VSecureZero(message, sizeof message);
        return;
    }
    VHmacContext context;
    VHmacStart(&context, key);
    VHmacUpdate(&context, salt, saltLength);
    VHmacUpdate(&context, indexBytes, kBlockIndexBytes);
    // The caller has refused other types, so the last branch means SHA-256. A type added to
    // Pbkdf2DigestLength needs its own branch here.
    if (type == kVHashSha1)
        VHmacSha1Final(&context, u);
    else if (type == kVHashSha224)
        VHmacSha224Final(&context, u);
    else
        VHmacSha256Final(&context, u);
    VSecureZero(&context, sizeof context);
}

} // namespace

bool VPbkdf2Hmac(int type, int digestLength, const void *password, int passwordLength, const void *salt,
                 int saltLength, int iterations, uint8_t *out, int outLength) {
    // Checked apart from the other arguments because the later refusals zero |outSize| bytes,
    // which needs a usable pointer and length.
    if (!out || outLength < 1 || outLength > kVPbkdf2MaxOutputLength)
        return false;
    size_t outSize = static_cast<size_t>(outLength);
    bool badArguments = iterations < 1 || iterations > kVPbkdf2MaxIterations || passwordLength < 0 ||
                        (!password && passwordLength > 0) || saltLength < 0 ||
                        saltLength > kVPbkdf2MaxSaltLength || (!salt && saltLength > 0);
    // Only the types whose digest length matches are taken: a mismatched length would read past the digest.
    if (badArguments || Pbkdf2DigestLength(type) == 0 || Pbkdf2DigestLength(type) != digestLength) {
        VSecureZero(out, outSize);
        return false;
    }
    VHmacKey key;
    if (!VHmacKeyInit(&key, type, password, passwordLength)) {
        VSecureZero(out, outSize);
        return false;
    }
    // Writing the first output blocks must not change a salt that overlaps the output: work on a copy then.
    const uint8_t *saltBytes = static_cast<const uint8_t *>(salt);
    VBuffer saltCopy;
    // A single output block needs no copy, since FirstU has read the whole salt before anything
    // reaches |out|. With SHA-256, 32 output bytes skip the copy, while 33 need it because block 2
    // reads the salt again.
    if (saltLength > 0 && outLength > digestLength &&
        VMemOverlap(salt, static_cast<size_t>(saltLength), out, outSize)) {
        saltCopy = VBuffer(salt, saltLength);
        // A size mismatch means the copy was not made in full, so the prepared key is wiped before
        // giving up.
        if (saltCopy.GetSize() != saltLength) {
            VHmacKeyWipe(&key);
            VSecureZero(out, outSize);
            return false;
        }
        saltBytes = saltCopy.Data();
    }
    uint8_t u[kMaxDigest];
    uint8_t t[kMaxDigest];
    size_t h = static_cast<size_t>(digestLength);
    size_t written = 0;
    // Block indexes start at 1. The output limit of 2^24 bytes keeps them under a million even
    // with 20-byte digests, so |index| cannot wrap.
    for (uint32_t index = 1; written < outSize; index++) {
        FirstU(&key, type, saltBytes, saltLength, index, u);
        // t starts as U1 and gathers the XOR of every later U. With one iteration the loop below
        // does not run and the block is U1 itself.
        memcpy(t, u, h);
        for (int j = 2; j <= iterations; j++) {
            VHmacShort(&key, u, digestLength, u);
            // Word steps cover the digest exactly, as 20, 28 and 32 are multiples of 4. Loading
            // and storing in the same byte order makes this a plain bytewise XOR.
            for (size_t i = 0; i < h; i += 4) {
                uint32_t a = VLoadLe32(t + i) ^ VLoadLe32(u + i);
                VStoreLe32(t + i, a);
            }
        }
        // The last block may be cut short: 40 bytes with SHA-256 take 32 from block 1 and 8 from
        // block 2.
        size_t take = outSize - written < h ? outSize - written : h;
        memcpy(out + written, t, take);
        written += take;
    }
    // u and t still hold the last block's values, including any derived bytes cut from the output.
    VSecureZero(u, sizeof u);
    VSecureZero(t, sizeof t);
    VHmacKeyWipe(&key);
    saltCopy.SecureRelease();
    return true;
}

bool VPbkdf2HmacSha256(const void *password, int passwordLength, const void *salt, int saltLength,
                       int iterations, uint8_t *out, int outLength) {
    return VPbkdf2Hmac(kVHashSha256, 32, password, passwordLength, salt, saltLength, iterations, out,
                       outLength);
}
