// Shared by the decoder fuzz targets: the first input byte picks the output cap, the rest is the stream.
#pragma once

#include <cstddef>
#include <cstdint>

// kFuzzLargeCap stands in for "no limit": a few bytes can legitimately ask for gigabytes (a Zstandard RLE
// block is 2 MiB from 4 bytes), which would only make runs slow. The unlimited path has its own unit tests.
constexpr int64_t kFuzzLargeCap = int64_t{16} << 20;

// FuzzCap returns the cap the first byte selects: the large cap for even values, else a small one, so that
// both long outputs and the cap checks are exercised.
inline int64_t FuzzCap(uint8_t selector) {
    return (selector & 1) == 0 ? kFuzzLargeCap : int64_t{selector} * 257;
}

// FuzzCheckCap stops the run when a decoder returned more than its cap.
inline void FuzzCheckCap(int size, int64_t cap) {
    if (cap > 0 && size > cap)
        __builtin_trap();
}
