// MD5 (RFC 1321): the one-shot digest over bytes or a buffer. MD5 is kept for the text hash command and
// HMAC-MD5; nothing new should rely on it for security.
//
// Contract: a null output does nothing; null data with a non-zero length zeroes the output; null data with
// length 0 is the empty message.
#pragma once

#include "velora/VClasses/Base/VBuffer.h"

#include <cstddef>
#include <cstdint>

// kVMd5DigestLength is the size of an MD5 digest in bytes.
constexpr int kVMd5DigestLength = 16;

// kVMd5BlockLength is the size of one MD5 input block in bytes.
constexpr int kVMd5BlockLength = 64;

// VMd5 writes the 16-byte MD5 digest of |length| bytes at |data| to |out|. A null |out| does nothing; null
// data with a non-zero length zeroes |out|; null data with length 0 gives the digest of the empty message.
void VMd5(const void *data, size_t length, uint8_t *out);

// VMd5Buffer returns a new 16-byte buffer holding the MD5 digest of |input|'s bytes, or the empty buffer when
// the 16 bytes cannot be allocated.
VBuffer VMd5Buffer(const VBuffer &input);
