// SHA-256 (FIPS 180-4): one-shot digests and a streaming context. The compression runs on the processor's SHA
// extensions when it has them and portably otherwise; both give the same bytes.
//
// Contract: a null output does nothing; a negative length, or null data with a positive length, is a bad
// argument and gives a zeroed digest (one-shot) or is ignored (streaming); null data with length 0 is the
// empty message. Contexts are plain records in the caller's storage and may be copied mid-stream.
#pragma once

#include "velora/VClasses/Base/VBuffer.h"

#include <cstddef>
#include <cstdint>

// kVSha256DigestLength is the size of a SHA-256 digest in bytes.
constexpr int kVSha256DigestLength = 32;

// kVSha256BlockLength is the size of one SHA-256 input block in bytes.
constexpr int kVSha256BlockLength = 64;

// VSha256Context is a caller-owned streaming SHA-256 context. After VSha256Final its first
// 32 bytes (the chaining state) are the digest. A context may be copied and the copy finished while the
// original goes on.
struct VSha256Context {
    uint32_t state[8];     // chaining state, each word in digest byte order
    uint64_t byteCount;    // bytes fed so far
    uint8_t buffer[64];    // partial input block
    int32_t bufferedCount; // 0 to 63
    uint8_t finished;      // 1 after VSha256Final
};

// One-shot digests.

// VSha256 writes the SHA-256 digest of |length| bytes at |data| to |out| (32 bytes). A null |out| does
// nothing; a negative length, or null data with a positive length, zeroes |out|; null data with length 0
// gives the digest of the empty message.
void VSha256(const void *data, int length, uint8_t *out);

// VSha256Buffer returns a new 32-byte buffer holding the SHA-256 digest of |input|'s bytes, or the empty
// buffer when it cannot be allocated.
VBuffer VSha256Buffer(const VBuffer &input);

// Streaming interface.

// VSha256Init starts |context| for SHA-256. Nothing for a null context.
void VSha256Init(VSha256Context *context);

// VSha256Update absorbs |length| bytes at |data|. Nothing for a length of 0 or less, a null context or data,
// or a finished context.
void VSha256Update(VSha256Context *context, const void *data, int length);

// VSha256Final pads, compresses the last block or blocks and marks the context finished; its first 32 bytes
// are then the digest. Nothing for a null or already finished context.
void VSha256Final(VSha256Context *context);
