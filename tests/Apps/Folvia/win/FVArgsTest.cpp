// The command line, as one table: switches, the screenshot and self-test files, path slots and the cut.
#include "Apps/Folvia/win/FVArgs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct ArgsCase {
    const char *name;
    std::vector<std::string> arguments;
    bool devTools;
    bool diff;
    bool selfTest;
    std::string report;
    std::string shot;
    std::vector<std::string> paths;
};

FVArgs Parse(const std::vector<std::string> &arguments) {
    std::vector<const char *> pointers;
    for (const std::string &argument : arguments)
        pointers.push_back(argument.c_str());
    FVArgs args;
    FVParseArgs(static_cast<int>(pointers.size()), pointers.data(), &args);
    return args;
}

std::vector<std::string> Paths(const FVArgs &args) {
    std::vector<std::string> out;
    for (int i = 0; i < args.pathCount; ++i)
        out.push_back(args.paths[i].CStr());
    return out;
}

TEST(FVArgsTest, SwitchesFilesAndPathsAreReadAsTheProgramAlwaysDid) {
    const ArgsCase cases[] = {
        {"nothing", {}, false, false, false, "", "", {}},
        {"shot takes a switch as its file", {"--shot", "--devtools"}, false, false, false, "", "--devtools", {}},
        {"shot alone", {"--shot"}, false, false, false, "", "folvia.png", {}},
        {"shot with a file", {"a", "--shot", "x.png", "b"}, false, false, false, "", "x.png", {"a", "b"}},
        {"shot with an empty file keeps the default", {"--shot", ""}, false, false, false, "", "folvia.png", {}},
        {"selftest ignores a switch after it", {"--selftest", "-x", "p"}, false, false, true,
         "folvia_selftest.txt", "", {}},
        {"selftest takes a file", {"--selftest", "r.txt", "p"}, false, false, true, "r.txt", "", {}},
        {"selftest stops reading", {"p1", "--selftest", "--devtools"}, false, false, true, "folvia_selftest.txt",
         "", {"p1"}},
        {"selftest= with an empty file", {"--selftest="}, false, false, true, "", "", {}},
        {"selftest= with a file", {"--selftest=out/r.txt"}, false, false, true, "out/r.txt", "", {}},
        {"devtools and diff", {"--diff", "a", "--devtools", "b"}, true, true, false, "", "", {"a", "b"}},
        {"unknown switches are ignored", {"-x", "--devtool", "--DEVTOOLS", "--selftestx", "-", "a"}, false,
         false, false, "", "", {"a"}},
        {"switches compare exactly", {"--diff ", "x--diff"}, false, false, false, "", "", {"x--diff"}},
    };
    for (const ArgsCase &c : cases) {
        SCOPED_TRACE(c.name);
        FVArgs args = Parse(c.arguments);
        EXPECT_EQ(args.devTools, c.devTools);
        EXPECT_EQ(args.diff, c.diff);
        EXPECT_EQ(args.selfTest, c.selfTest);
        EXPECT_EQ(std::string(args.selfTestReport.CStr()), c.report);
        EXPECT_EQ(std::string(args.shotFile.CStr()), c.shot);
        EXPECT_EQ(Paths(args), c.paths);
    }
}

TEST(FVArgsTest, PathsAfterTheSixteenthAreCountedNotKept) {
    std::vector<std::string> arguments;
    for (int i = 1; i <= 20; ++i)
        arguments.push_back("p" + std::to_string(i));
    arguments.push_back("--diff"); // switches after the last kept path still count
    arguments.push_back("-x");     // and are no paths
    FVArgs args = Parse(arguments);
    ASSERT_EQ(args.pathCount, kFVMaxPathArgs);
    EXPECT_STREQ(args.paths[15].CStr(), "p16");
    EXPECT_EQ(args.pathsNotKept, 4);
    EXPECT_TRUE(args.diff);
    EXPECT_EQ(Parse({"a", "b"}).pathsNotKept, 0);
}

TEST(FVArgsTest, LongArgumentsAreCutAtTheBufferWithoutSplittingACharacter) {
    // 3000 ASCII bytes: the first 2047 are kept.
    std::string ascii(3000, 'a');
    FVArgs args = Parse({ascii});
    ASSERT_EQ(args.pathCount, 1);
    EXPECT_EQ(args.paths[0].GetLength(), kFVArgMaxBytes);

    // "é" is two bytes: 2046 bytes of 'a' then "é" would put the cut inside it, so the character goes.
    std::string split = std::string(2046, 'a') + "\xC3\xA9" + "tail";
    args = Parse({split});
    EXPECT_EQ(std::string(args.paths[0].CStr()), std::string(2046, 'a'));

    // A three-byte character ending exactly at the limit is kept whole.
    std::string whole = std::string(2044, 'a') + "\xE4\xB8\xAD" + "tail";
    args = Parse({whole});
    EXPECT_EQ(std::string(args.paths[0].CStr()), std::string(2044, 'a') + "\xE4\xB8\xAD");

    // A switch that only matches before the cut: "--shot" followed by 3000 bytes is a 2047-byte file name.
    args = Parse({"--shot", ascii});
    EXPECT_EQ(args.shotFile.GetLength(), kFVArgMaxBytes);

    // Bytes that are not UTF-8 are cut at the plain limit.
    std::string binary(3000, '\x80');
    args = Parse({binary});
    EXPECT_EQ(args.paths[0].GetLength(), kFVArgMaxBytes);
}

TEST(FVArgsTest, GarbageArgumentsNeverBreakTheReader) {
    const char *arguments[] = {nullptr, "", "\xFF\xFE", "--shot"};
    FVArgs args;
    FVParseArgs(4, arguments, &args);
    EXPECT_STREQ(args.shotFile.CStr(), "folvia.png");
    // The empty argument is a (skipped later) path slot, as the original kept it.
    EXPECT_EQ(args.pathCount, 2);
}

} // namespace
