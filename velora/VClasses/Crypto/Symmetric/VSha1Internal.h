// SHA-1 pieces that only this library and its tests use: the digest's description for the Merkle-Damgard
// collector and the block compressions (the dispatching routine, the portable and the SHA-extension path).
#pragma once

#include "velora/VClasses/Crypto/Symmetric/VMdCollectorInternal.h"
#include "velora/VClasses/Crypto/Symmetric/VSha1.h"

#include <cstddef>
#include <cstdint>

// kVMdSha1 describes SHA-1 to the collector.
extern const VMdDigest kVMdSha1;

// VSha1InitialState returns the five FIPS 180-4 initial words in digest byte order.
const uint32_t *VSha1InitialState();

// Block routines. |state| is five 32-bit words each held in digest byte order (most significant byte first in
// memory), so the state's bytes read in order are the digest.

// VSha1Block runs one SHA-1 compression of the 64-byte |block| on |state|, with the SHA extensions when
// VCpuHasShaNi says so. Nothing when either pointer is null.
void VSha1Block(const uint8_t *block, uint32_t *state);

// VSha1Blocks runs |count| SHA-1 compressions of consecutive 64-byte blocks on |state|, choosing the path as
// VSha1Block does. Nothing for a null pointer or a count of 0.
void VSha1Blocks(const uint8_t *blocks, size_t count, uint32_t *state);

// VSha1BlocksSoft is the portable compression. Nothing for a null pointer or a count of 0.
void VSha1BlocksSoft(const uint8_t *blocks, size_t count, uint32_t *state);

// VSha1BlocksShaNi is the compression on the SHA extensions; only call it when VCpuHasShaNi answers true.
// Nothing for a null pointer or a count of 0.
void VSha1BlocksShaNi(const uint8_t *blocks, size_t count, uint32_t *state);
