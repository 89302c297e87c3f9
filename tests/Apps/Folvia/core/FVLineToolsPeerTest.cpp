// The line tools against coreutils on random ASCII texts, where their rules coincide: LC_ALL=C sort and
// sort -u, uniq, tac, expand and unexpand.
#include "Apps/Folvia/core/FVLineTools.h"

#include "PythonPeer.h"
#include "tests/velora/VClasses/Base/StringTestSupport.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

using strtest::Str;
using strtest::V;

// RandomText makes |lines| LF-terminated lines of printable ASCII from a small alphabet (so lines repeat and
// share prefixes), with TABs and leading spaces when |withBlanks| is set.
std::string RandomText(std::mt19937 &rng, int lines, bool withBlanks) {
    const std::string alphabet = withBlanks ? "aAb \t~-9" : "aAbB~-9 ";
    std::string text;
    for (int i = 0; i < lines; ++i) {
        if (withBlanks)
            text += std::string(rng() % 10, ' ');
        int length = (int)(rng() % 6);
        for (int k = 0; k < length; ++k)
            text += alphabet[rng() % alphabet.size()];
        text += '\n';
    }
    return text;
}

TEST(FVLineToolsPeerTest, AgreesWithCoreutils) {
    std::mt19937 rng(2024);
    for (int round = 0; round < 4; ++round) {
        std::string text = RandomText(rng, 200 + (int)(rng() % 800), false);
        VStringA v = V(text);
        EXPECT_EQ(Str(FVSortLines(v, kFVSortLexAsc, true)), peer::RunCommand("LC_ALL=C sort", text));
        EXPECT_EQ(Str(FVSortLines(v, kFVSortLexDesc, true)), peer::RunCommand("LC_ALL=C sort -r", text));
        EXPECT_EQ(Str(FVUniqueLines(FVSortLines(v, kFVSortLexAsc, true), false, true, nullptr)),
                  peer::RunCommand("LC_ALL=C sort -u", text));
        EXPECT_EQ(Str(FVUniqueLines(v, true, true, nullptr)), peer::RunCommand("LC_ALL=C uniq", text));
        EXPECT_EQ(Str(FVUniqueLines(v, false, true, nullptr)),
                  peer::RunCommand("LC_ALL=C awk '!seen[$0]++'", text));
        EXPECT_EQ(Str(FVReverseLines(v)), peer::RunCommand("tac", text));

        std::string blanks = RandomText(rng, 1 + (int)(rng() % 200), true);
        for (int width : {1, 4, 8}) {
            std::string w = std::to_string(width);
            EXPECT_EQ(Str(FVTabsToSpaces(V(blanks), width)),
                      peer::RunCommand("LC_ALL=C expand -t " + w, blanks));
        }
        // unexpand converts leading blanks of every kind; give it leading spaces only.
        std::string spaces = RandomText(rng, 1 + (int)(rng() % 200), false);
        std::string indented;
        for (size_t i = 0, start = 0; i < spaces.size(); ++i) {
            if (spaces[i] != '\n')
                continue;
            indented += std::string(rng() % 13, ' ') + spaces.substr(start, i + 1 - start);
            start = i + 1;
        }
        for (int width : {2, 4, 8}) {
            std::string w = std::to_string(width);
            EXPECT_EQ(Str(FVSpacesToTabs(V(indented), width)),
                      peer::RunCommand("LC_ALL=C unexpand --first-only -t " + w, indented));
        }
    }
}

} // namespace
