// The reconstruction against the reference decoder: every corpus stream without super-resolution, decoded
// with the post-filter pass skipped, gives the planes of `dav1d --inloopfilters none` bit for bit (MD5 of the
// packed planes), and the streams decode through the public entry to the reference decoder's full output. A
// differing stream is decoded again by dav1d into Y4M and the first differing sample is reported with its
// block, superblock, tile, modes and transform.
#include <gtest/gtest.h>

#include <string>

#include "Av1Corpus.h"
#include "Av1PeerSupport.h"
#include "velora/VClasses/Image/Av1/VAv1Decode.h"
#include "velora/VClasses/Image/Av1/VAv1DecodeInternal.h"

namespace {

using av1corpus::Bytes;
using av1corpus::Entry;
using av1corpus::SharedCorpus;
using namespace av1peer;

class VAv1ReconstructionPeerTest : public ::testing::Test {
  protected:
    void TearDown() override {
        VAv1SetTileHookForTesting(nullptr, nullptr);
        VAv1SkipPostFilterForTesting(false);
    }
};

TEST_F(VAv1ReconstructionPeerTest, PlanesBeforePostFiltersEqualTheReferenceDecoder) {
    const av1corpus::Corpus &corpus = SharedCorpus();
    ASSERT_TRUE(corpus.error.empty()) << corpus.error;
    EXPECT_GT(CompareStage(corpus, kVAv1StopBeforePostFilter, "none", &Entry::md5None), 40);
}

// Every stream decodes through the public entry to the reference decoder's whole output, except those
// with super-resolution or loop restoration, which are refused until those filters exist.
TEST_F(VAv1ReconstructionPeerTest, StreamsDecodeToTheReferenceOutput) {
    const av1corpus::Corpus &corpus = SharedCorpus();
    ASSERT_TRUE(corpus.error.empty()) << corpus.error;
    int decoded = 0;
    for (const Entry &e : corpus.entries) {
        SCOPED_TRACE(e.file + ": " + e.command);
        VAv1Frame frame;
        Bytes packed;
        if (!DecodeAll(corpus.dir, e, &frame, &packed)) {
            EXPECT_TRUE(e.expect.count("superres") || e.expect.count("restoration") ||
                        e.md5NoRestoration != e.md5All)
                << "needs neither super-resolution nor loop restoration";
            continue;
        }
        ++decoded;
        EXPECT_EQ(Md5Hex(packed), e.md5All);
        // The other reference decoder, on the streams that carry their own sequence header.
        if (e.config.empty())
            EXPECT_EQ(Md5Hex(packed), AomdecMd5(corpus.dir + "/" + e.file));
    }
    EXPECT_GT(decoded, 40);
}

} // namespace
