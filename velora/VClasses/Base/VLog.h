// The framework's log call and the breadcrumb hook. VLogPrint writes one formatted line per call to the
// standard output (Trace to Warning) or standard error (Error and Fatal):
//     [HH:MM:SS.mmm][T:thread id][letter][tag] message (file:line)
// with the bracketed tag only when there is one, coloured per level when the stream is a terminal. Messages
// below Info are dropped. The breadcrumb hook lets any code record a recent action for the crash reporter.
#pragma once

#include <stdint.h>

// VLogLevel values.
enum : int32_t {
    kVLogTrace = 0,
    kVLogDebug = 1,
    kVLogInfo = 2,
    kVLogWarning = 3,
    kVLogError = 4,
    kVLogFatal = 5,
};
typedef int32_t VLogLevel;

// kVLogMinLevel is the lowest level that is written; it never changes.
constexpr VLogLevel kVLogMinLevel = kVLogInfo;

// kVLogLineMax is the size of a line buffer: a line has at most kVLogLineMax - 1 characters, the last a line
// feed.
constexpr int kVLogLineMax = 2048;

// kVLogInlineMessage is the largest formatted message (with its terminator) that needs no heap block.
constexpr int kVLogInlineMessage = 1024;

// Logging.

// VLogPrint formats |format| with the framework's printf engine and writes the line for |level| with |tag|
// (null or "" for none) and the base name of |file| and |line|. Levels below Info or above Fatal, calls made
// from within the logger, and messages that cannot be formatted are dropped. Lines from different threads
// never interleave. Never changes errno. Safe from any thread.
void VLogPrint(VLogLevel level, const char *tag, const char *file, int line, const char *format, ...)
    __attribute__((format(printf, 5, 6)));

// VLogFormatLine builds one line into |destination| (|size| bytes) and returns its length without the NUL:
// the pieces are cut at size - 1 characters, and a line cut short still ends with a line feed. Nothing is
// written (result 0) for a null destination or a size below 1.
int VLogFormatLine(char *destination, int size, VLogLevel level, const char *tag, const char *file, int line,
                   const char *message);

// VLogWriteSinks hands a finished line to the console sink.
void VLogWriteSinks(VLogLevel level, const char *line, int length);

// VLogWriteConsole writes |length| bytes to the stream of |level| with one write, wrapped in the level's ANSI
// colour when the stream is a terminal. Write failures are ignored.
void VLogWriteConsole(VLogLevel level, const char *bytes, int length);

// VLogInit creates the logger's lock once (VLogPrint also does it on first use); the runtime's memory set-up
// calls it. It allocates nothing.
void VLogInit();

// VLogCloseFile resets the logger's state under its lock (runtime teardown).
void VLogCloseFile();

// VLogShutdown is the logger's last teardown step. Its lock is kept (other threads may still log while the
// process ends), so a later VLogPrint keeps working.
void VLogShutdown();

// Breadcrumbs.

// VBreadcrumbHook receives a breadcrumb: a category, a message and a detail (which may be null).
typedef void (*VBreadcrumbHook)(const char *category, const char *message, const char *detail);

// VSetBreadcrumbHook installs |hook| (null removes it) with one atomic exchange.
void VSetBreadcrumbHook(VBreadcrumbHook hook);

// VAddBreadcrumb calls the installed hook with the three texts on the caller's thread; nothing when none is
// installed.
void VAddBreadcrumb(const char *category, const char *message, const char *detail);
