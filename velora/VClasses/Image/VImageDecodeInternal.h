// What the decode entry's two source files share: the outputs of one call, the step that stores and checks a
// decoded picture, and the roads of VImageDecodeRoads.cpp. Only the image library and its tests include this.
#pragma once

#include <cstdint>

#include "velora/VClasses/Base/VBuffer.h"

// VDecodeOutputs are the caller's outputs of one decode; |progressive| may be null.
struct VDecodeOutputs {
    int32_t *width;
    int32_t *height;
    VBuffer *pixels;
    bool *progressive;
};

// VDecodeStore moves |rgba| into the outputs with its size, then answers VCheckDecodedImage. False without
// touching the outputs for a size that is not positive or does not fit a signed 32-bit value.
bool VDecodeStore(VBuffer &&rgba, int64_t width, int64_t height, const VDecodeOutputs &out);

// The roads with several steps; each answers as VDecodeImageAs does for its format.

// VDecodeJpegRoad decodes a JPEG, sets the progressive flag, checks it and applies its colour description.
bool VDecodeJpegRoad(const uint8_t *bytes, int32_t length, const VDecodeOutputs &out);
// VDecodeGifRoad places the first frame on the logical screen.
bool VDecodeGifRoad(const uint8_t *bytes, int32_t length, const VDecodeOutputs &out);
// VDecodeTiffRoad tries the TIFF reader, then the largest embedded JPEG, then the camera-raw decoder.
bool VDecodeTiffRoad(const uint8_t *bytes, int32_t length, const VDecodeOutputs &out);
// VDecodeIcoRoad decodes the best icon entry, or the first other entry that decodes.
bool VDecodeIcoRoad(const uint8_t *bytes, int32_t length, const VDecodeOutputs &out);
