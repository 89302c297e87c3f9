// The Keccak-f[1600] permutation and the sponge built on it: streaming context, one-shot sponge and the SHA3
// and SHAKE one-shots.
#include "velora/VClasses/Crypto/Symmetric/VKeccakInternal.h"

#include "velora/VClasses/Base/VAssert.h"
#include "velora/VClasses/Crypto/Symmetric/VCryptoBase.h"
#include "velora/VClasses/Crypto/Symmetric/VCryptoBytesInternal.h"

namespace {

// Computes SHA-3, SHAKE and original-padding Keccak output by XORing input blocks into a 25-lane
// state and running a 24-round permutation after each full block. The streaming path starts with
// VKeccakInit, collects partial blocks in the context's buffer, pads once on the first squeeze and
// then reuses that same buffer to hold output. The context's phase enforces this order: absorbing
// moves to squeezing, then to finished. VKeccakSponge takes the same steps in one call with local
// state, and the SHA3 and SHAKE256 one-shots are thin argument checks around it.
constexpr int kKeccakRounds = 24;
constexpr int kLanes = 25;

// FIPS 202 section 3.2.5.
constexpr uint64_t kRoundConstants[kKeccakRounds] = {
    0x0000000000000001ULL, 0x0000000000008082ULL, 0x800000000000808AULL, 0x8000000080008000ULL,
    0x000000000000808BULL, 0x0000000080000001ULL, 0x8000000080008081ULL, 0x8000000000008009ULL,
    0x000000000000008AULL, 0x0000000000000088ULL, 0x0000000080008009ULL, 0x000000008000000AULL,
    0x000000008000808BULL, 0x800000000000008BULL, 0x8000000000008089ULL, 0x8000000000008003ULL,
    0x8000000000008002ULL, 0x8000000000000080ULL, 0x000000000000800AULL, 0x800000008000000AULL,
    0x8000000080008081ULL, 0x8000000000008080ULL, 0x0000000080000001ULL, 0x8000000080008008ULL,
};

struct KeccakParams {
    int32_t rate;
    int32_t outputLength;
    uint8_t padByte;
};

// Indexed directly by the VKeccakType value, so the rows must stay in enum order. For the
// fixed-length types the rate is 200 state bytes less twice the digest: SHA3-256 gives 200 - 64 =
// 136. An output length of 0 marks SHAKE, which has no digest limit.
constexpr KeccakParams kParams[8] = {
    {144, 28, 0x06}, {136, 32, 0x06}, {104, 48, 0x06}, {72, 64, 0x06},
    {168, 0, 0x1F},  {136, 0, 0x1F},  {136, 32, 0x01}, {72, 64, 0x01},
};

// The multiple-of-8 rule lets blocks be handled as whole lanes, and the upper bound keeps a block
// inside the 168-byte buffers. A zeroed context has rate 0 and so is refused here.
bool RateUsable(int rate) {
    return rate >= 8 && rate <= kVKeccakMaxRate && rate % 8 == 0;
}

// Touches only the first rate / 8 lanes, 17 of 25 for rate 136. Input never reaches the remaining
// lanes directly; only the permutation mixes it into them.
void XorBlock(uint64_t *lanes, const uint8_t *block, int rate) {
    for (int i = 0; i < rate / 8; i++)
        lanes[i] ^= VLoadLe64(block + 8 * i);
}

void WriteLanes(const uint64_t *lanes, uint8_t *out, int rate) {
    for (int i = 0; i < rate / 8; i++)
        VStoreLe64(out + 8 * i, lanes[i]);
}

} // namespace

// Works on a local copy and writes the lanes back after the last round. Each round reads array a
// into b and then rebuilds a from b, so no step reads a lane that it has already overwritten.
void VKeccakF1600(uint64_t *lanes) {
    // Theta, rho and pi are fused: each lane is moved to its pi position while rotated; chi then works row by
    // row. Every index is a constant so the compiler keeps the state in registers.
    uint64_t a[kLanes], b[kLanes];
    memcpy(a, lanes, sizeof a);
    for (int round = 0; round < kKeccakRounds; round++) {
        // Theta: c0 to c4 are the parities of the five columns, where column x holds the lanes x,
        // x + 5, up to x + 20. Each d value joins the parity of the column on one side with the
        // rotated parity of the column on the other, wrapping at the ends.
        const uint64_t c0 = a[0] ^ a[5] ^ a[10] ^ a[15] ^ a[20];
        const uint64_t c1 = a[1] ^ a[6] ^ a[11] ^ a[16] ^ a[21];
        const uint64_t c2 = a[2] ^ a[7] ^ a[12] ^ a[17] ^ a[22];
        const uint64_t c3 = a[3] ^ a[8] ^ a[13] ^ a[18] ^ a[23];
        const uint64_t c4 = a[4] ^ a[9] ^ a[14] ^ a[19] ^ a[24];
        const uint64_t d0 = c4 ^ VRotl64(c1, 1);
        const uint64_t d1 = c0 ^ VRotl64(c2, 1);
        const uint64_t d2 = c1 ^ VRotl64(c3, 1);
        const uint64_t d3 = c2 ^ VRotl64(c4, 1);
        const uint64_t d4 = c3 ^ VRotl64(c0, 1);
        // Lane (x, y) lands at (y, 2x + 3y), both mod 5. For example a[6] is lane (1, 1), which
        // goes to (1, 0), index 1, rotated by 44. Target index and rotation belong together, so
        // neither can be changed alone.
        b[0] = (a[0] ^ d0);
        b[10] = VRotl64(a[1] ^ d1, 1);
        b[20] = VRotl64(a[2] ^ d2, 62);
        b[5] = VRotl64(a[3] ^ d3, 28);
        b[15] = VRotl64(a[4] ^ d4, 27);
        b[16] = VRotl64(a[5] ^ d0, 36);
        b[1] = VRotl64(a[6] ^ d1, 44);
        b[11] = VRotl64(a[7] ^ d2, 6);
        b[21] = VRotl64(a[8] ^ d3, 55);
        b[6] = VRotl64(a[9] ^ d4, 20);
        b[7] = VRotl64(a[10] ^ d0, 3);
        b[17] = VRotl64(a[11] ^ d1, 10);
        b[2] = VRotl64(a[12] ^ d2, 43);
        b[12] = VRotl64(a[13] ^ d3, 25);
        b[22] = VRotl64(a[14] ^ d4, 39);
        b[23] = VRotl64(a[15] ^ d0, 41);
        b[8] = VRotl64(a[16] ^ d1, 45);
        b[18] = VRotl64(a[17] ^ d2, 15);
        b[3] = VRotl64(a[18] ^ d3, 21);
        b[13] = VRotl64(a[19] ^ d4, 8);
        b[14] = VRotl64(a[20] ^ d0, 18);
        b[24] = VRotl64(a[21] ^ d1, 2);
        b[9] = VRotl64(a[22] ^ d2, 61);
        b[19] = VRotl64(a[23] ^ d3, 56);
        b[4] = VRotl64(a[24] ^ d4, 14);
        // Chi: each lane is combined with the next two in its row of five, wrapping within the
        // row, so a[3] uses b[4] and b[0]. It is the only nonlinear step of the round.
        a[0] = b[0] ^ (~b[1] & b[2]);
        a[1] = b[1] ^ (~b[2] & b[3]);
        a[2] = b[2] ^ (~b[3] & b[4]);
        a[3] = b[3] ^ (~b[4] & b[0]);
        a[4] = b[4] ^ (~b[0] & b[1]);
        a[5] = b[5] ^ (~b[6] & b[7]);
        a[6] = b[6] ^ (~b[7] & b[8]);
        a[7] = b[7] ^ (~b[8] & b[9]);
        a[8] = b[8] ^ (~b[9] & b[5]);
        a[9] = b[9] ^ (~b[5] & b[6]);
        a[10] = b[10] ^ (~b[11] & b[12]);
        a[11] = b[11] ^ (~b[12] & b[13]);
        a[12] = b[12] ^ (~b[13] & b[14]);
        a[13] = b[13] ^ (~b[14] & b[10]);
        a[14] = b[14] ^ (~b[10] & b[11]);
        a[15] = b[15] ^ (~b[16] & b[17]);
        a[16] = b[16] ^ (~b[17] & b[18]);
        a[17] = b[17] ^ (~b[18] & b[19]);
        a[18] = b[18] ^ (~b[19] & b[15]);
        a[19] = b[19] ^ (~b[15] & b[16]);
        a[20] = b[20] ^ (~b[21] & b[22]);
        a[21] = b[21] ^ (~b[22] & b[23]);
        a[22] = b[22] ^ (~b[23] & b[24]);
        a[23] = b[23] ^ (~b[24] & b[20]);
        a[24] = b[24] ^ (~b[20] & b[21]);
        // Iota: the constant differs between rounds and breaks the symmetry that the other steps
        // would otherwise preserve across lanes.
        a[0] ^= kRoundConstants[round];
    }
    memcpy(lanes, a, sizeof a);
    // Both arrays hold state derived from the message, so they are cleared before the stack space
    // is released.
    VSecureZero(a, sizeof a);
    VSecureZero(b, sizeof b);
}

void VKeccakInit(VKeccakContext *context, int type) {
    if (!context)
        return;
    // Clearing comes before the type check, so a rejected type still leaves rate 0 and no old data
    // behind.
    memset(context, 0, sizeof *context);
    if (type < kVKeccakSha3_224 || type > kVKeccak512) {
        context->phase = kVKeccakUnusable;
        return;
    }
    context->rate = kParams[type].rate;
    context->outputLength = kParams[type].outputLength;
    context->padByte = kParams[type].padByte;
    context->phase = kVKeccakAbsorbing;
}

// A block is permuted as soon as it fills, so on return the buffer holds fewer bytes than the rate
// and has room for the pad byte. With rate 136 and 100 bytes buffered, 50 new bytes split into 36
// that complete the block and 14 that are kept.
void VKeccakAbsorb(VKeccakContext *context, const void *data, size_t length) {
    if (!context || !data || length == 0 || context->phase != kVKeccakAbsorbing || !RateUsable(context->rate))
        return;
    const uint8_t *bytes = static_cast<const uint8_t *>(data);
    size_t rate = static_cast<size_t>(context->rate);
    // Only a bug (a context used after a wipe, or written by hand) puts the count outside its range;
    // release builds start the block afresh rather than write outside the buffer.
    VAssert(context->bufferedCount >= 0 && static_cast<size_t>(context->bufferedCount) < rate);
    if (context->bufferedCount < 0 || static_cast<size_t>(context->bufferedCount) >= rate)
        context->bufferedCount = 0;
    size_t buffered = static_cast<size_t>(context->bufferedCount);
    if (buffered > 0) {
        size_t take = length < rate - buffered ? length : rate - buffered;
        memcpy(context->buffer + buffered, bytes, take);
        buffered += take;
        bytes += take;
        length -= take;
        if (buffered == rate) {
            XorBlock(context->lanes, context->buffer, context->rate);
            VKeccakF1600(context->lanes);
            buffered = 0;
        }
    }
    // Whole blocks are read straight from the caller's memory. This cannot skip buffered bytes: if
    // the buffer is still partly filled here, the step above used up all the input and length is
    // 0.
    while (length >= rate) {
        XorBlock(context->lanes, bytes, context->rate);
        VKeccakF1600(context->lanes);
        bytes += rate;
        length -= rate;
    }
    if (length > 0) {
        memcpy(context->buffer + buffered, bytes, length);
        buffered += length;
    }
    context->bufferedCount = static_cast<int32_t>(buffered);
}

void VKeccakUpdate(VKeccakContext *context, const void *data, int length) {
    // The sign test must come before the cast, since a negative length would turn into a huge
    // size_t.
    if (length > 0)
        VKeccakAbsorb(context, data, static_cast<size_t>(length));
}

void VKeccakSqueezeBytes(VKeccakContext *context, uint8_t *out, size_t length) {
    if (!out || length == 0)
        return;
    // The comparison covers both finished and unusable, and so depends on those two being the
    // highest phase values.
    if (!context || !RateUsable(context->rate) || context->phase >= kVKeccakFinished) {
        VSecureZero(out, length);
        return;
    }
    int rate = context->rate;
    if (context->phase == kVKeccakAbsorbing) {
        // Only a bug (a context used after a wipe, or written by hand) puts the count outside its range;
        // release builds start the block afresh rather than write outside the buffer.
        VAssert(context->bufferedCount >= 0 && context->bufferedCount < rate);
        if (context->bufferedCount < 0 || context->bufferedCount >= rate) {
            context->bufferedCount = 0;
            memset(context->buffer, 0, sizeof context->buffer);
        } else {
            // The buffer still holds bytes of earlier blocks past the count, and they must be zero
            // before padding is XORed in.
            memset(context->buffer + context->bufferedCount, 0,
                   static_cast<size_t>(rate - context->bufferedCount));
        }
        // XOR rather than assignment matters when only one byte is free: both marks then fall on
        // the same byte, and 0x06 with 0x80 gives 0x86.
        context->buffer[context->bufferedCount] ^= context->padByte;
        context->buffer[rate - 1] ^= 0x80;
        XorBlock(context->lanes, context->buffer, rate);
        VKeccakF1600(context->lanes);
        WriteLanes(context->lanes, context->buffer, rate);
        context->bufferedCount = 0;
        // From here on bufferedCount means output bytes already handed out, not input bytes
        // waiting.
        context->phase = kVKeccakSqueezing;
    }
    // Only a bug (a context used after a wipe, or written by hand) puts the count outside its range;
    // release builds start the block afresh rather than write outside the buffer.
    VAssert(context->bufferedCount >= 0 && context->bufferedCount <= rate);
    // Setting the count to the rate marks the block as used up, so the loop makes a fresh one
    // first.
    if (context->bufferedCount < 0 || context->bufferedCount > rate)
        context->bufferedCount = rate;
    while (length > 0) {
        // The next permutation is put off until more bytes are wanted. Asking for 200 bytes at
        // rate 136 copies 136, permutes, copies 64 and leaves the count at 64 for the next call.
        if (context->bufferedCount == rate) {
            VKeccakF1600(context->lanes);
            WriteLanes(context->lanes, context->buffer, rate);
            context->bufferedCount = 0;
        }
        size_t available = static_cast<size_t>(rate - context->bufferedCount);
        size_t take = length < available ? length : available;
        memcpy(out, context->buffer + context->bufferedCount, take);
        context->bufferedCount += static_cast<int32_t>(take);
        out += take;
        length -= take;
    }
}

void VKeccakSqueeze(VKeccakContext *context, uint8_t *out, int length) {
    if (out && length > 0)
        VKeccakSqueezeBytes(context, out, static_cast<size_t>(length));
}

void VKeccakFinal(VKeccakContext *context, uint8_t *out, int length) {
    if (!out || length <= 0)
        return;
    size_t requested = static_cast<size_t>(length);
    if (!context || !RateUsable(context->rate) || context->phase >= kVKeccakFinished) {
        VSecureZero(out, requested);
        return;
    }
    size_t digest = context->outputLength > 0 ? static_cast<size_t>(context->outputLength) : 0;
    // For SHA3-256 a request for 40 bytes gives the 32 digest bytes and then 8 zeros, rather than
    // running on into further sponge output.
    if (digest > 0 && requested > digest) {
        VSecureZero(out + digest, requested - digest);
        requested = digest;
    }
    VKeccakSqueezeBytes(context, out, requested);
    VSecureZero(context->lanes, sizeof context->lanes);
    VSecureZero(context->buffer, sizeof context->buffer);
    context->bufferedCount = 0;
    context->phase = kVKeccakFinished;
}

void VKeccakWipe(VKeccakContext *context) {
    if (!context)
        return;
    VSecureZero(context, sizeof *context);
    // Must follow the clearing, because zero is the absorbing phase.
    context->phase = kVKeccakFinished;
}

// All input is absorbed before the first output byte is written, so out may overlap data.
void VKeccakSponge(int rate, uint8_t padByte, const void *data, size_t length, uint8_t *out,
                   size_t outLength) {
    if (!out || outLength == 0 || !RateUsable(rate))
        return;
    if (!data && length != 0) {
        VSecureZero(out, outLength);
        return;
    }
    const uint8_t *bytes = static_cast<const uint8_t *>(data);
    size_t blockSize = static_cast<size_t>(rate);
    uint64_t lanes[kLanes] = {};
    while (length >= blockSize) {
        XorBlock(lanes, bytes, rate);
        VKeccakF1600(lanes);
        bytes += blockSize;
        length -= blockSize;
    }
    uint8_t block[kVKeccakMaxRate] = {};
    if (length > 0)
        memcpy(block, bytes, length);
    // Fewer than blockSize bytes remain after the loop, so this index is inside the block even for
    // an input that is an exact multiple of the rate, which gets a block of padding alone.
    block[length] ^= padByte;
    block[blockSize - 1] ^= 0x80;
    XorBlock(lanes, block, rate);
    VKeccakF1600(lanes);
    uint8_t partial[8];
    for (;;) {
        size_t piece = outLength < blockSize ? outLength : blockSize;
        size_t wholeLanes = piece / 8;
        for (size_t i = 0; i < wholeLanes; i++)
            VStoreLe64(out + 8 * i, lanes[i]);
        // Only a last piece can end inside a lane. For 28 bytes, three lanes are stored whole and
        // 4 bytes of the fourth go through the partial buffer, so nothing is written past out.
        if (piece % 8 != 0) {
            VStoreLe64(partial, lanes[wholeLanes]);
            memcpy(out + 8 * wholeLanes, partial, piece % 8);
        }
        out += piece;
        outLength -= piece;
        if (outLength == 0)
            break;
        VKeccakF1600(lanes);
    }
    VSecureZero(partial, sizeof partial);
    VSecureZero(lanes, sizeof lanes);
    VSecureZero(block, sizeof block);
}

void VSha3_256(const void *data, int length, uint8_t *out) {
    constexpr size_t kDigest = 32;
    if (!out)
        return;
    // Rejects a negative length before the cast to size_t below.
    if (length < 0 || (!data && length > 0)) {
        VSecureZero(out, kDigest);
        return;
    }
    VKeccakSponge(136, 0x06, data, static_cast<size_t>(length), out, kDigest);
}

void VSha3_512(const void *data, int length, uint8_t *out) {
    constexpr size_t kDigest = 64;
    if (!out)
        return;
    if (length < 0 || (!data && length > 0)) {
        VSecureZero(out, kDigest);
        return;
    }
    VKeccakSponge(72, 0x06, data, static_cast<size_t>(length), out, kDigest);
}

void VShake256(const void *data, int length, uint8_t *out, int outLength) {
    if (!out || outLength <= 0)
        return;
    if (length < 0 || (!data && length > 0)) {
        VSecureZero(out, static_cast<size_t>(outLength));
        return;
    }
    // Shares rate 136 with SHA3-256; the pad byte 0x1F is what makes the two give unrelated output
    // for the same message.
    VKeccakSponge(136, 0x1F, data, static_cast<size_t>(length), out, static_cast<size_t>(outLength));
}
