// A save writes the file its tab read or nothing: a name swapped for a link, a FIFO or another file while
// the save is on its way (at the very moment the old bytes are read, as another program watching the file
// would do it) is a conflict on both roads, with nothing outside the document changed and no wait; another
// program's write just before the rename, right after the save or a little later is either kept or reported,
// never lost; a touched file with the same bytes is no conflict; and the copy of a file's old bytes kept by
// the in-place road belongs to that file alone, through Save As, part-way failures and retries.
#include "FVStoreTestSupport.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "Apps/Folvia/core/FVStore.h"
#include "tests/velora/VClasses/Base/OsTestSupport.h"
#include "velora/VClasses/Base/VOsFaultSeam.h"

using storetest::StoreSandbox;
using storetest::Str;
using storetest::Tab;

namespace saveroads {

VStringA SrOpen(const std::string &path) {
    VStringA error;
    VStringA id = FVStore::OpenFile(path.c_str(), &error);
    EXPECT_FALSE(id.IsEmpty()) << path << ": " << Str(error);
    return id;
}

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
    // WaitSwapped waits up to five seconds for the swap; false when none came (nothing opened the file).
    bool WaitSwapped() {
        for (int i = 0; i < 500 && !swapped.load(); ++i)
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
            VStringA id = SrOpen(doc);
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
    VStringA id = SrOpen(doc);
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
    VStringA linked = SrOpen(via);
    SrEdit(linked, "first, edited through the link\n");
    EXPECT_TRUE(SrSave(linked, false).ok);
    EXPECT_EQ("first, edited through the link\n", ostest::ReadText(first));
    EXPECT_EQ("link", SrKind(via));
    ASSERT_EQ(0, unlink(via.c_str()));
    ASSERT_EQ(0, symlink("second.txt", via.c_str()));
    SrEdit(linked, "first, edited again\n");
    SrOutcome moved = SrSave(linked, false);
    EXPECT_EQ(kFVDiskChanged, moved.conflict);
    EXPECT_NE(std::string::npos, moved.error.find("a symbolic link to " + second)) << moved.error;
    EXPECT_FALSE(SrSave(linked, true).ok);
    EXPECT_EQ("first, edited through the link\n", ostest::ReadText(first));
    EXPECT_EQ("second\n", ostest::ReadText(second));
}

// Another program writes the file (same size, in place: only the bytes and perhaps the time tell) just
// before the rename or the first byte written in place, right after the save, or 200 ms after it. A write
// before is kept and this save answers a conflict; a write after is kept by the save and told by the next
// look and the next save. A file only touched (same bytes, new time) is no conflict and its facts are taken
// anew.
TEST(FVStoreSaveRoadsTest, AnOutsideWriteAroundASaveIsKeptOrReported) {
    enum When { kBeforeCommit, kRightAfter, kLater };
    const std::string saved = "text the tab saves, 31 bytes..\n";
    const std::string outside = "another program wrote this now\n";
    ASSERT_EQ(saved.size(), outside.size());
    for (bool hardLinked : {false, true}) {
        for (When when : {kBeforeCommit, kRightAfter, kLater}) {
            const std::string name =
                std::string(hardLinked ? "in-place/" : "rename/") + (when == kBeforeCommit ? "before"
                                                                     : when == kRightAfter ? "right-after"
                                                                                           : "later");
            StoreSandbox box;
            box.Start();
            const std::string doc = box.File("doc.txt");
            ostest::WriteText(doc, "the old text of the file, 31 b\n");
            if (hardLinked)
                ASSERT_EQ(0, link(doc.c_str(), box.File("twin.txt").c_str()));
            VStringA id = SrOpen(doc);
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
    VStringA id = SrOpen(doc);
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
        VStringA id = SrOpen(a);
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
            VStringA again = SrOpen(a);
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
        VStringA holder = SrOpen(box.File(c.holderOpens));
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
