// The program's start-up, loop and shutdown, in the order the editor has always used: the self-test before
// anything else, the single instance, the toolkit, the app platform and the store, the paths of the command
// line, the web engine check, the window with its saved placement, the web shell and the bridge, the loop,
// and the shutdown in reverse.
#include "Apps/Folvia/win/FVProgram.h"

#include <cstdlib>

#include "Apps/Folvia/core/FVRegularFile.h"
#include "Apps/Folvia/core/FVSessionWriter.h"
#include "Apps/Folvia/core/FVStore.h"
#include "Apps/Folvia/core/FVStoreSettings.h"
#include "Apps/Folvia/core/FVStoreWorkspace.h"
#include "Apps/Folvia/shell/FVBridge.h"
#include "Apps/Folvia/win/FVAppIcon.h"
#include "Apps/Folvia/win/FVArgs.h"
#include "Apps/Folvia/win/FVCloseSignals.h"
#include "Apps/Folvia/win/FVHostOps.h"
#include "Apps/Folvia/win/FVMainLoop.h"
#include "Apps/Folvia/win/FVSingleInstance.h"
#include "Apps/Folvia/win/FVWindowPlacement.h"
#include "velora/VClasses/Base/VAllocator.h"
#include "velora/VClasses/Base/VFile.h"
#include "velora/VClasses/Base/VFolders.h"
#include "velora/VClasses/Base/VLog.h"
#include "velora/VClasses/Base/VPath.h"
#include "velora/VClasses/Base/VThread.h"
#include "velora/VClasses/Base/VUtf8.h"
#include "velora/VClasses/Image/VImageDecode.h"
#include "velora/VeloraUI/UIWeb/VClipboard.h"
#include "velora/VeloraUI/UIWeb/VGlyphCache.h"
#include "velora/VeloraUI/UIWeb/VNativeDialogs.h"
#include "velora/VeloraUI/UIWeb/VUIWindow.h"
#include "velora/VeloraUI/UIWeb/VWebShellWin.h"
#include "velora/VeloraUI/UIWeb/VWebView.h"
#include "velora/VeloraUI/app/VAppPlatform.h"

namespace {

// The single instance this run holds (released at every exit after it was taken).
bool g_instanceHeld = false;

void ReleaseInstance() {
    if (!g_instanceHeld)
        return;
    FVInstanceRelease();
    g_instanceHeld = false;
}

// The first two paths of the hand-over being read (each begins with its raise), for a diff record after them.
VStringA g_handedPaths[2];
int32_t g_handedCount = 0;

// OnInstanceRecord takes a later start's records: a diff asks the page to compare the first two paths of
// the hand-over; the count of paths not handed over is told to the page; the rest goes to the window like a
// drop.
bool OnInstanceRecord(int32_t kind, const char *path, void *user) {
    if (kind == kFVInstanceNotHanded) {
        FVBridge::NotePathsNotOpened(atoi(path)); // at most kFVInstanceCountDigits digits, checked by the reader
        return true;
    }
    if (kind == kFVInstanceRaise)
        g_handedCount = 0;
    if (kind == kFVInstancePath && g_handedCount < 2)
        g_handedPaths[g_handedCount++] = path;
    if (kind == kFVInstanceDiff) {
        if (g_handedCount < 2)
            return false;
        FVBridge::QueueDroppedDiff(g_handedPaths[0], g_handedPaths[1]);
        return true;
    }
    return FVOnInstanceRecord(kind, path, user);
}

// DiffFirst returns the path arguments with the two to compare (the first two naming files) first, so that
// a hand-over's diff record names them.
void DiffFirst(const FVArgs &args, VStringA *out) {
    int32_t at = 0;
    for (int32_t i = 0; i < args.pathCount; ++i) {
        if (at < 2 && !VIsDirectory(args.paths[i]))
            out[at++] = args.paths[i];
    }
    for (int32_t i = 0, files = 0; i < args.pathCount; ++i) {
        if (files < 2 && !VIsDirectory(args.paths[i])) {
            ++files;
            continue;
        }
        out[at++] = args.paths[i];
    }
}

// TakeSingleInstance makes this run the first instance, or hands the paths to the running one: true when
// the paths were handed over and this run must end.
bool HandedToFirstInstance(const FVArgs &args) {
    VStringA folder = FVInstanceFolder();
    if (folder.IsEmpty())
        return false;
    FVInstanceRole role = FVInstanceAcquire(folder.CStr());
    if (role == kFVInstanceSecond) {
        VStringA ordered[kFVMaxPathArgs];
        DiffFirst(args, ordered);
        return FVInstanceHandOff(folder.CStr(), ordered, args.pathCount, nullptr, args.diff, args.pathsNotKept);
    }
    if (role != kFVInstanceFirst)
        return false;
    g_instanceHeld = true;
    FVInstanceListen(folder.CStr(), OnInstanceRecord, nullptr);
    return false;
}

// MakePathsAbsolute makes every path argument absolute against the folder the program was started in, once,
// before anything uses it: the running editor a later start hands its paths to, the session, the recent
// list and the workspace setting all outlive that folder. A relative path with no folder to resolve it
// against (the folder was removed) is dropped with a log line.
void MakePathsAbsolute(FVArgs *args) {
    VStringA start = FVCurrentFolder();
    int32_t kept = 0;
    for (int32_t i = 0; i < args->pathCount; ++i) {
        VStringA absolute = FVAbsolutePath(args->paths[i].CStr(), start.CStr());
        if (absolute.IsEmpty()) {
            VLogPrint(kVLogInfo, "Folvia", __FILE__, __LINE__, "path argument dropped: %s\n",
                      args->paths[i].CStr());
            continue;
        }
        args->paths[kept++] = absolute;
    }
    for (int32_t i = kept; i < args->pathCount; ++i)
        args->paths[i].Release();
    args->pathCount = kept;
}

// OpenPathArguments opens the path arguments (a folder becomes the workspace) and, with "--diff", has the
// page compare the first two files opened or found open.
void OpenPathArguments(const FVArgs &args) {
    VStringA opened[2];
    int32_t openedCount = 0;
    for (int32_t i = 0; i < args.pathCount; ++i) {
        const char *path = args.paths[i].CStr();
        if (!*path)
            continue;
        // The page names every file in UTF-8 text: a name that is not UTF-8 is refused, and the page says so.
        if (!VUtf8IsValid(path, static_cast<uint32_t>(args.paths[i].GetLength()))) {
            FVBridge::RefuseNonUtf8Path(args.paths[i]);
            continue;
        }
        if (VIsDirectory(path)) {
            FVStore::SetWorkspaceDir(path);
        } else if (VPathExists(path)) {
            VStringA error;
            VStringA id = FVStore::OpenFile(path, &error);
            if (!id.IsEmpty() && openedCount < 2)
                opened[openedCount++] = id;
        }
    }
    if (args.diff && openedCount == 2)
        FVBridge::RequestDiffView(opened[0], opened[1]);
}

VAppInfo AppIdentity() {
    return VAppInfo{kFVAppKey, kFVAppId, kFVDisplayName, kFVAppName, kFVHomePage, kFVServiceAddress, kFVVersion};
}

// EndBeforeWindow is the shared end of the exits before the window exists.
int EndBeforeWindow(int code) {
    FVBridge::Shutdown();
    VAppPlatform::Shutdown();
    ReleaseInstance();
    VThreadRegistryClear();
    return code;
}

int RuntimeMissing(const FVArgs &args) {
    VLogPrint(kVLogInfo, "VTest", __FILE__, __LINE__, "WebKitGTK runtime not found.\n");
    if (args.shotFile.IsEmpty() &&
        VShowConfirmDialog(nullptr, VStringA(kFVRuntimeMissingCaption), VStringA(kFVRuntimeMissingText)))
        FVHostOps::Instance()->OpenUrl(kFVRuntimeDownloadAddress);
    return EndBeforeWindow(kFVExitNoRuntime);
}

// PagePath returns the editor page beside the executable when it can be opened, else the empty text (the
// inline fallback page shows).
VStringA PagePath() {
    VStringA folder = VGetExeDir();
    if (folder.IsEmpty())
        return VStringA();
    VStringA path = VPathJoin(folder.CStr(), "web/index.html");
    VFile page;
    if (!page.OpenRead(path.CStr()))
        return VStringA();
    return path;
}

FVStartPlacement ChoosePlacement(const FVArgs &args, float scale) {
    FVPlacementValues saved;
    VStringA folder = FVPlacementFolder();
    if (!folder.IsEmpty())
        FVReadPlacementFile(VPathJoin(folder.CStr(), kFVPlacementFileName).CStr(), &saved);
    VUIRect monitors[kVUIMaxMonitors];
    int32_t count = VUIGetMonitors(monitors, kVUIMaxMonitors);
    return FVChoosePlacement(saved, scale, !args.shotFile.IsEmpty(), monitors, count);
}

void Unpublish() {
    FVMainState &state = FVHostOps::State();
    state.window = nullptr;
    state.shell = nullptr;
    state.webViewReady = false;
    state.savePlacement = nullptr;
}

} // namespace

int FVRunProgram(int argc, char **argv) {
    VMemoryInit();
    // Every page request carries the whole document, so the large blocks of one request are reused by the
    // next rather than mapped afresh each time.
    VMemoryKeepLargeBlocks();
    VThreadAdoptCurrent();
    VRuntimeInit();

    FVArgs args;
    FVParseArgs(argc > 0 ? argc - 1 : 0, argc > 0 ? argv + 1 : nullptr, &args);
    MakePathsAbsolute(&args);
    if (args.selfTest) {
        int result = FVBridge::RunSelfTest(args.selfTestReport.CStr());
        VThreadRegistryClear();
        return result;
    }

    // A screenshot run is a tool's run: it neither hands over to nor waits for a running editor.
    if (args.shotFile.IsEmpty() && HandedToFirstInstance(args)) {
        VThreadRegistryClear();
        return kFVExitOk;
    }

    FVHostOps::State() = FVMainState{nullptr, nullptr, false, false, false, false, nullptr, false};
    VUIInitToolkit(); // without a display the window below cannot be made
    VWebViewInstallFactory();
    // The text engine's colour glyphs decode their strike images through the one image entry.
    VSetColorImageDecoder(VDecodeImage);
    VAppPlatform::SetAppInfo(AppIdentity());
    // The platform client keeps its install id and profile in the per-user data folder, which it makes one level
    // deep; on a fresh profile the folders above it do not exist yet, so they are made first, private to the
    // user, as the window placement's are.
    FVPlacementFolder();
    VAppPlatform::Startup();
    FVStore::Init();
    // From here the session and hot backups are written off the window's thread.
    FVStore::StartSessionWriter();
    OpenPathArguments(args);
    // The limit on path arguments stays, but the page says how many were not opened.
    FVBridge::NotePathsNotOpened(args.pathsNotKept);

    VWebShellWin shell;
    if (!VWebShellWin::Create(&shell) || !VWebShellWin::RuntimeAvailable(&shell)) {
        VWebShellWin::Destroy(&shell);
        return RuntimeMissing(args);
    }

    VUIEnableDpiAwareness();
    float scale = VUIGetDpiScale();
    if (!(scale > 1.0f))
        scale = 1.0f;
    FVStartPlacement placement = ChoosePlacement(args, scale);

    VUIWindow window;
    if (!window.Create(kFVWindowTitle, placement.width, placement.height,
                       kVUIWindowResizable | kVUIWindowCustomFrame)) {
        VWebShellWin::Destroy(&shell);
        int code = EndBeforeWindow(kFVExitNoWindow);
        window.Destroy();
        return code;
    }

    FVMainState &state = FVHostOps::State();
    state.window = &window;
    state.savePlacement = FVSaveWindowPlacement;
    state.savedMaximized = placement.savedMaximized;
    if (placement.hasPosition) {
        VUIPlacement at;
        at.x = placement.x;
        at.y = placement.y;
        at.width = placement.width;
        at.height = placement.height;
        window.SetPlacement(at);
    }
    window.SetHook(FVMainWndProc, nullptr);
    window.SetIconPng(kFVAppIconPng, kFVAppIconPngLength);
    window.SetBackgroundColor(FVBridge::ThemeBackgroundColor());
    window.SetEventCallback(FVOnWindowEvent, nullptr);
    window.SetMinSize(static_cast<int32_t>(kFVMinWindowWidth * scale),
                      static_cast<int32_t>(kFVMinWindowHeight * scale));

    state.shell = &shell;
    VWebShellWin::SetReadyCallback(&shell, FVOnWebViewReady, nullptr);
    VWebShellWin::SetDevToolsEnabled(&shell, args.devTools);
    VWebShellWin::SetAllowExternalDrop(&shell, false);
    FVBridge::Register(&shell, FVHostOps::Instance());
    if (!VWebShellWin::Attach(&shell, window.Hwnd())) {
        VLogPrint(kVLogInfo, "VTest", __FILE__, __LINE__, "VWebView create failed: %s\n",
                  VWebShellWin::LastError(&shell).CStr());
        window.SetEventCallback(nullptr, nullptr);
        FVBridge::Shutdown();
        VAppPlatform::Shutdown();
        Unpublish();
        ReleaseInstance();
        VThreadRegistryClear();
        VWebShellWin::Destroy(&shell);
        window.SetHook(nullptr, nullptr);
        window.Destroy();
        return kFVExitNoWebView;
    }

    VStringA pagePath = PagePath();
    // From here a log-out, a hang-up or Ctrl+C closes the window as its close button does, and during the
    // shutdown below they wait for it to finish.
    if (!FVInstallCloseSignals(FVRequestClose))
        VLogPrint(kVLogInfo, "Folvia", __FILE__, __LINE__, "close signals not taken\n");
    FVLoopResult result = FVRunMainLoop(&window, &shell, pagePath.CStr(), args.shotFile.CStr());
    FVInstallCloseSignals(nullptr);

    window.SetEventCallback(nullptr, nullptr);
    FVBridge::Shutdown();
    VAppPlatform::Shutdown();
    VWebShellWin::Close(&shell);
    Unpublish();
    // Text copied from the editor stays on the clipboard after the process ends.
    VClipboardStore();
    ReleaseInstance();
    VThreadRegistryClear();
    VWebShellWin::Destroy(&shell);
    window.SetHook(nullptr, nullptr);
    window.Destroy();
    if (!args.shotFile.IsEmpty() && !result.shotTaken)
        return kFVExitShotFailed;
    return kFVExitOk;
}
