// HMAC pieces that only this library and its tests use: each hash type's parameters and the digest writers
// of the two families.
#pragma once

#include "velora/VClasses/Crypto/Symmetric/VHmac.h"

#include <cstddef>
#include <cstdint>

// VHmacHashParams fills in the digest length, the number of 32-bit state words and the eight-word initial
// state of a 64-byte-block type and returns true; false for any other type.
bool VHmacHashParams(int type, int *digestLength, int *stateWords, uint32_t *initialState);

// VHmac512HashParams fills in the digest length and initial state of a 128-byte-block type and returns true;
// false, writing nothing, for any other type.
bool VHmac512HashParams(int type, int *digestLength, uint64_t *initialState);

// VHmacPutDigest writes the first |n| / 4 state words byte for byte as held (the digest bytes of every
// 64-byte-block type).
void VHmacPutDigest(int type, const uint32_t *state, uint8_t *out, int n);

// VHmac512PutDigest writes |n| / 8 state words big-endian and, when n mod 8 is 4, the upper four bytes of the
// next word (SHA-512/224's 28 bytes).
void VHmac512PutDigest(const uint64_t *state, uint8_t *out, int n);
