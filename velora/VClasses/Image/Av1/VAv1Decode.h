// The entry of the AV1 decoder: one intra frame of an AVIF item's OBUs, decoded to planes of 16-bit samples.
#pragma once

#include <cstdint>

#include "velora/VClasses/Base/VBuffer.h"

// VAv1Frame is a decoded picture. Plane 0 is width x height samples; planes 1 and 2 are halved (rounding up)
// along each subsampled axis and stay empty for a monochrome picture. Every plane holds unsigned 16-bit
// samples, rows packed top to bottom (the stride equals the plane width).
struct VAv1Frame {
    int32_t width = 0; // after super-resolution
    int32_t height = 0;
    int32_t render_width = 0;
    int32_t render_height = 0;
    uint8_t bit_depth = 8;
    uint8_t mono_chrome = 0;
    uint8_t subsampling_x = 0;
    uint8_t subsampling_y = 0;
    uint8_t chroma_sample_position = 0;
    uint8_t color_primaries = 2;
    uint8_t transfer_characteristics = 2;
    uint8_t matrix_coefficients = 2;
    uint8_t color_range = 0;
    int32_t plane_width[3] = {};
    int32_t plane_height[3] = {};
    int32_t plane_stride[3] = {};
    VBuffer planes[3];
};

// VAv1Decode decodes the one frame that |length| bytes of OBUs at |data| carry (an AVIF item's data), using
// the sequence header of the item or, before it, of the |configLength| configuration OBUs at |config| (an
// av1C property's; may be null or empty). The frame is KEY_FRAME or INTRA_ONLY_FRAME; the first shown frame
// is returned, or the last decoded one when none is shown. Returns true when a frame was decoded and copied
// into |frame|; on false |frame| holds its reset values or a partial copy. Writes no messages; holds nothing
// after the call. Safe to call from several threads at once.
bool VAv1Decode(const uint8_t *data, int32_t length, VAv1Frame *frame, const uint8_t *config,
                int32_t configLength);

// VAv1DecodeWithin is VAv1Decode for a frame that is shown as a |pictureWidth| x |pictureHeight| picture (an
// AVIF item's "ispe"; either side 0 or less: no picture). A frame whose size needs more 8x8 blocks across or
// down than the picture (a frame larger than the picture by more than the padding to whole 8x8 blocks) is
// refused as soon as its header is read, before any of it is allocated or decoded; the headers of one call
// together may ask for at most four such frames' pixels. A frame smaller than the picture is decoded as it
// is.
bool VAv1DecodeWithin(const uint8_t *data, int32_t length, VAv1Frame *frame, const uint8_t *config,
                      int32_t configLength, int64_t pictureWidth, int64_t pictureHeight);
