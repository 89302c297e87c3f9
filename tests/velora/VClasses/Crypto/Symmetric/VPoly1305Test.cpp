// Tests of Poly1305 on its own: a message in pieces of every size gives the tag of the whole, and a bad
// argument sets the sticky error that turns the tag into zeros.
#include "velora/VClasses/Crypto/Symmetric/VPoly1305.h"
#include "velora/VClasses/Crypto/Symmetric/VCryptoBase.h"

#include "CryptoTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace crypto_test;

namespace {

TEST(VPoly1305, Poly1305InPiecesAndItsStickyError) {
    std::mt19937 rng(12);
    Bytes key = RandomBytes(rng, 32), m = RandomBytes(rng, 700);
    auto tagOf = [&](size_t piece) {
        VPoly1305Context context;
        VPoly1305Init(&context, key.data());
        for (size_t offset = 0; offset < m.size(); offset += piece)
            VPoly1305Update(&context, m.data() + offset,
                            static_cast<int>(std::min(piece, m.size() - offset)));
        Bytes tag(16);
        VPoly1305Final(&context, tag.data());
        EXPECT_EQ(VConstTimeIsZero(&context, sizeof context), 1);
        return tag;
    };
    Bytes whole = tagOf(m.size());
    for (size_t piece : {1, 15, 16, 17, 127, 128, 129})
        EXPECT_EQ(tagOf(piece), whole) << piece;
    VPoly1305Context context;
    VPoly1305Init(&context, key.data());
    VPoly1305Update(&context, m.data(), -1);
    VPoly1305Update(&context, m.data(), 10);
    Bytes tag(16, 0xAA);
    VPoly1305Final(&context, tag.data());
    EXPECT_EQ(tag, Bytes(16, 0));
    VPoly1305Init(&context, nullptr);
    EXPECT_EQ(context.flags, kVPoly1305Error);
}

} // namespace
