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

// A file's stored data bounds the work of decoding it. Each decoder knows how many pixels (or samples, or
// blocks) its data could fill at best, and refuses a picture that needs more than kVImageCoverFactor times
// that, before allocating it; pictures up to kVImageSmallPicture units are decoded however little data they
// have, so a file cut short still shows what it holds. Without this, a file of a few hundred bytes that
// announces a picture of 2^28 pixels costs a gigabyte and seconds of work before anything shows.
constexpr int64_t kVImageCoverFactor = 8;
constexpr int64_t kVImageSmallPicture = int64_t{1} << 20;

// VImageDataCanCover tells whether a picture needing |needed| units may be decoded from data that can fill
// at most |coverable| of them.
inline bool VImageDataCanCover(int64_t needed, int64_t coverable) {
    return needed <= kVImageSmallPicture || needed / kVImageCoverFactor <= coverable;
}

// VImagePixelLimit returns |limit|, or the testing bound when one is set and lower. Every pixel-count check of
// the image code goes through it. Safe from any thread.
int64_t VImagePixelLimit(int64_t limit);

// VImageSetPixelLimitForTesting lowers every pixel bound of the image code to |pixels| (0 or less restores the
// real bounds), so a fuzzer with a small memory budget still sees every allocation made before its check. Not
// for production use.
void VImageSetPixelLimitForTesting(int64_t pixels);
