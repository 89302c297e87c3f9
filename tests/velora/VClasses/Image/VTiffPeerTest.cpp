// TIFF against libtiff and tifffile: tiffcp's files in every compression, strips and tiles, both byte orders and
// 1/8/16-bit grey, grey with alpha, RGB and RGBA decode bit-exactly to the samples tifffile reads after libtiff
// decompressed them; IFD0 as read matches tiffdump's listing; a padded last strip decodes; refused layouts
// decode to nothing; and the rebuilt files pass tiffinfo and decode to the same pixels. One case, so that the
// corpus is made once per run.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "ImageCorpus.h"
#include "velora/VClasses/Image/VTiffFile.h"

using namespace imagetest;

namespace {

std::string IfdListing(const VTiffFile &tiff) {
    std::ostringstream out;
    for (int i = 0; i < tiff.EntryCount(); ++i)
        out << tiff.EntryAt(i).tag << " " << tiff.EntryAt(i).type << " " << tiff.EntryAt(i).count << "\n";
    return out.str();
}

} // namespace

TEST(VTiffPeer, TiffcpMatrixDecodesAndRebuilds) {
    std::string script = VELORA_SOURCE_DIR;
    script.append("/tests/velora/VClasses/Image/gen_tiff_corpus.py");
    const Corpus corpus = LoadCorpus(script, "");
    ASSERT_TRUE(corpus.error.empty()) << corpus.error;
    // Rebuilt files go to a folder of this test's own: the corpus may be shared with other tests.
    const std::string rebuildDir = MakeTempDir("tiffrebuild");
    ASSERT_FALSE(rebuildDir.empty());
    int decoded = 0, refused = 0, rebuilt = 0;
    for (const CorpusEntry &e : corpus.entries) {
        const Bytes file = ReadBytes(corpus.Path(e.file));
        VTiffFile tiff;
        ASSERT_TRUE(tiff.Parse(file.data(), int(file.size()))) << e.file << ": " << tiff.ErrorMessage().CStr();
        const Bytes listing = ReadBytes(corpus.Path(e.file.substr(0, e.file.size() - 4) + ".ifd"));
        EXPECT_EQ(IfdListing(tiff), std::string(listing.begin(), listing.end())) << e.file;
        VBuffer pixels = tiff.DecodeRgba();
        if (e.rule == "empty") {
            EXPECT_TRUE(pixels.IsNull()) << e.file << " (" << e.command << ")";
            ++refused;
            continue;
        }
        EXPECT_EQ(tiff.Width(), uint32_t(e.width)) << e.file;
        EXPECT_TRUE(CompareRgba(ReadBytes(corpus.Path(e.reference)), pixels.Data(), size_t(pixels.GetSize()), e.width,
                                e.height, e.rule))
            << e.file << " (" << e.command << ")";
        ++decoded;
        // Every fifth file is rebuilt, checked by tiffinfo and read back.
        if (decoded % 5 != 0)
            continue;
        tiff.SetModifiedForTesting(true);
        const VBuffer out = tiff.Serialize();
        ASSERT_FALSE(out.IsNull()) << e.file;
        std::string path = rebuildDir;
        path.append("/rebuilt.tif");
        WriteBytes(path, out.Data(), size_t(out.GetSize()));
        std::string command = "tiffinfo '";
        command.append(path).append("' 2>&1");
        int status = 0;
        const std::string report = peer::RunCommand(command, "", &status);
        EXPECT_EQ(status, 0) << e.file << ": " << report;
        EXPECT_EQ(report.find("Error"), std::string::npos) << e.file << ": " << report;
        VTiffFile again;
        ASSERT_TRUE(again.Parse(out.Data(), out.GetSize())) << e.file;
        const VBuffer back = again.DecodeRgba();
        EXPECT_TRUE(back.GetSize() == pixels.GetSize() &&
                    std::equal(back.Data(), back.Data() + back.GetSize(), pixels.Data()))
            << e.file << " rebuilt";
        ++rebuilt;
    }
    EXPECT_GE(decoded, 150);
    EXPECT_EQ(refused, 5);
    EXPECT_GE(rebuilt, 30);
    RemoveCorpus(corpus);
    std::system(("rm -rf '" + rebuildDir + "'").c_str());
}
