// Super-resolution: the standard's upscaling process, which widens a plane buffer horizontally in place.
#include "velora/VClasses/Image/Av1/VAv1Decoder.h"

// Not built yet: the decode entry refuses frames with super-resolution until it is.
bool VAv1Decoder::SuperresUpscale(int, uint16_t *) {
    return true;
}
