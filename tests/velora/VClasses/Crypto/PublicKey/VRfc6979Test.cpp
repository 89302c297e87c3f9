// Deterministic nonces: the published k values, additional data, key fitting and the refusals.
#include <gtest/gtest.h>

#include "PkTestSupport.h"
#include "velora/VClasses/Crypto/PublicKey/VRfc6979.h"

using namespace pktest;

namespace {

// Derives nonces from a private key and a digest and compares them with published values, with
// each other, or with a zeroed buffer after a refusal. The group orders are big-endian hex, and
// the byte length of the order sets the length of the nonce. Nonce wraps the call and hands back
// both the success flag and the buffer, so a test can check what a refusal leaves in the output.
// The last test checks the bit-string conversion by itself.
const char *kOrderP256 = "FFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551";
const char *kOrderP384 =
    "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFC7634D81F4372DDF581A0DB248B0A77AECEC196ACCC52973";
const char *kOrderP521 = "01FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"
                         "FA51868783BF2F966B7FCC0148F709A5D03BB5C9B8899C47AEBB6FB71E91386409";

// Empty extra data is passed as a null pointer with length 0. The 0xAA fill makes output that was
// never written visible.
Bytes Nonce(int selector, const Bytes &q, const Bytes &x, const Bytes &h, const Bytes &extra, bool *ok) {
    Bytes out(q.size(), 0xAA);
    *ok = VRfc6979Nonce(selector, q.data(), (int)q.size(), x.data(), (int)x.size(), h.data(), (int)h.size(),
                        extra.empty() ? nullptr : extra.data(), (int)extra.size(), out.data());
    return out;
}

} // namespace

TEST(VRfc6979, PublishedNoncesForEveryCurve) {
    auto records = ReadRecords(DataPath("ecdsa_rfc6979.txt"));
    for (auto &rec : records) {
        SCOPED_TRACE(rec["curve"] + " " + rec["message"]);
        // The hash follows the curve, and a name other than P256 or P384 is taken as P-521 with
        // SHA-512.
        int selector = rec["curve"] == "P256"   ? kRfc6979Sha256
                       : rec["curve"] == "P384" ? kRfc6979Sha384
                                                : kRfc6979Sha512;
        Bytes q = Hex(rec["curve"] == "P256" ? kOrderP256 : rec["curve"] == "P384" ? kOrderP384 : kOrderP521);
        ASSERT_EQ(q.size(), Hex(rec["d"]).size());
        bool ok;
        Bytes k = Nonce(selector, q, Hex(rec["d"]), Hex(rec["digest"]), {}, &ok);
        ASSERT_TRUE(ok);
        // Decoding and encoding the expected value again gives both sides the same letter case.
        EXPECT_EQ(ToHex(k), ToHex(Hex(rec["k"])));
    }
}

TEST(VRfc6979, AdditionalDataAndKeyFitting) {
    // The first record must be a P-256 one, because the order and hash below are fixed to that
    // curve.
    auto rec = ReadRecords(DataPath("ecdsa_rfc6979.txt"))[0];
    Bytes q = Hex(kOrderP256), x = Hex(rec["d"]), h = Hex(rec["digest"]);
    bool ok;
    Bytes plain = Nonce(kRfc6979Sha256, q, x, h, {}, &ok);
    ASSERT_TRUE(ok);
    Bytes extra1 = Nonce(kRfc6979Sha256, q, x, h, {1, 2, 3, 4}, &ok);
    ASSERT_TRUE(ok);
    Bytes extra2 = Nonce(kRfc6979Sha256, q, x, h, {1, 2, 3, 4}, &ok);
    EXPECT_NE(plain, extra1);
    EXPECT_EQ(extra1, extra2);
    // One extra leading zero byte of key changes nothing; a non-zero one is refused.
    Bytes longer = x;
    // The key is now 33 bytes long but has the same value.
    longer.insert(longer.begin(), 0);
    EXPECT_EQ(Nonce(kRfc6979Sha256, q, longer, h, {}, &ok), plain);
    EXPECT_TRUE(ok);
    // With a leading 1 the value is above 2^256 and cannot fit below q.
    longer[0] = 1;
    EXPECT_EQ(Nonce(kRfc6979Sha256, q, longer, h, {}, &ok), Bytes(32, 0));
    EXPECT_FALSE(ok);
    // A digest of q or more is reduced by one subtraction: h and h + q give the same nonce... only when h + q
    // still fits, so use a small h.
    Bytes small(32, 0);
    small[31] = 5;
    Bytes smallPlusQ = q;
    // The last byte of q is 0x51, and 0x51 + 5 = 0x56 does not carry, so changing this one byte
    // adds 5 to the whole number.
    smallPlusQ[31] += 5;
    EXPECT_EQ(Nonce(kRfc6979Sha256, q, x, small, {}, &ok), Nonce(kRfc6979Sha256, q, x, smallPlusQ, {}, &ok));
}

TEST(VRfc6979, RefusalsZeroTheOutput) {
    Bytes q = Hex(kOrderP256), h(32, 7), one(32, 0);
    // 1 is the smallest key allowed, so the cases that use it are refused for another reason.
    one[31] = 1;
    struct Case {
        const char *what;
        int selector;
        Bytes q, x;
        // The extra data pointer is null for every case, so a non-zero length here is itself the
        // error.
        int extraLength;
    } cases[] = {
        {"zero key", kRfc6979Sha256, q, Bytes(32, 0), 0},
        {"key equal to q", kRfc6979Sha256, q, q, 0},
        {"selector 3", 3, q, one, 0},
        {"q with a leading zero byte", kRfc6979Sha256,
         [] {
             Bytes z = Hex(kOrderP256);
             z.insert(z.begin(), 0);
             return z;
         }(),
         one, 0},
        {"q of 73 bytes", kRfc6979Sha256, Bytes(73, 0xFF), one, 0},
        {"q of one bit", kRfc6979Sha256, Bytes{1}, Bytes{1}, 0},
        {"extra null with a length", kRfc6979Sha256, q, one, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes out(c.q.size(), 0xAA);
        EXPECT_FALSE(VRfc6979Nonce(c.selector, c.q.data(), (int)c.q.size(), c.x.data(), (int)c.x.size(),
                                   h.data(), (int)h.size(), nullptr, c.extraLength, out.data()));
        // Clearing is expected only for orders of up to 72 bytes. For the 73-byte order both
        // ranges are empty and only the false result is checked.
        size_t cleared = c.q.size() <= 72 ? c.q.size() : 0;
        EXPECT_EQ(Bytes(out.begin(), out.begin() + cleared), Bytes(cleared, 0));
    }
    Bytes out(32, 0xAA);
    // A null key still clears the output, while the null output below can only return false.
    EXPECT_FALSE(VRfc6979Nonce(0, q.data(), 32, nullptr, 32, h.data(), 32, nullptr, 0, out.data()));
    EXPECT_EQ(out, Bytes(32, 0));
    EXPECT_FALSE(VRfc6979Nonce(0, q.data(), 32, one.data(), 32, h.data(), 32, nullptr, 0, nullptr));
}

TEST(VRfc6979, Bits2IntKeepsTheLeftmostBits) {
    // qbits = 9, qlen = 2: the leftmost 9 bits of the input.
    uint8_t out[2];
    const uint8_t input[3] = {0xFF, 0x80, 0x12};
    // The input has 24 bits, so keeping 9 drops the low 15: 0xFF8012 >> 15 = 0x1FF, stored as 01
    // FF.
    VRfc6979Bits2Int(input, 3, 9, 2, out);
    EXPECT_EQ(out[0], 0x01);
    EXPECT_EQ(out[1], 0xFF);
    // A short input is right-aligned.
    const uint8_t one[1] = {0xAB};
    // 8 bits are fewer than the 16 asked for, so nothing is shifted out and the front is filled
    // with zero.
    VRfc6979Bits2Int(one, 1, 16, 2, out);
    EXPECT_EQ(out[0], 0x00);
    EXPECT_EQ(out[1], 0xAB);
}
