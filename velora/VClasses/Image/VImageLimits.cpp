// The testing bound behind VImagePixelLimit.
#include "velora/VClasses/Image/VImageLimits.h"

#include <atomic>

namespace {

// 0 means no testing bound is set.
std::atomic<int64_t> g_testingPixelLimit{0};

} // namespace

int64_t VImagePixelLimit(int64_t limit) {
    const int64_t testing = g_testingPixelLimit.load(std::memory_order_relaxed);
    return testing > 0 && testing < limit ? testing : limit;
}

void VImageSetPixelLimitForTesting(int64_t pixels) {
    g_testingPixelLimit.store(pixels > 0 ? pixels : 0, std::memory_order_relaxed);
}
