// What the RSA signature schemes share: the key checks for signing and verification, the size limits on keys
// that arrive from outside, the digest callbacks of the PKCS #1 v1.5 and PSS entries, and a byte workspace
// that lives on the stack for keys up to 4096 bits and on the heap above. Internal to the public-key folder.
#pragma once

#include <cstddef>
#include <cstdint>

#include "velora/VClasses/Crypto/PublicKey/VBigInt.h"

// kRsaMaxModulusBits is the largest modulus the signature entries accept. Keys reach verification from
// certificate chains a peer chooses; without a bound a hostile chain could make one verification run for
// minutes.
inline constexpr int kRsaMaxModulusBits = 16384;
// kRsaMaxPublicExponentBytes bounds the public exponent of a verification key (64 bits), for the same reason:
// the public engine's time grows with the exponent's length.
inline constexpr int kRsaMaxPublicExponentBytes = 8;
// kRsaMaxDigestBytes is the longest digest (SHA-512).
inline constexpr int kRsaMaxDigestBytes = 64;

// VRsaDigestFn writes the complete digest of |length| bytes of |message| to |out|.
using VRsaDigestFn = void (*)(const uint8_t *message, int length, uint8_t *out);

// VRsaDigestSha256, VRsaDigestSha384, VRsaDigestSha512 write the 32-, 48- or 64-byte digest.
void VRsaDigestSha256(const uint8_t *message, int length, uint8_t *out);
void VRsaDigestSha384(const uint8_t *message, int length, uint8_t *out);
void VRsaDigestSha512(const uint8_t *message, int length, uint8_t *out);

// VRsaKeyView is a checked key: the modulus's significant bytes, its bit length, and the exponent's bytes.
struct VRsaKeyView {
    const uint8_t *modulus;
    int modulusLength; // k
    int modulusBits;
    const uint8_t *exponent;
    int exponentLength; // significant length
};

// VRsaCheckSigningKey accepts a non-negative, non-zero, odd modulus of at most 16384 bits (at least 3 when
// one byte long) and a non-negative, non-zero private exponent (at least 2 when one byte long).
bool VRsaCheckSigningKey(const VRsaKey *key, VRsaKeyView *view);

// VRsaCheckVerifyingKey accepts the modulus as above and an odd public exponent of at most 64 bits, at least
// 3 when one byte long, and below the modulus.
bool VRsaCheckVerifyingKey(const VRsaKey *key, VRsaKeyView *view);

// VRsaBuffer is a zeroed byte workspace on the stack up to |stackBytes| and from VMalloc above; it is wiped
// (and freed) when it goes out of scope.
class VRsaBuffer {
public:
    VRsaBuffer(uint8_t *stack, size_t stackBytes, size_t bytes);
    ~VRsaBuffer();
    VRsaBuffer(const VRsaBuffer &) = delete;
    VRsaBuffer &operator=(const VRsaBuffer &) = delete;
    uint8_t *Data() const { return m_data; }

private:
    uint8_t *m_data;
    size_t m_bytes;
    bool m_heap;
};
