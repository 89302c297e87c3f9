// The failure path of VAssert.
#include "velora/VClasses/Base/VAssert.h"

#include <cstdio>
#include <cstdlib>

void VAssertFail(const char *condition, const char *file, int line) {
    fprintf(stderr, "assertion failed: %s at %s:%d\n", condition, file, line);
    // abort need not flush open streams.
    fflush(stderr);
    abort();
}

// Kept out of the header so the answer follows this file's VELORA_ASSERTS, not the caller's.
bool VAssertsInLibraries() {
#if defined(VELORA_ASSERTS)
    return true;
#else
    return false;
#endif
}
