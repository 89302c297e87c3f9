// SHA-256 of FIPS 180-4: the portable compression, the dispatch to the SHA-extension path, the one-shot forms
// and the streaming context.
#include "velora/VClasses/Crypto/Symmetric/VSha256Internal.h"

#include "velora/VClasses/Crypto/Symmetric/VCryptoBase.h"
#include "velora/VClasses/Crypto/Symmetric/VCryptoBytesInternal.h"

namespace {

// FIPS 180-4 section 5.3.3 (SHA-256) and 5.3.2 (SHA-224), each word stored in digest byte order.
const uint32_t kSha256Initial[8] = {
    __builtin_bswap32(0x6A09E667), __builtin_bswap32(0xBB67AE85), __builtin_bswap32(0x3C6EF372),
    __builtin_bswap32(0xA54FF53A), __builtin_bswap32(0x510E527F), __builtin_bswap32(0x9B05688C),
    __builtin_bswap32(0x1F83D9AB), __builtin_bswap32(0x5BE0CD19),
};
// SHA-224 shares the SHA-256 compression and differs in this start and in its length. VSha256Core
// still writes 32 bytes when started from here, so its output needs room for all of them; the
// SHA-224 digest is the first 28.
const uint32_t kSha224Initial[8] = {
    __builtin_bswap32(0xC1059ED8), __builtin_bswap32(0x367CD507), __builtin_bswap32(0x3070DD17),
    __builtin_bswap32(0xF70E5939), __builtin_bswap32(0xFFC00B31), __builtin_bswap32(0x68581511),
    __builtin_bswap32(0x64F98FA7), __builtin_bswap32(0xBEFA4FA4),
};

// FIPS 180-4 section 4.2.2.
constexpr uint32_t kSha256K[64] = {
    0x428A2F98, 0x71374491, 0xB5C0FBCF, 0xE9B5DBA5, 0x3956C25B, 0x59F111F1, 0x923F82A4, 0xAB1C5ED5,
    0xD807AA98, 0x12835B01, 0x243185BE, 0x550C7DC3, 0x72BE5D74, 0x80DEB1FE, 0x9BDC06A7, 0xC19BF174,
    0xE49B69C1, 0xEFBE4786, 0x0FC19DC6, 0x240CA1CC, 0x2DE92C6F, 0x4A7484AA, 0x5CB0A9DC, 0x76F988DA,
    0x983E5152, 0xA831C66D, 0xB00327C8, 0xBF597FC7, 0xC6E00BF3, 0xD5A79147, 0x06CA6351, 0x14292967,
    0x27B70A85, 0x2E1B2138, 0x4D2C6DFC, 0x53380D13, 0x650A7354, 0x766A0ABB, 0x81C2C92E, 0x92722C85,
    0xA2BFE8A1, 0xA81A664B, 0xC24B8B70, 0xC76C51A3, 0xD192E819, 0xD6990624, 0xF40E3585, 0x106AA070,
    0x19A4C116, 0x1E376C08, 0x2748774C, 0x34B0BCB5, 0x391C0CB3, 0x4ED8AA4A, 0x5B9CCA4F, 0x682E6FF3,
    0x748F82EE, 0x78A5636F, 0x84C87814, 0x8CC70208, 0x90BEFFFA, 0xA4506CEB, 0xBEF9A3F7, 0xC67178F2,
};

// Gives VSha256Blocks the signature that VMdDigest expects. The state behind the pointer must be
// eight 32-bit words in digest byte order.
void Sha256BlocksOnState(const uint8_t *blocks, size_t count, void *state) {
    VSha256Blocks(blocks, count, static_cast<uint32_t *>(state));
}

} // namespace

const VMdDigest kVMdSha256 = {kVSha256BlockLength, 8, false, Sha256BlocksOnState};

const uint32_t *VSha256InitialState() {
    return kSha256Initial;
}
const uint32_t *VSha224InitialState() {
    return kSha224Initial;
}

void VSha256BlocksSoft(const uint8_t *blocks, size_t count, uint32_t *state) {
    if (!blocks || !state || count == 0)
        return;
    uint32_t w[16];
    uint32_t h[8];
    // Converts the chaining words to plain numbers once for the whole run of blocks; the matching
    // swap after the loop restores digest byte order, which the callers copy out as bytes.
    for (int i = 0; i < 8; i++)
        h[i] = __builtin_bswap32(state[i]);
    for (size_t n = 0; n < count; n++, blocks += kVSha256BlockLength) {
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
        for (int t = 0; t < 64; t++) {
            uint32_t word;
            if (t < 16) {
                word = VLoadBe32(blocks + 4 * t);
                w[t] = word;
            } else {
                // The schedule lives in a 16-word ring, so t + 1 and t + 14 modulo 16 stand for t
                // - 15 and t - 2, and t + 9 below stands for t - 7. Round 16 combines w[1], w[14],
                // w[9] and w[0], then stores its word over w[0], the oldest one.
                uint32_t w15 = w[(t + 1) & 15], w2 = w[(t + 14) & 15];
                uint32_t s0 = VRotr32(w15, 7) ^ VRotr32(w15, 18) ^ (w15 >> 3);
                uint32_t s1 = VRotr32(w2, 17) ^ VRotr32(w2, 19) ^ (w2 >> 10);
                word = w[t & 15] + s0 + w[(t + 9) & 15] + s1;
                w[t & 15] = word;
            }
            uint32_t sum1 = VRotr32(e, 6) ^ VRotr32(e, 11) ^ VRotr32(e, 25);
            // Each bit of e picks the bit of f when set and of g when clear.
            uint32_t choose = (e & f) ^ (~e & g);
            uint32_t t1 = hh + sum1 + choose + kSha256K[t] + word;
            uint32_t sum0 = VRotr32(a, 2) ^ VRotr32(a, 13) ^ VRotr32(a, 22);
            uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
            uint32_t t2 = sum0 + majority;
            // The shift runs from the last variable to the first so that each assignment reads a
            // value not yet replaced. In particular, e must take d + t1 before d receives c.
            hh = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        // Adding the block's result to the previous chaining value is part of the compression; the
        // sums are also where the next block starts.
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
        h[4] += e;
        h[5] += f;
        h[6] += g;
        h[7] += hh;
    }
    for (int i = 0; i < 8; i++)
        state[i] = __builtin_bswap32(h[i]);
    // The schedule holds words derived from the message, which may be key material when a MAC is
    // computed, so it is cleared along with the working state.
    VSecureZero(w, sizeof w);
    VSecureZero(h, sizeof h);
}

void VSha256Blocks(const uint8_t *blocks, size_t count, uint32_t *state) {
    if (!blocks || !state || count == 0)
        return;
    // The SHA-extension routine may run only on a processor that has those instructions, so the
    // test is made on each call before choosing.
    if (VCpuHasShaNi())
        VSha256BlocksShaNi(blocks, count, state);
    else
        VSha256BlocksSoft(blocks, count, state);
}

void VSha256Block(const uint8_t *block, uint32_t *state) {
    VSha256Blocks(block, 1, state);
}

void VSha256Core(const void *data, size_t length, uint8_t *out, const uint32_t *initialState) {
    uint32_t state[8];
    // The initial state is usually a shared constant, so the collector works on a copy.
    memcpy(state, initialState, sizeof state);
    VMdOneShot(&kVMdSha256, state, static_cast<const uint8_t *>(data), length);
    memcpy(out, state, kVSha256DigestLength);
    VSecureZero(state, sizeof state);
}

void VSha256(const void *data, int length, uint8_t *out) {
    if (!out)
        return;
    // Rejecting negative lengths comes first because the cast to size_t below would make them
    // enormous.
    if (length < 0 || (!data && length > 0)) {
        VSecureZero(out, kVSha256DigestLength);
        return;
    }
    VSha256Core(data, static_cast<size_t>(length), out, kSha256Initial);
}

VBuffer VSha256Buffer(const VBuffer &input) {
    VBuffer result(kVSha256DigestLength);
    if (result.GetSize() != kVSha256DigestLength)
        return VBuffer();
    uint8_t digest[kVSha256DigestLength];
    size_t size = static_cast<size_t>(input.GetSize());
    // VSha256Core checks nothing, so this function sorts out the cases itself: an empty buffer
    // becomes null data with length 0, the empty message, while null data with a non-zero size
    // yields a zeroed digest.
    const uint8_t *data = size ? input.Data() : nullptr;
    if (!data && size != 0)
        memset(digest, 0, sizeof digest);
    else
        VSha256Core(data, size, digest, kSha256Initial);
    memcpy(result.Data(), digest, sizeof digest);
    VSecureZero(digest, sizeof digest);
    return result;
}

void VSha256Init(VSha256Context *context) {
    if (!context)
        return;
    // Clearing the whole record resets the counts and the finished flag, so a used context can be
    // started again.
    memset(context, 0, sizeof *context);
    memcpy(context->state, kSha256Initial, sizeof context->state);
}

void VSha256Update(VSha256Context *context, const void *data, int length) {
    // After VSha256Final the state is the digest, and absorbing more would overwrite it; hence the
    // finished test.
    if (length <= 0 || !context || !data || context->finished)
        return;
    context->byteCount += static_cast<uint64_t>(length);
    VMdAbsorb(&kVMdSha256, context->state, context->buffer, &context->bufferedCount,
              static_cast<const uint8_t *>(data), static_cast<size_t>(length));
}

void VSha256Final(VSha256Context *context) {
    if (!context || context->finished)
        return;
    size_t buffered = VMdBufferedCount(&kVMdSha256, &context->bufferedCount);
    // The byte count is turned into bits for the padding, so 3 bytes give 24. The 0 is the high
    // half of the bit count, which SHA-256's 64-bit length field has no room for.
    VMdPad(&kVMdSha256, context->state, context->buffer, buffered, 0, context->byteCount * 8);
    context->bufferedCount = 0;
    context->finished = 1;
}
