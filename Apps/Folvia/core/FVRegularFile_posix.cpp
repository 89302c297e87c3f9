// FVOpenRegularFile on POSIX: stat (unless the caller has looked already), open without waiting (O_NONBLOCK),
// fstat the descriptor, then back to blocking reads.
// FVReadRegularFile makes the same checks and reads the whole file at once; FVReadRegularFileInto does so
// into a buffer kept from file to file, and FVReadFileInFolderInto through a descriptor of the file's folder,
// without following a link at the name, for a file that may be written back.
#include "Apps/Folvia/core/FVRegularFile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/vfs.h>
#endif

#include "velora/VClasses/Base/VAllocator.h"
#include "velora/VClasses/Base/VOsLayer.h"
#include "velora/VClasses/Base/VPath.h"

namespace {

#if defined(__linux__)
// The kernel's own files under /proc and /sys (statfs magic numbers from linux/magic.h).
constexpr long kProcFsMagic = 0x9fa0;
constexpr long kSysFsMagic = 0x62656572;
#endif

// IsKernelPseudoFile tells whether the regular file open as |fd| is made up by the kernel as it is read:
// files on /proc or /sys, or any file that says it is empty and yet gives bytes. Their size says nothing of
// their text, so a tab would come up empty or cut, and saving it would write over kernel state.
// |plainDevice| (may be null) is the device of a file system already found to be an ordinary one, or -1; it
// is updated, so that a run over many files asks the file system once per device.
bool IsKernelPseudoFile(int fd, const struct stat &info, int64_t *plainDevice) {
#if defined(__linux__)
    if (!plainDevice || *plainDevice != static_cast<int64_t>(info.st_dev)) {
        struct statfs fs;
        if (fstatfs(fd, &fs) == 0) {
            if ((long)fs.f_type == kProcFsMagic || (long)fs.f_type == kSysFsMagic)
                return true;
            if (plainDevice)
                *plainDevice = static_cast<int64_t>(info.st_dev);
        }
    }
#else
    (void)plainDevice;
#endif
    char probe;
    return info.st_size == 0 && pread(fd, &probe, 1, 0) > 0;
}

// OpenRegularNonBlocking opens |path| without waiting when it names a regular file, before and after the
// open (the name may have been swapped for a FIFO or a device after the first look), that is no kernel
// pseudo-file, and leaves the opened file's status in |info|; -1 otherwise. Without |lookFirst| the caller
// has just looked at the entry itself. |plainDevice| as for IsKernelPseudoFile.
int OpenRegularNonBlocking(const char *path, bool lookFirst, struct stat *info, int64_t *plainDevice) {
    if (!path || !*path)
        return -1;
    if (lookFirst) {
        const char *native = VPathToNative(path);
        if (!native || stat(native, info) != 0 || !S_ISREG(info->st_mode))
            return -1;
    }
    // The open's own folder check is left out: the fstat below refuses everything but a regular file.
    const int fd = VOsOpen(path, kVOsOpenRead | kVOsOpenNoWait | kVOsOpenChecked);
    if (fd < 0)
        return -1;
    if (fstat(fd, info) != 0 || !S_ISREG(info->st_mode) || IsKernelPseudoFile(fd, *info, plainDevice)) {
        close(fd);
        return -1;
    }
    return fd;
}

// FactsFromStat turns a stat record into FVDiskFacts.
void FactsFromStat(const struct stat &info, FVDiskFacts *out) {
    out->known = true;
    out->size = static_cast<int64_t>(info.st_size);
    out->mtimeNs = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    out->ctimeNs = static_cast<int64_t>(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec;
    out->device = static_cast<uint64_t>(info.st_dev);
    out->inode = static_cast<uint64_t>(info.st_ino);
    out->links = static_cast<uint64_t>(info.st_nlink);
    out->mode = static_cast<int32_t>(info.st_mode & 07777);
}

// ReadExactly reads |size| bytes of |fd| into |into|; false on an error or an early end.
bool ReadExactly(int fd, uint8_t *into, int size) {
    for (int done = 0; done < size;) {
        const int n = VOsRead(fd, into + done, static_cast<uint32_t>(size - done));
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// FileSize answers the size of the open file when it is at most |maxBytes| and fits a buffer, else -1.
int FileSize(const struct stat &info, uint64_t maxBytes) {
    const uint64_t length = static_cast<uint64_t>(info.st_size);
    if (length > maxBytes || length > static_cast<uint64_t>(kVBufferMaxSize))
        return -1;
    return static_cast<int>(length);
}

} // namespace

bool FVOpenRegularFile(VFile *file, const char *path) {
    return FVOpenRegularFileLooked(file, path, kFVPathNotLooked, nullptr);
}

FVPathLook FVLookAtPath(const char *path) {
    VFileStat look;
    if (!path || !*path || !VOsStat(path, &look))
        return kFVPathMissing;
    if (look.isDir)
        return kFVPathFolder;
    return look.isSpecial ? kFVPathOther : kFVPathRegular;
}

bool FVOpenRegularFileLooked(VFile *file, const char *path, FVPathLook look, FVDiskFacts *facts) {
    file->Close();
    if (look != kFVPathNotLooked && look != kFVPathRegular)
        return false;
    struct stat info;
    const int fd = OpenRegularNonBlocking(path, look == kFVPathNotLooked, &info, nullptr);
    if (fd < 0)
        return false;
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        close(fd);
        return false;
    }
    file->Attach(fd);
    if (facts)
        FactsFromStat(info, facts);
    return true;
}

bool FVOpenRegularFileAt(VFile *file, int folder, const char *name, FVDiskFacts *facts, int *writeDenied) {
    file->Close();
    const int fd = VOsOpenForReadingAt(folder, name);
    if (fd < 0)
        return false;
    struct stat info;
    const int flags = fcntl(fd, F_GETFL);
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || IsKernelPseudoFile(fd, info, nullptr) ||
        flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        close(fd);
        return false;
    }
    if (writeDenied) {
        // The descriptor's own entry in /proc stands for the file opened, not for whatever the name holds
        // now.
        char own[48];
        snprintf(own, sizeof own, "/proc/self/fd/%d", fd);
        *writeDenied = access(own, W_OK) == 0 ? 0 : errno;
    }
    file->Attach(fd);
    if (facts)
        FactsFromStat(info, facts);
    return true;
}

bool FVReadRegularFile(const char *path, uint64_t maxBytes, VBuffer *bytes) {
    struct stat info;
    const int fd = OpenRegularNonBlocking(path, true, &info, nullptr);
    if (fd < 0)
        return false;
    const int size = FileSize(info, maxBytes);
    VBuffer read = size > 0 ? VBuffer(size, false) : VBuffer();
    const bool ok = size >= 0 && read.GetSize() == size && ReadExactly(fd, read.Data(), size);
    close(fd);
    if (ok)
        *bytes = read;
    return ok;
}

FVReadScratch::~FVReadScratch() {
    VFree(data);
}

void FVReadScratch::Trim() {
    if (capacity <= kFVReadScratchKeptBytes)
        return;
    VFree(data);
    data = nullptr;
    capacity = 0;
}

namespace {

// ReadIntoScratch reads the whole open file |fd|, whose status is |info|, into |scratch| (a NUL byte after
// it) when it is at most |maxBytes|; false otherwise, on a read error or an early end.
bool ReadIntoScratch(int fd, const struct stat &info, uint64_t maxBytes, FVReadScratch *scratch,
                     int32_t *size) {
    const int length = FileSize(info, maxBytes);
    bool ok = length >= 0;
    if (ok && static_cast<int64_t>(length) + 1 > scratch->capacity) {
        // Grown in steps of 64 KiB, so a run over files of rising sizes reallocates a few times only.
        const uint64_t capacity =
            (static_cast<uint64_t>(length) + 1 + 0xFFFF) & ~static_cast<uint64_t>(0xFFFF);
        VFree(scratch->data);
        scratch->data = static_cast<uint8_t *>(VMalloc(capacity));
        scratch->capacity = scratch->data ? static_cast<int64_t>(capacity) : 0;
        ok = scratch->data != nullptr;
    }
    ok = ok && ReadExactly(fd, scratch->data, length);
    if (!ok)
        return false;
    scratch->data[length] = 0;
    *size = length;
    return true;
}

} // namespace

bool FVReadRegularFileInto(const char *path, uint64_t maxBytes, bool walkedRegular, FVReadScratch *scratch,
                           int32_t *size) {
    struct stat info;
    const int fd = OpenRegularNonBlocking(path, !walkedRegular, &info, &scratch->plainDevice);
    if (fd < 0)
        return false;
    const bool ok = ReadIntoScratch(fd, info, maxBytes, scratch, size);
    close(fd);
    return ok;
}

bool FVReadFileInFolderInto(int folder, const char *name, uint64_t maxBytes, FVReadScratch *scratch,
                            int32_t *size, FVDiskFacts *facts) {
    if (facts)
        *facts = FVDiskFacts();
    const int fd = VOsOpenForReadingAt(folder, name);
    if (fd < 0)
        return false;
    struct stat info;
    const bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
                    !IsKernelPseudoFile(fd, info, &scratch->plainDevice) &&
                    ReadIntoScratch(fd, info, maxBytes, scratch, size);
    close(fd);
    if (!ok)
        return false;
    if (facts)
        FactsFromStat(info, facts);
    return true;
}

namespace {

// kInPlaceChunk is the largest piece written with one call by FVWriteInPlace.
constexpr int32_t kInPlaceChunk = 1 << 20;

} // namespace

bool FVDiskFactsOfDescriptor(int fd, FVDiskFacts *out) {
    *out = FVDiskFacts();
    struct stat info;
    if (fd < 0 || fstat(fd, &info) != 0)
        return false;
    FactsFromStat(info, out);
    return true;
}

bool FVDiskFactsAt(int folder, const char *name, FVDiskFacts *out) {
    *out = FVDiskFacts();
    struct stat info;
    if (folder < 0 || !name || !*name || fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(info.st_mode))
        return false;
    FactsFromStat(info, out);
    return true;
}

bool FVDiskFactsRacy(const FVDiskFacts &facts) {
    // Some file systems keep times in steps of up to two seconds; a margin over that.
    constexpr int64_t kTimeStepNs = 3000000000LL;
    struct timespec now;
    if (!facts.known || clock_gettime(CLOCK_REALTIME, &now) != 0)
        return true;
    const int64_t nowNs = static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
    // The later of the two times: a write with its modification time put back shows only in the other.
    const int64_t lastNs = facts.ctimeNs > facts.mtimeNs ? facts.ctimeNs : facts.mtimeNs;
    return nowNs - lastNs < kTimeStepNs;
}

bool FVDiskFactsOfPath(const char *path, FVDiskFacts *out) {
    *out = FVDiskFacts();
    const char *native = path && *path ? VPathToNative(path) : nullptr;
    struct stat info;
    if (!native || stat(native, &info) != 0)
        return false;
    FactsFromStat(info, out);
    return true;
}

int FVWriteDenied(const char *path) {
    const char *native = path && *path ? VPathToNative(path) : nullptr;
    if (!native)
        return ENOENT;
    return access(native, W_OK) == 0 ? 0 : errno;
}

VStringA FVCurrentFolder() {
    char buffer[4096];
    if (!getcwd(buffer, sizeof buffer))
        return VStringA();
    return VStringA(buffer);
}

void FVLookAtName(const char *path, FVNameLook *out) {
    *out = FVNameLook();
    const char *native = path && *path ? VPathToNative(path) : nullptr;
    struct stat info;
    if (!native || lstat(native, &info) != 0) {
        out->kind = native && errno == ENOENT ? kFVNameMissing : kFVNameUnknown;
        if (native && errno == ENOTDIR)
            out->kind = kFVNameMissing;
        return;
    }
    if (S_ISREG(info.st_mode)) {
        out->kind = kFVNameRegular;
        FactsFromStat(info, &out->facts);
        return;
    }
    if (S_ISDIR(info.st_mode)) {
        out->kind = kFVNameFolder;
        return;
    }
    if (!S_ISLNK(info.st_mode)) {
        out->kind = kFVNameSpecial;
        return;
    }
    out->kind = kFVNameLink;
    out->linkTarget = FVLinkTargetOf(path);
    // The resolved path holds no link: looked at as it is, it is the file the link stands for now.
    struct stat target;
    if (!out->linkTarget.IsEmpty() && lstat(out->linkTarget.CStr(), &target) == 0 && S_ISREG(target.st_mode))
        FactsFromStat(target, &out->facts);
}

VStringA FVLinkTargetOf(const char *path) {
    const char *native = path && *path ? VPathToNative(path) : nullptr;
    struct stat info;
    if (!native || lstat(native, &info) != 0 || !S_ISLNK(info.st_mode))
        return VStringA();
    char *resolved = realpath(native, nullptr);
    if (!resolved)
        return VStringA();
    VStringA out(resolved);
    free(resolved);
    return out;
}

bool FVReadFileNoFollow(const char *path, uint64_t maxBytes, VBuffer *bytes, FVDiskFacts *facts) {
    *facts = FVDiskFacts();
    if (!path || !*path)
        return false;
    const int fd = VOsOpen(path, kVOsOpenRead | kVOsOpenNoWait | kVOsOpenChecked | kVOsOpenNoFollow);
    if (fd < 0)
        return false;
    struct stat info;
    const bool regular = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    const bool ok = regular && FVReadOpenFile(fd, maxBytes, bytes);
    if (ok)
        FactsFromStat(info, facts);
    close(fd);
    return ok;
}

// KeepIfExpectedFile returns the open |fd| when it is a regular file with the device and inode of |expected|;
// otherwise it closes |fd| and returns -1 with |*reason| the errno value and |*replaced| set when it is
// another file or no regular file.
static int KeepIfExpectedFile(int fd, const FVDiskFacts &expected, int *reason, bool *replaced) {
    struct stat info;
    if (fstat(fd, &info) != 0) {
        *reason = errno ? errno : EIO;
        close(fd);
        return -1;
    }
    if (!S_ISREG(info.st_mode) || !expected.known || static_cast<uint64_t>(info.st_dev) != expected.device ||
        static_cast<uint64_t>(info.st_ino) != expected.inode) {
        *reason = ESTALE;
        *replaced = true;
        close(fd);
        return -1;
    }
    return fd;
}

// OpenFileAt opens the entry |name| of the folder open as |folder| with |access| (O_RDONLY or O_RDWR),
// never following a link and never waiting on a FIFO, and keeps it only when it is the regular file
// |expected| (KeepIfExpectedFile).
static int OpenFileAt(int folder, const char *name, int access, const FVDiskFacts &expected, int *reason,
                      bool *replaced) {
    *reason = 0;
    *replaced = false;
    int fd;
    do {
        fd = openat(folder, name, access | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        *reason = errno ? errno : EIO;
        // A final link is refused by the open itself; a FIFO never waits for a reader, a device is a node
        // the fstat in KeepIfExpectedFile refuses.
        *replaced = *reason == ELOOP || *reason == EISDIR || *reason == ENOENT || *reason == ENXIO;
        return -1;
    }
    return KeepIfExpectedFile(fd, expected, reason, replaced);
}

int FVOpenInPlaceAt(int folder, const char *name, const FVDiskFacts &expected, int *reason, bool *replaced) {
    return OpenFileAt(folder, name, O_RDWR, expected, reason, replaced);
}

int FVOpenIdentityAt(int folder, const char *name, const FVDiskFacts &expected, int *reason, bool *replaced) {
    return OpenFileAt(folder, name, O_RDONLY, expected, reason, replaced);
}

bool FVReadOpenFile(int fd, uint64_t maxBytes, VBuffer *bytes) {
    struct stat info;
    if (fstat(fd, &info) != 0)
        return false;
    const int size = FileSize(info, maxBytes);
    if (size < 0)
        return false;
    VBuffer read = size > 0 ? VBuffer(size, false) : VBuffer();
    if (read.GetSize() != size)
        return false;
    for (int done = 0; done < size;) {
        const ssize_t n = pread(fd, read.Data() + done, static_cast<size_t>(size - done), done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<int>(n);
    }
    *bytes = read;
    return true;
}

uint64_t FVClearRoomNeeded(uint64_t length, uint64_t allocated, uint64_t blockSize) {
    if (blockSize == 0)
        blockSize = 4096;
    const uint64_t data = (length + blockSize - 1) / blockSize * blockSize;
    const uint64_t needed = data + data / 64 + 4 * blockSize;
    return needed > allocated ? needed - allocated : 0;
}

namespace {

// StatIsFacts tells whether the status |info| describes the file |facts| describe, unchanged.
bool StatIsFacts(const struct stat &info, const FVDiskFacts &facts) {
    FVDiskFacts now;
    FactsFromStat(info, &now);
    return FVSameDiskFacts(now, facts);
}

// NameIsFileAt tells whether the entry |name| of the folder open as |folder|, not followed, still stands for
// the regular file whose status is |info|.
bool NameIsFileAt(int folder, const char *name, const struct stat &info) {
    struct stat named;
    return name && *name && fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISREG(named.st_mode) && named.st_dev == info.st_dev && named.st_ino == info.st_ino;
}

// RoomDenied answers 0 when the open file |fd| (status |info|) can be made |length| bytes long, else the
// reason: EFBIG past the process's file-size limit, ENOSPC when the disk cannot take the blocks. Where the
// file system reserves blocks, they are reserved (the size stays); elsewhere the free space must hold the
// data and the file system's own blocks with room to spare, which another writer may still take before the
// write.
int RoomDenied(int fd, const struct stat &info, int64_t length) {
    struct rlimit limit;
    if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        static_cast<uint64_t>(length) > static_cast<uint64_t>(limit.rlim_cur))
        return EFBIG;
    if (length <= static_cast<int64_t>(info.st_size))
        return 0;
#if defined(__linux__)
    if (fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, length) == 0)
        return 0;
    if (errno != EOPNOTSUPP && errno != ENOSYS)
        return errno;
#endif
    struct statvfs disk;
    if (fstatvfs(fd, &disk) != 0)
        return 0; // nothing to go by: the write itself tells
    const uint64_t free = static_cast<uint64_t>(disk.f_bavail) * static_cast<uint64_t>(disk.f_frsize);
    const uint64_t allocated = static_cast<uint64_t>(info.st_blocks) * 512;
    const uint64_t needed = FVClearRoomNeeded(static_cast<uint64_t>(length), allocated, disk.f_frsize);
    return needed > free ? ENOSPC : 0;
}

// KeepGrownBytes looks, right before the cut, whether the open file |fd| has grown past |ours| (the larger of
// its old size and the new bytes): only another program's write can have put bytes there, and the cut is
// about to remove them, so they are read into |outside|.
void KeepGrownBytes(int fd, int64_t ours, FVInPlaceOutside *outside) {
    struct stat now;
    if (fstat(fd, &now) != 0 || now.st_size <= ours)
        return;
    outside->seen = true;
    // Bytes kept from the room the file grew into come first: the same append may reach on past it.
    const int64_t extra = now.st_size - ours;
    const int64_t before = outside->cut.GetSize();
    if (before + extra > static_cast<int64_t>(kVBufferMaxSize) ||
        !outside->cut.Resize(static_cast<int>(before + extra)))
        return;
    for (int64_t done = 0; done < extra;) {
        const ssize_t n =
            pread(fd, outside->cut.Data() + before + done, static_cast<size_t>(extra - done), ours + done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            outside->cut.Resize(static_cast<int>(before + done));
            return;
        }
        done += n;
    }
}

// GrowTo makes the open file |fd| at least |length| bytes long, never shorter: an append another program made
// meanwhile stays whole. Answers 0 or the errno value.
int GrowTo(int fd, int64_t length) {
#if defined(__linux__)
    if (fallocate(fd, 0, 0, static_cast<off_t>(length)) == 0)
        return 0;
    if (errno != EOPNOTSUPP && errno != ENOSYS)
        return errno ? errno : EIO;
#endif
    struct stat now;
    if (fstat(fd, &now) != 0)
        return errno ? errno : EIO;
    if (now.st_size >= length)
        return 0;
    return ftruncate(fd, static_cast<off_t>(length)) == 0 ? 0 : (errno ? errno : EIO);
}

// KeepBytesInRoom reads [|from|, |to|) of the open file |fd|, just made that long by an extension with
// zeros, and keeps it in |outside| when any byte there is not zero: another program's append landed there.
void KeepBytesInRoom(int fd, int64_t from, int64_t to, FVInPlaceOutside *outside) {
    const int64_t size = to - from;
    if (size <= 0 || size > static_cast<int64_t>(kVBufferMaxSize))
        return;
    VBuffer room(static_cast<int>(size), false);
    if (room.GetSize() != size)
        return;
    for (int64_t done = 0; done < size;) {
        const ssize_t n = pread(fd, room.Data() + done, static_cast<size_t>(size - done), from + done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += n;
    }
    for (int64_t i = 0; i < size; ++i) {
        if (room.Data()[i] != 0) {
            outside->seen = true;
            outside->cut = room;
            return;
        }
    }
}

} // namespace

bool FVWriteInPlace(int folder, const char *name, int fd, const FVDiskFacts &expected, const void *bytes,
                    int32_t length, FVDiskFacts *written, int *reason, bool *touched, bool *replaced,
                    FVInPlaceOutside *outside) {
    int failed = 0;
    bool changed = false;
    *replaced = false;
    *written = FVDiskFacts();
    struct stat info;
    if (fstat(fd, &info) != 0) {
        failed = errno ? errno : EIO;
    } else if (!StatIsFacts(info, expected) || !NameIsFileAt(folder, name, info)) {
        // Another program wrote the file since it was looked at: its bytes are not this save's to replace.
        failed = ESTALE;
        *replaced = true;
    } else if ((failed = RoomDenied(fd, info, length)) == 0) {
        // The new bytes go over the old ones from the start and the rest is cut afterwards: the file is
        // never empty on the way, and a refusal above has changed nothing.
        changed = true;
        const uint8_t *at = static_cast<const uint8_t *>(bytes);
        const int64_t oldSize = static_cast<int64_t>(info.st_size);
        // A file that grows is made its new length first: another program's append from then on lands past
        // the new bytes, where the facts show it, and one that landed since the comparison is the only thing
        // that can have put anything but zeros into the room the extension made.
        if (outside && length > oldSize) {
            if ((failed = GrowTo(fd, length)) == 0)
                KeepBytesInRoom(fd, oldSize, length, outside);
        }
        if (!failed && lseek(fd, 0, SEEK_SET) != 0)
            failed = errno ? errno : EIO;
        for (int32_t done = 0; done < length && !failed;) {
            const int32_t piece = length - done < kInPlaceChunk ? length - done : kInPlaceChunk;
            const int n = VOsWrite(fd, at + done, static_cast<uint32_t>(piece));
            if (n <= 0)
                failed = errno ? errno : EIO;
            else
                done += n;
        }
        if (!failed && outside)
            KeepGrownBytes(fd, oldSize > length ? oldSize : length, outside);
        // Only a file that shrinks is cut; past a file that grew, nothing is this write's to cut away.
        if (!failed && (!outside || length < oldSize) && ftruncate(fd, static_cast<off_t>(length)) != 0)
            failed = errno ? errno : EIO;
        if (!failed && !VOsFlush(fd))
            failed = errno ? errno : EIO;
        if (!failed)
            FVDiskFactsOfDescriptor(fd, written);
        if (!failed && outside && written->known && written->size != length)
            outside->seen = outside->after = true;
    }
    if (reason)
        *reason = failed;
    if (touched)
        *touched = changed;
    return failed == 0;
}

namespace {

// IsDotDot tells whether the segment of |length| bytes at |segment| is "..".
bool IsDotDot(const char *segment, size_t length) {
    return length == 2 && segment[0] == '.' && segment[1] == '.';
}

// HasDotDotSegment tells whether the path |path| holds a ".." segment.
bool HasDotDotSegment(const char *path) {
    for (const char *at = path; *at;) {
        const char *end = strchr(at, '/');
        if (!end)
            end = at + strlen(at);
        if (IsDotDot(at, static_cast<size_t>(end - at)))
            return true;
        at = *end ? end + 1 : end;
    }
    return false;
}

// ParentOfResolved returns the folder the absolute path |resolved| (no trailing separator, no "." or ".."
// segment) is in: "/" for the root and the entries just below it.
VStringA ParentOfResolved(const VStringA &resolved) {
    int cut = resolved.GetLength();
    while (cut > 0 && resolved[cut - 1] != '/')
        --cut;
    return cut <= 1 ? VStringA("/") : resolved.Left(cut - 1);
}

// UpFrom sets |*up| to what ".." after the absolute path |prefix| (resolved as by ResolveDotDots) names, and
// returns 0, or the errno value the system gives for it. The segment before a ".." is dropped as text when
// it is no link, since P/dir/.. is P whatever P holds, and also when it is not there: a name not there is
// no link, and a path to folders still to be made keeps its text. A link is replaced by the real path of
// the folder it leads to, whose parent is the answer.
int UpFrom(const VStringA &prefix, VStringA *up) {
    if (prefix.GetLength() <= 1) {
        *up = prefix; // nothing above the root
        return 0;
    }
    struct stat info;
    if (lstat(prefix.CStr(), &info) != 0) {
        if (errno != ENOENT)
            return errno ? errno : EIO; // not known to be no link: the path is not taken
        *up = ParentOfResolved(prefix);
        return 0;
    }
    if (!S_ISLNK(info.st_mode)) {
        if (!S_ISDIR(info.st_mode))
            return ENOTDIR;
        *up = ParentOfResolved(prefix);
        return 0;
    }
    char *real = realpath(prefix.CStr(), nullptr);
    if (!real)
        return errno ? errno : ENOENT;
    const VStringA folder(real);
    free(real);
    if (stat(folder.CStr(), &info) != 0 || !S_ISDIR(info.st_mode))
        return ENOTDIR;
    *up = ParentOfResolved(folder);
    return 0;
}

// ResolveDotDots returns the absolute path |path| with repeated separators and "." segments dropped and every
// ".." taken as UpFrom takes it; a trailing separator stays. The empty text, with the errno value in
// |*reason|, where the system would refuse the path (a ".." after what is no folder, or after a link that
// leads nowhere) or out of memory.
VStringA ResolveDotDots(const VStringA &path, int *reason) {
    VStringA resolved("/");
    const char *text = path.CStr();
    for (const char *at = text; *at;) {
        const char *end = strchr(at, '/');
        if (!end)
            end = at + strlen(at);
        const size_t length = static_cast<size_t>(end - at);
        const char *next = *end ? end + 1 : end;
        if (length == 0 || (length == 1 && at[0] == '.')) {
            at = next;
            continue;
        }
        if (IsDotDot(at, length)) {
            VStringA up;
            if ((*reason = UpFrom(resolved, &up)) != 0)
                return VStringA();
            resolved = up;
        } else if ((resolved.GetLength() > 1 && !resolved.Append("/", 1)) ||
                   !resolved.Append(at, static_cast<int>(length))) {
            *reason = ENOMEM;
            return VStringA();
        }
        at = next;
    }
    const int length = path.GetLength();
    if (length > 1 && text[length - 1] == '/' && resolved.GetLength() > 1 && !resolved.Append("/", 1)) {
        *reason = ENOMEM;
        return VStringA();
    }
    return resolved;
}

} // namespace

VStringA FVAbsolutePath(const char *path, const char *base, int *reason) {
    int unused = 0;
    int *failed = reason ? reason : &unused;
    *failed = 0;
    if (!path || !*path)
        return VStringA();
    VStringA absolute;
    if (VPathIsAbsolute(path)) {
        absolute = path;
    } else {
        const VStringA folder = base && *base ? VStringA(base) : FVCurrentFolder();
        if (folder.IsEmpty() || !VPathIsAbsolute(folder))
            return VStringA();
        absolute = VPathJoin(folder.CStr(), path);
    }
    // Without "..", the text rule is what the system does, and the path stays as written, links and all. A
    // drive form ("C:/") is no path of this system's tree and keeps the text rule too.
    if (absolute[0] != '/' || !HasDotDotSegment(absolute.CStr()))
        return VPathNormalize(absolute);
    return ResolveDotDots(absolute, failed);
}
