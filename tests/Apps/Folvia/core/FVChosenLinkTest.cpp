// The rule on links a chosen path passes: a link is followed when the person owns it, or when the owner of
// the folder holding it does or nobody but that owner may write in that folder, and that folder could not
// have been put at its name by another account (the other account's own folder, holding its own link, put at
// a name of a folder others may write, one or two levels above the link, is not followed); any other link is
// not followed, and what was chosen through it is refused in words naming the link, its owner and where it
// leads, with nothing recorded. One table of holding folders (owner, mode, and the folders above them) and
// link owners, each tried as a
// folder chosen (FVRecordFolder), as the folder a search runs in by its path (FVFindInFiles), as the folder
// of a Save As name with folders still to be made, and as a Save As name that is itself a link to a file
// (FVTakeSaveChoice); the person is the administrator and, in a
// child process, an ordinary user. The owners are set with lchown, so the table needs the administrator.
#include <gtest/gtest.h>

#include <limits.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Apps/Folvia/core/FVFindInFiles.h"
#include "Apps/Folvia/core/FVFolderChain.h"
#include "FVStoreTestSupport.h"

namespace chosenlink {

using storetest::kOtherAccount;
using storetest::kPersonAccount;
using storetest::Str;

namespace {

// kFolderOwner is the owner of a holding folder that is neither the person nor the other account.
constexpr uid_t kFolderOwner = 1003;
// kPersonAsOwner stands for the person in a row's owners.
constexpr uid_t kPersonAsOwner = static_cast<uid_t>(-2);

struct Row {
    const char *name;
    uid_t folderOwner; // owner of the folder holding the link (kPersonAsOwner: the person)
    mode_t folderMode;
    uid_t linkOwner; // owner of the link (kPersonAsOwner: the person)
    bool viaOwnLink; // the chosen path reaches the link through a link of the person's in the same folder
    bool followed;
    // The holding folder sits in the folder |above| (owner |aboveOwner|, mode |aboveMode|) in the person's
    // folder, or, |deeper|, in a folder of its own owner's (0755) in |above|; aboveMode 0: in the person's
    // folder itself.
    uid_t aboveOwner = 0;
    mode_t aboveMode = 0;
    bool deeper = false;
    bool fromWorkingFolder = false; // the chosen path is relative, from the holding folder as working folder
};

const Row kRows[] = {
    {"the person's own link, in a folder everyone may write", 0, 0777, kPersonAsOwner, false, true},
    {"the folder owner's link, in a folder everyone may write", kFolderOwner, 0777, kFolderOwner, false,
     true},
    {"another account's link, in a folder only its owner may write", 0, 0755, kOtherAccount, false, true},
    {"another account's link, in a folder everyone may write", 0, 0777, kOtherAccount, false, false},
    {"another account's link, in a folder its group may write", 0, 0775, kOtherAccount, false, false},
    {"another account's link, in a sticky folder everyone may write", 0, 01777, kOtherAccount, false, false},
    {"another account's link, reached through the person's own link", 0, 0777, kOtherAccount, true, false},
    // The other account's own folder holding its own link, at a name of a folder others may write (swapped
    // in there after the answer), and the places where a folder owner's link is its owner's choice.
    {"the other account's folder holding its link, in a shared folder its group may write", kOtherAccount,
     0755, kOtherAccount, false, false, 0, 0775},
    {"the other account's folder holding its link, in its folder in a shared folder its group may write",
     kOtherAccount, 0755, kOtherAccount, false, false, 0, 0775, true},
    {"the other account's folder holding its link, in a shared folder everyone may write, as working folder",
     kOtherAccount, 0755, kOtherAccount, false, false, 0, 0777, false, true},
    {"the other account's folder holding another account's link, in a shared folder its group may write",
     kOtherAccount, 0755, kFolderOwner, false, false, 0, 0775},
    {"the folder owner's link, in its folder in a folder only it may write", kOtherAccount, 0755,
     kOtherAccount, false, true, kOtherAccount, 0755},
    {"the folder owner's link, in its folder in a folder of its own in one only it may write", kOtherAccount,
     0777, kOtherAccount, false, true, kOtherAccount, 0755, true},
    {"the folder owner's link, in its folder in a sticky shared folder", kOtherAccount, 0755, kOtherAccount,
     false, true, 0, 01777},
    {"the folder owner's link, in its folder in its folder in a sticky shared folder", kOtherAccount, 0755,
     kOtherAccount, false, true, 0, 01777, true},
};

// AccountWords is how the editor names |uid| in a refusal: "<name>, uid <n>", or "uid <n>" without a name.
std::string AccountWords(uid_t uid) {
    const std::string id = "uid " + std::to_string(uid);
    const struct passwd *entry = getpwuid(uid);
    return entry && entry->pw_name && entry->pw_name[0] ? std::string(entry->pw_name) + ", " + id : id;
}

std::string RealPath(const std::string &path) {
    char out[PATH_MAX];
    return realpath(path.c_str(), out) ? std::string(out) : std::string("<none>");
}

// World is one row's folders: |holder| holds |link| (reading |linkText|, to |dest|, the person's folder)
// and |fileLink| (to dest/file.txt); |chosen| is the path that reaches |link| (through the person's own link
// |own| in the row that asks for it; relative from |holder| where the row works there), |chosenFile| the
// path to |fileLink|.
struct World {
    std::string holder, dest, link, linkText, fileLink, own, chosen, chosenFile;
};

// MakeWorld builds |row|'s folders under |base| for |person|; "" or what failed.
std::string MakeWorld(const std::string &base, const Row &row, uid_t person, World *w) {
    const uid_t folderOwner = row.folderOwner == kPersonAsOwner ? person : row.folderOwner;
    const uid_t linkOwner = row.linkOwner == kPersonAsOwner ? person : row.linkOwner;
    const std::string above = base + "/above";
    const std::string mid = above + "/mid";
    w->holder = row.aboveMode == 0 ? base + "/holder" : (row.deeper ? mid : above) + "/holder";
    w->linkText = row.aboveMode == 0 ? "../dest" : row.deeper ? "../../../dest" : "../../dest";
    w->dest = base + "/dest";
    w->link = w->holder + "/team";
    w->fileLink = w->holder + "/report.txt";
    w->own = w->holder + "/mine";
    w->chosen = row.fromWorkingFolder ? "team" : row.viaOwnLink ? w->own : w->link;
    w->chosenFile = row.fromWorkingFolder ? "report.txt" : w->fileLink;
    if ((row.aboveMode != 0 && mkdir(above.c_str(), 0700) != 0) ||
        (row.deeper && mkdir(mid.c_str(), 0700) != 0) || mkdir(w->holder.c_str(), 0700) != 0 ||
        mkdir(w->dest.c_str(), 0700) != 0 || symlink(w->linkText.c_str(), w->link.c_str()) != 0 ||
        symlink((w->dest + "/file.txt").c_str(), w->fileLink.c_str()) != 0 ||
        (row.viaOwnLink && symlink("team", w->own.c_str()) != 0))
        return "the folders could not be made";
    ostest::WriteText(w->dest + "/file.txt", "the person's file\n");
    const bool owned =
        chown(base.c_str(), person, person) == 0 && chown(w->dest.c_str(), person, person) == 0 &&
        chown((w->dest + "/file.txt").c_str(), person, person) == 0 &&
        lchown(w->link.c_str(), linkOwner, linkOwner) == 0 &&
        lchown(w->fileLink.c_str(), linkOwner, linkOwner) == 0 &&
        (!row.viaOwnLink || lchown(w->own.c_str(), person, person) == 0) &&
        chown(w->holder.c_str(), folderOwner, folderOwner) == 0 &&
        chmod(w->holder.c_str(), row.folderMode) == 0 &&
        (!row.deeper ||
         (chown(mid.c_str(), folderOwner, folderOwner) == 0 && chmod(mid.c_str(), 0755) == 0)) &&
        (row.aboveMode == 0 || (chown(above.c_str(), row.aboveOwner, row.aboveOwner) == 0 &&
                                chmod(above.c_str(), row.aboveMode) == 0)) &&
        chmod(base.c_str(), 0755) == 0;
    return owned ? "" : "the owners could not be set";
}

// Words is the refusal of the link |name| of |w.holder|, owned by |owner|, leading to |target|.
std::string Words(const World &w, uid_t owner, const std::string &name, const std::string &target) {
    const std::string holder = RealPath(w.holder);
    return holder + "/" + name + " is a symbolic link another account (" + AccountWords(owner) +
           ") put in a folder others may write; it leads to " + target + "; not followed";
}

// Check runs |row| as the person (the process's account) on |w|; "" or what was wrong.
std::string Check(const Row &row, const World &w) {
    std::string wrong;
    if (row.fromWorkingFolder && chdir(w.holder.c_str()) != 0)
        return "the holding folder cannot be the working folder";
    const std::string dest = RealPath(w.dest);
    const uid_t owner = row.linkOwner == kPersonAsOwner ? geteuid() : row.linkOwner;
    const std::string folderWords = Words(w, owner, "team", RealPath(w.holder) + "/" + w.linkText);
    const std::string fileWords = Words(w, owner, "report.txt", w.dest + "/file.txt");
    // A folder chosen (a folder chooser's answer, Open Folder).
    FVFolderChain chain;
    FVLinkRefusal refused;
    const bool recorded = FVRecordFolder(w.chosen.c_str(), &chain, &refused);
    if (row.followed && (!recorded || Str(chain.path) != dest || !refused.words.IsEmpty()))
        wrong +=
            "folder chosen: not followed to " + dest + ": " + Str(chain.path) + Str(refused.words) + "\n";
    if (!row.followed && (recorded || chain.count != 0 || Str(refused.words) != folderWords ||
                          Str(refused.leadsTo) != RealPath(w.holder) + "/" + w.linkText))
        wrong += "folder chosen: expected [" + folderWords + "], got recorded " + Str(chain.path) + " [" +
                 Str(refused.words) + "] leading to " + Str(refused.leadsTo) + "\n";
    // A folder searched by its path (Find in Files of a folder typed in, not chosen in a dialog).
    VStringA searchError;
    FVFindInFiles(VStringA(w.chosen.c_str()), "*.*", true, "person", nullptr, 10, &searchError);
    if (Str(searchError) != (row.followed ? "" : folderWords))
        wrong += "Find in Files: [" + Str(searchError) + "]\n";
    // A Save As name below the link, with a folder still to be made.
    FVSaveChoice choice;
    FVTakeSaveChoice((w.chosen + "/new/doc.txt").c_str(), &choice);
    if (row.followed &&
        (!choice.refusal.IsEmpty() || Str(choice.folder.path) != dest || Str(choice.toMake) != "new"))
        wrong += "Save As below the link: " + Str(choice.refusal) + Str(choice.folder.path) + "\n";
    if (!row.followed && (Str(choice.refusal) != folderWords || choice.folder.count != 0))
        wrong +=
            "Save As below the link: expected [" + folderWords + "], got [" + Str(choice.refusal) + "]\n";
    // A Save As name that is itself a link to a file.
    FVTakeSaveChoice(w.chosenFile.c_str(), &choice);
    if (row.followed && (!choice.refusal.IsEmpty() || Str(choice.link) != dest + "/file.txt" ||
                         choice.kind != kFVNameRegular))
        wrong += "Save As onto the file link: " + Str(choice.refusal) + Str(choice.link) + "\n";
    if (!row.followed && (Str(choice.refusal) != fileWords || choice.folder.count != 0))
        wrong +=
            "Save As onto the file link: expected [" + fileWords + "], got [" + Str(choice.refusal) + "]\n";
    return wrong;
}

} // namespace

TEST(FVChosenLinkTest, ALinkIsFollowedOnlyWhenThePersonOrTheFoldersOwnerOwnsItOrNobodyElseMayWriteThere) {
    if (geteuid() != 0)
        GTEST_SKIP() << "the links' owners are set with lchown, which needs the administrator";
    for (const uid_t person : {static_cast<uid_t>(0), kPersonAccount}) {
        for (const Row &row : kRows) {
            ostest::TempDir dir;
            World w;
            ASSERT_EQ("", MakeWorld(dir.path, row, person, &w)) << row.name;
            const ostest::ChildRun run = ostest::RunInChildAs(person, [&] { return Check(row, w); });
            EXPECT_EQ("", run.Failures())
                << (person == 0 ? "administrator, " : "ordinary user, ") << row.name;
        }
    }
}

} // namespace chosenlink
