// The built-in bridge methods every application of the framework gets: the frame-less window's move, resize,
// minimise, maximise and close, the page's ready signal, the native-chrome question and the UI dictionary.
// The update check they register ("app.checkUpdate") lives in VShellUpdateCheck.cpp. Handlers run on the UI
// thread.
#include <atomic>
#include <cstring>

#include "velora/VClasses/Base/VI18n.h"
#include "velora/VClasses/Base/VJson.h"
#include "velora/VClasses/Base/VJsonWriter.h"
#include "velora/VeloraUI/UIWeb/VHostOps.h"
#include "velora/VeloraUI/UIWeb/VUIWindow.h"
#include "velora/VeloraUI/UIWeb/VWebShellWin.h"

namespace {

std::atomic<VHostOps *> g_hostOps{nullptr};

VHostOps *HostOf(void *user) {
    return user ? static_cast<VHostOps *>(user) : g_hostOps.load(std::memory_order_acquire);
}

void WinDrag(const VBridgeArgs *, VBridgeReply *reply, void *user) {
    if (VHostOps *host = HostOf(user))
        host->BeginMoveResize(0);
    VBridgeReply::ResolveAndRelease(reply, "true");
}

void WinMin(const VBridgeArgs *, VBridgeReply *reply, void *user) {
    if (VHostOps *host = HostOf(user))
        host->Minimize();
    VBridgeReply::ResolveAndRelease(reply, "true");
}

void WinMax(const VBridgeArgs *, VBridgeReply *reply, void *user) {
    if (VHostOps *host = HostOf(user))
        host->ToggleMaximize();
    VBridgeReply::ResolveAndRelease(reply, "true");
}

void WinClose(const VBridgeArgs *, VBridgeReply *reply, void *user) {
    if (VHostOps *host = HostOf(user))
        host->Close();
    VBridgeReply::ResolveAndRelease(reply, "true");
}

void WinResize(const VBridgeArgs *args, VBridgeReply *reply, void *user) {
    int edge = VWebShellWin::ParseResizeEdge(args->value);
    if (edge < 1) {
        VBridgeReply::Reject(*reply, "EBADEDGE", "unknown edge");
        VBridgeReply::Release(reply);
        return;
    }
    if (VHostOps *host = HostOf(user))
        host->BeginMoveResize(edge);
    VBridgeReply::ResolveAndRelease(reply, "true");
}

void WinReady(const VBridgeArgs *, VBridgeReply *reply, void *user) {
    if (VHostOps *host = HostOf(user))
        host->OnPageReady();
    VBridgeReply::ResolveAndRelease(reply, "true");
}

void WinChrome(const VBridgeArgs *, VBridgeReply *reply, void *user) {
    VHostOps *host = HostOf(user);
    VJsonWriter answer;
    VJsonWriter::BeginObject(&answer);
    VJsonWriter::FieldBool(&answer, "native", host && host->UsesNativeChrome());
    // The page's own title bar shows restore rather than maximise while the window is maximised.
    VUIWindow *window = host ? host->Window() : nullptr;
    VJsonWriter::FieldBool(&answer, "maximized", window && window->IsMaximized());
    VJsonWriter::EndObject(&answer);
    VBridgeReply::ResolveAndRelease(reply, answer.text.CStr());
}

} // namespace

void VWebShellWin::RegisterBuiltins(VWebShellWin *shell, VHostOps *hostOps, int flags) {
    if (!shell || !shell->state)
        return;
    g_hostOps.store(hostOps, std::memory_order_release);
    RegisterMethod(shell, "win.drag", WinDrag, hostOps);
    RegisterMethod(shell, "win.min", WinMin, hostOps);
    if (!(flags & kVBuiltinsNoMaximize))
        RegisterMethod(shell, "win.max", WinMax, hostOps);
    RegisterMethod(shell, "win.close", WinClose, hostOps);
    RegisterMethod(shell, "win.resize", WinResize, hostOps);
    if (!(flags & kVBuiltinsNoReady))
        RegisterMethod(shell, "win.ready", WinReady, hostOps);
    RegisterMethod(shell, "win.chrome", WinChrome, hostOps);
    RegisterMethod(shell, "app.checkUpdate", AppCheckUpdate, hostOps);
}

int VWebShellWin::ParseResizeEdge(const VJsonValue *arguments) {
    const VJsonValue *edge = VJsonObjectGet(arguments, "edge");
    if (VJsonGetType(edge) != kJsonString)
        return -1;
    static const char *const kEdges[] = {"l", "r", "t", "b", "tl", "tr", "bl", "br"};
    const char *name = VJsonGetString(edge);
    const uint64_t length = VJsonStringLength(edge);
    for (int i = 0; i < 8; ++i) {
        if (length == strlen(kEdges[i]) && memcmp(name, kEdges[i], length) == 0)
            return i + 1;
    }
    return -1;
}

void VWebShellWin::AppI18n(const VBridgeArgs *, VBridgeReply *reply, void *) {
    VStringA json;
    VI18nExportJson(json);
    VBridgeReply::ResolveAndRelease(reply, json.CStr());
}
