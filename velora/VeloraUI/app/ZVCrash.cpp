// The portable half of the crash reporter: installation, the breadcrumb ring with its redaction, and the
// report text. The platform half (ZVCrash_posix.cpp) turns a fault into a ZVCrashFault and supplies files,
// clocks, memory probes and module lookup.
//
// Everything the crash path touches is a fixed process-wide buffer; numbers are formatted by hand. The
// reported state is one atomic word: none, writing, written.
#include "velora/VeloraUI/app/ZVCrash.h"

#include <string.h>

#include "velora/VClasses/Base/VAssert.h"
#include "velora/VClasses/Base/VFolders.h"
#include "velora/VClasses/Base/VLog.h"
#include "velora/VClasses/Base/VOsLayer.h"
#include "velora/VClasses/Base/VPath.h"
#include "velora/VeloraUI/app/ZVCrashInternal.h"

namespace {

// kDefaultReportName names the app in a report until Install is given a name.
constexpr const char *kDefaultReportName = "ZelvanApp";

// kReportNameBytes is the size of the report-name buffer, terminator included.
constexpr int kReportNameBytes = 64;

// kModuleNameBytes and kSymbolBytes size the per-frame name buffers.
constexpr int kModuleNameBytes = 128;
constexpr int kSymbolBytes = 256;

// kWalkMinimum: a frame walk that yields fewer frames than this is replaced by the captured back-trace.
constexpr int kWalkMinimum = 4;

// kReportWaitMs bounds how long a second faulting thread waits for the first one's report.
constexpr int kReportWaitMs = 10000;

// Reported states.
enum : int { kNotReported = 0, kReportWriting = 1, kReportWritten = 2 };

// The codes whose report skips the symbolic section (the heap or the stack cannot be trusted).
constexpr uint32_t kHeapCorruption = 0xC0000374u;
constexpr uint32_t kStackOverflow = 0xC00000FDu;
constexpr uint32_t kAccessViolation = 0xC0000005u;

char gReportName[kReportNameBytes] = "ZelvanApp";
char gReportFolder[kZVCrashPathBytes];
char gLatestPath[kZVCrashPathBytes];
char gReportPath[kZVCrashPathBytes];
uint64_t gInstallMs = 0;
std::atomic<int> gReported{kNotReported};
std::atomic<uint32_t> gReportingThread{0}; // the thread writing the report
// The breadcrumb counter has a cache line to itself: every recording thread increments it.
struct alignas(64) PaddedCounter {
    std::atomic<uint64_t> value{0};
};
PaddedCounter gBreadcrumbs;
std::atomic<uint64_t> &gBreadcrumbCounter = gBreadcrumbs.value;
std::atomic<bool> gInstalled{false};
bool gSymbolsReady = false;
ZVCrashBreadcrumb gRing[kZVCrashBreadcrumbSlots];

// Report-time buffers: only the one thread that won the reported state uses them.
char gText[kZVCrashReportBytes];
uint64_t gWalked[kZVCrashMaxFrames];
void *gCaptured[kZVCrashMaxFrames];
uint64_t gFrames[kZVCrashMaxFrames];
char gModuleName[kModuleNameBytes];
char gSymbolName[kSymbolBytes];

// The 22 keywords of the redaction, lower case.
constexpr const char *kSensitiveKeywords[] = {
    "mnemonic", "privatekey", "private_key", "passphrase", "password", "secret",   "keyhex", "seed",
    "apikey",   "api_key",    "\"key\"",     "token",      "pin_code", "pin",      "bearer", "authorization",
    "cookie",   "accesskey",  "access_key",  "xprv",       "wif",      "keystore",
};

inline unsigned char LowerAscii(unsigned char c) {
    return c >= 'A' && c <= 'Z' ? (unsigned char)(c + 32) : c;
}

// kKeywordCount is the number of redaction keywords.
constexpr int kKeywordCount = (int)(sizeof kSensitiveKeywords / sizeof kSensitiveKeywords[0]);

// KeywordStarts maps each (lower-case) byte to a bit set of the keywords that begin with it, so a text is
// scanned once and the keyword table is consulted only at the few positions that could match.
struct KeywordStarts {
    uint32_t bits[256];
    constexpr KeywordStarts() : bits() {
        for (int k = 0; k < kKeywordCount; ++k)
            bits[(unsigned char)kSensitiveKeywords[k][0]] |= 1u << k;
    }
};
constexpr KeywordStarts kKeywordStarts;
static_assert(kKeywordCount <= 32, "one bit per keyword");

bool KeywordAt(const unsigned char *at, const char *keyword) {
    for (; *keyword; ++at, ++keyword) {
        if (LowerAscii(*at) != (unsigned char)*keyword)
            return false; // also stops at the text's NUL, which matches no keyword byte
    }
    return true;
}

// Text building into a fixed buffer; what does not fit is dropped.
struct Text {
    char *bytes;
    int size;
    int length;
};

void Put(Text *t, const char *s, int n) {
    int room = t->size - 1 - t->length;
    if (n > room)
        n = room;
    if (n > 0) {
        memcpy(t->bytes + t->length, s, (size_t)n);
        t->length += n;
    }
    t->bytes[t->length] = 0;
}

void Put(Text *t, const char *s) {
    Put(t, s, s ? (int)strlen(s) : 0);
}

// PutBounded writes the NUL-terminated text of a field of |size| bytes, never reading past the field (a slot
// being rewritten by another thread may momentarily lack its terminator).
void PutBounded(Text *t, const char *field, int size) {
    int n = 0;
    while (n < size && field[n])
        ++n;
    Put(t, field, n);
}

void PutDecimal(Text *t, uint64_t value) {
    char digits[24];
    int n = 0;
    do {
        digits[sizeof digits - 1 - n++] = (char)('0' + value % 10u);
        value /= 10u;
    } while (value);
    Put(t, digits + sizeof digits - n, n);
}

// PutDigits writes |value| with at least |width| decimal digits (leading zeros).
void PutDigits(Text *t, uint64_t value, int width) {
    char digits[24];
    int n = 0;
    do {
        digits[sizeof digits - 1 - n++] = (char)('0' + value % 10u);
        value /= 10u;
    } while (value || n < width);
    Put(t, digits + sizeof digits - n, n);
}

// PutHex writes "0x" and |value| in upper-case hex with at least |width| digits (1: no leading zeros).
void PutHex(Text *t, uint64_t value, int width) {
    static const char kHex[] = "0123456789ABCDEF";
    char digits[18];
    int n = 0;
    do {
        digits[sizeof digits - 1 - n++] = kHex[value & 15u];
        value >>= 4;
    } while (value || n < width);
    Put(t, "0x", 2);
    Put(t, digits + sizeof digits - n, n);
}

void PutRule(Text *t) {
    static const char kRule[] =
        "================================================================================\n";
    Put(t, kRule);
}

// CopyPath copies |path| into a fixed buffer only when it fits whole; a cut path would name another file.
void CopyPath(char *buffer, const VStringA &path) {
    buffer[0] = 0;
    if (path.GetLength() <= 0 || path.GetLength() >= kZVCrashPathBytes)
        return;
    memcpy(buffer, path.CStr(), (size_t)path.GetLength() + 1);
}

// BuildReportPath forms folder + "/crash-YYYYMMDD-HHMMSS-<pid>.log" in gReportPath; empty when it does not
// fit or there is no folder.
void BuildReportPath(const VCivilTime &now, uint32_t pid) {
    gReportPath[0] = 0;
    if (!gReportFolder[0])
        return;
    Text t = {gReportPath, kZVCrashPathBytes, 0};
    Put(&t, gReportFolder);
    Put(&t, "/crash-");
    PutDigits(&t, (uint64_t)(now.year < 0 ? 0 : now.year), 4);
    PutDigits(&t, (uint64_t)now.month, 2);
    PutDigits(&t, (uint64_t)now.day, 2);
    Put(&t, "-");
    PutDigits(&t, (uint64_t)now.hour, 2);
    PutDigits(&t, (uint64_t)now.minute, 2);
    PutDigits(&t, (uint64_t)now.second, 2);
    Put(&t, "-");
    PutDecimal(&t, pid);
    Put(&t, ".log");
    if (t.length >= kZVCrashPathBytes - 1)
        gReportPath[0] = 0; // may have been cut
}

// Outputs of one report: the two files and, on the fault road, standard error.
struct Outputs {
    int latest;
    int report;
    int standardError;
};

void Emit(const Outputs &out, const Text &t) {
    ZVCrashWriteFile(out.latest, t.bytes, t.length, true);
    ZVCrashWriteFile(out.report, t.bytes, t.length, true);
    ZVCrashWriteFile(out.standardError, t.bytes, t.length, false);
}

void PutFirstPiece(Text *t, const ZVCrashFault *fault, const char *reason, const VCivilTime &now,
                   uint32_t pid, uint32_t tid) {
    PutRule(t);
    Put(t, "Zelvan Crash Diagnostic Report (ZVCrash)\n");
    PutRule(t);
    Put(t, "App        : ");
    Put(t, gReportName);
    Put(t, "\nTimestamp  : ");
    PutDecimal(t, (uint64_t)(now.year < 0 ? 0 : now.year));
    Put(t, "-");
    PutDigits(t, (uint64_t)now.month, 2);
    Put(t, "-");
    PutDigits(t, (uint64_t)now.day, 2);
    Put(t, " ");
    PutDigits(t, (uint64_t)now.hour, 2);
    Put(t, ":");
    PutDigits(t, (uint64_t)now.minute, 2);
    Put(t, ":");
    PutDigits(t, (uint64_t)now.second, 2);
    Put(t, "\nProcess ID : ");
    PutDecimal(t, pid);
    Put(t, " (Thread ID: ");
    PutDecimal(t, tid);
    Put(t, ")\n");
    if (reason) {
        Put(t, "Reason     : ");
        Put(t, reason);
        Put(t, "\n");
    }
    if (fault) {
        Put(t, "Exception  : ");
        PutHex(t, fault->code, 8);
        Put(t, " (");
        Put(t, ZVCrash::ExceptionName(fault->code));
        Put(t, ")\nFault Addr : ");
        PutHex(t, fault->address, 16);
        Put(t, "\n");
        if (fault->code == kAccessViolation && fault->accessKind != kZVCrashAccessNone) {
            Put(t, "Access Viol: ");
            Put(t, fault->accessKind == kZVCrashAccessRead    ? "READ from "
                   : fault->accessKind == kZVCrashAccessWrite ? "WRITE to "
                                                              : "EXECUTE at ");
            PutHex(t, fault->accessAddress, 16);
            Put(t, "\n");
        }
        static const char *const kNames[kZVCrashRegisterCount] = {
            "  RIP=", " RSP=",    " RBP=", "\n  RAX=", " RBX=", " RCX=",
            " RDX=",  "\n  RSI=", " RDI=", " R8 =",    " R9 ="};
        Put(t, "Registers  :\n");
        for (int i = 0; i < kZVCrashRegisterCount; ++i) {
            Put(t, kNames[i]);
            PutHex(t, fault->registers[i], 16);
        }
        Put(t, "\n");
    }
    Put(t, "\n");
    t->length += ZVCrash::FormatBreadcrumbs(t->bytes + t->length, t->size - t->length);
    Put(t, "\n");
}

// CollectFrames fills gFrames: the frame walk from the fault's registers, or the thread's captured
// back-trace when the walk found fewer than kWalkMinimum frames.
int CollectFrames(const ZVCrashFault *fault) {
    int walked = fault ? ZVCrashWalkStack(fault, gWalked, kZVCrashMaxFrames) : 0;
    int captured = VCaptureBackTrace(gCaptured, kZVCrashMaxFrames);
    if (walked < kWalkMinimum && captured > 0) {
        for (int i = 0; i < captured; ++i)
            gFrames[i] = (uint64_t)(uintptr_t)gCaptured[i];
        return captured;
    }
    memcpy(gFrames, gWalked, sizeof(uint64_t) * (size_t)walked);
    return walked;
}

void PutModuleAndOffset(Text *t, uint64_t address) {
    uint64_t offset = 0;
    ZVCrashModuleAndOffset(address, gModuleName, kModuleNameBytes, &offset);
    Put(t, gModuleName);
    Put(t, "+");
    PutHex(t, offset, 1);
}

void PutSecondPiece(Text *t, const ZVCrashFault *fault, int frames) {
    if (fault) {
        Put(t, "Fault Mod  : ");
        PutModuleAndOffset(t, fault->address);
        Put(t, "\n");
    }
    Put(t, "Stack Trace (Module + RVA):\n");
    for (int i = 0; i < frames; ++i) {
        Put(t, "  #");
        PutDigits(t, (uint64_t)i, 2);
        Put(t, " ");
        PutHex(t, gFrames[i], 16);
        Put(t, " (");
        PutModuleAndOffset(t, gFrames[i]);
        Put(t, ")\n");
    }
}

void PutThirdPiece(Text *t, const ZVCrashFault *fault, int frames) {
    bool untrusted = fault && (fault->code == kHeapCorruption || fault->code == kStackOverflow);
    if (!untrusted && gSymbolsReady) {
        Put(t, "\nSymbolic Stack Trace:\n");
        for (int i = 0; i < frames; ++i) {
            Put(t, "  #");
            PutDigits(t, (uint64_t)i, 2);
            Put(t, " ");
            uint64_t displacement = 0;
            if (ZVCrashSymbol(gFrames[i], gSymbolName, kSymbolBytes, &displacement)) {
                Put(t, gSymbolName);
                Put(t, "+");
                PutHex(t, displacement, 1);
            } else {
                PutHex(t, gFrames[i], 16);
            }
            Put(t, "\n");
        }
    }
    PutRule(t);
}

} // namespace

// Breadcrumbs.

bool ZVCrashIsSensitive(const char *text) {
    if (!text)
        return false;
    for (const unsigned char *p = (const unsigned char *)text; *p; ++p) {
        for (uint32_t candidates = kKeywordStarts.bits[LowerAscii(*p)]; candidates;
             candidates &= candidates - 1) {
            if (KeywordAt(p, kSensitiveKeywords[__builtin_ctz(candidates)]))
                return true;
        }
    }
    return false;
}

void ZVCrashCopyField(char *field, int size, const char *text) {
    int n = 0;
    if (text) {
        for (; n < size - 1 && text[n]; ++n)
            field[n] = text[n] == '\r' || text[n] == '\n' ? ' ' : text[n];
    }
    field[n] = 0;
}

void ZVCrashFillBreadcrumb(ZVCrashBreadcrumb *slot, uint32_t thread, int64_t time, const char *category,
                           const char *text, const char *detail) {
    slot->thread = thread;
    slot->time = time;
    ZVCrashCopyField(slot->category, kZVCrashCategoryBytes, category && *category ? category : "app");
    ZVCrashCopyField(slot->text, kZVCrashTextBytes, ZVCrashIsSensitive(text) ? kZVCrashRedacted : text);
    ZVCrashCopyField(slot->detail, kZVCrashDetailBytes,
                     ZVCrashIsSensitive(detail) ? kZVCrashRedacted : detail);
}

void ZVCrashResetBreadcrumbs() {
    gBreadcrumbCounter.store(0);
    for (ZVCrashBreadcrumb &slot : gRing) {
        slot.sequence.store(0);
        slot.thread = 0;
        slot.time = 0;
        slot.category[0] = slot.text[0] = slot.detail[0] = 0;
    }
}

namespace {

constexpr uint64_t kSlotBeingWritten = 1;

// CopyRecord copies the fields of |from| into |to|, all but the sequence.
void CopyRecord(ZVCrashBreadcrumb *to, const ZVCrashBreadcrumb &from) {
    to->thread = from.thread;
    to->time = from.time;
    memcpy(to->category, from.category, sizeof to->category);
    memcpy(to->text, from.text, sizeof to->text);
    memcpy(to->detail, from.detail, sizeof to->detail);
}

// TakeSlot marks |slot| as taking record |number| and returns true, or returns false when the slot holds or
// is taking a record with a number as high or higher. An older writer still copying into the slot is waited
// for, at most kZVCrashSlotWaits looks; then the newer record is dropped.
bool TakeSlot(ZVCrashBreadcrumb *slot, uint64_t number) {
    uint64_t taking = number * 2 + kSlotBeingWritten;
    uint64_t sequence = slot->sequence.load(std::memory_order_relaxed);
    for (int waits = 0;;) {
        if (sequence / 2 >= number)
            return false;
        if (sequence & kSlotBeingWritten) {
            if (++waits == kZVCrashSlotWaits)
                return false;
            VOsYield();
            sequence = slot->sequence.load(std::memory_order_relaxed);
            continue;
        }
        if (slot->sequence.compare_exchange_weak(sequence, taking, std::memory_order_acquire,
                                                 std::memory_order_relaxed))
            return true;
    }
}

// ReadSlot copies the record |slot| holds into |record| and returns its number, or 0 when the slot is empty,
// being written, or changed under every one of kZVCrashReadTries reads. It never waits for a writer.
uint64_t ReadSlot(const ZVCrashBreadcrumb &slot, ZVCrashBreadcrumb *record) {
    for (int tries = 0; tries < kZVCrashReadTries; ++tries) {
        uint64_t before = slot.sequence.load(std::memory_order_acquire);
        if (before == 0 || (before & kSlotBeingWritten))
            return 0;
        CopyRecord(record, slot);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (slot.sequence.load(std::memory_order_relaxed) == before)
            return before / 2;
    }
    return 0;
}

} // namespace

void ZVCrash::AddBreadcrumb(const char *category, const char *text, const char *detail) {
    if (!text || !*text)
        return;
    // The record is made before it has a number, so a slot is held only for the copy.
    ZVCrashBreadcrumb record;
    uint64_t now = VOsMonotonicMs();
    int64_t since = now > gInstallMs ? (int64_t)(now - gInstallMs) : 0;
    ZVCrashFillBreadcrumb(&record, VOsThreadId(), since, category, text, detail);
    ZVCrashStoreBreadcrumb(gBreadcrumbCounter.fetch_add(1, std::memory_order_relaxed) + 1, record);
}

void ZVCrashStoreBreadcrumb(uint64_t number, const ZVCrashBreadcrumb &record) {
    VAssert(number != 0);
    ZVCrashBreadcrumb *slot = &gRing[(number - 1) % kZVCrashBreadcrumbSlots];
    if (!TakeSlot(slot, number))
        return;
    // Seqlock-style publication: the odd sequence is ordered before the field writes (release fence), the
    // even one after them (release store), so a reader that sees the same even number before and after its
    // copy read that record's fields whole.
    std::atomic_thread_fence(std::memory_order_release);
    CopyRecord(slot, record);
    slot->sequence.store(number * 2, std::memory_order_release);
}

int ZVCrash::FormatBreadcrumbs(char *buffer, int size) {
    if (!buffer || size <= 0)
        return 0;
    Text t = {buffer, size, 0};
    buffer[0] = 0;
    Put(&t, "Breadcrumbs (recent actions before crash):\n");
    uint64_t count = gBreadcrumbCounter.load(std::memory_order_acquire);
    if (count == 0) {
        Put(&t, "  <none>\n");
        return t.length;
    }
    uint64_t first = count > (uint64_t)kZVCrashBreadcrumbSlots ? count - kZVCrashBreadcrumbSlots : 0;
    for (uint64_t index = first; index != count; ++index) {
        ZVCrashBreadcrumb record;
        uint64_t number = ReadSlot(gRing[index % kZVCrashBreadcrumbSlots], &record);
        if (number == 0)
            continue;
        Put(&t, "  [#");
        PutDecimal(&t, number);
        Put(&t, " +");
        PutDecimal(&t, (uint64_t)record.time);
        Put(&t, "ms tid=");
        PutDecimal(&t, record.thread);
        Put(&t, "] [");
        PutBounded(&t, record.category, kZVCrashCategoryBytes);
        Put(&t, "] ");
        PutBounded(&t, record.text, kZVCrashTextBytes);
        if (record.detail[0]) {
            Put(&t, ": ");
            PutBounded(&t, record.detail, kZVCrashDetailBytes);
        }
        Put(&t, "\n");
    }
    return t.length;
}

// Report.

const char *ZVCrash::ExceptionName(uint32_t code) {
    switch (code) {
    case 0x80000003u:
        return "EXCEPTION_BREAKPOINT";
    case 0xC0000005u:
        return "EXCEPTION_ACCESS_VIOLATION";
    case 0xC0000006u:
        return "EXCEPTION_IN_PAGE_ERROR";
    case 0xC000001Du:
        return "EXCEPTION_ILLEGAL_INSTRUCTION";
    case 0xC0000025u:
        return "EXCEPTION_NONCONTINUABLE_EXCEPTION";
    case 0xC000008Cu:
        return "EXCEPTION_ARRAY_BOUNDS_EXCEEDED";
    case 0xC000008Du:
        return "EXCEPTION_FLT_DENORMAL_OPERAND";
    case 0xC000008Eu:
        return "EXCEPTION_FLT_DIVIDE_BY_ZERO";
    case 0xC0000090u:
        return "EXCEPTION_FLT_INVALID_OPERATION";
    case 0xC0000094u:
        return "EXCEPTION_INT_DIVIDE_BY_ZERO";
    case 0xC0000095u:
        return "EXCEPTION_INT_OVERFLOW";
    case 0xC0000096u:
        return "EXCEPTION_PRIV_INSTRUCTION";
    case 0xC00000FDu:
        return "EXCEPTION_STACK_OVERFLOW";
    case 0xC0000374u:
        return "STATUS_HEAP_CORRUPTION";
    case 0xC0000409u:
        return "STATUS_STACK_BUFFER_OVERRUN";
    default:
        return "WINDOWS_SEH_EXCEPTION";
    }
}

bool ZVCrashBeginReport() {
    int expected = kNotReported;
    if (!gReported.compare_exchange_strong(expected, kReportWriting))
        return false;
    gReportingThread.store(ZVCrashThreadId());
    return true;
}

void ZVCrashEndReport() {
    gReported.store(kReportWritten);
}

void ZVCrashWaitForReport() {
    // A fault inside the report itself comes back on the writing thread: waiting would only delay the end.
    if (gReportingThread.load() == ZVCrashThreadId())
        return;
    for (int waited = 0; waited < kReportWaitMs && gReported.load() == kReportWriting; ++waited)
        ZVCrashPause(1);
}

void ZVCrashWriteReport(const ZVCrashFault *fault, const char *reason) {
    VCivilTime now;
    ZVCrashLocalTime(&now);
    uint32_t pid = ZVCrashProcessId();
    uint32_t tid = ZVCrashThreadId();
    if (gReportFolder[0])
        ZVCrashMakeFolder(gReportFolder);
    BuildReportPath(now, pid);
    Outputs out;
    out.latest = gLatestPath[0] ? ZVCrashOpenFile(gLatestPath) : -1;
    out.report = gReportPath[0] ? ZVCrashOpenFile(gReportPath) : -1;
    out.standardError = fault ? ZVCrashStandardError() : -1;

    Text t = {gText, kZVCrashReportBytes, 0};
    PutFirstPiece(&t, fault, reason, now, pid, tid);
    Emit(out, t);

    int frames = CollectFrames(fault);
    t.length = 0;
    PutSecondPiece(&t, fault, frames);
    Emit(out, t);

    t.length = 0;
    PutThirdPiece(&t, fault, frames);
    Emit(out, t);
    ZVCrashCloseFile(out.latest);
    ZVCrashCloseFile(out.report);
}

void ZVCrash::SignalHandler(int signalNumber) {
    if (ZVCrashBeginReport()) {
        ZVCrashWriteReport(nullptr, kZVCrashSignalReason);
        ZVCrashEndReport();
    } else {
        ZVCrashWaitForReport();
    }
    VSignal(signalNumber, kVSignalDefault);
    VRaise(signalNumber);
}

// Installation.

void ZVCrash::Install(const char *reportName, const char *folderName) {
    if (reportName && *reportName)
        ZVCrashCopyField(gReportName, kReportNameBytes, reportName);
    else if (!gReportName[0])
        ZVCrashCopyField(gReportName, kReportNameBytes, kDefaultReportName);

    VStringA base;
    if (folderName && *folderName) {
        base = VPathJoin(VGetAppDataDir(), VStringA(folderName));
        VEnsureDir(base);
    } else {
        base = VGetExeDir();
        if (base.IsEmpty())
            base = ".";
    }
    VStringA folder = VPathJoin(base, VStringA("crashes"));
    VEnsureDir(folder);
    CopyPath(gReportFolder, folder);
    CopyPath(gLatestPath, VPathJoin(base, VStringA("crash_latest.log")));

    gInstallMs = VOsMonotonicMs();
    gReported.store(kNotReported);
    gReportingThread.store(0);
    ZVCrashResetBreadcrumbs();

    void *warm[1];
    VCaptureBackTrace(warm, 1); // the first back-trace may load the unwinder; do it now, not at crash time

    VSetBreadcrumbHook(&ZVCrash::AddBreadcrumb);
    AddBreadcrumb("init", "ZVCrash::Install", gReportName);

    gSymbolsReady = ZVCrashPlatformInstall();
    VSignal(kVSigSegv, &ZVCrash::SignalHandler);
    VSignal(kVSigAbrt, &ZVCrash::SignalHandler);
    VSignal(kVSigFpe, &ZVCrash::SignalHandler);
    VSignal(kVSigIll, &ZVCrash::SignalHandler);
    gInstalled.store(true);
}

bool ZVCrash::IsInstalled() {
    return gInstalled.load();
}
