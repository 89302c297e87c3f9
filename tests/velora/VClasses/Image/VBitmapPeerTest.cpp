// BMP, ICO/CUR and PSD/PSB against outside encoders and readers: files made by ImageMagick, netpbm, Pillow,
// icoutils and by the generator decode bit-exactly to their source pixels or to what bmptopnm, icotool -x and
// psd-tools read from them; icon directories match icotool -l. Each case makes only its own format's corpus.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "ImageCorpus.h"
#include "velora/VClasses/Image/VBmpFile.h"
#include "velora/VClasses/Image/VIcoFile.h"
#include "velora/VClasses/Image/VPsd.h"

using namespace imagetest;

namespace {

// Checks the BMP, ICO/CUR and PSD readers, one test for each format, against a corpus that the
// generator script makes for that kind alone. Each test loads its corpus, decodes the entries,
// compares them with their reference pixels under the entry's rule, and asserts a minimum count so
// that a thin corpus cannot pass. The corpus is removed last, because files and references are
// read from it throughout the loop.
Corpus MakeCorpus(const char *kind) {
    std::string script = VELORA_SOURCE_DIR;
    script.append("/tests/velora/VClasses/Image/gen_bitmap_corpus.py");
    return LoadCorpus(script, kind);
}

// ListedEntry reads icotool -l's line for entry |index| (--width=, --height=, --bit-depth= or the hotspot).
bool ListedEntry(const std::string &listing, int index, int *width, int *height, int *bits, int *hotX, int *hotY) {
    // The line number, counted from 0, is the entry index. A listing that cannot be opened or has
    // too few lines falls through to the final false with the outputs untouched.
    std::ifstream in(listing);
    std::string line;
    for (int i = 0; std::getline(in, line); ++i) {
        if (i != index)
            continue;
        *hotX = *hotY = -1;
        // Only cursors list a hotspot. For an icon both values keep the -1 set above, and the
        // caller tells the two apart by hotX >= 0.
        const size_t hot = line.find("--hotspot-x=");
        if (hot != std::string::npos)
            std::sscanf(line.c_str() + hot, "--hotspot-x=%d --hotspot-y=%d", hotX, hotY);
        const size_t at = line.find("--width=");
        // The test for npos comes first, so no pointer is formed from a failed search. The result
        // is true only when all three numbers were read.
        return at != std::string::npos &&
               std::sscanf(line.c_str() + at, "--width=%d --height=%d --bit-depth=%d", width, height, bits) == 3;
    }
    return false;
}

} // namespace

TEST(VBitmapPeer, BmpFilesDecodeToTheirSourcePixels) {
    const Corpus corpus = MakeCorpus("bmp");
    ASSERT_TRUE(corpus.error.empty()) << corpus.error;
    int decoded = 0;
    for (const CorpusEntry &e : corpus.entries) {
        const Bytes file = ReadBytes(corpus.Path(e.file));
        VBmpFile bmp;
        const bool parsed = bmp.Parse(file.data(), int(file.size()));
        // "refused" means that Parse itself must fail, whereas "nodecode" below means that the
        // headers parse but DecodeRgba returns a null buffer.
        if (e.rule == "refused") {
            EXPECT_FALSE(parsed) << e.file << " (" << e.command << ")";
            continue;
        }
        ASSERT_TRUE(parsed) << e.file << ": " << bmp.ErrorMessage().CStr();
        VBuffer pixels = bmp.DecodeRgba();
        if (e.rule == "nodecode") {
            EXPECT_TRUE(pixels.IsNull()) << e.file;
            continue;
        }
        EXPECT_TRUE(CompareRgba(ReadBytes(corpus.Path(e.reference)), pixels.Data(), size_t(pixels.GetSize()), e.width,
                                e.height, e.rule))
            << e.file << " (" << e.command << ")";
        // Written back in our own header form, the file reads the same.
        VBuffer written = bmp.Serialize();
        VBmpFile again;
        ASSERT_TRUE(again.Parse(written.Data(), written.GetSize())) << e.file;
        VBuffer back = again.DecodeRgba();
        // The second decode is compared with the first, not with the reference, so this checks
        // Serialize alone. The sizes are compared first because std::equal reads as many bytes
        // from pixels as back holds.
        EXPECT_TRUE(back.GetSize() == pixels.GetSize() &&
                    std::equal(back.Data(), back.Data() + back.GetSize(), pixels.Data()))
            << e.file << " after Serialize";
        ++decoded;
    }
    // Refused and undecodable files do not count towards this floor, since both leave the loop
    // before the increment.
    EXPECT_GE(decoded, 20);
    RemoveCorpus(corpus);
}

TEST(VBitmapPeer, IconEntriesMatchTheReferenceExtraction) {
    const Corpus corpus = MakeCorpus("ico");
    ASSERT_TRUE(corpus.error.empty()) << corpus.error;
    int entries = 0, pngs = 0, cursors = 0;
    for (const CorpusEntry &e : corpus.entries) {
        // An entry names a file and a position in it: "a.ico#2" is split into the file "a.ico" and
        // index 2. The file is read and parsed anew for each entry.
        const size_t hash = e.file.find('#');
        ASSERT_NE(hash, std::string::npos);
        const std::string name = e.file.substr(0, hash);
        const int index = std::atoi(e.file.c_str() + hash + 1);
        const Bytes file = ReadBytes(corpus.Path(name));
        VIcoFile ico;
        ASSERT_TRUE(ico.Parse(file.data(), int(file.size()))) << name << ": " << ico.ErrorMessage().CStr();
        VIcoEntry entry;
        ASSERT_TRUE(ico.EntryInfo(index, &entry)) << e.file;
        int width = 0, height = 0, bits = 0, hotX = 0, hotY = 0;
        // The listing lies beside the icon under its name plus ".list" and covers the whole file,
        // so the index picks the line.
        ASSERT_TRUE(ListedEntry(corpus.Path(name + ".list"), index, &width, &height, &bits, &hotX, &hotY)) << e.file;
        EXPECT_EQ(int(entry.width), width) << e.file;
        EXPECT_EQ(int(entry.height), height) << e.file;
        if (hotX >= 0) {
            EXPECT_EQ(ico.Type(), 2);
            EXPECT_STREQ(ico.Name(), "CUR");
            // A cursor's directory entry stores the hotspot in the two 16-bit fields that hold
            // planes and bit count in an icon, so planes is compared with x and bitCount with y.
            EXPECT_EQ(entry.planes, hotX) << e.file;
            EXPECT_EQ(entry.bitCount, hotY) << e.file;
            ++cursors;
        }
        // The comparison adds 1 for a PNG payload and 0 otherwise. DecodeEntry below takes either
        // kind through the same call.
        pngs += entry.payload == kVIcoPayloadPng;
        VBuffer pixels = ico.DecodeEntry(index);
        EXPECT_TRUE(CompareRgba(ReadBytes(corpus.Path(e.reference)), pixels.Data(), size_t(pixels.GetSize()), e.width,
                                e.height, e.rule))
            << e.file << " (" << e.command << ")";
        ++entries;
    }
    // PNG payloads and cursors have floors of their own, because the total could be reached by
    // plain bitmap icons alone.
    EXPECT_GE(entries, 12);
    EXPECT_GE(pngs, 2);
    EXPECT_GE(cursors, 1);
    RemoveCorpus(corpus);
}

TEST(VBitmapPeer, PsdCompositesMatchTheirChannelData) {
    const Corpus corpus = MakeCorpus("psd");
    ASSERT_TRUE(corpus.error.empty()) << corpus.error;
    int files = 0;
    for (const CorpusEntry &e : corpus.entries) {
        const Bytes file = ReadBytes(corpus.Path(e.file));
        int width = 0, height = 0;
        VBuffer pixels;
        // A file that does not decode ends the test here, before its empty output could reach the
        // comparison.
        ASSERT_TRUE(VDecodePsd(file.data(), int(file.size()), &width, &height, &pixels)) << e.file;
        EXPECT_EQ(width, e.width) << e.file;
        EXPECT_EQ(height, e.height) << e.file;
        // The reference is compared as RGBA whatever the colour mode of the file, so the
        // conversion to RGBA is tested along with the reading of the channels.
        EXPECT_TRUE(CompareRgba(ReadBytes(corpus.Path(e.reference)), pixels.Data(), size_t(pixels.GetSize()), e.width,
                                e.height, e.rule))
            << e.file << " (" << e.command << ")";
        ++files;
    }
    EXPECT_GE(files, 18);
    RemoveCorpus(corpus);
}
