// Reading the gui tests' driver script on POSIX: one open without following links, the owner and mode checked
// on the open descriptor (so the file checked is the file read), then the whole file.
#include "velora/VeloraUI/UIWeb/VWebViewTestDriver.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

VStringA VWebViewTestDriverScript() {
    return VWebViewReadTestDriver(getenv(kVWebViewTestDriverVariable));
}

VStringA VWebViewReadTestDriver(const char *path) {
    if (!path || !*path)
        return VStringA();
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return VStringA();
    struct stat info;
    bool usable = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == getuid() &&
                  (info.st_mode & (S_IWGRP | S_IWOTH)) == 0 && info.st_size > 0 &&
                  info.st_size <= kVWebViewTestDriverMaxBytes;
    VStringA text;
    if (usable) {
        int32_t size = static_cast<int32_t>(info.st_size);
        char buffer[4096];
        int32_t total = 0;
        for (;;) {
            ssize_t got = read(fd, buffer, sizeof buffer);
            if (got < 0) {
                usable = false;
                break;
            }
            if (got == 0)
                break;
            total += static_cast<int32_t>(got);
            if (total > size) {
                usable = false; // grew while read: not the file that was checked
                break;
            }
            text.Append(buffer, static_cast<int32_t>(got));
        }
        usable = usable && total == size;
    }
    close(fd);
    return usable ? text : VStringA();
}
