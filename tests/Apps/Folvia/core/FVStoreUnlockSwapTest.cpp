// Unlocking an encrypted tab reads only the file the tab opened, through the folder it opened it in. The
// person's vault lies in a shared folder that is not sticky, where another account may rename names: after
// the tab was opened (locked), and also on the unlock's own cue (right before it opens the folder), the
// other account puts a link to the person's private folder, or another folder, at the name of the vault's
// folder, or renames another vault over its name. Every vault here opens with the same password, so a read
// of the wrong one would succeed: the unlock is refused in words instead, the tab stays locked with no
// text, and it still knows the file it opened. A control without a swap unlocks. The person is the test's
// own user and, where that is root, an ordinary user (uid 1001); the other account is uid 1002.
#include <gtest/gtest.h>

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Apps/Folvia/core/FVEncryptedDocument.h"
#include "Apps/Folvia/core/FVStore.h"
#include "Apps/Folvia/core/FVStoreEncrypted.h"
#include "FVCuedSwapSupport.h"
#include "FVStoreTestSupport.h"

namespace unlockswap {
namespace {

using storetest::Str;

const char kPassword[] = "one password for every vault";

// What the other account does to the vault's name or its folder.
enum Swap {
    kNoSwap,        // nothing: the control
    kLinkToPrivate, // proj renamed away, a link to the person's private folder at its name
    kOtherFolder,   // proj renamed away, the other account's folder (with a vault of its own) at its name
    kFileReplaced,  // the other account's vault renamed over proj/vault.zvenc
};

const char *SwapName(Swap swap) {
    switch (swap) {
    case kNoSwap:
        return "no swap";
    case kLinkToPrivate:
        return "proj became a link to the private folder";
    case kOtherFolder:
        return "proj became another folder";
    case kFileReplaced:
        return "the vault was replaced by another one";
    }
    return "";
}

// WriteVault writes |text| sealed under kPassword to |path|, owned by |owner|; false when it could not.
bool WriteVault(const std::string &path, const char *text, uid_t owner) {
    VBuffer image;
    VStringA error;
    if (!FVEncryptDocument(text, -1, kPassword, &image, &error))
        return false;
    ostest::WriteText(path, std::string(reinterpret_cast<const char *>(image.Data()), image.GetSize()));
    return geteuid() != 0 || chown(path.c_str(), owner, owner) == 0;
}

// VaultBox: shared/ (anyone may rename names in it, not sticky) holding the person's proj/vault.zvenc (proj
// open to others too), the other account's theirs/vault.zvenc and their.zvenc in proj; the person's private
// mine/vault.zvenc (0700/0600).
struct VaultBox {
    storetest::StoreSandbox box;
    std::string shared, proj, vault, theirs, their, mine;
    explicit VaultBox(uid_t person) {
        shared = box.File("shared");
        proj = shared + "/proj";
        vault = proj + "/vault.zvenc";
        theirs = shared + "/theirs";
        their = proj + "/their.zvenc";
        mine = box.File("mine");
        chmod(box.dir.path.c_str(), 0755);
        if (geteuid() == 0 && person != 0)
            EXPECT_EQ(0, chown(box.dir.path.c_str(), person, person));
        const uid_t other = cuedswap::OtherAccount();
        for (const std::string &folder : {shared, proj, theirs}) {
            EXPECT_EQ(0, mkdir(folder.c_str(), 0777));
            EXPECT_EQ(0, chmod(folder.c_str(), 0777));
        }
        EXPECT_EQ(0, mkdir(mine.c_str(), 0700));
        EXPECT_TRUE(WriteVault(vault, "the tab's text\n", person));
        EXPECT_TRUE(WriteVault(mine + "/vault.zvenc", "private text\n", person));
        EXPECT_EQ(0, chmod((mine + "/vault.zvenc").c_str(), 0600));
        EXPECT_TRUE(WriteVault(theirs + "/vault.zvenc", "their text\n", other));
        EXPECT_TRUE(WriteVault(their, "their text\n", other));
        if (geteuid() == 0) {
            for (const std::string &path : {shared, proj, mine})
                EXPECT_EQ(0, chown(path.c_str(), person, person)) << path;
            EXPECT_EQ(0, chown(theirs.c_str(), other, other));
        }
    }

    // DoSwap makes the other account's |swap|; true when it was made.
    bool DoSwap(Swap swap) const {
        return cuedswap::AsOtherAccount([&] {
            const std::string away = proj + ".old";
            switch (swap) {
            case kNoSwap:
                return true;
            case kLinkToPrivate:
                return rename(proj.c_str(), away.c_str()) == 0 && symlink(mine.c_str(), proj.c_str()) == 0;
            case kOtherFolder:
                return rename(proj.c_str(), away.c_str()) == 0 && rename(theirs.c_str(), proj.c_str()) == 0;
            case kFileReplaced:
                return rename(their.c_str(), vault.c_str()) == 0;
            }
            return false;
        });
    }
};

} // namespace

TEST(FVStoreUnlockSwapTest, UnlockReadsOnlyTheVaultTheTabOpenedThroughTheFolderItOpenedItIn) {
    for (uid_t person : cuedswap::Persons()) {
        for (bool cued : {false, true}) {
            for (Swap swap : {kNoSwap, kLinkToPrivate, kOtherFolder, kFileReplaced}) {
                SCOPED_TRACE(std::string(SwapName(swap)) + (cued ? ", on the unlock's cue" : ", before it") +
                             ", person " + std::to_string(person));
                VaultBox box(person);
                const auto swapNow = [&] { return box.DoSwap(swap); };
                const std::string seen = cuedswap::RunCued(
                    person,
                    [&] {
                        box.box.Start();
                        VStringA error;
                        const VStringA id = FVStore::OpenFile(box.vault.c_str(), &error);
                        if (id.IsEmpty() || !storetest::Tab(id).is_locked)
                            return "open failed: " + Str(error);
                        const FVDiskFacts opened = storetest::Tab(id).disk;
                        if (cued)
                            g_fvBeforeReloadOpenForTest = [](const char *) { cuedswap::CueSwap(); };
                        else if (!cuedswap::CueSwap())
                            return std::string("the swap failed");
                        const bool unlocked = FVStore::UnlockEncryptedTab(id.CStr(), kPassword, &error);
                        g_fvBeforeReloadOpenForTest = nullptr;
                        const FVTab tab = storetest::Tab(id);
                        const bool sameFile =
                            tab.disk.device == opened.device && tab.disk.inode == opened.inode;
                        return std::string(unlocked ? "ok" : Str(error)) +
                               "|locked=" + (tab.is_locked ? "1" : "0") + "|text=" + Str(tab.content) +
                               "|password=" + Str(tab.password) + "|file=" + (sameFile ? "same" : "other");
                    },
                    swapNow);

                std::string want;
                if (swap == kNoSwap)
                    want =
                        std::string("ok|locked=0|text=the tab's text\n|password=") + kPassword + "|file=same";
                else if (swap == kLinkToPrivate)
                    want = "The file's folder " + box.proj + " now stands for a symbolic link to " + box.mine;
                else if (swap == kFileReplaced)
                    want = "The file's name now stands for another file";
                if (swap != kNoSwap && swap != kOtherFolder)
                    want += "; not unlocked|locked=1|text=|password=|file=same";
                if (swap == kOtherFolder) {
                    // The words name the folder and what stands at its name; their detail is the bar's.
                    const std::string head = "The file's folder " + box.proj + " ";
                    const std::string tail = "; not unlocked|locked=1|text=|password=|file=same";
                    EXPECT_EQ(head, seen.substr(0, head.size())) << seen;
                    EXPECT_NE(std::string::npos, seen.find(tail)) << seen;
                    EXPECT_EQ(seen.size(), seen.find(tail) + tail.size()) << seen;
                } else {
                    EXPECT_EQ(want, seen);
                }
            }
        }
    }
}

// The other account exchanges the vault's folder and its own folder (whose vault opens with the same
// password) as fast as it can while the person unlocks and locks the tab: every unlock gives the tab's own
// text or is refused, leaving the tab locked.
TEST(FVStoreUnlockSwapTest, ABlindSwapperNeverGetsAnUnlockToReadAnotherVault) {
    VaultBox box(geteuid());
    box.box.Start();
    VStringA error;
    const VStringA id = FVStore::OpenFile(box.vault.c_str(), &error);
    ASSERT_FALSE(id.IsEmpty()) << Str(error);
    const int rounds = ostest::FullCount() ? 2000 : 100;
    std::string wrong;
    {
        cuedswap::BlindExchanger swapper(cuedswap::OtherAccount(), box.proj, box.theirs);
        for (int i = 0; i < rounds; ++i) {
            const bool unlocked = FVStore::UnlockEncryptedTab(id.CStr(), kPassword, &error);
            const FVTab tab = storetest::Tab(id);
            if (unlocked && Str(tab.content) != "the tab's text\n")
                wrong += "unlocked as " + Str(tab.content);
            if (!unlocked && (!tab.is_locked || !tab.content.IsEmpty() ||
                              Str(error).find("; not unlocked") == std::string::npos))
                wrong += "refused as " + Str(error) + "\n";
            FVStore::LockEncryptedTab(id.CStr());
        }
        EXPECT_TRUE(swapper.Stop());
    }
    EXPECT_EQ("", wrong);
}

} // namespace unlockswap
