// The dialog step and dropped files.
//
// A bridge handler must answer at once, but a native dialog is modal. A method that needs one only records
// what it needs and keeps its reply; once per main-loop turn FVBridge::PumpDialogs delivers the paths of
// dropped files to the page and then runs the one pending dialog and answers the kept reply. The pending
// request is taken over and cleared before the dialog opens, so a request made while the dialog is open is
// accepted and runs in a later turn, and the step itself never runs inside an open dialog's nested loop.
#include <cstring>
#include <utility>

#include "Apps/Folvia/core/FVDocumentWrite.h"
#include "Apps/Folvia/core/FVFindInFiles.h"
#include "Apps/Folvia/core/FVFolderChain.h"
#include "Apps/Folvia/core/FVRegularFile.h"
#include "Apps/Folvia/core/FVStore.h"
#include "Apps/Folvia/core/FVStoreEncrypted.h"
#include "Apps/Folvia/core/FVStoreRecent.h"
#include "Apps/Folvia/core/FVStoreWorkspace.h"
#include "Apps/Folvia/shell/FVBridgeInternal.h"
#include "velora/VClasses/Base/VI18n.h"
#include "velora/VClasses/Base/VJsonWriter.h"
#include "velora/VClasses/Base/VOsLayer.h"
#include "velora/VClasses/Base/VPath.h"
#include "velora/VClasses/Base/VUtf8.h"
#include "velora/VeloraUI/UIWeb/VNativeDialogs.h"
#include "velora/VeloraUI/UIWeb/VWebShellWin.h"

namespace {

// UiText is a text of the dialogs in the two interface languages: the Chinese text (both languages in one
// where the dialog has always shown both) and the English one.
struct UiText {
    const char *chinese;
    const char *english;
};

// Dialog titles.
constexpr const char *kOpenTitle = "Open";
constexpr const char *kSaveTitle = "Save";
constexpr UiText kWorkspaceTitle = {"选择文件夹作为工作区 (Folder as Workspace)", "Folder as Workspace"};
constexpr UiText kSearchDirTitle = {"选择跨文件搜索目录 (Find in Files)", "Find in Files"};
constexpr UiText kReplaceTitle = {"确认跨文件替换目录 (Replace in Files)", "Replace in Files"};
constexpr UiText kEncryptedTitle = {"保存 AES-256 加密文档 (.zvenc)",
                                    "Save AES-256 Encrypted Document (.zvenc)"};
constexpr UiText kHeldByOtherTabMessage = {
    "另一个标签有此文件未保存的修改。保存会替换磁盘上的这个文件；那个标签保留它的文本，仍为未保存。仍然保存吗"
    "？ "
    "(Another tab has unsaved edits to this file. Saving replaces the file on disk; that tab keeps its text, "
    "still unsaved. Save anyway?)\n",
    "Another tab has unsaved edits to this file. Saving replaces the file on disk; that tab keeps its text, "
    "still "
    "unsaved. Save anyway?\n"};

// The editor's own question before a save dialog's choice replaces an existing file (the dialog's own is
// off: it would ask about the file its own look found, which may not be the one the choice took). Each is
// followed by the file's name and its folder as the choice recorded them; the second names the chosen text
// too, for a name that is really in another folder than its text says (a link on the way, or at the name).
constexpr UiText kReplaceQuestion = {"替换已有的文件？", "Replace the existing file?"};
constexpr UiText kReplaceHere = {"“%NAME%”已存在于 %FOLDER%。保存会替换它。",
                                 "\"%NAME%\" already exists in %FOLDER%. Saving replaces it."};
constexpr UiText kReplaceElsewhere = {
    "所选的名称 %PATH% 实际是文件夹 %FOLDER% 中已有的文件“%NAME%”。保存会替换它。",
    "The chosen name %PATH% is really the file \"%NAME%\" in the folder %FOLDER%, which already exists. "
    "Saving replaces it."};

// Shown returns |text| in the interface language in effect.
const char *Shown(const UiText &text) {
    return VI18nEffectiveLang() == kVI18nEnglish ? text.english : text.chinese;
}

// TabFolder returns the folder the file of tab |id| is in now, where its open and save dialogs start: the
// folder it moved to when its folder was moved away (a Save As after a save refused for that starts where the
// file is), else its own folder; empty for an untitled tab and a tab that is gone.
VStringA TabFolder(const char *id) {
    return FVStore::FolderNow(id);
}

constexpr const char *kFallbackSaveName = "note.txt";
// kNoHeldSave refuses a confirmed save whose path no save dialog chose for that tab.
constexpr const char *kNoHeldSave = "No file chosen for this save";
constexpr const char *kFallbackEncryptedName = "secret_note.zvenc";

// PendingRequest is the dialog request the step took over.
struct PendingRequest {
    int32_t kind = kFVDialogNone;
    VBridgeReply reply = {nullptr};
    VStringA tabId;
    VStringA name;
    VStringA password;
    VStringA query;
    VStringA replacement;
    VStringA mask;
    bool recursive = false;
    FVSearchOptions options;
    VStringA folder;
};

// TakePending moves the pending request out of the bridge state, leaving no dialog pending; the password
// is moved, so only the taken copy exists.
void TakePending(PendingRequest *taken) {
    FVBridgeState &state = FVBridgeGetState();
    taken->kind = state.pendingKind;
    taken->reply = state.heldReply;
    state.heldReply = VBridgeReply::InitNull();
    state.pendingKind = kFVDialogNone;
    taken->tabId = std::move(state.pendingTabId);
    taken->name = std::move(state.pendingName);
    taken->password = std::move(state.pendingPassword);
    taken->query = std::move(state.pendingQuery);
    taken->replacement = std::move(state.pendingReplacement);
    taken->mask = std::move(state.pendingMask);
    taken->recursive = state.pendingRecursive != 0;
    taken->options = state.pendingOptions;
    taken->folder = std::move(state.pendingFolder);
    state.pendingTabId.Release();
    state.pendingName.Release();
    state.pendingPassword.Wipe();
    state.pendingQuery.Wipe();
    state.pendingReplacement.Wipe();
    state.pendingMask.Release();
    state.pendingRecursive = 0;
    state.pendingOptions = FVSearchOptions();
    state.pendingFolder.Release();
}

void ForgetTaken(PendingRequest *taken) {
    taken->password.Wipe();
    taken->query.Wipe();
    taken->replacement.Wipe();
    VBridgeReply::Release(&taken->reply);
}

void AnswerCancelled(const VBridgeReply &reply) {
    VJsonWriter answer;
    VJsonWriter::BeginObject(&answer);
    VJsonWriter::FieldBool(&answer, "cancelled", true);
    VJsonWriter::EndObject(&answer);
    VBridgeReply::Resolve(reply, answer.text.CStr());
}

void Answer(const VBridgeReply &reply, VJsonWriter *answer) {
    VJsonWriter::EndObject(answer);
    // An answer the writer could not finish (a replace-in-files report past the string limit, say) is refused
    // whole, never sent cut.
    if (answer->failed) {
        VBridgeReply::Reject(reply, kFVUnwrittenCode, kFVOutOfMemory);
        return;
    }
    VBridgeReply::Resolve(reply, answer->text.CStr());
}

// DeliverDrops sends every queued dropped path as one "folvia.filesDropped" event, with the pair to compare
// as "diff" when a later start asked for one, the count of command-line paths beyond the limit as
// "notOpened" and the paths refused for a name that is not UTF-8 as "notUtf8" when there were any, and
// empties the queue.
void DeliverDrops(VWebShellWin *shell) {
    FVBridgeState &state = FVBridgeGetState();
    const bool diff = !state.droppedDiff[0].IsEmpty();
    if (!state.pageReadyForDrops ||
        (state.droppedCount == 0 && !diff && state.pathsNotOpened == 0 && state.notUtf8Count == 0))
        return;
    VJsonWriter event;
    VJsonWriter::BeginObject(&event);
    VJsonWriter::Key(&event, "paths");
    VJsonWriter::BeginArray(&event);
    for (int32_t i = 0; i < state.droppedCount; ++i) {
        VJsonWriter::AppendString(&event, state.dropped[i].CStr());
        state.dropped[i].Release();
    }
    state.droppedCount = 0;
    VJsonWriter::EndArray(&event);
    if (diff) {
        VJsonWriter::Key(&event, "diff");
        VJsonWriter::BeginArray(&event);
        for (VStringA &path : state.droppedDiff) {
            VJsonWriter::AppendString(&event, FVAbsolutePath(path.CStr(), nullptr).CStr());
            path.Release();
        }
        VJsonWriter::EndArray(&event);
    }
    if (state.pathsNotOpened > 0)
        VJsonWriter::FieldInt(&event, "notOpened", state.pathsNotOpened);
    state.pathsNotOpened = 0;
    if (state.notUtf8Count > 0) {
        VJsonWriter::Key(&event, "notUtf8");
        VJsonWriter::BeginArray(&event);
        for (int32_t i = 0; i < state.notUtf8Count; ++i) {
            VJsonWriter::AppendString(&event, state.notUtf8[i].CStr());
            state.notUtf8[i].Release();
        }
        VJsonWriter::EndArray(&event);
    }
    state.notUtf8Count = 0;
    VJsonWriter::EndObject(&event);
    VWebShellWin::Emit(shell, "folvia.filesDropped", event.text.CStr());
}

void RunOpenFile(VUIWindow *owner, PendingRequest *taken) {
    VStringA path = VShowOpenFileDialog(owner, kOpenTitle, "", TabFolder(FVStore::GetActiveTabId().CStr()));
    if (path.IsEmpty()) {
        AnswerCancelled(taken->reply);
        return;
    }
    VStringA error;
    VStringA id = FVStore::OpenFile(path.CStr(), &error);
    VJsonWriter answer;
    VJsonWriter::BeginObject(&answer);
    FVAnswerOpened(&answer, id, error);
    Answer(taken->reply, &answer);
}

void AnswerSavedTo(const VBridgeReply &reply, bool ok, const VStringA &path, const VStringA &error,
                   FVSaveRoad road = kFVSaveNotWritten) {
    VJsonWriter answer;
    VJsonWriter::BeginObject(&answer);
    VJsonWriter::FieldBool(&answer, "ok", ok);
    VJsonWriter::FieldString(&answer, "path", path.CStr());
    FVAnswerError(&answer, ok, error);
    if (ok && road != kFVSaveNotWritten)
        VJsonWriter::FieldString(&answer, "saveRoad", FVSaveRoadName(road));
    if (ok && !error.IsEmpty())
        VJsonWriter::FieldString(&answer, "notice", error.CStr());
    FVAnswerSession(&answer);
    FVFieldBuilt(&answer, "recentFiles", FVStore::RecentJson());
    FVFieldBuilt(&answer, "workspace", FVStore::WorkspaceTree(nullptr));
    Answer(reply, &answer);
}

// HeldOther is the tab that holds the chosen file with unsaved edits, when one does.
struct HeldOther {
    bool held = false;
    VStringA id;
    VStringA title;
    VStringA file; // the file the chosen name stands for, which the question names
};

// ReplacesExisting tells whether |choice| took an existing file, which the save would replace: the editor
// asks before that.
bool ReplacesExisting(const FVSaveChoice &choice) {
    return choice.refusal.IsEmpty() && choice.kind == kFVNameRegular;
}

// ChosenElsewhere tells whether the file |choice| took is another than its text names: a link on the way or
// at the name led elsewhere when the dialog answered.
bool ChosenElsewhere(const FVSaveChoice &choice) {
    return !FVSaveChoiceFile(choice).Equals(choice.path);
}

// FieldReplaces adds "replaces": the existing file |choice| took ({"file", "name", "folder", "elsewhere" when
// it is another than the chosen text names, and "neverShown" when it is a file the tab |tabId| stands for but
// never showed, whose bytes the save keeps in a copy first: FVStore::NeverShownChoice}), which the page asks
// about before the save replaces it.
void FieldReplaces(VJsonWriter *answer, const VStringA &tabId, const FVSaveChoice &choice) {
    VJsonWriter::Key(answer, "replaces");
    VJsonWriter::BeginObject(answer);
    VJsonWriter::FieldString(answer, "file", FVSaveChoiceFile(choice).CStr());
    VJsonWriter::FieldString(answer, "name", choice.name.CStr());
    VJsonWriter::FieldString(answer, "folder", choice.folder.path.CStr());
    if (ChosenElsewhere(choice))
        VJsonWriter::FieldBool(answer, "elsewhere", true);
    if (FVStore::NeverShownChoice(tabId.CStr(), choice))
        VJsonWriter::FieldBool(answer, "neverShown", true);
    VJsonWriter::EndObject(answer);
}

// AnswerQuestions answers a save of |path| that waits for the page's questions, with nothing written: whether
// to replace the existing file the choice took (|choice| not null) for the tab |tabId| and whether to write
// over a file that another tab (|other|) holds with unsaved edits. |fromDialog| says that a save dialog chose
// |path|, so that the page confirms it with "confirmPath", the held choice being written.
void AnswerQuestions(const VBridgeReply &reply, const VStringA &path, const VStringA &tabId,
                     const FVSaveChoice *choice, const HeldOther &other, bool fromDialog) {
    VJsonWriter answer;
    VJsonWriter::BeginObject(&answer);
    VJsonWriter::FieldBool(&answer, "ok", false);
    VJsonWriter::FieldString(&answer, "path", path.CStr());
    if (fromDialog)
        VJsonWriter::FieldBool(&answer, "chosen", true);
    if (choice)
        FieldReplaces(&answer, tabId, *choice);
    if (other.held) {
        VJsonWriter::Key(&answer, "heldBy");
        VJsonWriter::BeginObject(&answer);
        VJsonWriter::FieldString(&answer, "tabId", other.id.CStr());
        VJsonWriter::FieldString(&answer, "title", other.title.CStr());
        VJsonWriter::FieldString(&answer, "file", other.file.CStr());
        VJsonWriter::EndObject(&answer);
    }
    Answer(reply, &answer);
}

// AnswerHeldByOtherTab answers a save of |path| that another tab (|otherId|, |otherTitle|) holds with unsaved
// edits: nothing is written, and the page asks the user before it confirms the path. |file| is the file the
// path leads to (the path itself unless it is a link), which the question names.
void AnswerHeldByOtherTab(const VBridgeReply &reply, const VStringA &path, const VStringA &otherId,
                          const VStringA &otherTitle, const VStringA &file) {
    HeldOther other;
    other.held = true;
    other.id = otherId;
    other.title = otherTitle;
    other.file = file;
    AnswerQuestions(reply, path, VStringA(), nullptr, other, false);
}

// OtherTabOfChoice finds the tab other than |id| that holds the file |choice| took with unsaved edits.
HeldOther OtherTabOfChoice(const VStringA &id, const FVSaveChoice &choice) {
    HeldOther other;
    other.held = FVStore::UnsavedTabOfFile(id.CStr(), choice, &other.id, &other.title, &other.file);
    return other;
}

void RunSave(VUIWindow *owner, PendingRequest *taken) {
    FVBridgeState &state = FVBridgeGetState();
    state.heldSaveTabId.Release();
    state.heldSavePath.Release();
    state.heldSaveChoice = FVSaveChoice();
    VStringA name = taken->name;
    if (name.IsEmpty() || name.Find('.') < 0)
        name = kFallbackSaveName;
    // A tab that never loaded its file's text proposes no name: its own would be a file it never showed,
    // which Enter alone would choose. The dialog still starts in that file's folder; a name is typed.
    if (FVStore::NeverReadFile(taken->tabId.CStr(), nullptr))
        name.Release();
    VStringA path = VShowSaveFileDialog(owner, kSaveTitle, "", name, TabFolder(taken->tabId.CStr()),
                                        kVSaveDialogCallerAsks);
    if (path.IsEmpty()) {
        AnswerCancelled(taken->reply);
        return;
    }
    // The name is taken as the dialog answered, before any question: its folder, reached later by
    // descriptors only, and what it stood for (a free name, or an existing file).
    FVSaveChoice choice;
    FVTakeSaveChoice(path.CStr(), &choice);
    // An existing file is replaced, and a file another tab holds with unsaved edits written over, only once
    // the page has asked about the file the choice took; the choice is held meanwhile and written as taken.
    const bool replaces = ReplacesExisting(choice);
    const HeldOther other = OtherTabOfChoice(taken->tabId, choice);
    if (replaces || other.held) {
        state.heldSaveTabId = taken->tabId;
        state.heldSavePath = path;
        state.heldSaveChoice = choice;
        AnswerQuestions(taken->reply, path, taken->tabId, replaces ? &choice : nullptr, other, true);
        return;
    }
    VStringA error;
    FVSaveRoad road = kFVSaveNotWritten;
    const bool ok = FVStore::SaveTabAs(taken->tabId.CStr(), choice, &error, &road);
    AnswerSavedTo(taken->reply, ok, path, error, road);
}

// AnswerLinkRefused answers a chosen folder whose path passes a link the editor does not follow:
// {"ok":false,"error"}, nothing recorded.
void AnswerLinkRefused(const VBridgeReply &reply, const VStringA &refusal) {
    VJsonWriter answer;
    VJsonWriter::BeginObject(&answer);
    VJsonWriter::FieldBool(&answer, "ok", false);
    VJsonWriter::FieldString(&answer, "error", refusal.CStr());
    Answer(reply, &answer);
}

void RunFolder(VUIWindow *owner, PendingRequest *taken, bool workspace) {
    VStringA folder = VShowFolderDialog(owner, Shown(workspace ? kWorkspaceTitle : kSearchDirTitle));
    if (folder.IsEmpty()) {
        AnswerCancelled(taken->reply);
        return;
    }
    // The workspace's tree says a refused folder itself ("chosen_refused"); a folder for a search is
    // answered with the refusal instead of a path.
    VStringA refusal;
    if (!FVBridge::RememberDir(folder.CStr(), &refusal) && !workspace && !refusal.IsEmpty()) {
        AnswerLinkRefused(taken->reply, refusal);
        return;
    }
    VJsonWriter answer;
    VJsonWriter::BeginObject(&answer);
    VJsonWriter::FieldBool(&answer, "ok", true);
    if (workspace)
        FVFieldBuilt(&answer, "workspace", FVStore::WorkspaceTree(folder.CStr()));
    else
        VJsonWriter::FieldString(&answer, "path", FVAbsolutePath(folder.CStr(), nullptr).CStr());
    Answer(taken->reply, &answer);
}

void RunReplaceConfirm(VUIWindow *owner, PendingRequest *taken) {
    VStringA folder = VShowFolderDialog(owner, Shown(kReplaceTitle), taken->folder);
    if (folder.IsEmpty()) {
        VJsonWriter answer;
        VJsonWriter::BeginObject(&answer);
        VJsonWriter::FieldBool(&answer, "ok", false);
        VJsonWriter::FieldBool(&answer, "cancelled", true);
        VJsonWriter::FieldString(&answer, "error", "Cancelled");
        VJsonWriter::EndObject(&answer);
        VBridgeReply::Resolve(taken->reply, answer.text.CStr());
        return;
    }
    VStringA root = FVAbsolutePath(folder.CStr(), nullptr);
    VStringA refusal;
    if (!FVBridge::RememberDir(root.CStr(), &refusal) && !refusal.IsEmpty()) {
        AnswerLinkRefused(taken->reply, refusal);
        return;
    }
    VStringA error;
    VStringA json = FVBridgeReplaceInFiles(root, taken->mask, taken->recursive, taken->query,
                                           taken->replacement, &taken->options, &error);
    VBridgeReply::Resolve(taken->reply, json.IsEmpty() ? "null" : json.CStr());
}

// AnswerEncryptedSave answers an encrypted save of |path|: as every save dialog's save, and, when the tab's
// text was in the plain file |plain| before, whether that file stays beside the encrypted one
// ("plainBeside": its path) or was the file written over ("plainReplaced"), so that the page says which.
void AnswerEncryptedSave(const VBridgeReply &reply, bool ok, const VStringA &path, const VStringA &error,
                         const VStringA &plain) {
    VJsonWriter answer;
    VJsonWriter::BeginObject(&answer);
    VJsonWriter::FieldBool(&answer, "ok", ok);
    VJsonWriter::FieldString(&answer, "path", path.CStr());
    FVAnswerError(&answer, ok, error);
    if (ok && !plain.IsEmpty()) {
        FVDiskFacts plainFacts, written;
        const bool plainStays = FVDiskFactsOfPath(plain.CStr(), &plainFacts);
        if (plainStays && !(FVDiskFactsOfPath(path.CStr(), &written) && FVSameFile(plainFacts, written)))
            VJsonWriter::FieldString(&answer, "plainBeside", plain.CStr());
        else if (plainStays)
            VJsonWriter::FieldBool(&answer, "plainReplaced", true);
    }
    FVAnswerSession(&answer);
    FVFieldBuilt(&answer, "recentFiles", FVStore::RecentJson());
    FVFieldBuilt(&answer, "workspace", FVStore::WorkspaceTree(nullptr));
    Answer(reply, &answer);
}

// Filled returns |pattern| with %NAME%, %FOLDER% and %PATH% replaced.
VStringA Filled(const char *pattern, const VStringA &name, const VStringA &folder, const VStringA &path) {
    VStringA text;
    for (const char *at = pattern; *at;) {
        const struct {
            const char *key;
            const VStringA &value;
        } fields[] = {{"%NAME%", name}, {"%FOLDER%", folder}, {"%PATH%", path}};
        bool replaced = false;
        for (const auto &field : fields) {
            const size_t length = strlen(field.key);
            if (strncmp(at, field.key, length) == 0) {
                text += field.value;
                at += length;
                replaced = true;
                break;
            }
        }
        if (!replaced)
            text += VStringA(at++, 1);
    }
    return text;
}

// AskReplace asks, with the editor's own question, whether the save may replace the existing file |choice|
// took, naming it, its folder and, when that is another than the chosen text says, the chosen text too.
bool AskReplace(VUIWindow *owner, const FVSaveChoice &choice) {
    const VStringA message = Filled(Shown(ChosenElsewhere(choice) ? kReplaceElsewhere : kReplaceHere),
                                    choice.name, choice.folder.path, choice.path);
    return VShowConfirmDialog(owner, Shown(kReplaceQuestion), message);
}

void RunEncryptedSave(VUIWindow *owner, PendingRequest *taken) {
    VStringA name = taken->name.IsEmpty() ? VStringA(kFallbackEncryptedName) : taken->name;
    VStringA path = VShowSaveFileDialog(owner, Shown(kEncryptedTitle), "", name,
                                        TabFolder(taken->tabId.CStr()), kVSaveDialogCallerAsks);
    if (path.IsEmpty()) {
        taken->password.Wipe();
        AnswerCancelled(taken->reply);
        return;
    }
    // The name is taken as the dialog answered, before any question; the questions name the file it took,
    // and the write goes to that file, through the folder recorded now, whatever the path leads to by then.
    // The name written is the name chosen: a suffix added now would write another file than the one asked
    // about. The name the dialog proposes already ends in the suffix.
    FVSaveChoice choice;
    FVTakeSaveChoice(path.CStr(), &choice);
    // The questions are asked here, one at a time, so that the password never waits outside this step.
    if (ReplacesExisting(choice) && !AskReplace(owner, choice)) {
        taken->password.Wipe();
        AnswerCancelled(taken->reply);
        return;
    }
    const HeldOther other = OtherTabOfChoice(taken->tabId, choice);
    if (other.held) {
        VStringA message(Shown(kHeldByOtherTabMessage));
        message += other.title;
        message += ": ";
        message += other.file;
        if (!VShowConfirmDialog(owner, Shown(kEncryptedTitle), message)) {
            taken->password.Wipe();
            AnswerCancelled(taken->reply);
            return;
        }
    }
    const VStringA plain = FVStore::PlainFileOfTab(taken->tabId.CStr());
    VStringA error;
    const bool ok = FVStore::SaveTabEncrypted(taken->tabId.CStr(), choice, taken->password.CStr(), &error);
    taken->password.Wipe();
    AnswerEncryptedSave(taken->reply, ok, path, error, plain);
}

} // namespace

void FVBridgeAnswerHeldByOtherTab(VBridgeReply *reply, const VStringA &path, const VStringA &otherId,
                                  const VStringA &otherTitle, const VStringA &file) {
    AnswerHeldByOtherTab(*reply, path, otherId, otherTitle, file);
    VBridgeReply::Release(reply);
}

void FVBridgeSaveConfirmed(const VStringA &id, const VStringA &path, VBridgeReply *reply) {
    FVBridgeState &state = FVBridgeGetState();
    const bool held =
        !state.heldSavePath.IsEmpty() && state.heldSavePath.Equals(path) && state.heldSaveTabId.Equals(id);
    // The name is written as the dialog's answer took it, not as the path leads now.
    const FVSaveChoice choice = state.heldSaveChoice;
    state.heldSaveTabId.Release();
    state.heldSavePath.Release();
    state.heldSaveChoice = FVSaveChoice();
    VStringA error(kNoHeldSave);
    FVSaveRoad road = kFVSaveNotWritten;
    const bool ok = held && FVStore::SaveTabAs(id.CStr(), choice, &error, &road);
    AnswerSavedTo(*reply, ok, path, error, road);
    VBridgeReply::Release(reply);
}

bool FVBridge::PumpDialogs(VWebShellWin *shell, bool ready) {
    if (!shell || !ready)
        return false;
    VDialogStepGuard guard;
    if (!guard.entered)
        return false;
    DeliverDrops(shell);
    if (FVBridgeGetState().pendingKind == kFVDialogNone)
        return false;
    PendingRequest taken;
    TakePending(&taken);
    VUIWindow *owner = FVBridgeWindow();
    bool ran = true;
    switch (taken.kind) {
    case kFVDialogOpenFile:
        RunOpenFile(owner, &taken);
        break;
    case kFVDialogSave:
        RunSave(owner, &taken);
        break;
    case kFVDialogWorkspaceDir:
        RunFolder(owner, &taken, true);
        break;
    case kFVDialogSearchDir:
        RunFolder(owner, &taken, false);
        break;
    case kFVDialogReplaceConfirm:
        RunReplaceConfirm(owner, &taken);
        break;
    case kFVDialogEncryptedSave:
        RunEncryptedSave(owner, &taken);
        break;
    default:
        ran = false; // released unanswered below: the page hears "EDROPPED"
        break;
    }
    ForgetTaken(&taken);
    return ran;
}

bool FVBridge::AskPageToClose(VWebShellWin *shell, bool ready) {
    FVBridgeState &state = FVBridgeGetState();
    if (!shell || !ready || !state.pageReadyForDrops)
        return false;
    // From now until the page says it handed everything over for this ask, it may hold edits: keys it took
    // since its last flush, and keys still on their way to it.
    ++state.closeAsk;
    state.pageWordAt = VOsMonotonicMs();
    VJsonWriter data;
    VJsonWriter::BeginObject(&data);
    VJsonWriter::FieldInt(&data, "ask", state.closeAsk);
    VJsonWriter::EndObject(&data);
    VWebShellWin::Emit(shell, "folvia.closeRequested", data.text.CStr());
    return true;
}

bool FVBridge::CloseHeld() {
    return FVBridgeGetState().closeHeld != 0;
}

void FVBridge::QueueDroppedPath(const VStringA &path) {
    FVBridgeState &state = FVBridgeGetState();
    if (path.IsEmpty() || state.droppedCount >= kFVDroppedPathMax)
        return;
    if (!VUtf8IsValid(path.CStr(), static_cast<uint32_t>(path.GetLength()))) {
        RefuseNonUtf8Path(path);
        return;
    }
    state.dropped[state.droppedCount++] = path;
}

void FVBridge::RefuseNonUtf8Path(const VStringA &path) {
    FVBridgeState &state = FVBridgeGetState();
    if (path.IsEmpty() || state.notUtf8Count >= kFVDroppedPathMax)
        return;
    VUtf8EscapeInvalid(state.notUtf8[state.notUtf8Count++], path.CStr(), path.GetLength());
}

bool FVBridge::RememberDir(const char *path, VStringA *refusal) {
    if (refusal)
        refusal->Empty();
    if (!path || !*path)
        return true;
    // Known by the path the system resolves it to (".." after a link is taken from where the link leads).
    VStringA folder = FVAbsolutePath(path, nullptr);
    if (folder.IsEmpty())
        return true;
    FVBridgeState &state = FVBridgeGetState();
    // The folder the path leads to at this moment, when the person chose it, is the one recorded; chosen
    // again, it is recorded again. A path through a link the editor does not follow records nothing.
    FVFolderChain chain;
    FVLinkRefusal refused;
    const bool recorded = FVRecordFolder(folder.CStr(), &chain, &refused);
    if (!refused.words.IsEmpty()) {
        if (refusal)
            *refusal = refused.words;
        return false;
    }
    for (int32_t i = 0; i < state.rememberedCount; ++i) {
        if (state.remembered[i].Equals(folder)) {
            state.rememberedChains[i] = recorded ? chain : FVFolderChain();
            return true;
        }
    }
    if (state.rememberedCount == kFVRememberedDirMax) {
        for (int32_t i = 1; i < kFVRememberedDirMax; ++i) {
            state.remembered[i - 1] = std::move(state.remembered[i]);
            state.rememberedChains[i - 1] = state.rememberedChains[i];
        }
        state.rememberedCount--;
    }
    state.rememberedChains[state.rememberedCount] = recorded ? chain : FVFolderChain();
    state.remembered[state.rememberedCount++] = folder;
    return true;
}

// The methods that only queue a dialog.

namespace {

void QueueFolderOrFile(int32_t kind, VBridgeReply *reply) {
    if (FVBridgeGetState().pendingKind != kFVDialogNone) {
        FVBridgeRejectBusy(reply);
        return;
    }
    FVBridgeHoldDialog(kind, reply);
}

} // namespace

void FVBridge::PickAndOpenFile(const VBridgeArgs *, VBridgeReply *reply, void *) {
    QueueFolderOrFile(kFVDialogOpenFile, reply);
}

void FVBridge::PickWorkspaceDir(const VBridgeArgs *, VBridgeReply *reply, void *) {
    QueueFolderOrFile(kFVDialogWorkspaceDir, reply);
}

void FVBridge::PickSearchDir(const VBridgeArgs *, VBridgeReply *reply, void *) {
    QueueFolderOrFile(kFVDialogSearchDir, reply);
}
