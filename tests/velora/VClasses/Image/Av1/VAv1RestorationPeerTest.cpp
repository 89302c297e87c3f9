// Super-resolution and loop restoration against the reference decoders. With deblocking and CDEF switched off
// (the test seam), every corpus stream decodes to the planes of `dav1d --inloopfilters restoration`, which
// upscales and restores the reconstruction; streams with super-resolution, stopped after upscaling, give the
// planes of `--inloopfilters norestoration`. A stream made here whose upscaling step has a negative odd
// rounding error decodes to aomdec's output, which follows the standard's rounding there.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "Av1Corpus.h"
#include "Av1PeerSupport.h"
#include "velora/VClasses/Image/Av1/VAv1Constants.h"
#include "velora/VClasses/Image/Av1/VAv1Decode.h"
#include "velora/VClasses/Image/Av1/VAv1DecodeInternal.h"
#include "velora/VClasses/Image/Av1/VAv1Decoder.h"

namespace {

using av1corpus::Bytes;
using av1corpus::Entry;
using av1corpus::SharedCorpus;
using namespace av1peer;

// What the tiles of the last frame showed, besides the block values for the mismatch report.
struct Recorded {
    BlockMap map;
    bool usesLr = false, superres = false;
    int restoredUnits = 0; // units of any plane whose type is not none
};

bool DecodeRecordingRestoration(VAv1Decoder *d, int tileNum, const uint8_t *data, int32_t size, void *user) {
    Recorded *r = static_cast<Recorded *>(user);
    const bool ok = DecodeAndRecord(d, tileNum, data, size, &r->map);
    r->usesLr = d->UsesLr != 0;
    r->superres = d->use_superres != 0;
    r->restoredUnits = 0;
    for (int plane = 0; plane < 3; ++plane)
        for (int u = 0; d->LrType[plane] != nullptr && u < d->unitRows[plane] * d->unitCols[plane]; ++u)
            r->restoredUnits += d->LrType[plane][u] != RESTORE_NONE;
    return ok;
}

// The first |frame| equals the reference decoder's first frame with |filters|, or the report says where not.
::testing::AssertionResult EqualsPeer(const std::string &dir, const Entry &e, const char *filters,
                                      const VAv1Frame &frame, const BlockMap &map) {
    std::vector<uint16_t> peer[3];
    if (!PeerPlanes(dir, e, filters, frame, peer))
        return ::testing::AssertionFailure() << "no reference planes";
    for (int plane = 0; plane < (frame.mono_chrome ? 1 : 3); ++plane) {
        const uint16_t *ours = reinterpret_cast<const uint16_t *>(frame.planes[plane].Data());
        if (!std::equal(peer[plane].begin(), peer[plane].end(), ours))
            return ::testing::AssertionFailure() << MismatchReport(dir, e, filters, frame, map);
    }
    return ::testing::AssertionSuccess();
}

class VAv1RestorationPeerTest : public ::testing::Test {
  protected:
    void TearDown() override {
        VAv1SetTileHookForTesting(nullptr, nullptr);
        VAv1DeblockAndCdefOffForTesting(false);
        VAv1StopPostFilterForTesting(kVAv1PostFilterComplete);
    }
};

TEST_F(VAv1RestorationPeerTest, UpscaledAndRestoredReconstructionEqualsTheReferenceDecoder) {
    const av1corpus::Corpus &corpus = SharedCorpus();
    ASSERT_TRUE(corpus.error.empty()) << corpus.error;
    VAv1DeblockAndCdefOffForTesting(true);
    int restored = 0;
    int upscaled = 0;
    for (const Entry &e : corpus.entries) {
        SCOPED_TRACE(e.file + ": " + e.command);
        Recorded recorded;
        VAv1SetTileHookForTesting(DecodeRecordingRestoration, &recorded);
        const Bytes data = av1corpus::ReadBytes(corpus.dir + "/" + e.file);
        const Bytes config = e.config.empty() ? Bytes() : av1corpus::ReadBytes(corpus.dir + "/" + e.config);
        VAv1Frame frame;
        ASSERT_TRUE(Decode(data, config, &frame));
        if (e.expect.count("lr_used"))
            EXPECT_GT(recorded.restoredUnits, 0) << "the encoder chose no restoration unit";
        // The other frames are their reconstruction here, which the reconstruction peer test compares.
        if (!recorded.usesLr && !recorded.superres)
            continue;
        EXPECT_TRUE(EqualsPeer(corpus.dir, e, "restoration", frame, recorded.map));
        restored += recorded.usesLr && recorded.restoredUnits > 0;
        upscaled += recorded.superres;
    }
    EXPECT_GE(restored, 8);
    EXPECT_GE(upscaled, 5);
}

TEST_F(VAv1RestorationPeerTest, UpscaledStageEqualsTheReferenceDecoderBeforeRestoration) {
    const av1corpus::Corpus &corpus = SharedCorpus();
    ASSERT_TRUE(corpus.error.empty()) << corpus.error;
    EXPECT_GE(CompareStage(corpus, kVAv1StopAfterUpscale, "norestoration", &Entry::md5NoRestoration, true), 5);
}

// A 10-bit 4:2:0 noise picture of |width| x |height| as a one-frame Y4M.
std::string NoiseY4m(int width, int height) {
    std::string y4m = "YUV4MPEG2 W" + std::to_string(width) + " H" + std::to_string(height) +
                      " F25:1 Ip A1:1 C420p10 XYSCSS=420P10\nFRAME\n";
    std::mt19937 random(17);
    const int samples = width * height + 2 * ((width + 1) / 2) * ((height + 1) / 2);
    for (int i = 0; i < samples; ++i) {
        const int v = 200 + static_cast<int>(random() % 600);
        y4m.push_back(static_cast<char>(v & 255));
        y4m.push_back(static_cast<char>(v >> 8));
    }
    return y4m;
}

// The standard computes the upscaling start position with err / 2 rounded toward zero. With a coded width of
// 109 upscaled to 190, the chroma step's error is -45, where rounding toward minus infinity (as dav1d does)
// moves one output column's filter phase; aomdec follows the standard, and so does the decoder.
TEST_F(VAv1RestorationPeerTest, UpscalingRoundsItsStartPositionAsTheStandardAndAomdec) {
    std::string dir = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/velora-superres-XXXXXX";
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    const std::string y4m = dir + "/noise.y4m";
    const std::string obu = dir + "/noise.obu";
    FILE *f = std::fopen(y4m.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    const std::string picture = NoiseY4m(190, 100);
    std::fwrite(picture.data(), 1, picture.size(), f);
    std::fclose(f);
    // No deblocking, CDEF or restoration: aomdec's whole output is the upscaled reconstruction.
    const std::string encode = "aomenc --quiet --obu --limit=1 --threads=1 --kf-max-dist=0 --lag-in-frames=0 "
                               "--cpu-used=6 --bit-depth=10 --enable-cdef=0 --loopfilter-control=0 "
                               "--enable-restoration=0 --superres-mode=1 --superres-denominator=14 "
                               "--superres-kf-denominator=14 -o '" + obu + "' '" + y4m + "' 2>/dev/null";
    ASSERT_EQ(std::system(encode.c_str()), 0);
    const Bytes data = av1corpus::ReadBytes(obu);
    VAv1Frame frame;
    ASSERT_TRUE(Decode(data, Bytes(), &frame));
    ASSERT_EQ(frame.width, 190);
    Bytes packed;
    AppendPacked(frame, &packed);
    EXPECT_EQ(Md5Hex(packed), AomdecMd5(obu));
    std::remove(y4m.c_str());
    std::remove(obu.c_str());
    rmdir(dir.c_str());
}

} // namespace
