// The bookmark methods: toggle one line, clear all, and the line operations over the bookmarked lines. They
// work on the tab's stored content and answer with the editor state so that the page redraws its gutter.

#include "Apps/Folvia/core/FVStore.h"
#include "Apps/Folvia/core/FVStoreBookmarks.h"
#include "Apps/Folvia/shell/FVBridgeInternal.h"
#include "velora/VClasses/Base/VAscii.h"
#include "velora/VeloraUI/UIWeb/VClipboard.h"

namespace {

constexpr const char kUnknownOp[] = "Unknown op";
constexpr const char kExtract[] = "extract_bookmarked";
const char *const kBookmarkOps[] = {kExtract, "remove_unbookmarked", "remove_bookmarked",
                                    "clear_bookmarked_content"};

// IsOp compares op names the way the store does: ASCII letters without case.
bool IsOp(const VStringA &op, const char *name) {
    return VAsciiEqualsNoCase(op.CStr(), name);
}

bool IsKnownOp(const VStringA &op) {
    for (const char *name : kBookmarkOps) {
        if (IsOp(op, name))
            return true;
    }
    return false;
}

} // namespace

void FVBridge::ToggleBookmark(const VBridgeArgs *args, VBridgeReply *reply, void *) {
    VStringA id = FVArgTabId(args);
    FVAnswerOkSession(reply, FVStore::ToggleBookmark(id.CStr(), FVArgInt32(args, "line", 1)));
}

void FVBridge::ClearBookmarks(const VBridgeArgs *args, VBridgeReply *reply, void *) {
    VStringA id = FVArgTabId(args);
    FVAnswerOkSession(reply, FVStore::ClearBookmarks(id.CStr()));
}

void FVBridge::BookmarkLineOp(const VBridgeArgs *args, VBridgeReply *reply, void *) {
    VStringA id = FVArgTabId(args);
    VStringA op = FVArgString(args, "op", kExtract);
    // The store refuses other names; saying so keeps the page from taking an empty result for an edit.
    if (!IsKnownOp(op)) {
        FVAnswerRefusal(reply, kUnknownOp);
        return;
    }
    VStringA extracted;
    VStringA result = FVStore::BookmarkLineOp(id.CStr(), op.CStr(), &extracted);
    // Only the extracting op copies, recognised with the store's own case folding so that "Extract_Bookmarked"
    // behaves the same in both places.
    if (IsOp(op, kExtract) && !extracted.IsEmpty())
        VSetClipboardText(extracted);
    VJsonWriter answer;
    VJsonWriter::BeginObject(&answer);
    VJsonWriter::FieldBool(&answer, "ok", true);
    VJsonWriter::FieldString(&answer, "extracted", extracted.CStr());
    VJsonWriter::FieldString(&answer, "result", result.CStr());
    FVAnswerSession(&answer);
    VJsonWriter::EndObject(&answer);
    FVResolveAndRelease(reply, answer);
}
