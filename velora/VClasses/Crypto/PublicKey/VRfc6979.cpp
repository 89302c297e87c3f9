// Deterministic ECDSA nonces; see VRfc6979.h. The DRBG is one routine written over a small table of HMAC
// operations, instantiated once for the SHA-256 key and context types and once for the SHA-384/512 ones, so
// the two hash families cannot drift apart.
#include "velora/VClasses/Crypto/PublicKey/VRfc6979.h"

#include <cstring>

#include "velora/VClasses/Crypto/PublicKey/VConstTimeWords.h"
#include "velora/VClasses/Crypto/Symmetric/VCryptoBase.h"
#include "velora/VClasses/Crypto/Symmetric/VHashType.h"
#include "velora/VClasses/Crypto/Symmetric/VHmac.h"

namespace {

// kMaxDrbgCandidates bounds the candidate loop; a valid k appears in the first candidate with overwhelming
// probability for every order this code meets.
constexpr int kMaxDrbgCandidates = 128;
// kMaxHashBytes is the largest HMAC output (SHA-512).
constexpr int kMaxHashBytes = 64;

// HmacSha256Ops and HmacSha512Ops adapt the two prepared-key HMAC families to one shape.
struct HmacSha256Ops {
    using Key = VHmacKey;
    using Context = VHmacContext;
    static bool KeyInit(Key *key, int type, const uint8_t *bytes, int length) {
        return VHmacKeyInit(key, type, bytes, length);
    }
    static bool Start(Context *context, const Key *key) { return VHmacStart(context, key); }
    static void Update(Context *context, const uint8_t *data, int length) {
        VHmacUpdate(context, data, length);
    }
    // The unnamed argument is the hash type. This family has a single output size, so it is
    // ignored, but it must stay for RunDrbg to call both families alike.
    static void Final(Context *context, int, uint8_t *out) { VHmacSha256Final(context, out); }
    static void Short(const Key *key, const uint8_t *data, int length, uint8_t *out) {
        VHmacShort(key, data, length, out);
    }
    static void WipeContext(Context *context) { VHmacContextWipe(context); }
    static void WipeKey(Key *key) { VHmacKeyWipe(key); }
};

struct HmacSha512Ops {
    using Key = VHmac512Key;
    using Context = VHmac512Context;
    static bool KeyInit(Key *key, int type, const uint8_t *bytes, int length) {
        return VHmac512KeyInit(key, type, bytes, length);
    }
    static bool Start(Context *context, const Key *key) { return VHmac512Start(context, key); }
    static void Update(Context *context, const uint8_t *data, int length) {
        VHmac512Update(context, data, length);
    }
    static void Final(Context *context, int type, uint8_t *out) {
        // SHA-384 and SHA-512 share the context type, so the type passed in decides which finish
        // runs and how many bytes reach |out|.
        if (type == kVHashSha384)
            VHmacSha384Final(context, out);
        else
            VHmacSha512Final(context, out);
    }
    // No type is passed here: the prepared key was given it in KeyInit.
    static void Short(const Key *key, const uint8_t *data, int length, uint8_t *out) {
        VHmac512Short(key, data, length, out);
    }
    static void WipeContext(Context *context) { VHmac512ContextWipe(context); }
    static void WipeKey(Key *key) { VHmac512KeyWipe(key); }
};

// DrbgState is the HMAC-DRBG state K, V of one nonce computation.
template <typename Ops> struct DrbgState {
    // The prepared form of k. Whenever k changes, KeyInit must run again before the next HMAC, or
    // V would still be computed under the old K.
    typename Ops::Key key;
    typename Ops::Context context;
    uint8_t k[kMaxHashBytes];
    uint8_t v[kMaxHashBytes];
    // Holds V followed by one 0x00 byte, the input of the K update after a rejected candidate;
    // hence the extra byte.
    uint8_t vZero[kMaxHashBytes + 1];
    int type;
    // Must be the output size of |type|, for example 48 for SHA-384. It is the length used for
    // both k and v.
    int hashLength;
};

// DrbgSeed performs one K/V update: K = HMAC_K(V || separator || x' || h' || extra), V = HMAC_K(V). Returns
// false when the new key cannot be prepared.
template <typename Ops>
bool DrbgSeed(DrbgState<Ops> &state, uint8_t separator, const uint8_t *xFitted, const uint8_t *hFitted,
              int qLength, const uint8_t *extra, int extraLength) {
    // The HMAC starts under the key prepared from the previous K. Overwriting state.k at the end
    // is harmless because the context no longer reads it.
    if (!Ops::Start(&state.context, &state.key))
        return false;
    Ops::Update(&state.context, state.v, state.hashLength);
    Ops::Update(&state.context, &separator, 1);
    Ops::Update(&state.context, xFitted, qLength);
    Ops::Update(&state.context, hFitted, qLength);
    // Skipping the update when there is no extra data keeps a null |extra| from being passed on.
    if (extraLength > 0)
        Ops::Update(&state.context, extra, extraLength);
    Ops::Final(&state.context, state.type, state.k);
    if (!Ops::KeyInit(&state.key, state.type, state.k, state.hashLength))
        return false;
    // V is replaced in place, under the new K prepared just above; swapping the two steps would
    // change every nonce.
    Ops::Short(&state.key, state.v, state.hashLength, state.v);
    return true;
}

// Seeds K and V from the key and digest, then draws candidates until one lies in [1, q - 1]. |out|
// is written only on acceptance, so a caller must clear it on false. |qLength| may not exceed 72
// and |hashLength| may not exceed 64, the sizes of the buffers; neither is checked here.
template <typename Ops>
bool RunDrbg(int type, int hashLength, const uint8_t *q, int qBits, int qLength, const uint8_t *xFitted,
             const uint8_t *hFitted, const uint8_t *extra, int extraLength, uint8_t *out) {
    DrbgState<Ops> state;
    // This also sets the starting K to zero bytes, which the first KeyInit below reads.
    std::memset(&state, 0, sizeof(state));
    state.type = type;
    state.hashLength = hashLength;
    uint8_t t[kRfc6979MaxOrderBytes];
    uint8_t candidate[kRfc6979MaxOrderBytes];
    std::memset(state.v, 0x01, (size_t)hashLength);
    // The order is fixed: the starting key, then a seeding round with separator 0x00, then one
    // with 0x01. The && chain stops at the first failure, and the loop below is then skipped.
    bool ok = Ops::KeyInit(&state.key, type, state.k, hashLength) &&
              DrbgSeed<Ops>(state, 0x00, xFitted, hFitted, qLength, extra, extraLength) &&
              DrbgSeed<Ops>(state, 0x01, xFitted, hFitted, qLength, extra, extraLength);
    bool found = false;
    for (int i = 0; ok && i < kMaxDrbgCandidates; i++) {
        // The first candidate comes straight from the seeded state. Each later one first needs K =
        // HMAC_K(V || 00) and V = HMAC_K(V), so that a rejected candidate is followed by fresh
        // output.
        if (i > 0) {
            std::memcpy(state.vZero, state.v, (size_t)hashLength);
            state.vZero[hashLength] = 0x00;
            Ops::Short(&state.key, state.vZero, hashLength + 1, state.k);
            if (!Ops::KeyInit(&state.key, type, state.k, hashLength)) {
                ok = false;
                break;
            }
            Ops::Short(&state.key, state.v, hashLength, state.v);
        }
        int filled = 0;
        // V is stepped and appended until qLength bytes are filled. With a 66-byte order and
        // HMAC-SHA-512 the first round takes 64 bytes and the second takes 2; with 32 and 32 one
        // round is enough.
        while (filled < qLength) {
            Ops::Short(&state.key, state.v, hashLength, state.v);
            int take = qLength - filled < hashLength ? qLength - filled : hashLength;
            std::memcpy(t + filled, state.v, (size_t)take);
            filled += take;
        }
        // The drawn bytes may hold more bits than q. For a 521-bit order the 528 bits are shifted
        // right by 7; unshifted, nearly every candidate would be too large.
        VRfc6979Bits2Int(t, qLength, qBits, qLength, candidate);
        // The value is 1 only when the candidate is nonzero and below q. Both tests are always
        // evaluated and joined with &, so neither shows which one failed.
        uint32_t acceptable = VValueBarrier32((uint32_t)(VConstTimeIsZero(candidate, qLength) ^ 1) &
                                              (uint32_t)VConstTimeLess(candidate, q, qLength));
        // Accepting or rejecting a candidate reveals nothing about the nonce that is finally used.
        VConstTimeDeclassify(&acceptable, sizeof(acceptable));
        if (acceptable) {
            std::memcpy(out, candidate, (size_t)qLength);
            found = true;
            break;
        }
    }
    // Failures above only leave the loop, never the function, so these wipes run on every path.
    Ops::WipeContext(&state.context);
    Ops::WipeKey(&state.key);
    VSecureZero(&state, sizeof(state));
    VSecureZero(t, sizeof(t));
    VSecureZero(candidate, sizeof(candidate));
    return found;
}

} // namespace

bool VRfc6979Fail(uint8_t *out, int qLength) {
    // The length test comes first because callers pass on a qLength they have just refused; an
    // out-of-range one leaves |out| untouched.
    if (out != nullptr && qLength >= 1 && qLength <= kRfc6979MaxOrderBytes)
        VSecureZero(out, (size_t)qLength);
    return false;
}

// Right-aligns the leading bytes of |input| in |out|, then shifts away the bits beyond qBits. For
// a 256-bit order, a 20-byte input gets 12 zero bytes in front and no shift, while a 64-byte input
// is cut to its first 32 bytes.
void VRfc6979Bits2Int(const uint8_t *input, int length, int qBits, int qLength, uint8_t *out) {
    int m = length < qLength ? length : qLength;
    std::memset(out, 0, (size_t)(qLength - m));
    if (m > 0)
        std::memcpy(out + (qLength - m), input, (size_t)m);
    // Negative or zero when the input has no more bits than q; the padded value is then already
    // the answer.
    int shift = m * 8 - qBits;
    if (shift <= 0)
        return;
    int bytes = shift / 8;
    int bits = shift % 8;
    // Whole bytes move only when qLength is larger than qBits needs: 34 input bytes with qLength
    // 34 and qBits 256 give a shift of 16, so 2 bytes. The ranges overlap, hence memmove.
    if (bytes > 0) {
        std::memmove(out + bytes, out, (size_t)(qLength - bytes));
        std::memset(out, 0, (size_t)bytes);
    }
    if (bits > 0) {
        // Runs from the last byte to the first so that out[i - 1] is still unshifted when its low
        // bits are carried down. Shifting 01 80 by 7 gives 00 03.
        for (int i = qLength - 1; i > 0; i--)
            out[i] = (uint8_t)((out[i] >> bits) | (out[i - 1] << (8 - bits)));
        out[0] = (uint8_t)(out[0] >> bits);
    }
}

// Checks no arguments: |xFitted| and |hFitted| must already be qLength bytes long and reduced as
// VRfc6979Nonce does it.
bool VRfc6979DrbgSha256(const uint8_t *q, int qBits, int qLength, const uint8_t *xFitted,
                        const uint8_t *hFitted, const uint8_t *extra, int extraLength, uint8_t *out) {
    return RunDrbg<HmacSha256Ops>(kVHashSha256, 32, q, qBits, qLength, xFitted, hFitted, extra, extraLength,
                                  out);
}

// |hashType| and |hashLength| must belong together: 48 for kVHashSha384, 64 for kVHashSha512.
bool VRfc6979DrbgSha512(int hashType, int hashLength, const uint8_t *q, int qBits, int qLength,
                        const uint8_t *xFitted, const uint8_t *hFitted, const uint8_t *extra, int extraLength,
                        uint8_t *out) {
    return RunDrbg<HmacSha512Ops>(hashType, hashLength, q, qBits, qLength, xFitted, hFitted, extra,
                                  extraLength, out);
}

bool VRfc6979Nonce(int hashSelector, const uint8_t *q, int qLength, const uint8_t *x, int xLength,
                   const uint8_t *h1, int hLength, const uint8_t *extra, int extraLength, uint8_t *out) {
    if (q == nullptr || x == nullptr || h1 == nullptr)
        return VRfc6979Fail(out, qLength);
    if (out == nullptr)
        return false;
    if (xLength < 1 || hLength < 0 || extraLength < 0 || (extra == nullptr && extraLength > 0) ||
        hashSelector < kRfc6979Sha256 || hashSelector > kRfc6979Sha512 || qLength < 1 ||
        qLength > kRfc6979MaxOrderBytes)
        return VRfc6979Fail(out, qLength);

    uint8_t order[kRfc6979MaxOrderBytes] = {};
    std::memcpy(order, q, (size_t)qLength);
    // Finds the bit length of q from its first nonzero byte. A 66-byte order starting with 01
    // gives 65 * 8 + 1 = 521.
    int first = 0;
    while (first < qLength && order[first] == 0)
        first++;
    if (first == qLength)
        return VRfc6979Fail(out, qLength);
    int topBits = 0;
    for (uint8_t top = order[first]; top != 0; top >>= 1)
        topBits++;
    int qBits = (qLength - first - 1) * 8 + topBits;
    // An order of 1 leaves no k in [1, q - 1]. The second test refuses leading zero bytes: 33
    // bytes holding a 256-bit order need only 32.
    if (qBits < 2 || qLength != (qBits + 7) / 8)
        return VRfc6979Fail(out, qLength);

    // x' = the private key fitted to qLength bytes; the excess and range tests are combined without branches.
    uint8_t xFitted[kRfc6979MaxOrderBytes] = {};
    // Starts at 1 because a key no longer than the order has no excess bytes to test.
    uint32_t excessZero = 1;
    if (xLength > qLength) {
        excessZero = VConstTimeIsZero(x, xLength - qLength);
        std::memcpy(xFitted, x + (xLength - qLength), (size_t)qLength);
    } else {
        // A shorter key is right-aligned, leaving the zero bytes in front that keep its big-endian
        // value.
        std::memcpy(xFitted + (qLength - xLength), x, (size_t)xLength);
    }
    uint32_t keyOk = VValueBarrier32((uint32_t)(VConstTimeIsZero(xFitted, qLength) ^ 1) &
                                     (uint32_t)VConstTimeLess(xFitted, order, qLength) & excessZero);
    // A refused key aborts the operation; the answer is the caller's to see.
    VConstTimeDeclassify(&keyOk, sizeof(keyOk));
    if (!keyOk) {
        VSecureZero(xFitted, sizeof(xFitted));
        VSecureZero(order, sizeof(order));
        return VRfc6979Fail(out, qLength);
    }

    // h' = bits2octets(h1): bits2int, then one conditional subtraction of q.
    uint8_t z1[kRfc6979MaxOrderBytes] = {};
    uint8_t z2[kRfc6979MaxOrderBytes] = {};
    uint8_t hFitted[kRfc6979MaxOrderBytes] = {};
    // The result is below 2^qBits, and q is at least 2^(qBits - 1), so it is below 2q. That is why
    // one subtraction is enough to reduce it.
    VRfc6979Bits2Int(h1, hLength, qBits, qLength, z1);
    uint32_t borrow = 0;
    for (int i = qLength - 1; i >= 0; i--) {
        // A negative difference wraps, which sets bit 8: 05 - 07 leaves the byte FE and a borrow
        // of 1 for the next higher byte.
        uint32_t v = (uint32_t)z1[i] - order[i] - borrow;
        z2[i] = (uint8_t)v;
        borrow = (v >> 8) & 1;
    }
    // A final borrow means z1 was already below q, so z1 is kept; without one the difference z2 is
    // taken. The choice is made without a branch because the digest may be of a secret message.
    VConstTimeSelect((uint8_t)(borrow ^ 1), z2, z1, hFitted, qLength);
    VSecureZero(z2, sizeof(z2));
    VSecureZero(z1, sizeof(z1));

    bool ok;
    if (hashSelector == kRfc6979Sha256)
        ok = VRfc6979DrbgSha256(order, qBits, qLength, xFitted, hFitted, extra, extraLength, out);
    else if (hashSelector == kRfc6979Sha384)
        ok = VRfc6979DrbgSha512(kVHashSha384, 48, order, qBits, qLength, xFitted, hFitted, extra, extraLength,
                                out);
    else
        ok = VRfc6979DrbgSha512(kVHashSha512, 64, order, qBits, qLength, xFitted, hFitted, extra, extraLength,
                                out);
    // The wipes come before the result is examined, so success and failure both pass through them.
    VSecureZero(xFitted, sizeof(xFitted));
    VSecureZero(hFitted, sizeof(hFitted));
    VSecureZero(order, sizeof(order));
    // The generator leaves |out| unwritten when it fails, so it is zeroed here.
    if (!ok)
        return VRfc6979Fail(out, qLength);
    return true;
}

bool VRfc6979NoncePlain(int hashSelector, const uint8_t *q, int qLength, const uint8_t *x, int xLength,
                        const uint8_t *h1, int hLength, uint8_t *out) {
    // Null with length 0 passes the argument check, and the seeding then adds nothing after the
    // digest.
    return VRfc6979Nonce(hashSelector, q, qLength, x, xLength, h1, hLength, nullptr, 0, out);
}

bool VRfc6979NonceExtra(int hashSelector, const uint8_t *q, int qLength, const uint8_t *x, int xLength,
                        const uint8_t *h1, int hLength, const uint8_t *extra, int extraLength, uint8_t *out) {
    return VRfc6979Nonce(hashSelector, q, qLength, x, xLength, h1, hLength, extra, extraLength, out);
}
