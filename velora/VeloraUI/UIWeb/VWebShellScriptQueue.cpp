// The web shell's cross-thread script queue: scripts posted on the owner (UI) thread run at once, after the
// queued ones; scripts from other threads wait in a bounded queue that a pump function, posted to the UI thread
// through the view, drains. The pump record outlives the shell so that a pump that runs after Close finds no
// shell and does nothing.
#include <new>

#include "velora/VClasses/Base/VLog.h"
#include "velora/VClasses/Base/VUtf8.h"
#include "velora/VeloraUI/UIWeb/VWebShellState.h"

namespace {

// AppendRepairedUtf8 appends |text| with every ill-formed UTF-8 subpart replaced by U+FFFD, so that the
// engine, which refuses invalid text, still runs the script (file names on this platform may be any bytes).
void AppendRepairedUtf8(VStringA &out, const char *text, int length) {
    static const char kReplacement[] = "\xEF\xBF\xBD";
    int at = 0;
    while (at < length) {
        int run = at;
        while (run < length) {
            int n = VUtf8SequenceLength(text + run, static_cast<uint32_t>(length - run));
            if (n == 0)
                break;
            run += n;
        }
        out.Append(text + at, run - at);
        at = run;
        if (at >= length)
            break;
        uint32_t ignored = 0;
        int bad = VUtf8DecodeReplace(text + at, static_cast<uint32_t>(length - at), &ignored);
        out.Append(kReplacement, 3);
        at += bad > 0 ? bad : 1;
    }
}

// RunScript hands one script to the view, repaired to valid UTF-8 first when needed.
void RunScript(VWebShellState *state, const char *script, int length) {
    if (!state->view || !script || length <= 0)
        return;
    if (VUtf8IsValid(script, static_cast<uint32_t>(length))) {
        state->view->ExecuteScript(script);
        return;
    }
    VStringA repaired;
    if (!repaired.Reserve(length + length / 2 + 16))
        return;
    AppendRepairedUtf8(repaired, script, length);
    state->view->ExecuteScript(repaired.CStr());
}

// TakeQueue removes the whole queue under its lock and returns its first node; a burst that overflowed the
// queue is logged once here, with its count.
VWebShellScriptNode *TakeQueue(VWebShellState *state) {
    int32_t dropped = 0;
    VWebShellScriptNode *head = nullptr;
    {
        VMutexLocker lock(&state->queueLock);
        head = state->queueHead;
        state->queueHead = nullptr;
        state->queueTail = nullptr;
        state->queueCount = 0;
        state->queuedDroppable = 0;
        state->wakePending = false;
        dropped = state->burstDrops;
        state->burstDrops = 0;
    }
    if (dropped > 0)
        VLogPrint(kVLogWarning, "webshell", __FILE__, __LINE__, "script queue full: %d events dropped", dropped);
    return head;
}

// Enqueue appends |node| unless it may be dropped and the queue already holds kVScriptQueueMax such
// scripts; returns false (node not taken, drop counted) then. Called with the queue lock held.
bool Enqueue(VWebShellState *state, VWebShellScriptNode *node) {
    if (node->mayDrop && state->queuedDroppable >= kVScriptQueueMax) {
        ++state->burstDrops;
        ++state->droppedTotal;
        return false;
    }
    if (state->queueTail)
        state->queueTail->next = node;
    else
        state->queueHead = node;
    state->queueTail = node;
    ++state->queueCount;
    state->queuedDroppable += node->mayDrop ? 1 : 0;
    return true;
}

void PumpCallback(void *argument) {
    VWebShellPumpRecord *pump = static_cast<VWebShellPumpRecord *>(argument);
    {
        VMutexLocker lock(&pump->lock);
        if (pump->shell)
            VWebShellWin::DrainScriptQueue(pump->shell);
    }
    VWebShellPumpRelease(pump);
}


} // namespace

// Scripts.

void VWebShellWin::PostScript(VWebShellWin *shell, const char *script) {
    if (!shell || !shell->state || !script || !*script)
        return;
    VWebShellPostScript(shell, VStringA(script), true);
}

void VWebShellPostScript(VWebShellWin *shell, const VStringA &script, bool mayDrop) {
    if (!shell || !shell->state || script.IsEmpty())
        return;
    VWebShellState *state = shell->state;
    if (VWebShellOnOwnerThread(state)) {
        VWebShellWin::DrainScriptQueue(shell);
        RunScript(state, script.CStr(), script.GetLength());
        return;
    }
    VWebShellScriptNode *node = new (std::nothrow) VWebShellScriptNode;
    if (!node)
        return;
    node->script = script; // shares the block: no copy of a large answer
    node->mayDrop = mayDrop;
    bool wake = false;
    {
        VMutexLocker lock(&state->queueLock);
        if (Enqueue(state, node))
            node = nullptr;
        if (!state->wakePending) {
            state->wakePending = true;
            state->pump->refs.fetch_add(1, std::memory_order_acq_rel);
            wake = true;
        }
    }
    delete node;
    if (!wake)
        return;
    VWebShellPumpRecord *pump = state->pump;
    if (state->view && state->view->PostToUiThread(PumpCallback, pump))
        return;
    {
        VMutexLocker lock(&state->queueLock);
        state->wakePending = false;
    }
    VWebShellPumpRelease(pump);
}

void VWebShellWin::DrainScriptQueue(VWebShellWin *shell) {
    if (!shell || !shell->state)
        return;
    VWebShellState *state = shell->state;
    for (;;) {
        VWebShellScriptNode *node = TakeQueue(state);
        if (!node)
            return;
        while (node) {
            VWebShellScriptNode *next = node->next;
            RunScript(state, node->script.CStr(), node->script.GetLength());
            delete node;
            node = next;
        }
    }
}

void VWebShellWin::ClearScriptQueue(VWebShellWin *shell) {
    if (!shell || !shell->state)
        return;
    VWebShellScriptNode *node = TakeQueue(shell->state);
    while (node) {
        VWebShellScriptNode *next = node->next;
        delete node;
        node = next;
    }
}

int VWebShellWin::QueuedScriptCount(VWebShellWin *shell) {
    if (!shell || !shell->state)
        return 0;
    VMutexLocker lock(&shell->state->queueLock);
    return shell->state->queueCount;
}

uint64_t VWebShellWin::DroppedScriptCount(VWebShellWin *shell) {
    if (!shell || !shell->state)
        return 0;
    VMutexLocker lock(&shell->state->queueLock);
    return shell->state->droppedTotal;
}
