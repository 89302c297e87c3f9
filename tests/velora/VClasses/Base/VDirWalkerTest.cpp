// Tests of VDirWalker on a generated tree with a sparse file, links to a file and a folder, a dangling link,
// a hidden file and folder and a name that is not UTF-8: the counts and byte totals against GNU find, depth
// limits, hidden skipping, link handling, and stopping by the callback or by another thread.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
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

} // namespace
