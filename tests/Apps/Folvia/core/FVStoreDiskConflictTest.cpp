// A save never writes over what it has not seen: on real files, the store compares a file with the facts it
// took when the tab last read or wrote it (size, time in nanoseconds, device, inode) and refuses a file that
// another program changed, also within the same second and also after a restart; a file deleted on disk
// makes its tab modified; hard links and owners survive a save; the in-place road checks for room before it
// changes a byte and never replaces the first copy of the old bytes.
#include "FVStoreTestSupport.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>

#include "Apps/Folvia/core/FVStore.h"
#include "Apps/Folvia/core/FVStoreEncrypted.h"
#include "Apps/Folvia/core/FVStoreSession.h"
#include "tests/velora/VClasses/Base/OsTestSupport.h"
#include "velora/VClasses/Base/VAtomicWrite.h"

using storetest::StoreSandbox;
using storetest::Str;
using storetest::Tab;

namespace diskconflict {

VStringA DcOpen(const std::string &path) {
    VStringA error;
    VStringA id = FVStore::OpenFile(path.c_str(), &error);
    EXPECT_FALSE(id.IsEmpty()) << path << ": " << Str(error);
    return id;
}

void DcEdit(const VStringA &id, const std::string &text) {
    ASSERT_TRUE(FVStore::UpdateContent(id.CStr(), VStringA(text.c_str()), 1, 1));
}

// DcSetTimeNs gives |path| the modification time |ns| (nanoseconds since 1970).
void DcSetTimeNs(const std::string &path, int64_t ns) {
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = ns / 1000000000;
    times[1].tv_nsec = ns % 1000000000;
    ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), times, 0)) << path;
}

int64_t DcTimeNs(const std::string &path) {
    struct stat info;
    EXPECT_EQ(0, stat(path.c_str(), &info));
    return static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
}

struct stat DcStat(const std::string &path) {
    struct stat info = {};
    EXPECT_EQ(0, stat(path.c_str(), &info)) << path;
    return info;
}

// DcSaveOutcome is one save's result with the conflict it reported.
struct DcSaveOutcome {
    bool ok;
    FVDiskChange conflict;
    std::string error;
};

DcSaveOutcome DcSave(const VStringA &id, bool overwrite) {
    VStringA error;
    FVDiskChange conflict = kFVDiskUnknown;
    const bool ok = FVStore::SaveTab(id.CStr(), overwrite, &error, nullptr, &conflict);
    return {ok, conflict, Str(error)};
}

// DcFileSizeLimit lowers the process's file-size limit for its life, with SIGXFSZ ignored so that a write
// past it fails with EFBIG instead of ending the test.
struct DcFileSizeLimit {
    struct rlimit before;
    void (*handler)(int);
    explicit DcFileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &before);
        handler = signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = before;
        limit.rlim_cur = bytes;
        EXPECT_EQ(0, setrlimit(RLIMIT_FSIZE, &limit));
    }
    ~DcFileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &before);
        signal(SIGXFSZ, handler);
    }
};

} // namespace diskconflict

using namespace diskconflict;

// Every kind of outside write is refused until the user says to overwrite, the other program's bytes staying
// on disk: a longer file, a same-size rewrite within the same second (only the nanoseconds differ), and a
// same-size replacement by rename that even keeps the time to the nanosecond (only the inode differs).
TEST(FVStoreDiskConflictTest, OutsideWritesAreRefusedUntilOverwrite) {
    struct Case {
        const char *name;
        std::function<void(const std::string &path, int64_t readNs)> change;
    };
    const Case cases[] = {
        {"append",
         [](const std::string &path, int64_t) { ostest::WriteText(path, "ours at first\nTHEIRS\n"); }},
        {"same size, same second",
         [](const std::string &path, int64_t readNs) {
             ostest::WriteText(path, "THEIRS at first\n"); // as long as the text read
             DcSetTimeNs(path, readNs - readNs % 1000000000 + (readNs % 1000000000 + 1) % 1000000000);
         }},
        {"renamed over, same time",
         [](const std::string &path, int64_t readNs) {
             const std::string other = path + ".other";
             ostest::WriteText(other, "THEIRS at first\n");
             DcSetTimeNs(other, readNs);
             ASSERT_EQ(0, rename(other.c_str(), path.c_str()));
         }},
    };
    for (const Case &c : cases) {
        StoreSandbox box;
        box.Start();
        const std::string path = box.File("doc.txt");
        ostest::WriteText(path, "ours  at first\n\n"); // 16 bytes, as long as "THEIRS at first\n"
        VStringA id = DcOpen(path);
        DcEdit(id, "ours, edited\n");
        const std::string theirs_before = ostest::ReadText(path);
        c.change(path, DcTimeNs(path));
        const std::string theirs = ostest::ReadText(path);
        ASSERT_NE(theirs_before, theirs) << c.name;
        EXPECT_EQ(kFVDiskChanged, FVStore::CheckDiskChange(id.CStr())) << c.name;

        DcSaveOutcome refused = DcSave(id, false);
        EXPECT_FALSE(refused.ok) << c.name;
        EXPECT_EQ(kFVDiskChanged, refused.conflict) << c.name;
        EXPECT_EQ("The file was changed on disk by another program; not saved", refused.error) << c.name;
        EXPECT_EQ(theirs, ostest::ReadText(path)) << c.name;
        EXPECT_TRUE(Tab(id).is_dirty) << c.name;
        // Save All refuses it too, naming the tab.
        FVSaveAllResult all;
        FVStore::SaveAllTabs(&all);
        ASSERT_EQ(1, all.failed) << c.name;
        EXPECT_EQ(Str(id), Str(all.failedIds[0])) << c.name;
        EXPECT_EQ(kFVDiskChanged, all.failedConflicts[0]) << c.name;
        EXPECT_EQ(theirs, ostest::ReadText(path)) << c.name;

        DcSaveOutcome written = DcSave(id, true);
        EXPECT_TRUE(written.ok) << c.name << ": " << written.error;
        EXPECT_EQ("ours, edited\n", ostest::ReadText(path)) << c.name;
        EXPECT_EQ(kFVDiskSame, FVStore::CheckDiskChange(id.CStr())) << c.name;
        // The program's own write is the new reference: the next save needs no word.
        DcEdit(id, "ours, again\n");
        EXPECT_TRUE(DcSave(id, false).ok) << c.name;
    }
}

// A tab restored with unsaved text keeps the facts of its file across the restart: a file rewritten while the
// editor was closed is told by the next look and refused by the next save; an unchanged one saves. A session
// of an older start, without facts, refuses to write over the existing file until the user says so.
TEST(FVStoreDiskConflictTest, RestoredTabsKnowTheirFileAsTheyLeftIt) {
    StoreSandbox box;
    box.Start();
    const std::string changed = box.File("changed.txt");
    const std::string kept = box.File("kept.txt");
    ostest::WriteText(changed, "one\n");
    ostest::WriteText(kept, "two\n");
    VStringA changedId = DcOpen(changed);
    VStringA keptId = DcOpen(kept);
    DcEdit(changedId, "one, unsaved\n");
    DcEdit(keptId, "two, unsaved\n");
    FVStore::Shutdown();
    ostest::WriteText(changed, "one\nTHEIRS\n");
    box.Restart();
    ASSERT_EQ("one, unsaved\n", Str(Tab(changedId).content));
    EXPECT_TRUE(Tab(changedId).is_dirty);
    EXPECT_EQ(kFVDiskChanged, FVStore::CheckDiskChange(changedId.CStr()));
    EXPECT_EQ(kFVDiskSame, FVStore::CheckDiskChange(keptId.CStr()));
    DcSaveOutcome refused = DcSave(changedId, false);
    EXPECT_EQ(kFVDiskChanged, refused.conflict);
    EXPECT_EQ("one\nTHEIRS\n", ostest::ReadText(changed));
    EXPECT_TRUE(DcSave(keptId, false).ok);
    EXPECT_EQ("two, unsaved\n", ostest::ReadText(kept));
    FVStore::Shutdown();

    // A session without "disk" (an older start): the file exists, nothing tells what the tab read.
    const std::string data = box.DataDir();
    ostest::WriteText(data + "/folvia_session.json", R"({"active_tab_id":"tab_7","untitled_seq":1,"tabs":[)"
                                                     R"({"id":"tab_7","title":"changed.txt","file_path":")" +
                                                         changed +
                                                         R"(","backup_path":"x","is_dirty":true}]})");
    ostest::WriteText(data + "/backup/tab_7.bak", "from an older start\n");
    box.Restart();
    EXPECT_EQ(kFVDiskChanged, DcSave(VStringA("tab_7"), false).conflict);
    EXPECT_EQ("one\nTHEIRS\n", ostest::ReadText(changed));
    EXPECT_TRUE(DcSave(VStringA("tab_7"), true).ok);
    EXPECT_EQ("from an older start\n", ostest::ReadText(changed));
}

// A file deleted on disk makes its tab modified, whether the look or a save finds it gone: the text goes to
// the hot backup, a restart brings it back, and a save then writes the file again. A save that finds the file
// gone writes nothing itself.
TEST(FVStoreDiskConflictTest, ADeletedFileMakesItsTabModified) {
    StoreSandbox box;
    box.Start();
    const std::string looked = box.File("looked.txt");
    const std::string saved = box.File("saved.txt");
    ostest::WriteText(looked, "looked at\n");
    ostest::WriteText(saved, "saved over\n");
    VStringA lookedId = DcOpen(looked);
    VStringA savedId = DcOpen(saved);
    DcEdit(savedId, "saved over, edited\n");
    ASSERT_EQ(0, unlink(looked.c_str()));
    ASSERT_EQ(0, unlink(saved.c_str()));

    EXPECT_EQ(kFVDiskDeleted, FVStore::CheckDiskChange(lookedId.CStr()));
    EXPECT_TRUE(Tab(lookedId).is_dirty);
    DcSaveOutcome refused = DcSave(savedId, false);
    EXPECT_EQ(kFVDiskDeleted, refused.conflict);
    EXPECT_EQ("The file was deleted on disk; not saved", refused.error);
    EXPECT_EQ("<missing>", ostest::ReadText(saved));

    FVStore::SaveSession();
    EXPECT_EQ("looked at\n", ostest::ReadText(box.DataDir() + "/backup/" + Str(lookedId) + ".bak"));
    FVStore::Shutdown();
    box.Restart();
    EXPECT_EQ("looked at\n", Str(Tab(lookedId).content));
    EXPECT_TRUE(Tab(lookedId).is_dirty);
    EXPECT_EQ("saved over, edited\n", Str(Tab(savedId).content));
    EXPECT_TRUE(DcSave(lookedId, false).ok);
    EXPECT_TRUE(DcSave(savedId, false).ok);
    EXPECT_EQ("looked at\n", ostest::ReadText(looked));
    EXPECT_EQ("saved over, edited\n", ostest::ReadText(saved));
    EXPECT_FALSE(Tab(lookedId).is_dirty);
}

// A file with a second name is written where it stands, so both names show the new text; a file of another
// owner and group keeps them, and its mode, when a rename replaces it (the store runs as an administrator
// here, who may give the new file any owner).
TEST(FVStoreDiskConflictTest, LinksOwnersAndModesSurviveASave) {
    StoreSandbox box;
    box.Start();
    const std::string one = box.File("one.txt");
    const std::string two = box.File("two.txt");
    ostest::WriteText(one, "linked\n");
    ASSERT_EQ(0, link(one.c_str(), two.c_str()));
    const ino_t inode = DcStat(one).st_ino;
    VStringA id = DcOpen(one);
    DcEdit(id, "linked, edited\n");
    VStringA error;
    FVSaveRoad road = kFVSaveNotWritten;
    ASSERT_TRUE(FVStore::SaveTab(id.CStr(), &error, &road)) << Str(error);
    EXPECT_EQ(kFVSaveInPlace, road);
    EXPECT_EQ(inode, DcStat(one).st_ino);
    EXPECT_EQ("linked, edited\n", ostest::ReadText(two));
    EXPECT_EQ("<missing>", ostest::ReadText(Str(FVStore::KeptCopyPath(VStringA(one.c_str())))));

    if (geteuid() != 0)
        GTEST_SKIP() << "giving a file another owner needs an administrator";
    const std::string owned = box.File("owned.txt");
    ostest::WriteText(owned, "theirs to own\n");
    ASSERT_EQ(0, chown(owned.c_str(), 65534, 65534));
    ASSERT_EQ(0, chmod(owned.c_str(), 0640));
    VStringA ownedId = DcOpen(owned);
    DcEdit(ownedId, "theirs to own, edited\n");
    ASSERT_TRUE(FVStore::SaveTab(ownedId.CStr(), &error, &road)) << Str(error);
    EXPECT_EQ(kFVSaveAtomic, road);
    const struct stat after = DcStat(owned);
    EXPECT_EQ(65534u, after.st_uid);
    EXPECT_EQ(65534u, after.st_gid);
    EXPECT_EQ(0640u, after.st_mode & 07777);
    EXPECT_EQ("theirs to own, edited\n", ostest::ReadText(owned));
}

// The in-place road refuses a write that cannot fit before it changes a byte (here the process's file-size
// limit): the file stays whole, no copy is left, and the error says so. A copy of the old bytes left by an
// earlier attempt that did cut the file is never replaced by a later attempt, and goes only when a save
// succeeds.
TEST(FVStoreDiskConflictTest, InPlaceSavesCheckForRoomAndKeepTheFirstCopy) {
    StoreSandbox box;
    box.Start();
    const std::string path = box.File("limited.txt");
    const std::string other = box.File("limited-link.txt");
    const std::string old = "old bytes of the file\n";
    ostest::WriteText(path, old);
    ASSERT_EQ(0, link(path.c_str(), other.c_str())); // the in-place road
    VStringA id = DcOpen(path);
    const std::string big(64 * 1024, 'n');
    DcEdit(id, big);
    const std::string copy = Str(FVStore::KeptCopyPath(VStringA(path.c_str())));
    {
        DcFileSizeLimit limit(16 * 1024);
        DcSaveOutcome refused = DcSave(id, false);
        EXPECT_FALSE(refused.ok);
        EXPECT_EQ("Failed to write file in place (File too large); the file is unchanged", refused.error);
    }
    EXPECT_EQ(old, ostest::ReadText(path));
    EXPECT_EQ("<missing>", ostest::ReadText(copy));
    EXPECT_EQ(kFVDiskSame, FVStore::CheckDiskChange(id.CStr()));

    // An earlier attempt cut the file and kept its old bytes, with the record of the file they came from; the
    // store's facts are those of the cut file.
    ostest::WriteText(copy, old);
    ostest::WriteText(copy + ".from", path + "\n0 0 0 0\n");
    ostest::WriteText(path, "old by");
    VStringA error;
    ASSERT_TRUE(FVStore::ReloadTab(id.CStr(), &error)) << Str(error);
    DcEdit(id, big);
    {
        DcFileSizeLimit limit(16 * 1024);
        DcSaveOutcome refused = DcSave(id, false);
        EXPECT_FALSE(refused.ok);
        EXPECT_NE(std::string::npos, refused.error.find("its previous contents are kept in " + copy))
            << refused.error;
    }
    EXPECT_EQ(old, ostest::ReadText(copy));
    EXPECT_TRUE(DcSave(id, false).ok);
    EXPECT_EQ(big, ostest::ReadText(other));
    EXPECT_EQ("<missing>", ostest::ReadText(copy));
    EXPECT_EQ("<missing>", ostest::ReadText(copy + ".from"));
}

// A reload over unsaved text asks first (FVStore::ReloadAsks names the copy), keeps the text in exactly that
// copy, and the copy outlives later edits, saves and the tab itself: it is the user's. A second reload keeps
// its text beside the first copy, never over it; an encrypted tab names no copy; a copy that cannot be
// written stops the reload with the text still in the tab.
TEST(FVStoreDiskConflictTest, AReloadKeepsTheUnsavedTextInTheCopyItNamed) {
    StoreSandbox box;
    box.Start();
    const std::string path = box.File("reloaded.txt");
    ostest::WriteText(path, "on disk\n");
    VStringA id = DcOpen(path);
    VStringA copy;
    EXPECT_FALSE(FVStore::ReloadAsks(id.CStr(), &copy)) << "a clean tab reloads without a question";
    DcEdit(id, "typed, unsaved\n");
    ASSERT_TRUE(FVStore::ReloadAsks(id.CStr(), &copy));
    const std::string first = box.DataDir() + "/backup/" + Str(id) + ".before-reload";
    EXPECT_EQ(first, Str(copy));
    ostest::WriteText(path, "on disk, changed\n");
    VStringA error;
    ASSERT_TRUE(FVStore::ReloadTab(id.CStr(), &error)) << Str(error);
    EXPECT_EQ("typed, unsaved\n", ostest::ReadText(first));
    EXPECT_EQ("on disk, changed\n", Str(Tab(id).content));
    DcEdit(id, "on disk, changed\nand edited\n");
    EXPECT_TRUE(DcSave(id, false).ok);
    FVStore::SaveSession();
    EXPECT_EQ("typed, unsaved\n", ostest::ReadText(first)) << "a save of other text deleted the copy";

    DcEdit(id, "typed again\n");
    ASSERT_TRUE(FVStore::ReloadAsks(id.CStr(), &copy));
    const std::string second = box.DataDir() + "/backup/" + Str(id) + "-2.before-reload";
    EXPECT_EQ(second, Str(copy));
    ASSERT_TRUE(FVStore::ReloadTab(id.CStr(), &error)) << Str(error);
    EXPECT_EQ("typed again\n", ostest::ReadText(second));
    EXPECT_EQ("typed, unsaved\n", ostest::ReadText(first));
    ASSERT_TRUE(FVStore::CloseTab(id.CStr()));
    EXPECT_EQ("typed, unsaved\n", ostest::ReadText(first));
    EXPECT_EQ("typed again\n", ostest::ReadText(second));

    // The backup folder replaced by a file: no copy can be written, so nothing is reloaded.
    id = DcOpen(path);
    DcEdit(id, "cannot be kept\n");
    const std::string folder = box.DataDir() + "/backup";
    ASSERT_EQ(0, ostest::Shell("rm -rf '" + folder + "' && touch '" + folder + "'"));
    EXPECT_FALSE(FVStore::ReloadTab(id.CStr(), &error));
    EXPECT_NE(std::string::npos, Str(error).find("could not be kept in " + folder + "/")) << Str(error);
    EXPECT_EQ("cannot be kept\n", Str(Tab(id).content));
    EXPECT_TRUE(Tab(id).is_dirty);
    ASSERT_EQ(0, unlink(folder.c_str()));

    const std::string vault = box.File("sealed.zvenc");
    ASSERT_TRUE(FVStore::SaveTabEncrypted(id.CStr(), vault.c_str(), "pw", &error)) << Str(error);
    DcEdit(id, "sealed, unsaved\n");
    ASSERT_TRUE(FVStore::ReloadAsks(id.CStr(), &copy));
    EXPECT_TRUE(copy.IsEmpty()) << "an encrypted document keeps no plaintext copy: " << Str(copy);
}

// A rename save whose new file cannot take the old one's owner (a normal user may not give a file away)
// leaves the target untouched and says so, so that the store writes in place instead. Run by a child that
// became "nobody", over a file of the administrator that anybody may write.
TEST(FVStoreDiskConflictTest, ARenameThatCannotKeepTheOwnerLeavesTheFileAlone) {
    if (geteuid() != 0)
        GTEST_SKIP() << "becoming another user needs an administrator";
    StoreSandbox box;
    const std::string folder = box.File("shared");
    ASSERT_EQ(0, mkdir(folder.c_str(), 0777));
    ASSERT_EQ(0, chmod(folder.c_str(), 01777));
    ASSERT_EQ(0, chmod(box.File("").c_str(), 0755));
    const std::string path = folder + "/root-owned.txt";
    ostest::WriteText(path, "the administrator's\n");
    ASSERT_EQ(0, chmod(path.c_str(), 0666));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(10);
        bool refused = false;
        const bool written = VWriteFileAtomicKeepingOwner(path.c_str(), "nobody's\n", 9, &refused, nullptr);
        _exit(written ? 11 : !refused ? 12 : errno != EPERM ? 13 : 0);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status)) << "10: no change of user, 11: written, 12: not told, 13: errno";
    EXPECT_EQ("the administrator's\n", ostest::ReadText(path));
    EXPECT_EQ(0u, DcStat(path).st_uid);
    std::string listing;
    ostest::Shell("ls -A '" + folder + "'", &listing);
    EXPECT_EQ("root-owned.txt\n", listing);
}

// A document saved encrypted is the program's own write: the next look finds it unchanged.
TEST(FVStoreDiskConflictTest, AnEncryptedSaveIsNotTakenForAnOutsideChange) {
    StoreSandbox box;
    box.Start();
    const std::string path = box.File("plain.txt");
    ostest::WriteText(path, "secret\n");
    VStringA id = DcOpen(path);
    VStringA error;
    const std::string vault = box.File("plain.zvenc");
    ASSERT_TRUE(FVStore::SaveTabEncrypted(id.CStr(), vault.c_str(), "pw", &error)) << Str(error);
    EXPECT_EQ(kFVDiskSame, FVStore::CheckDiskChange(id.CStr()));
    DcEdit(id, "secret, more\n");
    EXPECT_TRUE(DcSave(id, false).ok);
}

namespace diskconflict {

// DcMakeOlderSession rewrites the session file as a start before the file digests and links were recorded
// wrote it: "disk" without "link" and "sha256".
void DcMakeOlderSession(const std::string &dataDir) {
    const std::string path = dataDir + "/folvia_session.json";
    std::string text = ostest::ReadText(path);
    for (const char *member : {",\"link\":\"", ",\"sha256\":\""}) {
        for (size_t at = text.find(member); at != std::string::npos; at = text.find(member)) {
            const size_t end = text.find('"', at + strlen(member));
            ASSERT_NE(std::string::npos, end);
            text.erase(at, end + 1 - at);
        }
    }
    ASSERT_EQ(std::string::npos, text.find("\"link\""));
    ostest::WriteText(path, text);
}

std::string DcKind(const std::string &path) {
    struct stat info;
    if (lstat(path.c_str(), &info) != 0)
        return "missing";
    return S_ISLNK(info.st_mode) ? "link" : S_ISREG(info.st_mode) ? "file" : "other";
}

} // namespace diskconflict

// A restored tab, clean or modified, is written through its name only while the name leads to what the tab
// read. A link that appeared while the editor was closed (rm doc; ln -s second doc), or a link that leads
// elsewhere now, is told by the first look (what the name stands for now), refused by a save and by
// Overwrite, and nothing outside is written. A clean tab shows none of the link's text (it says why), a
// modified one its backup; a reload reads nothing through the link and says what the name stands for now. A
// session of an older start, which recorded no link, is settled by the file the link leads to: the file the
// session recorded is what the tab read.
TEST(FVStoreDiskConflictTest, ARestoredNameIsWrittenThroughOnlyWhileItLeadsToWhatTheTabRead) {
    struct Case {
        const char *name;
        bool opensLink;  // the tab opened its name as a link to first.txt (else doc.txt was the file itself)
        bool edited;     // the tab has unsaved text when the editor closes
        bool oldSession; // the session is rewritten as an older start wrote it
        bool relink;     // while the editor is closed, the name becomes a link to second.txt
        bool asRead;     // the name still leads to what the tab read
    };
    const Case cases[] = {
        {"clean, a link appeared", false, false, false, true, false},
        {"modified, a link appeared", false, true, false, true, false},
        {"clean, older session, a link appeared", false, false, true, true, false},
        {"clean, its link leads elsewhere", true, false, false, true, false},
        {"modified, older session, its link leads elsewhere", true, true, true, true, false},
        {"clean, opened through its link", true, false, false, false, true},
        {"modified, opened through its link", true, true, false, false, true},
        {"clean, older session, opened through its link", true, false, true, false, true},
        {"modified, older session, opened through its link", true, true, true, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        StoreSandbox box;
        box.Start();
        const std::string doc = box.File("doc.txt");
        const std::string first = box.File("first.txt");
        const std::string second = box.File("second.txt");
        ostest::WriteText(first, "first\n");
        ostest::WriteText(second, "second\n");
        if (c.opensLink)
            ASSERT_EQ(0, symlink("first.txt", doc.c_str()));
        else
            ostest::WriteText(doc, "doc\n");
        const std::string readText = c.opensLink ? "first\n" : "doc\n";
        VStringA id = DcOpen(doc);
        if (c.edited)
            DcEdit(id, "unsaved\n");
        FVStore::Shutdown();
        if (c.oldSession)
            DcMakeOlderSession(box.DataDir());
        if (c.relink) {
            ASSERT_EQ(0, unlink(doc.c_str()));
            ASSERT_EQ(0, symlink("second.txt", doc.c_str()));
        }
        box.Restart();
        ASSERT_EQ(Str(id), Str(FVStore::GetActiveTabId()));
        const std::string shown = c.edited ? "unsaved\n" : c.relink ? "" : readText;
        EXPECT_EQ(shown, Str(Tab(id).content));
        EXPECT_EQ(c.edited, Tab(id).is_dirty != 0);
        const bool held = !c.edited && !c.asRead;
        EXPECT_EQ(held, !Tab(id).held.IsEmpty()) << Str(Tab(id).held);

        VStringA now;
        if (c.asRead) {
            EXPECT_EQ(kFVDiskSame, FVStore::CheckDiskChange(id.CStr()));
            EXPECT_FALSE(FVStore::DiskNameNow(id.CStr(), &now)) << Str(now);
            DcEdit(id, "saved after the restart\n");
            DcSaveOutcome saved = DcSave(id, false);
            EXPECT_TRUE(saved.ok) << saved.error;
            EXPECT_EQ("saved after the restart\n", ostest::ReadText(first));
            EXPECT_EQ("link", DcKind(doc));
            continue;
        }
        EXPECT_EQ(kFVDiskChanged, FVStore::CheckDiskChange(id.CStr()));
        ASSERT_TRUE(FVStore::DiskNameNow(id.CStr(), &now));
        // A name that was the file itself became a link; a link the user opened is the same link, leading
        // elsewhere now (an older session did not record that the name was a link).
        const bool knownLink = c.opensLink && !c.oldSession;
        const std::string nameNow =
            (knownLink ? "the same symbolic link, which now leads to " : "a symbolic link to ") + second;
        EXPECT_EQ(nameNow, Str(now));
        DcEdit(id, "typed after the restart\n");
        DcSaveOutcome refused = DcSave(id, false);
        EXPECT_FALSE(refused.ok);
        EXPECT_EQ(kFVDiskChanged, refused.conflict);
        EXPECT_EQ("The file's name now stands for " + nameNow + "; not saved", refused.error);
        DcSaveOutcome overwrite = DcSave(id, true);
        EXPECT_FALSE(overwrite.ok);
        EXPECT_NE(std::string::npos, overwrite.error.find("it is not written through")) << overwrite.error;
        EXPECT_EQ("second\n", ostest::ReadText(second));
        EXPECT_EQ("first\n", ostest::ReadText(first));
        EXPECT_EQ("link", DcKind(doc));

        // A reload reads nothing through the link: it says what the name stands for now, and the tab keeps
        // its text; so after the next restart.
        VStringA error;
        EXPECT_FALSE(FVStore::ReloadTab(id.CStr(), &error));
        EXPECT_EQ("The file's name now stands for " + nameNow + "; not reloaded; use Save As to save a copy",
                  Str(error));
        EXPECT_EQ("typed after the restart\n", Str(Tab(id).content));
        EXPECT_TRUE(Tab(id).is_dirty);
        FVStore::Shutdown();
        box.Restart();
        EXPECT_EQ("typed after the restart\n", Str(Tab(id).content));
        EXPECT_EQ(kFVDiskChanged, FVStore::CheckDiskChange(id.CStr()));
        EXPECT_EQ("second\n", ostest::ReadText(second));
        EXPECT_EQ("first\n", ostest::ReadText(first));
    }
}

// A restored tab whose file holds its backed-up text (another program wrote that very text while the editor
// was closed, or a save's session write was lost) comes back clean, holding its file as the file is now: no
// change is told, and its next save writes without a question.
TEST(FVStoreDiskConflictTest, ARestoredTabThatHoldsItsFilesTextTellsNoChange) {
    for (bool throughLink : {false, true}) {
        SCOPED_TRACE(throughLink ? "opened through a link" : "the file itself");
        StoreSandbox box;
        box.Start();
        const std::string doc = box.File("doc.txt");
        const std::string file = throughLink ? box.File("target.txt") : doc;
        ostest::WriteText(file, "as read\n");
        if (throughLink)
            ASSERT_EQ(0, symlink("target.txt", doc.c_str()));
        VStringA id = DcOpen(doc);
        DcEdit(id, "as backed up\n");
        FVStore::Shutdown();
        ostest::WriteText(file,
                          "as backed up\n"); // other size and time: only the bytes tell it is the tab's text
        box.Restart();
        EXPECT_EQ("as backed up\n", Str(Tab(id).content));
        EXPECT_FALSE(Tab(id).is_dirty);
        EXPECT_EQ(kFVDiskSame, FVStore::CheckDiskChange(id.CStr()));
        DcEdit(id, "saved again\n");
        DcSaveOutcome saved = DcSave(id, false);
        EXPECT_TRUE(saved.ok) << saved.error;
        EXPECT_EQ("saved again\n", ostest::ReadText(file));
    }
}

namespace diskconflict {

// DcRewriteKeepingFacts writes |text| (as long as the file) over |path| where it stands and puts its time
// back: size, time to the nanosecond, device and inode all stay, and only the bytes tell the change.
void DcRewriteKeepingFacts(const std::string &path, const std::string &text) {
    const struct stat before = DcStat(path);
    ASSERT_EQ(static_cast<off_t>(text.size()), before.st_size) << path;
    const int fd = open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(static_cast<ssize_t>(text.size()), pwrite(fd, text.data(), text.size(), 0));
    ASSERT_EQ(0, close(fd));
    DcSetTimeNs(path, static_cast<int64_t>(before.st_mtim.tv_sec) * 1000000000 + before.st_mtim.tv_nsec);
    const struct stat after = DcStat(path);
    ASSERT_EQ(before.st_ino, after.st_ino);
    ASSERT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
}

} // namespace diskconflict

// The bytes a tab knows of its file are known in every state the tab can be in: as its own text (read or
// saved as it stands), by their digest (a file read with CRLF line ends; a tab edited since, which then
// keeps no second text alive; a tab edited back; a tab restored from its backup, whose session recorded the
// digest though nobody had asked for it, also when only the line ends a save would write had changed). In
// each, a touched file with the same bytes is no change, and a rewrite that keeps every fact (size, time to
// the nanosecond, inode) within the time step is one: told by the look and refused by the save, the other
// program's bytes kept.
TEST(FVStoreDiskConflictTest, TheBytesATabKnowsStandInEveryStateOfTheTab) {
    enum State { kOpened, kOpenedCrlf, kSaved, kEdited, kEditedBack, kRestoredFromBackup, kRestoredLineEnds };
    struct Case {
        const char *name;
        State state;
    };
    const Case cases[] = {
        {"opened", kOpened},
        {"opened, CRLF", kOpenedCrlf},
        {"saved", kSaved},
        {"edited", kEdited},
        {"edited back", kEditedBack},
        {"restored from its backup", kRestoredFromBackup},
        {"restored from its backup, only its line ends changed", kRestoredLineEnds},
    };
    for (const Case &c : cases) {
        for (bool touch : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (touch ? ", touched" : ", rewritten keeping its facts"));
            StoreSandbox box;
            box.Start();
            const std::string path = box.File("doc.txt");
            const std::string read = c.state == kOpenedCrlf ? "ours at first\r\n" : "ours at first\n";
            ostest::WriteText(path, read);
            VStringA id = DcOpen(path);
            if (c.state == kSaved) {
                DcEdit(id, "ours, saved!!\n");
                ASSERT_TRUE(DcSave(id, false).ok);
            } else if (c.state == kEdited || c.state == kRestoredFromBackup) {
                DcEdit(id, "ours, edited\n");
            } else if (c.state == kEditedBack) {
                DcEdit(id, "ours, edited\n");
                DcEdit(id, "ours at first\n");
                ASSERT_FALSE(Tab(id).is_dirty);
            }
            if (c.state == kRestoredLineEnds)
                ASSERT_TRUE(FVStore::ConvertEol(id.CStr(), "CRLF"));
            if (c.state == kRestoredFromBackup || c.state == kRestoredLineEnds) {
                ASSERT_TRUE(Tab(id).is_dirty);
                FVStore::Shutdown();
                box.Restart();
                ASSERT_TRUE(Tab(id).is_dirty);
            }
            // No tab keeps a second text alive: what it holds for its file shares its content's block.
            const FVTab held = Tab(id);
            for (const VStringA *text : {&held.saved.text, &held.disk_text})
                EXPECT_TRUE(text->IsNull() || text->CStr() == held.content.CStr());

            const std::string onDisk = ostest::ReadText(path);
            const std::string theirs(onDisk.size(), 'T');
            if (touch) {
                struct timespec now[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
                ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), now, 0));
                EXPECT_EQ(kFVDiskSame, FVStore::CheckDiskChange(id.CStr()));
                DcEdit(id, "ours, last\n");
                DcSaveOutcome saved = DcSave(id, false);
                EXPECT_TRUE(saved.ok) << saved.error;
                const bool crlf = c.state == kOpenedCrlf || c.state == kRestoredLineEnds;
                EXPECT_EQ(crlf ? "ours, last\r\n" : "ours, last\n", ostest::ReadText(path));
                continue;
            }
            DcRewriteKeepingFacts(path, theirs);
            EXPECT_EQ(kFVDiskChanged, FVStore::CheckDiskChange(id.CStr()));
            DcEdit(id, "ours, last\n");
            DcSaveOutcome refused = DcSave(id, false);
            EXPECT_FALSE(refused.ok);
            EXPECT_EQ(kFVDiskChanged, refused.conflict);
            EXPECT_EQ(theirs, ostest::ReadText(path));
        }
    }
}
