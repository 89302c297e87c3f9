// Version texts as the update checks compare them: "[vV]major.minor.patch" turned into one build number.
#pragma once

#include <stdint.h>

// VVersionNumber returns the build number of the version text |version|: one leading "v" or "V" is skipped,
// then the decimal digits of the major number, after a "." the minor number and after another "." the patch
// number are read (a missing part counts 0; whatever follows the patch number is ignored), and the result is
// major * 10000 + minor * 100 + patch. "1.0.12" gives 10012, "2" gives 20000; a null or empty text gives 0.
// Parts have no digit limit: they accumulate in unsigned 64-bit arithmetic, so an absurdly long part wraps
// around modulo 2^64 instead of overflowing. Safe from any thread.
uint64_t VVersionNumber(const char *version);
