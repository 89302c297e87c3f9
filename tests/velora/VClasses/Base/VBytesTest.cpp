// Tests for the byte loads and stores, the bounded reader and the bounded writer.
#include "velora/VClasses/Base/VBytes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Each byte is distinct, so a swapped or skipped byte changes the loaded value. The last four have
// their top bit set, which is what shows up a byte widened through a signed type.
const uint8_t kEight[8] = {0x01, 0x02, 0x03, 0x04, 0x85, 0x86, 0x87, 0xF8};

TEST(VBytesTest, LoadsReadEachOrderAndWidth) {
    EXPECT_EQ(VLoadLe16(kEight), 0x0201u);
    EXPECT_EQ(VLoadLe24(kEight), 0x030201u);
    EXPECT_EQ(VLoadLe32(kEight), 0x04030201u);
    EXPECT_EQ(VLoadLe64(kEight), 0xF887868504030201ull);
    EXPECT_EQ(VLoadBe16(kEight), 0x0102u);
    EXPECT_EQ(VLoadBe24(kEight), 0x010203u);
    EXPECT_EQ(VLoadBe32(kEight), 0x01020304u);
    EXPECT_EQ(VLoadBe64(kEight), 0x01020304858687F8ull);
    // High bytes must not sign-extend into the wider result.
    EXPECT_EQ(VLoadBe32(kEight + 4), 0x858687F8u);
    EXPECT_EQ(VLoadLe32(kEight + 4), 0xF8878685u);
    // The flag selects the order: true reads big-endian, false little-endian, so both calls must
    // match the fixed-order loads above.
    EXPECT_EQ(VLoad16(kEight, true), 0x0102u);
    EXPECT_EQ(VLoad16(kEight, false), 0x0201u);
    EXPECT_EQ(VLoad32(kEight + 4, true), 0x858687F8u);
    EXPECT_EQ(VLoad32(kEight + 4, false), 0xF8878685u);
}

// One value goes through six store and load pairs, checked against literal bytes as well as by
// loading it back. A round trip alone would still pass if a store and its load shared the same
// wrong byte order.
TEST(VBytesTest, StoresWriteOnlyTheirWidthAndRoundTrip) {
    struct Case {
        void (*store)(uint8_t *, uint32_t);
        // The loads are wrapped in captureless lambdas, which convert to plain function pointers,
        // so that loads of different widths share one signature in the table.
        uint32_t (*load)(const uint8_t *);
        int width;
        // Entries narrower than four bytes leave the tail zero; the comparison stops at width, so
        // those zeros are not checked.
        uint8_t expected[4];
    };
    const Case cases[] = {
        {VStoreLe16, [](const uint8_t *p) -> uint32_t { return VLoadLe16(p); }, 2, {0xCD, 0xAB}},
        {VStoreLe24, [](const uint8_t *p) -> uint32_t { return VLoadLe24(p); }, 3, {0xCD, 0xAB, 0x89}},
        {VStoreLe32, [](const uint8_t *p) -> uint32_t { return VLoadLe32(p); }, 4, {0xCD, 0xAB, 0x89, 0x67}},
        {VStoreBe16, [](const uint8_t *p) -> uint32_t { return VLoadBe16(p); }, 2, {0xAB, 0xCD}},
        {VStoreBe24, [](const uint8_t *p) -> uint32_t { return VLoadBe24(p); }, 3, {0x89, 0xAB, 0xCD}},
        {VStoreBe32, [](const uint8_t *p) -> uint32_t { return VLoadBe32(p); }, 4, {0x67, 0x89, 0xAB, 0xCD}},
    };
    for (const Case &c : cases) {
        // Room for one guard byte on each side of the widest store: with width 4 the value fills
        // buffer[1] to buffer[4] and the guard after it is buffer[5].
        uint8_t buffer[6];
        std::memset(buffer, 0xEE, sizeof(buffer));
        c.store(buffer + 1, 0x6789ABCDu);
        EXPECT_EQ(buffer[0], 0xEE);
        EXPECT_EQ(0, std::memcmp(buffer + 1, c.expected, (size_t)c.width)) << c.width;
        EXPECT_EQ(buffer[1 + c.width], 0xEE) << "wrote past its width " << c.width;
        // A narrow store keeps the low bytes of the value: width 2 gives (1 << 16) - 1 = 0xFFFF
        // and leaves 0xABCD. Width 4 needs its own case because shifting a 32-bit value by 32 is
        // undefined.
        uint32_t mask = c.width == 4 ? 0xFFFFFFFFu : ((1u << (8 * c.width)) - 1);
        EXPECT_EQ(c.load(buffer + 1), 0x6789ABCDu & mask);
    }
    uint8_t wide[8];
    VStoreBe64(wide, 0x0102030485868788ull);
    EXPECT_EQ(VLoadBe64(wide), 0x0102030485868788ull);
    // The first byte pins the order, which the round trip cannot: 0x01 is the high byte here,
    // while the little-endian store below puts the low byte 0x88 first.
    EXPECT_EQ(wide[0], 0x01);
    VStoreLe64(wide, 0x0102030485868788ull);
    EXPECT_EQ(VLoadLe64(wide), 0x0102030485868788ull);
    EXPECT_EQ(wide[0], 0x88);
    VStore16(wide, 0x1234, true);
    // Starts right after the two bytes stored above, so the later check of the 16-bit value also
    // shows that neither store touched the other's bytes.
    VStore32(wide + 2, 0x12345678, false);
    EXPECT_EQ(VLoadBe16(wide), 0x1234u);
    EXPECT_EQ(VLoadLe32(wide + 2), 0x12345678u);
}

TEST(VBytesTest, ReaderReadsInOrderAndEndsExactly) {
    VByteReader r(kEight, sizeof(kEight));
    EXPECT_EQ(r.U8(), 0x01u);
    EXPECT_EQ(r.Be16(), 0x0203u);
    // The reads so far used three bytes, so this one covers 04 85 86, giving 0x868504 in
    // little-endian order and leaving two bytes.
    EXPECT_EQ(r.Le24(), 0x868504u);
    const uint8_t *rest = r.Take(2);
    ASSERT_NE(rest, nullptr);
    // Take hands back a pointer into the caller's span, not a copy, so the result lives no longer
    // than the span does.
    EXPECT_EQ(rest, kEight + 6);
    EXPECT_TRUE(r.AtEnd());
    // Success must be non-null even for zero bytes, because null is how Take reports failure.
    EXPECT_NE(r.Take(0), nullptr) << "taking nothing at the end succeeds";
    EXPECT_TRUE(r.AtEnd());

    VByteReader wide(kEight, sizeof(kEight));
    EXPECT_EQ(wide.Le64(), VLoadLe64(kEight));
    VByteReader wideBe(kEight, sizeof(kEight));
    EXPECT_EQ(wideBe.Be64(), VLoadBe64(kEight));
    VByteReader mixed(kEight, sizeof(kEight));
    EXPECT_EQ(mixed.Be32(), 0x01020304u);
    EXPECT_EQ(mixed.Le16(), 0x8685u);
    EXPECT_EQ(mixed.Be16(), 0x87F8u);
    EXPECT_TRUE(mixed.AtEnd());
}

// Each read, given one byte too few, fails without consuming and leaves the reader failed for good.
TEST(VBytesTest, ReaderTruncationFailsStickyAtEveryWidth) {
    struct Case {
        const char *name;
        size_t width;
        uint64_t (*read)(VByteReader &);
    };
    const Case cases[] = {
        {"U8", 1, [](VByteReader &r) -> uint64_t { return r.U8(); }},
        {"Le16", 2, [](VByteReader &r) -> uint64_t { return r.Le16(); }},
        {"Be16", 2, [](VByteReader &r) -> uint64_t { return r.Be16(); }},
        {"Le24", 3, [](VByteReader &r) -> uint64_t { return r.Le24(); }},
        {"Be24", 3, [](VByteReader &r) -> uint64_t { return r.Be24(); }},
        {"Le32", 4, [](VByteReader &r) -> uint64_t { return r.Le32(); }},
        {"Be32", 4, [](VByteReader &r) -> uint64_t { return r.Be32(); }},
        {"Le64", 8, [](VByteReader &r) -> uint64_t { return r.Le64(); }},
        {"Be64", 8, [](VByteReader &r) -> uint64_t { return r.Be64(); }},
    };
    for (const Case &c : cases) {
        // For U8 this is a non-null span of length zero, so the narrowest read is also tested with
        // nothing left.
        VByteReader r(kEight, c.width - 1);
        EXPECT_EQ(c.read(r), 0u) << c.name;
        EXPECT_TRUE(r.failed) << c.name;
        EXPECT_EQ(r.left, c.width - 1) << c.name << " consumed bytes on failure";
        // Sticky: a read that would fit now still yields nothing and does not move.
        EXPECT_EQ(r.U8(), 0u) << c.name;
        EXPECT_EQ(r.Take(0), nullptr) << c.name;
        // AtEnd means everything was read and nothing failed. The U8 case shows the difference:
        // left is 0, yet the answer is false.
        EXPECT_FALSE(r.AtEnd()) << c.name;
        EXPECT_EQ(r.cursor, kEight) << c.name;
    }
}

TEST(VBytesTest, ReaderTakeSkipCopyAndFail) {
    VByteReader r(kEight, sizeof(kEight));
    EXPECT_EQ(r.Take(9), nullptr);
    EXPECT_TRUE(r.failed);

    VByteReader huge(kEight, sizeof(kEight));
    // Adding SIZE_MAX to the cursor would wrap to one byte before it and pass a check against the
    // end pointer.
    EXPECT_FALSE(huge.Skip(SIZE_MAX)) << "a length near the address space must not wrap the bound";
    EXPECT_EQ(huge.left, sizeof(kEight));

    VByteReader copy(kEight, sizeof(kEight));
    uint8_t out[4] = {9, 9, 9, 9};
    EXPECT_TRUE(copy.Skip(5));
    // Five of the eight bytes are skipped, so three remain and a copy of four must fail as a
    // whole, with no partial copy.
    EXPECT_FALSE(copy.Copy(out, 4));
    EXPECT_EQ(out[0], 9) << "a failed copy leaves the destination alone";
    EXPECT_TRUE(copy.failed);

    VByteReader rule(kEight, sizeof(kEight));
    EXPECT_TRUE(rule.Has(8));
    // Fail lets a caller reject content that breaks its own rules although bytes remain; from then
    // on even Has(0) is false.
    rule.Fail();
    EXPECT_FALSE(rule.Has(0));
    EXPECT_EQ(rule.Be16(), 0u);

    VByteReader empty(nullptr, 5);
    EXPECT_EQ(empty.left, 0u) << "a null span has nothing to read whatever length it claims";
    // An empty reader made from null is at its end and not failed, unlike a reader that ran short.
    EXPECT_TRUE(empty.AtEnd());
}

// Fields whose widths a header declares (0, 1, 2, 4 or 8 bytes) read as big-endian values of that width.
TEST(VBytesTest, ReaderFieldsOfDeclaredWidth) {
    VByteReader r(kEight, sizeof(kEight));
    EXPECT_EQ(r.BeN(0), 0u);
    EXPECT_EQ(r.left, 8u) << "a zero-width field reads nothing";
    EXPECT_EQ(r.BeN(3), 0x010203u);
    EXPECT_EQ(r.BeN(5), 0x04858687F8ull);
    EXPECT_TRUE(r.AtEnd());
    EXPECT_EQ(r.BeN(1), 0u);
    EXPECT_TRUE(r.failed);

    VByteReader all(kEight, sizeof(kEight));
    EXPECT_EQ(all.BeN(8), VLoadBe64(kEight));
    // Widths outside 0 to 8 fail even though bytes are available, and consume none; nine bytes
    // would not fit the 64-bit result.
    for (int width : {-1, 9}) {
        VByteReader bad(kEight, sizeof(kEight));
        EXPECT_EQ(bad.BeN(width), 0u) << width;
        EXPECT_TRUE(bad.failed) << width;
        EXPECT_EQ(bad.left, 8u) << width;
    }
}

// Records of the kind TLS and box formats nest: a length-prefixed list of length-prefixed entries.
TEST(VBytesTest, ReaderLengthPrefixedSubSpans) {
    // The list length 7 covers a one-byte prefix with two bytes (3) and a three-byte prefix with
    // one byte (4). The final FF lies outside the list.
    const uint8_t nested[] = {0x00, 0x07, 0x02, 0xAA, 0xBB, 0x00, 0x00, 0x01, 0xCC, 0xFF};
    VByteReader r(nested, sizeof(nested));
    // Taking the sub-reader moves the parent past prefix and body together, so r next reads FF
    // however much of the list is consumed.
    VByteReader list = r.SubBe16();
    ASSERT_FALSE(list.failed);
    EXPECT_EQ(list.left, 7u);
    VByteReader first = list.SubBe8();
    EXPECT_EQ(first.left, 2u);
    EXPECT_EQ(first.Be16(), 0xAABBu);
    EXPECT_TRUE(first.AtEnd());
    VByteReader second = list.SubBe24();
    EXPECT_EQ(second.U8(), 0xCCu);
    EXPECT_TRUE(second.AtEnd());
    EXPECT_TRUE(list.AtEnd());
    EXPECT_EQ(r.U8(), 0xFFu);
    EXPECT_TRUE(r.AtEnd());

    // An inner prefix that claims more than its parent holds fails the inner and the parent, even though
    // the outer span still has bytes after the list.
    const uint8_t overflowing[] = {0x00, 0x03, 0x05, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE};
    VByteReader outer(overflowing, sizeof(overflowing));
    VByteReader inner = outer.SubBe16();
    EXPECT_FALSE(inner.failed);
    // The inner span holds 05 AA BB: the prefix claims five bytes where two remain. CC DD EE
    // belong to the outer span and must not be borrowed.
    VByteReader entry = inner.SubBe8();
    EXPECT_TRUE(entry.failed);
    EXPECT_EQ(entry.left, 0u);
    EXPECT_EQ(entry.U8(), 0u);
    EXPECT_TRUE(inner.failed);
    EXPECT_FALSE(outer.failed) << "the outer span itself was read correctly";

    // A prefix cut short yields a failed sub-reader.
    const uint8_t cut[] = {0x00};
    VByteReader shortPrefix(cut, sizeof(cut));
    VByteReader none = shortPrefix.SubBe16();
    EXPECT_TRUE(none.failed);
    EXPECT_TRUE(shortPrefix.failed);
    // The lone byte stays unread, because a prefix that does not fit consumes nothing.
    EXPECT_EQ(shortPrefix.left, 1u);

    VByteReader exact(kEight, sizeof(kEight));
    VByteReader all = exact.Sub(8);
    EXPECT_TRUE(exact.AtEnd());
    EXPECT_EQ(all.Be64(), VLoadBe64(kEight));
}

TEST(VBytesTest, WriterWritesEachWidthAndFailsStickyOnOverflow) {
    uint8_t buffer[16];
    // The widths add up to 1+2+2+3+3+4 = 15, and the values are chosen so that byte i holds i + 1
    // whichever order wrote it. One byte stays free for the overflow checks.
    VByteWriter w(buffer, sizeof(buffer));
    w.U8(0x01);
    w.Be16(0x0203);
    w.Le16(0x0504);
    w.Be24(0x060708);
    w.Le24(0x0B0A09);
    w.Be32(0x0C0D0E0F);
    EXPECT_FALSE(w.failed);
    EXPECT_EQ(w.at, 15u);
    for (int i = 0; i < 15; ++i)
        EXPECT_EQ(buffer[i], i + 1) << i;

    buffer[15] = 0xEE;
    w.Be16(0xFFFF);
    EXPECT_TRUE(w.failed);
    EXPECT_EQ(buffer[15], 0xEE) << "a write that does not fit writes nothing";
    EXPECT_EQ(w.at, 15u);
    w.U8(0x77);
    EXPECT_EQ(buffer[15], 0xEE) << "sticky: a byte that would fit is not written after a failure";
    EXPECT_EQ(w.Reserve(0), nullptr);

    uint8_t wide[16];
    VByteWriter w64(wide, sizeof(wide));
    w64.Be64(0x0102030405060708ull);
    w64.Le64(0x0102030405060708ull);
    EXPECT_EQ(VLoadBe64(wide), 0x0102030405060708ull);
    EXPECT_EQ(VLoadLe64(wide + 8), 0x0102030405060708ull);
    // The two 64-bit writes filled all 16 bytes, so this write has no room.
    w64.Le32(1);
    EXPECT_TRUE(w64.failed);

    VByteWriter none(nullptr, 10);
    none.U8(1);
    EXPECT_TRUE(none.failed) << "a null buffer holds nothing whatever capacity it claims";
}

TEST(VBytesTest, WriterNestedLengthPrefixes) {
    uint8_t buffer[32];
    VByteWriter w(buffer, sizeof(buffer));
    // Opening reserves a zeroed length field and returns a mark; Close fills in the number of
    // bytes written since. Children are closed before the list, whose length counts their prefixes
    // too: (1+2) + (3+1) = 7.
    VByteMark list = w.OpenBe16();
    VByteMark first = w.OpenBe8();
    w.Be16(0xAABB);
    EXPECT_TRUE(w.Close(first));
    VByteMark second = w.OpenBe24();
    w.U8(0xCC);
    EXPECT_TRUE(w.Close(second));
    EXPECT_TRUE(w.Close(list));
    const uint8_t expected[] = {0x00, 0x07, 0x02, 0xAA, 0xBB, 0x00, 0x00, 0x01, 0xCC};
    ASSERT_EQ(w.at, sizeof(expected));
    EXPECT_EQ(0, std::memcmp(buffer, expected, sizeof(expected)));

    // What the writer builds, the reader takes apart again.
    VByteReader r(buffer, w.at);
    VByteReader l = r.SubBe16();
    EXPECT_EQ(l.SubBe8().Be16(), 0xAABBu);
    EXPECT_EQ(l.SubBe24().U8(), 0xCCu);
    EXPECT_TRUE(l.AtEnd());
    EXPECT_TRUE(r.AtEnd());
}

// A child too long for its prefix fails the close and the writer, including when the child fits but the
// parent's own prefix overflows once the child is counted.
TEST(VBytesTest, WriterPrefixOverflowFails) {
    // Large enough that capacity is never the cause of failure: the nested case below needs 2 +
    // 300 * 251 = 75302 bytes. The failures therefore come from the length fields.
    std::vector<uint8_t> big(100000);
    const std::vector<uint8_t> fill(300, 0x5A);

    VByteWriter w8(big.data(), big.size());
    VByteMark m8 = w8.OpenBe8();
    w8.Bytes(fill.data(), 255);
    EXPECT_TRUE(w8.Close(m8)) << "255 bytes fit a one-byte length";
    EXPECT_EQ(big[0], 0xFF);
    VByteMark over8 = w8.OpenBe8();
    w8.Bytes(fill.data(), 256);
    EXPECT_FALSE(w8.Close(over8));
    EXPECT_TRUE(w8.failed);

    VByteWriter nested(big.data(), big.size());
    VByteMark outer = nested.OpenBe16();
    for (int i = 0; i < 300; ++i) {
        VByteMark child = nested.OpenBe8();
        nested.Bytes(fill.data(), 250);
        ASSERT_TRUE(nested.Close(child)) << i;
    }
    // Each child closed properly at 1 + 250 bytes, but the total of 75300 is above 65535, the most
    // two bytes can hold.
    EXPECT_FALSE(nested.Close(outer)) << "300 children of 251 bytes exceed a two-byte length";
    EXPECT_TRUE(nested.failed);

    // A close after the writer overflowed reports failure and leaves the placeholder zero.
    uint8_t small[4];
    VByteWriter tight(small, sizeof(small));
    VByteMark m = tight.OpenBe16();
    tight.Be24(0x010203);
    EXPECT_TRUE(tight.failed);
    EXPECT_FALSE(tight.Close(m));
    EXPECT_EQ(small[0], 0);
    EXPECT_EQ(small[1], 0);

    // A prefix placeholder that did not fit cannot be closed.
    uint8_t one[1];
    VByteWriter noRoom(one, sizeof(one));
    VByteMark lost = noRoom.OpenBe16();
    EXPECT_TRUE(noRoom.failed);
    EXPECT_FALSE(noRoom.Close(lost));
}

} // namespace
