// Test seam of the decode entry: a hook that stands in for the decoding of each tile, so that the OBU walk,
// the tile-group layout and the symbol decoder's start can be tested on their own.
#pragma once

#include <cstdint>

struct VAv1Decoder;

// VAv1TileHook receives each tile in decoding order: |decoder| holds the frame header, the tile's MiRowStart,
// MiRowEnd, MiColStart and MiColEnd, a fresh tile CDF context and a symbol decoder started on the tile's
// |size| bytes at |data|. Returning false fails the call.
using VAv1TileHook = bool (*)(VAv1Decoder *decoder, int tileNum, const uint8_t *data, int32_t size,
                              void *user);

// VAv1SetTileHookForTesting installs |hook| (null removes it) for every later call of VAv1Decode in the
// process. Without a hook tiles are decoded by the tile decoder. Not for production use.
void VAv1SetTileHookForTesting(VAv1TileHook hook, void *user);
