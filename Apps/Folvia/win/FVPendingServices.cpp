// Stand-in for the editor bridge (see FVPendingServices.h). REMOVE with the header once the real bridge is
// on main.
#include "Apps/Folvia/win/FVPendingServices.h"

#ifdef FV_PENDING_BRIDGE
#include "Apps/Folvia/core/FVStore.h"
#include "velora/VClasses/Base/VJsonWriter.h"
#include "velora/VeloraUI/UIWeb/VWebShellWin.h"

namespace {
// Dropped paths wait in a fixed queue until PumpDialogs finds a shell and a ready page; they then
// leave together in one "folvia.filesDropped" event. Nothing here locks the queue, so queueing,
// pumping and shutdown belong on one thread.
constexpr int kDroppedMax = 32;
VStringA g_dropped[kDroppedMax];
int g_droppedCount = 0;
} // namespace

namespace FVBridge {

void Register(VWebShellWin *shell, VHostOps *hostOps) {
    FVStore::Init();
    if (shell)
        VWebShellWin::RegisterBuiltins(shell, hostOps, 0);
}

bool PumpDialogs(VWebShellWin *shell, bool ready) {
    if (!shell || !ready || g_droppedCount == 0)
        return false;
    VStringA data("{\"paths\":[");
    // The comma goes before each path but the first: a and b give {"paths":["a","b"]}. Escaping
    // keeps a quote or backslash in a name from breaking the JSON.
    for (int i = 0; i < g_droppedCount; ++i) {
        data += i ? ",\"" : "\"";
        data += VJsonEscape(g_dropped[i].CStr());
        data += "\"";
        g_dropped[i] = VStringA();
    }
    data += "]}";
    g_droppedCount = 0;
    VWebShellWin::Emit(shell, "folvia.filesDropped", data.CStr());
    return false;
}

void QueueDroppedPath(const VStringA &path) {
    // A path that arrives while 32 are waiting is dropped silently.
    if (!path.IsEmpty() && g_droppedCount < kDroppedMax)
        g_dropped[g_droppedCount++] = path;
}

void RequestDiffView() {}

int RunSelfTest(const char *) {
    return 1;
}

void Shutdown() {
    for (int i = 0; i < g_droppedCount; ++i)
        g_dropped[i] = VStringA();
    g_droppedCount = 0;
    FVStore::Shutdown();
}

} // namespace FVBridge
#endif
