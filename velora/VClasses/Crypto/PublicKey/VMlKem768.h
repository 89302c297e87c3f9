// ML-KEM-768, the module-lattice key-encapsulation mechanism, as a TLS client needs it: key generation from
// two caller-supplied seeds and decapsulation with the standard's input checks and implicit rejection. Byte
// forms are those of the standard: a 1184-byte encapsulation key, a 2400-byte decapsulation key, a 1088-byte
// ciphertext and a 32-byte shared secret. Everything lives on the stack; coefficient arithmetic is
// branch-free. Stateless.
#pragma once

#include <cstdint>

inline constexpr int kMlKem768EncapsKeyBytes = 1184;
inline constexpr int kMlKem768DecapsKeyBytes = 2400;
inline constexpr int kMlKem768CiphertextBytes = 1088;
inline constexpr int kMlKem768SharedSecretBytes = 32;
inline constexpr int kMlKem768SeedBytes = 32;

// VMlKem768KeyGen derives the key pair from the seeds |d| and |z| (32 bytes each) into |ek| (1184 bytes) and
// |dk| (2400 bytes). Returns true on success. With a null argument it zeroes each non-null output that does
// not overlap a seed and returns false; overlapping outputs return false without writing.
bool VMlKem768KeyGen(const uint8_t *d, const uint8_t *z, uint8_t *ek, uint8_t *dk);

// VMlKem768Decaps writes the shared secret for ciphertext |c| (1088 bytes) under |dk| (2400 bytes) to |out|
// (32 bytes). A ciphertext that does not re-encrypt yields the implicit-rejection key and true. Returns
// false, with |out| zeroed where it is usable, for a null argument, an output overlapping an input (nothing
// written), an embedded encapsulation key with a coefficient of 3329 or more, or a stored key hash that does
// not match.
bool VMlKem768Decaps(const uint8_t *dk, const uint8_t *c, uint8_t *out);
