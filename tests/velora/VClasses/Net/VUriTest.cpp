// URI references, IDNA and IP literals: RFC 3986 section 5.4 and 5.2.4 examples, RFC 3492 section 7.1 samples,
// and differentials against python3's punycode, idna and ipaddress modules, glibc's inet_pton and idn2.
#include "velora/VClasses/Net/VIdna.h"
#include "velora/VClasses/Net/VIpLiteral.h"
#include "velora/VClasses/Net/VUri.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <stdio.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

namespace {

// UriScratchDir is a fresh folder under the temporary folder, removed with its files.
struct UriScratchDir {
    // Empty when mkdtemp failed, which also keeps the destructor from running its remove command.
    std::string path;
    UriScratchDir() {
        // A writable array, since mkdtemp replaces the six X characters in place with the name it
        // made.
        char pattern[] = "/tmp/velora-uri-XXXXXX";
        if (mkdtemp(pattern))
            path = pattern;
    }
    ~UriScratchDir() {
        if (!path.empty())
            std::system(("rm -rf '" + path + "'").c_str());
    }
    // Write stores |text| as |name| in the folder and returns its path.
    std::string Write(const char *name, const std::string &text) const {
        std::string file = path + "/" + name;
        FILE *f = fopen(file.c_str(), "w");
        // The path is returned even when the open fails; the reading command then prints nothing,
        // and the callers notice through their line counts.
        if (f) {
            fputs(text.c_str(), f);
            // Closing flushes the text to the file, which must happen before another process reads
            // it.
            fclose(f);
        }
        return file;
    }
};

// RunCapture runs a shell command and returns its standard output.
std::string RunCapture(const std::string &command) {
    std::string out;
    FILE *pipe = popen(command.c_str(), "r");
    // A pipe that cannot be opened looks like a command without output.
    if (!pipe)
        return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        out.append(buffer, n);
    // The exit status is dropped, so a failing command shows just as missing output. Callers
    // therefore compare the number of lines before they index into them.
    pclose(pipe);
    return out;
}

// Splits at newlines and keeps empty lines, so that line i still belongs to input i. "a\n\nb\n"
// gives "a", "" and "b": the final newline adds no further line.
std::vector<std::string> SplitLines(const std::string &text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // A last line without a newline runs to the end of the text; start then passes the size
        // and the loop ends.
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Utf8 encodes code points as UTF-8.
std::string Utf8(const std::vector<uint32_t> &points) {
    std::string out;
    for (uint32_t cp : points) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | cp >> 6);
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | cp >> 12);
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | cp >> 18);
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

} // namespace

TEST(VUriTest, ResolvesEveryExampleOfRfc3986Section54) {
    const char *base = "http://a/b/c/d;p?q";
    // Pairs of a reference and its expected result. For "../../../g" the base path loses its last
    // segment and gives /b/c/../../../g; two steps up use up c and b, the third finds nothing to
    // remove, and /g is left. Dot segments count in the path alone, so "g?y/../x" keeps its query
    // as written. "http:g" has a scheme and is thus taken as absolute, even though the base has
    // the same scheme.
    const char *cases[][2] = {
        // 5.4.1 normal examples
        {"g:h", "g:h"}, {"g", "http://a/b/c/g"}, {"./g", "http://a/b/c/g"}, {"g/", "http://a/b/c/g/"},
        {"/g", "http://a/g"}, {"//g", "http://g"}, {"?y", "http://a/b/c/d;p?y"}, {"g?y", "http://a/b/c/g?y"},
        {"#s", "http://a/b/c/d;p?q#s"}, {"g#s", "http://a/b/c/g#s"}, {"g?y#s", "http://a/b/c/g?y#s"},
        {";x", "http://a/b/c/;x"}, {"g;x", "http://a/b/c/g;x"}, {"g;x?y#s", "http://a/b/c/g;x?y#s"},
        {"", "http://a/b/c/d;p?q"}, {".", "http://a/b/c/"}, {"./", "http://a/b/c/"}, {"..", "http://a/b/"},
        {"../", "http://a/b/"}, {"../g", "http://a/b/g"}, {"../..", "http://a/"}, {"../../", "http://a/"},
        {"../../g", "http://a/g"},
        // 5.4.2 abnormal examples (strict parser)
        {"../../../g", "http://a/g"}, {"../../../../g", "http://a/g"}, {"/./g", "http://a/g"},
        {"/../g", "http://a/g"}, {"g.", "http://a/b/c/g."}, {".g", "http://a/b/c/.g"}, {"g..", "http://a/b/c/g.."},
        {"..g", "http://a/b/c/..g"}, {"./../g", "http://a/b/g"}, {"./g/.", "http://a/b/c/g/"},
        {"g/./h", "http://a/b/c/g/h"}, {"g/../h", "http://a/b/c/h"}, {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
        {"g;x=1/../y", "http://a/b/c/y"}, {"g?y/./x", "http://a/b/c/g?y/./x"},
        {"g?y/../x", "http://a/b/c/g?y/../x"}, {"g#s/./x", "http://a/b/c/g#s/./x"},
        {"g#s/../x", "http://a/b/c/g#s/../x"}, {"http:g", "http:g"},
    };
    for (const auto &c : cases)
        EXPECT_STREQ(VUriResolve(base, c[0]).CStr(), c[1]) << c[0];
    // Without a base the reference comes back unchanged; without a reference the base does, as for
    // the empty reference in the table.
    EXPECT_STREQ(VUriResolve(nullptr, "g").CStr(), "g");
    EXPECT_STREQ(VUriResolve(base, nullptr).CStr(), base);
    EXPECT_STREQ(VUriResolve("http://a", "g").CStr(), "http://a/g") << "an authority with an empty path merges as /";
}

TEST(VUriTest, RemovesDotSegmentsAndSplitsAsThePartSays) {
    // The "." goes away and the two ".." take c and b with them, which leaves /a/g. The next case
    // shows the same on a path without a leading slash.
    EXPECT_STREQ(VUriRemoveDotSegments("/a/b/c/./../../g").CStr(), "/a/g");
    EXPECT_STREQ(VUriRemoveDotSegments("mid/content=5/../6").CStr(), "mid/6");
    EXPECT_STREQ(VUriRemoveDotSegments(nullptr).CStr(), "");
    // The has flags tell an absent part from an empty one, which the strings cannot: "?" has a
    // query that is empty, "http:" has none. A scheme needs no flag, as it cannot be empty. "1a:b"
    // is all path because a scheme starts with a letter. In the last row the first "?" and the
    // first "#" split the text, later ones belong to the part they stand in, and %41 is not
    // decoded.
    struct Case {
        const char *text, *scheme, *authority, *path, *query, *fragment;
        int hasAuthority, hasQuery, hasFragment;
    } cases[] = {
        {"a:b", "a", "", "b", "", "", 0, 0, 0},
        {"abc", "", "", "abc", "", "", 0, 0, 0},
        {"1a:b", "", "", "1a:b", "", "", 0, 0, 0},
        {"//h/p?q#f", "", "h", "/p", "q", "f", 1, 1, 1},
        {"http:", "http", "", "", "", "", 0, 0, 0},
        {"?", "", "", "", "", "", 0, 1, 0},
        {"http://h", "http", "h", "", "", "", 1, 0, 0},
        {"x:/", "x", "", "/", "", "", 0, 0, 0},
        {"h://u@[::1]:8/%41?a?b#c#d", "h", "u@[::1]:8", "/%41", "a?b", "c#d", 1, 1, 1},
    };
    for (const Case &c : cases) {
        VUriParts parts;
        // Parsing has to succeed before the parts mean anything, so a failure ends the test here.
        ASSERT_TRUE(VUriParse(c.text, &parts));
        EXPECT_STREQ(parts.scheme.CStr(), c.scheme) << c.text;
        EXPECT_STREQ(parts.authority.CStr(), c.authority) << c.text;
        EXPECT_STREQ(parts.path.CStr(), c.path) << c.text;
        EXPECT_STREQ(parts.query.CStr(), c.query) << c.text;
        EXPECT_STREQ(parts.fragment.CStr(), c.fragment) << c.text;
        EXPECT_EQ(parts.hasAuthority, c.hasAuthority) << c.text;
        EXPECT_EQ(parts.hasQuery, c.hasQuery) << c.text;
        EXPECT_EQ(parts.hasFragment, c.hasFragment) << c.text;
        // This holds only if the flags are honoured: without hasQuery, "?" would come back as an
        // empty string.
        EXPECT_STREQ(VUriRecompose(parts).CStr(), c.text) << "recomposition gives the text back";
    }
    VUriParts parts;
    EXPECT_FALSE(VUriParse(nullptr, &parts));
}

TEST(VIdnaTest, EncodesTheSamplesOfRfc3492Section71) {
    // The input is given as code points, so these samples test the Punycode step alone, without
    // UTF-8 decoding or the "xn--" prefix.
    struct Sample {
        const char *name;
        std::vector<uint32_t> points;
        const char *punycode;
    } samples[] = {
        {"A Arabic", {0x0644, 0x064A, 0x0647, 0x0645, 0x0627, 0x0628, 0x062A, 0x0643, 0x0644, 0x0645, 0x0648, 0x0634, 0x0639, 0x0631, 0x0628, 0x064A, 0x061F}, "egbpdaj6bu4bxfgehfvwxn"},
        {"B Chinese simplified", {0x4ED6, 0x4EEC, 0x4E3A, 0x4EC0, 0x4E48, 0x4E0D, 0x8BF4, 0x4E2D, 0x6587}, "ihqwcrb4cv8a8dqg056pqjye"},
        {"C Chinese traditional", {0x4ED6, 0x5011, 0x7232, 0x4EC0, 0x9EBD, 0x4E0D, 0x8AAA, 0x4E2D, 0x6587}, "ihqwctvzc91f659drss3x8bo0yb"},
        {"D Czech", {0x0050, 0x0072, 0x006F, 0x010D, 0x0070, 0x0072, 0x006F, 0x0073, 0x0074, 0x011B, 0x006E, 0x0065, 0x006D, 0x006C, 0x0075, 0x0076, 0x00ED, 0x010D, 0x0065, 0x0073, 0x006B, 0x0079}, "Proprostnemluvesky-uyb24dma41a"},
        {"E Hebrew", {0x05DC, 0x05DE, 0x05D4, 0x05D4, 0x05DD, 0x05E4, 0x05E9, 0x05D5, 0x05D8, 0x05DC, 0x05D0, 0x05DE, 0x05D3, 0x05D1, 0x05E8, 0x05D9, 0x05DD, 0x05E2, 0x05D1, 0x05E8, 0x05D9, 0x05EA}, "4dbcagdahymbxekheh6e0a7fei0b"},
        {"F Hindi", {0x092F, 0x0939, 0x0932, 0x094B, 0x0917, 0x0939, 0x093F, 0x0928, 0x094D, 0x0926, 0x0940, 0x0915, 0x094D, 0x092F, 0x094B, 0x0902, 0x0928, 0x0939, 0x0940, 0x0902, 0x092C, 0x094B, 0x0932, 0x0938, 0x0915, 0x0924, 0x0947, 0x0939, 0x0948, 0x0902}, "i1baa7eci9glrd9b2ae1bj0hfcgg6iyaf8o0a1dig0cd"},
        {"G Japanese", {0x306A, 0x305C, 0x307F, 0x3093, 0x306A, 0x65E5, 0x672C, 0x8A9E, 0x3092, 0x8A71, 0x3057, 0x3066, 0x304F, 0x308C, 0x306A, 0x3044, 0x306E, 0x304B}, "n8jok5ay5dzabd5bym9f0cm5685rrjetr6pdxa"},
        {"H Korean", {0xC138, 0xACC4, 0xC758, 0xBAA8, 0xB4E0, 0xC0AC, 0xB78C, 0xB4E4, 0xC774, 0xD55C, 0xAD6D, 0xC5B4, 0xB97C, 0xC774, 0xD574, 0xD55C, 0xB2E4, 0xBA74, 0xC5BC, 0xB9C8, 0xB098, 0xC88B, 0xC744, 0xAE4C}, "989aomsvi5e83db1d2a355cv1e0vak1dwrv93d5xbh15a0dt30a5jpsd879ccm6fea98c"},
        {"I Russian", {0x043F, 0x043E, 0x0447, 0x0435, 0x043C, 0x0443, 0x0436, 0x0435, 0x043E, 0x043D, 0x0438, 0x043D, 0x0435, 0x0433, 0x043E, 0x0432, 0x043E, 0x0440, 0x044F, 0x0442, 0x043F, 0x043E, 0x0440, 0x0443, 0x0441, 0x0441, 0x043A, 0x0438}, "b1abfaaepdrnnbgefbadotcwatmq2g4l"},
        {"J Spanish", {0x0050, 0x006F, 0x0072, 0x0071, 0x0075, 0x00E9, 0x006E, 0x006F, 0x0070, 0x0075, 0x0065, 0x0064, 0x0065, 0x006E, 0x0073, 0x0069, 0x006D, 0x0070, 0x006C, 0x0065, 0x006D, 0x0065, 0x006E, 0x0074, 0x0065, 0x0068, 0x0061, 0x0062, 0x006C, 0x0061, 0x0072, 0x0065, 0x006E, 0x0045, 0x0073, 0x0070, 0x0061, 0x00F1, 0x006F, 0x006C}, "PorqunopuedensimplementehablarenEspaol-fmd56a"},
        {"K Vietnamese", {0x0054, 0x1EA1, 0x0069, 0x0073, 0x0061, 0x006F, 0x0068, 0x1ECD, 0x006B, 0x0068, 0x00F4, 0x006E, 0x0067, 0x0074, 0x0068, 0x1EC3, 0x0063, 0x0068, 0x1EC9, 0x006E, 0x00F3, 0x0069, 0x0074, 0x0069, 0x1EBF, 0x006E, 0x0067, 0x0056, 0x0069, 0x1EC7, 0x0074}, "TisaohkhngthchnitingVit-kjcr8268qyxafd2f1b9g"},
        {"L", {0x0033, 0x5E74, 0x0042, 0x7D44, 0x91D1, 0x516B, 0x5148, 0x751F}, "3B-ww4c5e180e575a65lsy2b"},
        {"M", {0x5B89, 0x5BA4, 0x5948, 0x7F8E, 0x6075, 0x002D, 0x0077, 0x0069, 0x0074, 0x0068, 0x002D, 0x0053, 0x0055, 0x0050, 0x0045, 0x0052, 0x002D, 0x004D, 0x004F, 0x004E, 0x004B, 0x0045, 0x0059, 0x0053}, "-with-SUPER-MONKEYS-pc58ag80a8qai00g7n9n"},
        {"N", {0x0048, 0x0065, 0x006C, 0x006C, 0x006F, 0x002D, 0x0041, 0x006E, 0x006F, 0x0074, 0x0068, 0x0065, 0x0072, 0x002D, 0x0057, 0x0061, 0x0079, 0x002D, 0x305D, 0x308C, 0x305E, 0x308C, 0x306E, 0x5834, 0x6240}, "Hello-Another-Way--fc4qua05auwb3674vfr0b"},
        {"O", {0x3072, 0x3068, 0x3064, 0x5C4B, 0x6839, 0x306E, 0x4E0B, 0x0032}, "2-u9tlzr9756bt3uc0v"},
        {"P", {0x004D, 0x0061, 0x006A, 0x0069, 0x3067, 0x004B, 0x006F, 0x0069, 0x3059, 0x308B, 0x0035, 0x79D2, 0x524D}, "MajiKoi5-783gue6qz075azm5e"},
        {"Q", {0x30D1, 0x30D5, 0x30A3, 0x30FC, 0x0064, 0x0065, 0x30EB, 0x30F3, 0x30D0}, "de-jg4avhby1noc0d"},
        {"R", {0x305D, 0x306E, 0x30B9, 0x30D4, 0x30FC, 0x30C9, 0x3067}, "d9juau41awczczp"},
        {"S", {0x002D, 0x003E, 0x0020, 0x0024, 0x0031, 0x002E, 0x0030, 0x0030, 0x0020, 0x003C, 0x002D}, "-> $1.00 <--"},
    };
    for (const Sample &s : samples) {
        VStringA encoded = VPunycodeEncode(s.points.data(), static_cast<int>(s.points.size()));
        // The RFC prints some samples with capitals in the encoded part; the encoder writes small letters there
        // and copies the basic code points as they are, so compare the encoded part without case.
        EXPECT_EQ(strcasecmp(encoded.CStr(), s.punycode), 0) << s.name << ": " << encoded.CStr();
        // Collects the ASCII code points in their order, which Punycode puts at the front of its
        // output. In sample L they are 3 and B, and the output starts with "3B-".
        std::string basic;
        for (uint32_t cp : s.points)
            if (cp < 0x80)
                basic += static_cast<char>(cp);
        // Compared with case, which the check above ignores: capitals among the basic code points
        // must survive.
        EXPECT_EQ(strncmp(encoded.CStr(), basic.c_str(), basic.size()), 0) << s.name << ": basic code points kept";
    }
    // A surrogate is not a character of its own, and 0x110000 is the first value past the Unicode
    // range; both are refused with an empty string.
    uint32_t surrogate = 0xD800;
    EXPECT_TRUE(VPunycodeEncode(&surrogate, 1).IsEmpty());
    uint32_t beyond = 0x110000;
    EXPECT_TRUE(VPunycodeEncode(&beyond, 1).IsEmpty());
}

TEST(VIdnaPeerTest, PunycodeMatchesPython3OnRandomLabels) {
    // A fixed seed, so a failing label index can be looked at again in another run.
    std::mt19937 random(20261215);
    std::vector<std::vector<uint32_t>> labels;
    std::string input;
    for (int i = 0; i < 300; ++i) {
        std::vector<uint32_t> label;
        // From 1 to 20 code points; an empty label would give an empty line, which the script
        // cannot turn into numbers.
        int length = 1 + static_cast<int>(random() % 20);
        for (int j = 0; j < length; ++j) {
            // A quarter each of lower-case ASCII, 0xA0 to 0x79F, 0x3040 to 0x903F, and 0x10000 to
            // 0x2FFFF. None of the ranges touches the surrogates, so the encoder has no reason to
            // refuse a label. The mixture makes it handle both small and large gaps between code
            // points.
            uint32_t pick = random() % 4;
            uint32_t cp = pick == 0 ? 'a' + random() % 26
                          : pick == 1 ? 0xA0 + random() % 0x700
                          : pick == 2 ? 0x3040 + random() % 0x6000
                                      : 0x10000 + random() % 0x20000;
            label.push_back(cp);
        }
        labels.push_back(label);
        // Labels travel as decimal numbers, as in "97,252,", so neither the locale nor the
        // encoding of the file matters. The script strips the trailing comma.
        for (uint32_t cp : label)
            input += std::to_string(cp) + ",";
        input += "\n";
    }
    // The script goes to the shell inside double quotes, so it may hold single quotes but no
    // double quotes, dollar signs or backquotes.
    std::string script = "import sys\nfor line in sys.stdin:\n    cps=[int(x) for x in line.strip().rstrip(',').split(',')]\n"
                         "    print(''.join(map(chr,cps)).encode('punycode').decode('ascii'))\n";
    UriScratchDir scratch;
    std::string file = scratch.Write("labels.txt", input);
    std::string out = RunCapture("/usr/bin/python3 -c \"" + script + "\" < " + file);
    std::vector<std::string> expected = SplitLines(out);
    // One line per label is needed before the index can pair them; a missing python3 also ends the
    // test here.
    ASSERT_EQ(expected.size(), labels.size());
    for (size_t i = 0; i < labels.size(); ++i)
        EXPECT_STREQ(VPunycodeEncode(labels[i].data(), static_cast<int>(labels[i].size())).CStr(), expected[i].c_str())
            << "label " << i;
}

TEST(VIdnaTest, ToAsciiKeepsAsciiLabelsAndLimitsPunycode) {
    // The literal is split after \xBC because the following "c" is a hex digit and would be read
    // as part of the escape.
    EXPECT_STREQ(VIdnaToAscii("b\xC3\xBC" "cher.example").CStr(), "xn--bcher-kva.example");
    // A label that is all ASCII passes through with its capitals; nothing is folded to lower case.
    EXPECT_STREQ(VIdnaToAscii("MiXeD.Example.TEST").CStr(), "MiXeD.Example.TEST");
    // The dot at the end, which marks a fully qualified name, is kept.
    EXPECT_STREQ(VIdnaToAscii("b\xC3\xBC" "cher.example.").CStr(), "xn--bcher-kva.example.");
    // An empty name gives an empty result, and so do the refusals below: a caller has to check for
    // empty input itself to tell them apart.
    EXPECT_STREQ(VIdnaToAscii("").CStr(), "");
    // The byte 0xFF occurs nowhere in UTF-8, so the whole name is refused, not just the label it
    // is in.
    EXPECT_TRUE(VIdnaToAscii("bad\xFF.test").IsEmpty());
    EXPECT_TRUE(VIdnaToAscii("\xC0\x80.test").IsEmpty()) << "overlong form";
    EXPECT_TRUE(VIdnaToAscii("\xED\xA0\x80.test").IsEmpty()) << "encoded surrogate";
    EXPECT_TRUE(VIdnaToAscii(nullptr).IsEmpty());
    EXPECT_STREQ(VHttpHostToAscii(VStringA("")).CStr(), "");
    // One non-ASCII code point and n ASCII letters give n + 1 + 3 Punycode bytes here: 55 letters give 59.
    for (int letters : {55, 56}) {
        std::string label(static_cast<size_t>(letters), 'a');
        label += "\xC3\xBC";
        VStringA out = VIdnaToAscii(label.c_str());
        // Room for the longer case: 56 letters and one more code point make 57.
        uint32_t points[64];
        for (int i = 0; i < letters; ++i)
            points[i] = 'a';
        // The code point that the two bytes C3 BC in the label stand for, so both encoders get the
        // same text.
        points[letters] = 0xFC;
        int punycodeLength = VPunycodeEncode(points, letters + 1).GetLength();
        EXPECT_EQ(punycodeLength, letters + 4);
        // The result is empty exactly when the Punycode part is over the limit. With the four
        // bytes of "xn--", 59 bytes make 63, the most a DNS label may hold; 56 letters give 60 and
        // one byte too many.
        EXPECT_EQ(out.IsEmpty(), punycodeLength > kVIdnaMaxPunycode) << letters;
    }
    // A single label of 257 non-ASCII code points, 514 bytes in UTF-8.
    std::string tooMany;
    for (int i = 0; i < 257; ++i)
        tooMany += "\xC3\xBC";
    EXPECT_TRUE(VIdnaToAscii(tooMany.c_str()).IsEmpty());
}

TEST(VIdnaPeerTest, ToAsciiMatchesPython3IdnaAndIdn2OnLowerCaseNfcNames) {
    // Names already in lower case and NFC, where neither tool's mapping changes anything.
    const char *names[] = {"b\xC3\xBC" "cher.example", "\xE4\xBE\x8B\xE5\xAD\x90.test", "m\xC3\xBCnchen.example.org",
                           "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xBC\xD0\xB5\xD1\x80.test", "caf\xC3\xA9.example",
                           "\xE3\x81\x82\xE3\x81\x84\xE3\x81\x86.example", "plain.example"};
    std::string input;
    for (const char *name : names)
        input += std::string(name) + "\n";
    UriScratchDir scratch;
    std::string file = scratch.Write("names.txt", input);
    std::vector<std::string> python = SplitLines(RunCapture(
        "/usr/bin/python3 -c \"import sys\nfor l in sys.stdin: print(l.strip().encode('idna').decode())\" < " + file));
    // python3 is required here, and a short output ends the test before any name is paired with
    // the wrong line.
    ASSERT_EQ(python.size(), sizeof(names) / sizeof(names[0]));
    // idn2 is optional: where the shell does not find it, the names are compared with python3
    // alone.
    bool haveIdn2 = system("command -v idn2 >/dev/null 2>&1") == 0;
    std::vector<std::string> idn2 = haveIdn2 ? SplitLines(RunCapture("idn2 < " + file)) : std::vector<std::string>();
    for (size_t i = 0; i < python.size(); ++i) {
        EXPECT_STREQ(VIdnaToAscii(names[i]).CStr(), python[i].c_str()) << names[i];
        // The size check keeps the index in range if idn2 stopped early; the names it did not
        // answer are then skipped.
        if (haveIdn2 && i < idn2.size())
            EXPECT_STREQ(VIdnaToAscii(names[i]).CStr(), idn2[i].c_str()) << names[i];
    }
}

TEST(VIpLiteralTest, ParsesTheCasesOfThePart) {
    // Leading zeros do not make a part octal: "010" is 10, not 8.
    uint32_t v4 = VParseIPv4("192.168.001.010");
    uint8_t bytes[4];
    // Copying the value out as bytes shows its layout: the first part of the address lies first in
    // memory, the order in_addr uses.
    memcpy(bytes, &v4, 4);
    EXPECT_EQ(bytes[0], 192);
    EXPECT_EQ(bytes[1], 168);
    EXPECT_EQ(bytes[2], 1);
    EXPECT_EQ(bytes[3], 10);
    for (const char *bad : {"256.1.1.1", "1.2.3", "1.2.3.4.5", "1.2.3.0256", "1.2.3.4 ", "", "1..2.3", "a.b.c.d"}) {
        // Zero means refused, but it is also the value of 0.0.0.0. VIsIPv4Literal tells the two
        // apart, as the checks after the loop show.
        EXPECT_EQ(VParseIPv4(bad), 0u) << bad;
        EXPECT_FALSE(VIsIPv4Literal(bad)) << bad;
    }
    EXPECT_EQ(VParseIPv4("0.0.0.0"), 0u);
    EXPECT_TRUE(VIsIPv4Literal("0.0.0.0"));

    // The expected value is all 16 bytes in hex. "1:2:3:4:5:6:7::" is accepted because "::" can
    // stand for one zero group, while eight groups followed by "::" leave it nothing to stand for.
    // A zone is dropped from the result, but "%" with nothing after it is refused, as are the
    // brackets of a URL and a group of five digits.
    struct Case {
        const char *text;
        const char *hex; // null: refused
    } cases[] = {
        {"::", "00000000000000000000000000000000"},
        {"::1", "00000000000000000000000000000001"},
        {"::ffff:1.2.3.4", "00000000000000000000ffff01020304"},
        {"1:2:3:4:5:6:7:8", "00010002000300040005000600070008"},
        {"fe80::1%eth0", "fe800000000000000000000000000001"},
        {"ABCD::ef", "abcd00000000000000000000000000ef"},
        {"1:2:3:4:5:6:7:8:9", nullptr},
        {"1::2::3", nullptr},
        {"1:2:3:4:5:6:7:8::", nullptr},
        {"12345::", nullptr},
        {":1::", nullptr},
        {"::1%", nullptr},
        {"1:2:3:4:5:6:7::", "00010002000300040005000600070000"},
        {"[::1]", nullptr},
        {"1:", nullptr},
        {"", nullptr},
    };
    for (const Case &c : cases) {
        VBuffer out = VParseIPv6(c.text);
        if (!c.hex) {
            // A refused text gives an empty buffer, so the size alone tells success from failure.
            EXPECT_EQ(out.GetSize(), 0) << c.text;
            EXPECT_FALSE(VIsIPv6Literal(c.text)) << c.text;
            continue;
        }
        // Stops here on a wrong size, since the loop below reads 16 bytes.
        ASSERT_EQ(out.GetSize(), 16) << c.text;
        // 32 digits and a terminator. Each snprintf writes two digits and a terminator that the
        // next one overwrites.
        char hex[33];
        for (int i = 0; i < 16; ++i)
            snprintf(hex + 2 * i, 3, "%02x", out.Data()[i]);
        EXPECT_STREQ(hex, c.hex) << c.text;
    }
}

TEST(VIpLiteralPeerTest, AgreesWithInetPtonAndPythonIpaddressOnAGeneratedTable) {
    // A generated table of forms; the intended differences: leading zeros in IPv4 parts are accepted (both
    // oracles refuse them), and an IPv6 zone after "%" is accepted and dropped (inet_pton refuses it).
    std::mt19937 random(7);
    // Forms the random part rarely or never makes. Six groups and an IPv4 tail fill the eight
    // groups exactly, seven and a tail are one too many, and "1:::2" has a colon too many.
    std::vector<std::string> texts = {"1.2.3.4", "255.255.255.255", "01.2.3.4", "1.2.3.256", "::", "::1", "1::",
                                      "1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8:9", "::ffff:10.0.0.1", "1:2:3:4:5:6:1.2.3.4",
                                      "1:2:3:4:5:6:7:1.2.3.4", "::1.2.3", "g::1", "1:::2", "fe80::1", "0:0::0:0"};
    for (int i = 0; i < 400; ++i) {
        std::string t;
        // From 1 to 9 groups, so that short, exact and too long addresses occur. A single group
        // has no colon and is later judged as IPv4, which it fails.
        int groups = 1 + static_cast<int>(random() % 9);
        bool doubleColon = random() % 2;
        for (int g = 0; g < groups; ++g) {
            // At most one "::" goes in, before the middle group: five groups give a:b::c:d:e. With
            // eight groups it leaves nothing to stand for, which the parsers have to refuse.
            if (g)
                t += (doubleColon && g == groups / 2) ? "::" : ":";
            char part[8];
            // Half of the groups are drawn from the full 16 bits and half from below 0x20, so the
            // number of digits varies; no group has leading zeros.
            snprintf(part, sizeof(part), "%x", static_cast<unsigned>(random() % (random() % 2 ? 0x10000 : 0x20)));
            t += part;
        }
        texts.push_back(t);
        char v4[32];
        // The first part goes up to 299, so some addresses are out of range and must be refused;
        // the other three stay within 255.
        snprintf(v4, sizeof(v4), "%u.%u.%u.%u", static_cast<unsigned>(random() % 300), static_cast<unsigned>(random() % 256),
                 static_cast<unsigned>(random() % 256), static_cast<unsigned>(random() % 256));
        texts.push_back(v4);
    }
    std::string input;
    for (const std::string &t : texts)
        input += t + "\n";
    UriScratchDir scratch;
    std::string file = scratch.Write("literals.txt", input);
    // Prints the packed address in hex, or "-" for a refused text, so each input has exactly one
    // line. The form of the line matches what ours holds below.
    std::vector<std::string> python = SplitLines(RunCapture(
        "/usr/bin/python3 -c \"import sys, ipaddress\nfor l in sys.stdin:\n  t=l.strip()\n  try: print(ipaddress.ip_address(t).packed.hex())\n  except ValueError: print('-')\" < " +
        file));
    ASSERT_EQ(python.size(), texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
        const char *t = texts[i].c_str();
        // A colon decides which parser is asked, for our code and for inet_pton alike.
        bool isV4Form = strchr(t, ':') == nullptr;
        uint8_t system[16];
        // inet_pton returns 1 for success alone; 0 means a malformed text.
        bool systemOk = inet_pton(isV4Form ? AF_INET : AF_INET6, t, system) == 1;
        // Stays "-" when the text is refused, the same mark the script prints.
        std::string ours = "-";
        if (isV4Form && VIsIPv4Literal(t)) {
            uint32_t v = VParseIPv4(t);
            char hex[9];
            snprintf(hex, sizeof(hex), "%02x%02x%02x%02x", v & 255, (v >> 8) & 255, (v >> 16) & 255, v >> 24);
            ours = hex;
        } else if (!isV4Form) {
            VBuffer b = VParseIPv6(t);
            // Any other size means refused and leaves the mark in place.
            if (b.GetSize() == 16) {
                char hex[33];
                for (int j = 0; j < 16; ++j)
                    snprintf(hex + 2 * j, 3, "%02x", b.Data()[j]);
                ours = hex;
            }
        }
        bool leadingZero = isV4Form && (t[0] == '0' && isdigit(t[1]) ? true : strstr(t, ".0") && isdigit(strstr(t, ".0")[2]));
        if (leadingZero)
            continue; // intended difference
        // With python3 the bytes themselves are compared; with inet_pton, on the next line, just
        // whether the text is accepted.
        EXPECT_EQ(ours, python[i]) << t;
        EXPECT_EQ(ours != "-", systemOk) << t;
    }
    // Checked apart from the table, where the comparison with inet_pton would fail for it.
    EXPECT_TRUE(VIsIPv6Literal("fe80::1%3")) << "a zone is accepted and dropped";
}
