// The replace methods and find and replace in files. Replacing in the document works on the text the page
// sends and stores the result in the tab; replacing in files writes files on disk, so it runs at once only in
// a folder the user has confirmed (the sample workspace or one picked in a native folder dialog) and
// otherwise waits for the dialog step to ask for the folder.
#include "Apps/Folvia/core/FVFindInFiles.h"
#include "Apps/Folvia/core/FVSearch.h"
#include "Apps/Folvia/core/FVStore.h"
#include "Apps/Folvia/core/FVStoreSettings.h"
#include "Apps/Folvia/shell/FVBridgeInternal.h"
#include "velora/VClasses/Base/VPath.h"

namespace {

constexpr int32_t kFindInFilesMaxMatches = 500;
constexpr const char kAllFiles[] = "*.*";

// RootArgument returns "rootDir", or the workspace folder of the settings when that is empty.
VStringA RootArgument(const VBridgeArgs *args) {
    VStringA root = FVArgString(args, "rootDir", "");
    if (root.IsEmpty())
        root = FVStore::GetConfig().active_workspace_dir;
    return root;
}

// IsConfirmedFolder tells whether the normalised |root| is the sample workspace or a remembered folder
// (byte comparison: another spelling needs confirming again).
bool IsConfirmedFolder(const VStringA &root) {
    if (root.IsEmpty())
        return false;
    if (root.Equals(VPathNormalize(FVStore::GetSampleWorkspaceDir().CStr())))
        return true;
    const FVBridgeState &state = FVBridgeGetState();
    for (int32_t i = 0; i < state.rememberedCount; ++i) {
        if (root.Equals(state.remembered[i]))
            return true;
    }
    return false;
}

} // namespace

void FVBridge::ReplaceAll(const VBridgeArgs *args, VBridgeReply *reply, void *) {
    // A repaired request would store altered text.
    if (args->malformed) {
        FVAnswerRefusal(reply, kFVMalformedRequest);
        return;
    }
    VStringA id = FVArgTabId(args);
    VStringA text = FVArgString(args, "text", "");
    VStringA query = FVArgString(args, "query", "");
    VStringA replacement = FVArgString(args, "replacement", "");
    const FVSearchOptions options = ParseSearchOptions(args);
    int32_t count = 0;
    VStringA error;
    VStringA result = FVReplaceAll(text, query, replacement, &options, &count, &error);
    bool ok = error.IsEmpty();
    if (ok && count > 0)
        ok = FVBridgeUpdateTab(id, result, 1, 1, &error);
    FVAnswer answer;
    FVBeginAnswer(reply, &answer, FVTextAnswerReserve(result));
    VJsonWriter::BeginObject(&answer.json);
    VJsonWriter::FieldBool(&answer.json, "ok", ok);
    FVAnswerError(&answer.json, ok, error);
    VJsonWriter::FieldInt(&answer.json, "replacedCount", count);
    const FVEscapedCopy content = FVAnswerText(&answer.json, "content", result);
    FVAnswerSession(&answer.json, &content);
    VJsonWriter::EndObject(&answer.json);
    FVSendAnswer(reply, &answer);
}

void FVBridge::ReplaceSingle(const VBridgeArgs *args, VBridgeReply *reply, void *) {
    if (args->malformed) {
        FVAnswerRefusal(reply, kFVMalformedRequest);
        return;
    }
    VStringA id = FVArgTabId(args);
    VStringA text = FVArgString(args, "text", "");
    VStringA query = FVArgString(args, "query", "");
    VStringA replacement = FVArgString(args, "replacement", "");
    const int32_t from = FVArgInt32(args, "fromOffset", 0);
    const FVSearchOptions options = ParseSearchOptions(args);
    VStringA result, error;
    FVSearchMatch replaced, next;
    next.start = 0;
    next.end = 0;
    next.line = 1;
    const bool done =
        FVReplaceSingle(text, query, replacement, &options, from, &result, &replaced, &next, &error);
    if (!done) {
        // Without a replacement the next-match fields keep their starting values.
        result = text;
        next.start = 0;
        next.end = 0;
        next.line = 1;
    }
    bool ok = error.IsEmpty();
    if (ok && done)
        ok = FVBridgeUpdateTab(id, result, replaced.line, replaced.column, &error);
    FVAnswer answer;
    FVBeginAnswer(reply, &answer, FVTextAnswerReserve(result));
    VJsonWriter::BeginObject(&answer.json);
    VJsonWriter::FieldBool(&answer.json, "ok", ok);
    VJsonWriter::FieldBool(&answer.json, "replaced", done);
    FVAnswerError(&answer.json, ok, error);
    const FVEscapedCopy content = FVAnswerText(&answer.json, "content", result);
    VJsonWriter::FieldInt(&answer.json, "nextStart", next.start);
    VJsonWriter::FieldInt(&answer.json, "nextEnd", next.end);
    VJsonWriter::FieldInt(&answer.json, "nextLine", next.line);
    FVAnswerSession(&answer.json, &content);
    VJsonWriter::EndObject(&answer.json);
    FVSendAnswer(reply, &answer);
}

VStringA FVBridgeReplaceInFiles(const VStringA &root, const VStringA &mask, bool recursive,
                                const VStringA &query, const VStringA &replacement,
                                const FVSearchOptions *options, VStringA *error) {
    VStringA paths[kFVMaxTabs];
    FVDiskFacts facts[kFVMaxTabs];
    FVHeldFiles readOnly;
    readOnly.paths = paths;
    readOnly.facts = facts;
    readOnly.count = FVStore::ReadOnlyTabFiles(paths, facts);
    return FVReplaceInFiles(root, mask, recursive, query, replacement, options, FVStore::GetBackupDir(),
                            error, &readOnly);
}

void FVBridge::FindInFiles(const VBridgeArgs *args, VBridgeReply *reply, void *) {
    VStringA root = RootArgument(args);
    VStringA mask = FVArgString(args, "fileMask", kAllFiles);
    const bool recursive = FVArgBool(args, "recursive", true);
    VStringA query = FVArgString(args, "query", "");
    const FVSearchOptions options = ParseSearchOptions(args);
    FVResolveAndRelease(
        reply, FVFindInFiles(root, mask, recursive, query, &options, kFindInFilesMaxMatches, nullptr));
}

void FVBridge::ReplaceInFiles(const VBridgeArgs *args, VBridgeReply *reply, void *) {
    VStringA query = FVArgString(args, "query", "");
    if (query.IsEmpty()) {
        // An empty query replaces nothing, and no folder is asked for.
        FVResolveAndRelease(reply, FVEmptyReplaceAnswer());
        return;
    }
    VStringA root = RootArgument(args);
    VStringA mask = FVArgString(args, "fileMask", kAllFiles);
    const bool recursive = FVArgBool(args, "recursive", true);
    VStringA replacement = FVArgString(args, "replacement", "");
    const FVSearchOptions options = ParseSearchOptions(args);
    VStringA normal = root.IsEmpty() ? VStringA() : VPathNormalize(root.CStr());
    if (IsConfirmedFolder(normal)) {
        // Runs on the folder that was checked: the request's own spelling ("<folder>/link/..") may name a
        // different folder on disk than its normalised text.
        FVResolveAndRelease(
            reply, FVBridgeReplaceInFiles(normal, mask, recursive, query, replacement, &options, nullptr));
        return;
    }
    if (!FVBridgeQueueReplaceConfirm(query, replacement, mask, recursive, options, normal, reply))
        FVBridgeRejectBusy(reply);
}
