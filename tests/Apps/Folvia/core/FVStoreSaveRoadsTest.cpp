// A save writes the file its tab read or nothing: a name swapped for a link, a FIFO or another file while
// the save is on its way (at the very moment the old bytes are read, as another program watching the file
// would do it) is a conflict on both roads, with nothing outside the document changed and no wait; another
// program's write just before the rename, right after the save or a little later is either kept or reported,
// never lost; a touched file with the same bytes is no conflict; and the copy of a file's old bytes kept by
// the in-place road belongs to that file alone, through Save As, part-way failures and retries, and stands
// for no version it does not hold: one written between two failed saves is kept in a copy of its own.
#include "FVStoreTestSupport.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Apps/Folvia/core/FVKeptCopies.h"
#include "Apps/Folvia/core/FVStore.h"
#include "Apps/Folvia/core/FVStoreCopies.h"
#include "tests/velora/VClasses/Base/OsTestSupport.h"
#include "velora/VClasses/Base/VOsFaultSeam.h"

using storetest::OpenOk;
using storetest::StoreSandbox;
using storetest::Str;
using storetest::Tab;

namespace saveroads {

void SrEdit(const VStringA &id, const std::string &text) {
    ASSERT_TRUE(FVStore::UpdateContent(id.CStr(), VStringA(text.c_str()), 1, 1));
}

struct SrOutcome {
    bool ok;
    FVDiskChange conflict;
    std::string error;
};

SrOutcome SrSave(const VStringA &id, bool overwrite) {
    VStringA error;
    FVDiskChange conflict = kFVDiskUnknown;
    const bool ok = FVStore::SaveTab(id.CStr(), overwrite, &error, nullptr, &conflict);
    return {ok, conflict, Str(error)};
}

// SrAge sets the file's time an hour back, so that its facts alone tell a later write.
void SrAge(const std::string &path) {
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = time(nullptr) - 3600;
    times[1].tv_nsec = 0;
    ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), times, 0)) << path;
}

// SrOverwriteSameSize writes |text| over the start of |path| as another program would, the file neither
// replaced nor resized: only the bytes (and perhaps the time) tell.
void SrOverwriteSameSize(const std::string &path, const std::string &text) {
    const int fd = open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(static_cast<ssize_t>(text.size()), pwrite(fd, text.data(), text.size(), 0));
    close(fd);
}

std::string SrKind(const std::string &path) {
    struct stat info;
    if (lstat(path.c_str(), &info) != 0)
        return "missing";
    if (S_ISLNK(info.st_mode))
        return "link";
    if (S_ISFIFO(info.st_mode))
        return "fifo";
    return S_ISREG(info.st_mode) ? "file" : "other";
}

// The swap another program makes: the document's name replaced by a link to another file, a FIFO, or another
// regular file, prepared beside it and renamed over the name in one step.
enum SrSwap { kSwapLink, kSwapFifo, kSwapFile };

const char *SwapName(SrSwap swap) {
    return swap == kSwapLink ? "link" : swap == kSwapFifo ? "fifo" : "file";
}

void SrPrepare(SrSwap swap, const std::string &spare, const std::string &other) {
    if (swap == kSwapLink)
        ASSERT_EQ(0, symlink(other.c_str(), spare.c_str()));
    else if (swap == kSwapFifo)
        ASSERT_EQ(0, mkfifo(spare.c_str(), 0600));
    else
        ostest::WriteText(spare, "another program's file\n");
}

// SrWatcher swaps |spare| over |doc| the moment the document is opened or read (inotify), from its own
// thread, as a program watching the folder does; the store's test hook then waits (bounded) until the swap
// is done, so the race goes the same way every run.
struct SrWatcher {
    std::string doc, spare;
    int inotify = -1;
    std::thread thread;
    std::atomic<bool> swapped{false};
    std::atomic<bool> stop{false};

    void Start(const std::string &docPath, const std::string &sparePath) {
        doc = docPath;
        spare = sparePath;
        inotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(inotify, 0);
        ASSERT_GE(inotify_add_watch(inotify, doc.c_str(), IN_OPEN | IN_ACCESS), 0);
        thread = std::thread([this] {
            char events[4096];
            while (!stop.load()) {
                struct pollfd one = {inotify, POLLIN, 0};
                if (poll(&one, 1, 50) <= 0)
                    continue;
                if (read(inotify, events, sizeof events) <= 0)
                    continue;
                rename(spare.c_str(), doc.c_str());
                swapped.store(true);
                return;
            }
        });
    }
    // WaitSwapped waits for the swap as long as a watcher starved on a busy machine may take to run (up to
    // thirty seconds, within the test's alarm; it comes at once when the file was opened); false when none
    // came (nothing opened the file).
    bool WaitSwapped() {
        for (int i = 0; i < 3000 && !swapped.load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return swapped.load();
    }
    ~SrWatcher() {
        stop.store(true);
        if (thread.joinable())
            thread.join();
        if (inotify >= 0)
            close(inotify);
    }
};

SrWatcher *g_watcher = nullptr;
std::string g_hookSwapSpare, g_hookSwapDoc;
std::string g_hookWriteText;

void WaitForWatcher(const char *) {
    if (g_watcher)
        EXPECT_TRUE(g_watcher->WaitSwapped()) << "nothing opened or read the document before the last look";
}

void SwapInHook(const char *) {
    ASSERT_EQ(0, rename(g_hookSwapSpare.c_str(), g_hookSwapDoc.c_str()));
}

void WriteInHook(const char *path) {
    SrOverwriteSameSize(path, g_hookWriteText);
}

// g_hookOnlyPath, when not empty, is the one file AppendInHook appends to; others' saves pass it by.
std::string g_hookOnlyPath;

// AppendInHook appends g_hookWriteText to |path| by name, as another program that appends to the file does.
void AppendInHook(const char *path) {
    if (!g_hookOnlyPath.empty() && g_hookOnlyPath != path)
        return;
    const int fd = open(path, O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(static_cast<ssize_t>(g_hookWriteText.size()),
              write(fd, g_hookWriteText.data(), g_hookWriteText.size()));
    close(fd);
}

// kOutsideKeptNotice begins the notice of a save that saw another program's write in its last moments and
// kept its bytes; the copy's path follows.
const std::string kOutsideKeptNotice =
    "Saved, but another program wrote to the file while it was saved; its bytes are kept in ";

// SrHook sets one of the store's save hooks for one scope: by default the one before the last look, or the
// one between the save's first look and its write.
struct SrHook {
    void (**slot)(const char *);
    explicit SrHook(void (*hook)(const char *), void (**at)(const char *) = &g_fvBeforeSaveCommitForTest)
        : slot(at) {
        *slot = hook;
    }
    ~SrHook() { *slot = nullptr; }
};

} // namespace saveroads

using namespace saveroads;

// The name swapped while the save runs: on the in-place road (a hard-linked file) the watcher swaps it when
// the save opens the file to keep its old bytes; on the rename road when the save reads the file to compare
// its bytes (a file written a moment ago); on either road once the save has compared the file and before it
// writes (where the watcher's swap may land under load, before the writer's own checks), or right before the
// rename. Every cell answers a conflict, writes
// neither the other file, the FIFO, the replacement nor the document's other name, keeps no copy, leaves the
// tab modified, and a FIFO never makes the save wait (a wait would hang the test).
TEST(FVStoreSaveRoadsTest, ANameSwappedDuringTheSaveIsAConflictAndNothingIsWritten) {
    enum Trigger { kAtOpen, kBeforeWrite, kBeforeRename };
    struct Cell {
        bool hardLinked; // the in-place road
        bool aged;       // facts alone tell: the save does not read the file to compare
        Trigger trigger;
    };
    const Cell cells[] = {
        {true, true, kAtOpen},        {true, false, kAtOpen},       {false, false, kAtOpen},
        {false, true, kBeforeWrite},  {false, false, kBeforeWrite}, {true, true, kBeforeWrite},
        {false, true, kBeforeRename}, {true, true, kBeforeRename},
    };
    const std::string old = "the document as read\n";
    const std::string otherText = "another file of the user's\n";
    for (const Cell &cell : cells) {
        for (SrSwap swap : {kSwapLink, kSwapFifo, kSwapFile}) {
            const std::string name = std::string(cell.hardLinked ? "in-place" : "rename") +
                                     (cell.aged ? "/aged/" : "/fresh/") +
                                     (cell.trigger == kAtOpen        ? "at-open/"
                                      : cell.trigger == kBeforeWrite ? "before-write/"
                                                                     : "before-rename/") +
                                     SwapName(swap);
            StoreSandbox box;
            box.Start();
            const std::string doc = box.File("doc.txt");
            const std::string twin = box.File("twin.txt");
            const std::string other = box.File("other.txt");
            const std::string spare = box.File("spare");
            ostest::WriteText(doc, old);
            ostest::WriteText(other, otherText);
            if (cell.hardLinked)
                ASSERT_EQ(0, link(doc.c_str(), twin.c_str()));
            if (cell.aged)
                SrAge(doc);
            VStringA id = OpenOk(doc);
            SrEdit(id, "the tab's new text\n");
            SrPrepare(swap, spare, other);
            alarm(60); // a save that waits on the FIFO ends the test here
            SrOutcome out;
            if (cell.trigger == kAtOpen) {
                SrWatcher watcher;
                watcher.Start(doc, spare);
                g_watcher = &watcher;
                SrHook hook(WaitForWatcher);
                out = SrSave(id, false);
                g_watcher = nullptr;
                EXPECT_TRUE(watcher.WaitSwapped()) << name;
            } else {
                g_hookSwapSpare = spare;
                g_hookSwapDoc = doc;
                SrHook hook(SwapInHook, cell.trigger == kBeforeWrite ? &g_fvBeforeSaveWriteForTest
                                                                     : &g_fvBeforeSaveCommitForTest);
                out = SrSave(id, false);
            }
            alarm(0);
            EXPECT_FALSE(out.ok) << name;
            EXPECT_EQ(kFVDiskChanged, out.conflict) << name << ": " << out.error;
            EXPECT_EQ(otherText, ostest::ReadText(other)) << name;
            EXPECT_EQ(swap == kSwapLink ? "link" : swap == kSwapFifo ? "fifo" : "file", SrKind(doc)) << name;
            if (swap == kSwapFile)
                EXPECT_EQ("another program's file\n", ostest::ReadText(doc)) << name;
            if (cell.hardLinked)
                EXPECT_EQ(old, ostest::ReadText(twin)) << name;
            EXPECT_EQ("<missing>", ostest::ReadText(Str(FVStore::KeptCopyPath(VStringA(doc.c_str())))))
                << name;
            EXPECT_TRUE(Tab(id).is_dirty) << name;
            // The store is free: another operation runs at once.
            EXPECT_NE(kFVDiskUnknown, FVStore::CheckDiskChange(id.CStr())) << name;
        }
    }
}

namespace saveroads {

// SrFolderMove is what MoveFolderInHook does: the document's folder renamed away and its name given to a link
// to another folder, or to that other folder itself, holding a file of the document's name.
struct SrFolderMove {
    std::string folder, movedTo, decoy;
    bool asLink = true;
};
SrFolderMove g_folderMove;

void MoveFolderInHook(const char *) {
    ASSERT_EQ(0, rename(g_folderMove.folder.c_str(), g_folderMove.movedTo.c_str()));
    if (g_folderMove.asLink)
        ASSERT_EQ(0, symlink(g_folderMove.decoy.c_str(), g_folderMove.folder.c_str()));
    else
        ASSERT_EQ(0, rename(g_folderMove.decoy.c_str(), g_folderMove.folder.c_str()));
}

} // namespace saveroads

// The document's folder renamed away on the in-place road (a hard-linked file), once the save checked the
// folder and before it opens the file in it, or right before the first byte, with a link to another folder
// or another folder put at its name, each holding a file of the document's name: the write goes through the
// folder the save checked, to the file the tab read (both its names hold the new text), and the file at the
// folder's name now is never opened nor written, by a path looked up again.
TEST(FVStoreSaveRoadsTest, AFolderMovedDuringAnInPlaceSaveNeverMovesTheWrite) {
    struct Cell {
        const char *name;
        void (**hook)(const char *);
        bool asLink;
    };
    const Cell cells[] = {
        {"before-open/link", &g_fvBeforeInPlaceOpenForTest, true},
        {"before-open/folder", &g_fvBeforeInPlaceOpenForTest, false},
        {"before-first-byte/link", &g_fvBeforeSaveCommitForTest, true},
        {"before-first-byte/folder", &g_fvBeforeSaveCommitForTest, false},
    };
    const std::string decoyText = "a file of the user's in another folder\n";
    const std::string newText = "the tab's new text\n";
    for (const Cell &cell : cells) {
        StoreSandbox box;
        box.Start();
        const std::string folder = box.File("shared");
        const std::string decoy = box.File("private");
        ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
        ASSERT_EQ(0, mkdir(decoy.c_str(), 0700));
        const std::string doc = folder + "/doc.txt";
        ostest::WriteText(doc, "the document as read\n");
        ASSERT_EQ(0, link(doc.c_str(), (folder + "/twin.txt").c_str()));
        ostest::WriteText(decoy + "/doc.txt", decoyText);
        VStringA id = OpenOk(doc);
        SrEdit(id, newText);
        g_folderMove = {folder, box.File("shared-moved"), decoy, cell.asLink};
        VStringA error;
        FVSaveRoad road = kFVSaveNotWritten;
        bool ok;
        {
            SrHook hook(MoveFolderInHook, cell.hook);
            ok = FVStore::SaveTab(id.CStr(), &error, &road);
        }
        EXPECT_TRUE(ok) << cell.name << ": " << Str(error);
        EXPECT_EQ(kFVSaveInPlace, road) << cell.name;
        const std::string moved = box.File("shared-moved");
        EXPECT_EQ(newText, ostest::ReadText(moved + "/doc.txt")) << cell.name;
        EXPECT_EQ(newText, ostest::ReadText(moved + "/twin.txt")) << cell.name;
        const std::string decoyNow = cell.asLink ? decoy : folder;
        EXPECT_EQ(decoyText, ostest::ReadText(decoyNow + "/doc.txt")) << cell.name;
        EXPECT_EQ(0, ostest::Shell("test \"$(ls -A '" + decoyNow + "')\" = doc.txt")) << cell.name;
        EXPECT_EQ("<missing>", ostest::ReadText(Str(FVStore::KeptCopyPath(VStringA(doc.c_str())))))
            << cell.name;
    }
}

// A name that became a link to another file before the save (rm doc; ln -s other doc): the save says what the
// name is now, and Overwrite, which the user may choose in the conflict dialog, never writes through it; Save
// As to a new name still writes the text. A link the user opened is written through to its target, as long as
// it leads there.
TEST(FVStoreSaveRoadsTest, OverwriteNeverWritesThroughANameThatBecameALink) {
    StoreSandbox box;
    box.Start();
    const std::string doc = box.File("d4.txt");
    const std::string other = box.File("other.txt");
    ostest::WriteText(doc, "d4 as read\n");
    ostest::WriteText(other, "other file\n");
    VStringA id = OpenOk(doc);
    SrEdit(id, "d4 edited\n");
    ASSERT_EQ(0, unlink(doc.c_str()));
    ASSERT_EQ(0, symlink("other.txt", doc.c_str()));

    SrOutcome refused = SrSave(id, false);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(kFVDiskChanged, refused.conflict);
    EXPECT_EQ("The file's name now stands for a symbolic link to " + other + "; not saved", refused.error);
    VStringA now;
    ASSERT_TRUE(FVStore::DiskNameNow(id.CStr(), &now));
    EXPECT_EQ("a symbolic link to " + other, Str(now));

    SrOutcome overwrite = SrSave(id, true);
    EXPECT_FALSE(overwrite.ok);
    EXPECT_EQ(kFVDiskSame, overwrite.conflict);
    EXPECT_EQ("The file's name now stands for a symbolic link to " + other +
                  "; it is not written through; use Save As to save a copy",
              overwrite.error);
    EXPECT_EQ("other file\n", ostest::ReadText(other));
    EXPECT_EQ("link", SrKind(doc));
    EXPECT_TRUE(Tab(id).is_dirty);

    VStringA error;
    ASSERT_TRUE(FVStore::SaveTabAs(id.CStr(), box.File("d4-copy.txt").c_str(), &error)) << Str(error);
    EXPECT_EQ("d4 edited\n", ostest::ReadText(box.File("d4-copy.txt")));
    EXPECT_EQ("other file\n", ostest::ReadText(other));

    // Opened through its link: saved through it while it leads to the same file; once it leads elsewhere, a
    // conflict that names the new target, and Overwrite writes neither file.
    const std::string via = box.File("via.txt");
    const std::string first = box.File("first.txt");
    const std::string second = box.File("second.txt");
    ostest::WriteText(first, "first\n");
    ostest::WriteText(second, "second\n");
    ASSERT_EQ(0, symlink("first.txt", via.c_str()));
    VStringA linked = OpenOk(via);
    SrEdit(linked, "first, edited through the link\n");
    EXPECT_TRUE(SrSave(linked, false).ok);
    EXPECT_EQ("first, edited through the link\n", ostest::ReadText(first));
    EXPECT_EQ("link", SrKind(via));
    ASSERT_EQ(0, unlink(via.c_str()));
    ASSERT_EQ(0, symlink("second.txt", via.c_str()));
    SrEdit(linked, "first, edited again\n");
    SrOutcome moved = SrSave(linked, false);
    EXPECT_EQ(kFVDiskChanged, moved.conflict);
    // The name is the link the user opened: it is said to lead elsewhere now, not to have become a link.
    EXPECT_NE(std::string::npos, moved.error.find("the same symbolic link, which now leads to " + second))
        << moved.error;
    EXPECT_FALSE(SrSave(linked, true).ok);
    EXPECT_EQ("first, edited through the link\n", ostest::ReadText(first));
    EXPECT_EQ("second\n", ostest::ReadText(second));
}

// Save All tells what Save tells: a tab whose save saw another program's append in its last moments is
// saved, and its notice, naming the copy that keeps those bytes, comes back with the tab's id; the other
// tab's save has none.
TEST(FVStoreSaveRoadsTest, SaveAllAnswersEachSavedTabsNotice) {
    StoreSandbox box;
    box.Start();
    const std::string quiet = box.File("quiet.txt");
    const std::string busy = box.File("busy.txt");
    ostest::WriteText(quiet, "quiet\n");
    ostest::WriteText(busy, "busy\n");
    VStringA quietId = OpenOk(quiet);
    VStringA busyId = OpenOk(busy);
    SrEdit(quietId, "quiet, edited\n");
    SrEdit(busyId, "busy, edited\n");
    g_hookWriteText = "appended at the last moment\n";
    g_hookOnlyPath = busy;
    SrHook hook(AppendInHook, &g_fvAfterSaveCheckForTest);
    FVSaveAllResult all;
    FVStore::SaveAllTabs(&all);
    g_hookOnlyPath.clear();
    EXPECT_EQ(2, all.saved);
    EXPECT_EQ(0, all.failed);
    ASSERT_EQ(1, all.noticed);
    EXPECT_EQ(Str(busyId), Str(all.noticeIds[0]));
    const std::string notice = Str(all.notices[0]);
    ASSERT_EQ(0u, notice.find(kOutsideKeptNotice)) << notice;
    EXPECT_EQ("busy\nappended at the last moment\n",
              ostest::ReadText(notice.substr(kOutsideKeptNotice.size())));
    EXPECT_EQ("busy, edited\n", ostest::ReadText(busy));
    EXPECT_EQ("quiet, edited\n", ostest::ReadText(quiet));
}

// Another program writes the file (same size, in place: only the bytes and perhaps the time tell) just
// before the rename or the first byte written in place, in the last window (an append after the save's last
// comparison and before its rename), right after the save, or 200 ms after it. A write before is kept and
// this save answers a conflict; a write in the last window lands in the file the rename parts from its
// name: the save happens and says so, naming the copy in the backup folder that keeps that file's bytes; a
// write after is kept by the save and told by the next look and the next save. A file only touched (same
// bytes, new time) is no conflict and its facts are taken anew.
TEST(FVStoreSaveRoadsTest, AnOutsideWriteAroundASaveIsKeptOrReported) {
    enum When { kBeforeCommit, kLastWindow, kRightAfter, kLater };
    const std::string saved = "text the tab saves, 31 bytes..\n";
    const std::string outside = "another program wrote this now\n";
    ASSERT_EQ(saved.size(), outside.size());
    for (bool hardLinked : {false, true}) {
        for (When when : {kBeforeCommit, kLastWindow, kRightAfter, kLater}) {
            // The in-place road has no step between its last comparison and its first byte that a hook can
            // reach; the appender below runs it through that window.
            if (hardLinked && when == kLastWindow)
                continue;
            const std::string name =
                std::string(hardLinked ? "in-place/" : "rename/") + (when == kBeforeCommit ? "before"
                                                                     : when == kLastWindow ? "last-window"
                                                                     : when == kRightAfter ? "right-after"
                                                                                           : "later");
            StoreSandbox box;
            box.Start();
            const std::string doc = box.File("doc.txt");
            ostest::WriteText(doc, "the old text of the file, 31 b\n");
            if (hardLinked)
                ASSERT_EQ(0, link(doc.c_str(), box.File("twin.txt").c_str()));
            VStringA id = OpenOk(doc);
            SrEdit(id, saved);
            if (when == kBeforeCommit) {
                g_hookWriteText = outside;
                SrHook hook(WriteInHook);
                SrOutcome out = SrSave(id, false);
                EXPECT_FALSE(out.ok) << name;
                EXPECT_EQ(kFVDiskChanged, out.conflict) << name << ": " << out.error;
                EXPECT_EQ(outside, ostest::ReadText(doc)) << name;
                EXPECT_TRUE(Tab(id).is_dirty) << name;
                continue;
            }
            if (when == kLastWindow) {
                const std::string appended = "a line another program appended at the last moment\n";
                g_hookWriteText = appended;
                SrHook hook(AppendInHook, &g_fvAfterSaveCheckForTest);
                SrOutcome out = SrSave(id, false);
                EXPECT_TRUE(out.ok) << name;
                EXPECT_EQ(kFVDiskSame, out.conflict) << name;
                ASSERT_EQ(0u, out.error.find(kOutsideKeptNotice)) << name << ": " << out.error;
                const std::string copy = out.error.substr(kOutsideKeptNotice.size());
                EXPECT_EQ("the old text of the file, 31 b\n" + appended, ostest::ReadText(copy)) << name;
                struct stat info;
                ASSERT_EQ(0, stat(copy.c_str(), &info)) << copy;
                EXPECT_EQ(0600u, info.st_mode & 0777) << copy;
                EXPECT_EQ(saved, ostest::ReadText(doc)) << name;
                EXPECT_FALSE(Tab(id).is_dirty) << name;
                EXPECT_EQ(kFVDiskSame, FVStore::CheckDiskChange(id.CStr())) << name;
                continue;
            }
            SrOutcome first = SrSave(id, false);
            ASSERT_TRUE(first.ok) << name << ": " << first.error;
            if (when == kLater)
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            SrOverwriteSameSize(doc, outside);
            EXPECT_EQ(kFVDiskChanged, FVStore::CheckDiskChange(id.CStr())) << name;
            SrEdit(id, "the tab's next text\n");
            SrOutcome next = SrSave(id, false);
            EXPECT_FALSE(next.ok) << name;
            EXPECT_EQ(kFVDiskChanged, next.conflict) << name;
            EXPECT_EQ(outside, ostest::ReadText(doc)) << name;
        }
    }

    // touch: same bytes, a new time. Neither the look nor the save calls that a change.
    StoreSandbox box;
    box.Start();
    const std::string doc = box.File("touched.txt");
    ostest::WriteText(doc, "unchanged bytes\n");
    SrAge(doc);
    VStringA id = OpenOk(doc);
    struct timespec now[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, doc.c_str(), now, 0));
    EXPECT_EQ(kFVDiskSame, FVStore::CheckDiskChange(id.CStr()));
    SrEdit(id, "edited after the touch\n");
    SrOutcome out = SrSave(id, false);
    EXPECT_TRUE(out.ok) << out.error;
    EXPECT_EQ("edited after the touch\n", ostest::ReadText(doc));
    // A touch after the save too; and a touch that came with other bytes is still a change.
    ASSERT_EQ(0, utimensat(AT_FDCWD, doc.c_str(), now, 0));
    EXPECT_EQ(kFVDiskSame, FVStore::CheckDiskChange(id.CStr()));
    ostest::WriteText(doc, "edited after the touch, and more\n");
    EXPECT_EQ(kFVDiskChanged, FVStore::CheckDiskChange(id.CStr()));
}

// The copy of the old bytes kept by the in-place road is one file's: a tab whose write to A failed part-way
// and which is then saved as B (in place too, failing or not) never deletes or replaces A's copy; each error
// names the copy of the file that failed; each copy holds its own file's old bytes; a retry that succeeds
// deletes that file's copy only. Cells fail the first write or the flush of the document.
TEST(FVStoreSaveRoadsTest, AKeptCopyBelongsToItsFileThroughSaveAsAndRetries) {
    if (!VOsFaultSeamAvailable())
        GTEST_SKIP() << "the OS layer's fault seam is compiled into the sanitizer build only";
    struct Cell {
        VOsFaultCall failA; // how the save of A fails part-way
        bool failB;         // the Save As to B fails part-way too (at its first write)
        bool retryA;        // afterwards, A's file is saved again from a tab of its own
    };
    const Cell cells[] = {
        {kVOsFaultWrite, true, false},
        {kVOsFaultWrite, false, true},
        {kVOsFaultFlush, true, true},
        {kVOsFaultFlush, false, false},
    };
    const std::string oldA = "A's old bytes, which only A's copy may hold\n";
    const std::string oldB = "B's old bytes\n";
    const std::string text = "the tab's text, written part-way\n";
    for (const Cell &cell : cells) {
        const std::string name = std::string(cell.failA == kVOsFaultWrite ? "A:write" : "A:flush") +
                                 (cell.failB ? "/B:fails" : "/B:ok") + (cell.retryA ? "/retry" : "");
        StoreSandbox box;
        box.Start();
        const std::string a = box.File("a.txt");
        const std::string b = box.File("b.txt");
        ostest::WriteText(a, oldA);
        ostest::WriteText(b, oldB);
        ASSERT_EQ(0, link(a.c_str(), box.File("a-twin.txt").c_str()));
        ASSERT_EQ(0, link(b.c_str(), box.File("b-twin.txt").c_str()));
        const std::string copyA = Str(FVStore::KeptCopyPath(VStringA(a.c_str())));
        const std::string copyB = Str(FVStore::KeptCopyPath(VStringA(b.c_str())));
        ASSERT_NE(copyA, copyB);
        VStringA id = OpenOk(a);
        SrEdit(id, text);

        // The document's write (or flush) is the first of its kind in the in-place road once the copy is
        // kept: the copy's own writes and flushes come first, two files of one write and one flush each.
        VOsFaultReset();
        VOsFaultArm(cell.failA, 3, EIO);
        VStringA error;
        EXPECT_FALSE(FVStore::SaveTab(id.CStr(), &error)) << name;
        VOsFaultReset();
        const std::string nowA = ostest::ReadText(a);
        if (nowA != oldA) {
            EXPECT_NE(std::string::npos, Str(error).find(copyA)) << name << ": " << Str(error);
            EXPECT_EQ(oldA, ostest::ReadText(copyA)) << name;
        }

        VOsFaultReset();
        if (cell.failB)
            VOsFaultArm(kVOsFaultWrite, 3, EIO);
        const bool savedB = FVStore::SaveTabAs(id.CStr(), b.c_str(), &error);
        VOsFaultReset();
        EXPECT_EQ(!cell.failB, savedB) << name << ": " << Str(error);
        if (cell.failB) {
            EXPECT_NE(std::string::npos, Str(error).find(copyB)) << name << ": " << Str(error);
            EXPECT_EQ(std::string::npos, Str(error).find(copyA)) << name << ": " << Str(error);
            EXPECT_EQ(oldB, ostest::ReadText(copyB)) << name;
            // Retried: B's copy stays the first one, and goes once B is written.
            ASSERT_TRUE(FVStore::SaveTabAs(id.CStr(), b.c_str(), &error)) << name << ": " << Str(error);
        }
        EXPECT_EQ(text, ostest::ReadText(b)) << name;
        EXPECT_EQ("<missing>", ostest::ReadText(copyB)) << name;
        // A's old bytes are in A or in A's copy, whatever B went through.
        if (ostest::ReadText(a) != oldA)
            EXPECT_EQ(oldA, ostest::ReadText(copyA)) << name;

        if (cell.retryA) {
            VStringA again = OpenOk(a);
            ASSERT_FALSE(again.IsEmpty()) << name;
            SrEdit(again, "A written whole at last\n");
            ASSERT_TRUE(FVStore::SaveTab(again.CStr(), &error)) << name << ": " << Str(error);
            EXPECT_EQ("A written whole at last\n", ostest::ReadText(a)) << name;
            EXPECT_EQ("<missing>", ostest::ReadText(copyA)) << name;
        }
    }
}

// Save As asks first when the file the chosen name stands for is open in another tab with unsaved edits,
// whatever name either uses for it: the chosen name a link to it, the tab opened through a link to it, a
// second link, a hard link. The question names the file the chosen name leads to; a name of another file
// asks nothing.
TEST(FVStoreSaveRoadsTest, SaveAsAsksForTheTabHoldingTheFileTheChosenNameLeadsTo) {
    struct Case {
        const char *name;
        const char *holderOpens; // the name the holder tab opened
        const char *chosen;      // the name chosen in the save dialog
        bool asks;
    };
    const Case cases[] = {
        {"the chosen name is a link to the file", "target.txt", "lnk.txt", true},
        {"the holder opened the file through a link", "lnk.txt", "target.txt", true},
        {"both through links of their own", "lnk.txt", "lnk2.txt", true},
        {"the chosen name is a hard link of the file", "target.txt", "hard.txt", true},
        {"the same name", "target.txt", "target.txt", true},
        {"another file", "target.txt", "other.txt", false},
        {"a link to another file", "target.txt", "other-lnk.txt", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        StoreSandbox box;
        box.Start();
        const std::string target = box.File("target.txt");
        ostest::WriteText(target, "target\n");
        ostest::WriteText(box.File("other.txt"), "other\n");
        ASSERT_EQ(0, symlink("target.txt", box.File("lnk.txt").c_str()));
        ASSERT_EQ(0, symlink("lnk.txt", box.File("lnk2.txt").c_str()));
        ASSERT_EQ(0, symlink("other.txt", box.File("other-lnk.txt").c_str()));
        ASSERT_EQ(0, link(target.c_str(), box.File("hard.txt").c_str()));
        VStringA holder = OpenOk(box.File(c.holderOpens));
        SrEdit(holder, "holder's unsaved edit\n");
        VStringA writer = FVStore::NewTab("draft", "writer's text\n", nullptr);
        VStringA otherId, otherTitle, file;
        const std::string chosen = box.File(c.chosen);
        EXPECT_EQ(c.asks,
                  FVStore::UnsavedTabOfFile(writer.CStr(), chosen.c_str(), &otherId, &otherTitle, &file));
        if (!c.asks)
            continue;
        EXPECT_EQ(Str(holder), Str(otherId));
        EXPECT_EQ(c.holderOpens, Str(otherTitle));
        EXPECT_EQ(std::string(c.chosen) == "hard.txt" ? chosen : target, Str(file));
        // The holder's own name is no question to itself.
        EXPECT_FALSE(FVStore::UnsavedTabOfFile(holder.CStr(), chosen.c_str(), nullptr, nullptr, nullptr));
        // Saved over anyway: the holder's text edited back to what it read is no longer the file's.
        VStringA error;
        ASSERT_TRUE(FVStore::SaveTabAs(writer.CStr(), chosen.c_str(), &error)) << Str(error);
        EXPECT_EQ("writer's text\n", ostest::ReadText(target));
        SrEdit(holder, "target\n");
        EXPECT_TRUE(Tab(holder).is_dirty);
    }
}

namespace saveroads {

// SrArmTear makes the second write of the document's new bytes fail: the store's hook runs right before its
// first byte, and a text over one write's chunk is written in two, so the file is left cut.
void SrArmTear(const char *) {
    VOsFaultArm(kVOsFaultWrite, 2, EIO);
}

// SrBeforeSaveFiles returns, for every kept copy in the backup folder (".before-save"), its path and bytes.
std::vector<std::pair<std::string, std::string>> SrBeforeSaveFiles(const StoreSandbox &box) {
    std::vector<std::pair<std::string, std::string>> out;
    const std::string folder = box.DataDir() + "/backup";
    DIR *dir = opendir(folder.c_str());
    if (!dir)
        return out;
    while (struct dirent *entry = readdir(dir)) {
        const std::string name = entry->d_name;
        const std::string suffix = ".before-save";
        if (name.size() > suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            out.emplace_back(folder + "/" + name, ostest::ReadText(folder + "/" + name));
    }
    closedir(dir);
    return out;
}

// SrWhereIs says where |version| is: "file" when the document holds it, else the copy the error names that
// holds it, else "lost".
std::string SrWhereIs(const std::string &version, const std::string &doc, const std::string &error,
                      const std::vector<std::pair<std::string, std::string>> &copies) {
    if (ostest::ReadText(doc) == version)
        return "file";
    for (const auto &copy : copies) {
        if (copy.second == version && error.find(copy.first) != std::string::npos)
            return copy.first;
    }
    return "lost";
}

} // namespace saveroads

namespace saveroads {

// SrAppender is another program that appends a numbered line to the document, opening it by name each time,
// from its own thread: every 2 ms, or on the save's own cue in the folder (inotify), which falls in the last
// window: the save's new file closed right before its rename, or the save's first write into the file in
// place.
struct SrAppender {
    std::string doc, name;
    bool onCue = false;
    std::thread thread;
    std::atomic<bool> stop{false};
    std::atomic<int> lines{0};

    void Start(const std::string &folder, const std::string &docName, bool cued) {
        doc = folder + "/" + docName;
        name = docName;
        onCue = cued;
        const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        ASSERT_GE(inotify_add_watch(watch, folder.c_str(), IN_CLOSE_WRITE | IN_MODIFY), 0);
        thread = std::thread([this, watch] {
            alignas(struct inotify_event) char events[8192];
            while (!stop.load()) {
                struct pollfd one = {watch, POLLIN, 0};
                const int ready = poll(&one, 1, onCue ? 20 : 2);
                if (onCue && (ready <= 0 || !Cued(watch, events, sizeof events)))
                    continue;
                Append();
                // Its own write is no cue.
                while (read(watch, events, sizeof events) > 0) {
                }
            }
            close(watch);
        });
    }
    bool Cued(int watch, char *events, size_t size) const {
        const ssize_t n = read(watch, events, size);
        const std::string temporary = name + ".tmp-";
        for (ssize_t at = 0; at < n;) {
            const struct inotify_event *event = reinterpret_cast<const struct inotify_event *>(events + at);
            const std::string entry = event->len > 0 ? std::string(event->name) : std::string();
            if ((event->mask & IN_CLOSE_WRITE) && entry.compare(0, temporary.size(), temporary) == 0)
                return true;
            if ((event->mask & IN_MODIFY) && entry == name)
                return true;
            at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
        }
        return false;
    }
    void Append() {
        const int fd = open(doc.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW);
        if (fd < 0)
            return;
        const std::string line = "appended line " + std::to_string(lines.load()) + "\n";
        if (write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()))
            lines.fetch_add(1);
        close(fd);
    }
    void Stop() {
        stop.store(true);
        if (thread.joinable())
            thread.join();
    }
    ~SrAppender() { Stop(); }
};

// SrOutsideWriteCopies lists every copy in the backup folder a save kept of another program's last-moment
// write (".outside-write").
std::vector<std::string> SrOutsideWriteCopies(const StoreSandbox &box) {
    std::vector<std::string> names;
    DIR *dir = opendir((box.DataDir() + "/backup").c_str());
    if (!dir)
        return names;
    while (struct dirent *entry = readdir(dir)) {
        const std::string name = entry->d_name;
        const std::string suffix = ".outside-write";
        if (name.size() > suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            names.push_back(name);
    }
    closedir(dir);
    return names;
}

} // namespace saveroads

// Two saves of one tab fail part-way over a hard-linked file (the in-place road), the file left cut each
// time. Between them a new version reaches the file: written by another program (also one that puts the time
// back, so that only the bytes tell), or saved through the file's second name from another tab; or the copy's
// record does not say what the first attempt left, so the cut bytes count as a version. Every version is
// afterwards in the file or in a copy the second error names: the version from before the first save, and the
// one written in between. With nothing written in between, the copy of the first failure is the one copy and
// the second error names it again. A save that succeeds at last deletes every copy and record.
TEST(FVStoreSaveRoadsTest, AVersionWrittenBetweenTwoFailedSavesIsInTheFileOrANamedCopy) {
    if (!VOsFaultSeamAvailable())
        GTEST_SKIP() << "the OS layer's fault seam is compiled into the sanitizer build only";
    enum Between { kNothing, kOtherProgram, kOtherProgramSameFacts, kSecondName, kRecordOfAnEndedRun };
    const struct {
        Between between;
        const char *name;
    } cells[] = {
        {kNothing, "nothing in between"},
        {kOtherProgram, "another program"},
        {kOtherProgramSameFacts, "another program, same size and time"},
        {kSecondName, "the second name, from another tab"},
        // The copy's record tells nothing of what the failed attempt left (the program ended before it could
        // say): the file's bytes cannot be vouched for as its own, so they are kept too.
        {kRecordOfAnEndedRun, "a record without what the attempt left"},
    };
    const std::string v0 = "V0: the file before the first save\n";
    const std::string v1 = "V1: written between the two failed saves\n";
    // Over one write's chunk (1 MiB), so that the second write of the save cuts the file.
    const std::string first(1536 * 1024, 'a');
    const std::string second(1536 * 1024, 'b');
    for (const auto &cell : cells) {
        StoreSandbox box;
        box.Start();
        const std::string doc = box.File("doc.txt");
        const std::string twin = box.File("twin.txt");
        ostest::WriteText(doc, v0);
        ASSERT_EQ(0, link(doc.c_str(), twin.c_str()));
        VStringA id = OpenOk(doc);
        // The other tab reads the file through its second name while it holds text: a cut file whose end the
        // failed save left as zeros would open as a binary file, which is never saved as text.
        VStringA other = cell.between == kSecondName ? OpenOk(twin) : VStringA();
        SrEdit(id, first);
        SrOutcome one;
        {
            VOsFaultReset();
            SrHook hook(SrArmTear);
            one = SrSave(id, false);
            VOsFaultReset();
        }
        ASSERT_FALSE(one.ok) << cell.name;
        ASSERT_NE(v0, ostest::ReadText(doc)) << cell.name << ": the first save did not cut the file";
        EXPECT_NE("lost", SrWhereIs(v0, doc, one.error, SrBeforeSaveFiles(box)))
            << cell.name << ": " << one.error;

        std::string middle; // the version written in between, if any
        if (cell.between == kOtherProgram) {
            middle = v1;
            ostest::WriteText(doc, v1); // truncates and writes the same file: the hard link stays
        } else if (cell.between == kOtherProgramSameFacts) {
            struct stat before;
            ASSERT_EQ(0, stat(doc.c_str(), &before));
            middle = std::string(static_cast<size_t>(before.st_size), 'x');
            SrOverwriteSameSize(doc, middle);
            struct timespec times[2] = {before.st_atim, before.st_mtim};
            ASSERT_EQ(0, utimensat(AT_FDCWD, doc.c_str(), times, 0));
        } else if (cell.between == kRecordOfAnEndedRun) {
            middle = ostest::ReadText(doc);
            const std::string record = Str(FVStore::KeptCopyPath(VStringA(doc.c_str()))) + ".from";
            const std::string text = ostest::ReadText(record);
            const size_t second = text.find('\n', text.find('\n') + 1);
            ASSERT_NE(std::string::npos, second) << cell.name << ": " << text;
            ostest::WriteText(record, text.substr(0, second + 1));
        } else if (cell.between == kSecondName) {
            middle = v1;
            SrEdit(other, v1);
            const SrOutcome saved = SrSave(other, true);
            ASSERT_TRUE(saved.ok) << cell.name << ": " << saved.error;
        }
        if (!middle.empty())
            ASSERT_EQ(middle, ostest::ReadText(doc)) << cell.name;

        SrEdit(id, second);
        SrOutcome two;
        {
            VOsFaultReset();
            SrHook hook(SrArmTear);
            two = SrSave(id, true);
            VOsFaultReset();
        }
        ASSERT_FALSE(two.ok) << cell.name;
        const auto copies = SrBeforeSaveFiles(box);
        EXPECT_NE("lost", SrWhereIs(v0, doc, two.error, copies)) << cell.name << ": " << two.error;
        if (!middle.empty()) {
            EXPECT_NE("lost", SrWhereIs(middle, doc, two.error, copies)) << cell.name << ": " << two.error;
            EXPECT_EQ(2u, copies.size()) << cell.name;
        } else {
            // The file held only the first failure's own cut bytes: no copy of them, the first copy named.
            EXPECT_EQ(1u, copies.size()) << cell.name;
            EXPECT_NE(std::string::npos, two.error.find(Str(FVStore::KeptCopyPath(VStringA(doc.c_str())))))
                << cell.name << ": " << two.error;
        }
        // The message names every copy, the newest (the file's contents before this save) first.
        for (const auto &copy : copies)
            EXPECT_NE(std::string::npos, two.error.find(copy.first)) << cell.name << ": " << two.error;

        const SrOutcome done = SrSave(id, true);
        ASSERT_TRUE(done.ok) << cell.name << ": " << done.error;
        EXPECT_EQ(second, ostest::ReadText(twin)) << cell.name;
        EXPECT_TRUE(SrBeforeSaveFiles(box).empty()) << cell.name;
        EXPECT_EQ(0, ostest::Shell("! ls '" + box.DataDir() + "/backup' | grep -q '[.]from$'")) << cell.name;
    }
}

// Copies of a hard-linked file's earlier versions left by failed saves (each with its record): with one slot
// left, a save keeps the file's bytes in it, writes the file and deletes every copy; with none left, the save
// is refused before it writes, the file and every copy unchanged and every copy named in the error.
TEST(FVStoreSaveRoadsTest, AFileWithItsFullCountOfKeptCopiesIsNotWrittenInPlace) {
    for (const int copies : {kFVKeptCopiesPerFile - 1, kFVKeptCopiesPerFile}) {
        StoreSandbox box;
        box.Start();
        const std::string doc = box.File("doc.txt");
        ostest::WriteText(doc, "the file now\n");
        ASSERT_EQ(0, link(doc.c_str(), box.File("twin.txt").c_str()));
        VStringA id = OpenOk(doc);
        SrEdit(id, "the tab's text\n");
        const std::string first = Str(FVStore::KeptCopyPath(VStringA(doc.c_str())));
        const std::string stem = first.substr(0, first.size() - std::string(".before-save").size());
        std::vector<std::string> names;
        for (int n = 1; n <= copies; ++n) {
            names.push_back(n == 1 ? first : stem + "-" + std::to_string(n) + ".before-save");
            ostest::WriteText(names.back(), "version " + std::to_string(n) + "\n");
            ostest::WriteText(names.back() + ".from", doc + "\n0 0 0 0\n");
        }
        const SrOutcome outcome = SrSave(id, false);
        const std::string cell = std::to_string(copies) + " copies";
        if (copies < kFVKeptCopiesPerFile) {
            ASSERT_TRUE(outcome.ok) << cell << ": " << outcome.error;
            EXPECT_EQ("the tab's text\n", ostest::ReadText(doc)) << cell;
            EXPECT_TRUE(SrBeforeSaveFiles(box).empty()) << cell;
            continue;
        }
        EXPECT_FALSE(outcome.ok) << cell;
        EXPECT_EQ("the file now\n", ostest::ReadText(doc)) << cell;
        EXPECT_NE(std::string::npos, outcome.error.find("the file is unchanged")) << outcome.error;
        EXPECT_EQ(static_cast<size_t>(copies), SrBeforeSaveFiles(box).size()) << cell;
        for (int n = 1; n <= copies; ++n) {
            EXPECT_EQ("version " + std::to_string(n) + "\n", ostest::ReadText(names[n - 1])) << cell;
            EXPECT_NE(std::string::npos, outcome.error.find(names[n - 1])) << cell << ": " << outcome.error;
        }
    }
}

// The race table's last window under load: another program appends a line every 2 ms, or on the save's own
// cue in its last window, while the tab reloads, edits and saves, round after round, on either road. Every
// appended line must end up in the file or in a copy a save's notice named: a save that answers success
// without a notice never parts a line from the file. CI runs a fixed sample; VELORA_FAULT_FULL set runs a few
// thousand rounds per cell, and each cell prints its counts.
TEST(FVStoreSaveRoadsTest, AnAppenderLosesNoLineToASave) {
    const char *full = getenv("VELORA_FAULT_FULL");
    const int rounds = full && *full && strcmp(full, "0") != 0 ? 3000 : 40;
    struct Cell {
        bool hardLinked; // the in-place road
        bool onCue;      // appending on the save's cue instead of every 2 ms
    };
    for (const Cell cell : {Cell{false, false}, Cell{false, true}, Cell{true, false}, Cell{true, true}}) {
        const bool hardLinked = cell.hardLinked;
        const std::string road =
            std::string(hardLinked ? "in-place" : "rename") + (cell.onCue ? "/on-cue" : "/every-2-ms");
        StoreSandbox box;
        box.Start();
        const std::string doc = box.File("appended.log");
        ostest::WriteText(doc, "the log as it began\n");
        if (hardLinked)
            ASSERT_EQ(0, link(doc.c_str(), box.File("twin.log").c_str()));
        VStringA id = OpenOk(doc);
        SrAppender appender;
        appender.Start(box.dir.path, "appended.log", cell.onCue);
        int saved = 0, noticed = 0, conflicts = 0, failed = 0;
        std::string named; // the text of every copy a notice named
        for (int round = 0; round < rounds; ++round) {
            VStringA error;
            if (!FVStore::ReloadTab(id.CStr(), &error))
                continue;
            std::string text = Str(Tab(id).content);
            text += "the tab's edit of round " + std::to_string(round) + "\n";
            SrEdit(id, text);
            SrOutcome out = SrSave(id, false);
            if (out.ok && out.error.empty())
                ++saved;
            else if (out.ok)
                ++noticed;
            else if (out.conflict == kFVDiskChanged)
                ++conflicts;
            else
                ++failed;
            EXPECT_TRUE(!out.ok || out.error.empty() || out.error.find(kOutsideKeptNotice) == 0 ||
                        out.error.find("the file holds them after the saved text") != std::string::npos)
                << road << ": " << out.error;
            // The copy a notice names is read as the user would, when the notice shows: older copies of the
            // file go beyond the bound on their count, never the one just named.
            if (out.ok && out.error.find(kOutsideKeptNotice) == 0)
                named += ostest::ReadText(out.error.substr(kOutsideKeptNotice.size()));
        }
        appender.Stop();
        const std::string kept = ostest::ReadText(doc) + named;
        EXPECT_GE(static_cast<size_t>(kFVOutsideWriteCopiesPerFile), SrOutsideWriteCopies(box).size())
            << road;
        int lost = 0;
        for (int line = 0; line < appender.lines.load(); ++line) {
            if (kept.find("appended line " + std::to_string(line) + "\n") == std::string::npos)
                ++lost;
        }
        printf("%s road: %d rounds, %d saved, %d saved with a notice, %d conflicts, %d failed; %d lines "
               "appended, %d lost\n",
               road.c_str(), rounds, saved, noticed, conflicts, failed, appender.lines.load(), lost);
        EXPECT_EQ(0, failed) << road;
        EXPECT_EQ(0, lost) << road;
    }
}
