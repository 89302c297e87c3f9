// The workspace: the path helpers, the sample workspace (written on first use, only missing files), the tree
// and file listings on a fixture folder (hidden entries, skipped folders, limits), and the item operations,
// including every way out of the root: "..", absolute paths, a sibling folder with a longer name and symbolic
// links that point outside.
#include "Apps/Folvia/core/FVStoreWorkspace.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Apps/Folvia/core/FVWorkspaceSample.h"
#include "FVBigFileTestSupport.h"
#include "FVWorkspaceListedSupport.h"
#include "velora/VClasses/Base/VFolders.h"

namespace {

using bigws::JsonAnswer;
using bigws::Str;
using bigws::TextOf;
using wslisted::Listed;

bool FileExists(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

bool IsDir(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

TEST(FVWorkspacePathTest, PathIsInside) {
    struct Case {
        const char *path;
        const char *root;
        bool inside;
    } cases[] = {
        {"/home/u/work", "/home/u/work", true},
        {"/home/u/work/a/b.txt", "/home/u/work", true},
        {"/home/u/work/", "/home/u/work", true},
        {"/home/u/workshop/a.txt", "/home/u/work", false},
        {"/home/u/work/../secret", "/home/u/work", false},
        {"/home/u/work/a/../../x", "/home/u/work", false},
        {"/home/u/work/./a", "/home/u/work/", true},
        {"/etc/passwd", "/", true},
        // On POSIX \ is a byte of a name: this is one relative name, not a path under C:/Data/ws.
        {"C:\\Data\\ws\\a.txt", "C:/Data/ws", false},
        {"/home/u/work\\x", "/home/u/work", false},
        {"/home/u/work/a\\..\\..\\x", "/home/u/work", true},
        {"/home/u", "/home/u/work", false},
        {"", "/home/u/work", false},
        {"/home/u/work", "", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(FVPathIsInside(c.path, c.root), c.inside) << c.path << " in " << c.root;
    EXPECT_FALSE(FVPathIsInside(nullptr, "/"));
}

TEST(FVWorkspacePathTest, ValidItemNames) {
    struct Case {
        const char *name;
        bool valid;
    } cases[] = {
        {"notes.md", true}, {".env", true}, {"a b", true},   {"", false},    {".", false},
        {"..", false},      {"a/b", false}, {"a\\b", false}, {"C:x", false}, {"...", true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(FVIsValidItemName(c.name), c.valid) << c.name;
    EXPECT_FALSE(FVIsValidItemName(nullptr));
}

TEST(FVWorkspacePathTest, MakeDirsCreatesEveryParent) {
    ostest::TempDir dir;
    FVMakeDirs((dir.path + "/a/b/../c/d/").c_str());
    EXPECT_TRUE(IsDir(dir / "a/c/d"));
    EXPECT_FALSE(FileExists(dir / "a/b"));
    FVMakeDirs((dir.path + "/a/c/d").c_str()); // already there
    EXPECT_TRUE(IsDir(dir / "a/c/d"));
    FVMakeDirs("");
    FVMakeDirs(nullptr);
}

class WorkspaceTest : public bigws::StoreTest {
protected:
    std::string root;
    void SetUp() override {
        bigws::StoreTest::SetUp();
        root = dir / "ws";
        mkdir(root.c_str(), 0700);
        ASSERT_TRUE(FVStore::SetWorkspaceDir(root.c_str()));
    }
};

TEST_F(WorkspaceTest, SampleWorkspaceWritesOnlyMissingFiles) {
    const std::string sample = dir / "data/SampleWorkspace";
    EXPECT_TRUE(FVStore::CreateSampleWorkspace());
    const FVSampleFile *files = FVSampleWorkspaceFiles();
    for (int i = 0; i < kFVSampleFileCount; ++i)
        EXPECT_EQ(ostest::ReadText(sample + "/" + files[i].name), files[i].text) << files[i].name;
    EXPECT_NE(ostest::ReadText(sample + "/02_FastEngine.cpp").find("RingBufferQueue"), std::string::npos);

    // A user's edit survives; a deleted file comes back unchanged.
    ostest::WriteText(sample + "/01_Welcome_Penmora.md", "my notes");
    unlink((sample + "/02_FastEngine.cpp").c_str());
    {
        VMutexLocker hold(&FVStore::State().lock);
        EXPECT_TRUE(FVStore::WriteSampleWorkspace());
    }
    EXPECT_EQ(ostest::ReadText(sample + "/01_Welcome_Penmora.md"), "my notes");
    EXPECT_EQ(ostest::ReadText(sample + "/02_FastEngine.cpp"), files[1].text);
}

TEST_F(WorkspaceTest, SampleFilesParseAsTheirLanguages) {
    const FVSampleFile *files = FVSampleWorkspaceFiles();
    JsonAnswer cluster(VStringA(files[2].text));
    ASSERT_EQ(cluster.error, 0);
    EXPECT_EQ(cluster.Text("cluster"), "zelvan-prod-ap-east");
    EXPECT_EQ(VJsonArraySize(cluster.Get("nodes")), 3u);
    EXPECT_EQ(bigws::NumberOf(cluster.Get("limits"), "maxConnections"), 65535);
    int lines = 0;
    for (const char *p = files[3].text; *p; ++p)
        lines += *p == '\n';
    EXPECT_EQ(lines, 7);
}

TEST_F(WorkspaceTest, TreeFallsBackToTheSampleWorkspace) {
    FVStore::State().config.active_workspace_dir = (dir / "gone").c_str();
    FVStore::CreateSampleWorkspace();
    JsonAnswer tree(FVStore::WorkspaceTree(nullptr));
    ASSERT_EQ(tree.error, 0);
    EXPECT_EQ(tree.Text("root_name"), "SampleWorkspace");
    EXPECT_EQ(tree.Text("root_path"), dir / "data/SampleWorkspace");
    EXPECT_EQ(tree.Number("count"), 4);
    for (uint64_t i = 0; i < 4; ++i)
        EXPECT_EQ(bigws::NumberOf(VJsonArrayAt(tree.Get("entries"), i), "depth"), 1);
}

// MakeFixture builds: src/main.cpp, src/util/helper.py, node_modules/lib/index.js, .hidden/secret.txt,
// .env, README.md, src/say "hi".txt (quotes in its name), build/out.o, a link to a file
// and a link to a folder.
void MakeFixture(const std::string &root, const std::string &outside) {
    mkdir((root + "/src").c_str(), 0700);
    mkdir((root + "/src/util").c_str(), 0700);
    mkdir((root + "/node_modules").c_str(), 0700);
    mkdir((root + "/node_modules/lib").c_str(), 0700);
    mkdir((root + "/.hidden").c_str(), 0700);
    mkdir((root + "/build").c_str(), 0700);
    ostest::WriteText(root + "/src/main.cpp", "int main() { return 0; }\n");
    ostest::WriteText(root + "/src/util/helper.py", "print(1)\n");
    ostest::WriteText(root + "/node_modules/lib/index.js", "x\n");
    ostest::WriteText(root + "/.hidden/secret.txt", "s\n");
    ostest::WriteText(root + "/.env", "K=V\n");
    ostest::WriteText(root + "/README.md", "# hi\n");
    ostest::WriteText(root + "/src/say \"hi\".txt", "q");
    ostest::WriteText(root + "/build/out.o", "o");
    ASSERT_EQ(symlink(outside.c_str(), (root + "/outside_link").c_str()), 0);
    ASSERT_EQ(symlink((root + "/README.md").c_str(), (root + "/readme_link").c_str()), 0);
}

TEST_F(WorkspaceTest, TreeAndFileListOnAFixture) {
    const std::string outside = dir / "outside";
    mkdir(outside.c_str(), 0700);
    ostest::WriteText(outside + "/private.txt", "p");
    MakeFixture(root, outside);

    JsonAnswer tree(FVStore::WorkspaceTree(nullptr));
    ASSERT_EQ(tree.error, 0);
    EXPECT_EQ(tree.Text("root_path"), root);
    EXPECT_EQ(tree.Text("root_name"), "ws");
    std::set<std::string> listed;
    const VJsonValue *entries = tree.Get("entries");
    for (uint64_t i = 0; i < VJsonArraySize(entries); ++i) {
        const VJsonValue *e = VJsonArrayAt(entries, i);
        std::string rel = TextOf(e, "rel_path");
        listed.insert(rel);
        EXPECT_EQ(TextOf(e, "path"), root + "/" + rel);
        if (rel == "src/util") {
            EXPECT_EQ(VJsonGetType(VJsonObjectGet(e, "is_dir")), kJsonTrue);
            EXPECT_EQ(TextOf(e, "lang_id"), "folder");
            EXPECT_EQ(bigws::NumberOf(e, "depth"), 2);
        }
        if (rel == "src/main.cpp") {
            EXPECT_EQ(TextOf(e, "lang_id"), "cpp");
            EXPECT_EQ(bigws::NumberOf(e, "size"), 25);
            EXPECT_EQ(TextOf(e, "name"), "main.cpp");
        }
    }
    const std::set<std::string> want = {"src",          "src/main.cpp", "src/util",  "src/util/helper.py",
                                        "node_modules", "build",        "README.md", "src/say \"hi\".txt"};
    EXPECT_EQ(listed, want);
    EXPECT_EQ(tree.Number("count"), (double)want.size());

    JsonAnswer files(FVStore::ListWorkspaceFiles(0));
    ASSERT_EQ(files.error, 0);
    EXPECT_TRUE(files.Flag("ok"));
    EXPECT_FALSE(files.Flag("truncated"));
    std::set<std::string> names;
    for (uint64_t i = 0; i < VJsonArraySize(files.Get("files")); ++i)
        names.insert(TextOf(VJsonArrayAt(files.Get("files"), i), "rel_path"));
    EXPECT_EQ(names, (std::set<std::string>{"src/main.cpp", "src/util/helper.py", "README.md",
                                            "src/say \"hi\".txt"}));

    JsonAnswer one(FVStore::ListWorkspaceFiles(1));
    EXPECT_EQ(one.Number("count"), 1);
    EXPECT_TRUE(one.Flag("truncated"));
}

// PassedOverPaths returns the sorted "path" texts of an answer's "passed_over" list.
std::vector<std::string> PassedOverPaths(const JsonAnswer &answer) {
    std::vector<std::string> paths;
    const VJsonValue *list = answer.Get("passed_over");
    for (uint64_t i = 0; i < VJsonArraySize(list); ++i) {
        const VJsonValue *e = VJsonArrayAt(list, i);
        EXPECT_EQ(TextOf(e, "reason"), "name is not UTF-8");
        paths.push_back(TextOf(e, "path"));
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

// A file or folder whose name is not UTF-8 cannot be listed by name, so the listings say they left it out,
// with its bad bytes written as \xHH; the file list names files only. Past the listed number, only counted.
TEST_F(WorkspaceTest, ListingsNameWhatTheyLeaveOut) {
    ostest::WriteText(root + "/good.txt", "g");
    ostest::WriteText(root + "/caf\xe9.txt", "b");
    mkdir((root + "/dir\xff").c_str(), 0700);
    ostest::WriteText(root + "/dir\xff/inner.txt", "i");
    JsonAnswer tree(FVStore::WorkspaceTree(nullptr));
    ASSERT_EQ(tree.error, 0);
    EXPECT_EQ(tree.Number("count"), 1);
    EXPECT_EQ(PassedOverPaths(tree), (std::vector<std::string>{root + "/caf\\xE9.txt", root + "/dir\\xFF"}));
    EXPECT_EQ(tree.Number("passed_over_total"), 2);
    JsonAnswer files(FVStore::ListWorkspaceFiles(0));
    EXPECT_EQ(files.Number("count"), 1);
    EXPECT_EQ(PassedOverPaths(files), (std::vector<std::string>{root + "/caf\\xE9.txt"}));

    mkdir((root + "/many").c_str(), 0700);
    for (int i = 0; i < kFVPassedOverListed + 5; ++i)
        ostest::WriteText(root + "/many/\xfe" + std::to_string(i), "");
    JsonAnswer capped(FVStore::WorkspaceTree(nullptr));
    EXPECT_EQ(VJsonArraySize(capped.Get("passed_over")), (uint64_t)kFVPassedOverListed);
    EXPECT_EQ(capped.Number("passed_over_total"), kFVPassedOverListed + 5 + 2);
}

// A folder swapped for a link to an outside folder between its parent's listing and the walk's entering it
// is not listed into: the tree shows nothing of the outside folder and names the folder with the reason.
TEST_F(WorkspaceTest, TheTreeNamesAFolderSwappedDuringTheWalk) {
    const std::string outside = dir / "outside-tree";
    mkdir(outside.c_str(), 0700);
    ostest::WriteText(outside + "/outside-only.txt", "o");
    mkdir((root + "/sub").c_str(), 0700);
    ostest::WriteText(root + "/sub/inside.txt", "i");
    static std::string swapped, target;
    swapped = root + "/sub";
    target = outside;
    g_vDirWalkerBeforeEnterForTest = [](const char *path) {
        if (swapped == path && rename(path, (swapped + "-away").c_str()) == 0)
            symlink(target.c_str(), path);
    };
    const VStringA answer = FVStore::WorkspaceTree(nullptr);
    g_vDirWalkerBeforeEnterForTest = nullptr;
    const std::string text = Str(answer);
    JsonAnswer tree(answer);
    ASSERT_EQ(tree.error, 0);
    EXPECT_EQ(std::string::npos, text.find("outside-only.txt")) << text;
    ASSERT_EQ(VJsonArraySize(tree.Get("passed_over")), 1u) << text;
    EXPECT_EQ(TextOf(VJsonArrayAt(tree.Get("passed_over"), 0), "path"), swapped);
    EXPECT_STREQ(FVFolderPassOverReason(kVDirPassOverSwapped),
                 VJsonGetString(VJsonObjectGet(VJsonArrayAt(tree.Get("passed_over"), 0), "reason")));
}

TEST_F(WorkspaceTest, FileListLimits) {
    mkdir((root + "/many").c_str(), 0700);
    for (int i = 0; i < 2000; ++i)
        ostest::WriteText(root + "/many/f" + std::to_string(i) + ".txt", "");
    JsonAnswer files(FVStore::ListWorkspaceFiles(0));
    EXPECT_EQ(files.Number("count"), 2000);
    EXPECT_FALSE(files.Flag("truncated"));
    JsonAnswer capped(FVStore::ListWorkspaceFiles(20000));
    EXPECT_EQ(capped.Number("count"), 2000);
}

// TouchFile makes the empty file |path|.
void TouchFile(const std::string &path) {
    const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << path;
    close(fd);
}

// TreeFixture makes |folders| folders "d<i>" under |at|, each holding |filesEach| empty files, and |files|
// empty files "f<i>" beside them.
void TreeFixture(const std::string &at, int folders, int filesEach, int files) {
    for (int i = 0; i < folders; ++i) {
        const std::string folder = at + "/d" + std::to_string(i);
        mkdir(folder.c_str(), 0700);
        for (int j = 0; j < filesEach; ++j)
            TouchFile(folder + "/g" + std::to_string(j));
    }
    for (int i = 0; i < files; ++i)
        TouchFile(at + "/f" + std::to_string(i));
}

// UnlistedCounts counts the tree's folders by their "unlisted" word ("" for folders listed).
std::map<std::string, int> UnlistedCounts(const JsonAnswer &tree) {
    std::map<std::string, int> counts;
    const VJsonValue *entries = tree.Get("entries");
    for (uint64_t i = 0; i < VJsonArraySize(entries); ++i) {
        const VJsonValue *e = VJsonArrayAt(entries, i);
        if (VJsonGetType(VJsonObjectGet(e, "is_dir")) != kJsonTrue)
            continue;
        const std::string word = TextOf(e, "unlisted");
        counts[word == "<none>" ? "" : word] += 1;
    }
    return counts;
}

// The tree at its limit and under it: how many entries it lists, how many it says it does not show, and
// which folders it marks as not listed (never shown as empty when they hold something).
TEST_F(WorkspaceTest, TheTreeSaysWhatItsLimitLeavesOut) {
    struct Case {
        const char *name;
        int folders, filesEach, files;
        int count, notListed;
        std::map<std::string, int> folderMarks;
    } cases[] = {
        {"under the limit", 10, 1, 1579, 1599, 0, {{"", 10}}},
        {"exactly the limit", 0, 0, 1600, 1600, 0, {}},
        {"one past the limit", 0, 0, 1601, 1600, 1, {}},
        // The root's own entries fill the tree: every folder listed was entered after the cut.
        {"2000 folders with a file each", 2000, 1, 0, 1600, 400 + 2000, {{"limit", 1600}}},
        // The cut falls inside a folder's listing: seven folders whole, one in part, two not listed.
        {"the limit inside a folder", 10, 200, 0, 1600, 410, {{"", 7}, {"cut", 1}, {"limit", 2}}},
        // Empty folders are listed, and empty.
        {"empty folders", 5, 0, 3, 8, 0, {{"", 5}}},
        // Counting stops at its bound: the answer says there are more.
        {"past the counting bound",
         0,
         0,
         kFVTreeMaxEntries + kFVTreeMaxCounted + 100,
         1600,
         kFVTreeMaxCounted,
         {}},
    };
    for (const Case &c : cases) {
        const std::string at = dir / (std::string("t-") + std::to_string(&c - cases));
        mkdir(at.c_str(), 0700);
        TreeFixture(at, c.folders, c.filesEach, c.files);
        JsonAnswer tree(FVStore::WorkspaceTree(at.c_str()));
        ASSERT_EQ(tree.error, 0) << c.name;
        EXPECT_EQ(tree.Number("count"), c.count) << c.name;
        EXPECT_EQ(VJsonArraySize(tree.Get("entries")), (uint64_t)c.count) << c.name;
        EXPECT_EQ(tree.Number("not_listed"), c.notListed) << c.name;
        EXPECT_EQ(tree.Flag("truncated"), c.notListed > 0) << c.name;
        EXPECT_EQ(tree.Flag("not_listed_more"), c.notListed == kFVTreeMaxCounted) << c.name;
        EXPECT_EQ(UnlistedCounts(tree), c.folderMarks) << c.name;
    }
}

// A folder at the tree's last level and a folder of a skipped name are listed with their contents marked as
// not listed, not as empty folders; the depth is no cut of the listing.
TEST_F(WorkspaceTest, FoldersTheTreeDoesNotEnterAreMarked) {
    std::string folder = root;
    for (int level = 1; level <= kFVTreeMaxDepth + 2; ++level) {
        folder += "/l" + std::to_string(level);
        mkdir(folder.c_str(), 0700);
        ostest::WriteText(folder + "/file.txt", "x");
    }
    mkdir((root + "/node_modules").c_str(), 0700);
    ostest::WriteText(root + "/node_modules/index.js", "x");
    JsonAnswer tree(FVStore::WorkspaceTree(nullptr));
    ASSERT_EQ(tree.error, 0);
    std::map<std::string, std::string> marks;
    const VJsonValue *entries = tree.Get("entries");
    for (uint64_t i = 0; i < VJsonArraySize(entries); ++i) {
        const VJsonValue *e = VJsonArrayAt(entries, i);
        if (VJsonGetType(VJsonObjectGet(e, "is_dir")) == kJsonTrue)
            marks[TextOf(e, "rel_path")] = TextOf(e, "unlisted");
    }
    EXPECT_EQ(marks, (std::map<std::string, std::string>{{"l1", "<none>"},
                                                         {"l1/l2", "<none>"},
                                                         {"l1/l2/l3", "<none>"},
                                                         {"l1/l2/l3/l4", "<none>"},
                                                         {"l1/l2/l3/l4/l5", "<none>"},
                                                         {"l1/l2/l3/l4/l5/l6", "depth"},
                                                         {"node_modules", "skipped"}}));
    // Six folders, the files of the first five levels, and node_modules.
    EXPECT_EQ(tree.Number("count"), 6 + 5 + 1);
    EXPECT_FALSE(tree.Flag("truncated"));
    EXPECT_EQ(tree.Number("not_listed"), 0);
}

TEST_F(WorkspaceTest, TreeWithAFolderSetsTheRoot) {
    const std::string other = dir / "other";
    mkdir(other.c_str(), 0700);
    JsonAnswer tree(FVStore::WorkspaceTree((other + "/").c_str()));
    EXPECT_EQ(Str(FVStore::State().config.active_workspace_dir), other + "/");
    // The tree names the folder it lists by its real path, without the separator the setting was given with.
    EXPECT_EQ(tree.Text("root_path"), other);
    EXPECT_EQ(tree.Text("root_name"), "other");
    EXPECT_FALSE(FVStore::SetWorkspaceDir((dir / "missing").c_str()));
    EXPECT_FALSE(FVStore::SetWorkspaceDir(""));
    EXPECT_TRUE(FVStore::SetWorkspaceDir((root + "/./").c_str()));
    EXPECT_EQ(Str(FVStore::State().config.active_workspace_dir), root + "/");
}

TEST_F(WorkspaceTest, CreateInsideTheRoot) {
    mkdir((root + "/sub").c_str(), 0700);
    VStringA path, error;
    ASSERT_TRUE(FVStore::WsCreateItem((root + "/sub").c_str(), Listed(root + "/sub").c_str(), "new.txt",
                                      false, &path, &error))
        << Str(error);
    EXPECT_EQ(Str(path), root + "/sub/new.txt");
    EXPECT_EQ(ostest::ReadText(root + "/sub/new.txt"), "");
    ASSERT_TRUE(FVStore::WsCreateItem(nullptr, Listed(root).c_str(), "folder", true, &path, &error));
    EXPECT_TRUE(IsDir(root + "/folder"));
    // A parent outside the root (by its text) puts the item into the root.
    ASSERT_TRUE(
        FVStore::WsCreateItem(dir.path.c_str(), Listed(dir.path).c_str(), "top.txt", false, &path, &error));
    EXPECT_EQ(Str(path), root + "/top.txt");
    EXPECT_FALSE(FileExists(dir / "top.txt"));

    struct Case {
        const char *name;
        const char *error;
    } cases[] = {
        {"a/b", "名称不合法或包含路径分隔符"}, {"c:d", "名称不合法或包含路径分隔符"},
        {"..", "名称不合法或包含路径分隔符"},  {"", "名称不合法或包含路径分隔符"},
        {"folder", "同名文件或目录已存在"},
    };
    for (const Case &c : cases) {
        EXPECT_FALSE(FVStore::WsCreateItem(nullptr, Listed(root).c_str(), c.name, false, &path, &error))
            << c.name;
        EXPECT_EQ(Str(error), c.error) << c.name;
        EXPECT_TRUE(path.IsEmpty());
    }
}

TEST_F(WorkspaceTest, DeleteAndRenameInsideTheRoot) {
    mkdir((root + "/full").c_str(), 0700);
    mkdir((root + "/empty").c_str(), 0700);
    ostest::WriteText(root + "/full/a.txt", "a");
    ostest::WriteText(root + "/b.txt", "b");
    VStringA error, path;
    struct Case {
        std::string path;
        bool ok;
        const char *error;
    } deletes[] = {
        {"", false, "路径不能为空"},
        {root, false, "仅允许删除当前工作区内的项目"},
        {root + "/", false, "仅允许删除当前工作区内的项目"},
        {root + "/missing.txt", false, "not listed"},
        {root + "/full", false, "删除失败（目录可能非空或文件被占用）"},
        {root + "/empty/", true, ""},
        {root + "/full/a.txt", true, ""},
    };
    for (const Case &c : deletes) {
        EXPECT_EQ(FVStore::WsDeleteItem(c.path.c_str(), Listed(c.path).c_str(), &error), c.ok) << c.path;
        const std::string want =
            std::string(c.error) == "not listed"
                ? c.path + " is not an entry the workspace tree listed; nothing was changed"
                : c.error;
        EXPECT_EQ(Str(error), want) << c.path;
    }
    // Listed, then gone: the words of an item that is not there.
    ostest::WriteText(root + "/gone.txt", "g");
    const std::string listedGone = Listed(root + "/gone.txt");
    ASSERT_EQ(0, unlink((root + "/gone.txt").c_str()));
    EXPECT_FALSE(FVStore::WsDeleteItem((root + "/gone.txt").c_str(), listedGone.c_str(), &error));
    EXPECT_EQ(Str(error), "目标不存在");
    EXPECT_FALSE(FVStore::WsRenameItem((root + "/gone.txt").c_str(), listedGone.c_str(), "x", &path, &error));
    EXPECT_EQ(Str(error), "源文件不存在");
    EXPECT_FALSE(FileExists(root + "/empty"));
    EXPECT_FALSE(FileExists(root + "/full/a.txt"));

    // Renaming an open file moves its tab along; a tab of another file stays.
    std::string open = AddTab(root + "/b.txt", "b.txt");
    AddTab(root + "/other.txt", "other.txt");
    ostest::WriteText(root + "/c.txt", "c");
    ASSERT_TRUE(FVStore::WsRenameItem((root + "/b.txt").c_str(), Listed(root + "/b.txt").c_str(), "b.py",
                                      &path, &error))
        << Str(error);
    EXPECT_EQ(Str(path), root + "/b.py");
    EXPECT_EQ(ostest::ReadText(root + "/b.py"), "b");
    EXPECT_EQ(Str(TabAt(0).file_path), root + "/b.py");
    EXPECT_EQ(Str(TabAt(0).title), "b.py");
    EXPECT_EQ(Str(TabAt(0).lang_id), "python");
    EXPECT_EQ(Str(TabAt(1).file_path), root + "/other.txt");

    struct RenameCase {
        std::string path;
        const char *name;
        const char *error;
    } renames[] = {
        {"", "x", "参数不合法"},
        {root + "/b.py", "x/y", "参数不合法"},
        {root, "x", "仅允许重命名当前工作区内的项目"},
        {dir / "outside.txt", "x", "仅允许重命名当前工作区内的项目"},
        {root + "/nothing.txt", "x", "not listed"},
        {root + "/b.py", "c.txt", "目标名称已存在"},
    };
    for (const RenameCase &c : renames) {
        EXPECT_FALSE(FVStore::WsRenameItem(c.path.c_str(), Listed(c.path).c_str(), c.name, &path, &error))
            << c.path;
        const std::string want =
            std::string(c.error) == "not listed"
                ? c.path + " is not an entry the workspace tree listed; nothing was changed"
                : c.error;
        EXPECT_EQ(Str(error), want) << c.path;
        EXPECT_TRUE(path.IsEmpty());
    }
    EXPECT_EQ(ostest::ReadText(root + "/c.txt"), "c");
}

// A file named "a\b.txt" beside the folder "a" holding "b.txt": on POSIX they are two files, and every
// operation reaches only the one it names.
TEST_F(WorkspaceTest, BackslashIsPartOfAFileName) {
    const std::string slashed = root + "/a/b.txt";
    const std::string named = root + "/a\\b.txt";
    mkdir((root + "/a").c_str(), 0700);
    ostest::WriteText(slashed, "in folder a");
    ostest::WriteText(named, "backslash name");

    // The listing shows both, each by its own name.
    std::string tree = Str(FVStore::WorkspaceTree(root.c_str()));
    EXPECT_NE(tree.find("a\\\\b.txt"), std::string::npos) << tree;

    // Open, edit and save the backslash file: only it changes.
    VStringA error;
    VStringA id = FVStore::OpenFile(named.c_str(), &error);
    ASSERT_FALSE(id.IsEmpty()) << Str(error);
    {
        VMutexLocker hold(&FVStore::State().lock);
        const FVTab &tab = FVStore::State().tabs[FVStore::FindTab(id.CStr())];
        EXPECT_EQ(Str(tab.file_path), named);
        EXPECT_EQ(Str(tab.title), "a\\b.txt");
        EXPECT_EQ(Str(tab.content), "backslash name");
    }
    ASSERT_TRUE(FVStore::UpdateContent(id.CStr(), VStringA("edited"), 1, 1));
    ASSERT_TRUE(FVStore::SaveTab(id.CStr(), &error)) << Str(error);
    EXPECT_EQ(ostest::ReadText(named), "edited");
    EXPECT_EQ(ostest::ReadText(slashed), "in folder a");

    // Rename the backslash file: the file in folder a stays where it is.
    VStringA path;
    ASSERT_TRUE(FVStore::WsRenameItem(named.c_str(), Listed(named).c_str(), "c.txt", &path, &error))
        << Str(error);
    EXPECT_EQ(Str(path), root + "/c.txt");
    EXPECT_FALSE(FileExists(named));
    EXPECT_EQ(ostest::ReadText(root + "/c.txt"), "edited");
    EXPECT_EQ(ostest::ReadText(slashed), "in folder a");

    // Delete a backslash file: only it goes.
    ostest::WriteText(named, "again");
    ASSERT_TRUE(FVStore::WsDeleteItem(named.c_str(), Listed(named).c_str(), &error)) << Str(error);
    EXPECT_FALSE(FileExists(named));
    EXPECT_EQ(ostest::ReadText(slashed), "in folder a");

    // And the other way round: deleting a/b.txt leaves a file named a\b.txt alone.
    ostest::WriteText(named, "kept");
    ASSERT_TRUE(FVStore::WsDeleteItem(slashed.c_str(), Listed(slashed).c_str(), &error)) << Str(error);
    EXPECT_FALSE(FileExists(slashed));
    EXPECT_EQ(ostest::ReadText(named), "kept");
}

TEST_F(WorkspaceTest, NothingOutsideTheRootIsTouched) {
    // A sibling folder whose name starts like the root's, and a folder outside reached through links.
    const std::string sibling = dir / "wsx";
    const std::string outside = dir / "outside";
    mkdir(sibling.c_str(), 0700);
    mkdir(outside.c_str(), 0700);
    ostest::WriteText(sibling + "/keep.txt", "keep");
    ostest::WriteText(outside + "/private.txt", "private");
    ASSERT_EQ(symlink(outside.c_str(), (root + "/link").c_str()), 0);
    ASSERT_EQ(symlink((outside + "/private.txt").c_str(), (root + "/file_link").c_str()), 0);
    VStringA error, path;

    // Outside the root by its text: refused as such. Through a link, or the link itself: the tree lists no
    // link, so nothing the page shows leads there, and the act is refused as on an entry never listed.
    const std::string notListed = " is not an entry the workspace tree listed; nothing was changed";
    struct Delete {
        std::string path;
        std::string error;
    } deletes[] = {
        {sibling + "/keep.txt", "仅允许删除当前工作区内的项目"},
        {root + "/../wsx/keep.txt", "仅允许删除当前工作区内的项目"},
        {outside + "/private.txt", "仅允许删除当前工作区内的项目"},
        {"relative/path.txt", "仅允许删除当前工作区内的项目"},
        {root + "/link/private.txt", root + "/link/private.txt" + notListed},
        {root + "/file_link", root + "/file_link" + notListed},
        {root + "/link/", root + "/link" + notListed},
    };
    for (const Delete &c : deletes) {
        EXPECT_FALSE(FVStore::WsDeleteItem(c.path.c_str(), Listed(c.path).c_str(), &error)) << c.path;
        EXPECT_EQ(Str(error), c.error) << c.path;
    }

    struct Rename {
        std::string path;
        std::string error;
    } renames[] = {
        {sibling + "/keep.txt", "仅允许重命名当前工作区内的项目"},
        {root + "/link/private.txt", root + "/link/private.txt" + notListed},
        {root + "/file_link", root + "/file_link" + notListed},
    };
    for (const Rename &c : renames) {
        EXPECT_FALSE(
            FVStore::WsRenameItem(c.path.c_str(), Listed(c.path).c_str(), "moved.txt", &path, &error))
            << c.path;
        EXPECT_EQ(Str(error), c.error) << c.path;
    }

    // Creating below a link that leads outside is refused, file or folder, whatever identities are handed
    // back: the tree's own root alone does not name the link's folder.
    for (bool folder : {false, true}) {
        EXPECT_FALSE(FVStore::WsCreateItem((root + "/link").c_str(), Listed(root + "/link").c_str(),
                                           "planted", folder, &path, &error));
        EXPECT_EQ(Str(error), root + "/link" + notListed);
        EXPECT_FALSE(FVStore::WsCreateItem((root + "/link").c_str(), Listed(root).c_str(), "planted", folder,
                                           &path, &error));
        EXPECT_EQ(Str(error), root + "/link" + notListed);
    }
    EXPECT_FALSE(FileExists(outside + "/planted"));
    EXPECT_FALSE(FileExists(root + "/planted"));
    EXPECT_EQ(ostest::ReadText(sibling + "/keep.txt"), "keep");
    EXPECT_EQ(ostest::ReadText(outside + "/private.txt"), "private");
    EXPECT_FALSE(FileExists(outside + "/moved.txt"));
    char target[512] = {};
    ASSERT_GT(readlink((root + "/file_link").c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(std::string(target), outside + "/private.txt");
    EXPECT_TRUE(IsDir(outside));
}

// A folder of the workspace swapped for a link to an outside folder, over and over, while items in it are
// created, renamed and deleted: whatever moment the swap hits, no act lands outside the root.
TEST_F(WorkspaceTest, AFolderSwappedForALinkNeverLeadsOutside) {
    const std::string outside = dir / "outside";
    const std::string sub = root + "/sub";
    const std::string parked = root + "/parked";
    mkdir(outside.c_str(), 0700);
    mkdir(sub.c_str(), 0700);
    ostest::WriteText(outside + "/victim", "outside");
    ostest::WriteText(sub + "/victim", "inside");

    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        while (!stop.load()) {
            if (rename(sub.c_str(), parked.c_str()) != 0)
                continue;
            if (symlink(outside.c_str(), sub.c_str()) == 0) {
                sched_yield();
                unlink(sub.c_str());
            }
            rename(parked.c_str(), sub.c_str());
        }
    });
    VStringA path, error;
    for (int i = 0; i < 3000; ++i) {
        std::string name = "made" + std::to_string(i % 4);
        // Each act hands back the tree listed right before it, as the page does after every act.
        FVStore::WsCreateItem(sub.c_str(), Listed(sub).c_str(), name.c_str(), i % 2 == 0, &path, &error);
        FVStore::WsRenameItem((sub + "/victim").c_str(), Listed(sub + "/victim").c_str(), "renamed", &path,
                              &error);
        FVStore::WsRenameItem((sub + "/renamed").c_str(), Listed(sub + "/renamed").c_str(), "victim", &path,
                              &error);
        FVStore::WsDeleteItem((sub + "/" + name).c_str(), Listed(sub + "/" + name).c_str(), &error);
        FVStore::WsDeleteItem((sub + "/victim").c_str(), Listed(sub + "/victim").c_str(), &error);
        if (i % 50 == 0)
            FVStore::WsCreateItem(sub.c_str(), Listed(sub).c_str(), "victim", false, &path, &error);
    }
    stop.store(true);
    swapper.join();

    std::set<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(outside))
        names.insert(entry.path().filename().string());
    EXPECT_EQ(names, std::set<std::string>{"victim"});
    EXPECT_EQ(ostest::ReadText(outside + "/victim"), "outside");
}

TEST_F(WorkspaceTest, ALinkedRootIsFollowedOnce) {
    // The root itself may be reached through a link (a user's folder on another disk); items in it are fine.
    // The tree names the folder it lists, and its entries, by the real path the link led to.
    const std::string real = dir / "real";
    mkdir(real.c_str(), 0700);
    const std::string linked = dir / "linked";
    ASSERT_EQ(symlink(real.c_str(), linked.c_str()), 0);
    ASSERT_TRUE(FVStore::SetWorkspaceDir(linked.c_str()));
    EXPECT_EQ(JsonAnswer(FVStore::WorkspaceTree(nullptr)).Text("root_path"), real);
    VStringA path, error;
    ASSERT_TRUE(FVStore::WsCreateItem(nullptr, Listed(real).c_str(), "inside.txt", false, &path, &error))
        << Str(error);
    EXPECT_EQ(Str(path), real + "/inside.txt");
    EXPECT_TRUE(FileExists(real + "/inside.txt"));
    EXPECT_TRUE(
        FVStore::WsDeleteItem((real + "/inside.txt").c_str(), Listed(real + "/inside.txt").c_str(), &error))
        << Str(error);
    EXPECT_FALSE(FVStore::WsDeleteItem(real.c_str(), Listed(real).c_str(), &error));
    EXPECT_TRUE(IsDir(real));
}

// The tree of a root that leads elsewhere now lists nothing and says what changed; the folder opened again is
// recorded anew and listed; a refresh does not choose the folder again.
TEST_F(WorkspaceTest, TheTreeSaysWhatBecameOfTheRoot) {
    ostest::WriteText(root + "/a.txt", "a");
    ASSERT_NE(std::string::npos, Str(FVStore::WorkspaceTree(nullptr)).find("a.txt"));
    const std::string real = std::filesystem::canonical(root).string();
    ASSERT_EQ(0, rename(root.c_str(), (root + "-renamed").c_str()));
    mkdir(root.c_str(), 0700);
    ostest::WriteText(root + "/b.txt", "b");
    JsonAnswer moved(FVStore::WorkspaceTree(nullptr));
    EXPECT_EQ(moved.Text("root_changed"), "The workspace folder " + real + " was moved to " + real +
                                              "-renamed; open a folder again to work in it");
    EXPECT_EQ(moved.Number("count"), 0);
    EXPECT_EQ(moved.Text("root_path"), root);
    JsonAnswer files(FVStore::ListWorkspaceFiles(0));
    EXPECT_EQ(files.Number("count"), 0);
    EXPECT_EQ(files.Text("root_changed"), moved.Text("root_changed"));

    ASSERT_EQ(0, unlink((root + "-renamed/a.txt").c_str()));
    ASSERT_EQ(0, rmdir((root + "-renamed").c_str()));
    JsonAnswer gone(FVStore::WorkspaceTree(nullptr));
    EXPECT_EQ(gone.Text("root_changed"),
              "The workspace folder " + real + " is not the folder that was opened: " + real +
                  " now stands for another folder; open a folder again to work in it");

    // Chosen again, the folder at the name now is the workspace.
    JsonAnswer again(FVStore::WorkspaceTree(root.c_str()));
    EXPECT_EQ(again.Text("root_changed"), "<none>");
    EXPECT_EQ(again.Number("count"), 1);
    ASSERT_EQ(0, unlink((root + "/b.txt").c_str()));
    ASSERT_EQ(0, rmdir(root.c_str()));
    JsonAnswer deleted(FVStore::WorkspaceTree(nullptr));
    EXPECT_EQ(deleted.Text("root_changed"), "The workspace folder " + real + " is gone: " + real +
                                                " no longer exists; open a folder again to work in it");
    VStringA error;
    EXPECT_FALSE(FVStore::WsCreateItem(nullptr, "", "x.txt", false, nullptr, &error));
    EXPECT_EQ(Str(error), deleted.Text("root_changed"));
    EXPECT_FALSE(FileExists(root));
}

TEST(WorkspaceStartTest, SampleWorkspaceAppearsAtStartAndMissingFilesComeBack) {
    ostest::TempDir dir;
    FVStore::ResetForTesting();
    VSetAppDataOverride((dir.path + "/").c_str());
    FVStore::Init();
    const std::string sample = dir / "Penmora/SampleWorkspace";
    JsonAnswer tree(FVStore::WorkspaceTree(nullptr));
    EXPECT_EQ(tree.Text("root_path"), sample);
    EXPECT_EQ(tree.Text("root_name"), "SampleWorkspace");
    std::set<std::string> names;
    for (uint64_t i = 0; i < VJsonArraySize(tree.Get("entries")); ++i)
        names.insert(TextOf(VJsonArrayAt(tree.Get("entries"), i), "name"));
    EXPECT_EQ(names, (std::set<std::string>{"01_Welcome_Penmora.md", "02_FastEngine.cpp",
                                            "03_ServiceCluster.json", "04_GatewayAccess.log"}));

    // A restart writes back only what is missing.
    ostest::WriteText(sample + "/01_Welcome_Penmora.md", "edited");
    unlink((sample + "/02_FastEngine.cpp").c_str());
    FVStore::ResetForTesting();
    FVStore::Init();
    EXPECT_EQ(ostest::ReadText(sample + "/01_Welcome_Penmora.md"), "edited");
    EXPECT_EQ(ostest::ReadText(sample + "/02_FastEngine.cpp"), FVSampleWorkspaceFiles()[1].text);
    FVStore::ResetForTesting();
    VSetAppDataOverride(nullptr);
}

} // namespace
