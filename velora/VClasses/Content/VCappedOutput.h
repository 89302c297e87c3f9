// VCappedOutput, the output block of the content decoders (inflate, Brotli, Zstandard): one VBuffer that
// grows in place as the decoder writes and is also the history that matches copy from. It grows up to the
// caller's cap and refuses cleanly past it, so a small compressed input can never make the decoder hold more
// than the caller allowed; a refused reservation leaves the output as it was. Each decoder names the slack it
// keeps past the used bytes (room for copies that run in whole steps) and the step by which a request that
// doubling cannot meet overshoots.
#pragma once

#include <cstdint>

#include "velora/VClasses/Base/VBuffer.h"

struct VCappedOutput {
    VBuffer block;    // holds the output; |data| points into it (or into a caller's block, see below)
    uint8_t *data;    // the first output byte
    int64_t size;     // bytes written
    int64_t capacity; // bytes |data| has room for
    int64_t limit;    // the most bytes the output may hold; negative for no limit beyond the block's own
    int64_t slack;    // room kept after the used bytes
    int64_t growStep; // the first block's size, and the overshoot of a request beyond a doubling
    bool failed;      // a reservation was refused (the cap or memory)
};

// VCappedOutputInit returns an empty output under |limit| (negative for none) that keeps |slack| bytes of
// room and grows from |growStep| bytes.
inline VCappedOutput VCappedOutputInit(int64_t limit, int64_t slack, int64_t growStep) {
    return VCappedOutput{VBuffer(), nullptr, 0, 0, limit, slack, growStep, false};
}

// VCappedOutputGrow is the slow half of VCappedOutputReserve: it grows the block for |n| more bytes plus the
// slack, doubling (or jumping past the request by the grow step when doubling is not enough), never past the
// limit plus the slack nor past kVBufferMaxSize. False, with |failed| set and the output unchanged, when the
// room cannot be made.
bool VCappedOutputGrow(VCappedOutput *o, int64_t n);

// VCappedOutputReserve makes room for |n| more bytes (plus the slack) and returns true; false, with |failed|
// set and the output unchanged, when the limit forbids the bytes or memory runs out. An output over a
// caller's block (|block| empty, |capacity| and |limit| the block's size, no slack) never grows: a
// reservation within it succeeds and one past it is refused by the limit.
inline bool VCappedOutputReserve(VCappedOutput *o, int64_t n) {
    if (o->limit >= 0 && o->size + n > o->limit) {
        o->failed = true;
        return false;
    }
    if (o->size + n + o->slack <= o->capacity)
        return true;
    return VCappedOutputGrow(o, n);
}

// VCappedOutputTake cuts the block to the bytes written, where it lies (no second copy), and moves it to
// |*out|; nothing written gives the null buffer. False, with |*out| untouched, when the cut fails. The output
// is left empty.
bool VCappedOutputTake(VCappedOutput *o, VBuffer *out);
