// The bridge's inside: its process-wide state, the argument and answer helpers every handler shares, and the
// handlers themselves. Only the bridge's own files and its tests include this header.
//
// Argument rules (one parse per request, done by the web shell's dispatcher): a field is read with the
// framework's field getters and a default; a number used as an integer is truncated toward zero, and a value
// outside the target type (NaN and the infinities included) becomes the type's lowest value; "tabId" falls
// back to the active tab. Answers are JSON objects whose keys stand in a fixed order, written through
// FVAnswer*.
#pragma once

#include <cstdint>

#include "Apps/Folvia/core/FVFolderChain.h"
#include "Apps/Folvia/core/FVSearch.h"
#include "Apps/Folvia/core/FVStore.h"
#include "Apps/Folvia/shell/FVBridge.h"
#include "velora/VClasses/Base/VJsonWriter.h"
#include "velora/VClasses/Base/VStringA.h"
#include "velora/VeloraUI/UIWeb/VBridgeReply.h"

class VHostOps;
class VUIWindow;

// kFVDroppedPathMax is how many dropped paths wait for the page at most; further ones are ignored.
constexpr int32_t kFVDroppedPathMax = 32;
// kFVPathsNotOpenedMax caps the count of paths not opened that waits for the page (a count, not a list).
constexpr int32_t kFVPathsNotOpenedMax = 1000000000;
// kFVRememberedDirMax is how many folders chosen in folder dialogs are remembered.
constexpr int32_t kFVRememberedDirMax = 32;

// Texts the page receives.
constexpr const char *kFVBusyCode = "EBUSY";
constexpr const char *kFVBusyMessage = "对话框正忙";
constexpr const char *kFVMalformedRequest = "Malformed request";
constexpr const char *kFVMissingContent = "Missing content";
// kFVMaxEdits bounds the edits of one "folvia.applyEdits" request (the page sends more as the whole text).
constexpr uint64_t kFVMaxEdits = 4096;
// kFVSmallAnswerReserve is the room of an answer that carries no text of a document.
constexpr int64_t kFVSmallAnswerReserve = 16384;
constexpr const char *kFVMissingText = "Missing text";
// kFVOutOfMemory answers a request whose result could not be built (memory, or the string length limit),
// with the error code kFVUnwrittenCode when the whole answer is refused.
constexpr const char *kFVOutOfMemory = "内存分配失败";
constexpr const char *kFVUnwrittenCode = "EFAIL";
constexpr const char *kFVTabNotFound = "Tab not found";
constexpr const char *kFVTabReadOnly = "Tab is read-only";
constexpr const char *kFVEmptyPassword = "密码不能为空";
constexpr const char *kFVEncryptedSuffix = ".zvenc";

// FVDialogKind is the native dialog a request waits for.
enum FVDialogKind : int32_t {
    kFVDialogNone = 0,
    kFVDialogOpenFile = 1,
    kFVDialogSave = 2,
    kFVDialogWorkspaceDir = 3,
    kFVDialogSearchDir = 4,
    kFVDialogReplaceConfirm = 5,
    kFVDialogEncryptedSave = 6,
};

// FVBridgeState is the bridge's one process-wide state, touched only on the UI thread.
struct FVBridgeState {
    VHostOps *hostOps = nullptr;
    int32_t pendingKind = kFVDialogNone;
    VBridgeReply heldReply = {nullptr};
    // Kinds 2 and 6: the tab, the dialog's default name and (kind 6 only) the password.
    VStringA pendingTabId;
    VStringA pendingName;
    VStringA pendingPassword;
    // Kind 5: the replace-in-files request waiting for its folder confirmation.
    VStringA pendingQuery;
    VStringA pendingReplacement;
    VStringA pendingMask;
    uint8_t pendingRecursive = 0;
    FVSearchOptions pendingOptions;
    VStringA pendingFolder; // the folder the confirmation starts in (the request's own, normalised)
    // A save dialog's choice held back because another tab has unsaved edits to that file: the tab, the
    // path the user chose and that name as taken when the dialog answered (its folder, what the name stood
    // for), which "folvia.saveTabAs" with "confirmPath" writes once the page asked. Empty: none. A later
    // save dialog replaces it.
    VStringA heldSaveTabId;
    VStringA heldSavePath;
    FVSaveChoice heldSaveChoice;
    uint8_t diffViewRequested = 0;
    VStringA diffTabIds[2]; // the tabs the command line's "--diff" opened or found (empty: the page's choice)
    VStringA droppedDiff[2]; // two handed-over paths a later start asked to compare (empty: none)
    uint8_t pageReadyForDrops = 0;
    VStringA dropped[kFVDroppedPathMax];
    int32_t droppedCount = 0;
    int32_t pathsNotOpened =
        0; // paths of a command line beyond the program's limit, not yet told to the page
    // Paths refused for a name that is not UTF-8 (escaped by VUtf8EscapeInvalid), waiting for the page.
    VStringA notUtf8[kFVDroppedPathMax];
    int32_t notUtf8Count = 0;
    VStringA remembered[kFVRememberedDirMax];
    // The folder each remembered path led to when the person chose it, recorded then (FVRecordFolder): a run
    // in it goes from this record, never from the path looked up again (empty when it could not be recorded).
    FVFolderChain rememberedChains[kFVRememberedDirMax];
    int32_t rememberedCount = 0;
    // The page asks the user before a close (unsaved text without a current backup): the close under way
    // waits for the user's answer, not for the main loop's time limit, until the page says the question
    // ended without a close (FVBridge::CloseHeld).
    uint8_t closeHeld = 0;
    // The page's word on the edits it holds (FVBridge::PageMayHoldEdits): the number of the last close asked
    // of it ("folvia.closeRequested"), the last ask it said it handed everything over for
    // ("folvia.checkClose" naming it), whether it last said it holds edits the store has not been handed
    // ("folvia.unsentEdits"), and when (VOsMonotonicMs) it last said any of this in a word naming the last
    // ask, or was last asked, whichever came later.
    int32_t closeAsk = 0;
    int32_t closeAskAnswered = 0;
    uint8_t pageHoldsEdits = 0;
    uint64_t pageWordAt = 0;
};

// FVBridgeGetState returns the bridge's state.
FVBridgeState &FVBridgeGetState();

// FVBridgeResetState drops a pending dialog (releasing its held reply, wiping its password), clears the
// drop flag and queue and the remembered folders. The host operations stay.
void FVBridgeResetState();

// FVBridgeWindow returns the main window of the host operations, or null.
VUIWindow *FVBridgeWindow();

// FVBridgeHoldDialog queues dialog |kind| with a further reference of |reply| as the held reply; the
// arguments of the kind must have been stored in the state already. The caller checked that no dialog is
// pending (asserted).
void FVBridgeHoldDialog(int32_t kind, VBridgeReply *reply);

// FVBridgeReplaceInFiles runs Replace in Files on the confirmed folder |root| (normalised: the sample
// workspace or a remembered folder) with the store's backup folder and leaves every file whose open tab is
// marked read-only; returns the answer JSON (FVReplaceInFilesIn). The run lists the folder recorded when it
// was confirmed, reached from that record by descriptors, and only while |root| still leads to it; else
// nothing is replaced and the answer says where |root| leads now ("folderChanged").
VStringA FVBridgeReplaceInFiles(const VStringA &root, const VStringA &mask, bool recursive,
                                const VStringA &query, const VStringA &replacement,
                                const FVSearchOptions *options, VStringA *error);

// FVBridgeQueueReplaceConfirm queues the folder confirmation of a replace-in-files request (kind 5) with its
// arguments and keeps a reference of |reply|; false (nothing queued, reply untouched) while a dialog is
// pending. The folder dialog starts in |folder|, the folder the request named, for the user to confirm.
bool FVBridgeQueueReplaceConfirm(const VStringA &query, const VStringA &replacement, const VStringA &mask,
                                 bool recursive, const FVSearchOptions &options, const VStringA &folder,
                                 VBridgeReply *reply);

// FVBridgeAnswerHeldByOtherTab answers a save of |path| that another tab (|otherId|, |otherTitle|) holds with
// unsaved edits, with nothing written: {"ok":false,"path","heldBy":{"tabId","title","file"}}, |file| being
// the file the path leads to. The page asks the user, then sends the save again with the path confirmed.
void FVBridgeAnswerHeldByOtherTab(VBridgeReply *reply, const VStringA &path, const VStringA &otherId,
                                  const VStringA &otherTitle, const VStringA &file);

// FVBridgeSaveConfirmed writes tab |id| to |path| when that is the choice a save dialog held back for it
// (FVBridgeState::heldSavePath), as the dialog's answer took it (FVBridgeState::heldSaveChoice), and answers
// as a save dialog does; any other tab or path is refused with
// nothing written. The held choice is used up either way. Releases |reply|.
void FVBridgeSaveConfirmed(const VStringA &id, const VStringA &path, VBridgeReply *reply);

// FVBridgeRejectBusy rejects |reply| with "EBUSY" and releases it.
void FVBridgeRejectBusy(VBridgeReply *reply);

// Arguments.

// FVTruncateInt32 returns |value| truncated toward zero when it lies in the signed 32-bit range, else
// (NaN and the infinities included) INT32_MIN.
int32_t FVTruncateInt32(double value);
// FVTruncateInt64 is FVTruncateInt32 for the signed 64-bit range (INT64_MIN outside it).
int64_t FVTruncateInt64(double value);

// FVArgString returns the string field |name| of |args|, else |fallback| ("" for null).
VStringA FVArgString(const VBridgeArgs *args, const char *name, const char *fallback);
// FVArgInt32 returns the number field |name| truncated with FVTruncateInt32, else |fallback|.
int32_t FVArgInt32(const VBridgeArgs *args, const char *name, int32_t fallback);
// FVArgInt64 returns the number field |name| truncated with FVTruncateInt64, else |fallback|.
int64_t FVArgInt64(const VBridgeArgs *args, const char *name, int64_t fallback);
// FVArgBool returns the boolean field |name| (a number is true unless 0), else |fallback|.
bool FVArgBool(const VBridgeArgs *args, const char *name, bool fallback);
// FVArgHas tells whether the argument object has a member |name| of any kind.
bool FVArgHas(const VBridgeArgs *args, const char *name);
// FVArgTabId returns the string field "tabId", or the active tab id when that is empty.
VStringA FVArgTabId(const VBridgeArgs *args);

// FVArgTextOrRefuse checks a request whose "text" is about to replace a tab's content: a request that only
// parsed after its broken escapes were repaired, or one without a "text" member, would store altered or
// empty text. Such a request is refused ("Malformed request" / "Missing text", reply released) and false is
// returned; otherwise true and the reply is untouched.
bool FVArgTextOrRefuse(const VBridgeArgs *args, VBridgeReply *reply);

// FVBridgeUpdateTab stores |text| as tab |id|'s content with the cursor at |line|, |column|; when the store
// refuses, false with |error| set to "Tab not found" or "Tab is read-only".
bool FVBridgeUpdateTab(const VStringA &id, const VStringA &text, int32_t line, int32_t column,
                       VStringA *error);

// FVBridgeOpenUrl and FVBridgeRevealPath hand an address or a path to the host operations (nothing without
// them).
void FVBridgeOpenUrl(const char *url);
void FVBridgeRevealPath(const char *path);

// FVAnswerSession writes "session" with the editor state, straight into the answer. When the answer holds
// |copy| (may be null), the active tab's content, if it is that text, is copied from the answer instead of
// escaped again.
void FVAnswerSession(VJsonWriter *answer, const FVEscapedCopy *copy = nullptr);
// FVAnswerText writes |key| with |text| and returns where the answer holds it escaped.
FVEscapedCopy FVAnswerText(VJsonWriter *answer, const char *key, const VStringA &text);
// FVAnswerTail writes the tail that the answers of changing methods end with: "error" with |error| when
// |ok| is false, then "session" as FVAnswerSession writes it.
void FVAnswerTail(VJsonWriter *answer, bool ok, const VStringA &error);
// FVAnswerOpened writes the fields of an open that gave the tab |id| (empty: none, |error| says why): "ok",
// "tabId", the tail (FVAnswerTail) and "recentFiles". The caller ends the object.
void FVAnswerOpened(VJsonWriter *answer, const VStringA &id, const VStringA &error);

// FVAnswer is a handler's answer while it is written: the JSON object in |json|, written straight into the
// text the page is handed (VBridgeReply::BeginResult), so that an answer carrying a large text is never
// copied whole into an envelope and a script.
struct FVAnswer {
    VJsonWriter json;
    int resultStart = 0;
};
// FVBeginAnswer starts |*answer| for |reply| with room for |reserve| bytes of answer.
void FVBeginAnswer(const VBridgeReply *reply, FVAnswer *answer, int64_t reserve);
// FVSendAnswer answers |reply| with the written answer and releases the reference; an answer that could not
// be written whole (|json.failed|) is refused as FVRejectUnwritten does.
void FVSendAnswer(VBridgeReply *reply, FVAnswer *answer);
// FVTextAnswerReserve returns the room of an answer that carries |text| twice (a field of its own and the
// session's active tab), escaped, with the rest of the editor state.
int64_t FVTextAnswerReserve(const VStringA &text);

// Answers: a VJsonWriter holding one object, keys written in the order the method lists them.

// FVAnswerError writes "error" with |error| (and logs it) when |ok| is false, else nothing.
void FVAnswerError(VJsonWriter *answer, bool ok, const VStringA &error);

// FVResolveAndRelease answers |reply| with |json| and releases the reference. An empty |json| is what a
// builder returns when it could not write its text whole: it is refused as FVRejectUnwritten does.
void FVResolveAndRelease(VBridgeReply *reply, const VStringA &json);
// FVResolveAndRelease (this form) answers |reply| with the answer |answer| wrote, or refuses it as
// FVRejectUnwritten does when an append of it was dropped (|answer.failed|), and releases the reference.
void FVResolveAndRelease(VBridgeReply *reply, const VJsonWriter &answer);
// FVRejectUnwritten answers |reply| with the error envelope kFVUnwrittenCode / kFVOutOfMemory and releases
// it: an answer that could not be written whole (memory, or the string length limit) never goes out as a
// result with cut or empty fields.
void FVRejectUnwritten(VBridgeReply *reply);
// FVFieldBuilt writes |key| with |json|, the text of a JSON builder. A builder that could not write its text
// whole returns the empty text: |answer| is then marked failed, so that the whole answer is refused rather
// than sent with the field missing.
void FVFieldBuilt(VJsonWriter *answer, const char *key, const VStringA &json);
// FVAnswerOkSession answers {"ok","session"} and releases the reply.
void FVAnswerOkSession(VBridgeReply *reply, bool ok);
// FVAnswerRefusal answers {"ok":false,"error":|error|} and releases the reply.
void FVAnswerRefusal(VBridgeReply *reply, const char *error);

// FVBridgeStateJson returns the "folvia.state" object and clears the diff-view request.
VStringA FVBridgeStateJson();

// FVBridgeNotePageWord takes the page's word on the edits it holds, from a close-related request's |args|:
// "holds" (whether it holds edits the store has not been handed; absent: as before), "handedOver" (the number
// of the close ask for which it handed everything over; only an ask this run made counts) and "heard" (the
// last ask it heard). A word that names the last ask (heard or handed over), or any word while none was made,
// is the page's last word (FVBridge::PageLastWordMs).
void FVBridgeNotePageWord(const VBridgeArgs *args);

// FVBridgeTakeEndWithoutPage reads and removes the record FVBridge::NoteEndWithoutPage wrote: the page's
// silence in ms at the end it records (0 when the record could not be read), or -1 when there is none.
int64_t FVBridgeTakeEndWithoutPage();

// The handlers, in the order of the method table.
namespace FVBridge {
void AppI18n(const VBridgeArgs *args, VBridgeReply *reply, void *user);
void AppSetLang(const VBridgeArgs *args, VBridgeReply *reply, void *user);
void State(const VBridgeArgs *args, VBridgeReply *reply, void *user);
void NewTab(const VBridgeArgs *args, VBridgeReply *reply, void *user);
void OpenFile(const VBridgeArgs *args, VBridgeReply *reply, void *user);
void OpenDroppedFile(const VBridgeArgs *args, VBridgeReply *reply, void *user);
void PickAndOpenFile(const VBridgeArgs *args, VBridgeReply *reply, void *user);
void SaveTab(const VBridgeArgs *args, VBridgeReply *reply, void *user);
void SaveTabAs(const VBridgeArgs *args, VBridgeReply *reply, void *user);
void SaveAllTabs(const VBridgeArgs *args, VBridgeReply *reply, void *user);
void ReloadTab(const VBridgeArgs *args, VBridgeReply *reply, void *user);
void CheckClose(const VBridgeArgs *args, VBridgeReply *reply, void *user);
void CloseCancelled(const VBridgeArgs *args, VBridgeReply *reply, void *user);
void UnsentEdits(const VBridgeArgs *args, VBridgeReply *reply, void *user);
void CloseTab(const VBridgeArgs *args, VBridgeReply *reply, void *user);
void CloseOtherTabs(const VBridgeArgs *args, VBridgeReply *reply, void *user);
void CloseAllTabs(const VBridgeArgs *args, VBridgeReply *reply, void *user);
void ActivateTab(const VBridgeArgs *args, VBridgeReply *reply, void *user);
void GetTabContent(const VBridgeArgs *args, VBridgeReply *reply, void *user);
void TogglePinTab(const VBridgeArgs *args, VBridgeReply *reply, void *user);
void ToggleReadOnlyTab(const VBridgeArgs *args, VBridgeReply *reply, void *user);
void UpdateContent(const VBridgeArgs *args, VBridgeReply *reply, void *user);
void ApplyEdits(const VBridgeArgs *args, VBridgeReply *reply, void *user);
void SetLanguage(const VBridgeArgs *args, VBridgeReply *reply, void *user);
void ConvertEncoding(const VBridgeArgs *args, VBridgeReply *reply, void *user);
void ReinterpretEncoding(const VBridgeArgs *args, VBridgeReply *reply, void *user);
void ConvertEol(const VBridgeArgs *args, VBridgeReply *reply, void *user);
void PickSearchDir(const VBridgeArgs *args, VBridgeReply *reply, void *user);
void PickWorkspaceDir(const VBridgeArgs *args, VBridgeReply *reply, void *user);
void CheckFileModified(const VBridgeArgs *args, VBridgeReply *reply, void *user);
void SaveConfig(const VBridgeArgs *args, VBridgeReply *reply, void *user);
void SetTopMost(const VBridgeArgs *args, VBridgeReply *reply, void *user);
void BigFileLoadChunk(const VBridgeArgs *args, VBridgeReply *reply, void *user);
void BigFileSearch(const VBridgeArgs *args, VBridgeReply *reply, void *user);
void BigFileExtractLines(const VBridgeArgs *args, VBridgeReply *reply, void *user);
void UnlockEncryptedTab(const VBridgeArgs *args, VBridgeReply *reply, void *user);
void LockEncryptedTab(const VBridgeArgs *args, VBridgeReply *reply, void *user);
void SaveTabEncrypted(const VBridgeArgs *args, VBridgeReply *reply, void *user);
void CheckUpdate(const VBridgeArgs *args, VBridgeReply *reply, void *user);

// FVBridge::ParseSearchOptions reads "mode", "caseSensitive", "wholeWord", "wrapAround" and
// "dotMatchesNewline" of a request, each with its default.
FVSearchOptions ParseSearchOptions(const VBridgeArgs *args);

// Workspace, recent files and the system's small services.
void WorkspaceTree(const VBridgeArgs *args, VBridgeReply *reply, void *user);
void ListWorkspaceFiles(const VBridgeArgs *args, VBridgeReply *reply, void *user);
void WsCreateItem(const VBridgeArgs *args, VBridgeReply *reply, void *user);
void WsRenameItem(const VBridgeArgs *args, VBridgeReply *reply, void *user);
void WsDeleteItem(const VBridgeArgs *args, VBridgeReply *reply, void *user);
void ClearRecent(const VBridgeArgs *args, VBridgeReply *reply, void *user);
void OpenUrl(const VBridgeArgs *args, VBridgeReply *reply, void *user);
void RevealPath(const VBridgeArgs *args, VBridgeReply *reply, void *user);
void CopyClipboard(const VBridgeArgs *args, VBridgeReply *reply, void *user);
// Find.
void FindAll(const VBridgeArgs *args, VBridgeReply *reply, void *user);
void FindNext(const VBridgeArgs *args, VBridgeReply *reply, void *user);
void MatchBracket(const VBridgeArgs *args, VBridgeReply *reply, void *user);
void MarkMatchingLines(const VBridgeArgs *args, VBridgeReply *reply, void *user);
// Replace and find in files.
void ReplaceAll(const VBridgeArgs *args, VBridgeReply *reply, void *user);
void ReplaceSingle(const VBridgeArgs *args, VBridgeReply *reply, void *user);
void FindInFiles(const VBridgeArgs *args, VBridgeReply *reply, void *user);
void ReplaceInFiles(const VBridgeArgs *args, VBridgeReply *reply, void *user);
// Text tools.
void CaseOp(const VBridgeArgs *args, VBridgeReply *reply, void *user);
void LineOp(const VBridgeArgs *args, VBridgeReply *reply, void *user);
void TabSpaceOp(const VBridgeArgs *args, VBridgeReply *reply, void *user);
void ToggleComment(const VBridgeArgs *args, VBridgeReply *reply, void *user);
void CodecOp(const VBridgeArgs *args, VBridgeReply *reply, void *user);
void ComputeHashes(const VBridgeArgs *args, VBridgeReply *reply, void *user);
void DiffTexts(const VBridgeArgs *args, VBridgeReply *reply, void *user);
// Column editing.
void ColumnDeleteRange(const VBridgeArgs *args, VBridgeReply *reply, void *user);
void ColumnExtractRange(const VBridgeArgs *args, VBridgeReply *reply, void *user);
void ColumnInsertNumbers(const VBridgeArgs *args, VBridgeReply *reply, void *user);
void ColumnInsertText(const VBridgeArgs *args, VBridgeReply *reply, void *user);
// Bookmarks.
void ToggleBookmark(const VBridgeArgs *args, VBridgeReply *reply, void *user);
void ClearBookmarks(const VBridgeArgs *args, VBridgeReply *reply, void *user);
void BookmarkLineOp(const VBridgeArgs *args, VBridgeReply *reply, void *user);
// Redaction.
void RedactText(const VBridgeArgs *args, VBridgeReply *reply, void *user);
void RestoreRedacted(const VBridgeArgs *args, VBridgeReply *reply, void *user);
// Macros.
void SaveMacro(const VBridgeArgs *args, VBridgeReply *reply, void *user);
void DeleteMacro(const VBridgeArgs *args, VBridgeReply *reply, void *user);
void RunMacro(const VBridgeArgs *args, VBridgeReply *reply, void *user);
} // namespace FVBridge

// Test seams of the self-test.

// FVSelfTestCheckFn is one self-test check: returns whether it passed.
typedef bool (*FVSelfTestCheckFn)();
// FVSelfTestSetCheckForTesting replaces check |index| (0-based, 0..10) with |check| (null: the built-in
// one) and returns the one it replaced.
FVSelfTestCheckFn FVSelfTestSetCheckForTesting(int index, FVSelfTestCheckFn check);
