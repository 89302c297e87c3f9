// The colour engine that brings decoded RGBA8 pixels to sRGB: ICC profiles of the matrix/TRC kind, or
// chromaticities with a gamma (PNG cHRM/gAMA and the two fixed presets, Display P3 and Adobe RGB (1998)).
//
// Every conversion changes R, G and B only and never alpha. A colour description the engine does not handle
// (not an RGB matrix/TRC profile, Lab or LUT-based, broken data) or one that is already sRGB within a small
// tolerance leaves the pixels unchanged and answers false; nothing here fails a decode. The per-container
// hooks that find these descriptions in files live in VColorHooks.h. All functions are safe from any thread
// on distinct pixels; tables are built per call.
#pragma once

#include <cstdint>

// kVIccMaxTags bounds a profile's declared tag count.
constexpr uint32_t kVIccMaxTags = 100000;
// kVIccMaxCurveEntries bounds the entries of a sampled ("curv") tone curve.
constexpr uint32_t kVIccMaxCurveEntries = 65536;
// kVIccTableSize is the size of a linearisation table: one float per stored 8-bit code.
constexpr int kVIccTableSize = 256;
// kVIccEncodeTableSize is the size of the square-root-indexed sRGB encoding table.
constexpr int kVIccEncodeTableSize = 4097;
// kVIccEncodeTableMinPixels is the smallest pixel count encoded through that table (below it the encoding
// formula runs per value, cheaper than building the table).
constexpr int kVIccEncodeTableMinPixels = 256;

// VIccHeader holds the header fields the engine uses (big-endian in the profile).
struct VIccHeader {
    uint32_t declaredSize; // bytes 0-3
    uint32_t colorSpace;   // bytes 16-19, e.g. 'RGB ' = 0x52474220
    uint32_t tagCount;     // bytes 128-131
};

// Presets, as chromaticities of white, red, green and blue and a curve exponent (0: the sRGB curve).
struct VIccPrimaries {
    float whiteX, whiteY, redX, redY, greenX, greenY, blueX, blueY, exponent;
};
extern const VIccPrimaries kVIccDisplayP3;
extern const VIccPrimaries kVIccAdobeRgb1998;

// VIccApplyProfile converts |count| RGBA8 pixels in place from the ICC profile of |length| bytes to sRGB.
// True when the pixels were converted; false (pixels unchanged) for a null or short profile, no pixels, a
// profile that is not an RGB matrix/TRC profile or is damaged, or one equivalent to sRGB.
bool VIccApplyProfile(const uint8_t *profile, int length, uint8_t *pixels, int count);

// VIccApplyPrimaries converts |count| RGBA8 pixels in place from the RGB space of the given chromaticities
// (white point and the three primaries, Bradford-adapted to D65) to sRGB. |exponent| in (0.01, 32] is a pure
// power curve; any other value means the sRGB curve. True when converted; false (pixels unchanged) for no
// pixels, chromaticities that are not finite, a y of 1e-4 or less, primaries that span no space, or a space
// equivalent to sRGB.
bool VIccApplyPrimaries(float whiteX, float whiteY, float redX, float redY, float greenX, float greenY, float blueX,
                        float blueY, float exponent, uint8_t *pixels, int count);

// VIccApplyPreset is VIccApplyPrimaries with a preset.
bool VIccApplyPreset(const VIccPrimaries &preset, uint8_t *pixels, int count);

// VIccApplyDisplayP3 is VIccApplyPrimaries with the Display P3 preset (D65 white, sRGB curve).
bool VIccApplyDisplayP3(uint8_t *pixels, int count);

// Supporting operations.

// VIccReadHeader checks the header and tag-count bounds of a profile of |length| bytes (128 to 2^30, at least
// 132; "acsp" at 36; declared size 132 to 2^30; at most 100,000 tags that fit the declared size) and fills
// |header|. False when any check fails.
bool VIccReadHeader(const uint8_t *profile, int length, VIccHeader *header);

// VIccReadXyz reads an "XYZ " tag at |offset| of |size| bytes (at least 20, inside the profile) into |xyz|.
bool VIccReadXyz(const uint8_t *profile, int length, uint32_t offset, uint32_t size, float xyz[3]);

// VIccReadCurve reads a "curv" or "para" tone curve at |offset| of |size| bytes into |table| (256 entries, the
// linear value of each stored code, 0 to 1). False (table unspecified) for any other type or a curve outside
// its bounds.
bool VIccReadCurve(const uint8_t *profile, int length, uint32_t offset, uint32_t size, float table[256]);

// VIccIsNearIdentity tells whether every element of the row-major 3 x 3 |matrix| lies within |tolerance| of
// the identity.
bool VIccIsNearIdentity(const float matrix[9], float tolerance);

// VIccConvertPixels converts |count| RGBA8 pixels in place: linearise through the three tables, apply the
// row-major |matrix|, encode to sRGB bytes (through the 4097-entry table from 256 pixels on). Alpha is kept.
void VIccConvertPixels(const float matrix[9], const float *red, const float *green, const float *blue,
                       uint8_t *pixels, int count);

// VSrgbToLinear decodes one sRGB-encoded value in 0..1 to linear light.
float VSrgbToLinear(float value);

// VSrgbEncodeByte encodes one linear value to an sRGB byte by the formula (clamped, rounded).
uint8_t VSrgbEncodeByte(float linear);
