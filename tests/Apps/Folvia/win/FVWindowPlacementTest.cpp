// The window placement file: values range-checked as they are read, the start-up choice against an injected
// monitor list, the merge on close, and the file's atomic round trip (damaged files included).
#include "Apps/Folvia/win/FVWindowPlacement.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "Apps/Folvia/core/FVIdentity.h"
#include "velora/VClasses/Base/VFolders.h"
#include "velora/VeloraUI/app/VAppPlatform.h"

namespace {

// Drives the window placement code through its three stages: parsing JSON text into values with
// presence flags, choosing a start-up size and position from those values and a list of monitors,
// and writing the values back on close. The parsing and choosing tests work on literals alone, so
// they need no display and no file. The file tests use a fresh folder under /tmp and compare raw
// bytes as well as parsed values. The last test changes process-wide state, the environment and
// the app info, before it asks for the placement folder.
const VUIRect kOneMonitor[] = {{0, 0, 1920, 1080}};
// Rectangles are x, y, width, height. The second monitor starts where the first ends, so together
// they cover columns 0 to 3199.
const VUIRect kTwoMonitors[] = {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};

// Reads in binary so that exact byte comparisons hold. A file that cannot be opened gives an empty
// string, not an error.
std::string ReadAll(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Writes by the string's length, so embedded NUL bytes reach the file. The stream closes on
// return, which makes the text visible to the next read.
void WriteAll(const std::string &path, const std::string &text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

TEST(FVWindowPlacementTest, ValuesAreReadOnlyWhenTheyFitA32BitInteger) {
    struct Case {
        const char *json;
        bool hasX;
        int32_t x;
    } cases[] = {
        {R"({"WinX":100})", true, 100},
        {R"({"WinX":-2147483648})", true, INT32_MIN},
        {R"({"WinX":2147483647})", true, INT32_MAX},
        {R"({"WinX":2147483648})", false, 0},
        {R"({"WinX":-2147483649})", false, 0},
        {R"({"WinX":1e300})", false, 0},
        {R"({"WinX":12.5})", false, 0},
        {R"({"WinX":"100"})", false, 0},
        {R"({"WinX":true})", false, 0},
        {R"({"WinX":null})", false, 0},
        {R"({"WinX":1.0e2})", true, 100},
        {R"({})", false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json);
        FVPlacementValues values;
        // A value of the wrong type or range does not fail the parse: the object is still
        // accepted, and only that member counts as absent.
        EXPECT_TRUE(FVParsePlacement(c.json, &values));
        EXPECT_EQ(values.hasX, c.hasX);
        // A rejected value must leave the field at 0, so 2147483648 may show up neither wrapped
        // nor clamped.
        EXPECT_EQ(values.x, c.x);
    }
    FVPlacementValues values;
    // The last text starts with a complete object, yet the trailing "x" must reject it whole,
    // without WinX slipping into the values.
    for (const char *notObject : {"[1,2]", "12", "{", "", "{\"WinX\":1} x"}) {
        SCOPED_TRACE(notObject);
        EXPECT_FALSE(FVParsePlacement(notObject, &values));
        EXPECT_FALSE(values.hasX);
    }
}

TEST(FVWindowPlacementTest, SavedRectangleIsUsedOnlyWhenLargeEnoughAndOnAMonitor) {
    // Each expected placement lists width, height, hasPosition, x, y and savedMaximized. Edges are
    // exclusive: x = -900 with width 900 ends at 0 and shows nothing, while -899 ends at 1 and
    // covers column 0. In the 32-bit case 2147483000 + 2000 passes INT32_MAX, so the right edge
    // has to be computed without overflow. A refused rectangle also drops the maximised flag,
    // whereas a screenshot drops only size and position and keeps it.
    struct Case {
        const char *name;
        const char *json;
        bool forShot;
        FVStartPlacement expected;
    } cases[] = {
        {"valid", R"({"WinX":100,"WinY":50,"WinW":900,"WinH":600,"WinMax":0})", false,
         {900, 600, true, 100, 50, false}},
        {"valid maximised", R"({"WinX":100,"WinY":50,"WinW":900,"WinH":600,"WinMax":1})", false,
         {900, 600, true, 100, 50, true}},
        {"639 wide", R"({"WinX":100,"WinY":50,"WinW":639,"WinH":600,"WinMax":1})", false,
         {1320, 820, false, 0, 0, false}},
        {"419 high", R"({"WinX":100,"WinY":50,"WinW":900,"WinH":419})", false, {1320, 820, false, 0, 0, false}},
        {"exactly the minimum", R"({"WinX":0,"WinY":0,"WinW":640,"WinH":420})", false,
         {640, 420, true, 0, 0, false}},
        {"off every monitor", R"({"WinX":5000,"WinY":50,"WinW":900,"WinH":600,"WinMax":1})", false,
         {1320, 820, false, 0, 0, false}},
        {"touching an edge only", R"({"WinX":-900,"WinY":0,"WinW":900,"WinH":600})", false,
         {1320, 820, false, 0, 0, false}},
        {"one pixel on", R"({"WinX":-899,"WinY":0,"WinW":900,"WinH":600})", false,
         {900, 600, true, -899, 0, false}},
        {"on the second monitor", R"({"WinX":2000,"WinY":100,"WinW":900,"WinH":600})", false,
         {900, 600, true, 2000, 100, false}},
        {"a value missing", R"({"WinX":100,"WinW":900,"WinH":600,"WinMax":1})", false,
         {1320, 820, false, 0, 0, false}},
        {"WinMax only", R"({"WinMax":1})", false, {1320, 820, false, 0, 0, false}},
        {"rectangle beyond 32 bits", R"({"WinX":2147483000,"WinY":0,"WinW":2000,"WinH":600})", false,
         {1320, 820, false, 0, 0, false}},
        {"screenshot keeps the default size", R"({"WinX":100,"WinY":50,"WinW":900,"WinH":600,"WinMax":1})",
         true, {1320, 820, false, 0, 0, true}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FVPlacementValues values;
        ASSERT_TRUE(FVParsePlacement(c.json, &values));
        FVStartPlacement got = FVChoosePlacement(values, 1.0f, c.forShot, kTwoMonitors, 2);
        EXPECT_EQ(got.width, c.expected.width);
        EXPECT_EQ(got.height, c.expected.height);
        EXPECT_EQ(got.hasPosition, c.expected.hasPosition);
        // Without a position x and y carry no meaning, so they are compared only when one is
        // expected.
        if (c.expected.hasPosition) {
            EXPECT_EQ(got.x, c.expected.x);
            EXPECT_EQ(got.y, c.expected.y);
        }
        EXPECT_EQ(got.savedMaximized, c.expected.savedMaximized);
    }
}

TEST(FVWindowPlacementTest, DefaultSizeFollowsTheScale) {
    FVPlacementValues none;
    // The default 1320 by 820 is multiplied by the scale: 1320 * 1.5 = 1980 and 820 * 1.5 = 1230.
    FVStartPlacement got = FVChoosePlacement(none, 1.5f, false, kOneMonitor, 1);
    EXPECT_EQ(got.width, 1980);
    EXPECT_EQ(got.height, 1230);
    got = FVChoosePlacement(none, 0.5f, false, kOneMonitor, 1); // below 1: 1
    EXPECT_EQ(got.width, 1320);
    // 1320 * 1e30 is far outside int range, where a plain float to int cast is undefined in C++,
    // so the result must be clamped first.
    got = FVChoosePlacement(none, 1e30f, false, kOneMonitor, 1); // no undefined conversion
    EXPECT_EQ(got.width, INT32_MAX);
    // Without monitors nothing saved is used.
    FVPlacementValues saved;
    ASSERT_TRUE(FVParsePlacement(R"({"WinX":0,"WinY":0,"WinW":900,"WinH":600})", &saved));
    EXPECT_FALSE(FVChoosePlacement(saved, 1.0f, false, nullptr, 0).hasPosition);
}

// Gives each test its own empty folder and a path in it; the placement file does not exist until
// the test writes it.
class FVPlacementFileTest : public testing::Test {
protected:
    std::string folder;
    std::string path;
    void SetUp() override {
        // Must be a writable array, as mkdtemp replaces the X characters in place.
        char pattern[] = "/tmp/fvplacement_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        path = folder + "/window_placement.json";
    }
    void TearDown() override {
        // The file goes first because rmdir removes only an empty folder.
        unlink(path.c_str());
        rmdir(folder.c_str());
    }
    // Drops the read's result on purpose of the callers: a missing or damaged file shows through
    // the presence flags of the returned values.
    FVPlacementValues Read() {
        FVPlacementValues values;
        FVReadPlacementFile(path.c_str(), &values);
        return values;
    }
};

TEST_F(FVPlacementFileTest, ClosingWritesTheRectangleOrOnlyWinMaxWhenSmall) {
    ASSERT_TRUE(FVWritePlacementFile(path.c_str(), 10, 20, 900, 600, false));
    EXPECT_EQ(ReadAll(path), "{\"WinX\":10,\"WinY\":20,\"WinW\":900,\"WinH\":600,\"WinMax\":0}\n");

    // A maximised window keeps its restored rectangle.
    ASSERT_TRUE(FVWritePlacementFile(path.c_str(), 30, 40, 1000, 700, true));
    FVPlacementValues values = Read();
    EXPECT_EQ(values.x, 30);
    EXPECT_EQ(values.width, 1000);
    EXPECT_EQ(values.maximized, 1);

    // A window restored to 600 wide only updates WinMax; the rectangle stays.
    ASSERT_TRUE(FVWritePlacementFile(path.c_str(), 5, 5, 600, 700, false));
    values = Read();
    EXPECT_EQ(values.x, 30);
    EXPECT_EQ(values.y, 40);
    EXPECT_EQ(values.width, 1000);
    EXPECT_EQ(values.height, 700);
    EXPECT_TRUE(values.hasMaximized);
    EXPECT_EQ(values.maximized, 0);

    // Into a fresh file, a small window writes only WinMax, which start-up does not use.
    unlink(path.c_str());
    ASSERT_TRUE(FVWritePlacementFile(path.c_str(), 5, 5, 639, 700, true));
    EXPECT_EQ(ReadAll(path), "{\"WinMax\":1}\n");
    // WinMax is 1 in the file, but without a full rectangle the choice falls back to the defaults,
    // unmaximised.
    EXPECT_FALSE(FVChoosePlacement(Read(), 1.0f, false, kOneMonitor, 1).savedMaximized);
}

TEST_F(FVPlacementFileTest, DamagedFilesAreIgnoredAndReplacedWhole) {
    // The last entry passes its length explicitly, since construction from a plain C string would
    // stop at the embedded NUL.
    const std::string damaged[] = {
        "", "{", "not json", "[1]", "{\"WinX\":\"a\",\"WinY\":{},\"WinW\":[],\"WinH\":1e999}",
        std::string(5000, ' ') + "{}", std::string("{\"WinX\":1\0,\"WinY\":2}", 21),
    };
    for (const std::string &text : damaged) {
        SCOPED_TRACE(text.substr(0, 40));
        WriteAll(path, text);
        FVPlacementValues values = Read();
        // Tests the four flags together: single values may survive, but never a complete
        // rectangle.
        EXPECT_FALSE(values.hasX && values.hasY && values.hasWidth && values.hasHeight);
        EXPECT_FALSE(FVChoosePlacement(values, 1.0f, false, kOneMonitor, 1).hasPosition);
        ASSERT_TRUE(FVWritePlacementFile(path.c_str(), 1, 2, 800, 500, false));
        // An exact match proves that the merge carried nothing over from the damaged text.
        EXPECT_EQ(ReadAll(path), "{\"WinX\":1,\"WinY\":2,\"WinW\":800,\"WinH\":500,\"WinMax\":0}\n");
    }
    // A folder that does not exist cannot be written, and nothing is left behind.
    std::string missing = folder + "/no/such/window_placement.json";
    EXPECT_FALSE(FVWritePlacementFile(missing.c_str(), 1, 2, 800, 500, false));
}

// A fresh profile has no ~/.config yet: the placement folder is made with every folder above it, each new one
// private to the user, so that the first close already leaves a placement the next start uses.
TEST(FVPlacementFolderTest, MissingParentFoldersAreMadePrivate) {
    char pattern[] = "/tmp/fvplacement_home_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string root = pattern;
    const std::string config = root + "/home/.config";
    const char *oldConfig = getenv("XDG_CONFIG_HOME");
    // Copied before setenv, which may invalidate the pointer getenv returned.
    const std::string savedConfig = oldConfig ? oldConfig : "";
    // Has to come before FVPlacementFolder is called. Neither "home" nor ".config" exists under
    // the root yet, so both must be created along with the app's own folder.
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    VSetAppDataOverride("");
    VAppPlatform::SetAppInfo(
        VAppInfo{kFVAppKey, kFVAppId, kFVDisplayName, kFVAppName, kFVHomePage, kFVServiceAddress, kFVVersion});

    const std::string folder = FVPlacementFolder().CStr();
    EXPECT_EQ(folder, config + "/" + kFVAppName);
    for (const std::string &made : {root + "/home", config, folder}) {
        struct stat info = {};
        ASSERT_EQ(stat(made.c_str(), &info), 0) << made;
        EXPECT_TRUE(S_ISDIR(info.st_mode)) << made;
        // The mask strips the file type bits from st_mode, leaving the permissions to compare.
        EXPECT_EQ(info.st_mode & 0777, 0700u) << made;
    }
    const std::string file = folder + "/" + kFVPlacementFileName;
    ASSERT_TRUE(FVWritePlacementFile(file.c_str(), 10, 20, 900, 600, false));
    FVPlacementValues values;
    ASSERT_TRUE(FVReadPlacementFile(file.c_str(), &values));
    EXPECT_TRUE(FVChoosePlacement(values, 1.0f, false, kOneMonitor, 1).hasPosition);

    // An unset variable differs from an empty one, so the original pointer decides between
    // restoring and unsetting.
    if (oldConfig)
        setenv("XDG_CONFIG_HOME", savedConfig.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
    std::filesystem::remove_all(root);
}

} // namespace
