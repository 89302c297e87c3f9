// VLsbBits: the bit reader of the decoders whose formats pack bits from the least significant end of each
// byte (deflate and brotli), a face over the least-significant-first core. Reads are checked: a read the
// input cannot supply fails without consuming, and consuming more than the input held sets the overrun flag.
#pragma once

#include <cstdint>

#include "velora/VClasses/Base/VBitCore.h"

// VLsbBits adds the overrun flag to the core; the decoders' fast loops work on the core's fields directly.
struct VLsbBits : VLsbBitCore {
    bool overrun; // VLsbBitsDrop was asked for more bits than the input held
};

// VLsbBitsInit returns a reader at the start of the |length| bytes at |data|.
inline VLsbBits VLsbBitsInit(const uint8_t *data, int64_t length) {
    VLsbBits b;
    static_cast<VLsbBitCore &>(b) = VLsbBitCoreInit(data, length);
    b.overrun = false;
    return b;
}

// VLsbBitsRefill tops the accumulator up (see VLsbBitCoreRefill).
inline void VLsbBitsRefill(VLsbBits *b) {
    VLsbBitCoreRefill(b);
}

// VLsbBitsRead reads |n| (0-32) bits into |*value|; false, with nothing consumed, when the input cannot
// supply them.
inline bool VLsbBitsRead(VLsbBits *b, int n, uint32_t *value) {
    if (b->bits < n) {
        VLsbBitCoreRefill(b);
        if (b->bits < n)
            return false;
    }
    *value = VLsbBitCorePeek(b, n);
    VLsbBitCoreDrop(b, n);
    return true;
}

// VLsbBitsPeek returns the next |n| (at most 32) bits without consuming them; missing bits read as zero.
inline uint32_t VLsbBitsPeek(VLsbBits *b, int n) {
    if (b->bits < n)
        VLsbBitCoreRefill(b);
    return VLsbBitCorePeek(b, n);
}

// VLsbBitsDrop consumes |n| bits; consuming more than the input holds sets the overrun flag and empties the
// accumulator.
inline void VLsbBitsDrop(VLsbBits *b, int n) {
    if (b->bits < n) {
        b->overrun = true;
        VLsbBitCoreEmpty(b);
        return;
    }
    VLsbBitCoreDrop(b, n);
}

// VLsbBitsTake reads |n| (at most 32) bits: 0 once the input ran out, with the overrun flag set.
inline uint32_t VLsbBitsTake(VLsbBits *b, int n) {
    uint32_t value = VLsbBitsPeek(b, n);
    VLsbBitsDrop(b, n);
    return b->overrun ? 0 : value;
}
