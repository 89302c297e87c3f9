// AES context operations and the bitsliced software backend: two blocks in eight 32-bit words (one word per
// bit of a byte), the S-box as a fixed Boolean circuit, ShiftRows and MixColumns as masks, shifts and XORs.
// No table is read and no branch depends on the key or the data.
#include "velora/VClasses/Crypto/Symmetric/VAesInternal.h"

#include "velora/VClasses/Base/VAssert.h"
#include "velora/VClasses/Crypto/Symmetric/VCryptoBase.h"
#include "velora/VClasses/Crypto/Symmetric/VCryptoBytesInternal.h"

namespace {

// Expands a key into a context and runs single blocks or counter mode through the backend recorded
// there. On the software path Pack spreads bytes over the words so that word j holds bit j of
// every state byte, VAesSoftEncrypt runs the rounds in that layout, and Unpack restores bytes. A
// key must be set first, since a keyless context encrypts nothing. Encryption only reads the
// context; the state that moves between counter-mode calls is the caller's counter block.
constexpr int kStateWords = 8;
// Room for the longest schedule, that of a 32-byte key: 15 round keys of 16 bytes, 240 in all.
constexpr int kScheduleBytes = (kVAesMaxRounds + 1) * 16;
constexpr int kTwoBlocks = 2 * kVAesBlockLength;

bool KeyLengthValid(int keyLength) {
    return keyLength == 16 || keyLength == 24 || keyLength == 32;
}

// Pack puts the 16 bytes of |block| into half |half| (0 low, 1 high) of the eight words.
void Pack(uint32_t *w, const uint8_t *block, int half) {
    for (int i = 0; i < 16; i++) {
        uint32_t byte = block[i];
        int position = 16 * half + i;
        // Bits are ORed in, so the target half must be zero beforehand. Byte 3 of half 1 with
        // value 0x80 sets bit 16 + 3 = 19 of w[7] alone.
        for (int j = 0; j < kStateWords; j++)
            w[j] |= ((byte >> j) & 1u) << position;
    }
}

// Unpack writes the 16 bytes of half |half| of the eight words to |block|.
void Unpack(const uint32_t *w, uint8_t *block, int half) {
    for (int i = 0; i < 16; i++) {
        int position = 16 * half + i;
        uint32_t byte = 0;
        for (int j = 0; j < kStateWords; j++)
            byte |= ((w[j] >> position) & 1u) << j;
        block[i] = static_cast<uint8_t>(byte);
    }
}

void AddRoundKey(uint32_t *w, const uint32_t *key) {
    for (int j = 0; j < kStateWords; j++)
        w[j] ^= key[j];
}

// ShiftRows: the byte at (row r, column c) becomes the old byte at (r, (c + r) mod 4). Bit 4c + r of each
// 16-bit half holds row r of column c.
void ShiftRows(uint32_t *w) {
    for (int j = 0; j < kStateWords; j++) {
        uint32_t x = w[j];
        // Row 0 stays put. In row 1, three columns move down by 4 bits and the wrapping one moves
        // up by 12, so bit 13 receives old bit 1. The masks also drop bits that a shift carried
        // over from the other block's half.
        w[j] = (x & 0x11111111u) | ((x >> 4) & 0x02220222u) | ((x << 12) & 0x20002000u) |
               ((x >> 8) & 0x00440044u) | ((x << 8) & 0x44004400u) | ((x >> 12) & 0x00080008u) |
               ((x << 4) & 0x88808880u);
    }
}

// RotateRows moves row r + k of every column to row r (a rotation by k bits inside each nibble).
inline uint32_t RotateRows1(uint32_t x) {
    return ((x >> 1) & 0x77777777u) | ((x << 3) & 0x88888888u);
}
inline uint32_t RotateRows2(uint32_t x) {
    return ((x >> 2) & 0x33333333u) | ((x << 2) & 0xCCCCCCCCu);
}
inline uint32_t RotateRows3(uint32_t x) {
    return ((x >> 3) & 0x11111111u) | ((x << 1) & 0xEEEEEEEEu);
}

// MixColumns: 2s ^ rot1(2s ^ s) ^ rot2(s) ^ rot3(s), where doubling every byte is a fixed word permutation.
void MixColumns(uint32_t *w) {
    uint32_t twice[kStateWords];
    // Doubling moves bit j to bit j + 1, and a bit 7 that falls out is folded back as 0x1B, which
    // is bits 0, 1, 3 and 4. A byte 0x80 therefore becomes 0x1B. A separate array is needed
    // because the old words are still read below.
    twice[0] = w[7];
    twice[1] = w[0] ^ w[7];
    twice[2] = w[1];
    twice[3] = w[2] ^ w[7];
    twice[4] = w[3] ^ w[7];
    twice[5] = w[4];
    twice[6] = w[5];
    twice[7] = w[6];
    for (int j = 0; j < kStateWords; j++)
        w[j] = twice[j] ^ RotateRows1(twice[j] ^ w[j]) ^ RotateRows2(w[j]) ^ RotateRows3(w[j]);
}

void IncrementCounter(uint8_t *counterBlock) {
    // Only the last four bytes count: 0xFFFFFFFF wraps to 0 without a carry into byte 11.
    VStoreBe32(counterBlock + 12, VLoadBe32(counterBlock + 12) + 1);
}

void XorBytes(uint8_t *out, const uint8_t *in, const uint8_t *keystream, size_t length) {
    for (size_t i = 0; i < length; i++)
        out[i] = static_cast<uint8_t>(in[i] ^ keystream[i]);
}

} // namespace

// Substitutes all 32 bytes of the state in place. The sequence of operations is the same for every
// input, so timing does not depend on the key or data.
void VAesSoftSubBytes(uint32_t *q) {
    // A fixed circuit of 113 XOR/AND/XNOR gates computing the S-box on all 32 bit positions at once: a top
    // linear map, a shared nonlinear core performing the inversion in GF(2^8), and a bottom linear map
    // including the affine transform. x0 is the most significant bit.
    uint32_t x0 = q[7], x1 = q[6], x2 = q[5], x3 = q[4], x4 = q[3], x5 = q[2], x6 = q[1], x7 = q[0];

    // Top linear map: XORs alone prepare the y values, which are used twice, as inputs to the
    // inversion and again as factors when its result is multiplied back.
    uint32_t y14 = x3 ^ x5;
    uint32_t y13 = x0 ^ x6;
    uint32_t y9 = x0 ^ x3;
    uint32_t y8 = x0 ^ x5;
    uint32_t t0 = x1 ^ x2;
    uint32_t y1 = t0 ^ x7;
    uint32_t y4 = y1 ^ x3;
    uint32_t y12 = y13 ^ y14;
    uint32_t y2 = y1 ^ x0;
    uint32_t y5 = y1 ^ x6;
    uint32_t y3 = y5 ^ y8;
    uint32_t t1 = x4 ^ y12;
    uint32_t y15 = t1 ^ x5;
    uint32_t y20 = t1 ^ x1;
    uint32_t y6 = y15 ^ x7;
    uint32_t y10 = y15 ^ t0;
    uint32_t y11 = y20 ^ y9;
    uint32_t y7 = x7 ^ y11;
    uint32_t y17 = y10 ^ y11;
    uint32_t y19 = y10 ^ y8;
    uint32_t y16 = t0 ^ y11;
    uint32_t y21 = y13 ^ y16;
    uint32_t y18 = x0 ^ y16;

    // Nine ANDs multiply pairs of y values and the XORs combine them, reducing each byte to the
    // four bits t21 to t24, the only part that has to be inverted.
    uint32_t t2 = y12 & y15;
    uint32_t t3 = y3 & y6;
    uint32_t t4 = t3 ^ t2;
    uint32_t t5 = y4 & x7;
    uint32_t t6 = t5 ^ t2;
    uint32_t t7 = y13 & y16;
    uint32_t t8 = y5 & y1;
    uint32_t t9 = t8 ^ t7;
    uint32_t t10 = y2 & y7;
    uint32_t t11 = t10 ^ t7;
    uint32_t t12 = y9 & y11;
    uint32_t t13 = y14 & y17;
    uint32_t t14 = t13 ^ t12;
    uint32_t t15 = y8 & y10;
    uint32_t t16 = t15 ^ t12;
    uint32_t t17 = t4 ^ t14;
    uint32_t t18 = t6 ^ t16;
    uint32_t t19 = t9 ^ t14;
    uint32_t t20 = t11 ^ t16;
    uint32_t t21 = t17 ^ y20;
    uint32_t t22 = t18 ^ y19;
    uint32_t t23 = t19 ^ y21;
    uint32_t t24 = t20 ^ y18;

    // Inverts that four-bit value with five ANDs, leaving the result in t29, t33, t37 and t40.
    // Zero gives zero, which is how the S-box treats the byte that has no inverse.
    uint32_t t25 = t21 ^ t22;
    uint32_t t26 = t21 & t23;
    uint32_t t27 = t24 ^ t26;
    uint32_t t28 = t25 & t27;
    uint32_t t29 = t28 ^ t22;
    uint32_t t30 = t23 ^ t24;
    uint32_t t31 = t22 ^ t26;
    uint32_t t32 = t31 & t30;
    uint32_t t33 = t32 ^ t24;
    uint32_t t34 = t23 ^ t33;
    uint32_t t35 = t27 ^ t33;
    uint32_t t36 = t24 & t35;
    uint32_t t37 = t36 ^ t34;
    uint32_t t38 = t27 ^ t36;
    uint32_t t39 = t29 & t38;
    uint32_t t40 = t25 ^ t39;

    uint32_t t41 = t40 ^ t37;
    uint32_t t42 = t29 ^ t33;
    uint32_t t43 = t29 ^ t40;
    uint32_t t44 = t33 ^ t37;
    uint32_t t45 = t42 ^ t41;
    // Multiplies the inverse back into the y values. z0 to z8 and z9 to z17 use the same nine
    // factors in the same order, each with the two members of a pair that was ANDed above.
    uint32_t z0 = t44 & y15;
    uint32_t z1 = t37 & y6;
    uint32_t z2 = t33 & x7;
    uint32_t z3 = t43 & y16;
    uint32_t z4 = t40 & y1;
    uint32_t z5 = t29 & y7;
    uint32_t z6 = t42 & y11;
    uint32_t z7 = t45 & y17;
    uint32_t z8 = t41 & y10;
    uint32_t z9 = t44 & y12;
    uint32_t z10 = t37 & y3;
    uint32_t z11 = t33 & y4;
    uint32_t z12 = t43 & y13;
    uint32_t z13 = t40 & y5;
    uint32_t z14 = t29 & y2;
    uint32_t z15 = t42 & y9;
    uint32_t z16 = t45 & y14;
    uint32_t z17 = t41 & y8;

    // Bottom linear map. The four complements, in s1, s2, s6 and s7, add the affine constant 0x63;
    // a zero byte makes every z zero and so comes out as exactly 0x63.
    uint32_t t46 = z15 ^ z16;
    uint32_t t47 = z10 ^ z11;
    uint32_t t48 = z5 ^ z13;
    uint32_t t49 = z9 ^ z10;
    uint32_t t50 = z2 ^ z12;
    uint32_t t51 = z2 ^ z5;
    uint32_t t52 = z7 ^ z8;
    uint32_t t53 = z0 ^ z3;
    uint32_t t54 = z6 ^ z7;
    uint32_t t55 = z16 ^ z17;
    uint32_t t56 = z12 ^ t48;
    uint32_t t57 = t50 ^ t53;
    uint32_t t58 = z4 ^ t46;
    uint32_t t59 = z3 ^ t54;
    uint32_t t60 = t46 ^ t57;
    uint32_t t61 = z14 ^ t57;
    uint32_t t62 = t52 ^ t58;
    uint32_t t63 = t49 ^ t58;
    uint32_t t64 = z4 ^ t59;
    uint32_t t65 = t61 ^ t62;
    uint32_t t66 = z1 ^ t63;
    uint32_t s0 = t59 ^ t63;
    uint32_t s6 = t56 ^ ~t62;
    uint32_t s7 = t48 ^ ~t60;
    uint32_t t67 = t64 ^ t65;
    uint32_t s3 = t53 ^ t66;
    uint32_t s4 = t51 ^ t66;
    uint32_t s5 = t47 ^ t65;
    uint32_t s1 = t64 ^ ~s3;
    uint32_t s2 = t55 ^ ~t67;

    // The order is mirrored as on entry: s0 is the most significant bit and goes back to q[7].
    q[7] = s0;
    q[6] = s1;
    q[5] = s2;
    q[4] = s3;
    q[3] = s4;
    q[2] = s5;
    q[1] = s6;
    q[0] = s7;
}

// Runs the key schedule's four bytes through the same circuit, in bit positions 0 to 3. The other
// 28 positions hold zero bytes whose results are ignored.
void VAesSoftSubWord(uint8_t *word) {
    uint32_t w[kStateWords] = {};
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < kStateWords; j++)
            w[j] |= ((static_cast<uint32_t>(word[i]) >> j) & 1u) << i;
    VAesSoftSubBytes(w);
    for (int i = 0; i < 4; i++) {
        uint32_t byte = 0;
        for (int j = 0; j < kStateWords; j++)
            byte |= ((w[j] >> i) & 1u) << j;
        word[i] = static_cast<uint8_t>(byte);
    }
    VSecureZero(w, sizeof w);
}

// Builds the ordinary byte schedule first, then converts each round key to the bitsliced layout.
// The key length must already be valid; VAesSetKeySoft checks it before calling.
void VAesSoftExpandKey(const uint8_t *key, int keyLength, int32_t *rounds, uint32_t (*roundKeys)[8]) {
    VAssert(keyLength == 16 || keyLength == 24 || keyLength == 32);
    int nk = keyLength / 4;
    // Gives 10, 12 or 14 rounds for 16, 24 or 32 bytes, and so 44, 52 or 60 schedule words below.
    int count = keyLength / 4 + 6;
    *rounds = count;
    uint8_t schedule[kScheduleBytes];
    memcpy(schedule, key, static_cast<size_t>(keyLength));
    uint8_t roundConstant = 0x01;
    int totalWords = 4 * (count + 1);
    for (int i = nk; i < totalWords; i++) {
        uint8_t temp[4];
        memcpy(temp, schedule + 4 * (i - 1), 4);
        // The first word of each key-sized group is rotated by one byte, substituted and mixed
        // with the round constant.
        if (i % nk == 0) {
            uint8_t first = temp[0];
            temp[0] = temp[1];
            temp[1] = temp[2];
            temp[2] = temp[3];
            temp[3] = first;
            VAesSoftSubWord(temp);
            temp[0] ^= roundConstant;
            // Doubles the constant in GF(2^8): 0x80 shifts to 0x100, and XOR with 0x1B then
            // truncation leaves 0x1B. A 16-byte key gets that far, using 0x1B and 0x36 for its
            // last two groups.
            roundConstant = static_cast<uint8_t>((roundConstant << 1) ^ ((roundConstant >> 7) * 0x1B));
        } else if (nk == 8 && i % nk == 4) {
            // Only a 32-byte key has this extra substitution, halfway through each group of eight
            // words (i = 12, 20 and so on), with no rotation or constant.
            VAesSoftSubWord(temp);
        }
        for (int b = 0; b < 4; b++)
            schedule[4 * i + b] = schedule[4 * (i - nk) + b] ^ temp[b];
        VSecureZero(temp, sizeof temp);
    }
    for (int r = 0; r <= count; r++) {
        uint32_t *w = roundKeys[r];
        // Pack only ORs bits in, so stale words would corrupt the round key.
        memset(w, 0, kStateWords * sizeof(uint32_t));
        Pack(w, schedule + 16 * r, 0);
        // Copies the low half to the high half, so one XOR per word in AddRoundKey keys both
        // blocks.
        for (int j = 0; j < kStateWords; j++)
            w[j] |= w[j] << 16;
    }
    VSecureZero(schedule, sizeof schedule);
}

// Encrypts both halves of the state in place, using round keys 0 to |rounds|. The last round
// stands outside the loop because it has no MixColumns.
void VAesSoftEncrypt(uint32_t *state, int rounds, const uint32_t (*roundKeys)[8]) {
    AddRoundKey(state, roundKeys[0]);
    for (int r = 1; r < rounds; r++) {
        VAesSoftSubBytes(state);
        ShiftRows(state);
        MixColumns(state);
        AddRoundKey(state, roundKeys[r]);
    }
    VAesSoftSubBytes(state);
    ShiftRows(state);
    AddRoundKey(state, roundKeys[rounds]);
}

// Handles pairs of blocks first, then the remaining 0 to 31 bytes a block at a time. A length of
// 50 takes one 32-byte pass, then 16 and 2 bytes, and advances the counter by 4. Unused keystream
// of a partial block is dropped, so only the last call of a stream may have a length that is not a
// multiple of 16.
void VAesSoftCtr(const uint32_t (*roundKeys)[8], int rounds, uint8_t *counterBlock, const uint8_t *in,
                 int length, uint8_t *out) {
    if (length <= 0 || !roundKeys || !counterBlock || !in || !out ||
        VMemOverlapPartial(in, out, static_cast<size_t>(length)))
        return;
    // |rounds| indexes the round keys directly, so no other value may reach the cipher; 14 is the
    // last slot of a context.
    if (rounds != 10 && rounds != 12 && rounds != 14)
        return;
    uint32_t state[kStateWords];
    uint8_t counters[kTwoBlocks];
    uint8_t keystream[kTwoBlocks];
    size_t remaining = static_cast<size_t>(length);
    while (remaining >= kTwoBlocks) {
        // Each counter value is copied out before the increment, so the pair holds n and n + 1 and
        // the caller's block is left at n + 2.
        memcpy(counters, counterBlock, kVAesBlockLength);
        IncrementCounter(counterBlock);
        memcpy(counters + kVAesBlockLength, counterBlock, kVAesBlockLength);
        IncrementCounter(counterBlock);
        memset(state, 0, sizeof state);
        Pack(state, counters, 0);
        Pack(state, counters + kVAesBlockLength, 1);
        VAesSoftEncrypt(state, rounds, roundKeys);
        Unpack(state, keystream, 0);
        Unpack(state, keystream + kVAesBlockLength, 1);
        XorBytes(out, in, keystream, kTwoBlocks);
        in += kTwoBlocks;
        out += kTwoBlocks;
        remaining -= kTwoBlocks;
    }
    while (remaining > 0) {
        size_t take = remaining < kVAesBlockLength ? remaining : kVAesBlockLength;
        memset(state, 0, sizeof state);
        // The block must be packed before it is incremented, or the keystream would skip a counter
        // value.
        Pack(state, counterBlock, 0);
        IncrementCounter(counterBlock);
        VAesSoftEncrypt(state, rounds, roundKeys);
        Unpack(state, keystream, 0);
        XorBytes(out, in, keystream, take);
        in += take;
        out += take;
        remaining -= take;
    }
    // Keystream is as sensitive as the text, since XORing it with the ciphertext gives the
    // plaintext.
    VSecureZero(state, sizeof state);
    VSecureZero(counters, sizeof counters);
    VSecureZero(keystream, sizeof keystream);
}

VAesContext *VAesInit(VAesContext *context) {
    if (context)
        memset(context, 0, sizeof *context);
    return context;
}

void VAesWipe(VAesContext *context) {
    if (!context)
        return;
    VSecureZero(context->hardwareRoundKeys, sizeof context->hardwareRoundKeys);
    VSecureZero(context->softwareRoundKeys, sizeof context->softwareRoundKeys);
    context->rounds = 0;
    context->keyLength = 0;
    context->backend = kVAesNoKey;
}

void VAesRelease(VAesContext *context) {
    VAesWipe(context);
}

// Forces the software backend whatever the processor offers. The old key is wiped before the new
// one is checked, so a refused key never leaves the previous one in use; |key| must therefore not
// point into the context.
bool VAesSetKeySoft(VAesContext *context, const uint8_t *key, int keyLength) {
    if (!context)
        return false;
    VAesWipe(context);
    if (!key || !KeyLengthValid(keyLength))
        return false;
    context->keyLength = keyLength;
    VAesSoftExpandKey(key, keyLength, &context->rounds, context->softwareRoundKeys);
    context->backend = kVAesSoftware;
    return true;
}

bool VAesSetKey(VAesContext *context, const uint8_t *key, int keyLength) {
    if (!context)
        return false;
    VAesWipe(context);
    if (!key || !KeyLengthValid(keyLength))
        return false;
    // The hardware path below is taken only when the processor has the instructions; both paths
    // record their backend last, once the round keys are in place.
    if (!VCpuHasAes())
        return VAesSetKeySoft(context, key, keyLength);
    context->keyLength = keyLength;
    // The same formula as in VAesSoftExpandKey, needed here because VAesNiSetKey is not handed the
    // field to fill.
    context->rounds = keyLength / 4 + 6;
    VAesNiSetKey(key, keyLength, &context->hardwareRoundKeys[0][0]);
    context->backend = kVAesHardware;
    return true;
}

void VAesEncryptBlock(const VAesContext *context, const uint8_t *in, uint8_t *out) {
    if (!out)
        return;
    if (!in || !context || context->backend == kVAesNoKey) {
        // With no return value to report failure, the output is zeroed so that old buffer contents
        // are not taken for a cipher block.
        VSecureZero(out, kVAesBlockLength);
        return;
    }
    if (context->backend == kVAesHardware) {
        VAesNiEncryptBlock(&context->hardwareRoundKeys[0][0], context->rounds, in, out);
        return;
    }
    // The high half stays zero and is encrypted along with the block, then ignored. |in| may equal
    // |out| because Pack has read all the input before Unpack writes.
    uint32_t state[kStateWords] = {};
    Pack(state, in, 0);
    VAesSoftEncrypt(state, context->rounds, context->softwareRoundKeys);
    Unpack(state, out, 0);
    VSecureZero(state, sizeof state);
}

// Refusals are silent and leave both |out| and the counter as they were, so a caller has to check
// its arguments itself.
void VAesCtr(const VAesContext *context, uint8_t *counterBlock, const uint8_t *in, int length, uint8_t *out) {
    if (length <= 0 || !context || !counterBlock || !in || !out || context->backend == kVAesNoKey)
        return;
    if (VMemOverlapPartial(in, out, static_cast<size_t>(length)))
        return;
    if (context->backend == kVAesHardware)
        VAesNiCtr(&context->hardwareRoundKeys[0][0], context->rounds, counterBlock, in, length, out);
    else
        VAesSoftCtr(context->softwareRoundKeys, context->rounds, counterBlock, in, length, out);
}
