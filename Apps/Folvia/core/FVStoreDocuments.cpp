// The store operations on documents: new untitled tabs, opening files (ordinary, big or encrypted), saving,
// saving under a new name, saving all, re-reading from disk, changing the target encoding or line ends,
// taking new text from the page, activating, pinning, read-only, language, and the three ways of closing.
//
// A tab is built as a fresh record off to the side and installed into its slot only when everything it needs
// has succeeded, so that every failure leaves the store as it was. Texts enter a tab with LF line ends; the
// tab's encoding and line ends are applied only when it is written.
#include <cerrno>
#include <cstring>

#include "Apps/Folvia/core/FVErrorText.h"

#include "Apps/Folvia/core/FVEncoding.h"
#include "Apps/Folvia/core/FVEncryptedDocument.h"
#include "Apps/Folvia/core/FVEol.h"
#include "Apps/Folvia/core/FVFolderChain.h"
#include "Apps/Folvia/core/FVKeptCopies.h"
#include "Apps/Folvia/core/FVLanguage.h"
#include "Apps/Folvia/core/FVRegularFile.h"
#include "Apps/Folvia/core/FVStore.h"
#include "Apps/Folvia/core/FVStoreBigFile.h"
#include "Apps/Folvia/core/FVStoreCopies.h"
#include "Apps/Folvia/core/FVStoreLoad.h"
#include "Apps/Folvia/core/FVStoreRecent.h"
#include "Apps/Folvia/core/FVStoreSavedText.h"
#include "Apps/Folvia/core/FVStoreSession.h"
#include "Apps/Folvia/core/FVStoreWorkspace.h"
#include "velora/VClasses/Base/VAtomicWrite.h"
#include "velora/VClasses/Base/VFile.h"
#include "velora/VClasses/Base/VOsLayer.h"
#include "velora/VClasses/Base/VPath.h"
#include "velora/VClasses/Base/VSmallFile.h"
#include "velora/VClasses/Base/VUtf8.h"
#include "velora/VClasses/Crypto/Symmetric/VChecksum.h"
#include "velora/VClasses/Crypto/Symmetric/VSha256.h"

namespace {

// The error texts of this file.
constexpr const char *kErrNoFileOnDisk = "File does not exist on disk";
constexpr const char *kErrNameIsFolder = "The file's name now stands for a folder; not reloaded";
constexpr const char *kErrTooManyTabs = "Maximum number of open tabs reached";
constexpr const char *kErrTabNotFound = "Tab not found";
constexpr const char *kErrReadOnly = "Tab is read-only";
constexpr const char *kErrNeedsPath = "NEEDS_PATH";
constexpr const char *kErrEncryptedLocked = "加密文档尚未解锁，无法保存";
constexpr const char *kErrWriteFailed = "Failed to write file atomically";
constexpr const char *kErrEmptyTarget = "Empty target path";
constexpr const char *kErrBinary = "Binary file: opened read-only, it is not saved as text";
constexpr const char *kErrUndecodable =
    "Bytes not valid in this encoding: opened read-only, it is not saved as text";
constexpr const char *kErrWriteDenied = "No permission to write this file";
constexpr const char *kErrSaveAsHint = "; use Save As to save a copy";
constexpr const char *kErrChangedOnDisk = "The file was changed on disk by another program; not saved";
constexpr const char *kErrDeletedOnDisk = "The file was deleted on disk; not saved";
constexpr const char *kErrNameNow = "The file's name now stands for ";
constexpr const char *kErrAnotherFile = "another file";
constexpr const char *kErrFolderNow = "The file's folder ";
constexpr const char *kErrNameNowNotSaved = "; not saved";
constexpr const char *kErrNameNowNotWritten = "; it is not written through";
constexpr const char *kErrHeldNothingWritten = "Nothing was written: this tab never loaded the text of ";
constexpr const char *kErrHeldNothingWrittenTail =
    "; to load what stands at that name now, close this tab and open the file again";
constexpr const char *kErrHeldNotSaved = "Not saved: this tab never showed what ";
constexpr const char *kErrHeldNotSavedTail = " holds now; its text was not loaded";
constexpr const char *kErrHeldNotKept = "Not saved: what ";
constexpr const char *kErrHeldNotKeptTail = " holds now could not be kept in a copy first";
constexpr const char *kNoticeHeldKept =
    "Saved; what the file held before, which this tab never showed, is kept in ";
constexpr const char *kNoticeFolderMade = "Saved; the folder ";
constexpr const char *kNoticeFolderMadeTail = " was made again";

// kPermissionDenied is the reason given for a file found not writable when it was opened.
constexpr int kPermissionDenied = EACCES;
constexpr const char *kErrReloadCopyFailed = "Not reloaded: the unsaved text could not be kept in ";
constexpr const char *kErrNotReloaded = "; not reloaded";

// kFileTitleFallback is the title of a file whose path has no file name.
constexpr const char *kFileTitleFallback = "document";

// IsPristine tells whether |tab| is an untouched untitled tab: no file, not dirty, no text.
bool IsPristine(const FVTab &tab) {
    return tab.file_path.IsEmpty() && !tab.is_dirty && tab.content.IsEmpty();
}

// CanReusePristine tells whether a new document may take the place of the one open tab, which is pristine.
bool CanReusePristine(const FVStoreState &state) {
    return state.tab_count == 1 && IsPristine(state.tabs[0]);
}

// EncodingOrUtf8 turns the name of an encoding into its id, UTF-8 for an unknown name.
FVEncoding EncodingOrUtf8(const char *name) {
    FVEncoding encoding = FVEncodingFromName(name);
    return encoding < 0 ? kFVEncodingUtf8 : encoding;
}

// WipeSecrets wipes the password and the plaintext of an encrypted tab.
void WipeSecrets(FVTab &tab) {
    if (!tab.is_encrypted)
        return;
    tab.password.Wipe();
    tab.content.Wipe();
}

// FindTabOrFail is FVStore::FindTab (lock held) that also sets "Tab not found" in |error| when no tab has
// |id|.
int32_t FindTabOrFail(const char *id, VStringA *error) {
    int32_t slot = FVStore::FindTab(id);
    if (slot < 0)
        FVSetError(error, kErrTabNotFound);
    return slot;
}

// IsExistingFile tells whether |look|, one look at a path, found something that is not a folder.
bool IsExistingFile(FVPathLook look) {
    return look != kFVPathMissing && look != kFVPathFolder;
}

// HasCr tells whether |text| holds a CR byte.
bool HasCr(const VStringA &text) {
    return memchr(text.CStr(), '\r', text.GetLength()) != nullptr;
}

// UnitsToBytes walks |text| from byte |*at| (UTF-16 unit |*unit|) to the unit |target| and leaves both there;
// false when the text ends first, or when |target| falls inside a character of two units.
bool UnitsToBytes(const VStringA &text, int64_t target, int64_t *at, int64_t *unit) {
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(text.CStr());
    int64_t length = text.GetLength();
    while (*unit < target && *at < length) {
        unsigned char lead = bytes[*at];
        int size = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        *unit += size == 4 ? 2 : 1;
        *at += size;
    }
    return *unit == target && *at <= length;
}

// EditBytes finds the bytes [*from, *to) of |base| that |edit| replaces, walking on from |*at| (UTF-16 unit
// |*unit|), where the previous edit ended: false for an edit that begins before that, ends before it begins,
// reaches past |baseUnits| or splits a character.
bool EditBytes(const VStringA &base, int64_t baseUnits, const FVStore::FVTextEdit &edit, int64_t *at,
               int64_t *unit, int64_t *from, int64_t *to) {
    if (edit.from < *unit || edit.to < edit.from || edit.to > baseUnits)
        return false;
    if (!UnitsToBytes(base, edit.from, at, unit))
        return false;
    *from = *at;
    if (!UnitsToBytes(base, edit.to, at, unit))
        return false;
    *to = *at;
    return true;
}

// SpliceEdits writes |base| with the edits applied into |*out|: kFVEditsStale when |base| is not
// |baseUnits| UTF-16 units long, kFVEditsRefused for edits out of order, overlapping, beyond the text or
// splitting a character, kFVEditsNoMemory when the result is too long for a string or memory runs out.
// |*out| is set only when the whole result was built: a result cut short by a failed append must never
// become the tab's text. The edits are checked and the result measured first, so that its block is
// allocated once.
FVStore::FVEditsResult SpliceEdits(const VStringA &base, int64_t baseUnits, const FVStore::FVTextEdit *edits,
                                   int32_t count, VStringA *out) {
    int64_t end = 0;
    int64_t endUnit = 0;
    if (!UnitsToBytes(base, baseUnits, &end, &endUnit) || end != base.GetLength())
        return FVStore::kFVEditsStale;
    int64_t at = 0;
    int64_t unit = 0;
    int64_t from = 0;
    int64_t to = 0;
    int64_t total = base.GetLength();
    for (int32_t i = 0; i < count; ++i) {
        if (!EditBytes(base, baseUnits, edits[i], &at, &unit, &from, &to))
            return FVStore::kFVEditsRefused;
        total += edits[i].text.GetLength() - (to - from);
    }
    if (total > kVStringAMaxLength)
        return FVStore::kFVEditsNoMemory;
    VStringA result;
    if (!result.Reserve(static_cast<int>(total)))
        return FVStore::kFVEditsNoMemory;
    at = 0;
    unit = 0;
    int64_t copied = 0;
    bool whole = true;
    for (int32_t i = 0; i < count && whole; ++i) {
        EditBytes(base, baseUnits, edits[i], &at, &unit, &from, &to);
        whole = result.Append(base.CStr() + copied, static_cast<int>(from - copied)) &&
                result.Append(edits[i].text.CStr(), edits[i].text.GetLength());
        copied = to;
    }
    whole = whole && result.Append(base.CStr() + copied, static_cast<int>(base.GetLength() - copied));
    if (!whole || result.GetLength() != total)
        return FVStore::kFVEditsNoMemory;
    *out = result;
    return FVStore::kFVEditsApplied;
}

const VStringA &WrittenPath(const FVTab &tab);

// TabFileReach is the file a reload of a tab reads (ReachTabFile): its name in the folder the tab read it in,
// that folder open and compared with the record (|folder|, closed with the reach), or, for a tab that knows
// no folder of its file (a session of an older build), its path as one look found it.
struct TabFileReach {
    int folder = -1;
    FVPathLook look = kFVPathNotLooked;
    TabFileReach() = default;
    TabFileReach(const TabFileReach &) = delete;
    TabFileReach &operator=(const TabFileReach &) = delete;
    ~TabFileReach() {
        if (folder >= 0)
            VOsClose(folder);
    }
};

// RereadTab reads the existing file of |tab| anew into it and clears dirty; on failure the tab is left as it
// was and |error| set. An encrypted file (or tab) goes back to the locked state a fresh open gives, since
// ciphertext never becomes text; a big-file tab re-reads the chunk it shows; any other file is read whole.
// With |encoding| at -1 the text is decoded with detection and the tab takes the encoding and line ends
// found; otherwise it is decoded in |encoding|, which the tab takes, and keeps its line ends. |reach| is the
// file to read (ReachTabFile).
bool RereadTab(FVTab &tab, FVEncoding encoding, const TabFileReach &reach, VStringA *error) {
    FVTab updated;
    updated.CopyFrom(tab);
    FVLoadRequest request;
    request.look = reach.look;
    if (reach.folder >= 0) {
        request.folder = reach.folder;
        request.link = tab.disk_link;
        request.folderFacts = tab.disk_folder;
    }
    request.mode = tab.is_big_file ? kFVLoadChunk : kFVLoadWhole;
    request.encoding = encoding;
    request.chunkOffset = tab.big_chunk_offset;
    request.chunkLength = tab.big_chunk_len;
    // Ciphertext never becomes text: an encrypted tab goes back to the locked state without reading.
    if (tab.is_encrypted)
        FVStore::MakeLockedEncrypted(updated);
    else if (!FVStore::LoadDocument(reach.folder >= 0 ? WrittenPath(tab) : tab.file_path, request, updated,
                                    nullptr, error))
        return false;
    if (updated.is_encrypted) {
        WipeSecrets(tab);
    } else if (encoding >= 0) {
        // A reinterpretation keeps the line ends; a whole text takes the encoding asked for (a chunk keeps
        // the one its reader settled on).
        if (!updated.is_big_file)
            updated.encoding = encoding;
        updated.eol = tab.eol;
    }
    updated.is_dirty = 0;
    FVStore::NoteSavedText(updated);
    tab.MoveFrom(updated);
    return true;
}

// RemoveSlot removes slot |slot|: later slots move down by one and the freed last slot is emptied.
void RemoveSlot(FVStoreState &state, int32_t slot) {
    for (int i = slot; i + 1 < state.tab_count; ++i)
        state.tabs[i].CopyFrom(state.tabs[i + 1]);
    state.tabs[state.tab_count - 1].Reset();
    --state.tab_count;
}

// FindFileTab returns the slot of the tab whose file is |path| byte for byte, or -1.
int32_t FindFileTab(const FVStoreState &state, const VStringA &path) {
    for (int i = 0; i < state.tab_count; ++i) {
        if (state.tabs[i].file_path.Equals(path))
            return i;
    }
    return -1;
}

// FileOfName is the file a name stands for: the path it leads to (a link resolved, else the name itself) and
// the facts of the file there, whose device and inode tell it under any other name (unknown when the name
// stands for no file).
struct FileOfName {
    VStringA path;
    FVDiskFacts facts;
};

// LookUpFileOfName looks at |name| (links followed) and tells the file it stands for.
FileOfName LookUpFileOfName(const VStringA &name) {
    FileOfName file;
    const VStringA link = FVLinkTargetOf(name.CStr());
    file.path = link.IsEmpty() ? name : link;
    FVDiskFactsOfPath(name.CStr(), &file.facts);
    return file;
}

// SameIdentity tells whether two known facts are of one file (device and inode), whatever its bytes now.
bool SameIdentity(const FVDiskFacts &a, const FVDiskFacts &b) {
    return a.known && b.known && a.device == b.device && a.inode == b.inode;
}

// HoldsFileOfName tells whether the text of |tab| is of the file |file|: its name stands for that file (the
// same path, through a link or not, or the same device and inode under another name: a hard link, another
// link), or it is the file the tab read. A file found gone from the tab's name is no longer told by the
// device and inode recorded for it: the file system hands a deleted file's inode to the next file made (a
// branch switch deletes one file and writes another). Lock held.
bool HoldsFileOfName(const FVTab &tab, const FileOfName &file) {
    if (tab.file_path.IsEmpty())
        return false;
    if (tab.file_path.Equals(file.path) || (!tab.disk_link.IsEmpty() && tab.disk_link.Equals(file.path)))
        return true;
    if (tab.disk_gone == kFVGoneNot && SameIdentity(tab.disk, file.facts))
        return true;
    const FileOfName held = LookUpFileOfName(tab.file_path);
    return held.path.Equals(file.path) || SameIdentity(held.facts, file.facts);
}

// ForgetOtherTabsText forgets what the file |file| held for every tab but slot |writer|, whose save has just
// replaced that file: their texts are no longer the file's, so none of them becomes clean by an edit back
// to it (each keeps its text, and its own save finds the file changed). |file| was looked up before the
// save, so that a tab that read the file replaced is found by its old device and inode too.
void ForgetOtherTabsText(FVStoreState &state, int32_t writer, const FileOfName &file) {
    for (int32_t i = 0; i < state.tab_count; ++i) {
        if (i != writer && HoldsFileOfName(state.tabs[i], file))
            state.tabs[i].saved = FVSavedText();
    }
}

// InstallTab puts the freshly built |fresh| into the reused pristine slot 0 (keeping its id) or into a new
// slot at the end with a new id, makes it active and returns its slot. The slot must be free to take.
int32_t InstallTab(FVStoreState &state, FVTab &fresh, bool reuse) {
    int32_t slot = reuse ? 0 : state.tab_count;
    if (reuse) {
        fresh.id = state.tabs[0].id;
        FVStore::DropBackup(state.tabs[0]);
    } else {
        fresh.id = FVStore::NextTabId();
        ++state.tab_count;
    }
    state.tabs[slot].MoveFrom(fresh);
    state.active_tab_id = state.tabs[slot].id;
    return slot;
}

// ChangeTab runs |change| on the tab |id| under the lock and writes the session when it answers true; false
// for a missing tab.
template <typename Change> bool ChangeTab(const char *id, Change change) {
    FVStoreState &state = FVStore::State();
    VMutexLocker hold(&state.lock);
    int32_t slot = FVStore::FindTab(id);
    if (slot < 0)
        return false;
    if (!change(state.tabs[slot]))
        return false;
    FVStore::WriteSession();
    return true;
}

// BinaryRefusal is why a binary file's tab |tab| takes no change of its text or of how a save writes it.
const char *BinaryRefusal(const FVTab &tab) {
    return tab.undecodable ? kErrUndecodable : kErrBinary;
}

// SetWriteTarget sets the tab's |field| (its encoding or line ends, applied at the next save) to |value|; a
// change makes the tab dirty and is written to the session. False for a missing tab and a binary file's tab,
// with |error| (may be null) saying which.
bool SetWriteTarget(const char *id, int32_t FVTab::*field, int32_t value, VStringA *error) {
    FVStoreState &state = FVStore::State();
    VMutexLocker hold(&state.lock);
    FVClearError(error);
    int32_t slot = FindTabOrFail(id, error);
    if (slot < 0)
        return false;
    FVTab &tab = state.tabs[slot];
    // A binary file is only ever written with the bytes it was read with.
    if (tab.is_binary) {
        FVSetError(error, BinaryRefusal(tab));
        return false;
    }
    if (tab.*field != value) {
        tab.*field = value;
        FVStore::FollowSavedText(tab);
        FVStore::WriteSession();
    }
    return true;
}

// WriteDeniedText is the refusal of a save over a file this user may not write.
VStringA WriteDeniedText(int reason) {
    VStringA out = FVWithReason(kErrWriteDenied, reason);
    out += kErrSaveAsHint;
    return out;
}

// EncodingHoldsText tells whether |encoding| can write every character of |text|; when it cannot, |error|
// names how many it cannot and the first, since writing them as "?" would lose the user's text.
bool EncodingHoldsText(const VStringA &text, FVEncoding encoding, VStringA *error) {
    FVUnencodable found;
    if (FVFindUnencodable(text, encoding, &found))
        return true;
    FVSetError(error, FVUnencodableText(found, encoding).CStr());
    return false;
}

// FileBytes are the bytes a save writes: |data| and |length|, held by |owned| or by the tab itself.
struct FileBytes {
    VBuffer owned;
    const void *data = nullptr;
    int32_t length = 0;
};

// TabFileBytes makes the bytes a save of |tab| writes: a binary file's bytes as read, an encrypted document
// sealed anew, any other text encoded in its encoding and line ends. A UTF-8 text with LF line ends is
// already the file's bytes and is written from the tab, without a copy. False with |error| set.
bool TabFileBytes(const FVTab &tab, FileBytes *out, VStringA *error) {
    if (tab.is_binary) {
        out->data = tab.raw_bytes.Data();
        out->length = tab.raw_bytes.GetSize();
        return true;
    }
    if (!tab.is_encrypted && tab.encoding == kFVEncodingUtf8 && tab.eol == kFVEolLf && !HasCr(tab.content)) {
        out->data = tab.content.CStr();
        out->length = tab.content.GetLength();
        return true;
    }
    VBuffer *bytes = &out->owned;
    out->data = nullptr;
    if (tab.is_encrypted) {
        if (tab.is_locked || tab.password.IsEmpty())
            return FVFail(error, kErrEncryptedLocked);
        VStringA plain = FVApplyEol(tab.content.CStr(), tab.eol, tab.content.GetLength());
        // A conversion that failed for want of memory gives an empty text: never seal that over the document.
        if (plain.IsEmpty() && !tab.content.IsEmpty())
            return FVFail(error, kErrWriteFailed);
        bool sealed = FVEncryptDocument(plain.CStr(), plain.GetLength(), tab.password.CStr(), bytes, error);
        plain.Wipe();
        if (!sealed)
            return false;
    } else if (!EncodingHoldsText(tab.content, tab.encoding, error)) {
        return false;
    } else if (!FVEncodeTextInto(tab.content, tab.encoding, tab.eol, !tab.utf16_without_mark, bytes)) {
        // An encoding that failed for want of memory must not write an empty file over the old one.
        return FVFail(error, kErrWriteFailed);
    }
    out->data = bytes->Data();
    out->length = bytes->GetSize();
    return true;
}

// BytesSeen is what a comparison of a file's bytes with those the tab last read or wrote found.
enum BytesSeen {
    kBytesSame,   // the same bytes
    kBytesOther,  // other bytes
    kBytesUnread, // not compared: no digest known, or the file could not be read
};

// CompareBytesSeen reads the file |look| found at the name of |tab| and tells whether it holds the bytes the
// tab last read or wrote (FVStore::DiskBytesAre: compared with the text that stands for them where the tab
// holds it, else by their digest); when it does, the tab takes the file's facts anew (a touched file is no
// change) and |kept| (may be null) the bytes, so that a later comparison within the same save compares with
// them instead of hashing the file again. A file found to hold other bytes is remembered by its facts and not
// read again. Lock held.
BytesSeen CompareBytesSeen(FVTab &tab, FVNameLook *look, VBuffer *kept) {
    if (!tab.disk_sum_known || !look->facts.known)
        return kBytesUnread;
    if (FVSameDiskFacts(tab.disk_other, look->facts))
        return kBytesOther;
    const VStringA &target = look->kind == kFVNameLink ? look->linkTarget : tab.file_path;
    VBuffer bytes;
    FVDiskFacts read;
    if (!FVReadFileNoFollow(target.CStr(), kFVMaxWholeFileBytes, &bytes, &read))
        return kBytesUnread;
    if (!FVStore::DiskBytesAre(tab, bytes.Data(), bytes.GetSize())) {
        tab.disk_other = read;
        return kBytesOther;
    }
    tab.disk = read;
    tab.disk_racy = FVDiskFactsRacy(read);
    look->facts = read;
    if (kept)
        *kept = bytes;
    return kBytesSame;
}

// CopyDiskSeen copies what |from| knows of its file (facts, link, digest or the text standing for its bytes)
// into |to|.
void CopyDiskSeen(FVTab &to, const FVTab &from) {
    to.disk = from.disk;
    to.disk_link = from.disk_link;
    memcpy(to.disk_sum, from.disk_sum, sizeof to.disk_sum);
    to.disk_sum_known = from.disk_sum_known;
    to.disk_sum_made = from.disk_sum_made;
    to.disk_text = from.disk_text;
    to.disk_racy = from.disk_racy;
    to.disk_other = from.disk_other;
    to.disk_folder = from.disk_folder;
    to.disk_chain = from.disk_chain;
}

// NameReplaced tells whether the name of |tab|, as |look| found it, stands for something else than what the
// tab read: a link where the tab read the file itself, a link that leads elsewhere now or nowhere, a folder,
// a FIFO, a socket or a device. Such a name is never written through.
bool NameReplaced(const FVTab &tab, const FVNameLook &look) {
    switch (look.kind) {
    case kFVNameMissing:
    case kFVNameRegular:
        return false;
    case kFVNameLink:
        return tab.disk_link.IsEmpty() || !look.linkTarget.Equals(tab.disk_link) || !look.facts.known;
    case kFVNameFolder:
    case kFVNameSpecial:
    case kFVNameUnknown:
        break;
    }
    return true;
}

// WrittenPath is the file a save of |tab| writes: the path its link led to when the tab read it through one,
// else its own path.
const VStringA &WrittenPath(const FVTab &tab) {
    return tab.disk_link.IsEmpty() ? tab.file_path : tab.disk_link;
}

// FolderStand is where the folder of a tab's file is now, compared with the folder the tab read or wrote the
// file in.
enum FolderStand {
    kFolderAsRead,    // there, the one recorded (or nothing is known of the tab's file: a new name)
    kFolderReplaced,  // a folder is there, another one: renamed away and a link or folder put in its place
    kFolderReachable, // the path leads nowhere, but the recorded folder is there by its recorded real path
    kFolderGone,      // gone below a folder still as recorded: a save makes it again
    kFolderMoved,     // found under another name (|walk.movedTo|): never made again
    kFolderUndecided, // gone from a folder that cannot be listed: moved or deleted cannot be told, never made
    kFolderLost,      // gone, and a name on its way stands for something else, or it cannot be confirmed
};

// FolderLook is what a look at a tab's folder is for.
enum FolderLook {
    kFolderLookForSave,  // a save or what the person acts from: a gone folder is looked for afresh
    kFolderLookForCheck, // the page's regular check: the search for a gone folder whose parent keeps
                         // changing may answer from a listing a few seconds old (FVCheckFolderChain)
};

// StandOfFolder tells where the folder of |tab|'s file is (FolderStand), with the walk down its recorded
// chain in |walk| when the folder's path leads nowhere: only then are folders looked at by descriptors, so
// that an ordinary save does no path work beyond its one look at the folder. Nothing is made. |lookFor| says
// whether the look is a save's or a check's.
FolderStand StandOfFolder(const FVTab &tab, FVFolderWalk *walk, FolderLook lookFor = kFolderLookForSave) {
    *walk = FVFolderWalk();
    if (!tab.disk_folder.known) {
        // A tab that knows its file but not its folder (a session of an older build, the file gone too)
        // cannot tell its folder from one that took its name.
        return tab.disk.known || tab.disk_gone ? kFolderLost : kFolderAsRead;
    }
    // The folder is compared by its whole identity where the chain records it (its owner and birth time
    // too: a removed folder's inode goes to the next folder made, by any account).
    bool there = false;
    bool same = false;
    if (tab.disk_chain.count > 0) {
        FVFolderId now;
        there = FVFolderIdOfPath(VPathParent(WrittenPath(tab)).CStr(), &now);
        same = there && now.device == tab.disk_folder.device && now.inode == tab.disk_folder.inode &&
               FVSameFolderId(now, tab.disk_chain.ids[tab.disk_chain.count - 1]);
    } else {
        FVDiskFacts now;
        there = FVFolderFactsOf(WrittenPath(tab), &now);
        same = there && FVSameFile(now, tab.disk_folder);
    }
    if (there)
        return same ? kFolderAsRead : kFolderReplaced;
    if (lookFor == kFolderLookForCheck)
        FVCheckFolderChain(tab.disk_chain, walk);
    else
        FVWalkFolderChain(tab.disk_chain, false, walk);
    switch (walk->reach) {
    case kFVFolderThere:
    case kFVFolderMade:
        if (walk->folder >= 0)
            VOsClose(walk->folder);
        walk->folder = -1;
        return kFolderReachable;
    case kFVFolderMissing:
        return kFolderGone;
    case kFVFolderMoved:
        return kFolderMoved;
    case kFVFolderUndecided:
        return kFolderUndecided;
    case kFVFolderOther:
    case kFVFolderUnreached:
        break;
    }
    return kFolderLost;
}

// FolderOfTab is the folder of |tab|'s file as the tab knows it: its recorded real path, else the folder its
// path names.
VStringA FolderOfTab(const FVTab &tab) {
    return tab.disk_chain.path.IsEmpty() ? VPathParent(WrittenPath(tab)) : tab.disk_chain.path;
}

// FolderGoneText says, for a save refused because the folder of |tab|'s file is not where it was (|stand|,
// with |walk|), what became of it: "The file's folder <path> was moved to <path>", "... is gone: <path on
// its way> now stands for ...", "... cannot be made again", "... cannot be confirmed ...", then |tail|. The
// name on the way is looked at here for the words only.
VStringA FolderGoneText(const FVTab &tab, FolderStand stand, const FVFolderWalk &walk, const char *tail) {
    VStringA text(kErrFolderNow);
    text += FolderOfTab(tab);
    if (stand == kFolderMoved) {
        text += " was moved to ";
        text += walk.movedTo;
    } else if (stand == kFolderUndecided) {
        text += " is not there, and whether it was moved or deleted cannot be told: ";
        text += VPathWithoutTrailingSlashes(VPathParent(walk.at));
        text += " cannot be listed; nothing was made";
    } else if (!tab.disk_folder.known) {
        text += " cannot be confirmed: the file is gone and the folder it was read in was not recorded";
    } else if (walk.at.IsEmpty() || tab.disk_chain.count == 0) {
        text += " is gone and was not recorded so that it could be made again safely";
    } else {
        text += " is gone: ";
        FVNameLook look;
        FVLookAtName(walk.at.CStr(), &look);
        text += walk.at;
        if (walk.reach == kFVFolderUnreached) {
            text += look.kind == kFVNameMissing ? " cannot be made again" : " cannot be opened";
        } else {
            text += " now stands for ";
            text += look.kind == kFVNameFolder ? VStringA("another folder") : FVNameNowText(look);
        }
    }
    text += tail;
    return text;
}

// NameNowOfTab says what the name of |tab| stands for now, as |look| found it, in words true for a link the
// user opened: that link is "the same symbolic link", which now leads elsewhere or nowhere.
VStringA NameNowOfTab(const FVTab &tab, const FVNameLook &look) {
    if (look.kind != kFVNameLink || tab.disk_link.IsEmpty())
        return FVNameNowText(look);
    if (look.linkTarget.IsEmpty())
        return VStringA("the same symbolic link, which now leads nowhere");
    VStringA text("the same symbolic link, which now leads to ");
    text += look.linkTarget;
    return text;
}

// LookForReplacedFolder looks for the folder |tab|'s file was read in, where another folder (or a link) took
// its name (kFolderReplaced), as a moved folder is looked for: |walk| is kFVFolderMoved with |walk.movedTo|
// where it was found under another name. Nothing is made and no folder is left open. |lookFor| says whether
// the search may answer from a listing of a moment ago (a check) or lists afresh.
void LookForReplacedFolder(const FVTab &tab, FolderLook lookFor, FVFolderWalk *walk) {
    *walk = FVFolderWalk();
    if (tab.disk_chain.count == 0)
        return;
    if (lookFor == kFolderLookForCheck)
        FVCheckFolderChain(tab.disk_chain, walk);
    else
        FVWalkFolderChain(tab.disk_chain, false, walk);
    if (walk->folder >= 0)
        VOsClose(walk->folder);
    walk->folder = -1;
}

// ReplacedFolderText says what the folder of |tab|'s file, another one now (kFolderReplaced), stands for:
// where a folder stands at its name and the folder the file was read in was found under another name,
// "<folder> was moved to <path>; another folder stands at its name", so that the person learns where the
// file went; else "<folder> now stands for ..." (FVFolderNowText). The names are looked at here for the words
// only.
VStringA ReplacedFolderText(const FVTab &tab, FolderLook lookFor) {
    const VStringA folder = VPathWithoutTrailingSlashes(VPathParent(WrittenPath(tab)));
    FVNameLook look;
    FVLookAtName(folder.CStr(), &look);
    if (look.kind != kFVNameFolder)
        return FVFolderNowText(WrittenPath(tab));
    FVFolderWalk walk;
    LookForReplacedFolder(tab, lookFor, &walk);
    if (walk.reach != kFVFolderMoved)
        return FVFolderNowText(WrittenPath(tab));
    VStringA text(folder);
    text += " was moved to ";
    text += walk.movedTo;
    text += "; another folder stands at its name";
    return text;
}

// NameChangedText says what the name of |tab| (or its folder) stands for now, for a save refused because it
// is not what the tab read: "The file's name now stands for ..." or, with |folderReplaced| (the look that
// refused the save found another folder at the folder's name), "The file's folder ..." with what became of
// it (ReplacedFolderText), then |tail|.
VStringA NameChangedText(const FVTab &tab, const FVNameLook &look, bool folderReplaced, const char *tail) {
    VStringA text;
    if (folderReplaced) {
        text = kErrFolderNow;
        text += ReplacedFolderText(tab, kFolderLookForSave);
    } else {
        text = kErrNameNow;
        text += NameNowOfTab(tab, look);
    }
    text += tail;
    return text;
}

// DiskStand compares the file of |tab| with what the store knows of it from its last read or write and
// leaves in |look| what the name is now. A name that stands for something else than what the tab read is a
// change (NameReplaced); a file whose facts changed but whose bytes did not is none, and the tab takes its
// facts anew; so is a file whose facts are the same but were taken too close to its last write to tell
// (FVDiskFactsRacy), once its bytes are found unchanged. A file the tab knows no facts of counts as changed
// when it exists (nothing tells that it holds what the tab was read from) and as the same when it does not
// (a new file). |kept| (may be null) takes the bytes when they were read and found the same; |folder| and
// |walk| (may be null) take where the file's folder is (StandOfFolder, looked at as |lookFor| says). Lock
// held.
FVDiskChange DiskStand(FVTab &tab, FVNameLook *look, VBuffer *kept = nullptr, FolderStand *folder = nullptr,
                       FVFolderWalk *walk = nullptr, FolderLook lookFor = kFolderLookForSave) {
    FVLookAtName(tab.file_path.CStr(), look);
    FVFolderWalk ownWalk;
    const FolderStand stand = StandOfFolder(tab, walk ? walk : &ownWalk, lookFor);
    if (folder)
        *folder = stand;
    // A folder that took the name of the file's folder holds no file of the tab's, whatever stands there; a
    // folder that moved, or whose way is taken by something else, holds none where the tab's name has it.
    if (stand == kFolderReplaced || stand == kFolderMoved || stand == kFolderLost ||
        stand == kFolderUndecided)
        return kFVDiskChanged;
    if (look->kind == kFVNameMissing)
        return tab.disk.known ? kFVDiskDeleted : kFVDiskSame;
    if (NameReplaced(tab, *look) || !tab.disk.known)
        return kFVDiskChanged;
    // Facts taken too close to a write are backed by the bytes; a file that cannot be read is judged by its
    // facts alone.
    if (FVSameDiskFacts(tab.disk, look->facts))
        return tab.disk_racy && CompareBytesSeen(tab, look, kept) == kBytesOther ? kFVDiskChanged
                                                                                 : kFVDiskSame;
    return CompareBytesSeen(tab, look, kept) == kBytesSame ? kFVDiskSame : kFVDiskChanged;
}

// AddNoticePart appends |part| followed by |more| to the notice of a save, after "; " where it already says
// something.
void AddNoticePart(VStringA *notice, const char *part, const VStringA &more) {
    if (!notice->IsEmpty())
        *notice += "; ";
    *notice += part;
    *notice += more;
}

// MarkGone makes |tab| show its file as gone, as |how| says (FVTab::disk_gone): modified, so that its text
// goes to the hot backup and closing asks; a name found free (kFVGoneMissing) lets a later save write the
// file again, one that stands for something else (kFVGoneReplaced) does not. A tab whose text is no document
// (a big file's chunk, a locked encrypted document) is left as it is. Lock held.
void MarkGone(FVTab &tab, uint8_t how) {
    if (tab.disk_gone == how || tab.is_big_file || tab.is_locked)
        return;
    // A tab that never loaded its file and was not typed into holds no text to keep: made modified, its
    // save would write its empty text where the file was.
    if (!tab.held.IsEmpty() && !tab.is_dirty)
        return;
    tab.disk_gone = how;
    tab.is_dirty = 1;
    FVStore::WriteSession();
}

// NameTakenFrom tells whether the name of |tab|, in the folder the tab read its file in, now stands for
// something else than a file (|look|: a FIFO, a socket, a device, a folder) or is a link where the tab read
// its file through none: the tab then holds the last copy of its text, as when its file is deleted. A link
// the person opened the file through that leads elsewhere now is told as such but leaves the tab as it is,
// and a tab that never loaded its file's text holds nothing to keep.
bool NameTakenFrom(const FVTab &tab, const FVNameLook &look, FolderStand folder) {
    if (folder != kFolderAsRead || !tab.held.IsEmpty() || !NameReplaced(tab, look))
        return false;
    if (look.kind == kFVNameLink)
        return tab.disk_link.IsEmpty();
    return look.kind != kFVNameUnknown;
}

// LookForGoneFile compares the file of |tab| (which has a path) with what the store knows of it, as the
// page's regular check does (CheckDiskChange), and marks the tab (MarkGone) when its file is gone or its name
// taken (NameTakenFrom); |nameTaken| (may be null) is set for a tab that shows its name taken. Lock held.
FVDiskChange LookForGoneFile(FVTab &tab, bool *nameTaken) {
    if (nameTaken)
        *nameTaken = false;
    FVNameLook look;
    FolderStand folder = kFolderAsRead;
    const FVDiskChange stand = DiskStand(tab, &look, nullptr, &folder, nullptr, kFolderLookForCheck);
    if (look.kind == kFVNameMissing && stand != kFVDiskChanged) {
        MarkGone(tab, kFVGoneMissing);
        return kFVDiskDeleted;
    }
    if (stand == kFVDiskChanged && NameTakenFrom(tab, look, folder)) {
        MarkGone(tab, kFVGoneReplaced);
        if (nameTaken)
            *nameTaken = tab.disk_gone == kFVGoneReplaced;
    }
    if (look.kind == kFVNameUnknown || !tab.disk.known)
        return kFVDiskUnknown;
    return stand;
}

// FolderReached is a folder a save reached by its recorded chain: the walk (its descriptor kept open for the
// write) and the file's path in it, when that is not the tab's own path (empty otherwise).
struct FolderReached {
    FVFolderWalk walk;
    VStringA path;
};

// ReachFolder walks down the recorded chain of |tab|'s folder, whose path leads nowhere, making the missing
// folders below the last one still as recorded, and points |write| at the folder reached: its descriptor,
// and the file's name in it. False with |error| set when it cannot be reached (a folder that moved or is
// not as recorded meanwhile, or one that cannot be made); nothing is made then. Lock held.
bool ReachFolder(const FVTab &tab, FVDocumentWrite *write, FolderReached *reached, VStringA *error) {
    FVWalkFolderChain(tab.disk_chain, true, &reached->walk);
    const FVFolderWalk &walk = reached->walk;
    if (walk.reach != kFVFolderThere && walk.reach != kFVFolderMade) {
        const FolderStand stand = walk.reach == kFVFolderMoved       ? kFolderMoved
                                  : walk.reach == kFVFolderUndecided ? kFolderUndecided
                                                                     : kFolderLost;
        VStringA text = FolderGoneText(tab, stand, walk, kErrNameNowNotSaved);
        text += kErrSaveAsHint;
        return FVFail(error, text.CStr());
    }
    write->folderFd = walk.folder;
    // The folder reached is the one recorded, or one made just now: compared by the walk, not again.
    write->folder = FVDiskFacts();
    const VStringA target = VPathJoin(tab.disk_chain.path, VPathFileName(WrittenPath(tab)));
    if (!target.Equals(write->target)) {
        write->target = target;
        reached->path = target;
    }
    return true;
}

// RefuseReread fails with |text| followed by |tail|, the words of the act refused; null for a reload: the
// words of a reload refused and the way out, Save As.
bool RefuseReread(VStringA text, const char *tail, VStringA *error) {
    if (tail) {
        text += tail;
        return FVFail(error, text.CStr());
    }
    text += kErrNotReloaded;
    text += kErrSaveAsHint;
    return FVFail(error, text.CStr());
}

// ReachTabFile finds the file a reload of |tab| (or a read in another encoding) reads: only the file the tab
// read, by its name in the folder it read it in. That folder is opened and compared with the record (its
// whole identity where the chain records it) and the name is opened in it without following a link. Where the
// tab's name leads elsewhere now (its folder another one, moved or gone from a way that changed; its name a
// link that appeared or leads elsewhere, or a FIFO or device) nothing is read: the refusal says what the name
// stands for now and offers Save As. |*missing| is set when the name leads to no file at all ("File does not
// exist on disk", or a folder at the name: "The file's name now stands for a folder; not reloaded"). A tab
// that knows no folder of its file (a session of an older build) reads its path as before, its name still
// looked at first. |tail| (null: a reload's) ends the words of a refusal, for another act that reads the file
// so. Lock held.
bool ReachTabFile(const FVTab &tab, TabFileReach *reach, bool *missing, VStringA *error,
                  const char *tail = nullptr) {
    *missing = true;
    if (tab.file_path.IsEmpty())
        return FVFail(error, kErrNoFileOnDisk);
    *missing = false;
    FVNameLook look;
    FVLookAtName(tab.file_path.CStr(), &look);
    FVFolderWalk walk;
    const FolderStand stand = StandOfFolder(tab, &walk);
    if (stand == kFolderReplaced)
        return RefuseReread(NameChangedText(tab, look, true, ""), tail, error);
    if (stand == kFolderMoved || stand == kFolderUndecided || (stand == kFolderLost && tab.disk_folder.known))
        return RefuseReread(FolderGoneText(tab, stand, walk, ""), tail, error);
    if (look.kind == kFVNameMissing) {
        *missing = true;
        return FVFail(error, kErrNoFileOnDisk);
    }
    if (look.kind == kFVNameFolder) {
        *missing = true;
        return tail ? RefuseReread(NameChangedText(tab, look, false, ""), tail, error)
                    : FVFail(error, kErrNameIsFolder);
    }
    if (NameReplaced(tab, look))
        return RefuseReread(NameChangedText(tab, look, false, ""), tail, error);
    if (!tab.disk_folder.known) {
        reach->look = FVLookAtPath(tab.file_path.CStr());
        if (!IsExistingFile(reach->look)) {
            *missing = true;
            return FVFail(error, reach->look == kFVPathFolder ? kErrNameIsFolder : kErrNoFileOnDisk);
        }
        return true;
    }
    const FVFolderId *id = tab.disk_chain.count > 0 ? &tab.disk_chain.ids[tab.disk_chain.count - 1] : nullptr;
    const VStringA folder = VPathParent(WrittenPath(tab));
    if (g_fvBeforeReloadOpenForTest)
        g_fvBeforeReloadOpenForTest(folder.CStr());
    reach->folder = FVOpenRecordedFolder(folder.CStr(), tab.disk_folder, id);
    if (reach->folder < 0) {
        // The folder changed since the look above: told as a save tells it.
        VStringA text(kErrFolderNow);
        text += FVFolderNowText(WrittenPath(tab));
        return RefuseReread(text, tail, error);
    }
    return true;
}

// TabPathText is |head|, the path of |tab|'s file and |tail|: the words of a refusal that names the file.
VStringA TabPathText(const char *head, const FVTab &tab, const char *tail) {
    VStringA text(head);
    text += tab.file_path;
    text += tail;
    return text;
}

// HeldNothingWrittenText is the refusal of any save of |tab|, a tab that never loaded its file's text
// (FVTab::held) and was not typed into: it has nothing of its own to write, and the way to the file's text is
// to open it again.
VStringA HeldNothingWrittenText(const FVTab &tab) {
    return TabPathText(kErrHeldNothingWritten, tab, kErrHeldNothingWrittenTail);
}

// ReadTabFileNow reads the whole file at the name of |tab| as ReadTabFileBytes describes; with |recordedOnly|
// it refuses a file other than the one the tab recorded, without it it reads whatever regular file stands
// at the name in the recorded folder now (what a tab that never loaded its file would replace). Lock held.
bool ReadTabFileNow(const FVTab &tab, const char *tail, bool recordedOnly, VBuffer *bytes, FVDiskFacts *facts,
                    VStringA *error) {
    *facts = FVDiskFacts();
    TabFileReach reach;
    bool missing = false;
    if (!ReachTabFile(tab, &reach, &missing, error, tail))
        return false;
    VFile file;
    FVDiskFacts opened;
    const bool open = reach.folder >= 0
                          ? FVOpenRegularFileAt(&file, reach.folder, VPathFileName(WrittenPath(tab)).CStr(),
                                                &opened, nullptr)
                          : FVOpenRegularFileLooked(&file, tab.file_path.CStr(), reach.look, &opened);
    if (!open)
        return FVFail(error, kFVErrOpenForRead);
    // Another file renamed to the name since the tab read it is not the tab's: nothing of it is read.
    if (recordedOnly && tab.disk.known && !SameIdentity(tab.disk, opened)) {
        VStringA text(kErrNameNow);
        text += kErrAnotherFile;
        return RefuseReread(text, tail, error);
    }
    if (!FVStore::ReadOpenDocument(&file, opened.size, bytes, error))
        return false;
    *facts = opened;
    return true;
}

// KeepUnshownBytes keeps |bytes|, what the file |path| (with the facts |facts|) holds, read just now, before
// a write the user confirmed replaces that file with the text of a tab that never showed it (FVTab::held):
// the bytes go to a copy in the backup folder (FVKeepOutsideWrite), named in |*copy|, and |write| is pointed
// at exactly those bytes, so that a file changed after this read is not written over (the write refuses it as
// another program's change). |bytes| holds them for the write. False with |error| set to |refusal| and the
// reason when the copy cannot be made: nothing is written then. The one home of that keeping, for Overwrite
// and for Save As onto the tab's own file.
bool KeepUnshownBytes(const VStringA &path, const FVDiskFacts &facts, VBuffer *bytes, const VStringA &refusal,
                      FVDocumentWrite *write, VStringA *copy, VStringA *error) {
    const void *data = bytes->GetSize() > 0 ? static_cast<const void *>(bytes->Data()) : "";
    if (!FVKeepOutsideWrite(FVStore::State().backup_dir, path, data, bytes->GetSize(), copy))
        return FVFail(error, FVWithReason(refusal.CStr(), errno).CStr());
    write->expected = facts;
    write->expectedKind = kFVNameRegular;
    write->expectedText = VStringA();
    write->expectedSum = nullptr;
    write->expectedBytes = bytes->GetSize() > 0 ? bytes : nullptr;
    return true;
}

// KeepHeldFile keeps what the file at the name of |tab| holds now, before a save the user confirmed replaces
// it with the text of a tab that never showed it (FVTab::held), as KeepUnshownBytes describes. Nothing is
// kept where no file stands at the name. False with |error| set when the bytes cannot be read or kept:
// nothing is written then. Lock held.
bool KeepHeldFile(const FVTab &tab, const FVNameLook &look, FVDocumentWrite *write, VBuffer *bytes,
                  VStringA *copy, VStringA *error) {
    if (look.kind == kFVNameMissing)
        return true;
    const VStringA text = TabPathText(kErrHeldNotKept, tab, kErrHeldNotKeptTail);
    FVDiskFacts facts;
    errno = 0;
    if (!ReadTabFileNow(tab, nullptr, false, bytes, &facts, nullptr))
        return FVFail(error, FVWithReason(text.CStr(), errno != 0 ? errno : EIO).CStr());
    return KeepUnshownBytes(WrittenPath(tab), facts, bytes, text, write, copy, error);
}

// ActivateFileTab makes the tab of the file |path| (byte for byte) the active one, puts the path at the front
// of the recent list and writes the session; returns that tab's id, or empty when no tab holds that path.
// Lock held.
VStringA ActivateFileTab(const VStringA &path) {
    FVStoreState &state = FVStore::State();
    const int32_t open = FindFileTab(state, path);
    if (open < 0)
        return VStringA();
    state.active_tab_id = state.tabs[open].id;
    FVStore::AddRecent(path.CStr());
    FVStore::WriteSession();
    return state.tabs[open].id;
}

// OpenNewTab reads the file |path| as |request| says into |fresh| (a tab of nothing yet, or one that knows
// already the folder its file is read in) and installs it as a new tab in place of the pristine untitled one
// or after the others, active; the path goes to the front of the recent list and the session is written.
// Returns the tab's id, or empty with |error| set and the store as it was. |facts| (may be null) takes what
// the loader found. Lock held.
VStringA OpenNewTab(const VStringA &path, const FVLoadRequest &request, FVTab &fresh, FVLoadFacts *facts,
                    VStringA *error) {
    FVStoreState &state = FVStore::State();
    const bool reuse = CanReusePristine(state);
    if (!reuse && state.tab_count >= kFVMaxTabs) {
        FVSetError(error, kErrTooManyTabs);
        return VStringA();
    }
    fresh.title = VPathFileName(path);
    if (fresh.title.IsEmpty())
        fresh.title = kFileTitleFallback;
    fresh.file_path = path;
    FVLoadFacts found;
    const bool loaded = FVStore::LoadDocument(path, request, fresh, &found, error);
    if (facts)
        *facts = found;
    if (!loaded)
        return VStringA();
    if (found.kind != kFVDocumentEncrypted)
        fresh.lang_id = FVDetectLanguage(path.CStr(), fresh.content.CStr());
    fresh.is_dirty = 0;
    FVStore::NoteSavedText(fresh);
    fresh.is_pinned = 0;
    fresh.cursor_line = 1;
    fresh.cursor_col = 1;
    fresh.bookmark_count = 0;
    const int32_t slot = InstallTab(state, fresh, reuse);
    FVStore::AddRecent(path.CStr());
    FVStore::WriteSession();
    return state.tabs[slot].id;
}

} // namespace

void (*g_fvBeforeSaveWriteForTest)(const char *path) = nullptr;
void (*g_fvBeforeReloadOpenForTest)(const char *folder) = nullptr;

namespace FVStore {

VStringA NewTab(const char *title, const char *text, const char *langId) {
    FVStoreState &state = State();
    VMutexLocker hold(&state.lock);
    bool hasTitle = title && *title;
    bool hasText = text && *text;
    bool reuse = (hasTitle || hasText) && CanReusePristine(state);
    if (!reuse && state.tab_count >= kFVMaxTabs)
        return VStringA();
    FVTab fresh;
    fresh.title = hasTitle ? VStringA(title) : VStringA::FromUInt(state.untitled_seq++);
    fresh.encoding = EncodingOrUtf8(state.config.default_encoding.CStr());
    fresh.eol = FVEolFromName(state.config.default_eol.CStr());
    if (text)
        fresh.content = FVNormalizeEol(text, -1);
    fresh.lang_id =
        langId && *langId ? VStringA(langId) : FVDetectLanguage(fresh.title.CStr(), fresh.content.CStr());
    fresh.is_dirty = !fresh.content.IsEmpty();
    NoteSavedText(fresh);
    int32_t slot = InstallTab(state, fresh, reuse);
    WriteSession();
    return state.tabs[slot].id;
}

VStringA OpenFile(const char *path, VStringA *error) {
    VMutexLocker hold(&State().lock);
    return OpenFileLocked(path, error);
}

bool OpenFile(VStringA *outId, const char *path, VStringA *error) {
    VStringA id = OpenFile(path, error);
    if (outId)
        *outId = id;
    return !id.IsEmpty();
}

VStringA OpenFileLocked(const char *path, VStringA *error) {
    AssertLockHeld();
    FVClearError(error);
    if (!path || !*path) {
        FVSetError(error, kFVErrEmptyPath);
        return VStringA();
    }
    // A relative path names a file of the process's working folder; the tab, the session and the recent
    // list keep it absolute, so that a start from another folder finds the same file. A ".." after a linked
    // folder is taken from where the link leads, as the system opens it.
    int unresolved = 0;
    VStringA normal = FVAbsolutePath(path, nullptr, &unresolved);
    if (normal.IsEmpty() && unresolved != 0) {
        FVSetError(error, FVWithReason(kFVErrNoFile, unresolved).CStr());
        return VStringA();
    }
    // The one look at the path: it tells a missing file from one that cannot be opened, and the open below
    // takes it instead of looking again.
    const FVPathLook look = FVLookAtPath(normal.CStr());
    if (!IsExistingFile(look)) {
        FVSetError(error, kFVErrNoFile);
        return VStringA();
    }
    const VStringA open = ActivateFileTab(normal);
    if (!open.IsEmpty())
        return open;
    FVTab fresh;
    FVLoadRequest request;
    request.look = look;
    return OpenNewTab(normal, request, fresh, nullptr, error);
}

VStringA OpenFileInFolderLocked(const VStringA &path, int folder, const FVFolderChain &chain,
                                const FVDiskFacts &file, bool *other, VStringA *error) {
    AssertLockHeld();
    FVClearError(error);
    *other = false;
    const VStringA open = ActivateFileTab(path);
    if (!open.IsEmpty())
        return open;
    FVTab fresh;
    FVLoadRequest request;
    request.folder = folder;
    request.expected = file;
    if (!FVDiskFactsOfDescriptor(folder, &request.folderFacts)) {
        FVSetError(error, kFVErrOpenForRead);
        return VStringA();
    }
    // The tab knows the folder its file is read in from the walk that reached it: the loader keeps that
    // record as it is, and nothing is looked up by the path.
    fresh.disk_folder = request.folderFacts;
    if (chain.count > 0)
        fresh.disk_chain = chain;
    FVLoadFacts facts;
    const VStringA id = OpenNewTab(path, request, fresh, &facts, error);
    *other = facts.kind == kFVDocumentOther;
    return id;
}

bool SaveTab(const char *id, VStringA *error) {
    return SaveTab(id, error, nullptr);
}

bool SaveTab(const char *id, VStringA *error, FVSaveRoad *road) {
    return SaveTab(id, false, error, road, nullptr);
}

bool SaveTab(const char *id, bool overwrite, VStringA *error, FVSaveRoad *road, FVDiskChange *conflict) {
    FVStoreState &state = State();
    VMutexLocker hold(&state.lock);
    FVClearError(error);
    if (road)
        *road = kFVSaveNotWritten;
    if (conflict)
        *conflict = kFVDiskSame;
    int32_t slot = FindTabOrFail(id, error);
    if (slot < 0)
        return false;
    FVTab &tab = state.tabs[slot];
    if (tab.is_big_file || (tab.is_read_only && !tab.is_binary)) {
        FVSetError(error, tab.write_denied ? WriteDeniedText(kPermissionDenied).CStr() : kErrReadOnly);
        return false;
    }
    // A binary file is never saved over itself: its bytes are exactly what it holds already.
    if (tab.is_binary && tab.is_read_only) {
        FVSetError(error, tab.undecodable ? kErrUndecodable : kErrBinary);
        return false;
    }
    if (tab.file_path.IsEmpty()) {
        FVSetError(error, kErrNeedsPath);
        return false;
    }
    // A tab that never loaded its file's text and was not typed into has nothing to write: not even an
    // overwrite writes it (its empty text would replace a file it never showed).
    const bool held = !tab.held.IsEmpty();
    if (held && !tab.is_dirty)
        return FVFail(error, HeldNothingWrittenText(tab).CStr());
    // Another program's write is never replaced unasked, also when it came within the same second as the
    // read (the time is compared in nanoseconds, with the size and the file's identity, and the bytes where
    // the time cannot tell). A name that stands for something else than what the tab read is never written
    // through, not even when the user said to overwrite: Save As stays.
    FVNameLook look;
    VBuffer seen;
    FolderStand folderStand = kFolderAsRead;
    FVFolderWalk walk;
    const FVDiskChange stand = DiskStand(tab, &look, &seen, &folderStand, &walk);
    // A folder that moved, or whose way is taken by something else now, is never made again where the tab's
    // name has it: every save says so, the first after the change as every later one, also when the user
    // said to overwrite. No question of overwriting is asked: there is nothing to overwrite, Save As stays.
    if (folderStand == kFolderMoved || folderStand == kFolderLost || folderStand == kFolderUndecided) {
        VStringA text = FolderGoneText(tab, folderStand, walk, kErrNameNowNotSaved);
        text += kErrSaveAsHint;
        return FVFail(error, text.CStr());
    }
    if (overwrite && (NameReplaced(tab, look) || folderStand == kFolderReplaced)) {
        VStringA text = NameChangedText(tab, look, folderStand == kFolderReplaced, kErrNameNowNotWritten);
        text += kErrSaveAsHint;
        return FVFail(error, text.CStr());
    }
    // A tab typed into that never showed its file asks before it writes over whatever stands at its name,
    // also a file with the facts the session recorded: the user never saw what it holds.
    if (!overwrite && held && look.kind != kFVNameMissing) {
        if (conflict)
            *conflict = kFVDiskChanged;
        if (NameReplaced(tab, look) || folderStand == kFolderReplaced)
            return FVFail(
                error,
                NameChangedText(tab, look, folderStand == kFolderReplaced, kErrNameNowNotSaved).CStr());
        return FVFail(error, TabPathText(kErrHeldNotSaved, tab, kErrHeldNotSavedTail).CStr());
    }
    if (!overwrite) {
        if (stand == kFVDiskDeleted && tab.disk_gone != kFVGoneMissing) {
            MarkGone(tab, kFVGoneMissing);
            if (conflict)
                *conflict = kFVDiskDeleted;
            return FVFail(error, kErrDeletedOnDisk);
        }
        if (stand == kFVDiskChanged) {
            if (conflict)
                *conflict = kFVDiskChanged;
            if (NameTakenFrom(tab, look, folderStand))
                MarkGone(tab, kFVGoneReplaced);
            if (!NameReplaced(tab, look) && folderStand != kFolderReplaced)
                return FVFail(error, kErrChangedOnDisk);
            return FVFail(
                error,
                NameChangedText(tab, look, folderStand == kFolderReplaced, kErrNameNowNotSaved).CStr());
        }
    }
    FVDocumentWrite write;
    write.target = look.kind == kFVNameLink ? look.linkTarget : tab.file_path;
    write.expected = look.facts;
    // A link's look holds the facts of the file it leads to, when that is a regular file.
    write.expectedKind = look.kind != kFVNameLink ? look.kind
                         : look.facts.known       ? kFVNameRegular
                                                  : kFVNameUnknown;
    if (tab.disk_sum_known && FVSameDiskFacts(look.facts, tab.disk)) {
        // The bytes the tab knows are compared as it holds them: its text, else their digest.
        write.expectedText = tab.disk_text;
        write.expectedSum = tab.disk_sum_made ? tab.disk_sum : nullptr;
        if (seen.GetSize() == look.facts.size && seen.GetSize() > 0)
            write.expectedBytes = &seen;
    }
    write.keptFolder = state.backup_dir;
    // The file is written only into the folder the tab read it in (Save As writes through the folder taken
    // when its dialog answered, SaveTabAs).
    write.folder = tab.disk_folder;
    write.folderIdKnown = tab.disk_chain.count > 0;
    if (write.folderIdKnown)
        write.folderId = tab.disk_chain.ids[tab.disk_chain.count - 1];
    // A file made again at its name (deleted meanwhile) takes the permission bits it had.
    if (look.kind == kFVNameMissing && tab.disk.known)
        write.newFileMode = tab.disk.mode;

    FileBytes bytes;
    if (!TabFileBytes(tab, &bytes, error))
        return false;
    // What the file at the name of a tab that never showed it holds is kept before it is replaced.
    VBuffer heldBytes;
    VStringA heldCopy;
    if (held && !KeepHeldFile(tab, look, &write, &heldBytes, &heldCopy, error))
        return false;
    if (g_fvBeforeSaveWriteForTest)
        g_fvBeforeSaveWriteForTest(write.target.CStr());
    // A folder whose path leads nowhere is reached by its recorded chain, made again below the last folder
    // still as recorded; the file goes into that descriptor, never into a folder looked up by path again.
    FolderReached reached;
    if (folderStand == kFolderReachable || folderStand == kFolderGone) {
        if (!ReachFolder(tab, &write, &reached, error))
            return false;
    }
    const bool written = FVWriteDocument(bytes.data, bytes.length, &write, error);
    if (reached.walk.folder >= 0)
        VOsClose(reached.walk.folder);
    if (!written) {
        if (write.replaced) {
            // Another program wrote or replaced the file (or its folder) while this save was on its way: its
            // bytes stay.
            // A folder gone since the look above is told where it went, as the next save would tell it (Save
            // As offered, no question of overwriting).
            FVFolderWalk now;
            const FolderStand folderNow = write.folderMoved ? StandOfFolder(tab, &now) : kFolderAsRead;
            if (folderNow == kFolderMoved || folderNow == kFolderLost || folderNow == kFolderUndecided) {
                VStringA text = FolderGoneText(tab, folderNow, now, kErrNameNowNotSaved);
                text += kErrSaveAsHint;
                return FVFail(error, text.CStr());
            }
            if (conflict)
                *conflict = kFVDiskChanged;
            if (!write.folderMoved)
                return FVFail(error, kErrChangedOnDisk);
            VStringA text(kErrFolderNow);
            text += FVFolderNowText(write.target);
            text += kErrNameNowNotSaved;
            return FVFail(error, text.CStr());
        }
        if (write.denied && error)
            *error += kErrSaveAsHint;
        // Another program's file took the name as the save renamed (the write's words say so): the tab keeps
        // its record of the file it read, so that the next look sees the name changed, and its text, the last
        // copy of what it holds, is modified (a save of a clean tab too), so that it goes to the hot backup.
        if (write.takenAtName) {
            if (!tab.is_dirty) {
                tab.is_dirty = 1;
                WriteSession();
            }
            return false;
        }
        // What a failed write left in the file is this program's own: the next look must not take it for
        // another program's change, and the next save writes over it. Its facts come from the write, through
        // the folder it held (never from the path looked up again, which may lead elsewhere by now), and the
        // tab's folder stays the one recorded. Facts it could not take leave the file unknown: the next
        // save then asks.
        if (write.touched) {
            const FVDiskFacts folder = tab.disk_folder;
            const FVFolderChain chain = tab.disk_chain;
            FVStore::NoteFileSeen(tab, write.written, nullptr, 0, tab.disk_link, &folder);
            tab.disk_folder = folder;
            tab.disk_chain = chain;
        }
        return false;
    }
    if (road)
        *road = write.road;
    VStringA notice;
    if (reached.walk.reach == kFVFolderMade) {
        notice = kNoticeFolderMade;
        notice += reached.walk.at;
        notice += kNoticeFolderMadeTail;
    }
    if (write.outsideWrite)
        AddNoticePart(&notice, "", FVOutsideWriteNotice(write));
    if (!heldCopy.IsEmpty())
        AddNoticePart(&notice, kNoticeHeldKept, heldCopy);
    if (!notice.IsEmpty())
        FVSetError(error, notice.CStr());
    // The file now is where the recorded folder's real path has it: a tab whose name led there through a
    // link that is gone takes that path, the one the answer named.
    if (!reached.path.IsEmpty() && tab.disk_link.IsEmpty())
        tab.file_path = reached.path;
    tab.is_dirty = 0;
    tab.mixed_eol = 0;
    tab.write_denied = 0;
    tab.disk_gone = 0;
    // The facts are those of the file this save wrote, taken from its own descriptor: a write by another
    // program right after the save is a change the next look tells.
    // A folder made again is another folder than the one recorded, even where it took the old one's inode:
    // it is recorded anew, from the file just written.
    NoteFileSeen(tab, write.written, bytes.length > 0 ? bytes.data : "", bytes.length,
                 look.kind == kFVNameLink ? look.linkTarget : VStringA(),
                 reached.walk.reach == kFVFolderMade ? nullptr : &write.folderWritten);
    NoteSavedText(tab);
    tab.title = VPathFileName(tab.file_path);
    DropBackup(tab);
    VStringA path = tab.file_path;
    AddRecent(path.CStr());
    WriteSession();
    return true;
}

bool NeverReadFile(const char *id, VStringA *refusal) {
    FVStoreState &state = State();
    VMutexLocker hold(&state.lock);
    if (refusal)
        refusal->Release();
    const int32_t slot = FindTab(id);
    if (slot < 0 || state.tabs[slot].held.IsEmpty())
        return false;
    if (refusal && !state.tabs[slot].is_dirty)
        *refusal = HeldNothingWrittenText(state.tabs[slot]);
    return true;
}

bool DiskNameNow(const char *id, VStringA *text) {
    FVStoreState &state = State();
    VMutexLocker hold(&state.lock);
    int32_t slot = FindTab(id);
    if (slot < 0 || state.tabs[slot].file_path.IsEmpty())
        return false;
    // Words for the page's check or a refused save's answer, which looked a moment ago: a gone folder's
    // search answers from that look.
    FVFolderWalk walk;
    const FolderStand folder = StandOfFolder(state.tabs[slot], &walk, kFolderLookForCheck);
    if (folder == kFolderReplaced) {
        *text = "a name in another folder (";
        *text += ReplacedFolderText(state.tabs[slot], kFolderLookForCheck);
        *text += ")";
        return true;
    }
    // A folder that moved is told where it went, instead of the file being told deleted.
    if (folder == kFolderMoved || folder == kFolderLost || folder == kFolderUndecided) {
        VStringA words = FolderGoneText(state.tabs[slot], folder, walk, ")");
        *text = "a name in a folder that is not there (the";
        *text += VStringA(words.CStr() + 3, words.GetLength() - 3); // past "The"
        return true;
    }
    FVNameLook look;
    FVLookAtName(state.tabs[slot].file_path.CStr(), &look);
    if (look.kind == kFVNameMissing || !NameReplaced(state.tabs[slot], look))
        return false;
    *text = NameNowOfTab(state.tabs[slot], look);
    return true;
}

VStringA FolderNow(const char *id) {
    FVStoreState &state = State();
    VMutexLocker hold(&state.lock);
    const int32_t slot = FindTab(id);
    if (slot < 0 || state.tabs[slot].file_path.IsEmpty())
        return VStringA();
    const FVTab &tab = state.tabs[slot];
    FVFolderWalk walk;
    const FolderStand stand = StandOfFolder(tab, &walk);
    // A folder renamed away with another put in its place is looked for as a moved one is.
    if (stand == kFolderReplaced)
        LookForReplacedFolder(tab, kFolderLookForSave, &walk);
    if ((stand == kFolderMoved || stand == kFolderReplaced) && walk.reach == kFVFolderMoved)
        return walk.movedTo;
    return VPathParent(tab.file_path);
}

bool SaveTabAs(const char *id, const char *path, VStringA *error) {
    return SaveTabAs(id, path, error, nullptr);
}

namespace {

// The texts of a Save As refused because the chosen name changed since the dialog answered.
constexpr const char *kErrChosenName = "The name ";
constexpr const char *kErrChosenWasFree = " was free when it was chosen and now stands for ";
constexpr const char *kErrChosenChangedOnDisk = ", changed on disk by another program";
constexpr const char *kErrChosenFile = "The file ";
constexpr const char *kErrChosenAsked = " the dialog asked about replacing";

// ChosenNameChangedText says what the chosen name |path| (|choice|) stands for now, for a write refused
// because it is not what the dialog saw: a free name taken since, or the file asked about changed, replaced
// or gone. The name is looked at here for the words only.
VStringA ChosenNameChangedText(const FVSaveChoice &choice, const VStringA &path) {
    FVNameLook now;
    FVLookAtName(path.CStr(), &now);
    VStringA text;
    if (choice.kind == kFVNameMissing) {
        text = kErrChosenName;
        text += path;
        text += kErrChosenWasFree;
        text += FVNameNowText(now);
        text += kErrChosenChangedOnDisk;
    } else {
        text = kErrChosenFile;
        text += path;
        text += kErrChosenAsked;
        if (now.kind == kFVNameRegular && FVSameFile(now.facts, choice.file))
            text += " was changed on disk by another program since";
        else if (now.kind == kFVNameRegular)
            text += " was replaced on disk by another file since";
        else if (now.kind == kFVNameMissing)
            text += " is gone since";
        else {
            text += " now stands for ";
            text += FVNameNowText(now);
        }
    }
    text += kErrNameNowNotSaved;
    return text;
}

// ChoiceNeverShown tells whether the existing file |choice| took is one that |tab|, a tab that never loaded
// its file's text (FVTab::held), stands for without having shown what it holds: the file the tab recorded
// (its device and inode, wherever it is now: in its folder moved away, say), the file at the tab's recorded
// name in its recorded folder (that folder's identity, the same name), or the file the tab's own name leads
// to (the chosen name is the tab's). Decided from the records alone, the tab's and the one the choice took
// when the dialog answered; nothing is looked at again. Lock held.
bool ChoiceNeverShown(const FVTab &tab, const FVSaveChoice &choice) {
    if (tab.held.IsEmpty() || !choice.refusal.IsEmpty() || choice.kind != kFVNameRegular)
        return false;
    if (SameIdentity(choice.file, tab.disk) || choice.path.Equals(tab.file_path))
        return true;
    const FVFolderChain &recorded = tab.disk_chain;
    return choice.toMake.IsEmpty() && recorded.count > 0 && choice.folder.count > 0 &&
           FVSameFolderId(choice.folder.ids[choice.folder.count - 1], recorded.ids[recorded.count - 1]) &&
           choice.name.Equals(VPathFileName(WrittenPath(tab)));
}

// KeepChosenFile keeps what the existing file |choice| took holds, read now through its folder open as
// |folder|, before a Save As the user confirmed replaces it with the text of a tab that never showed it
// (ChoiceNeverShown), as KeepUnshownBytes describes; |path| names the file. A name that no longer stands for
// that file as the dialog saw it is refused as the write would refuse it. False with |error| set: nothing is
// written then. Lock held.
bool KeepChosenFile(const FVSaveChoice &choice, int folder, const VStringA &path, FVDocumentWrite *write,
                    VBuffer *bytes, VStringA *copy, VStringA *error) {
    VStringA text(kErrHeldNotKept);
    text += path;
    text += kErrHeldNotKeptTail;
    VFile file;
    FVDiskFacts opened;
    errno = 0;
    if (!FVOpenRegularFileAt(&file, folder, choice.name.CStr(), &opened, nullptr)) {
        if (errno == EACCES || errno == EPERM)
            return FVFail(error, FVWithReason(text.CStr(), errno).CStr());
        return FVFail(error, ChosenNameChangedText(choice, path).CStr());
    }
    if (!FVSameDiskFacts(opened, choice.file))
        return FVFail(error, ChosenNameChangedText(choice, path).CStr());
    errno = 0;
    if (!FVStore::ReadOpenDocument(&file, opened.size, bytes, nullptr))
        return FVFail(error, FVWithReason(text.CStr(), errno != 0 ? errno : EIO).CStr());
    return KeepUnshownBytes(path, opened, bytes, text, write, copy, error);
}

// WriteChoice writes |tab| (given the chosen path already) to the name |choice| took when the dialog
// answered: its folder reached by descriptors (FVReachSaveChoice), the file written into that folder through
// the one write road, and on success the tab takes the written file as its own (clean, its facts and folder,
// the backup dropped, the recent list and the session written). With |keepFirst| (ChoiceNeverShown) the file
// the choice took is kept in a copy first (KeepChosenFile), named in the notice in |error|. False with
// |error| set and the tab's text as it was. Lock held.
bool WriteChoice(FVTab &tab, const FVSaveChoice &choice, bool keepFirst, VStringA *error, FVSaveRoad *road) {
    FileBytes bytes;
    if (!TabFileBytes(tab, &bytes, error))
        return false;
    if (!choice.refusal.IsEmpty())
        return FVFail(error, choice.refusal.CStr());
    FVDocumentWrite write;
    // The file as the person named it (a chosen link: the file it led to then), for the words, the kept
    // copies and the tests' hooks; the write itself goes through the folder reached.
    write.target = choice.link.IsEmpty() ? choice.path : choice.link;
    write.expected = choice.file;
    write.expectedKind = choice.kind;
    write.keptFolder = State().backup_dir;
    FVSaveReach reach;
    // A name that stood for no regular file is refused by the write road in its own words, before any folder.
    if (choice.kind == kFVNameMissing || choice.kind == kFVNameRegular) {
        if (!FVReachSaveChoice(choice, &reach, error))
            return false;
        write.folderFd = reach.folder;
    }
    // What the file the tab never showed holds is kept before it is replaced.
    VBuffer keptBytes;
    VStringA keptCopy;
    if (keepFirst && choice.kind == kFVNameRegular &&
        !KeepChosenFile(choice, reach.folder, write.target, &write, &keptBytes, &keptCopy, error)) {
        VOsClose(reach.folder);
        return false;
    }
    const bool written = FVWriteDocument(bytes.data, bytes.length, &write, error);
    if (reach.folder >= 0)
        VOsClose(reach.folder);
    if (!written) {
        if (write.replaced)
            return FVFail(error, ChosenNameChangedText(choice, write.target).CStr());
        if (write.denied && error)
            *error += kErrSaveAsHint;
        return false;
    }
    if (road)
        *road = write.road;
    VStringA notice;
    if (write.outsideWrite)
        notice = FVOutsideWriteNotice(write);
    if (!keptCopy.IsEmpty())
        AddNoticePart(&notice, kNoticeHeldKept, keptCopy);
    if (!notice.IsEmpty())
        FVSetError(error, notice.CStr());
    tab.is_dirty = 0;
    tab.mixed_eol = 0;
    tab.write_denied = 0;
    tab.disk_gone = 0;
    // The folder written into is the tab's folder from now on: the one recorded when the dialog answered and
    // walked again, or the one made, recorded from its descriptor. Where neither is known (a folder made and
    // moved at once), the file is recorded from its name, compared with the file written.
    const FVFolderChain &chain = reach.made.IsEmpty() ? choice.folder : reach.chain;
    if (chain.count > 0 && write.folderWritten.known) {
        tab.disk_folder = write.folderWritten;
        tab.disk_chain = chain;
    }
    NoteFileSeen(tab, write.written, bytes.length > 0 ? bytes.data : "", bytes.length, choice.link,
                 &write.folderWritten);
    NoteSavedText(tab);
    tab.title = VPathFileName(tab.file_path);
    DropBackup(tab);
    VStringA path = tab.file_path;
    AddRecent(path.CStr());
    WriteSession();
    return true;
}

} // namespace

bool SaveTabAs(const char *id, const char *path, VStringA *error, FVSaveRoad *road) {
    FVClearError(error);
    if (road)
        *road = kFVSaveNotWritten;
    if (!path || !*path) {
        FVSetError(error, kErrEmptyTarget);
        return false;
    }
    FVSaveChoice choice;
    FVTakeSaveChoice(path, &choice);
    return SaveTabAs(id, choice, error, road);
}

bool SaveTabAs(const char *id, const FVSaveChoice &choice, VStringA *error, FVSaveRoad *road) {
    FVClearError(error);
    if (road)
        *road = kFVSaveNotWritten;
    if (choice.path.IsEmpty()) {
        FVSetError(error, choice.refusal.IsEmpty() ? kErrEmptyTarget : choice.refusal.CStr());
        return false;
    }
    FVStoreState &state = State();
    VMutexLocker hold(&state.lock);
    int32_t slot = FindTabOrFail(id, error);
    if (slot < 0)
        return false;
    FVTab &tab = state.tabs[slot];
    if (tab.is_big_file) {
        FVSetError(error, kErrReadOnly);
        return false;
    }
    // A tab that never loaded its file's text and was not typed into has no text of its own: nothing is
    // written anywhere.
    if (!tab.held.IsEmpty() && !tab.is_dirty)
        return FVFail(error, HeldNothingWrittenText(tab).CStr());
    // What the new name changes, put back when the write fails.
    const VStringA oldPath = tab.file_path;
    const VStringA oldTitle = tab.title;
    const VStringA oldLang = tab.lang_id;
    const uint8_t oldReadOnly = tab.is_read_only;
    const uint8_t oldWriteDenied = tab.write_denied;
    const uint8_t oldGone = tab.disk_gone;
    const VStringA oldHeld = tab.held;
    // The file the tab stands for but never showed is kept before the typed text replaces it (the question
    // before the replace said so); decided before the tab takes the new name.
    const bool keepFirst = ChoiceNeverShown(tab, choice);
    FVTab oldSeen;
    CopyDiskSeen(oldSeen, tab);
    // The new file is not the one the tab read: nothing is known of it yet.
    NoteFileSeen(tab, FVDiskFacts(), nullptr, 0, choice.link);
    tab.file_path = choice.path;
    tab.title = VPathFileName(choice.path);
    tab.lang_id = FVDetectLanguage(choice.path.CStr(), tab.content.CStr());
    tab.is_read_only = 0;
    tab.write_denied = 0;
    if (WriteChoice(tab, choice, keepFirst, error, road)) {
        // A binary file's copy holds its bytes unchanged; the tab stays as read-only as the file it shows.
        if (tab.is_binary)
            tab.is_read_only = 1;
        // The other tabs that held the file replaced, as the dialog saw it, no longer hold its bytes.
        FileOfName replaced;
        replaced.path = choice.link.IsEmpty() ? choice.path : choice.link;
        replaced.facts = choice.file;
        ForgetOtherTabsText(state, slot, replaced);
        return true;
    }
    tab.file_path = oldPath;
    tab.title = oldTitle;
    tab.lang_id = oldLang;
    tab.is_read_only = oldReadOnly;
    tab.write_denied = oldWriteDenied;
    CopyDiskSeen(tab, oldSeen);
    tab.disk_gone = oldGone;
    tab.held = oldHeld;
    return false;
}

bool NeverShownChoice(const char *id, const FVSaveChoice &choice) {
    FVStoreState &state = State();
    VMutexLocker hold(&state.lock);
    const int32_t slot = FindTab(id);
    return slot >= 0 && ChoiceNeverShown(state.tabs[slot], choice);
}

// UnsavedTabHolding finds a tab other than |id| that holds the file |chosen| with unsaved edits, and names it
// and the file as UnsavedTabOfFile does.
static bool UnsavedTabHolding(const char *id, const FileOfName &chosen, VStringA *otherId,
                              VStringA *otherTitle, VStringA *file) {
    FVStoreState &state = State();
    VMutexLocker hold(&state.lock);
    for (int32_t i = 0; i < state.tab_count; ++i) {
        const FVTab &tab = state.tabs[i];
        if (!tab.is_dirty || tab.file_path.IsEmpty() || (id && tab.id.Compare(id) == 0))
            continue;
        if (!HoldsFileOfName(tab, chosen))
            continue;
        if (otherId)
            *otherId = tab.id;
        if (otherTitle)
            *otherTitle = tab.title;
        if (file)
            *file = chosen.path;
        return true;
    }
    return false;
}

bool UnsavedTabOfFile(const char *id, const char *path, VStringA *otherId, VStringA *otherTitle,
                      VStringA *file) {
    if (!path || !*path)
        return false;
    return UnsavedTabHolding(id, LookUpFileOfName(FVAbsolutePath(path, nullptr)), otherId, otherTitle, file);
}

bool UnsavedTabOfFile(const char *id, const FVSaveChoice &choice, VStringA *otherId, VStringA *otherTitle,
                      VStringA *file) {
    if (choice.path.IsEmpty())
        return false;
    FileOfName chosen;
    chosen.path = FVSaveChoiceFile(choice);
    if (chosen.path.IsEmpty())
        chosen.path = choice.path;
    chosen.facts = choice.file;
    return UnsavedTabHolding(id, chosen, otherId, otherTitle, file);
}

int32_t SaveAllTabs(VStringA *error) {
    FVSaveAllResult result;
    SaveAllTabs(&result);
    FVClearError(error);
    if (error && !result.lastError.IsEmpty())
        *error = result.lastError;
    return result.saved;
}

void SaveAllTabs(FVSaveAllResult *result) {
    *result = FVSaveAllResult();
    FVStoreState &state = State();
    int32_t count = 0;
    {
        VMutexLocker hold(&state.lock);
        count = state.tab_count;
    }
    for (int32_t i = 0; i < count; ++i) {
        VStringA id;
        bool wanted = false;
        {
            VMutexLocker hold(&state.lock);
            if (i >= state.tab_count)
                continue;
            const FVTab &tab = state.tabs[i];
            id = tab.id;
            wanted = tab.is_dirty && !tab.file_path.IsEmpty();
        }
        if (!wanted)
            continue;
        VStringA error;
        FVDiskChange conflict = kFVDiskSame;
        if (SaveTab(id.CStr(), false, &error, nullptr, &conflict)) {
            ++result->saved;
            result->lastError.Empty();
            // A save that succeeded with a text has a notice for the user, as Save shows it.
            if (!error.IsEmpty()) {
                result->noticeIds[result->noticed] = id;
                result->notices[result->noticed] = error;
                ++result->noticed;
            }
            continue;
        }
        result->failedIds[result->failed] = id;
        result->failedErrors[result->failed] = error;
        result->failedConflicts[result->failed] = conflict;
        ++result->failed;
        result->lastError = error;
    }
}

bool ReloadAsks(const char *id, VStringA *copyPath) {
    FVStoreState &state = State();
    VMutexLocker hold(&state.lock);
    if (copyPath)
        copyPath->Release();
    int32_t slot = FindTab(id);
    if (slot < 0 || !HasUnsavedText(state.tabs[slot]))
        return false;
    // A reload that reads nothing (the name leads elsewhere now, or to no file) asks nothing: it is refused
    // in words at once.
    TabFileReach reach;
    bool missing = false;
    if (!ReachTabFile(state.tabs[slot], &reach, &missing, nullptr))
        return false;
    if (copyPath)
        *copyPath = ReloadCopyPath(state.tabs[slot]);
    return true;
}

bool ReloadTab(const char *id, VStringA *error) {
    FVStoreState &state = State();
    VMutexLocker hold(&state.lock);
    FVClearError(error);
    int32_t slot = FindTabOrFail(id, error);
    if (slot < 0)
        return false;
    FVTab &tab = state.tabs[slot];
    TabFileReach reach;
    bool missing = false;
    if (!ReachTabFile(tab, &reach, &missing, error))
        return false;
    // Unsaved text is kept under a name of its own, the one the question before the reload named; it is the
    // user's from then on and no later save, edit or close deletes it (only an encrypted save of the
    // document, and the bound on a document's reload copies once newer ones are made). Without that copy
    // nothing is reloaded. An encrypted document's plaintext never goes to disk (the question says no copy is
    // kept).
    VStringA kept = HasUnsavedText(tab) ? ReloadCopyPath(tab) : VStringA();
    if (!kept.IsEmpty()) {
        FVMakeDirs(state.backup_dir.CStr());
        if (!KeepReloadCopy(tab, kept)) {
            VStringA text(kErrReloadCopyFailed);
            text += kept;
            return FVFail(error, FVWithReason(text.CStr(), errno).CStr());
        }
    }
    if (!RereadTab(tab, kFVEncodingDetect, reach, error)) {
        if (!kept.IsEmpty() && !kept.Equals(tab.reload_kept))
            DropReloadCopy(kept);
        return false;
    }
    if (!kept.IsEmpty()) {
        tab.reload_kept = kept;
        BoundReloadCopies(tab.file_path, kept);
    }
    tab.disk_gone = 0;
    DropBackup(tab);
    WriteSession();
    return true;
}

bool ReinterpretEncoding(const char *id, const char *encodingName, VStringA *error) {
    FVStoreState &state = State();
    VMutexLocker hold(&state.lock);
    FVClearError(error);
    int32_t slot = FindTabOrFail(id, error);
    if (slot < 0)
        return false;
    FVTab &tab = state.tabs[slot];
    FVEncoding encoding = EncodingOrUtf8(encodingName);
    // Only the file the tab read is read again, as a reload reads it; a tab without a file, or whose file is
    // gone, only takes the encoding.
    TabFileReach reach;
    bool missing = false;
    if (!ReachTabFile(tab, &reach, &missing, error)) {
        if (!missing)
            return false;
        FVClearError(error);
        if (encoding != tab.encoding && !EncodingHoldsText(tab.content, encoding, error))
            return false;
        tab.encoding = encoding;
        tab.utf16_without_mark = 0;
        return true;
    }
    if (!RereadTab(tab, encoding, reach, error))
        return false;
    WriteSession();
    return true;
}

bool ConvertEncoding(const char *id, const char *encodingName) {
    return ConvertEncoding(id, encodingName, nullptr);
}

bool ConvertEncoding(const char *id, const char *encodingName, VStringA *error) {
    FVStoreState &state = State();
    VMutexLocker hold(&state.lock);
    FVClearError(error);
    int32_t slot = FindTabOrFail(id, error);
    if (slot < 0)
        return false;
    FVTab &tab = state.tabs[slot];
    const FVEncoding encoding = EncodingOrUtf8(encodingName);
    // A binary file is only ever written with the bytes it was read with.
    if (tab.is_binary) {
        FVSetError(error, BinaryRefusal(tab));
        return false;
    }
    if (encoding == tab.encoding)
        return true;
    // A conversion that would turn characters into "?" at the next save is refused now, the tab unchanged
    // (an encrypted document is written as UTF-8 whatever its encoding).
    if (!tab.is_encrypted && !EncodingHoldsText(tab.content, encoding, error))
        return false;
    tab.encoding = encoding;
    tab.utf16_without_mark = 0; // a converted text is written as its encoding is by default, UTF-16 marked
    FollowSavedText(tab);
    WriteSession();
    return true;
}

bool ConvertEol(const char *id, const char *eolName) {
    return ConvertEol(id, eolName, nullptr);
}

bool ConvertEol(const char *id, const char *eolName, VStringA *error) {
    return SetWriteTarget(id, &FVTab::eol, FVEolFromName(eolName), error);
}

int32_t EncodingsHoldingTab(const char *id, FVEncoding *out) {
    FVStoreState &state = State();
    VMutexLocker hold(&state.lock);
    int32_t slot = FindTab(id);
    if (slot < 0)
        return 0;
    const FVTab &tab = state.tabs[slot];
    // A binary file is written with its own bytes and an encrypted one as UTF-8: no choice to offer.
    if (tab.is_binary || tab.is_encrypted)
        return 0;
    FVUnencodable found;
    if (FVFindUnencodable(tab.content, tab.encoding, &found))
        return 0;
    return FVEncodingsHolding(tab.content, out);
}

bool EncodeForTab(const char *id, const VStringA &text, VBuffer *bytes) {
    FVStoreState &state = State();
    VMutexLocker hold(&state.lock);
    int32_t slot = FindTab(id);
    if (slot < 0)
        return false;
    const FVTab &tab = state.tabs[slot];
    if (tab.is_binary && text.Equals(tab.content)) {
        *bytes = tab.raw_bytes;
        return true;
    }
    return FVEncodeTextInto(text, tab.encoding, tab.eol, !tab.utf16_without_mark, bytes);
}

bool DecodeForTab(const char *id, const uint8_t *bytes, int32_t length, VStringA *text) {
    FVEncoding encoding = kFVEncodingUtf8;
    {
        FVStoreState &state = State();
        VMutexLocker hold(&state.lock);
        int32_t slot = FindTab(id);
        if (slot < 0)
            return false;
        encoding = state.tabs[slot].encoding;
    }
    VStringA decoded;
    // UTF-8 bytes are the text already: invalid ones stay, for the caller's check to refuse, rather than be
    // replaced without a word.
    if (encoding == kFVEncodingUtf8)
        decoded = VStringA(reinterpret_cast<const char *>(bytes), length);
    else if (!FVDecodeText(&decoded, bytes, length, encoding, nullptr, nullptr))
        return false;
    *text = HasCr(decoded) ? FVNormalizeEol(decoded.CStr(), decoded.GetLength()) : decoded;
    return true;
}

bool DiskText(const char *id, VStringA *text) {
    // Only the file the tab read is read, as a reload would read it: a name that leads elsewhere now gives
    // no text (nothing of another file goes to the page).
    VStringA path;
    TabFileReach reach;
    {
        FVStoreState &state = State();
        VMutexLocker hold(&state.lock);
        int32_t slot = FindTab(id);
        if (slot < 0)
            return false;
        const FVTab &tab = state.tabs[slot];
        if (tab.is_encrypted || tab.is_big_file || tab.is_binary)
            return false;
        bool missing = false;
        if (!ReachTabFile(tab, &reach, &missing, nullptr))
            return false;
        path = reach.folder >= 0 ? WrittenPath(tab) : tab.file_path;
    }
    FVReadScratch scratch;
    int32_t length = 0;
    const bool read = reach.folder >= 0
                          ? FVReadFileInFolderInto(reach.folder, VPathFileName(path).CStr(),
                                                   kFVDiskTextMaxBytes, &scratch, &length, nullptr)
                          : FVReadRegularFileInto(path.CStr(), kFVDiskTextMaxBytes, false, &scratch, &length);
    if (!read)
        return false;
    VStringA decoded;
    if (!DecodeForTab(id, scratch.data, length, &decoded))
        return false;
    if (!VUtf8IsValid(decoded.CStr(), static_cast<uint32_t>(decoded.GetLength())))
        return false;
    *text = decoded;
    return true;
}

bool ReadTabFileBytes(const FVTab &tab, const char *tail, VBuffer *bytes, FVDiskFacts *facts,
                      VStringA *error) {
    AssertLockHeldFor(tab);
    return ReadTabFileNow(tab, tail, true, bytes, facts, error);
}

FVDiskChange CheckDiskChange(const char *id) {
    return CheckDiskChange(id, nullptr);
}

FVDiskChange CheckDiskChange(const char *id, bool *nameTaken) {
    FVStoreState &state = State();
    VMutexLocker hold(&state.lock);
    int32_t slot = FindTab(id);
    if (slot < 0)
        return kFVDiskUnknown;
    FVTab &tab = state.tabs[slot];
    if (tab.file_path.IsEmpty())
        return kFVDiskUnknown;
    // The page asks every few seconds: a gone folder whose parent keeps changing is not looked for by a
    // listing of that parent on every check (a save looks again).
    return LookForGoneFile(tab, nameTaken);
}

void LookForGoneFiles() {
    FVStoreState &state = State();
    VMutexLocker hold(&state.lock);
    for (int32_t slot = 0; slot < state.tab_count; ++slot) {
        // Only a tab that shows a file it read holds its last copy: not a new name, nor one that never
        // loaded its file's text.
        FVTab &tab = state.tabs[slot];
        if (!tab.file_path.IsEmpty() && !tab.is_dirty && tab.disk.known && tab.held.IsEmpty())
            LookForGoneFile(tab, nullptr);
    }
}

bool UpdateContent(const char *id, const VStringA &text, int32_t cursorLine, int32_t cursorCol,
                   uint32_t *sum) {
    return ChangeTab(id, [&](FVTab &tab) {
        if (tab.is_read_only)
            return false;
        // Most texts from the page already have LF line ends; they are taken as they are, without a copy.
        VStringA normal = HasCr(text) ? FVNormalizeEol(text.CStr(), text.GetLength()) : text;
        if (!normal.Equals(tab.content)) {
            // An unlocked encrypted document's text exists in clear only in memory: the text it replaces is
            // zeroed, not just freed, and the new text is copied into the tab's own block.
            if (tab.is_encrypted) {
                tab.content.Wipe();
                tab.content.SetString(normal.CStr(), normal.GetLength());
            } else {
                tab.content = normal;
            }
            FollowSavedText(tab);
        }
        if (cursorLine > 0)
            tab.cursor_line = cursorLine;
        if (cursorCol > 0)
            tab.cursor_col = cursorCol;
        if (sum)
            *sum = ContentSum(tab.content);
        return true;
    });
}

uint32_t ContentSum(const VStringA &text) {
    return VCrc32c(text.CStr(), text.GetLength(), 0);
}

FVEditsResult ApplyEdits(const char *id, int64_t baseUnits, uint32_t baseSum, const FVTextEdit *edits,
                         int32_t count, int32_t cursorLine, int32_t cursorCol, uint32_t *sum) {
    FVStoreState &state = State();
    VMutexLocker hold(&state.lock);
    int32_t slot = FindTab(id);
    if (slot < 0 || count < 0 || (count > 0 && !edits))
        return kFVEditsRefused;
    FVTab &tab = state.tabs[slot];
    // A request without edits only tells where the caret is, which a read-only tab keeps too.
    if (tab.is_read_only && count > 0)
        return kFVEditsRefused;
    // An encrypted document's text is replaced whole (UpdateContent), so that no copy of it is left behind
    // by the splicing.
    if (tab.is_encrypted || ContentSum(tab.content) != baseSum)
        return kFVEditsStale;
    VStringA edited;
    FVEditsResult result = SpliceEdits(tab.content, baseUnits, edits, count, &edited);
    if (result != kFVEditsApplied)
        return result;
    if (HasCr(edited)) {
        // A text with a CR is never empty once normalised: an empty result is a failed allocation.
        VStringA normalized = FVNormalizeEol(edited.CStr(), edited.GetLength());
        if (normalized.IsEmpty())
            return kFVEditsNoMemory;
        edited = normalized;
    }
    if (count > 0 && !edited.Equals(tab.content)) {
        tab.content = edited;
        FollowSavedText(tab);
    }
    if (cursorLine > 0)
        tab.cursor_line = cursorLine;
    if (cursorCol > 0)
        tab.cursor_col = cursorCol;
    if (sum)
        *sum = ContentSum(tab.content);
    WriteSession();
    return kFVEditsApplied;
}

bool ActivateTab(const char *id) {
    return ChangeTab(id, [](FVTab &tab) {
        State().active_tab_id = tab.id;
        return true;
    });
}

bool TogglePinTab(const char *id) {
    return ChangeTab(id, [](FVTab &tab) {
        tab.is_pinned = !tab.is_pinned;
        return true;
    });
}

bool ToggleReadOnlyTab(const char *id) {
    return ToggleReadOnlyTab(id, nullptr);
}

bool ToggleReadOnlyTab(const char *id, VStringA *error) {
    FVClearError(error);
    bool found = false;
    const bool ok = ChangeTab(id, [&](FVTab &tab) {
        found = true;
        // A binary file stays read-only: an edit of its text could not be saved without rewriting other
        // bytes.
        if (tab.is_binary) {
            FVSetError(error, BinaryRefusal(tab));
            return false;
        }
        tab.is_read_only = !tab.is_read_only;
        return true;
    });
    if (!found)
        FVSetError(error, kErrTabNotFound);
    return ok;
}

int32_t ReadOnlyTabFiles(VStringA *paths, FVDiskFacts *facts) {
    FVStoreState &state = State();
    VMutexLocker hold(&state.lock);
    int32_t count = 0;
    for (int32_t i = 0; i < state.tab_count && count < kFVMaxTabs; ++i) {
        const FVTab &tab = state.tabs[i];
        // A tab opened read-only because its file cannot be written or is binary is not the person's mark:
        // Replace in Files leaves such a file for that reason, said as it is.
        if (!tab.is_read_only || tab.write_denied || tab.is_binary || tab.file_path.IsEmpty())
            continue;
        paths[count] = tab.file_path;
        facts[count] = tab.disk;
        ++count;
    }
    return count;
}

bool SetTabLanguage(const char *id, const char *langId) {
    if (!langId || !*langId)
        return false;
    return ChangeTab(id, [&](FVTab &tab) {
        tab.lang_id = langId;
        return true;
    });
}

bool CloseTab(const char *id) {
    FVStoreState &state = State();
    VMutexLocker hold(&state.lock);
    int32_t slot = FindTab(id);
    if (slot < 0)
        return false;
    FVTab &tab = state.tabs[slot];
    bool wasActive = state.active_tab_id.Equals(tab.id);
    DropBackup(tab);
    WipeSecrets(tab);
    RemoveSlot(state, slot);
    if (state.tab_count == 0) {
        InstallFreshUntitledTab();
    } else if (wasActive) {
        int32_t next = slot < state.tab_count ? slot : state.tab_count - 1;
        state.active_tab_id = state.tabs[next].id;
    }
    WriteSession();
    return true;
}

bool CloseOtherTabs(const char *id) {
    FVStoreState &state = State();
    VMutexLocker hold(&state.lock);
    int32_t keep = FindTab(id);
    if (keep < 0)
        return false;
    int32_t kept = 0;
    for (int32_t i = 0; i < state.tab_count; ++i) {
        FVTab &tab = state.tabs[i];
        if (i != keep && !tab.is_pinned) {
            DropBackup(tab);
            WipeSecrets(tab);
            continue;
        }
        if (kept != i)
            state.tabs[kept].CopyFrom(tab);
        ++kept;
    }
    for (int32_t i = kept; i < state.tab_count; ++i)
        state.tabs[i].Reset();
    state.tab_count = kept;
    state.active_tab_id = id;
    WriteSession();
    return true;
}

bool CloseAllTabs() {
    FVStoreState &state = State();
    VMutexLocker hold(&state.lock);
    for (int32_t i = 0; i < state.tab_count; ++i) {
        DropBackup(state.tabs[i]);
        WipeSecrets(state.tabs[i]);
    }
    state.untitled_seq = kFVUntitledSeqStart;
    InstallFreshUntitledTab();
    WriteSession();
    return true;
}

} // namespace FVStore
