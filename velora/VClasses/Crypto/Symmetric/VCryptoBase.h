// What every primitive of the hash and symmetric-cipher library shares: the processor-feature queries that
// pick a vector path, wiping that the optimiser cannot drop, overlap tests for in-place rules, constant-time
// byte helpers and value barriers, and the secure random source for keys, salts and nonces.
//
// Conventions of the whole library: contexts are plain records in the caller's storage; public lengths are
// signed 32-bit and a negative one is a bad argument; a null pointer is accepted only with length 0; results
// are booleans or nothing, and what a failure leaves in the outputs is part of each function's contract;
// secret data never decides a branch, a loop count or a memory index.
#pragma once

#include <cstddef>
#include <cstdint>

// Processor-feature queries.

// VCpuHasAes returns true when the processor has the AES-NI instructions. Safe from any thread.
bool VCpuHasAes();

// VCpuHasPclmul returns true when the processor has the carry-less multiplication instruction PCLMULQDQ.
bool VCpuHasPclmul();

// VCpuHasSsse3 returns true when the processor has SSSE3.
bool VCpuHasSsse3();

// VCpuHasAvx2 returns true when the processor has AVX2 and the operating system saves its registers.
bool VCpuHasAvx2();

// VCpuHasShaNi returns true when the processor has the SHA extensions together with SSSE3 and SSE4.1, which
// the SHA-1 and SHA-256 compression routines need for their byte shuffles.
bool VCpuHasShaNi();

// Memory and secret helpers.

// VSecureZero writes zero to |length| bytes at |buffer|. A null buffer or a length of 0 does nothing. The
// stores survive optimisation even when the buffer is never read again.
void VSecureZero(void *buffer, size_t length);

// VMemOverlap returns true when the byte ranges [p, p + plength) and [q, q + qlength) share a byte. It
// returns false when either pointer is null or either length is 0.
bool VMemOverlap(const void *p, size_t plength, const void *q, size_t qlength);

// VMemOverlapPartial returns true when two ranges of |length| bytes starting at |p| and |q| overlap without
// being the same range: exact in-place use (p == q) is allowed and gives false, as do null pointers and
// length 0.
bool VMemOverlapPartial(const void *p, const void *q, size_t length);

// Optimisation barriers.

// VValueBarrier returns |value| unchanged by way of a store and a load in an out-of-line function, so that
// the optimiser cannot learn that a mask derived from secret data is only ever 0 or all ones.
uint64_t VValueBarrier(uint64_t value);

// VValueBarrier32 returns |value| unchanged, widened and passed through VValueBarrier.
uint32_t VValueBarrier32(uint32_t value);

// Constant-time helpers. Each runs in time that depends only on the length, never on the bytes.

// VConstTimeEqualBytes returns 1 when the |length| bytes at |a| and |b| are equal and 0 otherwise. Length 0
// gives 1; a null pointer with a non-zero length gives 0.
uint8_t VConstTimeEqualBytes(const void *a, const void *b, size_t length);

// VConstTimeEqual returns 1 when the |length| bytes at |a| and |b| are equal and 0 otherwise. Length 0 gives
// 1 whatever the pointers; a negative length, or a null pointer with a positive length, gives 0.
uint8_t VConstTimeEqual(const void *a, const void *b, int length);

// VConstTimeIsZeroBytes returns 1 when every one of the |length| bytes at |data| is zero, else 0. Length 0
// gives 1; null data with a non-zero length gives 0.
uint8_t VConstTimeIsZeroBytes(const void *data, size_t length);

// VConstTimeIsZero returns 1 when every one of the |length| bytes at |data| is zero, else 0. Length 0 gives
// 1; a negative length, or null data with a positive length, gives 0.
uint8_t VConstTimeIsZero(const void *data, int length);

// VConstTimeLess treats |a| and |b| as unsigned big-endian numbers of |length| bytes and returns 1 when a <
// b, else 0 (equal numbers give 0). A length below 1 or a null pointer gives 0.
uint8_t VConstTimeLess(const uint8_t *a, const uint8_t *b, int length);

// VConstTimeSelect writes |a| to |out| when |flag| is non-zero and |b| otherwise, byte by byte under masks. A
// null |out| or a length of 0 or less does nothing; a null |a| or |b| zeroes |out| instead. |out| may be the
// same buffer as |a| or |b|.
void VConstTimeSelect(uint8_t flag, const uint8_t *a, const uint8_t *b, uint8_t *out, int length);

// Random bytes.

// kVSecureRandomMaxLength is the largest request VSecureRandom accepts (1 GiB), far above any key, salt or
// nonce.
constexpr int kVSecureRandomMaxLength = 1 << 30;

// VAllBytesEqual returns true when |length| is at least 32 and every byte equals the first; it examines every
// byte. Shorter inputs give false, since a short random value may well repeat one byte.
bool VAllBytesEqual(const uint8_t *data, int length);

// VSecureRandom fills |length| bytes at |buffer| from the system random source and returns true. A null
// buffer or a length outside 1 to kVSecureRandomMaxLength returns false and leaves the buffer untouched. A
// source failure, or a result of 32 bytes or more that is one repeated byte twice in a row, wipes the buffer
// and returns false. Safe from any thread.
bool VSecureRandom(void *buffer, int length);
