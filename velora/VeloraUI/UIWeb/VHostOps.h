// The host operations: how the web shell's built-in window methods act on the host window without knowing
// the application. The application derives its own host object (one per program) and hands it to
// VWebShellWin::RegisterBuiltins.
#pragma once

#include <cstdint>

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
};
