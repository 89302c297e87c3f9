// The post-filter pass against the reference decoder, step by step: every corpus stream without
// super-resolution, with the pass stopped after deblocking, gives the planes of `dav1d --inloopfilters
// deblock`, and stopped after CDEF those of `--inloopfilters norestoration`, bit for bit (MD5 of the packed
// planes). A differing stream is reported with its first differing sample and the block that coded it.
#include <gtest/gtest.h>

#include <string>

#include "Av1Corpus.h"
#include "Av1PeerSupport.h"
#include "velora/VClasses/Image/Av1/VAv1DecodeInternal.h"

namespace {

using av1corpus::Entry;
using av1corpus::SharedCorpus;
using namespace av1peer;

class VAv1PostFilterPeerTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(corpus.error.empty()) << corpus.error; }
    const av1corpus::Corpus &corpus = SharedCorpus();
};

TEST_F(VAv1PostFilterPeerTest, DeblockedPlanesEqualTheReferenceDecoder) {
    EXPECT_GT(CompareStage(corpus, kVAv1StopAfterDeblock, "deblock", &Entry::md5Deblock), 40);
}

TEST_F(VAv1PostFilterPeerTest, CdefPlanesEqualTheReferenceDecoder) {
    EXPECT_GT(CompareStage(corpus, kVAv1StopAfterCdef, "norestoration", &Entry::md5NoRestoration), 40);
}

} // namespace
