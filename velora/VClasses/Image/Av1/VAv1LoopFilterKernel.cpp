// The standard's sample filtering process: the filter mask process, then the narrow or a wide filter.
#include "velora/VClasses/Image/Av1/VAv1LoopFilterKernel.h"

namespace {

int Abs(int v) {
    return v < 0 ? -v : v;
}

int Clip3(int low, int high, int value) {
    return value < low ? low : (value > high ? high : value);
}

// The narrow filter process: one or two samples changed on each side.
void NarrowFilter(uint16_t *q0, ptrdiff_t step, int bitDepth, bool hevMask) {
    // Samples are shifted to a signed range centred on zero, -128..127 at 8 bits and -512..511 at
    // 10, so that each clip below also keeps the restored sample within the bit depth.
    const int low = -(1 << (bitDepth - 1));
    const int high = (1 << (bitDepth - 1)) - 1;
    const int offset = 0x80 << (bitDepth - 8);
    const int ps1 = q0[-2 * step] - offset;
    const int ps0 = q0[-step] - offset;
    const int qs0 = q0[0] - offset;
    const int qs1 = q0[step] - offset;
    int filter = hevMask ? Clip3(low, high, ps1 - qs1) : 0;
    filter = Clip3(low, high, filter + 3 * (qs0 - ps0));
    // The roundings differ so that the two sides do not both round up: a step of 4 with hevMask
    // off gives filter 12, so filter1 is 16 >> 3 = 2 and filter2 is 15 >> 3 = 1, and the step
    // shrinks to 1.
    const int filter1 = Clip3(low, high, filter + 4) >> 3;
    const int filter2 = Clip3(low, high, filter + 3) >> 3;
    q0[0] = static_cast<uint16_t>(Clip3(low, high, qs0 - filter1) + offset);
    q0[-step] = static_cast<uint16_t>(Clip3(low, high, ps0 + filter2) + offset);
    if (hevMask)
        return;
    // The outer samples move by half of filter1, rounded up, and only where hevMask is off.
    filter = (filter1 + 1) >> 1;
    q0[step] = static_cast<uint16_t>(Clip3(low, high, qs1 - filter) + offset);
    q0[-2 * step] = static_cast<uint16_t>(Clip3(low, high, ps1 + filter) + offset);
}

// The wide filter process with |n| taps on each side of the centre, |n2| of them weighted 2; every output is
// computed from the unfiltered samples before any is written.
void WideFilter(uint16_t *q0, ptrdiff_t step, int log2Size, int n, int n2) {
    // Sized for n = 6: offsets -7..6 land in s[0..13] and outputs -6..5 in f[0..11].
    int s[14];
    for (int k = -(n + 1); k <= n; ++k)
        s[k + 7] = q0[k * step];
    int f[12];
    for (int i = -n; i < n; ++i) {
        int t = 0;
        for (int j = -n; j <= n; ++j) {
            // Taps past the outermost sample read repeat that sample.
            const int p = Clip3(-(n + 1), n, i + j);
            // The weights sum to 1 << log2Size, so a constant line stays unchanged: 7 + 1 = 8 for
            // n = 3, 5 + 3 = 8 for n = 2, 13 + 3 = 16 for n = 6.
            t += s[p + 7] * (Abs(j) <= n2 ? 2 : 1);
        }
        f[i + 6] = (t + (1 << (log2Size - 1))) >> log2Size;
    }
    for (int i = -n; i < n; ++i)
        q0[i * step] = static_cast<uint16_t>(f[i + 6]);
}

} // namespace

void VAv1FilterEdgeLine(uint16_t *q0, ptrdiff_t step, int bitDepth, bool luma, int limit, int blimit,
                        int thresh, int filterSize) {
    const int shift = bitDepth - 8;
    // Four samples a side are read at every size; the outer three are touched only at size 16,
    // since a smaller transform may not reach that far.
    const int q[7] = {q0[0],
                      q0[step],
                      q0[2 * step],
                      q0[3 * step],
                      filterSize >= 16 ? q0[4 * step] : 0,
                      filterSize >= 16 ? q0[5 * step] : 0,
                      filterSize >= 16 ? q0[6 * step] : 0};
    int p[7];
    for (int i = 0; i < 4; ++i)
        p[i] = q0[-(i + 1) * step];
    for (int i = 4; i < 7; ++i)
        p[i] = filterSize >= 16 ? q0[-(i + 1) * step] : 0;
    const int filterLen = filterSize == 4 ? 4 : (!luma ? 6 : (filterSize == 8 ? 8 : 16));
    const int limitBd = limit << shift;
    const int blimitBd = blimit << shift;
    // A true mask means the line is left alone: a step this large is taken for picture content.
    bool mask = Abs(p[1] - p[0]) > limitBd || Abs(q[1] - q[0]) > limitBd ||
                Abs(p[0] - q[0]) * 2 + Abs(p[1] - q[1]) / 2 > blimitBd;
    if (filterLen >= 6)
        mask = mask || Abs(p[2] - p[1]) > limitBd || Abs(q[2] - q[1]) > limitBd;
    if (filterLen >= 8)
        mask = mask || Abs(p[3] - p[2]) > limitBd || Abs(q[3] - q[2]) > limitBd;
    if (mask)
        return;
    const int threshBd = thresh << shift;
    const bool hevMask = Abs(p[1] - p[0]) > threshBd || Abs(q[1] - q[0]) > threshBd;
    const int flatBd = 1 << shift;
    bool flat = false;
    // Flat means within 1 of the edge sample at 8-bit scale, which is 4 at 10 bits.
    if (filterSize >= 8) {
        flat = Abs(p[1] - p[0]) <= flatBd && Abs(q[1] - q[0]) <= flatBd && Abs(p[2] - p[0]) <= flatBd &&
               Abs(q[2] - q[0]) <= flatBd;
        if (filterLen >= 8)
            flat = flat && Abs(p[3] - p[0]) <= flatBd && Abs(q[3] - q[0]) <= flatBd;
    }
    if (filterSize == 4 || !flat) {
        NarrowFilter(q0, step, bitDepth, hevMask);
        return;
    }
    bool flat2 = false;
    if (filterSize >= 16)
        flat2 = Abs(p[6] - p[0]) <= flatBd && Abs(q[6] - q[0]) <= flatBd && Abs(p[5] - p[0]) <= flatBd &&
                Abs(q[5] - q[0]) <= flatBd && Abs(p[4] - p[0]) <= flatBd && Abs(q[4] - q[0]) <= flatBd;
    // Luma changes three samples a side here, chroma two.
    if (filterSize == 8 || !flat2) {
        WideFilter(q0, step, 3, luma ? 3 : 2, luma ? 0 : 1);
        return;
    }
    // This filter ignores |luma|, so chroma callers must keep filterSize at 8 or below, as
    // EdgeLoopFilter does.
    WideFilter(q0, step, 4, 6, 1);
}
