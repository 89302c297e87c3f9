// SHA-256 (FIPS 180-4): one-shot digests, a streaming context and the block compressions that HMAC and PBKDF2
// drive, with a path on the processor's SHA extensions and a portable path giving identical results.
#pragma once

#include "velora/VClasses/Base/VBuffer.h"

#include <cstddef>
#include <cstdint>

// kVSha256DigestLength is the size of a SHA-256 digest in bytes.
constexpr int kVSha256DigestLength = 32;

// kVSha256BlockLength is the size of one SHA-256 input block in bytes.
constexpr int kVSha256BlockLength = 64;

// VSha256Context is a caller-owned streaming context over a 64-byte-block hash. After VSha256Final its first
// 32 bytes (the chaining state) are the digest. A context may be copied and the copy finished while the
// original goes on.
struct VSha256Context {
    uint32_t state[8];  // chaining state, each word in digest byte order
    int32_t wordCount;  // state words in use (8)
    uint64_t byteCount; // bytes fed so far
    void (*blockRoutine)(const uint8_t *block, uint32_t *state);
    void (*lengthWriter)(uint8_t *finalBlock, uint64_t bitCount); // null: no length field
    uint8_t buffer[64];                                           // partial input block
    int32_t bufferedCount;                                        // 0 to 63
    uint8_t finished;                                             // 1 after VSha256Final
};

// One-shot digests.

// VSha256Core computes SHA-256 of |length| bytes at |data| from the eight-word |initialState| (digest byte
// order) and writes 32 bytes to |out|. No argument checks: internal callers only.
void VSha256Core(const void *data, size_t length, uint8_t *out, const uint32_t *initialState);

// VSha256 writes the SHA-256 digest of |length| bytes at |data| to |out| (32 bytes). A null |out| does
// nothing; a negative length, or null data with a positive length, zeroes |out|; null data with length 0
// gives the digest of the empty message.
void VSha256(const void *data, int length, uint8_t *out);

// VSha256Buffer returns a new 32-byte buffer holding the SHA-256 digest of |input|'s bytes, or the empty
// buffer when it cannot be allocated.
VBuffer VSha256Buffer(const VBuffer &input);

// VSha256InitialState returns the eight FIPS 180-4 initial SHA-256 words in digest byte order.
const uint32_t *VSha256InitialState();

// VSha224InitialState returns the eight FIPS 180-4 initial SHA-224 words in digest byte order.
const uint32_t *VSha224InitialState();

// Streaming interface.

// VSha256Init starts |context| for SHA-256. Nothing for a null context.
void VSha256Init(VSha256Context *context);

// VSha256Update absorbs |length| bytes at |data|. Nothing for a length of 0 or less, a null context or data,
// or a finished context.
void VSha256Update(VSha256Context *context, const void *data, int length);

// VSha256Final pads, compresses the last block or blocks and marks the context finished; its first 32 bytes
// are then the digest. Nothing for a null or already finished context.
void VSha256Final(VSha256Context *context);

// VSha256ContextBlocks runs |count| whole blocks through the context's block routine, using the matching
// multi-block routine when the routine is one of this library's. Nothing for count 0 or no routine.
void VSha256ContextBlocks(VSha256Context *context, const uint8_t *blocks, size_t count);

// VSha256PutBitLength writes |bitCount| big-endian into bytes 56 to 63 of |finalBlock|. Nothing for a null
// block.
void VSha256PutBitLength(uint8_t *finalBlock, uint64_t bitCount);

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
