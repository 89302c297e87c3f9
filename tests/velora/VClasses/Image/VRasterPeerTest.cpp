// QOI, TGA, LZW and GIF against outside encoders and decoders: files made by qoiconv, Pillow and ImageMagick (and by
// the generator for 15/16-bit pixels and colour maps) decode bit-exactly to their source pixels, files written
// by our QOI encoder decode through qoiconv back to the source, and LZW streams from Pillow's GIF writer and
// libtiff decode to the indices and samples Pillow reads from them; GIF frames (plain, interlaced,
// transparent) from Pillow, ImageMagick and gifsicle decode to the RGBA Pillow reads; gifsicle's files also give
// Pillow's palette indices and giftext's block list.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ImageCorpus.h"
#include "velora/VClasses/Image/VGifFile.h"
#include "velora/VClasses/Image/VLzw.h"
#include "velora/VClasses/Image/VPngFile.h"
#include "velora/VClasses/Image/VQoiFile.h"
#include "velora/VClasses/Image/VTgaFile.h"

using namespace imagetest;

namespace {

const Corpus &RasterCorpus() {
    return SharedCorpus("velora/VClasses/Image/gen_raster_corpus.py");
}

bool HasSuffix(const std::string &text, const char *suffix) {
    const size_t n = std::strlen(suffix);
    return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

} // namespace

TEST(VRasterPeer, CorpusDecodesToTheSourcePixels) {
    const Corpus &corpus = RasterCorpus();
    ASSERT_TRUE(corpus.error.empty()) << corpus.error;
    int qoi = 0, tga = 0, lzw = 0, gif = 0;
    for (const CorpusEntry &e : corpus.entries) {
        const Bytes file = ReadBytes(corpus.Path(e.file));
        const Bytes reference = ReadBytes(corpus.Path(e.reference));
        VBuffer pixels;
        if (HasSuffix(e.file, "lzw")) {
            // Raw decoded bytes, not RGBA: the reference is compared whole.
            ASSERT_GT(file.size(), 1u);
            const int64_t cap = int64_t(reference.size());
            VBuffer out = HasSuffix(e.file, ".giflzw") ? VLzwDecodeGif(file.data() + 1, int(file.size()) - 1, file[0], cap)
                                                     : VLzwDecodeTiff(file.data(), int(file.size()), cap);
            EXPECT_TRUE(Bytes(out.Data(), out.Data() + out.GetSize()) == reference) << e.file << " (" << e.command << ")";
            ++lzw;
            continue;
        }
        if (HasSuffix(e.file, ".gif")) {
            VGifFile decoder;
            ASSERT_TRUE(decoder.Parse(file.data(), int(file.size()))) << e.file << ": " << decoder.ErrorMessage().CStr();
            pixels = decoder.DecodeFrame(0);
            ++gif;
        } else if (HasSuffix(e.file, ".qoi")) {
            VQoiFile decoder;
            ASSERT_TRUE(decoder.Parse(file.data(), int(file.size()))) << e.file << ": " << decoder.ErrorMessage().CStr();
            pixels = decoder.Pixels();
            ++qoi;
        } else {
            VTgaFile decoder;
            ASSERT_TRUE(decoder.Parse(file.data(), int(file.size()))) << e.file << ": " << decoder.ErrorMessage().CStr();
            pixels = decoder.DecodeRgba();
            ++tga;
        }
        EXPECT_TRUE(CompareRgba(reference, pixels.Data(), size_t(pixels.GetSize()), e.width, e.height, e.rule))
            << e.file << " (" << e.command << ")";
    }
    EXPECT_GE(qoi, 6);
    EXPECT_GE(tga, 15);
    EXPECT_GE(lzw, 6);
    EXPECT_GE(gif, 6);
}

TEST(VRasterPeer, OurQoiFilesDecodeThroughTheReference) {
    const Corpus &corpus = RasterCorpus();
    ASSERT_TRUE(corpus.error.empty()) << corpus.error;
    const std::string dir = MakeTempDir("qoiencode");
    ASSERT_FALSE(dir.empty());
    for (const CorpusEntry &e : corpus.entries) {
        if (HasSuffix(e.file, "lzw") || HasSuffix(e.file, ".gif"))
            continue;
        const Bytes source = ReadBytes(corpus.Path(e.reference));
        VBuffer encoded = VQoiEncode(source.data(), uint32_t(e.width), uint32_t(e.height), 4, 0);
        ASSERT_FALSE(encoded.IsNull()) << e.file;
        const std::string qoi = dir + "/" + e.file + ".qoi", png = dir + "/" + e.file + ".png";
        WriteBytes(qoi, encoded.Data(), size_t(encoded.GetSize()));
        int status = 0;
        peer::RunCommand("qoiconv '" + qoi + "' '" + png + "' 2>&1", "", &status);
        ASSERT_EQ(status, 0) << e.file;
        VPngFile decoded;
        ASSERT_TRUE(decoded.LoadFile(png.c_str())) << e.file;
        VBuffer pixels = decoded.DecodeRgba();
        EXPECT_TRUE(CompareRgba(source, pixels.Data(), size_t(pixels.GetSize()), e.width, e.height, "exact"))
            << e.file;
    }
    std::system(("rm -rf '" + dir + "'").c_str());
}

namespace {

// BlockList describes the blocks of a parsed GIF the way the generator writes giftext's listing.
std::string BlockList(const VGifFile &gif) {
    std::string out;
    for (int i = 0; i < gif.BlockCount(); ++i) {
        const VGifBlock &block = gif.BlockAt(i);
        if (block.introducer == 0x21) {
            out.append("extension ").append(std::to_string(block.label)).append("\n");
        } else if (block.introducer == 0x2C) {
            const uint8_t *d = block.data.Data();
            out.append("image ");
            for (int field = 0; field < 4; ++field)
                out.append(std::to_string(d[2 * field] | (d[2 * field + 1] << 8))).append(" ");
            out.append((d[8] & 0x40) != 0 ? "interlaced\n" : "plain\n");
        } else if (block.introducer == 0x3B) {
            out.append("trailer\n");
        }
    }
    return out;
}

} // namespace

TEST(VRasterPeer, GifsicleFilesMatchGiftextAndPillowIndices) {
    const Corpus &corpus = RasterCorpus();
    ASSERT_TRUE(corpus.error.empty()) << corpus.error;
    int files = 0;
    for (const CorpusEntry &e : corpus.entries) {
        if (e.file.rfind("gifsicle_", 0) != 0)
            continue;
        const std::string base = e.file.substr(0, e.file.size() - 4);
        const Bytes file = ReadBytes(corpus.Path(e.file));
        VGifFile gif;
        ASSERT_TRUE(gif.Parse(file.data(), int(file.size()))) << e.file << ": " << gif.ErrorMessage().CStr();
        const Bytes blocks = ReadBytes(corpus.Path(base + ".blocks"));
        EXPECT_EQ(BlockList(gif), std::string(blocks.begin(), blocks.end())) << e.file << " (" << e.command << ")";
        int left = 0, top = 0, width = 0, height = 0;
        ASSERT_TRUE(gif.FrameRect(0, &left, &top, &width, &height)) << e.file;
        EXPECT_EQ(width, e.width) << e.file;
        EXPECT_EQ(height, e.height) << e.file;
        // FrameIndices gives the stream order: an interlaced frame's rows come in four passes (every 8th row
        // from 0, every 8th from 4, every 4th from 2, every 2nd from 1).
        const VBuffer indices = gif.FrameIndices(0);
        const Bytes picture = ReadBytes(corpus.Path(base + ".idx"));
        Bytes expected;
        const bool interlaced = BlockList(gif).find("interlaced") != std::string::npos;
        static const int starts[4] = {0, 4, 2, 1}, steps[4] = {8, 8, 4, 2};
        for (int pass = 0; pass < (interlaced ? 4 : 1); ++pass)
            for (int y = interlaced ? starts[pass] : 0; y < height; y += interlaced ? steps[pass] : 1)
                expected.insert(expected.end(), picture.begin() + long(y) * width, picture.begin() + long(y + 1) * width);
        EXPECT_TRUE(Bytes(indices.Data(), indices.Data() + indices.GetSize()) == expected) << e.file;
        ++files;
    }
    EXPECT_GE(files, 9);
}
