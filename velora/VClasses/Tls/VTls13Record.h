// TLS 1.3 record protection (RFC 8446 section 5): one record sealed or opened with the AEAD of the suite, the
// per-record nonce made from the static IV and the 64-bit sequence number, the inner content type behind the
// content, no padding when sealing and any zero padding accepted when opening. The caller keeps the sequence
// numbers and refuses the value 2^64 - 1. Stateless; any thread.
#pragma once

#include <cstdint>

// Record limits.
inline constexpr int kTlsRecordHeader = 5;
inline constexpr int kTlsMaxPlaintext = 16384;
inline constexpr int kTlsAeadTag = 16;
// kTls13MaxProtected: the largest length field of a protected record (16384 + 256 of expansion).
inline constexpr int kTls13MaxProtected = 16640;
// kTls13RecordOverhead: header, inner type byte and tag.
inline constexpr int kTls13RecordOverhead = kTlsRecordHeader + 1 + kTlsAeadTag;

// Content types.
inline constexpr uint8_t kTlsContentChangeCipherSpec = 20;
inline constexpr uint8_t kTlsContentAlert = 21;
inline constexpr uint8_t kTlsContentHandshake = 22;
inline constexpr uint8_t kTlsContentApplicationData = 23;

// VTls13RecordNonce writes the 12-byte |iv| with its last eight bytes XORed with |sequence| (big-endian).
void VTls13RecordNonce(const uint8_t *iv, uint64_t sequence, uint8_t *out);

// Sealing: |content| (0 to 16384 bytes; may be null when empty) with |innerType| becomes one protected record
// of |length| + 22 bytes at |outRecord| (header 17 03 03, ciphertext, tag), its length in |outLength|. The
// inner plaintext is built in the output and encrypted in place, so |outRecord| must not overlap |content|
// (asserted). False for a missing pointer or a content above 16384 bytes; nothing is guaranteed in the output
// then.
bool VTls13SealRecordAes128Gcm(const uint8_t *key, const uint8_t *iv, uint64_t sequence, uint8_t innerType,
                               const uint8_t *content, int length, uint8_t *outRecord, int *outLength);
bool VTls13SealRecordAes256Gcm(const uint8_t *key, const uint8_t *iv, uint64_t sequence, uint8_t innerType,
                               const uint8_t *content, int length, uint8_t *outRecord, int *outLength);
// VTls13SealRecord seals with ChaCha20-Poly1305 (32-byte key).
bool VTls13SealRecord(const uint8_t *key, const uint8_t *iv, uint64_t sequence, uint8_t innerType,
                      const uint8_t *content, int length, uint8_t *outRecord, int *outLength);

// Opening: |record| (header included, |recordLength| bytes) must be an application_data record whose length
// field is the rest of the record, 17 to 16640 bytes. The tag is checked before anything is decrypted; the
// content (at most 16384 bytes, so |outContent| needs that much room) and the inner type (21, 22 or 23) are
// answered. False for a bad header, a failed tag, an all-zero inner plaintext, another inner type, a content
// above 16384 bytes or a failed allocation; the output then holds nothing of the record.
bool VTls13OpenRecordAes128Gcm(const uint8_t *key, const uint8_t *iv, uint64_t sequence, const uint8_t *record,
                               int recordLength, uint8_t *outContent, int *outContentLength, uint8_t *outType);
bool VTls13OpenRecordAes256Gcm(const uint8_t *key, const uint8_t *iv, uint64_t sequence, const uint8_t *record,
                               int recordLength, uint8_t *outContent, int *outContentLength, uint8_t *outType);
// VTls13OpenRecord opens with ChaCha20-Poly1305.
bool VTls13OpenRecord(const uint8_t *key, const uint8_t *iv, uint64_t sequence, const uint8_t *record,
                      int recordLength, uint8_t *outContent, int *outContentLength, uint8_t *outType);
