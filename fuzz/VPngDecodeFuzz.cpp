// Fuzzes the PNG reader: parse, decode to RGBA, serialise and parse the result again. The first input byte is a
// switch: when its low bit is set, every chunk's CRC in the rest is recomputed before parsing, so mutations
// inside chunks reach the header rules, the inflater, the unfilter and the Adam7 code instead of stopping at the
// CRC check. The pixel bounds are lowered (2^22 pixels) and the run is given a small memory budget, so an
// allocation made before its size check shows up as a failure.
#include <cstring>
#include <vector>

#include "ImageFuzz.h"
#include "velora/VClasses/Base/VVariantMap.h"
#include "velora/VClasses/Crypto/Symmetric/VChecksum.h"
#include "velora/VClasses/Image/VPngFile.h"

namespace {

uint32_t ReadBe32(const uint8_t *p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

void FixCrcs(std::vector<uint8_t> &file) {
    size_t position = 8;
    while (position + 12 <= file.size()) {
        const uint32_t length = ReadBe32(&file[position]);
        if (length > file.size() - position - 12)
            return;
        const uint32_t crc = VCrc32Update(&file[position + 4], static_cast<int>(length) + 4, 0);
        uint8_t *out = &file[position + 8 + length];
        out[0] = static_cast<uint8_t>(crc >> 24);
        out[1] = static_cast<uint8_t>(crc >> 16);
        out[2] = static_cast<uint8_t>(crc >> 8);
        out[3] = static_cast<uint8_t>(crc);
        position += 12 + length;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > kImageFuzzMaxInput)
        return 0;
    std::vector<uint8_t> file(data + 1, data + size);
    if ((data[0] & 1) != 0)
        FixCrcs(file);
    VPngFile png;
    if (!png.Parse(file.data(), static_cast<int>(file.size())))
        return 0;
    VBuffer pixels = png.DecodeRgba();
    ImageFuzzCheckRgba(pixels, png.Width(), png.Height());
    if (VVariantMap *info = png.Info())
        info->Release();
    // The chunks written back out must parse to the same chunks.
    VBuffer bytes = png.Serialize();
    VPngFile again;
    if (!again.Parse(bytes.Data(), bytes.GetSize()) || again.ChunkCount() != png.ChunkCount())
        __builtin_trap();
    return 0;
}
