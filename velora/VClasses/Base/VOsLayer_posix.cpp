// The POSIX half of the operating-system layer: files, directories, the environment cache, clocks, sleeping,
// back-traces and real signal handlers on an alternate stack. Every other file of the framework reaches the
// system through the functions declared in VOsLayer.h.
#include "velora/VClasses/Base/VOsFaultSeam.h"
#include "velora/VClasses/Base/VOsLayer.h"
#include "velora/VClasses/Base/VUtf8.h"

#include <dirent.h>
#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

// kMaxIo is the largest count one read or write asks for.
static const uint32_t kMaxIo = 0x7FFFFFFF;

// kFirstPrivateDescriptor is the lowest descriptor a file opened here may get: 0, 1 and 2 belong to the
// standard streams even while one of them is closed.
static const int kFirstPrivateDescriptor = 3;

// InjectedFault tells whether a test armed the fault seam to fail this call (errno is then set); without the
// seam it is a constant false and the calls below go straight to the system.
static inline bool InjectedFault(VOsFaultCall call) {
#if VELORA_FAULT_SEAM
    return VOsFaultShouldFail(call);
#else
    (void)call;
    return false;
#endif
}

// File times.

static int64_t ClampTime(int64_t seconds) {
    return seconds < 0 ? 0 : seconds;
}

static bool IsHiddenName(const char *path) {
    const char *slash = strrchr(path, '/');
    const char *name = slash ? slash + 1 : path;
    if (name[0] != '.')
        return false;
    return !(name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

static void FillStat(const struct statx &sx, const char *path, bool asLink, VFileStat *out) {
    memset(out, 0, sizeof *out);
    bool isDir = S_ISDIR(sx.stx_mode);
    if (asLink) {
        out->isLink = 1;
    } else {
        out->isDir = isDir ? 1 : 0;
        out->isFile = isDir ? 0 : 1;
        out->isSpecial = !isDir && !S_ISREG(sx.stx_mode) ? 1 : 0;
    }
    out->isHidden = path && IsHiddenName(path) ? 1 : 0;
    out->size = (isDir && !asLink) ? 0 : (int64_t)sx.stx_size;
    out->lastWriteTime = ClampTime(sx.stx_mtime.tv_sec);
    out->lastAccessTime = ClampTime(sx.stx_atime.tv_sec);
    out->creationTime = (sx.stx_mask & STATX_BTIME) ? ClampTime(sx.stx_btime.tv_sec) : out->lastWriteTime;
}

static bool StatAt(int dirFd, const char *path, int flags, struct statx *sx) {
    unsigned mask = STATX_BASIC_STATS | STATX_BTIME;
    for (;;) {
        if (statx(dirFd, path, flags | AT_NO_AUTOMOUNT, mask, sx) == 0)
            return true;
        if (errno != EINTR)
            return false;
    }
}

static bool StatPath(const char *path, VFileStat *stat, bool follow) {
    if (!stat)
        return false;
    memset(stat, 0, sizeof *stat);
    const char *native = VPathToNative(path);
    if (!native || InjectedFault(kVOsFaultStat))
        return false;
    struct statx sx;
    if (!StatAt(AT_FDCWD, native, follow ? 0 : AT_SYMLINK_NOFOLLOW, &sx))
        return false;
    FillStat(sx, native, !follow && S_ISLNK(sx.stx_mode), stat);
    return true;
}

bool VOsStat(const char *path, VFileStat *stat) {
    return StatPath(path, stat, true);
}

bool VOsLStat(const char *path, VFileStat *stat) {
    return StatPath(path, stat, false);
}

int VOsFileMode(const char *path) {
    const char *native = VPathToNative(path);
    if (!native)
        return -1;
    struct stat st;
    if (stat(native, &st) != 0)
        return -1;
    return (int)(st.st_mode & 07777);
}

bool VOsIsPrivateDir(const char *path) {
    const char *native = VPathToNative(path);
    if (!native)
        return false;
    struct stat st;
    if (lstat(native, &st) != 0)
        return false;
    return S_ISDIR(st.st_mode) && st.st_uid == getuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool VOsIsOwnRegularFile(const char *path) {
    const char *native = VPathToNative(path);
    if (!native)
        return false;
    struct stat st;
    if (lstat(native, &st) != 0)
        return false;
    return S_ISREG(st.st_mode) && st.st_uid == getuid();
}

bool VOsIsSpecialFile(const char *path) {
    const char *native = VPathToNative(path);
    struct stat st;
    return native && stat(native, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

bool VOsRestrictMode(const char *path, uint32_t mode) {
    const char *native = VPathToNative(path);
    if (!native)
        return false;
    // The checks and the change go through one descriptor, so the path cannot be swapped for a link or
    // another file between them.
    int fd = open(native, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && (S_ISDIR(st.st_mode) || S_ISREG(st.st_mode)) && st.st_uid == getuid() &&
              fchmod(fd, (mode_t)(mode & 0777)) == 0;
    close(fd);
    return ok;
}

int VOsReadLink(const char *path, char *out, int size) {
    const char *native = VPathToNative(path);
    if (!native || !out || size <= 1)
        return -1;
    ssize_t n = readlink(native, out, (size_t)size);
    if (n < 0 || n >= size) // n == size may mean the text was cut
        return -1;
    out[n] = 0;
    return (int)n;
}

// Descriptors.

// MoveAboveStandardStreams keeps 0, 1 and 2 free for the standard streams: a descriptor the kernel handed out
// in their place (because a stream was closed) is moved up.
static int MoveAboveStandardStreams(int fd) {
    if (fd < 0 || fd >= kFirstPrivateDescriptor)
        return fd;
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, kFirstPrivateDescriptor);
    int saved = errno;
    close(fd);
    errno = saved;
    return moved;
}

static bool HasWriteAccess(uint32_t flags) {
    return (flags & (kVOsOpenWrite | kVOsOpenReadWrite)) != 0;
}

static int AccessMode(uint32_t flags) {
    bool read = (flags & (kVOsOpenRead | kVOsOpenReadWrite)) != 0;
    bool write = HasWriteAccess(flags) || (flags & kVOsOpenAppend) != 0;
    if (read && write)
        return O_RDWR;
    if (write)
        return O_WRONLY;
    return O_RDONLY;
}

int VOsOpen(const char *path, uint32_t flags, uint32_t createMode) {
    const char *native = VPathToNative(path);
    if (!native || InjectedFault(kVOsFaultOpen))
        return -1;
    // Truncation needs write access: the kernel would truncate a read-only open too.
    if ((flags & kVOsOpenTruncate) && !HasWriteAccess(flags)) {
        errno = EACCES;
        return -1;
    }
    int oflags = AccessMode(flags) | O_CLOEXEC | O_NOCTTY;
    if (flags & kVOsOpenAppend)
        oflags |= O_APPEND;
    if (flags & kVOsOpenNoWait)
        oflags |= O_NONBLOCK;
    if (flags & kVOsOpenNoFollow)
        oflags |= O_NOFOLLOW;
    if (flags & kVOsOpenCreate) {
        oflags |= O_CREAT;
        if (flags & kVOsOpenExclusive)
            oflags |= O_EXCL;
        else if (flags & kVOsOpenTruncate)
            oflags |= O_TRUNC;
    } else if (flags & kVOsOpenTruncate) {
        oflags |= O_TRUNC;
    }
    int fd;
    do {
        fd = open(native, oflags, (mode_t)(createMode & 07777));
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return -1;
    // A directory is no file: refuse it like the original system does (unless the caller looks itself).
    struct stat st;
    if (!(flags & kVOsOpenChecked) && (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode))) {
        close(fd);
        errno = EISDIR;
        return -1;
    }
    return MoveAboveStandardStreams(fd);
}

bool VOsClose(int fd) {
    if (fd < 0)
        return false;
    const bool injected = InjectedFault(kVOsFaultClose);
    const int saved = errno;
    // Never retried: the descriptor is gone even when close reports EINTR, which is no failure of the file.
    const bool closed = close(fd) == 0 || errno == EINTR;
    if (injected)
        errno = saved;
    return closed && !injected;
}

int VOsRead(int fd, void *bytes, uint32_t count) {
    if (fd < 0 || !bytes)
        return -1;
    if (count == 0)
        return 0;
    if (count > kMaxIo)
        count = kMaxIo;
    if (InjectedFault(kVOsFaultRead))
        return -1;
    for (;;) {
        ssize_t n = read(fd, bytes, count);
        if (n >= 0)
            return (int)n;
        if (errno != EINTR)
            return -1;
    }
}

int VOsWrite(int fd, const void *bytes, uint32_t count) {
    if (!bytes || count == 0)
        return 0;
    if (fd < 0)
        return -1;
    if (count > kMaxIo)
        count = kMaxIo;
    if (InjectedFault(kVOsFaultWrite))
        return -1;
    for (;;) {
        ssize_t n = write(fd, bytes, count);
        if (n >= 0)
            return (int)n;
        if (errno != EINTR)
            return -1;
    }
}

int VOsWriteAt(int fd, const void *bytes, int count, int64_t offset) {
    if (fd < 0 || count < 0 || offset < 0)
        return -1;
    if (count == 0)
        return 0;
    if (!bytes || InjectedFault(kVOsFaultWrite))
        return -1;
    const char *p = (const char *)bytes;
    int done = 0;
    while (done < count) {
        ssize_t n = pwrite(fd, p + done, (size_t)(count - done), (off_t)(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return -1;
        done += (int)n;
    }
    return done;
}

int64_t VOsSeek(int fd, int64_t offset, int origin) {
    if (fd < 0)
        return -1;
    int whence;
    switch (origin) {
    case 0:
        whence = SEEK_SET;
        break;
    case 1:
        whence = SEEK_CUR;
        break;
    case 2:
        whence = SEEK_END;
        break;
    default:
        return -1;
    }
    off_t at = lseek(fd, (off_t)offset, whence);
    return at < 0 ? -1 : (int64_t)at;
}

int64_t VOsFileSize(int fd) {
    if (fd < 0)
        return -1;
    struct stat st;
    if (fstat(fd, &st) != 0)
        return -1;
    return (int64_t)st.st_size;
}

bool VOsFlush(int fd) {
    if (fd < 0 || InjectedFault(kVOsFaultFlush))
        return false;
    for (;;) {
        if (fsync(fd) == 0)
            return true;
        if (errno != EINTR)
            return false;
    }
}

bool VOsSetMode(int fd, uint32_t mode) {
    if (fd < 0)
        return false;
    const mode_t wanted = (mode_t)(mode & 07777);
    if (fchmod(fd, wanted) != 0)
        return false;
    if ((wanted & (S_ISUID | S_ISGID)) == 0)
        return true;
    // The system drops a set-group-id bit without an error when the caller is not in the file's group.
    struct stat st;
    if (fstat(fd, &st) != 0)
        return false;
    if ((st.st_mode & 07777) == wanted)
        return true;
    errno = EPERM;
    return false;
}

bool VOsCopyOwner(int fd, const char *path) {
    const char *native = VPathToNative(path);
    struct stat target;
    struct stat own;
    if (!native || fd < 0 || stat(native, &target) != 0 || fstat(fd, &own) != 0)
        return false;
    if (own.st_uid == target.st_uid && own.st_gid == target.st_gid)
        return true;
    return fchown(fd, target.st_uid, target.st_gid) == 0;
}

bool VOsDeleteFile(const char *path) {
    const char *native = VPathToNative(path);
    return native && !InjectedFault(kVOsFaultUnlink) && unlink(native) == 0;
}

bool VOsMakeDir(const char *path, uint32_t mode) {
    const char *native = VPathToNative(path);
    return native && !InjectedFault(kVOsFaultMakeDir) && mkdir(native, (mode_t)(mode & 07777)) == 0;
}

bool VOsRemoveDir(const char *path) {
    const char *native = VPathToNative(path);
    return native && rmdir(native) == 0;
}

bool VOsRename(const char *oldPath, const char *newPath) {
    const char *from = VPathToNative(oldPath);
    const char *to = VPathToNative(newPath);
    return from && to && !InjectedFault(kVOsFaultRename) && rename(from, to) == 0;
}

// Descriptor-relative calls.

int VOsOpenDirAt(int dirFd, const char *name) {
    if (!name || !name[0] || InjectedFault(kVOsFaultOpen))
        return -1;
    int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (dirFd >= 0 ? O_NOFOLLOW : 0);
    const char *native = dirFd >= 0 ? name : VPathToNative(name);
    if (!native)
        return -1;
    int fd;
    do {
        fd = openat(dirFd >= 0 ? dirFd : AT_FDCWD, native, flags);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

int VOsDuplicate(int fd) {
    if (fd < 0)
        return -1;
    return fcntl(fd, F_DUPFD_CLOEXEC, 3);
}

bool VOsLStatAt(int dirFd, const char *name, VFileStat *stat) {
    if (!stat || dirFd < 0 || !name || !name[0])
        return false;
    memset(stat, 0, sizeof *stat);
    if (InjectedFault(kVOsFaultStat))
        return false;
    struct statx sx;
    if (!StatAt(dirFd, name, AT_SYMLINK_NOFOLLOW, &sx))
        return false;
    FillStat(sx, name, S_ISLNK(sx.stx_mode), stat);
    return true;
}

bool VOsMakeDirAt(int dirFd, const char *name, uint32_t mode) {
    return dirFd >= 0 && name && name[0] && !InjectedFault(kVOsFaultMakeDir) &&
           mkdirat(dirFd, name, (mode_t)(mode & 07777)) == 0;
}

int VOsCreateFileAt(int dirFd, const char *name, uint32_t mode) {
    if (dirFd < 0 || !name || !name[0] || InjectedFault(kVOsFaultOpen))
        return -1;
    int fd;
    do {
        fd = openat(dirFd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                    (mode_t)(mode & 07777));
    } while (fd < 0 && errno == EINTR);
    return fd;
}

int VOsOpenForReadingAt(int dirFd, const char *name) {
    if (dirFd < 0 || !name || !name[0] || InjectedFault(kVOsFaultOpen))
        return -1;
    int fd;
    do {
        fd = openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

bool VOsRenameAt(int fromDirFd, const char *fromName, int toDirFd, const char *toName) {
    if (fromDirFd < 0 || toDirFd < 0 || !fromName || !fromName[0] || !toName || !toName[0] ||
        InjectedFault(kVOsFaultRename))
        return false;
    if (renameat2(fromDirFd, fromName, toDirFd, toName, RENAME_NOREPLACE) == 0)
        return true;
    // A file system without the no-replace flag: the plain rename, an existing target checked first.
    struct stat st;
    if (errno != EINVAL || fstatat(toDirFd, toName, &st, AT_SYMLINK_NOFOLLOW) == 0)
        return false;
    return renameat(fromDirFd, fromName, toDirFd, toName) == 0;
}

bool VOsRemoveAt(int dirFd, const char *name, bool folder) {
    return dirFd >= 0 && name && name[0] && (folder || !InjectedFault(kVOsFaultUnlink)) &&
           unlinkat(dirFd, name, folder ? AT_REMOVEDIR : 0) == 0;
}

bool VOsReplaceAt(int dirFd, const char *fromName, const char *toName) {
    if (dirFd < 0 || !fromName || !fromName[0] || !toName || !toName[0] || InjectedFault(kVOsFaultRename))
        return false;
    return renameat(dirFd, fromName, dirFd, toName) == 0;
}

bool VOsTakeFreeNameAt(int dirFd, const char *fromName, const char *toName) {
    if (dirFd < 0 || !fromName || !fromName[0] || !toName || !toName[0] || InjectedFault(kVOsFaultRename))
        return false;
    if (renameat2(dirFd, fromName, dirFd, toName, RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // The link fails with EEXIST when the name is taken: the same promise as the rename that never replaces.
    if (linkat(dirFd, fromName, dirFd, toName, 0) != 0)
        return false;
    // The file holds the name now; a leftover second name would only be a stale temporary file.
    unlinkat(dirFd, fromName, 0);
    return true;
}

bool VOsSyncFolder(int dirFd) {
    if (dirFd < 0 || InjectedFault(kVOsFaultSyncDir))
        return false;
    while (fsync(dirFd) != 0) {
        if (errno != EINTR)
            return false;
    }
    return true;
}

// FillId turns a stat record into a VFileId.
static void FillId(const struct stat &st, VFileId *id) {
    id->device = (uint64_t)st.st_dev;
    id->inode = (uint64_t)st.st_ino;
    id->mode = (uint32_t)(st.st_mode & 07777);
    id->regular = S_ISREG(st.st_mode) ? 1 : 0;
    id->link = S_ISLNK(st.st_mode) ? 1 : 0;
    id->size = (int64_t)st.st_size;
    id->mtimeNs = (int64_t)st.st_mtim.tv_sec * 1000000000 + st.st_mtim.tv_nsec;
    id->ctimeNs = (int64_t)st.st_ctim.tv_sec * 1000000000 + st.st_ctim.tv_nsec;
    id->links = (uint64_t)st.st_nlink;
}

bool VOsFileIdOf(int fd, VFileId *id) {
    memset(id, 0, sizeof *id);
    struct stat st;
    if (fd < 0 || InjectedFault(kVOsFaultStat) || fstat(fd, &st) != 0)
        return false;
    FillId(st, id);
    return true;
}

bool VOsFileIdAt(int dirFd, const char *name, VFileId *id) {
    memset(id, 0, sizeof *id);
    struct stat st;
    if (dirFd < 0 || !name || !name[0] || InjectedFault(kVOsFaultStat) ||
        fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    FillId(st, id);
    return true;
}

bool VOsCopyOwnerFrom(int fd, int fromFd) {
    struct stat from;
    struct stat own;
    if (fd < 0 || fromFd < 0 || fstat(fromFd, &from) != 0 || fstat(fd, &own) != 0)
        return false;
    if (own.st_uid == from.st_uid && own.st_gid == from.st_gid)
        return true;
    return fchown(fd, from.st_uid, from.st_gid) == 0;
}

bool VOsSyncDir(const char *path) {
    const char *native = VPathToNative(path);
    if (!native)
        return false;
    int fd;
    do {
        fd = open(native, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return false;
    bool ok = !InjectedFault(kVOsFaultSyncDir);
    while (ok && fsync(fd) != 0) {
        if (errno != EINTR)
            ok = false;
    }
    const int saved = errno;
    close(fd);
    errno = saved;
    return ok;
}

int VOsStdout() {
    return STDOUT_FILENO;
}

int VOsStderr() {
    return STDERR_FILENO;
}

bool VOsIsTerminal(int fd) {
    return fd >= 0 && isatty(fd) == 1;
}

int VOsLastError() {
    return errno;
}

// Extended attributes.

// AttributeAnswer turns the system's answer |n| for a size-limited call into the layer's int: the size, or -1
// for a failure and for a size past what an int holds.
static int AttributeAnswer(ssize_t n) {
    if (n < 0)
        return -1;
    if (n > kMaxIo) {
        errno = E2BIG;
        return -1;
    }
    return (int)n;
}

int VOsListAttributes(int fd, char *names, int size) {
    if (fd < 0 || size < 0 || (size > 0 && !names) || InjectedFault(kVOsFaultAttribute))
        return -1;
    return AttributeAnswer(flistxattr(fd, size > 0 ? names : nullptr, (size_t)size));
}

int VOsGetAttribute(int fd, const char *name, void *value, int size) {
    if (fd < 0 || !name || !name[0] || size < 0 || (size > 0 && !value) || InjectedFault(kVOsFaultAttribute))
        return -1;
    return AttributeAnswer(fgetxattr(fd, name, size > 0 ? value : nullptr, (size_t)size));
}

bool VOsSetAttribute(int fd, const char *name, const void *value, int size) {
    if (fd < 0 || !name || !name[0] || size < 0 || (size > 0 && !value) || InjectedFault(kVOsFaultAttribute))
        return false;
    return fsetxattr(fd, name, value, (size_t)size, 0) == 0;
}

bool VOsRemoveAttribute(int fd, const char *name) {
    if (fd < 0 || !name || !name[0] || InjectedFault(kVOsFaultAttribute))
        return false;
    return fremovexattr(fd, name) == 0;
}

// Directory reading.

struct VOsDir {
    DIR *handle;
    bool failed;
};

// OpenListing opens the folder |name| relative to |dirFd| (AT_FDCWD: a path) with |extraFlags| and makes a
// listing of it; null with |error| as VOsOpenDirIn tells it.
static VOsDir *OpenListing(int dirFd, const char *name, int extraFlags, int *error) {
    if (error)
        *error = kVOsDirFailed;
    VOsDir *dir = (VOsDir *)malloc(sizeof(VOsDir));
    if (!dir)
        return nullptr;
    int fd;
    do {
        fd = openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | extraFlags);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0)
        fd = MoveAboveStandardStreams(fd);
    DIR *handle = fd >= 0 ? fdopendir(fd) : nullptr;
    if (!handle) {
        int saved = errno;
        if (fd >= 0)
            close(fd);
        free(dir);
        if (error && saved == ENOENT)
            *error = kVOsDirNotFound;
        if (error && (saved == ELOOP || saved == ENOTDIR))
            *error = kVOsDirNotFolder;
        errno = saved;
        return nullptr;
    }
    dir->handle = handle;
    dir->failed = false;
    if (error)
        *error = kVOsDirOk;
    return dir;
}

VOsDir *VOsOpenDir(const char *path, int *error) {
    if (error)
        *error = kVOsDirFailed;
    const char *native = VPathToNative(path);
    if (!native)
        return nullptr;
    VOsDir *dir = OpenListing(AT_FDCWD, native, 0, error);
    // Not-a-folder is told only by VOsOpenDirIn; a path that is no folder is a plain failure here.
    if (!dir && error && *error == kVOsDirNotFolder)
        *error = kVOsDirFailed;
    return dir;
}

VOsDir *VOsOpenDirIn(int dirFd, const char *name, bool followLink, int *error) {
    if (error)
        *error = kVOsDirFailed;
    if (dirFd < 0 || !name || !name[0] || strchr(name, '/'))
        return nullptr;
    return OpenListing(dirFd, name, followLink ? 0 : O_NOFOLLOW, error);
}

int VOsDirFd(const VOsDir *dir) {
    return dir ? dirfd(dir->handle) : -1;
}

static VOsDirEntryType EntryType(unsigned char type) {
    switch (type) {
    case DT_REG:
        return kVOsDirFile;
    case DT_DIR:
        return kVOsDirFolder;
    case DT_LNK:
        return kVOsDirLink;
    case DT_UNKNOWN:
        return kVOsDirUnknown;
    default:
        return kVOsDirOther;
    }
}

bool VOsReadDir(VOsDir *dir, VOsDirEntry *entry) {
    if (!dir || !entry)
        return false;
    for (;;) {
        errno = 0;
        struct dirent *d = readdir(dir->handle);
        if (!d) {
            if (errno != 0)
                dir->failed = true;
            return false;
        }
        const char *name = d->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
            continue;
        size_t length = strlen(name);
        entry->name = name;
        entry->nameLength = (int)length;
        entry->validUtf8 = VUtf8IsValid(name, (uint32_t)length) ? 1 : 0;
        entry->type = EntryType(d->d_type);
        return true;
    }
}

bool VOsDirFailedRead(const VOsDir *dir) {
    return dir && dir->failed;
}

bool VOsDirStat(VOsDir *dir, const char *name, VOsDirEntryFacts *facts) {
    if (!facts)
        return false;
    memset(facts, 0, sizeof *facts);
    if (!dir || !name || !name[0])
        return false;
    int dirFd = dirfd(dir->handle);
    struct statx sx;
    if (!StatAt(dirFd, name, AT_SYMLINK_NOFOLLOW, &sx))
        return false;
    bool isLink = S_ISLNK(sx.stx_mode);
    FillStat(sx, name, isLink, &facts->stat);
    facts->isRegular = S_ISREG(sx.stx_mode) ? 1 : 0;
    facts->allocatedBytes = (uint64_t)sx.stx_blocks * 512u;
    facts->device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    facts->inode = sx.stx_ino;
    if (isLink) {
        struct statx target;
        if (StatAt(dirFd, name, 0, &target)) {
            facts->linkTargetIsDir = S_ISDIR(target.stx_mode) ? 1 : 0;
            facts->targetDevice = makedev(target.stx_dev_major, target.stx_dev_minor);
            facts->targetInode = target.stx_ino;
        }
    }
    return true;
}

void VOsCloseDir(VOsDir *dir) {
    if (!dir)
        return;
    closedir(dir->handle);
    free(dir);
}

// Environment cache: values handed out stay valid for the whole process, so every distinct value seen is kept
// in a list that only grows. The system's own environment text may be replaced by setenv at any time.

struct EnvNode {
    EnvNode *next;
    char *name;
    char *value;
};

// kMaxEnvName is the longest variable name `VGetEnv` looks up.
static const size_t kMaxEnvName = 255;

static pthread_rwlock_t gEnvLock = PTHREAD_RWLOCK_INITIALIZER;
static EnvNode *gEnvHead = nullptr;

static char *CopyText(const char *text) {
    size_t n = strlen(text) + 1;
    char *copy = (char *)malloc(n);
    if (copy)
        memcpy(copy, text, n);
    return copy;
}

const char *VGetEnv(const char *name) {
    if (!name || !name[0])
        return nullptr;
    int savedErrno = errno;
    const char *result = nullptr;
    size_t nameLength = strnlen(name, kMaxEnvName + 1);
    if (nameLength > kMaxEnvName || memchr(name, '=', nameLength)) {
        errno = savedErrno;
        return nullptr;
    }
    // Copy the value out first: another thread's setenv may free the system's text.
    char *value = nullptr;
    pthread_rwlock_wrlock(&gEnvLock);
    const char *raw = getenv(name);
    if (raw)
        value = CopyText(raw);
    if (value) {
        for (EnvNode *node = gEnvHead; node; node = node->next) {
            if (strcmp(node->name, name) == 0 && strcmp(node->value, value) == 0) {
                result = node->value;
                break;
            }
        }
        if (result) {
            free(value);
        } else {
            EnvNode *node = (EnvNode *)malloc(sizeof(EnvNode));
            char *nameCopy = node ? CopyText(name) : nullptr;
            if (node && nameCopy) {
                node->name = nameCopy;
                node->value = value;
                node->next = gEnvHead;
                gEnvHead = node;
                result = value;
            } else {
                free(node);
                free(value);
            }
        }
    }
    pthread_rwlock_unlock(&gEnvLock);
    errno = savedErrno;
    return result;
}

// Time.

uint64_t VOsMonotonicNs() {
    struct timespec ts;
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0)
        return 0;
    return (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
}

uint64_t VOsMonotonicMs() {
    return VOsMonotonicNs() / 1000000u;
}

int64_t VOsUnixTime() {
    struct timespec ts;
    if (clock_gettime(CLOCK_REALTIME, &ts) != 0)
        return 0;
    return (int64_t)ts.tv_sec;
}

int64_t VOsUnixTimeNs() {
    struct timespec ts;
    if (clock_gettime(CLOCK_REALTIME, &ts) != 0)
        return 0;
    return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

bool VOsLocalTime(VOsLocalClock *out) {
    if (!out)
        return false;
    memset(out, 0, sizeof *out);
    struct timespec ts;
    if (clock_gettime(CLOCK_REALTIME, &ts) != 0)
        return false;
    struct tm local;
    time_t seconds = ts.tv_sec;
    if (!localtime_r(&seconds, &local))
        return false;
    out->year = local.tm_year + 1900;
    out->month = local.tm_mon + 1;
    out->day = local.tm_mday;
    out->hour = local.tm_hour;
    out->minute = local.tm_min;
    out->second = local.tm_sec;
    out->millisecond = (int)(ts.tv_nsec / 1000000);
    return true;
}

static void SleepNs(uint64_t ns) {
    struct timespec request;
    request.tv_sec = (time_t)(ns / 1000000000u);
    request.tv_nsec = (long)(ns % 1000000000u);
    struct timespec remaining;
    while (nanosleep(&request, &remaining) != 0 && errno == EINTR)
        request = remaining;
}

void VOsSleepMs(uint32_t milliseconds) {
    if (milliseconds == kVOsInfinite) {
        // The original system's endless wait is never requested: the longest finite sleep, then one more.
        SleepNs((uint64_t)(kVOsInfinite - 1) * 1000000u);
        SleepNs(1000000u);
        return;
    }
    SleepNs((uint64_t)milliseconds * 1000000u);
}

void VOsYield() {
    sched_yield();
}

// Processes and threads.

uint32_t VOsProcessId() {
    return (uint32_t)getpid();
}

uint32_t VOsThreadId() {
    static thread_local uint32_t cached = 0;
    if (cached == 0)
        cached = (uint32_t)gettid();
    return cached;
}

uint32_t VOsUserId() {
    return (uint32_t)getuid();
}

// kPasswdBufferSize is the scratch area for the password-database lookup of the home folder.
static const size_t kPasswdBufferSize = 16384;

const char *VOsHomeDir() {
    const char *home = VGetEnv("HOME");
    if (home && home[0] == '/')
        return home;
    static std::atomic<const char *> fromDatabase{nullptr};
    const char *known = fromDatabase.load(std::memory_order_acquire);
    if (known)
        return known;
    char *scratch = (char *)malloc(kPasswdBufferSize);
    if (!scratch)
        return nullptr;
    struct passwd entry;
    struct passwd *found = nullptr;
    const char *result = nullptr;
    if (getpwuid_r(getuid(), &entry, scratch, kPasswdBufferSize, &found) == 0 && found && found->pw_dir &&
        found->pw_dir[0] == '/') {
        char *copy = CopyText(found->pw_dir);
        const char *expected = nullptr;
        if (copy && !fromDatabase.compare_exchange_strong(expected, copy))
            free(copy); // another thread stored the same answer first
        result = fromDatabase.load(std::memory_order_acquire);
    }
    free(scratch);
    return result;
}

int VOsExecutablePath(char *out, int size) {
    if (!out || size <= 1)
        return -1;
    ssize_t n = readlink("/proc/self/exe", out, (size_t)size);
    if (n <= 0 || n >= size)
        return -1;
    out[n] = 0;
    return (int)n;
}

int VCaptureBackTrace(void **addresses, int count) {
    if (!addresses || count <= 0)
        return 0;
    return backtrace(addresses, count);
}

// Signals.

// kSignalCount is the number of entries of the framework's signal table (numbers 1 to 31).
static const int kSignalCount = 31;

// kAltStackSize is the size of each thread's alternate signal stack.
static const size_t kAltStackSize = 64 * 1024;

static std::atomic<VSignalHandler> gSignalTable[kSignalCount + 1];

// The real signals behind the four framework numbers; a bus error is reported as an invalid memory access.
static int RealSignal(int frameworkNumber) {
    switch (frameworkNumber) {
    case kVSigIll:
        return SIGILL;
    case kVSigFpe:
        return SIGFPE;
    case kVSigSegv:
        return SIGSEGV;
    case kVSigAbrt:
        return SIGABRT;
    default:
        return 0;
    }
}

static int FrameworkNumber(int realSignal) {
    switch (realSignal) {
    case SIGILL:
        return kVSigIll;
    case SIGFPE:
        return kVSigFpe;
    case SIGSEGV:
    case SIGBUS:
        return kVSigSegv;
    case SIGABRT:
        return kVSigAbrt;
    default:
        return 0;
    }
}

static void RestoreDefault(int realSignal) {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(realSignal, &action, nullptr);
}

static std::atomic<VFaultFilter> gFaultFilter{nullptr};

// IsFaultSignal reports whether |realSignal| is one of the signals the fault filter sees.
static bool IsFaultSignal(int realSignal) {
    return realSignal == SIGSEGV || realSignal == SIGBUS || realSignal == SIGFPE || realSignal == SIGILL ||
           realSignal == SIGTRAP;
}

// RealHandler gives a fault the kernel raised to the fault filter first; unless the filter ends the process,
// it calls the framework handler. Then it lets the process end with the original signal: a fault returns to
// the faulting instruction, which faults again under the default action; a trap (its instruction is already
// past) and a signal sent by raise, abort or kill are sent again.
static void RealHandler(int realSignal, siginfo_t *info, void *context) {
    int saved = errno;
    bool sentByProcess = !info || info->si_code <= 0;
    VFaultFilter filter = gFaultFilter.load();
    bool ended = filter && !sentByProcess && IsFaultSignal(realSignal) &&
                 filter(realSignal, info, context) == kVFaultEndProcess;
    if (!ended) {
        int number = FrameworkNumber(realSignal);
        VSignalHandler handler = number ? gSignalTable[number].load() : kVSignalDefault;
        if (handler != kVSignalDefault && handler != kVSignalIgnore)
            handler(number);
    }
    RestoreDefault(realSignal);
    if (sentByProcess || realSignal == SIGABRT || realSignal == SIGTRAP)
        raise(realSignal);
    errno = saved;
}

// InstallReal gives |realSignal| the disposition the table entry |handler| asks for; a fault signal keeps the
// real handler while a fault filter is set, even for a default entry.
static void InstallReal(int realSignal, VSignalHandler handler) {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    sigemptyset(&action.sa_mask);
    bool filtered = gFaultFilter.load() && IsFaultSignal(realSignal);
    if (handler == kVSignalDefault && !filtered) {
        action.sa_handler = SIG_DFL;
    } else if (handler == kVSignalIgnore) {
        action.sa_handler = SIG_IGN;
    } else {
        action.sa_sigaction = RealHandler;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    }
    sigaction(realSignal, &action, nullptr);
}

static thread_local void *tAltStack = nullptr;

bool VSignalInstallAltStack() {
    if (tAltStack)
        return true;
    void *area = malloc(kAltStackSize);
    if (!area)
        return false;
    stack_t stack;
    memset(&stack, 0, sizeof stack);
    stack.ss_sp = area;
    stack.ss_size = kAltStackSize;
    if (sigaltstack(&stack, nullptr) != 0) {
        free(area);
        return false;
    }
    tAltStack = area;
    return true;
}

void VSignalReleaseAltStack() {
    if (!tAltStack)
        return;
    stack_t stack;
    memset(&stack, 0, sizeof stack);
    stack.ss_flags = SS_DISABLE;
    if (sigaltstack(&stack, nullptr) == 0) {
        free(tAltStack);
        tAltStack = nullptr;
    }
}

VSignalHandler VSignal(int signalNumber, VSignalHandler handler) {
    if (signalNumber < 1 || signalNumber > kSignalCount)
        return (VSignalHandler)-1;
    VSignalInstallAltStack();
    VSignalHandler previous = gSignalTable[signalNumber].exchange(handler);
    int real = RealSignal(signalNumber);
    if (real) {
        InstallReal(real, handler);
        if (real == SIGSEGV)
            InstallReal(SIGBUS, handler);
    }
    return previous;
}

VFaultFilter VSetFaultFilter(VFaultFilter filter) {
    VSignalInstallAltStack();
    VFaultFilter previous = gFaultFilter.exchange(filter);
    static const int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP};
    for (int real : kFaultSignals) {
        int number = FrameworkNumber(real);
        InstallReal(real, number ? gSignalTable[number].load() : kVSignalDefault);
    }
    return previous;
}

int VRaise(int signalNumber) {
    if (signalNumber < 1 || signalNumber > kSignalCount)
        return -1;
    VSignalHandler handler = gSignalTable[signalNumber].load();
    if (handler == kVSignalIgnore)
        return 0;
    if (handler != kVSignalDefault) {
        handler(signalNumber);
        return 0;
    }
    // The default action ends the process, as an unhandled exception would.
    int real = RealSignal(signalNumber);
    if (!real)
        real = SIGABRT;
    RestoreDefault(real);
    raise(real);
    _exit(128 + real); // not reached unless the signal is blocked
}

// Process start.

void VOsRuntimeStart() {
    static std::atomic<int> started{0};
    if (started.exchange(1) != 0)
        return;
    signal(SIGPIPE, SIG_IGN);
}

// Every program that links this layer gets the runtime's start-up before main, whether or not it goes through
// the memory set-up's hooks.
__attribute__((constructor)) static void StartRuntimeAtLoad() {
    VOsRuntimeStart();
}
