// SHA-384 and SHA-512 of FIPS 180-4: the portable compression, the choice of the vector-schedule ones
// (VSha512Vector.cpp), the one-shot forms and the streaming context.
#include "velora/VClasses/Crypto/Symmetric/VSha512Internal.h"

#include "velora/VClasses/Base/VCpuFeatures.h"
#include "velora/VClasses/Crypto/Symmetric/VCryptoBase.h"
#include "velora/VClasses/Crypto/Symmetric/VCryptoBytesInternal.h"

// FIPS 180-4 section 4.2.3; aligned for the vector schedules, which load them in pairs.
alignas(32) const uint64_t kVSha512RoundConstants[kVSha512Rounds] = {
    0x428A2F98D728AE22ULL, 0x7137449123EF65CDULL, 0xB5C0FBCFEC4D3B2FULL, 0xE9B5DBA58189DBBCULL,
    0x3956C25BF348B538ULL, 0x59F111F1B605D019ULL, 0x923F82A4AF194F9BULL, 0xAB1C5ED5DA6D8118ULL,
    0xD807AA98A3030242ULL, 0x12835B0145706FBEULL, 0x243185BE4EE4B28CULL, 0x550C7DC3D5FFB4E2ULL,
    0x72BE5D74F27B896FULL, 0x80DEB1FE3B1696B1ULL, 0x9BDC06A725C71235ULL, 0xC19BF174CF692694ULL,
    0xE49B69C19EF14AD2ULL, 0xEFBE4786384F25E3ULL, 0x0FC19DC68B8CD5B5ULL, 0x240CA1CC77AC9C65ULL,
    0x2DE92C6F592B0275ULL, 0x4A7484AA6EA6E483ULL, 0x5CB0A9DCBD41FBD4ULL, 0x76F988DA831153B5ULL,
    0x983E5152EE66DFABULL, 0xA831C66D2DB43210ULL, 0xB00327C898FB213FULL, 0xBF597FC7BEEF0EE4ULL,
    0xC6E00BF33DA88FC2ULL, 0xD5A79147930AA725ULL, 0x06CA6351E003826FULL, 0x142929670A0E6E70ULL,
    0x27B70A8546D22FFCULL, 0x2E1B21385C26C926ULL, 0x4D2C6DFC5AC42AEDULL, 0x53380D139D95B3DFULL,
    0x650A73548BAF63DEULL, 0x766A0ABB3C77B2A8ULL, 0x81C2C92E47EDAEE6ULL, 0x92722C851482353BULL,
    0xA2BFE8A14CF10364ULL, 0xA81A664BBC423001ULL, 0xC24B8B70D0F89791ULL, 0xC76C51A30654BE30ULL,
    0xD192E819D6EF5218ULL, 0xD69906245565A910ULL, 0xF40E35855771202AULL, 0x106AA07032BBD1B8ULL,
    0x19A4C116B8D2D0C8ULL, 0x1E376C085141AB53ULL, 0x2748774CDF8EEB99ULL, 0x34B0BCB5E19B48A8ULL,
    0x391C0CB3C5C95A63ULL, 0x4ED8AA4AE3418ACBULL, 0x5B9CCA4F7763E373ULL, 0x682E6FF3D6B2B8A3ULL,
    0x748F82EE5DEFB2FCULL, 0x78A5636F43172F60ULL, 0x84C87814A1F0AB72ULL, 0x8CC702081A6439ECULL,
    0x90BEFFFA23631E28ULL, 0xA4506CEBDE82BDE9ULL, 0xBEF9A3F7B2C67915ULL, 0xC67178F2E372532BULL,
    0xCA273ECEEA26619CULL, 0xD186B8C721C0C207ULL, 0xEADA7DD6CDE0EB1EULL, 0xF57D4F7FEE6ED178ULL,
    0x06F067AA72176FBAULL, 0x0A637DC5A2C898A6ULL, 0x113F9804BEF90DAEULL, 0x1B710B35131C471BULL,
    0x28DB77F523047D84ULL, 0x32CAAB7B40C72493ULL, 0x3C9EBE0A15C9BEBCULL, 0x431D67C49C100D4CULL,
    0x4CC5D4BECB3E42B6ULL, 0x597F299CFC657E2AULL, 0x5FCB6FAB3AD6FAECULL, 0x6C44198C4A475817ULL,
};

namespace {

// FIPS 180-4 sections 5.3.4, 5.3.5 and 5.3.6.
constexpr uint64_t kSha512Initial[8] = {
    0x6A09E667F3BCC908ULL, 0xBB67AE8584CAA73BULL, 0x3C6EF372FE94F82BULL, 0xA54FF53A5F1D36F1ULL,
    0x510E527FADE682D1ULL, 0x9B05688C2B3E6C1FULL, 0x1F83D9ABFB41BD6BULL, 0x5BE0CD19137E2179ULL,
};
// The initial states in this file are plain numbers, not swapped to digest byte order as the SHA-1
// and SHA-256 ones are. Whoever wants digest bytes must store the resulting words big-endian.
constexpr uint64_t kSha384Initial[8] = {
    0xCBBB9D5DC1059ED8ULL, 0x629A292A367CD507ULL, 0x9159015A3070DD17ULL, 0x152FECD8F70E5939ULL,
    0x67332667FFC00B31ULL, 0x8EB44A8768581511ULL, 0xDB0C2E0D64F98FA7ULL, 0x47B5481DBEFA4FA4ULL,
};
// The SHA-512/224 digest is the first 28 bytes of the result, which ends in the middle of the
// fourth word (24 + 4), so the words have to be stored big-endian before the cut.
constexpr uint64_t kSha512_224Initial[8] = {
    0x8C3D37C819544DA2ULL, 0x73E1996689DCD4D6ULL, 0x1DFAB7AE32FF9C82ULL, 0x679DD514582F9FCFULL,
    0x0F6D2B697BD44DA8ULL, 0x77E36F7304C48942ULL, 0x3F9D85A86A1D36C8ULL, 0x1112E6AD91D692A1ULL,
};
// The SHA-512/256 digest is the first four words, 32 bytes, of the result.
constexpr uint64_t kSha512_256Initial[8] = {
    0x22312194FC2BF72CULL, 0x9F555FA3C84C64C2ULL, 0x2393B86B6F53B151ULL, 0x963877195940EABDULL,
    0x96283EE2A88EFFE3ULL, 0xBE5E1E2553863992ULL, 0x2B0199FC2C85B8AAULL, 0x0EB72DDC81C52CA2ULL,
};


// SHA-512 padding ends with a 128-bit count of message bits. In a 128-byte block that leaves 128 -
// 16 - 1 = 111 bytes for the message tail beside the 0x80 marker; a tail of 112 bytes or more
// needs a second padding block.
constexpr size_t kSha512LengthField = 16;

// Round step with the eight working variables renamed by the caller instead of shifted.
// |scheduled| is a constant at every use: false for rounds 0 to 15 (message words), true after.
#define V_SHA512_ROUND(a, b, c, d, e, f, g, h, t, scheduled)                                                 \
    do {                                                                                                     \
        uint64_t word;                                                                                       \
        if (!(scheduled)) {                                                                                  \
            word = VLoadBe64(blocks + 8 * (t));                                                              \
            w[(t)&15] = word;                                                                                \
        } else {                                                                                             \
            uint64_t w15 = w[((t) + 1) & 15], w2 = w[((t) + 14) & 15];                                       \
            uint64_t s0 = VRotr64(w15, 1) ^ VRotr64(w15, 8) ^ (w15 >> 7);                                    \
            uint64_t s1 = VRotr64(w2, 19) ^ VRotr64(w2, 61) ^ (w2 >> 6);                                     \
            word = w[(t)&15] + s0 + w[((t) + 9) & 15] + s1;                                                  \
            w[(t)&15] = word;                                                                                \
        }                                                                                                    \
        uint64_t t1 = h + (VRotr64(e, 14) ^ VRotr64(e, 18) ^ VRotr64(e, 41)) + ((e & f) ^ (~e & g)) +        \
                      kVSha512RoundConstants[t] + word;                                                                    \
        uint64_t t2 = (VRotr64(a, 28) ^ VRotr64(a, 34) ^ VRotr64(a, 39)) + ((a & b) ^ (a & c) ^ (b & c));    \
        d += t1;                                                                                             \
        h = t1 + t2;                                                                                         \
    } while (0)

// Lets the collector call the SHA-512 dispatcher through its untyped state pointer. Here the state
// is eight 64-bit words in host order.
void Sha512BlocksOnState(const uint8_t *blocks, size_t count, void *state) {
    VSha512Blocks(blocks, count, static_cast<uint64_t *>(state));
}

} // namespace

// One description serves the whole SHA-512 family, since its members differ only in initial state
// and in how much of the result is kept.
const VMdDigest kVMdSha512 = {kVSha512BlockLength, kSha512LengthField, false, Sha512BlocksOnState};

// Points at a shared constant: copy the words before compressing into them, as VSha512Core does.
const uint64_t *VSha512InitialState() {
    return kSha512Initial;
}
const uint64_t *VSha384InitialState() {
    return kSha384Initial;
}
const uint64_t *VSha512_224InitialState() {
    return kSha512_224Initial;
}
const uint64_t *VSha512_256InitialState() {
    return kSha512_256Initial;
}

// The state is read and written as host-order numbers, so no byte swaps surround the block loop,
// unlike in the SHA-1 and SHA-256 routines.
void VSha512BlocksSoft(const uint8_t *blocks, size_t count, uint64_t *state) {
    if (!blocks || !state || count == 0)
        return;
    uint64_t w[16];
    for (size_t n = 0; n < count; n++, blocks += kVSha512BlockLength) {
        uint64_t a = state[0], b = state[1], c = state[2], d = state[3];
        uint64_t e = state[4], f = state[5], g = state[6], h = state[7];
// Each round writes only two variables: d, which becomes the new e, and h, which becomes the new
// a. The next line therefore passes the same variables moved by one place, with h in the role of a
// and d in the role of e. After eight rounds the names are back in their first places, so the
// group can be repeated with no copying. The order of the lines and of their arguments must stay
// as it is.
#define V_SHA512_EIGHT_ROUNDS(t, scheduled)                                                                  \
    do {                                                                                                     \
        V_SHA512_ROUND(a, b, c, d, e, f, g, h, t, scheduled);                                                \
        V_SHA512_ROUND(h, a, b, c, d, e, f, g, t + 1, scheduled);                                            \
        V_SHA512_ROUND(g, h, a, b, c, d, e, f, t + 2, scheduled);                                            \
        V_SHA512_ROUND(f, g, h, a, b, c, d, e, t + 3, scheduled);                                            \
        V_SHA512_ROUND(e, f, g, h, a, b, c, d, t + 4, scheduled);                                            \
        V_SHA512_ROUND(d, e, f, g, h, a, b, c, t + 5, scheduled);                                            \
        V_SHA512_ROUND(c, d, e, f, g, h, a, b, t + 6, scheduled);                                            \
        V_SHA512_ROUND(b, c, d, e, f, g, h, a, t + 7, scheduled);                                            \
    } while (0)
        // Rounds 0 to 15 load the message and fill the ring w, which the scheduled rounds then
        // read; they must come first.
        V_SHA512_EIGHT_ROUNDS(0, false);
        V_SHA512_EIGHT_ROUNDS(8, false);
        // Eight passes of eight rounds cover rounds 16 to 79.
        for (int t = 16; t < 80; t += 8)
            V_SHA512_EIGHT_ROUNDS(t, true);
#undef V_SHA512_EIGHT_ROUNDS
        // The sums feed the next block, whose working variables are loaded from state at the top
        // of the loop.
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
    }
    // Cleared once after the last block, because each block refills the ring in its first 16
    // rounds.
    VSecureZero(w, sizeof w);
}

void VSha512Blocks(const uint8_t *blocks, size_t count, uint64_t *state) {
    // Tries the widest path first, and that one asks for BMI2 besides AVX2; a processor with AVX2
    // alone falls to the SSSE3 test. Arguments are not checked here but passed on as they are, and
    // VSha512BlocksSoft returns at once for null pointers or a count of 0.
    if (VCpuHasAvx2() && VCpuHasFeature(kVCpuBmi2))
        VSha512BlocksAvx2(blocks, count, state);
    else if (VCpuHasSsse3())
        VSha512BlocksSsse3(blocks, count, state);
    else
        VSha512BlocksSoft(blocks, count, state);
}

// Writes all eight words, 64 bytes, whatever the initial state, and leaves them in host order. It
// checks no arguments, so callers must first reject null pointers and null data with a non-zero
// length. The output is written only after hashing ends, so it may overlap the input.
void VSha512Core(const void *data, size_t length, uint64_t *out, const uint64_t *initialState) {
    uint64_t state[8];
    memcpy(state, initialState, sizeof state);
    VMdOneShot(&kVMdSha512, state, static_cast<const uint8_t *>(data), length);
    memcpy(out, state, sizeof state);
    VSecureZero(state, sizeof state);
}

void VSha512Bytes(const void *data, size_t length, uint8_t *out) {
    if (!out)
        return;
    // Null data with length 0 passes this test and is hashed as the empty message.
    if (!data && length != 0) {
        VSecureZero(out, kVSha512DigestLength);
        return;
    }
    uint64_t words[8];
    VSha512Core(data, length, words, kSha512Initial);
    // Turns the host-order words into digest bytes, most significant first: a word
    // 0x6A09E667F3BCC908 is stored as 6A 09 E6 and so on.
    for (int i = 0; i < 8; i++)
        VStoreBe64(out + 8 * i, words[i]);
    VSecureZero(words, sizeof words);
}

VBuffer VSha512Buffer(const VBuffer &input) {
    VBuffer result(kVSha512DigestLength);
    // Catches a failed allocation before the digest is written straight into the buffer's storage.
    if (result.GetSize() != kVSha512DigestLength)
        return VBuffer();
    size_t size = static_cast<size_t>(input.GetSize());
    // An empty buffer is passed as null with size 0, which VSha512Bytes accepts whatever Data()
    // would return.
    VSha512Bytes(size ? input.Data() : nullptr, size, result.Data());
    return result;
}

// The output is six host-order words, not the byte string of a SHA-384 digest; a caller who needs
// bytes must store each word big-endian.
void VSha384Words(const void *data, int length, uint64_t *out) {
    constexpr int kWords = 6;
    if (!out)
        return;
    if (length < 0 || (!data && length > 0)) {
        VSecureZero(out, kWords * sizeof(uint64_t));
        return;
    }
    uint64_t words[8];
    // VSha512Core writes eight words, so it gets a local array. Given the caller's six-word output
    // directly, it would run 16 bytes past the end.
    VSha512Core(data, static_cast<size_t>(length), words, kSha384Initial);
    memcpy(out, words, kWords * sizeof(uint64_t));
    VSecureZero(words, sizeof words);
}

void VSha512Words(const void *data, int length, uint64_t *out) {
    if (!out)
        return;
    if (length < 0 || (!data && length > 0)) {
        VSecureZero(out, 8 * sizeof(uint64_t));
        return;
    }
    // All eight words are wanted here, so the core can write into the caller's array without a
    // temporary. The words stay in host order, unlike the bytes from VSha512Bytes.
    VSha512Core(data, static_cast<size_t>(length), out, kSha512Initial);
}

// Common start for both digests. The count of 64-bit output words is kept and also turned into
// bytes: 6 gives 48 for SHA-384 and 8 gives 64 for SHA-512. VSha512GetDigest later relies on these
// to know where to cut the state.
static void Sha512Start(VSha512Context *context, const uint64_t *initial, int32_t words) {
    if (!context)
        return;
    // Zeroes the bit counters, the buffered count and the finished flag, so that a finished or
    // wiped context can be started anew.
    memset(context, 0, sizeof *context);
    memcpy(context->state, initial, sizeof context->state);
    context->outputWords = words;
    context->digestLength = words * 8;
}

void VSha384Init(VSha512Context *context) {
    Sha512Start(context, kSha384Initial, 6);
}

void VSha512Init(VSha512Context *context) {
    Sha512Start(context, kSha512Initial, 8);
}

void VSha512Update(VSha512Context *context, const void *data, int length) {
    if (length <= 0 || !context || !data || context->finished)
        return;
    // Widening before the multiplication keeps the bit count exact for any positive int length.
    uint64_t bits = static_cast<uint64_t>(length) * 8;
    context->bitCountLow += bits;
    // Carry into the high half: an unsigned sum smaller than what was added has wrapped. With the
    // low half at 2^64 - 8, adding 3 bytes (24 bits) leaves 16, which is below 24, so the high
    // half grows by one.
    if (context->bitCountLow < bits)
        context->bitCountHigh++;
    VMdAbsorb(&kVMdSha512, context->state, context->buffer, &context->bufferedCount,
              static_cast<const uint8_t *>(data), static_cast<size_t>(length));
}

void VSha512Final(VSha512Context *context) {
    if (!context || context->finished)
        return;
    // The number of pending bytes tells the padding where the message ends in the buffer.
    size_t buffered = VMdBufferedCount(&kVMdSha512, &context->bufferedCount);
    // Both halves of the bit count go into the padding, high half first, to fill the 16-byte
    // length field.
    VMdPad(&kVMdSha512, context->state, context->buffer, buffered, context->bitCountHigh,
           context->bitCountLow);
    context->bufferedCount = 0;
    // From here on updates and further calls to this function do nothing, so the state keeps the
    // digest until the context is started again.
    context->finished = 1;
}

// Only reads the context and does not finish it, so call VSha512Final first; before that the words
// are just the chaining state.
void VSha512GetDigest(const VSha512Context *context, uint8_t *out, int outLength) {
    if (!out || outLength <= 0)
        return;
    if (!context) {
        VSecureZero(out, static_cast<size_t>(outLength));
        return;
    }
    // Falls back to the word count when no byte length is set. In a wiped context both are 0, so
    // nothing is copied and the whole output is zeroed.
    int n = context->digestLength > 0 ? context->digestLength : context->outputWords * 8;
    if (n < 0)
        n = 0;
    // Keeps the copy below within the 64-byte local array even if the context's length fields hold
    // larger values.
    if (n > kVSha512DigestLength)
        n = kVSha512DigestLength;
    if (n > outLength)
        n = outLength;
    uint8_t bytes[kVSha512DigestLength];
    // Stores all eight words before cutting, so the cut may fall inside a word: an output of 20
    // bytes takes two words and half of the third.
    for (int i = 0; i < 8; i++)
        VStoreBe64(bytes + 8 * i, context->state[i]);
    memcpy(out, bytes, static_cast<size_t>(n));
    // Leaves no byte of the output unset: a SHA-384 context with an output of 64 bytes gives 48
    // digest bytes and 16 zeros.
    if (outLength > n)
        VSecureZero(out + n, static_cast<size_t>(outLength - n));
    VSecureZero(bytes, sizeof bytes);
}

void VSha512Wipe(VSha512Context *context) {
    if (!context)
        return;
    VSecureZero(context, sizeof *context);
    // Set after the wipe, which would clear it. Updates and VSha512Final then ignore the context
    // until an init function starts it again.
    context->finished = 1;
}
