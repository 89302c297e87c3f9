// The web view in the host window on a display (virtual display with a window manager), driven through the
// web shell as the program drives it: the window stays hidden until the view is ready; a page loaded from a
// file URL calls a registered method through the bootstrap and gets the result and an event; no other
// document (a loopback http page, another file, a frame, a new window) ever reaches the bridge; developer
// extras follow "--devtools"; a capture shows the page; the page's win.drag and win.resize move and size
// the window under a real pointer (xdotool).
#include "velora/VeloraUI/UIWeb/VWebView.h"

#include <cairo.h>
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <string>
#include <vector>

#include "BridgeTestSupport.h"
#include "GuiTestSupport.h"
#include "velora/VeloraUI/UIWeb/VHostOps.h"
#include "velora/VeloraUI/UIWeb/VUIWindow.h"
#include "velora/VeloraUI/UIWeb/VWebShellWin.h"

namespace {

const char kTestPage[] = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><style>
html, body { margin: 0; height: 100%; background: #1e90ff; overflow: hidden; }
#block { position: absolute; left: 0; top: 0; width: 120px; height: 80px; background: #ff8000; }
#drag { position: absolute; left: 150px; top: 0; width: 200px; height: 40px; background: #404040; }
#grip { position: absolute; right: 0; bottom: 0; width: 50px; height: 50px; background: #00c000; }
</style></head><body><div id="block"></div><div id="drag"></div><div id="grip"></div><script>
velora.on('ping', function (d) { velora.invoke('test.event', { d: d }); });
velora.invoke('test.echo', { v: 'h\u00e9llo "q"' }).then(function (r) {
  return velora.invoke('test.report', { r: r });
});
document.getElementById('drag').addEventListener('mousedown', function () { velora.invoke('win.drag'); });
document.getElementById('grip').addEventListener('mousedown', function () {
  velora.invoke('win.resize', { edge: 'br' });
});
</script></body></html>)HTML";

// A page that must never reach the bridge: it calls through the bootstrap when it has one, else straight
// through the engine's message handler.
const char kEvilPage[] = R"HTML(<!doctype html><html><body><script>
var req = JSON.stringify({ t: 'req', id: 7, m: 'test.evil', a: {} });
if (window.velora) velora.invoke('test.evil', {});
else if (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.velora)
  window.webkit.messageHandlers.velora.postMessage(req);
</script></body></html>)HTML";

struct Calls {
    int echo = 0;
    int evil = 0;
    std::string report;
    std::string event;
};

void ViewEcho(const VBridgeArgs *args, VBridgeReply *reply, void *user) {
    ++static_cast<Calls *>(user)->echo;
    VBridgeReply::Resolve(*reply, bridgetest::ArgsJson(args).c_str());
    VBridgeReply::Release(reply);
}

void Report(const VBridgeArgs *args, VBridgeReply *reply, void *user) {
    static_cast<Calls *>(user)->report = bridgetest::ArgsJson(args);
    VBridgeReply::Resolve(*reply, "true");
    VBridgeReply::Release(reply);
}

void Event(const VBridgeArgs *args, VBridgeReply *reply, void *user) {
    static_cast<Calls *>(user)->event = bridgetest::ArgsJson(args);
    VBridgeReply::Resolve(*reply, "true");
    VBridgeReply::Release(reply);
}

void Evil(const VBridgeArgs *, VBridgeReply *reply, void *user) {
    ++static_cast<Calls *>(user)->evil;
    VBridgeReply::Resolve(*reply, "\"answered\"");
    VBridgeReply::Release(reply);
}

class TestHost : public VHostOps {
public:
    VUIWindow *window = nullptr;
    int moveResizeCalls = 0;
    void BeginMoveResize(int32_t edge) override {
        ++moveResizeCalls;
        window->BeginMoveResize(edge);
    }
    void Minimize() override { window->Minimize(); }
    void ToggleMaximize() override { window->ToggleMaximize(); }
    void Close() override {}
    void OnPageReady() override {}
    bool UsesNativeChrome() override { return false; }
};

class WebViewGui : public ::testing::Test {
protected:
    gui::TempFolder folder;
    VUIWindow window;
    VWebShellWin shell;
    VWebView *view = nullptr;
    TestHost host;
    Calls calls;
    bool ready = false;
    bool readyOk = false;
    bool mappedBeforeReady = true;
    std::string pagePath;

    static void OnReady(bool ok, void *user) {
        WebViewGui *self = static_cast<WebViewGui *>(user);
        GtkWidget *native = static_cast<GtkWidget *>(self->window.Hwnd());
        self->mappedBeforeReady = native && gtk_widget_get_mapped(native);
        self->readyOk = ok;
        self->ready = true;
        if (ok)
            self->window.Show();
    }

    void SetUp() override {
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
        ASSERT_FALSE(folder.path.empty());
        pagePath = folder.Write("index.html", kTestPage);
        VWebViewSetEditorPagePath(pagePath.c_str());
        ASSERT_TRUE(window.Create("web view test", 600, 400, kVUIWindowResizable | kVUIWindowCustomFrame));
        host.window = &window;
        view = new VWebView;
        ASSERT_TRUE(VWebShellWin::Create(&shell, view));
        VWebShellWin::RegisterBuiltins(&shell, &host, 0);
        VWebShellWin::RegisterMethod(&shell, "test.echo", ViewEcho, &calls);
        VWebShellWin::RegisterMethod(&shell, "test.report", Report, &calls);
        VWebShellWin::RegisterMethod(&shell, "test.event", Event, &calls);
        VWebShellWin::RegisterMethod(&shell, "test.evil", Evil, &calls);
        VWebShellWin::SetReadyCallback(&shell, OnReady, this);
        VWebShellWin::SetAllowExternalDrop(&shell, false);
    }

    void TearDown() override {
        VWebShellWin::Destroy(&shell);
        window.Destroy();
        VWebViewSetEditorPagePath(nullptr);
    }

    // Start attaches the view, waits for it to be ready, loads the test page and waits for its report.
    void Start() {
        ASSERT_TRUE(VWebShellWin::Attach(&shell, window.Hwnd())) << VWebShellWin::LastError(&shell).CStr();
        EXPECT_FALSE(ready) << "ready is reported from the main loop, never from inside Create";
        ASSERT_TRUE(gui::PumpUntil([&] { return ready; }));
        ASSERT_TRUE(readyOk);
        EXPECT_FALSE(mappedBeforeReady) << "the window stays hidden until the view is ready";
        GtkWidget *native = static_cast<GtkWidget *>(window.Hwnd());
        ASSERT_TRUE(gui::PumpUntil([&] { return gtk_widget_get_mapped(native); }));
        bool navigated = false;
        ASSERT_TRUE(VWebShellWin::LoadPageOnce(&shell, true, &navigated, pagePath.c_str(), nullptr));
        ASSERT_TRUE(gui::PumpUntil([&] { return !calls.report.empty(); })) << "the page never reported";
    }

    void PlaceWindow(int x, int y, int width, int height) {
        VUIPlacement wanted;
        wanted.x = x;
        wanted.y = y;
        wanted.width = width;
        wanted.height = height;
        window.SetPlacement(wanted);
        GtkWidget *native = static_cast<GtkWidget *>(window.Hwnd());
        int gx = 0, gy = 0, gw = 0, gh = 0;
        ASSERT_TRUE(gui::PumpUntil([&] {
            return gui::XGeometry(native, &gx, &gy, &gw, &gh) && gx == x && gy == y && gw == width &&
                   gh == height;
        })) << gx
            << "," << gy << " " << gw << "x" << gh;
        gui::Pump(300);
    }
};

uint32_t PixelAt(cairo_surface_t *image, int x, int y) {
    const unsigned char *data = cairo_image_surface_get_data(image);
    int stride = cairo_image_surface_get_stride(image);
    uint32_t argb = *reinterpret_cast<const uint32_t *>(data + y * stride + x * 4);
    return argb & 0xFFFFFF;
}

TEST_F(WebViewGui, PageCallsThroughTheBootstrapAndCapturesAsPng) {
    VWebShellWin::SetDevToolsEnabled(&shell, true);
    Start();
    EXPECT_EQ(calls.echo, 1);
    EXPECT_EQ(calls.report, "{\"r\":{\"v\":\"h\xC3\xA9llo \\\"q\\\"\"}}")
        << "the result came back to the page";
    EXPECT_TRUE(VWebShellWin::IsTrusted(&shell));

    VWebShellWin::Emit(&shell, "ping", "{\"n\":5,\"s\":\"\\u2028\"}");
    ASSERT_TRUE(gui::PumpUntil([&] { return !calls.event.empty(); })) << "the event never reached the page";
    EXPECT_EQ(calls.event, "{\"d\":{\"n\":5,\"s\":\"\xE2\x80\xA8\"}}");

    WebKitWebView *engine = WEBKIT_WEB_VIEW(view->Widget());
    ASSERT_NE(engine, nullptr);
    EXPECT_TRUE(webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(engine)));

    // Capture: the orange block at the top left, the blue page elsewhere.
    gui::Pump(300);
    std::string png = folder.path + "/capture.png";
    struct Done {
        bool called = false;
        bool ok = false;
    } done;
    ASSERT_TRUE(VWebShellWin::CapturePreview(
        &shell, png.c_str(),
        [](bool ok, void *user) {
            static_cast<Done *>(user)->called = true;
            static_cast<Done *>(user)->ok = ok;
        },
        &done));
    ASSERT_TRUE(gui::PumpUntil([&] { return done.called; }));
    ASSERT_TRUE(done.ok);
    cairo_surface_t *image = cairo_image_surface_create_from_png(png.c_str());
    ASSERT_EQ(cairo_surface_status(image), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(cairo_image_surface_get_width(image), 600);
    EXPECT_EQ(cairo_image_surface_get_height(image), 400);
    int orange = 0;
    int blue = 0;
    for (int y = 10; y < 70; y += 10) {
        for (int x = 10; x < 110; x += 10)
            orange += PixelAt(image, x, y) == 0xFF8000;
    }
    for (int y = 150; y < 300; y += 10) {
        for (int x = 150; x < 450; x += 10)
            blue += PixelAt(image, x, y) == 0x1E90FF;
    }
    EXPECT_EQ(orange, 60) << "the block's pixels";
    EXPECT_EQ(blue, 450) << "the page's pixels";
    cairo_surface_destroy(image);
}

TEST_F(WebViewGui, NoOtherDocumentReachesTheBridge) {
    Start();
    WebKitWebView *engine = WEBKIT_WEB_VIEW(view->Widget());
    EXPECT_FALSE(webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(engine)))
        << "developer extras only with --devtools";

    gui::TempFolder served;
    served.Write("evil.html", kEvilPage);
    std::string otherFile = folder.Write("other.html", kEvilPage);
    gui::LoopbackServer server;
    ASSERT_TRUE(server.Start(served.path));
    std::string evilUrl = "http://127.0.0.1:" + std::to_string(server.port) + "/evil.html";
    // The server answers when asked directly, so a refused page is the view's doing.
    std::string direct = gui::Run("python3 -c \"import urllib.request,sys; "
                                  "print(urllib.request.urlopen(sys.argv[1]).status)\" " +
                                  evilUrl);
    EXPECT_EQ(direct, "200\n");

    // The host asked to navigate, the page's own location change, a frame, a new window, a dropped file.
    VWebShellWin::Navigate(&shell, evilUrl.c_str());
    EXPECT_STREQ(VWebShellWin::LastError(&shell).CStr(), "navigation refused");
    view->Navigate(evilUrl.c_str());
    EXPECT_STREQ(view->LastError().CStr(), "navigation refused");
    std::string frame = "var f = document.createElement('iframe'); f.src = '" + evilUrl +
                        "'; document.body.appendChild(f); window.open('" + evilUrl + "');";
    VWebShellWin::PostScript(&shell, frame.c_str());
    gui::Pump(1500);
    VWebShellWin::PostScript(&shell, ("location.href = '" + evilUrl + "';").c_str());
    gui::Pump(1500);
    VWebShellWin::PostScript(&shell, ("location.href = 'file://" + otherFile + "';").c_str());
    gui::Pump(1500);

    EXPECT_EQ(calls.evil, 0) << "a foreign document reached a bridge method";
    EXPECT_EQ(server.Requests(), "/evil.html\n") << "only the direct request reached the server";
    EXPECT_TRUE(VWebShellWin::IsTrusted(&shell));
    const char *shown = webkit_web_view_get_uri(engine);
    std::string uri = shown ? shown : "";
    EXPECT_TRUE(VWebViewIsOwnDocument(uri.c_str(), pagePath.c_str())) << uri;

    // The editor page itself still gets answers.
    int before = calls.echo;
    VWebShellWin::PostScript(&shell, "velora.invoke('test.echo', { again: 1 });");
    ASSERT_TRUE(gui::PumpUntil([&] { return calls.echo == before + 1; }));
}

// Settle gives a slow window manager more motion at the final point before the release (a move or size that
// started late then still ends where the pointer is).
void Settle(const std::string &x, const std::string &y) {
    for (int i = 0; i < 3; ++i) {
        gui::Pump(300);
        gui::Run("xdotool mousemove_relative --sync 1 0 mousemove --sync " + x + " " + y);
    }
    gui::Pump(300);
}

TEST_F(WebViewGui, PageDragAndResizeMoveAndSizeTheWindow) {
    Start();
    PlaceWindow(100, 100, 600, 400);
    GtkWidget *native = static_cast<GtkWidget *>(window.Hwnd());

    // Press on the page's drag area (x 150..350, y 0..40), move the pointer, release.
    gui::Run("xdotool mousemove --sync 350 120 mousedown 1");
    ASSERT_TRUE(gui::PumpUntil([&] { return host.moveResizeCalls == 1; })) << "win.drag never arrived";
    gui::Pump(500);
    gui::Run("xdotool mousemove --sync 380 150");
    gui::Pump(200);
    gui::Run("xdotool mousemove --sync 470 200");
    gui::Pump(200);
    gui::Run("xdotool mousemove --sync 500 220");
    Settle("500", "220");
    gui::Run("xdotool mouseup 1");
    int x = 0, y = 0, w = 0, h = 0;
    EXPECT_TRUE(gui::PumpUntil([&] {
        return gui::XGeometry(native, &x, &y, &w, &h) && x == 250 && y == 200;
    })) << "moved to "
        << x << "," << y;
    EXPECT_EQ(w, 600);
    EXPECT_EQ(h, 400);
    gui::Pump(300);

    // Press on the grip at the bottom right, drag it 100 right and 80 down.
    int gx = x + 600 - 25;
    int gy = y + 400 - 25;
    gui::Run("xdotool mousemove --sync " + std::to_string(gx) + " " + std::to_string(gy) + " mousedown 1");
    ASSERT_TRUE(gui::PumpUntil([&] { return host.moveResizeCalls == 2; })) << "win.resize never arrived";
    gui::Pump(500);
    gui::Run("xdotool mousemove --sync " + std::to_string(gx + 40) + " " + std::to_string(gy + 30));
    gui::Pump(200);
    gui::Run("xdotool mousemove --sync " + std::to_string(gx + 100) + " " + std::to_string(gy + 80));
    Settle(std::to_string(gx + 100), std::to_string(gy + 80));
    gui::Run("xdotool mouseup 1");
    int32_t cw = 0;
    int32_t ch = 0;
    EXPECT_TRUE(gui::PumpUntil([&] {
        window.ClientSize(&cw, &ch);
        return cw == 700 && ch == 480;
    })) << "sized to "
        << cw << " x " << ch;
    EXPECT_TRUE(gui::XGeometry(native, &x, &y, &w, &h));
    EXPECT_EQ(x, 250) << "a resize by the bottom-right corner keeps the position";
    EXPECT_EQ(y, 200);
    gui::Pump(300);

    // The frame-less window's own border: a press 2 pixels inside the right edge sizes the window without the
    // page taking part.
    int ex = x + cw - 2;
    int ey = y + ch / 2;
    gui::Run("xdotool mousemove --sync " + std::to_string(ex) + " " + std::to_string(ey) + " mousedown 1");
    gui::Pump(500);
    gui::Run("xdotool mousemove --sync " + std::to_string(ex + 30) + " " + std::to_string(ey));
    gui::Pump(200);
    gui::Run("xdotool mousemove --sync " + std::to_string(ex + 60) + " " + std::to_string(ey));
    Settle(std::to_string(ex + 60), std::to_string(ey));
    gui::Run("xdotool mouseup 1");
    EXPECT_TRUE(gui::PumpUntil([&] {
        window.ClientSize(&cw, &ch);
        return cw == 760 && ch == 480;
    })) << "sized to "
        << cw << " x " << ch;
    EXPECT_EQ(host.moveResizeCalls, 2) << "the border press never reached the page's methods";
}

// The URIs the drag source below offers, as a file manager would.
std::vector<std::string> g_offeredUris;

void OfferUris(GtkWidget *, GdkDragContext *, GtkSelectionData *data, guint, guint, gpointer) {
    std::vector<gchar *> uris;
    for (const std::string &uri : g_offeredUris)
        uris.push_back(const_cast<gchar *>(uri.c_str()));
    uris.push_back(nullptr);
    gtk_selection_data_set_uris(data, uris.data());
}

// DragWatch follows the drag source below: whether it saw the press, the drag it began last (one reference
// held, so its state can be read after it ended) and how that drag ended.
struct DragWatch {
    bool pressed = false;
    GdkDragContext *drag = nullptr;
    bool ended = false;
    int failure = -1; // the GtkDragResult of a drag that failed
};

DragWatch g_watch;

// ForgetDrag lets go of the drag the source began last.
void ForgetDrag() {
    if (g_watch.drag)
        g_object_unref(g_watch.drag);
    g_watch.drag = nullptr;
    g_watch.ended = false;
    g_watch.failure = -1;
}

gboolean NoteSourcePress(GtkWidget *, GdkEventButton *event, gpointer) {
    if (event->type == GDK_BUTTON_PRESS && event->button == 1)
        g_watch.pressed = true;
    return FALSE;
}

void NoteDragBegin(GtkWidget *, GdkDragContext *context, gpointer) {
    ForgetDrag();
    g_watch.drag = GDK_DRAG_CONTEXT(g_object_ref(context));
}

void NoteDragEnd(GtkWidget *, GdkDragContext *context, gpointer) {
    if (context == g_watch.drag)
        g_watch.ended = true;
}

gboolean NoteDragFailed(GtkWidget *, GdkDragContext *context, GtkDragResult result, gpointer) {
    if (context == g_watch.drag)
        g_watch.failure = result;
    return FALSE;
}

// MovePointer moves the pointer to (x, y) and returns once the display has it there.
void MovePointer(int x, int y) {
    gui::Run("xdotool mousemove --sync " + std::to_string(x) + " " + std::to_string(y));
}

// kDragWaitMs bounds each wait of one drag gesture (for the press, the drag's start and the window's
// acceptance) before the gesture is given up and tried again.
constexpr int kDragWaitMs = 20000;

// The web view's middle, where the drags below end: the host window is placed at (100, 100), 600 x 400.
constexpr int kDropX = 400;
constexpr int kDropY = 300;

// DragFrom presses at (|sx|, |sy|) on the drag source, waits until the source saw the press, moves in small
// steps inside the source until the drag has begun (a drag begins at the first motion past the threshold that
// the source handles after the press; on a busy machine that comes late, and a pointer already over the web
// view then would start the drag there), moves it to the web view's middle and releases. With
// |untilAccepted| it releases only once the window said it takes the drop (a release before the window's
// answer to the motion, which comes late on a busy machine, cancels the drag), small moves asking again
// meanwhile. It returns why the gesture failed, empty when it was released as wanted; a drag not accepted is
// released unaccepted, which cancels it without a drop.
std::string DragFrom(int sx, int sy, bool untilAccepted) {
    // The drag before this one has ended at its source: a drop or a cancel still being finished would meet
    // the new press.
    if (g_watch.drag && !g_watch.ended && !gui::PumpUntil([] { return g_watch.ended; }, kDragWaitMs))
        return "the previous drag never ended";
    ForgetDrag();
    g_watch.pressed = false;
    MovePointer(sx, sy);
    gui::Run("xdotool mousedown 1");
    std::string failed;
    if (!gui::PumpUntil([] { return g_watch.pressed; }, kDragWaitMs))
        failed = "the source never saw the press";
    int step = 0;
    if (failed.empty() && !gui::PumpUntil(
                              [&] {
                                  if (g_watch.drag)
                                      return true;
                                  step = step % 6 + 1;
                                  MovePointer(sx - 12 * step, sy + 6 * step);
                                  gui::Pump(100);
                                  return false;
                              },
                              kDragWaitMs))
        failed = "the drag never began";
    if (failed.empty()) {
        const int path[][2] = {{sx - 150, sy + 30}, {550, 280}, {kDropX, kDropY}};
        for (const auto &point : path) {
            MovePointer(point[0], point[1]);
            gui::Pump(100);
        }
    }
    int nudge = 0;
    if (failed.empty() && untilAccepted &&
        !gui::PumpUntil(
            [&] {
                if (g_watch.ended || gdk_drag_context_get_selected_action(g_watch.drag) != 0)
                    return true;
                nudge ^= 1;
                MovePointer(kDropX + nudge, kDropY);
                gui::Pump(100);
                return false;
            },
            kDragWaitMs))
        failed = "the window never accepted the drag";
    if (failed.empty() && g_watch.ended)
        failed = "the drag ended before the release (result " + std::to_string(g_watch.failure) + ")";
    gui::Run("xdotool mouseup 1");
    return failed;
}

// DragUntilAccepted repeats the whole gesture (at most three times) until the window accepts the drop, and
// returns why each failed try failed (empty once one was accepted).
std::string DragUntilAccepted(int sx, int sy) {
    std::string failures;
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::string failed = DragFrom(sx, sy, true);
        if (failed.empty())
            return "";
        failures += (failures.empty() ? "" : "; ") + failed;
    }
    return failures;
}

// AnnouncesDrops answers whether |window| tells the other programs on the display that it takes drops (the
// property the drag protocol's sources look for).
bool AnnouncesDrops(GtkWidget *window) {
    std::string out = gui::Run("xprop -id " + std::to_string(gui::XWindowId(window)) + " XdndAware");
    return out.find("XdndAware(ATOM)") != std::string::npos;
}

// GtkKnowsPlacement answers whether GTK's own record of a top-level window's position, with which it turns a
// drop's screen point into the window's, is where the display has the window now.
bool GtkKnowsPlacement(GtkWidget *window) {
    GdkWindow *gdk = gtk_widget_get_window(window);
    int recordedX = 0, recordedY = 0, x = 0, y = 0;
    gdk_window_get_position(gdk, &recordedX, &recordedY);
    gdk_window_get_origin(gdk, &x, &y);
    return recordedX == x && recordedY == y;
}

TEST_F(WebViewGui, DroppedFilesGoToTheHostWindowNotThePage) {
    std::string evilFile = folder.Write("dropped.html", kEvilPage);
    g_offeredUris = {"file:///tmp/dropped%20one.txt", "file://" + evilFile};
    Start();
    PlaceWindow(100, 100, 600, 400);
    GtkWidget *native = static_cast<GtkWidget *>(window.Hwnd());
    ASSERT_TRUE(gui::PumpUntil([&] { return GtkKnowsPlacement(native); }))
        << "GTK never saw the window placed";
    ASSERT_TRUE(gui::PumpUntil([&] { return AnnouncesDrops(native); })) << "the window never took drops";

    GtkWidget *source = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWidget *box = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(source), box);
    gtk_window_set_default_size(GTK_WINDOW(source), 200, 200);
    static const GtkTargetEntry kTargets[] = {{const_cast<gchar *>("text/uri-list"), 0, 0}};
    gtk_drag_source_set(box, GDK_BUTTON1_MASK, kTargets, 1, GDK_ACTION_COPY);
    g_signal_connect(box, "drag-data-get", G_CALLBACK(OfferUris), nullptr);
    g_signal_connect(box, "button-press-event", G_CALLBACK(NoteSourcePress), nullptr);
    g_signal_connect(box, "drag-begin", G_CALLBACK(NoteDragBegin), nullptr);
    g_signal_connect(box, "drag-end", G_CALLBACK(NoteDragEnd), nullptr);
    g_signal_connect(box, "drag-failed", G_CALLBACK(NoteDragFailed), nullptr);
    gtk_widget_show_all(source);
    gtk_window_move(GTK_WINDOW(source), 800, 100);
    int sx = 0, sy = 0, sw = 0, sh = 0;
    ASSERT_TRUE(gui::PumpUntil([&] {
        return gtk_widget_get_mapped(box) && gui::XGeometry(source, &sx, &sy, &sw, &sh) && sx >= 750 &&
               sw > 50 && GtkKnowsPlacement(source);
    })) << sx
        << "," << sy << " " << sw << "x" << sh;
    VUIEvent event;
    while (window.PollEvent(&event)) {
    }

    std::string failed = DragUntilAccepted(sx + sw / 2, sy + sh / 2);
    EXPECT_TRUE(failed.empty()) << "the window never accepted the drop: " << failed;

    std::vector<VUIEvent> drops;
    EXPECT_TRUE(gui::PumpUntil([&] {
        while (window.PollEvent(&event)) {
            if (event.type == kVUIEventFileDrop)
                drops.push_back(event);
        }
        return drops.size() >= 2;
    })) << "the drop never reached the host window";
    ASSERT_EQ(drops.size(), 2u);
    EXPECT_STREQ(drops[0].text.CStr(), "/tmp/dropped one.txt");
    EXPECT_EQ(std::string(drops[1].text.CStr()), evilFile);
    EXPECT_EQ(drops[0].width, 2);
    EXPECT_EQ(drops[0].button, 0);
    EXPECT_EQ(drops[1].button, 1);
    EXPECT_NEAR(drops[0].x, 300, 3) << "the drop point is in the window's client coordinates";
    EXPECT_NEAR(drops[0].y, 200, 3);

    // With external drops on, the engine takes the drop; a dropped page still never becomes the document.
    VWebShellWin::SetAllowExternalDrop(&shell, true);
    g_offeredUris = {"file://" + evilFile};
    failed = DragFrom(sx + sw / 2, sy + sh / 2, false);
    EXPECT_TRUE(failed.empty()) << failed;
    gui::PumpUntil([] { return g_watch.ended; }, kDragWaitMs);
    gui::Pump(2000);
    while (window.PollEvent(&event))
        EXPECT_NE(event.type, kVUIEventFileDrop);
    const char *shown = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(view->Widget()));
    EXPECT_TRUE(VWebViewIsOwnDocument(shown ? shown : "", pagePath.c_str())) << (shown ? shown : "");
    EXPECT_EQ(calls.evil, 0);
    ForgetDrag();
    gtk_widget_destroy(source);
}

struct ReadyCount {
    int ok = 0;
    int failed = 0;
    int captures = 0;
};

TEST(WebViewLifeGui, StaleReadyStepsAndCapturesAfterCloseAreIgnored) {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    VUIWindow window;
    ASSERT_TRUE(window.Create("life test", 300, 200, kVUIWindowResizable));
    ReadyCount count;
    VWebViewCallbacks callbacks;
    callbacks.ready = [](bool ok, void *user) {
        ++(ok ? static_cast<ReadyCount *>(user)->ok : static_cast<ReadyCount *>(user)->failed);
    };
    callbacks.user = &count;
    VWebView view;
    view.SetCallbacks(callbacks);

    // Closed before its ready step ran: the step is dropped, posting fails.
    ASSERT_TRUE(view.Create(window.Hwnd(), nullptr, "window.x = 1;")) << view.LastError().CStr();
    EXPECT_FALSE(view.Create(window.Hwnd(), nullptr, nullptr));
    EXPECT_STREQ(view.LastError().CStr(), "already created");
    view.Close();
    int posted = 0;
    EXPECT_FALSE(view.PostToUiThread([](void *n) { ++*static_cast<int *>(n); }, &posted));
    gui::Pump(300);
    EXPECT_EQ(count.ok + count.failed, 0);
    EXPECT_EQ(view.Widget(), nullptr);

    // A new generation becomes ready once; a capture started before Close never reports.
    ASSERT_TRUE(view.Create(window.Hwnd(), nullptr, nullptr));
    ASSERT_TRUE(gui::PumpUntil([&] { return count.ok == 1; }));
    ASSERT_TRUE(view.PostToUiThread([](void *n) { ++*static_cast<int *>(n); }, &posted));
    ASSERT_TRUE(gui::PumpUntil([&] { return posted == 1; }));
    window.Show();
    view.NavigateToString("<body style='background:#123456'>inline</body>");
    gui::Pump(500);
    gui::TempFolder folder;
    std::string png = folder.path + "/late.png";
    ASSERT_TRUE(view.CapturePreview(
        png.c_str(), [](bool, void *user) { ++static_cast<ReadyCount *>(user)->captures; }, &count));
    view.Close();
    gui::Pump(1000);
    EXPECT_EQ(count.captures, 0);
    EXPECT_EQ(count.ok, 1);
    EXPECT_EQ(count.failed, 0);
}

// CountGlibComplaint counts the warnings and criticals GLib's object system logs (a handler disconnected
// twice, a signal on a dead object).
void CountGlibComplaint(const gchar *, GLogLevelFlags, const gchar *message, gpointer user) {
    ++*static_cast<int *>(user);
    ADD_FAILURE() << message;
}

TEST(WebViewLifeGui, ViewClosedAfterItsWindowIsGoneTearsDownQuietly) {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    int complaints = 0;
    guint handler = g_log_set_handler("GLib-GObject",
                                      static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL),
                                      CountGlibComplaint, &complaints);
    VUIWindow *window = new VUIWindow;
    ASSERT_TRUE(window->Create("teardown test", 300, 200, kVUIWindowResizable));
    ReadyCount count;
    VWebViewCallbacks callbacks;
    callbacks.ready = [](bool ok, void *user) {
        ++(ok ? static_cast<ReadyCount *>(user)->ok : static_cast<ReadyCount *>(user)->failed);
    };
    callbacks.user = &count;
    VWebView *view = new VWebView;
    view->SetCallbacks(callbacks);
    ASSERT_TRUE(view->Create(window->Hwnd(), nullptr, nullptr)) << view->LastError().CStr();
    ASSERT_TRUE(gui::PumpUntil([&] { return count.ok == 1; }));
    window->Show();
    view->NavigateToString("<body>inline</body>");
    gui::Pump(300);

    // The window (and with it the overlay the view sits in) goes first; the view is closed afterwards.
    delete window;
    gui::Pump(200);
    view->Close();
    delete view;
    gui::Pump(200);
    g_log_remove_handler("GLib-GObject", handler);
    EXPECT_EQ(complaints, 0);
}

} // namespace
