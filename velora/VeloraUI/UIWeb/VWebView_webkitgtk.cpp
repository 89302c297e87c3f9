// The web view on WebKitGTK 4.1. The engine's view is the overlay child of the host window, placed at the
// stored bounds through the overlay's child-position query. Page messages arrive through the user content
// manager's script-message handler "velora"; the bootstrap is a user script injected at document start into
// the top frame; navigation policy refuses every document but the program's own and every new window.
// Creation is synchronous in this engine, but the ready step is posted to the UI thread like the original
// asynchronous completion, so that a step of an earlier generation is still ignored. When the engine's web
// process ends (a crash, or the system ending it for memory) the view would stay blank: the last document
// is loaded again. With developer tools on, F12 and Ctrl+Shift+I open the inspector (the context menu, the
// engine's usual way there, is off).
//
// The host record is shared by reference count with the engine's asynchronous completions (capture), which
// may finish after the view is closed or destroyed; they then see the closing flag or a newer generation and
// do nothing.
#include "velora/VeloraUI/UIWeb/VWebView.h"

#include <cairo.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <new>

#include "velora/VClasses/Base/VLog.h"
#include "velora/VClasses/Base/VPath.h"
#include "velora/VeloraUI/UIWeb/VUIWindow.h"
#include "velora/VeloraUI/UIWeb/VUiPoster.h"
#include "velora/VeloraUI/UIWeb/VWebViewTestDriver.h"

struct VWebViewHost {
    std::atomic<int32_t> references{1};
    GtkWidget *parent = nullptr;
    GtkWidget *overlay = nullptr;
    GtkWidget *view = nullptr;
    WebKitUserContentManager *content = nullptr;
    VUiPoster *poster = nullptr;
    VWebViewCallbacks callbacks;
    bool creating = false;
    bool ready = false;
    bool closing = false;
    bool devTools = false;
    bool allowExternalDrop = true;
    bool dropPending = false;
    int32_t dropX = 0;
    int32_t dropY = 0;
    int32_t generation = 0;
    VStringA documentScript;
    VStringA lastError;
    int32_t boundsX = 0;
    int32_t boundsY = 0;
    int32_t boundsWidth = 0;
    int32_t boundsHeight = 0;
    gulong positionHandler = 0;
    // The last document asked for: a URL, or inline HTML when |lastIsHtml|; loaded again after the web
    // process ended.
    VStringA lastDocument;
    bool lastIsHtml = false;
};

namespace {

std::atomic<bool> g_runtimeMissing{false};

const char kUriListTarget[] = "text/uri-list";

void HostAddRef(VWebViewHost *host) {
    host->references.fetch_add(1, std::memory_order_relaxed);
}

void HostRelease(VWebViewHost *host) {
    if (host->references.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    VUiPosterDestroy(host->poster);
    delete host;
}

bool Usable(const VWebViewHost *host) {
    return host && !host->closing && host->view;
}

// The ready step, posted by Create.

struct ReadyStep {
    VWebViewHost *host;
    int32_t generation;
};

void RunReadyStep(void *argument) {
    ReadyStep *step = static_cast<ReadyStep *>(argument);
    VWebViewHost *host = step->host;
    if (!host->closing && host->generation == step->generation && host->view) {
        host->creating = false;
        host->ready = true;
        if (host->callbacks.ready)
            host->callbacks.ready(true, host->callbacks.user);
    }
    delete step;
    HostRelease(host);
}

// Engine signals.

void OnScriptMessage(WebKitUserContentManager *, WebKitJavascriptResult *result, gpointer data) {
    VWebViewHost *host = static_cast<VWebViewHost *>(data);
    if (!Usable(host) || !host->callbacks.message)
        return;
    JSCValue *value = webkit_javascript_result_get_js_value(result);
    if (!value || !jsc_value_is_string(value))
        return; // only string messages are part of the protocol
    char *text = jsc_value_to_string(value);
    if (!text)
        return;
    HostAddRef(host); // a handler may close the view while it runs
    host->callbacks.message(text, host->callbacks.user);
    HostRelease(host);
    // Requests may carry passwords and document text: the copy is wiped before it goes back to the heap.
    memset(text, 0, strlen(text));
    g_free(text);
}

gboolean OnDecidePolicy(WebKitWebView *, WebKitPolicyDecision *decision, WebKitPolicyDecisionType type,
                        gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
        return FALSE;
    WebKitNavigationAction *action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest *request = action ? webkit_navigation_action_get_request(action) : nullptr;
    const char *uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    if (VWebViewIsOwnDocument(uri, VWebViewEditorPagePath().CStr()))
        return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

void OnLoadChanged(WebKitWebView *view, WebKitLoadEvent event, gpointer data) {
    VWebViewHost *host = static_cast<VWebViewHost *>(data);
    if (!Usable(host))
        return;
    const char *uri = webkit_web_view_get_uri(view);
    if (event == WEBKIT_LOAD_STARTED && host->callbacks.navigationStarting) {
        if (host->callbacks.navigationStarting(uri ? uri : "", host->callbacks.user))
            webkit_web_view_stop_loading(view);
        return;
    }
    if (event == WEBKIT_LOAD_COMMITTED && host->callbacks.navigationCommitted)
        host->callbacks.navigationCommitted(uri ? uri : "", host->callbacks.user);
}

gboolean OnLoadFailed(WebKitWebView *, WebKitLoadEvent, gchar *, GError *, gpointer data) {
    VWebViewHost *host = static_cast<VWebViewHost *>(data);
    if (Usable(host) && host->callbacks.loadFailed)
        host->callbacks.loadFailed(host->callbacks.user);
    return TRUE; // no engine error page: the page that is loaded stays
}

gboolean OnContextMenu(WebKitWebView *, WebKitContextMenu *, GdkEvent *, WebKitHitTestResult *, gpointer) {
    return TRUE;
}

GtkWidget *OnCreate(WebKitWebView *, WebKitNavigationAction *, gpointer) {
    return nullptr;
}

gboolean OnMotionNotify(GtkWidget *, GdkEventMotion *event, gpointer data) {
    VWebViewHost *host = static_cast<VWebViewHost *>(data);
    if (!Usable(host))
        return FALSE;
    return VUIWindow::NotePointerMotion(host->parent, event) ? TRUE : FALSE;
}

gboolean OnKeyPress(GtkWidget *view, GdkEventKey *event, gpointer data) {
    VWebViewHost *host = static_cast<VWebViewHost *>(data);
    if (!Usable(host) || !host->devTools)
        return FALSE;
    int32_t modifiers = (event->state & GDK_SHIFT_MASK ? kVUIModShift : 0) |
                        (event->state & GDK_CONTROL_MASK ? kVUIModCtrl : 0) |
                        (event->state & GDK_MOD1_MASK ? kVUIModAlt : 0);
    guint upper = gdk_keyval_to_upper(event->keyval);
    int32_t code = upper == GDK_KEY_F12 ? kVWebViewKeyF12 : static_cast<int32_t>(upper);
    if (!VWebViewIsDevToolsKey(code, modifiers))
        return FALSE;
    WebKitWebInspector *inspector = webkit_web_view_get_inspector(WEBKIT_WEB_VIEW(view));
    if (inspector)
        webkit_web_inspector_show(inspector);
    return TRUE;
}

// OnWebProcessTerminated loads the last document again: everything the page keeps is in the store, so a new
// web process shows the same editor instead of a blank view for the rest of the session.
void OnWebProcessTerminated(WebKitWebView *view, WebKitWebProcessTerminationReason reason, gpointer data) {
    VWebViewHost *host = static_cast<VWebViewHost *>(data);
    VLogPrint(kVLogWarning, "VWebView", __FILE__, __LINE__, "web process ended (%s); loading the page again\n",
              reason == WEBKIT_WEB_PROCESS_CRASHED              ? "crashed"
              : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory limit"
                                                                 : "ended");
    if (!Usable(host) || host->lastDocument.IsEmpty())
        return;
    if (host->lastIsHtml)
        webkit_web_view_load_html(view, host->lastDocument.CStr(), nullptr);
    else
        webkit_web_view_load_uri(view, host->lastDocument.CStr());
}

gboolean OnButtonPress(GtkWidget *, GdkEventButton *event, gpointer data) {
    VWebViewHost *host = static_cast<VWebViewHost *>(data);
    if (!Usable(host))
        return FALSE;
    return VUIWindow::NotePointerPress(host->parent, event) ? TRUE : FALSE;
}

// Dropped files, while the view does not take them itself: the drag never reaches the engine, and the drop's
// URI list goes to the host window.

bool OffersUriList(GdkDragContext *context) {
    GdkAtom uriList = gdk_atom_intern_static_string(kUriListTarget);
    for (GList *target = gdk_drag_context_list_targets(context); target; target = target->next) {
        if (GDK_POINTER_TO_ATOM(target->data) == uriList)
            return true;
    }
    return false;
}

bool InterceptsDrops(VWebViewHost *host) {
    return Usable(host) && !host->allowExternalDrop;
}

gboolean OnDragMotion(GtkWidget *, GdkDragContext *context, gint, gint, guint time, gpointer data) {
    if (!InterceptsDrops(static_cast<VWebViewHost *>(data)))
        return FALSE;
    gdk_drag_status(context, OffersUriList(context) ? GDK_ACTION_COPY : static_cast<GdkDragAction>(0), time);
    return TRUE;
}

void OnDragLeave(GtkWidget *widget, GdkDragContext *, guint, gpointer data) {
    if (InterceptsDrops(static_cast<VWebViewHost *>(data)))
        g_signal_stop_emission_by_name(widget, "drag-leave");
}

gboolean OnDragDrop(GtkWidget *widget, GdkDragContext *context, gint x, gint y, guint time, gpointer data) {
    VWebViewHost *host = static_cast<VWebViewHost *>(data);
    if (!InterceptsDrops(host))
        return FALSE;
    if (!OffersUriList(context)) {
        gtk_drag_finish(context, FALSE, FALSE, time);
        return TRUE;
    }
    host->dropPending = true;
    host->dropX = x + host->boundsX;
    host->dropY = y + host->boundsY;
    gtk_drag_get_data(widget, context, gdk_atom_intern_static_string(kUriListTarget), time);
    return TRUE;
}

void OnDragDataReceived(GtkWidget *widget, GdkDragContext *context, gint, gint, GtkSelectionData *selection,
                        guint, guint time, gpointer data) {
    VWebViewHost *host = static_cast<VWebViewHost *>(data);
    if (!host->dropPending)
        return;
    host->dropPending = false;
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    const guchar *bytes = gtk_selection_data_get_data(selection);
    gint length = gtk_selection_data_get_length(selection);
    bool ok = false;
    if (bytes && length > 0) {
        VStringA list(reinterpret_cast<const char *>(bytes), length);
        GdkModifierType state = static_cast<GdkModifierType>(0);
        gtk_get_current_event_state(&state);
        int32_t modifiers = (state & GDK_SHIFT_MASK ? kVUIModShift : 0) |
                            (state & GDK_CONTROL_MASK ? kVUIModCtrl : 0) |
                            (state & GDK_MOD1_MASK ? kVUIModAlt : 0);
        ok = VUIWindow::ForwardDrop(host->parent, host->dropX, host->dropY, modifiers, list.CStr()) > 0;
    }
    gtk_drag_finish(context, ok, FALSE, time);
}

// Placement inside the overlay: the stored bounds, or the whole overlay while no size was given.
gboolean OnChildPosition(GtkOverlay *overlay, GtkWidget *widget, GdkRectangle *allocation, gpointer data) {
    VWebViewHost *host = static_cast<VWebViewHost *>(data);
    if (widget != host->view)
        return FALSE;
    if (host->boundsWidth < 1 || host->boundsHeight < 1) {
        allocation->x = 0;
        allocation->y = 0;
        allocation->width = gtk_widget_get_allocated_width(GTK_WIDGET(overlay));
        allocation->height = gtk_widget_get_allocated_height(GTK_WIDGET(overlay));
        return TRUE;
    }
    allocation->x = host->boundsX;
    allocation->y = host->boundsY;
    allocation->width = host->boundsWidth;
    allocation->height = host->boundsHeight;
    return TRUE;
}

// Capture.

// A capture goes to the PNG file |path|, or, with an empty path, to the parent window's backdrop.
struct CaptureJob {
    VWebViewHost *host;
    int32_t generation;
    VStringA path;
    VWebViewCaptureDoneFn done;
    void *user;
};

void OnSnapshot(GObject *source, GAsyncResult *result, gpointer data) {
    CaptureJob *job = static_cast<CaptureJob *>(data);
    VWebViewHost *host = job->host;
    GError *error = nullptr;
    cairo_surface_t *surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (error) {
        VLogPrint(kVLogWarning, "VWebView", __FILE__, __LINE__, "snapshot failed: %s\n", error->message);
        g_error_free(error);
    }
    bool current = !host->closing && host->generation == job->generation;
    if (current) {
        bool ok = false;
        if (surface && job->path.IsEmpty())
            ok = VUIWindow::SetBackdrop(host->parent, surface);
        else if (surface)
            ok = cairo_surface_write_to_png(surface, job->path.CStr()) == CAIRO_STATUS_SUCCESS;
        if (job->done)
            job->done(ok, job->user);
    }
    if (surface)
        cairo_surface_destroy(surface);
    delete job;
    HostRelease(host);
}

// Teardown of the engine's view: handlers off first, so that nothing reaches the host record afterwards.
// The overlay may have been destroyed with its window already, which dropped the handler with it.
void DropView(VWebViewHost *host) {
    if (host->overlay && host->positionHandler &&
        g_signal_handler_is_connected(host->overlay, host->positionHandler))
        g_signal_handler_disconnect(host->overlay, host->positionHandler);
    host->positionHandler = 0;
    if (host->content) {
        g_signal_handlers_disconnect_by_data(host->content, host);
        webkit_user_content_manager_unregister_script_message_handler(host->content, "velora");
        g_object_unref(host->content);
        host->content = nullptr;
    }
    if (host->view) {
        g_signal_handlers_disconnect_by_data(host->view, host);
        gtk_widget_destroy(host->view);
        g_object_unref(host->view);
        host->view = nullptr;
    }
    if (host->overlay)
        g_object_unref(host->overlay);
    host->overlay = nullptr;
    host->parent = nullptr;
}

GtkWidget *ContainerFor(void *parentWindow) {
    if (void *overlay = VUIWindow::OverlayOf(parentWindow))
        return GTK_WIDGET(overlay);
    if (GTK_IS_OVERLAY(parentWindow))
        return GTK_WIDGET(parentWindow);
    return nullptr;
}

} // namespace

// Factory and seams.

void VWebViewInstallFactory() {
    VSetWebViewBackendFactory(VWebView::Make);
}

void VWebViewSetRuntimeMissingForTest(bool missing) {
    g_runtimeMissing.store(missing, std::memory_order_relaxed);
}

VWebViewBackend *VWebView::Make() {
    VWebView *view = new (std::nothrow) VWebView;
    if (view && !view->host) {
        delete view;
        return nullptr;
    }
    return view;
}

// The view.

VWebView::VWebView() : host(new (std::nothrow) VWebViewHost) {}

VWebView::~VWebView() {
    Close();
    if (host)
        HostRelease(host);
    host = nullptr;
}

void VWebView::SetCallbacks(const VWebViewCallbacks &callbacks) {
    if (host)
        host->callbacks = callbacks;
}

void VWebView::SetDevToolsEnabled(bool enabled) {
    if (host)
        host->devTools = enabled;
}

bool VWebView::SetAllowExternalDrop(bool allow) {
    if (!host)
        return false;
    host->allowExternalDrop = allow;
    return true;
}

bool VWebView::Create(void *parentWindow, const char *userDataFolder, const char *documentScript) {
    if (!host)
        return false;
    if (!parentWindow) {
        host->lastError = "null parent window";
        return false;
    }
    if (host->creating || host->view) {
        host->lastError = "already created";
        return false;
    }
    if (!RuntimeAvailable()) {
        host->lastError = "web view runtime not available";
        return false;
    }
    GtkWidget *container = ContainerFor(parentWindow);
    if (!container) {
        host->lastError = "null parent window";
        return false;
    }
    ++host->generation;
    host->closing = false;
    host->documentScript = documentScript ? documentScript : "";

    VStringA folder =
        userDataFolder && *userDataFolder ? VStringA(userDataFolder) : VWebViewDefaultUserDataFolder();
    if (folder.IsEmpty() || !VEnsureDir(folder.CStr())) {
        host->lastError = "user-data folder not available";
        return false;
    }
    VWebViewHoldUserDataLock(folder.CStr()); // a folder this process cannot lock is still usable

    if (host->poster) {
        VUiPosterReopen(host->poster);
    } else {
        host->poster = VUiPosterCreate();
        if (!host->poster) {
            host->lastError = "out of memory";
            return false;
        }
    }

    WebKitUserContentManager *content = webkit_user_content_manager_new();
    g_signal_connect(content, "script-message-received::velora", G_CALLBACK(OnScriptMessage), host);
    webkit_user_content_manager_register_script_message_handler(content, "velora");
    if (!host->documentScript.IsEmpty()) {
        WebKitUserScript *script =
            webkit_user_script_new(host->documentScript.CStr(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
    }
    // A gui test's driver script runs after the page's own scripts (only when a test started us so).
    VStringA testDriver = VWebViewTestDriverScript();
    if (!testDriver.IsEmpty()) {
        WebKitUserScript *script =
            webkit_user_script_new(testDriver.CStr(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
    }

    VStringA cacheFolder = VPathJoin(folder.CStr(), "cache");
    WebKitWebsiteDataManager *data = webkit_website_data_manager_new(
        "base-data-directory", folder.CStr(), "base-cache-directory", cacheFolder.CStr(), nullptr);
    WebKitWebContext *context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    GtkWidget *view = GTK_WIDGET(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    g_object_unref(context); // the view keeps its context
    g_object_ref_sink(view);

    WebKitSettings *settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
    webkit_settings_set_enable_developer_extras(settings, host->devTools);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, !testDriver.IsEmpty());

    g_signal_connect(view, "decide-policy", G_CALLBACK(OnDecidePolicy), host);
    g_signal_connect(view, "load-changed", G_CALLBACK(OnLoadChanged), host);
    g_signal_connect(view, "load-failed", G_CALLBACK(OnLoadFailed), host);
    g_signal_connect(view, "context-menu", G_CALLBACK(OnContextMenu), host);
    g_signal_connect(view, "create", G_CALLBACK(OnCreate), host);
    g_signal_connect(view, "button-press-event", G_CALLBACK(OnButtonPress), host);
    g_signal_connect(view, "motion-notify-event", G_CALLBACK(OnMotionNotify), host);
    g_signal_connect(view, "key-press-event", G_CALLBACK(OnKeyPress), host);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(OnWebProcessTerminated), host);
    g_signal_connect(view, "drag-motion", G_CALLBACK(OnDragMotion), host);
    g_signal_connect(view, "drag-leave", G_CALLBACK(OnDragLeave), host);
    g_signal_connect(view, "drag-drop", G_CALLBACK(OnDragDrop), host);
    g_signal_connect(view, "drag-data-received", G_CALLBACK(OnDragDataReceived), host);

    host->parent = GTK_WIDGET(parentWindow);
    host->overlay = GTK_WIDGET(g_object_ref(container));
    host->content = content;
    host->view = view;
    host->positionHandler =
        g_signal_connect(container, "get-child-position", G_CALLBACK(OnChildPosition), host);
    gtk_overlay_add_overlay(GTK_OVERLAY(container), view);
    gtk_widget_show(view);

    ReadyStep *step = new (std::nothrow) ReadyStep{host, host->generation};
    HostAddRef(host);
    host->creating = true;
    if (!step || !VUiPosterPost(host->poster, RunReadyStep, step)) {
        delete step;
        HostRelease(host);
        host->creating = false;
        DropView(host);
        host->lastError = "out of memory";
        return false;
    }
    return true;
}

void VWebView::Close() {
    if (!host)
        return;
    host->closing = true;
    ++host->generation;
    host->creating = false;
    // Functions already posted run now (stale ready steps see the closing flag); later posts fail.
    VUiPosterClose(host->poster);
    DropView(host);
    host->ready = false;
}

void VWebView::ExecuteScript(const char *script) {
    if (!Usable(host) || !script || !*script)
        return;
    webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(host->view), script, -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
}

void VWebView::Navigate(const char *url) {
    if (!Usable(host) || !url)
        return;
    if (!VWebViewIsOwnDocument(url, VWebViewEditorPagePath().CStr())) {
        host->lastError = "navigation refused";
        return;
    }
    host->lastDocument = url;
    host->lastIsHtml = false;
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(host->view), url);
}

void VWebView::NavigateToString(const char *html) {
    if (!Usable(host) || !html)
        return;
    host->lastDocument = html;
    host->lastIsHtml = true;
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(host->view), html, nullptr);
}

void VWebView::SetBounds(int x, int y, int width, int height) {
    if (!host)
        return;
    host->boundsX = x;
    host->boundsY = y;
    host->boundsWidth = width;
    host->boundsHeight = height;
    // The overlay places the view at the bounds when it allocates its children: a new allocation of the
    // overlay, not a new size request of the view (the view's request has no part in its placement, and a
    // size request queued while the overlay allocates would stay pending and swallow every later one).
    if (Usable(host) && host->overlay)
        gtk_widget_queue_allocate(host->overlay);
}

namespace {

// StartCapture starts a snapshot of the view's visible part for |path| (empty: the parent's backdrop).
bool StartCapture(VWebViewHost *host, const VStringA &path, VWebViewCaptureDoneFn done, void *user) {
    CaptureJob *job = new (std::nothrow) CaptureJob{host, host->generation, path, done, user};
    if (!job)
        return false;
    HostAddRef(host);
    webkit_web_view_get_snapshot(WEBKIT_WEB_VIEW(host->view), WEBKIT_SNAPSHOT_REGION_VISIBLE,
                                 WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr, OnSnapshot, job);
    return true;
}

} // namespace

bool VWebView::CapturePreview(const char *path, VWebViewCaptureDoneFn done, void *user) {
    if (!Usable(host) || !path || !*path)
        return false;
    return StartCapture(host, VStringA(path), done, user);
}

// The engine paints a view only while it is mapped, so a window shown over a fresh view shows its background
// until the view's first frame arrives; a snapshot is painted by the engine whether or not the view is shown.
bool VWebView::CaptureBackdrop(VWebViewCaptureDoneFn done, void *user) {
    if (!Usable(host) || !host->parent)
        return false;
    return StartCapture(host, VStringA(), done, user);
}

bool VWebView::PostToUiThread(VWebViewPostFn function, void *argument) {
    return host && VUiPosterPost(host->poster, function, argument);
}

VStringA VWebView::LastError() const {
    return host ? host->lastError : VStringA();
}

bool VWebView::RuntimeAvailable() const {
    return !g_runtimeMissing.load(std::memory_order_relaxed);
}

void *VWebView::Widget() const {
    return host ? host->view : nullptr;
}
