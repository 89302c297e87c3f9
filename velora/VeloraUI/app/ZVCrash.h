// The crash reporter: one plain-text report when the process dies of a fault or a fatal signal, and a ring of
// the last 32 breadcrumbs (short records of recent actions, such as each bridge method the page called) that
// the report lists, with texts that look like secrets replaced.
//
// Reports stay on the machine: "crash_latest.log" and "crashes/crash-<local date>-<time>-<pid>.log" in the
// folder given at install. A fault the kernel raised (invalid access, bus error, arithmetic error, illegal
// instruction, trap) takes the fault-filter road: exception code, fault address, registers, the faulting
// module and offset, and a copy on standard error. A signal sent by a process (abort, kill) takes the signal
// road: a reason line and nothing on standard error. Either way the process then ends by its own signal, so
// its exit status and a core dump are what they would have been without the reporter.
//
// At crash time nothing allocates or takes a lock: every path and name is prepared at install time and the
// text is built in one fixed process-wide buffer. Exactly one report is written per process, even when
// several threads fault at once.
#pragma once

#include <stdint.h>

// kZVCrashBreadcrumbSlots is the size of the breadcrumb ring: the report lists at most this many records.
constexpr int kZVCrashBreadcrumbSlots = 32;

// kZVCrashRedacted replaces a breadcrumb text or detail that holds a secret-like keyword.
constexpr const char *kZVCrashRedacted = "{...<sensitive-fields-redacted>...}";

// kZVCrashSignalReason is the reason line of a report written on the signal road.
constexpr const char *kZVCrashSignalReason = "Fatal signal (SIGABRT/SIGSEGV/SIGFPE/SIGILL)";

struct ZVCrash {
    // Installation.

    // ZVCrash::Install sets the reporter up: |reportName| (when not empty; at most 63 bytes) names the app in
    // the report; reports go to the roaming application-data folder + |folderName| (created 0700; without a
    // folder name, the executable's folder, else "."), in its "crashes" folder. It clears the breadcrumb
    // ring and the reported state, becomes the process's breadcrumb hook (recording ("init",
    // "ZVCrash::Install", report name)), gives the calling thread an alternate signal stack, records that
    // thread's stack bounds and the local UTC offset, and installs the fault filter and the signal handlers
    // of SIGSEGV, SIGABRT, SIGFPE and SIGILL. May be called again; each call starts afresh. Not for
    // concurrent calls.
    static void Install(const char *reportName, const char *folderName);

    // ZVCrash::IsInstalled reports whether Install has run in this process.
    static bool IsInstalled();

    // Breadcrumbs.

    // ZVCrash::AddBreadcrumb records one breadcrumb; it is also the shape of the breadcrumb hook. A null or
    // empty |text| records nothing. |category| defaults to "app" and is cut to 23 bytes, |text| to 63 and
    // |detail| to 159; CR and LF become spaces; a text or detail holding a secret-like keyword (any case,
    // anywhere) is stored as kZVCrashRedacted. Any thread may record at any time. A record never covers a
    // newer one in the ring, whatever the order the recording threads get the processor in; a recorder waits
    // only while an older recorder of the same slot finishes copying its record in, and readers never wait.
    static void AddBreadcrumb(const char *category, const char *text, const char *detail);

    // ZVCrash::FormatBreadcrumbs writes the breadcrumb section of a report into |buffer| of |size| bytes
    // (NUL-terminated, cut when it does not fit) and returns its length: a title line, then "  <none>" when
    // nothing was ever recorded, else the recorded slots among the last 32 numbers, oldest first; a slot
    // being written at that moment is left out. Allocates nothing, takes no lock and never waits.
    static int FormatBreadcrumbs(char *buffer, int size);

    // Report parts.

    // ZVCrash::ExceptionName returns the name the report gives the exception |code| ("WINDOWS_SEH_EXCEPTION"
    // for a code without a name of its own).
    static const char *ExceptionName(uint32_t code);

    // ZVCrash::SignalHandler is the handler of the four mapped signals: the first fatal event of the process
    // writes a report with the signal reason; then the signal's default action is restored and the signal
    // raised again, which ends the process.
    static void SignalHandler(int signalNumber);

    // ZVCrash::FaultFilter is the fault filter (VSetFaultFilter): the first fatal event writes a report from
    // the signal record and machine context; a thread that loses the race waits until that report is
    // written. It returns what a fault filter that was set before returns, or kVFaultEndProcess.
    static int FaultFilter(int realSignal, void *signalInfo, void *machineContext);
};
