// X25519 key agreement (the Montgomery-ladder function over Curve25519): public-key derivation and the shared
// secret, on 32-byte little-endian strings. Constant time in the private scalar; stateless, any thread.
#pragma once

#include <cstdint>

// VX25519ScalarMult writes X25519(scalar, u) to |out| (32 bytes). The scalar is clamped; bit 255 of u is
// ignored and non-canonical u values act as their residue. A null |out| does nothing; a null scalar or u
// zeroes |out|.
void VX25519ScalarMult(const uint8_t *scalar, const uint8_t *u, uint8_t *out);

// VX25519PublicKey writes X25519(privateKey, 9) to |out| (32 bytes). A null |out| does nothing; a null
// private key zeroes |out|.
void VX25519PublicKey(const uint8_t *privateKey, uint8_t *out);

// VX25519SharedSecret writes X25519(privateKey, peer) to |out| (32 bytes). Returns true on success; false
// with |out| zeroed for a null key or an all-zero result (a peer key of small order); false without writing
// when |out| is null.
bool VX25519SharedSecret(const uint8_t *privateKey, const uint8_t *peer, uint8_t *out);
