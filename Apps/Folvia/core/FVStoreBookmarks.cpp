// Bookmarks on the store's tabs: the bookmark list of a tab (toggled, cleared or set from a search) and the
// bookmark line operations that may cut a document by its bookmarks. See FVStoreBookmarks.h.
#include "Apps/Folvia/core/FVStoreBookmarks.h"

#include <cstring>

#include "Apps/Folvia/core/FVLineTools.h"
#include "Apps/Folvia/core/FVSearch.h"
#include "Apps/Folvia/core/FVStore.h"
#include "Apps/Folvia/core/FVStoreSavedText.h"
#include "Apps/Folvia/core/FVStoreSession.h"
#include "velora/VClasses/Base/VAscii.h"
#include "velora/VClasses/Base/VRecursiveMutex.h"

namespace {

// BookmarkOpKind sorts a bookmark line operation name the way FVBookmarkLineOp reads it (null extracts).
enum class BookmarkOpKind { kExtract, kChanging, kUnknown };

BookmarkOpKind ClassifyBookmarkOp(const char *op) {
    if (!op || VAsciiEqualsNoCase(op, "extract_bookmarked"))
        return BookmarkOpKind::kExtract;
    if (VAsciiEqualsNoCase(op, "remove_unbookmarked") || VAsciiEqualsNoCase(op, "remove_bookmarked") ||
        VAsciiEqualsNoCase(op, "clear_bookmarked_content"))
        return BookmarkOpKind::kChanging;
    return BookmarkOpKind::kUnknown;
}

// FindBookmark returns the index of |line| in the bookmarks of |tab|, -1 when it is not bookmarked.
int32_t FindBookmark(const FVTab &tab, int32_t line) {
    for (int32_t i = 0; i < tab.bookmark_count; ++i)
        if (tab.bookmarks[i] == line)
            return i;
    return -1;
}

} // namespace

namespace FVStore {

bool ToggleBookmark(const char *id, int32_t line) {
    FVStoreState &state = State();
    VMutexLocker locker(&state.lock);
    int32_t slot = FindTab(id);
    if (slot < 0 || line < 1)
        return false;
    FVTab &tab = state.tabs[slot];
    // Lists set by marking or restored from the session keep their own order, so the line is looked for
    // everywhere, not only up to the first larger entry.
    int32_t found = FindBookmark(tab, line);
    if (found >= 0) {
        memmove(&tab.bookmarks[found], &tab.bookmarks[found + 1],
                sizeof(tab.bookmarks[0]) * (size_t)(tab.bookmark_count - found - 1));
        --tab.bookmark_count;
    } else {
        if (tab.bookmark_count >= kFVMaxBookmarks)
            return false;
        int32_t at = 0;
        while (at < tab.bookmark_count && tab.bookmarks[at] <= line)
            ++at;
        memmove(&tab.bookmarks[at + 1], &tab.bookmarks[at],
                sizeof(tab.bookmarks[0]) * (size_t)(tab.bookmark_count - at));
        tab.bookmarks[at] = line;
        ++tab.bookmark_count;
    }
    WriteSession();
    return true;
}

bool ClearBookmarks(const char *id) {
    FVStoreState &state = State();
    VMutexLocker locker(&state.lock);
    int32_t slot = FindTab(id);
    if (slot < 0)
        return false;
    state.tabs[slot].bookmark_count = 0;
    WriteSession();
    return true;
}

int32_t MarkMatchingLines(const char *id, const char *query, const char *modeName, bool caseSensitive,
                          bool wholeWord) {
    FVStoreState &state = State();
    VMutexLocker locker(&state.lock);
    int32_t slot = FindTab(id);
    if (slot < 0 || !query || !query[0])
        return 0;
    FVTab &tab = state.tabs[slot];
    FVSearchOptions options;
    options.mode = FVParseSearchMode(modeName);
    options.caseSensitive = caseSensitive ? 1 : 0;
    options.wholeWord = wholeWord ? 1 : 0;
    options.wrapAround = 1;
    options.dotMatchesNewline = 0;
    int32_t lines[kFVMaxBookmarks];
    int32_t found =
        FVFindMatchingLines(tab.content, VStringA(query), &options, lines, kFVMaxBookmarks, nullptr);
    int32_t count = found < 0 ? 0 : found > kFVMaxBookmarks ? kFVMaxBookmarks : found;
    memcpy(tab.bookmarks, lines, sizeof(lines[0]) * (size_t)count);
    tab.bookmark_count = count;
    WriteSession();
    return count;
}

VStringA BookmarkLineOp(const char *id, const char *op, VStringA *extracted) {
    if (extracted)
        extracted->Empty();
    FVStoreState &state = State();
    VMutexLocker locker(&state.lock);
    int32_t slot = FindTab(id);
    if (slot < 0)
        return VStringA();
    FVTab &tab = state.tabs[slot];
    // Only the three changing names may replace the document: an unknown or misspelt name must never put
    // the text service's answer in place of the content.
    BookmarkOpKind kind = ClassifyBookmarkOp(op);
    if (kind == BookmarkOpKind::kUnknown)
        return VStringA();
    if (kind == BookmarkOpKind::kChanging && tab.is_read_only)
        return VStringA();
    VStringA picked;
    VStringA result = FVBookmarkLineOp(tab.content, tab.bookmarks, tab.bookmark_count, op, &picked);
    if (extracted)
        *extracted = picked;
    if (kind == BookmarkOpKind::kExtract)
        return result;
    tab.content = result;
    FollowSavedText(tab);
    tab.bookmark_count = 0;
    WriteSession();
    return result;
}


} // namespace FVStore
