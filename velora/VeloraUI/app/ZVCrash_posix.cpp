// The platform half of the crash reporter on Linux x86-64: the fault filter that turns a signal record and
// its machine context into a fault record, memory probes through the kernel, the frame-pointer walk, module
// and symbol lookup with dladdr, and the plain system calls the report is written with.
//
// Fault codes follow the report's own vocabulary: an invalid access 0xC0000005 (0xC00000FD when it lies in
// the guard zone below a recorded stack or beside the stack pointer), a bus error 0xC0000006, the arithmetic
// errors by their kind, an illegal instruction 0xC000001D, a trap 0x80000003. The page-fault error bits of
// the context tell a read from a write from an instruction fetch.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include "velora/VClasses/Base/VOsLayer.h"
#include "velora/VeloraUI/app/ZVCrash.h"
#include "velora/VeloraUI/app/ZVCrashInternal.h"

namespace {

// kGuardZoneBytes is how far below a recorded stack's lowest address a fault still counts as a stack
// overflow: the kernel keeps a gap of 256 pages below a growing stack, and thread stacks have guard pages.
constexpr uint64_t kGuardZoneBytes = 1u << 20;

// kGuardSlackBytes widens the zone upwards: the recorded lower bound of the main thread's stack comes from
// the stack limit and may lie slightly below the point where growth actually stops.
constexpr uint64_t kGuardSlackBytes = 64u * 1024u;

// kStackPointerReach: a fault this close to the interrupted stack pointer is a push or a frame set-up that
// ran off the end of the stack (on any thread, recorded or not).
constexpr uint64_t kStackPointerBelow = 4096;
constexpr uint64_t kStackPointerAbove = 64u * 1024u;

// Page-fault error bits of the x86-64 context: the access was a write, or an instruction fetch.
constexpr uint64_t kPageFaultWrite = 0x2;
constexpr uint64_t kPageFaultFetch = 0x10;

// kLowestAddress: nothing is mapped below it, so no frame pointer points there.
constexpr uint64_t kLowestAddress = 0x10000;

// kLargestFrame bounds the step from one frame pointer to the next; a bigger step is no frame chain.
constexpr uint64_t kLargestFrame = 16u << 20;

uint64_t gStackLow = 0; // lowest address of the installing thread's stack; 0 when unknown
int64_t gUtcOffset = 0; // seconds east of UTC at install
VFaultFilter gPreviousFilter = nullptr;

// RecordStackBounds remembers the calling thread's stack so that an overflow on it can be recognised.
void RecordStackBounds() {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0)
        return;
    void *low = nullptr;
    size_t size = 0;
    if (pthread_attr_getstack(&attr, &low, &size) == 0)
        gStackLow = (uint64_t)(uintptr_t)low;
    pthread_attr_destroy(&attr);
}

bool IsStackOverflow(uint64_t address, uint64_t stackPointer) {
    if (gStackLow && address < gStackLow + kGuardSlackBytes && address + kGuardZoneBytes >= gStackLow)
        return true;
    return address + kStackPointerBelow >= stackPointer && address < stackPointer + kStackPointerAbove;
}

uint32_t FpeCode(int kind) {
    switch (kind) {
    case FPE_INTDIV:
        return 0xC0000094u;
    case FPE_INTOVF:
        return 0xC0000095u;
    case FPE_FLTDIV:
        return 0xC000008Eu;
    case FPE_FLTINV:
        return 0xC0000090u;
    case FPE_FLTOVF:
        return 0xC0000091u;
    case FPE_FLTUND:
        return 0xC0000093u;
    case FPE_FLTRES:
        return 0xC000008Fu;
    case FPE_FLTSUB:
        return 0xC000008Cu;
    default:
        return 0xC0000090u;
    }
}

// FaultFromSignal fills |fault| from the signal record and the interrupted context.
void FaultFromSignal(int realSignal, const siginfo_t *info, const ucontext_t *context, ZVCrashFault *fault) {
    memset(fault, 0, sizeof *fault);
    fault->accessKind = kZVCrashAccessNone;
    const greg_t *g = context ? context->uc_mcontext.gregs : nullptr;
    if (g) {
        static const int kOrder[kZVCrashRegisterCount] = {
            REG_RIP, REG_RSP, REG_RBP, REG_RAX, REG_RBX, REG_RCX, REG_RDX, REG_RSI, REG_RDI, REG_R8, REG_R9};
        for (int i = 0; i < kZVCrashRegisterCount; ++i)
            fault->registers[i] = (uint64_t)g[kOrder[i]];
    }
    fault->address = fault->registers[kZVCrashRip];
    uint64_t touched = (uint64_t)(uintptr_t)info->si_addr;
    switch (realSignal) {
    case SIGSEGV:
        fault->accessAddress = touched;
        if (g) {
            uint64_t error = (uint64_t)g[REG_ERR];
            fault->accessKind = (error & kPageFaultFetch)   ? kZVCrashAccessExecute
                                : (error & kPageFaultWrite) ? kZVCrashAccessWrite
                                                            : kZVCrashAccessRead;
        }
        // A jump into the stack is a bad jump, not an overflow, however close it lands.
        fault->code = fault->accessKind != kZVCrashAccessExecute &&
                              IsStackOverflow(touched, fault->registers[kZVCrashRsp])
                          ? 0xC00000FDu
                          : 0xC0000005u;
        break;
    case SIGBUS:
        fault->code = 0xC0000006u;
        break;
    case SIGFPE:
        fault->code = FpeCode(info->si_code);
        break;
    case SIGILL:
        fault->code = 0xC000001Du;
        break;
    case SIGTRAP:
        fault->code = 0x80000003u;
        // A breakpoint instruction leaves the instruction pointer after its one byte; name the instruction.
        if (info->si_code == SI_KERNEL && fault->address)
            fault->address -= 1;
        break;
    default:
        fault->code = 0;
        break;
    }
}

const char *FileNameOf(const char *path) {
    const char *name = path;
    for (const char *p = path; *p; ++p) {
        if (*p == '/')
            name = p + 1;
    }
    return name;
}

void CopyText(char *out, int size, const char *text) {
    int n = 0;
    for (; text && n < size - 1 && text[n]; ++n)
        out[n] = text[n];
    out[n] = 0;
}

} // namespace

int ZVCrash::FaultFilter(int realSignal, void *signalInfo, void *machineContext) {
    if (ZVCrashBeginReport()) {
        ZVCrashFault fault;
        FaultFromSignal(realSignal, (const siginfo_t *)signalInfo, (const ucontext_t *)machineContext,
                        &fault);
        ZVCrashWriteReport(&fault, nullptr);
        ZVCrashEndReport();
    } else {
        ZVCrashWaitForReport();
    }
    if (gPreviousFilter)
        return gPreviousFilter(realSignal, signalInfo, machineContext);
    return kVFaultEndProcess;
}

bool ZVCrashPlatformInstall() {
    VSignalInstallAltStack();
    RecordStackBounds();
    time_t now = time(nullptr);
    struct tm local;
    if (localtime_r(&now, &local))
        gUtcOffset = local.tm_gmtoff;
    // The first lookup may make the loader set up tables; do it before any crash.
    Dl_info info;
    bool symbols = dladdr((void *)&ZVCrashPlatformInstall, &info) != 0;
    VFaultFilter previous = VSetFaultFilter(&ZVCrash::FaultFilter);
    if (previous != &ZVCrash::FaultFilter)
        gPreviousFilter = previous;
    return symbols;
}

void ZVCrashLocalTime(VCivilTime *out) {
    struct timespec now;
    if (clock_gettime(CLOCK_REALTIME, &now) != 0)
        now.tv_sec = 0;
    int64_t local = (int64_t)now.tv_sec + gUtcOffset;
    VTimeUnixToCivil(local > 0 ? (uint64_t)local : 0, out);
}

uint32_t ZVCrashProcessId() {
    return (uint32_t)getpid();
}

uint32_t ZVCrashThreadId() {
    return (uint32_t)syscall(SYS_gettid);
}

void ZVCrashMakeFolder(const char *path) {
    mkdir(path, 0700);
}

int ZVCrashOpenFile(const char *path) {
    int fd;
    do {
        fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

int ZVCrashStandardError() {
    return STDERR_FILENO;
}

void ZVCrashWriteFile(int fd, const char *text, int length, bool flush) {
    if (fd < 0 || !text || length <= 0)
        return;
    while (length > 0) {
        ssize_t n = write(fd, text, (size_t)length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        text += n;
        length -= (int)n;
    }
    if (flush)
        fsync(fd);
}

void ZVCrashCloseFile(int fd) {
    if (fd > STDERR_FILENO)
        close(fd);
}

void ZVCrashPause(int milliseconds) {
    struct timespec delay = {milliseconds / 1000, (long)(milliseconds % 1000) * 1000000L};
    while (nanosleep(&delay, &delay) != 0 && errno == EINTR) {
    }
}

bool ZVCrashReadMemory(uint64_t address, void *out, size_t length) {
    if (length == 0)
        return true;
    struct iovec local = {out, length};
    struct iovec remote = {(void *)(uintptr_t)address, length};
    int saved = errno;
    ssize_t n = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
    errno = saved;
    return n == (ssize_t)length;
}

bool ZVCrashIsReadable(const void *address, size_t length) {
    unsigned char scratch[64];
    uint64_t at = (uint64_t)(uintptr_t)address;
    while (length > 0) {
        size_t chunk = length < sizeof scratch ? length : sizeof scratch;
        if (!ZVCrashReadMemory(at, scratch, chunk))
            return false;
        at += chunk;
        length -= chunk;
    }
    return true;
}

int ZVCrashWalkStack(const ZVCrashFault *fault, uint64_t *list, int limit) {
    if (!fault || !list || limit <= 0 || fault->address == 0)
        return 0;
    int count = 0;
    list[count++] = fault->address;
    uint64_t frame = fault->registers[kZVCrashRbp];
    if (frame < fault->registers[kZVCrashRsp])
        return count; // the frame pointer register holds something else in this function
    while (count < limit) {
        if (frame < kLowestAddress || (frame & 7u) != 0)
            break;
        uint64_t link[2]; // the caller's frame pointer, then the return address
        if (!ZVCrashReadMemory(frame, link, sizeof link) || link[1] == 0)
            break;
        list[count++] = link[1];
        if (link[0] <= frame || link[0] - frame > kLargestFrame)
            break;
        frame = link[0];
    }
    return count;
}

void ZVCrashModuleAndOffset(uint64_t address, char *name, int size, uint64_t *offset) {
    *offset = 0;
    Dl_info info;
    if (!dladdr((const void *)(uintptr_t)address, &info) || !info.dli_fbase) {
        CopyText(name, size, "<unknown>");
        return;
    }
    *offset = address - (uint64_t)(uintptr_t)info.dli_fbase;
    const char *file = info.dli_fname ? FileNameOf(info.dli_fname) : "";
    CopyText(name, size, *file ? file : "<module>");
}

bool ZVCrashSymbol(uint64_t address, char *name, int size, uint64_t *displacement) {
    Dl_info info;
    if (!dladdr((const void *)(uintptr_t)address, &info) || !info.dli_sname || !info.dli_saddr)
        return false;
    CopyText(name, size, info.dli_sname);
    *displacement = address - (uint64_t)(uintptr_t)info.dli_saddr;
    return true;
}
