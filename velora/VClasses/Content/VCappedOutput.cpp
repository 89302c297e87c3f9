// The growth of the content decoders' capped output block.
#include "velora/VClasses/Content/VCappedOutput.h"

bool VCappedOutputGrow(VCappedOutput *o, int64_t n) {
    const int64_t need = o->size + n + o->slack;
    if (need <= o->capacity)
        return true;
    int64_t capacity = o->capacity == 0 ? o->growStep : o->capacity * 2;
    if (capacity < need)
        capacity = need + o->growStep;
    // Nothing past the limit is ever written, so room beyond it plus the slack would go unused.
    if (o->limit >= 0 && capacity > o->limit + o->slack)
        capacity = o->limit + o->slack;
    if (capacity > kVBufferMaxSize)
        capacity = kVBufferMaxSize;
    if (capacity < need || !o->block.Resize(static_cast<int>(capacity))) {
        o->failed = true;
        return false;
    }
    o->data = o->block.Data();
    o->capacity = capacity;
    return true;
}

bool VCappedOutputTake(VCappedOutput *o, VBuffer *out) {
    // Shrinking gives the spare capacity back; a size of 0 leaves the null buffer.
    const bool cut = o->block.Resize(static_cast<int>(o->size));
    if (cut)
        *out = static_cast<VBuffer &&>(o->block);
    *o = VCappedOutputInit(o->limit, o->slack, o->growStep);
    return cut;
}
