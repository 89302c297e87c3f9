// Conversion between the DER encoding of an ECDSA signature (SEQUENCE { r INTEGER, s INTEGER }, as
// certificates and TLS carry it) and the fixed-width r||s form of the curve functions. The decoder is strict:
// it accepts only the minimal DER layout (short or 0x81 length form, minimal non-negative non-zero INTEGERs,
// no trailing bytes). The encoder writes into a buffer of stated capacity and refuses rather than overrun it.
// No state; reentrant.
#pragma once

#include <cstdint>

// kEcdsaDerMaxWidth is the widest r or s the codec handles (a content length still fits the 0x81 form).
inline constexpr int kEcdsaDerMaxWidth = 124;
// kEcdsaDerP256MaxLength is the longest DER signature of P-256 (r and s of 33 bytes each, L = 70).
inline constexpr int kEcdsaDerP256MaxLength = 72;

// VEcdsaSigDerMaxLength returns the capacity VEcdsaSigToDer needs for any r and s of |width| bytes: 2 + L
// when L < 128, else 3 + L, with L = 2 * width + 6 at most (72 for width 32, 104 for 48, 141 for 66). A width
// outside [1, 124] gives 0.
int VEcdsaSigDerMaxLength(int width);

// VEcdsaSigFromDer decodes the DER signature |der| (|length| bytes) into |outR| and |outS| (|width| bytes
// each, big-endian, right-aligned). Returns true on success. On failure returns false and zeroes |width|
// bytes of each non-null output; a width outside [1, 124] writes nothing. Values longer than |width| bytes
// are refused.
bool VEcdsaSigFromDer(const uint8_t *der, int length, uint8_t *outR, uint8_t *outS, int width);

// VEcdsaSigFromDerP256 decodes into r||s (64 bytes) at |out|. Returns false without writing when |out| is
// null, false with 64 zero bytes for a null |der|, else the answer of VEcdsaSigFromDer with width 32.
bool VEcdsaSigFromDerP256(const uint8_t *der, int length, uint8_t *out);

// VEcdsaSigToDer encodes r and s (|width| bytes each) as DER into |out|, which holds |capacity| bytes.
// Returns the number of bytes written, or 0, writing nothing, when an argument is null, the width is outside
// [1, 124], r or s is zero, or the encoding would not fit |capacity| (VEcdsaSigDerMaxLength(width) always
// suffices).
int VEcdsaSigToDer(const uint8_t *r, const uint8_t *s, int width, uint8_t *out, int capacity);

// VEcdsaSigToDerP256 encodes r||s (64 bytes) with width 32 into |out| of |capacity| bytes. Returns 0 without
// writing for a null |out|; for a null |rs| it zeroes min(capacity, 72) bytes of |out| and returns 0.
int VEcdsaSigToDerP256(const uint8_t *rs, uint8_t *out, int capacity);
