// Stand-in for the editor bridge while it is not in the tree yet: the smallest form `main` needs to build
// and run. REMOVE this file (and FVPendingServices.cpp) once Apps/Folvia/shell/FVBridge.h is on main; the
// program then includes that header directly.
#pragma once

#include "velora/VClasses/Base/VStringA.h"

#if __has_include("Apps/Folvia/shell/FVBridge.h")
#include "Apps/Folvia/shell/FVBridge.h"
#else
struct VWebShellWin;
class VHostOps;
namespace FVBridge {
void Register(VWebShellWin *shell, VHostOps *hostOps);
bool PumpDialogs(VWebShellWin *shell, bool ready);
void QueueDroppedPath(const VStringA &path);
void RequestDiffView();
int RunSelfTest(const char *reportPath);
void Shutdown();
} // namespace FVBridge
#define FV_PENDING_BRIDGE 1
#endif
