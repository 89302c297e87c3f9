// The OS layer's fault seam (see VOsFaultSeam.h). The counters are atomics so that a write on another thread
// cannot tear them; a test arms and reads them from one thread.
#include "velora/VClasses/Base/VOsFaultSeam.h"

#include <errno.h>

#include <atomic>

#if VELORA_FAULT_SEAM

namespace {

struct FaultKind {
    std::atomic<int> count{0};
    std::atomic<int> failAt{0}; // the count of the call to fail; 0: none
    std::atomic<int> error{0};
};

FaultKind gKinds[kVOsFaultCallKinds];

} // namespace

bool VOsFaultSeamAvailable() {
    return true;
}

void VOsFaultArm(VOsFaultCall call, int nth, int error) {
    FaultKind &kind = gKinds[call];
    kind.error.store(error);
    kind.failAt.store(nth > 0 ? kind.count.load() + nth : 0);
}

void VOsFaultReset() {
    for (FaultKind &kind : gKinds) {
        kind.failAt.store(0);
        kind.count.store(0);
        kind.error.store(0);
    }
}

int VOsFaultCount(VOsFaultCall call) {
    return gKinds[call].count.load();
}

bool VOsFaultShouldFail(VOsFaultCall call) {
    FaultKind &kind = gKinds[call];
    const int number = kind.count.fetch_add(1) + 1;
    if (number != kind.failAt.load())
        return false;
    errno = kind.error.load();
    return true;
}

#else

bool VOsFaultSeamAvailable() {
    return false;
}
void VOsFaultArm(VOsFaultCall, int, int) {}
void VOsFaultReset() {}
int VOsFaultCount(VOsFaultCall) {
    return 0;
}
bool VOsFaultShouldFail(VOsFaultCall) {
    return false;
}

#endif
