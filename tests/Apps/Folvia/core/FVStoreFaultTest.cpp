// The store's writes under failing file-system calls, on real files: every operation that writes (a save,
// Save As, an encrypted save, the session with its hot backups, the settings, the recent list, the macros,
// replace in files) is first run once to count the opens, writes, flushes, renames, folder creations, reads,
// looks at a path, closes, deletions and folder flushes it makes; then, in a fresh data folder each time,
// each of those calls in turn fails with each of ENOSPC, EIO, EACCES, EROFS and ENOENT (with
// VELORA_FAULT_FULL; otherwise with one of them, taken in turn). In every cell: each file the operation
// writes holds either its whole old or its whole new bytes (the old ones whenever the operation answered
// failure, unless only the flush of the folder or the look at the name after the rename failed), a failed
// save answers the store's error text and leaves its tab dirty, no temporary file stays behind, and a
// restart brings back the unsaved text. A deletion that fails is answered, and the file stays whole. The seam
// exists in the sanitizer build; elsewhere the test skips.
#include <dirent.h>
#include <stdlib.h>
#include <errno.h>
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "Apps/Folvia/core/FVEncryptedDocument.h"
#include "Apps/Folvia/core/FVFindInFiles.h"
#include "Apps/Folvia/core/FVStore.h"
#include "Apps/Folvia/core/FVStoreEncrypted.h"
#include "Apps/Folvia/core/FVStoreMacros.h"
#include "Apps/Folvia/core/FVStoreRecent.h"
#include "Apps/Folvia/core/FVStoreSession.h"
#include "Apps/Folvia/core/FVStoreSettings.h"
#include "Apps/Folvia/core/FVStoreState.h"
#include "Apps/Folvia/core/FVStoreWorkspace.h"
#include "FVWorkspaceListedSupport.h"
#include "tests/velora/VClasses/Base/OsTestSupport.h"
#include "tests/velora/VClasses/Base/StringTestSupport.h"
#include "velora/VClasses/Base/VAtomicWrite.h"
#include "velora/VClasses/Base/VFolders.h"
#include "velora/VClasses/Base/VOsFaultSeam.h"
#include "velora/VClasses/Base/VOsLayer.h"

namespace {

using strtest::Str;

// ReadOrMissing returns the bytes of |path|, or "<missing>", with every mention of the run's folder |home|
// written as "<home>" and every file's facts in a session ("disk":{...}) as "<facts>": each cell runs in a
// folder of its own, whose files have their own times and inodes.
std::string ReadOrMissing(const std::string &path, const std::string &home) {
    VFileStat facts;
    if (!VOsStat(path.c_str(), &facts))
        return "<missing>";
    std::string text = ostest::ReadText(path);
    // An encrypted file is new bytes at every save (fresh salt and nonce): it stands for its text.
    if (text.compare(0, 6, "ZVENC1") == 0) {
        VStringA plain, error;
        const bool opened = FVDecryptDocument(reinterpret_cast<const uint8_t *>(text.data()),
                                              static_cast<int32_t>(text.size()), "pw", &plain, &error);
        return opened ? "<encrypted> " + Str(plain) : "<encrypted, unreadable>";
    }
    for (size_t at = text.find(home); at != std::string::npos; at = text.find(home, at + 6))
        text.replace(at, home.size(), "<home>");
    const std::string factsKey = "\"disk\":{";
    for (size_t at = text.find(factsKey); at != std::string::npos; at = text.find(factsKey, at + 1)) {
        const size_t end = text.find('}', at);
        if (end == std::string::npos)
            break;
        text.replace(at, end + 1 - at, "\"disk\":<facts>");
    }
    return text;
}

// TemporaryNames lists the names below |folder| (recursively) that carry the atomic writer's ".tmp-" mark.
void TemporaryNames(const std::string &folder, std::vector<std::string> *out) {
    DIR *dir = opendir(folder.c_str());
    if (!dir)
        return;
    while (struct dirent *entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        if (name.find(".tmp-") != std::string::npos)
            out->push_back(folder + "/" + name);
        if (entry->d_type == DT_DIR)
            TemporaryNames(folder + "/" + name, out);
    }
    closedir(dir);
}

const char kOldText[] = "the text on disk\n";
const char kNewText[] = "the unsaved text \xE6\xBC\xA2\xE5\xAD\x97\n";

// An operation of the matrix. Prepare builds the state just before the write (a dirty tab, a changed
// setting...) and names the files the write touches; Act runs the write and answers what the store answered
// (true for operations that answer nothing).
struct Operation {
    const char *name;
    std::function<void(const std::string &home, std::vector<std::string> *files)> prepare;
    std::function<bool(const std::string &home, VStringA *error)> act;
    bool savesATab; // a failed act must answer the store's text and leave the tab dirty
};

const char *TabId() {
    static std::string id;
    id = Str(FVStore::GetActiveTabId());
    return id.c_str();
}

// OpenEdited opens |path| (holding the old text) and types the new text into it: the tab is dirty and its
// hot backup and the session are on disk.
void OpenEdited(const std::string &path) {
    ostest::WriteText(path, kOldText);
    VStringA error;
    ASSERT_FALSE(FVStore::OpenFile(path.c_str(), &error).IsEmpty()) << Str(error);
    ASSERT_TRUE(FVStore::UpdateContent(TabId(), kNewText, 1, 1));
}

std::string DataFile(const char *name) {
    return Str(FVStore::GetDataDir()) + "/" + name;
}

std::vector<Operation> Operations() {
    return {
        {"save",
         [](const std::string &home, std::vector<std::string> *files) {
             OpenEdited(home + "/doc.txt");
             *files = {home + "/doc.txt"};
         },
         [](const std::string &, VStringA *error) { return FVStore::SaveTab(TabId(), error); }, true},
        {"save as",
         [](const std::string &home, std::vector<std::string> *files) {
             ostest::WriteText(home + "/other.txt", kOldText);
             FVStore::NewTab("t", kNewText, nullptr);
             *files = {home + "/other.txt"};
         },
         [](const std::string &home, VStringA *error) {
             return FVStore::SaveTabAs(TabId(), (home + "/other.txt").c_str(), error);
         },
         true},
        {"save as into folders still to be made",
         [](const std::string &home, std::vector<std::string> *files) {
             FVStore::NewTab("t", kNewText, nullptr);
             *files = {home + "/new/sub/other.txt"};
         },
         [](const std::string &home, VStringA *error) {
             return FVStore::SaveTabAs(TabId(), (home + "/new/sub/other.txt").c_str(), error);
         },
         true},
        {"save encrypted",
         [](const std::string &home, std::vector<std::string> *files) {
             OpenEdited(home + "/doc.txt");
             *files = {home + "/doc.txt"};
         },
         [](const std::string &, VStringA *error) {
             return FVStore::SaveTabEncrypted(TabId(), nullptr, "pw", error);
         },
         true},
        {"session and backup",
         [](const std::string &home, std::vector<std::string> *files) {
             OpenEdited(home + "/doc.txt");
             *files = {DataFile(kFVSessionFileName), Str(FVStore::GetDataDir()) + "/backup/" + TabId() + ".bak"};
         },
         [](const std::string &, VStringA *) {
             // An edit rewrites the tab's backup and the session.
             return FVStore::UpdateContent(TabId(), std::string(kNewText).append("more\n").c_str(), 2, 1);
         },
         false},
        {"settings",
         [](const std::string &, std::vector<std::string> *files) { *files = {DataFile(kFVConfigFileName)}; },
         [](const std::string &, VStringA *) {
             return FVStore::SaveConfig("light", "en", 17, 2, true, true, false, false, true, false, false, true,
                                        true, "UTF-8", "LF");
         },
         false},
        {"recent list",
         [](const std::string &home, std::vector<std::string> *files) {
             VMutexLocker hold(&FVStore::State().lock);
             FVStore::AddRecent((home + "/first.txt").c_str());
             *files = {DataFile(kFVRecentFileName)};
         },
         [](const std::string &home, VStringA *) {
             VMutexLocker hold(&FVStore::State().lock);
             FVStore::AddRecent((home + "/second.txt").c_str());
             return true;
         },
         false},
        {"macros",
         [](const std::string &, std::vector<std::string> *files) {
             FVStore::SaveMacro("first", "", "[{\"op\":\"trim\"}]");
             *files = {DataFile(kFVMacrosFileName)};
         },
         [](const std::string &, VStringA *) { return FVStore::SaveMacro("second", "", "[{\"op\":\"trim\"}]"); },
         false},
        {"replace in files",
         [](const std::string &home, std::vector<std::string> *files) {
             ASSERT_TRUE(VOsMakeDir((home + "/tree").c_str()));
             ostest::WriteText(home + "/tree/a.txt", "alpha beta\n");
             ostest::WriteText(home + "/tree/b.txt", "beta gamma\n");
             *files = {home + "/tree/a.txt", home + "/tree/b.txt"};
         },
         [](const std::string &home, VStringA *error) {
             FVSearchOptions options{};
             VStringA answer = FVReplaceInFiles(VStringA((home + "/tree").c_str()), VStringA("*.txt"), true,
                                                VStringA("beta"), VStringA("BETA"), &options,
                                                FVStore::GetBackupDir(), error);
             return !answer.IsEmpty();
         },
         false},
    };
}

const int kErrors[] = {ENOSPC, EIO, EACCES, EROFS, ENOENT};
constexpr int kErrorCount = sizeof kErrors / sizeof kErrors[0];

// FullMatrix tells whether every call fails with every error (VELORA_FAULT_FULL set, on demand: some nine
// minutes under the sanitizers). Otherwise each call fails once, the errors taken in turn, so that every call
// and every error are still met.
bool FullMatrix() {
    const char *value = getenv("VELORA_FAULT_FULL");
    return value && value[0] && value[0] != '0';
}
const char *const kCallNames[] = {"open", "write", "flush",  "rename",      "mkdir",    "read",
                                  "stat", "close", "unlink", "folder sync", "attribute"};
static_assert(sizeof kCallNames / sizeof kCallNames[0] == kVOsFaultCallKinds, "a name for each kind of call");
const char *const kSaveErrors[] = {"Failed to write file atomically", "\xE5\x8A\xA0\xE5\xAF\x86\xE6\x96\x87\xE4\xBB\xB6\xE5\x86\x99\xE5\x85\xA5\xE5\xA4\xB1\xE8\xB4\xA5"};

// g_looksAfterRename lists, for the fault-free run of an operation, the numbers of the looks (kVOsFaultStat
// calls) each write makes at its name right after its rename: where that look fails, the new bytes are in
// place and the write answers failure all the same, as after a failed flush of the folder.
std::set<int> g_looksAfterRename;
int g_looksBefore; // the looks made before the operation began

void NoteLookAfterRename(VAtomicStep step, int, const char *, const char *) {
    if (step == kVAtomicAfterRename)
        g_looksAfterRename.insert(VOsFaultCount(kVOsFaultStat) - g_looksBefore + 1);
}

class FVStoreFaultTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!VOsFaultSeamAvailable())
            GTEST_SKIP() << "the OS layer's fault seam is compiled into the sanitizer build only";
    }
    void TearDown() override {
        VOsFaultReset();
        FVStore::ResetForTesting();
        VSetAppDataOverride(nullptr);
    }

    // Fresh starts a store in a new data folder and runs |op|'s preparation; the seam's counts start after it.
    static void Fresh(ostest::TempDir &home, const Operation &op, std::vector<std::string> *files) {
        FVStore::ResetForTesting();
        ASSERT_TRUE(VSetAppDataOverride((home.path + "/").c_str()));
        ASSERT_TRUE(FVStore::Init());
        op.prepare(home.path, files);
        VOsFaultReset();
    }
};

TEST_F(FVStoreFaultTest, EveryFailedCallOfEveryWriteLosesNothing) {
    int cells = 0;
    int cellsOfKind[kVOsFaultCallKinds] = {};
    for (const Operation &op : Operations()) {
        // The fault-free run: the old and new bytes of each file, and the calls made.
        std::vector<std::string> files;
        std::vector<std::string> oldBytes, newBytes;
        int calls[kVOsFaultCallKinds];
        {
            ostest::TempDir home;
            Fresh(home, op, &files);
            for (const std::string &file : files)
                oldBytes.push_back(ReadOrMissing(file, home.path));
            VStringA error;
            g_looksAfterRename.clear();
            g_looksBefore = VOsFaultCount(kVOsFaultStat);
            g_vAtomicStepForTest = NoteLookAfterRename;
            const bool done = op.act(home.path, &error);
            g_vAtomicStepForTest = nullptr;
            ASSERT_TRUE(done) << op.name << ": " << Str(error);
            for (int kind = 0; kind < kVOsFaultCallKinds; ++kind)
                calls[kind] = VOsFaultCount(static_cast<VOsFaultCall>(kind));
            for (const std::string &file : files)
                newBytes.push_back(ReadOrMissing(file, home.path));
            for (size_t i = 0; i < files.size(); ++i)
                ASSERT_NE(oldBytes[i], newBytes[i]) << op.name << " changes nothing in " << files[i];
        }
        for (int kind = 0; kind < kVOsFaultCallKinds; ++kind) {
            for (int nth = 1; nth <= calls[kind]; ++nth) {
                for (int e = 0; e < kErrorCount; ++e) {
                    if (!FullMatrix() && e != (kind + nth) % kErrorCount)
                        continue;
                    const int errorNumber = kErrors[e];
                    ++cells;
                    ++cellsOfKind[kind];
                    const std::string cell = std::string(op.name) + ", " + kCallNames[kind] + " " +
                                             std::to_string(nth) + " fails with " + strerror(errorNumber);
                    ostest::TempDir home;
                    Fresh(home, op, &files);
                    VOsFaultArm(static_cast<VOsFaultCall>(kind), nth, errorNumber);
                    VStringA error;
                    const bool answered = op.act(home.path, &error);
                    VOsFaultReset();

                    for (size_t i = 0; i < files.size(); ++i) {
                        const std::string now = ReadOrMissing(files[i], home.path);
                        EXPECT_TRUE(now == oldBytes[i] || now == newBytes[i])
                            << cell << ": " << files[i] << " is damaged:\n" << now << "\nold:\n" << oldBytes[i] << "\nnew:\n" << newBytes[i];
                        // A failed flush of the folder comes after the rename: the new bytes are there, the
                        // save is answered as failed all the same, since a crash may take them back. So does
                        // a failed look at the name right after the rename: it cannot tell whose file is
                        // there.
                        const bool afterRename = kind == kVOsFaultSyncDir ||
                                                 (kind == kVOsFaultStat && g_looksAfterRename.count(nth));
                        if (!answered && op.savesATab && !afterRename)
                            EXPECT_EQ(oldBytes[i], now) << cell << ": a failed save changed " << files[i];
                    }
                    if (op.savesATab && !answered) {
                        bool known = false;
                        // The store's text, followed by the system's reason where it has one.
                        for (const char *text : kSaveErrors)
                            known = known || Str(error).rfind(text, 0) == 0;
                        EXPECT_TRUE(known) << cell << ": answered \"" << Str(error) << "\"";
                        VMutexLocker hold(&FVStore::State().lock);
                        const int slot = FVStore::FindTab(TabId());
                        ASSERT_GE(slot, 0) << cell;
                        EXPECT_TRUE(FVStore::State().tabs[slot].is_dirty) << cell << ": the tab was marked clean";
                    }
                    std::vector<std::string> leftovers;
                    TemporaryNames(home.path, &leftovers);
                    EXPECT_TRUE(leftovers.empty()) << cell << ": left " << leftovers.front();

                    // A new process on the same folder: after a failed save the unsaved text is in the tab again
                    // (from the backup); after a save that succeeded it is in the file (a session write that
                    // failed later may bring back the older session's view of the tab).
                    if (op.savesATab && !answered) {
                        const std::string id = TabId();
                        FVStore::ResetForTesting();
                        ASSERT_TRUE(FVStore::Init()) << cell;
                        VMutexLocker hold(&FVStore::State().lock);
                        const int slot = FVStore::FindTab(id.c_str());
                        ASSERT_GE(slot, 0) << cell << ": the tab is gone after a restart";
                        const FVTab &tab = FVStore::State().tabs[slot];
                        if (!tab.is_locked)
                            EXPECT_EQ(kNewText, Str(tab.content)) << cell << ": the unsaved text is lost";
                    }
                }
            }
        }
    }
    // Every kind of call is made by some write, so every kind was failed somewhere (reads only where a save
    // reads: the loader's own test fails each read of an open).
    for (int kind = 0; kind < kVOsFaultCallKinds; ++kind) {
        if (kind != kVOsFaultRead)
            EXPECT_GT(cellsOfKind[kind], 0) << kCallNames[kind] << " never failed";
    }
    RecordProperty("cells", cells);
    std::printf("fault matrix: %d cells\n", cells);
}

// Deleting a workspace file whose removal the system refuses: the deletion answers the failure and the file
// stays whole.
TEST_F(FVStoreFaultTest, AFailedDeletionIsAnsweredAndTheFileStays) {
    ostest::TempDir home;
    ASSERT_TRUE(VSetAppDataOverride((home.path + "/").c_str()));
    ASSERT_TRUE(FVStore::Init());
    ASSERT_TRUE(VOsMakeDir((home.path + "/tree").c_str()));
    const std::string file = home.path + "/tree/notes.txt";
    ostest::WriteText(file, kOldText);
    ASSERT_TRUE(FVStore::SetWorkspaceDir((home.path + "/tree").c_str()));
    const std::string listed = wslisted::Listed(file);
    for (int errorNumber : kErrors) {
        VOsFaultReset();
        VOsFaultArm(kVOsFaultUnlink, 1, errorNumber);
        VStringA error;
        EXPECT_FALSE(FVStore::WsDeleteItem(file.c_str(), listed.c_str(), &error)) << strerror(errorNumber);
        VOsFaultReset();
        EXPECT_FALSE(error.IsEmpty()) << strerror(errorNumber);
        EXPECT_EQ(kOldText, ostest::ReadText(file)) << strerror(errorNumber);
    }
    VStringA error;
    EXPECT_TRUE(FVStore::WsDeleteItem(file.c_str(), listed.c_str(), &error)) << Str(error);
    EXPECT_EQ("<missing>", ReadOrMissing(file, home.path));
}

} // namespace
