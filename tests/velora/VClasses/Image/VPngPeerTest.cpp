// The PNG reader against outside oracles: a corpus made by pypng, ImageMagick, Pillow and a small writer of
// crafted files (every colour type and depth, Adam7, every filter, tRNS forms, split and interleaved IDAT),
// decoded bit-exactly like pypng's reader; every file written back out is byte for byte the original, passes
// pngcheck (unless the original breaks the chunk order) and parses to the same chunks and pixels; prefixes of corpus files fail cleanly.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ImageCorpus.h"
#include "velora/VClasses/Image/VPngFile.h"

using namespace imagetest;

namespace {

const Corpus &PngCorpus() {
    return SharedCorpus("velora/VClasses/Image/gen_png_corpus.py");
}

} // namespace

TEST(VPngPeer, CorpusDecodesLikeTheReference) {
    const Corpus &corpus = PngCorpus();
    ASSERT_TRUE(corpus.error.empty()) << corpus.error;
    for (const std::string &tool : corpus.tools)
        RecordProperty("tool", tool);
    int checked = 0;
    for (const CorpusEntry &e : corpus.entries) {
        VPngFile png;
        ASSERT_TRUE(png.LoadFile(corpus.Path(e.file).c_str())) << e.file << ": " << png.ErrorMessage().CStr();
        VBuffer pixels = png.DecodeRgba();
        ASSERT_FALSE(pixels.IsNull()) << e.file << ": " << png.ErrorMessage().CStr();
        EXPECT_EQ(int(png.Width()), e.width) << e.file;
        EXPECT_EQ(int(png.Height()), e.height) << e.file;
        EXPECT_TRUE(CompareRgba(ReadBytes(corpus.Path(e.reference)), pixels.Data(), size_t(pixels.GetSize()),
                                e.width, e.height, e.rule))
            << e.file << " (" << e.command << ")";
        // The per-layout conversion loops agree with the per-pixel definition.
        bool samePixels = true;
        for (int y = 0; y < e.height && samePixels; ++y) {
            for (int x = 0; x < e.width && samePixels; ++x) {
                const uint8_t *p = pixels.Data() + (size_t(y) * e.width + x) * 4;
                const uint32_t packed = (uint32_t(p[3]) << 24) | (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
                samePixels = packed == png.Pixel(x, y);
            }
        }
        EXPECT_TRUE(samePixels) << e.file;
        ++checked;
    }
    EXPECT_GT(checked, 200);
}

TEST(VPngPeer, SerializedFilesPassPngcheckAndParseBack) {
    const Corpus &corpus = PngCorpus();
    ASSERT_TRUE(corpus.error.empty()) << corpus.error;
    const std::string out = MakeTempDir("pngserialize");
    ASSERT_FALSE(out.empty());
    std::string files;
    for (const CorpusEntry &e : corpus.entries) {
        VPngFile png;
        ASSERT_TRUE(png.LoadFile(corpus.Path(e.file).c_str())) << e.file;
        const std::string target = out + "/" + e.file;
        ASSERT_TRUE(png.SaveFile(target.c_str())) << e.file;
        // Nothing follows IEND in these files, so the chunks written back are the file itself.
        EXPECT_TRUE(ReadBytes(target) == ReadBytes(corpus.Path(e.file))) << e.file;
        // IDAT interleaved with other chunks breaks the format's ordering rule; pngcheck rightly refuses it.
        if (e.file.rfind("interleaved_", 0) != 0)
            files += " '" + target + "'";

        VPngFile again;
        ASSERT_TRUE(again.LoadFile(target.c_str())) << e.file << ": " << again.ErrorMessage().CStr();
        ASSERT_EQ(again.ChunkCount(), png.ChunkCount()) << e.file;
        for (int i = 0; i < png.ChunkCount(); ++i) {
            const VPngChunk &a = png.ChunkAt(i), &b = again.ChunkAt(i);
            EXPECT_STREQ(a.type, b.type) << e.file << " chunk " << i;
            EXPECT_EQ(a.crc, b.crc) << e.file << " chunk " << i;
            EXPECT_TRUE(a.data.GetSize() == b.data.GetSize() &&
                        std::memcmp(a.data.Data(), b.data.Data(), size_t(a.data.GetSize())) == 0)
                << e.file << " chunk " << i;
        }
        VBuffer first = png.DecodeRgba(), second = again.DecodeRgba();
        ASSERT_EQ(first.GetSize(), second.GetSize()) << e.file;
        EXPECT_EQ(std::memcmp(first.Data(), second.Data(), size_t(first.GetSize())), 0) << e.file;
    }
    int status = 0;
    const std::string report = peer::RunCommand("pngcheck -q" + files + " 2>&1", "", &status);
    EXPECT_EQ(status, 0) << report;
    std::system(("rm -rf '" + out + "'").c_str());
}

TEST(VPngPeer, EveryPrefixOfCorpusFilesFailsCleanly) {
    const Corpus &corpus = PngCorpus();
    ASSERT_TRUE(corpus.error.empty()) << corpus.error;
    int tried = 0;
    for (const CorpusEntry &e : corpus.entries) {
        // A handful of small files of different kinds: Adam7 16-bit, palette with tRNS, split IDAT.
        if (e.file.rfind("im_ct6_d16_q3_i1", 0) != 0 && e.file.rfind("trns_pal_short_d2", 0) != 0 &&
            e.file.rfind("interleaved_ct3", 0) != 0 && e.file.rfind("pypng_rgba8_i1", 0) != 0)
            continue;
        ++tried;
        const Bytes file = ReadBytes(corpus.Path(e.file));
        for (size_t n = 0; n < file.size(); ++n) {
            Bytes prefix(file.begin(), file.begin() + long(n));
            VPngFile png;
            if (!png.Parse(prefix.empty() ? nullptr : prefix.data(), int(prefix.size()))) {
                EXPECT_NE(png.ErrorCode(), 0);
                continue;
            }
            // A prefix that ends between chunks parses; its pixels then fail or come out whole.
            VBuffer pixels = png.DecodeRgba();
            EXPECT_TRUE(pixels.IsNull() || pixels.GetSize() == e.width * e.height * 4) << e.file << " " << n;
        }
    }
    EXPECT_EQ(tried, 4);
}
