// The main loop and `main`'s callbacks, all on the UI thread over the state FVHostOps publishes.
#include "Apps/Folvia/win/FVMainLoop.h"

#include "Apps/Folvia/shell/FVBridge.h"
#include "Apps/Folvia/win/FVSingleInstance.h"
#include "Apps/Folvia/win/FVWindowPlacement.h"
#include "velora/VClasses/Base/VLog.h"
#include "velora/VClasses/Base/VOsLayer.h"
#include "Apps/Folvia/win/FVHostOps.h"
#include "velora/VeloraUI/UIWeb/VNativeDialogs.h"
#include "velora/VeloraUI/UIWeb/VUIWindow.h"
#include "velora/VeloraUI/UIWeb/VWebShellWin.h"

namespace {

// The close under way: the page was asked to send its edits and close, and the loop ends by |deadline| (ms
// of the monotonic clock) once nothing would be lost (FVDecideCloseWait); |toldWaiting| is set once the log
// said that the wait goes on past the deadline for the page's edits.
struct PendingClose {
    bool waiting;
    uint64_t deadline;
    bool toldWaiting;
};
PendingClose g_close = {false, 0, false};

// PageSilenceMs returns how long the page has said nothing of its edits, nor been asked to close, at |now|.
uint64_t PageSilenceMs(uint64_t now) {
    const uint64_t word = FVBridge::PageLastWordMs();
    return now > word ? now - word : 0;
}

// CloseFactsNow returns the facts of a close at |now|, all but the store's (textWithoutBackup false).
FVCloseFacts CloseFactsNow(uint64_t now) {
    return FVCloseFacts{FVBridge::CloseHeld(), g_close.waiting, false, FVBridge::PageMayHoldEdits(),
                        PageSilenceMs(now) >= kFVPageSilentMaxMs};
}

// EndWithoutPage ends the loop without the edits a page silent for |silentMs| may hold: the log says why, and
// the next start tells the user.
void EndWithoutPage(uint64_t silentMs) {
    VLogPrint(kVLogInfo, "Folvia", __FILE__, __LINE__,
              "the page has said nothing for %llu ms since it was asked to close and may hold edits it never "
              "handed over; ending without them\n",
              static_cast<unsigned long long>(silentMs));
    if (!FVBridge::NoteEndWithoutPage(silentMs))
        VLogPrint(kVLogInfo, "Folvia", __FILE__, __LINE__,
                  "the end without the page could not be recorded\n");
    FVHostOps::State().quit = true;
}

// StepCloseWait takes one loop turn of the close under way at |now|: it ends the loop, lets the program run
// on, or waits on (FVDecideCloseWait).
void StepCloseWait(uint64_t now) {
    FVCloseFacts facts = CloseFactsNow(now);
    const bool deadlinePassed = now >= g_close.deadline;
    // The store is asked only when its answer decides: its look writes the session once more.
    const bool storeDecides =
        !facts.questionOpen && (facts.pageMayHoldEdits ? facts.pageSilent : deadlinePassed);
    if (storeDecides)
        facts.textWithoutBackup = FVBridge::TextWithoutBackup();
    switch (FVDecideCloseWait(facts, deadlinePassed)) {
    case kFVCloseWaitOn:
        if (deadlinePassed && !g_close.toldWaiting) {
            g_close.toldWaiting = true;
            VLogPrint(
                kVLogInfo, "Folvia", __FILE__, __LINE__,
                "the page did not close in time; it may hold edits not handed over yet, waiting for it\n");
        }
        return;
    case kFVCloseRunOn:
        g_close = PendingClose{false, 0, false};
        // An open question is the page's answer: it ends the program itself if the user says so.
        if (!facts.questionOpen)
            VLogPrint(kVLogInfo, "Folvia", __FILE__, __LINE__,
                      "the page did not close in time; unsaved text has no backup, running on\n");
        return;
    case kFVCloseEndWithoutPage:
        g_close = PendingClose{false, 0, false};
        EndWithoutPage(PageSilenceMs(now));
        return;
    case kFVCloseEnd:
        g_close = PendingClose{false, 0, false};
        VLogPrint(kVLogInfo, "Folvia", __FILE__, __LINE__, "the page did not close in time; ending\n");
        FVHostOps::State().quit = true;
        return;
    case kFVCloseAskPage:
    case kFVCloseJoin:
        return;
    }
}

void DrainWindowEvents(VUIWindow *window) {
    VUIEvent event;
    while (window->PollEvent(&event)) {
        if (event.type == kVUIEventClose) {
            FVSaveWindowPlacement(window);
            FVRequestClose();
        } else if (event.type == kVUIEventFileDrop) {
            FVBridge::QueueDroppedPath(event.text);
        }
    }
}

} // namespace

FVCloseStep FVDecideCloseRequest(const FVCloseFacts &facts) {
    if (facts.questionOpen)
        return kFVCloseJoin;
    if (!facts.waitingForPage)
        return kFVCloseAskPage;
    if (facts.textWithoutBackup)
        return kFVCloseWaitOn;
    if (facts.pageMayHoldEdits)
        return facts.pageSilent ? kFVCloseEndWithoutPage : kFVCloseWaitOn;
    return kFVCloseEnd;
}

FVCloseStep FVDecideCloseWait(const FVCloseFacts &facts, bool deadlinePassed) {
    if (facts.questionOpen)
        return kFVCloseRunOn;
    if (facts.pageMayHoldEdits) {
        if (!facts.pageSilent)
            return kFVCloseWaitOn;
        return facts.textWithoutBackup ? kFVCloseRunOn : kFVCloseEndWithoutPage;
    }
    if (!deadlinePassed)
        return kFVCloseWaitOn;
    return facts.textWithoutBackup ? kFVCloseRunOn : kFVCloseEnd;
}

void FVRequestClose() {
    FVMainState &state = FVHostOps::State();
    const uint64_t now = VOsMonotonicMs();
    FVCloseFacts facts = CloseFactsNow(now);
    // The store is asked only when its answer decides: its look writes the session once more.
    if (!facts.questionOpen && facts.waitingForPage)
        facts.textWithoutBackup = FVBridge::TextWithoutBackup();
    switch (FVDecideCloseRequest(facts)) {
    case kFVCloseJoin:
        // The question (or a dialog it opened: a conflict, a Save As chooser) stays as it is. The page hears
        // the request too: it leaves a question it shows alone, and asks anew if it shows none.
        VLogPrint(kVLogInfo, "Folvia", __FILE__, __LINE__, "close request joins the open close question\n");
        FVBridge::AskPageToClose(state.shell, state.webViewReady);
        if (state.window && state.shown)
            state.window->Present();
        return;
    case kFVCloseWaitOn:
        VLogPrint(kVLogInfo, "Folvia", __FILE__, __LINE__,
                  facts.textWithoutBackup
                      ? "close request while the page is asked; unsaved text has no backup, waiting on\n"
                      : "close request while the page is asked; it may hold edits not handed over yet, "
                        "waiting on\n");
        return;
    case kFVCloseEnd:
        state.quit = true;
        return;
    case kFVCloseEndWithoutPage:
        g_close = PendingClose{false, 0, false};
        EndWithoutPage(PageSilenceMs(now));
        return;
    case kFVCloseAskPage:
        break;
    case kFVCloseRunOn:
        return;
    }
    // A native dialog's nested loop dispatches the close signals too: the dialog ends as if cancelled, so
    // that the loop comes back to close instead of waiting for the user to answer it (the page hears its
    // request as cancelled).
    VCancelOpenDialog();
    if (!FVBridge::AskPageToClose(state.shell, state.webViewReady)) {
        state.quit = true;
        return;
    }
    g_close = PendingClose{true, now + kFVCloseWaitMs, false};
}

uint64_t FVShowAfterMs() {
    const char *text = VGetEnv(kFVShowAfterTestVariable);
    if (!text || !*text)
        return kFVShowAfterMs;
    uint64_t value = 0;
    for (const char *at = text; *at; ++at) {
        if (*at < '0' || *at > '9')
            return kFVShowAfterMs;
        value = value * 10 + static_cast<uint64_t>(*at - '0');
        if (value > kFVShowAfterTestMaxMs)
            return kFVShowAfterMs;
    }
    return value;
}

FVLoopResult FVRunMainLoop(VUIWindow *window, VWebShellWin *shell, const char *pagePath,
                           const char *shotFile) {
    FVMainState &state = FVHostOps::State();
    FVLoopResult result = {false};
    bool wantShot = shotFile && *shotFile;
    bool hasPage = pagePath && *pagePath;
    uint64_t start = VOsMonotonicMs();
    uint64_t showAfterMs = FVShowAfterMs();
    uint64_t shotNotBefore = start + kFVShotDelayMs;
    // The loop showed the window itself (not the page through win.ready), and when the window was first
    // seen shown.
    bool shownByLoop = false;
    uint64_t shownAt = 0;
    bool navigated = false;
    bool shotStarted = false;
    volatile int shotDone = 0;
    volatile int shotOk = 0;
    int lastWidth = 0;
    int lastHeight = 0;
    g_close = PendingClose{false, 0, false};
    while (!state.quit && window->IsOpen()) {
        VPumpThreadMessages(kFVMaxDispatchPerTurn);
        DrainWindowEvents(window);
        int32_t width = 0;
        int32_t height = 0;
        window->ClientSize(&width, &height);
        VWebShellWin::SyncBounds(shell, width, height, &lastWidth, &lastHeight);
        VWebShellWin::LoadPageOnce(shell, state.webViewReady, &navigated, pagePath, kFVFallbackPageHtml);
        FVBridge::PumpDialogs(shell, state.webViewReady);
        uint64_t now = VOsMonotonicMs();
        if (state.shown && !shownAt)
            shownAt = now;
        if (wantShot && navigated && !shotStarted && now > shotNotBefore) {
            // The editor page is captured once it said it is ready (or after kFVShotPageWaitMs); the
            // inline page has nothing to wait for. A window never mapped captures blank: it is shown, and
            // captured a little after it was.
            bool pageReady = !hasPage || (state.shown && !shownByLoop) || now - start > kFVShotPageWaitMs;
            if (pageReady && !state.shown) {
                FVHostOps::ShowMainWindow();
                shownByLoop = true;
                shownAt = now;
            }
            if (pageReady && now >= shownAt + kFVShotAfterShowMs) {
                shotStarted = true;
                VWebShellWin::SaveScreenshot(shell, shotFile, &shotDone, &shotOk);
            }
        }
        if (shotDone)
            state.quit = true;
        // Without waiting for a picture of the page: a page that has not called win.ready by now may never
        // draw.
        if (!state.shown && now - start > showAfterMs) {
            FVHostOps::ShowMainWindow();
            shownByLoop = true;
        }
        // The page asks the user whether to close with unsaved text no backup holds: it ends the program
        // itself if the user says so, so the close does not end on the time limit. Nor does it end while the
        // page may still hold edits, unless the page has stopped answering.
        if (g_close.waiting)
            StepCloseWait(now);
        bool timedStepWaits = (wantShot && !shotStarted) || !state.shown || g_close.waiting;
        VWaitThreadMessages(timedStepWaits ? kFVTurnSleepMs : kFVIdleWaitMs);
    }
    result.shotTaken = wantShot && shotDone && shotOk;
    return result;
}

void FVOnWebViewReady(bool ok, void *) {
    FVHostOps::State().webViewReady = ok;
    if (!ok)
        VLogPrint(kVLogInfo, "VTest", __FILE__, __LINE__, "VWebView: backend failed\n");
}

void FVOnWindowEvent(void *) {
    FVMainState &state = FVHostOps::State();
    if (!state.window || !state.shell || !state.webViewReady)
        return;
    int32_t width = 0;
    int32_t height = 0;
    state.window->ClientSize(&width, &height);
    if (width > 0 && height > 0)
        VWebShellWin::SetBounds(state.shell, 0, 0, width, height);
}

bool FVMainWndProc(int32_t kind, const char *text, void *) {
    FVMainState &state = FVHostOps::State();
    if (kind == kVUIHookClose || kind == kVUIHookDestroy) {
        FVSaveWindowPlacement(state.window);
        return false;
    }
    if (kind != kVUIHookHandOver)
        return false;
    if (text && *text)
        FVBridge::QueueDroppedPath(VStringA(text));
    if (state.window)
        state.window->Present();
    return true;
}

bool FVOnInstanceRecord(int32_t kind, const char *path, void *) {
    VUIWindow *window = FVHostOps::State().window;
    if (!window)
        return false;
    return window->HandOver(kind == kFVInstancePath ? path : "");
}
