// The two CRC-32C paths under VCrc32cBytes and the two Adler-32 paths under VAdler32Bytes, which only this
// library and its tests call: the portable loops, the CRC32-instruction path and the AVX2 path.
#pragma once

#include "velora/VClasses/Crypto/Symmetric/VChecksum.h"

#include <cstddef>
#include <cstdint>

// VCrc32cBytesSoft is the portable slicing-by-8 path of VCrc32cBytes.
uint32_t VCrc32cBytesSoft(uint32_t crc, const void *data, size_t length);

// VCrc32cBytesSse42 is the CRC32-instruction path of VCrc32cBytes; only call it when the processor has
// SSE4.2.
uint32_t VCrc32cBytesSse42(uint32_t crc, const void *data, size_t length);

// VAdler32BytesSoft is the portable path of VAdler32Bytes.
uint32_t VAdler32BytesSoft(uint32_t value, const void *data, size_t length);

// VAdler32BytesAvx2 is the AVX2 path of VAdler32Bytes, 32 bytes a step; only call it when the processor has
// AVX2.
uint32_t VAdler32BytesAvx2(uint32_t value, const void *data, size_t length);
