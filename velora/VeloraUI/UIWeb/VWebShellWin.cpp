// The web shell: method table and dispatch, protocol envelopes, trust of the loaded page, the cross-thread
// script queue and the page loading steps. The bridge's reply handles live in VBridgeReply.cpp, the built-in
// methods in VWebShellBuiltins.cpp, the page-side bootstrap in VWebShellBootstrap.cpp.
//
// Threads: dispatch, handlers, script execution and every call into the view run on the owner (UI) thread.
// Any thread may answer a reply, emit or post a script; off the owner thread the script is queued and the
// view is asked to run the pump on the UI thread. Lock order: pump record lock, then queue lock.
#include "velora/VeloraUI/UIWeb/VWebShellWin.h"

#include <atomic>
#include <cstring>
#include <new>

#include "velora/VClasses/Base/VHexDigit.h"
#include "velora/VClasses/Base/VJson.h"
#include "velora/VClasses/Base/VJsonWriter.h"
#include "velora/VClasses/Base/VLog.h"
#include "velora/VClasses/Base/VOsLayer.h"
#include "velora/VClasses/Base/VRecursiveMutex.h"
#include "velora/VClasses/Base/VThread.h"
#include "velora/VClasses/Base/VUtf8.h"

namespace {

// ScriptNode is one queued script.
struct ScriptNode {
    VStringA script;
    ScriptNode *next = nullptr;
};

// PumpRecord is shared between the shell and the functions it posted to the UI thread, which may run after
// the shell closed: they find |shell| null then. Freed with its last reference.
struct PumpRecord {
    std::atomic<int32_t> refs{1};
    VRecursiveMutex lock;
    VWebShellWin *shell = nullptr;
};

// MethodSlot is one registered bridge method.
struct MethodSlot {
    VStringA name;
    VBridgeHandler handler = nullptr;
    void *user = nullptr;
};

void PumpRelease(PumpRecord *pump) {
    if (pump->refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete pump;
}

} // namespace

struct VWebShellState {
    VWebViewBackend *view = nullptr;
    MethodSlot methods[kVBridgeMaxMethods];
    int32_t methodCount = 0;
    VWebViewReadyFn readyCallback = nullptr;
    void *readyUser = nullptr;
    VStringA lastError;
    uint32_t ownerThread = 0;
    // Trust of the page the bridge talks to now, and of the page that last committed: a navigation start only
    // lowers |trusted|; a commit sets both; a failed load returns to |committedTrusted|.
    std::atomic<bool> trusted{true};
    bool committedTrusted = true;
    VRecursiveMutex queueLock;
    ScriptNode *queueHead = nullptr;
    ScriptNode *queueTail = nullptr;
    int32_t queueCount = 0;
    bool wakePending = false;
    PumpRecord *pump = nullptr;
};

namespace {

bool OnOwnerThread(const VWebShellState *state) {
    return VThreadCurrentId() == state->ownerThread;
}

// AppendRepairedUtf8 appends |text| with every ill-formed UTF-8 subpart replaced by U+FFFD, so that the
// engine, which refuses invalid text, still runs the script (file names on this platform may be any bytes).
void AppendRepairedUtf8(VStringA &out, const char *text, int length) {
    static const char kReplacement[] = "\xEF\xBF\xBD";
    int at = 0;
    while (at < length) {
        int run = at;
        while (run < length) {
            int n = VUtf8SequenceLength(text + run, static_cast<uint32_t>(length - run));
            if (n == 0)
                break;
            run += n;
        }
        out.Append(text + at, run - at);
        at = run;
        if (at >= length)
            break;
        uint32_t ignored = 0;
        int bad = VUtf8DecodeReplace(text + at, static_cast<uint32_t>(length - at), &ignored);
        out.Append(kReplacement, 3);
        at += bad > 0 ? bad : 1;
    }
}

// RunScript hands one script to the view, repaired to valid UTF-8 first when needed.
void RunScript(VWebShellState *state, const char *script, int length) {
    if (!state->view || !script || length <= 0)
        return;
    if (VUtf8IsValid(script, static_cast<uint32_t>(length))) {
        state->view->ExecuteScript(script);
        return;
    }
    VStringA repaired;
    if (!repaired.Reserve(length + length / 2 + 16))
        return;
    AppendRepairedUtf8(repaired, script, length);
    state->view->ExecuteScript(repaired.CStr());
}

// TakeQueue removes the whole queue under its lock and returns its first node.
ScriptNode *TakeQueue(VWebShellState *state) {
    VMutexLocker lock(&state->queueLock);
    ScriptNode *head = state->queueHead;
    state->queueHead = nullptr;
    state->queueTail = nullptr;
    state->queueCount = 0;
    state->wakePending = false;
    return head;
}

void PumpCallback(void *argument) {
    PumpRecord *pump = static_cast<PumpRecord *>(argument);
    {
        VMutexLocker lock(&pump->lock);
        if (pump->shell)
            VWebShellWin::DrainScriptQueue(pump->shell);
    }
    PumpRelease(pump);
}

void ViewMessage(const char *message, void *user) {
    VWebShellWin::Dispatch(static_cast<VWebShellWin *>(user), message);
}

void ViewReady(bool ok, void *user) {
    VWebShellWin::OnBackendReady(static_cast<VWebShellWin *>(user), ok);
}

bool ViewNavigationStarting(const char *uri, void *user) {
    return VWebShellWin::OnNavigationStarting(static_cast<VWebShellWin *>(user), uri);
}

void ViewNavigationCommitted(const char *uri, void *user) {
    VWebShellWin::OnNavigationCommitted(static_cast<VWebShellWin *>(user), uri);
}

void ViewLoadFailed(void *user) {
    VWebShellWin::OnLoadFailed(static_cast<VWebShellWin *>(user));
}

bool StartsWithNoCase(const char *text, const char *prefix) {
    for (; *prefix; ++text, ++prefix) {
        char a = *text;
        char b = *prefix;
        if (a >= 'A' && a <= 'Z')
            a = static_cast<char>(a - 'A' + 'a');
        if (a != b)
            return false;
    }
    return true;
}

bool EqualsNoCase(const char *text, int length, const char *expected) {
    int i = 0;
    for (; i < length && expected[i]; ++i) {
        char a = text[i];
        if (a >= 'A' && a <= 'Z')
            a = static_cast<char>(a - 'A' + 'a');
        if (a != expected[i])
            return false;
    }
    return i == length && expected[i] == 0;
}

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
const MethodSlot *FindMethod(const VWebShellState *state, const VJsonValue *name) {
    for (int i = 0; i < state->methodCount; ++i) {
        const MethodSlot &slot = state->methods[i];
        if (IsStringWithBytes(name, slot.name.CStr(), slot.name.GetLength()))
            return &slot;
    }
    return nullptr;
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
    VBridgeReply reply = VBridgeReply::Create(shell, id);
    const MethodSlot *found = FindMethod(shell->state, VJsonObjectGet(request, "m"));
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

// The text of the screenshot in progress, its completion flag and its outcome flag (one screenshot per run).
volatile int *g_shotFlag = nullptr;
volatile int *g_shotOkFlag = nullptr;
VStringA g_shotPath;

// ScreenshotFinished logs the outcome where it is seen (tooling and tests read it) and sets the flags.
void ScreenshotFinished(bool ok, const char *how) {
    VLogPrint(kVLogInfo, "VTest", __FILE__, __LINE__, "shot: %s (%s)\n", g_shotPath.CStr(), how);
    if (g_shotOkFlag)
        *g_shotOkFlag = ok ? 1 : 0;
    if (g_shotFlag)
        *g_shotFlag = 1;
}

void ScreenshotDone(bool ok, void *) {
    ScreenshotFinished(ok, ok ? "ok" : "failed");
}

} // namespace

// Shell life.

bool VWebShellWin::Create(VWebShellWin *shell, VWebViewBackend *view) {
    if (!shell)
        return false;
    shell->state = nullptr;
    if (!view)
        view = VMakeWebViewBackend();
    VWebShellState *state = new (std::nothrow) VWebShellState;
    PumpRecord *pump = state ? new (std::nothrow) PumpRecord : nullptr;
    if (!state || !pump) {
        delete state;
        delete view;
        return false;
    }
    state->view = view;
    state->ownerThread = VThreadCurrentId();
    pump->shell = shell;
    state->pump = pump;
    shell->state = state;
    if (view) {
        VWebViewCallbacks callbacks;
        callbacks.message = ViewMessage;
        callbacks.ready = ViewReady;
        callbacks.navigationStarting = ViewNavigationStarting;
        callbacks.navigationCommitted = ViewNavigationCommitted;
        callbacks.loadFailed = ViewLoadFailed;
        callbacks.user = shell;
        view->SetCallbacks(callbacks);
    }
    return true;
}

void VWebShellWin::Close(VWebShellWin *shell) {
    if (!shell || !shell->state)
        return;
    VWebShellState *state = shell->state;
    VBridgeReply::DetachAll(shell);
    {
        VMutexLocker lock(&state->pump->lock);
        state->pump->shell = nullptr;
    }
    ClearScriptQueue(shell);
    if (state->view)
        state->view->Close();
}

void VWebShellWin::Destroy(VWebShellWin *shell) {
    if (!shell || !shell->state)
        return;
    VBridgeReply::DetachAll(shell);
    Close(shell);
    // Update-check workers answer into nothing now, but they still use the process's allocator and thread
    // registry: give them their request time-out to end before the program tears those down.
    WaitForUpdateChecks(kVUpdateCheckTimeoutMs);
    VWebShellState *state = shell->state;
    ClearScriptQueue(shell);
    {
        VMutexLocker lock(&state->pump->lock);
        state->pump->shell = nullptr;
    }
    PumpRelease(state->pump);
    state->lastError.Wipe();
    delete state->view;
    delete state;
    shell->state = nullptr;
}

void VWebShellWin::SetReadyCallback(VWebShellWin *shell, VWebViewReadyFn callback, void *user) {
    if (!shell || !shell->state)
        return;
    shell->state->readyCallback = callback;
    shell->state->readyUser = user;
}

void VWebShellWin::SetDevToolsEnabled(VWebShellWin *shell, bool enabled) {
    if (shell && shell->state && shell->state->view)
        shell->state->view->SetDevToolsEnabled(enabled);
}

bool VWebShellWin::SetAllowExternalDrop(VWebShellWin *shell, bool allow) {
    if (!shell || !shell->state || !shell->state->view)
        return false;
    return shell->state->view->SetAllowExternalDrop(allow);
}

bool VWebShellWin::Attach(VWebShellWin *shell, void *hostWindow) {
    if (!shell || !shell->state)
        return false;
    VWebShellState *state = shell->state;
    state->ownerThread = VThreadCurrentId();
    {
        VMutexLocker lock(&state->pump->lock);
        state->pump->shell = shell;
    }
    if (!hostWindow) {
        state->lastError = "null host window";
        return false;
    }
    if (!state->view) {
        state->lastError = "web view not available";
        return false;
    }
    if (state->view->Create(hostWindow, nullptr, BootstrapScript()))
        return true;
    state->lastError = state->view->LastError();
    return false;
}

VStringA VWebShellWin::LastError(const VWebShellWin *shell) {
    if (!shell || !shell->state)
        return VStringA();
    return shell->state->lastError;
}

bool VWebShellWin::RuntimeAvailable(const VWebShellWin *shell) {
    return shell && shell->state && shell->state->view && shell->state->view->RuntimeAvailable();
}

bool VWebShellWin::IsTrusted(const VWebShellWin *shell) {
    return shell && shell->state && shell->state->trusted.load(std::memory_order_acquire);
}

void VWebShellWin::OnBackendReady(VWebShellWin *shell, bool ok) {
    if (!shell || !shell->state)
        return;
    if (!ok)
        shell->state->lastError = "web backend failed to start";
    if (shell->state->readyCallback)
        shell->state->readyCallback(ok, shell->state->readyUser);
}

bool VWebShellWin::OnNavigationStarting(VWebShellWin *shell, const char *uri) {
    if (!shell || !shell->state)
        return false;
    // The old page stays loaded (and may keep posting) until the new one commits, so a start never raises.
    if (!IsTrustedUrl(uri))
        shell->state->trusted.store(false, std::memory_order_release);
    return false;
}

void VWebShellWin::OnNavigationCommitted(VWebShellWin *shell, const char *uri) {
    if (!shell || !shell->state)
        return;
    bool trusted = IsTrustedUrl(uri);
    shell->state->committedTrusted = trusted;
    shell->state->trusted.store(trusted, std::memory_order_release);
}

void VWebShellWin::OnLoadFailed(VWebShellWin *shell) {
    if (!shell || !shell->state)
        return;
    shell->state->trusted.store(shell->state->committedTrusted, std::memory_order_release);
}

// Navigation.

void VWebShellWin::Navigate(VWebShellWin *shell, const char *url) {
    if (!shell || !shell->state)
        return;
    if (!IsTrustedUrl(url))
        shell->state->trusted.store(false, std::memory_order_release);
    if (shell->state->view)
        shell->state->view->Navigate(url);
}

void VWebShellWin::NavigateToString(VWebShellWin *shell, const char *html) {
    if (!shell || !shell->state)
        return;
    // The shown document is our own; it gains trust when it commits, like any page.
    if (shell->state->view)
        shell->state->view->NavigateToString(html);
}

bool VWebShellWin::LoadPageOnce(VWebShellWin *shell, bool ready, bool *navigated, const char *pagePath,
                                const char *fallbackHtml) {
    if (!shell || !shell->state || !ready || !navigated || *navigated)
        return false;
    *navigated = true;
    if (!pagePath || !*pagePath) {
        NavigateToString(shell, fallbackHtml ? fallbackHtml : kVWebShellFallbackHtml);
        return true;
    }
    VStringA url = FileUrlFromPath(pagePath);
    url.AppendFormat("?v=%llu", static_cast<unsigned long long>(VOsMonotonicMs()));
    Navigate(shell, url.CStr());
    return true;
}

VStringA VWebShellWin::FileUrlFromPath(const char *path) {
    static const char kHex[] = "0123456789ABCDEF";
    int length = VStringA::SafeStrLen(path);
    // An absolute POSIX path brings its own leading slash: "/t/x" is "file:///t/x", not "file:////t/x".
    bool rooted = length > 0 && path[0] == '/';
    VStringA url(rooted ? "file://" : "file:///");
    url.Reserve(url.GetLength() + length * 3);
    for (int i = 0; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(path[i]);
        if (c == '\\')
            c = '/';
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                     c == '.' || c == '_' || c == '~' || c == '/' || c == ':';
        if (plain) {
            url += static_cast<char>(c);
            continue;
        }
        char escaped[3] = {'%', kHex[c >> 4], kHex[c & 15]};
        url.Append(escaped, 3);
    }
    return url;
}

bool VWebShellWin::IsTrustedUrl(const char *url) {
    // kMaxPort is the largest TCP port.
    constexpr uint32_t kMaxPort = 65535;
    // kMaxPortDigits is the longest port text accepted.
    constexpr int kMaxPortDigits = 5;
    if (!url || !*url)
        return true;
    static const char *const kLocalSchemes[] = {"about:blank", "file:", "app:", "zelvan:", "velora:"};
    for (const char *scheme : kLocalSchemes) {
        if (StartsWithNoCase(url, scheme))
            return true;
    }
    const char *authority = nullptr;
    if (StartsWithNoCase(url, "http://"))
        authority = url + 7;
    else if (StartsWithNoCase(url, "https://"))
        authority = url + 8;
    else
        return false;
    int end = 0;
    while (authority[end] && authority[end] != '/' && authority[end] != '?' && authority[end] != '#')
        ++end;
    if (end == 0)
        return false;
    for (int i = 0; i < end; ++i) {
        unsigned char c = static_cast<unsigned char>(authority[i]);
        if (c <= 0x20 || c == '@' || c == '\\' || c == 0x7F)
            return false;
    }
    int hostEnd = 0;
    int portStart = -1;
    if (authority[0] == '[') {
        int close = 1;
        while (close < end && authority[close] != ']')
            ++close;
        if (close >= end)
            return false;
        hostEnd = close + 1;
        if (hostEnd < end) {
            if (authority[hostEnd] != ':')
                return false;
            portStart = hostEnd + 1;
        }
    } else {
        while (hostEnd < end && authority[hostEnd] != ':')
            ++hostEnd;
        if (hostEnd < end)
            portStart = hostEnd + 1;
    }
    if (portStart >= 0) {
        int digits = end - portStart;
        if (digits < 1 || digits > kMaxPortDigits)
            return false;
        uint32_t port = 0;
        for (int i = portStart; i < end; ++i) {
            if (authority[i] < '0' || authority[i] > '9')
                return false;
            port = port * 10 + static_cast<uint32_t>(authority[i] - '0');
        }
        if (port < 1 || port > kMaxPort)
            return false;
    }
    if (hostEnd == 0)
        return false;
    return EqualsNoCase(authority, hostEnd, "127.0.0.1") || EqualsNoCase(authority, hostEnd, "localhost") ||
           EqualsNoCase(authority, hostEnd, "[::1]");
}

// Bounds and capture.

void VWebShellWin::SetBounds(VWebShellWin *shell, int x, int y, int width, int height) {
    if (!shell || !shell->state)
        return;
    if (OnOwnerThread(shell->state))
        DrainScriptQueue(shell);
    if (shell->state->view)
        shell->state->view->SetBounds(x, y, width, height);
}

void VWebShellWin::SyncBounds(VWebShellWin *shell, int width, int height, int *lastWidth, int *lastHeight) {
    if (!shell || !shell->state || !lastWidth || !lastHeight)
        return;
    if (width <= 0 || height <= 0 || (width == *lastWidth && height == *lastHeight))
        return;
    *lastWidth = width;
    *lastHeight = height;
    SetBounds(shell, 0, 0, width, height);
}

bool VWebShellWin::CapturePreview(VWebShellWin *shell, const char *path, VWebViewCaptureDoneFn done,
                                  void *user) {
    if (!shell || !shell->state || !shell->state->view)
        return false;
    return shell->state->view->CapturePreview(path, done, user);
}

void VWebShellWin::SaveScreenshot(VWebShellWin *shell, const char *path, volatile int *doneFlag,
                                  volatile int *okFlag) {
    g_shotFlag = doneFlag;
    g_shotOkFlag = okFlag;
    g_shotPath = path;
    if (okFlag)
        *okFlag = 0;
    if (CapturePreview(shell, path, ScreenshotDone, nullptr))
        return;
    ScreenshotFinished(false, "capture not started");
}

// Methods and messages.

void VWebShellWin::RegisterMethod(VWebShellWin *shell, const char *name, VBridgeHandler handler, void *user) {
    if (!shell || !shell->state || !name || !handler)
        return;
    VWebShellState *state = shell->state;
    int length = VStringA::SafeStrLen(name);
    for (int i = 0; i < state->methodCount; ++i) {
        MethodSlot &slot = state->methods[i];
        if (slot.name.GetLength() == length && slot.name.Compare(name) == 0) {
            slot.handler = handler;
            slot.user = user;
            return;
        }
    }
    if (state->methodCount >= kVBridgeMaxMethods)
        return;
    MethodSlot &slot = state->methods[state->methodCount];
    slot.name = name;
    if (slot.name.GetLength() != length)
        return; // out of memory: the method is left out
    slot.handler = handler;
    slot.user = user;
    ++state->methodCount;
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

// Scripts.

void VWebShellWin::PostScript(VWebShellWin *shell, const char *script) {
    if (!shell || !shell->state || !script || !*script)
        return;
    VWebShellState *state = shell->state;
    if (OnOwnerThread(state)) {
        DrainScriptQueue(shell);
        RunScript(state, script, VStringA::SafeStrLen(script));
        return;
    }
    ScriptNode *node = new (std::nothrow) ScriptNode;
    if (!node)
        return;
    node->script = script;
    if (node->script.IsEmpty()) {
        delete node;
        return;
    }
    bool wake = false;
    {
        VMutexLocker lock(&state->queueLock);
        if (state->queueCount >= kVScriptQueueMax) {
            node->script.Release();
        } else {
            if (state->queueTail)
                state->queueTail->next = node;
            else
                state->queueHead = node;
            state->queueTail = node;
            ++state->queueCount;
            node = nullptr;
        }
        if (!state->wakePending) {
            state->wakePending = true;
            state->pump->refs.fetch_add(1, std::memory_order_acq_rel);
            wake = true;
        }
    }
    delete node;
    if (!wake)
        return;
    PumpRecord *pump = state->pump;
    if (state->view && state->view->PostToUiThread(PumpCallback, pump))
        return;
    {
        VMutexLocker lock(&state->queueLock);
        state->wakePending = false;
    }
    PumpRelease(pump);
}

void VWebShellWin::DrainScriptQueue(VWebShellWin *shell) {
    if (!shell || !shell->state)
        return;
    VWebShellState *state = shell->state;
    for (;;) {
        ScriptNode *node = TakeQueue(state);
        if (!node)
            return;
        while (node) {
            ScriptNode *next = node->next;
            RunScript(state, node->script.CStr(), node->script.GetLength());
            delete node;
            node = next;
        }
    }
}

void VWebShellWin::ClearScriptQueue(VWebShellWin *shell) {
    if (!shell || !shell->state)
        return;
    ScriptNode *node = TakeQueue(shell->state);
    while (node) {
        ScriptNode *next = node->next;
        delete node;
        node = next;
    }
}

int VWebShellWin::QueuedScriptCount(VWebShellWin *shell) {
    if (!shell || !shell->state)
        return 0;
    VMutexLocker lock(&shell->state->queueLock);
    return shell->state->queueCount;
}

void VWebShellWin::AppendJsEscaped(VStringA &target, const char *text) {
    VJsonAppendEscaped(&target, text, kVJsonHexUpper);
}
