// Constant-time primitives over machine words for the public-key code: select, conditional swap, word
// equality, fixed-size table lookup and an optimisation barrier. They complement the byte-string helpers of
// the symmetric code and keep every secret-dependent choice in the curve, Edwards and lattice arithmetic free
// of branches and of secret-dependent memory addresses. Every mask is formed through a call to VValueBarrier
// so that the optimiser cannot turn it back into a branch.
#pragma once

#include <cstddef>
#include <cstdint>

// kConstTimeLookupEntries is the fixed number of entries every table read by VConstTimeLookup32/64 has: the
// 4-bit windows of the scalar multiplications.
inline constexpr int kConstTimeLookupEntries = 16;

// VConstTimeBarrier returns |value| unchanged by way of VValueBarrier. Every borrow bit or flag passes
// through it before it becomes a mask.
uint64_t VConstTimeBarrier(uint64_t value);

// VConstTimeMask32 returns all ones when the low byte of |flag| is non-zero and zero otherwise, without a
// branch.
uint32_t VConstTimeMask32(uint8_t flag);

// VConstTimeMask64 is the 64-bit form of VConstTimeMask32.
uint64_t VConstTimeMask64(uint8_t flag);

// VConstTimeSelectWords writes out[i] = flag ? a[i] : b[i] for |count| 32-bit words by masks. A null |out| or
// a count of 0 or less does nothing; a null |a| or |b| zeroes |count| words of |out|. |out| may equal |a| or
// |b|.
void VConstTimeSelectWords(uint8_t flag, uint32_t *out, const uint32_t *a, const uint32_t *b, int count);

// VConstTimeSwap64 exchanges |count| 64-bit words of |a| and |b| when |flag| is non-zero, by masks. A null
// |a| or |b|, or a count of 0 or less, does nothing.
void VConstTimeSwap64(uint8_t flag, uint64_t *a, uint64_t *b, int count);

// VConstTimeEqual32 returns 1 when |a| equals |b| and 0 otherwise, as the top bit of NOT(x OR -x) with
// x = a XOR b. With b = 0 it is the zero test of an OR-folded multi-word value.
uint32_t VConstTimeEqual32(uint32_t a, uint32_t b);

// VConstTimeLookup32 copies entry (|index| AND 15) of a |table| of exactly 16 entries of |wordsPerEntry|
// 32-bit words into |out|, reading every entry. A null |table| leaves |out| zeroed; a null |out| or a
// non-positive |wordsPerEntry| does nothing.
void VConstTimeLookup32(const uint32_t *table, int wordsPerEntry, uint32_t index, uint32_t *out);

// VConstTimeLookup64 is VConstTimeLookup32 over 64-bit words.
void VConstTimeLookup64(const uint64_t *table, int wordsPerEntry, uint32_t index, uint64_t *out);

// VConstTimeDeclassify tells a memory checker that runs the constant-time validation that |length| bytes at
// |data| are public from here on (a result about to be released, or a rejection that aborts the operation
// anyway). Outside such a run it does nothing.
void VConstTimeDeclassify(const void *data, size_t length);
