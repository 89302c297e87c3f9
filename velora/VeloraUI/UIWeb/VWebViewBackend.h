// The narrow interface through which the web shell drives its web view. The shell keeps every rule of the
// bridge (dispatch, replies, trust, the cross-thread script queue) and only asks the view to create itself,
// run scripts, navigate, size itself, capture, and run a function on the UI thread; the view reports page
// messages, readiness and the life of each main-frame navigation through the callbacks below. The platform
// view (the desktop engine) and the recording view of the tests both implement it, so the shell never
// depends on a display.
#pragma once

#include "velora/VClasses/Base/VStringA.h"

// VWebViewMessageFn receives one message the page posted, as UTF-8 text.
typedef void (*VWebViewMessageFn)(const char *message, void *user);
// VWebViewReadyFn receives the outcome of the asynchronous creation started by VWebViewBackend::Create.
typedef void (*VWebViewReadyFn)(bool ok, void *user);
// VWebViewNavigationFn is told that a main-frame navigation to |uri| starts; its result asks to cancel it.
typedef bool (*VWebViewNavigationFn)(const char *uri, void *user);
// VWebViewCommitFn is told that a main-frame navigation committed: |uri| is the document now loaded (empty or
// null for a document given as a string).
typedef void (*VWebViewCommitFn)(const char *uri, void *user);
// VWebViewLoadFailedFn is told that a main-frame navigation failed before it committed.
typedef void (*VWebViewLoadFailedFn)(void *user);
// VWebViewPostFn is a function run on the UI thread by VWebViewBackend::PostToUiThread.
typedef void (*VWebViewPostFn)(void *argument);
// VWebViewCaptureDoneFn receives the outcome of a capture.
typedef void (*VWebViewCaptureDoneFn)(bool ok, void *user);

// VWebViewCallbacks is the set of callbacks a view reports to; every callback gets |user|. Null members are
// not called.
struct VWebViewCallbacks {
    VWebViewMessageFn message = nullptr;
    VWebViewReadyFn ready = nullptr;
    VWebViewNavigationFn navigationStarting = nullptr;
    VWebViewCommitFn navigationCommitted = nullptr;
    VWebViewLoadFailedFn loadFailed = nullptr;
    void *user = nullptr;
};

// VWebViewBackend is one embedded web view. All operations except PostToUiThread run on the UI thread.
class VWebViewBackend {
public:
    // VWebViewBackend::~VWebViewBackend closes the view and releases it.
    virtual ~VWebViewBackend() {}

    // VWebViewBackend::SetCallbacks stores the callbacks the view reports to.
    virtual void SetCallbacks(const VWebViewCallbacks &callbacks) = 0;
    // VWebViewBackend::SetDevToolsEnabled stores whether developer tools are offered; applied at creation.
    virtual void SetDevToolsEnabled(bool enabled) = 0;
    // VWebViewBackend::SetAllowExternalDrop stores whether the view takes dropped files itself, and returns
    // whether the view accepted the setting (true before creation; applied then).
    virtual bool SetAllowExternalDrop(bool allow) = 0;

    // VWebViewBackend::Create starts creating the view inside |parentWindow| (a native window handle) with
    // |documentScript| run in every page before the page's own scripts. It returns true when creation
    // started; the ready callback then reports the outcome. False with LastError set when it could not start.
    virtual bool Create(void *parentWindow, const char *userDataFolder, const char *documentScript) = 0;
    // VWebViewBackend::Close tears the view down; later posts to the UI thread fail.
    virtual void Close() = 0;

    // VWebViewBackend::ExecuteScript runs |script| (valid UTF-8) in the current page, without a result.
    virtual void ExecuteScript(const char *script) = 0;
    // VWebViewBackend::Navigate starts a navigation to |url|.
    virtual void Navigate(const char *url) = 0;
    // VWebViewBackend::NavigateToString shows the document |html|.
    virtual void NavigateToString(const char *html) = 0;
    // VWebViewBackend::SetBounds places the view in its parent.
    virtual void SetBounds(int x, int y, int width, int height) = 0;
    // VWebViewBackend::CapturePreview writes the page as a PNG file at |path| and calls |done| when finished;
    // false when the capture did not start (|done| is then not called).
    virtual bool CapturePreview(const char *path, VWebViewCaptureDoneFn done, void *user) = 0;
    // VWebViewBackend::CaptureBackdrop captures the page as it is now and hands the picture to the parent
    // window, which paints it under the view (VUIWindow::SetBackdrop): a window shown afterwards shows the
    // page from its first frame, while the view draws its own first frame. |done| is called when finished
    // (ok: the picture is in place); false when the capture did not start (|done| is then not called). A
    // view that cannot capture answers false.
    virtual bool CaptureBackdrop(VWebViewCaptureDoneFn, void *) { return false; }

    // VWebViewBackend::PostToUiThread asks the UI thread to run |function|(|argument|) soon. Safe from any
    // thread. False when the post failed (for example after Close); the function is then never run. A
    // function that was accepted runs exactly once, at the latest while the view is destroyed: it may hold a
    // reference that only it releases.
    virtual bool PostToUiThread(VWebViewPostFn function, void *argument) = 0;

    // VWebViewBackend::LastError returns the text of the last failure.
    virtual VStringA LastError() const = 0;
    // VWebViewBackend::RuntimeAvailable tells whether the web engine can be used on this machine.
    virtual bool RuntimeAvailable() const = 0;
};

// VWebViewBackendFactory makes a new view, or returns null when none can be made.
typedef VWebViewBackend *(*VWebViewBackendFactory)();

// VSetWebViewBackendFactory installs the process-wide factory that VWebShellWin::Create uses when it is given
// no view (null removes it). The platform layer installs its engine's factory at start-up.
void VSetWebViewBackendFactory(VWebViewBackendFactory factory);

// VMakeWebViewBackend returns a new view from the installed factory, or null when none is installed or it
// failed.
VWebViewBackend *VMakeWebViewBackend();
