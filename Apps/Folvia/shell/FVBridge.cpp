// FVBridge registration, the method table, the shared argument and answer helpers, and shutdown.
//
// The method table lists every editor method in registration order; the handlers live in one file per group
// of methods beside this one.
#include "Apps/Folvia/shell/FVBridge.h"

#include <climits>
#include <cmath>

#include "Apps/Folvia/core/FVStore.h"
#include "Apps/Folvia/core/FVStoreRecent.h"
#include "Apps/Folvia/core/FVStoreSettings.h"
#include "Apps/Folvia/core/FVStoreUiDictionary.h"
#include "Apps/Folvia/shell/FVBridgeInternal.h"
#include "velora/VClasses/Base/VAssert.h"
#include "velora/VClasses/Base/VI18n.h"
#include "velora/VClasses/Base/VJsonWriter.h"
#include "velora/VClasses/Base/VLog.h"
#include "velora/VClasses/Base/VRecursiveMutex.h"
#include "velora/VeloraUI/UIWeb/VHostOps.h"
#include "velora/VeloraUI/UIWeb/VWebShellWin.h"

namespace {

// Connects page requests to handlers by method name and gives those handlers shared ways to read
// arguments and write answers. Register starts the store, installs the language and hands the
// method table to the shell; a handler then reads its arguments, builds JSON and resolves or
// rejects its reply, which must also be released. This one object carries what outlives a single
// request: a held dialog reply with its arguments, queued dropped paths, remembered folders and
// the progress of a close. It has no lock, so it belongs to the UI thread. One dialog at most is
// held at a time.
FVBridgeState gState;

// MethodEntry is one row of the method table.
struct MethodEntry {
    const char *name;
    // A row with a null handler is skipped by Register, so its name stays unknown to the shell.
    VBridgeHandler handler;
};

// kMethods is the editor's method table in registration order (73 names).
const MethodEntry kMethods[] = {
    {"app.i18n", FVBridge::AppI18n},
    {"app.setLang", FVBridge::AppSetLang},
    {"folvia.state", FVBridge::State},
    {"folvia.newTab", FVBridge::NewTab},
    {"folvia.openFile", FVBridge::OpenFile},
    {"folvia.openDroppedFile", FVBridge::OpenDroppedFile},
    {"folvia.pickAndOpenFile", FVBridge::PickAndOpenFile},
    {"folvia.saveTab", FVBridge::SaveTab},
    {"folvia.saveTabAs", FVBridge::SaveTabAs},
    {"folvia.saveAllTabs", FVBridge::SaveAllTabs},
    {"folvia.reloadTab", FVBridge::ReloadTab},
    {"folvia.closeTab", FVBridge::CloseTab},
    {"folvia.closeOtherTabs", FVBridge::CloseOtherTabs},
    {"folvia.closeAllTabs", FVBridge::CloseAllTabs},
    {"folvia.activateTab", FVBridge::ActivateTab},
    {"folvia.getTabContent", FVBridge::GetTabContent},
    {"fv.getTabContent", FVBridge::GetTabContent},
    {"folvia.togglePinTab", FVBridge::TogglePinTab},
    {"folvia.toggleReadOnlyTab", FVBridge::ToggleReadOnlyTab},
    {"folvia.updateContent", FVBridge::UpdateContent},
    {"folvia.applyEdits", FVBridge::ApplyEdits},
    {"folvia.setLanguage", FVBridge::SetLanguage},
    {"folvia.convertEncoding", FVBridge::ConvertEncoding},
    {"folvia.reinterpretEncoding", FVBridge::ReinterpretEncoding},
    {"folvia.convertEol", FVBridge::ConvertEol},
    {"folvia.findAll", FVBridge::FindAll},
    {"folvia.findNext", FVBridge::FindNext},
    {"folvia.replaceSingle", FVBridge::ReplaceSingle},
    {"folvia.replaceAll", FVBridge::ReplaceAll},
    {"folvia.findInFiles", FVBridge::FindInFiles},
    {"folvia.replaceInFiles", FVBridge::ReplaceInFiles},
    {"folvia.pickSearchDir", FVBridge::PickSearchDir},
    {"folvia.toggleBookmark", FVBridge::ToggleBookmark},
    {"folvia.clearBookmarks", FVBridge::ClearBookmarks},
    {"folvia.markMatchingLines", FVBridge::MarkMatchingLines},
    {"folvia.bookmarkLineOp", FVBridge::BookmarkLineOp},
    {"folvia.lineOp", FVBridge::LineOp},
    {"folvia.caseOp", FVBridge::CaseOp},
    {"folvia.tabSpaceOp", FVBridge::TabSpaceOp},
    {"folvia.toggleComment", FVBridge::ToggleComment},
    {"folvia.columnInsertText", FVBridge::ColumnInsertText},
    {"folvia.columnInsertNumbers", FVBridge::ColumnInsertNumbers},
    {"folvia.columnDeleteRange", FVBridge::ColumnDeleteRange},
    {"folvia.columnExtractRange", FVBridge::ColumnExtractRange},
    {"folvia.codecOp", FVBridge::CodecOp},
    {"folvia.computeHashes", FVBridge::ComputeHashes},
    {"folvia.diffTexts", FVBridge::DiffTexts},
    {"folvia.matchBracket", FVBridge::MatchBracket},
    {"folvia.workspaceTree", FVBridge::WorkspaceTree},
    {"folvia.listWorkspaceFiles", FVBridge::ListWorkspaceFiles},
    {"folvia.pickWorkspaceDir", FVBridge::PickWorkspaceDir},
    {"folvia.wsCreateItem", FVBridge::WsCreateItem},
    {"folvia.wsRenameItem", FVBridge::WsRenameItem},
    {"folvia.wsDeleteItem", FVBridge::WsDeleteItem},
    {"folvia.checkFileModified", FVBridge::CheckFileModified},
    {"folvia.clearRecent", FVBridge::ClearRecent},
    {"folvia.saveMacro", FVBridge::SaveMacro},
    {"folvia.deleteMacro", FVBridge::DeleteMacro},
    {"folvia.runMacro", FVBridge::RunMacro},
    {"folvia.saveConfig", FVBridge::SaveConfig},
    {"folvia.copyClipboard", FVBridge::CopyClipboard},
    {"folvia.revealPath", FVBridge::RevealPath},
    {"folvia.openUrl", FVBridge::OpenUrl},
    {"folvia.setTopMost", FVBridge::SetTopMost},
    {"folvia.bigFileLoadChunk", FVBridge::BigFileLoadChunk},
    {"folvia.bigFileSearch", FVBridge::BigFileSearch},
    {"folvia.bigFileExtractLines", FVBridge::BigFileExtractLines},
    {"folvia.redactText", FVBridge::RedactText},
    {"folvia.restoreRedacted", FVBridge::RestoreRedacted},
    {"folvia.unlockEncryptedTab", FVBridge::UnlockEncryptedTab},
    {"folvia.lockEncryptedTab", FVBridge::LockEncryptedTab},
    {"folvia.saveTabEncrypted", FVBridge::SaveTabEncrypted},
    {"folvia.checkUpdate", FVBridge::CheckUpdate},
    {"fv.checkUpdate", FVBridge::CheckUpdate},
    {"folvia.checkClose", FVBridge::CheckClose},
    {"folvia.closeCancelled", FVBridge::CloseCancelled},
    {"folvia.unsentEdits", FVBridge::UnsentEdits},
};
// Counts rows, not handlers: GetTabContent and CheckUpdate are each listed under two names, so 77
// rows lead to 75 handlers. Adding or removing a row means changing this number too.
static_assert(sizeof(kMethods) / sizeof(kMethods[0]) == 77, "the editor has 77 method names");

// InstallLanguage installs the UI dictionary and sets the UI language from the lang setting.
void InstallLanguage() {
    int32_t count = 0;
    const VI18nEntry *dictionary = FVStore::UiDictionary(&count);
    VI18nSetDictionary(dictionary, count);
    // The setting is read afresh on each call, so AppSetLang can store a new language and have
    // AppI18n apply it through this function.
    VI18nSetLang(VI18nLangFromName(FVStore::GetConfig().lang.CStr()));
}

} // namespace

// Returns a reference to the one shared object, so a change made through it is seen by every other
// user of the state.
FVBridgeState &FVBridgeGetState() {
    return gState;
}

// Null until Register has been given host operations, and again after Shutdown, so callers must
// allow for having no window.
VUIWindow *FVBridgeWindow() {
    return gState.hostOps ? gState.hostOps->Window() : nullptr;
}

// The host operations' link and reveal services; nothing without host operations.
void FVBridgeOpenUrl(const char *url) {
    if (gState.hostOps)
        gState.hostOps->OpenUrl(url);
}

void FVBridgeRevealPath(const char *path) {
    if (gState.hostOps)
        gState.hostOps->RevealPath(path);
}

// Returns the per-run state to its idle values and leaves hostOps alone, which Shutdown clears
// itself. A new field that holds a request's data needs a line here, or it would survive into the
// next use.
void FVBridgeResetState() {
    gState.pendingKind = kFVDialogNone;
    // A reply still held here has not been answered; releasing it ends the page's wait.
    VBridgeReply::Release(&gState.heldReply);
    gState.pendingPassword.Wipe();
    gState.pendingTabId.Release();
    gState.pendingName.Release();
    gState.pendingQuery.Wipe();
    gState.pendingReplacement.Wipe();
    gState.pendingMask.Release();
    gState.pendingFolder.Release();
    gState.pendingRecursive = 0;
    gState.pendingOptions = FVSearchOptions();
    gState.heldSaveTabId.Release();
    gState.heldSavePath.Release();
    gState.heldSaveChoice = FVSaveChoice();
    gState.pageReadyForDrops = 0;
    gState.closeHeld = 0;
    gState.closeAsk = 0;
    gState.closeAskAnswered = 0;
    gState.pageHoldsEdits = 0;
    gState.pageWordAt = 0;
    // The count bounds the loop, so it may be zeroed only after the strings are released. The
    // notUtf8 and remembered lists below follow the same order.
    for (int32_t i = 0; i < gState.droppedCount; ++i)
        gState.dropped[i].Release();
    gState.droppedCount = 0;
    gState.pathsNotOpened = 0;
    for (int32_t i = 0; i < gState.notUtf8Count; ++i)
        gState.notUtf8[i].Release();
    gState.notUtf8Count = 0;
    for (VStringA &text : gState.droppedDiff)
        text.Release();
    for (VStringA &text : gState.diffTabIds)
        text.Release();
    // The two arrays run in parallel: entry i of rememberedChains belongs to folder i, so both are
    // cleared together.
    for (int32_t i = 0; i < gState.rememberedCount; ++i) {
        gState.remembered[i].Release();
        gState.rememberedChains[i] = FVFolderChain();
    }
    gState.rememberedCount = 0;
}

// Moves ownership of the reply into the shared state. The held copy is assigned before the
// caller's handle is released, so the request is never without a holder. The caller must not
// answer through |reply| afterwards, and no other dialog may be pending.
void FVBridgeHoldDialog(int32_t kind, VBridgeReply *reply) {
    VAssert(gState.pendingKind == kFVDialogNone && kind != kFVDialogNone);
    gState.pendingKind = kind;
    VBridgeReply::Assign(&gState.heldReply, *reply);
    VBridgeReply::Release(reply);
}

// Answers and releases the reply, so the handler has nothing left to do but return.
void FVBridgeRejectBusy(VBridgeReply *reply) {
    VBridgeReply::Reject(*reply, kFVBusyCode, kFVBusyMessage);
    VBridgeReply::Release(reply);
}

// False means that another dialog is pending and nothing was touched: the caller still owns
// |reply| and must answer it. True means the reply was taken over and will be answered by the
// dialog step.
bool FVBridgeQueueReplaceConfirm(const VStringA &query, const VStringA &replacement, const VStringA &mask,
                                 bool recursive, const FVSearchOptions &options, const VStringA &folder,
                                 VBridgeReply *reply) {
    // Tested before the assignments, since these would otherwise overwrite the arguments of the
    // dialog already waiting.
    if (gState.pendingKind != kFVDialogNone)
        return false;
    gState.pendingQuery = query;
    gState.pendingReplacement = replacement;
    gState.pendingMask = mask;
    gState.pendingRecursive = recursive ? 1 : 0;
    gState.pendingOptions = options;
    gState.pendingFolder = folder;
    FVBridgeHoldDialog(kFVDialogReplaceConfirm, reply);
    return true;
}

// Arguments.

int32_t FVTruncateInt32(double value) {
    // The comparisons are false for NaN, so NaN lands on the lowest value too; the cast only ever sees a
    // value whose truncation fits.
    if (!(value > -2147483649.0 && value < 2147483648.0))
        return INT32_MIN;
    // Truncates toward zero: 3.9 gives 3 and -3.9 gives -3. 2147483647.9 still fits as 2147483647,
    // while 2147483648.0 was turned into INT32_MIN above.
    return static_cast<int32_t>(value);
}

// Values too large in either direction, and NaN, all give INT64_MIN; 1e19 does not become the
// highest value. The lower bound can be inclusive because no double lies between -2^63 - 1 and
// -2^63.
int64_t FVTruncateInt64(double value) {
    // 2^63 is exactly representable; every double below it truncates into range, and -2^63 itself fits.
    if (!(value >= -9223372036854775808.0 && value < 9223372036854775808.0))
        return INT64_MIN;
    return static_cast<int64_t>(value);
}

// A missing field and one that holds the fallback text look the same in the result; FVArgHas tells
// them apart.
VStringA FVArgString(const VBridgeArgs *args, const char *name, const char *fallback) {
    return VJsonFieldString(args->value, name, fallback);
}

// A JSON number is never NaN, so NaN marks a field that is missing or of another kind.
int32_t FVArgInt32(const VBridgeArgs *args, const char *name, int32_t fallback) {
    const double value = VJsonFieldNumber(args->value, name, NAN);
    // NaN has to be caught before truncating, or a missing field would become INT32_MIN instead of
    // the fallback. A number out of range does not use the fallback: 3e9 gives INT32_MIN.
    return std::isnan(value) ? fallback : FVTruncateInt32(value);
}

// The number passes through a double, so whole numbers are exact only up to 2^53: 9007199254740993
// arrives as 9007199254740992.
int64_t FVArgInt64(const VBridgeArgs *args, const char *name, int64_t fallback) {
    const double value = VJsonFieldNumber(args->value, name, NAN);
    return std::isnan(value) ? fallback : FVTruncateInt64(value);
}

bool FVArgBool(const VBridgeArgs *args, const char *name, bool fallback) {
    return VJsonFieldBool(args->value, name, fallback);
}

bool FVArgHas(const VBridgeArgs *args, const char *name) {
    return VJsonHasMember(args->value, name);
}

// A missing and an empty tabId both mean the active tab. Whether the tab exists is not checked
// here.
VStringA FVArgTabId(const VBridgeArgs *args) {
    VStringA id = FVArgString(args, "tabId", "");
    if (id.IsEmpty())
        id = FVStore::GetActiveTabId();
    return id;
}

// On false the reply is already answered and released, so the handler must return at once. The
// malformed test comes first, so that a damaged request is reported as such and not as one with a
// missing text.
bool FVArgTextOrRefuse(const VBridgeArgs *args, VBridgeReply *reply) {
    if (args->malformed) {
        FVAnswerRefusal(reply, kFVMalformedRequest);
        return false;
    }
    // Tests for presence, not content: an empty text is a valid request, for instance to clear a
    // document.
    if (!FVArgHas(args, "text")) {
        FVAnswerRefusal(reply, kFVMissingText);
        return false;
    }
    return true;
}

// |error| is written only when the result is false. The store's lock is taken after the update was
// refused, just for the lookup that picks the reason: a negative index means no such tab, and any
// other refusal is reported as read-only.
bool FVBridgeUpdateTab(const VStringA &id, const VStringA &text, int32_t line, int32_t column,
                       VStringA *error) {
    if (FVStore::UpdateContent(id.CStr(), text, line, column))
        return true;
    // The store refuses a missing tab and a read-only one alike; the page needs to know which.
    VMutexLocker hold(&FVStore::State().lock);
    *error = FVStore::FindTab(id.CStr()) < 0 ? kFVTabNotFound : kFVTabReadOnly;
    return false;
}

// Answers.

void FVAnswerSession(VJsonWriter *answer, const FVEscapedCopy *copy) {
    // The value must directly follow its key. |copy| describes text that FVAnswerText already
    // wrote into the same buffer; null means there is none.
    VJsonWriter::Key(answer, "session");
    FVStore::AppendStateJson(answer, copy);
}

// Writes |text| as a JSON string and returns where its escaped form lies in the answer's buffer.
// The limits are offsets, not pointers, so they stay right when the buffer grows, but not if
// anything is inserted before them.
FVEscapedCopy FVAnswerText(VJsonWriter *answer, const char *key, const VStringA &text) {
    VJsonWriter::Key(answer, key);
    FVEscapedCopy copy{text.CStr(), text.GetLength(), answer->text.GetLength() + 1, 0}; // after the quote
    VJsonWriter::AppendString(answer, text.CStr());
    // Steps back over the closing quote. If the buffer is 20 bytes long after the key, the quote
    // is at 20 and the text starts at 21; "ab" plus a line feed escapes to 4 bytes, the closing
    // quote is at 25, the length is 26 and the end is 25.
    copy.to = answer->text.GetLength() - 1;
    return copy;
}

void FVAnswerTail(VJsonWriter *answer, bool ok, const VStringA &error) {
    FVAnswerError(answer, ok, error);
    FVAnswerSession(answer, nullptr);
}

// An empty |id| is the sign of failure. The tabId field is written in that case too, as an empty
// string, with the reason and the session after it.
void FVAnswerOpened(VJsonWriter *answer, const VStringA &id, const VStringA &error) {
    const bool ok = !id.IsEmpty();
    VJsonWriter::FieldBool(answer, "ok", ok);
    VJsonWriter::FieldString(answer, "tabId", id.CStr());
    FVAnswerTail(answer, ok, error);
    FVFieldBuilt(answer, "recentFiles", FVStore::RecentJson());
}

// Must come before any JSON is written: it starts the reply inside the answer's own buffer and
// records where the result begins, so the JSON is built in place. Such an answer goes out through
// FVSendAnswer, which needs that position.
void FVBeginAnswer(const VBridgeReply *reply, FVAnswer *answer, int64_t reserve) {
    answer->resultStart = VBridgeReply::BeginResult(*reply, &answer->json.text, reserve);
}

void FVSendAnswer(VBridgeReply *reply, FVAnswer *answer) {
    if (answer->json.failed) {
        // The partly built text is given up before rejecting, so its memory is free again when the
        // out-of-memory message is made.
        answer->json.text.Release();
        FVRejectUnwritten(reply);
        return;
    }
    VBridgeReply::ResolveWritten(*reply, &answer->json.text, answer->resultStart);
    VBridgeReply::Release(reply);
}

int64_t FVTextAnswerReserve(const VStringA &text) {
    // Escaping lengthens ordinary text by a few per cent (a line end becomes two bytes); the rest of the
    // state (tab list, highlight of the first 256 KiB, outline) fits in the fixed part. A text that escapes
    // longer only makes the buffer grow once more.
    constexpr int64_t kStateRoom = 4 << 20;
    // Widened to 64 bits before adding, since a text of 2,000,000,000 bytes plus its eighth
    // exceeds the 32-bit range. The total leaves room for two escaped copies: 8,000,000 bytes
    // count as 9,000,000 escaped, and the reserve is 18,000,000 + 4,194,304 = 22,194,304.
    const int64_t escaped = int64_t(text.GetLength()) + text.GetLength() / 8;
    return 2 * escaped + kStateRoom;
}

// On success no "error" field is written at all. The "ok" field is the caller's own to write.
void FVAnswerError(VJsonWriter *answer, bool ok, const VStringA &error) {
    if (ok)
        return;
    // The page shows its own wording of a service's reason (a regular expression's, the JSON reader's code);
    // the reason as the service gave it stays here.
    VLogPrint(kVLogInfo, "Folvia", __FILE__, __LINE__, "answered error: %s\n", error.CStr());
    VJsonWriter::FieldString(answer, "error", error.CStr());
}

void FVResolveAndRelease(VBridgeReply *reply, const VStringA &json) {
    // No JSON value is empty, so an empty string can only mean that building it failed.
    if (json.IsEmpty()) {
        FVRejectUnwritten(reply);
        return;
    }
    VBridgeReply::Resolve(*reply, json.CStr());
    VBridgeReply::Release(reply);
}

void FVResolveAndRelease(VBridgeReply *reply, const VJsonWriter &answer) {
    // Checked before the text, because a writer that failed may hold a partial, non-empty text
    // that the other overload would send.
    if (answer.failed) {
        FVRejectUnwritten(reply);
        return;
    }
    FVResolveAndRelease(reply, answer.text);
}

void FVRejectUnwritten(VBridgeReply *reply) {
    VBridgeReply::Reject(*reply, kFVUnwrittenCode, kFVOutOfMemory);
    VBridgeReply::Release(reply);
}

// Inserts |json| as it stands, so it must be one complete JSON value. An empty one marks the whole
// answer as failed, and FVSendAnswer then rejects the request instead of sending a broken object.
void FVFieldBuilt(VJsonWriter *answer, const char *key, const VStringA &json) {
    if (json.IsEmpty()) {
        answer->failed = true;
        return;
    }
    VJsonWriter::FieldRaw(answer, key, json.CStr());
}

void FVAnswerOkSession(VBridgeReply *reply, bool ok) {
    FVAnswer answer;
    FVBeginAnswer(reply, &answer, 0);
    VJsonWriter::BeginObject(&answer.json);
    VJsonWriter::FieldBool(&answer.json, "ok", ok);
    FVAnswerSession(&answer.json);
    VJsonWriter::EndObject(&answer.json);
    FVSendAnswer(reply, &answer);
}

// Uses a plain writer without the session, so the answer stays small. The reply is released here
// as well.
void FVAnswerRefusal(VBridgeReply *reply, const char *error) {
    VJsonWriter answer;
    VJsonWriter::BeginObject(&answer);
    VJsonWriter::FieldBool(&answer, "ok", false);
    VJsonWriter::FieldString(&answer, "error", error);
    VJsonWriter::EndObject(&answer);
    FVResolveAndRelease(reply, answer);
}

// Registration and shutdown.

void FVBridge::Register(VWebShellWin *shell, VHostOps *hostOps) {
    gState.hostOps = hostOps;
    // The store has to be started before InstallLanguage, which reads the language from its
    // settings.
    FVStore::Init();
    InstallLanguage();
    // Without a shell the store and the language are ready all the same; only the registration of
    // methods is left out.
    if (!shell)
        return;
    VWebShellWin::RegisterBuiltins(shell, hostOps, 0);
    for (const MethodEntry &entry : kMethods) {
        if (entry.handler)
            VWebShellWin::RegisterMethod(shell, entry.name, entry.handler, nullptr);
    }
}

// The held reply and queues are dropped first, then the store is closed, and the host operations
// are forgotten last. Each step tolerates an already empty state, as a second call needs.
void FVBridge::Shutdown() {
    FVBridgeResetState();
    FVStore::Shutdown();
    gState.hostOps = nullptr;
}

// Sets the flag alone; tab ids named by an earlier call of the other form stay in place.
void FVBridge::RequestDiffView() {
    gState.diffViewRequested = 1;
}

void FVBridge::RequestDiffView(const VStringA &leftTabId, const VStringA &rightTabId) {
    gState.diffViewRequested = 1;
    gState.diffTabIds[0] = leftTabId;
    gState.diffTabIds[1] = rightTabId;
}

void FVBridge::NotePathsNotOpened(int32_t count) {
    if (count <= 0)
        return;
    // Added up over the hand-overs that come before the page hears of them; kept far from overflowing.
    gState.pathsNotOpened = count > kFVPathsNotOpenedMax - gState.pathsNotOpened
                                ? kFVPathsNotOpenedMax
                                : gState.pathsNotOpened + count;
}

// Both paths are needed, so one empty path drops the pair. There is room for a single pair: a
// second call before the event goes out replaces the first.
void FVBridge::QueueDroppedDiff(const VStringA &leftPath, const VStringA &rightPath) {
    if (leftPath.IsEmpty() || rightPath.IsEmpty())
        return;
    gState.droppedDiff[0] = leftPath;
    gState.droppedDiff[1] = rightPath;
}

// The language handlers live here because they share InstallLanguage with registration.

void FVBridge::AppI18n(const VBridgeArgs *, VBridgeReply *reply, void *) {
    // Installs the language again before exporting, so the answer follows the current setting. It
    // uses neither the arguments nor the user pointer, which lets AppSetLang pass its own along.
    InstallLanguage();
    VStringA json;
    VI18nExportJson(json);
    FVResolveAndRelease(reply, json);
}

void FVBridge::AppSetLang(const VBridgeArgs *args, VBridgeReply *reply, void *user) {
    VStringA lang = FVArgString(args, "lang", "zh");
    FVStore::SetUiLanguage(lang.CStr());
    // AppI18n releases the reply it is given, so it gets a handle of its own. The original is
    // released below, and each handle is thus released exactly once.
    VBridgeReply second = VBridgeReply::Copy(*reply);
    FVBridge::AppI18n(args, &second, user);
    VBridgeReply::Release(reply);
}
