// The editor's host operations: the one object through which the web shell's window methods and the
// editor's bridge act on the program's main window, open a web address in the default browser and show a
// file in the file manager.
//
// `main` publishes its main window and web shell and keeps its loop flags in FVHostOps::State(); every
// operation works on what is published and does nothing while nothing is. The checks on what may be
// opened or revealed are portable (FVHostOps.cpp); the launching itself goes through a small table of
// platform functions (FVHostOps_gtk.cpp) that tests replace, so no test ever starts a browser or a file
// manager.
#pragma once

#include <cstdint>

#include "velora/VClasses/Base/VStringA.h"
#include "velora/VeloraUI/UIWeb/VHostOps.h"

class VUIWindow;
struct VWebShellWin;

// kFVOpenUrlMaxUnits bounds the UTF-16 units of an address that may be opened.
constexpr int kFVOpenUrlMaxUnits = 4095;
// kFVRevealPathMaxBytes bounds the absolute path of a revealed item: one that reaches it is not revealed.
constexpr int kFVRevealPathMaxBytes = 4095;

// FVMainState is main's process-wide state that the host operations read and write. UI thread only.
struct FVMainState {
    VUIWindow *window;                        // the published main window, or null
    VWebShellWin *shell;                      // the published web shell, or null
    bool quit;                                // ends the main loop at the end of the turn
    bool shown;                               // the window has been shown once
    bool savedMaximized;                      // the saved placement said maximised
    bool webViewReady;                        // the last value the web view's ready callback gave
    void (*savePlacement)(VUIWindow *window); // main's placement writer, or null
    bool showAsked;                           // win.ready asked to show the window (it shows once painted)
};

// FVHostPlatform is what the host operations need of the desktop. Each function runs on the UI thread.
struct FVHostPlatform {
    // openUri opens |uri| with the desktop's default handler; false when it could not be started.
    bool (*openUri)(const char *uri);
    // revealPath shows the existing item at |absolutePath| selected in the file manager, or opens the
    // folder holding it when the file manager cannot be asked.
    void (*revealPath)(const char *absolutePath);
    // absolutePath returns |path| made absolute against the current folder, "." and ".." resolved as text;
    // the empty text on failure.
    VStringA (*absolutePath)(const char *path);
};

// FVHostOps is the program's host-operations object; FVHostOps::Instance is its one instance.
class FVHostOps : public VHostOps {
public:
    // FVHostOps::~FVHostOps forgets nothing of main's state; the object lives until process exit.
    ~FVHostOps() override {}

    // FVHostOps::BeginMoveResize starts moving (|edge| 0) or sizing the main window with the pointer.
    void BeginMoveResize(int32_t edge) override;
    // FVHostOps::Minimize minimises the main window.
    void Minimize() override;
    // FVHostOps::ToggleMaximize restores the maximised main window, else maximises it.
    void ToggleMaximize() override;
    // FVHostOps::Close saves the window placement (when a window and a writer are published) and sets the
    // quit flag, always.
    void Close() override;
    // FVHostOps::OnPageReady keeps file drops away from the page (when the shell is published) and, the
    // first time only, shows the main window (ShowMainWindow) once the page's picture is painted under the
    // view (VWebShellWin::CaptureBackdrop): the first frame the user sees is the page, not the window's
    // background. When no picture can be taken the window is shown at once.
    void OnPageReady() override;
    // FVHostOps::UsesNativeChrome answers false: the page draws the window's frame.
    bool UsesNativeChrome() override;

    // FVHostOps::OpenUrl opens |url| (UTF-8) with the default browser when IsOpenableUrl accepts it;
    // anything else is ignored. Nothing reports whether the browser started.
    void OpenUrl(const char *url) override;
    // FVHostOps::RevealPath shows the existing file or folder |path| (UTF-8; relative to the current folder
    // unless absolute) selected in the file manager. Nothing for a null, empty or missing path, when it
    // cannot be made absolute, when the absolute path reaches kFVRevealPathMaxBytes, or when it begins with
    // "//" (a network location).
    void RevealPath(const char *path) override;
    // FVHostOps::Window returns the published main window, the owner of native dialogs, or null.
    VUIWindow *Window() override;

    // FVHostOps::IsOpenableUrl tells whether |url| may be handed to the browser: it starts with "http://"
    // or "https://" (the scheme in any letter case) and has more after it, is valid UTF-8 of at most
    // kFVOpenUrlMaxUnits UTF-16 units, and holds no control byte (below 0x20, or 0x7F). Every other scheme
    // (file:, javascript:, data:, ...) is refused, so a page can never make the desktop run or open local
    // content.
    static bool IsOpenableUrl(const char *url);

    // FVHostOps::ShowMainWindow shows the published main window the first time it is called (later calls do
    // nothing): maximised when the saved placement said so, with the ready web view sized to the client area.
    static void ShowMainWindow();

    // FVHostOps::Instance returns the program's one host-operations object.
    static FVHostOps *Instance();
    // FVHostOps::State returns main's state that the operations work on.
    static FVMainState &State();
    // FVHostOps::SetPlatform makes |platform| serve the operations from now on (null: the desktop's own)
    // and returns the table it replaces. For tests.
    static FVHostPlatform SetPlatform(const FVHostPlatform *platform);
    // FVHostOps::DesktopPlatform returns the desktop's own functions (FVHostOps_gtk.cpp).
    static FVHostPlatform DesktopPlatform();
};
