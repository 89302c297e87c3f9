// Non-cryptographic checksums with running values that callers chain across pieces of data: CRC-32 (the CRC
// of zlib, gzip and PNG), CRC-32C (Castagnoli, on the SSE4.2 CRC32 instruction when present), Adler-32 (RFC
// 1950) and 32-bit FNV-1a. A CRC value is kept in its final inverted form, so each result is the CRC of
// everything fed so far: start CRC-32 and CRC-32C at 0 and Adler-32 at 1, and pass each result into the next
// call.
#pragma once

#include <cstddef>
#include <cstdint>

// CRC-32.

// VCrc32Bytes returns the CRC-32 of |length| bytes at |data| continued from |crc|; null data or length 0
// returns |crc|.
uint32_t VCrc32Bytes(uint32_t crc, const void *data, size_t length);

// VCrc32 returns VCrc32Bytes(crc, data, length) when data is non-null and length is positive, else |crc|.
uint32_t VCrc32(const void *data, int length, uint32_t crc);

// VCrc32Update is VCrc32 under the name the image readers use.
uint32_t VCrc32Update(const void *data, int length, uint32_t crc);

// CRC-32C.

// VCrc32cBytes returns the CRC-32C of |length| bytes at |data| continued from |crc|, on the CRC32 instruction
// when the processor has SSE4.2; null data or length 0 returns |crc|.
uint32_t VCrc32cBytes(uint32_t crc, const void *data, size_t length);

// VCrc32c returns VCrc32cBytes(crc, data, length) when data is non-null and length is positive, else |crc|.
uint32_t VCrc32c(const void *data, int length, uint32_t crc);

// Adler-32.

// VAdler32Bytes returns the Adler-32 of |length| bytes at |data| continued from |value|; null data or length
// 0 returns |value|.
uint32_t VAdler32Bytes(uint32_t value, const void *data, size_t length);

// VAdler32 returns VAdler32Bytes(value, data, length) when data is non-null and length is positive, else
// |value|.
uint32_t VAdler32(const void *data, int length, uint32_t value);

// VAdler32Update is VAdler32 under the name the text hash command uses.
uint32_t VAdler32Update(const void *data, int length, uint32_t value);

// FNV-1a.

// VFnv1a32 returns the 32-bit FNV-1a hash of |length| bytes at |data|. A negative length, or null data with a
// positive length, gives 0; length 0 gives the offset basis 0x811C9DC5.
uint32_t VFnv1a32(const void *data, int length);
