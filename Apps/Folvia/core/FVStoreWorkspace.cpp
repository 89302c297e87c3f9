// The workspace and the sample workspace. The path helpers are complete; the listings and item operations are
// placeholders that answer nothing until the real ones replace them.
#include "Apps/Folvia/core/FVStoreWorkspace.h"

#include <cstring>

#include "velora/VClasses/Base/VPath.h"

namespace FVStore {

VStringA WorkspaceTree(const char *) {
    return VStringA("{\"root_path\":\"\",\"root_name\":\"\",\"count\":0,\"entries\":[]}");
}

VStringA ListWorkspaceFiles(int32_t) {
    return VStringA("{\"ok\":true,\"root_path\":\"\",\"count\":0,\"truncated\":false,\"files\":[]}");
}

bool WorkspaceSkipDir(const VDirEntry *, void *) {
    return true;
}

bool SetWorkspaceDir(const char *) {
    return false;
}

bool WsCreateItem(const char *, const char *, bool, VStringA *newPath, VStringA *error) {
    if (newPath)
        newPath->Empty();
    if (error)
        *error = "not built";
    return false;
}

bool WsDeleteItem(const char *, VStringA *error) {
    if (error)
        *error = "not built";
    return false;
}

bool WsRenameItem(const char *, const char *, VStringA *newPath, VStringA *error) {
    if (newPath)
        newPath->Empty();
    if (error)
        *error = "not built";
    return false;
}

bool WriteSampleWorkspace() {
    FVMakeDirs(State().sample_workspace_dir.CStr());
    return true;
}

bool CreateSampleWorkspace() {
    VMutexLocker hold(&State().lock);
    return WriteSampleWorkspace();
}

} // namespace FVStore

bool FVPathIsInside(const char *path, const char *root) {
    if (!path || !*path || !root || !*root)
        return false;
    VStringA normalPath = VPathNormalize(path);
    VStringA normalRoot = VPathNormalize(root);
    int rootLength = normalRoot.GetLength();
    if (normalPath.Equals(normalRoot))
        return true;
    if (rootLength >= normalPath.GetLength() || memcmp(normalPath.CStr(), normalRoot.CStr(), rootLength) != 0)
        return false;
    char next = normalPath[rootLength];
    return next == '/' || next == '\\';
}

bool FVIsValidItemName(const char *name) {
    if (!name || !*name || strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
        return false;
    return strpbrk(name, "/\\:") == nullptr;
}

// IsBareDrive tells whether the |length| bytes at |path| are a drive letter and a colon alone ("C:").
static bool IsBareDrive(const char *path, int length) {
    return length == 2 && path[1] == ':' &&
           ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

void FVMakeDirs(const char *path) {
    if (!path || !*path)
        return;
    VStringA normal = VPathNormalize(path);
    const char *text = normal.CStr();
    int length = normal.GetLength();
    for (int i = 1; i < length; ++i) {
        if (text[i] != '/')
            continue;
        if (IsBareDrive(text, i))
            continue;
        VEnsureDir(VStringA(text, i));
    }
    if (!IsBareDrive(text, length))
        VEnsureDir(normal);
}
