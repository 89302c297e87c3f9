// ECDSA signature verification on NIST P-521 (secp521r1), the only P-521 operation of the system: certificate
// and handshake signatures made with P-521 keys. Integers are unsigned big-endian 66-byte strings whose first
// byte is 0 or 1; a public key is X||Y (132 bytes), a signature r||s (132 bytes). Verification handles public
// data only and runs in variable time; nothing is allocated or kept, and every function may run on any
// thread.
#pragma once

#include <cstdint>

// kP521VerifyLimbs is the number of 32-bit limbs of a P-521 value (521 = 16 * 32 + 9).
inline constexpr int kP521VerifyLimbs = 17;

// VP521Verify checks the signature |signature| (r||s, 132 bytes) of |digest| under the public key |key|
// (X||Y, 132 bytes). |digest| is one 66-byte big-endian number: callers right-align their hash behind zero
// bytes (a SHA-512 digest after two zero bytes); it is reduced modulo n as a whole. Returns true only for a
// valid signature; false when any pointer is null.
bool VP521Verify(const uint8_t *key, const uint8_t *digest, const uint8_t *signature);

// VP521VerifyDigest is VP521Verify for a digest already reduced modulo n, given as 17 little-endian 32-bit
// limbs. Returns true only for a valid signature: first bytes of r, s, X and Y below 2, r and s in [1, n -
// 1], X and Y below p, the key on the curve, and x(u1*G + u2*Q) mod n equal to r.
bool VP521VerifyDigest(const uint8_t *key, const uint32_t *digest, const uint8_t *signature);
