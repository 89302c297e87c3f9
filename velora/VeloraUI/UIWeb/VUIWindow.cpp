// The portable half of the host window: the event ring the main loop drains, the hit-test of the frame-less
// window's resize border, the map from move and resize edges to hit-test codes and window-system edges, and
// the conversion of a dropped URI list into file-drop events. Nothing here touches the display, so the
// headless tests reach all of it.
#include "velora/VeloraUI/UIWeb/VUIWindow.h"
#include "velora/VClasses/Base/VAscii.h"
#include "velora/VClasses/Base/VHexDigit.h"
#include "velora/VeloraUI/UIWeb/VTextMeasurer.h"

#include <cmath>
#include <cstring>

namespace {

// ScaleForDpi returns |pixels| at 96 DPI scaled to |dpi|, rounded to nearest as the window system's MulDiv.
int32_t ScaleForDpi(int32_t pixels, int32_t dpi) {
    int64_t product = static_cast<int64_t>(pixels) * dpi;
    return static_cast<int32_t>((product + kVUIBaseDpi / 2) / kVUIBaseDpi);
}

int32_t NextSlot(int32_t index) {
    return (index + 1) % kVUIEventRingSlots;
}

} // namespace

// Event ring.

bool VUIEventRingPush(VUIEventRing *ring, const VUIEvent &event) {
    if (!ring)
        return false;
    int32_t next = NextSlot(ring->write);
    if (next == ring->read)
        return false;
    ring->slots[ring->write] = event;
    ring->write = next;
    return true;
}

bool VUIEventRingPop(VUIEventRing *ring, VUIEvent *event) {
    if (!ring || !event || ring->read == ring->write)
        return false;
    VUIEvent &slot = ring->slots[ring->read];
    *event = slot;
    slot.text.Release();
    ring->read = NextSlot(ring->read);
    return true;
}

int32_t VUIEventRingCount(const VUIEventRing *ring) {
    if (!ring)
        return 0;
    return (ring->write - ring->read + kVUIEventRingSlots) % kVUIEventRingSlots;
}

void VUIEventRingClear(VUIEventRing *ring) {
    if (!ring)
        return;
    VUIEvent dropped;
    while (VUIEventRingPop(ring, &dropped)) {
    }
}

// Frame geometry.

int32_t VUIHitTest(int32_t x, int32_t y, int32_t width, int32_t height, int32_t dpi, bool resizable,
                   bool maximized) {
    if (!resizable || maximized)
        return kVUIHitClient;
    if (dpi <= 0)
        dpi = kVUIBaseDpi;
    int32_t border = ScaleForDpi(kVUIBorderAt96, dpi);
    int32_t corner = ScaleForDpi(kVUICornerAt96, dpi);
    if (y < corner && x < corner)
        return kVUIHitTopLeft;
    if (y < corner && x >= width - corner)
        return kVUIHitTopRight;
    if (y >= height - corner) {
        if (x < corner)
            return kVUIHitBottomLeft;
        if (x >= width - corner)
            return kVUIHitBottomRight;
    }
    if (x < border)
        return kVUIHitLeft;
    if (x >= width - border)
        return kVUIHitRight;
    if (y < border)
        return kVUIHitTop;
    if (y >= height - border)
        return kVUIHitBottom;
    return kVUIHitClient;
}

int32_t VUIEdgeHitCode(int32_t edge) {
    static const int32_t kCodes[] = {kVUIHitCaption,  kVUIHitLeft,       kVUIHitRight,
                                     kVUIHitTop,      kVUIHitBottom,     kVUIHitTopLeft,
                                     kVUIHitTopRight, kVUIHitBottomLeft, kVUIHitBottomRight};
    if (edge < 0 || edge >= static_cast<int32_t>(sizeof(kCodes) / sizeof(kCodes[0])))
        return -1;
    return kCodes[edge];
}

const char *VUIHitCodeCursorName(int32_t hitCode) {
    switch (hitCode) {
    case kVUIHitTopLeft:
        return "nw-resize";
    case kVUIHitTop:
        return "n-resize";
    case kVUIHitTopRight:
        return "ne-resize";
    case kVUIHitLeft:
        return "w-resize";
    case kVUIHitRight:
        return "e-resize";
    case kVUIHitBottomLeft:
        return "sw-resize";
    case kVUIHitBottom:
        return "s-resize";
    case kVUIHitBottomRight:
        return "se-resize";
    default:
        return nullptr;
    }
}

int32_t VUIWheelDelta(double notches) {
    if (std::isnan(notches))
        return 0;
    double delta = std::round(notches * kVUIWheelNotch);
    if (delta <= kVUIWheelDeltaMin)
        return kVUIWheelDeltaMin;
    if (delta >= kVUIWheelDeltaMax)
        return kVUIWheelDeltaMax;
    return static_cast<int32_t>(delta);
}

int32_t VUIHitCodeWindowEdge(int32_t hitCode) {
    switch (hitCode) {
    case kVUIHitTopLeft:
        return 0;
    case kVUIHitTop:
        return 1;
    case kVUIHitTopRight:
        return 2;
    case kVUIHitLeft:
        return 3;
    case kVUIHitRight:
        return 4;
    case kVUIHitBottomLeft:
        return 5;
    case kVUIHitBottom:
        return 6;
    case kVUIHitBottomRight:
        return 7;
    default:
        return -1;
    }
}

// Dropped files.

VStringA VUIFileUriToPath(const char *uri, int32_t length) {
    if (!uri || length <= 0)
        return VStringA();
    const char *rest = nullptr;
    if (VAsciiStartsWithNoCase(uri, static_cast<size_t>(length), "file:///"))
        rest = uri + 7;
    else if (VAsciiStartsWithNoCase(uri, static_cast<size_t>(length), "file://localhost/"))
        rest = uri + 16;
    else
        return VStringA();
    const char *end = uri + length;
    VStringA path;
    for (const char *p = rest; p < end; ++p) {
        char c = *p;
        if (c == '?' || c == '#')
            break;
        if (c != '%') {
            path += c;
            continue;
        }
        int high = p + 1 < end ? VHexDigitValue(p[1]) : -1;
        int low = p + 2 < end ? VHexDigitValue(p[2]) : -1;
        if (high < 0 || low < 0)
            return VStringA();
        char decoded = static_cast<char>(high * 16 + low);
        if (decoded == 0)
            return VStringA();
        path += decoded;
        p += 2;
    }
    return path;
}

int32_t VUIQueueDroppedUris(VUIEventRing *ring, int32_t x, int32_t y, int32_t modifiers,
                            const char *uriList) {
    if (!ring || !uriList)
        return 0;
    // The count of a drop is every URI in it, named or not, as the original drop handle counts its entries.
    int32_t count = 0;
    for (const char *line = uriList; *line;) {
        const char *end = line;
        while (*end && *end != '\n' && *end != '\r')
            ++end;
        if (end > line && *line != '#')
            ++count;
        line = end;
        while (*line == '\n' || *line == '\r')
            ++line;
    }
    int32_t queued = 0;
    for (const char *line = uriList; *line;) {
        const char *end = line;
        while (*end && *end != '\n' && *end != '\r')
            ++end;
        if (end > line && *line != '#') {
            VStringA path = VUIFileUriToPath(line, static_cast<int32_t>(end - line));
            if (!path.IsEmpty()) {
                VUIEvent event;
                event.type = kVUIEventFileDrop;
                event.x = x;
                event.y = y;
                event.width = count;
                event.button = queued;
                event.modifiers = modifiers;
                event.text = path;
                if (VUIEventRingPush(ring, event))
                    ++queued;
            }
        }
        line = end;
        while (*line == '\n' || *line == '\r')
            ++line;
    }
    return queued;
}

void VUIEnableDpiAwareness() {
    // The window toolkit makes the process DPI-aware by itself. The text engine is handed the screen's scale
    // divided by itself: its metrics are already in the toolkit's scaled pixels.
    const float scale = VUIGetDpiScale();
    if (scale > 0)
        VSetTextScale(scale / scale);
}
