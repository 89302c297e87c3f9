// The single way into image decoding: an encoded image held in memory, plus a format hint, becomes 8-bit RGBA
// pixels in sRGB. The entry recognises the format from the leading bytes (falling back to the hint, read as a
// file extension), runs that format's reader on an object local to the call, checks the result and lets the
// colour hooks (VColorHooks.h) bring an embedded colour description to sRGB.
//
// Every result is width x height x 4 bytes, R, G, B, A per pixel, rows top to bottom, no row padding, straight
// alpha. Nothing is kept between calls; every function here may be called from any thread.
#pragma once

#include <cstdint>

#include "velora/VClasses/Base/VBuffer.h"
#include "velora/VClasses/Base/VStringA.h"

// VImageFormat numbers the formats the detector, the hint table and the dispatcher share.
enum VImageFormat : int32_t {
    kVImageFormatUnknown = -1,
    kVImageFormatBmp = 0,
    kVImageFormatJpeg = 1,
    kVImageFormatPng = 2,
    kVImageFormatGif = 3,
    kVImageFormatQoi = 4,
    kVImageFormatTga = 5,
    kVImageFormatTiff = 6, // TIFF and camera raw
    kVImageFormatWebp = 7,
    kVImageFormatIco = 8, // ICO and CUR
    kVImageFormatPsd = 9, // PSD and PSB
    kVImageFormatSvg = 10,
    kVImageFormatAvif = 11,
};

// Decoding.

// VDecodeImage is VDecodeImageEx without the progressive flag. Its shape is the text engine's decoder seam
// (VImageDecodeFunction), so it can be installed there directly.
bool VDecodeImage(const uint8_t *bytes, uint64_t length, const VStringA &hint, int32_t *width, int32_t *height,
                  VBuffer *pixels);

// VDecodeImageEx decodes the |length| bytes at |bytes| into |pixels| and sets |width| and |height|. The format
// comes from the leading bytes; only when they match no format is |hint| consulted, lower-cased, as a whole
// file extension with its dot (".tga", ".ico", ".cur", ".psd", ".psb", ".svg", ".avif" or a camera-raw one).
// |progressive| (may be null) is cleared on entry and set when the image was a progressive JPEG. The full
// 64-bit length is checked (4 to 2^30 bytes) before anything narrows it. Returns true with a checked image;
// false for null arguments, a refused length, an unknown format, a failed decode or a refused size, and then
// the outputs hold no usable image (they may have been written).
bool VDecodeImageEx(const uint8_t *bytes, uint64_t length, const VStringA &hint, int32_t *width, int32_t *height,
                    VBuffer *pixels, bool *progressive);

// VDecodeImageAs decodes with a known |format| number; the arguments and outputs as for VDecodeImageEx (the
// length is already checked there, so here it is a signed count of at most 2^30). False for any number
// without a decoder.
bool VDecodeImageAs(int32_t format, const uint8_t *bytes, int32_t length, int32_t *width, int32_t *height,
                    VBuffer *pixels, bool *progressive);

// Recognising.

// VDetectImageFormat names the format of the |length| bytes at |bytes| from their leading bytes, or
// kVImageFormatUnknown (always so for null bytes, fewer than 4 or more than 2^30 bytes). TGA and camera-raw
// files have no signature of their own and are never detected.
VImageFormat VDetectImageFormat(const uint8_t *bytes, int32_t length);

// VIsCameraRawExtension tells whether |hint|, lower-cased, is one of ".nef", ".cr2", ".dng", ".arw", ".orf"
// and ".rw2".
bool VIsCameraRawExtension(const VStringA &hint);

// Checking.

// VCheckDecodedImage is true only for width and height above 0, at most 2^28 pixels and 2^30 bytes of RGBA
// (computed in 64 bits), and |pixels| holding at least width x height x 4 bytes (a longer buffer passes).
bool VCheckDecodedImage(const VBuffer &pixels, int32_t width, int32_t height);
