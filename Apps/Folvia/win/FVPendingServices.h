// Stand-ins for the editor bridge and the app-platform client while they are not in the tree yet: the
// smallest forms `main` needs to build and run. REMOVE this file (and FVPendingServices.cpp) once
// Apps/Folvia/shell/FVBridge.h and velora/VeloraUI/app/VAppPlatform.h are on main; the program then includes
// those headers directly.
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

#if __has_include("velora/VeloraUI/app/VAppPlatform.h")
#include "velora/VeloraUI/app/VAppPlatform.h"
#else
struct VAppInfo {
    VStringA key;
    VStringA appId;
    VStringA displayName;
    VStringA appName;
    VStringA homePage;
    VStringA serviceUrl;
    VStringA version;
};
namespace VAppPlatform {
void SetAppInfo(const VAppInfo &info);
void Startup();
void Shutdown();
} // namespace VAppPlatform
#define FV_PENDING_APP_PLATFORM 1
#endif
