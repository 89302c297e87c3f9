// VAssert: the check for a caller's mistake inside the framework.
//
// Outside input (files, the page's requests, the network, the OS) is checked and refused with an error; it
// never reaches a VAssert. A VAssert states what the code relies on and what only a bug can break: a null
// the header forbids, a lock documented as held that is not, an index outside an internal table, a context
// whose internal count is out of its range. Builds with VELORA_ASSERTS defined (the sanitizer preset, and the
// test programs for code in headers) stop the process with the condition, file and line on standard error;
// release builds compile the check away, though the condition must still compile.
#pragma once

// VAssertFail writes "assertion failed: <condition> at <file>:<line>" to standard error and aborts. Called
// only by VAssert.
[[noreturn]] void VAssertFail(const char *condition, const char *file, int line);

// VAssertsInLibraries tells whether the framework's libraries were compiled with their checks (test programs
// always compile the checks of code in headers; tests of a library's own checks skip when this is false).
bool VAssertsInLibraries();

#if defined(VELORA_ASSERTS)
#define VAssert(condition) ((condition) ? static_cast<void>(0) : VAssertFail(#condition, __FILE__, __LINE__))
#else
#define VAssert(condition) static_cast<void>(sizeof(!(condition)))
#endif
