// The embedded web view of the desktop: the engine behind the web shell's view interface. It creates the
// engine's view inside the host window, injects the bridge bootstrap into the top frame of every document
// before the page's own scripts, hands the page's messages to the shell, reports the life of main-frame
// navigations for the shell's trust rule, runs scripts, captures the page as PNG, and runs functions posted
// from other threads on the UI thread.
//
// The view shows only the program's own documents: the editor page and the inline page the shell gives as a
// string. Every other navigation (a link, a script changing the location, a file dropped on the page, a
// request for a new window) is refused, so no other document can reach the bridge. Files dropped on the view
// go to the host window as file-drop events while the view does not take external drops itself.
//
// The portable rules (the user-data folder's name, which documents may be shown) are in VWebView.cpp and
// VWebView_posix.cpp; the engine calls are in VWebView_webkitgtk.cpp.
#pragma once

#include <atomic>
#include <cstdint>

#include "velora/VClasses/Base/VStringA.h"
#include "velora/VeloraUI/UIWeb/VWebViewBackend.h"

// kVWebViewFolderPrefix starts the name of the default user-data folder.
constexpr const char *kVWebViewFolderPrefix = "VeloraWebView";
// kVWebViewNameMaxChars is the most characters of the executable's name kept in the folder name.
constexpr int kVWebViewNameMaxChars = 120;
// kVWebViewLockFileName is the lock file inside a user-data folder, held by the process that uses the folder.
constexpr const char *kVWebViewLockFileName = "lockfile";
// kVWebViewEditorPageName is the editor page beside the executable.
constexpr const char *kVWebViewEditorPageName = "web/index.html";

struct VWebViewHost;

// VWebView is the engine's view. All operations except PostToUiThread run on the UI thread.
class VWebView : public VWebViewBackend {
public:
    VWebViewHost *host = nullptr;

    // VWebView::VWebView allocates the shared host record (allow external drop on, nothing created).
    VWebView();
    // VWebView::~VWebView closes the view and drops its reference to the host record (freed when the last
    // pending engine callback also let go).
    ~VWebView() override;
    VWebView(const VWebView &) = delete;
    VWebView &operator=(const VWebView &) = delete;

    void SetCallbacks(const VWebViewCallbacks &callbacks) override;
    void SetDevToolsEnabled(bool enabled) override;
    // VWebView::SetAllowExternalDrop: while false, files dropped on the view go to the host window as
    // file-drop events instead of to the page; always accepted (true).
    bool SetAllowExternalDrop(bool allow) override;
    // VWebView::Create makes the engine's view in |parentWindow| (a host window's GtkWindow*) with the
    // user-data folder |userDataFolder| (null: VWebViewDefaultUserDataFolder) and |documentScript| injected
    // at document start into the top frame. The ready callback is called from the UI thread's main loop
    // afterwards (never from inside Create); a ready step of an earlier generation is ignored. False with the
    // last error "null parent window", "already created", "web view runtime not available", "user-data folder
    // not available" or "out of memory".
    bool Create(void *parentWindow, const char *userDataFolder, const char *documentScript) override;
    void Close() override;
    void ExecuteScript(const char *script) override;
    // VWebView::Navigate loads |url| when it is the editor page (see VWebViewIsOwnDocument); any other URL is
    // refused with the last error "navigation refused".
    void Navigate(const char *url) override;
    void NavigateToString(const char *html) override;
    void SetBounds(int x, int y, int width, int height) override;
    bool CapturePreview(const char *path, VWebViewCaptureDoneFn done, void *user) override;
    bool CaptureBackdrop(VWebViewCaptureDoneFn done, void *user) override;
    bool PostToUiThread(VWebViewPostFn function, void *argument) override;
    VStringA LastError() const override;
    bool RuntimeAvailable() const override;

    // VWebView::Widget returns the engine's view widget (a WebKitWebView*), or null before Create.
    void *Widget() const;
    // VWebView::Make is the factory the platform layer installs: a new view, or null when out of memory.
    static VWebViewBackend *Make();
};

// VWebViewInstallFactory makes VWebView::Make the process-wide web view factory.
void VWebViewInstallFactory();

// Developer tools.

// kVWebViewKeyF12 is the key code of F12 (the codes of the host window's key events).
constexpr int32_t kVWebViewKeyF12 = 0x7B;

// VWebViewIsDevToolsKey tells whether the key |keyCode| (an upper-case letter's ASCII code, or
// kVWebViewKeyF12) with the kVUIMod* |modifiers| opens the developer tools: F12 without Ctrl or Alt, or
// Ctrl+Shift+I without Alt.
bool VWebViewIsDevToolsKey(int32_t keyCode, int32_t modifiers);

// VWebViewSetRuntimeMissingForTest makes every view answer that the engine is not available (a test seam for
// the program's runtime-missing path).
void VWebViewSetRuntimeMissingForTest(bool missing);

// Documents.

// VWebViewSetEditorPagePath sets the editor page's file path (null or empty: the default, the executable's
// folder followed by kVWebViewEditorPageName). Call on the UI thread before views navigate.
void VWebViewSetEditorPagePath(const char *path);
// VWebViewEditorPagePath returns the editor page's file path in effect.
VStringA VWebViewEditorPagePath();
// VWebViewIsOwnDocument tells whether |uri| may be shown: the inline page ("about:blank"), an empty frame
// ("about:srcdoc"), or a local file URI whose decoded path (query and fragment aside, extra leading slashes
// folded) is exactly |editorPagePath|. Anything else, including other files, other schemes and a null or empty path, is refused.
bool VWebViewIsOwnDocument(const char *uri, const char *editorPagePath);

// User-data folder.

// VWebViewUserDataName returns the default folder's name for the executable at |exePath|:
// kVWebViewFolderPrefix, then "_" and the executable's base name without its last extension, keeping at most
// kVWebViewNameMaxChars of its characters A-Z, a-z, 0-9, '-' and '_' (others dropped; nothing appended when
// none is kept).
VStringA VWebViewUserDataName(const char *exePath);
// VWebViewUserDataFolderFor returns |base| (a folder ending in '/') followed by the name for |exePath|, with
// "_" and this process's id appended when another process holds that folder's lock file.
VStringA VWebViewUserDataFolderFor(const char *base, const char *exePath);
// VWebViewDefaultUserDataFolder returns the default user-data folder under the user's private temporary
// folder (computed once per process); empty when no private folder is available.
VStringA VWebViewDefaultUserDataFolder();
// VWebViewHoldUserDataLock creates |folder| (0700) when missing and takes its lock file for the rest of the
// process's life; true when this process holds it (also when it already did).
bool VWebViewHoldUserDataLock(const char *folder);
