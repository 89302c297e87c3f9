// The web shell: hosts the editor page in a web view and carries the JSON bridge between the page and the
// native side. The page posts requests {"t":"req","id":N,"m":method,"a":{...}}, each behind the shell's page
// key (below); the shell looks the method up
// among at most 256 registered methods, calls its handler with a VBridgeReply, and delivers results, errors
// and events back as scripts that call window.__veloraRecv. It installs the bootstrap script that defines the
// page-side half of the protocol, decides whether the current page may use the bridge at all, and runs
// scripts handed to it from any thread through a bounded queue drained on the UI thread.
//
// VWebShellWin is a handle of one pointer; the handle's address is the shell's identity (the view's
// callbacks, the pump record and every reply hold it), so it must stay in one place for the shell's life.
// Every operation does nothing (or answers false or empty) on a shell that was not created.
#pragma once

#include <cstdint>

#include "velora/VClasses/Base/VStringA.h"
#include "velora/VeloraUI/UIWeb/VBridgeReply.h"
#include "velora/VeloraUI/UIWeb/VWebViewBackend.h"

struct VWebShellState;
class VHostOps;

// kVPageKeyLength is the length of the page key: 32 lower-case hexadecimal digits from 16 random bytes. The
// engine delivers messages from every frame of the page alike (a frame the page made itself included) and
// does not say which frame posted; the key is known only to the bootstrap script, which the engine runs in
// the top frame's own document alone, so a message that does not begin with it came from somewhere else.
constexpr int kVPageKeyLength = 32;

// kVBridgeMaxMethods is the size of the method table; further distinct names are ignored.
constexpr int kVBridgeMaxMethods = 256;

// kVScriptQueueMax is how many events and plain scripts from other threads may wait for the UI thread; more
// are dropped (counted, and logged once per burst). Replies are never dropped.
constexpr int kVScriptQueueMax = 4096;

// kVBuiltinsNoMaximize and kVBuiltinsNoReady are the RegisterBuiltins flags that leave out "win.max" and
// "win.ready".
constexpr int kVBuiltinsNoMaximize = 1;
constexpr int kVBuiltinsNoReady = 2;

// kVWebShellFallbackHtml is the page LoadPageOnce shows when it is given no page path and no fallback.
constexpr const char *kVWebShellFallbackHtml =
    "<body style='font:14px sans-serif;padding:40px'>web/index.html not found</body>";

struct VWebShellWin {
    VWebShellState *state = nullptr;

    // Shell life.

    // VWebShellWin::Create builds the shell state in |shell| around |view| (taken over; null: one from the
    // process-wide factory) and hooks the view's callbacks to the shell. The shell starts trusted, owned by
    // the calling thread, with a fresh random page key. False, with the handle left null, when the state
    // cannot be allocated or no random key can be had; a shell
    // without a view is still created, and Attach then fails with "web view not available".
    static bool Create(VWebShellWin *shell, VWebViewBackend *view = nullptr);
    // VWebShellWin::Destroy detaches every reply, closes the shell, waits (VWaitForUpdateChecks, up to
    // kVUpdateCheckTimeoutMs) for running update-check workers, frees its state and the view, and leaves the
    // handle null.
    static void Destroy(VWebShellWin *shell);
    // VWebShellWin::Close detaches every reply, cuts the pump record off the shell (waiting for a drain that
    // runs), drops the queued scripts and closes the view.
    static void Close(VWebShellWin *shell);

    // VWebShellWin::SetReadyCallback stores the function told when the view is ready (or failed to start).
    static void SetReadyCallback(VWebShellWin *shell, VWebViewReadyFn callback, void *user);
    // VWebShellWin::SetDevToolsEnabled forwards to the view; set it before Attach.
    static void SetDevToolsEnabled(VWebShellWin *shell, bool enabled);
    // VWebShellWin::SetAllowExternalDrop forwards to the view and returns its answer.
    static bool SetAllowExternalDrop(VWebShellWin *shell, bool allow);
    // VWebShellWin::Attach makes the calling thread the owner and starts the view inside |hostWindow| (a
    // native window handle) with the bootstrap script. False with the last error "null host window" without a
    // window, or with the view's own error text when it did not start.
    static bool Attach(VWebShellWin *shell, void *hostWindow);

    // VWebShellWin::LastError returns a copy of the last error text.
    static VStringA LastError(const VWebShellWin *shell);
    // VWebShellWin::RuntimeAvailable tells whether the view's engine can be used.
    static bool RuntimeAvailable(const VWebShellWin *shell);
    // VWebShellWin::IsTrusted tells whether the current page may use the bridge.
    static bool IsTrusted(const VWebShellWin *shell);

    // View callbacks (called by the view on the UI thread; public so that tests can drive them).

    // VWebShellWin::OnBackendReady records "web backend failed to start" when |ok| is false, then calls the
    // ready callback.
    static void OnBackendReady(VWebShellWin *shell, bool ok);
    // VWebShellWin::OnNavigationStarting lowers trust when |uri| is not trusted (a page is only trusted once
    // its navigation commits) and never cancels.
    static bool OnNavigationStarting(VWebShellWin *shell, const char *uri);
    // VWebShellWin::OnNavigationCommitted makes the trust that of |uri|, the page now loaded.
    static void OnNavigationCommitted(VWebShellWin *shell, const char *uri);
    // VWebShellWin::OnLoadFailed returns to the trust of the page that is still loaded.
    static void OnLoadFailed(VWebShellWin *shell);
    // VWebShellWin::OnPageMessage takes one message the view received from the page: a message that begins
    // with the shell's page key goes on to Dispatch without it; any other is dropped unanswered (the first of
    // them is logged).
    static void OnPageMessage(VWebShellWin *shell, const char *message);

    // Navigation.

    // VWebShellWin::Navigate starts the navigation to |url| when it is trusted (the page gains trust when it
    // commits); any other URL is refused with the last error "navigation refused", the loaded page and its
    // trust left as they are.
    static void Navigate(VWebShellWin *shell, const char *url);
    // VWebShellWin::NavigateToString shows |html|; the shown document is trusted once it commits.
    static void NavigateToString(VWebShellWin *shell, const char *html);
    // VWebShellWin::LoadPageOnce navigates to the page once: false without doing anything when there is no
    // shell, |ready| is false, |navigated| is null or already set. Otherwise it sets the flag and shows
    // |fallbackHtml| (kVWebShellFallbackHtml when null) for an empty |pagePath|, else navigates to the file
    // URL of the path with "?v=" and the monotonic milliseconds appended; true.
    static bool LoadPageOnce(VWebShellWin *shell, bool ready, bool *navigated, const char *pagePath,
                             const char *fallbackHtml);
    // VWebShellWin::FileUrlFromPath returns "file:///" (only "file://" before a path that starts with "/")
    // and |path| with '\\' as '/', every byte other than ASCII letters, digits and - . _ ~ / :
    // percent-encoded with upper-case hex digits.
    static VStringA FileUrlFromPath(const char *path);
    // VWebShellWin::IsTrustedUrl tells whether a page at |url| may use the bridge: the empty URL (nothing
    // loaded yet) and the documents the navigation policy lets the view load, which are the editor page's own
    // file (VWebViewEditorPagePath, with any query) and the shell's own about:blank and about:srcdoc
    // documents (VWebViewIsOwnDocument). Any other file, scheme or local server is refused.
    static bool IsTrustedUrl(const char *url);

    // Bounds and capture.

    // VWebShellWin::SetBounds drains the script queue (on the owner thread) and places the view.
    static void SetBounds(VWebShellWin *shell, int x, int y, int width, int height);
    // VWebShellWin::SyncBounds places the view over a client area of |width| x |height| when both are
    // positive and differ from the remembered |*lastWidth| x |*lastHeight|, which it then updates.
    static void SyncBounds(VWebShellWin *shell, int width, int height, int *lastWidth, int *lastHeight);
    // VWebShellWin::CapturePreview forwards to the view; false without a shell or when it did not start.
    static bool CapturePreview(VWebShellWin *shell, const char *path, VWebViewCaptureDoneFn done, void *user);
    // VWebShellWin::CaptureBackdrop forwards to the view (VWebViewBackend::CaptureBackdrop); false without a
    // shell or when it did not start.
    static bool CaptureBackdrop(VWebShellWin *shell, VWebViewCaptureDoneFn done, void *user);
    // VWebShellWin::SaveScreenshot captures the page to |path|, logs the outcome at info level and sets
    // |*doneFlag| to 1 when finished (at once when the capture did not start); |*okFlag| (when given) is 0
    // until a capture was written, 1 after.
    static void SaveScreenshot(VWebShellWin *shell, const char *path, volatile int *doneFlag,
                               volatile int *okFlag = nullptr);

    // Methods and messages.

    // VWebShellWin::RegisterMethod registers |handler| with |user| under |name| (copied): an existing name is
    // replaced in place; a new name beyond kVBridgeMaxMethods is ignored; null arguments do nothing.
    static void RegisterMethod(VWebShellWin *shell, const char *name, VBridgeHandler handler, void *user);
    // VWebShellWin::NewReply makes the first reference of a new request |id| whose answers go to |shell|'s
    // page through SendMessage (VBridgeReply::Create with the shell's send function).
    static VBridgeReply NewReply(VWebShellWin *shell, int64_t id);
    // VWebShellWin::MethodCount returns the number of registered methods.
    static int MethodCount(const VWebShellWin *shell);
    // VWebShellWin::Dispatch handles one message the page posted (UI thread). The text is parsed once with
    // the JSON reader; a text that only fails on unpaired surrogate escapes is parsed again with them
    // replaced by \uFFFD and reaches the handler marked malformed; any other text that is no JSON is ignored.
    // Messages from an untrusted page, that are no object, whose "t" is not the string "req", or whose "id" is
    // not a number from 0 up to (not including) 2^63 (a fraction is cut off) are ignored; an unknown method is
    // answered "ENOMETHOD". After the handler returns the tree's strings are wiped and it is freed; |messageText|
    // belongs to the caller (the web view wipes its own copy).
    static void Dispatch(VWebShellWin *shell, const char *messageText);
    // VWebShellWin::DispatchedMethod returns the name of the registered method whose handler Dispatch would
    // run for |messageText|, read exactly as Dispatch reads it (the same parse and surrogate repair, the same
    // checks of the envelope, the same lookup), or the empty string when Dispatch would run none. Runs no
    // handler; for callers that must know beforehand which method a message reaches, such as a fuzzer that
    // passes over methods reaching outside the process.
    static VStringA DispatchedMethod(VWebShellWin *shell, const char *messageText);
    // VWebShellWin::Emit sends the event {"t":"evt","n":name,"d":data} (data raw JSON, "null" when null or
    // empty). Safe from any thread.
    static void Emit(VWebShellWin *shell, const char *name, const char *data);
    // VWebShellWin::SendMessage delivers the protocol message |message| (JSON text) to the page through
    // BuildDeliveryScript. Replies ("res", "err") are never dropped by the queue; events may be. Safe from any
    // thread.
    static void SendMessage(VWebShellWin *shell, const char *message);
    // VWebShellWin::BuildDeliveryScript returns the script SendMessage runs for |message|: the JSON text
    // itself as the argument, window.__veloraRecv({...}), when it is one object or array that reads the same
    // as a script expression as through JSON.parse (checked byte by byte); otherwise
    // window.__veloraRecv(JSON.parse("...")) with the text escaped as a string literal. The page's receiver
    // gets the same object either way.
    static VStringA BuildDeliveryScript(const char *message);

    // Scripts.

    // VWebShellWin::PostScript runs |script| in the page: at once on the owner thread (after the queued
    // scripts), else through the queue and the UI thread. A queue holding kVScriptQueueMax such scripts drops
    // it (DroppedScriptCount). Invalid UTF-8 is
    // replaced by U+FFFD before the script runs. Safe from any thread.
    static void PostScript(VWebShellWin *shell, const char *script);
    // VWebShellWin::DrainScriptQueue runs every queued script in order (UI thread).
    static void DrainScriptQueue(VWebShellWin *shell);
    // VWebShellWin::ClearScriptQueue drops every queued script without running it.
    static void ClearScriptQueue(VWebShellWin *shell);
    // VWebShellWin::QueuedScriptCount returns the number of queued scripts.
    static int QueuedScriptCount(VWebShellWin *shell);
    // VWebShellWin::DroppedScriptCount returns how many events and plain scripts a full queue dropped.
    static uint64_t DroppedScriptCount(VWebShellWin *shell);

    // VWebShellWin::AppendJsEscaped appends |text| escaped for a JavaScript double-quoted literal (the delivery
    // script's): the one escaper, VJsonAppendEscaped, with upper-case hex digits (TAB, LF, CR, '"' and '\\' as
    // two-byte escapes, other bytes 0x01..0x1F as \u00XX, all else copied). Null or empty text appends nothing.
    static void AppendJsEscaped(VStringA &target, const char *text);

    // VWebShellWin::DispatchParseCount returns how many times Dispatch (or DispatchedMethod) has run the JSON
    // reader in this process (a test seam: one parse per well-formed request, two for a request whose
    // surrogates were repaired).
    static uint64_t DispatchParseCount();

    // VWebShellWin::BootstrapScript returns the page-side half of the protocol for |shell|, run in the top
    // frame of every page first: it holds the shell's page key and puts it before every message it posts.
    // The empty string for a shell that was not created.
    static VStringA BootstrapScript(const VWebShellWin *shell);
    // VWebShellWin::PageKey returns the shell's page key (the empty string for a shell that was not created),
    // for views and tests that stand in for the page.
    static VStringA PageKey(const VWebShellWin *shell);

    // Built-in methods (VWebShellBuiltins.cpp).

    // VWebShellWin::RegisterBuiltins keeps |hostOps| as the built-ins' fallback and registers, with it as
    // user data, "win.drag", "win.min", "win.max" (not with kVBuiltinsNoMaximize), "win.close", "win.resize",
    // "win.ready" (not with kVBuiltinsNoReady), "win.chrome" and "app.checkUpdate".
    static void RegisterBuiltins(VWebShellWin *shell, VHostOps *hostOps, int flags);
    // VWebShellWin::ParseResizeEdge returns the edge 1..8 named by the string member "edge" of |arguments|
    // ("l", "r", "t", "b", "tl", "tr", "bl" or "br", exactly), or -1 for anything else.
    static int ParseResizeEdge(const VJsonValue *arguments);
    // VWebShellWin::AppI18n answers the UI language and dictionary (VI18nExportJson); an application may
    // register it as "app.i18n".
    static void AppI18n(const VBridgeArgs *args, VBridgeReply *reply, void *user);
    // The update check (VShellUpdateCheck.cpp; its constants and the shutdown wait in VShellUpdateCheck.h).

    // VWebShellWin::AppCheckUpdate is the handler of app.checkUpdate. With a local override file it answers
    // at once; otherwise one detached worker asks the service and answers later.
    static void AppCheckUpdate(const VBridgeArgs *args, VBridgeReply *reply, void *user);
    // VWebShellWin::UpdateCheckThread is the worker body of one network update check; |job| is taken over.
    static int64_t UpdateCheckThread(void *job);
    // VWebShellWin::RunUpdateCheck renders the update answer from the request's normalised fields and the
    // service's |httpStatus| and |body|.
    static VStringA RunUpdateCheck(const VStringA &appId, const VStringA &currentVersion,
                                   uint64_t currentBuild, const VStringA &siteZh, const VStringA &siteEn,
                                   const VStringA &site, const VStringA &checkUrl, int httpStatus,
                                   const VStringA &body);
};
