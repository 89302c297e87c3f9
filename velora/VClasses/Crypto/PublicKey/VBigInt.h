// Big integers as byte strings and RSA exponentiation. A VBigInt holds a non-negative integer as big-endian
// bytes in one heap block; an RSA key is two of them (modulus, then exponent). All RSA arithmetic reduces to
// one modular exponentiation: VRsaModExpPrivate for secret exponents (fixed 4-bit windows, every table entry
// read, no branch on exponent bits) and VRsaModExpPublic for public exponents (sliding windows, fast paths
// for 3 and 65537). Both use Montgomery arithmetic on 64-bit limbs; workspaces for moduli up to 4096 bits
// live on the stack.
#pragma once

#include <cstdint>

// VBigInt is a non-negative integer: |block| is the heap block (sign, length, capacity, then the magnitude)
// and |bytes| points at the magnitude inside it, most significant byte first; both null when empty. Create
// one by zeroing both fields; release it with VBigIntFree.
struct VBigInt {
    void *block;
    uint8_t *bytes;
};

// VRsaKey is a modulus followed by an exponent (e for verification, d for signing); no CRT components.
struct VRsaKey {
    VBigInt modulus;
    VBigInt exponent;
};

// kBigIntMaxBytes bounds VBigIntSetBytes; kRsaMaxModulusBytes bounds the engines' modulus length.
inline constexpr uint32_t kBigIntMaxBytes = 0x7FFFFFF;
inline constexpr int kRsaMaxModulusBytes = 0x3FFFFFF;

// VBigIntSetBytes sets |value| from |length| big-endian bytes, leading zero bytes dropped (an all-zero input
// keeps one zero byte). Returns false, leaving the old value, for null bytes, a length outside 1..0x7FFFFFF
// or a failed allocation; the old value is wiped and released on success.
bool VBigIntSetBytes(VBigInt *value, const uint8_t *bytes, uint32_t length);

// VBigIntReset wipes and frees the value's block and empties it; an empty value is left alone.
void VBigIntReset(VBigInt *value);

// VBigIntFree is VBigIntReset, the release every owner calls.
void VBigIntFree(VBigInt *value);

// VBigIntIsEmpty returns true when no block is held.
bool VBigIntIsEmpty(const VBigInt *value);

// VBigIntByteLength returns the stored length, 0 when empty.
int VBigIntByteLength(const VBigInt *value);

// VBigIntSign returns the stored sign, 0 when empty.
int VBigIntSign(const VBigInt *value);

// VBigIntBitLength returns the number of significant bits (0 for an empty or zero value).
int VBigIntBitLength(const VBigInt *value);

// VBigIntCompare returns -1, 0 or 1 comparing a with b, signs honoured.
int VBigIntCompare(const VBigInt *a, const VBigInt *b);

// VBigIntCompareMagnitude returns -1, 0 or 1 comparing the magnitudes, leading zero bytes skipped.
int VBigIntCompareMagnitude(const VBigInt *a, const VBigInt *b);

// VRsaModulusBytes points |outBytes| at the first non-zero byte of |value| and sets |outLength| to the number
// of bytes from there; false when the value is empty, negative or zero.
bool VRsaModulusBytes(const VBigInt *value, const uint8_t **outBytes, int *outLength);

// VRsaModExpPrivate writes base^exponent mod n as exactly |modulusLength| big-endian bytes to |out|, in time
// that depends only on the modulus length and the exponent's byte length. The base may have any length.
// Returns false, writing nothing, for a null modulus or out, a modulus length outside 1..0x3FFFFFF, a null
// base or exponent with a non-zero length, an even modulus, or a failed workspace allocation.
bool VRsaModExpPrivate(const uint8_t *base, int baseLength, const uint8_t *exponent, int exponentLength,
                       const uint8_t *modulus, int modulusLength, uint8_t *out);

// VRsaModExpPublic is VRsaModExpPrivate for public exponents: it branches on exponent bits and is faster.
// The modulus is public too: its Montgomery constants (R mod n, R^2 mod n) are kept in a small cache shared
// by all threads, keyed by the whole modulus, so a key used again skips their set-up.
bool VRsaModExpPublic(const uint8_t *base, int baseLength, const uint8_t *exponent, int exponentLength,
                      const uint8_t *modulus, int modulusLength, uint8_t *out);
