// FVOpenRegularFile on POSIX: stat, open with O_NONBLOCK, fstat the descriptor, then back to blocking reads.
#include "Apps/Folvia/core/FVRegularFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "velora/VClasses/Base/VOsLayer.h"

bool FVOpenRegularFile(VFile *file, const char *path) {
    file->Close();
    if (!path || !*path)
        return false;
    const char *native = VPathToNative(path);
    if (!native)
        return false;
    struct stat info;
    if (stat(native, &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    int fd;
    do {
        fd = open(native, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return false;
    // The name may have been swapped for a FIFO or a device after the first look.
    const int flags = fcntl(fd, F_GETFL);
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || flags < 0 ||
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        close(fd);
        return false;
    }
    file->Attach(fd);
    return true;
}
