// Poly1305 pieces that only this library and its tests call: the unchecked byte-count update and the block
// step.
#pragma once

#include "velora/VClasses/Crypto/Symmetric/VPoly1305.h"

#include <cstddef>
#include <cstdint>

// VPoly1305UpdateBytes absorbs |length| bytes; any flag already set, or null data, sets the error flag.
void VPoly1305UpdateBytes(VPoly1305Context *context, const uint8_t *data, size_t length);

// VPoly1305Blocks absorbs |byteCount| / 16 whole blocks portably, adding 2^128 to each when |highBit| is set.
void VPoly1305Blocks(VPoly1305Context *context, const uint8_t *blocks, size_t byteCount, bool highBit);
