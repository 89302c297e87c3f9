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

// Quoted appends |text| JSON-escaped between double quotes.
void AppendQuoted(VStringA &out, const char *text) {
    out += '"';
    VJsonAppendEscaped(&out, text, kVJsonHexLower);
    out += '"';
}

// AppendContent appends the tab's content quoted: copied from the escaped bytes |out| already holds when
// |copy| names the same text (its block, which the tab shares and so cannot have changed), else escaped.
void AppendContent(VStringA &out, const FVTab &tab, const FVEscapedCopy *copy) {
    if (!copy || copy->text != tab.content.CStr() || copy->length != tab.content.GetLength()) {
        AppendQuoted(out, tab.content.CStr());
        return;
    }
    out += '"';
    out.Append(out.CStr() + copy->from, copy->to - copy->from); // the string's append allows its own bytes
    out += '"';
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

// BookmarksJson returns the tab's bookmarks as a JSON array of numbers.
VStringA BookmarksJson(const FVTab &tab) {
    VStringA out("[");
    for (int i = 0; i < tab.bookmark_count; ++i)
        out.AppendFormat(i ? ",%d" : "%d", tab.bookmarks[i]);
    out += ']';
    return out;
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

VStringA TabSummaryJson(const FVTab &tab) {
    AssertLockHeld();
    const FVTextStats &stats = TabTextStats(tab);
    int64_t bytes = ReportedBytes(tab);
    VStringA out;
    out.Format("{\"id\":\"%s\",\"title\":\"%s\",\"file_path\":\"%s\",\"lang_id\":\"%s\",\"lang_name\":\"%s\","
               "\"encoding\":\"%s\",\"eol\":\"%s\",\"is_dirty\":%s,\"is_pinned\":%s,\"is_read_only\":%s,"
               "\"is_big_file\":%s,\"big_file_size\":%lld,\"is_encrypted\":%s,\"is_locked\":%s,"
               "\"cursor_line\":%d,\"cursor_col\":%d,\"bookmark_count\":%d,\"lines\":%d,\"bytes\":%lld,"
               "\"chars\":%d}",
               VJsonEscape(tab.id.CStr()).CStr(), VJsonEscape(tab.title.CStr()).CStr(),
               VJsonEscape(tab.file_path.CStr()).CStr(), VJsonEscape(tab.lang_id.CStr()).CStr(),
               VJsonEscape(FVLanguageDisplayName(tab.lang_id.CStr())).CStr(), FVEncodingName(tab.encoding),
               FVEolName(tab.eol), VJsonBoolText(tab.is_dirty), VJsonBoolText(tab.is_pinned),
               VJsonBoolText(tab.is_read_only), VJsonBoolText(tab.is_big_file), (long long)bytes,
               VJsonBoolText(tab.is_encrypted), VJsonBoolText(tab.is_locked), tab.cursor_line, tab.cursor_col,
               tab.bookmark_count, stats.lines, (long long)bytes, stats.chars);
    return out;
}

VStringA TabListJson() {
    FVStoreState &state = State();
    VMutexLocker hold(&state.lock);
    VStringA out("[");
    for (int i = 0; i < state.tab_count; ++i) {
        if (i)
            out += ',';
        out += TabSummaryJson(state.tabs[i]);
    }
    out += ']';
    return out;
}

VStringA TabPayloadJson(const FVTab &tab) {
    AssertLockHeld();
    VStringA out;
    AppendTabPayloadJson(out, tab, nullptr);
    return out;
}

void AppendTabPayloadJson(VStringA &out, const FVTab &tab, const FVEscapedCopy *copy) {
    AssertLockHeld();
    const FVTextStats &stats = TabTextStats(tab);
    bool large = tab.is_big_file || tab.content.GetLength() > kFVLargePayloadBytes;
    bool outline = !large && !tab.is_locked;
    VStringA symbolsJson("[]");
    VStringA foldsJson("[]");
    VStringA html;
    if (outline) {
        FVSymbol symbols[kPayloadMaxSymbols];
        int symbolCount = FVExtractSymbols(tab.content, tab.lang_id.CStr(), symbols, kPayloadMaxSymbols);
        symbolsJson = FVSymbolsJson(symbols, symbolCount);
        FVFoldRange folds[kPayloadMaxFolds];
        int foldCount = FVComputeFolds(tab.content, tab.lang_id.CStr(), folds, kPayloadMaxFolds);
        foldsJson = FVFoldsJson(folds, foldCount);
        html = FVHighlightToHtml(tab.content, tab.lang_id.CStr(), kPayloadHighlightBytes);
    }
    out += "{\"id\":";
    AppendQuoted(out, tab.id.CStr());
    out += ",\"title\":";
    AppendQuoted(out, tab.title.CStr());
    out += ",\"file_path\":";
    AppendQuoted(out, tab.file_path.CStr());
    out += ",\"lang_id\":";
    AppendQuoted(out, tab.lang_id.CStr());
    out += ",\"lang_name\":";
    AppendQuoted(out, FVLanguageDisplayName(tab.lang_id.CStr()));
    out.AppendFormat(
        ",\"encoding\":\"%s\",\"eol\":\"%s\",\"is_dirty\":%s,\"is_pinned\":%s,\"is_read_only\":%s,"
        "\"large_file\":%s,\"is_big_file\":%s,\"big_file_size\":%lld,\"big_chunk_offset\":%lld,"
        "\"big_chunk_len\":%d,\"is_encrypted\":%s,\"is_locked\":%s,\"cursor_line\":%d,"
        "\"cursor_col\":%d,\"content\":",
        FVEncodingName(tab.encoding), FVEolName(tab.eol), VJsonBoolText(tab.is_dirty), VJsonBoolText(tab.is_pinned),
        VJsonBoolText(tab.is_read_only), VJsonBoolText(large), VJsonBoolText(tab.is_big_file), (long long)tab.big_file_size,
        (long long)tab.big_chunk_offset, tab.big_chunk_len, VJsonBoolText(tab.is_encrypted),
        VJsonBoolText(tab.is_locked), tab.cursor_line, tab.cursor_col);
    AppendContent(out, tab, copy);
    // The checksum by which the page names this text when it later sends only its changes.
    out.AppendFormat(",\"content_sum\":%u", static_cast<unsigned>(ContentSum(tab.content)));
    out += ",\"highlighted_html\":";
    AppendQuoted(out, html.CStr());
    out += ",\"bookmarks\":";
    out += BookmarksJson(tab);
    out += ",\"symbols\":";
    out += symbolsJson;
    out += ",\"folds\":";
    out += foldsJson;
    out += ",\"notice\":";
    AppendQuoted(out, TabNotice(tab).CStr());
    out.AppendFormat(
        ",\"stats\":{\"bytes\":%lld,\"chars\":%d,\"lines\":%d,\"non_empty_lines\":%d,\"words\":%d,"
        "\"cjk_chars\":%d,\"selection_bytes\":0}}",
        (long long)ReportedBytes(tab), stats.chars, stats.lines, stats.nonEmptyLines, stats.words,
        stats.cjkChars);
}

VStringA StateJson() {
    VStringA out;
    AppendStateJson(out, nullptr);
    return out;
}

void AppendStateJson(VStringA &out, const FVEscapedCopy *copy) {
    FVStoreState &state = State();
    VMutexLocker hold(&state.lock);
    int32_t active = FindTab(state.active_tab_id.CStr());
    if (active < 0 && state.tab_count > 0) {
        state.active_tab_id = state.tabs[0].id;
        active = 0;
    }
    out += "{\"active_tab_id\":";
    AppendQuoted(out, state.active_tab_id.CStr());
    out += ",\"tabs\":";
    out += TabListJson();
    out += ",\"active_tab\":";
    if (active >= 0)
        AppendTabPayloadJson(out, state.tabs[active], copy);
    else
        out += "{}";
    out += '}';
}

VStringA GetTabContent(const char *id) {
    VStringA out;
    AppendTabContent(out, id);
    return out;
}

void AppendTabContent(VStringA &out, const char *id) {
    FVStoreState &state = State();
    VMutexLocker hold(&state.lock);
    int32_t slot = FindTab(id);
    if (slot < 0)
        slot = FindTab(state.active_tab_id.CStr());
    if (slot < 0 && state.tab_count > 0)
        slot = 0;
    if (slot < 0)
        out += "{}";
    else
        AppendTabPayloadJson(out, state.tabs[slot], nullptr);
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
}

} // namespace FVStore

// CopyTabScalars copies every field of |from| that is not a string into |to|, all 128 bookmark cells
// included.
static void CopyTabScalars(FVTab &to, const FVTab &from) {
    to.encoding = from.encoding;
    to.eol = from.eol;
    to.is_dirty = from.is_dirty;
    to.is_pinned = from.is_pinned;
    to.is_read_only = from.is_read_only;
    to.is_big_file = from.is_big_file;
    to.big_file_size = from.big_file_size;
    to.big_chunk_offset = from.big_chunk_offset;
    to.big_chunk_len = from.big_chunk_len;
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
}

void FVTab::Reset() {
    FVTab fresh;
    MoveFrom(fresh);
}

void FVTab::MoveFrom(FVTab &other) {
    VStringA *mine[] = {&id,      &title,    &file_path,   &backup_path, &lang_id,
                        &content, &password, &backup_text, &stats_text};
    VStringA *theirs[] = {&other.id,      &other.title,    &other.file_path,   &other.backup_path, &other.lang_id,
                          &other.content, &other.password, &other.backup_text, &other.stats_text};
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
    CopyTabScalars(*this, other);
}
