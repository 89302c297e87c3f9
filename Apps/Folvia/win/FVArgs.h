// The program's command line: which switches were given, the screenshot and self-test files, and up to 16
// files or folders to open. Arguments arrive as bytes (the process's own argv); each is cut to at most 2047
// bytes before it is looked at, and every switch is compared exactly.
#pragma once

#include <cstdint>

#include "velora/VClasses/Base/VStringA.h"

// kFVMaxPathArgs is how many file or folder arguments are kept; later ones are ignored.
constexpr int kFVMaxPathArgs = 16;
// kFVArgMaxBytes is the longest argument looked at (the rest is cut), from the 2048-byte conversion buffer
// of the original command-line reader.
constexpr int kFVArgMaxBytes = 2047;
// kFVDefaultShotFile is the screenshot file of a "--shot" without a file.
constexpr const char *kFVDefaultShotFile = "folvia.png";
// kFVDefaultSelfTestReport is the report file of a "--selftest" without a file.
constexpr const char *kFVDefaultSelfTestReport = "folvia_selftest.txt";

// FVArgs is what the command line asked for.
struct FVArgs {
    bool devTools = false;
    bool diff = false;
    // selfTest: run the self-test into |selfTestReport| and end; nothing after the switch was read.
    bool selfTest = false;
    VStringA selfTestReport;
    // shotFile: capture the page into this file and end; empty without "--shot".
    VStringA shotFile;
    VStringA paths[kFVMaxPathArgs];
    int32_t pathCount = 0;
    // pathsNotKept counts the path arguments after the first kFVMaxPathArgs, which are not opened.
    int32_t pathsNotKept = 0;
};

// FVCutArgument returns |argument| cut to at most kFVArgMaxBytes bytes; a cut never leaves the first bytes
// of a UTF-8 sequence behind without the rest. A null argument gives the empty text.
VStringA FVCutArgument(const char *argument);

// FVParseArgs reads the |count| arguments of |arguments| (the program's name excluded) into |*out|:
// - "--devtools" and "--diff" set their flags;
// - "--shot" sets the screenshot file to kFVDefaultShotFile, or to the next argument, which it takes
//   whatever it is (also when it begins with '-'; an empty one keeps the default);
// - "--selftest" asks for the self-test with kFVDefaultSelfTestReport, or with the next argument when that
//   does not begin with '-'; "--selftest=FILE" with FILE (possibly empty). Reading stops there;
// - any other argument not beginning with '-' is a path, kept while fewer than kFVMaxPathArgs are held and
//   counted in pathsNotKept after that; other arguments beginning with '-' are ignored.
// Null entries of |arguments| are skipped.
void FVParseArgs(int count, const char *const *arguments, FVArgs *out);
