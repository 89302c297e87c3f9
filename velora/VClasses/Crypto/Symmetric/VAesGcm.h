// AES in Galois/Counter Mode (NIST SP 800-38D) with a 16-byte tag, for 16-, 24- and 32-byte keys and IVs of
// any positive length. Stateless: every call expands the key, derives the hash subkey (and, with the
// carry-less multiply instruction, its powers), does its work and wipes all of it before returning. GHASH
// runs on PCLMULQDQ, four blocks per reduction, or on a constant-time portable multiplication; both give the
// same bytes.
//
// A seal's result must never be ignored: when it is false the ciphertext is unwritten and the tag is zero,
// and the save or record that needed it must fail.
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
bool VAesGcmSeal(const uint8_t *key, int keyLength, const uint8_t *iv, int ivLength, const uint8_t *aad,
                 int aadLength, const uint8_t *plaintext, int length, uint8_t *ciphertext, uint8_t *tag);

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
bool VAes128GcmSeal(const uint8_t *key, const uint8_t *iv, const uint8_t *aad, int aadLength,
                    const uint8_t *plaintext, int length, uint8_t *ciphertext, uint8_t *tag);

// VAes256GcmSeal is VAesGcmSeal with a 32-byte key and a 12-byte IV.
bool VAes256GcmSeal(const uint8_t *key, const uint8_t *iv, const uint8_t *aad, int aadLength,
                    const uint8_t *plaintext, int length, uint8_t *ciphertext, uint8_t *tag);

// VAes128GcmOpen is VAesGcmOpen with a 16-byte key and a 12-byte IV.
bool VAes128GcmOpen(const uint8_t *key, const uint8_t *iv, const uint8_t *aad, int aadLength,
                    const uint8_t *ciphertext, int length, const uint8_t *tag, uint8_t *plaintext);

// VAes256GcmOpen is VAesGcmOpen with a 32-byte key and a 12-byte IV.
bool VAes256GcmOpen(const uint8_t *key, const uint8_t *iv, const uint8_t *aad, int aadLength,
                    const uint8_t *ciphertext, int length, const uint8_t *tag, uint8_t *plaintext);

// GHASH and counter blocks (internal to AES-GCM; exposed for the tests).

// VGhashMethod says how GHASH multiplies: portably or with the carry-less multiply instruction.
enum VGhashMethod : int {
    kVGhashPortable = 0,
    kVGhashClmul = 1,
};

// VGhashInitClmul fills the 64-byte |table| with H^4, H^3, H^2, H in bit-reflected form. A null table does
// nothing; a null |h| zeroes the table. Needs PCLMULQDQ and SSSE3.
void VGhashInitClmul(const uint8_t *h, uint8_t *table);

// VGhashBlocksClmul folds |count| whole 16-byte blocks into the 16-byte |state| with PCLMULQDQ, four blocks
// per reduction. A null argument or count <= 0 does nothing.
void VGhashBlocksClmul(uint8_t *state, const uint8_t *table, const uint8_t *blocks, int count);

// kVGhashWidePowers is how many blocks the wide carry-less GHASH folds per reduction; its table holds H^1..H^8
// in bit-reflected form followed by the XOR of the two 64-bit halves of each (kVGhashWideTableBytes bytes).
constexpr int kVGhashWidePowers = 8;
constexpr int kVGhashWideTableBytes = 2 * kVGhashWidePowers * 16;

// VGhashInitClmulWide fills the wide |table| for |h|. A null table does nothing; a null |h| zeroes the table.
// Needs PCLMULQDQ and SSSE3.
void VGhashInitClmulWide(const uint8_t *h, uint8_t *table);

// VGhashBlocksClmulWide folds |count| whole 16-byte blocks into the 16-byte |state|, eight blocks per
// reduction (a shorter last group uses the lower powers). It gives the same state as VGhashBlocksClmul and as
// the portable method. A null argument or a count of 0 does nothing.
void VGhashBlocksClmulWide(uint8_t *state, const uint8_t *table, const uint8_t *blocks, size_t count);

// VGhashMulSoft writes X * H in GF(2^128) to |out| in constant time; |out| may be |x|.
void VGhashMulSoft(const uint8_t *x, const uint8_t *h, uint8_t *out);

// VClmul32Soft returns the 64-bit carry-less product of |a| and |b| using integer multiplications only.
uint64_t VClmul32Soft(uint32_t a, uint32_t b);

// VGhashBlocks folds |count| whole blocks into |state| by |method|. count <= 0 does nothing.
void VGhashBlocks(uint8_t *state, const uint8_t *h, const uint8_t *table, int method, const uint8_t *blocks,
                  int count);

// VGhashPadded folds |length| bytes into |state|, a final partial block zero-padded. Null data or length <= 0
// does nothing.
void VGhashPadded(uint8_t *state, const uint8_t *h, const uint8_t *table, int method, const uint8_t *data,
                  int length);

// VGcmCounterBlock computes the pre-counter block J0 for the IV into |j0|: IV || 00000001 for a 12-byte IV,
// else the GHASH of the zero-padded IV and its bit length.
void VGcmCounterBlock(const uint8_t *iv, int ivLength, const uint8_t *h, const uint8_t *table, int method,
                      uint8_t *j0);
