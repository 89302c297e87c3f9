// TLS 1.2 PRF, derivations and AES-GCM records; see VTls12Crypto.h.
#include "velora/VClasses/Tls/VTls12Crypto.h"

#include <cstring>

#include "velora/VClasses/Crypto/Symmetric/VAesGcm.h"
#include "velora/VClasses/Crypto/Symmetric/VCryptoBase.h"
#include "velora/VClasses/Crypto/Symmetric/VHashType.h"
#include "velora/VClasses/Crypto/Symmetric/VHmac.h"

namespace {

// Turns secrets into TLS 1.2 keys and seals or opens single AES-GCM records. Key derivation
// funnels through PHash: VTls12Prf joins label and seed for it, and the master secret, key block
// and Finished routines differ in label, seed and output length. A connection derives the master
// secret first, then the key block from it, then uses the split keys and IVs for records. Sealing
// and opening build the nonce and additional data in the same layout, so both ends must agree on
// sequence, type and version. Sequence counters belong to the caller.
constexpr int kMaxHash = 48;
constexpr int kRandom = 32;
constexpr int kImplicitIv = 4;
constexpr int kExplicitNonce = 8;
constexpr int kNonce = 12;
constexpr int kAad = 13;
constexpr int kMaxPlaintext = 16384;
constexpr int kVerifyData = 12;
// Room for the larger key size: two 32-byte keys and two 4-byte IVs, 72 bytes.
constexpr int kMaxKeyBlock = 2 * 32 + 2 * kImplicitIv;

// PHash is P_hash with the HMAC key prepared once: A(1) = HMAC(secret, seed), each block HMAC(secret, A(i) ||
// seed), A(i+1) = HMAC(secret, A(i)).
bool PHash(bool sha384, const uint8_t *secret, int secretLength, const uint8_t *seed, int seedLength,
           uint8_t *out, int outLength) {
    // An empty secret or seed passes, but its pointer must still be non-null.
    if (!secret || secretLength < 0 || !seed || seedLength < 0 || !out || outLength <= 0)
        return false;
    const int hashLength = sha384 ? 48 : 32;
    // Just one of the two key objects is initialised, chosen by sha384; the MAC and the wipe below
    // must follow the same choice.
    VHmacKey narrow;
    VHmac512Key wide;
    bool ok = sha384 ? VHmac512KeyInit(&wide, kVHashSha384, secret, secretLength)
                     : VHmacKeyInit(&narrow, kVHashSha256, secret, secretLength);
    uint8_t a[kMaxHash], block[kMaxHash];
    // Takes the message in two pieces, so A(i) || seed needs no joined buffer and the seed length
    // is not bound by a local array.
    auto mac = [&](const uint8_t *first, int firstLength, const uint8_t *second, int secondLength, uint8_t *dest) {
        if (sha384) {
            VHmac512Context context;
            VHmac512Start(&context, &wide);
            VHmac512Update(&context, first, firstLength);
            VHmac512Update(&context, second, secondLength);
            VHmacSha384Final(&context, dest);
            VHmac512ContextWipe(&context);
        } else {
            VHmacContext context;
            VHmacStart(&context, &narrow);
            VHmacUpdate(&context, first, firstLength);
            VHmacUpdate(&context, second, secondLength);
            VHmacSha256Final(&context, dest);
            VHmacContextWipe(&context);
        }
    };
    if (ok) {
        mac(seed, seedLength, nullptr, 0, a);
        for (int produced = 0; produced < outLength;) {
            // For 72 bytes under SHA-384 the loop runs twice, taking 48 and then 24 bytes; the
            // tail of the last block is dropped.
            mac(a, hashLength, seed, seedLength, block);
            int take = outLength - produced < hashLength ? outLength - produced : hashLength;
            std::memcpy(out + produced, block, (size_t)take);
            produced += take;
            // A(i+1) replaces A(i) in place: the old value is absorbed by the updates before the
            // final step writes the new one.
            mac(a, hashLength, nullptr, 0, a);
        }
    }
    // Runs after a failed key setup too, so a partly prepared key does not stay on the stack.
    if (sha384)
        VHmac512KeyWipe(&wide);
    else
        VHmacKeyWipe(&narrow);
    VSecureZero(a, sizeof(a));
    VSecureZero(block, sizeof(block));
    return ok;
}

// Writes the lowest byte last, so sequence 258 (0x0102) ends in 01 02 after six zero bytes.
void StoreBe64(uint8_t *p, uint64_t v) {
    for (int i = 7; i >= 0; --i) {
        p[i] = (uint8_t)v;
        v >>= 8;
    }
}

// The length here is that of the plaintext, without the 24 bytes of overhead. A full record of
// 16384 (0x4000) gives 0x40, 0x00 in the last two bytes.
void RecordAad(uint64_t sequence, uint8_t contentType, uint16_t version, int length, uint8_t *aad) {
    StoreBe64(aad, sequence);
    aad[8] = contentType;
    aad[9] = (uint8_t)(version >> 8);
    aad[10] = (uint8_t)version;
    aad[11] = (uint8_t)(length >> 8);
    aad[12] = (uint8_t)length;
}

} // namespace

bool VTlsPHashSha256(const uint8_t *secret, int secretLength, const uint8_t *seed, int seedLength, uint8_t *out,
                     int outLength) {
    return PHash(false, secret, secretLength, seed, seedLength, out, outLength);
}

bool VTlsPHashSha384(const uint8_t *secret, int secretLength, const uint8_t *seed, int seedLength, uint8_t *out,
                     int outLength) {
    return PHash(true, secret, secretLength, seed, seedLength, out, outLength);
}

bool VTls12Prf(bool sha384, const uint8_t *secret, int secretLength, const char *label, const uint8_t *seed,
               int seedLength, uint8_t *out, int outLength) {
    if (!label || seedLength < 0 || (!seed && seedLength > 0) || !out || outLength <= 0)
        return false;
    // The scan stops one past the limit, so an overlong label counts as 513 and fails the next
    // test without being read to its end.
    const int labelLength = (int)strnlen(label, kTls12MaxLabelAndSeed + 1);
    if (labelLength + seedLength > kTls12MaxLabelAndSeed)
        return false;
    uint8_t joined[kTls12MaxLabelAndSeed];
    std::memcpy(joined, label, (size_t)labelLength);
    // Skipped for an empty seed because the pointer may then be null, which memcpy does not allow
    // even for zero bytes.
    if (seedLength > 0)
        std::memcpy(joined + labelLength, seed, (size_t)seedLength);
    // The secret is not checked above; PHash refuses a null pointer or negative length before it
    // writes output.
    bool ok = PHash(sha384, secret, secretLength, joined, labelLength + seedLength, out, outLength);
    VSecureZero(joined, sizeof(joined));
    return ok;
}

bool VTls12PrfSha256(const uint8_t *secret, int secretLength, const char *label, const uint8_t *seed,
                     int seedLength, uint8_t *out, int outLength) {
    return VTls12Prf(false, secret, secretLength, label, seed, seedLength, out, outLength);
}

bool VTls12PrfSha384(const uint8_t *secret, int secretLength, const char *label, const uint8_t *seed,
                     int seedLength, uint8_t *out, int outLength) {
    return VTls12Prf(true, secret, secretLength, label, seed, seedLength, out, outLength);
}

bool VTls12DeriveMasterSecret(bool sha384, const uint8_t *preMaster, int preMasterLength,
                              const uint8_t *clientRandom, const uint8_t *serverRandom, uint8_t *out48) {
    if (!preMaster || preMasterLength <= 0 || !clientRandom || !serverRandom || !out48)
        return false;
    uint8_t seed[2 * kRandom];
    // Client random first; both ends must use this order or their master secrets differ. The key
    // block uses the opposite one.
    std::memcpy(seed, clientRandom, kRandom);
    std::memcpy(seed + kRandom, serverRandom, kRandom);
    bool ok = VTls12Prf(sha384, preMaster, preMasterLength, "master secret", seed, sizeof(seed), out48,
                        kTls12MasterSecret);
    VSecureZero(seed, sizeof(seed));
    return ok;
}

bool VTls12DeriveKeyBlock(bool sha384, int keyLength, const uint8_t *master, const uint8_t *clientRandom,
                          const uint8_t *serverRandom, uint8_t *outClientKey, uint8_t *outServerKey,
                          uint8_t *outClientIv, uint8_t *outServerIv) {
    if ((keyLength != 16 && keyLength != 32) || !master || !clientRandom || !serverRandom || !outClientKey ||
        !outServerKey || !outClientIv || !outServerIv)
        return false;
    uint8_t seed[2 * kRandom];
    // Server random first, the reverse of the master secret derivation. Swapping them would yield
    // keys the peer does not have.
    std::memcpy(seed, serverRandom, kRandom);
    std::memcpy(seed + kRandom, clientRandom, kRandom);
    uint8_t block[kMaxKeyBlock];
    // 40 bytes for 16-byte keys, 72 for 32-byte keys.
    const int blockLength = 2 * keyLength + 2 * kImplicitIv;
    bool ok = VTls12Prf(sha384, master, kTls12MasterSecret, "key expansion", seed, sizeof(seed), block, blockLength);
    if (ok) {
        // With 16-byte keys the client key is at 0, the server key at 16, the client IV at 32 and
        // the server IV at 36. Nothing is copied out unless the PRF succeeded.
        std::memcpy(outClientKey, block, (size_t)keyLength);
        std::memcpy(outServerKey, block + keyLength, (size_t)keyLength);
        std::memcpy(outClientIv, block + 2 * keyLength, kImplicitIv);
        std::memcpy(outServerIv, block + 2 * keyLength + kImplicitIv, kImplicitIv);
    }
    VSecureZero(block, sizeof(block));
    VSecureZero(seed, sizeof(seed));
    return ok;
}

bool VTls12FinishedVerifyData(bool sha384, const uint8_t *master, const char *label, const uint8_t *handshakeHash,
                              int hashLength, uint8_t *out12) {
    // The hash length is not compared with sha384, so the caller must pass a transcript hash made
    // with the suite's own hash. A null label is refused by VTls12Prf.
    if (!master || !handshakeHash || (hashLength != 32 && hashLength != 48) || !out12)
        return false;
    return VTls12Prf(sha384, master, kTls12MasterSecret, label, handshakeHash, hashLength, out12, kVerifyData);
}

int VTls12SealRecord(const uint8_t *key, int keyLength, const uint8_t *implicitIv, uint64_t sequence,
                     uint8_t contentType, uint16_t version, const uint8_t *plaintext, int length, uint8_t *out) {
    // There is no capacity argument: out must hold length + 24 bytes. An empty plaintext is
    // allowed and yields 24 bytes.
    if (!key || (keyLength != 16 && keyLength != 32) || !implicitIv || !out || length < 0 ||
        length > kMaxPlaintext || (!plaintext && length > 0))
        return -1;
    uint8_t nonce[kNonce];
    std::memcpy(nonce, implicitIv, kImplicitIv);
    // The nonce is the 4-byte IV followed by the sequence number. GCM breaks if a nonce repeats
    // under one key, so the caller must never reuse a sequence number with the same key.
    StoreBe64(nonce + kImplicitIv, sequence);
    uint8_t aad[kAad];
    RecordAad(sequence, contentType, version, length, aad);
    // The receiver cannot rely on knowing this part of the nonce, so it travels in clear before
    // the ciphertext.
    std::memcpy(out, nonce + kImplicitIv, kExplicitNonce);
    bool ok = VAesGcmSeal(key, keyLength, nonce, kNonce, aad, kAad, plaintext, length, out + kExplicitNonce,
                          out + kExplicitNonce + length);
    VSecureZero(nonce, sizeof(nonce));
    return ok ? length + kTls12RecordOverhead : -1;
}

int VTls12OpenRecord(const uint8_t *key, int keyLength, const uint8_t *implicitIv, uint64_t sequence,
                     uint8_t contentType, uint16_t version, const uint8_t *body, int bodyLength, uint8_t *out,
                     int capacity) {
    if (!key || (keyLength != 16 && keyLength != 32) || !implicitIv || !body || !out ||
        bodyLength < kTls12RecordOverhead)
        return -1;
    // The length check above keeps this at zero or more, so a negative capacity is refused as
    // well.
    const int length = bodyLength - kTls12RecordOverhead;
    if (length > kMaxPlaintext || length > capacity)
        return -1;
    uint8_t nonce[kNonce];
    std::memcpy(nonce, implicitIv, kImplicitIv);
    // The nonce half comes from the wire, while the additional data uses the caller's own count. A
    // replayed or reordered record therefore fails its tag even though its nonce is intact.
    std::memcpy(nonce + kImplicitIv, body, kExplicitNonce);
    uint8_t aad[kAad];
    RecordAad(sequence, contentType, version, length, aad);
    // The body splits into 8 nonce bytes, the ciphertext and a 16-byte tag; a 40-byte body has
    // ciphertext at 8 and its tag at 24.
    bool ok = VAesGcmOpen(key, keyLength, nonce, kNonce, aad, kAad, body + kExplicitNonce, length,
                          body + kExplicitNonce + length, out);
    VSecureZero(nonce, sizeof(nonce));
    return ok ? length : -1;
}

int VTls12SealRecordAes128(const uint8_t *key, const uint8_t *implicitIv, uint64_t sequence, uint8_t contentType,
                           uint16_t version, const uint8_t *plaintext, int length, uint8_t *out) {
    return VTls12SealRecord(key, 16, implicitIv, sequence, contentType, version, plaintext, length, out);
}

int VTls12OpenRecordAes128(const uint8_t *key, const uint8_t *implicitIv, uint64_t sequence, uint8_t contentType,
                           uint16_t version, const uint8_t *body, int bodyLength, uint8_t *out, int capacity) {
    return VTls12OpenRecord(key, 16, implicitIv, sequence, contentType, version, body, bodyLength, out, capacity);
}
