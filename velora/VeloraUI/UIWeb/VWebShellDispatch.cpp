// The web shell's method table, the dispatch of the page's requests and the protocol envelopes: a request is
// parsed once with the JSON reader, looked up among the registered methods and handed to its handler with a
// fresh VBridgeReply; answers and events reach the page as scripts that call window.__veloraRecv.
#include <atomic>
#include <cstring>

#include "velora/VClasses/Base/VHexDigit.h"
#include "velora/VClasses/Base/VJson.h"
#include "velora/VClasses/Base/VJsonWriter.h"
#include "velora/VClasses/Base/VLog.h"
#include "velora/VeloraUI/UIWeb/VWebShellState.h"

namespace {

// The number of JSON parses Dispatch ran (DispatchParseCount).
std::atomic<uint64_t> g_dispatchParses{0};

// kTwoTo63 is the first id that no longer fits a signed 64-bit integer.
constexpr double kTwoTo63 = 9223372036854775808.0;

bool IsHighSurrogate(int32_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool IsLowSurrogate(int32_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// ReadEscapedUnit returns the code unit of the \uXXXX escape at |p|, or -1 when |p| holds none.
int32_t ReadEscapedUnit(const char *p) {
    if (p[0] != '\\' || p[1] != 'u')
        return -1;
    int32_t value = 0;
    for (int i = 2; i < 6; ++i) {
        int digit = VHexDigitValue(p[i]);
        if (digit < 0)
            return -1;
        value = value * 16 + digit;
    }
    return value;
}

// RepairSurrogates replaces, in place, every \uXXXX escape of a surrogate that does not form a high-low pair
// with \uFFFD (the same six bytes long). Other escapes are stepped over whole, so an escaped backslash
// followed by "u" is left alone.
void RepairSurrogates(char *text) {
    for (char *p = text; *p; ++p) {
        if (*p != '\\')
            continue;
        int32_t unit = ReadEscapedUnit(p);
        if (unit < 0) {
            if (p[1])
                ++p; // the escaped byte
            continue;
        }
        if (IsHighSurrogate(unit) && IsLowSurrogate(ReadEscapedUnit(p + 6))) {
            p += 11;
            continue;
        }
        if (IsHighSurrogate(unit) || IsLowSurrogate(unit))
            memcpy(p + 2, "FFFD", 4);
        p += 5;
    }
}

// ParseMessage parses |text| into |*root|: as it is, or, when only unpaired surrogate escapes stop the
// reader, once more from a repaired copy kept in |*repaired| with |*malformed| set. False when the text is no
// JSON either way (nothing is then left in |*root|).
bool ParseMessage(const char *text, VJsonValue *root, VStringA *repaired, bool *malformed) {
    g_dispatchParses.fetch_add(1, std::memory_order_relaxed);
    int error = VJsonParse(root, text);
    if (error == kJsonOk)
        return true;
    if (error != kJsonErrorSurrogate)
        return false;
    *repaired = text;
    char *copy = repaired->GetBuffer(repaired->GetLength());
    if (!copy)
        return false;
    RepairSurrogates(copy);
    *malformed = true;
    g_dispatchParses.fetch_add(1, std::memory_order_relaxed);
    return VJsonParse(root, copy) == kJsonOk;
}

// RequestId reads the request's "id": a number from 0 below 2^63, its fraction cut off; -1 otherwise.
int64_t RequestId(const VJsonValue *request) {
    const VJsonValue *id = VJsonObjectGet(request, "id");
    int kind = VJsonGetType(id);
    if (kind != kJsonNumber && kind != kJsonNumberAlt)
        return -1;
    double value = VJsonGetNumber(id);
    if (!(value >= 0.0 && value < kTwoTo63))
        return -1;
    return static_cast<int64_t>(value);
}

bool IsStringWithBytes(const VJsonValue *value, const char *bytes, int length) {
    return VJsonGetType(value) == kJsonString && VJsonStringLength(value) == static_cast<uint64_t>(length) &&
           memcmp(VJsonGetString(value), bytes, static_cast<size_t>(length)) == 0;
}

// FindMethod returns the slot whose name has exactly the bytes of the string |name| (any other kind finds
// nothing), or null.
const VWebShellMethodSlot *FindMethod(const VWebShellState *state, const VJsonValue *name) {
    for (int i = 0; i < state->methodCount; ++i) {
        const VWebShellMethodSlot &slot = state->methods[i];
        if (IsStringWithBytes(name, slot.name.CStr(), slot.name.GetLength()))
            return &slot;
    }
    return nullptr;
}

// SendToShell is the send function of the shell's replies.
void SendToShell(void *shell, const char *text) {
    VWebShellWin::SendMessage(static_cast<VWebShellWin *>(shell), text);
}

// DispatchRequest answers one parsed message: requests go to their method's handler; anything else is
// ignored without an answer.
void DispatchRequest(VWebShellWin *shell, const VJsonValue *request, bool malformed) {
    if (VJsonGetType(request) != kJsonObject)
        return;
    if (!IsStringWithBytes(VJsonObjectGet(request, "t"), "req", 3))
        return;
    int64_t id = RequestId(request);
    if (id < 0)
        return;
    VBridgeReply reply = VWebShellWin::NewReply(shell, id);
    const VWebShellMethodSlot *found = FindMethod(shell->state, VJsonObjectGet(request, "m"));
    if (!found) {
        VBridgeReply::Reject(reply, "ENOMETHOD", "no such method");
        VBridgeReply::Release(&reply);
        return;
    }
    VAddBreadcrumb("bridge", found->name.CStr(), nullptr);
    VJsonValue emptyObject;
    emptyObject.payload.pointer = nullptr;
    emptyObject.count = 0;
    emptyObject.kind = kJsonObject;
    const VJsonValue *arguments = VJsonObjectGet(request, "a");
    VBridgeArgs args{arguments ? arguments : &emptyObject, malformed};
    VBridgeHandler handler = found->handler;
    void *user = found->user;
    VBridgeReply handlerReply = VBridgeReply::Copy(reply);
    handler(&args, &handlerReply, user);
    VBridgeReply::Release(&reply);
}

} // namespace

// Methods and messages.

void VWebShellWin::RegisterMethod(VWebShellWin *shell, const char *name, VBridgeHandler handler, void *user) {
    if (!shell || !shell->state || !name || !handler)
        return;
    VWebShellState *state = shell->state;
    int length = VStringA::SafeStrLen(name);
    for (int i = 0; i < state->methodCount; ++i) {
        VWebShellMethodSlot &slot = state->methods[i];
        if (slot.name.GetLength() == length && slot.name.Compare(name) == 0) {
            slot.handler = handler;
            slot.user = user;
            return;
        }
    }
    if (state->methodCount >= kVBridgeMaxMethods)
        return;
    VWebShellMethodSlot &slot = state->methods[state->methodCount];
    slot.name = name;
    if (slot.name.GetLength() != length)
        return; // out of memory: the method is left out
    slot.handler = handler;
    slot.user = user;
    ++state->methodCount;
}

VBridgeReply VWebShellWin::NewReply(VWebShellWin *shell, int64_t id) {
    return VBridgeReply::Create(shell, SendToShell, id);
}

int VWebShellWin::MethodCount(const VWebShellWin *shell) {
    return shell && shell->state ? shell->state->methodCount : 0;
}

uint64_t VWebShellWin::DispatchParseCount() {
    return g_dispatchParses.load(std::memory_order_relaxed);
}

void VWebShellWin::Dispatch(VWebShellWin *shell, const char *messageText) {
    if (!shell || !shell->state || !messageText)
        return;
    if (!shell->state->trusted.load(std::memory_order_acquire))
        return;
    VJsonValue root;
    VStringA repaired;
    bool malformed = false;
    if (ParseMessage(messageText, &root, &repaired, &malformed)) {
        DispatchRequest(shell, &root, malformed);
        VJsonWipeStrings(&root);
        VJsonFree(&root);
    }
    repaired.Wipe();
}

void VWebShellWin::Emit(VWebShellWin *shell, const char *name, const char *data) {
    if (!shell || !shell->state)
        return;
    VStringA message;
    message.Reserve(32 + VStringA::SafeStrLen(name) + VStringA::SafeStrLen(data));
    message += "{\"t\":\"evt\",\"n\":\"";
    AppendJsEscaped(message, name);
    message += "\",\"d\":";
    message += (data && *data) ? data : "null";
    message += '}';
    SendMessage(shell, message.CStr());
}

VStringA VWebShellWin::BuildDeliveryScript(const char *message) {
    static const char kOpen[] = "window.__veloraRecv(JSON.parse(\"";
    static const char kClose[] = "\"))";
    VStringA script(kOpen);
    AppendJsEscaped(script, message);
    script += kClose;
    return script;
}

void VWebShellWin::SendMessage(VWebShellWin *shell, const char *message) {
    if (!shell || !shell->state || !message)
        return;
    VStringA script = BuildDeliveryScript(message);
    PostScript(shell, script.CStr());
}

void VWebShellWin::AppendJsEscaped(VStringA &target, const char *text) {
    VJsonAppendEscaped(&target, text, kVJsonHexUpper);
}
