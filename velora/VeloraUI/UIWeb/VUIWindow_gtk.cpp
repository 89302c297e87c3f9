// The host window on GTK 3: a top-level window holding an overlay, whose main child is a drawing area painted
// with the background colour and whose overlay child is the web view (placed by the web view itself). The
// window is realised hidden and mapped by Show. A custom frame is an undecorated window: the resize border is
// the portable hit-test applied to presses the web view reports, and a programmatic move or resize hands the
// last press to the window manager; over the border the pointer takes the border's resize shape. GTK signals
// become the events of the portable ring; the application's hook sees close, destroy and a second instance's
// hand-over first. A window-level input method context turns compositions typed while the window itself (not
// the web view, which runs its own) holds the focus into composition and result events.
#include <gtk/gtk.h>

#include <cmath>
#include <initializer_list>
#include <new>

#include "velora/VeloraUI/UIWeb/VTheme.h"
#include "velora/VeloraUI/UIWeb/VUIWindow.h"

// kVUIMaxDispatchPerPoll bounds the notifications one PollEvent dispatches, so that sources that are always
// ready (animations, a busy web view) cannot keep the main loop from its own work.
constexpr int kVUIMaxDispatchPerPoll = 256;
// kVUITitleMaxUnits is the longest title kept, in UTF-16 code units (as the original window text).
constexpr int kVUITitleMaxUnits = 512;

// The portable edge map must follow the window system's numbering.
static_assert(GDK_WINDOW_EDGE_NORTH_WEST == 0 && GDK_WINDOW_EDGE_NORTH == 1 &&
                  GDK_WINDOW_EDGE_NORTH_EAST == 2 && GDK_WINDOW_EDGE_WEST == 3 && GDK_WINDOW_EDGE_EAST == 4 &&
                  GDK_WINDOW_EDGE_SOUTH_WEST == 5 && GDK_WINDOW_EDGE_SOUTH == 6 &&
                  GDK_WINDOW_EDGE_SOUTH_EAST == 7,
              "window edges are numbered as GdkWindowEdge");

struct VUIWindowState {
    GtkWidget *window = nullptr;
    GtkWidget *overlay = nullptr;
    GtkWidget *background = nullptr;
    bool alive = false;
    bool shown = false;
    bool customFrame = false;
    bool resizable = false;
    bool tracking = false;
    bool maximized = false;
    bool minimized = false;
    int32_t clientWidth = 0;
    int32_t clientHeight = 0;
    VStringA lastError;
    VUIEventRing ring;
    VUIEventCallbackFn callback = nullptr;
    void *callbackUser = nullptr;
    VUIWindowHookFn hook = nullptr;
    void *hookUser = nullptr;
    int32_t minWidth = 0;
    int32_t minHeight = 0;
    int32_t pendingEdge = -1;
    guint moveResizeSource = 0;
    int32_t dark = -1;
    int32_t colour = 0;
    bool hasColour = false;
    // The picture painted over the colour while the web view has not drawn (VUIWindow::SetBackdrop), and the
    // timer that lets it go.
    cairo_surface_t *backdrop = nullptr;
    guint backdropTimer = 0;
    // The last button press seen inside the window (by the background or the web view).
    bool hasPress = false;
    guint32 pressTime = 0;
    // The pointer shape set over the resize border (a static name), or null while the content owns it.
    const char *borderCursor = nullptr;
    // The input method context of the window, and whether a composition is in progress.
    GtkIMContext *im = nullptr;
    bool composing = false;
    // The character of the key being filtered: a commit of exactly it is plain typing, not a composition.
    gunichar filteredChar = 0;
    // The restored rectangle (position of gtk_window_get_position, size of gtk_window_get_size) and the one
    // before it: a configure may report the maximised size before the window state says maximised.
    VUIRect normal = {0, 0, 0, 0};
    VUIRect previousNormal = {0, 0, 0, 0};
    // Set from our own maximise request until the window state says maximised: the configures in between
    // (the window manager may move the window to the corner before it grows it) are not the restored
    // rectangle, which was taken when the request was made.
    bool maximizeRequested = false;
    VUIRect beforeMaximize = {0, 0, 0, 0};
};

namespace {

const char kHostKey[] = "velora-host-window";

VUIWindowState *StateOf(void *nativeWindow) {
    if (!nativeWindow || !GTK_IS_WINDOW(nativeWindow))
        return nullptr;
    return static_cast<VUIWindowState *>(g_object_get_data(G_OBJECT(nativeWindow), kHostKey));
}

int32_t ModifiersOf(guint state) {
    int32_t modifiers = 0;
    if (state & GDK_SHIFT_MASK)
        modifiers |= kVUIModShift;
    if (state & GDK_CONTROL_MASK)
        modifiers |= kVUIModCtrl;
    if (state & GDK_MOD1_MASK)
        modifiers |= kVUIModAlt;
    if (state & (GDK_SUPER_MASK | GDK_MOD4_MASK))
        modifiers |= kVUIModSuper;
    if (state & GDK_LOCK_MASK)
        modifiers |= kVUIModCapsLock;
    return modifiers;
}

int32_t ButtonOf(guint button) {
    switch (button) {
    case 1:
        return kVUIButtonLeft;
    case 2:
        return kVUIButtonMiddle;
    case 3:
        return kVUIButtonRight;
    case 8:
        return kVUIButtonExtra1;
    case 9:
        return kVUIButtonExtra2;
    default:
        return 0;
    }
}

int32_t HeldButtonsOf(guint state) {
    int32_t held = 0;
    if (state & GDK_BUTTON1_MASK)
        held |= kVUIButtonLeft;
    if (state & GDK_BUTTON2_MASK)
        held |= kVUIButtonMiddle;
    if (state & GDK_BUTTON3_MASK)
        held |= kVUIButtonRight;
    if (state & GDK_BUTTON4_MASK)
        held |= kVUIButtonExtra1;
    if (state & GDK_BUTTON5_MASK)
        held |= kVUIButtonExtra2;
    return held;
}

// KeyCodeOf maps a key to the virtual-key code the page side of the original system expects; keys without one
// keep their GDK key value.
int32_t KeyCodeOf(guint keyval) {
    guint upper = gdk_keyval_to_upper(keyval);
    if ((upper >= GDK_KEY_A && upper <= GDK_KEY_Z) || (keyval >= GDK_KEY_0 && keyval <= GDK_KEY_9))
        return static_cast<int32_t>(upper);
    if (keyval >= GDK_KEY_F1 && keyval <= GDK_KEY_F24)
        return static_cast<int32_t>(0x70 + (keyval - GDK_KEY_F1));
    struct KeyPair {
        guint keyval;
        int32_t code;
    };
    static const KeyPair kKeys[] = {
        {GDK_KEY_BackSpace, 0x08}, {GDK_KEY_Tab, 0x09},       {GDK_KEY_ISO_Left_Tab, 0x09},
        {GDK_KEY_Return, 0x0D},    {GDK_KEY_KP_Enter, 0x0D},  {GDK_KEY_Shift_L, 0x10},
        {GDK_KEY_Shift_R, 0x10},   {GDK_KEY_Control_L, 0x11}, {GDK_KEY_Control_R, 0x11},
        {GDK_KEY_Alt_L, 0x12},     {GDK_KEY_Alt_R, 0x12},     {GDK_KEY_Pause, 0x13},
        {GDK_KEY_Caps_Lock, 0x14}, {GDK_KEY_Escape, 0x1B},    {GDK_KEY_space, 0x20},
        {GDK_KEY_Page_Up, 0x21},   {GDK_KEY_Page_Down, 0x22}, {GDK_KEY_End, 0x23},
        {GDK_KEY_Home, 0x24},      {GDK_KEY_Left, 0x25},      {GDK_KEY_Up, 0x26},
        {GDK_KEY_Right, 0x27},     {GDK_KEY_Down, 0x28},      {GDK_KEY_Insert, 0x2D},
        {GDK_KEY_Delete, 0x2E},    {GDK_KEY_Super_L, 0x5B},   {GDK_KEY_Super_R, 0x5C},
        {GDK_KEY_Menu, 0x5D},
    };
    for (const KeyPair &pair : kKeys) {
        if (pair.keyval == keyval)
            return pair.code;
    }
    return static_cast<int32_t>(keyval);
}

void Notify(VUIWindowState *state) {
    if (state->callback)
        state->callback(state->callbackUser);
}

void Push(VUIWindowState *state, int32_t type, int32_t modifiers) {
    VUIEvent event;
    event.type = type;
    event.modifiers = modifiers;
    VUIEventRingPush(&state->ring, event);
}

int32_t CurrentModifiers() {
    GdkModifierType state;
    if (!gtk_get_current_event_state(&state))
        return 0;
    return ModifiersOf(state);
}

int32_t WindowDpi() {
    return static_cast<int32_t>(std::lround(VUIGetDpiScale() * kVUIBaseDpi));
}

// LeftButtonDown asks the display whether the left button is held now.
bool LeftButtonDown(GtkWidget *window) {
    GdkDisplay *display = gtk_widget_get_display(window);
    GdkSeat *seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice *pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    GdkWindow *root = gtk_widget_get_window(window);
    if (!pointer || !root)
        return false;
    GdkModifierType mask = static_cast<GdkModifierType>(0);
    gdk_window_get_device_position(root, pointer, nullptr, nullptr, &mask);
    return (mask & GDK_BUTTON1_MASK) != 0;
}

bool PointerRootPosition(GtkWidget *window, gint *x, gint *y) {
    GdkDisplay *display = gtk_widget_get_display(window);
    GdkSeat *seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice *pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer)
        return false;
    gdk_device_get_position(pointer, nullptr, x, y);
    return true;
}

gboolean MoveResizeStep(gpointer data) {
    VUIWindowState *state = static_cast<VUIWindowState *>(data);
    state->moveResizeSource = 0;
    int32_t edge = state->pendingEdge;
    state->pendingEdge = -1;
    if (!state->window || VUIEdgeHitCode(edge) < 0 || !LeftButtonDown(state->window))
        return G_SOURCE_REMOVE;
    gint x = 0;
    gint y = 0;
    if (!PointerRootPosition(state->window, &x, &y))
        return G_SOURCE_REMOVE;
    guint32 time = state->hasPress ? state->pressTime : GDK_CURRENT_TIME;
    GtkWindow *window = GTK_WINDOW(state->window);
    if (edge == 0)
        gtk_window_begin_move_drag(window, 1, x, y, time);
    else
        gtk_window_begin_resize_drag(
            window, static_cast<GdkWindowEdge>(VUIHitCodeWindowEdge(VUIEdgeHitCode(edge))), 1, x, y, time);
    return G_SOURCE_REMOVE;
}

// Press handling shared by the background and the web view: remember it, and start an edge resize when it
// lands on the resize border of a custom frame.
bool HandlePress(VUIWindowState *state, GdkEventButton *press) {
    state->hasPress = true;
    state->pressTime = press->time;
    if (!state->customFrame || !state->resizable || state->maximized || press->button != 1 ||
        press->type != GDK_BUTTON_PRESS || !state->window)
        return false;
    GdkWindow *top = gtk_widget_get_window(state->window);
    if (!top)
        return false;
    gint originX = 0;
    gint originY = 0;
    gdk_window_get_origin(top, &originX, &originY);
    int32_t x = static_cast<int32_t>(press->x_root) - originX;
    int32_t y = static_cast<int32_t>(press->y_root) - originY;
    int32_t hit = VUIHitTest(x, y, state->clientWidth, state->clientHeight, WindowDpi(), true, false);
    int32_t edge = VUIHitCodeWindowEdge(hit);
    if (edge < 0)
        return false;
    gtk_window_begin_resize_drag(GTK_WINDOW(state->window), static_cast<GdkWindowEdge>(edge), press->button,
                                 static_cast<gint>(press->x_root), static_cast<gint>(press->y_root),
                                 press->time);
    Notify(state);
    Push(state, kVUIEventRefresh, ModifiersOf(press->state));
    return true;
}

// Signals of the window.

gboolean OnDelete(GtkWidget *, GdkEvent *, gpointer data) {
    VUIWindowState *state = static_cast<VUIWindowState *>(data);
    if (state->hook && state->hook(kVUIHookClose, nullptr, state->hookUser))
        return TRUE;
    Push(state, kVUIEventClose, CurrentModifiers());
    return TRUE; // the window stays; the application decides
}

void DropBackdrop(VUIWindowState *state) {
    if (state->backdropTimer) {
        g_source_remove(state->backdropTimer);
        state->backdropTimer = 0;
    }
    if (state->backdrop) {
        cairo_surface_destroy(state->backdrop);
        state->backdrop = nullptr;
    }
}

gboolean OnBackdropHeld(gpointer data) {
    VUIWindowState *state = static_cast<VUIWindowState *>(data);
    state->backdropTimer = 0;
    DropBackdrop(state);
    if (state->background)
        gtk_widget_queue_draw(state->background);
    return G_SOURCE_REMOVE;
}

// HoldBackdrop starts the backdrop's time once the window is shown.
void HoldBackdrop(VUIWindowState *state) {
    if (state->backdrop && state->shown && !state->backdropTimer)
        state->backdropTimer = g_timeout_add(kVUIBackdropHoldMs, OnBackdropHeld, state);
}

void OnDestroy(GtkWidget *, gpointer data) {
    VUIWindowState *state = static_cast<VUIWindowState *>(data);
    DropBackdrop(state);
    state->alive = false;
    state->window = nullptr;
    state->overlay = nullptr;
    state->background = nullptr;
    state->borderCursor = nullptr;
    if (state->im) {
        g_signal_handlers_disconnect_by_data(state->im, state);
        gtk_im_context_set_client_window(state->im, nullptr);
        g_object_unref(state->im);
        state->im = nullptr;
        state->composing = false;
    }
    if (state->moveResizeSource) {
        g_source_remove(state->moveResizeSource);
        state->moveResizeSource = 0;
    }
    if (state->hook)
        state->hook(kVUIHookDestroy, nullptr, state->hookUser);
}

// kNotRestored are the window states in which the window's rectangle is not its restored one.
constexpr int kNotRestored = GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN |
                             GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_TILED;

bool SameRect(const VUIRect &a, const VUIRect &b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

VUIRect CurrentRect(GtkWidget *window) {
    VUIRect rect = {0, 0, 0, 0};
    gtk_window_get_position(GTK_WINDOW(window), &rect.x, &rect.y);
    gtk_window_get_size(GTK_WINDOW(window), &rect.width, &rect.height);
    return rect;
}

// NoteRestoredRect remembers the window's rectangle while it is in its restored state.
void NoteRestoredRect(VUIWindowState *state) {
    GdkWindow *gdk = state->window ? gtk_widget_get_window(state->window) : nullptr;
    if (!gdk || !gtk_widget_get_mapped(state->window) || (gdk_window_get_state(gdk) & kNotRestored))
        return;
    VUIRect rect = CurrentRect(state->window);
    if (rect.width <= 0 || rect.height <= 0 || SameRect(rect, state->normal))
        return;
    state->previousNormal = state->normal;
    state->normal = rect;
}

gboolean OnConfigure(GtkWidget *, GdkEventConfigure *, gpointer data) {
    VUIWindowState *state = static_cast<VUIWindowState *>(data);
    if (!state->maximizeRequested)
        NoteRestoredRect(state);
    Notify(state);
    return FALSE;
}

gboolean OnWindowState(GtkWidget *, GdkEventWindowState *event, gpointer data) {
    VUIWindowState *state = static_cast<VUIWindowState *>(data);
    bool nowNotRestored = (event->new_window_state & kNotRestored) != 0;
    bool changed = (event->changed_mask & kNotRestored) != 0;
    if (nowNotRestored && changed && state->maximizeRequested && state->beforeMaximize.width > 0) {
        state->normal = state->beforeMaximize;
    } else if (nowNotRestored && changed && state->window && SameRect(CurrentRect(state->window), state->normal) &&
               state->previousNormal.width > 0) {
        // A maximise we did not ask for: the maximised rectangle was noted before the state arrived, so the
        // restored one is the one before it.
        state->normal = state->previousNormal;
    }
    if (changed)
        state->maximizeRequested = false;
    state->maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    state->minimized = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    Notify(state);
    Push(state, kVUIEventRefresh, 0);
    return FALSE;
}

void OnActive(GObject *, GParamSpec *, gpointer data) {
    VUIWindowState *state = static_cast<VUIWindowState *>(data);
    Notify(state);
    Push(state, kVUIEventRefresh, 0);
}

gboolean OnFocus(GtkWidget *, GdkEventFocus *event, gpointer data) {
    VUIWindowState *state = static_cast<VUIWindowState *>(data);
    if (state->im) {
        if (event->in)
            gtk_im_context_focus_in(state->im);
        else
            gtk_im_context_focus_out(state->im);
    }
    Push(state, event->in ? kVUIEventFocusIn : kVUIEventFocusOut, 0);
    return FALSE;
}

// Input method.

void PushText(VUIWindowState *state, int32_t type, const char *text) {
    VUIEvent event;
    event.type = type;
    event.text = text ? text : "";
    VUIEventRingPush(&state->ring, event);
}

void OnPreeditStart(GtkIMContext *, gpointer data) {
    static_cast<VUIWindowState *>(data)->composing = true;
}

void OnPreeditChanged(GtkIMContext *im, gpointer data) {
    VUIWindowState *state = static_cast<VUIWindowState *>(data);
    gchar *text = nullptr;
    gtk_im_context_get_preedit_string(im, &text, nullptr, nullptr);
    state->composing = true;
    PushText(state, kVUIEventImeComposition, text);
    g_free(text);
}

void OnPreeditEnd(GtkIMContext *, gpointer data) {
    VUIWindowState *state = static_cast<VUIWindowState *>(data);
    state->composing = false;
    PushText(state, kVUIEventImeComposition, "");
}

void OnCommit(GtkIMContext *, const gchar *text, gpointer data) {
    VUIWindowState *state = static_cast<VUIWindowState *>(data);
    // A key that simply types its own character is not a composition (its character event says it).
    bool plainKey = !state->composing && state->filteredChar && text &&
                    g_utf8_get_char_validated(text, -1) == state->filteredChar &&
                    *g_utf8_next_char(text) == '\0';
    if (!plainKey)
        PushText(state, kVUIEventImeResult, text);
}

// ImTakesKey lets the input method see a key typed while the window itself holds the focus; the web view
// runs its own input method for keys it gets. True when the input method used the key.
bool ImTakesKey(VUIWindowState *state, GdkEventKey *event) {
    if (!state->im || !state->window)
        return false;
    GtkWidget *focus = gtk_window_get_focus(GTK_WINDOW(state->window));
    if (focus && focus != state->background)
        return false;
    state->filteredChar = gdk_keyval_to_unicode(event->keyval);
    bool taken = gtk_im_context_filter_keypress(state->im, event) != FALSE;
    state->filteredChar = 0;
    return taken;
}

gboolean OnKey(GtkWidget *, GdkEventKey *event, gpointer data) {
    VUIWindowState *state = static_cast<VUIWindowState *>(data);
    bool down = event->type == GDK_KEY_PRESS;
    VUIEvent key;
    key.type = down ? kVUIEventKeyDown : kVUIEventKeyUp;
    key.key = KeyCodeOf(event->keyval);
    key.modifiers = ModifiersOf(event->state);
    VUIEventRingPush(&state->ring, key);
    gunichar character = down ? gdk_keyval_to_unicode(event->keyval) : 0;
    if (character) {
        VUIEvent unit;
        unit.type = kVUIEventChar;
        unit.modifiers = key.modifiers;
        if (character > 0xFFFF) {
            unit.character = static_cast<int32_t>(0xD800 + ((character - 0x10000) >> 10));
            VUIEventRingPush(&state->ring, unit);
            unit.character = static_cast<int32_t>(0xDC00 + ((character - 0x10000) & 0x3FF));
        } else {
            unit.character = static_cast<int32_t>(character);
        }
        VUIEventRingPush(&state->ring, unit);
    }
    if (ImTakesKey(state, event))
        return TRUE;
    return FALSE; // the focused widget (the page) still gets the key
}

void OnScaleFactor(GObject *, GParamSpec *, gpointer data) {
    VUIWindowState *state = static_cast<VUIWindowState *>(data);
    VUIEvent event;
    event.type = kVUIEventDpi;
    event.character = WindowDpi() * (state->window ? gtk_widget_get_scale_factor(state->window) : 1);
    VUIEventRingPush(&state->ring, event);
}

// OnThemeChanged gets the window itself as |data| (the connection lives only as long as the window).
void OnThemeChanged(GObject *, GParamSpec *, gpointer data) {
    if (VUIWindowState *state = StateOf(data))
        Push(state, kVUIEventColorScheme, 0);
}

// Signals of the overlay and the background.

// NoteClientSize takes a new client size: the resize event, then the event callback, which places the
// content (the web view) for that size.
void NoteClientSize(VUIWindowState *state, int32_t width, int32_t height) {
    if (width == state->clientWidth && height == state->clientHeight)
        return;
    state->clientWidth = width;
    state->clientHeight = height;
    VUIEvent event;
    event.type = kVUIEventResize;
    event.width = width;
    event.height = height;
    VUIEventRingPush(&state->ring, event);
    Notify(state);
}

void OnOverlayAllocate(GtkWidget *, GdkRectangle *allocation, gpointer data) {
    NoteClientSize(static_cast<VUIWindowState *>(data), allocation->width, allocation->height);
}

// OnOverlayChildPosition runs when the overlay places its overlay children (the web view), after it took its
// own new size and before any child is placed; it is connected before the web view's placement, so the
// callback has set the view's bounds for the new size by the time the view is placed. (A size taken only
// after the overlay's allocation would place the view at the old size, and a relayout asked for from inside
// an allocation is lost.) FALSE: the placement itself is the web view's.
gboolean OnOverlayChildPosition(GtkOverlay *overlay, GtkWidget *, GdkRectangle *, gpointer data) {
    NoteClientSize(static_cast<VUIWindowState *>(data), gtk_widget_get_allocated_width(GTK_WIDGET(overlay)),
                   gtk_widget_get_allocated_height(GTK_WIDGET(overlay)));
    return FALSE;
}

gboolean OnDraw(GtkWidget *, cairo_t *cr, gpointer data) {
    VUIWindowState *state = static_cast<VUIWindowState *>(data);
    if (state->hasColour) {
        cairo_set_source_rgb(cr, ((state->colour >> 16) & 0xFF) / 255.0,
                             ((state->colour >> 8) & 0xFF) / 255.0, (state->colour & 0xFF) / 255.0);
        cairo_paint(cr);
    }
    if (state->backdrop) {
        cairo_set_source_surface(cr, state->backdrop, 0, 0);
        cairo_paint(cr);
    }
    Push(state, kVUIEventRefresh, 0);
    return FALSE;
}

gboolean OnButton(GtkWidget *, GdkEventButton *event, gpointer data) {
    VUIWindowState *state = static_cast<VUIWindowState *>(data);
    if (event->type == GDK_BUTTON_PRESS && HandlePress(state, event))
        return TRUE;
    VUIEvent out;
    out.type = event->type == GDK_BUTTON_RELEASE  ? kVUIEventMouseUp
               : event->type == GDK_2BUTTON_PRESS ? kVUIEventDoubleClick
                                                  : kVUIEventMouseDown;
    if (event->type == GDK_3BUTTON_PRESS)
        return FALSE;
    out.x = static_cast<int32_t>(event->x);
    out.y = static_cast<int32_t>(event->y);
    out.button = ButtonOf(event->button);
    out.modifiers = ModifiersOf(event->state);
    VUIEventRingPush(&state->ring, out);
    return FALSE;
}

// HandleMotion gives the pointer the resize shape over the border of a custom frame, and the content's own
// shape elsewhere; true while the pointer is over the border.
bool HandleMotion(VUIWindowState *state, GdkEventMotion *motion) {
    if (!state->window || !motion->window)
        return false;
    const char *name = nullptr;
    GdkWindow *top = gtk_widget_get_window(state->window);
    if (top && state->customFrame && state->resizable && !state->maximized) {
        gint originX = 0;
        gint originY = 0;
        gdk_window_get_origin(top, &originX, &originY);
        int32_t x = static_cast<int32_t>(motion->x_root) - originX;
        int32_t y = static_cast<int32_t>(motion->y_root) - originY;
        name = VUIHitCodeCursorName(
            VUIHitTest(x, y, state->clientWidth, state->clientHeight, WindowDpi(), true, false));
    }
    if (name == state->borderCursor)
        return name != nullptr;
    state->borderCursor = name;
    GdkCursor *cursor = name ? gdk_cursor_new_from_name(gdk_window_get_display(motion->window), name) : nullptr;
    gdk_window_set_cursor(motion->window, cursor);
    if (cursor)
        g_object_unref(cursor);
    return name != nullptr;
}

gboolean OnMotion(GtkWidget *, GdkEventMotion *event, gpointer data) {
    VUIWindowState *state = static_cast<VUIWindowState *>(data);
    HandleMotion(state, event);
    state->tracking = true;
    VUIEvent out;
    out.type = kVUIEventMouseMove;
    out.x = static_cast<int32_t>(event->x);
    out.y = static_cast<int32_t>(event->y);
    out.button = HeldButtonsOf(event->state);
    out.modifiers = ModifiersOf(event->state);
    VUIEventRingPush(&state->ring, out);
    return FALSE;
}

gboolean OnLeave(GtkWidget *, GdkEventCrossing *event, gpointer data) {
    VUIWindowState *state = static_cast<VUIWindowState *>(data);
    state->tracking = false;
    VUIEvent out;
    out.type = kVUIEventMouseLeave;
    out.x = kVUIMouseLeftPosition;
    out.y = kVUIMouseLeftPosition;
    out.modifiers = ModifiersOf(event->state);
    VUIEventRingPush(&state->ring, out);
    return FALSE;
}

gboolean OnScroll(GtkWidget *, GdkEventScroll *event, gpointer data) {
    VUIWindowState *state = static_cast<VUIWindowState *>(data);
    VUIEvent out;
    out.type = kVUIEventWheel;
    out.x = static_cast<int32_t>(event->x);
    out.y = static_cast<int32_t>(event->y);
    out.modifiers = ModifiersOf(event->state);
    switch (event->direction) {
    case GDK_SCROLL_UP:
        out.wheelDelta = kVUIWheelNotch;
        break;
    case GDK_SCROLL_DOWN:
        out.wheelDelta = -kVUIWheelNotch;
        break;
    case GDK_SCROLL_LEFT:
        out.wheelDeltaX = -kVUIWheelNotch;
        break;
    case GDK_SCROLL_RIGHT:
        out.wheelDeltaX = kVUIWheelNotch;
        break;
    default:
        out.wheelDelta = VUIWheelDelta(-event->delta_y);
        out.wheelDeltaX = VUIWheelDelta(event->delta_x);
        break;
    }
    VUIEventRingPush(&state->ring, out);
    return FALSE;
}

// Touches on the background: one event per point. GTK itself turns the first touch into pointer events, which
// give the mouse events of the primary point.
gboolean OnTouch(GtkWidget *, GdkEventTouch *event, gpointer data) {
    VUIWindowState *state = static_cast<VUIWindowState *>(data);
    VUIEvent out;
    switch (event->type) {
    case GDK_TOUCH_BEGIN:
        out.type = kVUIEventTouchDown;
        break;
    case GDK_TOUCH_UPDATE:
        out.type = kVUIEventTouchMove;
        break;
    default:
        out.type = kVUIEventTouchUp;
        break;
    }
    out.x = static_cast<int32_t>(event->x);
    out.y = static_cast<int32_t>(event->y);
    out.touchId = static_cast<int32_t>(reinterpret_cast<intptr_t>(event->sequence));
    out.modifiers = ModifiersOf(event->state);
    VUIEventRingPush(&state->ring, out);
    return FALSE;
}

// TitleText returns |title| when it is valid UTF-8, cut to kVUITitleMaxUnits UTF-16 units; else "".
VStringA TitleText(const char *title) {
    if (!title || !g_utf8_validate(title, -1, nullptr))
        return VStringA("");
    int units = 0;
    const char *p = title;
    while (*p) {
        gunichar c = g_utf8_get_char(p);
        int need = c > 0xFFFF ? 2 : 1;
        if (units + need > kVUITitleMaxUnits)
            break;
        units += need;
        p = g_utf8_next_char(p);
    }
    return VStringA(title, static_cast<int>(p - title));
}

void ApplyMinSize(VUIWindowState *state) {
    if (!state->window)
        return;
    GdkGeometry hints = {};
    hints.min_width = state->minWidth > 0 ? state->minWidth : 1;
    hints.min_height = state->minHeight > 0 ? state->minHeight : 1;
    gtk_window_set_geometry_hints(GTK_WINDOW(state->window), nullptr, &hints, GDK_HINT_MIN_SIZE);
}

} // namespace

// Scale.

bool VUIInitToolkit() {
    return gtk_init_check(nullptr, nullptr) != FALSE;
}

float VUIGetDpiScale() {
    GdkScreen *screen = gdk_screen_get_default();
    if (!screen)
        return 1.0f;
    double dpi = gdk_screen_get_resolution(screen);
    if (!(dpi > 0))
        return 1.0f;
    return static_cast<float>(dpi / kVUIBaseDpi);
}

// Monitors and the thread's messages.

int32_t VUIGetMonitors(VUIRect *out, int32_t max) {
    GdkDisplay *display = gdk_display_get_default();
    if (!display || !out || max <= 0)
        return 0;
    int32_t count = 0;
    int monitors = gdk_display_get_n_monitors(display);
    for (int i = 0; i < monitors && count < max; ++i) {
        GdkMonitor *monitor = gdk_display_get_monitor(display, i);
        if (!monitor)
            continue;
        GdkRectangle area;
        gdk_monitor_get_geometry(monitor, &area);
        out[count++] = VUIRect{area.x, area.y, area.width, area.height};
    }
    return count;
}

int32_t VPumpThreadMessages(int32_t maxDispatch) {
    int32_t dispatched = 0;
    while (dispatched < maxDispatch && g_main_context_pending(nullptr)) {
        g_main_context_iteration(nullptr, FALSE);
        ++dispatched;
    }
    return dispatched;
}

namespace {

gboolean OnWaitTimeout(gpointer fired) {
    *static_cast<bool *>(fired) = true;
    return G_SOURCE_REMOVE;
}

} // namespace

void VWaitThreadMessages(uint32_t timeoutMs) {
    if (g_main_context_pending(nullptr)) {
        g_main_context_iteration(nullptr, FALSE);
        return;
    }
    // The time-out is a source of the same context, so one blocking iteration ends at the first of: a
    // notification, or the time-out's own dispatch.
    bool fired = false;
    guint timer = g_timeout_add(timeoutMs, OnWaitTimeout, &fired);
    g_main_context_iteration(nullptr, TRUE);
    if (!fired)
        g_source_remove(timer);
}

// The window.

VUIWindow::VUIWindow() : state(new (std::nothrow) VUIWindowState) {}

VUIWindow::~VUIWindow() {
    Destroy();
    delete state;
    state = nullptr;
}

bool VUIWindow::Create(const char *title, int32_t width, int32_t height, uint32_t flags) {
    if (!state)
        return false;
    if (state->alive) {
        state->lastError = "already created";
        return false;
    }
    bool popup = (flags & kVUIWindowPopup) != 0;
    state->customFrame = popup || (flags & kVUIWindowCustomFrame);
    state->resizable = (flags & kVUIWindowResizable) != 0;
    bool topMost = popup || (flags & kVUIWindowTopMost);
    VUIEnableDpiAwareness();
    if (!gtk_init_check(nullptr, nullptr)) {
        state->lastError = "display not available";
        return false;
    }
    GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (!window) {
        state->lastError = "CreateWindowEx failed";
        return false;
    }
    GtkWidget *overlay = gtk_overlay_new();
    GtkWidget *background = gtk_drawing_area_new();
    gtk_widget_add_events(background, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                          GDK_POINTER_MOTION_MASK | GDK_LEAVE_NOTIFY_MASK | GDK_SCROLL_MASK |
                                          GDK_TOUCH_MASK);
    gtk_container_add(GTK_CONTAINER(overlay), background);
    gtk_container_add(GTK_CONTAINER(window), overlay);
    state->window = window;
    state->overlay = overlay;
    state->background = background;
    g_object_set_data(G_OBJECT(window), kHostKey, state);

    gtk_window_set_default_size(GTK_WINDOW(window), width > 0 ? width : 1, height > 0 ? height : 1);
    gtk_window_set_resizable(GTK_WINDOW(window), state->resizable);
    if (state->customFrame)
        gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    if (popup) {
        gtk_window_set_type_hint(GTK_WINDOW(window), GDK_WINDOW_TYPE_HINT_UTILITY);
        gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), TRUE);
        gtk_window_set_accept_focus(GTK_WINDOW(window), FALSE);
    }
    if (topMost)
        gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
    ApplyMinSize(state);

    g_signal_connect(window, "delete-event", G_CALLBACK(OnDelete), state);
    g_signal_connect(window, "destroy", G_CALLBACK(OnDestroy), state);
    g_signal_connect(window, "configure-event", G_CALLBACK(OnConfigure), state);
    g_signal_connect(window, "window-state-event", G_CALLBACK(OnWindowState), state);
    g_signal_connect(window, "notify::is-active", G_CALLBACK(OnActive), state);
    g_signal_connect(window, "focus-in-event", G_CALLBACK(OnFocus), state);
    g_signal_connect(window, "focus-out-event", G_CALLBACK(OnFocus), state);
    g_signal_connect(window, "key-press-event", G_CALLBACK(OnKey), state);
    g_signal_connect(window, "key-release-event", G_CALLBACK(OnKey), state);
    g_signal_connect(window, "notify::scale-factor", G_CALLBACK(OnScaleFactor), state);
    g_signal_connect_object(gtk_settings_get_default(), "notify::gtk-theme-name", G_CALLBACK(OnThemeChanged),
                            window, static_cast<GConnectFlags>(0));
    g_signal_connect(overlay, "size-allocate", G_CALLBACK(OnOverlayAllocate), state);
    g_signal_connect(overlay, "get-child-position", G_CALLBACK(OnOverlayChildPosition), state);
    g_signal_connect(background, "draw", G_CALLBACK(OnDraw), state);
    g_signal_connect(background, "button-press-event", G_CALLBACK(OnButton), state);
    g_signal_connect(background, "button-release-event", G_CALLBACK(OnButton), state);
    g_signal_connect(background, "motion-notify-event", G_CALLBACK(OnMotion), state);
    g_signal_connect(background, "leave-notify-event", G_CALLBACK(OnLeave), state);
    g_signal_connect(background, "scroll-event", G_CALLBACK(OnScroll), state);
    g_signal_connect(background, "touch-event", G_CALLBACK(OnTouch), state);

    state->alive = true;
    state->shown = false;
    state->clientWidth = width;
    state->clientHeight = height;
    SetTitle(title);
    // A dark theme background asks for the theme's dark variant at once (a light one changes nothing).
    if (!popup && VTheme::WantsDarkTitleBar(VTheme::Current()))
        SetDarkTitleBar(true);
    // Realised but not mapped: the web view can be created inside before the window appears.
    gtk_widget_show(background);
    gtk_widget_show(overlay);
    gtk_widget_realize(window);
    state->normal = VUIRect{0, 0, width, height};
    gtk_window_get_position(GTK_WINDOW(window), &state->normal.x, &state->normal.y);
    state->previousNormal = VUIRect{0, 0, 0, 0};
    state->im = gtk_im_multicontext_new();
    gtk_im_context_set_client_window(state->im, gtk_widget_get_window(window));
    g_signal_connect(state->im, "preedit-start", G_CALLBACK(OnPreeditStart), state);
    g_signal_connect(state->im, "preedit-changed", G_CALLBACK(OnPreeditChanged), state);
    g_signal_connect(state->im, "preedit-end", G_CALLBACK(OnPreeditEnd), state);
    g_signal_connect(state->im, "commit", G_CALLBACK(OnCommit), state);
    return true;
}

void VUIWindow::Destroy() {
    if (!state || !state->window)
        return;
    GtkWidget *window = state->window;
    state->alive = false;
    state->shown = false;
    state->callback = nullptr;
    state->callbackUser = nullptr;
    state->dark = -1;
    gtk_widget_destroy(window); // "destroy" clears the handles and tells the hook
}

bool VUIWindow::IsOpen() const {
    return state && state->alive;
}

void *VUIWindow::Hwnd() const {
    return state ? state->window : nullptr;
}

void VUIWindow::ClientSize(int32_t *width, int32_t *height) const {
    if (width)
        *width = state ? state->clientWidth : 0;
    if (height)
        *height = state ? state->clientHeight : 0;
}

VStringA VUIWindow::LastError() const {
    return state ? state->lastError : VStringA();
}

bool VUIWindow::PollEvent(VUIEvent *event) {
    if (!state)
        return false;
    if (state->window) {
        for (int i = 0; i < kVUIMaxDispatchPerPoll && g_main_context_pending(nullptr); ++i)
            g_main_context_iteration(nullptr, FALSE);
    }
    return VUIEventRingPop(&state->ring, event);
}

bool VUIWindow::PushEvent(const VUIEvent &event) {
    return state && VUIEventRingPush(&state->ring, event);
}

void VUIWindow::Show() {
    if (!state || !state->window)
        return;
    gtk_widget_show(state->window);
    state->shown = true;
    HoldBackdrop(state);
}

bool VUIWindow::IsShown() const {
    return state && state->window && state->shown;
}

void VUIWindow::Present() {
    if (!state || !state->window || !state->shown)
        return;
    gtk_window_present(GTK_WINDOW(state->window));
}

bool VUIWindow::SetIconPng(const void *png, int32_t length) {
    if (!state || !state->window || !png || length <= 0)
        return false;
    GdkPixbufLoader *loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader)
        return false;
    bool written = gdk_pixbuf_loader_write(loader, static_cast<const guchar *>(png),
                                           static_cast<gsize>(length), nullptr) != FALSE;
    bool closed = gdk_pixbuf_loader_close(loader, nullptr) != FALSE;
    GdkPixbuf *image = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    bool set = false;
    if (image) {
        GList *icons = nullptr;
        for (int32_t size : {kVUIIconBigSize, kVUIIconSmallSize}) {
            GdkPixbuf *scaled = gdk_pixbuf_scale_simple(image, size, size, GDK_INTERP_BILINEAR);
            if (scaled)
                icons = g_list_append(icons, scaled);
        }
        if (icons) {
            gtk_window_set_icon_list(GTK_WINDOW(state->window), icons);
            set = true;
        }
        g_list_free_full(icons, g_object_unref);
    }
    g_object_unref(loader);
    return set;
}

void VUIWindow::SetTitle(const char *title) {
    if (!state || !state->window)
        return;
    gtk_window_set_title(GTK_WINDOW(state->window), TitleText(title).CStr());
}

void VUIWindow::SetBackgroundColor(int32_t rgb) {
    backgroundColor = rgb;
    hasBackground = true;
    if (!state)
        return;
    state->colour = rgb;
    state->hasColour = true;
    if (state->background)
        gtk_widget_queue_draw(state->background);
}

void VUIWindow::SetMinSize(int32_t width, int32_t height) {
    if (!state)
        return;
    state->minWidth = width > 0 ? width : 0;
    state->minHeight = height > 0 ? height : 0;
    ApplyMinSize(state);
}

void VUIWindow::SetEventCallback(VUIEventCallbackFn callback, void *user) {
    if (!state)
        return;
    state->callback = callback;
    state->callbackUser = callback ? user : nullptr;
}

void VUIWindow::SetHook(VUIWindowHookFn hook, void *user) {
    if (!state)
        return;
    state->hook = hook;
    state->hookUser = hook ? user : nullptr;
}

bool VUIWindow::HandOver(const char *text) {
    if (!state || !state->alive || !state->hook)
        return false;
    return state->hook(kVUIHookHandOver, text ? text : "", state->hookUser);
}

void VUIWindow::SetTopMost(bool on) {
    if (!state || !state->window)
        return;
    gtk_window_set_keep_above(GTK_WINDOW(state->window), on);
}

void VUIWindow::SetDarkTitleBar(bool dark) {
    if (!state || !state->window || state->dark == (dark ? 1 : 0))
        return;
    GtkSettings *settings = gtk_widget_get_settings(state->window);
    if (!settings)
        return;
    g_object_set(settings, "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
    state->dark = dark ? 1 : 0;
}

bool VUIWindow::BeginMoveResize(int32_t edge) {
    if (!state || !state->window)
        return false;
    state->pendingEdge = edge;
    if (state->moveResizeSource)
        return true;
    state->moveResizeSource = g_idle_add(MoveResizeStep, state);
    if (!state->moveResizeSource) {
        state->pendingEdge = -1;
        return false;
    }
    return true;
}

// Placement.

void VUIWindow::Minimize() {
    if (state && state->window)
        gtk_window_iconify(GTK_WINDOW(state->window));
}

void VUIWindow::ToggleMaximize() {
    if (!state || !state->window)
        return;
    if (gtk_window_is_maximized(GTK_WINDOW(state->window))) {
        state->maximizeRequested = false;
        gtk_window_unmaximize(GTK_WINDOW(state->window));
        return;
    }
    NoteRestoredRect(state);
    if (state->normal.width > 0) {
        state->beforeMaximize = state->normal;
        state->maximizeRequested = true;
    }
    gtk_window_maximize(GTK_WINDOW(state->window));
}

bool VUIWindow::IsMaximized() const {
    return state && state->window && gtk_window_is_maximized(GTK_WINDOW(state->window));
}

bool VUIWindow::GetPlacement(VUIPlacement *placement) const {
    if (!state || !state->window || !placement)
        return false;
    gint x = 0;
    gint y = 0;
    gtk_window_get_position(GTK_WINDOW(state->window), &x, &y);
    placement->x = x;
    placement->y = y;
    placement->width = state->clientWidth;
    placement->height = state->clientHeight;
    placement->maximized = gtk_window_is_maximized(GTK_WINDOW(state->window));
    placement->minimized = state->minimized;
    return true;
}

bool VUIWindow::GetRestoredPlacement(VUIPlacement *placement) const {
    if (!state || !state->window || !placement)
        return false;
    placement->x = state->normal.x;
    placement->y = state->normal.y;
    placement->width = state->normal.width;
    placement->height = state->normal.height;
    placement->maximized = gtk_window_is_maximized(GTK_WINDOW(state->window));
    placement->minimized = state->minimized;
    return true;
}

void VUIWindow::SetPlacement(const VUIPlacement &placement) {
    if (!state || !state->window)
        return;
    GtkWindow *window = GTK_WINDOW(state->window);
    if (gtk_window_is_maximized(window) && !placement.maximized)
        gtk_window_unmaximize(window);
    gtk_window_move(window, placement.x, placement.y);
    if (placement.width > 0 && placement.height > 0)
        gtk_window_resize(window, placement.width, placement.height);
    if (placement.maximized)
        gtk_window_maximize(window);
}

int32_t VUIWindow::ForwardDrop(void *nativeWindow, int32_t x, int32_t y, int32_t modifiers,
                               const char *uriList) {
    VUIWindowState *state = StateOf(nativeWindow);
    if (!state)
        return 0;
    int32_t queued = VUIQueueDroppedUris(&state->ring, x, y, modifiers, uriList);
    Notify(state);
    return queued;
}

void *VUIWindow::OverlayOf(void *nativeWindow) {
    VUIWindowState *state = StateOf(nativeWindow);
    return state ? state->overlay : nullptr;
}

bool VUIWindow::SetBackdrop(void *nativeWindow, void *picture) {
    VUIWindowState *state = StateOf(nativeWindow);
    if (!state || !picture)
        return false;
    DropBackdrop(state);
    state->backdrop = cairo_surface_reference(static_cast<cairo_surface_t *>(picture));
    HoldBackdrop(state);
    if (state->background)
        gtk_widget_queue_draw(state->background);
    return true;
}

bool VUIWindow::NotePointerPress(void *nativeWindow, const void *buttonEvent) {
    VUIWindowState *state = StateOf(nativeWindow);
    if (!state || !buttonEvent)
        return false;
    return HandlePress(state, const_cast<GdkEventButton *>(static_cast<const GdkEventButton *>(buttonEvent)));
}

bool VUIWindow::NotePointerMotion(void *nativeWindow, const void *motionEvent) {
    VUIWindowState *state = StateOf(nativeWindow);
    if (!state || !motionEvent)
        return false;
    return HandleMotion(state, const_cast<GdkEventMotion *>(static_cast<const GdkEventMotion *>(motionEvent)));
}
