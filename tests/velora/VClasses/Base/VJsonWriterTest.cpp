// The JSON writer: escaping (checked against python's json module), integers, member getters with defaults,
// the tree wiper and re-writer, and the comma-tracking builder.
#include "velora/VClasses/Base/VJsonWriter.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>

#include "PythonPeer.h"
#include "tests/velora/VClasses/Base/StringTestSupport.h"
#include "velora/VClasses/Base/VAssert.h"
#include "velora/VClasses/Base/VJson.h"

namespace {

using strtest::Str;

TEST(VJsonWriterTest, EscapeTable) {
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
    EXPECT_EQ("a", Str(VJsonEscape(std::string("a\0b", 3).c_str())));
}

// Plain runs are found sixteen bytes at a time: a byte that needs escaping, alone or next to another, must be
// escaped wherever it falls in or across those blocks, and the reader (which finds runs the same way) must
// read the text back.
TEST(VJsonWriterTest, EscapesAStopByteAtEveryPlaceOfTheVectorBlocks) {
    const std::pair<char, std::string> stops[] = {
        {'\x01', "\\u0001"}, {'\x1f', "\\u001f"}, {'"', "\\\""}, {'\\', "\\\\"}, {'\n', "\\n"}};
    for (int length = 1; length <= 40; ++length) {
        for (int at = 0; at < length; ++at) {
            for (const auto &[stop, escape] : stops) {
                // Neighbours that must pass as they are: letters, space, DEL and a high byte.
                std::string text(length, ' ');
                for (int i = 0; i < length; ++i)
                    text[i] = "a \x7f\xc3"[i % 4];
                const bool pair = at + 1 < length;
                std::string expected =
                    text.substr(0, at) + escape + (pair ? escape : "") + text.substr(pair ? at + 2 : at + 1);
                text[at] = stop;
                if (pair)
                    text[at + 1] = stop;
                const VStringA escaped = VJsonEscape(text.c_str());
                ASSERT_EQ(expected, Str(escaped)) << "length " << length << " at " << at;
                VJsonValue back;
                ASSERT_EQ(VJsonParse(&back, ("\"" + Str(escaped) + "\"").c_str()), kJsonOk);
                EXPECT_EQ(text, std::string(back.payload.text, back.count));
                VJsonFree(&back);
            }
        }
    }
}

TEST(VJsonWriterTest, FormatInt64) {
    EXPECT_EQ("-9223372036854775808", Str(VFormatInt64(INT64_MIN)));
    EXPECT_EQ("9223372036854775807", Str(VFormatInt64(INT64_MAX)));
    EXPECT_EQ("0", Str(VFormatInt64(0)));
    EXPECT_EQ("-42", Str(VFormatInt64(-42)));
    EXPECT_EQ("1234567", Str(VFormatInt64(1234567)));
}

TEST(VJsonWriterTest, FieldsReadWithDefaults) {
    VJsonValue root;
    ASSERT_EQ(0,
              VJsonParse(&root, "{\"zero\":0,\"half\":2.5,\"s\":\"true\",\"t\":true,\"f\":false,\"n\":null,"
                                "\"num\":-7,\"nul\":\"a\\u0000b\",\"arr\":[1],\"dup\":1,\"dup\":2}"));
    EXPECT_FALSE(VJsonFieldBool(&root, "zero", true));
    EXPECT_TRUE(VJsonFieldBool(&root, "half", false));
    EXPECT_FALSE(VJsonFieldBool(&root, "s", false));
    EXPECT_TRUE(VJsonFieldBool(&root, "s", true));
    EXPECT_TRUE(VJsonFieldBool(&root, "t", false));
    EXPECT_FALSE(VJsonFieldBool(&root, "f", true));
    EXPECT_TRUE(VJsonFieldBool(&root, "n", true));
    EXPECT_TRUE(VJsonFieldBool(&root, "missing", true));
    EXPECT_TRUE(VJsonFieldBool(nullptr, "t", true));

    EXPECT_EQ(2.5, VJsonFieldNumber(&root, "half", 1.0));
    EXPECT_EQ(-7.0, VJsonFieldNumber(&root, "num", 1.0));
    EXPECT_EQ(1.0, VJsonFieldNumber(&root, "dup", 9.0));
    EXPECT_EQ(9.0, VJsonFieldNumber(&root, "t", 9.0));
    EXPECT_EQ(9.0, VJsonFieldNumber(&root, "s", 9.0));
    EXPECT_EQ(9.0, VJsonFieldNumber(&root, "arr", 9.0));

    EXPECT_EQ("true", Str(VJsonFieldString(&root, "s", "fb")));
    EXPECT_EQ(std::string("a\0b", 3), Str(VJsonFieldString(&root, "nul", "fb")));
    EXPECT_EQ("fb", Str(VJsonFieldString(&root, "num", "fb")));
    EXPECT_EQ("", Str(VJsonFieldString(&root, "num", nullptr)));
    EXPECT_EQ("fb", Str(VJsonFieldString(&root, nullptr, "fb")));

    const VJsonValue *arr = VJsonObjectGet(&root, "arr");
    EXPECT_EQ("fb", Str(VJsonFieldString(arr, "0", "fb")));
    VJsonFree(&root);
}

// The one escaper serves both literal forms: JSON files with lower-case hex, the web shell's script literals
// with upper-case hex; everything else is the same.
TEST(VJsonWriterTest, AppendEscapedKeepsEachHexCase) {
    const char *text = "a\x01\x1B\"\\\t\x7F\xC3\xA9";
    VStringA lower("x");
    VStringA upper("x");
    EXPECT_TRUE(VJsonAppendEscaped(&lower, text, kVJsonHexLower));
    EXPECT_TRUE(VJsonAppendEscaped(&upper, text, kVJsonHexUpper));
    EXPECT_EQ(Str(lower), "xa\\u0001\\u001b\\\"\\\\\\t\x7F\xC3\xA9");
    EXPECT_EQ(Str(upper), "xa\\u0001\\u001B\\\"\\\\\\t\x7F\xC3\xA9");
    EXPECT_EQ(Str(VJsonEscape(text)), Str(lower).substr(1));
    EXPECT_TRUE(VJsonAppendEscaped(&lower, nullptr, kVJsonHexLower));
    EXPECT_TRUE(VJsonAppendEscaped(&lower, "", kVJsonHexUpper));
    EXPECT_FALSE(VJsonAppendEscaped(nullptr, "a", kVJsonHexLower));
    // Many escaped appends to one string keep every byte (the string grows in steps, not per append).
    VStringA many;
    std::string expected;
    for (int i = 0; i < 5000; ++i) {
        ASSERT_TRUE(VJsonAppendEscaped(&many, "\n\"", kVJsonHexLower));
        expected += "\\n\\\"";
    }
    EXPECT_EQ(Str(many), expected);
}

TEST(VJsonWriterTest, BuilderPlacesCommasAndKeys) {
    VJsonWriter w;
    VJsonWriter::BeginObject(&w);
    VJsonWriter::FieldString(&w, "s", "a\"b");
    VJsonWriter::FieldInt(&w, "i", INT64_MIN);
    VJsonWriter::FieldUInt(&w, "u", UINT64_MAX);
    VJsonWriter::FieldBool(&w, "b", false);
    VJsonWriter::FieldRaw(&w, "r", "[1,2]");
    VJsonWriter::FieldRaw(&w, "e", "");
    VJsonWriter::Key(&w, "k\n");
    VJsonWriter::BeginArray(&w);
    VJsonWriter::AppendNull(&w);
    VJsonWriter::BeginObject(&w);
    VJsonWriter::EndObject(&w);
    VJsonWriter::BeginArray(&w);
    VJsonWriter::EndArray(&w);
    VJsonWriter::AppendString(&w, nullptr);
    VJsonWriter::AppendBool(&w, true);
    VJsonWriter::EndArray(&w);
    VJsonWriter::EndObject(&w);
    EXPECT_EQ(Str(w.text), "{\"s\":\"a\\\"b\",\"i\":-9223372036854775808,\"u\":18446744073709551615,"
                           "\"b\":false,\"r\":[1,2],\"e\":null,\"k\\n\":[null,{},[],\"\",true]}");
    // What the builder writes is JSON the reader takes back.
    VJsonValue root;
    ASSERT_EQ(VJsonParse(&root, w.text.CStr()), kJsonOk);
    EXPECT_EQ(Str(VJsonFieldString(&root, "s", nullptr)), "a\"b");
    VJsonFree(&root);
    VJsonWriter::AppendInt(nullptr, 1); // a null writer is ignored
}

// A parsed tree written back reads as the same tree; deep nesting needs no deep native stack.
TEST(VJsonWriterTest, ValuesRoundTripAndStringsAreWiped) {
    const char *texts[] = {
        R"({"a":[1,-2.5,1e300,true,false,null,"x\u0000y"],"a":{},"":[[]],"n":-0,"big":9007199254740993})",
        R"("\u00e9\n")",
        R"([])",
        R"(12345678901234567890)",
    };
    for (const char *text : texts) {
        VJsonValue first;
        ASSERT_EQ(VJsonParse(&first, text), kJsonOk) << text;
        VJsonWriter once;
        VJsonWriter::AppendValue(&once, &first);
        VJsonValue second;
        ASSERT_EQ(VJsonParse(&second, once.text.CStr()), kJsonOk) << once.text.CStr();
        VJsonWriter twice;
        VJsonWriter::AppendValue(&twice, &second);
        EXPECT_EQ(Str(once.text), Str(twice.text)) << text;
        VJsonFree(&first);
        VJsonFree(&second);
    }
    VJsonValue nul;
    ASSERT_EQ(VJsonParse(&nul, R"({"k":"x\u0000y"})"), kJsonOk);
    VJsonWriter w;
    VJsonWriter::AppendValue(&w, &nul);
    EXPECT_EQ(Str(w.text), R"({"k":"x\u0000y"})");
    VJsonFree(&nul);

    std::string deep = std::string(1000, '[') + "\"secret\"" + std::string(1000, ']');
    deep = "{\"password\":\"hunter2\",\"d\":" + deep + "}";
    VJsonValue root;
    ASSERT_EQ(VJsonParse(&root, deep.c_str()), kJsonOk);
    VJsonWriter back;
    VJsonWriter::AppendValue(&back, &root);
    EXPECT_EQ(Str(back.text), deep);
    const VJsonValue *password = VJsonObjectGet(&root, "password");
    const char *text = VJsonGetString(password);
    const char *key = VJsonObjectKeyAt(&root, 0);
    const VJsonValue *inner = VJsonObjectGet(&root, "d");
    while (VJsonGetType(inner) == kJsonArray)
        inner = VJsonArrayAt(inner, 0);
    const char *secret = VJsonGetString(inner);
    VJsonWipeStrings(&root);
    EXPECT_EQ(std::string(text, 7), std::string(7, '\0'));
    EXPECT_EQ(std::string(key, 8), std::string(8, '\0'));
    EXPECT_EQ(std::string(secret, 6), std::string(6, '\0'));
    EXPECT_EQ(VJsonGetType(&root), kJsonObject); // the shape stays for VJsonFree
    VJsonFree(&root);
    VJsonWipeStrings(nullptr);
}

// A long string is handed out by reference: the field getter's string shares the tree's block, outlives the
// tree, and the wiper leaves a block a string still holds (zeroing it would change that string's text) while
// it zeroes one nobody else holds. A short string is still a copy.
TEST(VJsonWriterTest, LongStringsAreSharedAndWipedOnlyWhenNoStringHoldsThem) {
    const std::string longText = std::string(30000, 'x') + "\\n" + std::string(30000, 'y');
    const std::string expected = std::string(30000, 'x') + "\n" + std::string(30000, 'y');
    const std::string text =
        "{\"held\":\"" + longText + "\",\"loose\":\"" + longText + "\",\"small\":\"abc\"}";
    VJsonValue root;
    ASSERT_EQ(VJsonParse(&root, text.c_str()), kJsonOk);
    VStringA held = VJsonFieldString(&root, "held", nullptr);
    VStringA small = VJsonFieldString(&root, "small", nullptr);
    EXPECT_EQ(held.CStr(), VJsonGetString(VJsonObjectGet(&root, "held"))) << "shared, not copied";
    EXPECT_NE(small.CStr(), VJsonGetString(VJsonObjectGet(&root, "small")));
    const char *loose = VJsonGetString(VJsonObjectGet(&root, "loose"));
    {
        VStringA dropped = VJsonFieldString(&root, "loose", nullptr);
        EXPECT_EQ(Str(dropped), expected);
    }
    VJsonWipeStrings(&root);
    EXPECT_EQ(Str(held), expected) << "a held block keeps its text";
    EXPECT_EQ(std::string(loose, expected.size()), std::string(expected.size(), '\0'));
    EXPECT_EQ(Str(small), "abc");
    VJsonFree(&root);
    EXPECT_EQ(Str(held), expected) << "the block outlives the tree";
    EXPECT_FALSE(held.IsShared());
    held.Append("!", 1);
    EXPECT_EQ(Str(held), expected + "!");
}

TEST(VJsonWriterTest, HasMemberSeesEveryKind) {
    VJsonValue root;
    ASSERT_EQ(VJsonParse(&root, R"({"n":null,"o":{},"s":""})"), kJsonOk);
    EXPECT_TRUE(VJsonHasMember(&root, "n"));
    EXPECT_TRUE(VJsonHasMember(&root, "o"));
    EXPECT_TRUE(VJsonHasMember(&root, "s"));
    EXPECT_FALSE(VJsonHasMember(&root, "x"));
    EXPECT_FALSE(VJsonHasMember(&root, nullptr));
    EXPECT_FALSE(VJsonHasMember(VJsonObjectGet(&root, "s"), "s"));
    EXPECT_FALSE(VJsonHasMember(nullptr, "n"));
    VJsonFree(&root);
}

// The nesting stack: keys and values in their places, a value written straight into the text after a key
// (with needsComma set) answers the key, and containers deeper than the tracked depth are written unchecked.
TEST(VJsonWriterTest, NestingAcceptsWellFormedUseAndRawValuesAfterKeys) {
    VJsonWriter w;
    VJsonWriter::BeginObject(&w);
    VJsonWriter::Key(&w, "raw");
    w.text += "{\"x\":1}";
    w.needsComma = 1;
    VJsonWriter::FieldInt(&w, "n", 2);
    VJsonWriter::Key(&w, "deep");
    for (int i = 0; i < kVJsonWriterTrackedDepth + 8; ++i)
        VJsonWriter::BeginArray(&w);
    VJsonWriter::AppendInt(&w, 3);
    for (int i = 0; i < kVJsonWriterTrackedDepth + 8; ++i)
        VJsonWriter::EndArray(&w);
    VJsonWriter::EndObject(&w);
    EXPECT_EQ(w.depth, 0);
    EXPECT_FALSE(w.failed);
    const std::string brackets(kVJsonWriterTrackedDepth + 8, '[');
    const std::string closing(kVJsonWriterTrackedDepth + 8, ']');
    EXPECT_EQ(Str(w.text), "{\"raw\":{\"x\":1},\"n\":2,\"deep\":" + brackets + "3" + closing + "}");
}

// A value written once is copied to a second place byte for byte, the comma before it written first; the
// builder's hex case reaches keys, strings and rewritten trees alike.
TEST(VJsonWriterTest, CopiesAnEarlierValueAndKeepsItsHexCase) {
    VJsonWriter w;
    VJsonWriter::BeginArray(&w);
    const int from = w.text.GetLength();
    VJsonWriter::AppendString(&w, "a\x01\"");
    const int to = w.text.GetLength();
    VJsonWriter::AppendCopy(&w, from, to);
    VJsonWriter::BeginObject(&w);
    VJsonWriter::Key(&w, "k");
    VJsonWriter::AppendCopy(&w, from, to);
    VJsonWriter::EndObject(&w);
    VJsonWriter::EndArray(&w);
    EXPECT_FALSE(w.failed);
    EXPECT_EQ(Str(w.text), "[\"a\\u0001\\\"\",\"a\\u0001\\\"\",{\"k\":\"a\\u0001\\\"\"}]");

    VJsonValue parsed;
    ASSERT_EQ(VJsonParse(&parsed, "{\"\\u001b\":\"\\u001f\"}"), kJsonOk);
    for (VJsonHexCase hexCase : {kVJsonHexLower, kVJsonHexUpper}) {
        VJsonWriter cased;
        cased.hexCase = hexCase;
        VJsonWriter::BeginArray(&cased);
        VJsonWriter::BeginObject(&cased);
        VJsonWriter::FieldString(&cased, "\x1a", "\x0b");
        VJsonWriter::EndObject(&cased);
        VJsonWriter::AppendValue(&cased, &parsed);
        VJsonWriter::EndArray(&cased);
        EXPECT_EQ(Str(cased.text), hexCase == kVJsonHexUpper
                                       ? "[{\"\\u001A\":\"\\u000B\"},{\"\\u001B\":\"\\u001F\"}]"
                                       : "[{\"\\u001a\":\"\\u000b\"},{\"\\u001b\":\"\\u001f\"}]");
    }
    VJsonFree(&parsed);
}

// Misuse stops the process where the libraries carry their checks (the sanitizer build).
TEST(VJsonWriterDeathTest, MisuseIsAsserted) {
    if (!VAssertsInLibraries())
        GTEST_SKIP() << "the libraries are built without their checks";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char *what;
        void (*misuse)(VJsonWriter *w);
    };
    const Case cases[] = {
        {"a value where a key is due",
         [](VJsonWriter *w) {
             VJsonWriter::BeginObject(w);
             VJsonWriter::AppendInt(w, 1);
         }},
        {"a second value for one key",
         [](VJsonWriter *w) {
             VJsonWriter::BeginObject(w);
             VJsonWriter::FieldInt(w, "a", 1);
             VJsonWriter::AppendInt(w, 2);
         }},
        {"a key in an array",
         [](VJsonWriter *w) {
             VJsonWriter::BeginArray(w);
             VJsonWriter::Key(w, "a");
         }},
        {"a key after an unanswered key",
         [](VJsonWriter *w) {
             VJsonWriter::BeginObject(w);
             VJsonWriter::Key(w, "a");
             VJsonWriter::Key(w, "b");
         }},
        {"an end right after a key",
         [](VJsonWriter *w) {
             VJsonWriter::BeginObject(w);
             VJsonWriter::Key(w, "a");
             VJsonWriter::EndObject(w);
         }},
        {"an array end for an object",
         [](VJsonWriter *w) {
             VJsonWriter::BeginObject(w);
             VJsonWriter::EndArray(w);
         }},
        {"an end with nothing open", [](VJsonWriter *w) { VJsonWriter::EndObject(w); }},
        {"a copy of bytes the builder never wrote", [](VJsonWriter *w) { VJsonWriter::AppendCopy(w, 0, 4); }},
    };
    for (const Case &c : cases) {
        VJsonWriter w;
        EXPECT_DEATH(c.misuse(&w), "assertion failed: .*VJsonWriter.cpp:") << c.what;
    }
}

// An append that is dropped sets the failure flag, and it stays set: under a small address-space limit (in a
// child process) a growing answer runs out of memory, and later small appends do not clear the flag.
TEST(VJsonWriterDeathTest, DroppedAppendsSetAStickyFailure) {
#if defined(VELORA_ADDRESS_SANITIZER) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "sanitizers reserve more address space than the limit allows";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto run = [] {
        constexpr rlim_t kLimitBytes = rlim_t(1) << 28;
        struct rlimit limit = {kLimitBytes, kLimitBytes};
        if (setrlimit(RLIMIT_AS, &limit) != 0)
            _exit(2);
        const std::string chunk(1 << 20, 'x');
        VJsonWriter w;
        VJsonWriter::BeginArray(&w);
        for (int i = 0; i < 4096 && !w.failed; ++i)
            VJsonWriter::AppendString(&w, chunk.c_str());
        const bool failedOnce = w.failed;
        VJsonWriter::AppendInt(&w, 1);
        _exit(failedOnce && w.failed ? 0 : 1);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
#endif
}

// Random strings drawn from every code point range (ASCII controls, Latin, BMP, surrogate neighbours,
// astral), escaped and then read back by python's json module.
TEST(VJsonWriterPeerTest, EscapedTextReadsBackWithPythonJson) {
    std::mt19937 rng(2024);
    const std::pair<uint32_t, uint32_t> ranges[] = {{0x01, 0x1F},    {0x20, 0x7F},     {0x80, 0x7FF},
                                                    {0x800, 0xD7FF}, {0xE000, 0xFFFF}, {0x10000, 0x10FFFF}};
    std::string lines;
    std::string expected;
    for (int t = 0; t < 300; ++t) {
        std::string s;
        int length = 1 + (int)(rng() % 24);
        for (int i = 0; i < length; ++i) {
            const auto &[lo, hi] = ranges[rng() % 6];
            uint32_t cp = lo + rng() % (hi - lo + 1);
            if (cp < 0x80) {
                s += (char)cp;
            } else if (cp < 0x800) {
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
        ASSERT_EQ(nullptr, memchr(escaped.CStr(), '\n', escaped.GetLength()));
        lines += "\"" + Str(escaped) + "\"\n";
        expected += s + '\x01';
    }
    const char *program = R"(
import json, sys
out = []
for line in sys.stdin.buffer.read().decode('utf-8').split('\n')[:-1]:
    out.append(json.loads(line) + '\x01')
sys.stdout.buffer.write(''.join(out).encode('utf-8'))
)";
    EXPECT_EQ(expected, peer::RunPython(program, lines));
}

} // namespace
