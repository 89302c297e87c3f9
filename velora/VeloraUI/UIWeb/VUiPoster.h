// The UI-thread poster: other threads hand the UI thread a function to run. Posts are queued under a lock and
// an event descriptor wakes the UI thread's main loop, which runs them in order. Once the poster is closed
// every later post fails, and the posts already accepted run during the close, so an accepted function runs
// exactly once.
#pragma once

#include "velora/VeloraUI/UIWeb/VWebViewBackend.h"

struct VUiPoster;

// VUiPosterCreate makes a poster watched by the calling thread's main loop (the UI thread's default main
// context), or returns null when the event descriptor or the memory cannot be had.
VUiPoster *VUiPosterCreate();
// VUiPosterPost queues |function|(|argument|) for the UI thread and wakes it. Safe from any thread. False
// when the poster is closed or the item cannot be allocated; the function is then never run.
bool VUiPosterPost(VUiPoster *poster, VWebViewPostFn function, void *argument);
// VUiPosterClose refuses every later post, runs the queued functions in order on the calling (UI) thread and
// stops watching the event descriptor. Idempotent.
void VUiPosterClose(VUiPoster *poster);
// VUiPosterReopen accepts posts again after a close and watches the event descriptor again (UI thread).
void VUiPosterReopen(VUiPoster *poster);
// VUiPosterDestroy closes the poster and frees it. No other thread may still be posting to it.
void VUiPosterDestroy(VUiPoster *poster);
