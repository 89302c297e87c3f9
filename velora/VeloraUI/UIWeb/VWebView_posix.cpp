// The user-data folder's lock on Linux: a lock file inside the folder, held with flock by the process that
// uses the folder, stands in for the engine's own lock file of the original system. A second process of the
// same program finds the lock held and takes a folder of its own (its process id appended).
#include "velora/VeloraUI/UIWeb/VWebView.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "velora/VClasses/Base/VFolders.h"
#include "velora/VClasses/Base/VOsLayer.h"
#include "velora/VClasses/Base/VPath.h"

namespace {

// The folder whose lock this process holds, and the descriptor that holds it (kept for the process's life).
// UI thread only.
VStringA g_lockedFolder;
int g_lockFd = -1;

VStringA LockFilePath(const char *folder) {
    return VPathJoin(folder, kVWebViewLockFileName);
}

// LockHeldElsewhere tells whether another open of the folder's lock file holds it now.
bool LockHeldElsewhere(const char *folder) {
    if (g_lockFd >= 0 && g_lockedFolder.Compare(folder) == 0)
        return false;
    int fd = open(LockFilePath(folder).CStr(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    bool held = false;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0)
        held = errno == EWOULDBLOCK;
    else
        flock(fd, LOCK_UN);
    close(fd);
    return held;
}

} // namespace

VStringA VWebViewUserDataFolderFor(const char *base, const char *exePath) {
    VStringA folder(base ? base : "");
    folder += VWebViewUserDataName(exePath);
    if (LockHeldElsewhere(folder.CStr()))
        folder.AppendFormat("_%u", static_cast<unsigned>(VOsProcessId()));
    return folder;
}

VStringA VWebViewDefaultUserDataFolder() {
    static VStringA cached;
    if (!cached.IsEmpty())
        return cached;
    VStringA base = VGetTempDir();
    if (base.IsEmpty())
        return VStringA();
    cached = VWebViewUserDataFolderFor(base.CStr(), VGetExePath().CStr());
    return cached;
}

bool VWebViewHoldUserDataLock(const char *folder) {
    if (!folder || !*folder)
        return false;
    if (g_lockFd >= 0)
        return g_lockedFolder.Compare(folder) == 0;
    if (!VEnsureDir(folder))
        return false;
    int fd = open(LockFilePath(folder).CStr(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return false;
    }
    g_lockFd = fd;
    g_lockedFolder = folder;
    return true;
}
