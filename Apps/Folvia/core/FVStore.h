// The editor's document store: start-up and shutdown, the lookups and JSON views the page receives, and the
// operations that create, open, change, save and close documents.
//
// FVStore is one process-wide store (FVStoreState, see FVStoreState.h) behind one recursive lock. Every
// operation here takes the lock for its whole length, file reads and writes included, except where a comment
// says otherwise; operations marked "lock held" must be called with the lock already taken (asserted at their
// entry where VAssert is compiled in). Tab ids are UTF-8 C strings; a null or empty id names no tab. Errors
// come back through an optional |error| text (may be null), which each operation empties first. Every
// operation that changes a tab ends by writing the session (FVStore::WriteSession), which also refreshes the
// hot backups. The session and hot backups are in FVStoreSession.h, the settings in FVStoreSettings.h, the
// recent list in FVStoreRecent.h, macros in FVStoreMacros.h, bookmarks in FVStoreBookmarks.h, big files in
// FVStoreBigFile.h, encrypted documents in FVStoreEncrypted.h, the workspace in FVStoreWorkspace.h and the UI
// dictionary in FVStoreUiDictionary.h.
#pragma once

#include <cstdint>

#include "Apps/Folvia/core/FVDocumentWrite.h"
#include "Apps/Folvia/core/FVEncoding.h"
#include "Apps/Folvia/core/FVStoreState.h"
#include "velora/VClasses/Base/VBuffer.h"
#include "velora/VClasses/Base/VI18n.h"
#include "velora/VClasses/Base/VStringA.h"

struct FVSaveChoice;
struct VJsonWriter;

// FVEscapedCopy names a text that an answer being written already holds JSON-escaped: |text| and |length|
// are the text's block (compared by address) and length, the answer's text[from, to) its escaped bytes. A
// second place of the same text in that answer copies those bytes instead of escaping the text again.
struct FVEscapedCopy {
    const char *text;
    int length;
    int from;
    int to;
};

// g_fvBeforeSaveWriteForTest, when set by a test, runs with the path of the file a save writes once the save
// has compared the file with what its tab read and before it writes anything, so that a test can replace the
// file in that gap.
extern void (*g_fvBeforeSaveWriteForTest)(const char *path);

// g_fvBeforeReloadOpenForTest, when set by a test, runs with the path of the folder a reload (or the text a
// comparison reads) is about to open, after the look at the tab's name, so that a test can swap the folder
// there as another account would.
extern void (*g_fvBeforeReloadOpenForTest)(const char *folder);

// FVDiskChange is how a tab's file stands against what the store read or wrote last.
enum FVDiskChange {
    kFVDiskUnknown, // no such tab, no file, or nothing known of it (a big file, a locked document)
    kFVDiskSame,    // size, time and identity as last read or written
    kFVDiskChanged, // another program wrote or replaced the file
    kFVDiskDeleted, // the file is gone
};

// FVSaveAllResult is the outcome of saving all tabs: how many were saved, and the id and error of each one
// that was not, in slot order, with kFVDiskChanged or kFVDiskDeleted where the file changed or went on disk
// (kFVDiskSame otherwise). |lastError| is the error of the last save attempted (empty when it worked). The
// tabs saved with a notice (another program's write seen in the save's last moments, FVOutsideWriteNotice)
// are listed with it, in slot order.
struct FVSaveAllResult {
    int32_t saved = 0;
    int32_t failed = 0;
    int32_t noticed = 0;
    VStringA noticeIds[kFVMaxTabs];
    VStringA notices[kFVMaxTabs];
    VStringA failedIds[kFVMaxTabs];
    VStringA failedErrors[kFVMaxTabs];
    FVDiskChange failedConflicts[kFVMaxTabs] = {};
    VStringA lastError;
};

namespace FVStore {

// Start-up and shutdown.

// FVStore::Init starts the store once: installs the UI dictionary, chooses and creates the data folder
// ($XDG_DATA_HOME/Penmora or the application-data override) with its backup folder, writes the sample
// workspace, loads the settings, the recent list and the macros, applies the UI language and restores the
// session; without a restored session it creates one untitled tab. A second call while started does nothing.
// Returns true.
bool Init();

// FVStore::Shutdown stops the session writer (FVSessionWriter.h) and, when started, writes the session (with
// automatic session saving on) and the settings,
// wipes the passwords and texts of encrypted tabs and marks the store not started. The other data stays in
// memory; a later Init starts anew.
void Shutdown();

// FVStore::NextTabId returns the id of a new tab, "tab_%d" of the next tab number, and advances the number.
// Lock held.
VStringA NextTabId();

// FVStore::InstallFreshUntitledTab replaces every tab by one fresh untitled tab in slot 0: id "tab_%d" of the
// next tab number, title the decimal text of untitled_seq (which then increases), language "plaintext",
// UTF-8 and LF; it becomes the active tab. Secrets of the old tabs must have been wiped and their backups
// deleted by the caller (asserted). The session is not written. Lock held.
void InstallFreshUntitledTab();

// Lookups.

// FVStore::GetActiveTabId returns a copy of the active tab id (it may name no tab).
VStringA GetActiveTabId();
// FVStore::TabCount returns the number of open tabs.
int32_t TabCount();
// FVStore::GetDataDir returns a copy of the data folder path.
VStringA GetDataDir();
// FVStore::GetBackupDir returns a copy of the backup folder path: hot backups, and the copies a write of a
// person's file keeps (FVKeptCopies.h), Replace in Files' writes among them.
VStringA GetBackupDir();
// FVStore::GetSampleWorkspaceDir returns a copy of the sample-workspace folder path.
VStringA GetSampleWorkspaceDir();
// FVStore::FindTab returns the slot of the tab whose id equals |id| byte for byte, or -1 for a null or empty
// id and when no tab has it. Lock held.
int32_t FindTab(const char *id);

// JSON views. Each view returned as a text is the empty text when it could not be written whole (memory, or
// the string length limit), never a cut one; the Append forms leave that to their writer's failed flag.

// FVStore::TabTextStats returns the text statistics of the tab's content, counted once per content: they
// are kept with the tab (except for an encrypted tab) until its content changes. Lock held.
const FVTextStats &TabTextStats(const FVTab &tab);
// FVStore::TabSummaryJson returns the summary object of |tab| (id, title, path, language, encoding and EOL
// names, flags, sizes, cursor, bookmark count and text statistics). Lock held.
VStringA TabSummaryJson(const FVTab &tab);
// FVStore::TabListJson returns the array of the summaries of all tabs in slot order.
VStringA TabListJson();
// FVStore::AppendTabListJson writes TabListJson() as the next value of |out|.
void AppendTabListJson(VJsonWriter *out);
// FVStore::TabPayloadJson returns the full object of |tab|: the summary fields, the content, highlighted
// HTML, bookmarks, outline symbols, folds and statistics (no outline, folds or highlighting for a big file, a
// text over 524288 bytes or a locked document). Lock held.
VStringA TabPayloadJson(const FVTab &tab);
// FVStore::AppendTabPayloadJson writes TabPayloadJson(tab) as the next value of |out|, the content escaped
// straight into it or, when it is the text of |copy| (may be null), copied from where |out| already holds it
// escaped.
void AppendTabPayloadJson(VJsonWriter *out, const FVTab &tab, const FVEscapedCopy *copy);
// FVStore::StateJson returns {"active_tab_id","tabs","active_tab","backup_error"} ("backup_error": why the
// last write of the session or a hot backup failed, empty while they are written). When the active id names
// no tab and tabs exist, the first tab becomes the active one (a lasting change); with no tabs "active_tab"
// is {}.
VStringA StateJson();
// FVStore::AppendStateJson writes StateJson() as the next value of |out| (an answer being written), without a
// copy of its own; the active tab's content as AppendTabPayloadJson writes it with |copy| (may be null).
void AppendStateJson(VJsonWriter *out, const FVEscapedCopy *copy);
// FVStore::GetTabContent returns the payload of the tab |id|, else of the active tab, else of the first tab;
// "{}" when there are no tabs.
VStringA GetTabContent(const char *id);
// FVStore::AppendTabContent writes GetTabContent(id) as the next value of |out|.
void AppendTabContent(VJsonWriter *out, const char *id);

// Creating and opening documents.

// FVStore::NewTab opens a new untitled tab with |title| (null: the next untitled number), |text| (null:
// empty; line ends normalised) and |langId| (null or empty: detected from the title and text), encoded and
// ended as the default settings say; it is dirty when it has text and becomes the active tab. When a title or
// a text is given and the one open tab is pristine (no file, not dirty, empty), that tab is rebuilt in place
// and keeps its id. Returns the id, or an empty string (nothing changed) when 48 tabs are open.
VStringA NewTab(const char *title, const char *text, const char *langId);

// FVStore::OpenFile locks the store and runs FVStore::OpenFileLocked.
VStringA OpenFile(const char *path, VStringA *error);
// FVStore::OpenFile (this form) stores the id in |outId| (may be null) and returns whether the file opened.
bool OpenFile(VStringA *outId, const char *path, VStringA *error);
// FVStore::OpenFileLocked opens the file |path| as a tab and returns its id, or an empty string with |error|
// set and the store as it was. A file already open only becomes active. An encrypted document opens locked
// and read-only; a file over 4194304 bytes opens as a read-only big-file tab holding its first 262144-byte
// chunk; any other file is read whole (at most 67108864 bytes) and decoded with encoding detection; a binary
// file (FVIsBinaryDocument) keeps its bytes and opens read-only, and so does a file this user may not write.
// A relative path is made absolute against the working folder first. The one
// pristine untitled tab is replaced and gives its id. The path goes to the front of the recent list. Errors:
// "Empty file path", "File does not exist", "Maximum number of open tabs reached", "Failed to open file for
// reading", "File exceeds maximum supported size (64 MiB)", "Failed to read file contents" and the chunk
// reader's. Lock held.
VStringA OpenFileLocked(const char *path, VStringA *error);
// FVStore::OpenFileInFolderLocked opens, as FVStore::OpenFileLocked opens a path, the file an act reached by
// descriptors: the entry named by the last part of |path| in the folder open as |folder| (which the caller
// compared with what the person acted from), opened without following a link and read only when it is the
// file |file| (device and inode). The tab's path is |path|, and it records that folder, and |chain| (count 0:
// none) as the way to it, as the folder its file was read in; nothing is looked up by the path. A tab of
// |path| already open only becomes active. Returns the tab's id, or empty with |error| set and the store as
// it was: OpenFileLocked's errors, with |*other| set when another file stands at the name now. Lock held.
VStringA OpenFileInFolderLocked(const VStringA &path, int folder, const FVFolderChain &chain,
                                const FVDiskFacts &file, bool *other, VStringA *error);

// Saving.

// FVStore::SaveTab writes the tab |id| to its file through the atomic writer, in its encoding and line ends
// (an encrypted tab encrypted anew with its password), then clears dirty, takes the title from the file name,
// deletes the hot backup and puts the path first in the recent list. Returns false with the tab unchanged and
// |error| set: "Tab not found", "Tab is read-only" (read-only and every big-file tab), "NEEDS_PATH" (no file:
// ask for a name and call SaveTabAs), "加密文档尚未解锁，无法保存", the encryption's texts, "Failed to write
// file atomically".
bool SaveTab(const char *id, VStringA *error);

// FVStore::SaveTab (this form) also says in |road| (may be null) how the file was written. Beyond the errors
// above: a file this user may not write is refused ("No permission to write this file (reason); use Save As
// to save a copy"), never replaced; a binary tab is not saved over its own file ("Binary file: opened
// read-only, it is not saved as text"; Save As writes its bytes unchanged); write failures name the system's
// reason, and a failed in-place write names where the old contents are kept.
bool SaveTab(const char *id, VStringA *error, FVSaveRoad *road);

// FVStore::SaveTab (this form) first compares the file with the facts taken when the tab last read or wrote
// it, unless |overwrite| is set: a file another program changed or replaced since (or one the tab knows no
// facts of, a tab restored from an older session) is not written, "The file was changed on disk by another
// program; not saved" and |*conflict| (may be null) kFVDiskChanged; a file that is gone is written again
// only once the tab shows it as deleted: the first save that finds it gone marks the tab so (modified, see
// CheckDiskChange) and answers "The file was deleted on disk; not saved" and kFVDiskDeleted. |*conflict| is
// kFVDiskSame for every other outcome.
// A name that now stands for something else than what the tab read (a link where the tab read the file
// itself, a link that leads elsewhere, a folder, a FIFO...) is such a change, with the error "The file's name
// now stands for <what>; not saved", and a name taken so from the file makes the tab modified as
// CheckDiskChange does; with |overwrite| it is refused all the same ("...; it is not written
// through; use Save As to save a copy", no conflict). The file is compared again right before the rename or
// the first byte written in place; a change found there answers as one found before. The facts kept after a
// save are those of the file written, from its descriptor. Another program's write that lands later still,
// in the last moments of the save (after that comparison and before the rename, or while the bytes are
// written in place), is seen afterwards: the save has happened (true), and |error| holds a notice that says
// so and names the copy in the backup folder that keeps those bytes ("Saved, but another program wrote to
// the file while it was saved; its bytes are kept in <path>").
// A tab that never loaded its file's text (FVTab::held) is never written unasked: one not typed into is
// refused by every save, also with |overwrite| ("Nothing was written: this tab never loaded the text of
// <path>; ..."); one typed into is refused over any file at its name with kFVDiskChanged ("Not saved: this
// tab never showed what <path> holds now; ..."), and with |overwrite| first keeps what that file holds in a
// copy in the backup folder, named in the notice on success ("Saved; what the file held before, which this
// tab never showed, is kept in <path>"), and writes nothing when it cannot ("Not saved: what <path> holds now
// could not be kept in a copy first (<reason>)").
bool SaveTab(const char *id, bool overwrite, VStringA *error, FVSaveRoad *road, FVDiskChange *conflict);

// FVStore::NeverReadFile tells whether the tab |id| never loaded its file's text (a restored tab whose name
// led to no file of its own: FVTab::held). |refusal| (may be null) takes, for such a tab not typed into, the
// words every save of it is refused with (it has nothing to write, not even under a new name); it is emptied
// otherwise.
bool NeverReadFile(const char *id, VStringA *refusal);

// FVStore::DiskNameNow says in |text| what the name of tab |id| stands for now when it is no longer what the
// tab read (see SaveTab): "a symbolic link to <path>", "a folder"...; false when it is. Words only: where a
// gone folder went may be told from the look of a check or save a few seconds before.
bool DiskNameNow(const char *id, VStringA *text);

// FVStore::FolderNow returns the folder the file of tab |id| is in now: where its folder was found under
// another name when it was moved (or renamed away and another put at its name) since the tab read or wrote
// the file, else the folder its path names. Empty for an untitled tab and a tab that is gone. For the file
// dialogs' start only; no save goes by it.
VStringA FolderNow(const char *id);

// FVStore::KeptCopyPath is where an in-place save keeps the old bytes of the file |filePath| until its new
// bytes are written: the first copy of the file, named from its path, with the record of the path and facts
// it came from beside it (the same name and ".from"); later versions kept after another failed attempt take
// the same name numbered from 2 before the suffix (FVKeptCopies.h).
VStringA KeptCopyPath(const VStringA &filePath);
// FVStore::SaveTabAs writes the tab |id| to the name |path| the user has just chosen, taken as chosen now
// (FVTakeSaveChoice) and written as the form below writes a choice.
bool SaveTabAs(const char *id, const char *path, VStringA *error);
// FVStore::SaveTabAs (this form) also says in |road| (may be null) how the file was written.
bool SaveTabAs(const char *id, const char *path, VStringA *error, FVSaveRoad *road);
// FVStore::SaveTabAs (this form) writes the tab |id| to the name |choice| took when the save dialog answered
// (FVFolderChain.h): in the folder recorded then, reached by descriptors, the folders still to be made made
// there; over the file the dialog asked about only while the name still stands for it, on a free name only
// while it is still free. It gives the tab the chosen path (title from its file name, language detected,
// read-only cleared) and writes it through the one write road (FVDocumentWrite.h) under the lock. When the
// write fails, the path, title, language, read-only flag and what the tab knew of its old file are put back.
// Errors: "Empty target path", "Tab not found", "Tab is read-only" (a big-file tab; nothing changed), the
// refusal the choice holds, the refusal of a tab that never loaded its file's text and was not typed into
// (NeverReadFile: nothing written anywhere), those of FVReachSaveChoice (a folder on the way that changed
// since the choice, named), "The name <path> was free when it was chosen and now stands for ..., changed on
// disk by another program; not saved", "The file <path> the dialog asked about replacing ...; not saved", and
// the write's own. |road| (may be null) says how the file was written.
// A tab that never loaded its file's text and was typed into keeps, before its text replaces the existing
// file the choice took, what that file holds in a copy in the backup folder, where the file is one the tab
// stands for (NeverShownChoice): the notice on success names the copy ("Saved; what the file held before,
// which this tab never showed, is kept in <path>"), and nothing is written when the copy cannot be made ("Not
// saved: what <path> holds now could not be kept in a copy first (<reason>)").
bool SaveTabAs(const char *id, const FVSaveChoice &choice, VStringA *error, FVSaveRoad *road);

// FVStore::NeverShownChoice tells whether the existing file |choice| took is one the tab |id|, a tab that
// never loaded its file's text (NeverReadFile), stands for without having shown what it holds: the file it
// recorded (its device and inode, wherever it is now), the file at its recorded name in its recorded folder,
// or the file its own name leads to. Decided from the tab's records and the choice's alone, never by looking
// a path up again; the question before the replace says so, and SaveTabAs keeps that file's bytes first.
bool NeverShownChoice(const char *id, const FVSaveChoice &choice);
// FVStore::UnsavedTabOfFile finds a tab other than |id| that has unsaved changes of the file |path| (made
// absolute and normalised as SaveTabAs makes it) stands for, so that a save over that file can ask first. The
// file is what the name leads to: a link is followed, and a tab holds that file when its own name leads to it
// too, or to the same device and inode (a hard link, another link), or when it read it. Returns true with its
// id and title in |otherId| and |otherTitle| and the file |path| leads to in |file| (each may be null); false
// when there is none.
bool UnsavedTabOfFile(const char *id, const char *path, VStringA *otherId, VStringA *otherTitle,
                      VStringA *file);
// FVStore::UnsavedTabOfFile (this form) finds such a tab for the file |choice| took when the save dialog
// answered, as it took it (a free name by its path; an existing file also by its device and inode; a chosen
// link by the file it led to), without looking the chosen path up again. |file| gets the file the choice
// stands for (FVSaveChoiceFile, or the chosen path when no folder was recorded).
bool UnsavedTabOfFile(const char *id, const FVSaveChoice &choice, VStringA *otherId, VStringA *otherTitle,
                      VStringA *file);
// FVStore::SaveAllTabs saves every dirty tab that has a file, taking the lock once per tab (tabs added or
// closed meanwhile are skipped or not seen); a tab whose file changed or went on disk is refused as SaveTab
// without |overwrite| refuses it. Returns how many were saved; |error| holds the result of the
// last save attempted.
int32_t SaveAllTabs(VStringA *error);

// FVStore::SaveAllTabs (this form) saves as above and reports every failure in |*result|.
void SaveAllTabs(FVSaveAllResult *result);

// Re-reading from disk.

// FVStore::ReloadAsks tells whether a reload of the tab would replace unsaved text (FVStore::HasUnsavedText),
// so that the user must be asked first, and sets |*copyPath| (may be null) to the file ReloadTab keeps that
// text in, empty when no copy is kept (an encrypted document's plaintext never goes to disk). False for no
// such tab, and for a tab whose reload would read nothing (ReloadTab refuses it in words).
bool ReloadAsks(const char *id, VStringA *copyPath);
// FVStore::ReloadTab reads the tab's file anew with encoding detection, replaces the content, clears dirty
// and deletes the hot backup. Only the file the tab read is read: its name in the folder it was read in, that
// folder opened and compared with the record, the name opened in it without following a link. Unsaved text
// is first written to the copy ReloadAsks names, which the store never deletes afterwards; when that write
// fails nothing is reloaded ("Not reloaded: the unsaved text could not be kept in <path> (<reason>)"). A
// big-file tab re-reads its current chunk. Errors: "Tab not found", "File does not exist on disk", "The
// file's name now stands for a folder; not reloaded", where the name leads elsewhere now "The file's name now
// stands for <what>; not reloaded; use Save As to save a copy", "The file's folder <path> now stands for
// <what>; not reloaded; ..." (or where the folder went), the read errors of OpenFileLocked; the tab is
// unchanged on failure.
bool ReloadTab(const char *id, VStringA *error);
// FVStore::ReinterpretEncoding reads the tab's file anew decoded in the encoding |encodingName| (an unknown
// name means UTF-8), sets the encoding and content and clears dirty; the EOL stays. The file is reached as
// ReloadTab reaches it, and refused as it refuses it. A tab without a file, or whose file is gone, only takes
// the encoding. A big-file tab re-reads its current chunk in that encoding.
// Errors: "Tab not found" and the read errors of OpenFileLocked.
bool ReinterpretEncoding(const char *id, const char *encodingName, VStringA *error);
// FVStore::ReadTabFileBytes reads the whole file of |tab| (at most 67108864 bytes) into |bytes|, reached as
// ReloadTab reaches it: its name in the folder it was read in, that folder opened and compared with the
// record, the name opened in it without following a link; and only when the file opened is the one the tab
// recorded (device and inode) where the tab knows it. |facts| takes the facts of the file read, from the
// descriptor its bytes went through. Refusals are ReloadTab's words (not its read errors) ended with |tail|
// instead of a reload's ("The file's name now stands for <what><tail>", "The file's folder <path> now stands
// for <what><tail>", or where the folder went), and "The file's name now stands for another file<tail>" for a
// file that is not the one recorded; besides them "File does not exist on disk" and the read errors of
// FVStore::ReadDocumentBytes. Nothing is read then: |bytes| is unchanged and |facts| unknown. Lock held.
bool ReadTabFileBytes(const FVTab &tab, const char *tail, VBuffer *bytes, FVDiskFacts *facts,
                      VStringA *error);
// FVStore::ConvertEncoding sets the encoding the next save writes (an unknown name means UTF-8); when it
// changes, the tab becomes dirty. The content is not touched. False for a missing tab and for a binary
// file's tab (written only with its own bytes).
bool ConvertEncoding(const char *id, const char *encodingName);
// FVStore::ConvertEncoding (this form) also refuses an encoding that cannot write every character of the
// text, with the tab unchanged and |error| (may be null) naming how many and the first; "Tab not found" for
// a missing tab and the binary file's refusal that a save gives for a binary file's tab.
bool ConvertEncoding(const char *id, const char *encodingName, VStringA *error);
// FVStore::ConvertEol sets the line ends the next save writes; when they change, the tab becomes dirty.
// False for a missing tab and for a binary file's tab.
bool ConvertEol(const char *id, const char *eolName);
// FVStore::ConvertEol (this form) also says in |error| (may be null) why it refused: "Tab not found", or the
// binary file's refusal that a save gives.
bool ConvertEol(const char *id, const char *eolName, VStringA *error);
// FVStore::EncodingsHoldingTab writes to |out| (room for kFVEncodingCount ids) the encodings that can write
// every character of the tab's text, when its own encoding cannot (a save or conversion was refused lest
// characters become "?"), and returns how many; 0 for a missing, binary or encrypted tab and for a tab whose
// own encoding holds its text.
int32_t EncodingsHoldingTab(const char *id, FVEncoding *out);

// The file form of a tab's text.

// FVStore::EncodeForTab puts into |bytes| the bytes of |text| as a save of the tab |id| writes them: in its
// encoding (with the encoding's mark) and line ends; for a binary file's tab showing its own text, the
// file's bytes as read. False for a missing tab or a failed allocation.
bool EncodeForTab(const char *id, const VStringA &text, VBuffer *bytes);

// FVStore::DecodeForTab decodes the |length| bytes at |bytes| in the encoding of the tab |id| into |text|,
// with LF line ends; for a UTF-8 tab the bytes are taken as they are (invalid UTF-8 stays, for the caller to
// refuse). False for a missing tab or a failed allocation.
bool DecodeForTab(const char *id, const uint8_t *bytes, int32_t length, VStringA *text);

// Changes on disk.

// kFVDiskTextMaxBytes is the largest file whose text FVStore::DiskText reads.
constexpr int64_t kFVDiskTextMaxBytes = 4194304;

// FVStore::DiskText puts into |text| what the file of the tab |id| holds now, decoded in the tab's encoding
// with LF line ends, so that the page can compare it with the tab's text before writing over it. The file is
// reached as ReloadTab reaches it. False for a name that leads elsewhere now, a missing tab, no file, a file
// over kFVDiskTextMaxBytes, an encrypted, big or binary tab, and bytes that are not text in that encoding.
bool DiskText(const char *id, VStringA *text);

// FVStore::CheckDiskChange compares the file of the tab |id| with the facts taken when it was last read or
// written by the store. A file found gone makes the tab show it as deleted: modified (so its text goes to
// the hot backup, closing asks, and a restart brings it back), and a later save writes the file again. A
// name that now stands for a FIFO, a socket, a device or a folder, or for a link where the tab read its file
// through none, makes the tab modified the same way, kFVDiskChanged and |*nameTaken| (may be null) set; no
// save writes through that name (SaveTab), and one at the name freed later is refused once, as for a file
// just deleted.
FVDiskChange CheckDiskChange(const char *id);
FVDiskChange CheckDiskChange(const char *id, bool *nameTaken);

// FVStore::LookForGoneFiles looks at the file of every tab not modified that shows a file it read (not a new
// name, nor a tab that never loaded its file's text), as CheckDiskChange does, before a close writes the
// session: a file gone, or a name taken, in a tab the page has not looked at since makes it modified, so that
// its text goes to the hot backup and comes back at the next start.
void LookForGoneFiles();

// Changes from the page.

// FVStore::UpdateContent takes |text| (line ends normalised) as the tab's content when it differs from it,
// then dirty; a cursor line or column above 0 is stored. False for a missing or read-only tab. |sum| (may be
// null) receives the checksum (ContentSum) of the tab's text afterwards.
bool UpdateContent(const char *id, const VStringA &text, int32_t cursorLine, int32_t cursorCol,
                   uint32_t *sum = nullptr);

// FVTextEdit is one replacement in a tab's text, counted in UTF-16 code units of the text before any of the
// edits (the page's own unit): the units [from, to) become |text| (UTF-8).
struct FVTextEdit {
    int64_t from = 0;
    int64_t to = 0;
    VStringA text;
};

// How FVStore::ApplyEdits ended.
enum FVEditsResult {
    kFVEditsApplied,  // the edits are in the tab's text (or changed nothing)
    kFVEditsStale,    // the tab holds another text than the one edited: nothing changed
    kFVEditsRefused,  // no such tab, a read-only tab, or edits that do not fit the text: nothing changed
    kFVEditsNoMemory, // the edited text could not be built (memory, or longer than a string): nothing changed
};

// FVStore::ContentSum returns the checksum by which the page names a text it sent: the CRC-32C of its bytes.
uint32_t ContentSum(const VStringA &text);
// FVStore::ApplyEdits applies |count| edits (in order of position, none overlapping the next, none splitting
// a character) to the tab |id| when it holds the text they were made on: |baseUnits| UTF-16 units long with
// the checksum |baseSum|; otherwise nothing changes (kFVEditsStale), as when the edited text cannot be
// built (kFVEditsNoMemory). A text that changes makes the tab
// dirty; a cursor line or column above 0 is stored; the session is written, as for UpdateContent. An
// encrypted tab's text is always stale here (it is only replaced whole). A read-only tab refuses edits, but a
// request with none (the page telling where the caret is) is taken. |sum| (may be null) receives the
// checksum of the tab's text afterwards.
FVEditsResult ApplyEdits(const char *id, int64_t baseUnits, uint32_t baseSum, const FVTextEdit *edits,
                         int32_t count, int32_t cursorLine, int32_t cursorCol, uint32_t *sum);
// FVStore::ActivateTab makes the tab active; false for a missing tab.
bool ActivateTab(const char *id);
// FVStore::TogglePinTab flips the pinned flag; false for a missing tab.
bool TogglePinTab(const char *id);
// FVStore::ToggleReadOnlyTab flips the read-only flag; false for a missing tab and for a binary file's tab,
// which stays read-only.
bool ToggleReadOnlyTab(const char *id);
// FVStore::ToggleReadOnlyTab (this form) also says in |error| (may be null) why it refused: "Tab not found",
// or the binary file's refusal that a save gives.
bool ToggleReadOnlyTab(const char *id, VStringA *error);
// FVStore::ReadOnlyTabFiles fills |paths| and |facts| (room for kFVMaxTabs each) with the file of every tab
// the person marked read-only (not one read-only because its file cannot be written or is binary) and the
// facts it was last read or written with; returns how many.
int32_t ReadOnlyTabFiles(VStringA *paths, FVDiskFacts *facts);
// FVStore::SetTabLanguage sets the tab's language id; false for a missing tab or an empty language id.
bool SetTabLanguage(const char *id, const char *langId);

// Closing.

// FVStore::CloseTab closes the tab |id|: its hot backup is deleted and an encrypted tab's secrets wiped; the
// tab to its right (or the new last one) becomes active when it was the active one. Closing the only tab
// leaves one fresh untitled tab. False for a missing tab.
bool CloseTab(const char *id);
// FVStore::CloseOtherTabs keeps the tab |id| and every pinned tab, in their order, closes the rest and makes
// |id| active. False for a missing tab.
bool CloseOtherTabs(const char *id);
// FVStore::CloseAllTabs closes every tab and leaves one fresh untitled tab titled "1". Returns true.
bool CloseAllTabs();

} // namespace FVStore
