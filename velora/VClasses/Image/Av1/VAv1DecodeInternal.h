// Test seams of the decode entry: a hook that stands in for the decoding of each tile, so that the OBU walk,
// the tile-group layout and the symbol decoder's start can be tested on their own, the switch that stops the
// post-filter pass after one of its steps, and the count of the pixels decoded.
#pragma once

#include <cstdint>

struct VAv1Decoder;
struct VAv1SymbolDecoder;

// VAv1TileHook receives each tile in decoding order: |decoder| holds the frame header, the tile's MiRowStart,
// MiRowEnd, MiColStart and MiColEnd, a fresh tile CDF context and a symbol decoder started on the tile's
// |size| bytes at |data|. Returning false fails the call.
using VAv1TileHook = bool (*)(VAv1Decoder *decoder, int tileNum, const uint8_t *data, int32_t size,
                              void *user);

// VAv1SetTileHookForTesting installs |hook| (null removes it) for every later call of VAv1Decode in the
// process. Without a hook tiles are decoded by the tile decoder. Not for production use.
void VAv1SetTileHookForTesting(VAv1TileHook hook, void *user);

// VAv1SkipPostFilterForTesting makes every later call of VAv1Decode in the process return the planes as
// reconstructed, before any post filter (the same as
// VAv1StopPostFilterForTesting(kVAv1StopBeforePostFilter)); false restores normal decoding. Not for
// production use.
void VAv1SkipPostFilterForTesting(bool skip);

// The step after which the post-filter pass stops, for tests that compare an intermediate picture with a
// reference decoder's output of the same filters. The picture handed out is the one the pass holds then.
enum VAv1PostFilterStop : int {
    kVAv1PostFilterComplete = 0, // the whole pass: normal decoding
    kVAv1StopBeforePostFilter,   // the planes as reconstructed
    kVAv1StopAfterDeblock,       // after the loop filter
    kVAv1StopAfterCdef,          // after CDEF (before super-resolution)
    kVAv1StopAfterUpscale,       // after super-resolution (before loop restoration)
};

// VAv1StopPostFilterForTesting makes every later call of VAv1Decode in the process stop the post-filter pass
// after |stop| (kVAv1PostFilterComplete restores normal decoding). Not for production use.
void VAv1StopPostFilterForTesting(VAv1PostFilterStop stop);
// The step in force.
VAv1PostFilterStop VAv1PostFilterStopInForce();

// VAv1DeblockAndCdefOffForTesting makes every later call of VAv1Decode in the process decode each frame as
// though its header had set the loop-filter levels to 0 and left CDEF out: super-resolution and loop
// restoration then run on the reconstruction, as the reference decoder's `--inloopfilters restoration` output
// has them. The pass runs under a tile hook too, and still stops where VAv1StopPostFilterForTesting says;
// false restores normal decoding. Not for production use.
void VAv1DeblockAndCdefOffForTesting(bool off);

// VAv1ParseTileHook is a tile hook that decodes the tile as the decoder does (syntax, prediction and
// reconstruction) and counts tool use into |user|, a VAv1ToolCounts (or null). Fails the call as the decoder
// would: when a tile runs more than 14 bits past its end.
bool VAv1ParseTileHook(VAv1Decoder *decoder, int tileNum, const uint8_t *data, int32_t size, void *user);

// VAv1TileEndsExactly tells whether a tile whose syntax |symbols| has read ends as the standard's exit
// process requires: SymbolMaxBits at least -14, and the |size| bytes at |data| ending with a one bit followed
// by exactly SymbolMaxBits + 14 zero bits.
bool VAv1TileEndsExactly(const VAv1SymbolDecoder &symbols, const uint8_t *data, int32_t size);

// VAv1DecodedFramePixels returns the pixels (width x height) of every frame header VAv1Decode has accepted in
// this process, that is of the frames whose tiles it went on to decode: the work of a decode, which a test
// reads before and after a call instead of timing it.
int64_t VAv1DecodedFramePixels();
