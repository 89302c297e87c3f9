// The string scan under the web shell's delivery of plain JSON expressions, which only the dispatch and its
// tests call.
#pragma once

#include <stdint.h>

// VWebShellScanJsonString steps over the JSON string whose opening quote is at p[at] among the |length| bytes
// at |p| and returns the index after its closing quote, or -1 when it is not closed or holds a raw control
// byte; |*hasEscape| tells whether it held an escape, |*characters| and |*bytes| count its non-ASCII
// characters and bytes. Sixteen bytes a step with SSE2 between stops, byte by byte without it (or with the
// testing mask), with the same results.
int VWebShellScanJsonString(const unsigned char *p, int length, int at, bool *hasEscape, int64_t *characters,
                            int64_t *bytes);
