// The strict ECDSA signature DER codec: minimal encodings only, widths checked, and an encoder that never
// writes past its stated capacity.
#include <gtest/gtest.h>

#include "PkTestSupport.h"
#include "velora/VClasses/Crypto/PublicKey/VEcdsaDer.h"

using namespace pktest;

TEST(VEcdsaDer, DecodesMinimalEncodingsAndRefusesTheRest) {
    struct Case {
        // The first string reads as 30 06, a sequence of six bytes, then 02 01 01 twice, an
        // integer of length 1 and value 1. Most other rows change one detail of it.
        const char *der;
        int width;
        bool ok;
        const char *what;
    } cases[] = {
        {"3006020101020101", 32, true, "r = s = 1"},
        {"30060201010201", 32, false, "one byte short"},
        {"300602010102010100", 32, false, "trailing byte"},
        {"3007020101020101", 32, false, "sequence length too long"},
        {"30070202000502 0101", 32, false, "needless leading zero"},
        {"3006020180020101", 32, false, "negative r"},
        {"3006020100020101", 32, false, "zero r"},
        {"30050200020101", 32, false, "empty r"},
        {"3006020101020100", 32, false, "zero s"},
        {"30070202008002 0101", 32, true, "0x80 with its zero prefix"},
        {"3181060201010201 01", 32, false, "wrong outer tag"},
        {"308106020101020101", 32, false, "0x81 with a short length"},
        {"30820006020101020101", 32, false, "0x82 form"},
        {"3006020101020101", 0, false, "width 0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes der = Hex(c.der);
        // The width 0 row still needs a real buffer to look at, so one byte is allocated while the
        // decoder itself is given c.width.
        int width = c.width > 0 ? c.width : 1;
        Bytes r(width, 0xAA), s(width, 0xAA);
        EXPECT_EQ(VEcdsaSigFromDer(der.data(), (int)der.size(), r.data(), s.data(), c.width), c.ok);
        // A zero width leaves the output untouched, whereas the other refusals clear r to zeros.
        if (c.width == 0) {
            EXPECT_EQ(r[0], 0xAA);
            continue;
        }
        if (!c.ok)
            EXPECT_EQ(r, Bytes(width, 0));
    }
    Bytes der = Hex("3006020101020101"), rs(64);
    ASSERT_TRUE(VEcdsaSigFromDerP256(der.data(), 8, rs.data()));
    Bytes expected(64, 0);
    // Each value 1 is left-padded to 32 bytes, so it ends up in the last byte of its half.
    expected[31] = 1;
    expected[63] = 1;
    EXPECT_EQ(rs, expected);
}

TEST(VEcdsaDer, WidthLimitsAndTheLongLengthForm) {
    // 33 significant bytes do not fit width 32.
    Bytes big(33, 0x11);
    // 0x21 is 33, the integer's length, and 0x26 is 38: 2 + 33 bytes for r and 3 for s. The
    // encoding itself is well formed, so only the width can cause the refusal.
    Bytes der = Hex("30260221" + ToHex(big) + "020101");
    Bytes r(32), s(32);
    EXPECT_FALSE(VEcdsaSigFromDer(der.data(), (int)der.size(), r.data(), s.data(), 32));
    // P-521-sized values use the 0x81 form both ways.
    Bytes r66(66, 0xFF), s66(66, 0x01);
    r66[0] = 0x01;
    s66[0] = 0x01;
    Bytes out(VEcdsaSigDerMaxLength(66));
    // The maximum allows each integer a sign byte: 2 + 67 bytes twice is 138, plus 3 for the
    // sequence header in its 0x81 form.
    EXPECT_EQ(out.size(), 141u);
    int length = VEcdsaSigToDer(r66.data(), s66.data(), 66, out.data(), (int)out.size());
    ASSERT_GT(length, 0);
    EXPECT_EQ(out[1], 0x81);
    Bytes backR(66), backS(66);
    // The exact length is passed, not out.size(): no sign byte is needed here, so the encoding is
    // shorter than the buffer, and trailing bytes would be refused.
    ASSERT_TRUE(VEcdsaSigFromDer(out.data(), length, backR.data(), backS.data(), 66));
    EXPECT_EQ(backR, r66);
    EXPECT_EQ(backS, s66);
}

TEST(VEcdsaDer, EncoderPadsHighBitsAndRespectsCapacity) {
    Bytes rs(64, 0x80);
    Bytes out(kEcdsaDerP256MaxLength + 8, 0xEE);
    int length = VEcdsaSigToDerP256(rs.data(), out.data(), (int)out.size());
    // A first byte of 0x80 would read as negative, so each half gains a zero byte: 2 + 33 twice is
    // 70, plus 2 for the header.
    ASSERT_EQ(length, 72);
    EXPECT_EQ(out[1], 70);
    EXPECT_EQ(out[3], 33);
    EXPECT_EQ(out[4], 0x00);
    EXPECT_EQ(out[72], 0xEE);
    // One byte less than needed: nothing written, 0 returned.
    Bytes tight(71, 0xEE);
    EXPECT_EQ(VEcdsaSigToDerP256(rs.data(), tight.data(), 71), 0);
    EXPECT_EQ(tight, Bytes(71, 0xEE));
    // Leading zero bytes are dropped; r = 0 cannot be encoded.
    Bytes small(64, 0);
    small[31] = 0x05;
    small[63] = 0x7F;
    length = VEcdsaSigToDerP256(small.data(), out.data(), (int)out.size());
    // 0x7F has its high bit clear and gets no sign byte. Only length bytes are compared, since out
    // still holds the earlier encoding behind them.
    EXPECT_EQ(ToHex(out.data(), (size_t)length), "3006020105020"
                                                 "17f");
    Bytes zeroR(64, 0);
    zeroR[63] = 1;
    EXPECT_EQ(VEcdsaSigToDerP256(zeroR.data(), out.data(), (int)out.size()), 0);
    Bytes cleared(80, 0xEE);
    // Null input clears the 72 bytes of the largest P-256 encoding and no more, unlike a short
    // capacity, which leaves the buffer as it was.
    EXPECT_EQ(VEcdsaSigToDerP256(nullptr, cleared.data(), 80), 0);
    EXPECT_EQ(Bytes(cleared.begin(), cleared.begin() + 72), Bytes(72, 0));
    EXPECT_EQ(cleared[72], 0xEE);
}
