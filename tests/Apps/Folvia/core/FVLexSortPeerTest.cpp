// The byte-order sort against LC_ALL=C sort -s (a stable sort of the bytes, so equal lines keep their order as
// ours do) on a generated file large enough to be shared among threads: log lines, indented source lines,
// lines with a 120-byte shared prefix, a few lines of 50,000 bytes and bytes past 0x7F. The text holds no NUL
// and none of [\]^_` , the bytes between the two letter cases, so sort -f (which folds to upper case) and our
// folding to lower case order alike.
#include "Apps/Folvia/core/FVLexSort.h"

#include "PythonPeer.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

std::string RandomWord(std::mt19937 &rng) {
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.:;(){}=+-*/\xC3\xA9";
    std::string word;
    for (int k = 1 + (int)(rng() % 10); k > 0; --k)
        word += kLetters[rng() % (sizeof(kLetters) - 1)];
    return word;
}

std::string GeneratedLine(std::mt19937 &rng, int i) {
    switch (i % 5) {
    case 0: {
        char line[120];
        const uint32_t a = rng(), b = rng();
        snprintf(line, sizeof line, "%s %s user=%u request=%08x took %u ms", a % 2 ? "INFO" : "Info",
                 b % 3 ? "http" : "db.pool", a % 20000, b, a % 997);
        return line;
    }
    case 1: {
        std::string line(4 * (rng() % 4), ' ');
        for (int k = (int)(rng() % 6); k > 0; --k)
            line += RandomWord(rng) + " ";
        return line;
    }
    case 2:
        return std::string(120, 'p') + RandomWord(rng);
    default:
        return i % 20000 == 3 ? std::string(50000, 'L') + RandomWord(rng) : RandomWord(rng);
    }
}

TEST(FVLexSortPeerTest, AgreesWithStableCSortOnAGeneratedFile) {
    std::mt19937 rng(515);
    std::string text;
    std::vector<FVLexSortLine> lines;
    for (int i = 0; i < 150000; ++i) {
        const std::string line = GeneratedLine(rng, i);
        lines.push_back(FVLexSortLine{int32_t(text.size()), int32_t(line.size())});
        text += line + "\n";
    }
    struct Mode {
        bool caseSensitive, descending;
        const char *command;
    } modes[] = {
        {true, false, "LC_ALL=C sort -s"},
        {true, true, "LC_ALL=C sort -s -r"},
        {false, false, "LC_ALL=C sort -s -f"},
        {false, true, "LC_ALL=C sort -s -f -r"},
    };
    for (const Mode &mode : modes) {
        std::vector<int32_t> order(lines.size());
        ASSERT_TRUE(FVLexSortOrder(reinterpret_cast<const unsigned char *>(text.data()), int64_t(text.size()),
                                   lines.data(), int32_t(lines.size()), mode.caseSensitive, mode.descending,
                                   order.data()));
        std::string sorted;
        sorted.reserve(text.size());
        for (int32_t line : order)
            sorted.append(text, (size_t)lines[line].start, (size_t)lines[line].keyLength + 1);
        EXPECT_TRUE(sorted == peer::RunCommand(mode.command, text)) << mode.command;
    }
}

} // namespace
