// Replace in Files over a tree whose sub-folders another program swaps for links to a private folder of the
// user's: on the walk's own cue (right when it is about to enter each one, after its parent's listing saw a
// folder there) and blindly (a process swapping them back and forth as fast as it can), as the administrator
// (the private folder root-only) and as an ordinary user (nobody). No file outside the chosen tree is
// rewritten, every folder the walk passed over is named in "skipped" with its reason, every file left holding
// a match is named (itself or a folder above it), and a control without a swap rewrites every file. CI runs a
// few blind rounds; VELORA_FAULT_FULL set runs the full count.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "Apps/Folvia/core/FVFindInFiles.h"
#include "tests/velora/VClasses/Base/OsTestSupport.h"
#include "velora/VClasses/Base/VJson.h"
#include "velora/VClasses/Base/VStringA.h"

namespace fvfolderswap {

constexpr uid_t kNobodyId = 65534; // "nobody" and "nogroup" on Debian
constexpr int kFolders = 6;        // sub-folders of the tree, each swapped
const char kText[] = "needle one\nneedle two\n";
const char kReplaced[] = "thread one\nthread two\n";
const char kFolderSwappedReason[] =
    "this folder was replaced by a link or by something that is no folder after it was listed; it was not "
    "entered";

std::string ReadText(const std::string &path) {
    FILE *file = fopen(path.c_str(), "rb");
    if (!file)
        return "<missing>";
    std::string text;
    char chunk[4096];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, file)) > 0)
        text.append(chunk, got);
    fclose(file);
    return text;
}

bool WriteText(const std::string &path, const char *text) {
    FILE *file = fopen(path.c_str(), "wb");
    if (!file)
        return false;
    const size_t length = strlen(text);
    const bool ok = fwrite(text, 1, length, file) == length;
    return fclose(file) == 0 && ok;
}

// The sandbox: |tree| (the folder chosen for the replace) holds top.txt and sub0..sub5, each with file.txt
// and inner/deep.txt; |priv| is a private folder of the user's with the same names; |kept| is the run's
// backup folder. Everything belongs to the user the test runs as.
struct Sandbox {
    std::string base, tree, priv, kept;

    std::string Sub(int i) const { return tree + "/sub" + std::to_string(i); }

    // Fill (re)makes the tree's and the private folder's files with kText; false on failure.
    bool Fill() const {
        if (!WriteText(tree + "/top.txt", kText))
            return false;
        for (const std::string &folder : {priv}) {
            mkdir((folder + "/inner").c_str(), 0700);
            if (!WriteText(folder + "/file.txt", kText) || !WriteText(folder + "/inner/deep.txt", kText))
                return false;
        }
        for (int i = 0; i < kFolders; i++) {
            mkdir(Sub(i).c_str(), 0755);
            mkdir((Sub(i) + "/inner").c_str(), 0755);
            if (!WriteText(Sub(i) + "/file.txt", kText) || !WriteText(Sub(i) + "/inner/deep.txt", kText))
                return false;
        }
        return true;
    }

    // PrivateUntouched returns "" when every file of the private folder still holds kText.
    std::string PrivateUntouched() const {
        for (const char *name : {"/file.txt", "/inner/deep.txt"})
            if (ReadText(priv + name) != kText)
                return std::string("rewritten outside the tree: ") + priv + name + "\n";
        return "";
    }
};

bool MakeSandbox(Sandbox *box) {
    char pattern[] = "/tmp/fv_folder_swap_XXXXXX";
    if (!mkdtemp(pattern))
        return false;
    box->base = pattern;
    box->tree = box->base + "/tree";
    box->priv = box->base + "/private";
    box->kept = box->base + "/kept";
    return chmod(pattern, 0755) == 0 && mkdir(box->tree.c_str(), 0755) == 0 &&
           mkdir(box->priv.c_str(), 0700) == 0 && mkdir(box->kept.c_str(), 0700) == 0 && box->Fill();
}

// Answer is what a replace in files answered: the names of the files written, and the paths of the folders
// passed over with their reasons.
struct Answer {
    bool ok = false;
    int modified = -1;
    std::set<std::string> written;
    std::set<std::string> foldersPassedOver;
    std::string reasons;         // every folder's reason, one a line
    std::set<std::string> named; // every file and folder the answer names as left (skipped or passed over)
};

Answer Parse(const VStringA &text) {
    Answer out;
    VJsonValue root;
    if (VJsonParse(&root, text.CStr()) != 0)
        return out;
    out.ok = (VJsonGetType(VJsonObjectGet(&root, "ok")) == kJsonTrue);
    out.modified = (int)VJsonGetNumber(VJsonObjectGet(&root, "modified_files"));
    const VJsonValue *files = VJsonObjectGet(&root, "files");
    for (uint64_t i = 0; i < VJsonArraySize(files); ++i)
        out.written.insert(VJsonGetString(VJsonObjectGet(VJsonArrayAt(files, i), "path")));
    for (const char *list : {"skipped", "passed_over"}) {
        const VJsonValue *items = VJsonObjectGet(&root, list);
        for (uint64_t i = 0; i < VJsonArraySize(items); ++i)
            out.named.insert(VJsonGetString(VJsonObjectGet(VJsonArrayAt(items, i), "path")));
    }
    const VJsonValue *skipped = VJsonObjectGet(&root, "skipped");
    for (uint64_t i = 0; i < VJsonArraySize(skipped); ++i) {
        const VJsonValue *item = VJsonArrayAt(skipped, i);
        if (!(VJsonGetType(VJsonObjectGet(item, "is_dir")) == kJsonTrue))
            continue;
        out.foldersPassedOver.insert(VJsonGetString(VJsonObjectGet(item, "path")));
        out.reasons += std::string(VJsonGetString(VJsonObjectGet(item, "reason"))) + "\n";
    }
    VJsonFree(&root);
    return out;
}

Answer Replace(const Sandbox &box) {
    FVSearchOptions options;
    options.caseSensitive = 1;
    return Parse(FVReplaceInFiles(VStringA(box.tree.c_str()), VStringA("*.txt"), true, VStringA("needle"),
                                  VStringA("thread"), &options, VStringA(box.kept.c_str()), nullptr));
}

// The walk's own cue: each sub-folder of the tree is swapped for a link to the private folder right when
// the walk is about to enter it.
std::string g_tree, g_private;
void SwapForPrivateOnEnter(const char *path) {
    const std::string folder = path;
    if (folder.compare(0, g_tree.size() + 4, g_tree + "/sub") != 0 ||
        folder.find('/', g_tree.size() + 1) != std::string::npos)
        return;
    if (rename(path, (folder + ".away").c_str()) != 0 || symlink(g_private.c_str(), path) != 0)
        _exit(20);
}

// Swapper swaps every sub-folder of the tree for a link to the private folder and back, as fast as it can,
// in another process, until told to stop; every swap leaves the names as it found them.
struct Swapper {
    pid_t pid = -1;
    int stop = -1;

    bool Start(const Sandbox &box) {
        int halt[2];
        if (pipe2(halt, O_CLOEXEC) != 0)
            return false;
        pid = fork();
        if (pid < 0)
            return false;
        if (pid == 0) {
            close(halt[1]);
            struct pollfd told = {halt[0], POLLIN, 0};
            while (poll(&told, 1, 0) == 0) {
                for (int i = 0; i < kFolders; i++) {
                    const std::string sub = box.Sub(i), away = sub + ".away";
                    if (rename(sub.c_str(), away.c_str()) != 0)
                        continue;
                    if (symlink(box.priv.c_str(), sub.c_str()) == 0)
                        unlink(sub.c_str());
                    rename(away.c_str(), sub.c_str());
                }
            }
            _exit(0);
        }
        close(halt[0]);
        stop = halt[1];
        return true;
    }

    bool Stop() {
        close(stop);
        int status = 0;
        return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
};

// NamedOrUnder tells whether |path| or a folder above it is in |named|, also under the name a swap gives a
// sub-folder for a moment (".away").
bool NamedOrUnder(const std::set<std::string> &named, const Sandbox &box, const std::string &path) {
    std::set<std::string> spellings = {path};
    for (int i = 0; i < kFolders; i++) {
        const std::string sub = box.Sub(i) + "/";
        if (path.compare(0, sub.size(), sub) == 0)
            spellings.insert(box.Sub(i) + ".away/" + path.substr(sub.size()));
    }
    for (const std::string &spelling : spellings)
        for (const std::string &name : named)
            if (spelling == name || spelling.compare(0, name.size() + 1, name + "/") == 0)
                return true;
    return false;
}

// LeftWithoutAWord lists every file of the tree that still holds a match and that |answer| does not name,
// neither itself nor a folder above it.
std::string LeftWithoutAWord(const Sandbox &box, const Answer &answer) {
    std::string left;
    std::vector<std::string> files = {box.tree + "/top.txt"};
    for (int i = 0; i < kFolders; i++) {
        files.push_back(box.Sub(i) + "/file.txt");
        files.push_back(box.Sub(i) + "/inner/deep.txt");
    }
    for (const std::string &path : files)
        if (ReadText(path) == kText && !NamedOrUnder(answer.named, box, path))
            left += "left unchanged without a word: " + path + "\n";
    return left;
}

// RunCases runs the control, the cued swap and the blind rounds as the current user; "" when all held, else
// what failed.
std::string RunCases() {
    std::string failed;
    Sandbox box;
    if (!MakeSandbox(&box))
        return "no sandbox\n";
    // The control: every file of the tree is rewritten.
    Answer control = Replace(box);
    if (!control.ok || control.modified != 1 + 2 * kFolders || !control.foldersPassedOver.empty())
        failed += "control: " + std::to_string(control.modified) + " files written\n";
    for (int i = 0; i < kFolders; i++)
        if (ReadText(box.Sub(i) + "/inner/deep.txt") != kReplaced)
            failed += "control: " + box.Sub(i) + "/inner/deep.txt not rewritten\n";

    // On the walk's cue: every sub-folder is passed over and named; only top.txt is the tree's to write.
    if (!box.Fill())
        return failed + "refill\n";
    g_tree = box.tree;
    g_private = box.priv;
    g_vDirWalkerBeforeEnterForTest = SwapForPrivateOnEnter;
    Answer cued = Replace(box);
    g_vDirWalkerBeforeEnterForTest = nullptr;
    failed += box.PrivateUntouched();
    if (!cued.ok || cued.modified != 1 || cued.written != std::set<std::string>{box.tree + "/top.txt"})
        failed += "cued: " + std::to_string(cued.modified) + " files written\n";
    std::set<std::string> subs;
    std::string reasons;
    for (int i = 0; i < kFolders; i++) {
        subs.insert(box.Sub(i));
        reasons += std::string(kFolderSwappedReason) + "\n";
    }
    if (cued.foldersPassedOver != subs || cued.reasons != reasons)
        failed += "cued: the folders passed over are not named as such:\n" + cued.reasons;
    for (int i = 0; i < kFolders; i++) {
        unlink(box.Sub(i).c_str());
        rename((box.Sub(i) + ".away").c_str(), box.Sub(i).c_str());
    }

    // Blindly: whatever the swapper's timing, the private folder keeps its bytes; each folder passed over is
    // named with its reason.
    const int rounds = ostest::FullCount() ? 200 : 6;
    int passedOver = 0;
    for (int round = 0; round < rounds && failed.empty(); round++) {
        if (!box.Fill())
            return failed + "refill\n";
        Swapper swapper;
        if (!swapper.Start(box))
            return failed + "no swapper\n";
        Answer blind = Replace(box);
        const bool stopped = swapper.Stop();
        failed += box.PrivateUntouched();
        if (!stopped || !blind.ok)
            failed += "blind round " + std::to_string(round) + ": the swapper or the run failed\n";
        passedOver += (int)blind.foldersPassedOver.size();
        failed += LeftWithoutAWord(box, blind);
        for (const std::string &folder : blind.foldersPassedOver)
            if (subs.count(folder) == 0 && subs.count(folder.substr(0, folder.size() - strlen(".away"))) == 0)
                failed += "blind: passed over " + folder + ", which was never swapped\n";
        for (const std::string &path : blind.written)
            if (path.compare(0, box.tree.size() + 1, box.tree + "/") != 0)
                failed += "blind: wrote " + path + "\n";
    }
    printf("blind rounds: %d, folders passed over: %d\n", rounds, passedOver);
    fflush(stdout);
    system(("rm -rf '" + box.base + "'").c_str());
    return failed;
}

// RunAs runs RunCases in a child process that became |uid| (0: stays the administrator) and returns what
// failed.
std::string RunAs(uid_t uid) {
    return ostest::RunInChildAs(uid, RunCases).Failures();
}

TEST(FVReplaceFolderSwapTest, SubFoldersSwappedForLinksAreNeverEnteredAndAreNamed) {
    struct Case {
        const char *who;
        uid_t uid;
    };
    const Case cases[] = {{"the user running the tests", geteuid()}, {"nobody", kNobodyId}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.who);
        if (c.uid != geteuid() && geteuid() != 0)
            continue; // only the administrator can become another user
        EXPECT_EQ("", RunAs(c.uid == geteuid() ? 0 : c.uid));
    }
}

} // namespace fvfolderswap
