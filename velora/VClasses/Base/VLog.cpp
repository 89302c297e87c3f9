// The logger: line building on the caller's stack, one serialised write per line, colours for terminals, and
// the breadcrumb hook. The logger's lock lives in static storage and is built in place by VLogInit, which the
// memory set-up calls before any static constructor has run; it is never destroyed.
#include "velora/VClasses/Base/VLog.h"

#include "velora/VClasses/Base/VAllocator.h"
#include "velora/VClasses/Base/VOsLayer.h"
#include "velora/VClasses/Base/VPrintf.h"
#include "velora/VClasses/Base/VRecursiveMutex.h"
#include "velora/VClasses/Base/VTime.h"

#include <errno.h>
#include <stdarg.h>
#include <string.h>

#include <atomic>
#include <new>

static const char kLevelLetters[] = "TDIWEF";

// The ANSI colours standing for the console attributes of each level: dark grey, cyan, light grey, yellow,
// bright red, bright red on grey.
static const char *const kLevelColours[] = {"\x1b[90m", "\x1b[36m", "\x1b[37m",
                                            "\x1b[93m", "\x1b[91m", "\x1b[91;47m"};
static const char kColourReset[] = "\x1b[0m";

// kColourRoom is the room a coloured line needs beyond the line itself.
static const int kColourRoom = 32;

alignas(VRecursiveMutex) static unsigned char gLogLockStorage[sizeof(VRecursiveMutex)];
static std::atomic<int> gLogState{0}; // 0 not created, 1 being created, 2 ready
static std::atomic<VBreadcrumbHook> gBreadcrumbHook{nullptr};
static thread_local bool tInsideLogger = false;

static VRecursiveMutex &LogLock() {
    return *reinterpret_cast<VRecursiveMutex *>(gLogLockStorage);
}

void VLogInit() {
    if (gLogState.load(std::memory_order_acquire) == 2)
        return;
    int expected = 0;
    if (gLogState.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
        new (gLogLockStorage) VRecursiveMutex();
        gLogState.store(2, std::memory_order_release);
        return;
    }
    while (gLogState.load(std::memory_order_acquire) != 2)
        VOsYield();
}

void VLogCloseFile() {
    if (gLogState.load(std::memory_order_acquire) != 2)
        return;
    // The console sink keeps no state between lines; taking the lock waits for a write in progress.
    VMutexLocker hold(&LogLock());
}

void VLogShutdown() {}

// Appender writes pieces into a line buffer, cutting them at the room left.
struct Appender {
    char *out;
    int room; // size - 1
    int length;
    void Add(const char *text, int n) {
        if (!text)
            return;
        int take = room - length < n ? room - length : n;
        if (take > 0) {
            memcpy(out + length, text, (size_t)take);
            length += take;
        }
    }
    void Add(const char *text) {
        if (text)
            Add(text, (int)strlen(text));
    }
    void AddDecimal(int64_t value) {
        char digits[24];
        int n = 0;
        uint64_t magnitude = value < 0 ? (uint64_t)0 - (uint64_t)value : (uint64_t)value;
        do {
            digits[sizeof digits - 1 - n++] = (char)('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude);
        if (value < 0)
            digits[sizeof digits - 1 - n++] = '-';
        Add(digits + sizeof digits - n, n);
    }
};

static const char *BaseName(const char *file) {
    if (!file)
        return nullptr;
    const char *base = file;
    for (const char *p = file; *p; p++) {
        if (*p == '/' || *p == '\\')
            base = p + 1;
    }
    return base;
}

int VLogFormatLine(char *destination, int size, VLogLevel level, const char *tag, const char *file, int line,
                   const char *message) {
    if (!destination || size < 1)
        return 0;
    Appender a{destination, size - 1, 0};
    char clock[kVLogClockLength + 1];
    a.Add("[");
    if (VTimeFormatLogClock(clock, sizeof clock))
        a.Add(clock);
    a.Add("][T:");
    a.AddDecimal(VOsThreadId());
    a.Add("][");
    if (level >= kVLogTrace && level <= kVLogFatal)
        a.Add(&kLevelLetters[level], 1);
    if (tag && tag[0]) {
        a.Add("][");
        a.Add(tag);
    }
    a.Add("] ");
    a.Add(message);
    a.Add(" (");
    a.Add(BaseName(file));
    a.Add(":");
    a.AddDecimal(line);
    a.Add(")\n");
    if (a.length > 0 && destination[a.length - 1] != '\n') {
        // Cut short: the last character becomes the line feed.
        destination[size - 2 >= 0 ? size - 2 : 0] = '\n';
        a.length = size - 1;
    }
    destination[a.length] = 0;
    return a.length;
}

void VLogWriteConsole(VLogLevel level, const char *bytes, int length) {
    if (!bytes || length <= 0 || level < kVLogTrace || level > kVLogFatal)
        return;
    int fd = level >= kVLogError ? VOsStderr() : VOsStdout();
    // The stream is examined on every line: the descriptor stays the same while what it points to may change.
    if (!VOsIsTerminal(fd) || length > kVLogLineMax) {
        VOsWrite(fd, bytes, (uint32_t)length);
        return;
    }
    char coloured[kVLogLineMax + kColourRoom];
    const char *colour = kLevelColours[level];
    size_t colourLength = strlen(colour);
    memcpy(coloured, colour, colourLength);
    memcpy(coloured + colourLength, bytes, (size_t)length);
    memcpy(coloured + colourLength + length, kColourReset, sizeof kColourReset - 1);
    VOsWrite(fd, coloured, (uint32_t)(colourLength + length + sizeof kColourReset - 1));
}

void VLogWriteSinks(VLogLevel level, const char *line, int length) {
    VLogWriteConsole(level, line, length);
}

void VLogPrint(VLogLevel level, const char *tag, const char *file, int line, const char *format, ...) {
    if (level < kVLogMinLevel || level > kVLogFatal || !format)
        return;
    if (tInsideLogger)
        return;
    tInsideLogger = true;
    int savedErrno = errno;

    char inlineMessage[kVLogInlineMessage];
    char *message = inlineMessage;
    va_list arguments;
    va_start(arguments, format);
    va_list again;
    va_copy(again, arguments);
    int length = VVsnprintf(inlineMessage, sizeof inlineMessage, format, arguments);
    va_end(arguments);
    if (length >= (int)sizeof inlineMessage) {
        message = (char *)VMalloc((uint64_t)length + 1);
        if (message)
            VVsnprintf(message, length + 1, format, again);
    }
    va_end(again);

    if (length >= 0 && message) {
        char text[kVLogLineMax];
        int n = VLogFormatLine(text, sizeof text, level, tag, file, line, message);
        VLogInit();
        {
            VMutexLocker hold(&LogLock());
            VLogWriteSinks(level, text, n);
        }
    }
    if (message != inlineMessage)
        VFree(message);
    errno = savedErrno;
    tInsideLogger = false;
}

void VSetBreadcrumbHook(VBreadcrumbHook hook) {
    gBreadcrumbHook.exchange(hook);
}

void VAddBreadcrumb(const char *category, const char *message, const char *detail) {
    VBreadcrumbHook hook = gBreadcrumbHook.load();
    if (hook)
        hook(category, message, detail);
}
