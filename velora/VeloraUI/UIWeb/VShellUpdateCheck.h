// The framework's built-in update check (the bridge method "app.checkUpdate", VWebShellWin::AppCheckUpdate):
// its policy and the wait for its workers at shutdown; the maker's addresses, the time-out and the steps it
// shares with the editor's check are in VUpdateCheckCore.h. The handler, the worker body and the answer
// (VWebShellWin::AppCheckUpdate, UpdateCheckThread, RunUpdateCheck) are the shell's built-in method and are
// declared with the shell; they live in VShellUpdateCheck.cpp.
#pragma once

#include <cstdint>

#include "velora/VeloraUI/UIWeb/VUpdateCheckCore.h"

// kVShellUpdatePolicy is how the built-in check reads requests and answers: product pages on the maker's
// sites only, a bare "v" as no version, any positive build (truncated), any 200 answer with a body as
// checked, an answer's build kept without a version, and https download addresses.
extern const VUpdatePolicy kVShellUpdatePolicy;

// VWaitForUpdateChecks waits up to |milliseconds| for every running update-check worker to end and returns
// true when none runs any more. Called at shutdown, before the shell is destroyed.
bool VWaitForUpdateChecks(uint32_t milliseconds);
