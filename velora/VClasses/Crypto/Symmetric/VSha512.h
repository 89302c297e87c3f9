// SHA-384 and SHA-512 (FIPS 180-4): one-shot digests as bytes or host-order words and a streaming context.
// These hashes have no vector path: the portable code is used on every processor.
//
// Contract: a null output does nothing; a negative length, or null data with a positive length, zeroes the
// output (one-shot) or is ignored (streaming). Contexts are plain records in the caller's storage and may be
// copied mid-stream.
#pragma once

#include "velora/VClasses/Base/VBuffer.h"

#include <cstddef>
#include <cstdint>

// kVSha512DigestLength and kVSha384DigestLength are the digest sizes in bytes.
constexpr int kVSha512DigestLength = 64;
constexpr int kVSha384DigestLength = 48;

// kVSha512BlockLength is the size of one SHA-512 input block in bytes.
constexpr int kVSha512BlockLength = 128;

// VSha512Context is a caller-owned streaming SHA-384 or SHA-512 context. After VSha512Final its first six or
// eight state words (host order, each written big-endian) are the digest. A context may be copied and the
// copy finished while the original goes on.
struct VSha512Context {
    uint64_t state[8];     // chaining state, host order
    uint64_t bitCountLow;  // bits fed so far, low 64 bits
    uint8_t buffer[128];   // partial input block
    int32_t bufferedCount; // 0 to 127
    int32_t outputWords;   // 6 for SHA-384, 8 for SHA-512
    uint64_t bitCountHigh; // bits fed so far, high 64 bits
    uint8_t finished;      // 1 after VSha512Final or VSha512Wipe
    int32_t digestLength;  // 48 or 64
};

// One-shot digests.

// VSha512Bytes writes the 64-byte SHA-512 digest of |length| bytes at |data| to |out|. A null |out| does
// nothing; null data with a non-zero length zeroes |out|.
void VSha512Bytes(const void *data, size_t length, uint8_t *out);

// VSha512Buffer returns a new 64-byte buffer holding the SHA-512 digest of |input|'s bytes, or the empty
// buffer when it cannot be allocated.
VBuffer VSha512Buffer(const VBuffer &input);

// VSha384Words writes the SHA-384 digest of |length| bytes at |data| to |out| as six host-order words (each
// written big-endian gives the digest bytes). A null |out| does nothing; a negative length, or null data with
// a positive length, zeroes the six words.
void VSha384Words(const void *data, int length, uint64_t *out);

// VSha512Words is VSha384Words for SHA-512: eight words.
void VSha512Words(const void *data, int length, uint64_t *out);

// Streaming interface.

// VSha384Init starts |context| for SHA-384 (48-byte digest). Nothing for a null context.
void VSha384Init(VSha512Context *context);

// VSha512Init starts |context| for SHA-512 (64-byte digest). Nothing for a null context.
void VSha512Init(VSha512Context *context);

// VSha512Update absorbs |length| bytes at |data|. Nothing for a length of 0 or less, a null context or data,
// or a finished context.
void VSha512Update(VSha512Context *context, const void *data, int length);

// VSha512Final pads (0x80, zeros, the 128-bit big-endian bit count), compresses the last block or blocks,
// wipes the block buffer and marks the context finished. Nothing for a null or already finished context.
void VSha512Final(VSha512Context *context);

// VSha512GetDigest writes the state words big-endian to |out|, cut to the context's digest length and to
// |outLength|, and zeroes the rest of |outLength|. A null |out| or |outLength| <= 0 does nothing; a null
// context zeroes |out|. It does not look at the finished flag.
void VSha512GetDigest(const VSha512Context *context, uint8_t *out, int outLength);

// VSha512Wipe zeroes the whole context and marks it finished, so later updates and finals do nothing.
void VSha512Wipe(VSha512Context *context);
