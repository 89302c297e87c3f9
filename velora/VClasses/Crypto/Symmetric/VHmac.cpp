// HMAC over prepared keys. Both block-size families share one implementation, a template over a small traits
// record (word type, the digest's description for the Merkle-Damgard collector, digest writer); the collector
// does every buffering and padding step, and the public functions of each family are thin wrappers.
#include "velora/VClasses/Crypto/Symmetric/VHmacInternal.h"

#include "velora/VClasses/Crypto/Symmetric/VCryptoBase.h"
#include "velora/VClasses/Crypto/Symmetric/VCryptoBytesInternal.h"
#include "velora/VClasses/Crypto/Symmetric/VMd5Internal.h"
#include "velora/VClasses/Crypto/Symmetric/VSha1Internal.h"
#include "velora/VClasses/Crypto/Symmetric/VSha256Internal.h"
#include "velora/VClasses/Crypto/Symmetric/VSha512Internal.h"

namespace {

// The two pad bytes are fixed by the HMAC standard. Because they differ, the same key block leads
// to two different starting states, one for the message and one for the inner digest.
constexpr uint8_t kInnerPad = 0x36;
constexpr uint8_t kOuterPad = 0x5C;

// The 64-byte-block family: 32-bit states, MD5 with a little-endian length, the SHA types big-endian.
struct Family64 {
    using Word = uint32_t;
    using Key = VHmacKey;
    using Context = VHmacContext;
    static constexpr size_t kBlock = 64;
    // Offset of the 8-byte length field in the last block. The data and the 0x80 marker byte must
    // end before it, so one block holds at most 55 bytes of data.
    static constexpr size_t kLengthAt = 56;

    // Doubles as the family's type check, since it gives false for a type the family does not
    // have. The word count is dropped because the initial state is handled as eight words for
    // every type.
    static bool Params(int type, int *digestLength, Word *initial) {
        int words;
        return VHmacHashParams(type, digestLength, &words, initial);
    }
    // SHA-224 shares the SHA-256 description and differs only in initial state and digest length.
    // Any type not named here also ends up there, so the type must have passed Params first.
    static const VMdDigest *Digest(int type) {
        if (type == kVHashMd5)
            return &kVMdMd5;
        if (type == kVHashSha1)
            return &kVMdSha1;
        return &kVMdSha256;
    }
    static void PutDigest(int type, const Word *state, uint8_t *out, int n) {
        VHmacPutDigest(type, state, out, n);
    }
};

// The 128-byte-block family: 64-bit states, a 128-bit big-endian length whose upper half is always zero.
struct Family128 {
    using Word = uint64_t;
    using Key = VHmac512Key;
    using Context = VHmac512Context;
    static constexpr size_t kBlock = 128;
    // The length field takes 16 bytes here, so one block holds at most 111 bytes of data and the
    // marker byte.
    static constexpr size_t kLengthAt = 112;

    static bool Params(int type, int *digestLength, Word *initial) {
        return VHmac512HashParams(type, digestLength, initial);
    }
    // The four types of this family run the same compression and differ only in initial state and
    // digest length, so the type is not looked at.
    static const VMdDigest *Digest(int) { return &kVMdSha512; }
    static void PutDigest(int, const Word *state, uint8_t *out, int n) { VHmac512PutDigest(state, out, n); }
};

template <typename F> void KeyWipe(typename F::Key *key) {
    if (!key)
        return;
    VSecureZero(key, sizeof *key);
    // Must follow the wipe: the zeroed type byte would read as kVHashMd5, a valid type, and the
    // empty key would be accepted.
    key->type = kVHashUnusable;
}

template <typename F> void ContextWipe(typename F::Context *context) {
    if (!context)
        return;
    VSecureZero(context, sizeof *context);
    // Set after the wipe for the same reason as in KeyWipe, as type 0 is a real hash.
    context->type = kVHashUnusable;
}

// HashLongKey hashes an over-long key with the type's full hash into |out| (the digest length).
template <typename F>
void HashLongKey(int type, const uint8_t *key, size_t length, uint8_t *out, int digestLength) {
    typename F::Word state[8];
    int unused;
    // KeyInit has already validated the type and knows the digest length, so only the fresh
    // initial state is wanted here.
    F::Params(type, &unused, state);
    VMdOneShot(F::Digest(type), state, key, length);
    F::PutDigest(type, state, out, digestLength);
    VSecureZero(state, sizeof state);
}

template <typename F> bool KeyInit(typename F::Key *key, int type, const void *keyBytes, int length) {
    if (!key)
        return false;
    int digestLength = 0;
    typename F::Word initial[8];
    // A bad argument also destroys what the key held before, so a caller that ignores the result
    // cannot go on with an old key. A null keyBytes with length 0 is accepted as the empty key.
    if (length < 0 || (!keyBytes && length > 0) || !F::Params(type, &digestLength, initial)) {
        KeyWipe<F>(key);
        return false;
    }
    // The zero fill is the padding HMAC requires: a 20-byte key in a 64-byte block is followed by
    // 44 zeros.
    uint8_t block[F::kBlock] = {};
    size_t size = static_cast<size_t>(length);
    // A key of exactly one block is used as it is. From one byte more it is replaced by its
    // digest, so a 65-byte SHA-1 key becomes 20 digest bytes and 44 zeros.
    if (size > F::kBlock)
        HashLongKey<F>(type, static_cast<const uint8_t *>(keyBytes), size, block, digestLength);
    else if (size > 0)
        memcpy(block, keyBytes, size);
    // Both states start from the hash's initial value and then take in one padded key block each.
    // Later messages continue from these states and never process the key bytes again.
    memcpy(key->inner, initial, sizeof key->inner);
    memcpy(key->outer, initial, sizeof key->outer);
    uint8_t padded[F::kBlock];
    for (size_t i = 0; i < F::kBlock; i++)
        padded[i] = block[i] ^ kInnerPad;
    const VMdDigest *digest = F::Digest(type);
    digest->blocks(padded, 1, key->inner);
    for (size_t i = 0; i < F::kBlock; i++)
        padded[i] = block[i] ^ kOuterPad;
    digest->blocks(padded, 1, key->outer);
    // The type is written only once both states are complete, since it is what marks the key as
    // usable.
    key->type = static_cast<uint8_t>(type);
    key->digestLength = static_cast<uint8_t>(digestLength);
    // Both buffers give away the key, the padded one under a known XOR, so both are cleared before
    // returning.
    VSecureZero(block, sizeof block);
    VSecureZero(padded, sizeof padded);
    return true;
}

// The key is only read and its states are copied, so one prepared key can start many contexts.
template <typename F> bool Start(typename F::Context *context, const typename F::Key *key) {
    if (!context)
        return false;
    // The context is marked unusable rather than left as it was, so later Update calls are ignored
    // and Final writes zeros.
    if (!key || key->type == kVHashUnusable) {
        ContextWipe<F>(context);
        return false;
    }
    // Also empties the buffer and sets its count to 0, so a context can be restarted in the middle
    // of a message.
    memset(context, 0, sizeof *context);
    memcpy(context->outer, key->outer, sizeof key->outer);
    memcpy(context->inner, key->inner, sizeof key->inner);
    // The inner state has already taken in one key block, and the length in the final padding must
    // cover it: 512 bits for a 64-byte block, 1024 for a 128-byte one.
    context->bitCount = F::kBlock * 8; // the key^ipad block
    context->type = key->type;
    return true;
}

template <typename F> void Update(typename F::Context *context, const void *data, int length) {
    // Length 0 is tested before the pointer, so an empty piece with null data is harmless and does
    // not spoil the context.
    if (!context || context->type == kVHashUnusable || length == 0)
        return;
    if (length < 0 || !data) {
        // The error sticks: later updates return at once, and Final finds no valid type in the
        // context and writes zeros. This is how a failure is reported, as Update returns nothing.
        context->type = kVHashUnusable;
        return;
    }
    // The length is widened before the multiplication, because 2^28 bytes times 8 is 2^31 and
    // would overflow an int.
    context->bitCount += static_cast<uint64_t>(length) * 8;
    VMdAbsorb(F::Digest(context->type), context->inner, context->buffer, &context->bufferedCount,
              static_cast<const uint8_t *>(data), static_cast<size_t>(length));
}

// PadBlock hashes the |length| bytes at the start of the one-block |block| as the last block of a message
// that followed one key block, into a copy of |startState|, and writes |n| digest bytes to |out|. |block| is
// wiped.
template <typename F>
void PadBlock(int type, const typename F::Word *startState, uint8_t *block, size_t length, int n,
              uint8_t *out) {
    typename F::Word state[8];
    // Works on a copy so that the key's state stays ready for the next message.
    memcpy(state, startState, sizeof state);
    // The bit count includes the key block that the starting state has already taken in: a 32-byte
    // digest after a 64-byte block gives (32 + 64) * 8 = 768.
    VMdPad(F::Digest(type), state, block, length, 0, (static_cast<uint64_t>(length) + F::kBlock) * 8);
    F::PutDigest(type, state, out, n);
    VSecureZero(state, sizeof state);
}

// OuterHash hashes the inner digest (|n| bytes) under the key's outer state and writes |n| bytes to |out|.
template <typename F>
void OuterHash(int type, const typename F::Word *outerState, const uint8_t *innerDigest, int n,
               uint8_t *out) {
    uint8_t block[F::kBlock];
    memcpy(block, innerDigest, static_cast<size_t>(n));
    PadBlock<F>(type, outerState, block, static_cast<size_t>(n), n, out);
}

template <typename F> void Final(typename F::Context *context, int type, uint8_t *out, int n) {
    if (!out || n <= 0)
        return;
    // With no context there is nothing to finish, but the output is still zeroed so that the
    // caller does not read stale bytes as a MAC.
    if (!context) {
        VSecureZero(out, static_cast<size_t>(n));
        return;
    }
    int digestLength = 0;
    typename F::Word unused[8];
    // Asking for another type than the context was started with, or for more bytes than its digest
    // has, gives zeros and ends the context. An unusable context is caught here too: it fails the
    // comparison, or Params if the caller passes that same value.
    if (type != context->type || !F::Params(type, &digestLength, unused) || n > digestLength) {
        VSecureZero(out, static_cast<size_t>(n));
        ContextWipe<F>(context);
        return;
    }
    const VMdDigest *digest = F::Digest(type);
    size_t buffered = VMdBufferedCount(digest, &context->bufferedCount);
    // Pads the context's own inner state in place, which is acceptable because the context is
    // wiped below.
    VMdPad(digest, context->inner, context->buffer, buffered, 0, context->bitCount);
    uint8_t innerDigest[64];
    F::PutDigest(type, context->inner, innerDigest, n);
    OuterHash<F>(type, context->outer, innerDigest, n, out);
    VSecureZero(innerDigest, sizeof innerDigest);
    // A context yields one result. A second Final finds it unusable and writes zeros, so Start or
    // Init must come before the next message.
    ContextWipe<F>(context);
}

template <typename F> void Short(const typename F::Key *key, const void *message, int length, uint8_t *out) {
    if (!out || !key || key->type == kVHashUnusable)
        return;
    int n = key->digestLength;
    // Eight state words are the largest digest of a family: 32 bytes for 32-bit words, 64 for
    // 64-bit ones. The stored length is checked against this before it sizes any copy.
    size_t maxDigest = sizeof(typename F::Word) * 8;
    if (n < 1 || static_cast<size_t>(n) > maxDigest)
        return;
    // The message must fit into one block together with its padding, so 55 bytes pass and 56 fail
    // in the 64-byte family, 111 and 112 in the other. A longer one is not hashed in pieces: the
    // output is zeroed.
    if (length < 0 || static_cast<size_t>(length) >= F::kLengthAt || (!message && length > 0)) {
        VSecureZero(out, static_cast<size_t>(n));
        return;
    }
    int type = key->type;
    // The message is copied into the block before |out| is written, so the two may share memory.
    uint8_t block[F::kBlock];
    if (length > 0)
        memcpy(block, message, static_cast<size_t>(length));
    uint8_t innerDigest[64];
    PadBlock<F>(type, key->inner, block, static_cast<size_t>(length), n, innerDigest);
    OuterHash<F>(type, key->outer, innerDigest, n, out);
    VSecureZero(innerDigest, sizeof innerDigest);
}

} // namespace

bool VHmacHashParams(int type, int *digestLength, int *stateWords, uint32_t *initialState) {
    // Clears all eight words first, as MD5 fills four and SHA-1 five while KeyInit copies eight.
    // For an unknown type the state is left zero and the two counts are not written.
    memset(initialState, 0, 8 * sizeof(uint32_t));
    switch (type) {
    case kVHashMd5:
        *digestLength = 16;
        *stateWords = 4;
        memcpy(initialState, VMd5InitialState(), 4 * sizeof(uint32_t));
        return true;
    case kVHashSha1:
        *digestLength = 20;
        *stateWords = 5;
        memcpy(initialState, VSha1InitialState(), 5 * sizeof(uint32_t));
        return true;
    case kVHashSha256:
        *digestLength = 32;
        *stateWords = 8;
        memcpy(initialState, VSha256InitialState(), 8 * sizeof(uint32_t));
        return true;
    // SHA-224 keeps all eight state words while hashing and only its digest is shorter, at 28
    // bytes.
    case kVHashSha224:
        *digestLength = 28;
        *stateWords = 8;
        memcpy(initialState, VSha224InitialState(), 8 * sizeof(uint32_t));
        return true;
    default:
        return false;
    }
}

// Looks up the initial state and digest length for the 128-byte-block types. For any other type it
// returns false before writing either output.
bool VHmac512HashParams(int type, int *digestLength, uint64_t *initialState) {
    const uint64_t *initial;
    int length;
    switch (type) {
    case kVHashSha384:
        initial = VSha384InitialState();
        length = 48;
        break;
    case kVHashSha512:
        initial = VSha512InitialState();
        length = 64;
        break;
    case kVHashSha512_224:
        initial = VSha512_224InitialState();
        // 28 bytes are three and a half 64-bit words, the case that VHmac512PutDigest treats
        // separately.
        length = 28;
        break;
    case kVHashSha512_256:
        initial = VSha512_256InitialState();
        length = 32;
        break;
    default:
        return false;
    }
    *digestLength = length;
    memcpy(initialState, initial, 8 * sizeof(uint64_t));
    return true;
}

void VHmacPutDigest(int, const uint32_t *state, uint8_t *out, int n) {
    memcpy(out, state, static_cast<size_t>(n / 4) * 4);
}

void VHmac512PutDigest(const uint64_t *state, uint8_t *out, int n) {
    int words = n / 8;
    for (int i = 0; i < words; i++)
        VStoreBe64(out + 8 * i, state[i]);
    // A 28-byte digest has 28 / 8 = 3 whole words, 24 bytes, and takes its last four bytes from
    // the upper half of state[3].
    if (n % 8 == 4)
        VStoreBe32(out + 8 * words, static_cast<uint32_t>(state[words] >> 32));
}

bool VHmacKeyInit(VHmacKey *key, int type, const void *keyBytes, int length) {
    return KeyInit<Family64>(key, type, keyBytes, length);
}

bool VHmac512KeyInit(VHmac512Key *key, int type, const void *keyBytes, int length) {
    return KeyInit<Family128>(key, type, keyBytes, length);
}

void VHmacKeyWipe(VHmacKey *key) {
    KeyWipe<Family64>(key);
}
void VHmac512KeyWipe(VHmac512Key *key) {
    KeyWipe<Family128>(key);
}

bool VHmacStart(VHmacContext *context, const VHmacKey *key) {
    return Start<Family64>(context, key);
}
bool VHmac512Start(VHmac512Context *context, const VHmac512Key *key) {
    return Start<Family128>(context, key);
}

// Prepares a temporary key and starts the context from it. As nothing is returned, failure shows
// only in the context's type, which is then kVHashUnusable.
void VHmacInit(VHmacContext *context, int type, const void *keyBytes, int length) {
    if (!context)
        return;
    VHmacKey key;
    if (VHmacKeyInit(&key, type, keyBytes, length))
        VHmacStart(context, &key);
    else
        VHmacContextWipe(context);
    // The prepared states are enough to compute MACs without the original key, so the stack copy
    // is cleared on both paths.
    VSecureZero(&key, sizeof key);
}

void VHmac512Init(VHmac512Context *context, int type, const void *keyBytes, int length) {
    if (!context)
        return;
    VHmac512Key key;
    if (VHmac512KeyInit(&key, type, keyBytes, length))
        VHmac512Start(context, &key);
    else
        VHmac512ContextWipe(context);
    // Cleared whether or not the key was accepted, as in VHmacInit.
    VSecureZero(&key, sizeof key);
}

void VHmacUpdate(VHmacContext *context, const void *data, int length) {
    Update<Family64>(context, data, length);
}

void VHmac512Update(VHmac512Context *context, const void *data, int length) {
    Update<Family128>(context, data, length);
}

void VHmacFinal(VHmacContext *context, int type, uint8_t *out, int digestLength) {
    Final<Family64>(context, type, out, digestLength);
}

void VHmac512Final(VHmac512Context *context, int type, uint8_t *out, int digestLength) {
    Final<Family128>(context, type, out, digestLength);
}

// The wrappers from here on fix the type and full digest length. A context started for another
// hash of the same family gets zeros, here 20 of them, and is wiped.
void VHmacSha1Final(VHmacContext *context, uint8_t *out) {
    VHmacFinal(context, kVHashSha1, out, 20);
}
void VHmacSha224Final(VHmacContext *context, uint8_t *out) {
    VHmacFinal(context, kVHashSha224, out, 28);
}
void VHmacSha256Final(VHmacContext *context, uint8_t *out) {
    VHmacFinal(context, kVHashSha256, out, 32);
}
void VHmacSha384Final(VHmac512Context *context, uint8_t *out) {
    VHmac512Final(context, kVHashSha384, out, 48);
}
void VHmacSha512Final(VHmac512Context *context, uint8_t *out) {
    VHmac512Final(context, kVHashSha512, out, 64);
}

void VHmacContextWipe(VHmacContext *context) {
    ContextWipe<Family64>(context);
}
void VHmac512ContextWipe(VHmac512Context *context) {
    ContextWipe<Family128>(context);
}

void VHmacShort(const VHmacKey *key, const void *message, int length, uint8_t *out) {
    Short<Family64>(key, message, length, out);
}

void VHmac512Short(const VHmac512Key *key, const void *message, int length, uint8_t *out) {
    Short<Family128>(key, message, length, out);
}

// One call for a whole message. The message is fully read before out is written, and an empty
// message with a null pointer is valid.
void VHmacSha256(const void *keyBytes, int keyLength, const void *message, int length, uint8_t *out) {
    if (!out)
        return;
    VHmacContext context;
    VHmacInit(&context, kVHashSha256, keyBytes, keyLength);
    if (context.type != kVHashUnusable) {
        // A bad message marks the context instead of returning, so that the final step below still
        // runs and zeroes the output.
        if (length < 0 || (!message && length > 0))
            context.type = kVHashUnusable;
        else
            VHmacUpdate(&context, message, length);
    }
    // Runs after a failure as well: an unusable context makes it write 32 zero bytes, so out is
    // set on every path.
    VHmacSha256Final(&context, out);
    VSecureZero(&context, sizeof context);
}

void VHmacSha384(const void *keyBytes, int keyLength, const void *message, int length, uint8_t *out) {
    if (!out)
        return;
    VHmac512Context context;
    VHmac512Init(&context, kVHashSha384, keyBytes, keyLength);
    if (context.type != kVHashUnusable) {
        // As in VHmacSha256, a bad message spoils the context and leads to a zeroed result.
        if (length < 0 || (!message && length > 0))
            context.type = kVHashUnusable;
        else
            VHmac512Update(&context, message, length);
    }
    // Writes the 48-byte MAC, or 48 zeros if the key or message was refused.
    VHmacSha384Final(&context, out);
    VSecureZero(&context, sizeof context);
}
