// The Poly1305 one-time authenticator of RFC 8439: a 32-byte one-time key and a 16-byte tag, computed
// portably in 44-bit limbs, or four blocks at a time with AVX2 for updates of 128 bytes or more; both paths
// give the same tags.
//
// Contract: a key must authenticate one message only (the AEAD of VChaCha20Poly1305.h derives a fresh one per
// nonce). A bad argument sets a sticky error flag and the tag then comes out as 16 zero bytes; compare tags
// only in constant time (VConstTimeEqual).
#pragma once

#include <cstddef>
#include <cstdint>

// kVPoly1305TagLength is the tag size in bytes.
constexpr int kVPoly1305TagLength = 16;

// VPoly1305Context is a running Poly1305 computation (80 bytes). r and h are held in five 26-bit limbs, least
// significant first.
struct VPoly1305Context {
    uint32_t r[5];       // clamped first half of the one-time key
    uint32_t h[5];       // accumulator
    uint32_t s[4];       // second half of the one-time key, little-endian words
    uint8_t partial[16]; // bytes not yet forming a whole block
    int32_t count;       // bytes in |partial|, 0 to 15
    int32_t flags;       // kVPoly1305Finishing while the last partial block is absorbed; kVPoly1305Error
};

// Flag values of VPoly1305Context::flags.
constexpr int32_t kVPoly1305Finishing = 1;
constexpr int32_t kVPoly1305Error = 2;

// VPoly1305Init starts |context| with a 32-byte one-time key. A null key puts the context in the error state.
// Nothing for a null context.
void VPoly1305Init(VPoly1305Context *context, const uint8_t *key);

// VPoly1305Update absorbs |length| bytes. A negative length, or null data with a positive length, sets the
// sticky error flag; length 0 does nothing.
void VPoly1305Update(VPoly1305Context *context, const uint8_t *data, int length);

// VPoly1305Final writes the tag to |tag| and wipes the context. A context in the error state gives 16 zero
// bytes; a null context zeroes the tag; a null tag wipes the context.
void VPoly1305Final(VPoly1305Context *context, uint8_t *tag);

// VPoly1305Wipe zeroes the context. Nothing for null.
void VPoly1305Wipe(VPoly1305Context *context);
