// Fuzzes the bridge's request dispatch with the page's message text: envelopes of every shape and the editor's
// methods with arbitrary arguments, on a private store, through the tests' recording web view. Dialogs answer "cancelled" at once. Methods that reach outside the store (opening or saving
// paths the request names, the file system walks of the workspace and find in files, links, the clipboard,
// the update check) are passed over, so no run touches the machine's files or network; the slow password
// derivation of unlocking is passed over too. The store lives on from run to run (tabs opened by one request
// are there for the next), as it does in the program.

#include <cstring>
#include <string>

#include "FuzzDataFolder.h"
#include "Apps/Folvia/shell/FVBridge.h"
#include "velora/VeloraUI/UIWeb/VHostOps.h"
#include "velora/VeloraUI/UIWeb/VNativeDialogs.h"
#include "velora/VeloraUI/UIWeb/VWebShellWin.h"
#include "tests/velora/VeloraUI/UIWeb/RecordingWebView.h"

namespace {

// QuietHost is a window that does nothing.
class QuietHost : public VHostOps {
public:
    void BeginMoveResize(int32_t) override {}
    void Minimize() override {}
    void ToggleMaximize() override {}
    void Close() override {}
    void OnPageReady() override {}
    bool UsesNativeChrome() override { return false; }
};

VDialogResult Cancel(const VDialogRequest &) {
    return VDialogResult{false, VStringA()};
}

const char *const kPassedOver[] = {
    "folvia.openFile",         "folvia.saveTab",          "folvia.saveTabAs",          "folvia.saveAllTabs",
    "folvia.saveTabEncrypted", "folvia.unlockEncryptedTab", "folvia.wsCreateItem",     "folvia.wsRenameItem",
    "folvia.wsDeleteItem",     "folvia.replaceInFiles",   "folvia.findInFiles",        "folvia.workspaceTree",
    "folvia.listWorkspaceFiles", "folvia.openUrl",        "folvia.revealPath",         "folvia.copyClipboard",
    "folvia.checkUpdate",      "fv.checkUpdate",          "app.checkUpdate",           "folvia.pickAndOpenFile",
    "folvia.pickSearchDir",    "folvia.pickWorkspaceDir",
};

VWebShellWin gShell;
RecordingWebView *gView = nullptr;
QuietHost gHost;

// PassedOver tells whether the message reaches a method this target leaves out. The dispatcher itself says
// which method it would run: a message that only it can read (a lone surrogate escape it repairs, say) must
// not slip past a second reading of the name that differs from its own.
bool PassedOver(const char *text) {
    const VStringA method = VWebShellWin::DispatchedMethod(&gShell, text);
    for (const char *name : kPassedOver)
        if (strcmp(method.CStr(), name) == 0)
            return true;
    return false;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzzdata::UsePrivateDataFolder("velora-bridge-fuzz");
    VSetDialogRunner(Cancel);
    gView = new RecordingWebView; // the shell owns it
    if (!VWebShellWin::Create(&gShell, gView))
        abort();
    FVBridge::Register(&gShell, &gHost);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 65536)
        return 0;
    const std::string text(reinterpret_cast<const char *>(data), size);
    if (PassedOver(text.c_str()))
        return 0;
    VWebShellWin::Dispatch(&gShell, text.c_str());
    gView->RunPosted();
    FVBridge::PumpDialogs(&gShell, true);
    gView->RunPosted();
    gView->TakeScripts(); // what the page would have received
    return 0;
}
