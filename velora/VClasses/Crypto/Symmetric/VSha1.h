// SHA-1 (FIPS 180-4): one-shot digests. The compression runs on the processor's SHA extensions when it has
// them and portably otherwise; both give the same bytes. SHA-1 stays for HMAC-SHA-1, PBKDF2-HMAC-SHA-1 and
// certificate fingerprints.
//
// Contract: a null output does nothing; null data with a non-zero length (or a negative length) zeroes the
// output; null data with length 0 is the empty message.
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
