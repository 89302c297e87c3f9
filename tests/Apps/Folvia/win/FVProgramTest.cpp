// The program's exit codes without a display: the self-test run, a start without a display, and the web
// engine missing (through the runtime seam, with the dialog answered by a test runner).
#include "Apps/Folvia/win/FVProgram.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ProgramTestSupport.h"
#include "Apps/Folvia/win/FVHostOps.h"
#include "Apps/Folvia/win/FVMainLoop.h"
#include "velora/VeloraUI/UIWeb/VNativeDialogs.h"
#include "velora/VeloraUI/UIWeb/VWebView.h"

namespace {

const std::vector<std::string> kNoDisplay = {"DISPLAY", "WAYLAND_DISPLAY"};

int CountOf(const std::string &text, const std::string &needle) {
    int count = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++count;
    return count;
}

TEST(FVProgramTest, SelfTestRunsWithoutADisplayAndPasses) {
    program::Home home;
    pid_t pid = program::Start(FOLVIA_PROGRAM, {"--selftest", "r.txt"}, home.Variables(), kNoDisplay, home.root);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(program::ExitCode(pid), kFVExitOk);
    std::string report = program::ReadFile(home.root + "/r.txt");
    EXPECT_EQ(CountOf(report, "[PASS]"), 11) << report;
    EXPECT_EQ(CountOf(report, "[FAIL]"), 0) << report;
}

TEST(FVProgramTest, WithoutADisplayTheWindowCannotBeMade) {
    program::Home home;
    pid_t pid = program::Start(FOLVIA_PROGRAM, {"some-file.txt"}, home.Variables(), kNoDisplay, home.root);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(program::ExitCode(pid), kFVExitNoWindow);
    // The lock and the socket went away with the run: a later start is a first instance again.
    pid = program::Start(FOLVIA_PROGRAM, {}, home.Variables(), kNoDisplay, home.root);
    EXPECT_EQ(program::ExitCode(pid), kFVExitNoWindow);
}

// The runtime seam, in this process.

std::vector<std::string> g_dialogs;
std::vector<std::string> g_programOpened;
bool g_answer = true;

VDialogResult AnswerDialog(const VDialogRequest &request) {
    g_dialogs.push_back(std::string(request.title.CStr()) + "|" + request.message.CStr());
    return VDialogResult{g_answer, VStringA()};
}

bool RecordProgramOpen(const char *uri) {
    g_programOpened.push_back(uri);
    return true;
}

TEST(FVProgramTest, MissingWebEngineOffersItsPageAndExitsWith2) {
    program::Home home;
    home.Apply();
    FVHostPlatform recording{RecordProgramOpen, nullptr, nullptr};
    FVHostPlatform previousPlatform = FVHostOps::SetPlatform(&recording);
    VDialogRunner previousRunner = VSetDialogRunner(AnswerDialog);
    VWebViewSetRuntimeMissingForTest(true);

    struct Case {
        std::vector<std::string> arguments;
        bool answer;
        size_t dialogs;
        size_t opened;
    } cases[] = {
        {{"folvia"}, true, 1, 1},
        {{"folvia", "a.txt"}, false, 1, 0},
        {{"folvia", "--shot", "x.png"}, true, 0, 0}, // a screenshot run shows no box
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arguments.back());
        g_dialogs.clear();
        g_programOpened.clear();
        g_answer = c.answer;
        std::vector<std::string> text = c.arguments;
        std::vector<char *> argv;
        for (std::string &argument : text)
            argv.push_back(&argument[0]);
        argv.push_back(nullptr);
        EXPECT_EQ(FVRunProgram(static_cast<int>(text.size()), argv.data()), kFVExitNoRuntime);
        ASSERT_EQ(g_dialogs.size(), c.dialogs);
        if (c.dialogs) {
            EXPECT_NE(g_dialogs[0].find("WebKitGTK"), std::string::npos);
            EXPECT_EQ(g_dialogs[0].find("WebView2"), std::string::npos);
        }
        ASSERT_EQ(g_programOpened.size(), c.opened);
        if (c.opened)
            EXPECT_EQ(g_programOpened[0], kFVRuntimeDownloadAddress);
    }

    VWebViewSetRuntimeMissingForTest(false);
    VSetDialogRunner(previousRunner);
    FVHostOps::SetPlatform(&previousPlatform);
}

// The tests' setting of the time the window waits for win.ready: a whole number of milliseconds up to the cap;
// anything else keeps the program's own rule.
TEST(FVProgramTest, ShowAfterTimeIsTheRuleUnlessTheTestsSetAUsableOne) {
    const struct {
        const char *value; // null: unset
        uint64_t expected;
    } cases[] = {
        {nullptr, kFVShowAfterMs},
        {"", kFVShowAfterMs},
        {"250", 250},
        {"0", 0},
        {"3600000", kFVShowAfterTestMaxMs},
        {"3600001", kFVShowAfterMs},
        {"99999999999999999999999", kFVShowAfterMs},
        {"-5", kFVShowAfterMs},
        {"12ms", kFVShowAfterMs},
        {" 12", kFVShowAfterMs},
    };
    for (const auto &c : cases) {
        if (c.value)
            setenv(kFVShowAfterTestVariable, c.value, 1);
        else
            unsetenv(kFVShowAfterTestVariable);
        EXPECT_EQ(FVShowAfterMs(), c.expected) << (c.value ? c.value : "(unset)");
    }
    unsetenv(kFVShowAfterTestVariable);
}

} // namespace
