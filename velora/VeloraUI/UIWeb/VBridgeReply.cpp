// Reply handles of bridge requests and the process-wide list that lets a closing shell cut them off.
//
// The list spin lock guards the links and the shell/sending/detached fields of every record; it is never held
// while a message is delivered, so a send runs without it and the closing shell waits for the send to end.
#include "velora/VeloraUI/UIWeb/VBridgeReply.h"

#include <new>

#include "velora/VClasses/Base/VJsonWriter.h"
#include "velora/VClasses/Base/VSpinLock.h"
#include "velora/VClasses/Base/VStringA.h"
#include "velora/VClasses/Base/VThread.h"

namespace {

VSpinLock g_replyLock;
VBridgeReplyRecord *g_replyHead = nullptr;

// MarkAnswered moves the answered flag from 0 to 1; false when the request was already answered.
bool MarkAnswered(VBridgeReplyRecord *record) {
    int32_t expected = 0;
    return record->answered.compare_exchange_strong(expected, 1, std::memory_order_acq_rel);
}

// PauseSpin lets the sending thread make progress while DetachAll waits for it.
void PauseSpin() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
    VThreadSleep(0);
}

// SendResult sends {"t":"res","id":N,"r":result} for an answered request; |result| is raw JSON text, "null"
// when null or empty.
void SendResult(VBridgeReplyRecord *record, const char *result) {
    constexpr int kEnvelopeBytes = 48;
    VJsonWriter text;
    text.text.Reserve(kEnvelopeBytes + VStringA::SafeStrLen(result));
    VJsonWriter::BeginObject(&text);
    VJsonWriter::FieldString(&text, "t", "res");
    VJsonWriter::FieldInt(&text, "id", record->id);
    VJsonWriter::FieldRaw(&text, "r", result);
    VJsonWriter::EndObject(&text);
    VBridgeReply::Send(record, text.text.CStr());
}

// EnterSend returns the shell a send through |record| may deliver to, counted as a send in flight (so a
// closing shell waits for it), or null when the shell has closed; LeaveSend ends the send.
void *EnterSend(VBridgeReplyRecord *record) {
    VSpinLocker lock(&g_replyLock);
    if (record->detached || !record->shell || !record->send)
        return nullptr;
    ++record->sendsInFlight;
    record->sendingThread = VThreadCurrentId();
    return record->shell;
}

void LeaveSend(VBridgeReplyRecord *record) {
    VSpinLocker lock(&g_replyLock);
    if (--record->sendsInFlight == 0) {
        record->sendingThread = 0;
        if (record->detached)
            record->shell = nullptr;
    }
}

void SendError(VBridgeReplyRecord *record, const char *code, const char *message) {
    VJsonWriter text;
    text.hexCase = kVJsonHexUpper; // as the delivery script has always escaped them
    VJsonWriter::BeginObject(&text);
    VJsonWriter::FieldString(&text, "t", "err");
    VJsonWriter::FieldInt(&text, "id", record->id);
    VJsonWriter::FieldString(&text, "c", code ? code : "EFAIL");
    VJsonWriter::FieldString(&text, "e", message);
    VJsonWriter::EndObject(&text);
    VBridgeReply::Send(record, text.text.CStr());
}

} // namespace

VBridgeReply VBridgeReply::Create(void *shell, VBridgeSendFn send, int64_t id, const VBridgeScriptFns *scripts) {
    VBridgeReplyRecord *record = new (std::nothrow) VBridgeReplyRecord;
    if (!record)
        return InitNull();
    record->shell = shell;
    record->send = send;
    record->scripts = scripts;
    record->sendsInFlight = 0;
    record->sendingThread = 0;
    record->detached = 0;
    record->prev = nullptr;
    record->refs.store(1, std::memory_order_relaxed);
    record->id = id;
    record->answered.store(0, std::memory_order_relaxed);
    VSpinLocker lock(&g_replyLock);
    record->next = g_replyHead;
    if (g_replyHead)
        g_replyHead->prev = record;
    g_replyHead = record;
    return VBridgeReply{record};
}

VBridgeReply VBridgeReply::Copy(const VBridgeReply &source) {
    if (source.record)
        source.record->refs.fetch_add(1, std::memory_order_relaxed);
    return VBridgeReply{source.record};
}

void VBridgeReply::Assign(VBridgeReply *target, const VBridgeReply &source) {
    if (!target || target == &source)
        return;
    VBridgeReply kept = Copy(source);
    Release(target);
    target->record = kept.record;
}

void VBridgeReply::Release(VBridgeReply *value) {
    if (!value || !value->record)
        return;
    VBridgeReplyRecord *record = value->record;
    value->record = nullptr;
    if (record->refs.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    if (MarkAnswered(record))
        SendError(record, "EDROPPED", "handler dropped the reply");
    Unlink(record);
    delete record;
}

void VBridgeReply::Resolve(const VBridgeReply &value, const char *result) {
    if (!value.record || !MarkAnswered(value.record))
        return;
    SendResult(value.record, result);
}

int VBridgeReply::BeginResult(const VBridgeReply &value, VStringA *text, int64_t reserve) {
    text->Empty();
    const VBridgeScriptFns *scripts = value.record ? value.record->scripts : nullptr;
    if (scripts)
        return scripts->begin(value.record->id, text, reserve);
    if (reserve > 0 && reserve < kVStringAMaxLength)
        text->Reserve(static_cast<int>(reserve));
    return 0;
}

void VBridgeReply::ResolveWritten(const VBridgeReply &value, VStringA *text, int resultStart) {
    VBridgeReplyRecord *record = value.record;
    if (!record || !MarkAnswered(record))
        return;
    if (!record->scripts || resultStart <= 0) {
        SendResult(record, text->CStr());
        return;
    }
    if (text->GetLength() <= resultStart)
        *text += "null";
    void *shell = EnterSend(record);
    if (!shell)
        return;
    record->scripts->send(shell, text, resultStart);
    LeaveSend(record);
}

void VBridgeReply::ResolveAndRelease(VBridgeReply *value, const char *result) {
    if (!value)
        return;
    Resolve(*value, result);
    Release(value);
}

void VBridgeReply::Reject(const VBridgeReply &value, const char *code, const char *message) {
    if (!value.record || !MarkAnswered(value.record))
        return;
    SendError(value.record, code, message);
}

void VBridgeReply::Send(VBridgeReplyRecord *record, const char *text) {
    if (!record)
        return;
    void *shell = EnterSend(record);
    if (!shell)
        return;
    record->send(shell, text);
    LeaveSend(record);
}

void VBridgeReply::Unlink(VBridgeReplyRecord *record) {
    if (!record)
        return;
    VSpinLocker lock(&g_replyLock);
    if (record->prev)
        record->prev->next = record->next;
    else if (g_replyHead == record)
        g_replyHead = record->next;
    if (record->next)
        record->next->prev = record->prev;
    record->prev = nullptr;
    record->next = nullptr;
}

void VBridgeReply::DetachAll(void *shell) {
    if (!shell)
        return;
    uint32_t self = VThreadCurrentId();
    for (;;) {
        bool wait = false;
        {
            VSpinLocker lock(&g_replyLock);
            for (VBridgeReplyRecord *record = g_replyHead; record; record = record->next) {
                if (record->shell != shell)
                    continue;
                record->detached = 1;
                if (record->sendsInFlight == 0)
                    record->shell = nullptr;
                else if (record->sendingThread != self)
                    wait = true;
            }
        }
        if (!wait)
            break;
        PauseSpin();
    }
    VSpinLocker lock(&g_replyLock);
    for (VBridgeReplyRecord *record = g_replyHead; record; record = record->next) {
        if (record->shell == shell)
            record->shell = nullptr;
    }
}

int VBridgeReply::LiveCount() {
    VSpinLocker lock(&g_replyLock);
    int count = 0;
    for (VBridgeReplyRecord *record = g_replyHead; record; record = record->next)
        ++count;
    return count;
}
