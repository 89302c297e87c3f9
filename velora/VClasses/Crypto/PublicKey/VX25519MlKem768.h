// The client side of the hybrid TLS key-exchange group X25519MLKEM768: the key share (the ML-KEM-768
// encapsulation key followed by the X25519 public key) and the 64-byte shared secret (the ML-KEM secret
// followed by the X25519 secret) from the server's share (the ML-KEM ciphertext followed by the server's
// X25519 key). The caller keeps the X25519 private key and the decapsulation key between the two calls.
// Stateless.
#pragma once

#include <cstdint>

inline constexpr int kX25519MlKem768ClientShareBytes = 1216;
inline constexpr int kX25519MlKem768ServerShareBytes = 1120;
inline constexpr int kX25519MlKem768SecretBytes = 64;

// VX25519MlKem768ClientShare writes the 1216-byte client share to |share| and the 2400-byte decapsulation key
// to |dk|, from the X25519 private key |x25519Private| and the ML-KEM seeds |d| and |z| (32 bytes each).
// Returns true on success; false without writing anything for a null argument, false with |share| untouched
// when key generation fails.
bool VX25519MlKem768ClientShare(const uint8_t *x25519Private, const uint8_t *d, const uint8_t *z,
                                uint8_t *share, uint8_t *dk);

// VX25519MlKem768SharedSecret writes the 64-byte secret to |out| from the server's share (|serverShareLength|
// bytes, which must be exactly 1120), the X25519 private key and the decapsulation key. A corrupted
// ciphertext is not a failure (decapsulation yields its implicit-rejection key). Returns false, leaving |out|
// untouched, for a null argument, a share of any other length, a refused decapsulation key or an all-zero
// X25519 secret.
bool VX25519MlKem768SharedSecret(const uint8_t *serverShare, int serverShareLength,
                                 const uint8_t *x25519Private, const uint8_t *dk, uint8_t *out);
