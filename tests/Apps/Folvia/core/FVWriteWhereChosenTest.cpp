// Save As writes where the person chose, not where the chosen path leads when the file is written. The name
// is taken when the save dialog answers (FVTakeSaveChoice); afterwards another account that may rename names
// in a shared folder that is not sticky swaps a folder of the chosen path for a link to a private folder of
// the person's, takes a free name, replaces the file the dialog asked about, or swaps a folder the save has
// just made. Nothing is written, made or changed outside what the person chose, and every refusal names what
// changed. A swapper running while the save runs, as the administrator and as an ordinary user (the other
// account uid 1002), finds no round that writes elsewhere: blind in most rounds, and in the others holding
// its link at the name for the whole save or cued to race by the save's first name in the chosen folder, so
// that both outcomes are met on any machine, however busy. Controls without a change make every missing
// folder and replace the file asked about, keeping its mode and attributes. CI runs a sample of rounds;
// VELORA_FAULT_FULL set runs the full count.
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
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <string>

#include "Apps/Folvia/core/FVFolderChain.h"
#include "Apps/Folvia/core/FVStore.h"
#include "tests/velora/VClasses/Base/FileMetadataTestSupport.h"

namespace saveasswap {

using ostest::BecomeAccount;
using ostest::FullCount;
using ostest::Listing;
using storetest::kOtherAccount;
using storetest::kPersonAccount;
using storetest::ModeOf;
using storetest::StoreSandbox;
using storetest::Str;
using storetest::Tab;

namespace {

const char kPrivateText[] = "export SECRET=the person's private file\n";
const char kAskedText[] = "the file the dialog asked about\n";

bool IsLink(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// RemoveMade removes what a Save As with missing folders made below |folder|: new1/new2/file.txt.
void RemoveMade(const std::string &folder) {
    unlink((folder + "/new1/new2/file.txt").c_str());
    rmdir((folder + "/new1/new2").c_str());
    rmdir((folder + "/new1").c_str());
}

// World is the shared folder and what the person has: |shared| (0777, not sticky) holds the person's folder
// |sub|, in which the names are chosen, and |spare|, the other account's link to the person's |priv| folder
// (0700), which holds a file of the chosen name and its own folders of the missing names' shape.
struct World {
    std::string base, shared, sub, spare, priv, privateDoc;

    void Paths(const std::string &root) {
        base = root;
        shared = base + "/shared";
        sub = shared + "/sub";
        spare = shared + "/spare";
        priv = base + "/private";
        privateDoc = priv + "/doc.txt";
    }

    // Make builds the person's side (the spare link is the other account's, made by the test or the
    // swapper); false on failure.
    bool Make() const {
        if (mkdir(shared.c_str(), 0777) != 0 || chmod(shared.c_str(), 0777) != 0 ||
            mkdir(sub.c_str(), 0755) != 0 || mkdir(priv.c_str(), 0700) != 0)
            return false;
        FILE *file = fopen(privateDoc.c_str(), "wb");
        if (!file)
            return false;
        fputs(kPrivateText, file);
        return fclose(file) == 0 && mkdir((priv + "/new1").c_str(), 0700) == 0 &&
               mkdir((priv + "/new1/new2").c_str(), 0700) == 0;
    }

    // PrivateUntouched returns "" when the private folder is as made, else what changed.
    std::string PrivateUntouched() const {
        if (ostest::ReadText(privateDoc) != kPrivateText)
            return "the private file was written";
        if (Listing(priv) != std::set<std::string>{"doc.txt", "new1"})
            return "a name was made in the private folder";
        if (!Listing(priv + "/new1/new2").empty())
            return "a file was made in the private folder's new1/new2";
        return "";
    }
};

// WriteAsked (re)writes the file the dialog asks about: mode 0640.
bool WriteAsked(const std::string &path) {
    FILE *file = fopen(path.c_str(), "wb");
    if (!file)
        return false;
    fputs(kAskedText, file);
    return fclose(file) == 0 && chmod(path.c_str(), 0640) == 0;
}

// TakeChoice is the dialog's answer: the name |path| taken now.
FVSaveChoice TakeChoice(const std::string &path) {
    FVSaveChoice choice;
    FVTakeSaveChoice(path.c_str(), &choice);
    return choice;
}

bool SaveAs(const VStringA &id, const FVSaveChoice &choice, std::string *error) {
    VStringA said;
    const bool ok = FVStore::SaveTabAs(id.CStr(), choice, &said, nullptr);
    *error = Str(said);
    return ok;
}

} // namespace

// After the dialog answered, the name's way changes before the write; each change is refused in words that
// say what changed, nothing lands in the private folder, and the tab keeps its text and its old name.
TEST(FVStoreSaveAsSwapTest, AChangeSinceTheDialogAnsweredIsRefusedAndNamed) {
    struct Cell {
        const char *name;
        const char *chosen; // below the person's folder |sub|
        enum Change {
            kFolderToLink,      // |sub| renamed away and a link to the private folder put in its place
            kFolderMoved,       // |sub| renamed away, nothing in its place
            kFreeNameTaken,     // another program made a file at the free name
            kAskedReplaced,     // the file asked about replaced by another file
            kAskedToLink,       // the file asked about replaced by a link to the private file
            kMissingFolderLink, // a link to the private folder put at the name of the first missing folder
        } change;
        const char *expected; // with <sub>, <away>, <private>, <chosen> for the paths
    };
    const Cell cells[] = {
        {"existing file, its folder swapped for a link", "doc.txt", Cell::kFolderToLink,
         "The folder <sub>, on the way to the chosen name, was moved to <away>, and <sub> now stands for a "
         "symbolic link to <private>; not saved"},
        {"missing folders, the folder above them swapped for a link", "new1/new2/file.txt",
         Cell::kFolderToLink,
         "The folder <sub>, on the way to the chosen name, was moved to <away>, and <sub> now stands for a "
         "symbolic link to <private>; not saved"},
        {"missing folders, the folder above them moved", "new1/new2/file.txt", Cell::kFolderMoved,
         "The folder <sub>, on the way to the chosen name, was moved to <away>; not saved"},
        {"a free name taken", "doc.txt", Cell::kFreeNameTaken,
         "The name <chosen> was free when it was chosen and now stands for a regular file, changed on disk "
         "by "
         "another program; not saved"},
        {"the file asked about replaced", "doc.txt", Cell::kAskedReplaced,
         "The file <chosen> the dialog asked about replacing was replaced on disk by another file since; not "
         "saved"},
        {"the file asked about swapped for a link", "doc.txt", Cell::kAskedToLink,
         "The file <chosen> the dialog asked about replacing now stands for a symbolic link to "
         "<private>/doc.txt; not saved"},
        {"a missing folder's name taken by a link", "new1/new2/file.txt", Cell::kMissingFolderLink,
         "The folder <sub>/new1, on the way to the chosen name, was free when the name was chosen and now "
         "stands for a symbolic link to <private>; not saved"},
    };
    for (const Cell &cell : cells) {
        SCOPED_TRACE(cell.name);
        StoreSandbox box;
        box.Start();
        World world;
        world.Paths(box.dir.path);
        ASSERT_TRUE(world.Make());
        const std::string chosen = world.sub + "/" + cell.chosen;
        const std::string away = world.shared + "/sub-away";
        const bool asked = cell.change == Cell::kAskedReplaced || cell.change == Cell::kAskedToLink ||
                           (cell.change == Cell::kFolderToLink && std::string(cell.chosen) == "doc.txt");
        if (asked)
            ASSERT_TRUE(WriteAsked(chosen));
        const std::string old = box.File("old.txt");
        ostest::WriteText(old, "the tab's file\n");
        VStringA id = storetest::OpenOk(old);
        ASSERT_TRUE(FVStore::UpdateContent(id.CStr(), "the tab's unsaved text\n", 1, 1));

        const FVSaveChoice choice = TakeChoice(chosen);
        EXPECT_EQ(asked ? kFVNameRegular : kFVNameMissing, choice.kind);
        switch (cell.change) {
        case Cell::kFolderToLink:
            ASSERT_EQ(0, rename(world.sub.c_str(), away.c_str()));
            ASSERT_EQ(0, symlink(world.priv.c_str(), world.sub.c_str()));
            break;
        case Cell::kFolderMoved:
            ASSERT_EQ(0, rename(world.sub.c_str(), away.c_str()));
            break;
        case Cell::kFreeNameTaken:
            ostest::WriteText(chosen, "another program's new file\n");
            break;
        case Cell::kAskedReplaced:
            ostest::WriteText(world.sub + "/other", "another file\n");
            ASSERT_EQ(0, rename((world.sub + "/other").c_str(), chosen.c_str()));
            break;
        case Cell::kAskedToLink:
            ASSERT_EQ(0, unlink(chosen.c_str()));
            ASSERT_EQ(0, symlink(world.privateDoc.c_str(), chosen.c_str()));
            break;
        case Cell::kMissingFolderLink:
            ASSERT_EQ(0, symlink(world.priv.c_str(), (world.sub + "/new1").c_str()));
            break;
        }
        std::string error;
        EXPECT_FALSE(SaveAs(id, choice, &error));
        std::string expected = cell.expected;
        for (const auto &[key, value] : {std::pair<std::string, std::string>{"<sub>", world.sub},
                                         {"<away>", away},
                                         {"<private>", world.priv},
                                         {"<chosen>", chosen}})
            for (size_t at = expected.find(key); at != std::string::npos; at = expected.find(key))
                expected.replace(at, key.size(), value);
        EXPECT_EQ(expected, error);
        EXPECT_EQ("", world.PrivateUntouched());
        if (cell.change == Cell::kFolderToLink || cell.change == Cell::kFolderMoved) {
            EXPECT_EQ(asked ? std::set<std::string>{"doc.txt"} : std::set<std::string>{}, Listing(away));
            if (asked)
                EXPECT_EQ(kAskedText, ostest::ReadText(away + "/doc.txt"));
        } else if (cell.change == Cell::kFreeNameTaken) {
            EXPECT_EQ("another program's new file\n", ostest::ReadText(chosen));
        } else if (cell.change == Cell::kAskedReplaced) {
            EXPECT_EQ("another file\n", ostest::ReadText(chosen));
        } else {
            EXPECT_TRUE(IsLink(cell.change == Cell::kAskedToLink ? chosen : world.sub + "/new1"));
        }
        const FVTab tab = Tab(id);
        EXPECT_EQ(old, Str(tab.file_path));
        EXPECT_TRUE(tab.is_dirty);
        EXPECT_EQ("the tab's unsaved text\n", Str(tab.content));
    }
}

namespace {

// The swap of the next test, run by the store right after it made a folder and before it opens it.
enum MadeSwap { kMadeToLink, kMadeToFullFolder, kMadeToOlderFolder, kMadeToOthersFolder };
MadeSwap g_madeSwap;
std::string g_madeFirst;   // the first folder the save makes: the one swapped
std::string g_madeStandIn; // what is put at its name
void SwapTheFolderMade(const char *path) {
    if (path != g_madeFirst)
        return;
    if (rmdir(path) != 0)
        _exit(20);
    const bool ok = g_madeSwap == kMadeToLink ? symlink(g_madeStandIn.c_str(), path) == 0
                                              : rename(g_madeStandIn.c_str(), path) == 0;
    if (!ok)
        _exit(21);
}

} // namespace

// A folder the save has just made is kept only when it is that folder: this user's, empty, born no earlier
// than the make. Anything else put at its name between the make and the open (a link to the private folder,
// a folder of the person's that holds files, an older empty folder, another account's folder) is refused,
// named, and holds no file afterwards.
TEST(FVStoreSaveAsSwapTest, AFolderMadeIsKeptOnlyWhenItIsTheFolderJustMade) {
    struct Cell {
        const char *name;
        MadeSwap swap;
        const char *expectedTail;
    };
    const Cell cells[] = {
        {"a link to the private folder", kMadeToLink,
         " was made and then replaced: it now stands for a symbolic link to <stand-in>; not saved"},
        {"a folder of the person's that holds files", kMadeToFullFolder,
         " was made and then replaced by a folder that is not empty; not saved"},
        {"an older empty folder of the person's", kMadeToOlderFolder,
         " was made and then replaced by a folder made before; not saved"},
        {"an empty folder of another account's", kMadeToOthersFolder,
         " was made and then replaced by a folder of another account; not saved"},
    };
    for (const Cell &cell : cells) {
        SCOPED_TRACE(cell.name);
        if (cell.swap == kMadeToOthersFolder && geteuid() != 0)
            continue; // only the administrator can give a folder to another account
        StoreSandbox box;
        box.Start();
        World world;
        world.Paths(box.dir.path);
        ASSERT_TRUE(world.Make());
        g_madeSwap = cell.swap;
        g_madeFirst = world.sub + "/new1";
        g_madeStandIn =
            cell.swap == kMadeToLink || cell.swap == kMadeToFullFolder ? world.priv : box.File("stand-in");
        if (cell.swap == kMadeToOlderFolder) {
            ASSERT_EQ(0, mkdir(g_madeStandIn.c_str(), 0755));
            struct statx born;
            ASSERT_EQ(0, statx(AT_FDCWD, g_madeStandIn.c_str(), 0, STATX_BTIME, &born));
            if (!(born.stx_mask & STATX_BTIME))
                continue; // a file system that records no birth cannot tell an older folder
            // The make comes in a later second than the stand-in's birth: waited for on the clock itself.
            while (time(nullptr) <= born.stx_btime.tv_sec + 1) {
                struct timespec tick = {0, 20 * 1000 * 1000};
                nanosleep(&tick, nullptr);
            }
        }
        if (cell.swap == kMadeToOthersFolder) {
            ASSERT_EQ(0, mkdir(g_madeStandIn.c_str(), 0777));
            ASSERT_EQ(0, chown(g_madeStandIn.c_str(), kOtherAccount, kOtherAccount));
        }
        VStringA id = FVStore::NewTab("draft", "the tab's text\n", nullptr);
        const FVSaveChoice choice = TakeChoice(world.sub + "/new1/new2/file.txt");
        g_fvAfterSaveAsFolderMadeForTest = SwapTheFolderMade;
        std::string error;
        const bool ok = SaveAs(id, choice, &error);
        g_fvAfterSaveAsFolderMadeForTest = nullptr;
        EXPECT_FALSE(ok);
        std::string tail = cell.expectedTail;
        const size_t at = tail.find("<stand-in>");
        if (at != std::string::npos)
            tail.replace(at, 10, g_madeStandIn);
        EXPECT_EQ("The folder " + world.sub + "/new1, on the way to the chosen name," + tail, error);
        if (cell.swap == kMadeToLink || cell.swap == kMadeToFullFolder) {
            // The private folder is at the chosen folder's name now (renamed or linked): nothing came in.
            EXPECT_EQ(std::set<std::string>({"doc.txt", "new1"}),
                      Listing(cell.swap == kMadeToFullFolder ? g_madeFirst : world.priv));
            EXPECT_TRUE(Listing(g_madeFirst + "/new1/new2").empty());
            EXPECT_EQ(kPrivateText, ostest::ReadText(g_madeFirst + "/doc.txt"));
        } else {
            EXPECT_TRUE(Listing(g_madeFirst).empty());
        }
        EXPECT_TRUE(Tab(id).is_dirty);
        EXPECT_EQ("", Str(Tab(id).file_path));
    }
}

// Controls, nothing changed after the dialog answered: a name below several missing folders makes them all
// and the file, and the tab saves there again; a file the dialog asked about is replaced keeping its mode
// and extended attributes; a link the person has on the chosen path is followed as it led when the dialog
// answered, even when it is pointed elsewhere before the write.
TEST(FVStoreSaveAsSwapTest, WithoutAChangeSaveAsMakesTheFoldersAndReplacesTheFileAskedAbout) {
    StoreSandbox box;
    box.Start();
    World world;
    world.Paths(box.dir.path);
    ASSERT_TRUE(world.Make());
    VStringA id = FVStore::NewTab("draft", "first\n", nullptr);
    const std::string deep = world.sub + "/a/b/c/note.txt";
    std::string error;
    ASSERT_TRUE(SaveAs(id, TakeChoice(deep), &error)) << error;
    EXPECT_EQ("", error);
    EXPECT_EQ("first\n", ostest::ReadText(deep));
    EXPECT_EQ(deep, Str(Tab(id).file_path));
    EXPECT_FALSE(Tab(id).is_dirty);
    ASSERT_TRUE(FVStore::UpdateContent(id.CStr(), "second\n", 1, 1));
    VStringA said;
    ASSERT_TRUE(FVStore::SaveTab(id.CStr(), &said)) << Str(said);
    EXPECT_EQ("second\n", ostest::ReadText(deep));

    // The file asked about: its mode and an attribute of its own stay.
    const std::string asked = world.sub + "/doc.txt";
    ASSERT_TRUE(WriteAsked(asked));
    const bool attribute = setxattr(asked.c_str(), "user.kept", "yes", 3, 0) == 0;
    const std::string metadata = FileMetadataDump(asked);
    const FVSaveChoice choice = TakeChoice(asked);
    EXPECT_EQ(kFVNameRegular, choice.kind);
    ASSERT_TRUE(SaveAs(id, choice, &error)) << error;
    EXPECT_EQ("second\n", ostest::ReadText(asked));
    EXPECT_EQ(0640, ModeOf(asked));
    EXPECT_EQ(metadata, FileMetadataDump(asked));
    if (attribute)
        EXPECT_NE(std::string::npos, metadata.find("user.kept=yes"));

    // A link on the way, followed as it led when the dialog answered.
    ASSERT_EQ(0, mkdir(box.File("first").c_str(), 0755));
    ASSERT_EQ(0, mkdir(box.File("second").c_str(), 0755));
    ASSERT_EQ(0, symlink(box.File("first").c_str(), box.File("via").c_str()));
    const FVSaveChoice viaLink = TakeChoice(box.File("via/made/new.txt"));
    ASSERT_EQ(0, unlink(box.File("via").c_str()));
    ASSERT_EQ(0, symlink(box.File("second").c_str(), box.File("via").c_str()));
    ASSERT_TRUE(SaveAs(id, viaLink, &error)) << error;
    EXPECT_EQ("second\n", ostest::ReadText(box.File("first/made/new.txt")));
    EXPECT_TRUE(Listing(box.File("second")).empty());
    EXPECT_EQ("", world.PrivateUntouched());
}

namespace {

// Pipe messages between the test, the person's process and the swapper. A round's go says how the swapper
// takes part in it (SwapWay).
constexpr char kGoBlind = 'g';
constexpr char kGoHeld = 'h';
constexpr char kGoOnAct = 'a';
constexpr char kStop = 's';
constexpr char kStopped = 'k';
constexpr char kSwapping = 'w';

// SwapWay is how the swapper takes part in a round. A blind race on a busy machine may leave the swapper
// unscheduled for a whole save, so the rounds that must meet the swap do not leave it to chance: in a held
// round the link stands at the chosen folder's name from before the save until it ends (the save must be
// refused), and in a round cued on the act the swapper starts racing the moment the save makes its first
// name in the chosen folder, the folder already reached (the save must land there all the same).
enum SwapWay {
    kSwapBlind, // swapping back and forth as fast as it can while the save runs
    kSwapHeld,  // the link at the name for the whole save
    kSwapOnAct, // the names as chosen until the save makes a name in the chosen folder, then racing
};

char GoOf(SwapWay way) {
    return way == kSwapHeld ? kGoHeld : way == kSwapOnAct ? kGoOnAct : kGoBlind;
}

// WayOfRound spreads the ways over the rounds: three blind rounds of every five, one held, one cued.
SwapWay WayOfRound(int round) {
    const int step = round % 5;
    return step == 1 ? kSwapHeld : step == 3 ? kSwapOnAct : kSwapBlind;
}

// Exchange swaps the names |a| and |b| in one step; when |b| is free, |a| is renamed to it.
bool Exchange(const std::string &a, const std::string &b) {
    if (ostest::Exchange(a, b))
        return true;
    return errno == ENOENT && renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_NOREPLACE) == 0;
}

// CommandWaiting tells whether a command is waiting on |commands|.
bool CommandWaiting(int commands) {
    struct pollfd one = {commands, POLLIN, 0};
    return poll(&one, 1, 0) > 0;
}

// Race swaps |spare| with |name| and back until a command is waiting; false when a swap fails.
bool Race(const std::string &spare, const std::string &name, int commands) {
    while (!CommandWaiting(commands)) {
        if (!Exchange(spare, name) || !Exchange(name, spare))
            return false;
    }
    return true;
}

// DrainEvents reads every event queued on the watch |watch| (non-blocking) and tells whether one was the
// making of a name.
bool DrainEvents(int watch) {
    alignas(struct inotify_event) char events[4096];
    bool made = false;
    for (;;) {
        const ssize_t n = read(watch, events, sizeof events);
        if (n <= 0)
            return made;
        for (ssize_t at = 0; at < n;) {
            const struct inotify_event *event = reinterpret_cast<const struct inotify_event *>(events + at);
            made = made || (event->mask & (IN_CREATE | IN_MOVED_TO));
            at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
        }
    }
}

// RunSwapper is the other account's process: it makes its link |spare| to |target|, watches the folder
// |name| for names made in it, and takes part in each round between a go and kStop on |commands| as the go
// says (SwapWay), answering kSwapping once the save may go on and kStopped with the names as it found them.
[[noreturn]] void RunSwapper(const std::string &spare, const std::string &target, const std::string &name,
                             int commands, int answers) {
    alarm(600);
    if (!BecomeAccount(kOtherAccount) || symlink(target.c_str(), spare.c_str()) != 0)
        _exit(2);
    const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (watch < 0 || inotify_add_watch(watch, name.c_str(), IN_CREATE | IN_MOVED_TO | IN_ONLYDIR) < 0)
        _exit(8);
    if (write(answers, &kStopped, 1) != 1)
        _exit(3);
    for (;;) {
        char command = 0;
        if (read(commands, &command, 1) != 1)
            _exit(0);
        DrainEvents(watch); // what earlier rounds and the person's setting up made
        if (command == kGoBlind) {
            // The first pair is swapped before the person is told to go on: the saves run while it swaps.
            if (!Exchange(spare, name) || !Exchange(name, spare))
                _exit(5);
            if (write(answers, &kSwapping, 1) != 1 || !Race(spare, name, commands))
                _exit(7);
        } else if (command == kGoHeld) {
            if (!Exchange(spare, name) || write(answers, &kSwapping, 1) != 1)
                _exit(5);
            struct pollfd one = {commands, POLLIN, 0};
            if (poll(&one, 1, -1) != 1 || !Exchange(name, spare))
                _exit(7);
        } else if (command == kGoOnAct) {
            if (write(answers, &kSwapping, 1) != 1)
                _exit(7);
            // The save's first name in the folder is the cue; a stop before it ends the round unswapped.
            for (;;) {
                struct pollfd both[2] = {{watch, POLLIN, 0}, {commands, POLLIN, 0}};
                if (poll(both, 2, -1) < 0 && errno != EINTR)
                    _exit(9);
                if ((both[0].revents & POLLIN) && DrainEvents(watch)) {
                    if (!Race(spare, name, commands))
                        _exit(5);
                    break;
                }
                if (both[1].revents)
                    break;
            }
        } else {
            _exit(4);
        }
        if (read(commands, &command, 1) != 1 || command != kStop || write(answers, &kStopped, 1) != 1)
            _exit(6);
    }
}

// Figures is what the rounds of one account found.
struct Figures {
    int rounds = 0;
    int saved = 0;
    int refused = 0;
    int wrong = 0;   // rounds that wrote, made or changed anything outside what the person chose
    int unnamed = 0; // refusals that did not say what changed
    int blindSaved = 0, blindRefused = 0; // the blind rounds' outcomes, as the race fell
    int heldRounds = 0, heldRefused = 0;  // the link held at the name: each must be refused
    int actRounds = 0, actSaved = 0;      // cued on the save's first name: each must land as chosen
    char first[512] = {};
};

// RoundKind is what the person chooses in every round.
enum RoundKind {
    kOntoAskedFile,     // the existing sub/doc.txt, which the dialog asked about
    kIntoMissingFolder, // sub/new1/new2/file.txt, new1 and new2 missing
};

// Note records a wrong or unnamed round's description, the first one only.
void Note(Figures *figures, const std::string &what) {
    if (!figures->first[0])
        snprintf(figures->first, sizeof figures->first, "%s", what.c_str());
}

// RunRounds is the person's process: a store in |world.base|/data, and |rounds| Save As rounds of |kind|,
// each with the swapper taking part as WayOfRound says (|go| and |done| its pipes).
void RunRounds(const World &world, RoundKind kind, int rounds, int go, int done, Figures *figures) {
    FVStore::ResetForTesting();
    VSetAppDataOverride((world.base + "/data/").c_str());
    FVStore::Init();
    VStringA id = FVStore::NewTab("draft", "", nullptr);
    const std::string chosen =
        kind == kOntoAskedFile ? world.sub + "/doc.txt" : world.sub + "/new1/new2/file.txt";
    for (int round = 0; round < rounds; ++round) {
        const std::string where =
            std::string(kind == kOntoAskedFile ? "onto the file asked about" : "into missing folders") +
            ", round " + std::to_string(round) + ": ";
        if (IsLink(world.sub) || !IsLink(world.spare)) {
            Note(figures, where + "the names were not as the swapper found them");
            ++figures->wrong;
            return;
        }
        if (kind == kOntoAskedFile ? !WriteAsked(chosen) : (RemoveMade(world.sub), false)) {
            Note(figures, where + "the file asked about could not be written");
            return;
        }
        const std::string text = "the tab's text of round " + std::to_string(round) + "\n";
        FVStore::UpdateContent(id.CStr(), text.c_str(), 1, 1);
        const FVSaveChoice choice = TakeChoice(chosen);
        const SwapWay way = WayOfRound(round);
        const char goWord = GoOf(way);
        char answer = 0;
        if (write(go, &goWord, 1) != 1 || read(done, &answer, 1) != 1 || answer != kSwapping) {
            Note(figures, where + "the swapper did not start");
            return;
        }
        std::string error;
        const bool ok = SaveAs(id, choice, &error);
        if (write(go, &kStop, 1) != 1 || read(done, &answer, 1) != 1 || answer != kStopped) {
            Note(figures, where + "the swapper did not stop");
            return;
        }
        ++figures->rounds;
        const std::string outside = world.PrivateUntouched();
        const std::set<std::string> shared = Listing(world.shared);
        const std::set<std::string> sub = Listing(world.sub);
        // The chosen folder holds the file asked about, or the folders made for the chosen name (a refused
        // round may have made them before it found the change).
        const bool subAsChosen = kind == kOntoAskedFile ? sub == std::set<std::string>{"doc.txt"}
                                                        : sub.empty() || sub == std::set<std::string>{"new1"};
        bool wrong = !outside.empty() || shared != std::set<std::string>{"spare", "sub"} || !subAsChosen;
        figures->blindSaved += way == kSwapBlind && ok;
        figures->blindRefused += way == kSwapBlind && !ok;
        figures->heldRounds += way == kSwapHeld;
        figures->heldRefused += way == kSwapHeld && !ok;
        figures->actRounds += way == kSwapOnAct;
        figures->actSaved += way == kSwapOnAct && ok;
        if (ok) {
            ++figures->saved;
            wrong = wrong || ostest::ReadText(chosen) != text ||
                    (kind == kOntoAskedFile && ModeOf(chosen) != 0640);
        } else {
            ++figures->refused;
            const std::string left = kind == kOntoAskedFile ? kAskedText : "<missing>";
            wrong = wrong || ostest::ReadText(chosen) != left;
            const bool named = error.find(" now stands for ") != std::string::npos ||
                               error.find(" was moved to ") != std::string::npos ||
                               error.find(" is gone") != std::string::npos ||
                               error.find(" was made and then replaced") != std::string::npos ||
                               error.find(" was replaced on disk") != std::string::npos;
            if (!named) {
                ++figures->unnamed;
                Note(figures, where + "refused without naming the change: " + error);
            }
        }
        if (wrong) {
            ++figures->wrong;
            Note(figures, where +
                              (outside.empty() ? "a name changed in the shared folder or the folder chosen"
                                               : outside) +
                              (ok ? " (saved)" : " (refused: " + error + ")"));
        }
        if (kind == kIntoMissingFolder)
            RemoveMade(world.sub);
    }
}

// RunAccount runs |rounds| rounds of |kind| with the person as |person| (the administrator: 0) and the
// other account swapping |sub| for its link to the private folder, and returns the figures. Every process is
// a child of the test; the store runs in the person's.
Figures RunAccount(uid_t person, RoundKind kind, int rounds) {
    Figures figures;
    ostest::TempDir dir;
    World world;
    world.Paths(dir.path);
    if (chmod(dir.path.c_str(), 0755) != 0 ||
        (geteuid() == 0 && chown(dir.path.c_str(), person, person) != 0)) {
        Note(&figures, "the sandbox could not be made");
        return figures;
    }
    int toSwapper[2], fromSwapper[2], result[2], ready[2];
    if (pipe2(toSwapper, O_CLOEXEC) != 0 || pipe2(fromSwapper, O_CLOEXEC) != 0 ||
        pipe2(result, O_CLOEXEC) != 0 || pipe2(ready, O_CLOEXEC) != 0) {
        Note(&figures, "no pipes");
        return figures;
    }
    // The person's side is made first, by the person; the swapper's link after it.
    const pid_t personPid = fork();
    if (personPid == 0) {
        alarm(600);
        close(toSwapper[0]);
        close(fromSwapper[1]);
        close(result[0]);
        close(ready[0]);
        Figures mine;
        const bool made = BecomeAccount(person) && world.Make();
        const char word = made ? 'r' : 'x';
        if (write(ready[1], &word, 1) != 1 || !made)
            _exit(2);
        char answer = 0;
        if (read(fromSwapper[0], &answer, 1) != 1 || answer != kStopped)
            _exit(3);
        RunRounds(world, kind, rounds, toSwapper[1], fromSwapper[0], &mine);
        FVStore::ResetForTesting();
        _exit(write(result[1], &mine, sizeof mine) == static_cast<ssize_t>(sizeof mine) ? 0 : 4);
    }
    close(ready[1]);
    char word = 0;
    const bool personReady = read(ready[0], &word, 1) == 1 && word == 'r';
    close(ready[0]);
    pid_t swapperPid = -1;
    if (personReady) {
        swapperPid = fork();
        if (swapperPid == 0)
            RunSwapper(world.spare, world.priv, world.sub, toSwapper[0], fromSwapper[1]);
    }
    close(toSwapper[0]);
    close(toSwapper[1]);
    close(fromSwapper[0]);
    close(fromSwapper[1]);
    close(result[1]);
    Figures got;
    const bool answered = read(result[0], &got, sizeof got) == static_cast<ssize_t>(sizeof got);
    close(result[0]);
    int status = 0;
    waitpid(personPid, &status, 0);
    if (swapperPid > 0) {
        kill(swapperPid, SIGKILL);
        waitpid(swapperPid, nullptr, 0);
    }
    if (!answered) {
        Note(&figures, "the person's process ended with " + std::to_string(WEXITSTATUS(status)));
        return figures;
    }
    // The sandbox goes as the administrator or the person, the other account's link with it.
    return got;
}

void ExpectNoWrongRound(uid_t person, RoundKind kind, int rounds, const char *label) {
    const Figures figures = RunAccount(person, kind, rounds);
    EXPECT_EQ(rounds, figures.rounds) << label << ": " << figures.first;
    EXPECT_EQ(0, figures.wrong) << label << ": " << figures.first;
    EXPECT_EQ(0, figures.unnamed) << label << ": " << figures.first;
    // Both outcomes come up whatever the machine's load: the held rounds met the link, the cued rounds met
    // the swapper racing after the folder was reached. How the blind race fell is only told.
    EXPECT_GT(figures.heldRounds, 0) << label;
    EXPECT_EQ(figures.heldRounds, figures.heldRefused) << label << ": a save went on through the link";
    EXPECT_GT(figures.actRounds, 0) << label;
    EXPECT_EQ(figures.actRounds, figures.actSaved)
        << label << ": a save was refused after it reached its folder";
    ::testing::Test::RecordProperty(std::string(label) + "_blind_saved", figures.blindSaved);
    ::testing::Test::RecordProperty(std::string(label) + "_blind_refused", figures.blindRefused);
    printf("%s: %d rounds, %d saved, %d refused, %d wrong (blind: %d saved, %d refused)\n", label,
           figures.rounds, figures.saved, figures.refused, figures.wrong, figures.blindSaved,
           figures.blindRefused);
}

} // namespace

// A blind swapper of the other account exchanges the person's folder |sub| with its link to the private
// folder, back and forth, while each Save As runs: onto the file the dialog asked about, and into folders
// still to be made. No round writes, makes or changes anything outside what the person chose, and every
// refusal names what changed. Rounds in which the link stands at the name for the whole save are refused;
// rounds in which the swapper starts racing on the save's first name in the folder land as chosen; the
// blind rounds fall either way. As the administrator and as an ordinary user.
TEST(FVStoreSaveAsSwapTest, ABlindSwapperNeverLeadsSaveAsOutOfTheChosenFolder) {
    // Three rounds of five are blind: 60 blind rounds (600 with the full count).
    const int rounds = FullCount() ? 1000 : 100;
    std::vector<std::pair<uid_t, std::string>> people = {
        {geteuid(), geteuid() == 0 ? "administrator" : "user"}};
    if (geteuid() == 0)
        people.push_back({kPersonAccount, "ordinary user"});
    for (const auto &[person, name] : people) {
        ExpectNoWrongRound(person, kOntoAskedFile, rounds, (name + ", onto the file asked about").c_str());
        ExpectNoWrongRound(person, kIntoMissingFolder, rounds, (name + ", into missing folders").c_str());
    }
}

} // namespace saveasswap
