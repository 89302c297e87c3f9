// The gui tests' channel into the page. A test that starts the program with the environment variable
// VELORA_TEST_DRIVER naming a script file gets that script run in the page after the page's own scripts, and
// the page's console messages on the program's standard output; without the variable nothing changes. The file
// is taken only when it is a regular file of the current user that no one else may write, so the variable
// cannot bring in a script another account placed.
#pragma once

#include "velora/VClasses/Base/VStringA.h"

// kVWebViewTestDriverVariable names the environment variable that holds the driver script's path.
constexpr const char *kVWebViewTestDriverVariable = "VELORA_TEST_DRIVER";
// kVWebViewTestDriverMaxBytes bounds the driver script (a test script is a few kilobytes).
constexpr int kVWebViewTestDriverMaxBytes = 1 << 20;

// VWebViewTestDriverScript returns the text of the driver script the environment names, or the empty text when
// the variable is unset or empty, or the file is missing, not a regular file, not the current user's, writable
// by group or others, empty or larger than kVWebViewTestDriverMaxBytes.
VStringA VWebViewTestDriverScript();

// VWebViewReadTestDriver is VWebViewTestDriverScript for the file at |path| (null or empty: the empty text).
VStringA VWebViewReadTestDriver(const char *path);
