// NIST P-256 (secp256r1): public-key derivation, ECDH key agreement, deterministic ECDSA signing and ECDSA
// verification on caller-supplied fixed-size buffers. Integers are unsigned big-endian; a public key is X||Y
// (64 bytes, no 0x04 prefix); a signature is r||s (64 bytes). Nothing is allocated and nothing is kept
// between calls; every function may run on any thread. Secret-dependent work runs in constant time,
// verification (public data only) in variable time. Every temporary that held a secret is wiped before
// return.
#pragma once

#include <cstdint>

// VP256PublicKey writes X||Y of d*G to |out| (64 bytes) for the private scalar |privateKey| (32 bytes).
// Returns true on success; false with the 64 bytes zeroed when the scalar is null or outside [1, n - 1];
// false without writing when |out| is null.
bool VP256PublicKey(const uint8_t *privateKey, uint8_t *out);

// VP256Ecdh writes the x coordinate of d*Q (32 bytes) to |out| for the private scalar |privateKey| (32 bytes)
// and the peer's public key |peer| (64 bytes). Returns true on success; false with |out| zeroed when an input
// is null, the scalar is outside [1, n - 1] or the peer key is not a point of the curve; false without
// writing when |out| is null.
bool VP256Ecdh(const uint8_t *privateKey, const uint8_t *peer, uint8_t *out);

// VP256Sign signs the 32-byte |digest| with |privateKey| (32 bytes), writing r||s to |out| (64 bytes), with
// the deterministic nonce of VRfc6979Nonce over HMAC-SHA-256. Returns true on success; false with |out|
// zeroed on any failure (null digest or key, invalid key); false without writing when |out| is null.
bool VP256Sign(const uint8_t *privateKey, const uint8_t *digest, uint8_t *out);

// VP256Verify checks the signature r||s |signature| (64 bytes) of the 32-byte |digest| under the public key
// |key| (64 bytes). Returns true only for a valid signature; false for any null argument.
bool VP256Verify(const uint8_t *key, const uint8_t *digest, const uint8_t *signature);

// VP256SignDigest signs a digest of any |length| (shorter digests are read as 256-bit numbers, longer ones by
// their first 32 bytes). With |hedged| set, 32 bytes of VSecureRandom are mixed into the nonce. Retries (at
// most 32) add the attempt number to the nonce's additional data. Returns true with r||s in |out| (64 bytes);
// false with |out| zeroed on a null key, a negative length, a null digest with a positive length, an invalid
// key, a failed random draw or exhausted retries; false without writing when |out| is null. Signatures are
// not normalised to low s.
bool VP256SignDigest(const uint8_t *privateKey, const uint8_t *digest, int length, bool hedged, uint8_t *out);

// VP256VerifyDigest checks |signature| over a digest of any |length| (fitted as VP256SignDigest does) under
// |key|. Returns true only for a valid signature: r and s in [1, n - 1], the key on the curve with
// coordinates below p.
bool VP256VerifyDigest(const uint8_t *key, const uint8_t *digest, int length, const uint8_t *signature);
