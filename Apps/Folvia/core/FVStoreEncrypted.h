// The store's operations on password-protected documents: saving a tab as an encrypted file, unlocking a
// locked encrypted tab with its password, and locking it again. An encrypted tab is opened (or restored from
// the session) locked: no text in memory, read-only. Unlocking loads the plaintext and keeps the password so
// that saving re-encrypts; locking, closing and shutting the store down wipe both. Encrypted tabs never get a
// hot backup and the session never holds a password, so the text reaches the disk only encrypted.
//
// The file format itself is FVEncryptedDocument's. Every operation takes the store lock for its whole length.
#pragma once

#include "velora/VClasses/Base/VStringA.h"

struct FVSaveChoice;

namespace FVStore {

// FVStore::LockEncryptedTab wipes and empties the content and the password of the encrypted tab |id|, sets
// it locked and read-only and clears its dirty flag (unsaved changes are dropped). The session is not
// written. Returns true; false with nothing changed for a missing tab or one that is not encrypted.
bool LockEncryptedTab(const char *id);

// FVStore::UnlockEncryptedTab reads the file of the encrypted tab |id| (at most 64 MiB) and decrypts it with
// |password|. Only the file the tab recorded is read, reached as a reload reaches it
// (FVStore::ReadTabFileBytes): by its name in the folder it was read in, that folder compared with the
// record, and only when the file there is the one the tab recorded. On success the content is the plaintext
// with LF line ends (the line end found becomes the tab's), the password is kept, the tab is unlocked,
// writable and clean, and its language is detected from the title and text; the session is not written.
// Returns true on success. Failures set |error| (may be null; emptied first) to "标签页不存在" (no such tab),
// "当前文档不是加密保险箱文件" (not encrypted, or no file path), where the name or folder leads elsewhere now
// "The file's name now stands for <what>; not unlocked" ("another file" for a file that is not the one
// recorded), "The file's folder <path> now stands for <what>; not unlocked" (or where the folder went), "File
// does not exist on disk", a file-read text
// ("Failed to open file for reading", "File exceeds maximum supported size (64 MiB)", "Failed to read file
// contents") or FVDecryptDocument's text (a wrong password and a damaged file give the same one), and leave
// the tab as it was: locked, with nothing of another file.
bool UnlockEncryptedTab(const char *id, const char *password, VStringA *error);

// FVStore::RefusesEncryptedSave tells whether tab |id| cannot be saved encrypted whatever the password and
// name, so that nothing is asked for such a save: a missing tab ("标签页不存在"), a locked one, which holds
// no text ("加密文档尚未解锁，无法保存"), a big-file tab, whose content is only a window of its file ("Tab is
// read-only"), and a binary one, whose text is not its bytes (the binary file's refusal). |error| (may be
// null) is emptied first and gets the reason.
bool RefusesEncryptedSave(const char *id, VStringA *error);

// FVStore::PlainFileOfTab returns the file of tab |id| when that file holds the tab's text unencrypted (a tab
// that is not encrypted, with a file); empty otherwise. An encrypted save to another name leaves that file
// as it is, which the user is told.
VStringA PlainFileOfTab(const char *id);

// FVStore::SaveTabEncrypted writes the text of tab |id|, with the tab's line ends, as an encrypted file under
// |password| to |targetPath| (made absolute; null or empty: the tab's own file path), creating missing parent
// folders. It takes the road every save takes: onto the tab's own file with FVStore::SaveTab's rules (a file
// another program changed, a name or folder that stands for something else now, a read-only tab or a file
// this user may not write are refused; a file with other names is written where it stands, so that none of
// them keeps the plaintext; the file's owner, mode, ACL and attributes are kept), onto another name as
// FVStore::SaveTabAs writes it. On success the tab names that file, is encrypted, unlocked, writable and
// clean and keeps the new password; its hot backup and every reload copy of its text are deleted, the file
// goes to the front of the recent list and the session is written. Returns true on success. Failures set
// |error| (may be null; emptied first) to "标签页不存在", "请设置加密密码" (empty password), "NEEDS_PATH" (no
// target), "加密文档尚未解锁，无法保存" (a locked tab holds no text), "Tab is read-only" (a big-file tab,
// whose content is only a window of its file), the binary file's refusal, FVEncryptDocument's text or the
// save's own error, and leave the tab (its password and whether it is encrypted) and the target file as they
// were.
bool SaveTabEncrypted(const char *id, const char *targetPath, const char *password, VStringA *error);

// FVStore::SaveTabEncrypted (this form) writes the tab |id| encrypted as above to the name |choice| took when
// the save dialog answered (FVTakeSaveChoice), as FVStore::SaveTabAs writes a choice: in the folder recorded
// then, reached by descriptors, over the existing file the choice took only while the name still stands for
// it. A choice of the very file the tab read or wrote last (its device and inode) is written with Save's
// rules, as the tab's own file. Errors as above, and those of FVStore::SaveTabAs for a choice.
bool SaveTabEncrypted(const char *id, const FVSaveChoice &choice, const char *password, VStringA *error);

} // namespace FVStore
