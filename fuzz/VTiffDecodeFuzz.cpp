// Fuzzes the TIFF-structured readers: parsing (IFD0, its entry data, strips or tiles, the IFD chain), decoding
// and rebuilding, the raw-preview finder and the camera raw decoder must never crash or read outside the input;
// a decoded picture has exactly width x height x 4 bytes; a rebuilt file parses again and decodes to the same
// pixels; a preview found starts with FF D8. The pixel bound is lowered (2^22) under a small memory budget, so
// an allocation made before its size check shows up as a failure.
#include "ImageFuzz.h"
#include "velora/VClasses/Image/VCameraRaw.h"
#include "velora/VClasses/Image/VExifReader.h"
#include "velora/VClasses/Image/VTiffFile.h"

namespace {

void FuzzPreviewAndRaw(const uint8_t *data, int size) {
    VBuffer preview;
    if (VFindRawPreviewJpeg(data, size, &preview) &&
        (preview.GetSize() < 2 || preview.Data()[0] != 0xFF || preview.Data()[1] != 0xD8))
        __builtin_trap();
    int width = 0, height = 0;
    VBuffer raw;
    if (VDecodeCameraRaw(data, size, &width, &height, &raw))
        ImageFuzzCheckRgba(raw, width, height);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > kImageFuzzMaxInput)
        return 0;
    FuzzPreviewAndRaw(data, static_cast<int>(size));
    VTiffFile tiff;
    if (!tiff.Parse(data, static_cast<int>(size)))
        return 0;
    VBuffer pixels = tiff.DecodeRgba();
    ImageFuzzCheckRgba(pixels, tiff.Width(), tiff.Height());
    VBuffer rebuilt = tiff.Rebuild();
    if (rebuilt.IsNull() || pixels.IsNull())
        return 0;
    VTiffFile again;
    if (!again.Parse(rebuilt.Data(), rebuilt.GetSize()))
        __builtin_trap();
    VBuffer back = again.DecodeRgba();
    ImageFuzzCheckSame(back, pixels.Data(), static_cast<size_t>(pixels.GetSize()));
    return 0;
}
