// The editor's host operations without a display: which addresses may be opened, which paths revealed (the
// desktop's launchers replaced by recorders), and what Close and OnPageReady do with main's state.
#include "Apps/Folvia/win/FVHostOps.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "velora/VeloraUI/UIWeb/RecordingWebView.h"
#include "velora/VeloraUI/UIWeb/VUIWindow.h"
#include "velora/VeloraUI/UIWeb/VWebShellWin.h"

namespace {

// The recorders are plain functions with no context argument, so what they see lands in these
// globals; SetUp empties both before each test.
std::vector<std::string> g_opened;
std::vector<std::string> g_revealed;

bool RecordOpen(const char *uri) {
    g_opened.push_back(uri);
    return true;
}
void RecordReveal(const char *path) {
    g_revealed.push_back(path);
}

// Swaps the process-wide platform and main state for recorders and a blank state, and puts both
// back afterwards, so no test sees a window, shell or launcher left by another.
class FVHostOpsTest : public testing::Test {
protected:
    FVHostPlatform previous{};
    FVMainState savedState{};
    void SetUp() override {
        g_opened.clear();
        g_revealed.clear();
        // Only the two launchers are replaced. The desktop's own absolutePath stays, so the reveal
        // tests run against real path resolution and the real file system.
        FVHostPlatform recording{RecordOpen, RecordReveal, FVHostOps::DesktopPlatform().absolutePath};
        previous = FVHostOps::SetPlatform(&recording);
        savedState = FVHostOps::State();
        FVHostOps::State() = FVMainState{};
    }
    void TearDown() override {
        FVHostOps::SetPlatform(&previous);
        FVHostOps::State() = savedState;
    }
};

TEST_F(FVHostOpsTest, OnlyHttpAndHttpsAddressesAreOpened) {
    // The scheme matches in any letter case, but something must follow the "//". Inner spaces and
    // non-ASCII text pass, while leading blanks, control bytes, DEL and malformed UTF-8 such as a
    // lone \xc3 are refused.
    const std::pair<std::string, bool> cases[] = {
        {"http://127.0.0.1/", true},
        {"https://example.org/a?b=c#d", true},
        {"HTTPS://EXAMPLE.ORG/", true},
        {"hTtP://x", true},
        {"https://例え.jp/パス", true},
        {"https://a b", true},
        {"http://", false},
        {"https:", false},
        {"https:/x", false},
        {"", false},
        {"file:///etc/passwd", false},
        {"FILE:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"JaVaScRiPt:alert(1)", false},
        {"data:text/html,<script>1</script>", false},
        {"ftp://example.org/", false},
        {"mailto:a@b.c", false},
        {"httpx://a", false},
        {" http://a", false},
        {"\thttp://a", false},
        {"http://a\nb", false},
        {"http://a\x7f", false},
        {"http://a\xff", false},
        {"http://a\xc3", false},
        {"/usr/bin/xterm", false},
    };
    for (const auto &[url, openable] : cases) {
        EXPECT_EQ(openable, FVHostOps::IsOpenableUrl(url.c_str())) << url;
        // Emptied for each row, so the comparison below sees this row's launch alone and checks
        // that the address arrives unchanged.
        g_opened.clear();
        FVHostOps::Instance()->OpenUrl(url.c_str());
        EXPECT_EQ(openable ? std::vector<std::string>{url} : std::vector<std::string>{}, g_opened) << url;
    }
    // The list is still empty here because the table's last row is a refused address; an accepted
    // one in that place would make the final check fail.
    FVHostOps::Instance()->OpenUrl(nullptr);
    EXPECT_FALSE(FVHostOps::IsOpenableUrl(nullptr));
    EXPECT_TRUE(g_opened.empty());
}

TEST_F(FVHostOpsTest, AddressLengthIsCountedInUtf16Units) {
    std::string base = "https://a/";
    // The prefix is 10 units long, so the filler brings the address to exactly kFVOpenUrlMaxUnits;
    // one more "x" must tip it over.
    std::string fits = base + std::string(kFVOpenUrlMaxUnits - base.size(), 'x');
    EXPECT_TRUE(FVHostOps::IsOpenableUrl(fits.c_str()));
    EXPECT_FALSE(FVHostOps::IsOpenableUrl((fits + "x").c_str()));
    // A character beyond U+FFFF takes two units: 2046 of them plus the prefix do not fit.
    std::string wide = base;
    // Each character is four bytes in UTF-8 but two units in UTF-16. The loop stops when another
    // pair would pass the limit, so counting bytes would refuse this address and counting
    // characters would accept the longer one below.
    for (size_t units = base.size(); units + 2 <= static_cast<size_t>(kFVOpenUrlMaxUnits); units += 2)
        wide += "\xF0\x9F\x98\x80";
    EXPECT_TRUE(FVHostOps::IsOpenableUrl(wide.c_str()));
    EXPECT_FALSE(FVHostOps::IsOpenableUrl((wide + "\xF0\x9F\x98\x80").c_str()));
}

TEST_F(FVHostOpsTest, RevealTakesExistingItemsOnlyAndMakesThemAbsolute) {
    char pattern[] = "/tmp/velora_reveal_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    std::string folder = pattern;
    std::string file = folder + "/note.txt";
    ASSERT_EQ(0, system(("touch '" + file + "'").c_str()));

    char previousDir[4096];
    ASSERT_NE(nullptr, getcwd(previousDir, sizeof previousDir));
    // Relative paths resolve against the working directory, so the next three calls have to run
    // before the directory is changed back.
    ASSERT_EQ(0, chdir(folder.c_str()));
    FVHostOps::Instance()->RevealPath("note.txt");
    FVHostOps::Instance()->RevealPath("./sub/../note.txt"); // missing folder on the way: not revealed
    FVHostOps::Instance()->RevealPath(".");
    ASSERT_EQ(0, chdir(previousDir));

    FVHostOps::Instance()->RevealPath(file.c_str());
    FVHostOps::Instance()->RevealPath((folder + "//note.txt").c_str());
    FVHostOps::Instance()->RevealPath((folder + "/missing.txt").c_str());
    FVHostOps::Instance()->RevealPath("//tmp"); // exists, but names a network location elsewhere
    FVHostOps::Instance()->RevealPath("");
    FVHostOps::Instance()->RevealPath(nullptr);

    // In call order: "note.txt", ".", the full path, and the path with a doubled slash, which
    // comes out with a single one. The other five calls leave no entry.
    EXPECT_EQ((std::vector<std::string>{file, folder, file, file}), g_revealed);
    EXPECT_TRUE(g_opened.empty());
    ASSERT_EQ(0, system(("rm -rf '" + folder + "'").c_str()));
}

// The slash plus the filler make exactly kFVRevealPathMaxBytes bytes, so the test below expects a
// path of that very length to be refused already.
VStringA LongAbsolute(const char *) {
    return VStringA(("/" + std::string(kFVRevealPathMaxBytes - 1, 'p')).c_str());
}
// An empty result stands for a path that could not be made absolute.
VStringA NoAbsolute(const char *) {
    return VStringA();
}

TEST_F(FVHostOpsTest, RevealRefusesPathsThatCannotBeMadeAbsoluteOrAreTooLong) {
    // "/tmp" exists, so a refusal here comes from the replaced absolutePath and not from a missing
    // item. The return values of SetPlatform can be dropped, since TearDown restores the platform
    // that SetUp saved.
    FVHostPlatform platform{RecordOpen, RecordReveal, LongAbsolute};
    FVHostOps::SetPlatform(&platform);
    FVHostOps::Instance()->RevealPath("/tmp");
    platform.absolutePath = NoAbsolute;
    FVHostOps::SetPlatform(&platform);
    FVHostOps::Instance()->RevealPath("/tmp");
    EXPECT_TRUE(g_revealed.empty());
}

VUIWindow *g_placementWindow = nullptr;
int g_placementSaves = 0;
void RecordPlacement(VUIWindow *window) {
    g_placementWindow = window;
    ++g_placementSaves;
}

TEST_F(FVHostOpsTest, CloseSavesThePlacementOfAPublishedWindowAndAlwaysQuits) {
    FVMainState &state = FVHostOps::State();
    state.savePlacement = RecordPlacement;
    // SetUp does not reset this counter, so the test does it before its first Close.
    g_placementSaves = 0;
    FVHostOps::Instance()->Close();
    EXPECT_TRUE(state.quit);
    EXPECT_EQ(0, g_placementSaves);

    VUIWindow window;
    state.window = &window;
    // Cleared so that the second Close has to set it again; otherwise the check would pass on the
    // first call's result.
    state.quit = false;
    FVHostOps::Instance()->Close();
    EXPECT_TRUE(state.quit);
    EXPECT_EQ(1, g_placementSaves);
    EXPECT_EQ(&window, g_placementWindow);
    EXPECT_EQ(&window, FVHostOps::Instance()->Window());
    EXPECT_FALSE(FVHostOps::Instance()->UsesNativeChrome());
    // The window is a local that dies before TearDown restores the state, so the shared pointer is
    // dropped first.
    state.window = nullptr;
}

TEST_F(FVHostOpsTest, PageReadyReappliesTheDropRuleButShowsOnlyOnce) {
    FVMainState &state = FVHostOps::State();
    RecordingWebView *view = new RecordingWebView;
    VWebShellWin shell;
    ASSERT_TRUE(VWebShellWin::Create(&shell, view));
    state.shell = &shell;

    // Without a window only the drop rule applies.
    FVHostOps::Instance()->OnPageReady();
    EXPECT_FALSE(view->allowDrop);
    EXPECT_FALSE(state.shown);

    VUIWindow window;
    state.window = &window;
    FVHostOps::Instance()->OnPageReady();
    EXPECT_TRUE(state.shown);
    // Set by hand, so that a false afterwards can only come from the second OnPageReady.
    view->allowDrop = true;
    FVHostOps::Instance()->OnPageReady();
    EXPECT_FALSE(view->allowDrop);
    EXPECT_TRUE(state.shown);

    // Nothing published: nothing happens, and the window operations have nothing to act on.
    state.window = nullptr;
    state.shell = nullptr;
    // Left true as a marker: if OnPageReady still reached the view without a published shell, the
    // drop rule would turn it false.
    view->allowDrop = true;
    FVHostOps::Instance()->OnPageReady();
    FVHostOps::Instance()->Minimize();
    FVHostOps::Instance()->ToggleMaximize();
    FVHostOps::Instance()->BeginMoveResize(0);
    EXPECT_TRUE(view->allowDrop);
    VWebShellWin::Destroy(&shell);
}

} // namespace
