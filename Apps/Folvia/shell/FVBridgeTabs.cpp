// The tab methods: create, switch, close, flag, read and update the store's documents, and change the
// encoding and line ends of their next save. Each handler calls one store operation and answers its result
// with fresh state, so the page redraws without a second request.
#include "Apps/Folvia/core/FVRegularFile.h"
#include "Apps/Folvia/core/FVStore.h"
#include "Apps/Folvia/core/FVStoreSession.h"
#include "Apps/Folvia/shell/FVBridgeInternal.h"
#include "velora/VClasses/Base/VJson.h"
#include "velora/VClasses/Base/VOsLayer.h"

namespace {

// TabOperation is a store operation on one tab that answers only whether it worked.
typedef bool (*TabOperation)(const char *id);

void AnswerTabOperation(const VBridgeArgs *args, VBridgeReply *reply, TabOperation operation) {
    VStringA id = FVArgTabId(args);
    FVAnswerOkSession(reply, operation(id.CStr()));
}

// AnswerWithError answers {"ok","error" (on failure),"session"}.
void AnswerWithError(VBridgeReply *reply, bool ok, const VStringA &error) {
    VJsonWriter answer;
    VJsonWriter::BeginObject(&answer);
    VJsonWriter::FieldBool(&answer, "ok", ok);
    FVAnswerTail(&answer, ok, error);
    VJsonWriter::EndObject(&answer);
    FVResolveAndRelease(reply, answer);
}

} // namespace

void FVBridge::ActivateTab(const VBridgeArgs *args, VBridgeReply *reply, void *) {
    // The one method that passes an empty id on instead of meaning the active tab.
    VStringA id = FVArgString(args, "tabId", "");
    FVAnswerOkSession(reply, FVStore::ActivateTab(id.CStr()));
}

void FVBridge::CloseTab(const VBridgeArgs *args, VBridgeReply *reply, void *) {
    AnswerTabOperation(args, reply, FVStore::CloseTab);
}

void FVBridge::CloseOtherTabs(const VBridgeArgs *args, VBridgeReply *reply, void *) {
    AnswerTabOperation(args, reply, FVStore::CloseOtherTabs);
}

void FVBridge::CloseAllTabs(const VBridgeArgs *, VBridgeReply *reply, void *) {
    FVAnswerOkSession(reply, FVStore::CloseAllTabs());
}

void FVBridge::TogglePinTab(const VBridgeArgs *args, VBridgeReply *reply, void *) {
    AnswerTabOperation(args, reply, FVStore::TogglePinTab);
}

void FVBridge::ToggleReadOnlyTab(const VBridgeArgs *args, VBridgeReply *reply, void *) {
    VStringA id = FVArgTabId(args);
    VStringA error;
    const bool ok = FVStore::ToggleReadOnlyTab(id.CStr(), &error);
    AnswerWithError(reply, ok, error);
}

void FVBridge::ConvertEncoding(const VBridgeArgs *args, VBridgeReply *reply, void *) {
    VStringA id = FVArgTabId(args);
    VStringA encoding = FVArgString(args, "encoding", "UTF-8");
    VStringA error;
    const bool ok = FVStore::ConvertEncoding(id.CStr(), encoding.CStr(), &error);
    AnswerWithError(reply, ok, error);
}

void FVBridge::ConvertEol(const VBridgeArgs *args, VBridgeReply *reply, void *) {
    VStringA id = FVArgTabId(args);
    VStringA eol = FVArgString(args, "eol", "LF");
    VStringA error;
    const bool ok = FVStore::ConvertEol(id.CStr(), eol.CStr(), &error);
    AnswerWithError(reply, ok, error);
}

void FVBridge::NewTab(const VBridgeArgs *args, VBridgeReply *reply, void *) {
    VStringA title = FVArgString(args, "title", "");
    VStringA content = FVArgString(args, "content", "");
    VStringA langId = FVArgString(args, "langId", "");
    VStringA id = FVStore::NewTab(title.CStr(), content.CStr(), langId.CStr());
    VJsonWriter answer;
    VJsonWriter::BeginObject(&answer);
    VJsonWriter::FieldBool(&answer, "ok", !id.IsEmpty());
    VJsonWriter::FieldString(&answer, "tabId", id.CStr());
    FVAnswerSession(&answer);
    VJsonWriter::EndObject(&answer);
    FVResolveAndRelease(reply, answer);
}

void FVBridge::GetTabContent(const VBridgeArgs *args, VBridgeReply *reply, void *) {
    VStringA id = FVArgTabId(args);
    VStringA payload = FVStore::GetTabContent(id.CStr());
    const bool ok = !id.IsEmpty() && !payload.Equals("{}");
    VJsonWriter answer;
    VJsonWriter::BeginObject(&answer);
    VJsonWriter::FieldBool(&answer, "ok", ok);
    FVFieldBuilt(&answer, "tab", payload);
    VJsonWriter::EndObject(&answer);
    FVResolveAndRelease(reply, answer);
}

void FVBridge::UpdateContent(const VBridgeArgs *args, VBridgeReply *reply, void *) {
    // A request that only parsed after its broken escapes were replaced would store altered text, and one
    // without a text would empty the document: both are refused and nothing changes.
    if (args->malformed) {
        FVAnswerRefusal(reply, kFVMalformedRequest);
        return;
    }
    const VJsonValue *content = VJsonObjectGet(args->value, "content");
    if (!content || VJsonGetType(content) != kJsonString) {
        FVAnswerRefusal(reply, kFVMissingContent);
        return;
    }
    VStringA id = FVArgTabId(args);
    VStringA text = FVArgString(args, "content", "");
    uint32_t sum = 0;
    const bool ok = FVStore::UpdateContent(id.CStr(), text, FVArgInt32(args, "cursorLine", 1),
                                           FVArgInt32(args, "cursorCol", 1), &sum);
    FVAnswer answer;
    FVBeginAnswer(reply, &answer, FVTextAnswerReserve(text));
    text.Wipe();
    VJsonWriter::BeginObject(&answer.json);
    VJsonWriter::FieldBool(&answer.json, "ok", ok);
    // The checksum of the text the store now holds: later edits of it can be sent as changes
    // ("folvia.applyEdits") instead of the whole text.
    if (ok)
        VJsonWriter::FieldInt(&answer.json, "sum", sum);
    VJsonWriter::Key(&answer.json, "tab");
    FVStore::AppendTabContent(&answer.json, id.CStr());
    VJsonWriter::Key(&answer.json, "tabs");
    FVStore::AppendTabListJson(&answer.json);
    VJsonWriter::EndObject(&answer.json);
    FVSendAnswer(reply, &answer);
}

// DropEdits wipes the texts of |count| edits (document text, as UpdateContent wipes its copy) and frees them.
static void DropEdits(FVStore::FVTextEdit *edits, int32_t count) {
    for (int32_t i = 0; i < count; ++i)
        edits[i].text.Wipe();
    delete[] edits;
}

// FVIsUnitCount tells whether |value| is a count of UTF-16 units: a whole number from 0 to the longest text.
static bool FVIsUnitCount(const VJsonValue *value) {
    if (!value || VJsonGetType(value) != kJsonNumber)
        return false;
    double number = VJsonGetNumber(value);
    return number >= 0 && number <= kVStringAMaxLength &&
           number == static_cast<double>(static_cast<int64_t>(number));
}

// ApplyEdits takes the edits the page made since it last sent the tab's text: {"tabId", "baseUnits" (the
// UTF-16 length of the text they were made on), "baseSum" (its checksum, from the answer that stored it),
// "edits": [[from, to, text], ...] in that text's UTF-16 units, "cursorLine", "cursorCol"}. The answer is
// small whatever the text's size: {"ok", "stale" (the store holds another text: the page sends the whole
// text instead), "sum" (the checksum of the text now held), "error" (only when the edited text could not be
// built for want of memory: nothing changed, and the page sends the whole text), "tabs"}.
void FVBridge::ApplyEdits(const VBridgeArgs *args, VBridgeReply *reply, void *) {
    const VJsonValue *list = VJsonObjectGet(args->value, "edits");
    if (args->malformed || !list || VJsonGetType(list) != kJsonArray || VJsonArraySize(list) > kFVMaxEdits) {
        FVAnswerRefusal(reply, kFVMalformedRequest);
        return;
    }
    int32_t count = static_cast<int32_t>(VJsonArraySize(list));
    FVStore::FVTextEdit *edits = new (std::nothrow) FVStore::FVTextEdit[count > 0 ? count : 1];
    if (!edits) {
        FVAnswerRefusal(reply, kFVMalformedRequest);
        return;
    }
    bool wellFormed = true;
    bool outOfMemory = false;
    for (int32_t i = 0; i < count && wellFormed && !outOfMemory; ++i) {
        const VJsonValue *edit = VJsonArrayAt(list, static_cast<uint64_t>(i));
        const VJsonValue *from = VJsonArrayAt(edit, 0);
        const VJsonValue *to = VJsonArrayAt(edit, 1);
        const VJsonValue *text = VJsonArrayAt(edit, 2);
        wellFormed = VJsonGetType(edit) == kJsonArray && VJsonArraySize(edit) == 3 && FVIsUnitCount(from) &&
                     FVIsUnitCount(to) && VJsonGetType(text) == kJsonString;
        if (!wellFormed)
            break;
        edits[i].from = static_cast<int64_t>(VJsonGetNumber(from));
        edits[i].to = static_cast<int64_t>(VJsonGetNumber(to));
        edits[i].text.SetString(VJsonGetString(text), static_cast<int>(VJsonStringLength(text)));
        // A copy that failed leaves the text short: the edit would store other text than the page typed.
        if (static_cast<uint64_t>(edits[i].text.GetLength()) != VJsonStringLength(text))
            outOfMemory = true;
    }
    double baseUnits = VJsonFieldNumber(args->value, "baseUnits", -1);
    double baseSum = VJsonFieldNumber(args->value, "baseSum", -1);
    if (!wellFormed || !(baseUnits >= 0 && baseUnits <= kVStringAMaxLength) ||
        !(baseSum >= 0 && baseSum <= UINT32_MAX)) {
        DropEdits(edits, count);
        FVAnswerRefusal(reply, kFVMalformedRequest);
        return;
    }
    VStringA id = FVArgTabId(args);
    uint32_t sum = 0;
    FVStore::FVEditsResult result = FVStore::kFVEditsNoMemory;
    if (!outOfMemory)
        result = FVStore::ApplyEdits(id.CStr(), static_cast<int64_t>(baseUnits), static_cast<uint32_t>(baseSum),
                                     edits, count, FVArgInt32(args, "cursorLine", 1),
                                     FVArgInt32(args, "cursorCol", 1), &sum);
    DropEdits(edits, count);
    FVAnswer answer;
    FVBeginAnswer(reply, &answer, kFVSmallAnswerReserve);
    VJsonWriter::BeginObject(&answer.json);
    VJsonWriter::FieldBool(&answer.json, "ok", result == FVStore::kFVEditsApplied);
    VJsonWriter::FieldBool(&answer.json, "stale", result == FVStore::kFVEditsStale);
    if (result == FVStore::kFVEditsApplied)
        VJsonWriter::FieldInt(&answer.json, "sum", sum);
    if (result == FVStore::kFVEditsNoMemory)
        VJsonWriter::FieldString(&answer.json, "error", kFVOutOfMemory);
    VJsonWriter::Key(&answer.json, "tabs");
    FVStore::AppendTabListJson(&answer.json);
    VJsonWriter::EndObject(&answer.json);
    FVSendAnswer(reply, &answer);
}

void FVBridge::ReloadTab(const VBridgeArgs *args, VBridgeReply *reply, void *) {
    VStringA id = FVArgTabId(args);
    // Unsaved text is replaced only after the user said so: without "confirmed" the answer asks the page to
    // ask, naming the file the text will be kept in ("copyPath", empty when no copy is kept).
    VStringA copyPath;
    if (!FVArgBool(args, "confirmed", false) && FVStore::ReloadAsks(id.CStr(), &copyPath)) {
        VJsonWriter answer;
        VJsonWriter::BeginObject(&answer);
        VJsonWriter::FieldBool(&answer, "ok", false);
        VJsonWriter::FieldBool(&answer, "ask", true);
        VJsonWriter::FieldString(&answer, "copyPath", copyPath.CStr());
        FVAnswerSession(&answer);
        VJsonWriter::EndObject(&answer);
        FVResolveAndRelease(reply, answer);
        return;
    }
    VStringA error;
    const bool ok = FVStore::ReloadTab(id.CStr(), &error);
    AnswerWithError(reply, ok, error);
}

void FVBridge::CheckClose(const VBridgeArgs *args, VBridgeReply *reply, void *) {
    // The page sends this once it handed over every edit it holds: the close it names waits for it no more.
    FVBridgeNotePageWord(args);
    // One more write of the session and its backups, done here (room may have been made since the last one
    // failed): what is listed below is what is on disk. A tab whose file went, or whose name stands for
    // something else now, unseen by the page, holds the last copy of its text: it is backed up too.
    FVStore::LookForGoneFiles();
    FVStore::SaveSession();
    VStringA ids[kFVMaxTabs];
    const int32_t count = FVStore::UnbackedTabIds(ids, kFVMaxTabs);
    VJsonWriter answer;
    VJsonWriter::BeginObject(&answer);
    VJsonWriter::FieldBool(&answer, "ok", true);
    VJsonWriter::Key(&answer, "unbacked");
    VJsonWriter::BeginArray(&answer);
    for (int32_t i = 0; i < count; ++i)
        VJsonWriter::AppendString(&answer, ids[i].CStr());
    VJsonWriter::EndArray(&answer);
    FVAnswerSession(&answer);
    VJsonWriter::EndObject(&answer);
    // The page asks the user now: the close under way waits for that answer.
    if (count > 0)
        FVBridgeGetState().closeHeld = 1;
    FVResolveAndRelease(reply, answer);
}

bool FVBridge::TextWithoutBackup() {
    FVStore::LookForGoneFiles();
    FVStore::SaveSession();
    VStringA ids[1];
    return FVStore::UnbackedTabIds(ids, 1) > 0;
}

void FVBridge::CloseCancelled(const VBridgeArgs *args, VBridgeReply *reply, void *) {
    // The page's close question ended and the program goes on (Cancel, or a save that failed or was
    // cancelled): the next close request is a new close.
    FVBridgeGetState().closeHeld = 0;
    FVBridgeNotePageWord(args);
    VJsonWriter answer;
    VJsonWriter::BeginObject(&answer);
    VJsonWriter::FieldBool(&answer, "ok", true);
    VJsonWriter::EndObject(&answer);
    FVResolveAndRelease(reply, answer);
}

void FVBridge::ReinterpretEncoding(const VBridgeArgs *args, VBridgeReply *reply, void *) {
    VStringA id = FVArgTabId(args);
    VStringA encoding = FVArgString(args, "encoding", "UTF-8");
    VStringA error;
    const bool ok = FVStore::ReinterpretEncoding(id.CStr(), encoding.CStr(), &error);
    AnswerWithError(reply, ok, error);
}

void FVBridge::CheckFileModified(const VBridgeArgs *args, VBridgeReply *reply, void *) {
    VStringA path = FVArgString(args, "path", "");
    VFileStat stat = {};
    const bool exists = !path.IsEmpty() && VOsStat(path.CStr(), &stat) && !stat.isDir;
    VJsonWriter answer;
    VJsonWriter::BeginObject(&answer);
    VJsonWriter::FieldBool(&answer, "ok", true);
    VJsonWriter::FieldBool(&answer, "exists", exists);
    VJsonWriter::FieldInt(&answer, "mtime", exists ? stat.lastWriteTime : 0);
    VJsonWriter::FieldInt(&answer, "size", exists ? stat.size : 0);
    // Which file stands at the name, and which write of it: the page tells each state once, and a write of
    // the same length within the same second (a branch switched back and forth) is another state.
    FVDiskFacts facts;
    VStringA state;
    if (exists && FVDiskFactsOfPath(path.CStr(), &facts)) {
        state.Format("%llu:%llu:%lld:%lld:%lld", static_cast<unsigned long long>(facts.device),
                     static_cast<unsigned long long>(facts.inode), static_cast<long long>(facts.size),
                     static_cast<long long>(facts.mtimeNs), static_cast<long long>(facts.ctimeNs));
        VJsonWriter::FieldString(&answer, "state", state.CStr());
    }
    // The page's regular look: it also tells whether the hot backups are being written (empty) or why not.
    VJsonWriter::FieldString(&answer, "backupError", FVStore::SessionWriteError().CStr());
    // With a tab: the file against what the store read or wrote last (taken when the file was read, so a
    // change before the page's first look counts too).
    if (FVArgHas(args, "tabId")) {
        bool nameTaken = false;
        const FVDiskChange change = FVStore::CheckDiskChange(FVArgTabId(args).CStr(), &nameTaken);
        VJsonWriter::FieldBool(&answer, "changed", change == kFVDiskChanged);
        VJsonWriter::FieldBool(&answer, "deleted", change == kFVDiskDeleted);
        // A name that no longer stands for the file the tab read says what it stands for now: no save writes
        // through it until the tab is reloaded.
        VStringA nameNow;
        if (change == kFVDiskChanged && FVStore::DiskNameNow(FVArgTabId(args).CStr(), &nameNow))
            VJsonWriter::FieldString(&answer, "nameNow", nameNow.CStr());
        // A file found gone, or a name that stands for a link, a FIFO or a folder now, makes its tab modified:
        // the page takes the new state with it.
        if (change == kFVDiskDeleted || nameTaken)
            FVAnswerSession(&answer);
    }
    VJsonWriter::EndObject(&answer);
    FVResolveAndRelease(reply, answer);
}
