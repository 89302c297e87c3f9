// SHA-512 pieces that only this library and its tests use: the one-shot core over a given initial state, the
// initial states of the family (HMAC starts from them), the digest's description for the Merkle-Damgard
// collector and the block compressions.
#pragma once

#include "velora/VClasses/Crypto/Symmetric/VMdCollectorInternal.h"
#include "velora/VClasses/Crypto/Symmetric/VSha512.h"

#include <cstddef>
#include <cstdint>

// kVMdSha512 describes SHA-512 and its truncated forms (one compression, other initial states) to the
// collector.
extern const VMdDigest kVMdSha512;

// kVSha512RoundConstants are the 80 round constants of FIPS 180-4 section 4.2.3, 32-byte aligned, shared by the
// portable and the vector block functions.
constexpr int kVSha512Rounds = 80;
extern const uint64_t kVSha512RoundConstants[kVSha512Rounds];

// VSha512Core computes SHA-512 of |length| bytes at |data| from the eight-word |initialState| and writes all
// eight final state words, host order, to |out|. No argument checks: internal callers only.
void VSha512Core(const void *data, size_t length, uint64_t *out, const uint64_t *initialState);

// VSha512InitialState and VSha384InitialState return the FIPS 180-4 initial words (host order); the
// SHA-512/224 and SHA-512/256 ones follow.
const uint64_t *VSha512InitialState();
const uint64_t *VSha384InitialState();
const uint64_t *VSha512_224InitialState();
const uint64_t *VSha512_256InitialState();

// Block routines.

// VSha512Blocks runs |count| SHA-512 compressions of consecutive 128-byte blocks on |state| (eight host-order
// words): with AVX2 and BMI2, or else SSSE3, when the processor has them, portably otherwise. Nothing for a
// null pointer or a count of 0.
void VSha512Blocks(const uint8_t *blocks, size_t count, uint64_t *state);

// VSha512BlocksSoft is the portable compression that VSha512Blocks runs on processors without SSSE3.
void VSha512BlocksSoft(const uint8_t *blocks, size_t count, uint64_t *state);

// VSha512BlocksSsse3 and VSha512BlocksAvx2 compress with the message schedule in vector registers (two
// blocks at a time with AVX2, whose rounds also use the BMI2 rotations); each needs its instruction sets and
// gives VSha512BlocksSoft's results. Nothing for a null pointer or a count of 0.
void VSha512BlocksSsse3(const uint8_t *blocks, size_t count, uint64_t *state);
void VSha512BlocksAvx2(const uint8_t *blocks, size_t count, uint64_t *state);
