// Removing a folder tree never reaches outside it: links planted in the tree, and a subfolder swapped for a
// link by another thread while removals run, are unlinked and never followed. An outside folder with a
// canary file must come through every case untouched.
#include "velora/VeloraUI/app/VRemoveDirectoryTree.h"

#include "velora/VClasses/Base/OsTestSupport.h"

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

namespace {

using ostest::ReadText;
using ostest::TempDir;
using ostest::WriteText;

bool Exists(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Outside is a folder beside the tree with a canary file and a subfolder holding another.
struct Outside {
    std::string folder;
    explicit Outside(const TempDir &dir) : folder(dir / "outside") {
        mkdir(folder.c_str(), 0700);
        mkdir((folder + "/inner").c_str(), 0700);
        WriteText(folder + "/canary.txt", "alive");
        WriteText(folder + "/inner/canary.txt", "alive");
    }
    bool Intact() const {
        return ReadText(folder + "/canary.txt") == "alive" &&
               ReadText(folder + "/inner/canary.txt") == "alive";
    }
};

TEST(VRemoveDirectoryTree, RemovesTheTreeAndOnlyTheLinksPointingOut) {
    TempDir dir;
    Outside outside(dir);
    std::string tree = dir / "tree";
    mkdir(tree.c_str(), 0700);
    mkdir((tree + "/a").c_str(), 0700);
    mkdir((tree + "/a/b").c_str(), 0500); // read-only folders still have their entries removed by the owner
    mkdir((tree + "/empty").c_str(), 0700);
    WriteText(tree + "/a/file.txt", "x");
    WriteText(tree + "/.hidden", "x");
    WriteText(tree + "/a\\b.txt", "a backslash is part of a name here");
    ASSERT_EQ(symlink(outside.folder.c_str(), (tree + "/link-to-outside").c_str()), 0);
    ASSERT_EQ(symlink((outside.folder + "/canary.txt").c_str(), (tree + "/a/link-to-canary").c_str()), 0);
    ASSERT_EQ(symlink("/nonexistent/target", (tree + "/a/dangling").c_str()), 0);
    ASSERT_EQ(symlink("..", (tree + "/a/loop").c_str()), 0);
    std::string deep = tree;
    for (int i = 0; i < 40; ++i) {
        deep += "/d";
        mkdir(deep.c_str(), 0700);
    }
    WriteText(deep + "/bottom.txt", "x");
    chmod((tree + "/a/b").c_str(), 0700);

    EXPECT_TRUE(VRemoveDirectoryTree(VStringA(tree.c_str())));
    EXPECT_FALSE(Exists(tree));
    EXPECT_TRUE(outside.Intact());
}

TEST(VRemoveDirectoryTree, RefusesWhatIsNoFolder) {
    TempDir dir;
    Outside outside(dir);
    std::string link = dir / "link";
    ASSERT_EQ(symlink(outside.folder.c_str(), link.c_str()), 0);
    EXPECT_FALSE(VRemoveDirectoryTree(VStringA(link.c_str()))) << "a link given as the tree is not followed";
    EXPECT_FALSE(VRemoveDirectoryTree(VStringA((link + "/").c_str())));
    EXPECT_TRUE(Exists(link));
    EXPECT_TRUE(outside.Intact());
    WriteText(dir / "file", "x");
    EXPECT_FALSE(VRemoveDirectoryTree(VStringA((dir / "file").c_str())));
    EXPECT_TRUE(Exists(dir / "file"));
    EXPECT_FALSE(VRemoveDirectoryTree(VStringA((dir / "missing").c_str())));
    EXPECT_FALSE(VRemoveDirectoryTree(VStringA("")));
    mkdir((dir / "trailing").c_str(), 0700);
    EXPECT_TRUE(VRemoveDirectoryTree(VStringA((dir / "trailing/").c_str())));
    EXPECT_FALSE(Exists(dir / "trailing"));
}

// The race: while the tree is being removed, a second thread keeps moving the subfolder "sub" aside and
// putting a link to the outside folder in its place, and back again. Many files beside "sub" leave time
// between reading the tree's listing and reaching "sub", so the link is often in place when it is reached.
TEST(VRemoveDirectoryTree, SubfolderSwappedForALinkDuringRemovalNeverLeadsOutside) {
    TempDir dir;
    Outside outside(dir);
    constexpr int kRounds = 60;
    constexpr int kFilesBeside = 300;
    for (int round = 0; round < kRounds; ++round) {
        std::string tree = dir / ("tree" + std::to_string(round));
        std::string sub = tree + "/sub";
        std::string aside = tree + "/aside";
        mkdir(tree.c_str(), 0700);
        mkdir(sub.c_str(), 0700);
        for (int i = 0; i < kFilesBeside; ++i)
            WriteText(tree + "/f" + std::to_string(i), "x");
        WriteText(sub + "/g", "x");
        mkdir((sub + "/nested").c_str(), 0700);
        WriteText(sub + "/nested/g", "x");

        std::atomic<bool> stop{false};
        std::thread swapper([&] {
            while (!stop.load()) {
                if (rename(sub.c_str(), aside.c_str()) != 0)
                    continue;
                if (symlink(outside.folder.c_str(), sub.c_str()) == 0) {
                    for (int spin = 0; spin < 2000 && !stop.load(); ++spin) {
                    }
                    unlink(sub.c_str());
                }
                rename(aside.c_str(), sub.c_str());
            }
        });
        const bool removedWhileSwapping = VRemoveDirectoryTree(VStringA(tree.c_str()));
        stop.store(true);
        swapper.join();
        ASSERT_TRUE(outside.Intact()) << "round " << round;
        // A round the swapping made fail left a tree without links behind: a second call removes all of it.
        // (How many rounds fail depends on how the two threads are scheduled, so no count is asked for.)
        if (!removedWhileSwapping)
            EXPECT_TRUE(VRemoveDirectoryTree(VStringA(tree.c_str()))) << "round " << round;
        EXPECT_FALSE(Exists(tree)) << "round " << round;
    }
}

} // namespace
