// VDecodeCameraRaw, the last resort of the TIFF road: uncompressed sensor data described by the first IFD of
// a TIFF-structured camera file becomes a preview-quality RGBA8 picture. A colour-filter-array mosaic is
// demosaiced with a fixed 3 x 3 weighted kernel; linear RGB data is taken as it is. There is no black level,
// white balance, colour matrix, tone curve or orientation, and only the first IFD is read.
#pragma once

#include <cstdint>

#include "velora/VClasses/Base/VBuffer.h"

// kVCameraRawMaxEntries bounds the first IFD's entry count.
constexpr int kVCameraRawMaxEntries = 512;
// kVCameraRawMaxBytes bounds the size of the sensor data (2^29 bytes).
constexpr int64_t kVCameraRawMaxBytes = int64_t{1} << 29;
// kVCameraRawMaxStrips bounds the strip count of multi-strip data.
constexpr int64_t kVCameraRawMaxStrips = 65536;
// kVCameraRawWhiteSamples is about how many samples the white-level estimate reads.
constexpr int64_t kVCameraRawWhiteSamples = 16384;

// VCameraRawWhiteLevel gives the white level W of 16-bit data from the WhiteLevel tag (used when 255 to
// 65535) or, without one, from the largest of every k-th of the |total| samples (k = max(1, total / 16384)):
// up to 4095 -> 4095, up to 16383 -> 16383, up to 32767 -> that maximum; a maximum below 255 or above 32767
// gives 65535 (the top byte is used). |sampleAt| reads sample i.
template <typename SampleAt>
uint32_t VCameraRawWhiteLevel(uint32_t whiteLevelTag, int64_t total, SampleAt sampleAt) {
    if (whiteLevelTag >= 255 && whiteLevelTag <= 65535)
        return whiteLevelTag;
    const int64_t step = total / kVCameraRawWhiteSamples > 1 ? total / kVCameraRawWhiteSamples : 1;
    uint32_t m = 0;
    for (int64_t i = 0; i < total; i += step) {
        const uint32_t v = sampleAt(i);
        m = v > m ? v : m;
    }
    if (m >= 255 && m <= 4095)
        return 4095;
    if (m >= 4096 && m <= 16383)
        return 16383;
    if (m >= 16384 && m <= 32767)
        return m;
    return 65535;
}

// VDecodeCameraRaw decodes |length| bytes into |rgba| (width x height x 4 bytes, rows top to bottom) and sets
// |width| and |height|. The first IFD must describe uncompressed (Compression 1) 8- or 16-bit data with
// Photometric 32803 (colour filter array, one sample per pixel, 2 x 2 pattern from CFAPattern, default R G /
// G B) or 34892 (linear raw: one sample, demosaiced like a mosaic, or 3 to 8 samples whose first three are
// R, G, B), in one strip read in place or several strips gathered in order. False for anything else, for data
// outside the file, pictures over 2^28 pixels or 2^29 bytes of samples, or out of memory; the outputs are
// then not to be trusted. Safe from any thread.
bool VDecodeCameraRaw(const uint8_t *bytes, int length, int *width, int *height, VBuffer *rgba);
