// Tests of VDirWalker on a generated tree with a sparse file, links to a file and a folder, a dangling link,
// a hidden file and folder and a name that is not UTF-8: the counts and byte totals against GNU find, depth
// limits, hidden skipping, link handling, and stopping by the callback or by another thread.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "velora/VClasses/Base/VAllocator.h"
#include "velora/VClasses/Base/VDirWalker.h"

namespace {

constexpr const char *kBadName = "bad\xff.txt"; // not UTF-8
constexpr off_t kSparseSize = 8 << 20;

void WriteFile(const std::string &path, size_t bytes) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << path;
    std::string data(bytes, 'x');
    ASSERT_EQ(write(fd, data.data(), data.size()), (ssize_t)data.size());
    close(fd);
}

// The tree, below a fresh temporary folder:
//   a.txt  .hidden  bad\xff.txt  sparse.bin  link_file -> a.txt  link_dir -> sub  dangling -> missing
//   .hdir/x.txt   sub/b.txt   sub/old.txt (written in 1969)   sub/deeper/c.txt   sub/deeper/deepest/d.txt
class VDirWalkerTree : public ::testing::Test {
protected:
    std::string root;

    void SetUp() override {
        char pattern[] = "/tmp/vdirwalker_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        ASSERT_EQ(mkdir((root + "/sub").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((root + "/sub/deeper").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((root + "/sub/deeper/deepest").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((root + "/.hdir").c_str(), 0755), 0);
        WriteFile(root + "/a.txt", 100);
        WriteFile(root + "/.hidden", 10);
        WriteFile(root + "/" + kBadName, 7);
        WriteFile(root + "/.hdir/x.txt", 5);
        WriteFile(root + "/sub/b.txt", 5000);
        WriteFile(root + "/sub/deeper/c.txt", 3);
        WriteFile(root + "/sub/deeper/deepest/d.txt", 1);
        WriteFile(root + "/sub/old.txt", 2);
        struct timeval beforeEpoch[2] = {{-86400, 0}, {-86400, 0}}; // 1969-12-31
        ASSERT_EQ(utimes((root + "/sub/old.txt").c_str(), beforeEpoch), 0);
        int fd = open((root + "/sparse.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, "s", 1), 1);
        ASSERT_EQ(ftruncate(fd, kSparseSize), 0);
        close(fd);
        ASSERT_EQ(symlink("a.txt", (root + "/link_file").c_str()), 0);
        ASSERT_EQ(symlink("sub", (root + "/link_dir").c_str()), 0);
        ASSERT_EQ(symlink("missing", (root + "/dangling").c_str()), 0);
    }

    void TearDown() override {
        std::string command = "rm -rf '" + root + "'";
        ASSERT_EQ(system(command.c_str()), 0);
    }
};

// Seen keeps what the callback was shown; the entry's texts are copied since they live only for the call.
struct Seen {
    std::vector<std::string> paths;
    std::vector<std::string> names;
    std::vector<VDirEntry> entries;
};

bool Record(const VDirEntry *entry, void *user) {
    Seen *seen = (Seen *)user;
    seen->paths.push_back(entry->path);
    seen->names.push_back(entry->name);
    seen->entries.push_back(*entry);
    seen->entries.back().path = nullptr;
    seen->entries.back().name = nullptr;
    return true;
}

bool Contains(const std::vector<std::string> &paths, const std::string &path) {
    return std::find(paths.begin(), paths.end(), path) != paths.end();
}

// What GNU find reports for the same walk, reduced to the walker's counters.
struct FindTotals {
    uint64_t files = 0, folders = 0, bytes = 0, onDisk = 0, linkFolders = 0, notUtf8 = 0;
};

FindTotals RunFind(const std::string &root, const std::string &options) {
    FindTotals totals;
    std::string command = "find '" + root + "' -mindepth 1 " + options + " -printf '%y %Y %s %b %f\\n'";
    FILE *pipe = popen(command.c_str(), "r");
    EXPECT_NE(pipe, nullptr);
    if (!pipe)
        return totals;
    char type, target;
    unsigned long long size, blocks;
    char name[4096];
    while (fscanf(pipe, " %c %c %llu %llu %4095[^\n]", &type, &target, &size, &blocks, name) == 5) {
        if (strcmp(name, kBadName) == 0) {
            totals.notUtf8++;
            continue;
        }
        if (target == 'd') {
            totals.folders++;
            if (type == 'l')
                totals.linkFolders++;
            continue;
        }
        totals.files++;
        totals.bytes += size;
        totals.onDisk += std::min<uint64_t>(blocks * 512, size);
    }
    EXPECT_EQ(pclose(pipe), 0);
    return totals;
}

TEST_F(VDirWalkerTree, PeerCountsAgreeWithFind) {
    struct Case {
        int maxDepth;
        bool skipHidden;
        const char *findOptions;
    };
    const Case cases[] = {
        {0, false, ""},
        {1, false, "-maxdepth 1"},
        {2, false, "-maxdepth 2"},
        {0, true, "-name '.*' -prune -o"},
        {2, true, "-maxdepth 2 -name '.*' -prune -o"},
    };
    for (const Case &c : cases) {
        VDirWalker walker;
        walker.SetMaxDepth(c.maxDepth);
        walker.SetSkipHidden(c.skipHidden);
        Seen seen;
        EXPECT_TRUE(walker.Walk(root.c_str(), Record, &seen)) << c.findOptions;
        FindTotals expected = RunFind(root, c.findOptions);
        EXPECT_EQ(walker.files, expected.files) << c.findOptions;
        EXPECT_EQ(walker.folders, expected.folders) << c.findOptions;
        EXPECT_EQ(walker.totalBytes, expected.bytes) << c.findOptions;
        EXPECT_EQ(walker.totalOnDiskBytes, expected.onDisk) << c.findOptions;
        EXPECT_EQ(walker.linkFoldersSkipped, expected.linkFolders) << c.findOptions;
        EXPECT_EQ(walker.listingErrors, expected.notUtf8) << c.findOptions;
        EXPECT_EQ(seen.paths.size(), walker.files + walker.folders);
        EXPECT_EQ(walker.offlineEntries, 0u);
    }
}

TEST_F(VDirWalkerTree, EntriesCarryTheirFacts) {
    ASSERT_EQ(mkfifo((root + "/sub/pipe").c_str(), 0600), 0);
    VDirWalker walker;
    Seen seen;
    ASSERT_TRUE(walker.Walk(root.c_str(), Record, &seen));
    bool sawSparse = false, sawLinkDir = false, sawLinkFile = false, sawDangling = false, sawDeepest = false,
         sawOld = false;
    for (size_t i = 0; i < seen.entries.size(); i++) {
        const VDirEntry &e = seen.entries[i];
        const std::string &name = seen.names[i];
        const std::string &path = seen.paths[i];
        // Only plain files are regular: not folders, links (whatever they point at) or the FIFO.
        const bool regular = !e.isFolder && !e.isReparsePoint && name != "pipe";
        EXPECT_EQ(e.isRegular, regular ? 1 : 0) << name;
        EXPECT_EQ(path.substr(0, root.size() + 1), root + "/");
        EXPECT_EQ(path.substr(path.size() - name.size() - 1), "/" + name);
        EXPECT_EQ(std::count(path.begin() + root.size(), path.end(), '/'), e.depth);
        if (name == "sparse.bin") {
            sawSparse = true;
            EXPECT_EQ(e.size, (uint64_t)kSparseSize);
            EXPECT_LE(e.onDiskSize, e.size);
            EXPECT_FALSE(e.isFolder);
        } else if (name == "link_dir") {
            sawLinkDir = true;
            EXPECT_TRUE(e.isFolder);
            EXPECT_TRUE(e.isReparsePoint);
            EXPECT_EQ(e.size, 0u);
        } else if (name == "link_file" || name == "dangling") {
            (name == "link_file" ? sawLinkFile : sawDangling) = true;
            EXPECT_FALSE(e.isFolder);
            EXPECT_TRUE(e.isReparsePoint);
        } else if (name == ".hidden") {
            EXPECT_TRUE(e.isHidden);
        } else if (name == "d.txt") {
            sawDeepest = true;
            EXPECT_EQ(e.depth, 4);
            EXPECT_EQ(path, root + "/sub/deeper/deepest/d.txt");
        } else if (name == "old.txt") {
            sawOld = true;
            EXPECT_EQ(e.lastWriteTime, 0);
        } else if (name == "a.txt") {
            EXPECT_GT(e.lastWriteTime, 1600000000);
            EXPECT_EQ(e.size, 100u);
            EXPECT_EQ(e.depth, 1);
        }
    }
    EXPECT_TRUE(sawSparse && sawLinkDir && sawLinkFile && sawDangling && sawDeepest && sawOld);
    // The link to a folder is reported but not entered.
    EXPECT_FALSE(Contains(seen.paths, root + "/link_dir/b.txt"));
    EXPECT_EQ(walker.linkFoldersSkipped, 1u);
    // Entries of one folder come before anything inside its subfolders.
    auto index = [&](const std::string &p) {
        return std::find(seen.paths.begin(), seen.paths.end(), p) - seen.paths.begin();
    };
    EXPECT_LT(index(root + "/a.txt"), index(root + "/sub/b.txt"));
    EXPECT_LT(index(root + "/sub/deeper"), index(root + "/sub/deeper/c.txt"));

    VDirWalker following;
    following.SetFollowLinks(true);
    Seen followed;
    ASSERT_TRUE(following.Walk(root.c_str(), Record, &followed));
    EXPECT_TRUE(Contains(followed.paths, root + "/link_dir/b.txt"));
    EXPECT_TRUE(Contains(followed.paths, root + "/link_dir/deeper/deepest/d.txt"));
    EXPECT_EQ(following.linkFoldersSkipped, 0u);
}

TEST_F(VDirWalkerTree, NamesThatAreNotUtf8AreToldToTheBadNameCallbackOnly) {
    // A folder whose name is not UTF-8, with a file inside: told as a folder, never entered.
    const std::string badDir = root + "/sub/dir\xe9";
    ASSERT_EQ(mkdir(badDir.c_str(), 0755), 0);
    WriteFile(badDir + "/inner.txt", 4);
    const struct {
        bool skipHidden;
        bool withCallback;
    } cases[] = {{true, true}, {false, true}, {true, false}};
    for (const auto &c : cases) {
        VDirWalker walker;
        walker.SetSkipHidden(c.skipHidden);
        Seen seen, bad;
        if (c.withCallback)
            walker.SetBadNameCallback(Record, &bad);
        EXPECT_TRUE(walker.Walk(root.c_str(), Record, &seen));
        EXPECT_EQ(walker.listingErrors, 2u);
        for (const std::string &path : seen.paths)
            EXPECT_EQ(path.find("\xff"), std::string::npos) << path;
        EXPECT_FALSE(Contains(seen.paths, badDir + "/inner.txt"));
        if (!c.withCallback) {
            EXPECT_TRUE(bad.paths.empty());
            continue;
        }
        ASSERT_EQ(bad.paths.size(), 2u);
        std::vector<std::string> sorted = bad.paths;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(sorted[0], root + "/" + kBadName);
        EXPECT_EQ(sorted[1], badDir);
        for (size_t i = 0; i < bad.paths.size(); ++i) {
            const bool isDir = bad.paths[i] == badDir;
            EXPECT_EQ(bad.entries[i].isFolder, isDir ? 1 : 0) << bad.paths[i];
            EXPECT_EQ(bad.entries[i].depth, isDir ? 2 : 1) << bad.paths[i];
            EXPECT_EQ(bad.entries[i].size, isDir ? 0u : 7u) << bad.paths[i];
            EXPECT_EQ(bad.names[i], isDir ? std::string("dir\xe9") : std::string(kBadName));
        }
    }
}

TEST_F(VDirWalkerTree, RootWithTrailingSlashAndFilter) {
    VDirWalker walker;
    walker.SetDirFilter([](const VDirEntry *entry, void *) { return strcmp(entry->name, "deeper") != 0; },
                        nullptr);
    Seen seen;
    std::string slashed = root + "/";
    ASSERT_TRUE(walker.Walk(slashed.c_str(), Record, &seen));
    EXPECT_TRUE(Contains(seen.paths, root + "/a.txt"));
    EXPECT_TRUE(Contains(seen.paths, root + "/sub/deeper")); // reported, but the filter keeps it closed
    EXPECT_FALSE(Contains(seen.paths, root + "/sub/deeper/c.txt"));
}

TEST_F(VDirWalkerTree, StopsOnCallbackAndOnCancelFromAnotherThread) {
    VDirWalker walker;
    int calls = 0;
    auto stopAtFirst = [](const VDirEntry *, void *user) {
        ++*(int *)user;
        return false;
    };
    EXPECT_FALSE(walker.Walk(root.c_str(), stopAtFirst, &calls));
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(walker.IsCancelled());
    EXPECT_EQ(walker.files + walker.folders, 1u); // counted before its callback

    struct CancelState {
        VDirWalker *walker;
        int calls;
    } state = {&walker, 0};
    auto cancelFromThread = [](const VDirEntry *, void *user) {
        CancelState *s = (CancelState *)user;
        if (++s->calls == 1) {
            std::thread other([s] { s->walker->Cancel(); });
            other.join();
        }
        return true;
    };
    EXPECT_FALSE(walker.Walk(root.c_str(), cancelFromThread, &state)); // the flag was reset at the start
    EXPECT_EQ(state.calls, 1);
}

TEST(VDirWalker, RootsThatCannotBeWalked) {
    VDirWalker walker;
    int calls = 0;
    auto count = [](const VDirEntry *, void *user) {
        ++*(int *)user;
        return true;
    };
    EXPECT_FALSE(walker.Walk("", count, &calls));
    EXPECT_FALSE(walker.Walk(nullptr, count, &calls));
    EXPECT_EQ(walker.listingErrors, 0u);
    EXPECT_FALSE(walker.Walk("/nonexistent/velora/walker/root", count, &calls));
    EXPECT_EQ(walker.listingErrors, 1u);
    EXPECT_EQ(calls, 0);
}

TEST(VDirWalker, PushDirGrowsByDoubling) {
    VDirWalkStack stack = {nullptr, 0, 0};
    ASSERT_TRUE(VDirWalker::PushDir(&stack, "a", 1));
    EXPECT_EQ(stack.capacity, kVDirWalkFirstCapacity);
    for (int i = 0; i < kVDirWalkFirstCapacity; i++)
        ASSERT_TRUE(VDirWalker::PushDir(&stack, "b", 2));
    EXPECT_EQ(stack.capacity, 2 * kVDirWalkFirstCapacity);
    EXPECT_STREQ(stack.frames[0].path, "a");
    for (int i = 0; i < stack.count; i++)
        VFree(stack.frames[i].path);
    VFree(stack.frames);
}

// The walk goes by descriptors: a subfolder swapped after its parent's listing saw it (for a link to a folder
// outside the tree, for another folder, for a file) is passed over and told, and nothing of what took its
// name is reported; every entry can be opened by name through the folder descriptor it carries.
class VDirWalkerSwap : public ::testing::Test {
protected:
    std::string base, root, outside;

    void SetUp() override {
        char pattern[] = "/tmp/vdirwalker_swap_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        base = pattern;
        root = base + "/tree";
        outside = base + "/outside";
        for (const char *folder :
             {"/tree", "/tree/keep", "/tree/swap", "/tree/swap/inner", "/outside", "/outside/deep"})
            ASSERT_EQ(mkdir((base + folder).c_str(), 0755), 0);
        WriteFile(root + "/keep/k.txt", 3);
        WriteFile(root + "/swap/s.txt", 3);
        WriteFile(root + "/swap/inner/i.txt", 3);
        WriteFile(outside + "/outside-marker.txt", 3);
        WriteFile(outside + "/deep/outside-marker.txt", 3);
    }
    void TearDown() override {
        g_vDirWalkerBeforeEnterForTest = nullptr;
        std::string command = "rm -rf '" + base + "'";
        ASSERT_EQ(system(command.c_str()), 0);
    }
};

enum SwapKind { kNoSwap, kSwapForLink, kSwapForFolder, kSwapForFile, kRetargetLink };
SwapKind g_swapKind = kNoSwap;
std::string g_swapFolder, g_swapOutside;

// SwapOnCue swaps g_swapFolder, once, when the walk is about to open it.
void SwapOnCue(const char *path) {
    if (g_swapKind == kNoSwap || g_swapFolder != path)
        return;
    const std::string away = g_swapFolder + ".away";
    if (g_swapKind == kRetargetLink) {
        ASSERT_EQ(unlink(g_swapFolder.c_str()), 0);
        ASSERT_EQ(symlink(g_swapOutside.c_str(), g_swapFolder.c_str()), 0);
        g_swapKind = kNoSwap;
        return;
    }
    ASSERT_EQ(rename(g_swapFolder.c_str(), away.c_str()), 0);
    if (g_swapKind == kSwapForLink)
        ASSERT_EQ(symlink(g_swapOutside.c_str(), g_swapFolder.c_str()), 0);
    if (g_swapKind == kSwapForFolder) {
        ASSERT_EQ(mkdir(g_swapFolder.c_str(), 0755), 0);
        WriteFile(g_swapFolder + "/outside-marker.txt", 3);
    }
    if (g_swapKind == kSwapForFile)
        WriteFile(g_swapFolder, 3);
    g_swapKind = kNoSwap;
}

struct PassedOver {
    std::vector<std::string> paths;
    std::vector<VDirPassOver> reasons;
};

void RecordPassedOver(const VDirEntry *entry, VDirPassOver reason, void *user) {
    PassedOver *passed = (PassedOver *)user;
    passed->paths.push_back(entry->path);
    passed->reasons.push_back(reason);
}

// RecordThroughFolder records the entry and checks that it opens by name through the folder it carries.
bool RecordThroughFolder(const VDirEntry *entry, void *user) {
    struct stat folder, item;
    EXPECT_EQ(fstat(entry->folderFd, &folder), 0) << entry->path;
    EXPECT_EQ((uint64_t)folder.st_dev, entry->folderDevice);
    EXPECT_EQ((uint64_t)folder.st_ino, entry->folderInode);
    EXPECT_EQ(fstatat(entry->folderFd, entry->name, &item, AT_SYMLINK_NOFOLLOW), 0) << entry->path;
    EXPECT_EQ((uint64_t)item.st_ino, entry->inode) << entry->path;
    return Record(entry, user);
}

TEST_F(VDirWalkerSwap, SubfolderSwappedAfterListingIsPassedOverAndNamed) {
    struct Case {
        SwapKind kind;
        bool followLinks;
        VDirPassOver reason;
    };
    const Case cases[] = {
        {kNoSwap, false, kVDirPassOverSwapped},
        {kSwapForLink, false, kVDirPassOverSwapped},
        {kSwapForLink, true, kVDirPassOverSwapped}, // a folder when listed: a link is never followed there
        {kSwapForFolder, false, kVDirPassOverOtherFolder},
        {kSwapForFile, false, kVDirPassOverSwapped},
        {kRetargetLink, true, kVDirPassOverOtherFolder}, // a followed link that leads elsewhere now
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " follow " << c.followLinks);
        std::string command = "rm -rf '" + root + "/swap' '" + root + "/swap.away' && mkdir -p '" + root +
                              "/swap/inner' && echo s > '" + root + "/swap/s.txt' && echo i > '" + root +
                              "/swap/inner/i.txt'";
        if (c.kind == kRetargetLink)
            command = "rm -rf '" + root + "/swap' && ln -s keep '" + root + "/swap'";
        ASSERT_EQ(system(command.c_str()), 0);
        g_swapKind = c.kind;
        g_swapFolder = root + "/swap";
        g_swapOutside = outside;
        g_vDirWalkerBeforeEnterForTest = SwapOnCue;
        VDirWalker walker;
        walker.SetFollowLinks(c.followLinks);
        PassedOver passed;
        walker.SetPassedOverCallback(RecordPassedOver, &passed);
        Seen seen;
        EXPECT_TRUE(walker.Walk(root.c_str(), RecordThroughFolder, &seen));
        g_vDirWalkerBeforeEnterForTest = nullptr;
        EXPECT_FALSE(Contains(seen.names, "outside-marker.txt"));
        EXPECT_TRUE(Contains(seen.paths, root + "/keep/k.txt"));
        EXPECT_EQ(walker.listingErrors, 0u);
        EXPECT_TRUE(Contains(seen.paths, root + "/swap")); // reported as listed, before it was entered
        if (c.kind == kNoSwap) {
            EXPECT_TRUE(Contains(seen.paths, root + "/swap/inner/i.txt"));
            EXPECT_EQ(walker.foldersPassedOver, 0u);
            EXPECT_TRUE(passed.paths.empty());
            continue;
        }
        EXPECT_FALSE(Contains(seen.paths, root + "/swap/s.txt"));
        EXPECT_FALSE(Contains(seen.paths, root + "/swap/inner"));
        EXPECT_EQ(walker.foldersPassedOver, 1u);
        ASSERT_EQ(passed.paths.size(), 1u);
        EXPECT_EQ(passed.paths[0], root + "/swap");
        EXPECT_EQ(passed.reasons[0], c.reason);
    }
}

// RenameAwayOnCue renames the folder "swap" away right when the walk is about to enter it.
std::string g_goneFolder;
void RenameAwayOnCue(const char *path) {
    if (g_goneFolder == path)
        ASSERT_EQ(rename(path, (g_goneFolder + ".away").c_str()), 0);
}

// A folder listed and gone from its name when entered is only counted as a listing error, as before, unless
// the caller asked to be told (SetTellNotEntered): then the passed-over callback names it, as gone, and it is
// still not counted as a folder passed over.
TEST_F(VDirWalkerSwap, AFolderGoneWhenEnteredIsToldOnlyWhenAsked) {
    for (bool tell : {false, true}) {
        SCOPED_TRACE(tell ? "told" : "not told");
        ASSERT_EQ(system(("rm -rf '" + root + "/swap.away' && mkdir -p '" + root + "/swap'").c_str()), 0);
        g_goneFolder = root + "/swap";
        g_vDirWalkerBeforeEnterForTest = RenameAwayOnCue;
        VDirWalker walker;
        walker.SetTellNotEntered(tell);
        PassedOver passed;
        walker.SetPassedOverCallback(RecordPassedOver, &passed);
        Seen seen;
        EXPECT_TRUE(walker.Walk(root.c_str(), Record, &seen));
        g_vDirWalkerBeforeEnterForTest = nullptr;
        EXPECT_EQ(walker.listingErrors, 1u);
        EXPECT_EQ(walker.foldersPassedOver, 0u);
        EXPECT_TRUE(Contains(seen.paths, root + "/keep/k.txt"));
        ASSERT_EQ(passed.paths.size(), tell ? 1u : 0u);
        if (tell) {
            EXPECT_EQ(passed.paths[0], root + "/swap");
            EXPECT_EQ(passed.reasons[0], kVDirPassOverGone);
        }
    }
}

// Files handed on by name only carry no facts but are the same files, counted the same; folders are still
// looked at and entered.
TEST_F(VDirWalkerSwap, FilesByNameOnlyAreTheSameFilesWithoutTheirFacts) {
    VDirWalker full, byName;
    byName.SetFilesByNameOnly(true);
    Seen all, named;
    EXPECT_TRUE(full.Walk(root.c_str(), Record, &all));
    EXPECT_TRUE(byName.Walk(root.c_str(), Record, &named));
    std::vector<std::string> a = all.paths, b = named.paths;
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    EXPECT_EQ(a, b);
    EXPECT_EQ(full.files, byName.files);
    EXPECT_EQ(full.folders, byName.folders);
    for (const VDirEntry &entry : named.entries) {
        if (entry.isFolder)
            continue;
        EXPECT_EQ(entry.size, 0u);
        EXPECT_EQ(entry.inode, 0u);
        EXPECT_EQ(entry.isRegular, 1);
    }
}

// OpenDescriptors counts the process's open descriptors.
int OpenDescriptors() {
    int count = 0;
    DIR *dir = opendir("/proc/self/fd");
    if (!dir)
        return -1;
    while (readdir(dir))
        count++;
    closedir(dir);
    return count - 3; // ".", ".." and the listing's own
}

struct DeepWalk {
    Seen seen;
    int mostOpen = 0;
};

bool RecordOpenDescriptors(const VDirEntry *entry, void *user) {
    DeepWalk *walk = (DeepWalk *)user;
    walk->mostOpen = std::max(walk->mostOpen, OpenDescriptors());
    return Record(entry, &walk->seen);
}

// LimitLeavingFree returns the descriptor limit under which exactly |free| numbers are not in use: the
// process can open |free| more files under it.
rlim_t LimitLeavingFree(int free) {
    std::set<int> open;
    DIR *dir = opendir("/proc/self/fd");
    if (!dir)
        return RLIM_INFINITY;
    const int own = dirfd(dir);
    while (struct dirent *entry = readdir(dir))
        if (entry->d_name[0] != '.' && atoi(entry->d_name) != own)
            open.insert(atoi(entry->d_name));
    closedir(dir);
    int number = 0;
    for (int left = free; left > 0; number++)
        if (open.count(number) == 0)
            left--;
    return (rlim_t)number;
}

// A chain more than twice as deep as the open folders a walk keeps, with side folders waiting at every
// level: the walk reports every entry with a bounded number of descriptors (the process's limit set just
// above that bound), opening the folders it closed again by name, one level at a time; a folder near the
// root swapped for a link while closed cuts off what still waited below it, each named, and nothing of the
// link's target is reported.
TEST_F(VDirWalkerSwap, DeepTreeKeepsDescriptorsBoundedAndComparesReopenedFolders) {
    const int levels = 2 * kVDirWalkOpenFolders + 12;
    std::string folder = root + "/chain";
    std::vector<std::string> chain;
    // Three side folders a level, named apart from level to level: whatever order a folder lists its names
    // in, a side folder listed before "d" waits on the stack while the chain below is walked.
    constexpr int kSides = 3;
    for (int level = 0; level < levels; level++) {
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        for (int side = 0; side < kSides; side++) {
            const std::string name = folder + "/s" + std::to_string(level) + "_" + std::to_string(side);
            ASSERT_EQ(mkdir(name.c_str(), 0755), 0);
            WriteFile(name + "/f.txt", 1);
        }
        chain.push_back(folder);
        folder += "/d";
    }
    const int before = OpenDescriptors();
    for (bool swap : {false, true}) {
        SCOPED_TRACE(swap ? "swapped" : "control");
        g_swapKind = swap ? kSwapForLink : kNoSwap;
        g_swapFolder = chain[2];
        g_swapOutside = outside;
        // The cue: the deepest folder of the chain, entered while the shallow ones are closed.
        static std::string cue, swapFolder;
        cue = chain[levels - 1];
        swapFolder = chain[2];
        g_vDirWalkerBeforeEnterForTest = [](const char *path) {
            if (cue == path) {
                g_swapFolder = swapFolder;
                SwapOnCue(swapFolder.c_str());
            }
        };
        VDirWalker walker;
        PassedOver passed;
        walker.SetPassedOverCallback(RecordPassedOver, &passed);
        DeepWalk walk;
        struct rlimit limit, bounded;
        ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &limit));
        bounded = limit;
        bounded.rlim_cur = LimitLeavingFree(kVDirWalkOpenFolders + 8);
        ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &bounded));
        EXPECT_TRUE(walker.Walk(root.c_str(), RecordOpenDescriptors, &walk));
        ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &limit));
        g_vDirWalkerBeforeEnterForTest = nullptr;
        EXPECT_LE(walk.mostOpen - before, kVDirWalkOpenFolders + 2);
        EXPECT_EQ(OpenDescriptors(), before);
        EXPECT_FALSE(Contains(walk.seen.names, "outside-marker.txt"));
        const long sides = std::count(walk.seen.names.begin(), walk.seen.names.end(), std::string("f.txt"));
        if (!swap) {
            EXPECT_EQ(sides, kSides * levels);
            EXPECT_EQ(walker.foldersPassedOver, 0u);
            continue;
        }
        ASSERT_FALSE(passed.paths.empty());
        EXPECT_EQ(walker.foldersPassedOver, passed.paths.size());
        for (size_t i = 0; i < passed.paths.size(); i++) {
            EXPECT_EQ(passed.reasons[i], kVDirPassOverAncestorSwapped) << passed.paths[i];
            EXPECT_EQ(passed.paths[i].compare(0, chain[2].size() + 1, chain[2] + "/"), 0) << passed.paths[i];
        }
        EXPECT_EQ(sides + (long)passed.paths.size(), kSides * levels);
        std::string undo = "rm '" + chain[2] + "' && mv '" + chain[2] + ".away' '" + chain[2] + "'";
        ASSERT_EQ(system(undo.c_str()), 0);
    }
}

} // namespace

// A root the caller holds open is the one listed, whatever its path leads to by the time of the walk: the
// tree swapped for a link to another folder (or for another folder) after it was opened still lists the
// tree's own entries, under the path the caller gave, and never the other folder's.
TEST_F(VDirWalkerSwap, HeldRootIsListedWhateverItsPathLeadsToNow) {
    for (SwapKind kind : {kNoSwap, kSwapForLink, kSwapForFolder}) {
        SCOPED_TRACE(kind);
        const int held = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(held, 0);
        if (kind != kNoSwap)
            ASSERT_EQ(rename(root.c_str(), (base + "/tree.away").c_str()), 0);
        if (kind == kSwapForLink)
            ASSERT_EQ(symlink(outside.c_str(), root.c_str()), 0);
        if (kind == kSwapForFolder) {
            ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
            WriteFile(root + "/outside-marker.txt", 3);
        }
        VDirWalker walker;
        walker.SetRootFolder(held);
        Seen seen;
        EXPECT_TRUE(walker.Walk(root.c_str(), Record, &seen));
        EXPECT_TRUE(Contains(seen.paths, root + "/keep/k.txt"));
        EXPECT_TRUE(Contains(seen.paths, root + "/swap/inner/i.txt"));
        for (const std::string &name : seen.names)
            EXPECT_NE(name, "outside-marker.txt");
        close(held);
        if (kind == kNoSwap)
            continue;
        if (kind == kSwapForLink)
            ASSERT_EQ(unlink(root.c_str()), 0);
        else
            ASSERT_EQ(system(("rm -rf '" + root + "'").c_str()), 0);
        ASSERT_EQ(rename((base + "/tree.away").c_str(), root.c_str()), 0);
    }
}
