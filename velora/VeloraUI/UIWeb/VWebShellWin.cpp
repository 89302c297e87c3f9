// The web shell's life, trust, navigation and capture: creation around a web view, attaching to the host
// window, the trust of the loaded page, page loading, bounds and the page screenshot. The method table and
// dispatch live in VWebShellDispatch.cpp, the script queue in VWebShellScriptQueue.cpp, the reply handles in
// VBridgeReply.cpp, the built-in methods in VWebShellBuiltins.cpp, the page-side bootstrap in
// VWebShellBootstrap.cpp.
#include "velora/VeloraUI/UIWeb/VWebShellWin.h"

#include <cstring>
#include <new>

#include "velora/VClasses/Base/VAtomicWrite.h"
#include "velora/VClasses/Base/VLog.h"
#include "velora/VClasses/Base/VOsLayer.h"
#include "velora/VClasses/Net/VUpdaterClient.h"
#include "velora/VeloraUI/UIWeb/VShellUpdateCheck.h"
#include "velora/VeloraUI/UIWeb/VWebView.h"
#include "velora/VeloraUI/UIWeb/VWebShellState.h"

namespace {

// kUpdateCancelWaitMs is how long a shutdown waits for update requests it ended to unwind.
constexpr uint32_t kUpdateCancelWaitMs = 2000;

void ViewMessage(const char *message, void *user) {
    VWebShellWin::OnPageMessage(static_cast<VWebShellWin *>(user), message);
}

// HasPageKey tells whether |message| begins with |key|, in time that does not depend on where they differ.
bool HasPageKey(const char *message, const VStringA &key) {
    if (key.GetLength() != kVPageKeyLength)
        return false;
    const char *expected = key.CStr();
    unsigned difference = 0;
    for (int i = 0; i < kVPageKeyLength; ++i) {
        if (!message[i])
            return false;
        difference |= static_cast<unsigned char>(message[i] ^ expected[i]);
    }
    return difference == 0;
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
    VWebShellPumpRecord *pump = state ? new (std::nothrow) VWebShellPumpRecord : nullptr;
    if (!state || !pump) {
        delete state;
        delete view;
        return false;
    }
    state->pageKey = VRandomHexSuffix("");
    if (state->pageKey.GetLength() != kVPageKeyLength) {
        delete pump;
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
    // registry: give them their request time-out to end before the program tears those down. A request still
    // under way then (a loaded machine) is ended, so that it frees what it made rather than being abandoned.
    if (!VWaitForUpdateChecks(kVUpdateCheckTimeoutMs)) {
        VUpdaterCancelRunning();
        VWaitForUpdateChecks(kUpdateCancelWaitMs);
    }
    VWebShellState *state = shell->state;
    ClearScriptQueue(shell);
    {
        VMutexLocker lock(&state->pump->lock);
        state->pump->shell = nullptr;
    }
    VWebShellPumpRelease(state->pump);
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
    if (state->view->Create(hostWindow, nullptr, BootstrapScript(shell).CStr()))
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

void VWebShellWin::OnPageMessage(VWebShellWin *shell, const char *message) {
    if (!shell || !shell->state || !message)
        return;
    if (HasPageKey(message, shell->state->pageKey)) {
        Dispatch(shell, message + kVPageKeyLength);
        return;
    }
    // A frame the page made, or a script that bypassed window.velora: no answer, no handler.
    if (!shell->state->strayMessageLogged) {
        shell->state->strayMessageLogged = true;
        VLogPrint(kVLogWarning, "VWebShell", __FILE__, __LINE__,
                  "dropped a page message without the page key (a frame other than the page's own)\n");
    }
}

VStringA VWebShellWin::PageKey(const VWebShellWin *shell) {
    return shell && shell->state ? shell->state->pageKey : VStringA("");
}

// Navigation.

void VWebShellWin::Navigate(VWebShellWin *shell, const char *url) {
    if (!shell || !shell->state)
        return;
    // Only the documents the bridge trusts are the view's to load at all: anything else is refused here as
    // the view's navigation policy would refuse it, and the page that is loaded keeps its trust.
    if (!IsTrustedUrl(url)) {
        shell->state->lastError = "navigation refused";
        return;
    }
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
    if (!url || !*url)
        return true;
    return VWebViewIsOwnDocument(url, VWebViewEditorPagePath().CStr());
}

// Bounds and capture.

void VWebShellWin::SetBounds(VWebShellWin *shell, int x, int y, int width, int height) {
    if (!shell || !shell->state)
        return;
    if (VWebShellOnOwnerThread(shell->state))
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

bool VWebShellWin::CaptureBackdrop(VWebShellWin *shell, VWebViewCaptureDoneFn done, void *user) {
    if (!shell || !shell->state || !shell->state->view)
        return false;
    return shell->state->view->CaptureBackdrop(done, user);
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

