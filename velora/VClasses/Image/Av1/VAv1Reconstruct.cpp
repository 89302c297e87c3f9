// The points where the block syntax hands over to prediction and reconstruction, and the reset of the
// coefficient contexts of a skipped block. Prediction and reconstruction are not part of this decoder yet:
// their entries do nothing, and the syntax never reads what they would write.
#include "velora/VClasses/Image/Av1/VAv1Decoder.h"

void VAv1Decoder::ResetBlockContext(int bw4, int bh4) {
    for (int plane = 0; plane < 1 + 2 * HasChroma; ++plane) {
        const int ssx = plane > 0 ? seq.subsampling_x : 0;
        const int ssy = plane > 0 ? seq.subsampling_y : 0;
        for (int i = MiCol >> ssx; i < ((MiCol + bw4) >> ssx); ++i) {
            AboveLevelContext[plane][i] = 0;
            AboveDcContext[plane][i] = 0;
        }
        for (int i = MiRow >> ssy; i < ((MiRow + bh4) >> ssy); ++i) {
            LeftLevelContext[plane][i] = 0;
            LeftDcContext[plane][i] = 0;
        }
    }
}

void VAv1Decoder::PredictIntra(int, int, int, bool, bool, bool, bool, int, int, int) {}

void VAv1Decoder::PredictChromaFromLuma(int, int, int, int) {}

void VAv1Decoder::PredictIntraBc() {}

void VAv1Decoder::Reconstruct(int, int, int, int) {}
