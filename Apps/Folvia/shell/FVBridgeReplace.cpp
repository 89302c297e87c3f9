// The replace methods and find and replace in files. Replacing in the document works on the text the page
// sends and stores the result in the tab; replacing in files writes files on disk, so it runs at once only in
// a folder the user has confirmed (the sample workspace or one picked in a native folder dialog) and
// otherwise waits for the dialog step to ask for the folder.
//
// A confirmed folder is the folder its path led to when the person confirmed it, recorded then as a chain of
// folders from "/" (FVFolderChain.h). Every later run in it, Replace in Files and Find in Files alike, walks
// that record by descriptors and lists the folder it reaches; it runs only while the record is intact and the
// path still leads to that folder. Otherwise nothing is read or written and the answer says where the path
// leads now, so that the page can ask the person to choose the folder again.
#include "Apps/Folvia/core/FVFindInFiles.h"
#include "Apps/Folvia/core/FVFolderChain.h"
#include "Apps/Folvia/core/FVRegularFile.h"
#include "Apps/Folvia/core/FVSearch.h"
#include "Apps/Folvia/core/FVStore.h"
#include "Apps/Folvia/core/FVStoreSettings.h"
#include "Apps/Folvia/core/FVStoreWorkspace.h"
#include "Apps/Folvia/shell/FVBridgeInternal.h"
#include "velora/VClasses/Base/VOsLayer.h"
#include "velora/VClasses/Base/VPath.h"

namespace {

constexpr int32_t kFindInFilesMaxMatches = 500;
constexpr const char kAllFiles[] = "*.*";

// Words of a run whose confirmed folder is not there as confirmed (the page knows them, in both languages).
constexpr const char kLeadsElsewhere[] =
    "The folder %s now leads to %s, not to the folder that was chosen (%s)";
constexpr const char kLeadsToAnother[] = "The folder %s is now another folder than the one that was chosen";
constexpr const char kLeadsNowhere[] = "The folder %s that was chosen is no longer there";
constexpr const char kMovedTo[] = "; it was moved to %s";
constexpr const char kNothingReplaced[] = "; nothing was replaced";
constexpr const char kNothingSearched[] = "; nothing was searched";

// RootArgument returns "rootDir", or the workspace folder of the settings when that is empty.
VStringA RootArgument(const VBridgeArgs *args) {
    VStringA root = FVArgString(args, "rootDir", "");
    if (root.IsEmpty())
        root = FVStore::GetConfig().active_workspace_dir;
    return root;
}

// RememberedChain returns the record of the remembered folder |root| (normalised; byte comparison: another
// spelling is another folder), or null.
const FVFolderChain *RememberedChain(const VStringA &root) {
    if (root.IsEmpty())
        return nullptr;
    const FVBridgeState &state = FVBridgeGetState();
    for (int32_t i = 0; i < state.rememberedCount; ++i) {
        if (root.Equals(state.remembered[i]))
            return &state.rememberedChains[i];
    }
    return nullptr;
}

// ConfirmedChain returns the record of |root| (normalised) when it is a confirmed folder: a remembered one,
// or the sample workspace, the program's own folder, which is recorded the first time a run names it. Null
// for any other folder.
const FVFolderChain *ConfirmedChain(const VStringA &root) {
    if (const FVFolderChain *chain = RememberedChain(root))
        return chain;
    if (root.IsEmpty() || !root.Equals(VPathNormalize(FVStore::GetSampleWorkspaceDir().CStr())))
        return nullptr;
    FVBridge::RememberDir(root.CStr());
    return RememberedChain(root);
}

// ConfirmedReach is a confirmed folder reached for a run: open as |folder|, or not there as confirmed, with
// the words for it.
struct ConfirmedReach {
    int folder = -1;
    VStringA words;   // what changed, without the closing "nothing was ..."
    VStringA leadsTo; // the folder the path leads to now ("" for none)
    VStringA chosen;  // the folder that was confirmed (its real path when recorded)
    VStringA movedTo; // where the confirmed folder went, when it was found moved
};

// ReachConfirmed walks the record |chain| of the confirmed folder |root| by descriptors and opens the folder
// it reaches, while every folder along it is the one recorded and |root| still leads to that folder (the
// path is looked at to compare only; nothing is listed through it). Fills |reach| either way; true when the
// folder is open.
bool ReachConfirmed(const VStringA &root, const FVFolderChain &chain, ConfirmedReach *reach) {
    *reach = ConfirmedReach();
    reach->chosen = chain.path;
    FVFolderWalk walk;
    FVWalkFolderChain(chain, false, &walk);
    FVFolderChain now;
    FVLinkRefusal refused;
    const bool leads = FVRecordFolder(root.CStr(), &now, &refused);
    if (leads)
        reach->leadsTo = now.path;
    if (walk.reach == kFVFolderThere && leads && now.path.Equals(chain.path)) {
        reach->folder = walk.folder;
        return true;
    }
    if (walk.folder >= 0)
        VOsClose(walk.folder);
    // The path now passes a link another account put in a folder others may write: where that link leads
    // is said, and it is not followed.
    if (!refused.words.IsEmpty()) {
        reach->leadsTo = refused.leadsTo;
        reach->words = refused.words;
    } else if (leads && !now.path.Equals(chain.path))
        reach->words.Format(kLeadsElsewhere, root.CStr(), now.path.CStr(), chain.path.CStr());
    else if (leads)
        reach->words.Format(kLeadsToAnother, root.CStr());
    else
        reach->words.Format(kLeadsNowhere, root.CStr());
    if (walk.reach == kFVFolderMoved) {
        reach->movedTo = walk.movedTo;
        VStringA moved;
        moved.Format(kMovedTo, walk.movedTo.CStr());
        reach->words += moved;
    }
    return false;
}

// FolderChangedAnswer is the answer of a run whose confirmed folder |root| is not there as confirmed:
// {"ok":false,"error","folderChanged":true,"root","leadsTo","chosen"[,"movedTo"]} (with an empty "matches"
// list for a search), nothing read or written.
VStringA FolderChangedAnswer(const VStringA &root, const ConfirmedReach &reach, bool search) {
    VStringA error = reach.words;
    error += search ? kNothingSearched : kNothingReplaced;
    VJsonWriter answer;
    VJsonWriter::BeginObject(&answer);
    VJsonWriter::FieldBool(&answer, "ok", false);
    VJsonWriter::FieldString(&answer, "error", error.CStr());
    VJsonWriter::FieldBool(&answer, "folderChanged", true);
    VJsonWriter::FieldString(&answer, "root", root.CStr());
    VJsonWriter::FieldString(&answer, "leadsTo", reach.leadsTo.CStr());
    VJsonWriter::FieldString(&answer, "chosen", reach.chosen.CStr());
    if (!reach.movedTo.IsEmpty())
        VJsonWriter::FieldString(&answer, "movedTo", reach.movedTo.CStr());
    if (search) {
        VJsonWriter::Key(&answer, "matches");
        VJsonWriter::BeginArray(&answer);
        VJsonWriter::EndArray(&answer);
    }
    VJsonWriter::EndObject(&answer);
    return answer.failed ? VStringA() : answer.text;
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
    const FVFolderChain *chain = ConfirmedChain(root);
    ConfirmedReach reach;
    if (!ReachConfirmed(root, chain ? *chain : FVFolderChain(), &reach)) {
        if (error)
            *error = reach.words;
        return FolderChangedAnswer(root, reach, false);
    }
    VStringA paths[kFVMaxTabs];
    FVDiskFacts facts[kFVMaxTabs];
    FVHeldFiles readOnly;
    readOnly.paths = paths;
    readOnly.facts = facts;
    readOnly.count = FVStore::ReadOnlyTabFiles(paths, facts);
    const VStringA answer = FVReplaceInFilesIn(reach.folder, root, mask, recursive, query, replacement,
                                               options, FVStore::GetBackupDir(), error, &readOnly);
    VOsClose(reach.folder);
    return answer;
}

void FVBridge::FindInFiles(const VBridgeArgs *args, VBridgeReply *reply, void *) {
    VStringA root = RootArgument(args);
    VStringA mask = FVArgString(args, "fileMask", kAllFiles);
    const bool recursive = FVArgBool(args, "recursive", true);
    VStringA query = FVArgString(args, "query", "");
    const FVSearchOptions options = ParseSearchOptions(args);
    // A folder chosen in a folder dialog, and the workspace folder as it was opened, are searched as they
    // were chosen, or not at all; any other folder is the one its path leads to now, taken once. The path is
    // resolved as the system resolves it (".." after a link is taken from where the link leads), and the
    // result lines name the files below that path, so that opening one reaches the file searched.
    const VStringA normal = root.IsEmpty() ? VStringA() : FVAbsolutePath(root.CStr(), nullptr);
    const FVFolderChain *chain = query.IsEmpty() ? nullptr : RememberedChain(normal);
    VStringA workspaceRoot;
    FVFolderChain workspaceChain;
    if (!chain && !query.IsEmpty() && !normal.IsEmpty()) {
        FVStore::WorkspaceRecord(&workspaceRoot, &workspaceChain);
        if (normal.Equals(VPathNormalize(workspaceRoot.CStr())))
            chain = &workspaceChain;
    }
    if (!chain) {
        FVResolveAndRelease(
            reply, FVFindInFiles(normal, mask, recursive, query, &options, kFindInFilesMaxMatches, nullptr));
        return;
    }
    ConfirmedReach reach;
    if (!ReachConfirmed(normal, *chain, &reach)) {
        FVResolveAndRelease(reply, FolderChangedAnswer(root, reach, true));
        return;
    }
    const VStringA answer = FVFindInFilesIn(reach.folder, normal, mask, recursive, query, &options,
                                            kFindInFilesMaxMatches, nullptr);
    VOsClose(reach.folder);
    FVResolveAndRelease(reply, answer);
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
    // "chooseFolder": the person asked to choose the folder again (its record no longer holds): the folder
    // chooser opens whether or not the folder was confirmed before.
    const bool chooseAgain = FVArgBool(args, "chooseFolder", false);
    VStringA normal = root.IsEmpty() ? VStringA() : FVAbsolutePath(root.CStr(), nullptr);
    if (!chooseAgain && ConfirmedChain(normal)) {
        // Runs on the folder that was confirmed, known by its resolved path (".." after a link taken from
        // where the link leads).
        FVResolveAndRelease(
            reply, FVBridgeReplaceInFiles(normal, mask, recursive, query, replacement, &options, nullptr));
        return;
    }
    if (!FVBridgeQueueReplaceConfirm(query, replacement, mask, recursive, options, normal, reply))
        FVBridgeRejectBusy(reply);
}
