// Inside the crash reporter: the breadcrumb slot, the fault record, the report writer and the platform half
// (ZVCrash_posix.cpp) that the portable half (ZVCrash.cpp) calls. Only the reporter, its tests and its
// benchmark include this header.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>

#include "velora/VClasses/Base/VTime.h"

// Field widths of a breadcrumb slot, terminator included.
constexpr int kZVCrashCategoryBytes = 24;
constexpr int kZVCrashTextBytes = 64;
constexpr int kZVCrashDetailBytes = 160;

// kZVCrashReportBytes is the size of the report text buffer; a piece that does not fit is cut.
constexpr int kZVCrashReportBytes = 16384;

// kZVCrashPathBytes is the size of each fixed path buffer; a longer path is not used.
constexpr int kZVCrashPathBytes = 512;

// kZVCrashMaxFrames is how many return addresses a report lists.
constexpr int kZVCrashMaxFrames = 48;

// ZVCrashBreadcrumb is one slot of the ring. |sequence| is 0 while the slot has never held a record; else it
// is twice the number (counted from 1) of the record the slot holds or is taking, plus 1 while that record is
// being copied in. A writer takes a slot only from a record with a lower number, so a writer that was held
// off the processor after it took its number never covers a newer record.
// Slots start on their own cache lines, so threads recording at once do not write into each other's lines.
struct alignas(64) ZVCrashBreadcrumb {
    std::atomic<uint64_t> sequence;
    uint32_t thread;
    int64_t time; // milliseconds since install
    char category[kZVCrashCategoryBytes];
    char text[kZVCrashTextBytes];
    char detail[kZVCrashDetailBytes];
};

// kZVCrashSlotWaits bounds how often a writer looks again at a slot that an older writer is still copying
// into, giving the processor away between looks; past it the newer record is dropped rather than waited
// for (a signal handler that records over its own thread's unfinished record cannot wait for it).
constexpr int kZVCrashSlotWaits = 1 << 16;

// kZVCrashReadTries bounds how often the report reads a slot that a writer changed under it.
constexpr int kZVCrashReadTries = 4;

// ZVCrashResetBreadcrumbs empties the ring and restarts the numbering (Install does it; tests use it to
// start from a known state). Not for use while other threads record.
void ZVCrashResetBreadcrumbs();

// ZVCrashIsSensitive reports whether |text| holds one of the secret-like keywords, comparing with ASCII
// letters folded to lower case. A null text holds none.
bool ZVCrashIsSensitive(const char *text);

// ZVCrashFillBreadcrumb writes the fields of |slot| (not its sequence): the thread id, |time|, the category
// ("app" when null or empty) and the redacted text and detail, each cut to its width with CR and LF turned
// into spaces. The benchmark uses it to run the same fill under a lock.
void ZVCrashFillBreadcrumb(ZVCrashBreadcrumb *slot, uint32_t thread, int64_t time, const char *category,
                           const char *text, const char *detail);

// ZVCrashStoreBreadcrumb puts the filled |record| into the ring as record |number| (counted from 1), unless
// its slot holds or is taking a record with a number as high or higher. AddBreadcrumb calls it with the next
// number; tests call it with an old one, as a recorder held off the processor after taking its number would.
void ZVCrashStoreBreadcrumb(uint64_t number, const ZVCrashBreadcrumb &record);

// ZVCrashCopyField copies |text| into |field| of |size| bytes, cut to size - 1 bytes, CR and LF as spaces,
// NUL-terminated; a null text gives an empty field.
void ZVCrashCopyField(char *field, int size, const char *text);

// Access kinds of a fault record, as the report names them.
enum : int32_t {
    kZVCrashAccessNone = -1,
    kZVCrashAccessRead = 0,
    kZVCrashAccessWrite = 1,
    kZVCrashAccessExecute = 8,
};

// Register order of ZVCrashFault::registers.
enum : int {
    kZVCrashRip,
    kZVCrashRsp,
    kZVCrashRbp,
    kZVCrashRax,
    kZVCrashRbx,
    kZVCrashRcx,
    kZVCrashRdx,
    kZVCrashRsi,
    kZVCrashRdi,
    kZVCrashR8,
    kZVCrashR9,
    kZVCrashRegisterCount,
};

// ZVCrashFault is what the report tells of a fault: the exception code, the faulting instruction's address,
// for an access violation the kind of access and the address it touched, and the interrupted registers.
struct ZVCrashFault {
    uint32_t code;
    uint64_t address;
    int32_t accessKind; // kZVCrashAccess*; kZVCrashAccessNone without an access address
    uint64_t accessAddress;
    uint64_t registers[kZVCrashRegisterCount];
};

// The reported state: the first caller of ZVCrashBeginReport (compare-and-swap from none) writes the only
// report of the process and then calls ZVCrashEndReport; every later caller gets false.
bool ZVCrashBeginReport();
void ZVCrashEndReport();
// ZVCrashWaitForReport returns once a report that another thread is writing is finished (at most about ten
// seconds), so that a second faulting thread does not end the process in the middle of it.
void ZVCrashWaitForReport();

// ZVCrashWriteReport writes the report to "crash_latest.log", the new dated report file and, with a fault
// record, standard error. |fault| may be null (signal road); |reason| may be null. Allocates nothing.
void ZVCrashWriteReport(const ZVCrashFault *fault, const char *reason);

// Platform half.

// ZVCrashPlatformInstall gives the calling thread an alternate signal stack, records its stack bounds and
// the local UTC offset, warms the back-trace and module-lookup paths (which may load or allocate on first
// use), and installs the fault filter. Returns whether module and symbol lookup is available.
bool ZVCrashPlatformInstall();

// ZVCrashLocalTime fills |out| with the local date and time: the wall clock plus the UTC offset recorded at
// install. Async-signal-safe.
void ZVCrashLocalTime(VCivilTime *out);

// ZVCrashProcessId and ZVCrashThreadId ask the system directly (no cached value, so a forked child reports
// its own ids).
uint32_t ZVCrashProcessId();
uint32_t ZVCrashThreadId();

// ZVCrashMakeFolder creates the folder |path| private to the user (0700); failure is ignored.
void ZVCrashMakeFolder(const char *path);

// ZVCrashOpenFile creates |path| anew (truncated, 0600, a link at the path is not followed) and returns a
// descriptor, or -1. ZVCrashStandardError returns standard error's descriptor.
int ZVCrashOpenFile(const char *path);
int ZVCrashStandardError();

// ZVCrashWriteFile writes all |length| bytes of |text| to |fd| and flushes a file to the disk; a negative
// descriptor or an empty text does nothing. ZVCrashCloseFile closes a descriptor above 2.
void ZVCrashWriteFile(int fd, const char *text, int length, bool flush);
void ZVCrashCloseFile(int fd);

// ZVCrashPause sleeps about |milliseconds| (async-signal-safe).
void ZVCrashPause(int milliseconds);

// ZVCrashIsReadable reports whether all |length| bytes at |address| can be read, by copying them through the
// kernel (an unreadable page gives an error, never a fault).
bool ZVCrashIsReadable(const void *address, size_t length);

// ZVCrashReadMemory copies |length| bytes from |address| into |out| when all are readable; false otherwise.
bool ZVCrashReadMemory(uint64_t address, void *out, size_t length);

// ZVCrashWalkStack lists up to |limit| return addresses starting with the faulting instruction of |fault|,
// following the frame-pointer chain from its registers while every link is readable, 8-byte aligned and
// above the last. Returns the count.
int ZVCrashWalkStack(const ZVCrashFault *fault, uint64_t *list, int limit);

// ZVCrashModuleAndOffset writes the file name (after the last slash) of the module holding |address| into
// |name| (|size| bytes) and returns the address minus the module's base through |offset|: "<module>" when the
// module's name is unknown, "<unknown>" and offset 0 when no module holds the address.
void ZVCrashModuleAndOffset(uint64_t address, char *name, int size, uint64_t *offset);

// ZVCrashSymbol writes the exported symbol nearest below |address| (mangled; tools resolve it offline) and
// the distance from it; false when none is known.
bool ZVCrashSymbol(uint64_t address, char *name, int size, uint64_t *displacement);
