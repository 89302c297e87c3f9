// Colour management against lcms2: matrix/TRC profiles installed by colord-data, icc-profiles-free and
// Ghostscript and profiles built by the generator (curv of 0, 1 and many entries, para of types 0 to 4, over
// 64 KiB) convert a fixed picture as lcms2 does through Pillow (at most 2 levels apart, 3 where lcms2 clips a
// channel), bare and embedded in PNG, JPEG (one and several APP2 segments, reordered), PSD and TIFF; PNG colour
// chunks and the presets match a numpy model of the published constants within 1; the "unchanged" decisions
// leave every byte alone; and single colours match lcms2's unoptimised transicc.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "ImageCorpus.h"
#include "velora/VClasses/Image/VColorHooks.h"
#include "velora/VClasses/Image/VIccProfile.h"
#include "velora/VClasses/Image/VPngFile.h"

using namespace imagetest;

namespace {

bool EndsWith(const std::string &s, const char *suffix) {
    const std::string end(suffix);
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// Convert runs the hook the file's kind calls for over |pixels|.
void Convert(const std::string &name, const Bytes &file, Bytes &pixels, int width, int height) {
    const int n = int(file.size());
    if (EndsWith(name, ".icc")) {
        VIccApplyProfile(file.data(), n, pixels.data(), width * height);
    } else if (EndsWith(name, ".preset")) {
        VIccApplyPreset(file[0] == 'p' ? kVIccDisplayP3 : kVIccAdobeRgb1998, pixels.data(), width * height);
    } else if (EndsWith(name, ".png")) {
        VPngFile png;
        ASSERT_TRUE(png.Parse(file.data(), n)) << name;
        VApplyPngColorProfile(png, pixels.data(), width, height);
    } else if (EndsWith(name, ".jpg")) {
        VApplyJpegColorProfile(file.data(), n, pixels.data(), width, height);
    } else if (EndsWith(name, ".psd")) {
        VApplyPsdColorProfile(file.data(), n, pixels.data(), width, height);
    } else {
        VApplyTiffColorProfile(file.data(), n, pixels.data(), width, height);
    }
}

const Corpus &IccCorpus() {
    return SharedCorpus("velora/VClasses/Image/gen_icc_corpus.py");
}

} // namespace

TEST(VIccPeer, ProfilesHooksAndPresetsMatchLcmsAndTheModel) {
    const Corpus &corpus = IccCorpus();
    ASSERT_TRUE(corpus.error.empty()) << corpus.error;
    const Bytes picture = ReadBytes(corpus.Path("picture.rgba"));
    int lcms = 0, model = 0, unchanged = 0;
    for (const CorpusEntry &e : corpus.entries) {
        const Bytes file = ReadBytes(corpus.Path(e.file));
        Bytes pixels = picture;
        Convert(e.file, file, pixels, e.width, e.height);
        if (e.rule == "unchanged") {
            EXPECT_TRUE(pixels == picture) << e.file << " (" << e.command << ")";
            ++unchanged;
            continue;
        }
        const Bytes reference = ReadBytes(corpus.Path(e.reference));
        if (e.rule == "lcms") {
            EXPECT_TRUE(MatchesLcms(reference, pixels)) << e.file << " (" << e.command << ")";
            ++lcms;
            continue;
        }
        EXPECT_TRUE(CompareRgba(reference, pixels.data(), pixels.size(), e.width, e.height, "max=1 mean=0.1"))
            << e.file << " (" << e.command << ")";
        ++model;
    }
    EXPECT_GE(lcms, 40);
    EXPECT_GE(model, 9);
    EXPECT_GE(unchanged, 10);
}

TEST(VIccPeer, SingleColoursMatchTransicc) {
    const Corpus &corpus = IccCorpus();
    ASSERT_TRUE(corpus.error.empty()) << corpus.error;
    std::ifstream table(corpus.Path("transicc.tsv"));
    std::string line;
    int checked = 0;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string name, in, out;
        std::getline(fields, name, '\t');
        std::getline(fields, in, '\t');
        std::getline(fields, out);
        int r = 0, g = 0, b = 0;
        double lr = 0, lg = 0, lb = 0;
        ASSERT_EQ(std::sscanf(in.c_str(), "%d %d %d", &r, &g, &b), 3) << line;
        ASSERT_EQ(std::sscanf(out.c_str(), "%lf %lf %lf", &lr, &lg, &lb), 3) << line;
        const Bytes profile = ReadBytes(corpus.Path(name));
        uint8_t pixel[4] = {uint8_t(r), uint8_t(g), uint8_t(b), 77};
        VIccApplyProfile(profile.data(), int(profile.size()), pixel, 1);
        const double expected[3] = {lr, lg, lb};
        for (int c = 0; c < 3; ++c) {
            const double clamped = expected[c] < 0 ? 0 : expected[c] > 255 ? 255 : expected[c];
            const bool clipped = expected[c] <= 0.5 || expected[c] >= 254.5;
            EXPECT_LE(std::fabs(pixel[c] - clamped), clipped ? 3.0 : 2.0) << line << " channel " << c;
        }
        EXPECT_EQ(pixel[3], 77);
        ++checked;
    }
    EXPECT_GE(checked, 40);
}
