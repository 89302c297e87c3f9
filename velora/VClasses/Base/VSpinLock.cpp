// The spin lock's waiting loop: pause while the lock looks taken, yield after a bounded number of pauses.
#include "velora/VClasses/Base/VSpinLock.h"

#include "velora/VClasses/Base/VOsLayer.h"

#include <immintrin.h>

void VSpinLock::Lock() {
    for (;;) {
        if (taken.exchange(1, std::memory_order_acquire) == 0)
            return;
        int spins = 0;
        while (taken.load(std::memory_order_relaxed) != 0) {
            if (++spins < kVSpinLockSpins) {
                _mm_pause();
                continue;
            }
            VOsYield();
            spins = 0;
        }
    }
}
