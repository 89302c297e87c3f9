// Shared by the decoder fuzz targets: the first input byte picks the output cap, the rest is the stream.
#pragma once

#include <cstddef>
#include <cstdint>

// FuzzCap returns the cap the first byte selects: 0 (no limit) for even values, else a small positive cap, so
// both the unlimited path and the cap checks are exercised.
inline int64_t FuzzCap(uint8_t selector) {
    return (selector & 1) == 0 ? 0 : int64_t{selector} * 257;
}

// FuzzCheckCap stops the run when a decoder returned more than its cap.
inline void FuzzCheckCap(int size, int64_t cap) {
    if (cap > 0 && size > cap)
        __builtin_trap();
}
