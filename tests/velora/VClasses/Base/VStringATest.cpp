// VStringA and VString: null versus empty, sharing and copy on write, appends and their growth and limits,
// aliasing, searching, slicing, trimming, formatting and wiping.
#include "velora/VClasses/Base/VStringA.h"

#include "ReadOnlyMemory.h"
#include "velora/VClasses/Base/VString.h"
#include "velora/VClasses/Base/VStringBlock.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

int Refs(const VStringA &s) {
    return s.GetData()->refs;
}
int Capacity(const VStringA &s) {
    return s.GetData()->capacity;
}

TEST(VStringA, NullAndEmptyAreDistinct) {
    VStringA null;
    EXPECT_TRUE(null.IsNull());
    EXPECT_STREQ(null.CStr(), "");
    EXPECT_EQ(Refs(null), -1);
    VStringA fromNullPointer(static_cast<const char *>(nullptr));
    EXPECT_TRUE(fromNullPointer.IsNull());
    VStringA empty("");
    EXPECT_FALSE(empty.IsNull());
    EXPECT_TRUE(empty.IsEmpty());
    VStringA range("abc", 0);
    EXPECT_FALSE(range.IsNull());
    EXPECT_TRUE(VStringA("abc", -1).IsNull());
    VStringA copy(null);
    EXPECT_TRUE(copy.IsNull());
    EXPECT_EQ(Refs(null), -1); // the shared empty instance is never counted
}

TEST(VStringA, SharedEmptyInstanceLivesInReadOnlyMemory) {
    // A write to the shared empty instance would fault at once instead of corrupting every null string.
    EXPECT_TRUE(IsReadOnlyMemory(VStringEmptyText()));
    EXPECT_TRUE(IsReadOnlyMemory(VStringA().GetData()));
}

TEST(VStringA, CopySharesUntilWrite) {
    VStringA x("abc");
    VStringA y(x);
    EXPECT_EQ(x.CStr(), y.CStr());
    EXPECT_EQ(Refs(x), 2);
    y += "d";
    EXPECT_STREQ(y.CStr(), "abcd");
    EXPECT_STREQ(x.CStr(), "abc");
    EXPECT_EQ(Refs(x), 1);
    VStringA z;
    z = x;
    z.MakeLower();
    EXPECT_EQ(Refs(x), 1);
}

TEST(VStringA, AppendToItselfAndGrowth) {
    VStringA s("abc");
    s += s;
    EXPECT_STREQ(s.CStr(), "abcabc");
    EXPECT_EQ(Capacity(s), 9); // total + total / 2
    s.Append(s.CStr() + 1, 2);
    EXPECT_STREQ(s.CStr(), "abcabcbc");
    EXPECT_EQ(Capacity(s), 9); // fits the spare room: no reallocation
    const char *before = s.CStr();
    s += 'x';
    EXPECT_EQ(s.CStr(), before);
    s += 'y';
    EXPECT_NE(s.CStr(), before);
    EXPECT_STREQ(s.CStr(), "abcabcbcxy");
    EXPECT_TRUE(s.Append(nullptr, 5));
    EXPECT_TRUE(s.Append("q", 0));
    EXPECT_EQ(s.GetLength(), 10);
}

// Appends grow a block by half again; where that would pass the limit the block goes straight to the limit,
// so the appends after it fill the room instead of copying the whole block once each.
TEST(VStringA, GrowthNearTheLimitGoesStraightToTheLimit) {
    using Bytes = VStringBlock<char, kVStringAMaxLength>;
    using Units = VStringBlock<char16_t, kVStringMaxLength>;
    const struct {
        int total;
        int bytes;
        int units;
    } cases[] = {
        {0, 0, 0},
        {2, 3, 3},
        {1000, 1500, 1500},
        {0x2AAAAAA9, 0x3FFFFFFD, 0x3FFFFFFD},                               // half again is the units' limit
        {0x2AAAAAAA, 0x3FFFFFFF, kVStringMaxLength},                        // past it: the limit
        {1431655764, kVStringAMaxLength, kVStringMaxLength},                // half again is the bytes' limit
        {1500000000, kVStringAMaxLength, kVStringMaxLength},                // past it: the limit
        {kVStringAMaxLength, kVStringAMaxLength, kVStringMaxLength},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.bytes, Bytes::GrownCapacity(c.total)) << c.total;
        if (c.total <= kVStringMaxLength)
            EXPECT_EQ(c.units, Units::GrownCapacity(c.total)) << c.total;
    }
}

TEST(VStringA, AppendBeyondLimitIsReportedAndLeavesTheString) {
    VStringA s("ab");
    // The limit is checked before any byte is read, so a short source is safe here.
    EXPECT_FALSE(s.Append("x", kVStringAMaxLength));
    EXPECT_FALSE(s.ConcatInPlace(0x7FFFFFFF, "x"));
    EXPECT_STREQ(s.CStr(), "ab");
    s += "c";
    EXPECT_STREQ(s.CStr(), "abc");
    VStringA d;
    EXPECT_FALSE(d.ConcatCopy(kVStringAMaxLength, "x", 1, "y"));
    EXPECT_TRUE(d.IsNull());
    EXPECT_TRUE(d.ConcatCopy(2, "ab", 3, "cde"));
    EXPECT_STREQ(d.CStr(), "abcde");
    EXPECT_FALSE(d.ConcatCopy(1, "a", 1, "b")); // destination no longer null
}

TEST(VStringA, AssignmentAliasingAndNullSources) {
    VStringA s("hello");
    s = s.CStr() + 1;
    EXPECT_STREQ(s.CStr(), "ello");
    s.Assign(nullptr);
    EXPECT_TRUE(s.IsNull());
    s = "";
    EXPECT_FALSE(s.IsNull());
    EXPECT_TRUE(s.IsEmpty());
    VStringA owned("xyz");
    const char *block = owned.CStr();
    const VStringA nullString;
    owned = nullString; // a null source empties a block held alone in place
    EXPECT_EQ(owned.CStr(), block);
    EXPECT_FALSE(owned.IsNull());
    EXPECT_TRUE(owned.IsEmpty());
    VStringA shared("xyz");
    VStringA other(shared);
    shared = nullString;
    EXPECT_FALSE(shared.IsNull());
    EXPECT_STREQ(other.CStr(), "xyz");
    s = "x";
    s.SetString("abc", 0);
    EXPECT_TRUE(s.IsNull());
    s.SetString("abcdef", 3);
    EXPECT_STREQ(s.CStr(), "abc");
}

TEST(VStringA, MoveSwapsAndReleases) {
    VStringA a("one");
    VStringA b("two");
    a = static_cast<VStringA &&>(b);
    EXPECT_STREQ(a.CStr(), "two");
    EXPECT_STREQ(b.CStr(), "one");
    VStringA c(static_cast<VStringA &&>(a));
    EXPECT_TRUE(a.IsNull());
    EXPECT_STREQ(c.CStr(), "two");
    char *raw = c.Detach();
    EXPECT_TRUE(c.IsNull());
    VStringA d;
    d.Attach(raw);
    EXPECT_STREQ(d.CStr(), "two");
    VStringHeader *header = d.AcquireData();
    EXPECT_EQ(header->refs, 2);
    VStringA e;
    e.Attach(reinterpret_cast<char *>(header + 1));
    EXPECT_EQ(d.CStr(), e.CStr());
}

TEST(VStringA, FindTable) {
    VStringA s("hello world");
    struct Case {
        const char *needle;
        int start;
        int expected;
    };
    const Case cases[] = {
        {"o", 0, 4},  {"o", 5, 7},  {"world", 0, 6}, {"", 0, 0},    {"", 11, 11},
        {"", 12, -1}, {"x", 0, -1}, {"o", -1, -1},   {"d", 10, 10}, {"hello world!", 0, -1}};
    for (const Case &c : cases) {
        EXPECT_EQ(s.Find(c.needle, c.start), c.expected) << c.needle << " " << c.start;
    }
    EXPECT_EQ(s.Find(static_cast<const char *>(nullptr)), -1);
    EXPECT_EQ(s.Find(""), 0);
    EXPECT_EQ(VStringA("abc").Find("", 3), 3);
    EXPECT_EQ(VStringA("abc").Find("", 4), -1);
    EXPECT_EQ(s.Find('o'), 4);
    EXPECT_EQ(s.Find('o', 5), 7);
    EXPECT_EQ(s.Find('o', 11), -1);
    EXPECT_EQ(s.ReverseFind('o'), 7);
    EXPECT_EQ(s.ReverseFind('z'), -1);
    EXPECT_EQ(VStringA().Find('a'), -1);
}

TEST(VStringA, EmbeddedZeroBytes) {
    VStringA s("ab\0cd", 5);
    EXPECT_EQ(s.GetLength(), 5);
    EXPECT_EQ(s.Find("cd"), -1); // searches stop at the first zero byte
    EXPECT_EQ(s.Find('c'), -1);
    EXPECT_TRUE(s.Equals(VStringA("ab\0cd", 5)));
    EXPECT_FALSE(s.Equals(VStringA("ab\0ce", 5)));
    EXPECT_TRUE(s.EndsWith(VCStr("cd")));
    EXPECT_EQ(s[3], 'c');
}

TEST(VStringA, SlicesAndBounds) {
    VStringA s("abcdef");
    EXPECT_TRUE(s.Left(0).IsNull());
    EXPECT_STREQ(s.Left(2).CStr(), "ab");
    EXPECT_STREQ(s.Left(99).CStr(), "abcdef");
    EXPECT_TRUE(s.Mid(6).IsNull());
    EXPECT_STREQ(s.Mid(-3).CStr(), "abcdef");
    EXPECT_STREQ(s.Mid(4).CStr(), "ef");
    EXPECT_TRUE(s.Mid(2, 0).IsNull());
    EXPECT_STREQ(s.Mid(2, 2).CStr(), "cd");
    EXPECT_STREQ(s.Mid(4, 10).CStr(), "ef");
    EXPECT_EQ(s[6], 0);
    EXPECT_EQ(s[-1], 0);
    EXPECT_TRUE(s.EndsWith(VCStr("")));
    EXPECT_FALSE(s.EndsWith(VCStr("xabcdef")));
    EXPECT_STREQ(VStringA::FromUInt(0).CStr(), "0");
    EXPECT_STREQ(VStringA::FromUInt64(18446744073709551615ull).CStr(), "18446744073709551615");
}

TEST(VStringA, CompareAndTrim) {
    EXPECT_EQ(VStringA("ABC").CompareNoCase("abc"), 0);
    EXPECT_LT(VStringA("abc").Compare("abd"), 0);
    EXPECT_EQ(VStringA().Compare(nullptr), 0);
    EXPECT_EQ(VStringA("x").Compare(nullptr), 1);
    VStringA t("  x y \t\r\n");
    t.TrimRight();
    EXPECT_STREQ(t.CStr(), "  x y");
    t.TrimLeft();
    EXPECT_STREQ(t.CStr(), "x y");
    VStringA spaces("   ");
    spaces.Trim();
    EXPECT_TRUE(spaces.IsEmpty());
    EXPECT_FALSE(spaces.IsNull());
    VStringA upper("MiXeD 123");
    VStringA keep(upper);
    upper.MakeLower();
    EXPECT_STREQ(upper.CStr(), "mixed 123");
    EXPECT_STREQ(keep.CStr(), "MiXeD 123");
}

// A trimmed view keeps the same bytes VStringA::Trim keeps, white space inside included, and points into the
// viewed text.
TEST(VStringA, TrimmedViewMatchesTrim) {
    const char *cases[] = {"", "   ", "x", " \t\n\v\f\rx y\r\n", "x \x01", "\xC2\xA0x\xC2\xA0", "a\tb"};
    for (const char *text : cases) {
        VCStr view = VCStr(text).Trimmed();
        VStringA trimmed(text);
        trimmed.Trim();
        EXPECT_EQ(VStringA(view.text, view.length).Compare(trimmed.CStr()), 0) << text;
        EXPECT_TRUE(view.text >= text && view.text + view.length <= text + strlen(text)) << text;
    }
    EXPECT_EQ(VCStr().Trimmed().length, 0);
    EXPECT_EQ(VCStr("  ab", -1).Trimmed().length, 0);
}

TEST(VStringA, BufferAccess) {
    VStringA s;
    EXPECT_EQ(s.GetBuffer(0), VStringEmptyText());
    EXPECT_EQ(s.GetBuffer(-1), nullptr);
    EXPECT_EQ(s.GetBufferSetLength(0), nullptr);
    char *p = s.GetBufferSetLength(4);
    ASSERT_NE(p, nullptr);
    memcpy(p, "wxyz", 4);
    s.ReleaseBuffer(2);
    EXPECT_STREQ(s.CStr(), "wx");
    p = s.GetBuffer(10);
    strcpy(p, "0123456");
    s.ReleaseBuffer();
    EXPECT_STREQ(s.CStr(), "0123456");
    s.ReleaseBuffer(1000); // clamped to the capacity
    EXPECT_EQ(s.GetLength(), Capacity(s));
    VStringA r("ab");
    EXPECT_TRUE(r.Reserve(100));
    EXPECT_GE(Capacity(r), 100);
    EXPECT_STREQ(r.CStr(), "ab");
    EXPECT_FALSE(r.Reserve(kVStringAMaxLength + 1));
}

TEST(VStringA, FormatMayReadItsOwnText) {
    VStringA s("abc");
    EXPECT_EQ(s.Format("[%s|%s]", s.CStr(), s.CStr() + 1), 8);
    EXPECT_STREQ(s.CStr(), "[abc|bc]");
    VStringA n;
    EXPECT_EQ(n.Format("%s", ""), 0);
    EXPECT_TRUE(n.IsNull());
    EXPECT_EQ(n.Format("%d-%u-%llu", -5, 7u, 1234567890123ull), 18);
    EXPECT_STREQ(n.CStr(), "-5-7-1234567890123");
    VStringA bad("keep");
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
    EXPECT_EQ(bad.Format("%y"), -1);
#pragma GCC diagnostic pop
    EXPECT_STREQ(bad.CStr(), "keep");
    EXPECT_EQ(bad.Format(nullptr), -1);
    VStringA a("x=");
    EXPECT_EQ(a.AppendFormat("%s%d", a.CStr(), 42), 4);
    EXPECT_STREQ(a.CStr(), "x=x=42");
}

TEST(VStringA, WipeSharedAndAlone) {
    VStringA secret("password");
    VStringA other(secret);
    secret.Wipe();
    EXPECT_TRUE(secret.IsNull());
    EXPECT_STREQ(other.CStr(), "password");
    const char *block = other.CStr();
    int capacity = Capacity(other);
    other.Wipe();
    EXPECT_EQ(other.CStr(), block);
    EXPECT_EQ(other.GetLength(), 0);
    for (int i = 0; i <= capacity; ++i) {
        EXPECT_EQ(block[i], 0);
    }
    VStringA().Wipe();
}

TEST(VStringA, SharedCopiesAcrossThreads) {
    VStringA base("shared text that many threads copy");
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&base, t] {
            for (int i = 0; i < 2000; ++i) {
                VStringA copy(base);
                VStringA another;
                another = copy;
                if (i % 3 == t % 3) {
                    another += "!";
                }
            }
        });
    }
    for (auto &thread : threads) {
        thread.join();
    }
    EXPECT_EQ(Refs(base), 1);
    EXPECT_STREQ(base.CStr(), "shared text that many threads copy");
}

TEST(VString, WideTwin) {
    VString w(u"h\u00e9llo");
    EXPECT_EQ(w.GetLength(), 5);
    EXPECT_FALSE(w.IsNull());
    EXPECT_TRUE(VString(static_cast<const char16_t *>(nullptr)).IsNull());
    w += u" world";
    EXPECT_EQ(w.Compare(u"h\u00e9llo world"), 0);
    EXPECT_LT(w.Compare(u"z"), 0);
    EXPECT_EQ(VString().Compare(nullptr), 0);
    EXPECT_EQ(w.Right(5).Compare(u"world"), 0);
    EXPECT_TRUE(w.Right(0).IsNull());
    EXPECT_EQ(w.Right(99).Compare(w.CStr()), 0);
    w = w.CStr() + 6;
    EXPECT_EQ(w.Compare(u"world"), 0);
    VString copy(w);
    copy += u"!";
    EXPECT_EQ(w.Compare(u"world"), 0);
    char16_t *buffer = copy.GetBufferSetLength(2);
    buffer[0] = u'o';
    buffer[1] = u'k';
    EXPECT_EQ(copy.Compare(u"ok"), 0);
    VString moved(static_cast<VString &&>(copy));
    EXPECT_TRUE(copy.IsNull());
    EXPECT_EQ(moved.Compare(u"ok"), 0);
}

} // namespace
