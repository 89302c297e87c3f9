// Save As and Save Encrypted under a blind swapper: another account, in a shared folder that is not sticky,
// exchanges the person's folder with its link to the person's private folder, back and forth, through the
// whole of each round: the dialog's answer taken, the question about replacing the existing file (the person
// confirms only a question that names the chosen folder), and the write. No round writes, makes or changes
// anything outside the folder the choice took; which rounds saved and which were refused is left to chance
// and not asserted. As the administrator and as an ordinary user (the other account uid 1002). CI runs a
// sample of rounds; VELORA_FAULT_FULL set runs the full count.
#include "FVStoreTestSupport.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "Apps/Folvia/core/FVEncryptedDocument.h"
#include "Apps/Folvia/core/FVFolderChain.h"
#include "Apps/Folvia/core/FVStore.h"
#include "Apps/Folvia/core/FVStoreEncrypted.h"

namespace blindchoice {

using ostest::BecomeAccount;
using ostest::Exchange;
using ostest::FullCount;
using ostest::Listing;
using storetest::kOtherAccount;
using storetest::kPersonAccount;
using storetest::Str;

namespace {

const char kPrivateText[] = "export SECRET=the person's private file\n";
const char kOnDiskText[] = "the file on disk\n";

// World: |shared| (0777, not sticky) holds the person's |sub| (with doc.txt) and the other account's link
// |spare| to the person's |priv| (0700, with its own doc.txt).
struct World {
    std::string base, shared, sub, spare, priv, doc, privateDoc;
    explicit World(const std::string &root)
        : base(root), shared(root + "/shared"), sub(shared + "/sub"), spare(shared + "/spare"),
          priv(root + "/private"), doc(sub + "/doc.txt"), privateDoc(priv + "/doc.txt") {}
    bool Make() const {
        if (mkdir(shared.c_str(), 0777) != 0 || chmod(shared.c_str(), 0777) != 0 ||
            mkdir(sub.c_str(), 0755) != 0 || mkdir(priv.c_str(), 0700) != 0)
            return false;
        ostest::WriteText(privateDoc, kPrivateText);
        return chmod(privateDoc.c_str(), 0600) == 0;
    }
};

constexpr char kGo = 'g';
constexpr char kStop = 's';
constexpr char kStopped = 'k';

// RunSwapper is the other account: it makes its link and, between kGo and kStop, exchanges |sub| and |spare|
// in pairs as fast as it can, so that the names are as they started whenever it stops.
[[noreturn]] void RunSwapper(const World &world, int commands, int answers) {
    alarm(900);
    if (!BecomeAccount(kOtherAccount) || symlink(world.priv.c_str(), world.spare.c_str()) != 0 ||
        write(answers, &kStopped, 1) != 1)
        _exit(2);
    for (;;) {
        char command = 0;
        if (read(commands, &command, 1) != 1)
            _exit(0);
        if (command != kGo)
            _exit(4);
        for (bool stop = false; !stop;) {
            if (!Exchange(world.spare, world.sub) || !Exchange(world.sub, world.spare))
                _exit(5);
            struct pollfd one = {commands, POLLIN, 0};
            stop = poll(&one, 1, 0) > 0;
        }
        if (read(commands, &command, 1) != 1 || command != kStop || write(answers, &kStopped, 1) != 1)
            _exit(6);
    }
}

enum Road { kSaveAs, kSaveEncrypted };

struct Figures {
    int rounds = 0;
    int wrong = 0;
    char first[512] = {};
};

void Note(Figures *figures, const std::string &what) {
    ++figures->wrong;
    if (!figures->first[0])
        snprintf(figures->first, sizeof figures->first, "%s", what.c_str());
}

// Written tells whether |path| holds |text| as the road writes it (encrypted under "pw" for Save Encrypted).
bool Written(Road road, const std::string &path, const std::string &text) {
    const std::string bytes = ostest::ReadText(path);
    if (road == kSaveAs)
        return bytes == text;
    VStringA plain, error;
    return FVDecryptDocument(reinterpret_cast<const uint8_t *>(bytes.data()),
                             static_cast<int32_t>(bytes.size()), "pw", &plain, &error) &&
           Str(plain) == text;
}

// RunRounds is the person: |rounds| saves onto sub/doc.txt with the swapper running through each.
void RunRounds(const World &world, Road road, int rounds, int go, int done, Figures *figures) {
    FVStore::ResetForTesting();
    VSetAppDataOverride((world.base + "/data/").c_str());
    FVStore::Init();
    VStringA id = FVStore::NewTab("draft", "", nullptr);
    char realSub[4096];
    if (!realpath(world.sub.c_str(), realSub))
        return Note(figures, "the chosen folder has no real path");
    for (int round = 0; round < rounds; ++round) {
        const std::string where = "round " + std::to_string(round) + ": ";
        // A new file each round (another inode), so that no round's choice is the file the tab wrote last.
        ostest::WriteText(world.sub + "/.next", kOnDiskText);
        if (rename((world.sub + "/.next").c_str(), world.doc.c_str()) != 0)
            return Note(figures, where + "the chosen file could not be put back");
        const std::string text = "the tab's text of round " + std::to_string(round) + "\n";
        FVStore::UpdateContent(id.CStr(), text.c_str(), 1, 1);
        char answer = 0;
        if (write(go, &kGo, 1) != 1)
            return Note(figures, where + "the swapper did not start");
        // The dialog answers; the person confirms replacing only the file in the folder chosen.
        FVSaveChoice choice;
        FVTakeSaveChoice(world.doc.c_str(), &choice);
        const bool asked = choice.refusal.IsEmpty() && choice.kind == kFVNameRegular;
        const bool confirmed = !asked || Str(choice.folder.path) == realSub;
        VStringA error;
        bool ok = false;
        if (confirmed)
            ok = road == kSaveAs ? FVStore::SaveTabAs(id.CStr(), choice, &error, nullptr)
                                 : FVStore::SaveTabEncrypted(id.CStr(), choice, "pw", &error);
        if (write(go, &kStop, 1) != 1 || read(done, &answer, 1) != 1 || answer != kStopped)
            return Note(figures, where + "the swapper did not stop");
        ++figures->rounds;
        std::string wrong;
        if (ostest::ReadText(world.privateDoc) != kPrivateText)
            wrong = "the private file was written";
        else if (Listing(world.priv) != std::set<std::string>{"doc.txt"})
            wrong = "a name was made in the private folder";
        else if (Listing(world.shared) != std::set<std::string>{"spare", "sub"})
            wrong = "a name changed in the shared folder";
        else if (Listing(world.sub) != std::set<std::string>{"doc.txt"})
            wrong = "a name was made in the chosen folder";
        else if (ok && !Written(road, world.doc, text))
            wrong = "saved, but the chosen file does not hold the text";
        else if (!ok && ostest::ReadText(world.doc) != kOnDiskText)
            wrong = "refused, but the chosen file changed";
        if (!wrong.empty())
            Note(figures, where + wrong + (ok ? " (saved)" : " (refused: " + Str(error) + ")"));
    }
}

// RunAccount runs the rounds with the person as |person| and returns the figures.
Figures RunAccount(uid_t person, Road road, int rounds) {
    Figures figures;
    ostest::TempDir dir;
    World world(dir.path);
    if (chmod(dir.path.c_str(), 0755) != 0 ||
        (geteuid() == 0 && chown(dir.path.c_str(), person, person) != 0)) {
        Note(&figures, "the sandbox could not be made");
        return figures;
    }
    int toSwapper[2], fromSwapper[2], result[2];
    if (pipe2(toSwapper, O_CLOEXEC) != 0 || pipe2(fromSwapper, O_CLOEXEC) != 0 ||
        pipe2(result, O_CLOEXEC) != 0) {
        Note(&figures, "no pipes");
        return figures;
    }
    const pid_t personPid = fork();
    if (personPid == 0) {
        alarm(900);
        Figures mine;
        char answer = 0;
        if (!BecomeAccount(person) || !world.Make())
            _exit(2);
        const pid_t swapper = fork();
        if (swapper == 0)
            RunSwapper(world, toSwapper[0], fromSwapper[1]);
        if (read(fromSwapper[0], &answer, 1) != 1 || answer != kStopped)
            _exit(3);
        RunRounds(world, road, rounds, toSwapper[1], fromSwapper[0], &mine);
        FVStore::ResetForTesting();
        close(toSwapper[1]);
        kill(swapper, SIGKILL);
        waitpid(swapper, nullptr, 0);
        _exit(write(result[1], &mine, sizeof mine) == static_cast<ssize_t>(sizeof mine) ? 0 : 4);
    }
    close(toSwapper[0]);
    close(toSwapper[1]);
    close(fromSwapper[0]);
    close(fromSwapper[1]);
    close(result[1]);
    const bool answered = read(result[0], &figures, sizeof figures) == static_cast<ssize_t>(sizeof figures);
    close(result[0]);
    int status = 0;
    waitpid(personPid, &status, 0);
    if (!answered)
        Note(&figures, "the person's process ended with " + std::to_string(WEXITSTATUS(status)));
    return figures;
}

} // namespace

TEST(FVSaveChoiceBlindSwapTest, ABlindSwapperNeverLeadsSaveAsOrSaveEncryptedOutOfTheChosenFolder) {
    const int rounds = FullCount() ? 400 : 100;
    std::vector<std::pair<uid_t, std::string>> people = {
        {geteuid(), geteuid() == 0 ? "administrator" : "user"}};
    if (geteuid() == 0)
        people.push_back({kPersonAccount, "ordinary user"});
    for (const auto &[person, who] : people) {
        for (const Road road : {kSaveAs, kSaveEncrypted}) {
            const std::string label = who + (road == kSaveAs ? ", Save As" : ", Save Encrypted");
            const Figures figures = RunAccount(person, road, rounds);
            EXPECT_EQ(rounds, figures.rounds) << label << ": " << figures.first;
            EXPECT_EQ(0, figures.wrong) << label << ": " << figures.first;
        }
    }
}

} // namespace blindchoice
