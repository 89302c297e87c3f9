// The built-in self-test: every check passes on a fresh sandbox, the report and its summary, nothing of the
// sandbox stays in the temporary folder, the user's own data folders are not touched, and a check broken
// through the test seam turns into a "[FAIL] " line and result 1.
#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>

#include "Apps/Folvia/core/FVStoreTestSupport.h"
#include "Apps/Folvia/shell/FVBridge.h"
#include "Apps/Folvia/shell/FVBridgeInternal.h"
#include "PythonPeer.h"
#include "tests/velora/VClasses/Base/OsTestSupport.h"

namespace {

// Runs the built-in self-test against folders each test owns and compares its report with text
// rebuilt here. An Environment must be constructed first, since it redirects the variables the run
// reads and plants user files; snapshots taken before and after the run then show whether those
// files changed. The expected report is built from this table by zero-based position, so order and
// wording here must match the report exactly, and the same position selects which check the test
// seam replaces.
const char *const kCheckNames[11] = {
    "FVStore::Init and sample workspace provisioning",
    "Default blank tab opened on first launch",
    "Multi-encoding detection & lossless roundtrip (GBK & UTF-16LE)",
    "EOL detection and CRLF/LF conversion",
    "Lexer syntax highlighting, Function List symbols, fold regions & bracket matching",
    "Extended (\\n) and Regex ($1:$2) search & replace",
    "Find in Files across sample workspace",
    "Column Mode number sequence insertion",
    "Line numeric sort, deduplication, and bookmark line extraction/removal",
    "Developer toolbox (SHA-256, JSON format/minify, LCS line diff)",
    "Macro playback and Hot Backup session recovery across restart",
};

// Environment points the temporary folder and both data folders of the user at folders of the test, with
// some files in the user's data folders, and puts everything back afterwards.
struct Environment {
    ostest::TempDir root;
    // These paths are built from root, so root must stay declared above them: members are
    // initialised in declaration order.
    std::string temp = root.path + "/tmp";
    std::string data = root.path + "/data";
    std::string config = root.path + "/config";
    std::map<std::string, std::string> saved;
    Environment() {
        for (const char *name : {"TMPDIR", "XDG_DATA_HOME", "XDG_CONFIG_HOME"}) {
            const char *value = getenv(name);
            // The one-byte \x01 marks a variable that was not set, which keeps it apart from one
            // set to an empty string; the destructor unsets the first and restores the second as
            // empty.
            saved[name] = value ? value : std::string("\x01");
        }
        mkdir(temp.c_str(), 0700);
        std::filesystem::create_directories(data + "/Penmora/backup");
        std::filesystem::create_directories(config + "/Penmora");
        // Planted so that an overwrite, a deletion or an added file under the user's folders makes
        // two snapshots differ.
        ostest::WriteText(data + "/Penmora/folvia_config.json", "{\"theme\":\"light\",\"lang\":\"en\"}");
        ostest::WriteText(data + "/Penmora/folvia_session.json", "{\"tabs\":[]}");
        ostest::WriteText(data + "/Penmora/backup/tab_1.bak", "user text");
        ostest::WriteText(config + "/Penmora/device.txt", "device");
        setenv("TMPDIR", temp.c_str(), 1);
        setenv("XDG_DATA_HOME", data.c_str(), 1);
        setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        FVStore::ResetForTesting();
    }
    ~Environment() {
        // Runs while the variables still name the test's folders; root is destroyed only after
        // this body ends.
        FVStore::ResetForTesting();
        for (const auto &[name, value] : saved) {
            if (value == "\x01")
                unsetenv(name.c_str());
            else
                setenv(name.c_str(), value.c_str(), 1);
        }
    }
    // Snapshot returns every file below the user's data folders with its bytes and modification time.
    std::map<std::string, std::string> Snapshot() const {
        std::map<std::string, std::string> files;
        for (const std::string &base : {data, config})
            for (const auto &entry : std::filesystem::recursive_directory_iterator(base)) {
                struct stat info;
                stat(entry.path().c_str(), &info);
                // The time is kept to the nanosecond next to the bytes, so a file rewritten with
                // the same content still counts as touched. Folders get an entry too, which
                // reveals a newly made empty one.
                files[entry.path().string()] =
                    (entry.is_regular_file() ? peer::ReadWhole(entry.path()) : "<dir>") + "@" +
                    std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec);
            }
        return files;
    }
    // TempEntries counts the entries of the temporary folder.
    int TempEntries() const {
        // Counts direct entries only, so a leftover folder counts as one whatever it holds.
        int count = 0;
        for (const auto &entry : std::filesystem::directory_iterator(temp)) {
            (void)entry;
            ++count;
        }
        return count;
    }
};

// Takes the zero-based index of the single failing check, or a negative number for none: -1
// matches no row and gives passed=11, while 6 marks "Find in Files across sample workspace" as
// failed and gives passed=10 failed=1. The loop bound and both summaries must change along with
// the table's size.
std::string ExpectedReport(int failedIndex) {
    std::string report;
    for (int i = 0; i < 11; ++i)
        report += std::string(i == failedIndex ? "[FAIL] " : "[PASS] ") + kCheckNames[i] + "\n";
    report += failedIndex < 0 ? "SUMMARY: passed=11 failed=0\n" : "SUMMARY: passed=10 failed=1\n";
    return report;
}

bool BrokenCheck() {
    return false;
}

} // namespace

TEST(FVSelfTestTest, AllElevenPassInASandboxThatLeavesNothingBehind) {
    Environment env;
    const auto before = env.Snapshot();
    const std::string report = env.root.path + "/report.txt";
    EXPECT_EQ(0, FVBridge::RunSelfTest(report.c_str()));
    EXPECT_EQ(ExpectedReport(-1), peer::ReadWhole(report));
    EXPECT_EQ(0, env.TempEntries()) << "the sandbox folder was deleted";
    EXPECT_EQ(before, env.Snapshot()) << "the user's data folders are untouched";
    // The bridge state outlives the run, so it must be left with no pending kind and no host
    // table.
    EXPECT_EQ(0, FVBridgeGetState().pendingKind);
    EXPECT_EQ(nullptr, FVBridgeGetState().hostOps);
}

TEST(FVSelfTestTest, ABrokenCheckFailsTheRunAndAnEmptyReportPathWritesNothing) {
    Environment env;
    FVSelfTestCheckFn previous = FVSelfTestSetCheckForTesting(6, BrokenCheck);
    const std::string report = env.root.path + "/report.txt";
    const int result = FVBridge::RunSelfTest(report.c_str());
    // Put back before the second run below, which expects all eleven to pass.
    FVSelfTestSetCheckForTesting(6, previous);
    EXPECT_EQ(1, result);
    EXPECT_EQ(ExpectedReport(6), peer::ReadWhole(report));
    EXPECT_EQ(0, env.TempEntries());

    // With an empty path the report is looked for on standard output instead, so capture has to
    // start before the run.
    testing::internal::CaptureStdout();
    EXPECT_EQ(0, FVBridge::RunSelfTest(""));
    const std::string logged = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, logged.find("SUMMARY: passed=11 failed=0")) << logged;
    EXPECT_NE(std::string::npos, logged.find("[VTest]")) << logged;
    EXPECT_EQ(0, env.TempEntries());
    // The root holds tmp, data, config and report.txt: 4 entries less 3 folders leaves 1. A file
    // written there by the second run would make it 2.
    EXPECT_EQ(1, std::distance(std::filesystem::directory_iterator(env.root.path),
                               std::filesystem::directory_iterator()) -
                     3)
        << "only the first run's report besides the three folders";
}

TEST(FVSelfTestTest, NoSandboxMeansResultOneAndNoReport) {
    Environment env;
    setenv("TMPDIR", "/nonexistent-folder-for-the-test", 1);
    const char *runtime = getenv("XDG_RUNTIME_DIR");
    // Copied before setenv, which may invalidate the text getenv pointed to; afterwards the
    // pointer only tells whether the variable was set.
    std::string savedRuntime = runtime ? runtime : "";
    setenv("XDG_RUNTIME_DIR", "/nonexistent-folder-for-the-test", 1);
    const char *home = getenv("HOME");
    std::string savedHome = home ? home : "";
    setenv("HOME", "/nonexistent-folder-for-the-test", 1);
    const std::string report = env.root.path + "/report.txt";
    EXPECT_EQ(1, FVBridge::RunSelfTest(report.c_str()));
    // The report's own folder exists, so a bad report path cannot explain the missing file.
    EXPECT_NE(0, access(report.c_str(), F_OK));
    // Environment restores TMPDIR but does not save HOME or XDG_RUNTIME_DIR, so this test puts
    // those back itself for the tests that follow.
    setenv("HOME", savedHome.c_str(), 1);
    if (runtime)
        setenv("XDG_RUNTIME_DIR", savedRuntime.c_str(), 1);
    else
        unsetenv("XDG_RUNTIME_DIR");
}
