// Tests of the JSON reader: the error codes on a table of texts, the tree and its getters, the JSONTestSuite
// corpus, numbers against python3's float(), and nesting 1024 levels deep on a 64 KiB thread stack.
#include "velora/VClasses/Base/VJson.h"

#include "velora/VClasses/Base/VAllocator.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <pthread.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Parsed holds one parse result and frees it on scope exit.
struct Parsed {
    // Parsed hands the value to VJsonParse as declared, with no kind set beforehand. The
    // destructor frees it whatever the code was, which works after a failure because a failed
    // parse leaves the value Null.
    VJsonValue value;
    int code;
    explicit Parsed(const std::string &text) { code = VJsonParse(&value, text.c_str()); }
    ~Parsed() { VJsonFree(&value); }
};

// One row: a text and the code both readers must give for it. The text travels as a C string and
// is measured with strlen, so a row cannot hold a NUL byte; those cases have tests of their own.
struct CodeCase {
    const char *text;
    int code;
};

TEST(VJsonParse, ErrorCodesOnTable) {
    // The code depends on where reading stops, not only on what is wrong. The unexpected x after
    // null is trailing text at the root (3), a missing comma or bracket in an array (10) and,
    // after true, a missing comma or brace in an object (13). In the same way "01" is a complete 0
    // followed by trailing text, so it gives 3 alone and 10 inside brackets.
    const CodeCase cases[] = {
        {"", 1},
        {" \t\r\n", 1},
        {"[", 1},
        {"{", 11},
        {"{\"a\":", 1},
        {"\"abc", 5},
        {" 42 ", 0},
        {"42 x", 3},
        {"01", 3},
        {"[01]", 10},
        {"-", 2},
        {"+1", 2},
        {".5", 2},
        {"1.", 2},
        {"1e", 2},
        {"1e+", 2},
        {"1e400", 4},
        {"-1e400", 4},
        {"1e-400", 0},
        {"\xEF\xBB\xBF{}", 2},
        {"[1,]", 2},
        {"[1,", 1},
        {"{\"a\":1,}", 11},
        {"{\"a\" 1}", 12},
        {"{\"a\":1 \"b\":2}", 13},
        {"[1 2]", 10},
        {"\"a\tb\"", 7},
        {"\"a\nb\"", 7},
        {"\"\\x\"", 6},
        {"\"\\", 6},
        {"\"\\u12\"", 8},
        {"\"\\uD800\"", 9},
        {"\"\\uD800\\u0041\"", 9},
        {"\"\\uD800\\u00\"", 8},
        {"\"\\uDC00\"", 9},
        {"nul", 2},
        {"nullx", 3},
        {"[nullx]", 10},
        {"{\"a\":truex}", 13},
        {"tru", 2},
        {"[] []", 3},
        {"{\"a\":{\"b\":[1,{\"c\":\"d\"}]}}", 0},
        {"{\"a\":[1,2,{\"b\":\"x\\\"y\"}],\"c\":", 1},
        {"[\"unterminated", 5},
        {"{\"k\":\"\\q\"}", 6},
        {"  [ 1 , [ ] , { } ]  ", 0},
    };
    for (const CodeCase &c : cases) {
        Parsed p(c.text);
        EXPECT_EQ(c.code, p.code) << "text: " << c.text;
        // The scan runs without a callback, for its code alone. It must refuse with the same
        // number as the parse, so a change to one reader's error order has to be made in the other
        // too.
        EXPECT_EQ(c.code, VJsonScan(c.text, int64_t(strlen(c.text)), nullptr, nullptr))
            << "scanned: " << c.text;
        if (c.code != 0)
            EXPECT_EQ(kJsonNull, p.value.kind) << "a failed parse leaves Null: " << c.text;
    }
}

TEST(VJsonParse, NullArgumentsAndNulEndsText) {
    EXPECT_EQ(2, VJsonParse(nullptr, "{}"));
    VJsonValue value;
    // The kind is set to something other than Null first, so that the Null seen below can only
    // come from the refused call.
    value.kind = kJsonTrue;
    EXPECT_EQ(2, VJsonParse(&value, nullptr));
    EXPECT_EQ(kJsonNull, value.kind);
    // The array holds "{}", a NUL and then more bytes. VJsonParse takes no length, so the first
    // NUL is the end of its input and "garbage" never counts as trailing text.
    const char text[] = "{}\0garbage";
    EXPECT_EQ(0, VJsonParse(&value, text));
    EXPECT_EQ(kJsonObject, VJsonGetType(&value));
    EXPECT_EQ(0u, VJsonObjectSize(&value));
    VJsonFree(&value);
    EXPECT_EQ(kJsonNull, value.kind);
}

TEST(VJsonParse, NumbersStringsAndTree) {
    Parsed p(
        "{\"n\": -0, \"s\": \"a\\u0000b\", \"e\": \"\\uD83D\\uDE00\", \"k\": 1, \"k\": 2, \"raw\": "
        "\"\xFF\xC0\x7F\","
        " \"esc\": \"\\\"\\\\\\/\\b\\f\\n\\r\\t\", \"arr\": [true, false, null, 1.5e3], \"small\": 1e-310}");
    ASSERT_EQ(0, p.code);
    const VJsonValue *n = VJsonObjectGet(&p.value, "n");
    ASSERT_NE(nullptr, n);
    EXPECT_EQ(0.0, VJsonGetNumber(n));
    // 0.0 and -0.0 compare equal, so the check above cannot tell them apart; only the sign bit
    // shows that the minus was kept.
    EXPECT_TRUE(std::signbit(VJsonGetNumber(n))) << "-0 is negative zero";
    const VJsonValue *s = VJsonObjectGet(&p.value, "s");
    EXPECT_EQ(3u, VJsonStringLength(s));
    // Four bytes are compared for a string of length three: a, NUL, b and the terminating NUL that
    // follows the counted bytes.
    EXPECT_EQ(0, memcmp(VJsonGetString(s), "a\0b", 4));
    EXPECT_EQ(1u, strlen(VJsonGetString(s))) << "as a C string it looks one byte long";
    EXPECT_STREQ("\xF0\x9F\x98\x80", VJsonGetString(VJsonObjectGet(&p.value, "e")));
    EXPECT_EQ(1.0, VJsonGetNumber(VJsonObjectGet(&p.value, "k"))) << "the first of duplicate keys wins";
    // The nine members are n, s, e, k, k, raw, esc, arr and small. Lookup by name reaches only the
    // first k, while the size and the access by index count both.
    EXPECT_EQ(9u, VJsonObjectSize(&p.value)) << "duplicate keys are all kept";
    EXPECT_STREQ("\xFF\xC0\x7F", VJsonGetString(VJsonObjectGet(&p.value, "raw"))) << "bytes pass unchecked";
    EXPECT_STREQ("\"\\/\b\f\n\r\t", VJsonGetString(VJsonObjectGet(&p.value, "esc")));
    const VJsonValue *arr = VJsonObjectGet(&p.value, "arr");
    ASSERT_EQ(4u, VJsonArraySize(arr));
    EXPECT_EQ(kJsonTrue, VJsonGetType(VJsonArrayAt(arr, 0)));
    EXPECT_EQ(kJsonFalse, VJsonGetType(VJsonArrayAt(arr, 1)));
    EXPECT_EQ(kJsonNull, VJsonGetType(VJsonArrayAt(arr, 2)));
    EXPECT_EQ(1500.0, VJsonGetNumber(VJsonArrayAt(arr, 3)));
    EXPECT_EQ(nullptr, VJsonArrayAt(arr, 4));
    EXPECT_EQ(1e-310, VJsonGetNumber(VJsonObjectGet(&p.value, "small"))) << "subnormals are kept";
    // Index 1 is the second member as written, so members keep the order of the text. The value at
    // that index is the same object that the lookup of "s" returned, not a copy.
    EXPECT_STREQ("s", VJsonObjectKeyAt(&p.value, 1));
    EXPECT_EQ(1u, VJsonObjectKeyLengthAt(&p.value, 1));
    EXPECT_EQ(s, VJsonObjectValueAt(&p.value, 1));
    EXPECT_EQ(nullptr, VJsonObjectGet(&p.value, "missing"));
    EXPECT_EQ(nullptr, VJsonObjectGet(&p.value, nullptr));

    Parsed keyNul("{\"a\\u0000b\": 1}");
    ASSERT_EQ(0, keyNul.code);
    // The key is a, NUL, b. A lookup that compared C strings would stop at the NUL and wrongly
    // match "a"; comparing lengths first, 1 against 3, rules that out.
    EXPECT_EQ(3u, VJsonObjectKeyLengthAt(&keyNul.value, 0));
    EXPECT_EQ(nullptr, VJsonObjectGet(&keyNul.value, "a")) << "the key length must match exactly";
}

// Every getter has a neutral answer for a null pointer or a value of another kind: an empty
// string, 0, a null pointer or the Null kind. Callers can therefore chain lookups on a tree of
// unknown shape without checking each step.
TEST(VJsonGetters, AcceptNullAndWrongKinds) {
    Parsed number("7");
    Parsed text("\"x\"");
    EXPECT_STREQ("", VJsonGetString(&number.value));
    EXPECT_EQ(0.0, VJsonGetNumber(&text.value));
    EXPECT_EQ(kJsonNull, VJsonGetType(nullptr));
    EXPECT_STREQ("", VJsonGetString(nullptr));
    EXPECT_EQ(0.0, VJsonGetNumber(nullptr));
    EXPECT_EQ(0u, VJsonArraySize(&text.value));
    EXPECT_EQ(nullptr, VJsonArrayAt(&number.value, 0));
    EXPECT_EQ(nullptr, VJsonObjectGet(&number.value, "x"));
    EXPECT_EQ(0u, VJsonObjectSize(nullptr));
    EXPECT_EQ(nullptr, VJsonObjectKeyAt(&text.value, 0));
    EXPECT_EQ(0u, VJsonObjectKeyLengthAt(nullptr, 0));
    EXPECT_EQ(nullptr, VJsonObjectValueAt(nullptr, 0));
    EXPECT_EQ(0u, VJsonStringLength(&number.value));
    VJsonFree(nullptr);
    // This value is built by hand to reach the second number kind. The getter must read
    // payload.number for it just as for a parsed number.
    VJsonValue alt;
    alt.kind = kJsonNumberAlt;
    alt.payload.number = 2.5;
    EXPECT_EQ(2.5, VJsonGetNumber(&alt));
}

// The steps share one value and build on each other: "abc" is replaced by an empty string, the
// refused call leaves that string in place, and the oversized call then turns it into Null.
TEST(VJsonSetString, CopiesReplacesAndRefuses) {
    VJsonValue value;
    value.kind = kJsonNull;
    VJsonSetString(&value, "abc", 3);
    EXPECT_STREQ("abc", VJsonGetString(&value));
    VJsonSetString(&value, nullptr, 0);
    EXPECT_EQ(kJsonString, value.kind);
    EXPECT_EQ(0u, VJsonStringLength(&value));
    VJsonSetString(&value, nullptr, 5);
    EXPECT_EQ(kJsonString, value.kind) << "a null pointer with a length changes nothing";
    // The limit itself is already too long. The source holds only "x" and its NUL, so the length
    // has to be refused before any byte is copied, or the call would read far past the literal.
    VJsonSetString(&value, "x", kVJsonMaxStringBytes);
    EXPECT_EQ(kJsonNull, value.kind);
    EXPECT_EQ(nullptr, value.payload.pointer);
    VJsonSetString(nullptr, "x", 1);
    VJsonFree(&value);
}

TEST(VJsonParseDouble, ConvertsPrefixAndReportsEnd) {
    const char *end = nullptr;
    const char text[] = "  12.5e1xyz";
    EXPECT_EQ(125.0, VJsonParseDouble(text, static_cast<int>(strlen(text)), &end));
    // Two blanks and the six characters of "12.5e1" make eight, so the end points at the first x.
    // Leading blanks count towards the end position.
    EXPECT_EQ(text + 8, end);
    EXPECT_EQ(12.0, VJsonParseDouble("123", 2, &end)) << "at most |length| bytes";
    // When nothing converts, the result is 0.0 and the end is the start of the text. The end
    // pointer is what tells a failed conversion from a real zero.
    EXPECT_EQ(0.0, VJsonParseDouble("abc", 3, &end));
    EXPECT_STREQ("abc", end);
    EXPECT_EQ(0.0, VJsonParseDouble(nullptr, 3, &end));
    EXPECT_EQ(0.0, VJsonParseDouble("5", 0, &end));
    // The literal is split because "\05" would be read as a single octal escape. The explicit
    // length of 3 keeps the NUL and the 5 in the string, so the conversion is offered all three
    // bytes and has to stop by itself.
    EXPECT_EQ(1.0, VJsonParseDouble(std::string("1\0"
                                                "5",
                                                3)
                                        .c_str(),
                                    3, &end))
        << "stops at a NUL";
    // A number text far beyond any stack buffer converts in place.
    std::string longNumber = "0." + std::string(5000, '0') + "1e5001";
    // The 1 stands at decimal place 5001, and the exponent 5001 moves it back to exactly 1.
    // Dropping digits past some limit would lose the only nonzero one and give 0.
    EXPECT_EQ(1.0, VJsonParseDouble(longNumber.c_str(), static_cast<int>(longNumber.size()), &end));
    EXPECT_EQ(longNumber.c_str() + longNumber.size(), end);
}

TEST(VJsonParseDouble, HexadecimalFormsAgreeWithStrtod) {
    // The C library's conversion (in the "C" locale) is the reference for hexadecimal forms, with and without
    // a fraction or a binary exponent.
    const char *const cases[] = {"0x1A",      "0x1A.A",   " -0x1a.8zz", "0x1.8p1",
                                 "0X10.1P-2", "+0xff.ff", "0x0.0000001"};
    for (const char *text : cases) {
        // Both functions get the same text, and both value and consumed length are compared. For "
        // -0x1a.8zz" that is -26.5 after eight characters, with "zz" left over; for "0x1.8p1" it
        // is 1.5 times 2, so 3.
        const char *end = nullptr;
        char *expectedEnd = nullptr;
        double expected = strtod(text, &expectedEnd);
        EXPECT_EQ(expected, VJsonParseDouble(text, static_cast<int>(strlen(text)), &end)) << text;
        if (expectedEnd != text)
            EXPECT_EQ(expectedEnd - text, end - text) << text;
    }
}

TEST(VJsonParse, LongNumberTextsConvertWithoutCopy) {
    // 300-digit numbers: formerly copied to the heap and turned into 0.0 when that copy failed.
    std::string digits = "1" + std::string(299, '0');
    // The first number is 1 with 299 zeros, so 1e299. The second carries the same digits with
    // e-300, which brings it down to -0.1; digits and exponent must be combined before rounding.
    Parsed p("[" + digits + ", -" + digits + "e-300]");
    ASSERT_EQ(0, p.code);
    EXPECT_EQ(1e299, VJsonGetNumber(VJsonArrayAt(&p.value, 0)));
    EXPECT_EQ(-0.1, VJsonGetNumber(VJsonArrayAt(&p.value, 1)));
}

// Out of memory anywhere gives 14 and a Null value with nothing kept (the sanitizer build checks for leaks).
// The second heap slot, which the program itself never selects, is capped for single requests for this.
TEST(VJsonParse, OutOfMemoryGives14AndKeepsNothing) {
    VHeapAllocator *heap = static_cast<VHeapAllocator *>(VGetAllocatorSlot(1));
    ASSERT_NE(nullptr, heap);
    std::string bigString = "[\"a\", {\"k\": \"" + std::string(100 * 1024, 'x') + "\"}]";
    // Each half is 40 KiB and would fit under the 64 KiB cap alone. Only the decoded string of
    // both halves and the newline between them exceeds it, so this text aims at the joining of
    // pieces around an escape.
    std::string escaped =
        "{\"k\": [1, \"" + std::string(40 * 1024, 'y') + "\\n" + std::string(40 * 1024, 'z') + "\"]}";
    // No single string is long here: one array holds 5002 elements, so it is the storage for the
    // elements that outgrows the cap. The small array in front gives the parse something already
    // built to release when it fails.
    std::string manyElements = "[[\"s\"], ";
    for (int i = 0; i < 5000; ++i)
        manyElements += "1,";
    manyElements += "2]";
    std::string bigKey = "{\"" + std::string(70 * 1024, 'k') + "\": 1}";
    const std::string *texts[] = {&bigString, &escaped, &manyElements, &bigKey};
    // Results are kept in plain arrays while the cap is on, because a failing expectation builds
    // its message in allocated memory. They are checked after the thread is back on slot 0.
    int codes[4];
    VJsonType kinds[4];
    // Only the parses run on the capped heap: the texts above and the checks below need ordinary memory.
    constexpr uint64_t kCap = 64 * 1024;
    heap->Create(0, 0, kCap);
    VSetThreadAllocator(1);
    // The value is parsed and freed while slot 1 is still current, so memory goes back to the
    // allocator it came from. The slot is created again without kCap only after the thread has
    // left it.
    for (int i = 0; i < 4; ++i) {
        VJsonValue value;
        codes[i] = VJsonParse(&value, texts[i]->c_str());
        kinds[i] = value.kind;
        VJsonFree(&value);
    }
    VSetThreadAllocator(0);
    heap->Create(0, 0, 0);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(14, codes[i]) << "text " << i;
        EXPECT_EQ(kJsonNull, kinds[i]) << "text " << i;
    }
}

// Builds |depth| containers around a single 1: depth 2 gives [[1]] or {"k":{"k":1}}. The depth
// counts containers only; the number inside is not a level.
std::string Nested(int depth, bool objects) {
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += objects ? "{\"k\":" : "[";
    text += "1";
    for (int i = 0; i < depth; ++i)
        text += objects ? "}" : "]";
    return text;
}

// Carries the text into the thread and the results out. The code starts at -1, which no case
// expects, so a thread that never parsed cannot pass for a success.
struct DepthRun {
    std::string text;
    int code = -1;
    int freedKind = 0;
};

// Thread entry for RunOnSmallStack. It parses and frees on the small stack, since releasing a deep
// tree must fit there as well, and leaves all expectations to the thread that joins it.
void *ParseOnThread(void *arg) {
    DepthRun *run = static_cast<DepthRun *>(arg);
    VJsonValue value;
    run->code = VJsonParse(&value, run->text.c_str());
    VJsonFree(&value);
    run->freedKind = value.kind;
    return nullptr;
}

// RunOnSmallStack parses |text| on a thread whose whole stack is |stackBytes|, as a coroutine's fiber would.
int RunOnSmallStack(const std::string &text, size_t stackBytes) {
    DepthRun run;
    run.text = text;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, stackBytes);
    pthread_t thread;
    // -2 reports that the thread did not start. It matches none of the expected codes, so the
    // calling test fails instead of passing without a parse.
    if (pthread_create(&thread, &attr, ParseOnThread, &run) != 0)
        return -2;
    // The run lives in this frame and the other thread writes to it, so the join has to come
    // before its fields are read and before the function returns.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_EQ(kJsonNull, run.freedKind);
    return run.code;
}

TEST(VJsonParse, Depth1024ParsesOn64KiBStackAnd1025Fails) {
    constexpr size_t kFiberStack = 64 * 1024;
    EXPECT_EQ(0, RunOnSmallStack(Nested(1024, false), kFiberStack));
    EXPECT_EQ(0, RunOnSmallStack(Nested(1024, true), kFiberStack));
    EXPECT_EQ(2, RunOnSmallStack(Nested(1025, false), kFiberStack));
    EXPECT_EQ(2, RunOnSmallStack(Nested(1025, true), kFiberStack));
    // Mixed nesting with a failure at the innermost level releases everything on the way out.
    std::string mixed;
    // Every level holds a finished child, [1] or "s", before the next one opens. The text ends
    // after the comma of the 600th container, where a value is missing, hence code 1 as for "[1,".
    for (int i = 0; i < 600; ++i)
        mixed += i % 2 ? "[\"s\"," : "{\"a\":[1],\"k\":";
    EXPECT_EQ(1, RunOnSmallStack(mixed, kFiberStack));
}

// The scan walks the same nesting in 128 bytes of state, and stops at the same level as the parse.
TEST(VJsonScan, NestsAsDeepAsTheParseAndReportsEveryStringInPlace) {
    for (bool objects : {false, true}) {
        const std::string fits = Nested(1024, objects);
        const std::string deeper = Nested(1025, objects);
        EXPECT_EQ(0, VJsonScan(fits.c_str(), int64_t(fits.size()), nullptr, nullptr));
        EXPECT_EQ(2, VJsonScan(deeper.c_str(), int64_t(deeper.size()), nullptr, nullptr));
    }
    struct Seen {
        std::vector<VJsonScanString> strings;
    } seen;
    // Keys and values are mixed, with and without escapes, and one string is empty. The callback
    // must report them in text order, with a key before its value.
    const char *text = " {\"a\":[\"x\\n\",1,{\"\\u0062\" : \"\"}],\"c\":\"\xC3\xA9\"} ";
    ASSERT_EQ(0, VJsonScan(
                     text, int64_t(strlen(text)),
                     [](const VJsonScanString *string, void *user) {
                         // A lambda without captures converts to the plain function pointer the
                         // scan takes; the vector is reached through the user pointer instead.
                         static_cast<Seen *>(user)->strings.push_back(*string);
                     },
                     &seen));
    struct Want {
        const char *bytes;
        bool isKey;
        bool hasEscape;
    } const want[] = {{"\"a\"", true, false}, {"\"x\\n\"", false, true}, {"\"\\u0062\"", true, true},
                      {"\"\"", false, false}, {"\"c\"", true, false},    {"\"\xC3\xA9\"", false, false}};
    ASSERT_EQ(seen.strings.size(), sizeof want / sizeof want[0]);
    for (size_t i = 0; i < seen.strings.size(); ++i) {
        const VJsonScanString &s = seen.strings[i];
        EXPECT_EQ(std::string(text + s.from, size_t(s.to - s.from)), want[i].bytes) << i;
        EXPECT_EQ(s.isKey, want[i].isKey) << i;
        EXPECT_EQ(s.hasEscape, want[i].hasEscape) << i;
    }
    // The text is its length: a NUL inside ends the value, and the NUL after it is required.
    EXPECT_EQ(2, VJsonScan(nullptr, 0, nullptr, nullptr));
    // The five bytes are [1], a NUL and a blank. VJsonParse would end at the NUL and accept [1];
    // the scan knows the length and reports the NUL as trailing text.
    EXPECT_EQ(kJsonErrorTrailing, VJsonScan("[1]\0 ", 5, nullptr, nullptr));
    EXPECT_EQ(kJsonErrorControl, VJsonScan("[\"a\0b\"]", 7, nullptr, nullptr));
    EXPECT_EQ(2, VJsonScan("[1]]", 3, nullptr, nullptr)); // no NUL after the three bytes
}

// Reads the file in binary so that NUL bytes and line ends arrive unchanged. A file that cannot be
// opened gives an empty text, which the parser answers with code 1.
std::string ReadFile(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Short numbers take an exact road of their own; every form of it must give the bits glibc's correctly
// rounded strtod gives: integers and decimals of up to 19 digits with exponents around the exact powers of
// ten (and past them, where the full conversion takes over), signs and negative zero.
TEST(VJsonParse, ShortNumbersEqualStrtodBitForBit) {
    std::mt19937_64 rng(124);
    // Fixed edge cases. 9007199254740992 is 2^53, and the next integer lies halfway between two
    // doubles and must round to the even one. 1e22 is the last power of ten a double holds
    // exactly; 1e23 is not exact.
    std::vector<std::string> texts = {"0", "-0", "-0.0", "0e5", "-0.000e-3", "9007199254740992", "9007199254740993",
                                      "1e22", "1e23", "123456789012345678e-22", "0.1", "17976931348623157e292"};
    for (int i = 0; i < 20000; ++i) {
        std::string text = rng() % 2 ? "-" : "";
        const int digits = 1 + static_cast<int>(rng() % 20);
        const int point = static_cast<int>(rng() % (digits + 1));
        for (int d = 0; d < digits; ++d) {
            if (d == point && d > 0)
                text += '.';
            // JSON allows a leading 0 only as the whole integer part. The first digit may thus be
            // 0 for a single digit or when the point follows at once, as in 0.5; otherwise it is 1
            // to 9, or the whole array would be refused.
            text += static_cast<char>('0' + (d == 0 && digits > 1 && point != 1 ? 1 + rng() % 9 : rng() % 10));
        }
        // A third of the texts get an exponent from -30 to 30, which reaches beyond the exact
        // powers of ten on both sides.
        if (rng() % 3 == 0)
            text += "e" + std::to_string(static_cast<int>(rng() % 61) - 30);
        texts.push_back(text);
    }
    std::string array = "[";
    for (size_t i = 0; i < texts.size(); ++i)
        array += (i ? "," : "") + texts[i];
    array += "]";
    VJsonValue value;
    ASSERT_EQ(0, VJsonParse(&value, array.c_str()));
    ASSERT_EQ(texts.size(), VJsonArraySize(&value));
    for (size_t i = 0; i < texts.size(); ++i) {
        const double want = strtod(texts[i].c_str(), nullptr);
        const double got = VJsonGetNumber(VJsonArrayAt(&value, i));
        // The bytes are compared, not the values, so a lost minus on zero or an error in the last
        // bit is caught. 0.0 == -0.0 would hide the first.
        ASSERT_EQ(0, memcmp(&want, &got, sizeof want)) << texts[i] << ": " << got << " != " << want;
    }
    VJsonFree(&value);
}

// A parsed tree lives in an arena of chunks: long strings past a chunk, many small blocks, repeated keys that
// share one text, a value inside the tree that is only reset by VJsonFree, and the root releasing it all.
TEST(VJsonParse, TreeArenaHoldsEverythingUntilTheRootIsFreed) {
    std::string text = "{\"long\":\"" + std::string(100000, 'x') + "\",\"rows\":[";
    for (int i = 0; i < 5000; ++i)
        text += std::string(i ? "," : "") + "{\"id\":" + std::to_string(i) + ",\"name\":\"n" + std::to_string(i) +
                "\",\"esc\":\"a\\n\\u00e9\"}";
    text += "],\"tail\":\"" + std::string(70000, 'y') + "\\t\"}";
    VJsonValue root;
    ASSERT_EQ(0, VJsonParse(&root, text.c_str()));
    EXPECT_EQ(kJsonStorageRoot, root.storage);
    EXPECT_EQ(100000u, VJsonStringLength(VJsonObjectGet(&root, "long")));
    EXPECT_EQ(std::string(70000, 'y') + "\t", VJsonGetString(VJsonObjectGet(&root, "tail")));
    const VJsonValue *rows = VJsonObjectGet(&root, "rows");
    ASSERT_EQ(5000u, VJsonArraySize(rows));
    for (uint64_t i = 0; i < 5000; i += 499) {
        const VJsonValue *row = VJsonArrayAt(rows, i);
        EXPECT_EQ(static_cast<double>(i), VJsonGetNumber(VJsonObjectGet(row, "id")));
        EXPECT_EQ("n" + std::to_string(i), VJsonGetString(VJsonObjectGet(row, "name")));
        EXPECT_STREQ("a\n\xC3\xA9", VJsonGetString(VJsonObjectGet(row, "esc")));
        // Pointers are compared here, not texts: "name" is member 1 of each row, and every checked
        // row must point at the same stored key.
        EXPECT_EQ(VJsonObjectKeyAt(VJsonArrayAt(rows, 0), 1), VJsonObjectKeyAt(row, 1)) << "keys are shared";
    }
    // The getters return const pointers, so the cast is needed to hand an inner value to
    // VJsonFree. Resetting it makes that one value Null; the array around it keeps its size and
    // memory.
    VJsonValue *inner = const_cast<VJsonValue *>(VJsonArrayAt(rows, 7));
    VJsonFree(inner);
    EXPECT_EQ(kJsonNull, VJsonGetType(inner));
    EXPECT_EQ(5000u, VJsonArraySize(rows)) << "the tree keeps its other values";
    VJsonFree(&root);
    EXPECT_EQ(kJsonNull, VJsonGetType(&root));
    EXPECT_EQ(kJsonStorageOwn, root.storage);
    // Freeing again is allowed because the first call left a Null value with its own storage,
    // which has nothing to release.
    VJsonFree(&root);

    // A string at the root owns the arena too, and scalar roots need none.
    ASSERT_EQ(0, VJsonParse(&root, "\"only\\u0000text\""));
    // The nine bytes are "only", a NUL and "text".
    EXPECT_EQ(kJsonStorageRoot, root.storage);
    EXPECT_EQ(9u, VJsonStringLength(&root));
    VJsonFree(&root);
    ASSERT_EQ(0, VJsonParse(&root, " 12.5 "));
    EXPECT_EQ(kJsonStorageOwn, root.storage);
    ASSERT_EQ(0, VJsonParse(&root, "[]"));
    EXPECT_EQ(kJsonStorageOwn, root.storage);
    VJsonFree(&root);
}

// A long string inside a container is read straight into a block of its own; its bytes and its errors must be
// those of the same escapes in a short string, wherever an escape falls against the sixteen-byte steps.
TEST(VJsonParse, LongStringsReadLikeShortOnes) {
    const std::string escapes[] = {"\\n", "\\\"", "\\\\", "\\/", "\\u00e9", "\\u20AC", "\\uD83D\\uDE00",
                                   "\\u0000", "\\t\\r\\b\\f", "\xC3\xA9"};
    const std::string plain(20000, 'p');
    for (const std::string &escape : escapes) {
        VJsonValue shortRoot;
        ASSERT_EQ(0, VJsonParse(&shortRoot, ("[\"" + escape + "\"]").c_str())) << escape;
        const VJsonValue *piece = VJsonArrayAt(&shortRoot, 0);
        // The short form is parsed first and serves as the reference. Its bytes are copied by
        // length, since one escape decodes to a NUL, and before the free that ends the life of the
        // original.
        const std::string decoded(VJsonGetString(piece), VJsonStringLength(piece));
        VJsonFree(&shortRoot);
        // The offsets put the escape at the start, just before, on and just after a sixteen-byte
        // step, deep inside and at the very end. At 15 a surrogate pair of twelve source bytes
        // straddles the step.
        for (size_t at : {size_t(0), size_t(1), size_t(15), size_t(16), size_t(17), size_t(9999), plain.size()}) {
            const std::string expected = plain.substr(0, at) + decoded + plain.substr(at);
            const std::string text = "{\"k\":[\"" + plain.substr(0, at) + escape + plain.substr(at) + "\"],\"n\":1}";
            VJsonValue root;
            ASSERT_EQ(0, VJsonParse(&root, text.c_str())) << escape << " at " << at;
            const VJsonValue *value = VJsonArrayAt(VJsonObjectGet(&root, "k"), 0);
            EXPECT_EQ(kJsonStorageTreeBlock, value->storage);
            ASSERT_EQ(expected.size(), VJsonStringLength(value)) << escape << " at " << at;
            EXPECT_TRUE(memcmp(expected.data(), VJsonGetString(value), expected.size()) == 0) << escape << " at " << at;
            EXPECT_EQ(0, VJsonGetString(value)[expected.size()]) << "terminated";
            // The member after the array shows that reading resumed right behind the closing quote
            // of the long string.
            EXPECT_EQ(1.0, VJsonGetNumber(VJsonObjectGet(&root, "n")));
            VJsonFree(&root);
        }
    }
    const std::pair<std::string, int> broken[] = {
        {"\\x", kJsonErrorBadEscape},        {"\\u12G4", kJsonErrorBadHex},
        {"\\uDC00", kJsonErrorSurrogate},    {"\\uD800x", kJsonErrorSurrogate},
        {"\\uD800\\u0041", kJsonErrorSurrogate}, {"\\uD800\\u12", kJsonErrorBadHex},
        {"\x01", kJsonErrorControl},
    };
    for (const auto &[piece, code] : broken) {
        // Each broken piece must give its own code whether it comes first, after a full step or
        // after 20000 plain bytes. A failed parse leaves nothing to free, so the root is simply
        // dropped.
        for (size_t at : {size_t(0), size_t(17), plain.size()}) {
            const std::string text = "[\"" + plain.substr(0, at) + piece + plain.substr(at) + "\"]";
            VJsonValue root;
            EXPECT_EQ(code, VJsonParse(&root, text.c_str())) << testing::PrintToString(piece) << " at " << at;
            EXPECT_EQ(kJsonNull, VJsonGetType(&root));
        }
    }
    VJsonValue root;
    EXPECT_EQ(kJsonErrorUnterminated, VJsonParse(&root, ("[\"" + plain + "\\n" + plain).c_str()));
    // A text ending right after a backslash must give the same code in the long reader as in the
    // short one. The root can be reused without freeing because both parses fail.
    EXPECT_EQ(VJsonParse(&root, "[\"p\\"), VJsonParse(&root, ("[\"" + plain + "\\").c_str()));
    // A long string at the root stays in the arena.
    ASSERT_EQ(0, VJsonParse(&root, ("\"" + plain + "\\n\"").c_str()));
    EXPECT_EQ(kJsonStorageRoot, root.storage);
    EXPECT_EQ(plain.size() + 1, VJsonStringLength(&root));
    VJsonFree(&root);
}

TEST(VJsonParse, JsonTestSuiteCorpus) {
    std::string dir = std::string(VELORA_SHARED_TESTDATA) + "/JSONTestSuite/test_parsing";
    DIR *d = opendir(dir.c_str());
    if (!d)
        GTEST_SKIP() << "JSONTestSuite not found at " << dir;
    std::vector<std::string> names;
    while (dirent *entry = readdir(d)) {
        std::string name = entry->d_name;
        if (name.size() > 5 && name.compare(name.size() - 5, 5, ".json") == 0)
            names.push_back(name);
    }
    closedir(d);
    // readdir gives no particular order; sorting keeps the printed list the same from run to run.
    std::sort(names.begin(), names.end());
    int accepted = 0;
    int refused = 0;
    for (const std::string &name : names) {
        std::string text = ReadFile(dir + "/" + name);
        bool hasNul = text.find('\0') != std::string::npos;
        VJsonValue value;
        int code = VJsonParse(&value, text.c_str());
        VJsonFree(&value);
        // The scan gets the length up to the first NUL, so both readers see the same bytes. The
        // full length is tried next for files holding a NUL, and there the scan must refuse.
        EXPECT_EQ(code, VJsonScan(text.c_str(), int64_t(strlen(text.c_str())), nullptr, nullptr))
            << "the scan and the parse differ: " << name;
        if (hasNul)
            EXPECT_NE(0, VJsonScan(text.data(), int64_t(text.size()), nullptr, nullptr)) << name;
        // The first letter of the name is the verdict: y must be accepted and n refused. For other
        // names either answer is allowed and only printed.
        if (name[0] == 'y') {
            EXPECT_EQ(0, code) << name;
            ++accepted;
        } else if (name[0] == 'n') {
            // The reader's input ends at its first NUL byte, so a file whose refusal rests on what follows a
            // NUL is read as the text before it.
            if (hasNul && code == 0) {
                printf("  n_ accepted as the text before its NUL byte: %s\n", name.c_str());
                continue;
            }
            EXPECT_NE(0, code) << name;
            ++refused;
        } else {
            printf("  %-60s %s (code %d)\n", name.c_str(), code == 0 ? "accepted" : "refused", code);
        }
    }
    // Lower bounds keep an incomplete corpus directory from passing with hardly any file checked.
    EXPECT_GT(accepted, 90);
    EXPECT_GT(refused, 180);
}

// Random number texts, converted here and by python3's float(); the bit patterns must agree.
TEST(VJsonPeerTest, NumbersAgreeWithPythonFloat) {
    std::mt19937_64 rng(99);
    std::vector<std::string> texts;
    auto digits = [&](int n, bool leadingNonZero) {
        std::string s;
        for (int i = 0; i < n; ++i)
            s.push_back(static_cast<char>('0' + (i == 0 && leadingNonZero ? 1 + rng() % 9 : rng() % 10)));
        return s;
    };
    for (int i = 0; i < 20000; ++i) {
        std::string t;
        if (rng() % 2)
            t += "-";
        // One text in five has the integer part 0; the others have up to 25 digits starting with 1
        // to 9, more than a double can hold. Exponents run to 329, so some texts overflow and some
        // vanish to zero.
        t += rng() % 5 == 0 ? "0" : digits(1 + static_cast<int>(rng() % 25), true);
        if (rng() % 2)
            t += "." + digits(1 + static_cast<int>(rng() % 25), false);
        if (rng() % 2) {
            t += rng() % 2 ? "e" : "E";
            int sign = static_cast<int>(rng() % 3);
            t += sign == 0 ? "" : sign == 1 ? "+" : "-";
            t += std::to_string(rng() % 330);
        }
        texts.push_back(t);
    }
    // Boundary cases: near overflow, subnormals, halfway points, many digits.
    const char *fixed[] = {"1.7976931348623157e308",
                           "1.7976931348623158e308",
                           "4.9e-324",
                           "2.4703282292062327e-324",
                           "2.4703282292062328e-324",
                           "2.2250738585072011e-308",
                           "9007199254740993",
                           "0.1",
                           "123456789012345678901234567890",
                           "1e-400",
                           "-0.0",
                           "5e-324"};
    for (const char *f : fixed)
        texts.push_back(f);
    std::string dir = testing::TempDir();
    std::string input = dir + "/numbers_in_" + std::to_string(getpid()) + ".txt";
    std::string output = dir + "/numbers_out_" + std::to_string(getpid()) + ".txt";
    {
        // The inner block closes the stream, so all numbers are on disk before python3 opens the
        // file.
        std::ofstream f(input);
        for (const std::string &t : texts)
            f << t << "\n";
    }
    // Python writes each double as sixteen hex digits, highest byte first, so a line read in base
    // 16 is the bit pattern itself: 1.0 becomes 3ff0000000000000. The newline escape is doubled
    // twice because both the C++ literal and the shell's double quotes take one level away.
    std::string command = "python3 -c \"import sys,struct\n"
                          "out=open(sys.argv[2],'w')\n"
                          "for line in open(sys.argv[1]):\n"
                          "    out.write(struct.pack('>d',float(line)).hex()+'\\\\n')\" " +
                          input + " " + output;
    ASSERT_EQ(0, system(command.c_str()));
    std::ifstream f(output);
    std::string line;
    size_t index = 0;
    int infinite = 0;
    while (std::getline(f, line)) {
        ASSERT_LT(index, texts.size());
        uint64_t expected = std::stoull(line, nullptr, 16);
        double expectedValue;
        memcpy(&expectedValue, &expected, sizeof expectedValue);
        Parsed p(texts[index]);
        // Python turns an overflowing number into infinity, where this reader refuses it with code
        // 4. Those lines are matched by code, all others by bits.
        if (std::isinf(expectedValue)) {
            EXPECT_EQ(4, p.code) << texts[index];
            ++infinite;
        } else {
            ASSERT_EQ(0, p.code) << texts[index];
            double got = VJsonGetNumber(&p.value);
            uint64_t bits;
            memcpy(&bits, &got, sizeof bits);
            ASSERT_EQ(expected, bits) << texts[index];
        }
        ++index;
    }
    // Every text must have had its answer line, and the count of infinities shows that the
    // overflow branch really ran.
    EXPECT_EQ(texts.size(), index);
    EXPECT_GT(infinite, 0);
    remove(input.c_str());
    remove(output.c_str());
}

} // namespace
