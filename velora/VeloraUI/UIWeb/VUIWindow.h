// The host window: the program's one native top-level window. It is created hidden (normally without a system
// frame, so that the page draws its own title bar), turns the window system's notifications into a ring of
// VUIEvent records that the main loop drains, tells an event callback about size, move and activation
// changes, offers resize borders and a programmatic move or resize for the frame-less window, forwards
// dropped files as events, and paints its background with one colour. The web view sits on top of the
// background, placed at the bounds the web shell gives it.
//
// The portable half (this header's free functions: the event ring, the hit-test, the edge map and the list of
// dropped files) lives in VUIWindow.cpp and needs no display; the window itself is VUIWindow_gtk.cpp.
#pragma once

#include <cstdint>

#include "velora/VClasses/Base/VStringA.h"

// Event types.

// kVUIEventClose: the user asked to close the window; the window stays until the application destroys it.
constexpr int32_t kVUIEventClose = 1;
// kVUIEventResize: the client area changed size (width, height).
constexpr int32_t kVUIEventResize = 2;
// kVUIEventRefresh: repaint, activation change, end of a move or size, a press on a frame edge.
constexpr int32_t kVUIEventRefresh = 3;
// kVUIEventFocusIn and kVUIEventFocusOut: keyboard focus gained or lost.
constexpr int32_t kVUIEventFocusIn = 4;
constexpr int32_t kVUIEventFocusOut = 5;
// kVUIEventDpi: the DPI changed (the new DPI in the character field).
constexpr int32_t kVUIEventDpi = 8;
// kVUIEventColorScheme: the system's colour scheme (theme) changed.
constexpr int32_t kVUIEventColorScheme = 9;
// kVUIEventMouseDown, kVUIEventMouseUp, kVUIEventMouseMove: x, y and the button (held buttons for a move).
constexpr int32_t kVUIEventMouseDown = 10;
constexpr int32_t kVUIEventMouseUp = 11;
constexpr int32_t kVUIEventMouseMove = 12;
// kVUIEventWheel: x, y and the vertical or horizontal delta (120 per notch).
constexpr int32_t kVUIEventWheel = 13;
// kVUIEventMouseLeave: the pointer left the window (x = y = kVUIMouseLeftPosition).
constexpr int32_t kVUIEventMouseLeave = 15;
// kVUIEventDoubleClick: x, y and the button.
constexpr int32_t kVUIEventDoubleClick = 16;
// kVUIEventKeyDown, kVUIEventKeyUp: the key code; kVUIEventChar: one UTF-16 code unit.
constexpr int32_t kVUIEventKeyDown = 20;
constexpr int32_t kVUIEventKeyUp = 21;
constexpr int32_t kVUIEventChar = 22;
// kVUIEventTouchDown, kVUIEventTouchMove, kVUIEventTouchUp: x, y (client) and the touch id.
constexpr int32_t kVUIEventTouchDown = 30;
constexpr int32_t kVUIEventTouchMove = 31;
constexpr int32_t kVUIEventTouchUp = 32;
// kVUIEventFileDrop: drop x, y, the number of files dropped, the file's index and its path (UTF-8).
constexpr int32_t kVUIEventFileDrop = 40;
// kVUIEventImeComposition, kVUIEventImeResult: the composition text (empty at its end), the committed text.
constexpr int32_t kVUIEventImeComposition = 41;
constexpr int32_t kVUIEventImeResult = 42;

// kVUIMouseLeftPosition is the x and y of a kVUIEventMouseLeave event.
constexpr int32_t kVUIMouseLeftPosition = -1000000;

// Buttons (a held-buttons field combines them) and modifiers.
constexpr int32_t kVUIButtonLeft = 1;
constexpr int32_t kVUIButtonMiddle = 2;
constexpr int32_t kVUIButtonRight = 4;
constexpr int32_t kVUIButtonExtra1 = 8;
constexpr int32_t kVUIButtonExtra2 = 16;
constexpr int32_t kVUIModShift = 1;
constexpr int32_t kVUIModCtrl = 2;
constexpr int32_t kVUIModAlt = 4;
constexpr int32_t kVUIModSuper = 8;
constexpr int32_t kVUIModCapsLock = 16;

// Create flags. A popup always has a custom frame and is always on top.
// kVUIBackdropHoldMs is how long a backdrop (VUIWindow::SetBackdrop) is painted after the window is shown:
// long enough for the web view's first frame after the window maps, also on a loaded machine; afterwards a
// picture of the start would only show, outdated, where the view does not cover the window.
constexpr uint32_t kVUIBackdropHoldMs = 10000;
constexpr uint32_t kVUIWindowResizable = 2;
constexpr uint32_t kVUIWindowCustomFrame = 4;
constexpr uint32_t kVUIWindowTopMost = 8;
constexpr uint32_t kVUIWindowPopup = 16;

// Hit-test codes of a point of a custom-frame window (the values of the original window system).
constexpr int32_t kVUIHitClient = 1;
constexpr int32_t kVUIHitCaption = 2;
constexpr int32_t kVUIHitLeft = 10;
constexpr int32_t kVUIHitRight = 11;
constexpr int32_t kVUIHitTop = 12;
constexpr int32_t kVUIHitTopLeft = 13;
constexpr int32_t kVUIHitTopRight = 14;
constexpr int32_t kVUIHitBottom = 15;
constexpr int32_t kVUIHitBottomLeft = 16;
constexpr int32_t kVUIHitBottomRight = 17;

// kVUIBaseDpi is the DPI of scale 1.0.
constexpr int32_t kVUIBaseDpi = 96;
// kVUIBorderAt96 and kVUICornerAt96 are the resize border and the corner size at kVUIBaseDpi, in pixels.
constexpr int32_t kVUIBorderAt96 = 6;
constexpr int32_t kVUICornerAt96 = 18;

// kVUIEventRingSlots is the size of the event ring; one slot stays free, so at most 255 events wait.
constexpr int32_t kVUIEventRingSlots = 256;

// VUIEvent is one notification of the window. Fields an event does not use are 0 and the text is empty.
struct VUIEvent {
    int32_t type = 0;
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0; // the width, or the number of files of a drop
    int32_t height = 0;
    int32_t key = 0;
    int32_t button = 0; // the button, or the file's index in a drop
    int32_t modifiers = 0;
    int32_t wheelDelta = 0;
    int32_t wheelDeltaX = 0;
    int32_t character = 0; // the UTF-16 code unit, or the DPI
    int32_t touchId = 0;
    VStringA text;
};

// VUIEventRing is the bounded queue of events waiting for the main loop.
struct VUIEventRing {
    VUIEvent slots[kVUIEventRingSlots];
    int32_t read = 0;
    int32_t write = 0;
};

// Event ring.

// VUIEventRingPush copies |event| into the ring and returns true; a full ring (255 waiting) drops it and
// returns false.
bool VUIEventRingPush(VUIEventRing *ring, const VUIEvent &event);
// VUIEventRingPop moves the oldest event into |*event| and returns true; false (|*event| untouched) when the
// ring is empty.
bool VUIEventRingPop(VUIEventRing *ring, VUIEvent *event);
// VUIEventRingCount returns the number of waiting events.
int32_t VUIEventRingCount(const VUIEventRing *ring);
// VUIEventRingClear drops every waiting event.
void VUIEventRingClear(VUIEventRing *ring);

// Frame geometry.

// VUIHitTest answers which part of a custom-frame window of |width| x |height| client pixels the client point
// (|x|, |y|) is: a corner or an edge of the resize border (6 pixels at 96 DPI, corners 18 pixels, both scaled
// by |dpi|; 96 when |dpi| is not positive) while the window is |resizable| and not |maximized|, else
// kVUIHitClient.
int32_t VUIHitTest(int32_t x, int32_t y, int32_t width, int32_t height, int32_t dpi, bool resizable,
                   bool maximized);
// VUIEdgeHitCode returns the hit-test code of a move or resize edge: 0 kVUIHitCaption (move), 1 left, 2
// right, 3 top, 4 bottom, 5 top-left, 6 top-right, 7 bottom-left, 8 bottom-right; -1 for any other edge.
int32_t VUIEdgeHitCode(int32_t edge);
// VUIHitCodeCursorName returns the name of the pointer shape shown over a border hit-test code (the
// desktop cursor theme's names: "nw-resize", "n-resize", ...), or null for the caption, the client area and
// unknown codes, where the pointer keeps the shape the content gives it.
const char *VUIHitCodeCursorName(int32_t hitCode);
// VUIHitCodeWindowEdge returns the window system's resize edge for a border hit-test code (the numbering of
// GdkWindowEdge: 0 north-west, 1 north, 2 north-east, 3 west, 4 east, 5 south-west, 6 south, 7 south-east),
// or -1 for the caption, the client area and unknown codes.
int32_t VUIHitCodeWindowEdge(int32_t hitCode);

// Dropped files.

// VUIFileUriToPath decodes a local file URI ("file:///path" or "file://localhost/path", percent escapes
// decoded) into its path. Anything else (another scheme, another host, a relative path, an escape that
// decodes to a NUL byte, a malformed escape) gives the empty string.
VStringA VUIFileUriToPath(const char *uri, int32_t length);
// VUIQueueDroppedUris turns a dropped URI list (text/uri-list: one URI per line, CR LF or LF, '#' lines are
// comments) into kVUIEventFileDrop events at the drop point (|x|, |y|) with |modifiers|: the count is the
// number of URIs, and each URI that names a local file gives one event whose index counts only the files
// queued. It returns the number of events queued (a full ring drops the rest).
int32_t VUIQueueDroppedUris(VUIEventRing *ring, int32_t x, int32_t y, int32_t modifiers, const char *uriList);

// Wheel.

// kVUIWheelNotch is the wheel delta of one notch; kVUIWheelDeltaMin and kVUIWheelDeltaMax bound a delta (the
// signed 16-bit word the original window system carries it in).
constexpr int32_t kVUIWheelNotch = 120;
constexpr int32_t kVUIWheelDeltaMin = -32768;
constexpr int32_t kVUIWheelDeltaMax = 32767;

// VUIWheelDelta returns the wheel delta of a scroll by |notches| (fractions from smooth-scrolling devices
// included): notches times kVUIWheelNotch, rounded, kept within kVUIWheelDeltaMin..kVUIWheelDeltaMax; 0 for
// a value that is not a number. Devices report arbitrary doubles, so no value may reach an integer
// conversion unchecked.
int32_t VUIWheelDelta(double notches);

// Scale.

// VUIInitToolkit opens the display for the window toolkit on the calling thread, which becomes the UI thread;
// false when no display can be opened (windows cannot be made then). Idempotent.
bool VUIInitToolkit();
// VUIEnableDpiAwareness prepares the process for per-monitor DPI. The window toolkit already scales for the
// monitor; every call hands the text engine's VSetTextScale the screen's scale divided by itself (1.0) when
// that scale is positive.
void VUIEnableDpiAwareness();
// VUIGetDpiScale returns the screen's DPI divided by 96, or 1.0 when no display is open or its DPI is
// unknown.
float VUIGetDpiScale();

// Monitors and the thread's messages.

// VUIRect is a rectangle in screen pixels.
struct VUIRect {
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
};

// kVUIMaxMonitors bounds the monitors VUIGetMonitors reports.
constexpr int32_t kVUIMaxMonitors = 16;

// VUIGetMonitors writes the geometry of up to |max| monitors of the display into |out| and returns how many
// it wrote; 0 when no display is open.
int32_t VUIGetMonitors(VUIRect *out, int32_t max);

// VPumpThreadMessages dispatches up to |maxDispatch| pending notifications of the UI thread's main loop
// (window-system events, the web view's work, timers and watches) without waiting, and returns how many it
// dispatched. The bound keeps sources that are always ready from starving the caller's own work.
int32_t VPumpThreadMessages(int32_t maxDispatch);

// VWaitThreadMessages waits until the UI thread's main loop has a notification ready or |timeoutMs| has
// passed, and dispatches what became ready. A loop that ends each turn here instead of sleeping wakes at once
// for input and replies, and sleeps for the whole time-out while nothing happens.
void VWaitThreadMessages(uint32_t timeoutMs);

// The window.

// kVUIHookClose, kVUIHookDestroy and kVUIHookHandOver are the notifications the application's hook sees
// first: a close request, the window's destruction, and the text a second instance handed over.
constexpr int32_t kVUIHookClose = 1;
constexpr int32_t kVUIHookDestroy = 2;
constexpr int32_t kVUIHookHandOver = 3;

// VUIEventCallbackFn is told about size, move and activation changes as they happen.
typedef void (*VUIEventCallbackFn)(void *user);
// VUIWindowHookFn is the application's window hook: it sees |kind| (and, for a hand-over, the |text|) before
// the window's own handling, and answers true when it handled the notification (a handled close queues no
// kVUIEventClose; destruction always clears the alive flag).
typedef bool (*VUIWindowHookFn)(int32_t kind, const char *text, void *user);

// kVUIIconBigSize and kVUIIconSmallSize are the two square sizes, in pixels, of the window's icon.
constexpr int32_t kVUIIconBigSize = 48;
constexpr int32_t kVUIIconSmallSize = 16;

// VUIPlacement is where the window is: its outer position and client size, and whether it is maximised or
// minimised.
struct VUIPlacement {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
    bool maximized = false;
    bool minimized = false;
};

struct VUIWindowState;

// VUIWindow is the handle of one host window. Every operation runs on the UI thread (the thread that
// initialised the window toolkit). Operations on a handle without a window do nothing and answer false, 0
// or null.
class VUIWindow {
public:
    int32_t backgroundColor = 0;
    bool hasBackground = false;
    VUIWindowState *state = nullptr;

    // VUIWindow::VUIWindow allocates the empty window state (no window yet).
    VUIWindow();
    // VUIWindow::~VUIWindow destroys the window and frees the state with its waiting events.
    ~VUIWindow();
    VUIWindow(const VUIWindow &) = delete;
    VUIWindow &operator=(const VUIWindow &) = delete;

    // VUIWindow::Create makes the hidden window with the client size |width| x |height| and the kVUIWindow*
    // |flags|, titled |title| (UTF-8). False with the last error "already created" when a window is alive,
    // "display not available" when the window toolkit cannot open the display, "CreateWindowEx failed" when
    // the window cannot be made.
    bool Create(const char *title, int32_t width, int32_t height, uint32_t flags);
    // VUIWindow::Destroy destroys the window (the hook sees kVUIHookDestroy first); waiting events stay.
    void Destroy();
    // VUIWindow::IsOpen tells whether the window is alive.
    bool IsOpen() const;
    // VUIWindow::Hwnd returns the native window (a GtkWindow*), or null.
    void *Hwnd() const;
    // VUIWindow::ClientSize writes the stored client size (0 x 0 without state).
    void ClientSize(int32_t *width, int32_t *height) const;
    // VUIWindow::LastError returns the text of the last failure.
    VStringA LastError() const;

    // VUIWindow::PollEvent first dispatches the pending notifications of the UI thread (a bounded number),
    // then moves the oldest waiting event into |*event|; false when none waits.
    bool PollEvent(VUIEvent *event);
    // VUIWindow::PushEvent queues |event| as if the window had produced it; false when the ring is full.
    bool PushEvent(const VUIEvent &event);

    // VUIWindow::Show shows the window.
    void Show();
    // VUIWindow::IsShown tells whether Show was called since the window was created.
    bool IsShown() const;
    // VUIWindow::Present restores the shown window when it is minimised and brings it to the front; a window
    // not shown yet stays hidden.
    void Present();
    // VUIWindow::SetTitle sets the title (UTF-8; invalid text gives an empty title).
    void SetTitle(const char *title);
    // VUIWindow::SetBackgroundColor paints the background with |rgb| (0xRRGGBB) from now on.
    void SetBackgroundColor(int32_t rgb);
    // VUIWindow::SetMinSize sets the smallest client size the user can size the window to (negative: 0,
    // none).
    void SetMinSize(int32_t width, int32_t height);
    // VUIWindow::SetIconPng makes the PNG image |png| (|length| bytes) the window's icon, scaled to
    // kVUIIconBigSize and kVUIIconSmallSize. False, the icon unchanged, without a window or when the image
    // cannot be decoded.
    bool SetIconPng(const void *png, int32_t length);
    // VUIWindow::SetEventCallback stores the function told about size, move and activation changes (null
    // removes it).
    void SetEventCallback(VUIEventCallbackFn callback, void *user);
    // VUIWindow::SetHook stores the application's hook (null removes it).
    void SetHook(VUIWindowHookFn hook, void *user);
    // VUIWindow::HandOver gives the hook the text a second instance handed over and returns whether the hook
    // handled it (false without a hook or a window).
    bool HandOver(const char *text);
    // VUIWindow::SetTopMost keeps the window above others or not, without moving, sizing or activating it.
    void SetTopMost(bool on);
    // VUIWindow::SetDarkTitleBar asks for the dark variant of the window theme; nothing when unchanged.
    void SetDarkTitleBar(bool dark);
    // VUIWindow::BeginMoveResize asks for a move (|edge| 0) or a resize by an edge (1 left, 2 right, 3 top,
    // 4 bottom, 5 top-left, 6 top-right, 7 bottom-left, 8 bottom-right) following the pointer; it starts on
    // the next turn of the main loop, and only while the left button is down. False without a window or when
    // the request could not be posted.
    bool BeginMoveResize(int32_t edge);

    // Placement.

    // VUIWindow::Minimize minimises the window.
    void Minimize();
    // VUIWindow::ToggleMaximize restores a maximised window, else maximises it.
    void ToggleMaximize();
    // VUIWindow::IsMaximized tells whether the window is maximised.
    bool IsMaximized() const;
    // VUIWindow::GetPlacement writes where the window is; false without a window.
    bool GetPlacement(VUIPlacement *placement) const;
    // VUIWindow::GetRestoredPlacement writes the rectangle the window has when it is neither maximised nor
    // minimised (the last one seen; the requested one before the window was first placed) and whether it is
    // maximised now; false without a window.
    bool GetRestoredPlacement(VUIPlacement *placement) const;
    // VUIWindow::SetPlacement moves and sizes the window (sizes below 1 are left as they are) and maximises
    // it when asked.
    void SetPlacement(const VUIPlacement &placement);

    // VUIWindow::ForwardDrop queues the dropped |uriList| (see VUIQueueDroppedUris) on the host window whose
    // native window is |nativeWindow|, at its client point (|x|, |y|), and calls the event callback. It
    // returns the number of events queued (0 when |nativeWindow| is no host window).
    static int32_t ForwardDrop(void *nativeWindow, int32_t x, int32_t y, int32_t modifiers,
                               const char *uriList);
    // VUIWindow::OverlayOf returns the container (a GtkOverlay*) of the host window whose native window is
    // |nativeWindow|, in which the web view is placed, or null.
    static void *OverlayOf(void *nativeWindow);
    // VUIWindow::SetBackdrop gives the host window whose native window is |nativeWindow| a picture (a cairo
    // image surface, referenced, not taken over) that it paints over its background colour, at the client
    // area's top-left corner, under the web view: the view's picture while the view has not drawn its own
    // frames. The window lets the picture go kVUIBackdropHoldMs after it is shown, or when another one comes.
    // False when |nativeWindow| is no host window or there is no picture.
    static bool SetBackdrop(void *nativeWindow, void *picture);
    // VUIWindow::NotePointerPress tells the host window whose native window is |nativeWindow| about a button
    // press seen inside it (by the web view): the press starts an edge resize when it falls on the resize
    // border (answer true: the press is taken), and is remembered for a later BeginMoveResize.
    static bool NotePointerPress(void *nativeWindow, const void *buttonEvent);
    // VUIWindow::NotePointerMotion tells the host window whose native window is |nativeWindow| about a
    // pointer motion seen inside it (by the web view): over the resize border of a custom frame the pointer
    // takes the border's resize shape and the motion is taken (answer true); leaving the border gives the
    // pointer back to the content.
    static bool NotePointerMotion(void *nativeWindow, const void *motionEvent);
};
