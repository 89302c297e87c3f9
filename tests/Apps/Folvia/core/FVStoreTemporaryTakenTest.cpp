// A save's temporary file taken by another account that may rename names in the document's folder (a shared
// folder that is not sticky): the new file renamed away and a file of that account's own, or a link to the
// person's private file, put at its name. On the cue of the save's own steps: right after the temporary file
// was made (the look before the rename sees it), right before the rename (the rename then carries the other
// file to the document's name, and the look after it sees it), and right after the rename (the document's
// name itself taken). No save says it saved while the name holds anything but the file it wrote: it says what
// happened in words, the tab keeps the typed text and is modified (a save of a clean tab too, where the file
// changed), its hot backup brings the text back after a restart, and the next check sees the file changed.
// The document is 0644 and 0600; the person is the test's own user and, where that is root, an ordinary user
// (uid 1001); the other account is uid 1002. Then a blind taker, doing the same in a loop while the person
// saves round after round.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>

#include "Apps/Folvia/core/FVStore.h"
#include "FVCuedSwapSupport.h"
#include "FVStoreTestSupport.h"
#include "velora/VClasses/Base/VAtomicWrite.h"

namespace temporarytaken {
namespace {

using storetest::Str;

const char kReadText[] = "the document as read\n";
const char kTypedText[] = "the tab's new text\n";
const char kPlantedText[] = "planted by another account\n";
const char kPrivateText[] = "the person's private file\n";

// The words of a save whose temporary file was taken: before the rename, and as it went.
const char kTookWords[] =
    "Not saved: another program took this save's temporary file before the rename; the file is unchanged";
const char kPutWordsHead[] = "Not saved: another program put its own file at this save's temporary name "
                             "before the rename, or at the file's name right after it; ";
const char kPutWordsTail[] = " now holds that file, not the text saved";

// kNothingAtTheTemporaryName is the answer of a save that found nothing at its temporary name right before
// the rename.
const char kNothingAtTheTemporaryName[] = "Failed to write file atomically (No such file or directory)";

// g_cueStep is the step of the document's write at which CueAtStep cues the other account's act (once);
// kNoCue for none.
constexpr int kNoCue = -1;
int g_cueStep = kNoCue;

void CueAtStep(VAtomicStep step, int, const char *, const char *name) {
    if (static_cast<int>(step) != g_cueStep || std::string(name) != "doc.txt")
        return;
    g_cueStep = kNoCue;
    cuedswap::CueSwap();
}

// TemporaryIn is the name of the save's temporary file in |folder| ("" when there is none).
std::string TemporaryIn(const std::string &folder, const std::set<std::string> &skip = {}) {
    std::string found;
    DIR *dir = opendir(folder.c_str());
    while (const struct dirent *entry = dir ? readdir(dir) : nullptr) {
        const std::string name = entry->d_name;
        if (name.rfind("doc.txt.tmp-", 0) == 0 && !skip.count(name))
            found = name;
    }
    if (dir)
        closedir(dir);
    return found;
}

// Plant puts the other account's |plant| ("file": a file of its own, "link": a link to |linkTo|) at |path|.
bool Plant(const std::string &plant, const std::string &path, const std::string &linkTo) {
    if (plant == "link")
        return symlink(linkTo.c_str(), path.c_str()) == 0;
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool written =
        write(fd, kPlantedText, sizeof kPlantedText - 1) == static_cast<ssize_t>(sizeof kPlantedText - 1);
    return close(fd) == 0 && written;
}

// KindAt is what |path| is, not followed: "file: <bytes>", "link" or "missing".
std::string KindAt(const std::string &path) {
    struct stat info;
    if (lstat(path.c_str(), &info) != 0)
        return "missing";
    return S_ISLNK(info.st_mode) ? "link" : "file: " + ostest::ReadText(path);
}

// World: shared/ (anyone may rename names in it, not sticky) holding the person's doc.txt (|mode|), and the
// person's private file mine/private.txt.
struct World {
    storetest::StoreSandbox box;
    std::string shared, doc, priv;
    World(uid_t person, mode_t mode) {
        shared = box.File("shared");
        doc = shared + "/doc.txt";
        priv = box.File("mine/private.txt");
        chmod(box.dir.path.c_str(), 0755);
        EXPECT_EQ(0, mkdir(shared.c_str(), 0777));
        EXPECT_EQ(0, chmod(shared.c_str(), 0777));
        EXPECT_EQ(0, mkdir(box.File("mine").c_str(), 0700));
        ostest::WriteText(doc, kReadText);
        ostest::WriteText(priv, kPrivateText);
        EXPECT_EQ(0, chmod(doc.c_str(), mode));
        EXPECT_EQ(0, chmod(priv.c_str(), 0600));
        if (geteuid() == 0 && person != 0) {
            for (const std::string &path : {box.dir.path, shared, doc, box.File("mine"), priv})
                EXPECT_EQ(0, chown(path.c_str(), person, person)) << path;
        }
    }
};

const char *StepName(int step) {
    switch (step) {
    case kVAtomicTemporaryMade:
        return "right after the temporary file was made";
    case kVAtomicBeforeRename:
        return "right before the rename";
    case kVAtomicAfterRename:
        return "right after the rename";
    }
    return "no swap";
}

} // namespace

TEST(FVStoreTemporaryTakenTest, NoSaveSaysSavedWhileTheNameHoldsAnotherFileThanTheOneItWrote) {
    for (const uid_t person : cuedswap::Persons()) {
        for (const int step :
             {kNoCue, static_cast<int>(kVAtomicTemporaryMade), static_cast<int>(kVAtomicBeforeRename),
              static_cast<int>(kVAtomicAfterRename)}) {
            for (const std::string plant : {"file", "link"}) {
                for (const mode_t mode : {0644, 0600}) {
                    for (const bool clean : {false, true}) {
                        if (step == kNoCue && plant == "link")
                            continue;
                        const std::string cell = std::string(StepName(step)) + ", " + plant + ", mode " +
                                                 std::to_string(mode) + (clean ? ", a clean tab" : "") +
                                                 ", person " + std::to_string(person);
                        SCOPED_TRACE(cell);
                        World world(person, mode);
                        // The other account's act: the new file renamed away, its own put at the temporary
                        // name (after the rename: at the document's name).
                        const auto take = [&] {
                            return cuedswap::AsOtherAccount([&] {
                                const std::string at = step == kVAtomicAfterRename
                                                           ? world.doc
                                                           : world.shared + "/" + TemporaryIn(world.shared);
                                return at != world.shared + "/" &&
                                       rename(at.c_str(), (world.shared + "/stolen").c_str()) == 0 &&
                                       Plant(plant, at, world.priv);
                            });
                        };
                        const std::string seen = cuedswap::RunCued(
                            person,
                            [&] {
                                world.box.Start();
                                VStringA error;
                                const VStringA id = FVStore::OpenFile(world.doc.c_str(), &error);
                                if (id.IsEmpty())
                                    return "open failed: " + Str(error);
                                if (!clean && !FVStore::UpdateContent(id.CStr(), VStringA(kTypedText), 1, 1))
                                    return std::string("the edit failed");
                                g_cueStep = step;
                                g_vAtomicStepForTest = CueAtStep;
                                const bool saved = FVStore::SaveTab(id.CStr(), &error);
                                g_vAtomicStepForTest = nullptr;
                                const bool cued = g_cueStep == kNoCue;
                                g_cueStep = kNoCue;
                                const FVTab tab = storetest::Tab(id);
                                const FVDiskChange check = FVStore::CheckDiskChange(id.CStr());
                                world.box.Restart();
                                const FVTab restored = storetest::Tab(id);
                                return std::string(cued ? "" : "not cued|") + (saved ? "saved" : Str(error)) +
                                       "|dirty=" + (tab.is_dirty ? "1" : "0") + "|text=" + Str(tab.content) +
                                       "|check=" + std::to_string(check) +
                                       "|restored=" + Str(restored.content);
                            },
                            take);
                        const std::string text = clean ? kReadText : kTypedText;
                        const std::string planted =
                            plant == "link" ? "link" : std::string("file: ") + kPlantedText;
                        std::string want;
                        std::string docNow;
                        if (step == kNoCue) {
                            // The control: a save that nobody disturbs says it saved, and the file holds the
                            // text.
                            want = "saved|dirty=0|text=" + text + "|check=" + std::to_string(kFVDiskSame) +
                                   "|restored=" + text;
                            docNow = "file: " + text;
                        } else if (step == kVAtomicTemporaryMade) {
                            // Seen before the rename: the file is as it was, and so is a clean tab.
                            want = std::string(kTookWords) + "|dirty=" + (clean ? "0" : "1") +
                                   "|text=" + text + "|check=" + std::to_string(kFVDiskSame) +
                                   "|restored=" + text;
                            docNow = std::string("file: ") + kReadText;
                        } else {
                            // Seen after the rename: the name holds the other account's file; the tab's text
                            // is the last copy of what it holds.
                            want = kPutWordsHead + world.doc + kPutWordsTail + "|dirty=1|text=" + text +
                                   "|check=" + std::to_string(kFVDiskChanged) + "|restored=" + text;
                            docNow = planted;
                        }
                        EXPECT_EQ(want, seen);
                        EXPECT_EQ(docNow, KindAt(world.doc));
                        EXPECT_EQ(kPrivateText, ostest::ReadText(world.priv));
                        // A temporary name taken before the rename still holds what the other account put
                        // there.
                        const std::string left = TemporaryIn(world.shared);
                        if (step == kVAtomicTemporaryMade)
                            EXPECT_EQ(planted, KindAt(world.shared + "/" + left));
                        else
                            EXPECT_EQ("", left);
                    }
                }
            }
        }
    }
}

// BlindTaker is another account taking every new temporary file of doc.txt in |folder| as fast as it can,
// blind to the save: renamed away to "stolen", a file of its own or a link to |linkTo| (in turn) put at its
// name. A child process that becomes |uid| (where the test runs as the administrator), until it is stopped.
struct BlindTaker {
    pid_t child = -1;
    int stop = -1;
    BlindTaker(uid_t uid, const std::string &folder, const std::string &linkTo) {
        int halt[2];
        if (pipe2(halt, O_CLOEXEC) != 0)
            return;
        child = fork();
        if (child != 0) {
            close(halt[0]);
            stop = halt[1];
            return;
        }
        close(halt[1]);
        alarm(120);
        if (uid != geteuid() && !ostest::BecomeAccount(uid))
            _exit(2);
        std::set<std::string> planted;
        for (bool link = false;; link = !link) {
            struct pollfd one = {halt[0], POLLIN, 0};
            if (poll(&one, 1, 0) > 0)
                _exit(0);
            const std::string name = TemporaryIn(folder, planted);
            if (name.empty())
                continue;
            const std::string at = folder + "/" + name;
            if (rename(at.c_str(), (folder + "/stolen").c_str()) != 0)
                continue;
            if (Plant(link ? "link" : "file", at, linkTo))
                planted.insert(name);
        }
    }
    ~BlindTaker() { Stop(); }
    BlindTaker(const BlindTaker &) = delete;
    BlindTaker &operator=(const BlindTaker &) = delete;
    // Stop ends the child and waits for it; true when it ran until then and ended normally.
    bool Stop() {
        if (child <= 0)
            return false;
        close(stop);
        int status = 0;
        const bool ended =
            waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        child = -1;
        return ended;
    }
};

// The other account takes the save's temporary files blindly while the person saves round after round: every
// save that says it saved left its text at the document's name, in a regular file; every other says in words
// that the temporary file was taken, and its tab keeps the text, modified.
TEST(FVStoreTemporaryTakenTest, ABlindTakerNeverGetsASaveToSaySavedForAnotherFile) {
    World world(geteuid(), 0644);
    world.box.Start();
    VStringA error;
    const VStringA id = FVStore::OpenFile(world.doc.c_str(), &error);
    ASSERT_FALSE(id.IsEmpty()) << Str(error);
    const int rounds = ostest::FullCount() ? 2000 : 300;
    int saved = 0, took = 0, put = 0;
    std::string wrong;
    {
        BlindTaker taker(cuedswap::OtherAccount(), world.shared, world.priv);
        for (int round = 0; round < rounds && wrong.size() < 2000; ++round) {
            // The document as read, again, in a regular file of the person's.
            const std::string fresh = world.shared + "/fresh";
            ostest::WriteText(fresh, kReadText);
            ASSERT_EQ(0, rename(fresh.c_str(), world.doc.c_str()));
            ASSERT_TRUE(FVStore::ReloadTab(id.CStr(), &error)) << Str(error);
            const std::string text = "the tab's text of round " + std::to_string(round) + "\n";
            ASSERT_TRUE(FVStore::UpdateContent(id.CStr(), VStringA(text.c_str()), 1, 1));
            const bool ok = FVStore::SaveTab(id.CStr(), &error);
            const FVTab tab = storetest::Tab(id);
            const std::string where = "round " + std::to_string(round) + ": ";
            if (ok) {
                ++saved;
                if (KindAt(world.doc) != "file: " + text)
                    wrong += where + "saved, but the name holds " + KindAt(world.doc) + "\n";
                continue;
            }
            // Taken before the rename: found another file at the temporary name, or none (caught between
            // the taker's rename and its plant: a look that found nothing is a failure with its reason). The
            // document is then as it was. Taken as the rename went: the name holds the taker's file.
            const std::string words = Str(error);
            const bool putAtName = words == kPutWordsHead + world.doc + kPutWordsTail;
            const bool before = words == kTookWords || words == kNothingAtTheTemporaryName;
            took += before;
            put += putAtName;
            if (!before && !putAtName)
                wrong += where + "answered " + words + "\n";
            if (before && KindAt(world.doc) != std::string("file: ") + kReadText)
                wrong += where + "not saved, but the name holds " + KindAt(world.doc) + "\n";
            if (putAtName && KindAt(world.doc) != "link" &&
                KindAt(world.doc) != std::string("file: ") + kPlantedText)
                wrong += where + "taken as it went, but the name holds " + KindAt(world.doc) + "\n";
            if (!tab.is_dirty || Str(tab.content) != text)
                wrong += where + "the tab lost its text or was marked clean\n";
        }
        EXPECT_TRUE(taker.Stop());
    }
    EXPECT_EQ("", wrong);
    RecordProperty("saved", saved);
    RecordProperty("taken_before_the_rename", took);
    RecordProperty("taken_as_it_went", put);
}

} // namespace temporarytaken
