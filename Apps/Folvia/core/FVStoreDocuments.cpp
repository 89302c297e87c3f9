// The store operations on documents: new untitled tabs, opening files (ordinary, big or encrypted), saving,
// saving under a new name, saving all, re-reading from disk, changing the target encoding or line ends,
// taking new text from the page, activating, pinning, read-only, language, and the three ways of closing.
//
// A tab is built as a fresh record off to the side and installed into its slot only when everything it needs
// has succeeded, so that every failure leaves the store as it was. Texts enter a tab with LF line ends; the
// tab's encoding and line ends are applied only when it is written.
#include <cstring>

#include "Apps/Folvia/core/FVErrorText.h"

#include "Apps/Folvia/core/FVEncoding.h"
#include "Apps/Folvia/core/FVEncryptedDocument.h"
#include "Apps/Folvia/core/FVEol.h"
#include "Apps/Folvia/core/FVLanguage.h"
#include "Apps/Folvia/core/FVRegularFile.h"
#include "Apps/Folvia/core/FVStore.h"
#include "Apps/Folvia/core/FVStoreBigFile.h"
#include "Apps/Folvia/core/FVStoreLoad.h"
#include "Apps/Folvia/core/FVStoreRecent.h"
#include "Apps/Folvia/core/FVStoreSession.h"
#include "Apps/Folvia/core/FVStoreWorkspace.h"
#include "velora/VClasses/Base/VFile.h"
#include "velora/VClasses/Base/VPath.h"
#include "velora/VClasses/Base/VSmallFile.h"
#include "velora/VClasses/Crypto/Symmetric/VChecksum.h"

namespace {

// The error texts of this file.
constexpr const char *kErrEmptyPath = "Empty file path";
constexpr const char *kErrNoFile = "File does not exist";
constexpr const char *kErrNoFileOnDisk = "File does not exist on disk";
constexpr const char *kErrTooManyTabs = "Maximum number of open tabs reached";
constexpr const char *kErrTabNotFound = "Tab not found";
constexpr const char *kErrReadOnly = "Tab is read-only";
constexpr const char *kErrNeedsPath = "NEEDS_PATH";
constexpr const char *kErrEncryptedLocked = "加密文档尚未解锁，无法保存";
constexpr const char *kErrWriteFailed = "Failed to write file atomically";
constexpr const char *kErrEmptyTarget = "Empty target path";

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

// IsExistingFile tells whether |path| exists and is not a folder.
bool IsExistingFile(const VStringA &path) {
    return !path.IsEmpty() && VPathExists(path) && !VIsDirectory(path);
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

// SpliceEdits writes |base| with the edits applied into |*out|: kFVEditsStale when |base| is not
// |baseUnits| UTF-16 units long, kFVEditsRefused for edits out of order, overlapping, beyond the text or
// splitting a character.
FVStore::FVEditsResult SpliceEdits(const VStringA &base, int64_t baseUnits, const FVStore::FVTextEdit *edits,
                                   int32_t count, VStringA *out) {
    int64_t end = 0;
    int64_t endUnit = 0;
    if (!UnitsToBytes(base, baseUnits, &end, &endUnit) || end != base.GetLength())
        return FVStore::kFVEditsStale;
    int64_t at = 0;
    int64_t unit = 0;
    int64_t copied = 0;
    VStringA result;
    for (int32_t i = 0; i < count; ++i) {
        const FVStore::FVTextEdit &edit = edits[i];
        if (edit.from < unit || edit.to < edit.from || edit.to > baseUnits)
            return FVStore::kFVEditsRefused;
        if (!UnitsToBytes(base, edit.from, &at, &unit))
            return FVStore::kFVEditsRefused;
        result.Append(base.CStr() + copied, static_cast<int>(at - copied));
        result.Append(edit.text.CStr(), edit.text.GetLength());
        if (!UnitsToBytes(base, edit.to, &at, &unit))
            return FVStore::kFVEditsRefused;
        copied = at;
    }
    result.Append(base.CStr() + copied, static_cast<int>(base.GetLength() - copied));
    *out = result;
    return FVStore::kFVEditsApplied;
}

// RereadTab reads the existing file of |tab| anew into it and clears dirty; on failure the tab is left as it
// was and |error| set. An encrypted file (or tab) goes back to the locked state a fresh open gives, since
// ciphertext never becomes text; a big-file tab re-reads the chunk it shows; any other file is read whole.
// With |encoding| at -1 the text is decoded with detection and the tab takes the encoding and line ends
// found; otherwise it is decoded in |encoding|, which the tab takes, and keeps its line ends.
bool RereadTab(FVTab &tab, FVEncoding encoding, VStringA *error) {
    FVTab updated;
    updated.CopyFrom(tab);
    FVLoadRequest request;
    request.mode = tab.is_big_file ? kFVLoadChunk : kFVLoadWhole;
    request.encoding = encoding;
    request.chunkOffset = tab.big_chunk_offset;
    request.chunkLength = tab.big_chunk_len;
    // Ciphertext never becomes text: an encrypted tab goes back to the locked state without reading.
    if (tab.is_encrypted)
        FVStore::MakeLockedEncrypted(updated);
    else if (!FVStore::LoadDocument(tab.file_path, request, updated, nullptr, error))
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

// SetWriteTarget sets the tab's |field| (its encoding or line ends, applied at the next save) to |value|; a
// change makes the tab dirty and is written to the session. False for a missing tab.
bool SetWriteTarget(const char *id, int32_t FVTab::*field, int32_t value) {
    FVStoreState &state = FVStore::State();
    VMutexLocker hold(&state.lock);
    int32_t slot = FVStore::FindTab(id);
    if (slot < 0)
        return false;
    FVTab &tab = state.tabs[slot];
    if (tab.*field != value) {
        tab.*field = value;
        tab.is_dirty = 1;
        FVStore::WriteSession();
    }
    return true;
}

} // namespace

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
    FVStoreState &state = State();
    VMutexLocker hold(&state.lock);
    FVClearError(error);
    if (!path || !*path) {
        FVSetError(error, kErrEmptyPath);
        return VStringA();
    }
    VStringA normal = VPathNormalize(path);
    if (!IsExistingFile(normal)) {
        FVSetError(error, kErrNoFile);
        return VStringA();
    }
    int32_t open = FindFileTab(state, normal);
    if (open >= 0) {
        state.active_tab_id = state.tabs[open].id;
        AddRecent(normal.CStr());
        WriteSession();
        return state.tabs[open].id;
    }
    bool reuse = CanReusePristine(state);
    if (!reuse && state.tab_count >= kFVMaxTabs) {
        FVSetError(error, kErrTooManyTabs);
        return VStringA();
    }
    FVTab fresh;
    fresh.title = VPathFileName(normal);
    if (fresh.title.IsEmpty())
        fresh.title = kFileTitleFallback;
    fresh.file_path = normal;
    FVLoadFacts facts;
    if (!LoadDocument(normal, FVLoadRequest(), fresh, &facts, error))
        return VStringA();
    if (facts.kind != kFVDocumentEncrypted)
        fresh.lang_id = FVDetectLanguage(normal.CStr(), fresh.content.CStr());
    fresh.is_dirty = 0;
    fresh.is_pinned = 0;
    fresh.cursor_line = 1;
    fresh.cursor_col = 1;
    fresh.bookmark_count = 0;
    int32_t slot = InstallTab(state, fresh, reuse);
    AddRecent(normal.CStr());
    WriteSession();
    return state.tabs[slot].id;
}

bool SaveTab(const char *id, VStringA *error) {
    FVStoreState &state = State();
    VMutexLocker hold(&state.lock);
    FVClearError(error);
    int32_t slot = FindTabOrFail(id, error);
    if (slot < 0)
        return false;
    FVTab &tab = state.tabs[slot];
    if (tab.is_read_only || tab.is_big_file) {
        FVSetError(error, kErrReadOnly);
        return false;
    }
    if (tab.file_path.IsEmpty()) {
        FVSetError(error, kErrNeedsPath);
        return false;
    }
    VStringA parent = VPathParent(tab.file_path);
    if (!parent.IsEmpty())
        FVMakeDirs(parent.CStr());

    // A UTF-8 text with LF line ends is already the file's bytes: it is written as it is, without a copy.
    bool plainUtf8 =
        !tab.is_encrypted && tab.encoding == kFVEncodingUtf8 && tab.eol == kFVEolLf && !HasCr(tab.content);
    VBuffer bytes;
    if (tab.is_encrypted) {
        if (tab.is_locked || tab.password.IsEmpty()) {
            FVSetError(error, kErrEncryptedLocked);
            return false;
        }
        VStringA plain = FVApplyEol(tab.content.CStr(), tab.eol, tab.content.GetLength());
        // A conversion that failed for want of memory gives an empty text: never seal that over the document.
        if (plain.IsEmpty() && !tab.content.IsEmpty()) {
            FVSetError(error, kErrWriteFailed);
            return false;
        }
        bool sealed = FVEncryptDocument(plain.CStr(), plain.GetLength(), tab.password.CStr(), &bytes, error);
        plain.Wipe();
        if (!sealed)
            return false;
    } else if (!plainUtf8 && !FVEncodeTextInto(tab.content, tab.encoding, tab.eol, &bytes)) {
        // An encoding that failed for want of memory must not write an empty file over the old one.
        FVSetError(error, kErrWriteFailed);
        return false;
    }
    bool written =
        plainUtf8 ? VWriteStringAtomic(tab.file_path, tab.content) : VWriteBufferAtomic(tab.file_path, bytes);
    if (!written) {
        FVSetError(error, kErrWriteFailed);
        return false;
    }
    tab.is_dirty = 0;
    tab.title = VPathFileName(tab.file_path);
    DropBackup(tab);
    VStringA path = tab.file_path;
    AddRecent(path.CStr());
    WriteSession();
    return true;
}

bool SaveTabAs(const char *id, const char *path, VStringA *error) {
    FVClearError(error);
    if (!path || !*path) {
        FVSetError(error, kErrEmptyTarget);
        return false;
    }
    FVStoreState &state = State();
    VStringA tabId(id ? id : "");
    // The four fields the new name changes, put back when the save fails.
    VStringA oldPath, oldTitle, oldLang;
    uint8_t oldReadOnly = 0;
    VStringA target = VPathNormalize(path);
    {
        VMutexLocker hold(&state.lock);
        int32_t slot = FindTabOrFail(id, error);
        if (slot < 0)
            return false;
        FVTab &tab = state.tabs[slot];
        if (tab.is_big_file) {
            FVSetError(error, kErrReadOnly);
            return false;
        }
        oldPath = tab.file_path;
        oldTitle = tab.title;
        oldLang = tab.lang_id;
        oldReadOnly = tab.is_read_only;
        tab.file_path = target;
        tab.title = VPathFileName(target);
        tab.lang_id = FVDetectLanguage(target.CStr(), tab.content.CStr());
        tab.is_read_only = 0;
    }
    if (SaveTab(tabId.CStr(), error))
        return true;
    VMutexLocker hold(&state.lock);
    int32_t slot = FindTab(tabId.CStr());
    if (slot >= 0 && state.tabs[slot].file_path.Equals(target)) {
        FVTab &tab = state.tabs[slot];
        tab.file_path = oldPath;
        tab.title = oldTitle;
        tab.lang_id = oldLang;
        tab.is_read_only = oldReadOnly;
    }
    return false;
}

int32_t SaveAllTabs(VStringA *error) {
    FVClearError(error);
    FVStoreState &state = State();
    int32_t count = 0;
    {
        VMutexLocker hold(&state.lock);
        count = state.tab_count;
    }
    int32_t saved = 0;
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
        if (wanted && SaveTab(id.CStr(), error))
            ++saved;
    }
    return saved;
}

bool ReloadTab(const char *id, VStringA *error) {
    FVStoreState &state = State();
    VMutexLocker hold(&state.lock);
    FVClearError(error);
    int32_t slot = FindTabOrFail(id, error);
    if (slot < 0)
        return false;
    FVTab &tab = state.tabs[slot];
    if (!IsExistingFile(tab.file_path)) {
        FVSetError(error, kErrNoFileOnDisk);
        return false;
    }
    if (!RereadTab(tab, kFVEncodingDetect, error))
        return false;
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
    if (!IsExistingFile(tab.file_path)) {
        tab.encoding = encoding;
        return true;
    }
    if (!RereadTab(tab, encoding, error))
        return false;
    WriteSession();
    return true;
}

bool ConvertEncoding(const char *id, const char *encodingName) {
    return SetWriteTarget(id, &FVTab::encoding, EncodingOrUtf8(encodingName));
}

bool ConvertEol(const char *id, const char *eolName) {
    return SetWriteTarget(id, &FVTab::eol, FVEolFromName(eolName));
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
            tab.is_dirty = 1;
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
    if (tab.is_read_only)
        return kFVEditsRefused;
    // An encrypted document's text is replaced whole (UpdateContent), so that no copy of it is left behind
    // by the splicing.
    if (tab.is_encrypted || ContentSum(tab.content) != baseSum)
        return kFVEditsStale;
    VStringA edited;
    FVEditsResult result = SpliceEdits(tab.content, baseUnits, edits, count, &edited);
    if (result != kFVEditsApplied)
        return result;
    if (HasCr(edited))
        edited = FVNormalizeEol(edited.CStr(), edited.GetLength());
    if (count > 0 && !edited.Equals(tab.content)) {
        tab.content = edited;
        tab.is_dirty = 1;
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
    return ChangeTab(id, [](FVTab &tab) {
        tab.is_read_only = !tab.is_read_only;
        return true;
    });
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
