// A save by rename writes only the file its tab read, with that file's own access rules, while another
// process that may rename names in the document's folder swaps the document's name for a link to another
// file of the user's and back: timed by inotify cues of the save's own reads and writes, or blindly as fast
// as it can. Nothing outside the document changes (bytes, mode, ACL as getfacl and stat tell), the file the
// save wrote takes no mode or ACL entry of the other file, and every answer is a success whose text is in the
// document's file, a conflict, or a save that says the name held another file right after its rename. CI runs
// a fixed sample of rounds; VELORA_FAULT_FULL set runs the full count.
#include "FVStoreTestSupport.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "Apps/Folvia/core/FVStore.h"
#include "tests/velora/VClasses/Base/FileMetadataTestSupport.h"
#include "tests/velora/VClasses/Base/OsTestSupport.h"

using ostest::Exchange;
using ostest::FullCount;
using storetest::StoreSandbox;
using storetest::Str;
using storetest::Tab;

namespace {

// The moment the swapper takes for its swap, from the save's own work in the folder.
enum SwapCue {
    kCueDocumentOpened,   // the save opens or reads the document
    kCueTemporaryCreated, // the save creates its new file beside the document
    kCueTemporaryClosed,  // the save closes its new file: right before the rename
    kCueNone,             // blind: swapping back and forth as fast as it can
};

const char *CueName(SwapCue cue) {
    switch (cue) {
    case kCueDocumentOpened:
        return "document-opened";
    case kCueTemporaryCreated:
        return "temporary-created";
    case kCueTemporaryClosed:
        return "temporary-closed";
    case kCueNone:
        break;
    }
    return "blind";
}

// CueMatches tells whether one inotify event is the swapper's cue.
bool CueMatches(SwapCue cue, const struct inotify_event &event, const std::string &docName) {
    const std::string name = event.len > 0 ? std::string(event.name) : std::string();
    const bool temporary = name.size() > docName.size() && name.compare(0, docName.size(), docName) == 0 &&
                           name.find(".tmp-") != std::string::npos;
    switch (cue) {
    case kCueDocumentOpened:
        return name == docName && (event.mask & (IN_OPEN | IN_ACCESS));
    case kCueTemporaryCreated:
        return temporary && (event.mask & IN_CREATE);
    case kCueTemporaryClosed:
        return temporary && (event.mask & IN_CLOSE_WRITE);
    case kCueNone:
        break;
    }
    return false;
}

// Swapper is another process that swaps the document's name with |spare| (a link to another file of the
// user's): on each cue, swapping back on the next event in the folder or after a millisecond; or blindly, in
// a loop. It always leaves the names as it found them when told to stop.
struct Swapper {
    pid_t pid = -1;
    int stop = -1;

    void Start(const std::string &folder, const std::string &doc, const std::string &docName,
               const std::string &spare, SwapCue cue) {
        int ready[2];
        int halt[2];
        ASSERT_EQ(0, pipe2(ready, O_CLOEXEC));
        ASSERT_EQ(0, pipe2(halt, O_CLOEXEC));
        pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(ready[0]);
            close(halt[1]);
            RunChild(folder, doc, docName, spare, cue, ready[1], halt[0]);
            _exit(0);
        }
        close(ready[1]);
        close(halt[0]);
        stop = halt[1];
        char byte = 0;
        ASSERT_EQ(1, read(ready[0], &byte, 1)) << "the swapper did not start";
        close(ready[0]);
    }

    // Stop tells the swapper to end and waits for it; true when it ended normally.
    bool Stop() {
        if (pid < 0)
            return true;
        close(stop);
        int status = 0;
        const bool ok = waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        pid = -1;
        return ok;
    }

    ~Swapper() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }

    static void RunChild(const std::string &folder, const std::string &doc, const std::string &docName,
                         const std::string &spare, SwapCue cue, int ready, int halt) {
        alarm(120);
        if (cue == kCueNone) {
            if (write(ready, "r", 1) != 1)
                _exit(2);
            // Swapping in pairs, so that a stop finds the names as they were.
            for (;;) {
                struct pollfd one = {halt, POLLIN, 0};
                if (poll(&one, 1, 0) > 0)
                    _exit(0);
                if (!Exchange(spare, doc) || !Exchange(spare, doc))
                    _exit(3);
            }
        }
        const int watch = inotify_init1(IN_CLOEXEC);
        if (watch < 0 ||
            inotify_add_watch(watch, folder.c_str(), IN_OPEN | IN_ACCESS | IN_CREATE | IN_CLOSE_WRITE) < 0)
            _exit(4);
        if (write(ready, "r", 1) != 1)
            _exit(2);
        alignas(struct inotify_event) char events[8192];
        for (;;) {
            struct pollfd both[2] = {{watch, POLLIN, 0}, {halt, POLLIN, 0}};
            if (poll(both, 2, -1) < 0 && errno != EINTR)
                _exit(5);
            if (both[1].revents)
                _exit(0);
            if (!(both[0].revents & POLLIN))
                continue;
            const ssize_t n = read(watch, events, sizeof events);
            bool cued = false;
            for (ssize_t at = 0; at < n;) {
                const struct inotify_event *event =
                    reinterpret_cast<const struct inotify_event *>(events + at);
                cued = cued || CueMatches(cue, *event, docName);
                at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
            }
            if (!cued)
                continue;
            if (!Exchange(spare, doc))
                _exit(6);
            struct pollfd next = {watch, POLLIN, 0};
            poll(&next, 1, 1);
            if (!Exchange(spare, doc))
                _exit(7);
        }
    }
};

// Getfacl is the ACL of |path| as getfacl prints it, without the header.
std::string Getfacl(const std::string &path) {
    std::string out;
    ostest::Shell("getfacl -cp '" + path + "' 2>&1", &out);
    return out;
}

// ModeOf is the permission bits of |path| itself (not followed), or -1.
int ModeOf(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

bool IsLink(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// SwapWorld is one document in its folder, the user's other file outside it, and the link to that file the
// swapper puts at the document's name.
struct SwapWorld {
    std::string folder, doc, spare, victim;
    std::string victimText = "export SECRET=the user's own file outside the document\n";
    std::string victimAcl, victimMeta;

    void Make(const StoreSandbox &box) {
        folder = box.File("shared");
        ASSERT_EQ(0, mkdir(folder.c_str(), 0777));
        ASSERT_EQ(0, mkdir(box.File("home").c_str(), 0700));
        doc = folder + "/doc.txt";
        spare = folder + "/spare";
        victim = box.File("home/profile");
        ostest::WriteText(victim, victimText);
        // The other file carries access rules the document must never take: a wider mode and an ACL entry.
        ASSERT_EQ(0, ostest::Shell("chmod 664 '" + victim + "' && setfacl -m u:nobody:rw- '" + victim + "'"));
        victimAcl = Getfacl(victim);
        ASSERT_NE(std::string::npos, victimAcl.find("user:nobody:rw-")) << victimAcl;
        victimMeta = FileMetadataDump(victim);
        ostest::WriteText(doc, "the document as read\n");
        ASSERT_EQ(0, chmod(doc.c_str(), 0640));
        ASSERT_EQ(0, symlink(victim.c_str(), spare.c_str()));
    }

    // Restore puts the names back as a round begins: the document a regular file, the spare the link. A
    // file the swapper left at the spare name (the document moved there after this save's rename) goes.
    void Restore() {
        if (IsLink(doc) && !IsLink(spare))
            ASSERT_TRUE(Exchange(spare, doc));
        if (!IsLink(spare)) {
            ASSERT_EQ(0, unlink(spare.c_str()));
            ASSERT_EQ(0, symlink(victim.c_str(), spare.c_str()));
        }
        ASSERT_FALSE(IsLink(doc));
    }

    // ExpectVictimUntouched checks the other file's bytes and metadata (cheap: every round).
    void ExpectVictimUntouched(const std::string &where) const {
        EXPECT_EQ(victimText, ostest::ReadText(victim)) << where;
        EXPECT_EQ(victimMeta, FileMetadataDump(victim)) << where;
    }
};

// kTakenAtNameWords begin the answer of a save whose look after its rename found another file at the name.
const char kTakenAtNameWords[] = "Not saved: another program put its own file at this save's temporary name";

// RecordRounds records how many rounds of |cue| saved and how many answered a conflict.
void RecordRounds(SwapCue cue, int saved, int conflicts) {
    ::testing::Test::RecordProperty(std::string(CueName(cue)) + "_saved", saved);
    ::testing::Test::RecordProperty(std::string(CueName(cue)) + "_conflicts", conflicts);
}

// RunSwapRounds saves the document |rounds| times with |cue|'s swapper running and checks every round.
void RunSwapRounds(SwapCue cue, int rounds) {
    StoreSandbox box;
    box.Start();
    SwapWorld world;
    world.Make(box);
    VStringA error;
    VStringA id = FVStore::OpenFile(world.doc.c_str(), &error);
    ASSERT_FALSE(id.IsEmpty()) << Str(error);
    int saved = 0;
    int conflicts = 0;
    for (int round = 0; round < rounds; ++round) {
        const std::string where = std::string(CueName(cue)) + " round " + std::to_string(round);
        world.Restore();
        if (::testing::Test::HasFatalFailure())
            return;
        ASSERT_TRUE(FVStore::ReloadTab(id.CStr(), &error)) << where << ": " << Str(error);
        const std::string text = "the tab's text of round " + std::to_string(round) + "\n";
        ASSERT_TRUE(FVStore::UpdateContent(id.CStr(), VStringA(text.c_str()), 1, 1));
        Swapper swapper;
        swapper.Start(world.folder, world.doc, "doc.txt", world.spare, cue);
        FVDiskChange conflict = kFVDiskUnknown;
        error.Release();
        const bool ok = FVStore::SaveTab(id.CStr(), false, &error, nullptr, &conflict);
        ASSERT_TRUE(swapper.Stop()) << where;
        world.ExpectVictimUntouched(where);
        if (ok) {
            ++saved;
            // The text went to the document's file: at its name, or at the spare name where the swapper
            // moved it after the rename. That file has the document's mode and no ACL entry of the other.
            const std::string home = ostest::ReadText(world.doc) == text ? world.doc : world.spare;
            EXPECT_EQ(text, ostest::ReadText(home)) << where;
            EXPECT_FALSE(IsLink(home)) << where;
            EXPECT_EQ(0640, ModeOf(home)) << where;
            EXPECT_EQ(std::string::npos, FileMetadataDump(home).find("posix_acl_access")) << where;
        } else {
            ++conflicts;
            // A conflict, or the name found standing for the link right after the save's rename: the save
            // says it did not save, and the tab keeps its text unsaved.
            const bool takenAtName = Str(error).rfind(kTakenAtNameWords, 0) == 0;
            EXPECT_TRUE(conflict == kFVDiskChanged || takenAtName) << where << ": " << Str(error);
            EXPECT_TRUE(Tab(id).is_dirty) << where;
        }
    }
    // The real tools' word at the end: the other file's ACL and mode as they were; the document has none.
    EXPECT_EQ(world.victimAcl, Getfacl(world.victim));
    world.Restore();
    EXPECT_EQ(std::string::npos, Getfacl(world.doc).find("nobody")) << Getfacl(world.doc);
    RecordRounds(cue, saved, conflicts);
}

} // namespace

// Swapped on the save's own cues: when it opens or reads the document (its first look and the descriptor it
// takes the access rules from), when it creates its new file, and when it closes it right before the rename.
TEST(FVStoreSaveSwapPeerTest, ASwapTimedByTheSavesOwnWorkNeverWritesOrTakesFromAnotherFile) {
    const int rounds = FullCount() ? 300 : 15;
    for (SwapCue cue : {kCueDocumentOpened, kCueTemporaryCreated, kCueTemporaryClosed}) {
        RunSwapRounds(cue, rounds);
        if (HasFatalFailure())
            return;
    }
}

// A blind swapper, exchanging the names as fast as it can while the save runs: no round writes the other
// file.
TEST(FVStoreSaveSwapPeerTest, ABlindSwapperNeverMakesASaveWriteAnotherFile) {
    RunSwapRounds(kCueNone, FullCount() ? 300 : 40);
}
