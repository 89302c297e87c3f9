// Fuzzes the AV1 decode entry: OBU walking, sequence and frame headers, tile-group layout and the symbol
// decoder must never crash or read outside the input. The low seven bits of the first byte give the length
// of the configuration OBUs that follow it; the rest is the item's data. Tiles are decoded whole (partitions,
// modes, palettes, IntraBC, coefficients, restoration units, then prediction and reconstruction, where
// extreme coefficients reach the transforms); the top bit of the first byte returns the frame before the
// post-filter pass, else the pass runs as in normal decoding. A decoded frame is converted to RGBA. The pixel
// bound is lowered (2^20) so that allocations stay small.
#include <cstddef>
#include <cstdint>

#include "velora/VClasses/Image/Av1/VAv1Decode.h"
#include "velora/VClasses/Image/Av1/VAv1DecodeInternal.h"
#include "velora/VClasses/Image/Av1/VAv1Decoder.h"
#include "velora/VClasses/Image/Av1/VAv1FrameToRgba.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    VAv1MaxPixels = int64_t{1} << 20;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2 || size > (1u << 20))
        return 0;
    VAv1SkipPostFilterForTesting((data[0] & 0x80) != 0);
    size_t configLength = data[0] & 0x7F;
    if (configLength > size - 2)
        configLength = size - 2;
    const uint8_t *config = data + 1;
    const uint8_t *item = data + 1 + configLength;
    const size_t itemLength = size - 1 - configLength;
    VAv1Frame frame;
    if (!VAv1Decode(item, static_cast<int32_t>(itemLength), &frame, config,
                    static_cast<int32_t>(configLength)))
        return 0;
    // A decoded frame's planes are whole.
    if (frame.planes[0].GetSize() != frame.width * frame.height * 2)
        __builtin_trap();
    VBuffer rgba;
    if (!VAv1FrameToRgba(frame, &rgba, -1, -1))
        __builtin_trap();
    return 0;
}
