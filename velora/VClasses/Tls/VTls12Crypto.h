// TLS 1.2 key derivation and record protection for the four AES-GCM suites: the PRF of RFC 5246 section 5
// (P_SHA256 or P_SHA384), the master secret, the key block, Finished verify_data, and one record sealed or
// opened as RFC 5288 lays it out (explicit nonce = sequence number; additional data = sequence number, type,
// version, length). No allocation; every intermediate is wiped. Stateless; any thread.
#pragma once

#include <cstdint>

// kTls12MaxLabelAndSeed bounds label and seed together (the PRF works in a fixed stack area).
inline constexpr int kTls12MaxLabelAndSeed = 512;
// kTls12MasterSecret is the length of the master secret.
inline constexpr int kTls12MasterSecret = 48;
// kTls12RecordOverhead: explicit nonce (8) and tag (16).
inline constexpr int kTls12RecordOverhead = 24;

// VTlsPHashSha256 writes |outLength| bytes of P_SHA256(secret, seed) to |out|; false (output untouched) for a
// missing pointer, a negative length or an empty output.
bool VTlsPHashSha256(const uint8_t *secret, int secretLength, const uint8_t *seed, int seedLength, uint8_t *out,
                     int outLength);
bool VTlsPHashSha384(const uint8_t *secret, int secretLength, const uint8_t *seed, int seedLength, uint8_t *out,
                     int outLength);

// VTls12Prf writes PRF(secret, label, seed) = P_hash(secret, label || seed) to |out|, SHA-384 when |sha384|.
// |label| is NUL-terminated text (without its terminator in the PRF). False, with the output untouched, for
// missing arguments or a label and seed longer than 512 bytes together.
bool VTls12Prf(bool sha384, const uint8_t *secret, int secretLength, const char *label, const uint8_t *seed,
               int seedLength, uint8_t *out, int outLength);
bool VTls12PrfSha256(const uint8_t *secret, int secretLength, const char *label, const uint8_t *seed,
                     int seedLength, uint8_t *out, int outLength);
bool VTls12PrfSha384(const uint8_t *secret, int secretLength, const char *label, const uint8_t *seed,
                     int seedLength, uint8_t *out, int outLength);

// VTls12DeriveMasterSecret: PRF(pre-master, "master secret", client random || server random) to 48 bytes.
// The randoms are 32 bytes each. False, output untouched, on bad arguments.
bool VTls12DeriveMasterSecret(bool sha384, const uint8_t *preMaster, int preMasterLength,
                              const uint8_t *clientRandom, const uint8_t *serverRandom, uint8_t *out48);

// VTls12DeriveKeyBlock: PRF(master, "key expansion", server random || client random) to 2 * keyLength + 8
// bytes, split into client key, server key, client IV (4) and server IV (4). |keyLength| is 16 or 32; false,
// outputs untouched, otherwise.
bool VTls12DeriveKeyBlock(bool sha384, int keyLength, const uint8_t *master, const uint8_t *clientRandom,
                          const uint8_t *serverRandom, uint8_t *outClientKey, uint8_t *outServerKey,
                          uint8_t *outClientIv, uint8_t *outServerIv);

// VTls12FinishedVerifyData: PRF(master, label, handshake hash) to 12 bytes ("client finished" or
// "server finished"; a hash of 32 or 48 bytes).
bool VTls12FinishedVerifyData(bool sha384, const uint8_t *master, const char *label, const uint8_t *handshakeHash,
                              int hashLength, uint8_t *out12);

// VTls12SealRecord seals |length| bytes (at most 16384) into |out|: explicit nonce (the sequence number, 8
// bytes), ciphertext, tag; answers length + 24, or -1 for a key length other than 16 or 32, an oversize
// plaintext or a missing pointer. The 5-byte record header is the caller's.
int VTls12SealRecord(const uint8_t *key, int keyLength, const uint8_t *implicitIv, uint64_t sequence,
                     uint8_t contentType, uint16_t version, const uint8_t *plaintext, int length, uint8_t *out);

// VTls12OpenRecord opens a record body (explicit nonce, ciphertext, tag) with the receiver's own |sequence| in
// the additional data and the peer's explicit nonce in the nonce; answers the plaintext length (body - 24, at
// most 16384 and at most |capacity|) or -1 for bad arguments or a failed tag.
int VTls12OpenRecord(const uint8_t *key, int keyLength, const uint8_t *implicitIv, uint64_t sequence,
                     uint8_t contentType, uint16_t version, const uint8_t *body, int bodyLength, uint8_t *out,
                     int capacity);

// VTls12SealRecordAes128 and VTls12OpenRecordAes128: the 16-byte-key cases.
int VTls12SealRecordAes128(const uint8_t *key, const uint8_t *implicitIv, uint64_t sequence, uint8_t contentType,
                           uint16_t version, const uint8_t *plaintext, int length, uint8_t *out);
int VTls12OpenRecordAes128(const uint8_t *key, const uint8_t *implicitIv, uint64_t sequence, uint8_t contentType,
                           uint16_t version, const uint8_t *body, int bodyLength, uint8_t *out, int capacity);
