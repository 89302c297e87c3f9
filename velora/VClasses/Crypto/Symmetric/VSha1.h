// SHA-1 (FIPS 180-4): one-shot digests and the block compressions that HMAC and PBKDF2 drive, with a path on
// the processor's SHA extensions and a portable path giving identical results. SHA-1 stays for HMAC-SHA-1,
// PBKDF2-HMAC-SHA-1 and certificate fingerprints.
#pragma once

#include "velora/VClasses/Base/VBuffer.h"

#include <cstddef>
#include <cstdint>

// kVSha1DigestLength is the size of a SHA-1 digest in bytes.
constexpr int kVSha1DigestLength = 20;

// kVSha1BlockLength is the size of one SHA-1 input block in bytes.
constexpr int kVSha1BlockLength = 64;

// One-shot digests.

// VSha1Bytes writes the 20-byte SHA-1 digest of |length| bytes at |data| to |out|. A null |out| does nothing;
// null data with a non-zero length zeroes |out|; null data with length 0 gives the digest of the empty
// message.
void VSha1Bytes(const void *data, size_t length, uint8_t *out);

// VSha1 writes the SHA-1 digest of |length| bytes at |data| to |out| (20 bytes). A null |out| does nothing; a
// negative length, or null data with a positive length, zeroes |out|.
void VSha1(const void *data, int length, uint8_t *out);

// VSha1Buffer returns a new 20-byte buffer holding the SHA-1 digest of |input|'s bytes, or the empty buffer
// when it cannot be allocated.
VBuffer VSha1Buffer(const VBuffer &input);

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
