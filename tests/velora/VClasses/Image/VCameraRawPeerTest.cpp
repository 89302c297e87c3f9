// The camera raw decoder against tifffile's files and a numpy model of the decoder's rules: mosaics with and
// without CFAPattern and WhiteLevel (used, ignored, estimated as 12-bit, 14-bit, mid-range and top byte),
// linear raw with 1, 3 and 4 samples, 8 and 16 bits, one or several strips, both byte orders; bit-exact.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "ImageCorpus.h"
#include "velora/VClasses/Image/VCameraRaw.h"

using namespace imagetest;

TEST(VCameraRawPeer, TifffileSensorFilesMatchTheModel) {
    std::string script = VELORA_SOURCE_DIR;
    script.append("/tests/velora/VClasses/Image/gen_raw_corpus.py");
    const Corpus corpus = LoadCorpus(script, "");
    ASSERT_TRUE(corpus.error.empty()) << corpus.error;
    for (const CorpusEntry &e : corpus.entries) {
        const Bytes file = ReadBytes(corpus.Path(e.file));
        int width = 0, height = 0;
        VBuffer pixels;
        ASSERT_TRUE(VDecodeCameraRaw(file.data(), int(file.size()), &width, &height, &pixels)) << e.file;
        EXPECT_EQ(width, e.width) << e.file;
        EXPECT_EQ(height, e.height) << e.file;
        EXPECT_TRUE(CompareRgba(ReadBytes(corpus.Path(e.reference)), pixels.Data(), size_t(pixels.GetSize()), e.width,
                                e.height, e.rule))
            << e.file << " (" << e.command << ")";
    }
    EXPECT_EQ(corpus.entries.size(), 26u);
    RemoveCorpus(corpus);
}
