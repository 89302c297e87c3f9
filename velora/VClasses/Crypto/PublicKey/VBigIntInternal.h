// The big-number test seam: emptying the cache of Montgomery constants of the public-key engine.
#pragma once

#include "velora/VClasses/Crypto/PublicKey/VBigInt.h"

#include <cstddef>
#include <cstdint>

// VRsaMontCacheClearForTesting empties the public engine's cache of Montgomery constants.
void VRsaMontCacheClearForTesting();
