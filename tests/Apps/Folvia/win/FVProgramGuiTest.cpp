// The program under a virtual display with a window manager (tools/run-gui-tests.sh): a copy of the program
// beside a small test page that reports to a loopback HTTP server (an image request per report) and takes
// commands from a script the test writes there. Window state is read from the X server (xwininfo, xdotool),
// not from the program; the screenshot is compared with an X capture of the window (imagemagick).
#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "Apps/Folvia/win/FVMainLoop.h"
#include "Apps/Folvia/win/FVProgram.h"
#include "ProgramTestSupport.h"
#include "velora/VeloraUI/UIWeb/GuiTestSupport.h"

namespace {

// The page: reports "loaded" once the bridge answered its first call, "ready" after win.ready (when the
// page was made to call it), its size after each resize ("size:WxH") and every folvia.filesDropped event; it
// loads cmd.js from the server every 300 ms and runs each new command once.
const char kPage[] = R"HTML(<!doctype html><html><head><meta charset="utf-8"></head>
<body style="margin:0;background:#1e6091;color:#fff;font:20px sans-serif">
<div style="position:absolute;left:40px;top:40px;width:300px;height:200px;background:#f4a259"></div>
<p style="position:absolute;left:40px;top:260px">test page</p>
<script>
var PORT = @PORT@, READY = @READY@, DELAY = @DELAY@, last = 0, n = 0;
function report(s) { var i = new Image(); i.src = 'http://127.0.0.1:' + PORT + '/r?' + encodeURIComponent(s); }
window.__cmd = function (id, run) { if (id > last) { last = id; run(); } };
setInterval(function () {
  var s = document.createElement('script');
  s.src = 'http://127.0.0.1:' + PORT + '/cmd.js?' + (++n);
  s.onload = s.onerror = function () { s.remove(); };
  document.head.appendChild(s);
}, 300);
velora.on('folvia.filesDropped', function (d) { report('dropped:' + JSON.stringify(d.paths)); });
addEventListener('resize', function () { report('size:' + innerWidth + 'x' + innerHeight); });
velora.invoke('folvia.state').catch(function () {}).then(function () {
  report('loaded');
  // win.ready once the page has been drawn (two animation frames), after DELAY.
  if (READY) setTimeout(function () { requestAnimationFrame(function () { requestAnimationFrame(function () {
    velora.invoke('win.ready').then(function () { report('ready'); }); }); }); }, DELAY);
});
</script></body></html>
)HTML";

class FVProgramGui : public testing::Test {
protected:
    program::Home home;
    gui::LoopbackServer server;
    std::string app;
    std::string serverRoot;
    std::vector<pid_t> running;
    int commandId = 0;

    void SetUp() override {
        ASSERT_FALSE(home.root.empty());
        app = home.root + "/app";
        serverRoot = home.root + "/server";
        mkdir(app.c_str(), 0700);
        mkdir((app + "/web").c_str(), 0700);
        mkdir(serverRoot.c_str(), 0700);
        std::string copy = "cp '" FOLVIA_PROGRAM "' '" + app + "/folvia'";
        ASSERT_EQ(system(copy.c_str()), 0);
        Command("");
        // Reports are requests for "r": answered 200, so the server logs each once.
        std::ofstream(serverRoot + "/r") << "";
        ASSERT_TRUE(server.Start(serverRoot));
        WritePage(true);
    }
    void TearDown() override {
        for (pid_t pid : running) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }

    // WritePage writes the page; it calls win.ready |delayMs| after it loaded when |callsReady|.
    void WritePage(bool callsReady, int delayMs = 1000) {
        std::string page = kPage;
        page.replace(page.find("@PORT@"), 6, std::to_string(server.port));
        page.replace(page.find("@READY@"), 7, callsReady ? "1" : "0");
        page.replace(page.find("@DELAY@"), 7, std::to_string(delayMs));
        std::ofstream(app + "/web/index.html") << page;
    }

    // Command makes the page run |script| once (an empty script clears the command).
    void Command(const std::string &script) {
        std::string text = script.empty() ? std::string()
                                          : "window.__cmd && window.__cmd(" + std::to_string(++commandId) +
                                                ", function () { " + script + " });\n";
        std::ofstream(serverRoot + "/cmd.js") << text;
    }

    // Launch starts the program with |arguments|, in the home's environment plus |extra| variables.
    pid_t Launch(const std::vector<std::string> &arguments, const std::vector<std::string> &extra = {}) {
        std::vector<std::string> variables = home.Variables();
        variables.insert(variables.end(), extra.begin(), extra.end());
        pid_t pid = program::Start(app + "/folvia", arguments, variables, {}, home.root);
        if (pid > 0)
            running.push_back(pid);
        return pid;
    }

    int Finish(pid_t pid) {
        int code = program::ExitCode(pid, 30);
        running.erase(std::remove(running.begin(), running.end(), pid), running.end());
        return code;
    }

    // Reports returns the decoded reports the page made so far.
    std::vector<std::string> Reports() {
        std::vector<std::string> out;
        std::string log = server.Requests();
        size_t at = 0;
        while ((at = log.find("/r?", at)) != std::string::npos) {
            size_t end = log.find('\n', at);
            std::string encoded = log.substr(at + 3, end - at - 3);
            char *decoded = g_uri_unescape_string(encoded.c_str(), nullptr);
            out.push_back(decoded ? decoded : "");
            g_free(decoded);
            at = end;
        }
        return out;
    }

    int CountReports(const std::string &report) {
        int count = 0;
        for (const std::string &r : Reports())
            count += r == report;
        return count;
    }

    bool WaitForReports(const std::string &report, int count) {
        return gui::PumpUntil([&] { return CountReports(report) >= count; });
    }

    // WindowId finds the program's window by its title.
    std::string WindowId() {
        std::string id;
        gui::PumpUntil([&] {
            std::string out = gui::Run("xdotool search --name 'Penmora' 2>/dev/null");
            id = out.substr(0, out.find('\n'));
            return !id.empty();
        });
        return id;
    }

    // WaitForSize waits until the page has reported the size |width| x |height| more often than the |before|
    // times CountSizes counted before a change: the program has then handled the window's configuration up to
    // that change and resized its view.
    bool WaitForSize(int width, int height, int before) {
        return gui::PumpUntil([&] { return CountSizes(width, height) >= before + 1; });
    }
    int CountSizes(int width, int height) {
        return CountReports("size:" + std::to_string(width) + "x" + std::to_string(height));
    }

    // ScreenSize reads the virtual display's size.
    bool ScreenSize(int *width, int *height) {
        return sscanf(gui::Run("xdotool getdisplaygeometry").c_str(), "%d %d", width, height) == 2;
    }

    bool WaitForViewable(const std::string &id, int milliseconds = gui::kGuiWaitMs) {
        return gui::PumpUntil([&] { return MapState(id) == "IsViewable"; }, milliseconds);
    }

    std::string MapState(const std::string &id) {
        std::string info = gui::Run("xwininfo -id " + id + " 2>/dev/null");
        size_t at = info.find("Map State: ");
        return at == std::string::npos ? "" : info.substr(at + 11, info.find('\n', at) - at - 11);
    }

    bool Geometry(const std::string &id, int *x, int *y, int *width, int *height) {
        std::string out = gui::Run("xdotool getwindowgeometry --shell " + id + " 2>/dev/null");
        int fields = 0;
        size_t at = 0;
        while (at < out.size()) {
            size_t end = out.find('\n', at);
            if (end == std::string::npos)
                end = out.size();
            std::string line = out.substr(at, end - at);
            at = end + 1;
            size_t eq = line.find('=');
            if (eq == std::string::npos)
                continue;
            std::string key = line.substr(0, eq);
            int value = atoi(line.c_str() + eq + 1);
            int *target = key == "X" ? x : key == "Y" ? y : key == "WIDTH" ? width : key == "HEIGHT" ? height : nullptr;
            if (target) {
                *target = value;
                ++fields;
            }
        }
        return fields == 4;
    }

    // PixelAt returns the colour ("srgb(r,g,b)") of the window |id| at its point (|x|, |y|), from an X
    // capture of the window.
    std::string PixelAt(const std::string &id, int x, int y) {
        std::string capture = home.root + "/pixel.png";
        int status = 0;
        gui::Run("import -window " + id + " '" + capture + "' 2>/dev/null", &status);
        if (status != 0)
            return "";
        return gui::Run("convert '" + capture + "' -format '%[pixel:p{" + std::to_string(x) + "," +
                        std::to_string(y) + "}]' info: 2>/dev/null");
    }
};

TEST_F(FVProgramGui, HiddenUntilWinReadyAndShownAfterFourSecondsWithoutIt) {
    // The page calls win.ready only when the test says so, and the rule that shows the window without it is
    // set to an hour: the window is hidden until win.ready however long the page took to load.
    WritePage(false);
    pid_t pid =
        Launch({}, {std::string(kFVShowAfterTestVariable) + "=" + std::to_string(kFVShowAfterTestMaxMs)});
    ASSERT_TRUE(WaitForReports("loaded", 1)) << "the page never loaded";
    std::string id = WindowId();
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(MapState(id), "IsUnMapped") << "shown before the page called win.ready";
    Command("velora.invoke('win.ready').then(function () { report('ready'); });");
    ASSERT_TRUE(WaitForReports("ready", 1));
    EXPECT_TRUE(WaitForViewable(id));
    // The icon is set in its two sizes (48 and 16 pixels square).
    std::string icon = gui::Run("xprop -id " + id + " _NET_WM_ICON | grep -o 'Icon ([0-9]* x [0-9]*)'");
    EXPECT_EQ(icon, "Icon (48 x 48)\nIcon (16 x 16)\n");
    Command("velora.invoke('win.close');");
    EXPECT_EQ(Finish(pid), kFVExitOk);

    // A page that never calls win.ready, under the program's own rule: the window comes up on its own, and
    // not before kFVShowAfterMs passed since the start (a slow machine only makes it later).
    Command("");
    int loadedBefore = CountReports("loaded");
    gint64 started = g_get_monotonic_time();
    pid = Launch({});
    id = WindowId();
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(WaitForViewable(id, static_cast<int>(kFVShowAfterMs) + gui::kGuiWaitMs));
    gint64 shownAfterMs = (g_get_monotonic_time() - started) / 1000;
    EXPECT_GE(shownAfterMs, static_cast<gint64>(kFVShowAfterMs)) << "shown before the rule's time";
    EXPECT_TRUE(WaitForReports("loaded", loadedBefore + 1));
    EXPECT_EQ(CountReports("ready"), 1) << "the second page called win.ready";
    Command("velora.invoke('win.close');");
    EXPECT_EQ(Finish(pid), kFVExitOk);
}

TEST_F(FVProgramGui, ClosingSavesThePlacementAndTheNextStartRestoresIt) {
    pid_t pid = Launch({});
    ASSERT_TRUE(WaitForReports("ready", 1));
    std::string id = WindowId();
    // Moved and sized once shown (a window sized before it is mapped gets its own size back when it is), the
    // move first: once the page saw the new size, the program has handled the move's configuration too.
    ASSERT_TRUE(WaitForViewable(id));
    int sizesBefore = CountSizes(900, 650);
    gui::Run("xdotool windowmove --sync " + id + " 120 90");
    gui::Run("xdotool windowsize --sync " + id + " 900 650");
    int x = 0, y = 0, w = 0, h = 0;
    ASSERT_TRUE(gui::PumpUntil([&] { return Geometry(id, &x, &y, &w, &h) && x == 120 && w == 900; }));
    ASSERT_TRUE(WaitForSize(900, 650, sizesBefore)) << testing::PrintToString(Reports());
    Command("velora.invoke('win.close');");
    ASSERT_EQ(Finish(pid), kFVExitOk);
    std::string saved = program::ReadFile(home.PlacementFile());
    EXPECT_EQ(saved, "{\"WinX\":120,\"WinY\":90,\"WinW\":900,\"WinH\":650,\"WinMax\":0}\n");

    // The next start opens there, then is maximised and closed.
    Command("");
    int readyBefore = CountReports("ready");
    pid = Launch({});
    ASSERT_TRUE(WaitForReports("ready", readyBefore + 1));
    id = WindowId();
    // The window manager places the shown window: wait for the saved rectangle, then check each value.
    gui::PumpUntil([&] {
        return MapState(id) == "IsViewable" && Geometry(id, &x, &y, &w, &h) && x == 120 && y == 90 &&
               w == 900 && h == 650;
    });
    EXPECT_EQ(x, 120);
    EXPECT_EQ(y, 90);
    EXPECT_EQ(w, 900);
    EXPECT_EQ(h, 650);
    // Maximised: once the window manager marked the window maximised and the page saw the screen's size.
    int screenWidth = 0, screenHeight = 0;
    ASSERT_TRUE(ScreenSize(&screenWidth, &screenHeight));
    sizesBefore = CountSizes(screenWidth, screenHeight);
    Command("velora.invoke('win.max');");
    EXPECT_TRUE(gui::PumpUntil([&] { return Geometry(id, &x, &y, &w, &h) && w == screenWidth; })) << w;
    EXPECT_TRUE(gui::PumpUntil([&] {
        return gui::Run("xprop -id " + id + " _NET_WM_STATE").find("MAXIMIZED_HORZ") != std::string::npos;
    }));
    EXPECT_TRUE(WaitForSize(screenWidth, screenHeight, sizesBefore)) << testing::PrintToString(Reports());
    Command("velora.invoke('win.close');");
    ASSERT_EQ(Finish(pid), kFVExitOk);
    saved = program::ReadFile(home.PlacementFile());
    EXPECT_EQ(saved, "{\"WinX\":120,\"WinY\":90,\"WinW\":900,\"WinH\":650,\"WinMax\":1}\n");

    // Maximised again at the third start.
    Command("");
    readyBefore = CountReports("ready");
    pid = Launch({});
    ASSERT_TRUE(WaitForReports("ready", readyBefore + 1));
    id = WindowId();
    EXPECT_TRUE(gui::PumpUntil([&] { return Geometry(id, &x, &y, &w, &h) && w == screenWidth; })) << w;
    Command("velora.invoke('win.close');");
    EXPECT_EQ(Finish(pid), kFVExitOk);
}

// The page's colour, as an X capture shows it.
const char kPageBlue[] = "srgb(30,96,145)";

TEST_F(FVProgramGui, PageFollowsEveryWindowSize) {
    pid_t pid = Launch({});
    ASSERT_TRUE(WaitForReports("ready", 1));
    std::string id = WindowId();
    int x = 0, y = 0, w = 0, h = 0;
    int reportSerial = 0;
    // Each size: the page's own size is the window's, and the window's far corner shows the page (not the
    // window's background around a page of an earlier size).
    auto expectPageFills = [&](const std::string &what) {
        ASSERT_TRUE(gui::PumpUntil([&] { return Geometry(id, &x, &y, &w, &h); }));
        std::string expected = "size:" + std::to_string(w) + "x" + std::to_string(h);
        bool sized = gui::PumpUntil([&] {
            std::string tag = std::to_string(++reportSerial);
            Command("report('" + tag + ":size:' + innerWidth + 'x' + innerHeight);");
            return gui::PumpUntil([&] { return CountReports(tag + ":" + expected) == 1; }, 1500);
        });
        EXPECT_TRUE(sized) << what << ": the page is not " << expected << "; reports "
                           << testing::PrintToString(Reports());
        EXPECT_TRUE(gui::PumpUntil([&] { return PixelAt(id, w - 3, h - 3) == kPageBlue; }, 5000))
            << what << ": the corner shows " << PixelAt(id, w - 3, h - 3);
    };
    gui::Run("xdotool windowsize --sync " + id + " 900 600");
    expectPageFills("shrunk");
    int screenWidth = 0, screenHeight = 0;
    ASSERT_TRUE(ScreenSize(&screenWidth, &screenHeight));
    Command("velora.invoke('win.max');");
    ASSERT_TRUE(gui::PumpUntil([&] { return Geometry(id, &x, &y, &w, &h) && w == screenWidth; }));
    expectPageFills("maximised");
    Command("velora.invoke('win.max');");
    ASSERT_TRUE(gui::PumpUntil([&] { return Geometry(id, &x, &y, &w, &h) && w == 900; }));
    expectPageFills("restored");
    gui::Run("xdotool windowsize --sync " + id + " 1100 700");
    expectPageFills("grown");
    Command("velora.invoke('win.close');");
    EXPECT_EQ(Finish(pid), kFVExitOk);
}

TEST_F(FVProgramGui, SecondStartHandsItsPathsToTheFirst) {
    std::string one = home.root + "/one.txt";
    std::string two = home.root + "/two words.txt";
    std::ofstream(one) << "1";
    std::ofstream(two) << "2";
    pid_t first = Launch({});
    ASSERT_TRUE(WaitForReports("ready", 1));
    pid_t second = Launch({one, two});
    EXPECT_EQ(Finish(second), kFVExitOk);
    std::string expected = "dropped:[\"" + one + "\",\"" + two + "\"]";
    EXPECT_TRUE(WaitForReports(expected, 1)) << "reports: " << testing::PrintToString(Reports());
    EXPECT_EQ(CountReports(expected), 1);
    Command("velora.invoke('win.close');");
    EXPECT_EQ(Finish(first), kFVExitOk);
}

// The URIs the drag source offers, as a file manager would.
std::vector<std::string> g_offeredUris;

// The drag under way, from its start on.
GdkDragContext *g_drag = nullptr;

void NoteDragBegin(GtkWidget *, GdkDragContext *context, gpointer) {
    g_drag = context;
}

void OfferUris(GtkWidget *, GdkDragContext *, GtkSelectionData *data, guint, guint, gpointer) {
    std::vector<gchar *> uris;
    for (const std::string &uri : g_offeredUris)
        uris.push_back(const_cast<gchar *>(uri.c_str()));
    uris.push_back(nullptr);
    gtk_selection_data_set_uris(data, uris.data());
}

TEST_F(FVProgramGui, FileDroppedOnTheWindowReachesThePage) {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    std::string dropped = home.root + "/dropped file.txt";
    std::ofstream(dropped) << "x";
    g_offeredUris = {"file://" + std::string(g_uri_escape_string(dropped.c_str(), "/", FALSE))};
    pid_t pid = Launch({});
    ASSERT_TRUE(WaitForReports("ready", 1));
    std::string id = WindowId();
    ASSERT_TRUE(WaitForViewable(id));
    gui::Run("xdotool windowsize --sync " + id + " 700 500");
    gui::Run("xdotool windowmove --sync " + id + " 50 50");

    GtkWidget *source = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWidget *box = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(source), box);
    gtk_window_set_default_size(GTK_WINDOW(source), 200, 200);
    static const GtkTargetEntry kTargets[] = {{const_cast<gchar *>("text/uri-list"), 0, 0}};
    gtk_drag_source_set(box, GDK_BUTTON1_MASK, kTargets, 1, GDK_ACTION_COPY);
    g_signal_connect(box, "drag-data-get", G_CALLBACK(OfferUris), nullptr);
    g_signal_connect(box, "drag-begin", G_CALLBACK(NoteDragBegin), nullptr);
    g_drag = nullptr;
    gtk_widget_show_all(source);
    gtk_window_move(GTK_WINDOW(source), 900, 100);
    int sx = 0, sy = 0, sw = 0, sh = 0;
    ASSERT_TRUE(gui::PumpUntil([&] {
        return gtk_widget_get_mapped(source) && gui::XGeometry(source, &sx, &sy, &sw, &sh) && sx >= 850 &&
               sw > 50;
    }));
    gui::Pump(300);
    int cx = sx + sw / 2, cy = sy + sh / 2;
    gui::Run("xdotool mousemove --sync " + std::to_string(cx) + " " + std::to_string(cy) + " mousedown 1");
    gui::Pump(200);
    const int path[][2] = {{cx - 10, cy + 10}, {cx - 40, cy + 20}, {cx - 200, cy + 60},
                           {500, 300},         {400, 300},         {402, 302},         {400, 300}};
    for (const auto &point : path) {
        gui::Run("xdotool mousemove --sync " + std::to_string(point[0]) + " " + std::to_string(point[1]));
        gui::Pump(250);
    }
    // The button goes up once the program said it takes the drop: a release before its answer to the motion
    // cancels the drag, and on a busy machine that answer comes late. Small moves keep asking.
    int nudge = 0;
    EXPECT_TRUE(gui::PumpUntil([&] {
        if (g_drag && gdk_drag_context_get_selected_action(g_drag) != 0)
            return true;
        nudge ^= 1;
        gui::Run("xdotool mousemove --sync " + std::to_string(400 + nudge) + " 300");
        gui::Pump(100);
        return false;
    })) << "the program never accepted the drop";
    gui::Run("xdotool mouseup 1");
    std::string expected = "dropped:[\"" + dropped + "\"]";
    EXPECT_TRUE(WaitForReports(expected, 1)) << "reports: " << testing::PrintToString(Reports());
    gtk_widget_destroy(source);
    g_drag = nullptr;
    Command("velora.invoke('win.close');");
    EXPECT_EQ(Finish(pid), kFVExitOk);
}

TEST_F(FVProgramGui, ShotMatchesAnXCaptureOfTheWindow) {
    std::string shot = home.root + "/out.png";
    std::string capture = home.root + "/x.png";
    WritePage(true, 0);
    // The X capture is taken of a normal start of the same page: a screenshot run ends a second after it
    // showed its window, too soon for a capture on a busy machine. Both windows have the default size (a
    // screenshot run does not use a saved placement).
    pid_t pid = Launch({});
    std::string id = WindowId();
    ASSERT_TRUE(WaitForViewable(id));
    // The X server shows the page once the window system has painted it: capture until the page's orange
    // block is there.
    int status = 0;
    gui::PumpUntil([&] {
        gui::Run("import -window " + id + " '" + capture + "' 2>/dev/null", &status);
        std::string pixel = gui::Run("convert '" + capture + "' -format '%[pixel:p{100,100}]' info: 2>/dev/null");
        return status == 0 && pixel == "srgb(244,162,89)";
    });
    ASSERT_EQ(status, 0);
    Command("velora.invoke('win.close');");
    ASSERT_EQ(Finish(pid), kFVExitOk);
    Command("");
    pid = Launch({"--shot", shot});
    ASSERT_EQ(Finish(pid), kFVExitOk);
    // The same picture, within a small tolerance (anti-aliasing): at most 1% of the pixels differ by more
    // than 10%. A window larger than the screen is cut by the window manager, so the capture shows the
    // page's top-left part of that size.
    std::string size = gui::Run("identify -format '%w %h' '" + capture + "'");
    int width = 0, height = 0;
    ASSERT_EQ(sscanf(size.c_str(), "%d %d", &width, &height), 2) << size;
    ASSERT_GT(width * height, 0);
    std::string cropped = home.root + "/cropped.png";
    gui::Run("convert '" + shot + "' -crop " + std::to_string(width) + "x" + std::to_string(height) +
                 "+0+0 +repage '" + cropped + "'",
             &status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(gui::Run("identify -format '%w %h' '" + cropped + "'"), size);
    std::string differing =
        gui::Run("compare -metric AE -fuzz 10% '" + cropped + "' '" + capture + "' null: 2>&1", &status);
    EXPECT_LT(atof(differing.c_str()), 0.01 * width * height) << differing;

    // A screenshot into a folder that does not exist fails with 4.
    pid = Launch({"--shot", home.root + "/no/such/folder/out.png"});
    EXPECT_EQ(Finish(pid), kFVExitShotFailed);
}

TEST_F(FVProgramGui, PageIsLoadedAgainWhenTheWebProcessDies) {
    pid_t pid = Launch({});
    ASSERT_TRUE(WaitForReports("ready", 1));
    std::string children = gui::Run("pgrep -P " + std::to_string(pid) + " -f WebKitWebProcess");
    pid_t web = atoi(children.c_str());
    ASSERT_GT(web, 0) << "no web process under the program";
    kill(web, SIGKILL);
    EXPECT_TRUE(WaitForReports("loaded", 2)) << "the page was not loaded again";
    Command("velora.invoke('win.close');");
    EXPECT_EQ(Finish(pid), kFVExitOk);
}

TEST_F(FVProgramGui, UnusableWebDataFolderEndsWith3) {
    // The web view's data folder is a file: the view cannot start.
    std::ofstream(home.root + "/tmp/VeloraWebView_folvia") << "not a folder";
    pid_t pid = Launch({});
    EXPECT_EQ(Finish(pid), kFVExitNoWebView);
}

} // namespace
