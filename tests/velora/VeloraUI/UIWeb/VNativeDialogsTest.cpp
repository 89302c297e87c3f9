// Native dialogs without a display: filter splitting and pattern translation, text cuts, the requests the
// dialog functions build, and the re-entry guard of the dialog step.
#include "velora/VeloraUI/UIWeb/VNativeDialogs.h"
#include "tests/velora/VClasses/Base/StringTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using strtest::Str;
using strtest::V;

struct Pair {
    std::string name;
    std::vector<std::string> patterns;
    bool operator==(const Pair &other) const { return name == other.name && patterns == other.patterns; }
};

std::vector<Pair> Split(const std::string &filter) {
    static VDialogFilterList list{};
    VDialogFilterSplit(V(filter), &list);
    std::vector<Pair> out;
    for (int i = 0; i < list.count; ++i) {
        Pair pair{Str(list.items[i].name), {}};
        std::string all = Str(list.items[i].patterns);
        size_t at = 0;
        for (int p = 0; p < list.items[i].patternCount; ++p) {
            size_t end = all.find('\0', at);
            pair.patterns.push_back(all.substr(at, end - at));
            at = end + 1;
        }
        EXPECT_EQ(all.size(), at) << "patterns end with their NUL";
        out.push_back(pair);
    }
    return out;
}

std::string Nul(std::initializer_list<std::string> pieces) {
    std::string out;
    bool first = true;
    for (const std::string &piece : pieces) {
        if (!first)
            out += '\0';
        out += piece;
        first = false;
    }
    return out;
}

void PrintTo(const Pair &pair, std::ostream *os) {
    *os << pair.name << ":" << testing::PrintToString(pair.patterns);
}

TEST(VNativeDialogsTest, FilterSplitTable) {
    const std::pair<std::string, std::vector<Pair>> cases[] = {
        {"", {{"All Files", {"*"}}}},
        {Nul({"Text", "*.txt", "All", "*.*"}), {{"Text", {"*.[tT][xX][tT]"}}, {"All", {"*"}}}},
        {Nul({"Text", "*.txt", ""}), {{"Text", {"*.[tT][xX][tT]"}}}},
        {Nul({"Source", " *.c; *.h ;;*.*"}), {{"Source", {"*.[cC]", "*.[hH]", "*"}}}},
        {Nul({"Only a description"}), {}},
        {Nul({"A", "*.a", "B"}), {{"A", {"*.[aA]"}}}},
        {Nul({"A", "*.a", "", "B", "*.b"}), {{"A", {"*.[aA]"}}}},
        {Nul({"", "*.x"}), {}},
        {Nul({"Nothing", ";"}), {{"Nothing", {}}}},
        {Nul({"\xE6\x96\x87\xE6\x9C\xAC", "*.md"}), {{"\xE6\x96\x87\xE6\x9C\xAC", {"*.[mM][dD]"}}}},
        {Nul({"T\xFFx", "*.t"}), {{"T\xEF\xBF\xBDx", {"*.[tT]"}}}},
        {Nul({"Brackets", "[ab].txt"}), {{"Brackets", {"[[][aA][bB]].[tT][xX][tT]"}}}},
    };
    for (const auto &[filter, expected] : cases)
        EXPECT_EQ(expected, Split(filter)) << testing::PrintToString(filter);
    VDialogFilterSplit(VStringA(), nullptr);
}

// Pieces take their units and a NUL while room for two more remains; the piece that meets the end is cut.
TEST(VNativeDialogsTest, FilterListStopsAtItsSize) {
    std::string filter;
    for (int i = 0; i < 100; ++i) {
        char piece[16];
        snprintf(piece, sizeof piece, "F%02d", i);
        filter += std::string(piece) + '\0';
        snprintf(piece, sizeof piece, "*.%02d", i);
        filter += std::string(piece) + (i < 99 ? std::string(1, '\0') : std::string());
    }
    // Every pair takes 3 + 1 + 4 + 1 = 9 units: 56 pairs use 504 of 512, the 57th name fits whole (508) and
    // its pattern list keeps the 2 units left before the closing NULs.
    std::vector<Pair> pairs = Split(filter);
    ASSERT_EQ(57u, pairs.size());
    EXPECT_EQ((Pair{"F55", {"*.55"}}), pairs[55]);
    EXPECT_EQ((Pair{"F56", {"*."}}), pairs[56]);

    // A description that fills the list alone leaves no room for its patterns.
    EXPECT_TRUE(Split(Nul({std::string(600, 'x'), "*.x"})).empty());
}

TEST(VNativeDialogsTest, PatternTranslationTable) {
    const std::pair<std::string, std::string> cases[] = {
        {"*.*", "*"},
        {"*", "*"},
        {"*.TXT", "*.[tT][xX][tT]"},
        {"a?.1", "[aA]?.1"},
        {"*.tar.gz", "*.[tT][aA][rR].[gG][zZ]"},
        {"[", "[[]"},
        {"]", "]"},
        {"*.*.*", "*.*.*"},
        {"\xC3\xA9.*", "\xC3\xA9.*"},
    };
    for (const auto &[pattern, glob] : cases)
        EXPECT_EQ(glob, Str(VDialogTranslatePattern(pattern.data(), static_cast<int>(pattern.size()))))
            << pattern;
    EXPECT_TRUE(VDialogTranslatePattern(nullptr, 3).IsEmpty());
    EXPECT_TRUE(VDialogTranslatePattern("*.*", 0).IsEmpty());
}

TEST(VNativeDialogsTest, CutTextKeepsCharactersWholeAndRepairs) {
    const std::string smile = "\xF0\x9F\x98\x80"; // two UTF-16 units
    struct Case {
        std::string text;
        int maxUnits;
        std::string expected;
    } cases[] = {
        {"abc", 4, "abc"},
        {"abcd", 4, "abc"},
        {"a" + smile, 3, "a"},
        {"a" + smile, 4, "a" + smile},
        {std::string("ab\0cd", 5), 10, "ab"},
        {"\xC3", 10, "\xEF\xBF\xBD"},
        {"\xE6\x96\x87x", 2, "\xE6\x96\x87"},
        {"abc", 1, ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.expected, Str(VDialogCutText(c.text.data(), static_cast<int>(c.text.size()), c.maxUnits)))
            << testing::PrintToString(c.text) << " " << c.maxUnits;
    EXPECT_TRUE(VDialogCutText(nullptr, 4, 10).IsEmpty());
}

// A runner that records the requests it is shown and answers as the test says.
struct RecordingRunner {
    std::vector<VDialogRequest> requests;
    VDialogResult answer{false, VStringA()};
    void (*during)() = nullptr; // runs while the dialog is "open", as work of its nested loop would
};
RecordingRunner *g_recorder = nullptr;

VDialogResult RecordRun(const VDialogRequest &request) {
    g_recorder->requests.push_back(request);
    if (g_recorder->during)
        g_recorder->during();
    return g_recorder->answer;
}

class VNativeDialogsRunnerTest : public testing::Test {
protected:
    RecordingRunner recorder;
    VDialogRunner previous = nullptr;
    void SetUp() override {
        g_recorder = &recorder;
        previous = VSetDialogRunner(RecordRun);
    }
    void TearDown() override {
        VSetDialogRunner(previous);
        g_recorder = nullptr;
    }
};

TEST_F(VNativeDialogsRunnerTest, RequestsCarryKindOwnerTitleFiltersAndName) {
    VUIWindow *owner = reinterpret_cast<VUIWindow *>(0x1000);
    recorder.answer = VDialogResult{true, VStringA("/tmp/chosen.txt")};
    EXPECT_EQ("/tmp/chosen.txt", Str(VShowOpenFileDialog(owner, VStringA("Open"), VStringA())));
    std::string longTitle(300, 't');
    EXPECT_EQ("/tmp/chosen.txt", Str(VShowSaveFileDialog(nullptr, V(longTitle),
                                                         V(Nul({"Text", "*.txt"})), VStringA("a.txt"))));
    EXPECT_EQ("/tmp/chosen.txt", Str(VShowFolderDialog(owner, VStringA())));
    ASSERT_EQ(3u, recorder.requests.size());

    const VDialogRequest &open = recorder.requests[0];
    EXPECT_EQ(kVDialogOpenFile, open.kind);
    EXPECT_EQ(owner, open.owner);
    EXPECT_EQ("Open", Str(open.title));
    ASSERT_EQ(1, open.filters.count);
    EXPECT_EQ("All Files", Str(open.filters.items[0].name));

    const VDialogRequest &save = recorder.requests[1];
    EXPECT_EQ(kVDialogSaveFile, save.kind);
    EXPECT_EQ(nullptr, save.owner);
    EXPECT_EQ(std::string(255, 't'), Str(save.title));
    EXPECT_EQ("a.txt", Str(save.defaultName));
    ASSERT_EQ(1, save.filters.count);
    EXPECT_EQ("Text", Str(save.filters.items[0].name));

    const VDialogRequest &folder = recorder.requests[2];
    EXPECT_EQ(kVDialogFolder, folder.kind);
    EXPECT_TRUE(folder.title.IsEmpty());
    EXPECT_EQ(0, folder.filters.count);
}

TEST_F(VNativeDialogsRunnerTest, CancelledOrEmptyAnswersGiveTheEmptyPath) {
    recorder.answer = VDialogResult{false, VStringA("/ignored")};
    EXPECT_TRUE(VShowOpenFileDialog(nullptr, VStringA(), VStringA()).IsEmpty());
    EXPECT_TRUE(VShowSaveFileDialog(nullptr, VStringA(), VStringA(), VStringA("n")).IsEmpty());
    EXPECT_TRUE(VShowFolderDialog(nullptr, VStringA()).IsEmpty());
    EXPECT_FALSE(VShowConfirmDialog(nullptr, VStringA("c"), VStringA("m")));
    recorder.answer = VDialogResult{true, VStringA()};
    EXPECT_TRUE(VShowOpenFileDialog(nullptr, VStringA(), VStringA()).IsEmpty());
    EXPECT_TRUE(VShowConfirmDialog(nullptr, VStringA("c"), V("bad \xFF text")));
    EXPECT_EQ(kVDialogConfirm, recorder.requests.back().kind);
    EXPECT_EQ("c", Str(recorder.requests.back().title));
    EXPECT_EQ("bad \xEF\xBF\xBD text", Str(recorder.requests.back().message));
}

// The main loop's dialog step as the bridge runs it: leave when the guard is not entered, else show one
// dialog. |g_stepRuns| counts the steps that got past the guard.
int g_stepRuns = 0;
bool DialogStep() {
    VDialogStepGuard guard;
    if (!guard.entered)
        return false;
    ++g_stepRuns;
    VShowOpenFileDialog(nullptr, VStringA("Open"), VStringA());
    return true;
}

bool g_nestedStep = true;
bool g_nestedDialogEmpty = false;
void NestedLoopWork() {
    // What a nested main loop could reach while the dialog is open: the step again, and a dialog directly.
    g_nestedStep = DialogStep();
    g_nestedDialogEmpty = VShowFolderDialog(nullptr, VStringA()).IsEmpty();
    EXPECT_TRUE(VDialogIsOpen());
}

TEST_F(VNativeDialogsRunnerTest, NestedLoopDoesNotReenterTheDialogStep) {
    recorder.answer = VDialogResult{true, VStringA("/tmp/x")};
    recorder.during = NestedLoopWork;
    g_stepRuns = 0;
    EXPECT_FALSE(VDialogIsOpen());
    EXPECT_TRUE(DialogStep());
    EXPECT_EQ(1, g_stepRuns);
    EXPECT_FALSE(g_nestedStep);
    EXPECT_TRUE(g_nestedDialogEmpty);
    ASSERT_EQ(1u, recorder.requests.size()) << "only the outer dialog was shown";
    EXPECT_FALSE(VDialogIsOpen());

    // Both flags are down again: the next turn's step runs and shows its dialog.
    recorder.during = nullptr;
    EXPECT_TRUE(DialogStep());
    EXPECT_EQ(2, g_stepRuns);
    EXPECT_EQ(2u, recorder.requests.size());
}

void CancelFromTheNestedLoop() {
    VCancelOpenDialog(); // a close signal dispatched by the dialog's nested loop
}

TEST_F(VNativeDialogsRunnerTest, CancelWhileOpenAnswersCancelledAndOnlyThatDialog) {
    // A choice made in the same turn as the cancel counts for nothing: the program is closing.
    recorder.answer = VDialogResult{true, VStringA("/tmp/chosen.txt")};
    recorder.during = CancelFromTheNestedLoop;
    EXPECT_TRUE(VShowOpenFileDialog(nullptr, VStringA(), VStringA()).IsEmpty());
    EXPECT_TRUE(VShowSaveFileDialog(nullptr, VStringA(), VStringA(), VStringA("n")).IsEmpty());
    EXPECT_FALSE(VShowConfirmDialog(nullptr, VStringA("c"), VStringA("m")));
    // A cancel with no dialog open is no cancel of the next one.
    recorder.during = nullptr;
    VCancelOpenDialog();
    EXPECT_EQ("/tmp/chosen.txt", Str(VShowOpenFileDialog(nullptr, VStringA(), VStringA())));
    EXPECT_TRUE(VShowConfirmDialog(nullptr, VStringA("c"), VStringA("m")));
}

TEST_F(VNativeDialogsRunnerTest, StepGuardNestsOnlyOnce) {
    VDialogStepGuard outer;
    EXPECT_TRUE(outer.entered);
    {
        VDialogStepGuard inner;
        EXPECT_FALSE(inner.entered);
    }
    // The inner guard that was not entered leaves the outer one standing.
    VDialogStepGuard again;
    EXPECT_FALSE(again.entered);
}

} // namespace
