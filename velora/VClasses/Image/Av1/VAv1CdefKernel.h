// The CDEF filter process on a block whose every tap lies inside the picture, apart from the decoder state:
// a portable form and an SSE2 eight-samples-a-row form that computes the same, chosen through the
// processor-feature word.
#pragma once

#include <cstddef>
#include <cstdint>

// The strengths and directions of one block: |offsets| holds, for tap k (0 or 1), the pointer offset of the
// primary tap along the direction and of the two secondary taps along the directions two steps either side
// (the taps on the other side of the sample are the negated offsets). priShift and secShift are the
// constrain function's damping adjustments; priTap picks the primary tap weights.
struct VAv1CdefBlock {
    int priStr, secStr, priShift, secShift, priTap;
    ptrdiff_t offsets[2][3];
};

// VAv1CdefSetUp fills |block| for the strengths, damping, direction and bit depth of the standard's CDEF
// filter process, with rows |stride| samples apart.
void VAv1CdefSetUp(VAv1CdefBlock *block, int priStr, int secStr, int damping, int dir, int bitDepth,
                   ptrdiff_t stride);

// VAv1CdefFilterScalar filters the w x h samples at |source| into |target| (both rows |stride| apart, every
// tap of every sample readable and used); VAv1CdefFilter8Wide does the same for w = 8 with SSE2 when the
// processor-feature word reports it, and through the portable form otherwise.
void VAv1CdefFilterScalar(const uint16_t *source, uint16_t *target, ptrdiff_t stride, int w, int h,
                          const VAv1CdefBlock &block);
void VAv1CdefFilter8Wide(const uint16_t *source, uint16_t *target, ptrdiff_t stride, int h,
                         const VAv1CdefBlock &block);

// The standard's constrain function with the damping adjustment already applied.
inline int VAv1CdefConstrain(int diff, int threshold, int shift) {
    if (threshold == 0)
        return 0;
    const int magnitude = diff < 0 ? -diff : diff;
    int value = threshold - (magnitude >> shift);
    value = value < 0 ? 0 : (value > magnitude ? magnitude : value);
    return diff < 0 ? -value : value;
}
