// The session and its hot backups under kill -9: a child process edits three tabs in a loop (each edit writes
// the tab's backup and the session file) and is killed at a random moment. A new store on the same data
// folder must then restore either the session before or after the last write, never a damaged one: the same
// three tabs, each with one whole version of its text that the child wrote (or the file's own text for a tab
// whose edit had not yet reached the disk), and a session file that parses.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <string>

#include "Apps/Folvia/core/FVStore.h"
#include "Apps/Folvia/core/FVStoreSession.h"
#include "Apps/Folvia/core/FVStoreState.h"
#include "tests/velora/VClasses/Base/OsTestSupport.h"
#include "velora/VClasses/Base/VFolders.h"
#include "velora/VClasses/Base/VJson.h"
#include "tests/velora/VClasses/Base/StringTestSupport.h"

namespace {

using strtest::Str;

// Version is the text of edit |step| of tab |tab|: a recognisable line repeated to about 120 KiB, so that a
// write takes long enough to be cut.
std::string Version(int tab, int step) {
    const std::string line = "tab " + std::to_string(tab) + " edit " + std::to_string(step) + "\n";
    std::string text;
    while (text.size() < 120 * 1024)
        text += line;
    return text;
}

// IsWholeVersion tells whether |text| is Version(tab, n) for some n.
bool IsWholeVersion(const std::string &text, int tab) {
    const std::string prefix = "tab " + std::to_string(tab) + " edit ";
    if (text.compare(0, prefix.size(), prefix) != 0)
        return false;
    const int step = std::atoi(text.c_str() + prefix.size());
    return text == Version(tab, step);
}

class FVStoreKillTest : public ::testing::Test {
protected:
    ostest::TempDir home;

    void SetUp() override {
        FVStore::ResetForTesting();
        ASSERT_TRUE(VSetAppDataOverride(home.path.c_str()));
    }
    void TearDown() override {
        FVStore::ResetForTesting();
        VSetAppDataOverride(nullptr);
    }
};

TEST_F(FVStoreKillTest, AKilledSessionOrBackupWriteRestoresOneWholeSessionWithEveryText) {
    const std::string onDisk = home.path + "/file.txt";
    ostest::WriteText(onDisk, "the file's own text\n");
    ASSERT_TRUE(FVStore::Init());
    VStringA error;
    const std::string ids[3] = {Str(FVStore::NewTab("a", Version(0, 0).c_str(), nullptr)),
                                Str(FVStore::NewTab("b", Version(1, 0).c_str(), nullptr)),
                                Str(FVStore::OpenFile(onDisk.c_str(), &error))};
    ASSERT_FALSE(ids[2].empty()) << Str(error);
    ASSERT_TRUE(FVStore::SaveSession());

    std::mt19937 random(20261215);
    for (int round = 0; round < 30; ++round) {
        FVStore::ResetForTesting();
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // A new process on the same data folder edits the restored tabs until it is killed.
            FVStore::Init();
            for (int step = 1;; ++step)
                for (int tab = 0; tab < 3; ++tab)
                    FVStore::UpdateContent(ids[tab].c_str(), Version(tab, round * 100000 + step).c_str(), 1, 1);
        }
        usleep(2000 + random() % 40000);
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);

        ASSERT_TRUE(FVStore::Init());
        FVStoreState &state = FVStore::State();
        VMutexLocker hold(&state.lock); // FindTab reads the store under its lock
        ASSERT_EQ(3, state.tab_count) << "round " << round;
        for (int tab = 0; tab < 3; ++tab) {
            const int index = FVStore::FindTab(ids[tab].c_str());
            ASSERT_GE(index, 0) << "round " << round << ": tab " << ids[tab] << " is gone";
            const std::string text = Str(state.tabs[index].content);
            const bool fileText = tab == 2 && text == "the file's own text\n";
            EXPECT_TRUE(fileText || IsWholeVersion(text, tab))
                << "round " << round << ", tab " << tab << ": " << text.size() << " bytes starting "
                << text.substr(0, 24);
        }
        VJsonValue session;
        EXPECT_EQ(kJsonOk, VJsonParse(&session, ostest::ReadText(Str(FVStore::GetDataDir()) + "/" +
                                                                 kFVSessionFileName)
                                                    .c_str()));
        VJsonFree(&session);
    }
}

} // namespace
