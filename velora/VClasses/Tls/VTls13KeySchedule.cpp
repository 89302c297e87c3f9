// TLS 1.3 key schedule and transcript hash; see VTls13KeySchedule.h.
#include "velora/VClasses/Tls/VTls13KeySchedule.h"

#include <cstring>

#include "velora/VClasses/Crypto/Symmetric/VCryptoBase.h"
#include "velora/VClasses/Crypto/Symmetric/VHmac.h"
#include "velora/VClasses/Tls/VHkdf.h"
#include "velora/VClasses/Tls/VX509Cert.h"

namespace {

// Sized for SHA-384, the larger of the two digests, so one stack buffer serves either hash; with
// SHA-256 only the first 32 bytes are used.
constexpr int kMaxHash = 48;
constexpr int kIvLength = 12;
// kLabelPrefix is prepended to every label.
constexpr char kLabelPrefix[] = "tls13 ";
// Counts the six characters without the terminating NUL; sizeof(kLabelPrefix) would give 7 and put
// a stray zero byte into each label.
constexpr int kLabelPrefixLength = 6;
// kMaxHkdfLabel: 2 + 1 + 6 + 249 + 1 + 255.
constexpr int kMaxHkdfLabel = 514;

// Hash names one member of the schedule.
struct Hash {
    bool sha384;
    // This one value serves as digest size, secret size, salt size and HMAC key size throughout
    // the schedule.
    int Length() const { return sha384 ? 48 : 32; }
};

constexpr Hash kSha256 = {false};
constexpr Hash kSha384 = {true};

void Digest(Hash hash, const uint8_t *data, int length, uint8_t *out) {
    if (hash.sha384)
        VX509Sha384Digest(data, length, out);
    else
        VSha256(data, length, out);
}

// There is no key length parameter: exactly 48 or 32 bytes are read from the key, so a caller must
// pass a full HashLen key.
void Mac(Hash hash, const uint8_t *key, const uint8_t *data, int length, uint8_t *out) {
    if (hash.sha384)
        VHmacSha384(key, 48, data, length, out);
    else
        VHmacSha256(key, 32, data, length, out);
}

// The labelled outputs of this file, from keys and IVs to Finished keys and ticket PSKs, come
// through here. A missing buffer or a length below 1 returns before anything is written, since
// there is nothing valid to zero.
bool ExpandLabel(Hash hash, const uint8_t *secret, const char *label, const uint8_t *context, int contextLength,
                 uint8_t *out, int outLength) {
    if (!out || outLength <= 0)
        return false;
    uint8_t info[kMaxHkdfLabel];
    // HKDF-Expand counts its blocks in one byte, so it can give at most 255 x HashLen bytes: 255 x
    // 32 = 8160 or 255 x 48 = 12240. A null secret or an excess length becomes -1 here, which
    // stops the next step from reaching the expand call.
    int infoLength = secret && outLength <= 255 * hash.Length()
                         ? VTls13HkdfLabel(outLength, label, context, contextLength, info)
                         : -1;
    bool ok = infoLength > 0 &&
              (hash.sha384 ? VHkdfExpandSha384(secret, info, infoLength, out, outLength)
                           : VHkdfExpandSha256(secret, info, infoLength, out, outLength));
    // Zeroing keeps stale or partly written bytes from being used as a key by a caller that
    // ignores the result.
    if (!ok)
        VSecureZero(out, (size_t)outLength);
    VSecureZero(info, sizeof(info));
    return ok;
}

// Two lengths are in play: hashLength is the size of the context that goes into the label, while
// the output size always follows the hash. They are not compared with each other.
bool DeriveSecret(Hash hash, const uint8_t *secret, const char *label, const uint8_t *transcriptHash,
                  int hashLength, uint8_t *out) {
    if (!transcriptHash || hashLength <= 0)
        return false;
    return ExpandLabel(hash, secret, label, transcriptHash, hashLength, out, hash.Length());
}

// DeriveEmpty is Derive-Secret over the empty transcript.
bool DeriveEmpty(Hash hash, const uint8_t *secret, const char *label, uint8_t *out) {
    uint8_t empty[kMaxHash];
    // The hash of zero bytes is a full-length, non-zero digest, so the context passed on is 32 or
    // 48 bytes long. Passing an empty context instead would derive a different secret.
    Digest(hash, nullptr, 0, empty);
    bool ok = DeriveSecret(hash, secret, label, empty, hash.Length(), out);
    VSecureZero(empty, sizeof(empty));
    return ok;
}

bool Extract(Hash hash, const uint8_t *salt, const uint8_t *ikm, int ikmLength, uint8_t *out) {
    return hash.sha384 ? VHkdfExtractSha384(salt, 48, ikm, ikmLength, out)
                       : VHkdfExtractSha256(salt, 32, ikm, ikmLength, out);
}

// Starts the chain: the result feeds NextStage for the handshake secret and DeriveEmpty for the
// binder key.
bool EarlySecret(Hash hash, const uint8_t *psk, int pskLength, uint8_t *out) {
    // The same zero block acts as the salt in every case and as the input key when there is no
    // PSK.
    uint8_t zeros[kMaxHash] = {};
    if (!out || pskLength < 0 || (!psk && pskLength > 0))
        return false;
    // A non-null pointer with length 0 counts as no PSK too. The substitute is HashLen zeros, 32
    // or 48, not an empty input.
    if (!psk || pskLength == 0) {
        psk = zeros;
        pskLength = hash.Length();
    }
    return Extract(hash, zeros, psk, pskLength, out);
}

// NextStage is HKDF-Extract(Derive-Secret(previous, "derived", ""), ikm): the step from early to handshake
// secret and from handshake to master secret.
bool NextStage(Hash hash, const uint8_t *previous, const uint8_t *ikm, int ikmLength, uint8_t *out) {
    if (!previous || !out)
        return false;
    uint8_t salt[kMaxHash];
    // The previous secret is read only while the salt is made, before anything goes to the output.
    // The short circuit keeps Extract from running on a salt that was not derived.
    bool ok = DeriveEmpty(hash, previous, "derived", salt) && Extract(hash, salt, ikm, ikmLength, out);
    if (!ok)
        VSecureZero(out, (size_t)hash.Length());
    VSecureZero(salt, sizeof(salt));
    return ok;
}

// An empty shared secret is refused before NextStage, so the output is left as it was; a failure
// inside NextStage zeroes it instead.
bool HandshakeSecret(Hash hash, const uint8_t *early, const uint8_t *shared, int sharedLength, uint8_t *out) {
    if (!shared || sharedLength <= 0)
        return false;
    return NextStage(hash, early, shared, sharedLength, out);
}

bool MasterSecret(Hash hash, const uint8_t *handshake, uint8_t *out) {
    // No new key material enters at this last stage, so HashLen zeros take the place of the shared
    // secret.
    uint8_t zeros[kMaxHash] = {};
    return NextStage(hash, handshake, zeros, hash.Length(), out);
}

bool TrafficKey(Hash hash, const uint8_t *secret, int keyLength, uint8_t *outKey, uint8_t *outIv) {
    if (keyLength != 16 && keyLength != 32)
        return false;
    // Key and IV come from the same secret and are kept apart by their labels. The output length
    // is also part of the label data, so a 16-byte key is not a prefix of the 32-byte key of the
    // same secret.
    return ExpandLabel(hash, secret, "key", nullptr, 0, outKey, keyLength) &&
           ExpandLabel(hash, secret, "iv", nullptr, 0, outIv, kIvLength);
}

// Finished is HMAC(HKDF-Expand-Label(base, "finished", "", HashLen), hash).
bool Finished(Hash hash, const uint8_t *base, const uint8_t *transcriptHash, uint8_t *out) {
    if (!transcriptHash || !out)
        return false;
    uint8_t key[kMaxHash];
    // The base secret never keys the HMAC directly; a separate key is expanded from it. A null
    // base is refused inside ExpandLabel, and then the output is not written.
    bool ok = ExpandLabel(hash, base, "finished", nullptr, 0, key, hash.Length());
    if (ok)
        Mac(hash, key, transcriptHash, hash.Length(), out);
    VSecureZero(key, sizeof(key));
    return ok;
}

bool CheckFinished(Hash hash, const uint8_t *base, const uint8_t *transcriptHash, const uint8_t *received,
                   int length) {
    // The length is settled first because the comparison reads that many bytes from a 48-byte
    // buffer; a short or long value is a mismatch, never a prefix match.
    if (!received || length != hash.Length())
        return false;
    uint8_t expected[kMaxHash];
    bool ok = Finished(hash, base, transcriptHash, expected) && VConstTimeEqual(expected, received, length) == 1;
    // The expected value is itself a valid Finished value, so it is wiped whether or not the
    // comparison succeeded.
    VSecureZero(expected, sizeof(expected));
    return ok;
}

bool HelloHash(Hash hash, const uint8_t *clientHello, int clientLength, const uint8_t *serverHello,
               int serverLength, uint8_t *out) {
    if (!out || !clientHello || clientLength <= 0 || !serverHello || serverLength <= 0)
        return false;
    // The two messages are fed back to back with nothing added between them, so the caller's bytes
    // must already be exactly what the transcript covers.
    VTlsTranscript transcript;
    transcript.Start(hash.Length());
    transcript.Add(clientHello, clientLength);
    transcript.Add(serverHello, serverLength);
    transcript.Final(out);
    return true;
}

} // namespace

// Must run before Add and Final, which pick their context by the hashLength stored here. Only the
// chosen context is initialised.
void VTlsTranscript::Start(int length) {
    hashLength = length == 48 ? 48 : 32;
    if (hashLength == 48)
        VSha384Init(&sha384);
    else
        VSha256Init(&sha256);
}

void VTlsTranscript::Add(const uint8_t *data, int length) {
    if (!data || length <= 0)
        return;
    // SHA-384 shares the SHA-512 compression and context; it differs in its initial values, set in
    // Start, and in the shortened digest taken in Final.
    if (hashLength == 48)
        VSha512Update(&sha384, data, length);
    else
        VSha256Update(&sha256, data, length);
}

// Ends the transcript: after the wipe, Start is needed before the context can take data again.
void VTlsTranscript::Final(uint8_t *out) {
    if (!out)
        return;
    if (hashLength == 48) {
        VSha512Final(&sha384);
        VSha512GetDigest(&sha384, out, 48);
        VSha512Wipe(&sha384);
        return;
    }
    VSha256Final(&sha256);
    // The digest is copied straight out of the state, which relies on VSha256Final leaving it in
    // output byte order.
    std::memcpy(out, sha256.state, 32);
    VSecureZero(&sha256, sizeof(sha256));
}

// The output has no capacity parameter, so the caller must size it; ExpandLabel uses kMaxHkdfLabel
// for the largest case. For length 16, label "key" and no context the bytes are 00 10, 09, "tls13
// key", 00: 2 + 1 + 9 + 1 = 13.
int VTls13HkdfLabel(int length, const char *label, const uint8_t *context, int contextLength, uint8_t *out) {
    if (!label || !out || length < 0 || length > 0xFFFF || contextLength < 0 || contextLength > kTls13MaxContext ||
        (!context && contextLength > 0))
        return -1;
    // The scan stops after 250 bytes, enough to tell an overlong label from one of 249. With the
    // prefix, 249 + 6 = 255 just fits the length byte.
    int labelLength = (int)strnlen(label, kTls13MaxLabel + 1);
    if (labelLength < 1 || labelLength > kTls13MaxLabel)
        return -1;
    int at = 0;
    out[at++] = (uint8_t)(length >> 8);
    out[at++] = (uint8_t)length;
    out[at++] = (uint8_t)(kLabelPrefixLength + labelLength);
    std::memcpy(out + at, kLabelPrefix, kLabelPrefixLength);
    at += kLabelPrefixLength;
    std::memcpy(out + at, label, (size_t)labelLength);
    at += labelLength;
    // The context length byte is written even when it is 0; leaving it out would change the
    // derived bytes.
    out[at++] = (uint8_t)contextLength;
    if (contextLength > 0)
        std::memcpy(out + at, context, (size_t)contextLength);
    return at + contextLength;
}

bool VTls13ExpandLabelSha256(const uint8_t *secret, const char *label, const uint8_t *context, int contextLength,
                             uint8_t *out, int outLength) {
    return ExpandLabel(kSha256, secret, label, context, contextLength, out, outLength);
}

bool VTls13ExpandLabelSha384(const uint8_t *secret, const char *label, const uint8_t *context, int contextLength,
                             uint8_t *out, int outLength) {
    return ExpandLabel(kSha384, secret, label, context, contextLength, out, outLength);
}

// The member without a suffix is the SHA-256 one.
bool VTls13DeriveSecret(const uint8_t *secret, const char *label, const uint8_t *transcriptHash, int hashLength,
                        uint8_t *out) {
    return DeriveSecret(kSha256, secret, label, transcriptHash, hashLength, out);
}

bool VTls13DeriveSecretSha384(const uint8_t *secret, const char *label, const uint8_t *transcriptHash,
                              int hashLength, uint8_t *out) {
    return DeriveSecret(kSha384, secret, label, transcriptHash, hashLength, out);
}

bool VTls13EarlySecretSha256(const uint8_t *psk, int pskLength, uint8_t *out) {
    return EarlySecret(kSha256, psk, pskLength, out);
}

bool VTls13EarlySecretSha384(const uint8_t *psk, int pskLength, uint8_t *out) {
    return EarlySecret(kSha384, psk, pskLength, out);
}

bool VTls13HandshakeSecretSha256(const uint8_t *early, const uint8_t *shared, int sharedLength, uint8_t *out) {
    return HandshakeSecret(kSha256, early, shared, sharedLength, out);
}

bool VTls13HandshakeSecretSha384(const uint8_t *early, const uint8_t *shared, int sharedLength, uint8_t *out) {
    return HandshakeSecret(kSha384, early, shared, sharedLength, out);
}

bool VTls13MasterSecretSha256(const uint8_t *handshake, uint8_t *out) {
    return MasterSecret(kSha256, handshake, out);
}

bool VTls13MasterSecretSha384(const uint8_t *handshake, uint8_t *out) {
    return MasterSecret(kSha384, handshake, out);
}

bool VTls13TrafficKeySha256(const uint8_t *secret, int keyLength, uint8_t *outKey, uint8_t *outIv) {
    return TrafficKey(kSha256, secret, keyLength, outKey, outIv);
}

bool VTls13TrafficKeySha384(const uint8_t *secret, int keyLength, uint8_t *outKey, uint8_t *outIv) {
    return TrafficKey(kSha384, secret, keyLength, outKey, outIv);
}

// Gives the same key that Finished expands internally and wipes.
bool VTls13FinishedKeySha256(const uint8_t *secret, uint8_t *out) {
    return ExpandLabel(kSha256, secret, "finished", nullptr, 0, out, 32);
}

bool VTls13FinishedKeySha384(const uint8_t *secret, uint8_t *out) {
    return ExpandLabel(kSha384, secret, "finished", nullptr, 0, out, 48);
}

// Takes the base secret, not the output of VTls13FinishedKeySha256; passing that key would expand
// it a second time and give another value.
bool VTls13FinishedSha256(const uint8_t *baseSecret, const uint8_t *transcriptHash, uint8_t *out) {
    return Finished(kSha256, baseSecret, transcriptHash, out);
}

bool VTls13FinishedSha384(const uint8_t *baseSecret, const uint8_t *transcriptHash, uint8_t *out) {
    return Finished(kSha384, baseSecret, transcriptHash, out);
}

bool VTls13CheckFinishedSha256(const uint8_t *baseSecret, const uint8_t *transcriptHash, const uint8_t *received,
                               int length) {
    return CheckFinished(kSha256, baseSecret, transcriptHash, received, length);
}

bool VTls13CheckFinishedSha384(const uint8_t *baseSecret, const uint8_t *transcriptHash, const uint8_t *received,
                               int length) {
    return CheckFinished(kSha384, baseSecret, transcriptHash, received, length);
}

bool VTls13BinderKeySha256(const uint8_t *early, uint8_t *out) {
    return DeriveEmpty(kSha256, early, "res binder", out);
}

bool VTls13BinderKeySha384(const uint8_t *early, uint8_t *out) {
    return DeriveEmpty(kSha384, early, "res binder", out);
}

// A binder is computed exactly like a Finished value, with the binder key as base secret; the
// partial hash is read as 32 bytes.
bool VTls13BinderSha256(const uint8_t *binderKey, const uint8_t *partialHash, uint8_t *out) {
    return Finished(kSha256, binderKey, partialHash, out);
}

bool VTls13BinderSha384(const uint8_t *binderKey, const uint8_t *partialHash, uint8_t *out) {
    return Finished(kSha384, binderKey, partialHash, out);
}

// The hash length is fixed here, so the transcript hash must hold a full 32 bytes.
bool VTls13ResumptionMasterSha256(const uint8_t *master, const uint8_t *transcriptHash, uint8_t *out) {
    return DeriveSecret(kSha256, master, "res master", transcriptHash, 32, out);
}

bool VTls13ResumptionMasterSha384(const uint8_t *master, const uint8_t *transcriptHash, uint8_t *out) {
    return DeriveSecret(kSha384, master, "res master", transcriptHash, 48, out);
}

// The nonce is the label context: different nonces give different PSKs from one resumption master.
// It may be empty and can be at most 255 bytes.
bool VTls13TicketPskSha256(const uint8_t *resumptionMaster, const uint8_t *nonce, int nonceLength, uint8_t *out) {
    return ExpandLabel(kSha256, resumptionMaster, "resumption", nonce, nonceLength, out, 32);
}

bool VTls13TicketPskSha384(const uint8_t *resumptionMaster, const uint8_t *nonce, int nonceLength, uint8_t *out) {
    return ExpandLabel(kSha384, resumptionMaster, "resumption", nonce, nonceLength, out, 48);
}

// Moves a traffic secret one generation on. Only the secret is produced; the matching key and IV
// need a traffic key call on the result.
bool VTls13NextTrafficSecretSha256(const uint8_t *secret, uint8_t *out) {
    return ExpandLabel(kSha256, secret, "traffic upd", nullptr, 0, out, 32);
}

bool VTls13NextTrafficSecretSha384(const uint8_t *secret, uint8_t *out) {
    return ExpandLabel(kSha384, secret, "traffic upd", nullptr, 0, out, 48);
}

bool VTls13HelloHashSha256(const uint8_t *clientHello, int clientLength, const uint8_t *serverHello,
                           int serverLength, uint8_t *out) {
    return HelloHash(kSha256, clientHello, clientLength, serverHello, serverLength, out);
}

bool VTls13HelloHashSha384(const uint8_t *clientHello, int clientLength, const uint8_t *serverHello,
                           int serverLength, uint8_t *out) {
    return HelloHash(kSha384, clientHello, clientLength, serverHello, serverLength, out);
}

bool VTls13DeriveAppSecrets(int suite, const uint8_t *handshakeSecret, const uint8_t *transcriptHash,
                            uint8_t *outMaster, uint8_t *outClientSecret, uint8_t *outServerSecret,
                            uint8_t *outClientKey, uint8_t *outClientIv, uint8_t *outServerKey,
                            uint8_t *outServerIv) {
    if (suite != 0x1301 && suite != 0x1302 && suite != 0x1303)
        return false;
    // Checked apart from the inputs because the failure path writes through all seven pointers. A
    // null input secret or hash, by contrast, goes through that path and zeroes the outputs.
    if (!outMaster || !outClientSecret || !outServerSecret || !outClientKey || !outClientIv || !outServerKey ||
        !outServerIv)
        return false;
    // Hash and key length are chosen separately: 0x1303 pairs SHA-256 with a 32-byte key, so
    // neither can be worked out from the other.
    Hash hash = suite == 0x1302 ? kSha384 : kSha256;
    int keyLength = suite == 0x1301 ? 16 : 32;
    // The order matters: the master secret written first is the input of both traffic secrets, and
    // each of these is the input of its own key and IV. The first failure stops the chain.
    bool ok = handshakeSecret && transcriptHash && MasterSecret(hash, handshakeSecret, outMaster) &&
              DeriveSecret(hash, outMaster, "c ap traffic", transcriptHash, hash.Length(), outClientSecret) &&
              DeriveSecret(hash, outMaster, "s ap traffic", transcriptHash, hash.Length(), outServerSecret) &&
              TrafficKey(hash, outClientSecret, keyLength, outClientKey, outClientIv) &&
              TrafficKey(hash, outServerSecret, keyLength, outServerKey, outServerIv);
    if (!ok) {
        // The wipe uses the largest sizes whatever the suite, so even for 0x1301 the secret
        // buffers must hold 48 bytes and the key buffers 32, although success there needs only 32
        // and 16.
        VSecureZero(outMaster, 48);
        VSecureZero(outClientSecret, 48);
        VSecureZero(outServerSecret, 48);
        VSecureZero(outClientKey, 32);
        VSecureZero(outClientIv, kIvLength);
        VSecureZero(outServerKey, 32);
        VSecureZero(outServerIv, kIvLength);
    }
    return ok;
}
