// AES in Galois/Counter Mode (NIST SP 800-38D) with a 16-byte tag, for 16-, 24- and 32-byte keys and IVs of
// any positive length. Stateless: every call expands the key, derives the hash subkey (and, with the
// carry-less multiply instruction, its powers), does its work and wipes all of it before returning. GHASH
// runs on the carry-less multiply instruction or on a constant-time portable multiplication; both give the
// same bytes.
//
// A seal's result must never be ignored (the compiler warns when it is): when it is false the ciphertext is
// unwritten and the tag is zero, and the save or record that needed it must fail.
#pragma once

#include <cstddef>
#include <cstdint>

// kVAesGcmTagLength is the tag size in bytes; kVAesGcmNonceLength the IV size of the fixed-size entry points.
constexpr int kVAesGcmTagLength = 16;
constexpr int kVAesGcmNonceLength = 12;

// General operations.

// VAesGcmSeal encrypts |length| bytes of |plaintext| into |ciphertext| (same length) and writes the 16-byte
// tag over |aad| and the ciphertext to |tag|. Returns true on success. A null |tag| returns false writing
// nothing; every other refusal (null key or iv, iv length <= 0, negative lengths, a null aad with a positive
// aad length, a key length other than 16, 24 or 32, missing text buffers when length > 0, a ciphertext that
// partly overlaps the plaintext or overlaps the key, iv, aad or tag) zeroes the tag, leaves the ciphertext
// unwritten and returns false. |ciphertext| may equal |plaintext|. Safe from any thread.
[[nodiscard]] bool VAesGcmSeal(const uint8_t *key, int keyLength, const uint8_t *iv, int ivLength,
                               const uint8_t *aad, int aadLength, const uint8_t *plaintext, int length,
                               uint8_t *ciphertext, uint8_t *tag);

// VAesGcmOpen checks the 16-byte |tag| over |aad| and the ciphertext before decrypting anything, and only
// when it matches writes the plaintext to |plaintext| and returns true. A tag mismatch or a bad argument
// returns false with |plaintext| wiped (length bytes, when non-null), except that an output overlapping the
// ciphertext without being the same buffer is left untouched, so the caller's ciphertext survives.
// |plaintext| may equal |ciphertext|. Safe from any thread.
bool VAesGcmOpen(const uint8_t *key, int keyLength, const uint8_t *iv, int ivLength, const uint8_t *aad,
                 int aadLength, const uint8_t *ciphertext, int length, const uint8_t *tag,
                 uint8_t *plaintext);

// Fixed-size entry points: 16- or 32-byte keys and 12-byte IVs, forwarding to the general operations.

// VAes128GcmSeal is VAesGcmSeal with a 16-byte key and a 12-byte IV.
[[nodiscard]] bool VAes128GcmSeal(const uint8_t *key, const uint8_t *iv, const uint8_t *aad, int aadLength,
                                  const uint8_t *plaintext, int length, uint8_t *ciphertext, uint8_t *tag);

// VAes256GcmSeal is VAesGcmSeal with a 32-byte key and a 12-byte IV.
[[nodiscard]] bool VAes256GcmSeal(const uint8_t *key, const uint8_t *iv, const uint8_t *aad, int aadLength,
                                  const uint8_t *plaintext, int length, uint8_t *ciphertext, uint8_t *tag);

// VAes128GcmOpen is VAesGcmOpen with a 16-byte key and a 12-byte IV.
bool VAes128GcmOpen(const uint8_t *key, const uint8_t *iv, const uint8_t *aad, int aadLength,
                    const uint8_t *ciphertext, int length, const uint8_t *tag, uint8_t *plaintext);

// VAes256GcmOpen is VAesGcmOpen with a 32-byte key and a 12-byte IV.
bool VAes256GcmOpen(const uint8_t *key, const uint8_t *iv, const uint8_t *aad, int aadLength,
                    const uint8_t *ciphertext, int length, const uint8_t *tag, uint8_t *plaintext);
