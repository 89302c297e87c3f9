// RSASSA-PKCS1-v1_5 signatures with SHA-256, SHA-384 and SHA-512: the message is hashed inside, the encoded
// block is built (signing) or rebuilt and compared whole in constant time (verification; the decrypted block
// is never parsed). Keys are VRsaKey values: modulus and private exponent for signing, modulus and public
// exponent for verification. Moduli above 16384 bits and public exponents above 64 bits are refused.
// Stateless; any thread.
#pragma once

#include <cstdint>

#include "velora/VClasses/Crypto/PublicKey/VBigInt.h"
#include "velora/VClasses/Crypto/PublicKey/VRsaSupport.h"

// VRsaPkcs1Sign signs |length| bytes of |message| into |signature| (k bytes, k the modulus length) with the
// DigestInfo |prefix| and the |digestLength|-byte |digest| callback. Returns true on success. A null
// signature, a null message with a positive length, a negative length or an empty key refuse without writing;
// every other failure (bad key, modulus too short for the encoding, failed exponentiation) zeroes the
// signature.
bool VRsaPkcs1Sign(const VRsaKey *key, const uint8_t *message, int length, const uint8_t *prefix,
                   int prefixLength, int digestLength, VRsaDigestFn digest, uint8_t *signature);

// VRsaPkcs1Verify returns true only when |signature| (|signatureLength| bytes, exactly k) is a valid
// signature of |message| under the public key, with the given DigestInfo prefix and digest.
bool VRsaPkcs1Verify(const VRsaKey *key, const uint8_t *message, int length, const uint8_t *signature,
                     int signatureLength, const uint8_t *prefix, int prefixLength, int digestLength,
                     VRsaDigestFn digest);

// The fixed-hash entries: VRsaPkcs1Sign / VRsaPkcs1Verify with the SHA-256, SHA-384 or SHA-512 DigestInfo.
bool VRsaPkcs1SignSha256(const VRsaKey *key, const uint8_t *message, int length, uint8_t *signature);
bool VRsaPkcs1SignSha384(const VRsaKey *key, const uint8_t *message, int length, uint8_t *signature);
bool VRsaPkcs1SignSha512(const VRsaKey *key, const uint8_t *message, int length, uint8_t *signature);
bool VRsaPkcs1VerifySha256(const VRsaKey *key, const uint8_t *message, int length, const uint8_t *signature,
                           int signatureLength);
bool VRsaPkcs1VerifySha384(const VRsaKey *key, const uint8_t *message, int length, const uint8_t *signature,
                           int signatureLength);
bool VRsaPkcs1VerifySha512(const VRsaKey *key, const uint8_t *message, int length, const uint8_t *signature,
                           int signatureLength);
