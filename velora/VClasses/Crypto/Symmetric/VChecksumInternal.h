// The two CRC-32C paths under VCrc32cBytes, which only this library and its tests call: the portable
// slicing-by-8 loop and the CRC32-instruction path.
#pragma once

#include "velora/VClasses/Crypto/Symmetric/VChecksum.h"

#include <cstddef>
#include <cstdint>

// VCrc32cBytesSoft is the portable slicing-by-8 path of VCrc32cBytes.
uint32_t VCrc32cBytesSoft(uint32_t crc, const void *data, size_t length);

// VCrc32cBytesSse42 is the CRC32-instruction path of VCrc32cBytes; only call it when the processor has
// SSE4.2.
uint32_t VCrc32cBytesSse42(uint32_t crc, const void *data, size_t length);
