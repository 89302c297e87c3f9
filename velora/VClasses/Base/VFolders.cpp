// The standard folders over the environment and the operating-system layer.
#include "velora/VClasses/Base/VFolders.h"

#include "velora/VClasses/Base/VOsLayer.h"
#include "velora/VClasses/Base/VPath.h"
#include "velora/VClasses/Base/VSpinLock.h"

#include <string.h>

// kExePathStart and kExePathMax bound the buffer the executable's path is read into (doubling in between).
static const int kExePathStart = 260;
static const int kExePathMax = 32769;

// kPrivateFolderMode is the permission of the folders created here.
static const uint32_t kPrivateFolderMode = 0700;

static VSpinLock gOverrideLock;
static char gOverride[kVAppDataOverrideMax];

static bool ReadOverride(VStringA *out) {
    VSpinLocker hold(&gOverrideLock);
    if (!gOverride[0])
        return false;
    *out = VStringA(gOverride);
    return true;
}

bool VSetAppDataOverride(const char *path) {
    size_t length = path ? strlen(path) : 0;
    if (length >= (size_t)kVAppDataOverrideMax)
        return false;
    VSpinLocker hold(&gOverrideLock);
    if (length)
        memcpy(gOverride, path, length);
    gOverride[length] = 0;
    return true;
}

static VStringA WithTrailingSlash(VStringA folder) {
    if (folder.IsEmpty())
        return VStringA();
    if (folder[folder.GetLength() - 1] != '/')
        folder += '/';
    return folder;
}

// XdgFolder returns $|variable| when it is an absolute path, else the home folder + |fallback|.
static VStringA XdgFolder(const char *variable, const char *fallback) {
    const char *value = VGetEnv(variable);
    if (value && value[0] == '/')
        return WithTrailingSlash(VStringA(value));
    const char *home = VOsHomeDir();
    if (!home)
        return VStringA();
    return WithTrailingSlash(VPathJoin(home, fallback));
}

VStringA VGetAppDataDir() {
    VStringA out;
    if (ReadOverride(&out))
        return out;
    return XdgFolder("XDG_CONFIG_HOME", ".config");
}

VStringA VGetLocalAppDataDir() {
    VStringA out;
    if (ReadOverride(&out))
        return out;
    return XdgFolder("XDG_DATA_HOME", ".local/share");
}

VStringA VGetExePath() {
    int size = kExePathStart;
    while (size <= kExePathMax) {
        VStringA path;
        char *buffer = path.GetBuffer(size);
        if (!buffer)
            return VStringA();
        int n = VOsExecutablePath(buffer, size);
        if (n > 0) {
            path.ReleaseBuffer(n);
            return path;
        }
        path.ReleaseBuffer(0);
        size *= 2;
    }
    return VStringA();
}

VStringA VGetExeDir() {
    VStringA exe = VGetExePath();
    if (exe.IsEmpty())
        return VStringA();
    return VPathParent(exe.CStr());
}

static bool UsableTempDir(const char *path) {
    return path && path[0] == '/' && VOsIsPrivateDir(path);
}

VStringA VGetTempDir() {
    for (const char *variable : {"TMPDIR", "XDG_RUNTIME_DIR"}) {
        const char *value = VGetEnv(variable);
        if (!UsableTempDir(value))
            continue;
        // A trailing slash would make the check follow a link: test the text without it too.
        const VStringA folder = VPathWithoutTrailingSlashes(VStringA(value));
        if (UsableTempDir(folder.CStr()))
            return WithTrailingSlash(folder);
    }
    const char *home = VOsHomeDir();
    if (!home)
        return VStringA("");
    VStringA cache = VPathJoin(home, ".cache");
    VOsMakeDir(cache.CStr(), kPrivateFolderMode); // usually there already
    VStringA folder = VPathJoin(cache.CStr(), "velora-tmp");
    VOsMakeDir(folder.CStr(), kPrivateFolderMode);
    if (!UsableTempDir(folder.CStr()))
        return VStringA("");
    return WithTrailingSlash(folder);
}
