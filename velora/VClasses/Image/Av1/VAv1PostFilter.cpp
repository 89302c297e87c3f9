// The post-filter pass after the last tile of a frame: the loop filter, CDEF, super-resolution upscaling and
// loop restoration, in the order of the standard's decode frame wrapup process, and the test seam that stops
// the pass after one of its steps.
#include <atomic>

#include "velora/VClasses/Base/VAllocator.h"
#include "velora/VClasses/Image/Av1/VAv1DecodeInternal.h"
#include "velora/VClasses/Image/Av1/VAv1Decoder.h"

namespace {

std::atomic<int> g_stop{kVAv1PostFilterComplete};

// Upscales every plane of CurrFrame and the same plane of CdefFrame (when it exists), CurrFrame first.
bool UpscaleFrame(VAv1Decoder *d) {
    for (int plane = 0; plane < d->seq.NumPlanes; ++plane) {
        if (!d->SuperresUpscale(plane, d->CurrFrame[plane]))
            return false;
        if (d->CdefFrame[plane] != nullptr && !d->SuperresUpscale(plane, d->CdefFrame[plane]))
            return false;
    }
    return true;
}

} // namespace

void VAv1StopPostFilterForTesting(VAv1PostFilterStop stop) {
    g_stop.store(stop);
}

VAv1PostFilterStop VAv1PostFilterStopInForce() {
    return static_cast<VAv1PostFilterStop>(g_stop.load());
}

void VAv1Decoder::ReleaseCdefFrame() {
    for (int plane = 0; plane < 3; ++plane) {
        VFree(CdefFrame[plane]);
        CdefFrame[plane] = nullptr;
    }
}

bool VAv1Decoder::PostFilter() {
    const VAv1PostFilterStop stop = VAv1PostFilterStopInForce();
    // A stop before CDEF hands out CurrFrame, so CdefFrame must not stand in front of it.
    if (stop == kVAv1StopBeforePostFilter) {
        ReleaseCdefFrame();
        return true;
    }
    LoopFilter();
    if (stop == kVAv1StopAfterDeblock) {
        ReleaseCdefFrame();
        return true;
    }
    Cdef();
    if (stop == kVAv1StopAfterCdef)
        return true;
    if (use_superres && !UpscaleFrame(this))
        return false;
    if (stop == kVAv1StopAfterUpscale)
        return true;
    return UsesLr ? LoopRestoration() : true;
}
