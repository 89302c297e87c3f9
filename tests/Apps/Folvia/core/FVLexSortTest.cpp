// The byte-order sort of many lines against a plain stable sort of the same lines on their comparable bytes
// (up to a NUL, A-Z folded when case does not count), in both directions and both case modes, over inputs
// shaped to reach each of its ways of ordering: small and large groups, lines that end inside and exactly at
// the eight-byte steps, long and very long shared prefixes, bytes next to the letters and past 0x7F,
// duplicates, and inputs large enough to be shared among threads.
#include "Apps/Folvia/core/FVLexSort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace {

// Lines is a text and where its lines lie, each cut at its first NUL as the sort's callers cut them.
struct Lines {
    std::string text;
    std::vector<FVLexSortLine> spans;

    void Add(const std::string &line) {
        spans.push_back(FVLexSortLine{int32_t(text.size()), int32_t(strnlen(line.data(), line.size()))});
        text += line;
        text += '\n';
    }
};

std::string Comparable(const Lines &lines, size_t i, bool caseSensitive) {
    std::string bytes = lines.text.substr((size_t)lines.spans[i].start, (size_t)lines.spans[i].keyLength);
    if (!caseSensitive) {
        for (char &c : bytes)
            c = (c >= 'A' && c <= 'Z') ? char(c + 32) : c;
    }
    return bytes;
}

// ReferenceOrder is std::stable_sort on the comparable bytes (std::string compares them as unsigned bytes).
std::vector<int32_t> ReferenceOrder(const Lines &lines, bool caseSensitive, bool descending) {
    std::vector<std::string> keys;
    for (size_t i = 0; i < lines.spans.size(); ++i)
        keys.push_back(Comparable(lines, i, caseSensitive));
    std::vector<int32_t> order(lines.spans.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](int32_t a, int32_t b) { return descending ? keys[b] < keys[a] : keys[a] < keys[b]; });
    return order;
}

// FirstDifference returns the first place where the two orders differ, or -1.
long FirstDifference(const std::vector<int32_t> &a, const std::vector<int32_t> &b) {
    if (a.size() != b.size())
        return 0;
    const auto differ = std::mismatch(a.begin(), a.end(), b.begin());
    return differ.first == a.end() ? -1 : long(differ.first - a.begin());
}

// ExpectSortsLikeReference checks every mode, on the text as made and without its final line end (so the
// last line's bytes end the text).
void ExpectSortsLikeReference(Lines lines, const char *name) {
    for (bool trailingNewline : {true, false}) {
        if (!trailingNewline && !lines.text.empty())
            lines.text.pop_back();
        for (bool caseSensitive : {true, false}) {
            for (bool descending : {false, true}) {
                std::vector<int32_t> order(lines.spans.size(), -1);
                ASSERT_TRUE(FVLexSortOrder(reinterpret_cast<const unsigned char *>(lines.text.data()),
                                           int64_t(lines.text.size()), lines.spans.data(),
                                           int32_t(lines.spans.size()), caseSensitive, descending, order.data()));
                EXPECT_EQ(FirstDifference(order, ReferenceOrder(lines, caseSensitive, descending)), -1)
                    << name << ": case sensitive " << caseSensitive << ", descending " << descending
                    << ", final line end " << trailingNewline;
            }
        }
    }
}

// Pieces lines are made of: letters of both cases, the bytes just outside A-Z and a-z, bytes past 0x7F
// (0xC1 and 0xDA are A and Z with the high bit set, which must not fold), a NUL with bytes after it that do
// not count, and runs of seven, eight and nine bytes that end a line just inside, at and past a step.
const std::string kPieces[] = {"a",         "A",        "b",         "Z",          "z",       "@",
                               "[",         "`",        "{",         "\xC1",       "\xDA",    "\xE1",
                               "\xFF",      "\x80",     "abcdefg",   "abcdefgh",   "ABCDEFGH", "abcdefghi",
                               std::string("\0q", 2), std::string("\0Q", 2), " ", "0"};

std::string RandomPieces(std::mt19937 &rng, int maxPieces) {
    std::string line;
    for (int k = (int)(rng() % (maxPieces + 1)); k > 0; --k)
        line += kPieces[rng() % (sizeof(kPieces) / sizeof(kPieces[0]))];
    return line;
}

Lines FewPieceLines(std::mt19937 &rng) {
    Lines lines;
    for (int i = 2 + (int)(rng() % 40); i > 0; --i)
        lines.Add(RandomPieces(rng, 4));
    return lines;
}

Lines ManyPieceLines(std::mt19937 &rng) {
    Lines lines;
    for (int i = 0; i < 4000; ++i)
        lines.Add(RandomPieces(rng, 5));
    return lines;
}

// SharedPrefixLines share stems of 7 to 300 bytes (in two case spellings), some differing from the common
// stem in one byte far in, then end in a few pieces: groups tie step after step and split late.
Lines SharedPrefixLines(std::mt19937 &rng) {
    const std::string base = "The quick brown fox jumps over the lazy dog; 0123456789 ";
    std::string stemBytes;
    while (stemBytes.size() < 300)
        stemBytes += base;
    Lines lines;
    const int lengths[] = {0, 7, 8, 9, 16, 23, 24, 100, 101, 150, 300};
    for (int i = 0; i < 3000; ++i) {
        std::string stem = stemBytes.substr(0, (size_t)lengths[rng() % 11]);
        if (rng() % 3 == 0) {
            for (char &c : stem)
                c = (c >= 'a' && c <= 'z') ? char(c - 32) : c;
        }
        if (stem.size() > 130 && rng() % 4 == 0)
            stem[120 + rng() % 10] = 'x';
        lines.Add(stem + RandomPieces(rng, 3));
    }
    return lines;
}

// LongLines are 40 lines of 20,000 bytes that are identical, differ in one byte anywhere, or are cut short
// anywhere, among short lines.
Lines LongLines(std::mt19937 &rng) {
    const std::string body(20000, 'm');
    Lines lines;
    for (int i = 0; i < 120; ++i) {
        if (i % 3 != 0) {
            lines.Add(RandomPieces(rng, 3));
            continue;
        }
        std::string line = body;
        switch (rng() % 4) {
        case 0:
            line[rng() % line.size()] = char('a' + rng() % 26);
            break;
        case 1:
            line.resize(rng() % line.size());
            break;
        case 2:
            line[rng() % line.size()] = 'M';
            break;
        default:
            break;
        }
        lines.Add(line);
    }
    return lines;
}

// DuplicateLines repeat 40 distinct lines (case variants and lines equal up to a NUL among them) 20,000 times.
Lines DuplicateLines(std::mt19937 &rng) {
    std::vector<std::string> distinct;
    for (int i = 0; i < 40; ++i)
        distinct.push_back(i % 4 == 0 ? std::string("Same\0", 5) + char('a' + i) : "line " + RandomPieces(rng, 3));
    Lines lines;
    for (int i = 0; i < 20000; ++i)
        lines.Add(distinct[rng() % distinct.size()]);
    return lines;
}

// ThreadedLines are more lines than the sort keeps on the caller's thread: log lines with long shared
// prefixes per unit, repeats, case variants, pieces and a NUL now and then.
Lines ThreadedLines(std::mt19937 &rng) {
    const char *levels[] = {"INFO", "info", "WARN", "DEBUG"};
    const char *units[] = {"http", "db.pool", "cache", "scheduler.worker.queue.long.unit.name"};
    Lines lines;
    char line[200];
    for (int i = 0; i < 140000; ++i) {
        if (i % 97 == 0 && i > 0) {
            lines.Add(lines.text.substr((size_t)lines.spans[rng() % i].start, 20));
            continue;
        }
        const uint32_t a = rng(), b = rng();
        snprintf(line, sizeof line, "%s %s user=%u request=%08x took %u ms", levels[a % 4], units[b % 4],
                 a % 5000, b % 4096, a % 997);
        lines.Add(line + (i % 501 == 0 ? std::string("\0tail", 5) : RandomPieces(rng, 1)));
    }
    return lines;
}

TEST(FVLexSortTest, OrdersLikeAStableSortOfTheBytes) {
    struct Case {
        const char *name;
        Lines (*make)(std::mt19937 &);
        int rounds;
    } cases[] = {
        {"no lines", [](std::mt19937 &) { return Lines(); }, 1},
        {"one line", [](std::mt19937 &) {
             Lines lines;
             lines.Add("only");
             return lines;
         }, 1},
        {"few lines from pieces", FewPieceLines, 60},
        {"many lines from pieces", ManyPieceLines, 3},
        {"long shared prefixes", SharedPrefixLines, 3},
        {"very long lines", LongLines, 4},
        {"duplicates", DuplicateLines, 1},
        {"lines shared among threads", ThreadedLines, 1},
    };
    std::mt19937 rng(20261215);
    for (const Case &c : cases) {
        for (int round = 0; round < c.rounds; ++round)
            ExpectSortsLikeReference(c.make(rng), c.name);
    }
}

} // namespace
