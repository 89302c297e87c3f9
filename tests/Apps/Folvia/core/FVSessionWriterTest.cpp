// The session writer thread: edits reach the hot backups without the caller waiting, and a write noted
// before a newer change of the files (a deleted backup, a write done in place) never lands after it. The
// races are made certain, not likely: the test holds the files lock, so the writer stops between noting its
// batch and writing it, and the test changes the store in that gap.
#include "Apps/Folvia/core/FVSessionWriter.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "Apps/Folvia/core/FVStore.h"
#include "Apps/Folvia/core/FVStoreSession.h"
#include "tests/velora/VClasses/Base/OsTestSupport.h"
#include "tests/velora/VClasses/Base/StringTestSupport.h"
#include "velora/VClasses/Base/VFolders.h"
#include "velora/VClasses/Base/VThread.h"

namespace {

using strtest::Str;

// kNoteWaitMs bounds the wait for the writer to note a batch; it is an upper bound for a loaded machine,
// not a figure the test relies on.
constexpr int kNoteWaitMs = 60000;

bool Exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

class FVSessionWriterTest : public ::testing::Test {
protected:
    ostest::TempDir home;

    void SetUp() override {
        FVStore::ResetForTesting();
        ASSERT_TRUE(VSetAppDataOverride(home.path.c_str()));
        ASSERT_TRUE(FVStore::Init());
        ASSERT_TRUE(FVStore::StartSessionWriter());
    }
    void TearDown() override {
        FVStore::StopSessionWriter();
        FVStore::ResetForTesting();
        VSetAppDataOverride(nullptr);
    }

    std::string Backup(const VStringA &id) const { return home.path + "/Penmora/backup/" + Str(id) + ".bak"; }
    std::string Session() const { return ostest::ReadText(home.path + "/Penmora/folvia_session.json"); }

    // MarkGeneration numbers a change of its own, so that the writer's next note is seen as a newer one.
    static uint64_t MarkGeneration() {
        VMutexLocker hold(&FVStore::State().lock);
        return FVStore::NextSessionGeneration();
    }
    // WaitForNoteAfter waits until the writer noted a batch after |mark|.
    static bool WaitForNoteAfter(uint64_t mark) {
        for (int waited = 0; waited < kNoteWaitMs; ++waited) {
            if (!FVStore::IsLatestSessionGeneration(mark))
                return true;
            VThreadSleep(1);
        }
        return false;
    }
};

TEST_F(FVSessionWriterTest, EditsReachTheBackupAndAClosedTabLeavesNone) {
    VStringA id = FVStore::NewTab(nullptr, "draft", nullptr);
    ASSERT_TRUE(FVStore::UpdateContent(id.CStr(), "draft, typed on", 1, 16));
    FVStore::WaitForSessionWrites();
    EXPECT_EQ("draft, typed on", ostest::ReadText(Backup(id)));
    EXPECT_NE(std::string::npos, Session().find(Str(id)));

    ASSERT_TRUE(FVStore::CloseTab(id.CStr()));
    FVStore::WaitForSessionWrites();
    EXPECT_FALSE(Exists(Backup(id)));
    EXPECT_EQ(std::string::npos, Session().find(Str(id)));
}

TEST_F(FVSessionWriterTest, ABackupDeletedWhileAWriteIsNotedIsNotWrittenAgain) {
    VStringA id = FVStore::NewTab(nullptr, "", nullptr);
    FVStore::WaitForSessionWrites();
    {
        VMutexLocker files(&FVStore::SessionFilesLock());
        uint64_t mark = MarkGeneration();
        ASSERT_TRUE(FVStore::UpdateContent(id.CStr(), "text that must not outlive its tab", 1, 1));
        ASSERT_TRUE(WaitForNoteAfter(mark));
        // The writer holds the text and waits for the files lock: the tab goes now.
        ASSERT_TRUE(FVStore::CloseTab(id.CStr()));
    }
    FVStore::WaitForSessionWrites();
    EXPECT_FALSE(Exists(Backup(id)));
    EXPECT_EQ(std::string::npos, Session().find(Str(id)));
}

TEST_F(FVSessionWriterTest, AWriteDoneInPlaceIsNotOverwrittenByAnOlderNote) {
    VStringA id = FVStore::NewTab(nullptr, "", nullptr);
    FVStore::WaitForSessionWrites();
    {
        VMutexLocker files(&FVStore::SessionFilesLock());
        uint64_t mark = MarkGeneration();
        ASSERT_TRUE(FVStore::UpdateContent(id.CStr(), "older text", 1, 1));
        ASSERT_TRUE(WaitForNoteAfter(mark));
        ASSERT_TRUE(FVStore::UpdateContent(id.CStr(), "newer text", 1, 1));
        FVStore::SaveSession();
    }
    FVStore::WaitForSessionWrites();
    EXPECT_EQ("newer text", ostest::ReadText(Backup(id)));
}

TEST_F(FVSessionWriterTest, ShutdownStopsTheWriterAndWritesTheLastText) {
    VStringA id = FVStore::NewTab(nullptr, "", nullptr);
    ASSERT_TRUE(FVStore::UpdateContent(id.CStr(), "the last keys before closing", 1, 1));
    FVStore::Shutdown();
    EXPECT_FALSE(FVStore::SessionWriterRunning());
    EXPECT_EQ("the last keys before closing", ostest::ReadText(Backup(id)));
}

// A backup the writer could not write (its folder is a file here, as a full disk refuses it) is tried again
// without another request: once the folder is back, the text reaches it and the failure is no longer told.
TEST_F(FVSessionWriterTest, AFailedWriteIsTriedAgainUnasked) {
    const std::string folder = home.path + "/Penmora/backup";
    ASSERT_EQ(0, ostest::Shell("rm -rf '" + folder + "' && touch '" + folder + "'"));
    VStringA id = FVStore::NewTab(nullptr, "", nullptr);
    ASSERT_TRUE(FVStore::UpdateContent(id.CStr(), "typed onto a full disk", 1, 1));
    FVStore::WaitForSessionWrites();
    EXPECT_FALSE(FVStore::SessionWriteError().IsEmpty());

    ASSERT_EQ(0, ostest::Shell("rm -f '" + folder + "' && mkdir '" + folder + "'"));
    for (int waited = 0; waited < kNoteWaitMs && FVStore::SessionWriteFailed(); waited += 10)
        VThreadSleep(10);
    EXPECT_TRUE(FVStore::SessionWriteError().IsEmpty()) << Str(FVStore::SessionWriteError());
    EXPECT_EQ("typed onto a full disk", ostest::ReadText(Backup(id)));
}

} // namespace
