// The program from its first line to its exit code: the start-up in its fixed order, the main loop, and the
// shutdown in its fixed order. `main` (FVMain.cpp) only calls FVRunProgram, so the tests can run the whole
// program in their own process.
#pragma once

#include <cstdint>

#include "Apps/Folvia/core/FVIdentity.h"

// Exit codes.
constexpr int kFVExitOk = 0;            // a normal end; also a later start that handed its paths over
constexpr int kFVExitNoWindow = 1;      // the window could not be made (no display); or a failed self-test
constexpr int kFVExitNoRuntime = 2;     // the web engine is not available
constexpr int kFVExitNoWebView = 3;     // the web view could not be started
constexpr int kFVExitShotFailed = 4;    // "--shot" wrote no picture

// kFVRuntimeDownloadAddress is where the web engine can be had (a setting).
constexpr const char *kFVRuntimeDownloadAddress = "https://webkitgtk.org/";

// FVRunProgram runs the program with the |argc| arguments of |argv| (argv[0] the program's name) and
// returns its exit code.
int FVRunProgram(int argc, char **argv);
