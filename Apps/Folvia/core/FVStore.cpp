// The store's process-wide state and record operations, its start-up and shutdown, the lookups, the JSON
// views the page receives (tab summary, tab payload, state, settings) and the editor's English UI dictionary.
#include "Apps/Folvia/core/FVStore.h"

#include <cstring>

#include "Apps/Folvia/core/FVEncoding.h"
#include "Apps/Folvia/core/FVEol.h"
#include "Apps/Folvia/core/FVHighlight.h"
#include "Apps/Folvia/core/FVIdentity.h"
#include "Apps/Folvia/core/FVLanguage.h"
#include "Apps/Folvia/core/FVOutline.h"
#include "Apps/Folvia/core/FVStoreMacros.h"
#include "Apps/Folvia/core/FVStoreRecent.h"
#include "Apps/Folvia/core/FVStoreSavedText.h"
#include "Apps/Folvia/core/FVSessionWriter.h"
#include "Apps/Folvia/core/FVStoreSession.h"
#include "Apps/Folvia/core/FVStoreSettings.h"
#include "Apps/Folvia/core/FVStoreUiDictionary.h"
#include "Apps/Folvia/core/FVStoreWorkspace.h"
#include "Apps/Folvia/core/FVTextStats.h"
#include "velora/VClasses/Base/VAtomicWrite.h"
#include "velora/VClasses/Base/VDirWalker.h"
#include "velora/VClasses/Base/VFolders.h"
#include "velora/VClasses/Base/VI18n.h"
#include "velora/VClasses/Base/VJson.h"
#include "velora/VClasses/Base/VJsonWriter.h"
#include "velora/VClasses/Base/VOsLayer.h"
#include "velora/VClasses/Base/VPath.h"
#include "velora/VClasses/Base/VSmallFile.h"

namespace {

// The names inside the data folder (kFVDataFolderName under the application-data folder).
constexpr const char *kBackupFolderName = "backup";
constexpr const char *kSampleWorkspaceFolderName = "SampleWorkspace";

// Bounds of the payload's outline, folds and highlighting.
constexpr int kPayloadMaxSymbols = 128;
constexpr int kPayloadMaxFolds = 256;
constexpr int kPayloadHighlightBytes = 262144;

// kSummaryRoomBytes is the room a tab summary is begun with: its fixed part is about 420 bytes, and growing
// the text from nothing would take a dozen steps.
constexpr int kSummaryRoomBytes = 512;

// AppendContent writes the tab's content as the next value: copied from the escaped bytes the answer already
// holds when |copy| names the same text (its block, which the tab shares and so cannot have changed), else
// escaped.
void AppendContent(VJsonWriter *out, const FVTab &tab, const FVEscapedCopy *copy) {
    if (!copy || copy->text != tab.content.CStr() || copy->length != tab.content.GetLength()) {
        VJsonWriter::AppendString(out, tab.content.CStr());
        return;
    }
    VJsonWriter::AppendCopy(out, copy->from - 1, copy->to + 1); // the quotes around the escaped bytes too
}

// ChooseDataDirs fills the data, backup and sample-workspace folders from the first application-data folder
// known: local, then roaming, then the temporary folder.
void ChooseDataDirs(FVStoreState &state) {
    VStringA base = VGetLocalAppDataDir();
    if (base.IsEmpty())
        base = VGetAppDataDir();
    if (base.IsEmpty())
        base = VGetTempDir();
    state.data_dir = VPathNormalize(VPathJoin(base.CStr(), kFVDataFolderName));
    state.backup_dir = VPathNormalize(VPathJoin(state.data_dir.CStr(), kBackupFolderName));
    state.sample_workspace_dir = VPathNormalize(VPathJoin(state.data_dir.CStr(), kSampleWorkspaceFolderName));
}

// LoadRecent reads the recent-files list: every non-empty string of the file's array, normalised, up to the
// list's size. A missing or broken file leaves the list empty.

// AppendBookmarks writes the tab's bookmarks as an array of numbers.
void AppendBookmarks(VJsonWriter *out, const FVTab &tab) {
    VJsonWriter::BeginArray(out);
    for (int i = 0; i < tab.bookmark_count; ++i)
        VJsonWriter::AppendInt(out, tab.bookmarks[i]);
    VJsonWriter::EndArray(out);
}

// ReportedBytes is the size a tab reports: the file's for a big file, else the content's.
int64_t ReportedBytes(const FVTab &tab) {
    return tab.is_big_file ? tab.big_file_size : tab.content.GetLength();
}

// RestrictDataFile narrows a file of the store's own folders to its owner (files written before the store
// made its files private were left readable by everyone).
bool RestrictDataFile(const VDirEntry *entry, void *) {
    if (!entry->isFolder && !entry->isReparsePoint)
        VOsRestrictMode(entry->path, kVPrivateFileMode);
    return true;
}

// MakeDataPrivate makes the data and backup folders (with their parents) and closes them and the files
// directly inside them to other users: they hold paths, titles and unsaved text.
void MakeDataPrivate(const FVStoreState &state) {
    FVMakeDirs(state.data_dir.CStr());
    FVMakeDirs(state.backup_dir.CStr());
    VEnsurePrivateDir(state.data_dir.CStr());
    VEnsurePrivateDir(state.backup_dir.CStr());
    VDirWalker walker;
    walker.SetMaxDepth(1);
    walker.Walk(state.data_dir.CStr(), RestrictDataFile, nullptr);
    walker.Walk(state.backup_dir.CStr(), RestrictDataFile, nullptr);
}

// The notices a tab's payload carries for the page, about the file the tab shows.
constexpr const char *kNoticeBinary = "binary file: opened read-only";
constexpr const char *kNoticeUndecodable = "bytes not valid in this encoding: opened read-only; reopen it with "
                                           "the right encoding to edit it";
constexpr const char *kNoticeWriteDenied =
    "read-only file: you have no permission to write it; use Save As to save a copy";
constexpr const char *kNoticeMixedEol = "mixed line ends: saving will write every line end as ";

// TabNotice returns what the page tells about the file of |tab|, or the empty text.
VStringA TabNotice(const FVTab &tab) {
    if (!tab.held.IsEmpty())
        return tab.held;
    if (tab.is_binary)
        return VStringA(tab.undecodable ? kNoticeUndecodable : kNoticeBinary);
    if (tab.write_denied)
        return VStringA(kNoticeWriteDenied);
    if (tab.mixed_eol) {
        VStringA text(kNoticeMixedEol);
        text += FVEolName(tab.eol);
        return text;
    }
    return VStringA();
}

} // namespace

namespace FVStore {

FVStoreState &State() {
    static FVStoreState state;
    return state;
}

bool Init() {
    FVStoreState &state = State();
    VMutexLocker hold(&state.lock);
    if (state.initialized)
        return true;
    int32_t dictionaryCount = 0;
    const VI18nEntry *dictionary = UiDictionary(&dictionaryCount);
    VI18nSetDictionary(dictionary, dictionaryCount);
    ChooseDataDirs(state);
    MakeDataPrivate(state);
    WriteSampleWorkspace();
    LoadConfig();
    RecordWorkspaceFolder();
    LoadRecent();
    LoadMacros();
    VI18nSetLang(VI18nLangFromName(state.config.lang.CStr()));
    if (!LoadSession()) {
        state.tab_count = 0;
        state.untitled_seq = kFVUntitledSeqStart;
        InstallFreshUntitledTab();
        WriteSession();
    }
    state.initialized = 1;
    return true;
}

void Shutdown() {
    // The writer may be waiting for the lock: it is stopped first, and the session is then written here.
    StopSessionWriter();
    FVStoreState &state = State();
    VMutexLocker hold(&state.lock);
    if (!state.initialized)
        return;
    if (state.config.auto_save_session)
        WriteSession();
    WriteConfig();
    for (int i = 0; i < state.tab_count; ++i) {
        FVTab &tab = state.tabs[i];
        if (!tab.is_encrypted)
            continue;
        tab.password.Wipe();
        tab.content.Wipe();
    }
    state.initialized = 0;
}

VStringA NextTabId() {
    AssertLockHeld();
    VStringA id;
    id.Format("tab_%u", ++State().tab_seq);
    return id;
}

void InstallFreshUntitledTab() {
    AssertLockHeld();
    FVStoreState &state = State();
    for (int i = 0; i < state.tab_count; ++i) {
        // The caller has wiped the secrets and deleted the backups: Reset would only forget them.
        VAssert(state.tabs[i].backup_path.IsEmpty());
        VAssert(!state.tabs[i].is_encrypted || state.tabs[i].password.IsEmpty());
        state.tabs[i].Reset();
    }
    FVTab fresh;
    fresh.id = NextTabId();
    fresh.title = VStringA::FromUInt(state.untitled_seq++);
    fresh.lang_id = "plaintext";
    NoteSavedText(fresh);
    state.tabs[0].MoveFrom(fresh);
    state.tab_count = 1;
    state.active_tab_id = state.tabs[0].id;
}

VStringA GetActiveTabId() {
    VMutexLocker hold(&State().lock);
    return State().active_tab_id;
}

int32_t TabCount() {
    VMutexLocker hold(&State().lock);
    return State().tab_count;
}

VStringA GetDataDir() {
    VMutexLocker hold(&State().lock);
    return State().data_dir;
}

VStringA GetBackupDir() {
    VMutexLocker hold(&State().lock);
    return State().backup_dir;
}

VStringA GetSampleWorkspaceDir() {
    VMutexLocker hold(&State().lock);
    return State().sample_workspace_dir;
}

int32_t FindTab(const char *id) {
    AssertLockHeld();
    if (!id || !*id)
        return -1;
    const FVStoreState &state = State();
    for (int i = 0; i < state.tab_count; ++i) {
        if (strcmp(state.tabs[i].id.CStr(), id) == 0)
            return i;
    }
    return -1;
}

const FVTextStats &TabTextStats(const FVTab &tab) {
    AssertLockHeld();
    const bool counted = !tab.stats_text.IsNull() && tab.stats_text.CStr() == tab.content.CStr() &&
                         tab.stats_text.GetLength() == tab.content.GetLength();
    if (counted)
        return tab.stats;
    FVAccumulateTextStats(tab.content, &tab.stats);
    if (tab.is_encrypted)
        tab.stats_text.Release();
    else
        tab.stats_text = tab.content;
    return tab.stats;
}

namespace {

// AppendTabNameFields writes the fields that open both a tab's summary and its payload: its id, names,
// language, encoding, line ends and flags.
void AppendTabNameFields(VJsonWriter *out, const FVTab &tab) {
    VJsonWriter::FieldString(out, "id", tab.id.CStr());
    VJsonWriter::FieldString(out, "title", tab.title.CStr());
    VJsonWriter::FieldString(out, "file_path", tab.file_path.CStr());
    VJsonWriter::FieldString(out, "lang_id", tab.lang_id.CStr());
    VJsonWriter::FieldString(out, "lang_name", FVLanguageDisplayName(tab.lang_id.CStr()));
    VJsonWriter::FieldString(out, "encoding", FVEncodingName(tab.encoding));
    VJsonWriter::FieldString(out, "eol", FVEolName(tab.eol));
    VJsonWriter::FieldBool(out, "is_dirty", tab.is_dirty);
    VJsonWriter::FieldBool(out, "is_pinned", tab.is_pinned);
    VJsonWriter::FieldBool(out, "is_read_only", tab.is_read_only);
    // A binary tab is shown read-only and never saved as text: the page offers no save that would write it.
    VJsonWriter::FieldBool(out, "is_binary", tab.is_binary);
}

// AppendTabSummary writes TabSummaryJson(tab). Lock held.
void AppendTabSummary(VJsonWriter *out, const FVTab &tab) {
    AssertLockHeld();
    const FVTextStats &stats = TabTextStats(tab);
    const int64_t bytes = ReportedBytes(tab);
    VJsonWriter::BeginObject(out);
    AppendTabNameFields(out, tab);
    VJsonWriter::FieldBool(out, "is_big_file", tab.is_big_file);
    VJsonWriter::FieldInt(out, "big_file_size", bytes);
    VJsonWriter::FieldBool(out, "is_encrypted", tab.is_encrypted);
    VJsonWriter::FieldBool(out, "is_locked", tab.is_locked);
    VJsonWriter::FieldInt(out, "cursor_line", tab.cursor_line);
    VJsonWriter::FieldInt(out, "cursor_col", tab.cursor_col);
    VJsonWriter::FieldInt(out, "bookmark_count", tab.bookmark_count);
    VJsonWriter::FieldInt(out, "lines", stats.lines);
    VJsonWriter::FieldInt(out, "bytes", bytes);
    VJsonWriter::FieldInt(out, "chars", stats.chars);
    VJsonWriter::EndObject(out);
}

// AppendPayloadOrEmpty writes the payload of the tab in |slot| (with |copy|, may be null), or {} when |slot|
// is negative. Lock held.
void AppendPayloadOrEmpty(VJsonWriter *out, int32_t slot, const FVEscapedCopy *copy) {
    if (slot >= 0) {
        AppendTabPayloadJson(out, State().tabs[slot], copy);
        return;
    }
    VJsonWriter::BeginObject(out);
    VJsonWriter::EndObject(out);
}

} // namespace

VStringA TabSummaryJson(const FVTab &tab) {
    AssertLockHeld();
    VJsonWriter out;
    out.text.Reserve(kSummaryRoomBytes);
    AppendTabSummary(&out, tab);
    return out.failed ? VStringA() : out.text;
}

VStringA TabListJson() {
    VJsonWriter out;
    out.text.Reserve(kSummaryRoomBytes * TabCount());
    AppendTabListJson(&out);
    return out.failed ? VStringA() : out.text;
}

void AppendTabListJson(VJsonWriter *out) {
    FVStoreState &state = State();
    VMutexLocker hold(&state.lock);
    VJsonWriter::BeginArray(out);
    for (int i = 0; i < state.tab_count; ++i)
        AppendTabSummary(out, state.tabs[i]);
    VJsonWriter::EndArray(out);
}

VStringA TabPayloadJson(const FVTab &tab) {
    AssertLockHeld();
    VJsonWriter out;
    AppendTabPayloadJson(&out, tab, nullptr);
    return out.failed ? VStringA() : out.text;
}

void AppendTabPayloadJson(VJsonWriter *out, const FVTab &tab, const FVEscapedCopy *copy) {
    AssertLockHeld();
    const FVTextStats &stats = TabTextStats(tab);
    bool large = tab.is_big_file || tab.content.GetLength() > kFVLargePayloadBytes;
    bool outline = !large && !tab.is_locked;
    FVSymbol symbols[kPayloadMaxSymbols];
    FVFoldRange folds[kPayloadMaxFolds];
    int symbolCount = 0;
    int foldCount = 0;
    VStringA html;
    if (outline) {
        symbolCount = FVExtractSymbols(tab.content, tab.lang_id.CStr(), symbols, kPayloadMaxSymbols);
        foldCount = FVComputeFolds(tab.content, tab.lang_id.CStr(), folds, kPayloadMaxFolds);
        html = FVHighlightToHtml(tab.content, tab.lang_id.CStr(), kPayloadHighlightBytes);
    }
    VJsonWriter::BeginObject(out);
    AppendTabNameFields(out, tab);
    VJsonWriter::FieldBool(out, "large_file", large);
    VJsonWriter::FieldBool(out, "is_big_file", tab.is_big_file);
    VJsonWriter::FieldInt(out, "big_file_size", tab.big_file_size);
    VJsonWriter::FieldInt(out, "big_chunk_offset", tab.big_chunk_offset);
    VJsonWriter::FieldInt(out, "big_chunk_len", tab.big_chunk_len);
    VJsonWriter::FieldInt(out, "big_chunk_first_line", tab.big_chunk_first_line);
    VJsonWriter::FieldBool(out, "is_encrypted", tab.is_encrypted);
    VJsonWriter::FieldBool(out, "is_locked", tab.is_locked);
    VJsonWriter::FieldInt(out, "cursor_line", tab.cursor_line);
    VJsonWriter::FieldInt(out, "cursor_col", tab.cursor_col);
    VJsonWriter::Key(out, "content");
    AppendContent(out, tab, copy);
    // The checksum by which the page names this text when it later sends only its changes.
    VJsonWriter::FieldUInt(out, "content_sum", ContentSum(tab.content));
    VJsonWriter::FieldString(out, "highlighted_html", html.CStr());
    VJsonWriter::Key(out, "bookmarks");
    AppendBookmarks(out, tab);
    VJsonWriter::Key(out, "symbols");
    FVAppendSymbolsJson(out, symbols, symbolCount);
    VJsonWriter::Key(out, "folds");
    FVAppendFoldsJson(out, folds, foldCount);
    VJsonWriter::FieldString(out, "notice", TabNotice(tab).CStr());
    // The notice says why a restored tab shows no text of its file: the changed-file bar says it too.
    VJsonWriter::FieldBool(out, "held", !tab.held.IsEmpty());
    VJsonWriter::Key(out, "stats");
    VJsonWriter::BeginObject(out);
    VJsonWriter::FieldInt(out, "bytes", ReportedBytes(tab));
    VJsonWriter::FieldInt(out, "chars", stats.chars);
    VJsonWriter::FieldInt(out, "lines", stats.lines);
    VJsonWriter::FieldInt(out, "non_empty_lines", stats.nonEmptyLines);
    VJsonWriter::FieldInt(out, "words", stats.words);
    VJsonWriter::FieldInt(out, "cjk_chars", stats.cjkChars);
    VJsonWriter::FieldInt(out, "selection_bytes", 0);
    VJsonWriter::EndObject(out);
    VJsonWriter::EndObject(out);
}

VStringA StateJson() {
    VJsonWriter out;
    AppendStateJson(&out, nullptr);
    return out.failed ? VStringA() : out.text;
}

void AppendStateJson(VJsonWriter *out, const FVEscapedCopy *copy) {
    FVStoreState &state = State();
    VMutexLocker hold(&state.lock);
    int32_t active = FindTab(state.active_tab_id.CStr());
    if (active < 0 && state.tab_count > 0) {
        state.active_tab_id = state.tabs[0].id;
        active = 0;
    }
    VJsonWriter::BeginObject(out);
    VJsonWriter::FieldString(out, "active_tab_id", state.active_tab_id.CStr());
    VJsonWriter::Key(out, "tabs");
    AppendTabListJson(out);
    VJsonWriter::Key(out, "active_tab");
    AppendPayloadOrEmpty(out, active, copy);
    VJsonWriter::FieldString(out, "backup_error", state.session_write_error.CStr());
    VJsonWriter::EndObject(out);
}

VStringA GetTabContent(const char *id) {
    VJsonWriter out;
    AppendTabContent(&out, id);
    return out.failed ? VStringA() : out.text;
}

void AppendTabContent(VJsonWriter *out, const char *id) {
    FVStoreState &state = State();
    VMutexLocker hold(&state.lock);
    int32_t slot = FindTab(id);
    if (slot < 0)
        slot = FindTab(state.active_tab_id.CStr());
    if (slot < 0 && state.tab_count > 0)
        slot = 0;
    AppendPayloadOrEmpty(out, slot, nullptr);
}

void ResetForTesting() {
    FVStoreState &state = State();
    VMutexLocker hold(&state.lock);
    for (FVTab &tab : state.tabs) {
        tab.password.Wipe();
        if (tab.is_encrypted)
            tab.content.Wipe();
        tab.Reset();
    }
    for (FVMacro &macro : state.macros)
        macro.Reset();
    for (VStringA &path : state.recent)
        path.Release();
    state.initialized = 0;
    state.tab_seq = kFVTabSeqStart;
    state.untitled_seq = kFVUntitledSeqStart;
    state.macro_seq = kFVMacroSeqStart;
    state.tab_count = 0;
    state.active_tab_id.Release();
    state.macro_count = 0;
    state.recent_count = 0;
    state.config.Reset();
    state.data_dir.Release();
    state.backup_dir.Release();
    state.sample_workspace_dir.Release();
    state.workspace_setting.Release();
    state.workspace_root.Release();
    state.workspace_chain = FVFolderChain();
    state.session_write_error.Release();
}

} // namespace FVStore

// CopyTabScalars copies every field of |from| that is not a string into |to|, all 128 bookmark cells
// included, and the saved text's record (which shares its text).
static void CopyTabScalars(FVTab &to, const FVTab &from) {
    to.encoding = from.encoding;
    to.utf16_without_mark = from.utf16_without_mark;
    to.eol = from.eol;
    to.is_dirty = from.is_dirty;
    to.is_pinned = from.is_pinned;
    to.is_read_only = from.is_read_only;
    to.is_big_file = from.is_big_file;
    to.big_file_size = from.big_file_size;
    to.big_chunk_offset = from.big_chunk_offset;
    to.big_chunk_len = from.big_chunk_len;
    to.big_chunk_first_line = from.big_chunk_first_line;
    to.is_encrypted = from.is_encrypted;
    to.is_locked = from.is_locked;
    to.cursor_line = from.cursor_line;
    to.cursor_col = from.cursor_col;
    for (int i = 0; i < kFVMaxBookmarks; ++i)
        to.bookmarks[i] = from.bookmarks[i];
    to.bookmark_count = from.bookmark_count;
    to.stats = from.stats;
    to.is_binary = from.is_binary;
    to.undecodable = from.undecodable;
    to.write_denied = from.write_denied;
    to.mixed_eol = from.mixed_eol;
    to.raw_bytes = from.raw_bytes;
    to.disk = from.disk;
    to.disk_folder = from.disk_folder;
    to.disk_chain = from.disk_chain;
    to.disk_gone = from.disk_gone;
    memcpy(to.disk_sum, from.disk_sum, sizeof to.disk_sum);
    to.disk_sum_known = from.disk_sum_known;
    to.disk_sum_made = from.disk_sum_made;
    to.disk_racy = from.disk_racy;
    to.disk_other = from.disk_other;
    to.saved = from.saved;
}

void FVTab::Reset() {
    FVTab fresh;
    MoveFrom(fresh);
}

void FVTab::MoveFrom(FVTab &other) {
    VStringA *mine[] = {&id,        &title,     &file_path,   &backup_path, &lang_id,
                        &content,   &password,  &backup_text, &stats_text,  &reload_kept,
                        &disk_link, &disk_text, &held};
    VStringA *theirs[] = {&other.id,         &other.title,       &other.file_path, &other.backup_path,
                          &other.lang_id,    &other.content,     &other.password,  &other.backup_text,
                          &other.stats_text, &other.reload_kept, &other.disk_link, &other.disk_text,
                          &other.held};
    for (size_t i = 0; i < sizeof mine / sizeof mine[0]; ++i) {
        VStringA kept(static_cast<VStringA &&>(*mine[i]));
        *mine[i] = static_cast<VStringA &&>(*theirs[i]);
        *theirs[i] = static_cast<VStringA &&>(kept);
    }
    CopyTabScalars(*this, other);
}

void FVTab::CopyFrom(const FVTab &other) {
    if (this == &other)
        return;
    id = other.id;
    title = other.title;
    file_path = other.file_path;
    backup_path = other.backup_path;
    lang_id = other.lang_id;
    content = other.content;
    password = other.password;
    backup_text = other.backup_text;
    stats_text = other.stats_text;
    reload_kept = other.reload_kept;
    disk_link = other.disk_link;
    disk_text = other.disk_text;
    held = other.held;
    CopyTabScalars(*this, other);
}
