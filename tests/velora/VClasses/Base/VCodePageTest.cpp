// Tests of the GB18030, Big5 and Shift_JIS converters: the telling rows and edge cases, output capacity,
// round trips of every character each code page has, and agreement with python3's codecs apart from the
// deliberate differences, which are listed where they are allowed.
#include "velora/VClasses/Base/VCodePage.h"

#include <gtest/gtest.h>

#include <iconv.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using Units = std::u16string;

enum Page { kGb, kBig5, kSjis };

Units Decode(Page page, const Bytes &in, uint32_t capacity = 64) {
    Units out(capacity, u'\0');
    char16_t *end = nullptr;
    uint32_t n = static_cast<uint32_t>(in.size());
    switch (page) {
    case kGb:
        end = VGb18030ToUtf16(in.data(), n, out.data(), capacity);
        break;
    case kBig5:
        end = VBig5ToUtf16(in.data(), n, out.data(), capacity);
        break;
    case kSjis:
        end = VShiftJisToUtf16(in.data(), n, out.data(), capacity);
        break;
    }
    out.resize(static_cast<size_t>(end - out.data()));
    return out;
}

Bytes Encode(Page page, const Units &in, uint32_t capacity = 64) {
    Bytes out(capacity);
    uint8_t *end = nullptr;
    uint32_t n = static_cast<uint32_t>(in.size());
    switch (page) {
    case kGb:
        end = VUtf16ToGb18030(in.data(), n, out.data(), capacity);
        break;
    case kBig5:
        end = VUtf16ToBig5(in.data(), n, out.data(), capacity);
        break;
    case kSjis:
        end = VUtf16ToShiftJis(in.data(), n, out.data(), capacity);
        break;
    }
    out.resize(static_cast<size_t>(end - out.data()));
    return out;
}

struct DecodeCase {
    Page page;
    Bytes in;
    Units out;
    uint32_t capacity;
};

TEST(VCodePage, DecodeTellingRowsAndEdgeCases) {
    const DecodeCase cases[] = {
        // GBK two-byte table rows.
        {kGb, {0xA1, 0xA1}, u"\u3000", 64},
        {kGb, {0x81, 0x40}, u"\u4E02", 64},
        {kGb, {0x81, 0x80}, u"\u4E90", 64},
        {kGb, {0xB0, 0xA1}, u"\u554A", 64},
        {kGb, {0xA2, 0xA1}, u"\u2170", 64},
        {kGb, {0xA2, 0xE3}, u"\uE76C", 64},
        {kGb, {0xA6, 0xD9}, u"\uE78D", 64},
        {kGb, {0xA8, 0xBC}, u"\uE7C7", 64},
        {kGb, {0xAA, 0xA1}, u"\uE000", 64},
        {kGb, {0xFE, 0xFE}, u"\uE4C5", 64},
        {kGb, {0xA1, 0x40}, u"\uE4C6", 64},
        {kGb, {0xA1, 0xA0}, u"\uE525", 64},
        {kGb, {0xD7, 0xFA}, u"\uE810", 64},
        {kGb, {0xFE, 0x51}, u"\uE816", 64},
        {kGb, {0xA1, 0xFF}, u"?", 64},
        // GB18030 decoding rules.
        {kGb, {0x80}, u"\u20AC", 64},
        {kGb, {0xFF}, u"\uF8F5", 64},
        {kGb, {0x81}, u"\uFFFD", 64},
        {kGb, {0x81, 0x30}, u"\uFFFD0", 64},
        {kGb, {0x81, 0x30, 0x81, 0x30}, u"\u0080", 64},
        {kGb, {0x84, 0x31, 0xA4, 0x39}, u"\uFFFF", 64},
        {kGb, {0x90, 0x30, 0x81, 0x30}, u"\xD800\xDC00", 64},
        {kGb, {0xE3, 0x32, 0x9A, 0x35}, u"\xDBFF\xDFFF", 64},
        {kGb, {0xE3, 0x32, 0x9A, 0x36}, u"\uFFFD", 64},
        {kGb, {0x84, 0x31, 0xA5, 0x30}, u"\uFFFD", 64},
        {kGb, {0x81, 0x35, 0xF4, 0x37}, u"\uE7C7", 64},
        {kGb, {0x81, 0x7F}, u"\uFFFD\u007F", 64},
        {kGb, {0x61, 0x00, 0x62}, u"a", 64},
        {kGb, {0x81, 0x30, 0x81}, u"\uFFFD0\uFFFD", 64},
        {kGb, {0x90, 0x30, 0x81, 0x30}, u"", 1},
        {kGb, {0xA1, 0xA1}, u"", 0},
        // Big5.
        {kBig5, {0xA1, 0x40}, u"\u3000", 64},
        {kBig5, {0x88, 0x62}, u"\u00CA\u0304", 64},
        {kBig5, {0x88, 0x62}, u"", 1},
        {kBig5, {0xA1, 0x30}, u"\uFFFD0", 64},
        {kBig5, {0x81, 0x40, 0x61}, u"\uFFFDa", 64},
        {kBig5, {0xF9, 0xFE}, u"\uFFED", 64},
        {kBig5, {0xA3, 0xE1}, u"\u20AC", 64},
        {kBig5, {0x87, 0x41}, u"\u4C32", 64},
        {kBig5, {0x87, 0x45}, u"\uFFFD", 64},
        {kBig5, {0x80, 0xFF, 0xA1}, u"\uFFFD\uFFFD\uFFFD", 64},
        {kBig5, {0x61, 0x00, 0x62}, Units(u"a\0b", 3), 64},
        // Shift_JIS.
        {kSjis, {0x80}, u"\u0080", 64},
        {kSjis, {0xA0}, u"\uFFFD", 64},
        {kSjis, {0xDF}, u"\uFF9F", 64},
        {kSjis, {0xF0, 0x40}, u"\uE000", 64},
        {kSjis, {0xF9, 0xFC}, u"\uE757", 64},
        {kSjis, {0xFA, 0x40}, u"\u2170", 64},
        {kSjis, {0x85, 0x40}, u"\uFFFD", 64},
        {kSjis, {0x81, 0x3F}, u"\uFFFD?", 64},
        {kSjis, {0x81, 0x7F}, u"\uFFFD\u007F", 64},
        {kSjis, {0xFD, 0xFE, 0xFF}, u"\uFFFD\uFFFD\uFFFD", 64},
        {kSjis, {0x5C, 0x7E, 0x00, 0x41}, Units(u"\\~\0A", 4), 64},
    };
    for (const DecodeCase &c : cases) {
        Units got = Decode(c.page, c.in, c.capacity);
        EXPECT_EQ(c.out, got) << "page " << c.page << " input " << testing::PrintToString(c.in)
                              << " capacity " << c.capacity;
    }
}

struct EncodeCase {
    Page page;
    Units in;
    Bytes out;
    uint32_t capacity;
};

TEST(VCodePage, EncodeTellingRowsAndEdgeCases) {
    const EncodeCase cases[] = {
        {kGb, u"\u20AC", {0x80}, 64},
        {kGb, u"\uF8F5", {0xFF}, 64},
        {kGb, u"\u3000", {0xA1, 0xA1}, 64},
        {kGb, u"\uE5E5", {0xA3, 0xA0}, 64},
        {kGb, u"\uE7C7", {0xA8, 0xBC}, 64},
        {kGb, u"\uE76C", {0xA2, 0xE3}, 64},
        // No best-fit code: U+0100 has no two-byte code (A8 A1 is U+0101's), so it takes its four-byte one.
        {kGb, u"\u0100", {0x81, 0x30, 0x8B, 0x38}, 64},
        {kGb, u"\u1E3F", {'?'}, 64},
        {kGb, u"\uFFFD", {0x84, 0x31, 0xA4, 0x37}, 64},
        {kGb, u"\uFE10", {0x84, 0x31, 0x82, 0x36}, 64},
        {kGb, u"\u0080", {0x81, 0x30, 0x81, 0x30}, 64},
        {kGb, u"\xD800", {'?'}, 64},
        {kGb, u"\xDC00\xD800", {'?', '?'}, 64},
        {kGb, u"\xD800\xDC00", {0x90, 0x30, 0x81, 0x30}, 64},
        {kGb, u"\xD840\xDC87", {0x95, 0x32, 0x90, 0x31}, 64},
        {kGb, u"\u3000", {}, 1},
        {kGb, u"a\u3000", {'a'}, 2},
        {kGb, u"\u3000", {}, 0},
        {kGb, Units(u"a\0b", 3), {'a', 0, 'b'}, 64},
        {kBig5, u"\u43F0", {'?'}, 64},
        {kBig5, u"\u00A5", {'?'}, 64},
        // The six code points listed twice that take their last code; any other takes its first.
        {kBig5, u"\u2550", {0xF9, 0xF9}, 64},
        {kBig5, u"\u255E", {0xF9, 0xE9}, 64},
        {kBig5, u"\u2561", {0xF9, 0xEB}, 64},
        {kBig5, u"\u256A", {0xF9, 0xEA}, 64},
        {kBig5, u"\u5341", {0xA4, 0x51}, 64},
        {kBig5, u"\u5345", {0xA4, 0xCA}, 64},
        {kBig5, u"\u256D\u256E\u2570\u256F", {0xA2, 0x7E, 0xA2, 0xA1, 0xA2, 0xA2, 0xA2, 0xA3}, 64},
        {kBig5, u"\u5344", {0xA2, 0xCD}, 64},
        {kBig5, u"\u20AC", {0xA3, 0xE1}, 64},
        {kBig5, u"\xD840\xDC87", {'?'}, 64},
        {kBig5, u"\xD840", {'?'}, 64},
        {kBig5, u"\u3000", {}, 1},
        {kSjis, u"\uFF61", {0xA1}, 64},
        {kSjis, u"\uE000", {'?'}, 64},
        {kSjis, u"\u00A5", {'?'}, 64},
        {kSjis, u"\u0080", {'?'}, 64},
        {kSjis, u"\u203E", {'?'}, 64},
        {kSjis, u"\u2212", {'?'}, 64},
        {kSjis, u"\u2170", {0xFA, 0x40}, 64},
        {kSjis, u"\u7E8A", {0xFA, 0x5C}, 64},
        {kSjis, u"\uFFE2", {0x81, 0xCA}, 64},
        {kSjis, u"\u2252", {0x81, 0xE0}, 64},
        {kSjis, u"\u2015", {0x81, 0x5C}, 64},
        {kSjis, u"\\~", {0x5C, 0x7E}, 64},
        {kSjis, u"\xD83D\xDE00", {'?'}, 64},
        {kSjis, u"\u3000", {}, 1},
    };
    for (const EncodeCase &c : cases) {
        Bytes got = Encode(c.page, c.in, c.capacity);
        EXPECT_EQ(c.out, got) << "page " << c.page << " input " << testing::PrintToString(c.in)
                              << " capacity " << c.capacity;
    }
    EXPECT_EQ(nullptr, VUtf16ToGb18030(nullptr, 3, nullptr, 3));
    uint8_t byte;
    EXPECT_EQ(&byte, VUtf16ToBig5(nullptr, 3, &byte, 1));
    char16_t unit;
    EXPECT_EQ(&unit, VShiftJisToUtf16(nullptr, 3, &unit, 1));
}

TEST(VCodePage, LongAsciiRunsCrossTheBlockPath) {
    std::string text;
    for (int i = 0; i < 300; ++i)
        text += i % 37 == 0 ? "\xB0\xA1" : "abcdefg";
    Bytes in(text.begin(), text.end());
    Units units = Decode(kGb, in, 4096);
    EXPECT_EQ(in, Encode(kGb, units, 4096));
    // A capacity that ends inside an ASCII block stops exactly there.
    Units cut = Decode(kGb, in, 21);
    EXPECT_EQ(Units(units.begin(), units.begin() + 21), cut);
    EXPECT_EQ(Bytes(in.begin(), in.begin() + 22), Encode(kGb, cut, 64))
        << "one two-byte character and 20 ASCII";
    Bytes cutBytes = Encode(kGb, units, 19);
    EXPECT_EQ(Bytes(in.begin(), in.begin() + 19), cutBytes);
}

// Every BMP unit that a code page encodes decodes back to itself, and every supplementary code point survives
// GB18030.
TEST(VCodePage, EveryEncodableCharacterRoundTrips) {
    const Page pages[] = {kGb, kBig5, kSjis};
    for (Page page : pages) {
        int encodable = 0;
        for (uint32_t u = 0x80; u <= 0xFFFF; ++u) {
            if (u >= 0xD800 && u <= 0xDFFF)
                continue;
            Units in(1, static_cast<char16_t>(u));
            Bytes bytes = Encode(page, in);
            if (bytes == Bytes{'?'})
                continue;
            ++encodable;
            ASSERT_EQ(in, Decode(page, bytes)) << "page " << page << " unit " << std::hex << u;
        }
        EXPECT_GT(encodable, page == kGb ? 60000 : 7000) << "page " << page;
    }
    for (uint32_t cp = 0x10000; cp <= 0x10FFFF; cp += 7) {
        Units in = {static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)),
                    static_cast<char16_t>(0xDC00 + (cp & 0x3FF))};
        Bytes bytes = Encode(kGb, in);
        ASSERT_EQ(4u, bytes.size());
        ASSERT_EQ(in, Decode(kGb, bytes)) << std::hex << cp;
    }
}

// PythonTables asks python3 once for its view of the three code pages: for every two-byte pair the decoded
// unit (or -1), for every GB18030 four-byte BMP pointer its unit, and for every BMP unit its encoding (or
// "-").
struct PythonTables {
    std::map<std::string, std::map<uint32_t, int64_t>> decode;
    std::map<std::string, std::map<uint32_t, std::string>> encode;
    bool ok = false;
};

const PythonTables &Python() {
    static PythonTables tables;
    static bool loaded = false;
    if (loaded)
        return tables;
    loaded = true;
    // One file per process: CTest runs each test case as its own process, several at once.
    std::string path = testing::TempDir() + "/core3_codepages_" + std::to_string(getpid()) + ".txt";
    std::string command =
        "python3 -c \"import sys\n"
        "out=open(sys.argv[1],'w')\n"
        "def dec(c,b):\n"
        "    try:\n"
        "        s=b.decode(c)\n"
        "        return ord(s) if len(s)==1 else -2\n"
        "    except UnicodeDecodeError: return -1\n"
        "for c in ('gb18030','big5hkscs','cp932'):\n"
        "    for lead in range(0x80,0x100):\n"
        "        for trail in range(0x30,0x100):\n"
        "            out.write('d %s %d %d\\\\n'%(c,lead*256+trail,dec(c,bytes([lead,trail]))))\n"
        "    for u in range(0x80,0x10000):\n"
        "        if 0xD800<=u<=0xDFFF: continue\n"
        "        try: e=chr(u).encode(c).hex()\n"
        "        except UnicodeEncodeError: e='-'\n"
        "        out.write('e %s %d %s\\\\n'%(c,u,e))\n"
        "for p in range(39420):\n"
        "    b=bytes([p//12600+0x81,p%12600//1260+0x30,p%1260//10+0x81,p%10+0x30])\n"
        "    out.write('d gb4 %d %d\\\\n'%(p,dec('gb18030',b)))\n"
        "\" " +
        path;
    if (system(command.c_str()) != 0)
        return tables;
    std::ifstream f(path);
    std::string kind, codec, value;
    uint32_t key;
    while (f >> kind >> codec >> key >> value) {
        if (kind == "d")
            tables.decode[codec][key] = std::stoll(value);
        else
            tables.encode[codec][key] = value;
    }
    remove(path.c_str());
    tables.ok = !tables.decode.empty();
    return tables;
}

std::string HexOf(const Bytes &bytes) {
    std::string out;
    char buf[3];
    for (uint8_t b : bytes) {
        snprintf(buf, sizeof buf, "%02x", b);
        out += buf;
    }
    return out;
}

TEST(VCodePagePeerTest, Gb18030AgreesWithPythonApartFromCodePage936) {
    const PythonTables &py = Python();
    ASSERT_TRUE(py.ok);
    // Code page 936 keeps the euro sign at 0x80 and A2E3 in the Private Use Area, decodes four-byte pointer
    // 7457 to U+E7C7 (so U+1E3F has no code) and has the one-byte 0xFF for U+F8F5.
    const std::set<uint32_t> pairDeviations = {0xA2E3};
    const std::set<uint32_t> unitDeviations = {0x20AC, 0xE76C, 0xF8F5, 0x1E3F};
    for (const auto &[pair, unit] : py.decode.at("gb18030")) {
        uint8_t lead = pair >> 8, trail = pair & 0xFF;
        if (lead < 0x81 || lead > 0xFE || trail == 0x7F || trail < 0x40 || trail == 0xFF ||
            pairDeviations.count(pair))
            continue;
        ASSERT_EQ(Units(1, static_cast<char16_t>(unit)), Decode(kGb, {lead, trail})) << std::hex << pair;
    }
    for (const auto &[pointer, unit] : py.decode.at("gb4")) {
        Bytes four = {
            static_cast<uint8_t>(pointer / 12600 + 0x81), static_cast<uint8_t>(pointer % 12600 / 1260 + 0x30),
            static_cast<uint8_t>(pointer % 1260 / 10 + 0x81), static_cast<uint8_t>(pointer % 10 + 0x30)};
        char16_t want = pointer == 7457 ? u'\uE7C7' : static_cast<char16_t>(unit);
        ASSERT_EQ(Units(1, want), Decode(kGb, four)) << pointer;
    }
    for (const auto &[unit, hex] : py.encode.at("gb18030")) {
        if (unitDeviations.count(unit))
            continue;
        ASSERT_EQ(hex, HexOf(Encode(kGb, Units(1, static_cast<char16_t>(unit))))) << std::hex << unit;
    }
}

// IconvGb18030 encodes UTF-16 with glibc's GB18030 converter; empty when it refuses the text.
Bytes IconvGb18030(const Units &units) {
    Bytes out(units.size() * 4 + 4);
    iconv_t cd = iconv_open("GB18030", "UTF-16LE");
    if (cd == reinterpret_cast<iconv_t>(-1))
        return {};
    char *in = reinterpret_cast<char *>(const_cast<char16_t *>(units.data()));
    size_t inLeft = units.size() * 2;
    char *o = reinterpret_cast<char *>(out.data());
    size_t outLeft = out.size();
    size_t done = iconv(cd, &in, &inLeft, &o, &outLeft);
    iconv_close(cd);
    if (done == static_cast<size_t>(-1))
        return {};
    out.resize(out.size() - outLeft);
    return out;
}

size_t FirstDifference(const Units &a, const Units &b) {
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i])
        ++i;
    return i;
}

// Long random streams of the shapes Chinese text has (ASCII runs of every length around the 16-byte blocks,
// two-byte runs, four-byte BMP and supplementary characters), encoded by iconv, decode to the source text,
// and a decode cut short by the output capacity is a prefix that ends on a character boundary. Characters
// where code page 936 deliberately differs from GB18030 (our encoder disagrees with iconv on them) are left
// out.
TEST(VCodePagePeerTest, Gb18030StreamsFromIconvDecodeToTheirText) {
    std::mt19937 rng(51);
    auto pick = [&](uint32_t low, uint32_t high) { return low + rng() % (high - low + 1); };
    auto agrees = [](const Units &c) { return IconvGb18030(c) == Encode(kGb, c); };
    for (int round = 0; round < 40; ++round) {
        Units text;
        while (text.size() < 6000) {
            const uint32_t shape = rng() % 8;
            const uint32_t run = shape == 0 ? pick(1, 40) : pick(1, 24);
            for (uint32_t k = 0; k < run; ++k) {
                Units c;
                if (shape < 3)
                    c = Units(1, static_cast<char16_t>(pick(0x01, 0x7F)));
                else if (shape < 6)
                    c = Units(1, static_cast<char16_t>(pick(0x4E00, 0x9FA5)));
                else if (shape == 6)
                    c = Units(1, static_cast<char16_t>(pick(0x80, 0xFFFF)));
                else
                    c = {static_cast<char16_t>(pick(0xD800, 0xDBFF)),
                         static_cast<char16_t>(pick(0xDC00, 0xDFFF))};
                if ((c.size() == 1 && c[0] >= 0xD800 && c[0] <= 0xDFFF) || !agrees(c))
                    continue;
                text += c;
            }
        }
        const Bytes bytes = IconvGb18030(text);
        ASSERT_FALSE(bytes.empty());
        const uint32_t room = static_cast<uint32_t>(text.size()) + 8;
        const Units whole = Decode(kGb, bytes, room);
        ASSERT_TRUE(whole == text) << "round " << round << ": first difference at unit "
                                   << FirstDifference(whole, text);
        const uint32_t capacity = pick(1, static_cast<uint32_t>(text.size()) - 1);
        const Units cut = Decode(kGb, bytes, capacity);
        ASSERT_LE(cut.size(), capacity);
        ASSERT_GE(cut.size() + 1, capacity) << "only a surrogate pair may leave one unit unused";
        ASSERT_TRUE(text.compare(0, cut.size(), cut) == 0)
            << "round " << round << " capacity " << capacity << ": first difference at unit "
            << FirstDifference(cut, text);
    }
}

TEST(VCodePagePeerTest, ShiftJisAgreesWithPythonCp932) {
    const PythonTables &py = Python();
    ASSERT_TRUE(py.ok);
    int compared = 0;
    for (const auto &[pair, unit] : py.decode.at("cp932")) {
        uint8_t lead = pair >> 8, trail = pair & 0xFF;
        bool isLead = (lead >= 0x81 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xFC);
        if (!isLead || trail < 0x40 || trail > 0xFC || trail == 0x7F)
            continue;
        Units want = unit >= 0 ? Units(1, static_cast<char16_t>(unit)) : Units(u"\uFFFD");
        ASSERT_EQ(want, Decode(kSjis, {lead, trail})) << std::hex << pair;
        ++compared;
    }
    EXPECT_GT(compared, 11000);
    // Encoding: where python's code decodes back to the same character, ours must be that code, except that
    // the NEC row 13 duplicates (leads ED and EE) give way to the later IBM codes, U+0080 has no code here,
    // and the user-defined area (U+E000-U+E757) decodes but is never encoded.
    for (const auto &[unit, hex] : py.encode.at("cp932")) {
        if (hex == "-" || unit == 0x80 || (unit >= 0xE000 && unit <= 0xE757))
            continue;
        Bytes code;
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            code.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        if (Decode(kSjis, code) != Units(1, static_cast<char16_t>(unit)))
            continue; // python's best-fit mapping, not a real code
        Bytes ours = Encode(kSjis, Units(1, static_cast<char16_t>(unit)));
        if (code[0] == 0xED || code[0] == 0xEE) {
            EXPECT_GE(ours[0], 0xFA) << std::hex << unit;
            continue;
        }
        ASSERT_EQ(hex, HexOf(ours)) << std::hex << unit;
    }
}

TEST(VCodePagePeerTest, Big5AgreesWithPythonHkscs) {
    const PythonTables &py = Python();
    ASSERT_TRUE(py.ok);
    // Rows where the index used here differs from python's HKSCS-2004 codec on purpose: the index's choices
    // for these symbols. Characters outside the BMP decode to U+FFFD here, and codes newer than HKSCS-2004
    // are unknown to python.
    const std::set<uint32_t> indexRows = {0xA145, 0xA14E, 0xA1C2, 0xA1E3, 0xA1F2, 0xA1F3,
                                          0xA241, 0xA242, 0xA244, 0xA246, 0xA247};
    int compared = 0;
    for (const auto &[pair, unit] : py.decode.at("big5hkscs")) {
        uint8_t lead = pair >> 8, trail = pair & 0xFF;
        bool trailOk = (trail >= 0x40 && trail <= 0x7E) || (trail >= 0xA1 && trail <= 0xFE);
        if (lead < 0x81 || lead > 0xFE || !trailOk || indexRows.count(pair) || unit == -1 || unit == -2)
            continue;
        Units want = unit > 0xFFFF ? Units(u"\uFFFD") : Units(1, static_cast<char16_t>(unit));
        ASSERT_EQ(want, Decode(kBig5, {lead, trail})) << std::hex << pair;
        ++compared;
    }
    EXPECT_GT(compared, 17000);
    // Encoding the non-HKSCS codes (leads A1 and above): where python's code decodes back to the same
    // character, ours must agree, apart from the index rows above and characters listed twice in the index,
    // which take their first code here where python may take the other one. The six that take their last
    // code here (U+2550, U+255E, U+2561, U+256A, U+5341, U+5345) agree with python's.
    for (const auto &[unit, hex] : py.encode.at("big5hkscs")) {
        if (hex.size() != 4)
            continue;
        uint32_t code = static_cast<uint32_t>(std::stoul(hex, nullptr, 16));
        if (code < 0xA140 || indexRows.count(code))
            continue;
        Bytes bytes = {static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code & 0xFF)};
        if (Decode(kBig5, bytes) != Units(1, static_cast<char16_t>(unit)))
            continue;
        Bytes ours = Encode(kBig5, Units(1, static_cast<char16_t>(unit)));
        if (HexOf(ours) != hex && ours.size() == 2 &&
            Decode(kBig5, ours) == Units(1, static_cast<char16_t>(unit)) &&
            (ours[0] << 8 | ours[1]) < static_cast<int>(code))
            continue;
        ASSERT_EQ(hex, HexOf(ours)) << std::hex << unit;
    }
}

} // namespace
