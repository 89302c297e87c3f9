// The host window's portable half, without a display: the resize-border hit-test at two DPIs, the edge map,
// the event ring's bound, and dropped URI lists turned into file-drop events.
#include "velora/VeloraUI/UIWeb/VUIWindow.h"

#include <gdk/gdk.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>

namespace {

// Checks the window helpers that need no display, with plain calls that take values and compare
// results. One chain runs through the first tests: a point becomes a hit code, and the hit code
// becomes a GDK edge or a cursor name. The later tests cover wheel deltas, file URI decoding and a
// ring of waiting events, which a dropped URI list also fills. The two tests that use a ring keep
// it in static storage, so they clear it before filling it.
struct HitCase {
    int32_t x;
    int32_t y;
    int32_t dpi;
    bool maximized;
    int32_t expected;
};

// At 96 DPI the table implies a border of 6 and a corner of 18. On the left, x = 5 is the last
// border pixel and 6 the first client one; on the right, the border starts at 800 - 6 = 794 and
// the corner at 800 - 18 = 782. A corner is a full square: (17, 17) counts although it lies deeper
// than the border.
TEST(UIWindowHitTest, BorderAndCornersScaleWithDpi) {
    // An 800 x 600 client area, resizable.
    const HitCase cases[] = {
        {3, 3, 96, false, kVUIHitTopLeft},
        {3, 100, 96, false, kVUIHitLeft},
        {5, 100, 96, false, kVUIHitLeft},
        {6, 100, 96, false, kVUIHitClient},
        {17, 17, 96, false, kVUIHitTopLeft},
        {18, 3, 96, false, kVUIHitTop},
        {400, 5, 96, false, kVUIHitTop},
        {400, 6, 96, false, kVUIHitClient},
        {782, 3, 96, false, kVUIHitTopRight},
        {781, 3, 96, false, kVUIHitTop},
        {794, 300, 96, false, kVUIHitRight},
        {793, 300, 96, false, kVUIHitClient},
        {400, 594, 96, false, kVUIHitBottom},
        {3, 582, 96, false, kVUIHitBottomLeft},
        {799, 599, 96, false, kVUIHitBottomRight},
        {400, 300, 96, false, kVUIHitClient},
        // 144 DPI: border 9, corner 27.
        {8, 100, 144, false, kVUIHitLeft},
        {9, 100, 144, false, kVUIHitClient},
        {26, 26, 144, false, kVUIHitTopLeft},
        {27, 8, 144, false, kVUIHitTop},
        {27, 9, 144, false, kVUIHitClient},
        {773, 573, 144, false, kVUIHitBottomRight},
        {772, 591, 144, false, kVUIHitBottom},
        {772, 590, 144, false, kVUIHitClient},
        // An unknown DPI counts as 96.
        {5, 100, 0, false, kVUIHitLeft},
        {6, 100, -1, false, kVUIHitClient},
        // A maximised window has no border.
        {3, 3, 96, true, kVUIHitClient},
        {0, 300, 96, true, kVUIHitClient},
        {799, 599, 144, true, kVUIHitClient},
    };
    for (const HitCase &c : cases) {
        EXPECT_EQ(VUIHitTest(c.x, c.y, 800, 600, c.dpi, true, c.maximized), c.expected)
            << "(" << c.x << ", " << c.y << ") at " << c.dpi << " DPI, maximised " << c.maximized;
    }
    EXPECT_EQ(VUIHitTest(3, 3, 800, 600, 96, false, false), kVUIHitClient)
        << "a fixed-size window has no border";
}

// The edge numbers are the ones the bridge's win.drag and win.resize hand to the host, for example
// 0 for a drag and 5 for "tl". Renumbering one side without the other would resize from the wrong
// edge.
TEST(UIWindowHitTest, EdgesMapToHitCodesAndWindowEdges) {
    struct EdgeCase {
        int32_t edge;
        int32_t hit;
        // The move needs a negative marker because GDK's own edge values start at 0, which is
        // north-west.
        int gdkEdge; // -1 for the move
    };
    const EdgeCase cases[] = {
        {0, kVUIHitCaption, -1},
        {1, kVUIHitLeft, GDK_WINDOW_EDGE_WEST},
        {2, kVUIHitRight, GDK_WINDOW_EDGE_EAST},
        {3, kVUIHitTop, GDK_WINDOW_EDGE_NORTH},
        {4, kVUIHitBottom, GDK_WINDOW_EDGE_SOUTH},
        {5, kVUIHitTopLeft, GDK_WINDOW_EDGE_NORTH_WEST},
        {6, kVUIHitTopRight, GDK_WINDOW_EDGE_NORTH_EAST},
        {7, kVUIHitBottomLeft, GDK_WINDOW_EDGE_SOUTH_WEST},
        {8, kVUIHitBottomRight, GDK_WINDOW_EDGE_SOUTH_EAST},
    };
    for (const EdgeCase &c : cases) {
        EXPECT_EQ(VUIEdgeHitCode(c.edge), c.hit) << "edge " << c.edge;
        EXPECT_EQ(VUIHitCodeWindowEdge(c.hit), c.gdkEdge) << "edge " << c.edge;
    }
    EXPECT_EQ(VUIEdgeHitCode(-1), -1);
    EXPECT_EQ(VUIEdgeHitCode(9), -1);
    EXPECT_EQ(VUIHitCodeWindowEdge(kVUIHitClient), -1);
    EXPECT_EQ(VUIHitCodeWindowEdge(0), -1);
}

TEST(UIWindowHitTest, BorderCodesGiveTheirResizeCursorAndOthersNone) {
    const std::pair<int32_t, const char *> cases[] = {
        {kVUIHitTopLeft, "nw-resize"},     {kVUIHitTop, "n-resize"},        {kVUIHitTopRight, "ne-resize"},
        {kVUIHitLeft, "w-resize"},         {kVUIHitRight, "e-resize"},      {kVUIHitBottomLeft, "sw-resize"},
        {kVUIHitBottom, "s-resize"},       {kVUIHitBottomRight, "se-resize"}, {kVUIHitClient, nullptr},
        {kVUIHitCaption, nullptr},         {0, nullptr},                    {99, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.first);
        const char *name = VUIHitCodeCursorName(c.first);
        if (!c.second) {
            EXPECT_EQ(name, nullptr);
            continue;
        }
        ASSERT_NE(name, nullptr);
        EXPECT_STREQ(name, c.second);
    }
    // The shape follows the window's own hit-test: the top-left corner at (3, 3), the left edge at (3, 100).
    EXPECT_STREQ(VUIHitCodeCursorName(VUIHitTest(3, 3, 800, 600, 96, true, false)), "nw-resize");
    EXPECT_STREQ(VUIHitCodeCursorName(VUIHitTest(3, 100, 800, 600, 96, true, false)), "w-resize");
    // The last argument says maximised, which turns the same left-edge point into client area, so
    // no resize cursor is left.
    EXPECT_EQ(VUIHitCodeCursorName(VUIHitTest(3, 100, 800, 600, 96, true, true)), nullptr);
}

// One wheel step of 1.0 is 120 units. 273.0 gives 32760 and still fits 16 bits, while 273.1 would
// give 32772 and is held at 32767. The limit has to come before the conversion, because turning an
// out-of-range double or a NaN into an integer is undefined in C++.
TEST(UIWindowWheel, DeltasAreRangeCheckedBeforeTheyBecomeIntegers) {
    const std::pair<double, int32_t> cases[] = {
        {1.0, 120},          {-1.0, -120},         {0.5, 60},           {0.0, 0},
        {0.004, 0},          {273.0, 32760},       {273.1, 32767},      {-273.1, -32768},
        {1e300, 32767},      {-1e300, -32768},     {HUGE_VAL, 32767},   {-HUGE_VAL, -32768},
        {std::nan(""), 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.first);
        EXPECT_EQ(VUIWheelDelta(c.first), c.second);
    }
}

TEST(UIWindowEventRing, KeepsAtMost255AndDropsTheRest) {
    static VUIEventRing ring;
    VUIEventRingClear(&ring);
    // Start away from slot 0 so that the ring wraps around.
    ring.read = ring.write = 200;
    // Equal read and write positions mean an empty ring wherever they stand, so 255 pushes must
    // still fit from here. Key and text both carry i, which lets the pop loop check order and
    // content across the wrap.
    for (int i = 0; i < 255; ++i) {
        VUIEvent event;
        event.type = kVUIEventKeyDown;
        event.key = i;
        // The temporary string dies at the end of this statement, so the comparison after the pop
        // holds only if the event keeps its own copy of the text.
        event.text = std::to_string(i).c_str();
        ASSERT_TRUE(VUIEventRingPush(&ring, event)) << i;
    }
    EXPECT_EQ(VUIEventRingCount(&ring), 255);
    VUIEvent extra;
    extra.type = kVUIEventClose;
    EXPECT_FALSE(VUIEventRingPush(&ring, extra)) << "the 256th waiting event is dropped";
    EXPECT_EQ(VUIEventRingCount(&ring), 255);

    VUIEvent out;
    for (int i = 0; i < 255; ++i) {
        ASSERT_TRUE(VUIEventRingPop(&ring, &out));
        EXPECT_EQ(out.key, i);
        EXPECT_STREQ(out.text.CStr(), std::to_string(i).c_str());
    }
    // 77 is a marker: if the failed pop wrote to the record, the comparison below would see it.
    out.type = 77;
    EXPECT_FALSE(VUIEventRingPop(&ring, &out));
    EXPECT_EQ(out.type, 77) << "an empty ring leaves the record alone";
    // Room again after draining.
    EXPECT_TRUE(VUIEventRingPush(&ring, extra));
    EXPECT_EQ(VUIEventRingCount(&ring), 1);
    VUIEventRingClear(&ring);
    EXPECT_EQ(VUIEventRingCount(&ring), 0);
}

TEST(UIWindowDrop, UriListBecomesFileEventsSkippingUnnamedEntries) {
    static VUIEventRing ring;
    VUIEventRingClear(&ring);
    const char *list = "# dragged from a file manager\r\n"
                       "file:///home/user/My%20Notes.txt\r\n"
                       "https://example.invalid/remote.txt\r\n"
                       "file://localhost/tmp/%E4%B8%AD%E6%96%87.md\n";
    // Of the four lines the first is a comment, which leaves three entries; the https one names no
    // local file, so two events are queued. Each event carries the entry count in width and its
    // own index in button, so the markdown file is index 1 although it is the third entry. The
    // last line ends in a bare newline and is still read.
    EXPECT_EQ(VUIQueueDroppedUris(&ring, 40, 50, kVUIModCtrl, list), 2);
    VUIEvent first;
    VUIEvent second;
    ASSERT_TRUE(VUIEventRingPop(&ring, &first));
    ASSERT_TRUE(VUIEventRingPop(&ring, &second));
    EXPECT_EQ(first.type, kVUIEventFileDrop);
    EXPECT_EQ(first.x, 40);
    EXPECT_EQ(first.y, 50);
    EXPECT_EQ(first.width, 3) << "the count is every entry of the drop";
    EXPECT_EQ(first.button, 0);
    EXPECT_EQ(first.modifiers, kVUIModCtrl);
    EXPECT_STREQ(first.text.CStr(), "/home/user/My Notes.txt");
    EXPECT_EQ(second.width, 3);
    EXPECT_EQ(second.button, 1) << "indices count only the files queued";
    EXPECT_STREQ(second.text.CStr(), "/tmp/\xE4\xB8\xAD\xE6\x96\x87.md");
    EXPECT_EQ(VUIEventRingCount(&ring), 0);

    // An empty list and a null one both queue nothing and report 0.
    EXPECT_EQ(VUIQueueDroppedUris(&ring, 0, 0, 0, ""), 0);
    EXPECT_EQ(VUIQueueDroppedUris(&ring, 0, 0, 0, nullptr), 0);
}

// The scheme matches in either case, and a query or fragment is cut off. Escapes are decoded once,
// so %25 becomes a plain percent sign, and dots are not resolved. Refused are a NUL byte, a broken
// escape, a host other than localhost, a relative path and another scheme.
TEST(UIWindowDrop, FileUriDecoding) {
    struct UriCase {
        const char *uri;
        const char *path; // "" when refused
    };
    const UriCase cases[] = {
        {"file:///a/b.txt", "/a/b.txt"},
        {"FILE:///a/b.txt", "/a/b.txt"},
        {"file:///a/100%25.txt", "/a/100%.txt"},
        {"file:///a/b.txt#frag", "/a/b.txt"},
        {"file:///a/b.txt?v=1", "/a/b.txt"},
        {"file:///a/%2e%2E", "/a/.."},
        {"file:///a/%00b", ""},
        {"file:///a/%4", ""},
        {"file:///a/%zz", ""},
        {"file://server/share/x", ""},
        {"file:relative.txt", ""},
        {"http://127.0.0.1/x", ""},
        {"", ""},
    };
    for (const UriCase &c : cases) {
        // A refusal must come back as an empty string and not as a null pointer, since
        // EXPECT_STREQ treats the two as different.
        VStringA path = VUIFileUriToPath(c.uri, static_cast<int32_t>(strlen(c.uri)));
        EXPECT_STREQ(path.CStr(), c.path) << c.uri;
    }
}

} // namespace
