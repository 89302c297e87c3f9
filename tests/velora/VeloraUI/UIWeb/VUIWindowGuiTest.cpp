// The host window on a display (virtual display with a window manager): created hidden, placement read back
// against the X server's own answer, maximise and restore, and the application's hook for close, hand-over
// and destroy.
#include "velora/VeloraUI/UIWeb/VUIWindow.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "GuiTestSupport.h"

namespace {

// Drives a real window through GTK and compares what it reports with what GTK and the X server
// show. A request such as show, move or close takes effect as the main loop runs, so the tests
// make a request, pump until a condition holds, then drain the window's event queue to see what
// was posted. In the hook test, the log is handed over as the user pointer: it gathers the calls
// in order and supplies the answer to a close.
struct HookLog {
    std::vector<std::string> seen;
    bool handleClose = true;
};

// The result matters for a close: true means handled, so the window queues no close event, while
// false lets the event through. Any kind other than close or destroy is logged as a hand-over,
// with its text after a colon.
bool RecordHook(int32_t kind, const char *text, void *user) {
    HookLog *log = static_cast<HookLog *>(user);
    std::string entry = kind == kVUIHookClose ? "close" : kind == kVUIHookDestroy ? "destroy" : "handover";
    if (text)
        entry += ":" + std::string(text);
    log->seen.push_back(entry);
    return kind == kVUIHookClose ? log->handleClose : true;
}

class UIWindowGui : public ::testing::Test {
protected:
    // gtk_init_check reports a missing display instead of ending the process, and a fatal failure
    // here keeps the test body from running.
    void SetUp() override { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display"; }
};

// Keeps polling after a match, so the queue ends up empty and an old event can't satisfy a later
// check. Two calls in a row for different types would therefore lose the second type.
bool Drained(VUIWindow &window, int32_t type) {
    VUIEvent event;
    bool found = false;
    while (window.PollEvent(&event))
        found = found || event.type == type;
    return found;
}

TEST_F(UIWindowGui, HiddenUntilShownAndPlacementReadsBack) {
    VUIWindow window;
    ASSERT_TRUE(window.Create("placement test", 420, 310, kVUIWindowResizable | kVUIWindowCustomFrame))
        << window.LastError().CStr();
    EXPECT_FALSE(window.Create("again", 10, 10, 0));
    EXPECT_STREQ(window.LastError().CStr(), "already created");
    GtkWidget *native = static_cast<GtkWidget *>(window.Hwnd());
    ASSERT_NE(native, nullptr);
    EXPECT_TRUE(window.IsOpen());
    EXPECT_TRUE(gtk_widget_get_realized(native)) << "realised, so a web view can be made inside";
    // Gives a wrongly shown window time to appear; checked at once, it could look hidden merely
    // because nothing had been processed.
    gui::Pump(200);
    EXPECT_FALSE(gtk_widget_get_mapped(native)) << "created hidden";
    EXPECT_FALSE(gtk_window_get_decorated(GTK_WINDOW(native))) << "custom frame";
    gboolean dark = FALSE;
    g_object_get(gtk_widget_get_settings(native), "gtk-application-prefer-dark-theme", &dark, nullptr);
    EXPECT_TRUE(dark) << "the current theme's background is dark, so is the title bar";

    window.Show();
    ASSERT_TRUE(gui::PumpUntil([&] { return gtk_widget_get_mapped(native); }));
    int32_t width = 0;
    int32_t height = 0;
    ASSERT_TRUE(gui::PumpUntil([&] {
        window.ClientSize(&width, &height);
        return width == 420 && height == 310;
    })) << width
        << " x " << height;
    EXPECT_TRUE(Drained(window, kVUIEventRefresh));

    // Move and size, then read back through the window and through the X server.
    VUIPlacement wanted;
    wanted.x = 120;
    wanted.y = 90;
    wanted.width = 520;
    wanted.height = 360;
    window.SetPlacement(wanted);
    VUIPlacement got;
    int x = 0, y = 0, w = 0, h = 0;
    // The X query runs last in the chain, so zeros after "X:" in a failure message mean the
    // window's own placement never matched.
    ASSERT_TRUE(gui::PumpUntil([&] {
        return window.GetPlacement(&got) && got.width == 520 && got.height == 360 && got.x == 120 &&
               got.y == 90 && gui::XGeometry(native, &x, &y, &w, &h) && x == 120 && y == 90;
    })) << got.x
        << "," << got.y << " " << got.width << "x" << got.height << " / X: " << x << "," << y << " " << w
        << "x" << h;
    EXPECT_EQ(w, 520);
    EXPECT_EQ(h, 360);
    EXPECT_FALSE(got.maximized);
    EXPECT_TRUE(Drained(window, kVUIEventResize));

    // Maximise fills the screen; toggling again restores the size.
    window.ToggleMaximize();
    // Needs a screen wider than 1000 pixels, since the flag alone would not show that the new size
    // had arrived.
    ASSERT_TRUE(gui::PumpUntil([&] {
        return window.GetPlacement(&got) && got.maximized && got.width > 1000;
    })) << got.width
        << " x " << got.height;
    EXPECT_TRUE(window.IsMaximized());
    window.ToggleMaximize();
    // The width to return to is the 520 set by SetPlacement, not the 420 given at creation.
    ASSERT_TRUE(gui::PumpUntil([&] {
        return window.GetPlacement(&got) && !got.maximized && got.width == 520;
    })) << got.width
        << " x " << got.height;
    EXPECT_EQ(got.height, 360);
}

TEST_F(UIWindowGui, HookSeesCloseHandOverAndDestroyFirst) {
    VUIWindow window;
    ASSERT_TRUE(window.Create("hook test", 300, 200, kVUIWindowResizable));
    HookLog log;
    EXPECT_FALSE(window.HandOver("ignored")) << "no hook yet";
    window.SetHook(RecordHook, &log);
    window.Show();
    GtkWidget *native = static_cast<GtkWidget *>(window.Hwnd());
    ASSERT_TRUE(gui::PumpUntil([&] { return gtk_widget_get_mapped(native); }));
    // Called just to discard the events from showing the window; the result is ignored.
    Drained(window, 0);

    // A close the hook handles queues nothing; one it leaves queues the close event and the window stays.
    gtk_window_close(GTK_WINDOW(native));
    // A fixed wait, because the expected outcome is that no event comes.
    gui::Pump(100);
    EXPECT_FALSE(Drained(window, kVUIEventClose));
    log.handleClose = false;
    gtk_window_close(GTK_WINDOW(native));
    // Two entries, counting the handled close before, so this also proves the first close reached
    // the hook.
    ASSERT_TRUE(gui::PumpUntil([&] { return log.seen.size() == 2; }));
    EXPECT_TRUE(Drained(window, kVUIEventClose));
    EXPECT_TRUE(window.IsOpen());

    EXPECT_TRUE(window.HandOver("/tmp/a.txt\n/tmp/b.txt"));
    window.Destroy();
    EXPECT_FALSE(window.IsOpen());
    EXPECT_EQ(window.Hwnd(), nullptr);
    // The exact list also shows that the hand-over tried before SetHook was not recorded.
    std::vector<std::string> expected = {"close", "close", "handover:/tmp/a.txt\n/tmp/b.txt", "destroy"};
    EXPECT_EQ(log.seen, expected);
    EXPECT_FALSE(window.HandOver("late")) << "no window, no hand-over";
}

} // namespace
