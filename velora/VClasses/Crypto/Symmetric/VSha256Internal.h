// SHA-256 pieces that only this library and its tests use: the one-shot core over a given initial state, the
// initial states HMAC starts from, the digest's description for the Merkle-Damgard collector, and the block
// compressions with their portable and SHA-extension paths.
#pragma once

#include "velora/VClasses/Crypto/Symmetric/VMdCollectorInternal.h"
#include "velora/VClasses/Crypto/Symmetric/VSha256.h"

#include <cstddef>
#include <cstdint>

// VSha256Core computes SHA-256 of |length| bytes at |data| from the eight-word |initialState| (digest byte
// order) and writes 32 bytes to |out|. No argument checks: internal callers only.
void VSha256Core(const void *data, size_t length, uint8_t *out, const uint32_t *initialState);

// VSha256InitialState returns the eight FIPS 180-4 initial SHA-256 words in digest byte order.
const uint32_t *VSha256InitialState();

// VSha224InitialState returns the eight FIPS 180-4 initial SHA-224 words in digest byte order.
const uint32_t *VSha224InitialState();

// kVMdSha256 describes SHA-256 and SHA-224 (one compression, other initial states) to the collector.
extern const VMdDigest kVMdSha256;

// Block routines. |state| is eight 32-bit words each held in digest byte order.

// VSha256Block runs one SHA-256 compression of the 64-byte |block| on |state|, with the SHA extensions when
// VCpuHasShaNi says so. Nothing when either pointer is null.
void VSha256Block(const uint8_t *block, uint32_t *state);

// VSha256Blocks runs |count| SHA-256 compressions, choosing the path as VSha256Block does. Nothing for a null
// pointer or a count of 0.
void VSha256Blocks(const uint8_t *blocks, size_t count, uint32_t *state);

// VSha256BlocksSoft is the portable compression. Nothing for a null pointer or a count of 0.
void VSha256BlocksSoft(const uint8_t *blocks, size_t count, uint32_t *state);

// VSha256BlocksShaNi is the compression on the SHA extensions; only call it when VCpuHasShaNi answers true.
// Nothing for a null pointer or a count of 0.
void VSha256BlocksShaNi(const uint8_t *blocks, size_t count, uint32_t *state);
