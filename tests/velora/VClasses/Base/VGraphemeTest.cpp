// Tests of the grapheme break properties, the combining classes and the cluster boundary search, including
// the lines of Unicode's GraphemeBreakTest.txt that the framework's rules and property data cover.
#include "velora/VClasses/Base/VGrapheme.h"
#include "velora/VClasses/Base/VUtf8.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Checks the property lookups on chosen code points, then the boundary search on hand-made strings
// and on Unicode's own test lines. Test text is built from code points with VUtf8Encode, and Next
// passes it to the search, so positions are byte offsets and not character counts. The official
// test first loads the property files into maps, uses them to drop lines on which the framework's
// data differs, and then walks each remaining line from boundary to boundary.
std::string Utf8(std::initializer_list<uint32_t> codePoints) {
    std::string out;
    for (uint32_t cp : codePoints) {
        char buf[4];
        out.append(buf, static_cast<size_t>(VUtf8Encode(cp, buf)));
    }
    return out;
}

int Next(const std::string &text, int start) {
    return VUtf8NextGrapheme(text.data(), start, static_cast<int>(text.size()));
}

TEST(VGrapheme, PropertiesAndCombiningClasses) {
    EXPECT_EQ(kGraphemeCR, VGraphemeBreakProperty(0x0D));
    EXPECT_EQ(kGraphemeControl, VGraphemeBreakProperty(0x061C));
    EXPECT_EQ(kGraphemeControl, VGraphemeBreakProperty(0xE00FF));
    EXPECT_EQ(kGraphemeExtend, VGraphemeBreakProperty(0x0301)) << "non-zero combining class";
    EXPECT_EQ(kGraphemeExtend, VGraphemeBreakProperty(0xFE0F));
    // Hangul syllables start at 0xAC00 in groups of 28, and the first of each group has no
    // trailing consonant: offsets 0 and 28 (0xAC1C) are LV, while offsets 1 and 11171 (0xD7A3, 27
    // past a multiple of 28) are LVT.
    EXPECT_EQ(kGraphemeLV, VGraphemeBreakProperty(0xAC00));
    EXPECT_EQ(kGraphemeLVT, VGraphemeBreakProperty(0xAC01));
    EXPECT_EQ(kGraphemeLV, VGraphemeBreakProperty(0xAC1C));
    EXPECT_EQ(kGraphemeLVT, VGraphemeBreakProperty(0xD7A3));
    EXPECT_EQ(kGraphemeT, VGraphemeBreakProperty(0xD7FB));
    EXPECT_EQ(kGraphemePrepend, VGraphemeBreakProperty(0x11F02));
    EXPECT_EQ(kGraphemeOther, VGraphemeBreakProperty(0x41));
    // One past the last code point, 0x10FFFF: out-of-range input gets the neutral value, here and
    // for the combining class below.
    EXPECT_EQ(kGraphemeOther, VGraphemeBreakProperty(0x110000));
    EXPECT_EQ(230, VCanonicalCombiningClass(0x0301));
    EXPECT_EQ(9, VCanonicalCombiningClass(0x094D));
    EXPECT_EQ(7, VCanonicalCombiningClass(0x1E94A));
    EXPECT_EQ(0, VCanonicalCombiningClass(0x41));
    EXPECT_EQ(0, VCanonicalCombiningClass(0xD800));
    EXPECT_EQ(0, VCanonicalCombiningClass(0x110000));
    EXPECT_TRUE(VIsExtendedPictographic(0x1F600));
    // Regional indicators and skin tone modifiers are emoji but not pictographs, so the ZWJ rule
    // must not treat them as such.
    EXPECT_FALSE(VIsExtendedPictographic(0x1F1E6));
    EXPECT_FALSE(VIsExtendedPictographic(0x1F3FB));
}

struct ClusterCase {
    std::string text;
    int start;
    // The offset where the cluster ends, counted from the beginning of |text| and not from
    // |start|.
    int expected;
    const char *what;
};

TEST(VGrapheme, ClusterBoundaries) {
    // Each indicator takes 4 bytes, so they start at 0, 4, 8 and 12. From offset 4 the search has
    // to look back to learn that this indicator closes a pair; looking only forward, it would pair
    // it with the third and answer 12.
    const std::string flags = Utf8({0x1F1E6, 0x1F1E8, 0x1F1E9, 0x1F1EA});
    // Expected offsets are sums of UTF-8 lengths: pictograph, ZWJ, pictograph is 4 + 3 + 4 = 11.
    // With two ZWJs the answer is 4 + 3 + 3 = 10, because both attach to the first pictograph but
    // the second pictograph stays out. The "\xFF" and "A" literals are kept apart because a hex
    // escape would otherwise take the A as another digit.
    const ClusterCase cases[] = {
        {"\r\nx", 0, 2, "CR LF is one cluster"},
        {"\rx", 0, 1, "CR alone"},
        {Utf8({'a', 0x0301, 'b'}), 0, 3, "a + combining acute"},
        {Utf8({0x1100, 0x1161, 0x11A8, 'x'}), 0, 9, "Hangul L V T"},
        {flags, 0, 8, "two flags from the first"},
        {flags, 4, 8, "second indicator pairs with the first"},
        {flags, 8, 16, "third indicator starts a pair"},
        {Utf8({0x0600, 'a'}), 0, 3, "prepend joins the next"},
        {Utf8({'a', 0x0903}), 0, 4, "spacing mark joins"},
        {Utf8({0x1F468, 0x200D, 0x1F469}), 0, 11, "emoji ZWJ sequence"},
        {Utf8({'a', 0x200D, 'b'}), 0, 4, "ZWJ after a letter does not join b"},
        {"\xFF"
         "A",
         0, 1, "ill-formed byte alone"},
        {"a\xFF", 0, 1, "ill-formed byte breaks"},
        {Utf8({0x0915, 0x094D, 0x0937}), 0, 6, "no conjunct rule"},
        {Utf8({0x0001, 0x0301}), 0, 1, "control breaks after"},
        {Utf8({0xAC01, 0x1161}), 0, 3, "LVT does not join V"},
        {Utf8({0x1F44D, 0x1F3FB}), 0, 8, "skin tone modifier"},
        {"abc", -5, 1, "negative start counts as 0"},
        {"abc", 3, 3, "start at the end"},
        {"abc", 9, 3, "start beyond the end"},
        {Utf8({0x1F468, 0x0301, 0x200D, 0x1F469}), 0, 13, "extend between pictograph and ZWJ"},
        {Utf8({0x1F468, 0x200D, 0x200D, 0x1F469}), 0, 10, "two ZWJs do not join"},
    };
    for (const ClusterCase &c : cases)
        EXPECT_EQ(c.expected, Next(c.text, c.start)) << c.what;
    EXPECT_EQ(0, VUtf8NextGrapheme(nullptr, 0, 3));
    EXPECT_EQ(0, VUtf8NextGrapheme("abc", 0, 0));
}

// Official property names of GraphemeBreakProperty.txt, mapped to our values.
const std::map<std::string, VGraphemeBreak> kPropertyNames = {
    {"CR", kGraphemeCR},
    {"LF", kGraphemeLF},
    {"Control", kGraphemeControl},
    {"Extend", kGraphemeExtend},
    {"ZWJ", kGraphemeZWJ},
    {"Regional_Indicator", kGraphemeRegionalIndicator},
    {"Prepend", kGraphemePrepend},
    {"SpacingMark", kGraphemeSpacingMark},
    {"L", kGraphemeL},
    {"V", kGraphemeV},
    {"T", kGraphemeT},
    {"LV", kGraphemeLV},
    {"LVT", kGraphemeLVT}};

std::vector<std::pair<uint32_t, uint32_t>> ParseRangeLine(const std::string &field) {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    // Without ".." the position is npos, so the substr below takes the whole field and the range
    // is a single code point; "0600..0605" gives 0x600 and 0x605, both inclusive.
    size_t dots = field.find("..");
    uint32_t first = static_cast<uint32_t>(std::stoul(field.substr(0, dots), nullptr, 16));
    uint32_t last = dots == std::string::npos
                        ? first
                        : static_cast<uint32_t>(std::stoul(field.substr(dots + 2), nullptr, 16));
    out.push_back({first, last});
    return out;
}

// LoadOfficial reads one "range ; value" property file into |map| for the values listed in |names|.
bool LoadOfficial(const std::string &path, const std::string &wanted, std::map<uint32_t, std::string> &map) {
    std::ifstream f(path);
    if (!f)
        return false;
    std::string line;
    while (std::getline(f, line)) {
        size_t hash = line.find('#');
        // With no '#', npos keeps the whole line; a line that is all comment leaves an empty body
        // and is dropped for lack of a semicolon.
        std::string body = line.substr(0, hash);
        size_t semi = body.find(';');
        if (semi == std::string::npos)
            continue;
        std::string range = body.substr(0, semi);
        std::string value = body.substr(semi + 1);
        auto trim = [](std::string &s) {
            // For a field of spaces only, this erases everything; the next line then computes npos
            // + 1, which is 0, and erases nothing more.
            s.erase(0, s.find_first_not_of(' '));
            s.erase(s.find_last_not_of(' ') + 1);
        };
        trim(range);
        trim(value);
        // An empty |wanted| accepts all values. The emoji file needs the filter because it lists
        // one code point under several properties, and the map holds a single value for each.
        if (!wanted.empty() && value != wanted)
            continue;
        for (auto [first, last] : ParseRangeLine(range))
            for (uint32_t cp = first; cp <= last; ++cp)
                map[cp] = value;
    }
    return true;
}

// Every line of GraphemeBreakTest.txt whose code points all carry the same property here as in the official
// data (and the same Extended_Pictographic status), and that does not depend on the conjunct rule, must
// match.
TEST(VGrapheme, OfficialBreakTestLinesWithinOurData) {
    const std::string root = "/usr/share/unicode/";
    std::map<uint32_t, std::string> official;
    std::map<uint32_t, std::string> pictographic;
    // Missing property files skip the test, but once they load, a missing break test file is a
    // failure.
    if (!LoadOfficial(root + "auxiliary/GraphemeBreakProperty.txt", "", official) ||
        !LoadOfficial(root + "emoji/emoji-data.txt", "Extended_Pictographic", pictographic))
        GTEST_SKIP() << "Debian's unicode-data is not installed";
    std::ifstream f(root + "auxiliary/GraphemeBreakTest.txt");
    ASSERT_TRUE(f);
    std::string line;
    int checked = 0;
    int skipped = 0;
    while (std::getline(f, line)) {
        std::string body = line.substr(0, line.find('#'));
        if (body.find_first_not_of(" \t") == std::string::npos)
            continue;
        // The rule numbers stand in the comment after '#', so the search uses |line| and not
        // |body|.
        if (line.find("[9.3]") != std::string::npos) {
            ++skipped;
            continue;
        }
        std::istringstream tokens(body);
        std::string token;
        std::string text;
        std::vector<int> boundaries;
        bool covered = true;
        while (tokens >> token) {
            if (token == "\xC3\xB7") { // the division sign marks a boundary
                // The text size so far is the byte offset of the boundary: "÷ 0061 × 0301 ÷ 0062
                // ÷" records 0, 3 and 4.
                boundaries.push_back(static_cast<int>(text.size()));
                continue;
            }
            if (token == "\xC3\x97")
                continue;
            uint32_t cp = static_cast<uint32_t>(std::stoul(token, nullptr, 16));
            auto it = official.find(cp);
            // A code point absent from the file counts as Other, while a property name that the
            // table lacks makes at() throw instead of passing as Other.
            VGraphemeBreak want = it == official.end() ? kGraphemeOther : kPropertyNames.at(it->second);
            if (want != VGraphemeBreakProperty(cp) ||
                (pictographic.count(cp) != 0) != VIsExtendedPictographic(cp))
                covered = false;
            char buf[4];
            int n = VUtf8Encode(cp, buf);
            if (n == 0) { // a surrogate: our text cannot hold it
                covered = false;
                // Leaving with a partial |text| does no harm, since an uncovered line is never
                // compared.
                break;
            }
            text.append(buf, static_cast<size_t>(n));
        }
        if (!covered) {
            ++skipped;
            continue;
        }
        // The leading division sign records 0 in |boundaries|, so the walk starts with it too. The
        // loop ends only because Next returns an offset greater than |at| until the end of the
        // text.
        std::vector<int> got = {0};
        int at = 0;
        while (at < static_cast<int>(text.size())) {
            at = Next(text, at);
            got.push_back(at);
        }
        EXPECT_EQ(boundaries, got) << line;
        ++checked;
    }
    // Guards against an empty success, where nearly all lines were skipped and nothing was
    // compared.
    EXPECT_GT(checked, 500);
    printf("GraphemeBreakTest: %d lines checked, %d outside our data or rules\n", checked, skipped);
}

} // namespace
