// The per-container colour hooks: after a successful decode, each finds the colour description its container
// carries (an ICC profile, PNG colour chunks, or an EXIF ColorSpace) and converts the RGBA8 pixels in place to
// sRGB through the engine of VIccProfile.h.
//
// The hooks do nothing unless the pixels exist, width and height are positive and width x height is at most
// 0x7FFFFFFF; the JPEG hook also needs at least 20 file bytes, the PSD hook 34 and the TIFF hook 16. They
// never fail a decode and return nothing. Safe from any thread on distinct pixels.
#pragma once

#include <cstdint>

class VPngFile;

// kVIccMaxEmbeddedProfile bounds an embedded profile (16 MiB), joined or inflated.
constexpr int kVIccMaxEmbeddedProfile = 16 * 1024 * 1024;
// kVIccMinEmbeddedProfile is the smallest profile worth reading (a header and a tag count).
constexpr int kVIccMinEmbeddedProfile = 128;

// VApplyJpegColorProfile applies the ICC profile of the JPEG's APP2 "ICC_PROFILE" segments (one, or several
// joined in sequence order); without a usable one, an EXIF ColorSpace of 2 selects the Adobe RGB (1998)
// preset.
void VApplyJpegColorProfile(const uint8_t *file, int length, uint8_t *pixels, int width, int height);

// VApplyPngColorProfile applies, first match wins: the iCCP profile (inflated, at least 128 bytes), a cICP
// naming Display P3 with the sRGB, BT.709 or BT.601 transfer, nothing for sRGB, then cHRM with gAMA.
void VApplyPngColorProfile(const VPngFile &png, uint8_t *pixels, int width, int height);

// VApplyPsdColorProfile applies the ICC profile of image resource 0x040F.
void VApplyPsdColorProfile(const uint8_t *file, int length, uint8_t *pixels, int width, int height);

// VApplyTiffColorProfile applies the ICC profile of IFD0's tag 34675 (also for camera raw files).
void VApplyTiffColorProfile(const uint8_t *file, int length, uint8_t *pixels, int width, int height);
