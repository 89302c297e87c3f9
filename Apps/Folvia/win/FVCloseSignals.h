// The signals by which the desktop asks the program to end (SIGTERM at log-out or shut-down, SIGHUP when its
// terminal goes, SIGINT from Ctrl+C) are taken as a close of the window: they reach the main loop as a
// notification of its own context, so nothing runs in the signal handler itself, and the loop then takes
// the road of the window's close (the page sends its unsent edits, the session and hot backups are
// written). Without this the process would end at once and lose the typing the page had not yet sent.
#pragma once

// FVCloseSignalFn is called on the UI thread, from the loop's dispatch, once per signal received.
typedef void (*FVCloseSignalFn)();

// FVInstallCloseSignals makes SIGTERM, SIGHUP and SIGINT call |onSignal| from the UI thread's main loop
// instead of ending the process; a null |onSignal| takes them and ignores them, as the program does while it
// shuts down after its loop, so that the store's last writes are not cut short. The sources stay for the
// rest of the process; a later call only changes the function. False when a signal could not be taken (its
// default action then stands).
bool FVInstallCloseSignals(FVCloseSignalFn onSignal);
