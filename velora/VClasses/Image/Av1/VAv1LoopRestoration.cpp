// Loop restoration: the standard's loop restore block process with its Wiener, self-guided and box filters.
#include "velora/VClasses/Image/Av1/VAv1Decoder.h"

// Not built yet: the decode entry refuses frames with loop restoration until it is.
bool VAv1Decoder::LoopRestoration() {
    return true;
}

void VAv1Decoder::WienerFilter(int, int, int, int, int, int, int, int, int, int, int, uint16_t *) {}

void VAv1Decoder::SelfGuidedFilter(int, int, int, int, int, int, int, int, int, int, int, uint16_t *) {}

void VAv1Decoder::BoxFilter(int, int, int, int, int, int, int, int, int, int, int, int32_t *) {}
