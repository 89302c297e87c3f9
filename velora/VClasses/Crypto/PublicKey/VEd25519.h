// Ed25519 signatures: signing and verification of pure Ed25519, and the dom2-prefixed variants Ed25519ctx and
// Ed25519ph. Keys and signatures are the scheme's little-endian byte strings: a 64-byte private key (seed
// then public key), a 32-byte public key, a 64-byte signature R || S. Signing runs in constant time in the
// secret scalars; verification handles public data in variable time. Stateless; any thread.
#pragma once

#include <cstdint>

// Flags of the Ctx entries: pure Ed25519 (no prefix, context ignored), Ed25519ph (the message is the
// prehash); any other value selects Ed25519ctx.
inline constexpr int kEd25519Pure = -1;
inline constexpr int kEd25519Prehash = 1;
inline constexpr int kEd25519Context = 0;
// kEd25519MaxContext is the longest context the dom2 prefix can carry.
inline constexpr int kEd25519MaxContext = 255;

// VEd25519Sign signs |length| bytes of |message| with |privateKey| (seed || public key, 64 bytes) into
// |signature| (64 bytes). The stored public half is used as given. Returns true on success; false with the
// signature zeroed for a null key, a negative length or a null message with a positive length; false without
// writing when |signature| is null.
bool VEd25519Sign(const uint8_t *privateKey, const uint8_t *message, int length, uint8_t *signature);

// VEd25519Verify returns true only when |signature| (64 bytes) is a valid pure Ed25519 signature of |message|
// under |publicKey| (32 bytes). Non-canonical S or key encodings, keys or R of small order are refused.
bool VEd25519Verify(const uint8_t *publicKey, const uint8_t *message, int length, const uint8_t *signature);

// VEd25519SignCtx is VEd25519Sign with a variant |flag| (see above) and, for the prefixed variants, a
// |context| of 0 to 255 bytes; an out-of-range or null context with a positive length zeroes the signature
// and fails.
bool VEd25519SignCtx(const uint8_t *privateKey, const uint8_t *message, int length, int flag,
                     const uint8_t *context, int contextLength, uint8_t *signature);

// VEd25519VerifyCtx is VEd25519Verify with a variant |flag| and |context| as for VEd25519SignCtx.
bool VEd25519VerifyCtx(const uint8_t *publicKey, const uint8_t *message, int length, int flag,
                       const uint8_t *context, int contextLength, const uint8_t *signature);
