// Shared JSON text and small-file functions: escaping, integers, field reading, capped reads, atomic writes,
// URL and token checks and percent-encoding.
#include "velora/VeloraUI/UIWeb/VJsonText.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>

#include "PythonPeer.h"
#include "velora/VClasses/Base/VJson.h"

namespace {

// The length is passed along with the pointer, so zero bytes inside a value survive and a
// comparison can't pass on a matching prefix alone.
std::string Str(const VStringA &s) {
    return std::string(s.CStr(), s.GetLength());
}

TEST(VJsonTextTest, EscapeTable) {
    // The first literal is split after \x01 because a hex escape takes every hex digit that
    // follows: "\x01b" would be the single byte 0x1B.
    const std::pair<std::string, std::string> cases[] = {
        {std::string("a\x01"
                     "b"),
         "a\\u0001b"},
        {"\"", "\\\""},
        {"\\", "\\\\"},
        {"\t\n\r", "\\t\\n\\r"},
        {"\x08\x0C\x1B\x1F", "\\u0008\\u000c\\u001b\\u001f"},
        {"\xC3\xA9\x7F/", "\xC3\xA9\x7F/"},
        {"\xFF\xFE", "\xFF\xFE"},
        {"plain", "plain"},
    };
    for (const auto &[in, out] : cases)
        EXPECT_EQ(out, Str(VJsonEscape(in.c_str()))) << testing::PrintToString(in);
    EXPECT_EQ(0, VJsonEscape(nullptr).GetLength());
    EXPECT_EQ(0, VJsonEscape("").GetLength());
    // The argument is a plain C string, so escaping ends at the first zero byte and "b" never
    // reaches the output.
    EXPECT_EQ("a", Str(VJsonEscape(std::string("a\0b", 3).c_str())));
}

TEST(VJsonTextTest, FormatInt64) {
    // INT64_MIN has no positive counterpart in 64 bits, so a formatter that negated first would
    // overflow here.
    EXPECT_EQ("-9223372036854775808", Str(VFormatInt64(INT64_MIN)));
    EXPECT_EQ("9223372036854775807", Str(VFormatInt64(INT64_MAX)));
    EXPECT_EQ("0", Str(VFormatInt64(0)));
    EXPECT_EQ("-42", Str(VFormatInt64(-42)));
    EXPECT_EQ("1234567", Str(VFormatInt64(1234567)));
}

TEST(VJsonTextTest, FieldsReadWithDefaults) {
    VJsonValue root;
    ASSERT_EQ(0,
              VJsonParse(&root, "{\"zero\":0,\"half\":2.5,\"s\":\"true\",\"t\":true,\"f\":false,\"n\":null,"
                                "\"num\":-7,\"nul\":\"a\\u0000b\",\"arr\":[1],\"dup\":1,\"dup\":2}"));
    // The default is the opposite of the expected answer, so a reader that merely returned its
    // default would fail.
    EXPECT_FALSE(VJsonFieldBool(&root, "zero", true));
    EXPECT_TRUE(VJsonFieldBool(&root, "half", false));
    // A string is not taken as a bool even when it spells "true": both defaults come back
    // unchanged.
    EXPECT_FALSE(VJsonFieldBool(&root, "s", false));
    EXPECT_TRUE(VJsonFieldBool(&root, "s", true));
    EXPECT_TRUE(VJsonFieldBool(&root, "t", false));
    EXPECT_FALSE(VJsonFieldBool(&root, "f", true));
    EXPECT_TRUE(VJsonFieldBool(&root, "n", true));
    EXPECT_TRUE(VJsonFieldBool(&root, "missing", true));
    EXPECT_TRUE(VJsonFieldBool(nullptr, "t", true));

    EXPECT_EQ(2.5, VJsonFieldNumber(&root, "half", 1.0));
    EXPECT_EQ(-7.0, VJsonFieldNumber(&root, "num", 1.0));
    // With a repeated key the first value wins: 1, not the later 2.
    EXPECT_EQ(1.0, VJsonFieldNumber(&root, "dup", 9.0));
    // Conversion goes one way: numbers read as bools above, but a bool read as a number gives the
    // default.
    EXPECT_EQ(9.0, VJsonFieldNumber(&root, "t", 9.0));
    EXPECT_EQ(9.0, VJsonFieldNumber(&root, "s", 9.0));
    EXPECT_EQ(9.0, VJsonFieldNumber(&root, "arr", 9.0));

    EXPECT_EQ("true", Str(VJsonFieldString(&root, "s", "fb")));
    EXPECT_EQ(std::string("a\0b", 3), Str(VJsonFieldString(&root, "nul", "fb")));
    EXPECT_EQ("fb", Str(VJsonFieldString(&root, "num", "fb")));
    // A null fallback comes back as an empty string.
    EXPECT_EQ("", Str(VJsonFieldString(&root, "num", nullptr)));
    EXPECT_EQ("fb", Str(VJsonFieldString(&root, nullptr, "fb")));

    const VJsonValue *arr = VJsonObjectGet(&root, "arr");
    // Elements of an array can't be reached by using their index as a field name, so "0" gives the
    // fallback.
    EXPECT_EQ("fb", Str(VJsonFieldString(arr, "0", "fb")));
    VJsonFree(&root);
}

class VJsonTextFileTest : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the generated name over the X characters, so this must be a writable
        // array, not a pointer to a literal.
        char pattern[] = "/tmp/vjsontext-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        dir_ = pattern;
    }
    void TearDown() override { peer::RunCommand("rm -rf '" + dir_ + "'", ""); }
    VStringA Path(const char *name) { return VStringA((dir_ + "/" + name).c_str()); }
    std::string dir_;
};

TEST_F(VJsonTextFileTest, ReadFileTextHonoursTheCap) {
    peer::WriteWhole(Path("empty").CStr(), "");
    peer::WriteWhole(Path("ten").CStr(), "0123456789");
    peer::WriteWhole(Path("nul").CStr(), std::string("a\0b", 3));
    peer::WriteWhole(Path("bom").CStr(), "\xEF\xBB\xBFx");
    EXPECT_EQ("", Str(VReadFileText(Path("empty"), 100)));
    // The cap is inclusive: ten bytes pass with a cap of 10, while a cap of 9 gives an empty
    // result rather than the first nine bytes.
    EXPECT_EQ("0123456789", Str(VReadFileText(Path("ten"), 10)));
    EXPECT_EQ("", Str(VReadFileText(Path("ten"), 9)));
    // Text ends at the first zero byte of the file. Str keeps zero bytes, so the cut comes from
    // the reader.
    EXPECT_EQ("a", Str(VReadFileText(Path("nul"), 100)));
    EXPECT_EQ("\xEF\xBB\xBFx", Str(VReadFileText(Path("bom"), 100)));
    // A missing file and a folder both read as "", just like the empty file, so callers can't tell
    // these cases apart by the result.
    EXPECT_EQ("", Str(VReadFileText(Path("missing"), 100)));
    EXPECT_EQ("", Str(VReadFileText(VStringA(dir_.c_str()), 100)));
}

TEST_F(VJsonTextFileTest, AtomicWritersReplaceWholeFiles) {
    VStringA path = Path("out.json");
    // One path is rewritten with 7, 3, 6 and then 0 bytes, so any tail left from a longer earlier
    // content would show in the next comparison.
    EXPECT_TRUE(VWriteStringAtomic(path, VStringA("{\"a\":1}")));
    EXPECT_EQ("{\"a\":1}", peer::ReadWhole(path.CStr()));
    EXPECT_TRUE(VWriteBytesAtomic(path, "x\0y", 3));
    EXPECT_EQ(std::string("x\0y", 3), peer::ReadWhole(path.CStr()));
    EXPECT_TRUE(VWriteBufferAtomic(path, VBuffer("buffer", 6)));
    EXPECT_EQ("buffer", peer::ReadWhole(path.CStr()));
    EXPECT_TRUE(VWriteStringAtomic(path, VStringA()));
    EXPECT_EQ("", peer::ReadWhole(path.CStr()));
    EXPECT_FALSE(VWriteBytesAtomic(path, nullptr, 4));
    EXPECT_FALSE(VWriteBytesAtomic(path, "abc", -1));
    // Missing parent folders are not created; the write reports false.
    EXPECT_FALSE(VWriteStringAtomic(Path("no/such/dir/file"), VStringA("x")));
    EXPECT_FALSE(VWriteStringAtomic(VStringA(""), VStringA("x")));
    // Nothing but the target is left in the folder.
    EXPECT_EQ("out.json\n", peer::RunCommand("ls -A '" + dir_ + "'", ""));
}

TEST(VJsonTextTest, UrlChecks) {
    // The scheme is matched in lower case and the host must not be empty. '@' and a backslash are
    // refused in the host part but accepted after it, as in "/a@b" and "?x=\", while a space or
    // 0x7F is refused in the path too.
    const std::pair<const char *, bool> https[] = {
        {"https://", false},
        {"https:///x", false},
        {"https://u@host/", false},
        {"https://h\\x/", false},
        {"https://a b/", false},
        {"HTTPS://host/", false},
        {"https://host/a@b", true},
        {"https://host", true},
        {"https://host/\xC3\xA9", true},
        {"https://host/x\x7F", false},
        {"https://?q", false},
        {"https://#f", false},
        {"https://@h", false},
        {"https://host/p q", false},
        {"https://host?x=\\", true},
        {"", false},
        {"http://127.0.0.1", false},
    };
    for (const auto &[url, ok] : https)
        EXPECT_EQ(ok, VIsSafeHttpsUrl(VStringA(url))) << url;

    const std::pair<const char *, bool> loopback[] = {
        {"http://127.0.0.1", true},         {"http://127.0.0.1:8080/path", true},
        {"http://127.0.0.1:", false},       {"http://127.0.0.1:0", false},
        {"http://127.0.0.1:65535?x", true}, {"http://127.0.0.1:65536", false},
        {"http://127.0.0.1:123456", false}, {"http://127.0.0.1:8a", false},
        {"http://localhost/", false},       {"http://127.0.0.10/", false},
        {"http://127.0.0.1@evil/", false},  {"http://127.0.0.1#x y", true},
        {"http://127.0.0.1 /", false},      {"https://example.org/", true},
        {"HTTP://127.0.0.1", false},        {"http://127.0.0.1:1:2", false},
    };
    for (const auto &[url, ok] : loopback)
        EXPECT_EQ(ok, VIsHttpsOrLoopbackUrl(VStringA(url))) << url;
}

TEST(VJsonTextTest, TokenCheck) {
    std::string token64(64, 'a');
    // Characters are replaced, not inserted, so the token stays at 64, the longest accepted
    // length; one more character fails below.
    token64[10] = '-';
    token64[20] = '_';
    token64[30] = '9';
    EXPECT_TRUE(VIsSafeToken(token64.c_str()));
    EXPECT_FALSE(VIsSafeToken((token64 + "b").c_str()));
    EXPECT_FALSE(VIsSafeToken("a.b"));
    EXPECT_FALSE(VIsSafeToken(""));
    EXPECT_FALSE(VIsSafeToken(nullptr));
    EXPECT_FALSE(VIsSafeToken("caf\xC3\xA9"));
    EXPECT_TRUE(VIsSafeToken("Z"));
}

TEST(VJsonTextTest, PercentEncodeTable) {
    // Encoding works on bytes, with upper-case hex: the two UTF-8 bytes of one letter become
    // %C3%A9, and '/' is encoded as well.
    EXPECT_EQ("a%20b%2F%C3%A9", Str(VPercentEncode(VStringA("a b/\xC3\xA9"))));
    EXPECT_EQ("AZaz09-._~", Str(VPercentEncode(VStringA("AZaz09-._~"))));
    // The explicit length 3 carries the leading zero byte, where a C-string reading would stop at
    // once.
    EXPECT_EQ("%00%2B%FF", Str(VPercentEncode(VStringA(std::string("\0+\xFF", 3).c_str(), 3))));
    EXPECT_EQ("", Str(VPercentEncode(VStringA())));
}

// Random strings drawn from every code point range (ASCII controls, Latin, BMP, surrogate neighbours,
// astral), escaped and then read back by python's json module.
TEST(VJsonTextPeerTest, EscapedTextReadsBackWithPythonJson) {
    std::mt19937 rng(2024);
    // The gap from 0xD800 to 0xDFFF holds the surrogates, which valid UTF-8 can't contain, and
    // python's strict decode would reject them. Zero is left out because VJsonEscape stops there.
    const std::pair<uint32_t, uint32_t> ranges[] = {{0x01, 0x1F},    {0x20, 0x7F},     {0x80, 0x7FF},
                                                    {0x800, 0xD7FF}, {0xE000, 0xFFFF}, {0x10000, 0x10FFFF}};
    std::string lines;
    std::string expected;
    for (int t = 0; t < 300; ++t) {
        std::string s;
        int length = 1 + (int)(rng() % 24);
        for (int i = 0; i < length; ++i) {
            // Choosing the range first gives the 31 control characters the same share as the
            // million astral code points.
            const auto &[lo, hi] = ranges[rng() % 6];
            uint32_t cp = lo + rng() % (hi - lo + 1);
            if (cp < 0x80) {
                s += (char)cp;
            } else if (cp < 0x800) {
                // Two-byte form, for example 0xE9: 0xE9 >> 6 is 3, giving 0xC3, and the low six
                // bits 0x29 give 0xA9.
                s += (char)(0xC0 | cp >> 6);
                s += (char)(0x80 | (cp & 0x3F));
            } else if (cp < 0x10000) {
                s += (char)(0xE0 | cp >> 12);
                s += (char)(0x80 | ((cp >> 6) & 0x3F));
                s += (char)(0x80 | (cp & 0x3F));
            } else {
                s += (char)(0xF0 | cp >> 18);
                s += (char)(0x80 | ((cp >> 12) & 0x3F));
                s += (char)(0x80 | ((cp >> 6) & 0x3F));
                s += (char)(0x80 | (cp & 0x3F));
            }
        }
        VStringA escaped = VJsonEscape(s.c_str());
        // The peer reads one JSON string per line, so a raw newline would split a case in two.
        ASSERT_EQ(nullptr, memchr(escaped.CStr(), '\n', escaped.GetLength()));
        lines += "\"" + Str(escaped) + "\"\n";
        // The 0x01 mark may also occur inside a string; that does no harm, as both streams are
        // compared whole and never split on it.
        expected += s + '\x01';
    }
    // The raw literal leaves \n and \x01 for python to interpret. The input ends in a newline, so
    // [:-1] drops the empty last piece.
    const char *program = R"(
import json, sys
out = []
for line in sys.stdin.buffer.read().decode('utf-8').split('\n')[:-1]:
    out.append(json.loads(line) + '\x01')
sys.stdout.buffer.write(''.join(out).encode('utf-8'))
)";
    EXPECT_EQ(expected, peer::RunPython(program, lines));
}

TEST(VJsonTextPeerTest, PercentEncodeMatchesUrllibQuote) {
    std::mt19937 rng(99);
    std::string input;
    std::string ours;
    for (int t = 0; t < 200; ++t) {
        std::string bytes;
        int length = (int)(rng() % 32);
        for (int i = 0; i < length; ++i)
            bytes += (char)(rng() % 256);
        // The bytes may include colons and newlines, so each chunk carries its length: "a:b" is
        // sent as "3:a:b", and the first colon always ends the digits.
        input += std::to_string(bytes.size()) + ":" + bytes;
        ours += Str(VPercentEncode(VStringA(bytes.data(), (int)bytes.size()))) + "\n";
    }
    // By default quote leaves '/' as it is; safe='' makes it encode the slash as VPercentEncode
    // does.
    const char *program = R"(
import sys, urllib.parse
data = sys.stdin.buffer.read()
out = []
while data:
    colon = data.index(b':')
    n = int(data[:colon]); chunk = data[colon + 1:colon + 1 + n]; data = data[colon + 1 + n:]
    out.append(urllib.parse.quote(chunk, safe='') + '\n')
sys.stdout.write(''.join(out))
)";
    EXPECT_EQ(ours, peer::RunPython(program, input));
}

} // namespace
