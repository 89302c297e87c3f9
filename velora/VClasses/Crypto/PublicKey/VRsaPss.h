// RSASSA-PSS signatures with MGF1, the same hash (SHA-256, SHA-384 or SHA-512) for the message and the mask.
// The message is hashed inside; salt lengths are explicit byte counts or one of the special values below.
// Keys are VRsaKey values as for PKCS #1 v1.5, with the same size limits. Signing draws its salt from
// VSecureRandom. Stateless apart from the system random source; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "velora/VClasses/Crypto/PublicKey/VBigInt.h"

// Special salt lengths: the digest length (both directions), any length found from the encoding (verification
// only), the largest possible (signing only).
inline constexpr int kRsaPssSaltDigestLength = -1;
inline constexpr int kRsaPssSaltAuto = -2;
inline constexpr int kRsaPssSaltMaximum = -3;

// VRsaPssHash hashes |length| bytes of |data| and writes the first min(outLength, digest length) digest
// bytes.
using VRsaPssHash = void (*)(const uint8_t *data, size_t length, uint8_t *out, int outLength);

// VRsaPssHashSha256, VRsaPssHashSha384, VRsaPssHashSha512 are the three hash callbacks.
void VRsaPssHashSha256(const uint8_t *data, size_t length, uint8_t *out, int outLength);
void VRsaPssHashSha384(const uint8_t *data, size_t length, uint8_t *out, int outLength);
void VRsaPssHashSha512(const uint8_t *data, size_t length, uint8_t *out, int outLength);

// VRsaMgf1 writes |maskLength| bytes of MGF1(seed) to |mask|. Returns false without writing for a null mask
// or a non-positive length; false with the mask zeroed for a null seed, a negative seed length, a
// non-positive hLen or a failed allocation.
bool VRsaMgf1(VRsaPssHash hash, int hLen, const uint8_t *seed, int seedLength, uint8_t *mask, int maskLength);

// VRsaPssEncode writes the emLen-byte EMSA-PSS encoding of the digest |mHash| with |salt| to |em|, for an
// encoding of |emBits| bits. Returns false for bad arguments or a salt too long for emLen.
bool VRsaPssEncode(VRsaPssHash hash, int hLen, const uint8_t *mHash, const uint8_t *salt, int saltLength,
                   int emBits, uint8_t *em);

// VRsaPssCheckEncoding returns true when |em| (|emLength| bytes) is a valid EMSA-PSS encoding of |mHash| with
// the salt length (-1 the digest length, -2 any, or an explicit count).
bool VRsaPssCheckEncoding(VRsaPssHash hash, int hLen, const uint8_t *mHash, const uint8_t *em, int emLength,
                          int emBits, int saltLength);

// VRsaPssSignWithSalt signs with the given salt into |signature| (k bytes). Returns true on success; refusals
// of malformed arguments write nothing, other failures zero the signature.
bool VRsaPssSignWithSalt(VRsaPssHash hash, int hLen, const VRsaKey *key, const uint8_t *message, int length,
                         const uint8_t *salt, int saltLength, uint8_t *signature);

// VRsaPssSign signs with a random salt of |saltLength| bytes (-1 the digest length, -3 the largest possible).
bool VRsaPssSign(VRsaPssHash hash, int hLen, const VRsaKey *key, const uint8_t *message, int length,
                 uint8_t *signature, int saltLength);

// VRsaPssVerify returns true only when |signature| (exactly k bytes) is valid for |message| with the salt
// length
// (-1 the digest length, -2 any, or an explicit count).
bool VRsaPssVerify(VRsaPssHash hash, int hLen, const VRsaKey *key, const uint8_t *message, int length,
                   const uint8_t *signature, int signatureLength, int saltLength);

// The fixed-hash entries.
bool VRsaPssSignSha256(const VRsaKey *key, const uint8_t *message, int length, uint8_t *signature,
                       int saltLength);
bool VRsaPssSignSha384(const VRsaKey *key, const uint8_t *message, int length, uint8_t *signature,
                       int saltLength);
bool VRsaPssSignSha512(const VRsaKey *key, const uint8_t *message, int length, uint8_t *signature,
                       int saltLength);
bool VRsaPssVerifySha256(const VRsaKey *key, const uint8_t *message, int length, const uint8_t *signature,
                         int signatureLength, int saltLength);
bool VRsaPssVerifySha384(const VRsaKey *key, const uint8_t *message, int length, const uint8_t *signature,
                         int signatureLength, int saltLength);
bool VRsaPssVerifySha512(const VRsaKey *key, const uint8_t *message, int length, const uint8_t *signature,
                         int signatureLength, int saltLength);
