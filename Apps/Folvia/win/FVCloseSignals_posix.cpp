// The close signals through GLib's own signal sources: GLib's handler only marks the signal and wakes the
// main context, and the callback below runs later from the loop's dispatch, where it may do anything.
#include "Apps/Folvia/win/FVCloseSignals.h"

#include <glib-unix.h>
#include <glib.h>
#include <signal.h>

namespace {

FVCloseSignalFn g_onSignal = nullptr;
bool g_installed = false;

gboolean OnCloseSignal(gpointer) {
    if (g_onSignal)
        g_onSignal();
    return G_SOURCE_CONTINUE;
}

} // namespace

bool FVInstallCloseSignals(FVCloseSignalFn onSignal) {
    g_onSignal = onSignal;
    if (g_installed)
        return true;
    g_installed = true;
    static const int kCloseSignals[] = {SIGTERM, SIGHUP, SIGINT};
    bool all = true;
    for (int signalNumber : kCloseSignals) {
        if (g_unix_signal_add(signalNumber, OnCloseSignal, nullptr) == 0)
            all = false;
    }
    return all;
}
