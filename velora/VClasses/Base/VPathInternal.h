// Test seam of the path arithmetic (VPath.h): only the library and its tests include this header.
#pragma once

// VPathSetBackslashSeparates makes \ a separator (the Windows rule, true) or a name byte (the POSIX rule,
// false) for every path function of the process, and returns the rule it replaces. The platform's own rule
// holds from the start; tests of the Windows forms switch it on for their duration. Not for product code.
bool VPathSetBackslashSeparates(bool separates);
