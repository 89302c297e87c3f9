// The match copy of the LZ77 decoders (inflate, zstd, Brotli): a run of bytes repeated from earlier output.
#pragma once

#include "velora/VClasses/Base/VAssert.h"

#include <stdint.h>
#include <string.h>

// VCopyMatch appends |length| bytes from |distance| bytes back at |dst| with steps of 8 or 16 bytes,
// byte after byte in effect, so an overlapping match repeats its pattern. It may write up to 15 bytes past
// the match's end; the caller has that room. |distance| is at least 1 (asserted) and the history holds it.
inline void VCopyMatch(uint8_t *dst, uint32_t distance, uint32_t length) {
    VAssert(distance >= 1);
    const uint8_t *src = dst - distance;
    uint8_t *const end = dst + length;
    if (distance >= 16) {
        // Each step reads bytes written at least 16 bytes earlier.
        do {
            memcpy(dst, src, 16);
            dst += 16;
            src += 16;
        } while (dst < end);
        return;
    }
    if (distance >= 8) {
        do {
            memcpy(dst, src, 8);
            dst += 8;
            src += 8;
        } while (dst < end);
        return;
    }
    if (distance == 1) {
        const uint64_t run = *src * 0x0101010101010101ull;
        do {
            memcpy(dst, &run, 8);
            memcpy(dst + 8, &run, 8);
            dst += 16;
        } while (dst < end);
        return;
    }
    // Distances 2-7: the first |period| bytes (the smallest multiple of the distance from 8 on) byte by byte,
    // then 8-byte steps from |period| bytes back, which hold the same pattern.
    static constexpr uint8_t kPeriod[8] = {0, 8, 8, 9, 8, 10, 12, 14};
    const uint32_t period = kPeriod[distance];
    const uint32_t head = period < length ? period : length;
    for (uint32_t i = 0; i < head; i++)
        dst[i] = src[i];
    src = dst;
    dst += head;
    while (dst < end) {
        memcpy(dst, src, 8);
        dst += 8;
        src += 8;
    }
}
