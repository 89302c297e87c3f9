// The command line, read the way the program always read it: switches compared exactly after the cut, the
// screenshot switch taking its next argument unconditionally and the self-test switch only a non-switch.
#include "Apps/Folvia/win/FVArgs.h"

#include <cstring>

namespace {

constexpr const char kSelfTestPrefix[] = "--selftest=";
constexpr int kSelfTestPrefixLength = sizeof(kSelfTestPrefix) - 1;

bool IsContinuationByte(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

// CutLength returns where to cut |argument| of |length| bytes: at kFVArgMaxBytes, moved back to the start
// of a UTF-8 sequence the limit would split.
int CutLength(const char *argument, size_t length) {
    if (length <= static_cast<size_t>(kFVArgMaxBytes))
        return static_cast<int>(length);
    int cut = kFVArgMaxBytes;
    // The byte after the cut continues a sequence: drop the sequence's first bytes too (at most 3).
    for (int back = 0; back < 3 && cut > 0 && IsContinuationByte(static_cast<unsigned char>(argument[cut]));
         ++back) {
        --cut;
    }
    if (IsContinuationByte(static_cast<unsigned char>(argument[cut])))
        return kFVArgMaxBytes; // not UTF-8 at all: the plain byte cut
    return cut;
}

} // namespace

VStringA FVCutArgument(const char *argument) {
    if (!argument)
        return VStringA("");
    return VStringA(argument, CutLength(argument, strlen(argument)));
}

void FVParseArgs(int count, const char *const *arguments, FVArgs *out) {
    if (!out)
        return;
    *out = FVArgs();
    for (int i = 0; i < count; ++i) {
        if (!arguments[i])
            continue;
        VStringA argument = FVCutArgument(arguments[i]);
        const char *text = argument.CStr();
        if (strcmp(text, "--devtools") == 0) {
            out->devTools = true;
        } else if (strcmp(text, "--shot") == 0) {
            out->shotFile = kFVDefaultShotFile;
            if (i + 1 < count && arguments[i + 1]) {
                VStringA file = FVCutArgument(arguments[++i]);
                if (!file.IsEmpty())
                    out->shotFile = file;
            }
        } else if (strcmp(text, "--selftest") == 0) {
            out->selfTest = true;
            out->selfTestReport = kFVDefaultSelfTestReport;
            if (i + 1 < count && arguments[i + 1] && arguments[i + 1][0] != '-')
                out->selfTestReport = FVCutArgument(arguments[i + 1]);
            return;
        } else if (strncmp(text, kSelfTestPrefix, kSelfTestPrefixLength) == 0) {
            out->selfTest = true;
            out->selfTestReport = VStringA(text + kSelfTestPrefixLength);
            return;
        } else if (strcmp(text, "--diff") == 0) {
            out->diff = true;
        } else if (text[0] != '-') {
            if (out->pathCount < kFVMaxPathArgs)
                out->paths[out->pathCount++] = argument;
            else
                ++out->pathsNotKept;
        }
    }
}
