// The program's main loop and the callbacks the window, the web shell and the single instance call into
// `main`'s state (FVHostOps::State()). Everything runs on the UI thread.
//
// One turn: dispatch the UI thread's pending notifications (a bounded number), drain the window's events (a
// close saves the placement and ends the loop, a dropped file is queued for the page), keep the web view
// over the client area, navigate once to the page when the view is ready, let the bridge deliver dropped
// paths and run one native dialog, take the screenshot of a "--shot" run (no earlier than 2.5 s after the
// start, and once the editor page called win.ready, so that a slow load is not captured blank), show the
// window after 4 s (FVShowAfterMs) when the page has not, end the loop when a close waited long enough for
// the page and no unsaved text would be lost (FVRequestClose, FVDecideCloseWait), and sleep 8 ms.
#pragma once

#include <cstdint>

#include "velora/VClasses/Base/VStringA.h"

class VUIWindow;
struct VWebShellWin;

// kFVMaxDispatchPerTurn bounds the notifications one turn dispatches before the loop's own steps.
constexpr int32_t kFVMaxDispatchPerTurn = 256;
// kFVTurnSleepMs is the longest pause at the end of a turn while a timed step waits (the screenshot, the
// window not yet shown); the pause ends early when a notification arrives.
constexpr uint32_t kFVTurnSleepMs = 8;
// kFVIdleWaitMs is the longest pause at the end of a turn while nothing is timed: every input, reply and
// hand-over arrives as a notification that ends the pause, so an idle window wakes about twice a second.
constexpr uint32_t kFVIdleWaitMs = 500;
// kFVShotDelayMs is how long after the loop began a screenshot is taken (once the page was navigated).
constexpr uint64_t kFVShotDelayMs = 2500;
// kFVShotAfterShowMs is how long a screenshot waits after the window was shown, so that the window is
// mapped and painted before it is captured.
constexpr uint64_t kFVShotAfterShowMs = 1000;
// kFVShotPageWaitMs is how long a screenshot waits for the editor page's win.ready before it captures
// whatever is shown (a slow machine may take longer than kFVShotDelayMs to load the page).
constexpr uint64_t kFVShotPageWaitMs = 20000;
// kFVShowAfterMs is when the window is shown although the page has not called win.ready.
constexpr uint64_t kFVShowAfterMs = 4000;
// kFVShowAfterTestVariable names an environment variable through which the program's tests set another time
// than kFVShowAfterMs (a whole number of milliseconds up to kFVShowAfterTestMaxMs): a test that the window
// stays hidden until win.ready sets a long one, so that a slow machine's page load cannot race the rule.
constexpr const char *kFVShowAfterTestVariable = "FOLVIA_TEST_SHOW_AFTER_MS";
constexpr uint64_t kFVShowAfterTestMaxMs = 3600000;
// kFVCloseWaitMs is how long a close waits for the page to send its unsent edits and end the program itself
// (win.close); after it the loop ends with what the store holds, once the page has handed over every edit it
// may hold (or kFVPageSilentMaxMs says it never will).
constexpr uint64_t kFVCloseWaitMs = 5000;
// kFVPageSilentMaxMs is how long a close waits for a page that says nothing at all (its web process stopped
// or stuck) while it may hold edits not handed over; then the program ends without them, the log says why,
// and the next start says that the last keys typed may be missing. A page that is only busy (a garbage
// collection, a large document, a loaded machine) answers within a fraction of it: it is six times
// kFVCloseWaitMs. And it ends the program well before a log-out gives up on it: systemd waits 90 s
// (DefaultTimeoutStopSec) between the SIGTERM and the SIGKILL that would cut the store's last writes short.
constexpr uint64_t kFVPageSilentMaxMs = 30000;
// kFVFallbackPageHtml is the inline page shown when the editor page is missing.
constexpr const char *kFVFallbackPageHtml = "<h3 style='font:14px sans-serif'>web/index.html 没找到</h3>";

// FVShowAfterMs returns when the window is shown without win.ready: kFVShowAfterMs, or the time
// kFVShowAfterTestVariable sets (used only when it is all digits and at most kFVShowAfterTestMaxMs).
uint64_t FVShowAfterMs();

// FVLoopResult is how the loop ended.
struct FVLoopResult {
    bool shotTaken; // a screenshot was asked for and written
};

// FVRunMainLoop runs the loop over the published window and shell until the quit flag is set or the window
// is gone. |pagePath| is the editor page (empty: the inline fallback); |shotFile| the screenshot file
// (empty: none).
FVLoopResult FVRunMainLoop(VUIWindow *window, VWebShellWin *shell, const char *pagePath, const char *shotFile);

// FVCloseStep is what one close request, or one turn of a close that waits for the page, does
// (FVDecideCloseRequest, FVDecideCloseWait).
enum FVCloseStep : int32_t {
    kFVCloseAskPage = 0, // ask the page to send its unsent edits and close; wait up to kFVCloseWaitMs for it
    kFVCloseJoin = 1,    // the page's close question is open: the request joins it and ends nothing
    kFVCloseWaitOn = 2,  // a close waits for the page: unsaved text has no backup, or the page may hold edits
    kFVCloseEnd = 3,     // end the loop now: the store holds every unsaved text and has a backup of it
    // End the loop now, without the edits a page silent for kFVPageSilentMaxMs may hold.
    kFVCloseEndWithoutPage = 4,
    // The wait is over and nothing ends: the program runs on (a later request asks the page anew).
    kFVCloseRunOn = 5,
};

// FVCloseFacts is what a close request is decided on.
struct FVCloseFacts {
    bool questionOpen;      // the page asks the user about the close (FVBridge::CloseHeld)
    bool waitingForPage;    // an earlier request waits for the page to close
    bool textWithoutBackup; // the store holds unsaved text no current hot backup holds
    bool pageMayHoldEdits;  // the page may hold edits it has not handed over (FVBridge::PageMayHoldEdits)
    bool pageSilent;        // the page has said nothing for kFVPageSilentMaxMs
};

// FVDecideCloseRequest decides a close request (the window's close button, Alt+F4, SIGTERM, SIGHUP, SIGINT).
// A close question that is open takes every further request: only the user's answer ends the program. A
// second request while the page is waited for ends the program at once (a page that does not answer cannot
// keep it open), unless that would lose text: unsaved text the store holds without a backup, or edits the
// page may still hold, whose hand-over it waits for (kFVCloseWaitOn) while the page is not silent; a silent
// page's edits are given up (kFVCloseEndWithoutPage). Otherwise the page is asked.
FVCloseStep FVDecideCloseRequest(const FVCloseFacts &facts);

// FVDecideCloseWait decides one loop turn of a close that waits for the page (|facts|.waitingForPage), once
// |deadlinePassed| (kFVCloseWaitMs after the ask) or not. An open close question takes the close over
// (kFVCloseRunOn: the wait ends, the question decides). While the page may hold edits and is not silent, the
// wait goes on past the deadline (kFVCloseWaitOn). A silent page's edits are given up, and the program ends
// (kFVCloseEndWithoutPage) unless the store holds text without a backup (kFVCloseRunOn). Otherwise the wait
// goes on until the deadline, which ends the program (kFVCloseEnd) when every unsaved text has a backup, and
// else lets it run on.
FVCloseStep FVDecideCloseWait(const FVCloseFacts &facts, bool deadlinePassed);

// FVRequestClose is the road every close takes (the window's close event, SIGTERM, SIGHUP, SIGINT), decided
// by FVDecideCloseRequest: asking the page cancels a native dialog that is open (the page hears its request
// as cancelled) and sends the page "folvia.closeRequested"; the loop ends when the page calls win.close, or
// as FVDecideCloseWait decides: kFVCloseWaitMs later once the page has handed over every edit it may hold,
// unless that would lose unsaved text that has no backup (the program then runs on: the page asks the user,
// or a later close request asks the page again); a page silent for kFVPageSilentMaxMs is given up, and the
// end is logged and recorded for the next start (FVBridge::NoteEndWithoutPage). Joining an open close
// question brings the window to the front and leaves any dialog that question opened alone. When the page
// cannot be asked (no page yet) the loop ends at once. The store writes the session and the hot backups of
// what it holds when the program shuts down after the loop.
void FVRequestClose();

// FVOnWebViewReady is the shell's ready callback: stores |ok| as the ready flag and logs a failure.
void FVOnWebViewReady(bool ok, void *user);

// FVOnWindowEvent is the window's event callback: keeps the ready web view over the client area.
void FVOnWindowEvent(void *user);

// FVMainWndProc is the main window's hook: a close or the window's destruction saves the placement (and goes
// on to the window's own handling); a hand-over from a later start queues its path (when it has one) for
// the page and brings the shown window to the front.
bool FVMainWndProc(int32_t kind, const char *text, void *user);

// FVOnInstanceRecord hands a later start's record to the main window (VUIWindow::HandOver); false while no
// window is published.
bool FVOnInstanceRecord(int32_t kind, const char *path, void *user);
