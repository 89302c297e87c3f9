// Replace in Files and Save encrypted write only the file they read, with that file's own access rules, while
// another process that may rename names in the document's folder swaps the document's name for a link to
// another file of the user's and back: timed by inotify cues of the write's own reads and writes, or blindly
// as fast as it can. Nothing outside the document changes (bytes, mode, ACL and attributes as getfacl and the
// system tell), the file written takes no mode or ACL entry of the other file, and every round either wrote
// the document's file or left it as it was and said so. Another program's append, made on the same cues, is
// never lost when it lands before the write replaced the file: it stays in the file, which is then left and
// named, or it is in the copy the answer names. (An append the other program makes through a descriptor it
// opened before the rename, once the rename is done, goes to the replaced file, as after any save by rename;
// such rounds are counted apart.) CI runs a fixed sample of rounds; VELORA_FAULT_FULL set runs the full
// count.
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

#include "Apps/Folvia/core/FVEncryptedDocument.h"
#include "Apps/Folvia/core/FVFindInFiles.h"
#include "Apps/Folvia/core/FVStore.h"
#include "Apps/Folvia/core/FVStoreEncrypted.h"
#include "tests/velora/VClasses/Base/FileMetadataTestSupport.h"
#include "tests/velora/VClasses/Base/OsTestSupport.h"

using storetest::StoreSandbox;
using storetest::Str;

namespace writeswap {

using ostest::Exchange;
using ostest::FullCount;

// The moment the other process acts, from the write's own work in the folder.
enum Cue {
    kCueOpened,           // the write opens or reads the document (its read, its look, its identity)
    kCueTemporaryCreated, // the write creates its new file beside the document
    kCueTemporaryClosed,  // the write closes its new file: right before the rename
    kCueBlind,            // no cue: swapping back and forth as fast as it can
};

const char *CueText(Cue cue) {
    switch (cue) {
    case kCueOpened:
        return "document-opened";
    case kCueTemporaryCreated:
        return "temporary-created";
    case kCueTemporaryClosed:
        return "temporary-closed";
    case kCueBlind:
        break;
    }
    return "blind";
}

// IsCue tells whether one inotify event is |cue| for the document |docName|.
bool IsCue(Cue cue, const struct inotify_event &event, const std::string &docName) {
    const std::string name = event.len > 0 ? std::string(event.name) : std::string();
    const bool temporary = name.size() > docName.size() && name.compare(0, docName.size(), docName) == 0 &&
                           name.find(".tmp-") != std::string::npos;
    switch (cue) {
    case kCueOpened:
        return name == docName && (event.mask & (IN_OPEN | IN_ACCESS));
    case kCueTemporaryCreated:
        return temporary && (event.mask & IN_CREATE);
    case kCueTemporaryClosed:
        return temporary && (event.mask & IN_CLOSE_WRITE);
    case kCueBlind:
        break;
    }
    return false;
}

// What the other process does on its cue.
enum Act {
    kActSwap,   // swaps the document's name with the spare name (a link to the user's other file) and back
    kActAppend, // appends a line to the document, once
};

// kAppended is the line the other process appends.
const char kAppended[] = "appended by another program\n";

// Where an append landed, as the appending process saw it from its own descriptor once the append was made.
enum Landed {
    kLandedNowhere,     // no append was made
    kLandedNamed,       // the file still had its name after the append: it came before any rename over it
    kLandedAfterRename, // the file had been replaced by then: the append went to a file the name had left,
                        // as it does after any write that replaces a file (a program writing on through a
                        // descriptor it opened before); only a write's own last moments see such an append
};

// OtherProcess acts on the document in another process: on each cue (or blindly, in a loop) it swaps the
// document's name with |spare| and back on the next event in the folder or after a millisecond, or it
// appends kAppended to the document once and tells where the append landed. A swap always leaves the names
// as it found them.
struct OtherProcess {
    pid_t pid = -1;
    int stop = -1;
    int told = -1;

    void Start(const std::string &folder, const std::string &doc, const std::string &docName,
               const std::string &spare, Cue cue, Act act) {
        int ready[2];
        int halt[2];
        int landed[2];
        ASSERT_EQ(0, pipe2(ready, O_CLOEXEC));
        ASSERT_EQ(0, pipe2(halt, O_CLOEXEC));
        ASSERT_EQ(0, pipe2(landed, O_CLOEXEC));
        pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(ready[0]);
            close(halt[1]);
            close(landed[0]);
            Run(folder, doc, docName, spare, cue, act, ready[1], halt[0], landed[1]);
            _exit(0);
        }
        close(ready[1]);
        close(halt[0]);
        close(landed[1]);
        stop = halt[1];
        told = landed[0];
        char byte = 0;
        ASSERT_EQ(1, read(ready[0], &byte, 1)) << "the other process did not start";
        close(ready[0]);
    }

    // Stop tells the process to end and waits for it; true when it ended normally. |landed| (may be null)
    // receives where its append landed.
    bool Stop(Landed *landed = nullptr) {
        if (pid < 0)
            return true;
        close(stop);
        int status = 0;
        const bool ok = waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        pid = -1;
        char where = 0;
        if (landed)
            *landed = read(told, &where, 1) == 1 ? static_cast<Landed>(where) : kLandedNowhere;
        close(told);
        return ok;
    }

    ~OtherProcess() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            close(told);
        }
    }

    // Append appends kAppended to |doc| and tells |landed| where it landed: the link count of the file, from
    // the descriptor written through, says whether the file still had its name once the append was made.
    static void Append(const std::string &doc, int landed) {
        const int fd = open(doc.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        if (fd < 0 || write(fd, kAppended, sizeof kAppended - 1) != (ssize_t)(sizeof kAppended - 1))
            _exit(8);
        struct stat after;
        if (fstat(fd, &after) != 0)
            _exit(9);
        const char where = after.st_nlink > 0 ? kLandedNamed : kLandedAfterRename;
        if (write(landed, &where, 1) != 1)
            _exit(10);
        close(fd);
    }

    static void Run(const std::string &folder, const std::string &doc, const std::string &docName,
                    const std::string &spare, Cue cue, Act act, int ready, int halt, int landed) {
        alarm(120);
        if (cue == kCueBlind) {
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
        bool appended = false;
        alignas(struct inotify_event) char events[8192];
        for (;;) {
            struct pollfd both[2] = {{watch, POLLIN, 0}, {halt, POLLIN, 0}};
            if (poll(both, 2, -1) < 0 && errno != EINTR)
                _exit(5);
            // Told to stop, the process still takes the events already queued: a cue the write gave just
            // before it ended is acted on.
            if (both[1].revents && !(both[0].revents & POLLIN))
                _exit(0);
            if (!(both[0].revents & POLLIN))
                continue;
            const ssize_t n = read(watch, events, sizeof events);
            bool cued = false;
            for (ssize_t at = 0; at < n;) {
                const struct inotify_event *event =
                    reinterpret_cast<const struct inotify_event *>(events + at);
                cued = cued || IsCue(cue, *event, docName);
                at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
            }
            if (!cued)
                continue;
            if (act == kActAppend) {
                if (!appended)
                    Append(doc, landed);
                appended = true;
                continue;
            }
            if (!Exchange(spare, doc))
                _exit(6);
            struct pollfd next = {watch, POLLIN, 0};
            poll(&next, 1, 1);
            if (!Exchange(spare, doc))
                _exit(7);
        }
    }
};

// AclOf is the ACL of |path| as getfacl prints it, without the header.
std::string AclOf(const std::string &path) {
    std::string out;
    ostest::Shell("getfacl -cp '" + path + "' 2>&1", &out);
    return out;
}

// PermissionsOf is the permission bits of |path| itself (not followed), or -1.
int PermissionsOf(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

// kTakenAsItWent begins the answer of a save whose look after its rename found another file at the name.
const char kTakenAsItWent[] = "Not saved: another program put its own file at this save's temporary name";

bool IsSymlink(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Fixture is one document in a shared folder, the user's other file outside it, and the link to that file
// the other process puts at the document's name.
struct Fixture {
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
        victimAcl = AclOf(victim);
        ASSERT_NE(std::string::npos, victimAcl.find("user:nobody:rw-")) << victimAcl;
        victimMeta = FileMetadataDump(victim);
        ASSERT_EQ(0, symlink(victim.c_str(), spare.c_str()));
    }

    // Reset puts the names back as a round begins (the document a regular file, the spare the link; a file
    // left at the spare name goes) and gives the document |text| and its mode 0640.
    void Reset(const std::string &text) {
        if (IsSymlink(doc) && !IsSymlink(spare))
            ASSERT_TRUE(Exchange(spare, doc));
        if (!IsSymlink(spare)) {
            ASSERT_EQ(0, unlink(spare.c_str()));
            ASSERT_EQ(0, symlink(victim.c_str(), spare.c_str()));
        }
        ASSERT_FALSE(IsSymlink(doc));
        ostest::WriteText(doc, text);
        ASSERT_EQ(0, chmod(doc.c_str(), 0640));
    }

    // ExpectVictimUntouched checks the other file's bytes and metadata.
    void ExpectVictimUntouched(const std::string &where) const {
        EXPECT_EQ(victimText, ostest::ReadText(victim)) << where;
        EXPECT_EQ(victimMeta, FileMetadataDump(victim)) << where;
    }

    // HomeOf is where the document's file is after a round: at its name, or at the spare name where the
    // other process moved it after the write's rename.
    std::string HomeOf(const std::string &text) const {
        return !IsSymlink(spare) && ostest::ReadText(spare).find(text) != std::string::npos ? spare : doc;
    }

    // ExpectOwnRules checks that the document's file |home| is a file with the document's own mode and no ACL
    // entry of the other file.
    void ExpectOwnRules(const std::string &home, const std::string &where) const {
        EXPECT_FALSE(IsSymlink(home)) << where;
        EXPECT_EQ(0640, PermissionsOf(home)) << where;
        EXPECT_EQ(std::string::npos, FileMetadataDump(home).find("posix_acl_access")) << where;
    }
};

// Replaced is what one Replace in Files over the fixture's folder answered.
struct Replaced {
    int written = 0;
    int scanned = 0;
    std::string reason; // the reason given for the document, when it was left
    std::string notice; // the notice of the document's write, when there is one
};

Replaced ReplaceInFolder(const Fixture &fixture) {
    FVSearchOptions options;
    options.caseSensitive = 1;
    const storetest::Json answer(FVReplaceInFiles(VStringA(fixture.folder.c_str()), VStringA("doc.txt"), true,
                                                  VStringA("needle"), VStringA("thread"), &options,
                                                  FVStore::GetBackupDir(), nullptr));
    Replaced out;
    EXPECT_EQ(0, answer.error);
    out.written = (int)answer.Num("modified_files");
    out.scanned = (int)answer.Num("scanned_files");
    const VJsonValue *skipped = answer.Get("skipped");
    if (VJsonArraySize(skipped) > 0)
        out.reason = VJsonGetString(VJsonObjectGet(VJsonArrayAt(skipped, 0), "reason"));
    const VJsonValue *files = answer.Get("files");
    const VJsonValue *notice =
        VJsonArraySize(files) > 0 ? VJsonObjectGet(VJsonArrayAt(files, 0), "notice") : nullptr;
    if (notice)
        out.notice = VJsonGetString(notice);
    return out;
}

// KeptCopyOf is the path a notice names as holding another program's bytes, or "".
std::string KeptCopyOf(const std::string &notice) {
    const std::string in = "; its bytes are kept in ";
    const size_t at = notice.find(in);
    return at == std::string::npos ? std::string() : notice.substr(at + in.size());
}

// Sealed tells whether |path| is an encrypted document that opens with "pw" to |text|.
bool Sealed(const std::string &path, const std::string &text) {
    const std::string bytes = ostest::ReadText(path);
    VStringA plain, error;
    return FVDecryptDocument(reinterpret_cast<const uint8_t *>(bytes.data()),
                             static_cast<int32_t>(bytes.size()), "pw", &plain, &error) &&
           Str(plain) == text;
}

// Tally counts what the rounds of one cue came to.
struct Tally {
    int written = 0;
    int left = 0;        // read, then left as it was and named
    int notRead = 0;     // Replace in Files found a link at the name when it read: nothing to write
    int afterRename = 0; // the append landed in the file after the write had replaced it
    int keptInCopy = 0;  // the append is in the copy the answer names
};

void RecordTally(const std::string &what, const Tally &tally) {
    ::testing::Test::RecordProperty(what + "_written", tally.written);
    ::testing::Test::RecordProperty(what + "_left", tally.left);
    ::testing::Test::RecordProperty(what + "_not_read", tally.notRead);
    ::testing::Test::RecordProperty(what + "_append_after_rename", tally.afterRename);
    ::testing::Test::RecordProperty(what + "_append_kept_in_copy", tally.keptInCopy);
    std::printf("%s: %d written, %d left and named, %d not read; appends kept in a copy %d, after the "
                "rename %d\n",
                what.c_str(), tally.written, tally.left, tally.notRead, tally.keptInCopy, tally.afterRename);
}

// SwapRoundsOfReplace runs Replace in Files |rounds| times with |cue|'s swapper and checks every round.
void SwapRoundsOfReplace(Cue cue, int rounds) {
    StoreSandbox box;
    box.Start();
    Fixture fixture;
    fixture.Make(box);
    Tally tally;
    for (int round = 0; round < rounds; ++round) {
        const std::string where = std::string("replace, ") + CueText(cue) + " round " + std::to_string(round);
        const std::string text = "needle of round " + std::to_string(round) + "\n";
        const std::string replaced = "thread of round " + std::to_string(round) + "\n";
        fixture.Reset(text);
        if (::testing::Test::HasFatalFailure())
            return;
        OtherProcess other;
        other.Start(fixture.folder, fixture.doc, "doc.txt", fixture.spare, cue, kActSwap);
        const Replaced answer = ReplaceInFolder(fixture);
        ASSERT_TRUE(other.Stop()) << where;
        fixture.ExpectVictimUntouched(where);
        const std::string home = fixture.HomeOf(answer.written ? replaced : text);
        if (answer.written == 1) {
            ++tally.written;
            EXPECT_EQ(replaced, ostest::ReadText(home)) << where;
            fixture.ExpectOwnRules(home, where);
        } else if (answer.scanned == 0) {
            ++tally.notRead;
            EXPECT_EQ(text, ostest::ReadText(home)) << where;
        } else if (answer.reason.rfind(kTakenAsItWent, 0) == 0) {
            // The name was swapped for the link right after the rename: the write says it did not write, and
            // the file it wrote is the one the swapper moved to the spare name, or back at the document's.
            ++tally.left;
            EXPECT_EQ(replaced, ostest::ReadText(fixture.HomeOf(replaced))) << where;
        } else {
            ++tally.left;
            EXPECT_FALSE(answer.reason.empty()) << where << ": a file with matches left unnamed";
            EXPECT_EQ(text, ostest::ReadText(home)) << where << ": " << answer.reason;
        }
    }
    EXPECT_EQ(fixture.victimAcl, AclOf(fixture.victim));
    RecordTally(std::string("replace_") + CueText(cue), tally);
}

// SwapRoundsOfEncrypted saves the document encrypted |rounds| times with |cue|'s swapper and checks every
// round.
void SwapRoundsOfEncrypted(Cue cue, int rounds) {
    StoreSandbox box;
    box.Start();
    Fixture fixture;
    fixture.Make(box);
    Tally tally;
    for (int round = 0; round < rounds; ++round) {
        const std::string where =
            std::string("encrypted, ") + CueText(cue) + " round " + std::to_string(round);
        const std::string text = "the plain text of round " + std::to_string(round) + "\n";
        fixture.Reset(text);
        if (::testing::Test::HasFatalFailure())
            return;
        VStringA id = storetest::OpenOk(fixture.doc);
        OtherProcess other;
        other.Start(fixture.folder, fixture.doc, "doc.txt", fixture.spare, cue, kActSwap);
        VStringA error;
        const bool ok = FVStore::SaveTabEncrypted(id.CStr(), "", "pw", &error);
        ASSERT_TRUE(other.Stop()) << where;
        FVStore::CloseTab(id.CStr());
        fixture.ExpectVictimUntouched(where);
        if (ok) {
            ++tally.written;
            const std::string home =
                !IsSymlink(fixture.spare) && Sealed(fixture.spare, text) ? fixture.spare : fixture.doc;
            EXPECT_TRUE(Sealed(home, text)) << where;
            fixture.ExpectOwnRules(home, where);
        } else if (Str(error).rfind(kTakenAsItWent, 0) == 0) {
            // The name was swapped for the link right after the rename: the save says it did not save, and
            // the file it wrote is the one the swapper moved to the spare name, or back at the document's.
            ++tally.left;
            const std::string home = IsSymlink(fixture.spare) ? fixture.doc : fixture.spare;
            EXPECT_TRUE(Sealed(home, text)) << where;
            fixture.ExpectOwnRules(home, where);
        } else {
            ++tally.left;
            EXPECT_FALSE(error.IsEmpty()) << where;
            EXPECT_EQ(text, ostest::ReadText(fixture.HomeOf(text))) << where << ": " << Str(error);
        }
    }
    EXPECT_EQ(fixture.victimAcl, AclOf(fixture.victim));
    RecordTally(std::string("encrypted_") + CueText(cue), tally);
}

// AppendRounds lets another program append to the document on |cue| while Replace in Files (or, with
// |encrypted|, Save encrypted) writes it: the appended line is in the file, or in the copy the answer names.
void AppendRounds(bool encrypted, Cue cue, int rounds) {
    StoreSandbox box;
    box.Start();
    Fixture fixture;
    fixture.Make(box);
    Tally tally;
    for (int round = 0; round < rounds; ++round) {
        const std::string where = std::string(encrypted ? "encrypted" : "replace") + ", append on " +
                                  CueText(cue) + " round " + std::to_string(round);
        const std::string text = "needle of round " + std::to_string(round) + "\n";
        fixture.Reset(text);
        if (::testing::Test::HasFatalFailure())
            return;
        VStringA id = encrypted ? storetest::OpenOk(fixture.doc) : VStringA();
        OtherProcess other;
        other.Start(fixture.folder, fixture.doc, "doc.txt", fixture.spare, cue, kActAppend);
        bool written = false;
        std::string said; // the answer's words: the reason the file was left, or the notice of its write
        if (encrypted) {
            VStringA error;
            written = FVStore::SaveTabEncrypted(id.CStr(), "", "pw", &error);
            said = Str(error);
            FVStore::CloseTab(id.CStr());
        } else {
            const Replaced answer = ReplaceInFolder(fixture);
            written = answer.written == 1;
            said = written ? answer.notice : answer.reason;
        }
        Landed landed = kLandedNowhere;
        ASSERT_TRUE(other.Stop(&landed)) << where;
        ASSERT_NE(kLandedNowhere, landed) << where << ": no append was made";
        const std::string now = ostest::ReadText(fixture.doc);
        const std::string kept = KeptCopyOf(said);
        const bool inFile = now.find(kAppended) != std::string::npos ||
                            (encrypted && written && Sealed(fixture.doc, text + kAppended));
        const bool inCopy = !kept.empty() && ostest::ReadText(kept).find(kAppended) != std::string::npos;
        tally.keptInCopy += inCopy;
        // An append made once the write had replaced the file went to a file no name stands for: the write
        // was over before it, so it is no append between the read and the write.
        if (landed == kLandedAfterRename && !inFile && !inCopy)
            ++tally.afterRename;
        else
            EXPECT_TRUE(inFile || inCopy)
                << where << ": the appended line is lost; answered \"" << said << "\"";
        if (written) {
            ++tally.written;
        } else {
            ++tally.left;
            EXPECT_FALSE(said.empty()) << where << ": the file was left without a word";
            EXPECT_EQ(text + kAppended, now) << where;
        }
    }
    RecordTally(std::string(encrypted ? "encrypted" : "replace") + "_append_" + CueText(cue), tally);
}

// Swapped on the write's own cues: when it reads or opens the document, when it creates its new file, and
// when it closes it right before the rename.
TEST(FVWriteRoadSwapPeerTest, ReplaceInFilesUnderATimedSwapWritesOnlyTheFileItRead) {
    const int rounds = FullCount() ? 300 : 15;
    for (Cue cue : {kCueOpened, kCueTemporaryCreated, kCueTemporaryClosed}) {
        SwapRoundsOfReplace(cue, rounds);
        if (HasFatalFailure())
            return;
    }
}

TEST(FVWriteRoadSwapPeerTest, ReplaceInFilesUnderABlindSwapperWritesOnlyTheFileItRead) {
    SwapRoundsOfReplace(kCueBlind, FullCount() ? 300 : 40);
}

TEST(FVWriteRoadSwapPeerTest, SaveEncryptedUnderATimedSwapWritesOnlyTheTabsFile) {
    const int rounds = FullCount() ? 300 : 15;
    for (Cue cue : {kCueOpened, kCueTemporaryCreated, kCueTemporaryClosed}) {
        SwapRoundsOfEncrypted(cue, rounds);
        if (HasFatalFailure())
            return;
    }
}

TEST(FVWriteRoadSwapPeerTest, SaveEncryptedUnderABlindSwapperWritesOnlyTheTabsFile) {
    SwapRoundsOfEncrypted(kCueBlind, FullCount() ? 300 : 40);
}

// An append between the read and the write (on the read's own open) leaves the file as the other program
// left it, named; one at the last moment before the rename is kept in the copy the answer names.
TEST(FVWriteRoadSwapPeerTest, AnAppendDuringTheWriteIsNeverLost) {
    const int rounds = FullCount() ? 300 : 15;
    for (bool encrypted : {false, true}) {
        for (Cue cue : {kCueOpened, kCueTemporaryClosed}) {
            AppendRounds(encrypted, cue, rounds);
            if (HasFatalFailure())
                return;
        }
    }
}

} // namespace writeswap
