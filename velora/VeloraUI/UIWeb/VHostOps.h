// The host operations: how the web shell's built-in window methods act on the host window without knowing
// the application. The application derives its own host object (one per program) and hands it to
// VWebShellWin::RegisterBuiltins.
#pragma once

#include <cstdint>

class VUIWindow;

// VHostOps is the interface of the host window's operations, all called on the UI thread.
class VHostOps {
public:
    // VHostOps::~VHostOps releases the host object.
    virtual ~VHostOps() {}
    // VHostOps::BeginMoveResize starts moving the window with the pointer (|edge| 0) or resizing it by an
    // edge: 1 left, 2 right, 3 top, 4 bottom, 5 top-left, 6 top-right, 7 bottom-left, 8 bottom-right.
    virtual void BeginMoveResize(int32_t edge) = 0;
    // VHostOps::Minimize minimises the window.
    virtual void Minimize() = 0;
    // VHostOps::ToggleMaximize restores a maximised window, else maximises it.
    virtual void ToggleMaximize() = 0;
    // VHostOps::Close asks the program to close its window and end.
    virtual void Close() = 0;
    // VHostOps::OnPageReady is told that the page finished its start-up.
    virtual void OnPageReady() = 0;
    // VHostOps::UsesNativeChrome tells whether the window has the system's own frame.
    virtual bool UsesNativeChrome() = 0;

    // Operations the editor's bridge reaches through the host, so that the bridge needs nothing of the
    // program's own folder. The defaults do nothing, for hosts (and tests) without a window or a desktop.

    // VHostOps::Window returns the window that owns native dialogs, or null.
    virtual VUIWindow *Window() { return nullptr; }
    // VHostOps::OpenUrl opens |url| in the default browser; the implementation accepts http and https
    // addresses only and ignores everything else.
    virtual void OpenUrl(const char *url) { (void)url; }
    // VHostOps::RevealPath shows the existing file or folder |path| selected in the file manager.
    virtual void RevealPath(const char *path) { (void)path; }
};
