// XXH64, the 64-bit non-cryptographic hash that Zstandard frames use for their content checksum.
#pragma once

#include <cstdint>

// VXxHash64 returns the XXH64 hash of |length| bytes at |data| with |seed|, exactly as the published XXH64
// algorithm defines it. A negative length counts as 0 (as does a null |data|). Safe to call from any thread.
uint64_t VXxHash64(const void *data, int64_t length, uint64_t seed);
