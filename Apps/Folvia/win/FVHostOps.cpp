// The editor's host operations, the portable half: the window operations on what `main` published, the
// page-ready step, and the checks on what may be opened or revealed before the desktop is asked.
#include "Apps/Folvia/win/FVHostOps.h"

#include <cstring>

#include "velora/VClasses/Base/VAscii.h"
#include "velora/VClasses/Base/VPath.h"
#include "velora/VClasses/Base/VUtf8.h"
#include "velora/VeloraUI/UIWeb/VUIWindow.h"
#include "velora/VeloraUI/UIWeb/VWebShellWin.h"

namespace {

constexpr uint8_t kFirstPrintable = 0x20;
constexpr uint8_t kDelete = 0x7F;
constexpr uint32_t kFirstSupplementary = 0x10000;

FVMainState g_main = {nullptr, nullptr, false, false, false, false, nullptr, false};
FVHostPlatform g_platform = {nullptr, nullptr, nullptr};
// A separate flag marks the table as filled, because a table installed through SetPlatform may
// itself hold null functions and so cannot be told from an unset one by its contents.
bool g_platformSet = false;

// The desktop's table is fetched on the first use only; a table installed earlier through
// SetPlatform sets the flag and is returned as it is.
const FVHostPlatform &Platform() {
    if (!g_platformSet) {
        g_platform = FVHostOps::DesktopPlatform();
        g_platformSet = true;
    }
    return g_platform;
}

// PlainTextWithin tells whether |text| (|length| bytes) is valid UTF-8 without a control character that
// takes at most |maxUnits| UTF-16 units.
bool PlainTextWithin(const char *text, int length, int maxUnits) {
    int units = 0;
    for (int at = 0; at < length;) {
        uint32_t codePoint = 0;
        int n = VUtf8DecodeStrict(text + at, length - at, &codePoint);
        // A decode result of zero or less ends the check here, which also keeps the loop from
        // standing still, since |at| advances by |n|.
        if (n <= 0 || codePoint < kFirstPrintable || codePoint == kDelete)
            return false;
        // Code points from 0x10000 up take a surrogate pair: "a" followed by U+1F600 is 5 bytes
        // but counts 1 + 2 = 3 units.
        units += codePoint >= kFirstSupplementary ? 2 : 1;
        if (units > maxUnits)
            return false;
        at += n;
    }
    return true;
}

FVHostOps g_hostOps;

// The result of the painting is ignored: the window has waited for this call, so it is shown even
// if no picture was made.
void OnBackdropPainted(bool, void *) {
    FVHostOps::ShowMainWindow();
}

} // namespace

FVHostOps *FVHostOps::Instance() {
    return &g_hostOps;
}

FVMainState &FVHostOps::State() {
    return g_main;
}

FVHostPlatform FVHostOps::SetPlatform(const FVHostPlatform *platform) {
    // Going through Platform() fills the table first, so the caller gets back real functions to
    // restore even when nothing has used the table yet.
    FVHostPlatform previous = Platform();
    g_platform = platform ? *platform : DesktopPlatform();
    g_platformSet = true;
    return previous;
}

void FVHostOps::BeginMoveResize(int32_t edge) {
    if (g_main.window)
        g_main.window->BeginMoveResize(edge);
}

void FVHostOps::Minimize() {
    if (g_main.window)
        g_main.window->Minimize();
}

void FVHostOps::ToggleMaximize() {
    if (g_main.window)
        g_main.window->ToggleMaximize();
}

void FVHostOps::Close() {
    if (g_main.window && g_main.savePlacement)
        g_main.savePlacement(g_main.window);
    g_main.quit = true;
}

void FVHostOps::OnPageReady() {
    // Every win.ready re-applies this: views the engine made while loading the page must not take drops.
    if (g_main.shell)
        VWebShellWin::SetAllowExternalDrop(g_main.shell, false);
    // |showAsked| covers the time between the capture request and its callback, when |shown| is
    // still false; without it a second win.ready would start another capture. With no window
    // published neither flag is set, so a later win.ready can still show it.
    if (g_main.shown || g_main.showAsked || !g_main.window)
        return;
    g_main.showAsked = true;
    if (g_main.shell && g_main.webViewReady &&
        VWebShellWin::CaptureBackdrop(g_main.shell, OnBackdropPainted, nullptr))
        return;
    ShowMainWindow();
}

void FVHostOps::ShowMainWindow() {
    // The backdrop callback, OnPageReady and the main loop's time limit can each get here; the
    // first call shows the window and the others return.
    if (g_main.shown || !g_main.window)
        return;
    g_main.shown = true;
    g_main.window->Show();
    // The call is a toggle, so an already maximised window would be restored by it.
    if (g_main.savedMaximized && !g_main.window->IsMaximized())
        g_main.window->ToggleMaximize();
    if (!g_main.shell || !g_main.webViewReady)
        return;
    int32_t width = 0;
    int32_t height = 0;
    g_main.window->ClientSize(&width, &height);
    if (width > 0 && height > 0)
        VWebShellWin::SetBounds(g_main.shell, 0, 0, width, height);
}

bool FVHostOps::UsesNativeChrome() {
    return false;
}

bool FVHostOps::IsOpenableUrl(const char *url) {
    if (!url)
        return false;
    size_t prefix = 0;
    if (VAsciiStartsWithNoCase(url, "https://"))
        prefix = 8;
    else if (VAsciiStartsWithNoCase(url, "http://"))
        prefix = 7;
    else
        return false;
    size_t length = strlen(url);
    if (length <= prefix || length > static_cast<size_t>(kVStringAMaxLength))
        return false;
    return PlainTextWithin(url, static_cast<int>(length), kFVOpenUrlMaxUnits);
}

void FVHostOps::OpenUrl(const char *url) {
    if (!IsOpenableUrl(url))
        return;
    const FVHostPlatform &platform = Platform();
    if (platform.openUri)
        platform.openUri(url);
}

void FVHostOps::RevealPath(const char *path) {
    if (!path || !*path)
        return;
    if (!VPathExists(path) && !VIsDirectory(path))
        return;
    const FVHostPlatform &platform = Platform();
    if (!platform.absolutePath || !platform.revealPath)
        return;
    VStringA full = platform.absolutePath(path);
    if (full.IsEmpty() || full.GetLength() >= kFVRevealPathMaxBytes)
        return;
    // The test is on the absolute form, so it judges the path that would really be handed over,
    // not the caller's spelling.
    if (full[0] == '/' && full[1] == '/')
        return;
    platform.revealPath(full.CStr());
}

VUIWindow *FVHostOps::Window() {
    return g_main.window;
}
