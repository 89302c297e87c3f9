// The post-filter pass against the reference decoder, step by step: every corpus stream without
// super-resolution, with the pass stopped after deblocking, gives the planes of `dav1d --inloopfilters
// deblock`, and stopped after CDEF those of `--inloopfilters norestoration`, bit for bit (MD5 of the packed
// planes). A differing stream is reported with its first differing sample and the block that coded it.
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

class VAv1PostFilterPeerTest : public ::testing::Test {
protected:
    void TearDown() override {
        VAv1SetTileHookForTesting(nullptr, nullptr);
        VAv1StopPostFilterForTesting(kVAv1PostFilterComplete);
    }

    // Decodes every stream without super-resolution with the pass stopped after |stop| and compares it with
    // the reference decoder's MD5 of the same filters; returns how many streams were compared.
    int CompareStage(VAv1PostFilterStop stop, const char *filters, std::string Entry::*md5) {
        const av1corpus::Corpus &corpus = SharedCorpus();
        EXPECT_TRUE(corpus.error.empty()) << corpus.error;
        VAv1StopPostFilterForTesting(stop);
        int compared = 0;
        for (const Entry &e : corpus.entries) {
            if (e.expect.count("superres") || e.*md5 == "-")
                continue;
            SCOPED_TRACE(e.file + ": " + e.command);
            BlockMap map;
            VAv1SetTileHookForTesting(DecodeAndRecord, &map);
            VAv1Frame frame;
            Bytes packed;
            if (!DecodeAll(corpus.dir, e, &frame, &packed)) {
                ADD_FAILURE() << "not decoded";
                continue;
            }
            ++compared;
            if (Md5Hex(packed) != e.*md5)
                ADD_FAILURE() << MismatchReport(corpus.dir, e, filters, frame, map);
        }
        return compared;
    }
};

TEST_F(VAv1PostFilterPeerTest, DeblockedPlanesEqualTheReferenceDecoder) {
    EXPECT_GT(CompareStage(kVAv1StopAfterDeblock, "deblock", &Entry::md5Deblock), 40);
}

TEST_F(VAv1PostFilterPeerTest, CdefPlanesEqualTheReferenceDecoder) {
    EXPECT_GT(CompareStage(kVAv1StopAfterCdef, "norestoration", &Entry::md5NoRestoration), 40);
}

} // namespace
