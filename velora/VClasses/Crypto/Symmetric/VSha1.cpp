// SHA-1 of FIPS 180-4: the portable compression, the dispatch to the SHA-extension path and the one-shot
// forms.
#include "velora/VClasses/Crypto/Symmetric/VSha1Internal.h"

#include "velora/VClasses/Crypto/Symmetric/VCryptoBase.h"
#include "velora/VClasses/Crypto/Symmetric/VCryptoBytesInternal.h"

namespace {

// FIPS 180-4 section 5.3.1, each word stored in digest byte order.
const uint32_t kSha1Initial[5] = {
    __builtin_bswap32(0x67452301), __builtin_bswap32(0xEFCDAB89), __builtin_bswap32(0x98BADCFE),
    __builtin_bswap32(0x10325476), __builtin_bswap32(0xC3D2E1F0),
};

// Adapts the typed block routine to the untyped state pointer a VMdDigest stores. It calls the
// dispatcher, so digests computed through the collector pick the SHA extensions at run time too.
void Sha1BlocksOnState(const uint8_t *blocks, size_t count, void *state) {
    VSha1Blocks(blocks, count, static_cast<uint32_t *>(state));
}

} // namespace

// The 8 is the size in bytes of the length field that ends SHA-1 padding, a 64-bit count of
// message bits.
const VMdDigest kVMdSha1 = {kVSha1BlockLength, 8, false, Sha1BlocksOnState};

const uint32_t *VSha1InitialState() {
    return kSha1Initial;
}

void VSha1BlocksSoft(const uint8_t *blocks, size_t count, uint32_t *state) {
    if (!blocks || !state || count == 0)
        return;
    uint32_t w[16];
    uint32_t h[5];
    // The rounds add and rotate numbers, so the words leave digest byte order here and return to
    // it after the last block. The first initial word is held as 0x01234567 and becomes
    // 0x67452301.
    for (int i = 0; i < 5; i++)
        h[i] = __builtin_bswap32(state[i]);
    for (size_t n = 0; n < count; n++, blocks += kVSha1BlockLength) {
        for (int i = 0; i < 16; i++)
            w[i] = VLoadBe32(blocks + 4 * i);
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
        for (int t = 0; t < 80; t++) {
            uint32_t word;
            if (t < 16) {
                word = w[t];
            } else {
                // A ring of 16 words replaces the 80-word schedule: adding 13, 8, 2 and 0 modulo
                // 16 reaches back 3, 8, 14 and 16 rounds. Round 16 reads w[13], w[8], w[2] and
                // w[0], then overwrites w[0], which no later round needs.
                word = VRotl32(w[(t + 13) & 15] ^ w[(t + 8) & 15] ^ w[(t + 2) & 15] ^ w[t & 15], 1);
                w[t & 15] = word;
            }
            uint32_t f, k;
            if (t < 20) {
                f = (b & c) | (~b & d);
                k = 0x5A827999;
            } else if (t < 40) {
                f = b ^ c ^ d;
                k = 0x6ED9EBA1;
            } else if (t < 60) {
                f = (b & c) | (b & d) | (c & d);
                k = 0x8F1BBCDC;
            } else {
                f = b ^ c ^ d;
                k = 0xCA62C1D6;
            }
            // Must be computed before the shifts below, since it uses the old values of all five
            // variables.
            uint32_t temp = VRotl32(a, 5) + f + e + k + word;
            e = d;
            d = c;
            c = VRotl32(b, 30);
            b = a;
            a = temp;
        }
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
        h[4] += e;
    }
    for (int i = 0; i < 5; i++)
        state[i] = __builtin_bswap32(h[i]);
    VSecureZero(w, sizeof w);
    VSecureZero(h, sizeof h);
}

void VSha1Blocks(const uint8_t *blocks, size_t count, uint32_t *state) {
    if (!blocks || !state || count == 0)
        return;
    if (VCpuHasShaNi())
        VSha1BlocksShaNi(blocks, count, state);
    else
        VSha1BlocksSoft(blocks, count, state);
}

void VSha1Block(const uint8_t *block, uint32_t *state) {
    VSha1Blocks(block, 1, state);
}

void VSha1Bytes(const void *data, size_t length, uint8_t *out) {
    if (!out)
        return;
    if (!data && length != 0) {
        VSecureZero(out, kVSha1DigestLength);
        return;
    }
    uint32_t state[5];
    // A private copy is needed because the collector compresses into the state it is given.
    memcpy(state, kSha1Initial, sizeof state);
    VMdOneShot(&kVMdSha1, state, static_cast<const uint8_t *>(data), length);
    // The words are already in digest byte order, so a plain copy serialises them.
    memcpy(out, state, kVSha1DigestLength);
    VSecureZero(state, sizeof state);
}

void VSha1(const void *data, int length, uint8_t *out) {
    if (!out)
        return;
    // The sign test has to precede the cast below, where -1 would turn into a huge size_t.
    if (length < 0 || (!data && length > 0)) {
        VSecureZero(out, kVSha1DigestLength);
        return;
    }
    VSha1Bytes(data, static_cast<size_t>(length), out);
}

VBuffer VSha1Buffer(const VBuffer &input) {
    VBuffer result(kVSha1DigestLength);
    // A size other than 20 means the allocation failed.
    if (result.GetSize() != kVSha1DigestLength)
        return VBuffer();
    uint8_t digest[kVSha1DigestLength];
    size_t size = static_cast<size_t>(input.GetSize());
    VSha1Bytes(size ? input.Data() : nullptr, size, digest);
    memcpy(result.Data(), digest, sizeof digest);
    VSecureZero(digest, sizeof digest);
    return result;
}
