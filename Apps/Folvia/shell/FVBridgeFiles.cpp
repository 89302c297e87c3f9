// The open and save methods: opening a file or folder by path, a file of the workspace tree as the tree
// listed it, opening what the page received by drag and drop, saving one tab, all tabs or a tab under a new
// name, and the password-protected documents. A save that needs a file name the page did not give queues the
// save dialog and keeps its reply for the dialog step (FVBridgeDialogs.cpp).
//
// Requests that carry a document text refuse to run when they only parsed after repair: the repaired text
// is not what the page holds, and saving it would silently store altered text.
#include <utility>

#include "Apps/Folvia/core/FVCodecs.h"
#include "Apps/Folvia/core/FVEncoding.h"
#include "Apps/Folvia/core/FVEol.h"
#include "Apps/Folvia/core/FVLanguage.h"
#include "Apps/Folvia/core/FVStore.h"
#include "Apps/Folvia/core/FVStoreEncrypted.h"
#include "Apps/Folvia/core/FVStoreRecent.h"
#include "Apps/Folvia/core/FVStoreWorkspace.h"
#include "Apps/Folvia/shell/FVBridgeInternal.h"
#include "velora/VClasses/Base/VPath.h"

namespace {

constexpr const char *kDefaultDroppedName = "note.txt";
constexpr const char *kDefaultSaveName = "new_note.txt";
constexpr const char *kDefaultSaveAsName = "document.txt";
constexpr const char *kDefaultEncryptedName = "secret_note.zvenc";
constexpr const char *kNeedsPath = "NEEDS_PATH";

// StoreContentIfPresent stores the request's "content" in the tab before a save, when the request has one.
void StoreContentIfPresent(const VBridgeArgs *args, const VStringA &id, int32_t line, int32_t column) {
    if (!FVArgHas(args, "content"))
        return;
    VStringA text = FVArgString(args, "content", "");
    FVStore::UpdateContent(id.CStr(), text, line, column);
    text.Wipe();
}

// ConflictName returns how a save refused over a file that changed or went on disk names it in an answer:
// "changed", "deleted", or null for no such refusal.
const char *ConflictName(FVDiskChange conflict) {
    if (conflict == kFVDiskChanged)
        return "changed";
    return conflict == kFVDiskDeleted ? "deleted" : nullptr;
}

// AnswerHoldingEncodings writes "encodings", the names of the encodings that can write every character of
// tab |id|'s text, when its own encoding cannot: a save refused for that offers them instead.
void AnswerHoldingEncodings(VJsonWriter *answer, const VStringA &id) {
    FVEncoding holding[kFVEncodingCount];
    const int32_t count = FVStore::EncodingsHoldingTab(id.CStr(), holding);
    if (count == 0)
        return;
    VJsonWriter::Key(answer, "encodings");
    VJsonWriter::BeginArray(answer);
    for (int32_t i = 0; i < count; ++i)
        VJsonWriter::AppendString(answer, FVEncodingName(holding[i]));
    VJsonWriter::EndArray(answer);
}

// AnswerSaved answers {"ok","error" (on failure),"encodings" (a save refused because the tab's encoding
// cannot write its text: the encodings that can), "conflict" (a refusal over a file that "changed" or was
// "deleted" on disk), "diskText" (with "changed": the file's text now, when it is text, for a comparison),
// "nameNow" (with "changed": what the file's name stands for now, when it is no longer the file the tab
// read), "neverRead" (with "changed": true when the tab never loaded its file's text, so that nothing was
// read for the file to change after), "saveRoad" (on success: how the file was written), "notice" (on
// success: what the save saw of another program's write in its last moments, and where those bytes are kept),
// "session","recentFiles","workspace"}.
void AnswerSaved(VBridgeReply *reply, bool ok, const VStringA &error, FVSaveRoad road, const VStringA &id,
                 FVDiskChange conflict) {
    VJsonWriter answer;
    VJsonWriter::BeginObject(&answer);
    VJsonWriter::FieldBool(&answer, "ok", ok);
    FVAnswerError(&answer, ok, error);
    if (!ok && !ConflictName(conflict))
        AnswerHoldingEncodings(&answer, id);
    if (!ok && ConflictName(conflict)) {
        VJsonWriter::FieldString(&answer, "conflict", ConflictName(conflict));
        VStringA disk;
        if (conflict == kFVDiskChanged && FVStore::DiskText(id.CStr(), &disk))
            VJsonWriter::FieldString(&answer, "diskText", disk.CStr());
        disk.Wipe();
        VStringA nameNow;
        if (conflict == kFVDiskChanged && FVStore::DiskNameNow(id.CStr(), &nameNow))
            VJsonWriter::FieldString(&answer, "nameNow", nameNow.CStr());
        if (conflict == kFVDiskChanged && FVStore::NeverReadFile(id.CStr(), nullptr))
            VJsonWriter::FieldBool(&answer, "neverRead", true);
    }
    if (ok)
        VJsonWriter::FieldString(&answer, "saveRoad", FVSaveRoadName(road));
    if (ok && !error.IsEmpty())
        VJsonWriter::FieldString(&answer, "notice", error.CStr());
    FVAnswerSession(&answer);
    FVFieldBuilt(&answer, "recentFiles", FVStore::RecentJson());
    FVFieldBuilt(&answer, "workspace", FVStore::WorkspaceTree(nullptr));
    VJsonWriter::EndObject(&answer);
    FVResolveAndRelease(reply, answer);
}

// TabPath returns the file path of tab |id|; empty for an untitled tab and a tab that is gone.
VStringA TabPath(const char *id) {
    VMutexLocker hold(&FVStore::State().lock);
    const int32_t slot = FVStore::FindTab(id);
    return slot < 0 ? VStringA() : FVStore::State().tabs[slot].file_path;
}

// QueueSave records the pending save of tab |id| under the default name |name| and keeps the reply.
void QueueSave(int32_t kind, const VStringA &id, const VStringA &name, VBridgeReply *reply) {
    FVBridgeState &state = FVBridgeGetState();
    state.pendingTabId = id;
    state.pendingName = name;
    FVBridgeHoldDialog(kind, reply);
}

bool DialogPending() {
    return FVBridgeGetState().pendingKind != kFVDialogNone;
}

// AnswerOpened answers an open that gave the tab |id| (empty: none, |error| says why): {"ok","tabId","error"
// (on failure),"session","recentFiles"} and, with |listAgain| after a refusal, "workspace": the tree listed
// again, so that the page shows what stands where the entry was.
void AnswerOpened(VBridgeReply *reply, const VStringA &id, const VStringA &error, bool listAgain) {
    VJsonWriter answer;
    VJsonWriter::BeginObject(&answer);
    FVAnswerOpened(&answer, id, error);
    if (id.IsEmpty() && listAgain)
        FVFieldBuilt(&answer, "workspace", FVStore::WorkspaceTree(nullptr));
    VJsonWriter::EndObject(&answer);
    FVResolveAndRelease(reply, answer);
}

} // namespace

void FVBridge::OpenFile(const VBridgeArgs *args, VBridgeReply *reply, void *) {
    VStringA path = FVArgString(args, "path", "");
    VStringA error;
    // "listed" comes with an entry of the workspace tree: the file the tree listed at the path (what it
    // showed of it and of the folders on its way) opens, never the one the path leads to now; an empty
    // "listed" (an entry listed without an identity) is refused, never opened by its path.
    if (FVArgHas(args, "listed")) {
        const VStringA listed = FVArgString(args, "listed", "");
        const VStringA id = FVStore::OpenListedFile(path.CStr(), listed.CStr(), &error);
        AnswerOpened(reply, id, error, true);
        return;
    }
    if (!path.IsEmpty() && VIsDirectory(path.CStr())) {
        VJsonWriter answer;
        VJsonWriter::BeginObject(&answer);
        VJsonWriter::FieldBool(&answer, "ok", true);
        VJsonWriter::FieldBool(&answer, "isDir", true);
        // The folder becomes the workspace, and the tree says when its path passes a link not followed.
        FVFieldBuilt(&answer, "workspace", FVStore::WorkspaceTree(path.CStr()));
        FVAnswerSession(&answer);
        VJsonWriter::EndObject(&answer);
        FVResolveAndRelease(reply, answer);
        return;
    }
    const VStringA id = FVStore::OpenFile(path.CStr(), &error);
    AnswerOpened(reply, id, error, false);
}

void FVBridge::OpenDroppedFile(const VBridgeArgs *args, VBridgeReply *reply, void *) {
    VStringA name = FVArgString(args, "name", kDefaultDroppedName);
    VStringA base64 = FVArgString(args, "base64", "");
    VStringA content;
    if (!base64.IsEmpty()) {
        VStringA bytes = FVBase64Decode(base64);
        VStringA decoded = FVDecodeText(reinterpret_cast<const uint8_t *>(bytes.CStr()), bytes.GetLength(),
                                        kFVEncodingDetect, nullptr, nullptr);
        content = FVNormalizeEol(decoded.CStr(), decoded.GetLength());
        bytes.Wipe();
        decoded.Wipe();
    } else {
        content = FVArgString(args, "content", "");
    }
    VStringA langId = FVDetectLanguage(name.CStr(), content.CStr());
    VStringA id = FVStore::NewTab(name.CStr(), content.CStr(), langId.CStr());
    content.Wipe();
    base64.Wipe();
    VJsonWriter answer;
    VJsonWriter::BeginObject(&answer);
    VJsonWriter::FieldBool(&answer, "ok", !id.IsEmpty());
    VJsonWriter::FieldString(&answer, "tabId", id.CStr());
    FVAnswerSession(&answer);
    VJsonWriter::EndObject(&answer);
    FVResolveAndRelease(reply, answer);
}

void FVBridge::SaveTab(const VBridgeArgs *args, VBridgeReply *reply, void *) {
    if (args->malformed) {
        FVAnswerRefusal(reply, kFVMalformedRequest);
        return;
    }
    VStringA id = FVArgTabId(args);
    StoreContentIfPresent(args, id, FVArgInt32(args, "cursorLine", 1), FVArgInt32(args, "cursorCol", 1));
    VStringA error;
    FVSaveRoad road = kFVSaveNotWritten;
    FVDiskChange conflict = kFVDiskSame;
    // "overwrite": the user has seen that the file changed or went on disk and chose to write over it.
    const bool overwrite = FVArgBool(args, "overwrite", false);
    // A file another tab holds with unsaved edits is written only once the user said so ("confirmHeld": the
    // path that question named), whatever name led to it: a link, or another name of the same file.
    const VStringA path = TabPath(id.CStr());
    VStringA otherId, otherTitle, file;
    if (!path.IsEmpty() && !FVArgString(args, "confirmHeld", "").Equals(path) &&
        FVStore::UnsavedTabOfFile(id.CStr(), path.CStr(), &otherId, &otherTitle, &file)) {
        FVBridgeAnswerHeldByOtherTab(reply, path, otherId, otherTitle, file);
        return;
    }
    const bool ok = FVStore::SaveTab(id.CStr(), overwrite, &error, &road, &conflict);
    if (!ok && error.Equals(kNeedsPath)) {
        if (DialogPending()) {
            FVBridgeRejectBusy(reply);
            return;
        }
        QueueSave(kFVDialogSave, id, FVArgString(args, "defaultName", kDefaultSaveName), reply);
        return;
    }
    AnswerSaved(reply, ok, error, road, id, conflict);
}

void FVBridge::SaveTabAs(const VBridgeArgs *args, VBridgeReply *reply, void *) {
    if (args->malformed) {
        FVAnswerRefusal(reply, kFVMalformedRequest);
        return;
    }
    VStringA id = FVArgTabId(args);
    StoreContentIfPresent(args, id, 1, 1);
    // The page's answer to "another tab has unsaved edits to this file": the path the dialog chose, written
    // only when it is the one held back for this tab.
    VStringA confirmed = FVArgString(args, "confirmPath", "");
    if (!confirmed.IsEmpty()) {
        FVBridgeSaveConfirmed(id, confirmed, reply);
        return;
    }
    // A tab that never loaded its file's text and was not typed into has nothing to write under any name:
    // refused before the dialog asks for one.
    VStringA refusal;
    if (FVStore::NeverReadFile(id.CStr(), &refusal) && !refusal.IsEmpty()) {
        FVAnswerRefusal(reply, refusal.CStr());
        return;
    }
    if (DialogPending()) {
        FVBridgeRejectBusy(reply);
        return;
    }
    VStringA name = FVArgString(args, "defaultName", "");
    if (name.IsEmpty()) {
        VStringA path = FVArgString(args, "path", "");
        if (!path.IsEmpty())
            name = VPathFileName(path);
    }
    if (name.IsEmpty())
        name = kDefaultSaveAsName;
    QueueSave(kFVDialogSave, id, name, reply);
}

void FVBridge::SaveAllTabs(const VBridgeArgs *, VBridgeReply *reply, void *) {
    FVSaveAllResult result;
    FVStore::SaveAllTabs(&result);
    VJsonWriter answer;
    VJsonWriter::BeginObject(&answer);
    // A save that failed is a failure of the whole request: the page names the files not saved.
    VJsonWriter::FieldBool(&answer, "ok", result.failed == 0);
    VJsonWriter::FieldInt(&answer, "savedCount", result.saved);
    VJsonWriter::FieldInt(&answer, "failedCount", result.failed);
    VJsonWriter::Key(&answer, "failed");
    VJsonWriter::BeginArray(&answer);
    for (int32_t i = 0; i < result.failed; ++i) {
        VJsonWriter::BeginObject(&answer);
        VJsonWriter::FieldString(&answer, "tabId", result.failedIds[i].CStr());
        VJsonWriter::FieldString(&answer, "error", result.failedErrors[i].CStr());
        if (ConflictName(result.failedConflicts[i]))
            VJsonWriter::FieldString(&answer, "conflict", ConflictName(result.failedConflicts[i]));
        VJsonWriter::EndObject(&answer);
    }
    VJsonWriter::EndArray(&answer);
    // Each saved tab's notice, as Save answers it: another program's write seen in the save's last moments.
    VJsonWriter::Key(&answer, "notices");
    VJsonWriter::BeginArray(&answer);
    for (int32_t i = 0; i < result.noticed; ++i) {
        VJsonWriter::BeginObject(&answer);
        VJsonWriter::FieldString(&answer, "tabId", result.noticeIds[i].CStr());
        VJsonWriter::FieldString(&answer, "notice", result.notices[i].CStr());
        VJsonWriter::EndObject(&answer);
    }
    VJsonWriter::EndArray(&answer);
    FVAnswerTail(&answer, result.failed == 0, result.failed > 0 ? result.failedErrors[0] : VStringA());
    VJsonWriter::EndObject(&answer);
    FVResolveAndRelease(reply, answer);
}

void FVBridge::SaveTabEncrypted(const VBridgeArgs *args, VBridgeReply *reply, void *) {
    VStringA password = FVArgString(args, "password", "");
    if (args->malformed) {
        password.Wipe();
        FVAnswerRefusal(reply, kFVMalformedRequest);
        return;
    }
    VStringA id = FVArgTabId(args);
    StoreContentIfPresent(args, id, 1, 1);
    if (password.IsEmpty()) {
        FVAnswerRefusal(reply, kFVEmptyPassword);
        return;
    }
    // A tab that no encrypted save could write (a binary or big file, a locked document) is refused before
    // the save dialog asks for a name.
    VStringA refusal;
    if (FVStore::RefusesEncryptedSave(id.CStr(), &refusal)) {
        password.Wipe();
        FVAnswerRefusal(reply, refusal.CStr());
        return;
    }
    if (DialogPending()) {
        password.Wipe();
        FVBridgeRejectBusy(reply);
        return;
    }
    VStringA name = FVArgString(args, "defaultName", kDefaultEncryptedName);
    if (name.Find(kFVEncryptedSuffix) < 0)
        name += kFVEncryptedSuffix;
    FVBridgeState &state = FVBridgeGetState();
    // Moved, not copied: the pending slot then holds the only copy of the password.
    state.pendingPassword.Wipe();
    state.pendingPassword = std::move(password);
    password.Wipe();
    QueueSave(kFVDialogEncryptedSave, id, name, reply);
}

void FVBridge::LockEncryptedTab(const VBridgeArgs *args, VBridgeReply *reply, void *) {
    VStringA id = FVArgTabId(args);
    FVAnswerOkSession(reply, FVStore::LockEncryptedTab(id.CStr()));
}

void FVBridge::UnlockEncryptedTab(const VBridgeArgs *args, VBridgeReply *reply, void *) {
    VStringA id = FVArgTabId(args);
    VStringA password = FVArgString(args, "password", "");
    VStringA error;
    const bool ok = FVStore::UnlockEncryptedTab(id.CStr(), password.CStr(), &error);
    password.Wipe();
    VJsonWriter answer;
    VJsonWriter::BeginObject(&answer);
    VJsonWriter::FieldBool(&answer, "ok", ok);
    FVAnswerTail(&answer, ok, error);
    VJsonWriter::EndObject(&answer);
    FVResolveAndRelease(reply, answer);
}
