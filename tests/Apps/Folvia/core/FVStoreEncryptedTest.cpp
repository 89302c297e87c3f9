// Encrypted tabs in the store: saving a tab encrypted, opening it locked, unlocking (a wrong password or a
// damaged file changes nothing), locking (unsaved changes dropped, secrets wiped), the refusals, and an
// end-to- end run whose file is checked by an independent python3 implementation of the format while every
// file of the data folder is scanned for the plaintext and the password.
#include "Apps/Folvia/core/FVStoreEncrypted.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "Apps/Folvia/core/FVEncryptedDocument.h"
#include "Apps/Folvia/core/FVStoreSession.h"
#include "FVEncryptedPeerScript.h"
#include "FVStoreOpsFixture.h"
#include "PythonPeer.h"

using namespace std::string_literals;

namespace {

const char kPassword[] = "Zebra-pw 9931 口令";
const char kNoSuchTab[] = "标签页不存在";
const char kNotEncrypted[] = "当前文档不是加密保险箱文件";
const char kStillLocked[] = "加密文档尚未解锁，无法保存";
const char kBadPassword[] = "解密失败：密码错误或文件已被篡改";

using storetest::Str;

// Decrypt opens the file image |file| with |password| through the format's own reader.
std::string Decrypt(const std::string &file, const char *password) {
    VStringA plain, error;
    EXPECT_TRUE(
        FVDecryptDocument((const uint8_t *)file.data(), (int32_t)file.size(), password, &plain, &error))
        << Str(error);
    return Str(plain);
}

class FVStoreEncryptedTest : public FVStoreOpsFixture {
protected:
    void SetUp() override {
        std::filesystem::create_directories(dir / "docs");
        FVStoreOpsFixture::SetUp();
    }

    // SavedEncrypted opens an untitled tab with |text|, saves it encrypted as docs/|name| and returns its id.
    VStringA SavedEncrypted(const std::string &text, const char *name, int32_t eol = 0) {
        VStringA id = FVStore::NewTab(nullptr, text.c_str(), nullptr);
        EXPECT_FALSE(id.IsEmpty());
        Tab(id).eol = eol;
        VStringA error;
        EXPECT_TRUE(FVStore::SaveTabEncrypted(id.CStr(), (dir / "docs" / name).c_str(), kPassword, &error))
            << Str(error);
        return id;
    }

    std::filesystem::path &dir = root;
};

TEST_F(FVStoreEncryptedTest, SavingEncryptedTurnsAPlainTabIntoAnUnlockedEncryptedOne) {
    VStringA id = SavedEncrypted("line 1\nline 2\n", "a.zvenc", 1);
    const std::string path = (dir / "docs" / "a.zvenc").string();
    const std::string file = peer::ReadWhole(path);
    ASSERT_GE(file.size(), 56u);
    EXPECT_EQ(0, memcmp(file.data(), kFVEncMagic, 8));
    EXPECT_EQ("line 1\r\nline 2\r\n", Decrypt(file, kPassword)) << "the file carries the tab's line ends";

    FVTab &tab = Tab(id);
    EXPECT_EQ(path, Str(tab.file_path));
    EXPECT_EQ("a.zvenc", Str(tab.title));
    EXPECT_TRUE(tab.is_encrypted);
    EXPECT_FALSE(tab.is_locked);
    EXPECT_FALSE(tab.is_read_only);
    EXPECT_FALSE(tab.is_dirty);
    EXPECT_EQ(kPassword, Str(tab.password));
    EXPECT_EQ("line 1\nline 2\n", Str(tab.content));

    // Lock, then unlock: the same text and line ends come back.
    ASSERT_TRUE(FVStore::LockEncryptedTab(id.CStr()));
    EXPECT_TRUE(tab.is_locked);
    EXPECT_TRUE(tab.is_read_only);
    EXPECT_EQ("", Str(tab.content));
    EXPECT_EQ("", Str(tab.password));
    tab.eol = 0;
    VStringA error;
    ASSERT_TRUE(FVStore::UnlockEncryptedTab(id.CStr(), kPassword, &error)) << Str(error);
    EXPECT_EQ("", Str(error));
    EXPECT_EQ(1, tab.eol);
    EXPECT_EQ("line 1\nline 2\n", Str(tab.content));
    EXPECT_FALSE(tab.is_locked);
    EXPECT_FALSE(tab.is_read_only);

    // Saving again with another password, under a folder that does not exist yet, re-keys the document.
    const std::string moved = (dir / "docs" / "new" / "deeper" / "b.zvenc").string();
    ASSERT_TRUE(FVStore::SaveTabEncrypted(id.CStr(), moved.c_str(), "second", &error)) << Str(error);
    EXPECT_EQ("line 1\r\nline 2\r\n", Decrypt(peer::ReadWhole(moved), "second"));
    EXPECT_EQ("second", Str(tab.password));
    EXPECT_EQ("b.zvenc", Str(tab.title));
}

// A plain tab's hot backup holds its plaintext: saving the tab encrypted deletes it at once, also while
// automatic session saving is off (no session write would drop it then).
TEST_F(FVStoreEncryptedTest, SavingEncryptedDeletesThePlainTabsBackup) {
    for (bool autoSave : {true, false}) {
        FVStore::State().config.auto_save_session = 1;
        VStringA id = FVStore::NewTab(nullptr, "plain words before encrypting", nullptr);
        const std::string backup = Str(Tab(id).backup_path);
        ASSERT_TRUE(std::filesystem::exists(backup));
        FVStore::State().config.auto_save_session = autoSave;
        VStringA error;
        const std::string target = (dir / "docs" / (autoSave ? "on.zvenc" : "off.zvenc")).string();
        ASSERT_TRUE(FVStore::SaveTabEncrypted(id.CStr(), target.c_str(), kPassword, &error)) << Str(error);
        EXPECT_FALSE(std::filesystem::exists(backup)) << "auto-save " << autoSave;
        EXPECT_EQ("", Str(Tab(id).backup_path));
        EXPECT_TRUE(Tab(id).backup_text.IsNull());
    }
}

TEST_F(FVStoreEncryptedTest, EmptyDocumentEncryptsToTheBareHeader) {
    VStringA id = SavedEncrypted("", "empty.zvenc");
    EXPECT_EQ(56u, peer::ReadWhole((dir / "docs" / "empty.zvenc").string()).size());
    ASSERT_TRUE(FVStore::LockEncryptedTab(id.CStr()));
    VStringA error;
    EXPECT_TRUE(FVStore::UnlockEncryptedTab(id.CStr(), kPassword, &error)) << Str(error);
    EXPECT_EQ("", Str(Tab(id).content));
}

TEST_F(FVStoreEncryptedTest, RefusalsLeaveTabAndTargetAsTheyWere) {
    const std::string target = (dir / "docs" / "never.zvenc").string();
    VStringA plain = FVStore::NewTab("plain.txt", "words", nullptr);
    const char *p = plain.CStr();
    const char *t = target.c_str();
    struct Case {
        const char *what;
        std::function<bool(VStringA *)> run;
        const char *error; // nullptr: the operation has no error text
    } cases[] = {
        {"save, no tab", [&](VStringA *e) { return FVStore::SaveTabEncrypted("tab_nope", t, kPassword, e); },
         kNoSuchTab},
        {"save, empty password", [&](VStringA *e) { return FVStore::SaveTabEncrypted(p, t, "", e); },
         "请设置加密密码"},
        {"save, null password", [&](VStringA *e) { return FVStore::SaveTabEncrypted(p, t, nullptr, e); },
         "请设置加密密码"},
        {"save, no path", [&](VStringA *e) { return FVStore::SaveTabEncrypted(p, nullptr, kPassword, e); },
         "NEEDS_PATH"},
        {"save, empty path", [&](VStringA *e) { return FVStore::SaveTabEncrypted(p, "", kPassword, e); },
         "NEEDS_PATH"},
        {"unlock, no tab", [&](VStringA *e) { return FVStore::UnlockEncryptedTab("tab_nope", kPassword, e); },
         kNoSuchTab},
        {"unlock, plain tab", [&](VStringA *e) { return FVStore::UnlockEncryptedTab(p, kPassword, e); },
         kNotEncrypted},
        {"lock, plain tab", [&](VStringA *) { return FVStore::LockEncryptedTab(p); }, nullptr},
        {"lock, no tab", [&](VStringA *) { return FVStore::LockEncryptedTab("tab_nope"); }, nullptr},
    };
    for (const Case &c : cases) {
        VStringA error = "stale";
        EXPECT_FALSE(c.run(&error)) << c.what;
        if (c.error)
            EXPECT_EQ(c.error, Str(error)) << c.what;
    }
    VStringA error;
    FVTab &tab = Tab(plain);
    EXPECT_EQ("words", Str(tab.content));
    EXPECT_FALSE(tab.is_encrypted);
    EXPECT_EQ("", Str(tab.file_path));
    EXPECT_FALSE(std::filesystem::exists(target));

    // A big file's tab holds only a window of its file; it is never written as the whole document.
    tab.is_big_file = 1;
    EXPECT_FALSE(FVStore::SaveTabEncrypted(plain.CStr(), target.c_str(), kPassword, &error));
    EXPECT_EQ("Tab is read-only", Str(error));
    EXPECT_FALSE(tab.is_encrypted);
    EXPECT_FALSE(std::filesystem::exists(target));
}

TEST_F(FVStoreEncryptedTest, OpenedLockedAndUnlockOnlyWithTheRightPasswordOnAnIntactFile) {
    VStringA saved = SavedEncrypted("ledger: 42\n", "vault.zvenc");
    ASSERT_TRUE(FVStore::CloseTab(saved.CStr()));
    const std::string path = (dir / "docs" / "vault.zvenc").string();
    VStringA error;
    VStringA id = FVStore::OpenFile(path.c_str(), &error);
    ASSERT_FALSE(id.IsEmpty()) << Str(error);
    FVTab &tab = Tab(id);
    EXPECT_TRUE(tab.is_encrypted);
    EXPECT_TRUE(tab.is_locked);
    EXPECT_TRUE(tab.is_read_only);
    EXPECT_EQ("", Str(tab.content));

    // A locked tab holds no text to save.
    EXPECT_FALSE(FVStore::SaveTabEncrypted(id.CStr(), nullptr, kPassword, &error));
    EXPECT_EQ(kStillLocked, Str(error));

    const std::string intact = peer::ReadWhole(path);
    std::string damaged = intact;
    damaged[30] ^= 0x01; // a nonce byte
    struct Case {
        const char *what;
        std::string file;
        const char *password;
        const char *error;
    } cases[] = {
        {"wrong password", intact, "zebra-pw 9931 口令", kBadPassword},
        {"damaged file", damaged, kPassword, kBadPassword},
        {"empty password", intact, "", "请输入解密密码"},
        {"not the format", "plain text, not encrypted"s, kPassword, "不是有效的 Folvia 加密文档 (.zvenc)"},
        {"file gone", "", kPassword, "File does not exist on disk"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.file.empty())
            std::filesystem::remove(path);
        else
            peer::WriteWhole(path, c.file);
        EXPECT_FALSE(FVStore::UnlockEncryptedTab(id.CStr(), c.password, &error));
        EXPECT_EQ(c.error, Str(error));
        EXPECT_TRUE(tab.is_locked);
        EXPECT_TRUE(tab.is_read_only);
        EXPECT_EQ("", Str(tab.content));
        EXPECT_EQ("", Str(tab.password));
    }
    // A file made again at the name may be another file than the one the tab opened (a new inode): a tab
    // that opens it unlocks it.
    peer::WriteWhole(path, intact);
    ASSERT_TRUE(FVStore::CloseTab(id.CStr()));
    id = FVStore::OpenFile(path.c_str(), &error);
    ASSERT_TRUE(FVStore::UnlockEncryptedTab(id.CStr(), kPassword, &error)) << Str(error);
    EXPECT_EQ("ledger: 42\n", Str(Tab(id).content));
}

TEST_F(FVStoreEncryptedTest, LockingDropsUnsavedChangesAndZeroesTheSecrets) {
    VStringA id = SavedEncrypted("kept text\n", "lock.zvenc");
    ASSERT_TRUE(FVStore::UpdateContent(id.CStr(), VStringA("unsaved secret words\n"), 0, 0));
    FVTab &tab = Tab(id);
    ASSERT_TRUE(tab.is_dirty);
    // Drop every other holder of the texts so that the tab owns their blocks alone and a wipe must zero them.
    tab.backup_text.Release();
    const char *content = tab.content.CStr();
    const int contentLength = tab.content.GetLength();
    const char *password = tab.password.CStr();
    const int passwordLength = tab.password.GetLength();
    ASSERT_TRUE(FVStore::LockEncryptedTab(id.CStr()));
    EXPECT_TRUE(tab.is_locked);
    EXPECT_TRUE(tab.is_read_only);
    EXPECT_FALSE(tab.is_dirty);
    ASSERT_EQ(content, tab.content.CStr()) << "a block held alone is kept, zeroed";
    ASSERT_EQ(password, tab.password.CStr());
    EXPECT_EQ(std::string(contentLength, '\0'), std::string(content, contentLength));
    EXPECT_EQ(std::string(passwordLength, '\0'), std::string(password, passwordLength));

    VStringA error;
    ASSERT_TRUE(FVStore::UnlockEncryptedTab(id.CStr(), kPassword, &error)) << Str(error);
    EXPECT_EQ("kept text\n", Str(tab.content));
}

// A file's tab holds its text as what the file holds (sharing the content's block): saved encrypted, it
// keeps no such hold on the plaintext, so that locking zeroes the one block that has it.
TEST_F(FVStoreEncryptedTest, APlainFileSavedEncryptedKeepsNoSecondHoldOnItsText) {
    const std::string plain = (dir / "docs" / "plain.txt").string();
    ostest::WriteText(plain, "plain words of a file\n");
    VStringA error;
    VStringA id = FVStore::OpenFile(plain.c_str(), &error);
    ASSERT_FALSE(id.IsEmpty()) << Str(error);
    const std::string target = (dir / "docs" / "plain.zvenc").string();
    ASSERT_TRUE(FVStore::SaveTabEncrypted(id.CStr(), target.c_str(), kPassword, &error)) << Str(error);
    FVTab &tab = Tab(id);
    const char *content = tab.content.CStr();
    const int contentLength = tab.content.GetLength();
    ASSERT_TRUE(FVStore::LockEncryptedTab(id.CStr()));
    ASSERT_EQ(content, tab.content.CStr()) << "a block held alone is kept, zeroed";
    EXPECT_EQ(std::string(contentLength, '\0'), std::string(content, contentLength));
}

// Every file below the data folder, as bytes.
std::vector<std::pair<std::string, std::string>> FilesBelow(const std::filesystem::path &root) {
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(root))
        if (entry.is_regular_file())
            files.emplace_back(entry.path().string(), peer::ReadWhole(entry.path().string()));
    return files;
}

// NoFileCarries checks that no file below |root| holds any of |secrets|.
void NoFileCarries(const std::filesystem::path &root, const std::vector<std::string> &secrets,
                   const char *when) {
    auto files = FilesBelow(root);
    EXPECT_FALSE(files.empty()) << when;
    for (const auto &[path, bytes] : files)
        for (const std::string &secret : secrets)
            EXPECT_EQ(std::string::npos, bytes.find(secret)) << when << ": " << path << " holds " << secret;
}

using FVStoreEncryptedPeerTest = FVStoreEncryptedTest;

TEST_F(FVStoreEncryptedPeerTest, EndToEndFileReadsWithAnIndependentImplementationAndNothingLeaks) {
    const std::string first = "TOPSECRET-PLAINTEXT-4471\r\nsecond line 机密\r\n";
    const std::string edited = "EDITED-SECRET-LINE-8812\n";
    const std::filesystem::path data = sandbox.DataDir();
    const std::string path = (dir / "docs" / "e2e.zvenc").string();
    const std::vector<std::string> secrets = {"TOPSECRET-PLAINTEXT-4471", "EDITED-SECRET-LINE-8812",
                                              kPassword};

    // Save encrypted, close, open (locked).
    VStringA id = SavedEncrypted(first, "e2e.zvenc", 1);
    NoFileCarries(data, secrets, "after saving encrypted");
    ASSERT_TRUE(FVStore::CloseTab(id.CStr()));
    VStringA error;
    id = FVStore::OpenFile(path.c_str(), &error);
    ASSERT_FALSE(id.IsEmpty()) << Str(error);
    ASSERT_TRUE(Tab(id).is_locked);

    // Unlock: a wrong password is refused and changes nothing; the right one loads the text.
    EXPECT_FALSE(FVStore::UnlockEncryptedTab(id.CStr(), "not it", &error));
    EXPECT_EQ(kBadPassword, Str(error));
    EXPECT_TRUE(Tab(id).is_locked);
    ASSERT_TRUE(FVStore::UnlockEncryptedTab(id.CStr(), kPassword, &error)) << Str(error);
    EXPECT_EQ("TOPSECRET-PLAINTEXT-4471\nsecond line 机密\n", Str(Tab(id).content));

    // Edit: the session is written while the tab is unlocked and dirty; no backup may carry the text.
    ASSERT_TRUE(FVStore::UpdateContent(id.CStr(), VStringA((Str(Tab(id).content) + edited).c_str()), 3, 1));
    ASSERT_TRUE(Tab(id).is_dirty);
    EXPECT_TRUE(FVStore::SaveSession());
    EXPECT_EQ("", Str(Tab(id).backup_path));
    NoFileCarries(data, secrets, "while unlocked and dirty");

    // Save (re-encrypted with the kept password) and check the file with the independent implementation.
    ASSERT_TRUE(FVStore::SaveTab(id.CStr(), &error)) << Str(error);
    const std::string script = peer::TempPath("zvenc-py");
    peer::WriteWhole(script, kFVEncPeerScript);
    const std::string python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
    int status = -1;
    std::string plain = peer::RunCommand(python + " '" + script + "' dec '" + kPassword + "'",
                                         peer::ReadWhole(path), &status);
    EXPECT_EQ(0, status);
    EXPECT_EQ("TOPSECRET-PLAINTEXT-4471\r\nsecond line 机密\r\nEDITED-SECRET-LINE-8812\r\n", plain);
    peer::RunCommand(python + " '" + script + "' dec 'not it'", peer::ReadWhole(path), &status);
    EXPECT_NE(0, status);
    std::remove(script.c_str());

    // Lock, then shut down with the tab unlocked again: the session and the folder stay free of secrets.
    ASSERT_TRUE(FVStore::LockEncryptedTab(id.CStr()));
    EXPECT_EQ("", Str(Tab(id).content));
    ASSERT_TRUE(FVStore::UnlockEncryptedTab(id.CStr(), kPassword, &error)) << Str(error);
    ASSERT_TRUE(FVStore::UpdateContent(id.CStr(), VStringA("TOPSECRET-PLAINTEXT-4471 unsaved\n"), 0, 0));
    FVStore::Shutdown();
    EXPECT_EQ("", Str(Tab(id).content)) << "shutdown wipes the text of encrypted tabs";
    EXPECT_EQ("", Str(Tab(id).password)) << "shutdown wipes the password";
    NoFileCarries(data, secrets, "after shutdown");
    EXPECT_NE(std::string::npos, peer::ReadWhole((data / "folvia_session.json").string()).find("e2e.zvenc"));

    // A restart brings the tab back locked.
    FVStore::ResetForTesting();
    ASSERT_TRUE(FVStore::Init());
    int32_t slot = -1;
    {
        VMutexLocker hold(&FVStore::State().lock);
        slot = FVStore::FindTab(id.CStr());
    }
    ASSERT_GE(slot, 0);
    EXPECT_TRUE(FVStore::State().tabs[slot].is_locked);
    EXPECT_EQ("", Str(FVStore::State().tabs[slot].content));
    ASSERT_TRUE(FVStore::UnlockEncryptedTab(id.CStr(), kPassword, &error)) << Str(error);
    EXPECT_EQ("TOPSECRET-PLAINTEXT-4471\nsecond line 机密\nEDITED-SECRET-LINE-8812\n",
              Str(FVStore::State().tabs[slot].content));
}

TEST_F(FVStoreEncryptedTest, AnEditOfAnUnlockedTabZeroesTheTextItReplaces) {
    VStringA id = SavedEncrypted("first secret text, the longer one\n", "edit.zvenc");
    FVTab &tab = Tab(id);
    // The tab must hold its text alone, so that the only copy is the one the edit replaces.
    tab.backup_text.Release();
    ASSERT_EQ(1, tab.content.GetData()->refs);
    const char *old = tab.content.CStr();
    const int oldLength = tab.content.GetLength();
    ASSERT_TRUE(FVStore::UpdateContent(id.CStr(), VStringA("second\n"), 0, 0));
    EXPECT_EQ("second\n", Str(tab.content));
    EXPECT_TRUE(tab.is_dirty);
    // The shorter text went into the same block; everything of the old text behind it is zero.
    ASSERT_EQ(old, tab.content.CStr());
    EXPECT_EQ(std::string(oldLength - 7, '\0'), std::string(old + 7, oldLength - 7));
}

} // namespace
