// The records of the editor's document store and the one process-wide state that holds them.
//
// The store is a set of free functions (namespace FVStore, spread over several FVStore*.cpp files) working on
// one FVStoreState reached through FVStore::State(). This header holds that state's record types: an open
// document (FVTab), the settings (FVConfig), a macro (FVMacro with its FVMacroStep list), the named limits
// and defaults, and the small setting clamps that loading and saving the settings share. Every field of
// FVStoreState is guarded by its |lock|; callers hold it while they read or write any record here.
#pragma once

#include <cstdint>

#include "Apps/Folvia/core/FVFolderChain.h"
#include "Apps/Folvia/core/FVRegularFile.h"
#include "Apps/Folvia/core/FVTextStats.h"
#include "velora/VClasses/Base/VAssert.h"
#include "velora/VClasses/Base/VBuffer.h"
#include "velora/VClasses/Base/VRecursiveMutex.h"
#include "velora/VClasses/Base/VStringA.h"

// Limits of the store.
constexpr int kFVMaxTabs = 48;          // open documents at once
constexpr int kFVMaxMacros = 32;        // macro slots, the built-ins included
constexpr int kFVBuiltinMacroCount = 3; // the first macro slots hold the built-in macros
constexpr int kFVMaxMacroSteps = 16;    // steps kept per macro
constexpr int kFVMaxRecent = 32;        // entries of the recent-files list
constexpr int kFVMaxBookmarks = 128;    // bookmarked lines per document

// Sequence starts: the first id made in a process is tab_1001, the first untitled title "1", the first user
// macro macro_user_101.
constexpr uint32_t kFVTabSeqStart = 1000;
constexpr uint32_t kFVUntitledSeqStart = 1;
constexpr uint32_t kFVMacroSeqStart = 100;

// File sizes the store acts on.
constexpr int64_t kFVBigFileThreshold = 4194304; // larger files open as a big-file tab, one chunk at a time
constexpr int32_t kFVBigFileFirstChunk = 262144; // bytes of the first chunk of a big file
constexpr int32_t kFVLargePayloadBytes = 524288; // longer texts get no outline, folds or highlighting

// Setting bounds and defaults.
constexpr int32_t kFVFontSizeMin = 10;
constexpr int32_t kFVFontSizeMax = 28;
constexpr int32_t kFVFontSizeDefault = 14;
constexpr int32_t kFVTabSizeMin = 1;
constexpr int32_t kFVTabSizeMax = 16;
constexpr int32_t kFVTabSizeDefault = 4;

// What FVTab::disk_gone says of the tab's name: it stands for the file as read (or no look said otherwise),
// it was found free, or something else stands there now.
constexpr uint8_t kFVGoneNot = 0;
constexpr uint8_t kFVGoneMissing = 1;
constexpr uint8_t kFVGoneReplaced = 2;

// FVSavedText identifies the text a tab's file holds as the store last read or wrote it (for an untitled tab:
// the empty text, which closing loses nothing of), so that a text edited back to it (an undo, say) makes the
// tab clean again. The text is compared byte for byte, never by the page's word; the encoding and line ends a
// save would write it in must match too. |known| is clear where no text stands for the file: nothing read
// yet, a big file, an encrypted or binary document, or a file another tab's save replaced.
// The text itself is held (|text|, sharing the block of the content it was noted from, so it costs nothing
// while the content is unchanged). Once the content has moved on, the session writer lets it go so that an
// edited tab does not keep two texts alive (FVStore::LetGoOldTexts): it keeps its length, its CRC-32C (a
// quick first test) and its SHA-256 (which decides) instead, made then. |sum| and |digest| mean nothing while
// |text| is held.
struct FVSavedText {
    uint8_t known = 0;
    int32_t length = 0;
    VStringA text;
    uint32_t sum = 0;
    uint8_t digest[32] = {};
    int32_t encoding = 0;
    uint8_t utf16_without_mark = 0;
    int32_t eol = 0;
};

// FVTab is one open document. Strings are UTF-8; |content| always has LF line ends (for a big file it is the
// current chunk; for a locked encrypted document it is empty). A default-constructed record is a fresh tab:
// empty strings, UTF-8 and LF, all flags and big-file fields 0, cursor 1:1, no bookmarks.
struct FVTab {
    VStringA id;                    // "tab_%d", or the text a session restored
    VStringA title;                 // the file name, the untitled number or a given title
    VStringA file_path;             // normalised path on disk; empty for an untitled document
    VStringA backup_path;           // the hot backup file, empty when there is none
    VStringA lang_id;               // language id of the language table
    int32_t encoding = 0;           // FVEncoding used to write the file
    uint8_t utf16_without_mark = 0; // a UTF-16 file read without a byte-order mark: written without one
    int32_t eol = 0;                // FVEol used to write the file
    VStringA content;               // the text (UTF-8, LF)
    uint8_t is_dirty = 0;
    uint8_t is_pinned = 0;
    uint8_t is_read_only = 0;
    uint8_t is_big_file = 0;
    int64_t big_file_size = 0;        // size of a big file on disk
    int64_t big_chunk_offset = 0;     // file offset of the chunk's first byte
    int32_t big_chunk_len = 0;        // bytes of the file the chunk covers
    int64_t big_chunk_first_line = 0; // the file's number (from 1) of the chunk's first line; 0: not known
    uint8_t is_encrypted = 0;         // the file is an encrypted document
    uint8_t is_locked = 0;            // encrypted and its plaintext not loaded
    VStringA password;                // password of an unlocked encrypted document; wiped when dropped
    int32_t cursor_line = 1;          // last cursor position the page reported, from 1
    int32_t cursor_col = 1;
    int32_t bookmarks[kFVMaxBookmarks] = {}; // bookmarked line numbers (from 1), ascending
    int32_t bookmark_count = 0;
    // What the file on disk was found to be when it was read (set by the loader, kept by saves):
    uint8_t is_binary = 0;    // bytes text cannot carry (a zero byte): read-only, |raw_bytes| kept
    uint8_t undecodable = 0;  // with |is_binary|: no zero byte, but bytes the encoding cannot carry
    uint8_t write_denied = 0; // this user may not write the file: opened read-only
    uint8_t mixed_eol = 0;    // more than one kind of line end: a save writes them all as |eol|
    VBuffer raw_bytes;        // the bytes of a binary file as read; a save writes exactly them
    FVDiskFacts disk;         // size, time and identity of the file as last read or written by the store
    // For a file opened through a symbolic link: the path the link led to then (every link resolved); a save
    // writes through the link only while it still leads there. Empty for a name that was the file itself.
    VStringA disk_link;
    // The folder that file was read or written in (device and inode): a save writes only into that folder,
    // never into another one that took its name (renamed away and a link put in its place). Unknown for an
    // untitled tab, a file not yet written, and tabs of sessions that did not record it.
    FVDiskFacts disk_folder;
    // How to reach that folder again when it is gone: its real path and the identity of each folder along it
    // (FVFolderChain.h), recorded with |disk_folder|. A save makes missing folders again only below a folder
    // of this chain still as recorded. Empty when it could not be recorded: such a folder is never made
    // again.
    FVFolderChain disk_chain;
    // The file's bytes as last read or written, when known (|disk_sum_known|): a file whose facts changed but
    // whose bytes did not (touched) is no change. They are known by their SHA-256 (|disk_sum|, valid once
    // |disk_sum_made|) or, where they are exactly the tab's content as read or written (UTF-8 without a mark,
    // LF line ends), as that text itself (|disk_text|, sharing the content's block): a check then compares
    // the bytes it reads with it, and the digest is made only when asked for (FVStore::DiskSum), so that an
    // open and a save hash nothing nobody asks about. Never held for an encrypted document, whose plaintext
    // no second reference may keep alive past a wipe. |disk_racy| says the facts were taken so soon after the
    // file's last write that another write within the clock's step would leave them all the same, so the
    // bytes are compared too until the time has moved on. |disk_other| is the facts of a file found to hold
    // other bytes, so that it is not read again.
    uint8_t disk_sum[32] = {};
    uint8_t disk_sum_known = 0;
    uint8_t disk_sum_made = 0;
    VStringA disk_text;
    uint8_t disk_racy = 0;
    FVDiskFacts disk_other;
    // The tab's name no longer stands for its file and the tab shows it as gone (its text is unsaved, so it
    // has a hot backup): kFVGoneMissing, the name was found free, and only now may a save create the file
    // again; kFVGoneReplaced, something else stands at the name (a link, a FIFO, a folder), which no save
    // writes through, and a save at the name freed later is refused once as for a file just deleted.
    uint8_t disk_gone = kFVGoneNot;
    // A tab restored from a session whose name no longer leads to a file of its own (its folder is another
    // one now, its name a link): it shows no text of that file, and this says why, in words, until the tab
    // reads or writes a file again (FVStore::NoteFileSeen). Such a tab holds nothing of the file at its
    // name: no save writes there unasked, and an untouched one never writes at all.
    VStringA held;
    FVSavedText saved; // the text the file holds, to tell an edit back to it (FVStoreSavedText.h)
    // After a reload over unsaved text: the copy of that text the reload kept (named in the question before
    // it). The store never deletes it on a save, an edit or a close; a save as an encrypted document deletes
    // it with every other reload copy of the document, so that no plaintext of it stays beside the sealed
    // file, and a later reload of the document deletes the oldest copies beyond a bound (FVStoreCopies.h).
    VStringA reload_kept;
    // Bookkeeping of the hot-backup writer: the text last written to |backup_path| (it shares the content's
    // block while the text is unchanged, so an unchanged tab is recognised without comparing bytes).
    VStringA backup_text;
    // The text statistics of |content| (FVStore::TabTextStats), counted when first asked for after a change:
    // |stats_text| shares the block they were counted on, and a shared block is never written, so the counts
    // hold while |content| still has that block. Never kept for an encrypted tab, whose plaintext no second
    // reference may keep alive past a wipe.
    mutable VStringA stats_text;
    mutable FVTextStats stats = {};

    // FVTab::Reset makes this record a fresh tab (the strings released, not wiped).
    void Reset();
    // FVTab::MoveFrom installs |other|, a freshly built record, into this slot: the strings are exchanged
    // (|other| ends with this slot's old strings), scalars and all bookmark cells copied.
    void MoveFrom(FVTab &other);
    // FVTab::CopyFrom makes this record a copy of |other|: strings shared, scalars and bookmarks copied.
    void CopyFrom(const FVTab &other);
};

// FVConfig is the settings record; the member initialisers are the defaults. |active_workspace_dir| is empty
// until the settings are loaded.
struct FVConfig {
    VStringA theme = "dark";
    VStringA lang = "auto"; // UI language: "auto", "zh" or "en"
    int32_t font_size = kFVFontSizeDefault;
    int32_t tab_size = kFVTabSizeDefault;
    uint8_t insert_spaces = 1;
    uint8_t word_wrap = 0;
    uint8_t show_whitespace = 0;
    uint8_t show_eol = 0;
    uint8_t show_line_numbers = 1;
    uint8_t show_minimap = 0;
    uint8_t show_function_list = 0;
    uint8_t show_workspace_sidebar = 1;
    uint8_t auto_save_session = 1;
    VStringA default_encoding = "UTF-8";
    VStringA default_eol = "LF";
    VStringA active_workspace_dir;

    // FVConfig::Reset puts every field back to its default.
    void Reset() { *this = FVConfig(); }
};

// FVConfigClampFontSize returns |size| clamped to kFVFontSizeMin..kFVFontSizeMax (how a loaded setting is
// kept in bounds).
inline int32_t FVConfigClampFontSize(int32_t size) {
    if (size < kFVFontSizeMin)
        return kFVFontSizeMin;
    return size > kFVFontSizeMax ? kFVFontSizeMax : size;
}
// FVConfigCheckFontSize returns |size| when it lies within the bounds, else the default (how a setting given
// by the page is kept in bounds).
inline int32_t FVConfigCheckFontSize(int32_t size) {
    return size < kFVFontSizeMin || size > kFVFontSizeMax ? kFVFontSizeDefault : size;
}
// FVConfigCheckTabSize returns |size| when it lies within kFVTabSizeMin..kFVTabSizeMax, else the default
// (both when loading and when saving).
inline int32_t FVConfigCheckTabSize(int32_t size) {
    return size < kFVTabSizeMin || size > kFVTabSizeMax ? kFVTabSizeDefault : size;
}

// FVMacroStep is one step of a macro: an operation name and its two arguments.
struct FVMacroStep {
    VStringA op;
    VStringA arg1;
    VStringA arg2;
};

// FVMacro is one macro slot: "macro_builtin_*" for the built-ins, "macro_user_%d" for the user's own.
struct FVMacro {
    VStringA id;
    VStringA name;
    VStringA shortcut;
    uint8_t builtin = 0;
    FVMacroStep steps[kFVMaxMacroSteps];
    int32_t step_count = 0;

    // FVMacro::Reset makes this slot empty.
    void Reset() { *this = FVMacro(); }
};

// FVStoreState is the whole store. Tabs 0..tab_count-1 are used, in the order the page shows them; macros
// 0..macro_count-1 (the built-ins first); recent 0..recent_count-1, newest first. The member initialisers
// are the state of a fresh process.
struct FVStoreState {
    VRecursiveMutex lock;
    uint8_t initialized = 0;
    uint32_t tab_seq = kFVTabSeqStart;
    uint32_t untitled_seq = kFVUntitledSeqStart;
    uint32_t macro_seq = kFVMacroSeqStart;
    int32_t tab_count = 0;
    FVTab tabs[kFVMaxTabs];
    VStringA active_tab_id;
    int32_t macro_count = 0;
    FVMacro macros[kFVMaxMacros];
    int32_t recent_count = 0;
    VStringA recent[kFVMaxRecent];
    FVConfig config;
    VStringA data_dir;
    VStringA backup_dir;
    VStringA sample_workspace_dir;
    // The workspace folder as it was when the person chose it (FVStore::RecordWorkspaceFolder): the setting
    // it was recorded for, the root as the page names it (that setting, or the sample workspace folder), and
    // the chain of the folder it led to then. Every workspace act and listing goes from that chain.
    VStringA workspace_setting;
    VStringA workspace_root;
    FVFolderChain workspace_chain;
    // Why the last write of the session file or of a hot backup failed (the system's reason); empty once a
    // write of every one of them succeeded. The page shows it in a bar, and closing asks while it stands.
    VStringA session_write_error;
};

namespace FVStore {

// FVStore::State returns the process-wide store. Its fields are guarded by State().lock.
FVStoreState &State();

// FVStore::AssertLockHeld states that the calling thread holds the store's lock: the first line of every
// operation documented "lock held" (a caller's mistake otherwise, checked where VAssert is compiled in).
inline void AssertLockHeld() {
    VAssert(State().lock.IsHeldByCaller());
}

// FVStore::AssertLockHeldFor states the contract "lock held when |tab| is a slot of the store": a tab built
// off to the side needs no lock, one of the store's slots does.
inline void AssertLockHeldFor(const FVTab &tab) {
    const FVStoreState &state = State();
    const uintptr_t at = reinterpret_cast<uintptr_t>(&tab);
    const uintptr_t first = reinterpret_cast<uintptr_t>(state.tabs);
    const bool isSlot = at >= first && at < first + sizeof state.tabs;
    VAssert(!isSlot || state.lock.IsHeldByCaller());
}

// FVStore::ResetForTesting puts every field of the store back to the state of a fresh process (the lock
// excepted), so that a test can simulate a restart with ResetForTesting followed by Init on the same data
// folder. Secrets of encrypted tabs are wiped first. Nothing is written to disk.
void ResetForTesting();

} // namespace FVStore
