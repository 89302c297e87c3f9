// The EXIF reader and the raw-preview finder against exiftool: JPEGs whose EXIF exiftool wrote (ColorSpace as
// SHORT, GPS, an XMP APP1 in front of the EXIF one) give exiftool's ColorSpace and GPS entry count, and
// raw-like files in both byte orders (IFD1 thumbnail, SubIFD JPEG strips, IFD loops) give exactly the bytes of
// the largest JPEG exiftool's listing describes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "ImageCorpus.h"
#include "velora/VClasses/Image/VExifReader.h"

using namespace imagetest;

TEST(VExifPeer, ColorSpaceAndPreviewsMatchExiftool) {
    std::string script = VELORA_SOURCE_DIR;
    script.append("/tests/velora/VClasses/Image/gen_exif_corpus.py");
    const Corpus corpus = LoadCorpus(script, "");
    ASSERT_TRUE(corpus.error.empty()) << corpus.error;
    int jpegs = 0, raws = 0;
    for (const CorpusEntry &e : corpus.entries) {
        const Bytes file = ReadBytes(corpus.Path(e.file));
        const bool isJpeg = file.size() > 2 && file[0] == 0xFF && file[1] == 0xD8;
        VExifReader reader;
        const bool parsed = isJpeg ? reader.ParseJpegApp1(file.data(), int(file.size()))
                                   : reader.Parse(file.data(), uint32_t(file.size()));
        EXPECT_EQ(parsed, e.file != "no_exif.jpg") << e.file;
        EXPECT_EQ(reader.ColorSpace(), uint32_t(e.width)) << e.file << " (" << e.command << ")";
        EXPECT_EQ(reader.GpsCount(), e.height) << e.file;
        VBuffer preview;
        const bool found = VFindRawPreviewJpeg(file.data(), int(file.size()), &preview);
        if (e.reference == "-") {
            EXPECT_FALSE(found) << e.file;
            ++jpegs;
            continue;
        }
        const Bytes expected = ReadBytes(corpus.Path(e.reference));
        ASSERT_TRUE(found) << e.file;
        EXPECT_TRUE(Bytes(preview.Data(), preview.Data() + preview.GetSize()) == expected)
            << e.file << ": " << preview.GetSize() << " bytes, exiftool's largest JPEG " << expected.size();
        ++raws;
    }
    EXPECT_EQ(jpegs, 6);
    EXPECT_EQ(raws, 8);
    RemoveCorpus(corpus);
}
