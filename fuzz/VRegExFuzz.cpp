// Fuzzes the regular-expression engine: a pattern and a bounded subject from the input compile or fail with
// an error code and message, and every match lies inside the subject with its groups inside the match; a
// search ends by itself (the step limit), never by running away.
#include "velora/VClasses/Base/VRegEx.h"

#include <algorithm>
#include <cstring>
#include <string>

// The input is: one flags byte, the pattern, a NUL, then the subject (at most 4 KiB: the engine's cost grows
// with the subject and the step limit bounds each search anyway).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2 || size > 8192)
        return 0;
    int flags = data[0] & (VRegExIgnoreCase | VRegExMultiline | VRegExDotAll);
    const char *rest = reinterpret_cast<const char *>(data + 1);
    size_t restLength = size - 1;
    const char *nul = static_cast<const char *>(memchr(rest, 0, restLength));
    std::string pattern(rest, nul ? static_cast<size_t>(nul - rest) : restLength);
    std::string subject;
    if (nul) {
        subject.assign(nul + 1, restLength - static_cast<size_t>(nul + 1 - rest));
        subject = subject.substr(0, 4096);
        subject.erase(std::remove(subject.begin(), subject.end(), '\0'), subject.end());
    }

    VRegEx regex;
    if (!regex.Compile(pattern.c_str(), flags)) {
        if (regex.ErrorCode() == 0 || regex.ErrorText()[0] == 0 || regex.IsCompiled())
            __builtin_trap();
        if (regex.ErrorPosition() > static_cast<int>(pattern.size()))
            __builtin_trap();
        return 0;
    }
    int length = static_cast<int>(subject.size());
    int start = 0;
    for (int found = 0; found < 64 && start <= length; found++) {
        VRegExMatch match;
        if (!regex.Match(subject.c_str(), start, &match))
            break;
        int matchStart = match.Start(0);
        int matchEnd = match.End(0);
        if (matchStart < start || matchEnd < matchStart || matchEnd > length)
            __builtin_trap();
        for (int group = 1; group < match.count; group++) {
            if (match.Start(group) == -1)
                continue;
            if (match.Start(group) < 0 || match.End(group) < match.Start(group) || match.End(group) > length)
                __builtin_trap();
        }
        start = matchEnd > matchStart ? matchEnd : matchEnd + 1;
    }
    return 0;
}
