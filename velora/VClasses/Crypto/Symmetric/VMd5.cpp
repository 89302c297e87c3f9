// MD5 of RFC 1321: the portable compression, the one-shot digest and the buffer form.
#include "velora/VClasses/Crypto/Symmetric/VMd5Internal.h"

#include "velora/VClasses/Crypto/Symmetric/VCryptoBase.h"
#include "velora/VClasses/Crypto/Symmetric/VCryptoBytesInternal.h"

namespace {

// Computes MD5 digests by running each 64-byte block through 64 steps that update a four-word
// state. VMd5 copies the initial state, hands it to the shared VMdOneShot driver together with the
// kVMdMd5 descriptor, and copies the resulting state out as the 16-byte digest. The descriptor
// carries an adapter that leads back to VMd5Blocks, the compression loop. VMd5Buffer wraps the
// same path for buffer objects.
constexpr uint32_t kMd5Initial[4] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476};

// Additive constants: floor(abs(sin(i + 1)) * 2^32), RFC 1321 section 3.4.
constexpr uint32_t kMd5K[64] = {
    0xD76AA478, 0xE8C7B756, 0x242070DB, 0xC1BDCEEE, 0xF57C0FAF, 0x4787C62A, 0xA8304613, 0xFD469501,
    0x698098D8, 0x8B44F7AF, 0xFFFF5BB1, 0x895CD7BE, 0x6B901122, 0xFD987193, 0xA679438E, 0x49B40821,
    0xF61E2562, 0xC040B340, 0x265E5A51, 0xE9B6C7AA, 0xD62F105D, 0x02441453, 0xD8A1E681, 0xE7D3FBC8,
    0x21E1CDE6, 0xC33707D6, 0xF4D50D87, 0x455A14ED, 0xA9E3E905, 0xFCEFA3F8, 0x676F02D9, 0x8D2A4C8A,
    0xFFFA3942, 0x8771F681, 0x6D9D6122, 0xFDE5380C, 0xA4BEEA44, 0x4BDECFA9, 0xF6BB4B60, 0xBEBFBC70,
    0x289B7EC6, 0xEAA127FA, 0xD4EF3085, 0x04881D05, 0xD9D4D039, 0xE6DB99E5, 0x1FA27CF8, 0xC4AC5665,
    0xF4292244, 0x432AFF97, 0xAB9423A7, 0xFC93A039, 0x655B59C3, 0x8F0CCC92, 0xFFEFF47D, 0x85845DD1,
    0x6FA87E4F, 0xFE2CE6E0, 0xA3014314, 0x4E0811A1, 0xF7537E82, 0xBD3AF235, 0x2AD7D2BB, 0xEB86D391,
};

constexpr int kMd5Shift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// Gives VMd5Blocks the untyped state parameter that the descriptor's function pointer takes; the
// state must really be four uint32_t words.
void Md5BlocksOnState(const uint8_t *blocks, size_t count, void *state) {
    VMd5Blocks(blocks, count, static_cast<uint32_t *>(state));
}

} // namespace

const VMdDigest kVMdMd5 = {kVMd5BlockLength, 8, true, Md5BlocksOnState};

const uint32_t *VMd5InitialState() {
    return kMd5Initial;
}

void VMd5Blocks(const uint8_t *blocks, size_t count, uint32_t *state) {
    if (!blocks || !state || count == 0)
        return;
    uint32_t x[16];
    // Blocks are chained: each one starts from the state left by the one before, so they cannot be
    // reordered.
    for (size_t n = 0; n < count; n++, blocks += kVMd5BlockLength) {
        for (int i = 0; i < 16; i++)
            x[i] = VLoadLe32(blocks + 4 * i);
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        for (int i = 0; i < 64; i++) {
            uint32_t f;
            int g;
            // Four rounds of 16 steps. The mask of 15 is a mod 16 that makes each round visit all
            // 16 words once in its own order: step 16 reads word 1, step 32 word 5 and step 48
            // word 0.
            int round = i >> 4;
            if (round == 0) {
                f = (b & c) | (~b & d);
                g = i;
            } else if (round == 1) {
                f = (d & b) | (~d & c);
                g = (5 * i + 1) & 15;
            } else if (round == 2) {
                f = b ^ c ^ d;
                g = (3 * i + 5) & 15;
            } else {
                f = c ^ (b | ~d);
                g = (7 * i) & 15;
            }
            // Shifts repeat every four steps within a round, so step 17 uses row 1, entry 1, a
            // rotation by 9.
            uint32_t rotated = VRotl32(a + f + kMd5K[i] + x[g], kMd5Shift[round][i & 3]);
            // The order matters: c must take the old b before b is changed. The sums wrap mod
            // 2^32, as the algorithm requires.
            a = d;
            d = c;
            c = b;
            b += rotated;
        }
        // Adding the block's result to its starting state, instead of replacing it, keeps the
        // compression from being run backwards.
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
    }
    VSecureZero(x, sizeof x);
}

void VMd5Block(const uint8_t *block, uint32_t *state) {
    VMd5Blocks(block, 1, state);
}

// The digest is built in a local state and copied last, so out may overlap the input.
void VMd5(const void *data, size_t length, uint8_t *out) {
    if (!out)
        return;
    if (!data && length != 0) {
        VSecureZero(out, kVMd5DigestLength);
        return;
    }
    uint32_t state[4];
    memcpy(state, kMd5Initial, sizeof state);
    VMdOneShot(&kVMdMd5, state, static_cast<const uint8_t *>(data), length);
    memcpy(out, state, kVMd5DigestLength);
    VSecureZero(state, sizeof state);
}

VBuffer VMd5Buffer(const VBuffer &input) {
    VBuffer result(kVMd5DigestLength);
    // A result that did not get its 16 bytes is returned as an empty buffer, before anything is
    // written to it.
    if (result.GetSize() != kVMd5DigestLength)
        return VBuffer();
    uint8_t digest[kVMd5DigestLength];
    size_t size = static_cast<size_t>(input.GetSize());
    // An empty input is passed as null with size 0, which VMd5 accepts and hashes as the empty
    // message.
    VMd5(size ? input.Data() : nullptr, size, digest);
    memcpy(result.Data(), digest, sizeof digest);
    VSecureZero(digest, sizeof digest);
    return result;
}
