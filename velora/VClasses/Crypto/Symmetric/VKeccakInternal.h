// Keccak pieces that only this library and its tests call: the permutation and the bare sponge behind SHA-3
// and SHAKE.
#pragma once

#include "velora/VClasses/Crypto/Symmetric/VKeccak.h"

#include <cstddef>
#include <cstdint>

// VKeccakF1600 applies the 24-round Keccak-f[1600] permutation to |lanes| in place.
void VKeccakF1600(uint64_t *lanes);

// VKeccakSponge writes |outLength| bytes of the sponge with |rate| bytes and |padByte| over |length| bytes at
// |data| to |out|. Nothing for a null |out|, outLength 0 or an unusable rate (1 to 168, a multiple of 8);
// null data with a non-zero length zeroes |out|.
void VKeccakSponge(int rate, uint8_t padByte, const void *data, size_t length, uint8_t *out,
                   size_t outLength);
