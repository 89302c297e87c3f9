// HKDF over HMAC-SHA-256 and HMAC-SHA-384; see VHkdf.h.
#include "velora/VClasses/Tls/VHkdf.h"

#include <cstring>

#include "velora/VClasses/Base/VAllocator.h"
#include "velora/VClasses/Crypto/Symmetric/VCryptoBase.h"
#include "velora/VClasses/Crypto/Symmetric/VHashType.h"
#include "velora/VClasses/Crypto/Symmetric/VHmac.h"

namespace {

// kStackInfo: an info that overlaps the output is copied first; up to this size the copy lives on the stack.
constexpr int kStackInfo = 512;
// The SHA-384 size, the larger of the two families; it sizes the zero salt and the T block for
// both.
constexpr int kMaxHash = 48;

// HmacKey is one prepared HMAC key of either family, so the expansion loop is written once.
struct HmacKey {
    // Tells which of the two keys below is in use. It has no value before Init, so Mac and Wipe
    // may only follow a call of Init.
    bool wide; // SHA-384
    VHmacKey narrow;
    VHmac512Key broad;

    // Sets |wide| before preparing the key, so that Wipe clears the right member even when the
    // preparation fails.
    bool Init(bool sha384, const uint8_t *key, int length) {
        wide = sha384;
        return wide ? VHmac512KeyInit(&broad, kVHashSha384, key, length)
                    : VHmacKeyInit(&narrow, kVHashSha256, key, length);
    }
    int HashLength() const { return wide ? 48 : 32; }
    // Mac writes HMAC(key, a || b || c) to |out|; any part may be empty.
    void Mac(const uint8_t *a, int aLength, const uint8_t *b, int bLength, const uint8_t *c, int cLength,
             uint8_t *out) const {
        // The three parts are fed one after another, which equals hashing their concatenation
        // without needing a buffer to join them. |out| is written only by the Final call, after
        // all input has been absorbed, so it may be the same buffer as one of the parts.
        if (wide) {
            VHmac512Context context;
            VHmac512Start(&context, &broad);
            VHmac512Update(&context, a, aLength);
            VHmac512Update(&context, b, bLength);
            VHmac512Update(&context, c, cLength);
            VHmacSha384Final(&context, out);
            VHmac512ContextWipe(&context);
            return;
        }
        VHmacContext context;
        VHmacStart(&context, &narrow);
        VHmacUpdate(&context, a, aLength);
        VHmacUpdate(&context, b, bLength);
        VHmacUpdate(&context, c, cLength);
        VHmacSha256Final(&context, out);
        VHmacContextWipe(&context);
    }
    void Wipe() {
        if (wide)
            VHmac512KeyWipe(&broad);
        else
            VHmacKeyWipe(&narrow);
    }
};

bool Extract(bool sha384, const uint8_t *salt, int saltLength, const uint8_t *ikm, int ikmLength, uint8_t *out) {
    const int hashLength = sha384 ? 48 : 32;
    if (!out)
        return false;
    // The output is zeroed on refusal, so a caller that overlooks the false result holds no stale
    // bytes as a key.
    if (saltLength < 0 || ikmLength < 0 || (!salt && saltLength > 0) || (!ikm && ikmLength > 0)) {
        VSecureZero(out, (size_t)hashLength);
        return false;
    }
    uint8_t zeros[kMaxHash] = {};
    // HKDF defines a missing salt as HashLen zero bytes: 32 for SHA-256 and 48 for SHA-384. |salt|
    // may be null here, and it is replaced before the key is prepared.
    if (saltLength == 0) {
        salt = zeros;
        saltLength = hashLength;
    }
    HmacKey key;
    bool ok = key.Init(sha384, salt, saltLength);
    if (ok)
        key.Mac(ikm, ikmLength, nullptr, 0, nullptr, 0, out);
    else
        VSecureZero(out, (size_t)hashLength);
    key.Wipe();
    return ok;
}

// Builds T(1), T(2) and so on, where T(i) is HMAC(prk, T(i-1) || info || i) with an empty T(0),
// and writes the first |outLength| bytes of their concatenation.
bool Expand(bool sha384, const uint8_t *prk, int prkLength, const uint8_t *info, int infoLength, uint8_t *out,
            int outLength) {
    const int hashLength = sha384 ? 48 : 32;
    // Without a usable buffer and a positive length there is nothing that could be zeroed, so this
    // refusal comes before the others.
    if (!out || outLength <= 0)
        return false;
    // The limit of 255 blocks is what the one-byte block counter allows: 8160 bytes for SHA-256
    // and 12240 for SHA-384.
    if (!prk || prkLength <= 0 || outLength > 255 * hashLength || infoLength < 0 || infoLength > kHkdfMaxInfo ||
        (!info && infoLength > 0)) {
        VSecureZero(out, (size_t)outLength);
        return false;
    }
    // The output may be written over the info: work from a copy then.
    uint8_t stackInfo[kStackInfo];
    uint8_t *heapInfo = nullptr;
    // Every block hashes the info again, so writing the first block over it would change the input
    // of the second.
    if (infoLength > 0 && VMemOverlap(info, (size_t)infoLength, out, (size_t)outLength)) {
        uint8_t *copy = stackInfo;
        if (infoLength > kStackInfo) {
            heapInfo = static_cast<uint8_t *>(VMalloc((uint64_t)infoLength));
            if (!heapInfo) {
                VSecureZero(out, (size_t)outLength);
                return false;
            }
            copy = heapInfo;
        }
        std::memcpy(copy, info, (size_t)infoLength);
        info = copy;
    }
    HmacKey key;
    bool ok = key.Init(sha384, prk, prkLength);
    uint8_t block[kMaxHash];
    int produced = 0;
    // Example: 42 bytes with SHA-256 take two rounds, 32 bytes from T(1) and 10 from T(2). After a
    // 255th block the counter wraps to 0, but |produced| has then reached |outLength| and the loop
    // ends.
    for (uint8_t counter = 1; ok && produced < outLength; ++counter) {
        const uint8_t *previous = produced > 0 ? block : nullptr;
        // |block| is both the previous T value and the destination; this works because Mac absorbs
        // its parts before it writes. The full block is chained even when only a part of it goes
        // to the output.
        key.Mac(previous, produced > 0 ? hashLength : 0, info, infoLength, &counter, 1, block);
        int take = outLength - produced < hashLength ? outLength - produced : hashLength;
        std::memcpy(out + produced, block, (size_t)take);
        produced += take;
    }
    if (!ok)
        VSecureZero(out, (size_t)outLength);
    key.Wipe();
    VSecureZero(block, sizeof(block));
    // |info| points at the stack buffer only when a copy was made there. Just the copied bytes are
    // wiped, since the rest was never written.
    if (info == stackInfo)
        VSecureZero(stackInfo, (size_t)infoLength);
    if (heapInfo) {
        VSecureZero(heapInfo, (size_t)infoLength);
        VFree(heapInfo);
    }
    return ok;
}

} // namespace

bool VHkdfExtractSha256(const uint8_t *salt, int saltLength, const uint8_t *ikm, int ikmLength, uint8_t *out) {
    return Extract(false, salt, saltLength, ikm, ikmLength, out);
}

bool VHkdfExtractSha384(const uint8_t *salt, int saltLength, const uint8_t *ikm, int ikmLength, uint8_t *out) {
    return Extract(true, salt, saltLength, ikm, ikmLength, out);
}

// The PRK length is fixed at 32 here, so the caller must supply that many readable bytes; the
// WithPrkLength variants take the length from the caller.
bool VHkdfExpandSha256(const uint8_t *prk, const uint8_t *info, int infoLength, uint8_t *out, int outLength) {
    return Expand(false, prk, 32, info, infoLength, out, outLength);
}

bool VHkdfExpandSha384(const uint8_t *prk, const uint8_t *info, int infoLength, uint8_t *out, int outLength) {
    return Expand(true, prk, 48, info, infoLength, out, outLength);
}

bool VHkdfExpandSha256WithPrkLength(const uint8_t *prk, int prkLength, const uint8_t *info, int infoLength,
                                    uint8_t *out, int outLength) {
    return Expand(false, prk, prkLength, info, infoLength, out, outLength);
}

bool VHkdfExpandSha384WithPrkLength(const uint8_t *prk, int prkLength, const uint8_t *info, int infoLength,
                                    uint8_t *out, int outLength) {
    return Expand(true, prk, prkLength, info, infoLength, out, outLength);
}
