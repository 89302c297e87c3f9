// The find methods: the shared reader of search options, find-all and find-next over a text the page sends,
// bracket matching, and marking the lines of a tab that match a search.
#include <memory>

#include "Apps/Folvia/core/FVBracketMatch.h"
#include "Apps/Folvia/core/FVSearch.h"
#include "Apps/Folvia/core/FVStore.h"
#include "Apps/Folvia/core/FVStoreBookmarks.h"
#include "Apps/Folvia/shell/FVBridgeInternal.h"

namespace {

// kFindAllListed is how many matches an answer lists; "total" still counts all of them.
constexpr int32_t kFindAllListed = 512;

} // namespace

// FindAll and FindNext both take their options from here, so a changed default changes both.
// MarkMatchingLines reads its own copy of three of these fields, and its defaults have to be kept
// in step by hand.
FVSearchOptions FVBridge::ParseSearchOptions(const VBridgeArgs *args) {
    FVSearchOptions options;
    VStringA mode = FVArgString(args, "mode", "normal");
    options.mode = FVParseSearchMode(mode.CStr());
    options.caseSensitive = FVArgBool(args, "caseSensitive", false) ? 1 : 0;
    options.wholeWord = FVArgBool(args, "wholeWord", false) ? 1 : 0;
    // The one flag that is on when the request leaves it out; a page that wants the search to stop
    // at the end of the text must send false.
    options.wrapAround = FVArgBool(args, "wrapAround", true) ? 1 : 0;
    options.dotMatchesNewline = FVArgBool(args, "dotMatchesNewline", false) ? 1 : 0;
    return options;
}

// Searches the text sent in the request, not a stored tab, so the offsets in the answer fit
// exactly what the page sent.
void FVBridge::FindAll(const VBridgeArgs *args, VBridgeReply *reply, void *) {
    VStringA text = FVArgString(args, "text", "");
    VStringA query = FVArgString(args, "query", "");
    const FVSearchOptions options = ParseSearchOptions(args);
    // The array has a fixed size and is passed with its capacity; the unique_ptr frees it when the
    // method returns.
    std::unique_ptr<FVSearchMatch[]> matches(new FVSearchMatch[kFindAllListed]);
    VStringA error;
    const int32_t total = FVFindAll(text, query, &options, matches.get(), kFindAllListed, &error);
    // The total can exceed what the array holds, so the count of entries to read is capped: 700
    // matches give listed 512 and total 700, while 30 give 30 and 30.
    const int32_t listed = total < kFindAllListed ? total : kFindAllListed;
    // Success means that the search reported no error, not that it found something: a query
    // without matches still answers ok with a total of 0.
    const bool ok = error.IsEmpty();
    VJsonWriter answer;
    VJsonWriter::BeginObject(&answer);
    VJsonWriter::FieldBool(&answer, "ok", ok);
    FVAnswerError(&answer, ok, error);
    FVFieldBuilt(&answer, "result", FVMatchesJson(matches.get(), listed, total));
    VJsonWriter::EndObject(&answer);
    FVResolveAndRelease(reply, answer);
}

void FVBridge::FindNext(const VBridgeArgs *args, VBridgeReply *reply, void *) {
    VStringA text = FVArgString(args, "text", "");
    VStringA query = FVArgString(args, "query", "");
    const int32_t from = FVArgInt32(args, "fromOffset", 0);
    const bool backward = FVArgBool(args, "backward", false);
    const FVSearchOptions options = ParseSearchOptions(args);
    FVSearchMatch match;
    VStringA error;
    const bool found = FVFindNext(text, query, &options, from, backward, &match, &error);
    // "ok" and "found" are separate: a search that ran but met no match answers ok true and found
    // false, and the page can tell that from a search that failed with an error.
    const bool ok = error.IsEmpty();
    VJsonWriter answer;
    VJsonWriter::BeginObject(&answer);
    VJsonWriter::FieldBool(&answer, "ok", ok);
    VJsonWriter::FieldBool(&answer, "found", found);
    FVAnswerError(&answer, ok, error);
    // The position fields are written only for a hit, so the page must check "found" before it
    // reads them.
    if (found) {
        VJsonWriter::FieldInt(&answer, "start", match.start);
        VJsonWriter::FieldInt(&answer, "end", match.end);
        VJsonWriter::FieldInt(&answer, "line", match.line);
        VJsonWriter::FieldInt(&answer, "column", match.column);
        VJsonWriter::FieldString(&answer, "match", match.match.CStr());
        VJsonWriter::FieldString(&answer, "preview", match.preview.CStr());
    }
    VJsonWriter::EndObject(&answer);
    FVResolveAndRelease(reply, answer);
}

void FVBridge::MatchBracket(const VBridgeArgs *args, VBridgeReply *reply, void *) {
    VStringA text = FVArgString(args, "text", "");
    const int32_t offset = FVArgInt32(args, "offset", 0);
    const FVBracketMatch match = FVMatchBracket(text, offset, "cpp");
    // -1 stands for no partner, since 0 is a valid offset: a match at the very start of the text
    // gives 0 and still answers ok true below.
    const int32_t at = match.found ? match.matchOffset : -1;
    VJsonWriter answer;
    VJsonWriter::BeginObject(&answer);
    VJsonWriter::FieldBool(&answer, "ok", at >= 0);
    VJsonWriter::FieldInt(&answer, "matchOffset", at);
    VJsonWriter::EndObject(&answer);
    FVResolveAndRelease(reply, answer);
}

// Unlike the two searches above, this works on the tab's text in the store, named by its id, and
// hands the mode on as text without parsing it here. "wrapAround" and "dotMatchesNewline" are not
// read.
void FVBridge::MarkMatchingLines(const VBridgeArgs *args, VBridgeReply *reply, void *) {
    VStringA id = FVArgTabId(args);
    VStringA query = FVArgString(args, "query", "");
    VStringA mode = FVArgString(args, "mode", "normal");
    const bool caseSensitive = FVArgBool(args, "caseSensitive", false);
    const bool wholeWord = FVArgBool(args, "wholeWord", false);
    const int32_t marked = FVStore::MarkMatchingLines(id.CStr(), query.CStr(), mode.CStr(), caseSensitive, wholeWord);
    VJsonWriter answer;
    VJsonWriter::BeginObject(&answer);
    VJsonWriter::FieldBool(&answer, "ok", true);
    VJsonWriter::FieldInt(&answer, "markedLines", marked);
    // The session goes out with the count, so the page can refresh its state from the same answer.
    FVAnswerSession(&answer);
    VJsonWriter::EndObject(&answer);
    FVResolveAndRelease(reply, answer);
}
