// Saving, unlocking and locking encrypted tabs. Plaintext copies made on the way (the text with the file's
// line ends, the decrypted file) are wiped as soon as they are no longer needed, and a tab's old text and
// password are wiped before new ones replace them. See FVStoreEncrypted.h.
#include "Apps/Folvia/core/FVStoreEncrypted.h"

#include "Apps/Folvia/core/FVErrorText.h"

#include "Apps/Folvia/core/FVEncryptedDocument.h"
#include "Apps/Folvia/core/FVEol.h"
#include "Apps/Folvia/core/FVFolderChain.h"
#include "Apps/Folvia/core/FVLanguage.h"
#include "Apps/Folvia/core/FVRegularFile.h"
#include "Apps/Folvia/core/FVStore.h"
#include "Apps/Folvia/core/FVStoreCopies.h"
#include "Apps/Folvia/core/FVStoreLoad.h"
#include "Apps/Folvia/core/FVStoreRecent.h"
#include "Apps/Folvia/core/FVStoreSavedText.h"
#include "Apps/Folvia/core/FVStoreSession.h"
#include "Apps/Folvia/core/FVStoreWorkspace.h"
#include "velora/VClasses/Base/VBuffer.h"
#include "velora/VClasses/Base/VPath.h"
#include "velora/VClasses/Base/VRecursiveMutex.h"

namespace {

const char kNoSuchTab[] = "标签页不存在";
const char kNotEncrypted[] = "当前文档不是加密保险箱文件";
const char kNeedsPassword[] = "请设置加密密码";
const char kNeedsPath[] = "NEEDS_PATH";
const char kStillLocked[] = "加密文档尚未解锁，无法保存";
const char kBigFileReadOnly[] = "Tab is read-only";
const char kOutOfMemory[] = "内存分配失败";
const char kBinaryNotText[] = "Binary file: opened read-only, it is not saved as text";
// kNotUnlocked ends the words of an unlock refused because the tab's name or folder leads elsewhere now.
const char kNotUnlocked[] = "; not unlocked";

// ReplaceSecret wipes the old text of |field| and gives it |value|.
void ReplaceSecret(VStringA &field, const VStringA &value) {
    field.Wipe();
    field = value;
}

// TabOrError empties |error| and returns the tab |id|, or null with |error| set to the missing-tab text.
// Lock held.
FVTab *TabOrError(const char *id, VStringA *error) {
    if (error)
        error->Empty();
    int32_t slot = FVStore::FindTab(id);
    if (slot < 0) {
        FVSetError(error, kNoSuchTab);
        return nullptr;
    }
    return &FVStore::State().tabs[slot];
}

// RefusalOf sets |error| to why |tab| cannot be saved encrypted at all and returns true, or returns false.
bool RefusalOf(const FVTab &tab, VStringA *error) {
    if (tab.is_locked) {
        FVSetError(error, kStillLocked);
        return true;
    }
    // A big file's content is only the window of it in memory: encrypting that window over the file (or
    // anywhere else as "the document") would lose the rest of it. A binary file's text is not its bytes.
    if (tab.is_big_file) {
        FVSetError(error, kBigFileReadOnly);
        return true;
    }
    if (tab.is_binary) {
        FVSetError(error, kBinaryNotText);
        return true;
    }
    return false;
}

} // namespace

namespace FVStore {

bool RefusesEncryptedSave(const char *id, VStringA *error) {
    VMutexLocker locker(&State().lock);
    FVTab *found = TabOrError(id, error);
    return !found || RefusalOf(*found, error);
}

VStringA PlainFileOfTab(const char *id) {
    VMutexLocker locker(&State().lock);
    const int32_t slot = FindTab(id);
    if (slot < 0 || State().tabs[slot].is_encrypted)
        return VStringA();
    return State().tabs[slot].file_path;
}

bool LockEncryptedTab(const char *id) {
    FVStoreState &state = State();
    VMutexLocker locker(&state.lock);
    int32_t slot = FindTab(id);
    if (slot < 0 || !state.tabs[slot].is_encrypted)
        return false;
    FVTab &tab = state.tabs[slot];
    // The backup writer's copy would keep the text's block shared, and a shared block is only let go, not
    // zeroed; Wipe then leaves empty strings (a block held alone is kept, zeroed, with length 0).
    tab.backup_text.Release();
    tab.content.Wipe();
    tab.password.Wipe();
    tab.is_locked = 1;
    tab.is_read_only = 1;
    tab.is_dirty = 0;
    return true;
}

bool UnlockEncryptedTab(const char *id, const char *password, VStringA *error) {
    VMutexLocker locker(&State().lock);
    FVTab *found = TabOrError(id, error);
    if (!found)
        return false;
    FVTab &tab = *found;
    if (!tab.is_encrypted || tab.file_path.IsEmpty()) {
        FVSetError(error, kNotEncrypted);
        return false;
    }
    // Only the file the tab recorded is read, by its name in the folder it was read in, as a reload reaches
    // it: a folder or a file put at those names since gives this tab nothing, and its next save still writes
    // only its own file. The facts come from the descriptor the bytes are read through.
    VBuffer image;
    FVDiskFacts facts;
    if (!FVStore::ReadTabFileBytes(tab, kNotUnlocked, &image, &facts, error))
        return false;
    VStringA plaintext;
    if (!FVDecryptDocument(image.Data(), image.GetSize(), password, &plaintext, error))
        return false;
    VStringA content = FVNormalizeEol(plaintext.CStr(), plaintext.GetLength());
    const FVEol eol = FVDetectEol(plaintext.CStr(), plaintext.GetLength(), nullptr);
    const bool lost = content.IsEmpty() && !plaintext.IsEmpty();
    plaintext.Wipe();
    if (lost) {
        FVSetError(error, kOutOfMemory);
        return false;
    }
    tab.eol = eol;
    // The file was read through the folder the tab recorded, by the link the tab recorded: both are kept
    // as they are (copies: the tab's own fields are written over).
    const VStringA link = tab.disk_link;
    const FVDiskFacts folder = tab.disk_folder;
    FVStore::NoteFileSeen(tab, facts, image.GetSize() > 0 ? static_cast<const void *>(image.Data()) : "",
                          image.GetSize(), link, folder.known ? &folder : nullptr);
    ReplaceSecret(tab.content, content);
    content.Release();
    ReplaceSecret(tab.password, VStringA(password));
    tab.is_locked = 0;
    tab.is_read_only = 0;
    tab.is_dirty = 0;
    tab.lang_id = FVDetectLanguage(tab.title.CStr(), tab.content.CStr());
    return true;
}

namespace {

// SaveSealed writes tab |id| encrypted under |password|: to its own file (|choice| null) with Save's rules,
// or to the name |choice| took when the save dialog answered, as Save As writes it. The tab is an encrypted
// one under the new password for that save, and goes back to what it was when it fails. Lock held.
bool SaveSealed(const char *id, const FVSaveChoice *choice, const char *password, VStringA *error) {
    FVTab *found = TabOrError(id, error);
    if (!found)
        return false;
    if (!password || !password[0]) {
        FVSetError(error, kNeedsPassword);
        return false;
    }
    FVTab &tab = *found;
    if (!choice && tab.file_path.IsEmpty()) {
        FVSetError(error, kNeedsPath);
        return false;
    }
    if (RefusalOf(tab, error))
        return false;
    // The sealed file takes the one road every save takes (FVDocumentWrite.h): the tab's own file with
    // Save's conflict and read-only rules, a name chosen in the dialog as Save As writes it.
    const VStringA oldPath = tab.file_path;
    const uint8_t wasEncrypted = tab.is_encrypted;
    VStringA oldPassword = tab.password;
    ReplaceSecret(tab.password, VStringA(password));
    tab.is_encrypted = 1;
    const bool saved = choice ? FVStore::SaveTabAs(id, *choice, error, nullptr)
                              : FVStore::SaveTab(id, false, error, nullptr, nullptr);
    const int32_t slot = FindTab(id);
    if (slot < 0) {
        oldPassword.Wipe();
        return false;
    }
    FVTab &after = State().tabs[slot];
    if (!saved) {
        after.is_encrypted = wasEncrypted;
        ReplaceSecret(after.password, oldPassword);
        oldPassword.Wipe();
        return false;
    }
    oldPassword.Wipe();
    // No plaintext of the document stays beside the sealed file: every copy a reload kept of its text, in
    // this run or an earlier one, goes (the copies of the file it was, and of the file it is written to).
    DropReloadCopies(after, oldPath);
    after.is_locked = 0;
    after.is_read_only = 0;
    // An encrypted tab has no backup: the file goes, and with it the backup writer's copy of the last
    // backed-up text, which would keep the plaintext alive (and unwiped) next to the content. The text
    // statistics' hold on the text goes for the same reason.
    DropBackup(after);
    after.stats_text.Release();
    WriteSession();
    return true;
}

// IsTabsOwnFile tells whether |choice| took the very file |tab| read or wrote last (its device and inode):
// that file is written where it stands, with Save's rules. Lock held.
bool IsTabsOwnFile(const FVTab &tab, const FVSaveChoice &choice) {
    return choice.kind == kFVNameRegular && choice.file.known && tab.disk.known &&
           choice.file.device == tab.disk.device && choice.file.inode == tab.disk.inode;
}

} // namespace

bool SaveTabEncrypted(const char *id, const char *targetPath, const char *password, VStringA *error) {
    VMutexLocker locker(&State().lock);
    const int32_t slot = FindTab(id);
    const bool ownFile =
        !targetPath || !targetPath[0] ||
        (slot >= 0 && State().tabs[slot].file_path.Equals(FVAbsolutePath(targetPath, nullptr)));
    if (ownFile)
        return SaveSealed(id, nullptr, password, error);
    // A name given here is taken now, as a dialog's answer is.
    FVSaveChoice choice;
    FVTakeSaveChoice(targetPath, &choice);
    return SaveSealed(id, &choice, password, error);
}

bool SaveTabEncrypted(const char *id, const FVSaveChoice &choice, const char *password, VStringA *error) {
    VMutexLocker locker(&State().lock);
    const int32_t slot = FindTab(id);
    if (slot >= 0 && IsTabsOwnFile(State().tabs[slot], choice))
        return SaveSealed(id, nullptr, password, error);
    return SaveSealed(id, &choice, password, error);
}

} // namespace FVStore
