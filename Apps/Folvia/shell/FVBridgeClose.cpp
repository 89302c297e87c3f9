// What the native side knows of the edits the page has not handed over yet, for the close: the page's reports
// ("folvia.unsentEdits", and the word "folvia.checkClose" carries), the program's asks to close, and the
// record of a run that ended without waiting for a page that never answered, which the next start shows.
//
// The page takes the keys, keeps what they typed in its editor and sends it to the store a moment later
// (after a pause in typing, or at most 1.5 s after the first unsent edit). Until then only the page holds it:
// the store's hot backups cannot, and a close that ended the program without waiting for the page would lose
// it.
#include <cmath>

#include "Apps/Folvia/shell/FVBridgeInternal.h"
#include "velora/VClasses/Base/VJson.h"
#include "velora/VClasses/Base/VJsonWriter.h"
#include "velora/VClasses/Base/VOsLayer.h"
#include "velora/VClasses/Base/VPath.h"
#include "velora/VClasses/Base/VSmallFile.h"

namespace {

// EndRecordPath returns the record of a run that ended without its page's last edits, in the data folder.
VStringA EndRecordPath() {
    VStringA folder = FVStore::GetDataDir();
    if (folder.IsEmpty())
        return VStringA();
    return VPathJoin(folder.CStr(), kFVEndWithoutPageFileName);
}

// NamesAsk tells whether the ask number |named| of a page's word is the last ask made, |lastAsk| (0 while
// none was made: every word names it then).
bool NamesAsk(int32_t named, int32_t lastAsk) {
    return lastAsk == 0 || named == lastAsk;
}

} // namespace

void FVBridgeNotePageWord(const VBridgeArgs *args) {
    FVBridgeState &state = FVBridgeGetState();
    if (FVArgHas(args, "holds"))
        state.pageHoldsEdits = FVArgBool(args, "holds", true) ? 1 : 0;
    // Only an ask this run made counts: a number beyond it (a page of another run, a wrong one) is taken as
    // no word at all, so that it cannot settle a later ask in advance.
    const int32_t handedOver = FVArgInt32(args, "handedOver", 0);
    if (handedOver > state.closeAskAnswered && handedOver <= state.closeAsk)
        state.closeAskAnswered = handedOver;
    // The page answers a close only with words that name the last ask: a page loaded anew after its web
    // process died never heard it, and its other words must not keep the close waiting for it.
    const int32_t heard = FVArgInt32(args, "heard", 0);
    if (NamesAsk(heard, state.closeAsk) || NamesAsk(handedOver, state.closeAsk))
        state.pageWordAt = VOsMonotonicMs();
}

void FVBridge::UnsentEdits(const VBridgeArgs *args, VBridgeReply *reply, void *) {
    FVBridgeNotePageWord(args);
    VJsonWriter answer;
    VJsonWriter::BeginObject(&answer);
    VJsonWriter::FieldBool(&answer, "ok", true);
    VJsonWriter::EndObject(&answer);
    FVResolveAndRelease(reply, answer);
}

bool FVBridge::PageMayHoldEdits() {
    const FVBridgeState &state = FVBridgeGetState();
    return state.pageHoldsEdits != 0 || state.closeAskAnswered < state.closeAsk;
}

uint64_t FVBridge::PageLastWordMs() {
    return FVBridgeGetState().pageWordAt;
}

bool FVBridge::NoteEndWithoutPage(uint64_t silentMs) {
    VStringA path = EndRecordPath();
    if (path.IsEmpty())
        return false;
    VJsonWriter record;
    VJsonWriter::BeginObject(&record);
    VJsonWriter::FieldUInt(&record, "page_silent_ms", silentMs);
    VJsonWriter::EndObject(&record);
    return !record.failed && VWritePrivateStringAtomic(path, record.text);
}

int64_t FVBridgeTakeEndWithoutPage() {
    VStringA path = EndRecordPath();
    if (path.IsEmpty())
        return -1;
    VStringA text = VReadFileText(path, kFVEndWithoutPageFileCap);
    if (text.IsEmpty() && !VPathExists(path.CStr()))
        return -1;
    // Told once: the record goes whether or not it could be read (a damaged one still says the run ended so).
    VDeleteFile(path);
    VJsonValue root;
    int64_t silentMs = 0;
    if (VJsonParse(&root, text.CStr()) == kJsonOk) {
        const double value = VJsonFieldNumber(&root, "page_silent_ms", 0);
        if (std::isfinite(value) && value > 0 && value < 1e15)
            silentMs = static_cast<int64_t>(value);
    }
    VJsonFree(&root);
    return silentMs;
}
