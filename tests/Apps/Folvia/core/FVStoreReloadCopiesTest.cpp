// The copies a reload keeps of unsaved text belong to their document across tabs and runs: saving the
// document encrypted removes every one of them, those of earlier runs and of an earlier tab of the same file
// included, and no copy of another document; and a document keeps at most its last kFVReloadCopiesPerFile
// copies, the oldest going when a reload makes a new one.
#include "FVStoreTestSupport.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Apps/Folvia/core/FVStore.h"
#include "Apps/Folvia/core/FVStoreCopies.h"
#include "Apps/Folvia/core/FVStoreEncrypted.h"
#include "tests/velora/VClasses/Base/OsTestSupport.h"

using storetest::OpenOk;
using storetest::StoreSandbox;
using storetest::Str;
using storetest::Tab;

namespace reloadcopies {

// RcReloadOver types |text| into tab |id| and reloads it over that text, as the page does once the user
// confirmed the question; returns the copy the question named, which must then hold the text.
std::string RcReloadOver(const VStringA &id, const std::string &text) {
    EXPECT_TRUE(FVStore::UpdateContent(id.CStr(), VStringA(text.c_str()), 1, 1));
    VStringA copy;
    EXPECT_TRUE(FVStore::ReloadAsks(id.CStr(), &copy));
    VStringA error;
    EXPECT_TRUE(FVStore::ReloadTab(id.CStr(), &error)) << Str(error);
    EXPECT_EQ(text, ostest::ReadText(Str(copy)));
    return Str(copy);
}

// RcBackupFiles returns the files of the backup folder whose names end with |suffix|: name -> text.
std::map<std::string, std::string> RcBackupFiles(const StoreSandbox &box, const std::string &suffix) {
    std::map<std::string, std::string> out;
    const std::string folder = box.DataDir() + "/backup";
    DIR *dir = opendir(folder.c_str());
    if (!dir)
        return out;
    while (struct dirent *entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.size() > suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            out[name] = ostest::ReadText(folder + "/" + name);
    }
    closedir(dir);
    return out;
}

// RcTextsStartingWith returns the texts of |files| that begin with |prefix|, sorted.
std::multiset<std::string> RcTextsStartingWith(const std::map<std::string, std::string> &files,
                                               const std::string &prefix) {
    std::multiset<std::string> out;
    for (const auto &file : files) {
        if (file.second.compare(0, prefix.size(), prefix) == 0)
            out.insert(file.second);
    }
    return out;
}

// RcRestart ends this run of the store as the program's exit does and starts the next one on the same data.
void RcRestart(StoreSandbox &box) {
    FVStore::Shutdown();
    box.Restart();
}

// RcOtherDocumentsCopy writes doc.txt ("on disk") and other.txt, opens other.txt and reloads it over
// |typed|; returns the copy that keeps |typed|, which nothing done to doc.txt's copies may touch.
std::string RcOtherDocumentsCopy(const StoreSandbox &box, const std::string &typed) {
    ostest::WriteText(box.File("doc.txt"), "on disk\n");
    ostest::WriteText(box.File("other.txt"), "another document\n");
    return RcReloadOver(OpenOk(box.File("other.txt")), typed);
}

} // namespace reloadcopies

using namespace reloadcopies;

// A document reloaded over unsaved text in three runs (the second through the tab the session restored, the
// third through a new tab after the first was closed) and then saved encrypted, in place or under a new name:
// no plaintext copy of it is left, neither a copy nor its record, while the copy of another document stays.
TEST(FVStoreReloadCopiesTest, SavingEncryptedRemovesEveryReloadCopyOfTheDocument) {
    for (const bool newName : {false, true}) {
        const std::string cell = newName ? "Save As encrypted" : "encrypted in place";
        StoreSandbox box;
        box.Start();
        const std::string kept = RcOtherDocumentsCopy(box, "another document's text\n");
        const std::string doc = box.File("doc.txt");
        VStringA id = OpenOk(doc);
        const std::string first = RcReloadOver(id, "secret, first run\n");

        RcRestart(box);
        ASSERT_EQ(Str(id), Str(Tab(id).id)) << cell << ": the session did not restore the tab";
        const std::string second = RcReloadOver(id, "secret, second run\n");
        ASSERT_TRUE(FVStore::CloseTab(id.CStr()));

        RcRestart(box);
        VStringA again = OpenOk(doc);
        EXPECT_NE(Str(id), Str(again)) << cell;
        const std::string third = RcReloadOver(again, "secret, third run\n");
        EXPECT_EQ(3u, RcTextsStartingWith(RcBackupFiles(box, ".before-reload"), "secret").size()) << cell;

        VStringA error;
        const std::string vault = newName ? box.File("doc.zvenc") : std::string();
        ASSERT_TRUE(FVStore::SaveTabEncrypted(again.CStr(), newName ? vault.c_str() : nullptr, "pw", &error))
            << cell << ": " << Str(error);
        for (const std::string &copy : {first, second, third}) {
            EXPECT_EQ("<missing>", ostest::ReadText(copy)) << cell;
            EXPECT_EQ("<missing>", ostest::ReadText(copy + ".from")) << cell;
        }
        EXPECT_TRUE(RcTextsStartingWith(RcBackupFiles(box, ".before-reload"), "secret").empty()) << cell;
        EXPECT_EQ("another document's text\n", ostest::ReadText(kept)) << cell;
    }
}

// A document reloaded over unsaved text more often than the bound, across a restart and a second tab of the
// same file: after every reload the backup folder holds exactly the last kFVReloadCopiesPerFile texts (the
// one just kept among them, under the name the question gave), and another document's copy stays.
TEST(FVStoreReloadCopiesTest, ADocumentKeepsItsLastReloadCopiesWithinTheBound) {
    StoreSandbox box;
    box.Start();
    const std::string kept = RcOtherDocumentsCopy(box, "typed: another document\n");
    const std::string doc = box.File("doc.txt");
    VStringA id = OpenOk(doc);
    const int rounds = kFVReloadCopiesPerFile + 4;
    std::vector<std::string> typed;
    for (int round = 0; round < rounds; ++round) {
        if (round == 4)
            RcRestart(box); // the same tab, restored
        if (round == 8) {
            ASSERT_TRUE(FVStore::CloseTab(id.CStr()));
            id = OpenOk(doc); // a new tab of the same file
        }
        typed.push_back("typed: round " + std::to_string(round) + "\n");
        const std::string copy = RcReloadOver(id, typed.back());
        EXPECT_EQ(typed.back(), ostest::ReadText(copy)) << round;
        const size_t expected = std::min<size_t>(typed.size(), kFVReloadCopiesPerFile);
        const std::multiset<std::string> last(typed.end() - static_cast<std::ptrdiff_t>(expected),
                                              typed.end());
        EXPECT_EQ(last, RcTextsStartingWith(RcBackupFiles(box, ".before-reload"), "typed: round")) << round;
        // Every copy has its record, and no record outlives its copy.
        EXPECT_EQ(RcBackupFiles(box, ".before-reload").size(),
                  RcBackupFiles(box, ".before-reload.from").size())
            << round;
    }
    EXPECT_EQ("typed: another document\n", ostest::ReadText(kept));
}

// A tab reloaded over unsaved text, saved under a new name (in plaintext), reloaded again and then saved
// encrypted: the copies it made under both names go. A copy of another document that names the same tab id
// but another run (a tab of an earlier run that happened to get that id) stays, as does the copy another tab
// of this run made of its own document.
TEST(FVStoreReloadCopiesTest, ACopyMadeBeforeASaveAsGoesWithTheEncryptedSave) {
    StoreSandbox box;
    box.Start();
    const std::string otherCopy = RcOtherDocumentsCopy(box, "another document's text\n");
    const std::string moved = box.File("moved.txt");
    VStringA id = OpenOk(box.File("doc.txt"));
    const std::string underFirst = RcReloadOver(id, "secret under the first name\n");
    VStringA error;
    ASSERT_TRUE(FVStore::SaveTabAs(id.CStr(), moved.c_str(), &error)) << Str(error);
    const std::string underSecond = RcReloadOver(id, "secret under the second name\n");
    // What a tab of an earlier run with the same id left of another document.
    const std::string earlierRun = box.DataDir() + "/backup/" + Str(id) + "-99.before-reload";
    ostest::WriteText(earlierRun, "an earlier run's text of another document\n");
    ostest::WriteText(earlierRun + ".from",
                      box.File("elsewhere.txt") + "\n1\n" + Str(id) + " 0123456789abcdef\n");

    ASSERT_TRUE(FVStore::SaveTabEncrypted(id.CStr(), box.File("doc.zvenc").c_str(), "pw", &error))
        << Str(error);
    EXPECT_EQ("<missing>", ostest::ReadText(underFirst));
    EXPECT_EQ("<missing>", ostest::ReadText(underFirst + ".from"));
    EXPECT_EQ("<missing>", ostest::ReadText(underSecond));
    EXPECT_EQ("an earlier run's text of another document\n", ostest::ReadText(earlierRun));
    EXPECT_EQ("another document's text\n", ostest::ReadText(otherCopy));
}
