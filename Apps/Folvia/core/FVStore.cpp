// The store's process-wide state, its record operations, start-up and shutdown, lookups and JSON views.
#include "Apps/Folvia/core/FVStore.h"

namespace FVStore {

FVStoreState &State() {
    static FVStoreState state;
    return state;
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

void FVTab::Reset() {
    FVTab fresh;
    MoveFrom(fresh);
}

void FVTab::MoveFrom(FVTab &other) {
    VStringA *mine[] = {&id, &title, &file_path, &backup_path, &lang_id, &content, &password, &backup_text};
    VStringA *theirs[] = {&other.id,      &other.title,   &other.file_path, &other.backup_path,
                          &other.lang_id, &other.content, &other.password,  &other.backup_text};
    for (size_t i = 0; i < sizeof mine / sizeof mine[0]; ++i) {
        VStringA kept(static_cast<VStringA &&>(*mine[i]));
        *mine[i] = static_cast<VStringA &&>(*theirs[i]);
        *theirs[i] = static_cast<VStringA &&>(kept);
    }
    encoding = other.encoding;
    eol = other.eol;
    is_dirty = other.is_dirty;
    is_pinned = other.is_pinned;
    is_read_only = other.is_read_only;
    is_big_file = other.is_big_file;
    big_file_size = other.big_file_size;
    big_chunk_offset = other.big_chunk_offset;
    big_chunk_len = other.big_chunk_len;
    is_encrypted = other.is_encrypted;
    is_locked = other.is_locked;
    cursor_line = other.cursor_line;
    cursor_col = other.cursor_col;
    for (int i = 0; i < kFVMaxBookmarks; ++i)
        bookmarks[i] = other.bookmarks[i];
    bookmark_count = other.bookmark_count;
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
    encoding = other.encoding;
    eol = other.eol;
    is_dirty = other.is_dirty;
    is_pinned = other.is_pinned;
    is_read_only = other.is_read_only;
    is_big_file = other.is_big_file;
    big_file_size = other.big_file_size;
    big_chunk_offset = other.big_chunk_offset;
    big_chunk_len = other.big_chunk_len;
    is_encrypted = other.is_encrypted;
    is_locked = other.is_locked;
    cursor_line = other.cursor_line;
    cursor_col = other.cursor_col;
    for (int i = 0; i < kFVMaxBookmarks; ++i)
        bookmarks[i] = other.bookmarks[i];
    bookmark_count = other.bookmark_count;
}
