// The portable rules of the web view: which documents it may show (only the program's own), the editor page's
// path, and the name of the default user-data folder.
#include "velora/VeloraUI/UIWeb/VWebView.h"

#include <cstring>

#include "velora/VClasses/Base/VFolders.h"
#include "velora/VeloraUI/UIWeb/VUIWindow.h"

namespace {

// The editor page set by the program (empty: the default beside the executable). UI thread only.
VStringA g_editorPagePath;

bool IsNameChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

} // namespace

void VWebViewSetEditorPagePath(const char *path) {
    g_editorPagePath = path ? path : "";
}

VStringA VWebViewEditorPagePath() {
    if (!g_editorPagePath.IsEmpty())
        return g_editorPagePath;
    VStringA folder = VGetExeDir();
    if (folder.IsEmpty())
        return VStringA();
    folder += kVWebViewEditorPageName;
    return folder;
}

bool VWebViewIsOwnDocument(const char *uri, const char *editorPagePath) {
    if (!uri)
        return false;
    if (strcmp(uri, "about:blank") == 0 || strcmp(uri, "about:srcdoc") == 0)
        return true;
    if (!editorPagePath || !*editorPagePath)
        return false;
    VStringA path = VUIFileUriToPath(uri, static_cast<int32_t>(strlen(uri)));
    // "file:////dir/page" (a path given with its leading slash after "file:///") names the same file.
    const char *decoded = path.CStr();
    while (decoded[0] == '/' && decoded[1] == '/')
        ++decoded;
    return *decoded && strcmp(decoded, editorPagePath) == 0;
}

bool VWebViewIsDevToolsKey(int32_t keyCode, int32_t modifiers) {
    bool ctrl = (modifiers & kVUIModCtrl) != 0;
    bool shift = (modifiers & kVUIModShift) != 0;
    bool alt = (modifiers & kVUIModAlt) != 0;
    if (alt)
        return false;
    if (keyCode == kVWebViewKeyF12)
        return !ctrl;
    return keyCode == 'I' && ctrl && shift;
}

VStringA VWebViewUserDataName(const char *exePath) {
    VStringA name(kVWebViewFolderPrefix);
    if (!exePath)
        return name;
    const char *base = exePath;
    for (const char *p = exePath; *p; ++p) {
        if (*p == '/' || *p == '\\')
            base = p + 1;
    }
    const char *end = strrchr(base, '.');
    if (!end)
        end = base + strlen(base);
    VStringA kept;
    for (const char *p = base; p < end && kept.GetLength() < kVWebViewNameMaxChars; ++p) {
        if (IsNameChar(*p))
            kept += *p;
    }
    if (!kept.IsEmpty()) {
        name += '_';
        name += kept;
    }
    return name;
}
