// The bounds every image reader keeps, in one place, and the test seam that lowers the pixel bounds.
//
// Sizes derived from a file's header are computed in 64 bits and compared with these bounds before they are
// narrowed to int or used for an allocation, so no header can ask for more memory than the bounds allow.
#pragma once

#include <cstdint>

// kVImageMaxInputBytes is the largest encoded file any image reader accepts (1 GiB).
constexpr int64_t kVImageMaxInputBytes = int64_t{1} << 30;

// kVImageMaxPixels is the largest decoded picture any reader produces (2^28 pixels: 16384 x 16384).
constexpr int64_t kVImageMaxPixels = int64_t{1} << 28;

// kVImageMaxOutputBytes is the largest decoded or intermediate pixel buffer (1 GiB: 2^28 pixels of RGBA8).
constexpr int64_t kVImageMaxOutputBytes = int64_t{1} << 30;

// kVImageMaxRecords bounds the lists of file records (PNG chunks, GIF blocks, JPEG segments); such a list
// starts at kVImageFirstRecords entries and doubles.
constexpr int kVImageMaxRecords = 65536;
constexpr int kVImageFirstRecords = 8;

// VImagePixelLimit returns |limit|, or the testing bound when one is set and lower. Every pixel-count check of
// the image code goes through it. Safe from any thread.
int64_t VImagePixelLimit(int64_t limit);

// VImageSetPixelLimitForTesting lowers every pixel bound of the image code to |pixels| (0 or less restores the
// real bounds), so a fuzzer with a small memory budget still sees every allocation made before its check. Not
// for production use.
void VImageSetPixelLimitForTesting(int64_t pixels);
