// The TLS 1.3 key schedule of the client (RFC 8446 section 7.1): HKDF-Expand-Label and Derive-Secret, the
// early, handshake, master and resumption secrets, traffic keys and IVs, Finished values, PSK binders, ticket
// PSKs and updated traffic secrets, each as a SHA-256 and a SHA-384 member (HashLen 32 or 48); and the
// transcript hash context the handshakes finish into a digest. The suite picks the member: SHA-384 for 0x1302,
// SHA-256 for 0x1301 and 0x1303. Every intermediate secret is wiped before a function returns. Stateless; any
// thread.
#pragma once

#include <cstdint>

#include "velora/VClasses/Crypto/Symmetric/VSha256.h"
#include "velora/VClasses/Crypto/Symmetric/VSha512.h"

// kTls13MaxLabel bounds a label (the full "tls13 " label must fit its one length byte).
inline constexpr int kTls13MaxLabel = 249;
// kTls13MaxContext bounds the context of HKDF-Expand-Label (one length byte).
inline constexpr int kTls13MaxContext = 255;

// Transcript hash.

// VTlsTranscript is a transcript hash context: |hashLength| 32 feeds the SHA-256 context, 48 the SHA-384 one.
struct VTlsTranscript {
    VSha256Context sha256;
    VSha512Context sha384;
    int32_t hashLength;

    // VTlsTranscript::Start begins an empty transcript for a hash length of 32 or 48 (anything else is 32).
    void Start(int length);
    // VTlsTranscript::Add feeds |length| bytes; empty or missing data does nothing.
    void Add(const uint8_t *data, int length);
    // VTlsTranscript::Final writes the HashLen digest to |out| in standard byte order and wipes the contexts.
    void Final(uint8_t *out);
};

// HKDF-Expand-Label and Derive-Secret.

// VTls13HkdfLabel writes HkdfLabel (u16 length, u8 label length, "tls13 " + label, u8 context length, context)
// to |out| (at least 10 + label + context bytes) and answers its length, or -1 for a label of 0 or more than
// 249 bytes, a context above 255 bytes, or a missing pointer (the context may be null only when empty).
int VTls13HkdfLabel(int length, const char *label, const uint8_t *context, int contextLength, uint8_t *out);

// VTls13ExpandLabelSha256 writes HKDF-Expand-Label(secret, label, context, outLength) (1 to 8160 bytes); the
// secret is 32 bytes. False with |out| zeroed on any refusal.
bool VTls13ExpandLabelSha256(const uint8_t *secret, const char *label, const uint8_t *context, int contextLength,
                             uint8_t *out, int outLength);
// VTls13ExpandLabelSha384: a 48-byte secret, 1 to 12240 bytes out.
bool VTls13ExpandLabelSha384(const uint8_t *secret, const char *label, const uint8_t *context, int contextLength,
                             uint8_t *out, int outLength);

// VTls13DeriveSecret writes Derive-Secret(secret, label, messages) = HKDF-Expand-Label(secret, label,
// |transcriptHash|, 32) for a transcript hash of |hashLength| bytes.
bool VTls13DeriveSecret(const uint8_t *secret, const char *label, const uint8_t *transcriptHash, int hashLength,
                        uint8_t *out);
bool VTls13DeriveSecretSha384(const uint8_t *secret, const char *label, const uint8_t *transcriptHash,
                              int hashLength, uint8_t *out);

// Secrets of the schedule. |out| is HashLen bytes.

// VTls13EarlySecretSha256: HKDF-Extract(zeros, PSK), HashLen zeros standing for a missing PSK.
bool VTls13EarlySecretSha256(const uint8_t *psk, int pskLength, uint8_t *out);
bool VTls13EarlySecretSha384(const uint8_t *psk, int pskLength, uint8_t *out);
// VTls13HandshakeSecretSha256: HKDF-Extract(Derive-Secret(early, "derived", ""), shared secret).
bool VTls13HandshakeSecretSha256(const uint8_t *early, const uint8_t *shared, int sharedLength, uint8_t *out);
bool VTls13HandshakeSecretSha384(const uint8_t *early, const uint8_t *shared, int sharedLength, uint8_t *out);
// VTls13MasterSecretSha256: HKDF-Extract(Derive-Secret(handshake, "derived", ""), zeros).
bool VTls13MasterSecretSha256(const uint8_t *handshake, uint8_t *out);
bool VTls13MasterSecretSha384(const uint8_t *handshake, uint8_t *out);
// VTls13TrafficKeySha256 writes the "key" (|keyLength| bytes, 16 or 32) and "iv" (12 bytes) of a traffic secret.
bool VTls13TrafficKeySha256(const uint8_t *secret, int keyLength, uint8_t *outKey, uint8_t *outIv);
bool VTls13TrafficKeySha384(const uint8_t *secret, int keyLength, uint8_t *outKey, uint8_t *outIv);
// VTls13FinishedKeySha256: HKDF-Expand-Label(secret, "finished", "", HashLen).
bool VTls13FinishedKeySha256(const uint8_t *secret, uint8_t *out);
bool VTls13FinishedKeySha384(const uint8_t *secret, uint8_t *out);
// VTls13FinishedSha256: verify_data = HMAC(finished key of |baseSecret|, transcript hash).
bool VTls13FinishedSha256(const uint8_t *baseSecret, const uint8_t *transcriptHash, uint8_t *out);
bool VTls13FinishedSha384(const uint8_t *baseSecret, const uint8_t *transcriptHash, uint8_t *out);
// VTls13CheckFinishedSha256: true only when |received| is HashLen bytes equal (constant time) to verify_data.
bool VTls13CheckFinishedSha256(const uint8_t *baseSecret, const uint8_t *transcriptHash, const uint8_t *received,
                               int length);
bool VTls13CheckFinishedSha384(const uint8_t *baseSecret, const uint8_t *transcriptHash, const uint8_t *received,
                               int length);
// VTls13BinderKeySha256: Derive-Secret(early, "res binder", "").
bool VTls13BinderKeySha256(const uint8_t *early, uint8_t *out);
bool VTls13BinderKeySha384(const uint8_t *early, uint8_t *out);
// VTls13BinderSha256: HMAC(finished key of the binder key, hash of the partial ClientHello).
bool VTls13BinderSha256(const uint8_t *binderKey, const uint8_t *partialHash, uint8_t *out);
bool VTls13BinderSha384(const uint8_t *binderKey, const uint8_t *partialHash, uint8_t *out);
// VTls13ResumptionMasterSha256: Derive-Secret(master, "res master", transcript hash).
bool VTls13ResumptionMasterSha256(const uint8_t *master, const uint8_t *transcriptHash, uint8_t *out);
bool VTls13ResumptionMasterSha384(const uint8_t *master, const uint8_t *transcriptHash, uint8_t *out);
// VTls13TicketPskSha256: HKDF-Expand-Label(resumption master, "resumption", nonce, HashLen).
bool VTls13TicketPskSha256(const uint8_t *resumptionMaster, const uint8_t *nonce, int nonceLength, uint8_t *out);
bool VTls13TicketPskSha384(const uint8_t *resumptionMaster, const uint8_t *nonce, int nonceLength, uint8_t *out);
// VTls13NextTrafficSecretSha256: HKDF-Expand-Label(secret, "traffic upd", "", HashLen).
bool VTls13NextTrafficSecretSha256(const uint8_t *secret, uint8_t *out);
bool VTls13NextTrafficSecretSha384(const uint8_t *secret, uint8_t *out);
// VTls13HelloHashSha256: the hash of the ClientHello and ServerHello messages concatenated.
bool VTls13HelloHashSha256(const uint8_t *clientHello, int clientLength, const uint8_t *serverHello,
                           int serverLength, uint8_t *out);
bool VTls13HelloHashSha384(const uint8_t *clientHello, int clientLength, const uint8_t *serverHello,
                           int serverLength, uint8_t *out);

// VTls13DeriveAppSecrets derives, for |suite| 0x1301 (SHA-256, 16-byte keys), 0x1303 (SHA-256, 32-byte keys)
// or 0x1302 (SHA-384, 32-byte keys), the master secret and the client and server application traffic
// secrets with their keys and IVs from the handshake secret and the transcript hash through the server
// Finished. Another suite answers false at once with the outputs untouched; a failed derivation zeroes all
// seven outputs (48, 48, 48, 32, 12, 32 and 12 bytes).
bool VTls13DeriveAppSecrets(int suite, const uint8_t *handshakeSecret, const uint8_t *transcriptHash,
                            uint8_t *outMaster, uint8_t *outClientSecret, uint8_t *outServerSecret,
                            uint8_t *outClientKey, uint8_t *outClientIv, uint8_t *outServerKey,
                            uint8_t *outServerIv);
