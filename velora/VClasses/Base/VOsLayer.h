// The thin layer through which the framework touches the operating system: file-system calls on UTF-8 paths,
// a descriptor-style file interface, file facts, directory reading, the environment, clocks and sleeping, the
// user's locale name, stack back-traces, the standard streams and a small table of C-style signal handlers.
// Everything above it (files and paths, the logger, the crash reporter, the network runtime) calls these
// functions instead of the system, so only VOsLayer_posix.cpp knows which system it runs on.
//
// Paths are UTF-8 and reach the kernel unchanged once `VPathToNative` has checked them; a path that is not
// valid UTF-8 fails before any file-system access. Descriptors are plain ints; every descriptor function
// refuses a negative one without a system call, and no function here hands out 0, 1 or 2 for a file it
// opened.
#pragma once

#include <stddef.h>
#include <stdint.h>

// File facts.

// VFileStat holds the facts `VOsStat` and `VOsLStat` report about one path. Times are Unix seconds, 0 for any
// time before 1970-01-01. A failed call leaves the record all zero.
struct VFileStat {
    uint8_t isDir;          // a directory (for `VOsStat`, the target of a link)
    uint8_t isFile;         // neither a directory nor a link
    uint8_t isLink;         // a symbolic link; only `VOsLStat` sets it
    uint8_t isHidden;       // the name starts with "." (and is not "." or "..")
    uint8_t isSpecial;      // a device, a FIFO or a socket (isFile is set too)
    int64_t size;           // size in bytes; 0 for a directory; a link's own size for `VOsLStat`
    int64_t creationTime;   // birth time where the file system records it, else the last write time
    int64_t lastAccessTime; // last access
    int64_t lastWriteTime;  // last modification of the contents
};

// Open flags of `VOsOpen`, combined with |.
enum : uint32_t {
    kVOsOpenRead = 0x1,       // read access
    kVOsOpenWrite = 0x2,      // write access
    kVOsOpenReadWrite = 0x4,  // read and write access
    kVOsOpenCreate = 0x10,    // create the file when it does not exist
    kVOsOpenTruncate = 0x20,  // cut an existing file to 0 bytes (needs write access)
    kVOsOpenAppend = 0x40,    // every write goes to the end of the file
    kVOsOpenExclusive = 0x80, // with create: fail when the name exists (a link included)
    kVOsOpenNoWait = 0x100,   // the open itself never waits (a FIFO without a writer); reads may not block
    kVOsOpenChecked = 0x200,  // the caller checks what it opened (fstat), so a folder is not refused here
    kVOsOpenNoFollow = 0x400, // a final symbolic link is refused (ELOOP), never followed
};

// kVOsInvalidFile is the descriptor value that means "no file".
constexpr int kVOsInvalidFile = -1;

// kVOsInfinite is the time-out value that means "wait without limit".
constexpr uint32_t kVOsInfinite = 0xFFFFFFFFu;

// Paths.

// VPathToNative returns the form of the UTF-8 |path| the kernel gets: the path itself when it is non-null,
// non-empty and valid UTF-8, otherwise null (errno EINVAL). Every function here that takes a path calls it
// first.
const char *VPathToNative(const char *path);

// Files.

// VOsOpen opens |path| with the kOsOpen* |flags| and returns a descriptor (never 0, 1 or 2), or -1. The
// descriptor is close-on-exec. A new file gets the permission bits |createMode| less the process umask.
// Refused with -1 before any change: truncate without write access (0x2 or 0x4), a directory, an invalid
// path. Interrupted calls are retried.
int VOsOpen(const char *path, uint32_t flags, uint32_t createMode = 0666);

// VOsClose closes |fd| and returns false when the system reported a failure (for a written file, a write
// error reported late: its bytes may not all be on the disk); the descriptor is gone either way. A negative
// descriptor is not passed to the system and gives false.
bool VOsClose(int fd);

// VOsRead reads up to |count| bytes (capped at 0x7FFFFFFF) from |fd| into |bytes| with one read and returns
// the number read, 0 at the end of the file or for a count of 0, -1 for a negative descriptor, a null buffer
// or a failure.
int VOsRead(int fd, void *bytes, uint32_t count);

// VOsWrite writes up to |count| bytes (capped at 0x7FFFFFFF) with one write and returns the number written; 0
// for a null pointer or a count of 0; -1 for a negative descriptor or a failed write.
int VOsWrite(int fd, const void *bytes, uint32_t count);

// VOsWriteAt writes |count| bytes at the absolute |offset| of |fd|, repeating partial writes until all are
// written, and returns the number written; 0 for a count of 0; -1 for a negative descriptor, count or offset,
// a null pointer or a failure. The file position is not moved.
int VOsWriteAt(int fd, const void *bytes, int count, int64_t offset);

// VOsSeek moves the file position of |fd| to |offset| from the start (|origin| 0), the current position (1)
// or the end (2), and returns the new position, or -1 for a bad descriptor or origin or a failure.
int64_t VOsSeek(int fd, int64_t offset, int origin);

// VOsFileSize returns the size in bytes of the open file |fd|, or -1 on failure.
int64_t VOsFileSize(int fd);

// VOsFlush pushes the file's data and metadata to the disk (fsync); false for a negative descriptor or a
// failure.
bool VOsFlush(int fd);

// VOsSetMode sets the permission bits of the open file |fd| to |mode| & 07777 exactly (no umask), the set-id
// and sticky bits included; false on failure, and false with errno EPERM when the system kept a set-id bit
// back (a set-group-id bit on a file of a group the caller is not in).
bool VOsSetMode(int fd, uint32_t mode);

// VOsCopyOwner gives the open file |fd| the owner and group of |path| (links followed) where they differ, and
// returns true when they are the same afterwards. False with errno set when |path| cannot be looked at or the
// system refuses (a user may give his file only a group he belongs to, and another owner not at all).
bool VOsCopyOwner(int fd, const char *path);

// VOsFileMode returns the permission bits (& 07777) of |path|, following links, or -1 when it cannot be read.
int VOsFileMode(const char *path);

// VOsStat fills |stat| with the facts of |path|, following links, and returns true; false and a zeroed record
// when the path is invalid, missing (a dangling link included) or unreadable.
bool VOsStat(const char *path, VFileStat *stat);

// VOsLStat is `VOsStat` without following links: a link has isLink set, isDir and isFile clear, and its own
// size and times.
bool VOsLStat(const char *path, VFileStat *stat);

// VOsIsPrivateDir reports whether |path| itself (not followed if it is a link) is a directory owned by the
// calling user that neither the group nor others may write.
bool VOsIsPrivateDir(const char *path);

// VOsIsOwnRegularFile reports whether |path| itself (not followed if it is a link) is a regular file owned by
// the calling user.
bool VOsIsOwnRegularFile(const char *path);

// VOsIsSpecialFile reports whether |path| (links followed) exists and is neither a regular file nor a folder:
// a device, a FIFO or a socket.
bool VOsIsSpecialFile(const char *path);

// VOsRestrictMode sets the permission bits of |path| itself to |mode| & 0777 when it is a folder or a
// regular file owned by the calling user; a link is never followed and a special file is never opened in a
// way that could block. True when the bits were set.
bool VOsRestrictMode(const char *path, uint32_t mode);

// VOsReadLink returns in |out| (|size| bytes, NUL-terminated) the text of the symbolic link |path| and its
// length, or -1 when the path is no link, unreadable, or the text does not fit. Never returns a truncated
// text.
int VOsReadLink(const char *path, char *out, int size);

// VOsDeleteFile removes the file (or link) |path|; a directory is refused. True on success.
bool VOsDeleteFile(const char *path);

// VOsMakeDir creates the one folder |path| with the permission bits |mode| less the umask; true on success.
bool VOsMakeDir(const char *path, uint32_t mode = 0777);

// VOsRemoveDir removes the empty folder |path|; true on success.
bool VOsRemoveDir(const char *path);

// VOsRename moves |oldPath| to |newPath| in one step, replacing an existing file there; false when either
// path is null or invalid, or on failure.
bool VOsRename(const char *oldPath, const char *newPath);

// VOsSyncDir flushes the folder |path| itself (its list of names) to the disk, so a rename inside it survives
// a crash. True on success.
bool VOsSyncDir(const char *path);

// Descriptor-relative calls, for work confined under one trusted folder: a path is walked one folder at a
// time from a descriptor of that folder, never following a link, so an entry swapped for a link between a
// check and the act cannot lead the act anywhere else. |dirFd| is a descriptor from VOsOpenDirAt; |name| is
// one entry name (no separator). Each returns false (or -1) on failure with the system's error kept.

// VOsOpenDirAt opens the folder |name| inside |dirFd| without following a link; with |dirFd| at -1, |name| is
// a path, opened following links (the trusted start of a walk). Returns a descriptor for VOsClose, or -1.
int VOsOpenDirAt(int dirFd, const char *name);
// VOsDuplicate returns a second descriptor of the open file or folder |fd| (closed on exec) for VOsClose,
// so that it outlives the first; -1 on failure.
int VOsDuplicate(int fd);
// VOsLStatAt fills |stat| with the facts of the entry |name| in |dirFd|, a link not followed.
bool VOsLStatAt(int dirFd, const char *name, VFileStat *stat);
// VOsMakeDirAt creates the folder |name| in |dirFd| with |mode| less the umask.
bool VOsMakeDirAt(int dirFd, const char *name, uint32_t mode = 0777);
// VOsCreateFileAt creates the new file |name| in |dirFd| for writing (never an existing entry, never through
// a link) with |mode| less the umask; returns its descriptor for VOsClose, or -1.
int VOsCreateFileAt(int dirFd, const char *name, uint32_t mode = 0666);
// VOsOpenForReadingAt opens the entry |name| of |dirFd| for reading, never through a link and without waiting
// on a FIFO or device (O_NONBLOCK is set: the caller clears it once it knows the entry is a regular file);
// returns its descriptor for VOsClose, or -1.
int VOsOpenForReadingAt(int dirFd, const char *name);
// VOsRenameAt moves the entry |fromName| of |fromDirFd| to |toName| in |toDirFd|, never replacing an entry
// already there.
bool VOsRenameAt(int fromDirFd, const char *fromName, int toDirFd, const char *toName);
// VOsRemoveAt removes the entry |name| of |dirFd|: an empty folder when |folder|, else a file or link.
bool VOsRemoveAt(int dirFd, const char *name, bool folder);
// VOsReplaceAt moves the entry |fromName| of |dirFd| to |toName| in the same folder in one step, replacing
// whatever entry |toName| is (a link there is replaced itself, never followed).
bool VOsReplaceAt(int dirFd, const char *fromName, const char *toName);
// VOsTakeFreeNameAt gives the entry |fromName| of |dirFd| the name |toName| in the same folder only while
// that name is free: one rename that never replaces, or, where the file system refuses that rename (EINVAL,
// ENOSYS), a hard link at the new name and the old one removed. False with errno EEXIST when anything took
// the name meanwhile (it stays as it is), or the system's reason; on failure |fromName| still names the file.
bool VOsTakeFreeNameAt(int dirFd, const char *fromName, const char *toName);
// VOsSyncFolder flushes the folder open as |dirFd| (its list of names) to the disk.
bool VOsSyncFolder(int dirFd);

// VFileId is which file a descriptor or an entry is, its kind and permission bits, and the facts of the same
// look that tell a change of it.
struct VFileId {
    uint64_t device;
    uint64_t inode;
    uint32_t mode;   // the permission bits & 07777, set-id and sticky bits included
    uint8_t regular; // a regular file
    uint8_t link;    // a symbolic link (only an entry looked at without following it)
    int64_t size;    // its size in bytes
    int64_t mtimeNs; // its last modification, in nanoseconds since 1970
    int64_t ctimeNs; // its last change of status, in nanoseconds since 1970
    uint64_t links;  // how many names it has
};
// VOsFileIdOf fills |id| from the open file |fd|.
bool VOsFileIdOf(int fd, VFileId *id);
// VOsFileIdAt fills |id| from the entry |name| of |dirFd|, a link not followed (ENOENT: no such entry).
bool VOsFileIdAt(int dirFd, const char *name, VFileId *id);
// VOsCopyOwnerFrom gives the open file |fd| the owner and group of the open file |fromFd| where they differ;
// true when they are the same afterwards, false with errno set when the system refuses.
bool VOsCopyOwnerFrom(int fd, int fromFd);

// Extended attributes of open files: named values a file carries besides its bytes ("user.*" names, the
// access ACL as "system.posix_acl_access", labels under "security.*"). Names are NUL-terminated; each call
// returns -1 (or false) with the system's errno on failure: ENOTSUP where the file system or the name's
// namespace keeps none, EPERM or EACCES where this user may not, ENODATA for a name the file lacks.

// VOsListAttributes writes into |names| (|size| bytes) the names of the attributes of |fd| that this user may
// see, each followed by a NUL, and returns the bytes written; a |size| of 0 only returns the bytes the list
// needs (0: no attributes). -1 with ERANGE when the list does not fit.
int VOsListAttributes(int fd, char *names, int size);
// VOsGetAttribute writes the value of the attribute |name| of |fd| into |value| (|size| bytes) and returns
// its length; a |size| of 0 only returns the length. -1 with ERANGE when the value does not fit.
int VOsGetAttribute(int fd, const char *name, void *value, int size);
// VOsSetAttribute gives |fd| the attribute |name| with the |size| bytes at |value|, replacing any value of
// that name.
bool VOsSetAttribute(int fd, const char *name, const void *value, int size);
// VOsRemoveAttribute removes the attribute |name| from |fd|.
bool VOsRemoveAttribute(int fd, const char *name);

// VOsStdout and VOsStderr return the descriptors of the standard output and standard error streams.
int VOsStdout();
int VOsStderr();

// VOsIsTerminal reports whether |fd| is a terminal.
bool VOsIsTerminal(int fd);

// VOsLastError returns the calling thread's last system error number (errno).
int VOsLastError();

// Directory reading. A directory is read name by name in the order the file system lists it; "." and ".." are
// not reported. Names that are not valid UTF-8 are reported with validUtf8 clear, so that a caller can skip
// and count them instead of ending the listing.

// VOsDir is an open directory listing (opaque).
struct VOsDir;

// VOsDirEntryType is the kind of a directory entry as the listing itself tells it (kVOsDirUnknown when the
// file system does not say; ask `VOsDirStat` then).
enum VOsDirEntryType : uint8_t {
    kVOsDirUnknown = 0,
    kVOsDirFile = 1,
    kVOsDirFolder = 2,
    kVOsDirLink = 3,
    kVOsDirOther = 4, // device, pipe, socket
};

// VOsDirEntry is one name of a listing; |name| is valid until the next `VOsReadDir` or `VOsCloseDir`.
struct VOsDirEntry {
    const char *name;
    int nameLength;
    uint8_t validUtf8;
    VOsDirEntryType type;
};

// VOsDirEntryFacts are the facts of one entry, read relative to its open directory.
struct VOsDirEntryFacts {
    VFileStat stat;          // the entry itself, links not followed (isLink set for a link)
    uint8_t linkTargetIsDir; // for a link: its target exists and is a directory
    uint8_t isRegular;       // a regular file (not a link, folder, FIFO, socket or device)
    uint64_t allocatedBytes; // bytes the file occupies on the disk (smaller than the size for a sparse file)
    uint64_t device;         // which file the entry is: its device and inode (a link's own)
    uint64_t inode;
    uint64_t targetDevice; // for a link whose target exists: the target's device and inode
    uint64_t targetInode;
};

// Error kinds of `VOsOpenDir`.
enum : int {
    kVOsDirOk = 0,
    kVOsDirNotFound = 2,  // the folder does not exist
    kVOsDirFailed = 1,    // any other failure: no access, not a folder, out of descriptors, invalid path
    kVOsDirNotFolder = 3, // VOsOpenDirIn: the name stands for a link or for something that is no folder
};

// VOsOpenDir opens the folder |path| for reading and returns the listing, or null with |error| (when
// non-null) set to kVOsDirNotFound or kVOsDirFailed.
VOsDir *VOsOpenDir(const char *path, int *error);

// VOsOpenDirIn opens the folder |name| inside the folder open as |dirFd| for reading, without following a
// link at |name| unless |followLink|, and returns the listing, or null with |error| (when non-null) set to
// kVOsDirNotFound, kVOsDirNotFolder or kVOsDirFailed. The listing's own descriptor (VOsDirFd) is the folder
// that was opened, whatever its name stands for later.
VOsDir *VOsOpenDirIn(int dirFd, const char *name, bool followLink, int *error);

// VOsDirFd returns the descriptor of the open listing |dir| (owned by it), for calls relative to the folder.
int VOsDirFd(const VOsDir *dir);

// VOsReadDir stores the next entry in |entry| and returns true; false at the end of the listing or on a read
// error (then `VOsDirFailedRead` reports true).
bool VOsReadDir(VOsDir *dir, VOsDirEntry *entry);

// VOsDirFailedRead reports whether the listing ended with a read error rather than at its end.
bool VOsDirFailedRead(const VOsDir *dir);

// VOsDirStat fills |facts| for the entry |name| of the open listing |dir| without following a link, and for a
// link also tells whether its target is a directory. False and zeroed facts when the entry cannot be read.
bool VOsDirStat(VOsDir *dir, const char *name, VOsDirEntryFacts *facts);

// VOsCloseDir closes the listing; null is ignored.
void VOsCloseDir(VOsDir *dir);

// Environment.

// VGetEnv returns the UTF-8 value of the environment variable |name|, or null when it is not set or |name| is
// null, empty, longer than 255 bytes or holds "=". The text stays valid for the rest of the process: the same
// value comes back as the same pointer, and a changed value gets a new pointer while the old one keeps its
// text. Never changes errno. Safe from any thread.
const char *VGetEnv(const char *name);

// Time.

// VOsMonotonicNs returns nanoseconds of a monotonic clock (CLOCK_MONOTONIC); 0 when it cannot be read.
uint64_t VOsMonotonicNs();

// VOsMonotonicMs returns `VOsMonotonicNs` / 1000000.
uint64_t VOsMonotonicMs();

// VOsUnixTime returns the wall-clock time in seconds since 1970-01-01 UTC.
int64_t VOsUnixTime();

// VOsUnixTimeNs returns the wall-clock time in nanoseconds since 1970-01-01 UTC.
int64_t VOsUnixTimeNs();

// VOsLocalClock is the local date and time of day, as `VOsLocalTime` reads it.
struct VOsLocalClock {
    int year, month, day; // month 1-12, day 1-31
    int hour, minute, second, millisecond;
};

// VOsLocalTime fills |out| with the current local date and time; false (|out| zeroed) on failure.
bool VOsLocalTime(VOsLocalClock *out);

// VOsSleepMs suspends the calling thread for |milliseconds|; kVOsInfinite (and -1 passed as an int) sleeps
// 0xFFFFFFFE milliseconds and then 1 more. Interruptions by signals do not shorten the sleep.
void VOsSleepMs(uint32_t milliseconds);

// VOsYield gives the processor to another ready thread.
void VOsYield();

// Processes and threads.

// VOsProcessId returns the id of the calling process.
uint32_t VOsProcessId();

// VOsThreadId returns the kernel's id of the calling thread (gettid).
uint32_t VOsThreadId();

// VOsUserId returns the real user id of the process.
uint32_t VOsUserId();

// VOsHomeDir returns the user's home folder ($HOME, else the password database), or null. The text stays
// valid for the rest of the process.
const char *VOsHomeDir();

// VOsExecutablePath writes the executable's full path (NUL-terminated) into |out| of |size| bytes and returns
// its length; -1 when it cannot be read or does not fit (never a truncated path).
int VOsExecutablePath(char *out, int size);

// Locale and diagnostics.

// VOsUserLocaleName writes the user's locale name in the form "zh-CN" (from LC_ALL, LC_MESSAGES or LANG, the
// first that is set and not empty; the codeset and modifier dropped; "_" becomes "-"; each byte cut to 7
// bits), at most |size| - 1 characters and a NUL, and returns true. When no name can be read, or it is "C" or
// "POSIX", the buffer holds "en" and the result is false. A null buffer or a |size| of 2 or less gives false
// without writing.
bool VOsUserLocaleName(char *buffer, int size);

// VCaptureBackTrace stores up to |count| return addresses of the calling thread's stack in |addresses| and
// returns how many it stored; 0 for a null array or a count of 0 or less.
int VCaptureBackTrace(void **addresses, int count);

// Signals. The numbers are the framework's own: 4 illegal instruction, 8 arithmetic error, 11 invalid memory
// access (a bus error is reported as 11 too), 22 abnormal termination (SIGABRT). Those four get real handlers
// on an alternate stack; the other numbers 1 to 31 only live in the table and are reached through `VRaise`.

// VSignalHandler is a signal handler: it receives the framework's signal number.
typedef void (*VSignalHandler)(int signalNumber);

// kVSignalDefault and kVSignalIgnore are the two non-function table entries.
#define kVSignalDefault ((VSignalHandler)0)
#define kVSignalIgnore ((VSignalHandler)1)

// Framework signal numbers.
enum : int {
    kVSigIll = 4,
    kVSigFpe = 8,
    kVSigSegv = 11,
    kVSigAbrt = 22,
};

// VSignal sets the table entry of |signalNumber| to |handler| and returns the previous entry;
// (VSignalHandler)-1 for numbers outside 1 to 31. For the four mapped numbers a function handler is installed
// as a real handler: the process-level fault calls it with the framework number and then still ends the
// process with the original signal. Ignore also ignores the real signal; default restores it.
VSignalHandler VSignal(int signalNumber, VSignalHandler handler);

// VRaise delivers |signalNumber| by hand: -1 outside 1 to 31; ignored: nothing; a function: calls it with the
// number; default: ends the process with the mapped real signal (SIGABRT for numbers without one). 0
// otherwise.
int VRaise(int signalNumber);

// VSignalInstallAltStack gives the calling thread an alternate signal stack (once per thread), so that a
// handler still runs after a stack overflow. Threads made through the thread registry call it themselves; the
// stack is released by `VSignalReleaseAltStack`. True when the thread has one.
bool VSignalInstallAltStack();

// VSignalReleaseAltStack removes and frees the alternate stack that `VSignalInstallAltStack` gave this
// thread.
void VSignalReleaseAltStack();

// Fault filter. Stands in for the process-wide unhandled-exception filter: the handlers of the real fault
// signals (SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGTRAP) call it first, on the faulting thread and its
// alternate stack, for every fault the kernel raised (not for a signal another process or raise() sent).

// VFaultFilter receives the real signal number, the system's signal record and the interrupted machine
// context (siginfo_t * and ucontext_t * on this platform). It returns kVFaultEndProcess when the process is
// to end now (the layer then skips the signal table and lets the fault end the process with its own signal,
// so the exit status and a core dump stay as without the filter), or kVFaultContinue to go on to the signal
// table's handler. It runs in a signal handler: it may use only async-signal-safe calls.
typedef int (*VFaultFilter)(int realSignal, void *signalInfo, void *machineContext);

enum : int {
    kVFaultContinue = 0,
    kVFaultEndProcess = 1,
};

// VSetFaultFilter installs |filter| (null removes it) and returns the previous one. While a filter is set the
// five fault signals keep real handlers on the alternate stack even where the signal table says default.
// Safe from any thread.
VFaultFilter VSetFaultFilter(VFaultFilter filter);

// Process start.

// VOsRuntimeStart does what the runtime needs of the system before anything else: a write to a closed pipe or
// socket becomes an error result instead of ending the process (SIGPIPE ignored). Idempotent; it runs by
// itself when the program is loaded.
void VOsRuntimeStart();
