// Bookmarks and macro playback on the store's tabs: the bookmark list of a tab (toggled, cleared or set from
// a search), the bookmark line operations that may cut a document by its bookmarks, and the playback of a
// macro's steps through the text services. See FVStoreBookmarks.h.
#include "Apps/Folvia/core/FVStoreBookmarks.h"

#include <cstdlib>
#include <cstring>

#include "velora/VClasses/Base/VAscii.h"
#include "Apps/Folvia/core/FVCaseOp.h"
#include "Apps/Folvia/core/FVCodecs.h"
#include "Apps/Folvia/core/FVLineTools.h"
#include "Apps/Folvia/core/FVSearch.h"
#include "Apps/Folvia/core/FVStore.h"
#include "Apps/Folvia/core/FVStoreSession.h"
#include "velora/VClasses/Base/VRecursiveMutex.h"

namespace {

// kDefaultTabWidth is the tab/space width used when a step names a width of 0 or less.
constexpr int32_t kDefaultTabWidth = 4;
// kLineNumberWidth is how many digits the macro's line numbers are padded to.
constexpr int32_t kLineNumberWidth = 2;
// kJsonIndent is the indent per level of the macro's JSON formatting.
constexpr int32_t kJsonIndent = 2;

// IsCaseOp tells whether |op| names one of the case conversions a macro step can run.
bool IsCaseOp(const VStringA &op) {
    static const char *const kCaseOps[] = {"upper_case",  "lower_case", "title_case", "sentence_case",
                                           "invert_case", "snake_case", "camel_case", "kebab_case"};
    for (const char *name : kCaseOps)
        if (op.Compare(name) == 0)
            return true;
    return false;
}

// StepWidth reads the width of a tab/space step: arg1 as a decimal number, |tabSize| when arg1 is empty,
// the default width when the result is 0 or less (the text tools clamp widths above their limit).
int32_t StepWidth(const VStringA &arg, int32_t tabSize) {
    long width = arg.IsEmpty() ? tabSize : strtol(arg.CStr(), nullptr, 10);
    if (width <= 0)
        return kDefaultTabWidth;
    return width > INT32_MAX ? INT32_MAX : (int32_t)width;
}

// ReplaceStep runs replace-all of arg1 by arg2 in |mode|, case-sensitive, no whole-word match.
VStringA ReplaceStep(const VStringA &text, const FVMacroStep &step, FVSearchMode mode) {
    FVSearchOptions options;
    options.mode = mode;
    options.caseSensitive = 1;
    options.wholeWord = 0;
    options.wrapAround = 1;
    options.dotMatchesNewline = 0;
    return FVReplaceAll(text, step.arg1, step.arg2, &options, nullptr, nullptr);
}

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

// FindMacro returns the slot of the first macro whose id is |macroId|, -1 when none has it. Lock held.
int32_t FindMacro(const FVStoreState &state, const char *macroId) {
    for (int32_t i = 0; i < state.macro_count; ++i)
        if (state.macros[i].id.Compare(macroId) == 0)
            return i;
    return -1;
}

} // namespace

VStringA FVApplyMacroStep(const VStringA &text, const FVMacroStep &step, int32_t tabSize) {
    const VStringA &op = step.op;
    if (op.Compare("tabs_to_spaces") == 0)
        return FVTabsToSpaces(text, StepWidth(step.arg1, tabSize));
    if (op.Compare("spaces_to_tabs") == 0)
        return FVSpacesToTabs(text, StepWidth(step.arg1, tabSize));
    if (op.Compare("insert_line_numbers") == 0)
        return FVInsertLineNumbers(text, 1, 1, kLineNumberWidth,
                                   step.arg1.IsEmpty() ? ". " : step.arg1.CStr(), nullptr, false);
    if (IsCaseOp(op))
        return FVCaseOp(text, op.CStr());
    if (op.Compare("replace_normal") == 0)
        return ReplaceStep(text, step, kFVSearchNormal);
    if (op.Compare("replace_extended") == 0)
        return ReplaceStep(text, step, kFVSearchExtended);
    if (op.Compare("replace_regex") == 0)
        return ReplaceStep(text, step, kFVSearchRegex);
    if (op.Compare("json_format") == 0)
        return FVJsonFormat(text, kJsonIndent, nullptr);
    if (op.Compare("json_minify") == 0)
        return FVJsonMinify(text, nullptr);
    return FVLineOp(text, op.CStr(), step.arg1.CStr());
}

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
    tab.is_dirty = 1;
    tab.bookmark_count = 0;
    WriteSession();
    return result;
}

bool RunMacro(const char *id, const char *macroId, int32_t repeat) {
    FVStoreState &state = State();
    VMutexLocker locker(&state.lock);
    int32_t slot = FindTab(id);
    if (slot < 0 || !macroId || !macroId[0] || state.tabs[slot].is_read_only)
        return false;
    int32_t macroSlot = FindMacro(state, macroId);
    if (macroSlot < 0)
        return false;
    if (repeat <= 0)
        repeat = 1;
    if (repeat > kFVMacroMaxRepeat)
        repeat = kFVMacroMaxRepeat;
    FVTab &tab = state.tabs[slot];
    const FVMacro &macro = state.macros[macroSlot];
    VStringA text = tab.content;
    for (int32_t round = 0; round < repeat; ++round)
        for (int32_t i = 0; i < macro.step_count; ++i)
            text = FVApplyMacroStep(text, macro.steps[i], state.config.tab_size);
    if (text.Equals(tab.content))
        return true;
    tab.content = text;
    tab.is_dirty = 1;
    WriteSession();
    return true;
}

} // namespace FVStore
