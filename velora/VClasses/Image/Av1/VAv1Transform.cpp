// The one-dimensional inverse transforms of AV1 as the standard's inverse transform process lays them out:
// the inverse DCT array permutation and butterfly network, the ADST4 with its sinpi constants, ADST8 and
// ADST16 with their input and output permutations, the identity transforms and the Walsh-Hadamard transform
// of lossless blocks. Every value a butterfly or Hadamard step stores is clamped to the stage range, so even
// coefficients no conformant stream carries cannot overflow the 32-bit storage. Also the final add of a
// residual block to the picture, in a plain and an SSE2 form.
#include "velora/VClasses/Image/Av1/VAv1Transform.h"

#include <emmintrin.h>

#include <cstring>

#include "velora/VClasses/Base/VCpuFeatures.h"
#include "velora/VClasses/Image/Av1/VAv1Constants.h"
#include "velora/VClasses/Image/Av1/VAv1Tables.h"

namespace {

// The ADST4 constants: 4096 * sqrt(2) * 2 / 3 * sin(k * pi / 9) for k = 1..4, as the standard lists them.
constexpr int64_t kSinpi19 = 1321;
constexpr int64_t kSinpi29 = 2482;
constexpr int64_t kSinpi39 = 3344;
constexpr int64_t kSinpi49 = 3803;

// Limits v to a signed number of |range| bits, -32768 to 32767 for 16. The 64-bit argument lets
// callers pass a sum or product that has not yet been cut to 32 bits.
int32_t ClampToRange(int64_t v, int range) {
    const int64_t high = (int64_t{1} << (range - 1)) - 1;
    const int64_t low = -(int64_t{1} << (range - 1));
    return static_cast<int32_t>(v < low ? low : (v > high ? high : v));
}

// Removes the 12 fraction bits of the constants. Exact halves round upward: 2048 gives 1 and -2048
// gives 0.
int64_t Round12(int64_t v) {
    return (v + 2048) >> 12;
}

// Reverses the low numBits bits of x: BitReverse(3, 1) is 4 and BitReverse(4, 3) is 12.
int BitReverse(int numBits, int x) {
    int t = 0;
    for (int i = 0; i < numBits; ++i)
        t |= ((x >> i) & 1) << (numBits - 1 - i);
    return t;
}

// cos128 and sin128: 4096 cos(angle pi / 128) from the first-quadrant table with the standard's signs.
int64_t Cos128(int angle) {
    // A full turn is 256 steps. The mask also folds negative angles, which Sin128 passes for
    // angles below 64: -64 becomes 192.
    const int a = angle & 255;
    if (a <= 64)
        return Cos128_Lookup[a];
    if (a <= 128)
        return -Cos128_Lookup[128 - a];
    if (a <= 192)
        return -Cos128_Lookup[a - 128];
    return Cos128_Lookup[256 - a];
}

int64_t Sin128(int angle) {
    return Cos128(angle - 64);
}

// The Hadamard step H(a, b, flip, r).
void Hadamard(int32_t *t, int a, int b, bool flip, int range) {
    // Flipping exchanges the roles of the two slots: the sum then lands in t[b] and t[b] - t[a] in
    // t[a]. VAv1Butterfly handles its flip differently, by exchanging only the results.
    if (flip) {
        const int swap = a;
        a = b;
        b = swap;
    }
    // Both inputs are read before either slot is overwritten.
    const int64_t x = t[a];
    const int64_t y = t[b];
    t[a] = ClampToRange(x + y, range);
    t[b] = ClampToRange(x - y, range);
}

// Puts the inputs into bit-reversed order, so for n = 3 slot 1 receives input 4. The recorded DCT
// programs start after this step, so whoever replays one has to permute the inputs separately.
void DctPermutation(int32_t *t, int n) {
    int32_t copy[64];
    const int count = 1 << n;
    std::memcpy(copy, t, sizeof(int32_t) * static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        t[i] = copy[BitReverse(n, i)];
}

// Steps 2 to 11 of the inverse DCT: the outer rotations of the 16-, 32- and 64-point halves.
template <typename Engine> void DctOuterStages(Engine &e, int n) {
    // The tests on n nest the sizes: slots 0 to 3 serve every DCT, 4 to 7 join from n = 3, 8 to 15
    // from n = 4, 16 to 31 from n = 5 and 32 to 63 at n = 6. Here slots 32 and 63 turn by 63,
    // slots 33 and 62 by 63 - 4 * 8 = 31.
    if (n == 6)
        for (int i = 0; i < 16; ++i)
            e.B(32 + i, 63 - i, 63 - 4 * BitReverse(4, i), false);
    // The first pair, 16 and 31, uses 6 + (7 << 3) = 62.
    if (n >= 5)
        for (int i = 0; i < 8; ++i)
            e.B(16 + i, 31 - i, 6 + (BitReverse(3, 7 - i) << 3), false);
    // Odd pairs are flipped, so the sums go to slots 32, 35, 36, 39 and so on, leaving the
    // differences side by side for the rotations that follow.
    if (n == 6)
        for (int i = 0; i < 16; ++i)
            e.H(32 + i * 2, 33 + i * 2, i & 1);
    if (n >= 4)
        for (int i = 0; i < 4; ++i)
            e.B(8 + i, 15 - i, 12 + (BitReverse(2, 3 - i) << 4), false);
    if (n >= 5)
        for (int i = 0; i < 8; ++i)
            e.H(16 + 2 * i, 17 + 2 * i, i & 1);
    // Only the inner slots of each group of four turn: 62 with 33 and 61 with 34, the second of
    // them 64 steps, a quarter turn, further on.
    if (n == 6)
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 2; ++j)
                e.B(62 - i * 4 - j, 33 + i * 4 + j, 60 - 16 * BitReverse(2, i) + 64 * j, true);
    // Slots 4 and 7 turn by 56, slots 5 and 6 by 24.
    if (n >= 3)
        for (int i = 0; i < 2; ++i)
            e.B(4 + i, 7 - i, 56 - 32 * i, false);
    if (n >= 4)
        for (int i = 0; i < 4; ++i)
            e.H(8 + 2 * i, 9 + 2 * i, i & 1);
    if (n >= 5)
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 2; ++j)
                e.B(30 - 4 * i - j, 17 + 4 * i + j, 24 + (j << 6) + ((1 - i) << 5), true);
    // Each group of four is folded from the outside in, 32 with 35 and 33 with 34; every second
    // group is flipped.
    if (n == 6)
        for (int i = 0; i < 8; ++i)
            for (int j = 0; j < 2; ++j)
                e.H(32 + i * 4 + j, 35 + i * 4 - j, i & 1);
}

// Steps 12 to 21.
template <typename Engine> void DctMiddleStages(Engine &e, int n) {
    // Angle 32 is an eighth of a turn, where sine and cosine are equal. The flip puts the scaled
    // sum of slots 0 and 1 into slot 0 and their difference into slot 1; a lone 1000 in slot 0
    // becomes about 707 in both.
    for (int i = 0; i < 2; ++i)
        e.B(2 * i, 2 * i + 1, 32 + 16 * i, i == 0);
    if (n >= 3)
        for (int i = 0; i < 2; ++i)
            e.H(4 + 2 * i, 5 + 2 * i, i);
    if (n >= 4)
        for (int i = 0; i < 2; ++i)
            e.B(14 - i, 9 + i, 48 + 64 * i, true);
    if (n >= 5)
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 2; ++j)
                e.H(16 + 4 * i + j, 19 + 4 * i - j, i & 1);
    // The two middle pairs of each half turn by the base angle and the next two by 64 more: 61/34
    // and 60/35 use 56, 59/36 and 58/37 use 120.
    if (n == 6)
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 4; ++j)
                e.B(61 - i * 8 - j, 34 + i * 8 + j, 56 - i * 32 + (j >> 1) * 64, true);
    // This completes the 4-point transform in slots 0 to 3, the even half of every larger one.
    for (int i = 0; i < 2; ++i)
        e.H(i, 3 - i, false);
    if (n >= 3)
        e.B(6, 5, 32, true);
    if (n >= 4)
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 2; ++j)
                e.H(8 + 4 * i + j, 11 + 4 * i - j, i);
    if (n >= 5)
        for (int i = 0; i < 4; ++i)
            e.B(29 - i, 18 + i, 48 + (i >> 1) * 64, true);
    if (n == 6)
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                e.H(32 + 8 * i + j, 39 + 8 * i - j, i & 1);
}

// Steps 22 to 31.
template <typename Engine> void DctFinalStages(Engine &e, int n) {
    // Joins the even half in slots 0 to 3 with the odd half in 4 to 7: output i is their sum and
    // output 7 - i their difference. The same mirrored step at 16, 32 and 64 points needs the
    // half-size result finished first, which fixes the order of the blocks here.
    if (n >= 3)
        for (int i = 0; i < 4; ++i)
            e.H(i, 7 - i, false);
    if (n >= 4)
        for (int i = 0; i < 2; ++i)
            e.B(13 - i, 10 + i, 32, true);
    // Leaves the differences in slots 20 to 27, which the rotation by 32 further down then takes
    // in mirrored pairs.
    if (n >= 5)
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 4; ++j)
                e.H(16 + i * 8 + j, 23 + i * 8 - j, i);
    if (n == 6)
        for (int i = 0; i < 8; ++i)
            e.B(59 - i, 36 + i, i < 4 ? 48 : 112, true);
    if (n >= 4)
        for (int i = 0; i < 8; ++i)
            e.H(i, 15 - i, false);
    if (n >= 5)
        for (int i = 0; i < 4; ++i)
            e.B(27 - i, 20 + i, 32, true);
    if (n == 6) {
        // The plain call leaves its differences in slots 40 to 47, the flipped one in 48 to 55.
        // Those are the sixteen slots that the last rotation pairs up as 55 - i and 40 + i.
        for (int i = 0; i < 8; ++i) {
            e.H(32 + i, 47 - i, false);
            e.H(48 + i, 63 - i, true);
        }
    }
    if (n >= 5)
        for (int i = 0; i < 16; ++i)
            e.H(i, 31 - i, false);
    if (n == 6)
        for (int i = 0; i < 8; ++i)
            e.B(55 - i, 40 + i, 32, true);
    if (n == 6)
        for (int i = 0; i < 32; ++i)
            e.H(i, 63 - i, false);
}

// Works on 64-bit products and rounds just once, at the end, so no stage in between is clamped. An
// input of 1000, 0, 0, 0 gives 323, 606, 816, 928, the rising shape of the first basis function.
void InverseAdst4(int32_t *t, int r) {
    int64_t s[7];
    s[0] = kSinpi19 * t[0];
    s[1] = kSinpi29 * t[0];
    s[2] = kSinpi39 * t[1];
    s[3] = kSinpi49 * t[2];
    s[4] = kSinpi19 * t[2];
    s[5] = kSinpi29 * t[3];
    s[6] = kSinpi49 * t[3];
    const int64_t a7 = int64_t{t[0]} - t[2];
    const int64_t b7 = a7 + t[3];
    s[0] = s[0] + s[3];
    s[1] = s[1] - s[4];
    // Saves the product of t[1] before s[2] is reused for the third output.
    s[3] = s[2];
    s[2] = kSinpi39 * b7;
    s[0] = s[0] + s[5];
    s[1] = s[1] - s[6];
    const int64_t x0 = s[0] + s[3];
    const int64_t x1 = s[1] + s[3];
    const int64_t x2 = s[2];
    // The fourth output is built from the sums of the first two, so it must come after both have
    // taken in their t[3] terms.
    const int64_t x3 = s[0] + s[1] - s[3];
    t[0] = ClampToRange(Round12(x0), r);
    t[1] = ClampToRange(Round12(x1), r);
    t[2] = ClampToRange(Round12(x2), r);
    t[3] = ClampToRange(Round12(x3), r);
}

// Expects the inputs already permuted and leaves the outputs in permuted order; InverseAdst8 wraps
// it in both permutations. The first rotations use angles 60, 44, 28 and 12.
template <typename Engine> void Adst8Network(Engine &e) {
    for (int i = 0; i < 4; ++i)
        e.B(2 * i, 2 * i + 1, 60 - 16 * i, true);
    for (int i = 0; i < 4; ++i)
        e.H(i, 4 + i, false);
    // The second pair is named in reverse, 7 before 6, so exchanging its arguments would change
    // the result.
    for (int i = 0; i < 2; ++i)
        e.B(4 + 3 * i, 5 + i, 48 - 32 * i, true);
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j)
            e.H(4 * j + i, 2 + 4 * j + i, false);
    for (int i = 0; i < 2; ++i)
        e.B(2 + 4 * i, 3 + 4 * i, 32, true);
}

// The same pattern at twice the size, with first angles running from 62 down to 6 in steps of 8.
template <typename Engine> void Adst16Network(Engine &e) {
    for (int i = 0; i < 8; ++i)
        e.B(2 * i, 2 * i + 1, 62 - 8 * i, true);
    for (int i = 0; i < 8; ++i)
        e.H(i, 8 + i, false);
    // Just the upper eight slots turn here: 8/9 by 56, 10/11 by 24, 13/12 by 8 and 15/14 by 40,
    // the last two pairs again named in reverse.
    for (int i = 0; i < 2; ++i) {
        e.B(8 + 2 * i, 9 + 2 * i, 56 - 32 * i, true);
        e.B(13 + 2 * i, 12 + 2 * i, 8 + 32 * i, true);
    }
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 2; ++j)
            e.H(8 * j + i, 4 + 8 * j + i, false);
    // Repeats the 8-point network's second rotation in slots 4 to 7 and once more in slots 12 to
    // 15.
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j)
            e.B(4 + 8 * j + 3 * i, 5 + 8 * j + i, 48 - 32 * i, true);
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 4; ++j)
            e.H(4 * j + i, 2 + 4 * j + i, false);
    for (int i = 0; i < 4; ++i)
        e.B(2 + 4 * i, 3 + 4 * i, 32, true);
}

// The engines the networks run on: the scalar one works on 32-bit values with any stage range; the
// recording one writes the steps down for the vector transforms of VAv1TransformVector.cpp.
struct ScalarEngine {
    // The engine borrows the caller's array and works in place; |range| is the bit width each
    // stored value is clamped to.
    int32_t *t;
    int range;
    void B(int a, int b, int angle, bool flip) { VAv1Butterfly(t, a, b, angle, flip, range); }
    void H(int a, int b, bool flip) { Hadamard(t, a, b, flip, range); }
};

struct RecordingEngine {
    VAv1TxProgram *program;
    void Add(VAv1TxStep step) {
        // Steps beyond the capacity are dropped, so kVAv1MaxTxSteps must cover the longest
        // network, the 64-point DCT.
        if (program->count < kVAv1MaxTxSteps)
            program->steps[program->count++] = step;
    }
    void B(int a, int b, int angle, bool flip) {
        // The fourth field tells a rotation (1) from a Hadamard step (0). The cosine and sine are
        // resolved now, so a replay needs no angle lookup; at no more than 4096 in magnitude they
        // fit 16 bits. The clamping range is not recorded.
        Add({static_cast<uint8_t>(a), static_cast<uint8_t>(b), static_cast<uint8_t>(flip), 1,
             static_cast<int16_t>(Cos128(angle)), static_cast<int16_t>(Sin128(angle))});
    }
    void H(int a, int b, bool flip) {
        Add({static_cast<uint8_t>(a), static_cast<uint8_t>(b), static_cast<uint8_t>(flip), 0, 0, 0});
    }
};

void InverseAdst8(int32_t *t, int r) {
    VAv1AdstInputPermutation(t, 3);
    ScalarEngine e{t, r};
    Adst8Network(e);
    VAv1AdstOutputPermutation(t, 3);
}

void InverseAdst16(int32_t *t, int r) {
    VAv1AdstInputPermutation(t, 4);
    ScalarEngine e{t, r};
    Adst16Network(e);
    VAv1AdstOutputPermutation(t, 4);
}

struct TxPrograms {
    // Both arrays are indexed by the log2 of the size. Unused entries stay at count 0; the ADST4
    // has none, as it is not made of butterfly and Hadamard steps.
    VAv1TxProgram dct[7];
    VAv1TxProgram adst[5];
};

TxPrograms RecordPrograms() {
    // Zeroing sets each count to 0, where RecordingEngine::Add starts appending.
    TxPrograms p = {};
    for (int n = 2; n <= 6; ++n) {
        // Running the same templates as VAv1InverseDct keeps the recorded steps and the scalar
        // transform in step: a change to a network reaches both.
        RecordingEngine e{&p.dct[n]};
        DctOuterStages(e, n);
        DctMiddleStages(e, n);
        DctFinalStages(e, n);
    }
    RecordingEngine adst8{&p.adst[3]};
    Adst8Network(adst8);
    RecordingEngine adst16{&p.adst[4]};
    Adst16Network(adst16);
    return p;
}

// Recorded once per process (the initialisation of a function's static is thread-safe), then only read.
const TxPrograms &Programs() {
    static const TxPrograms programs = RecordPrograms();
    return programs;
}

} // namespace

// Rotates the pair (t[a], t[b]) by |angle|. Both results are computed from the old values before
// either is stored, and |flip| then only chooses which slot gets which.
void VAv1Butterfly(int32_t *t, int a, int b, int angle, bool flip, int range) {
    const int64_t c = Cos128(angle);
    const int64_t s = Sin128(angle);
    const int32_t x = ClampToRange(Round12(t[a] * c - t[b] * s), range);
    const int32_t y = ClampToRange(Round12(t[a] * s + t[b] * c), range);
    t[a] = flip ? y : x;
    t[b] = flip ? x : y;
}

void VAv1InverseDct(int32_t *t, int n, int range) {
    // Sizes outside 4 to 64 points leave the array untouched.
    if (n < 2 || n > 6)
        return;
    DctPermutation(t, n);
    ScalarEngine e{t, range};
    DctOuterStages(e, n);
    DctMiddleStages(e, n);
    DctFinalStages(e, n);
}

// An n outside 2 to 6 falls back to the 4-point program, so the index stays within recorded
// entries.
const VAv1TxProgram &VAv1DctProgram(int n) {
    return Programs().dct[n >= 2 && n <= 6 ? n : 2];
}

// Any n but 4 returns the 8-point program; a 4-point ADST therefore has to be handled before
// asking for one.
const VAv1TxProgram &VAv1AdstProgram(int n) {
    return Programs().adst[n == 4 ? 4 : 3];
}

void VAv1AdstInputPermutation(int32_t *t, int n) {
    // Room for 16 values, so n may be at most 4.
    int32_t copy[16];
    const int count = 1 << n;
    std::memcpy(copy, t, sizeof(int32_t) * static_cast<size_t>(count));
    // Odd slots take the input just before them, even slots count down from the end: for n = 3 the
    // order is 7, 0, 5, 2, 3, 4, 1, 6.
    for (int i = 0; i < count; ++i)
        t[i] = copy[(i & 1) ? i - 1 : count - i - 1];
}

void VAv1AdstOutputPermutation(int32_t *t, int n) {
    int32_t copy[16];
    const int count = 1 << n;
    std::memcpy(copy, t, sizeof(int32_t) * static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        const int a = (i >> 3) & 1;
        const int b = ((i >> 2) & 1) ^ ((i >> 3) & 1);
        const int c = ((i >> 1) & 1) ^ ((i >> 2) & 1);
        const int d = (i & 1) ^ ((i >> 1) & 1);
        // The bits a to d are the Gray code of i in reversed order, and the shift drops the
        // positions that sizes below 16 do not have. For n = 3 the sources are 0, 4, 6, 2, 3, 7,
        // 5, 1.
        const int idx = ((d << 3) | (c << 2) | (b << 1) | a) >> (4 - n);
        // Every odd output changes sign, which is part of the transform and not only a reordering.
        t[i] = (i & 1) ? -copy[idx] : copy[idx];
    }
}

void VAv1InverseAdst(int32_t *t, int n, int range) {
    if (n == 2)
        InverseAdst4(t, range);
    else if (n == 3)
        InverseAdst8(t, range);
    else if (n == 4)
        InverseAdst16(t, range);
}

// Scales by about 1.414, 2, 2.828 and 4 for 4, 8, 16 and 32 points, so that an identity direction
// matches the gain of the other transforms. A value of 100 becomes 141, 200, 283 and 400. Nothing
// is clamped here.
void VAv1InverseIdentity(int32_t *t, int n) {
    if (n < 2 || n > 5)
        return;
    const int count = 1 << n;
    for (int i = 0; i < count; ++i) {
        const int64_t v = t[i];
        if (n == 2)
            t[i] = static_cast<int32_t>(Round12(v * 5793));
        else if (n == 3)
            t[i] = static_cast<int32_t>(v * 2);
        else if (n == 4)
            t[i] = static_cast<int32_t>(Round12(v * 11586));
        else
            t[i] = static_cast<int32_t>(v * 4);
    }
}

// Four-point integer lifting: each line uses values the lines above have just changed, so their
// order is fixed. With shift 2, an input of 16, 0, 0, 0 starts as a = 4, gives e = 2 and ends as
// 2, 2, 2, 2.
void VAv1InverseWalshHadamard(int32_t *t, int shift) {
    // The inputs arrive in the order a, c, d, b, while the outputs are stored as a, b, c, d.
    int32_t a = t[0] >> shift;
    int32_t c = t[1] >> shift;
    int32_t d = t[2] >> shift;
    int32_t b = t[3] >> shift;
    a += c;
    d -= b;
    const int32_t e = (a - d) >> 1;
    b = e - b;
    c = e - c;
    a -= b;
    d += c;
    t[0] = a;
    t[1] = b;
    t[2] = c;
    t[3] = d;
}

void VAv1AddResidualScalar(uint16_t *dst, int64_t stride, const int32_t *residual, int w, int h,
                           bool flipRows, bool flipColumns, int maxValue) {
    for (int i = 0; i < h; ++i) {
        uint16_t *row = dst + int64_t{flipRows ? h - 1 - i : i} * stride;
        // Residual rows lie 64 values apart whatever the block's width, while |stride| applies to
        // the picture alone.
        const int32_t *source = residual + i * 64;
        for (int j = 0; j < w; ++j) {
            // Flipping mirrors the destination and not the residual: with w = 4, source column 0
            // is added to picture column 3.
            const int xx = flipColumns ? w - 1 - j : j;
            const int64_t v = int64_t{row[xx]} + source[j];
            row[xx] = static_cast<uint16_t>(v < 0 ? 0 : (v > maxValue ? maxValue : v));
        }
    }
}

// Eight samples at a time: the residual saturates to 16 bits and the sum saturates too, which the clip to
// 0 .. maxValue (at most 4095) then makes equal to the exact sum clipped.
void VAv1AddResidual(uint16_t *dst, int64_t stride, const int32_t *residual, int w, int h, bool flipRows,
                     bool flipColumns, int maxValue) {
    // The vector loop handles whole groups of eight in ascending order, so narrower blocks and
    // mirrored columns take the scalar path. Flipped rows only change the row pointer and stay in
    // the fast path.
    if (w < 8 || flipColumns || !VCpuHasFeature(kVCpuSse2)) {
        VAv1AddResidualScalar(dst, stride, residual, w, h, flipRows, flipColumns, maxValue);
        return;
    }
    const __m128i zero = _mm_setzero_si128();
    const __m128i maximum = _mm_set1_epi16(static_cast<int16_t>(maxValue));
    for (int i = 0; i < h; ++i) {
        uint16_t *row = dst + int64_t{flipRows ? h - 1 - i : i} * stride;
        const int32_t *source = residual + i * 64;
        for (int j = 0; j < w; j += 8) {
            const __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(source + j));
            const __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(source + j + 4));
            const __m128i res = _mm_packs_epi32(r0, r1);
            __m128i *out = reinterpret_cast<__m128i *>(row + j);
            const __m128i sum = _mm_adds_epi16(_mm_loadu_si128(out), res);
            _mm_storeu_si128(out, _mm_min_epi16(_mm_max_epi16(sum, zero), maximum));
        }
    }
}

namespace {

// Gives each transform type its own bit, so membership in a set is a single AND.
constexpr int Bit(int txType) {
    return 1 << txType;
}

// Transform types by the one-dimensional transform of their rows and of their columns; the types in
// neither set of a direction use the identity transform there.
constexpr int kRowDct = Bit(DCT_DCT) | Bit(ADST_DCT) | Bit(FLIPADST_DCT) | Bit(H_DCT);
// In a type's name the first part is the column transform and the second the row transform:
// ADST_DCT is in kRowDct and kColAdst. Flipped types count as plain ADST, since the mirroring is
// left to the flip arguments of the residual add.
constexpr int kRowAdst = Bit(DCT_ADST) | Bit(ADST_ADST) | Bit(DCT_FLIPADST) | Bit(FLIPADST_FLIPADST) |
                         Bit(ADST_FLIPADST) | Bit(FLIPADST_ADST) | Bit(H_ADST) | Bit(H_FLIPADST);
constexpr int kColDct = Bit(DCT_DCT) | Bit(DCT_ADST) | Bit(DCT_FLIPADST) | Bit(V_DCT);
constexpr int kColAdst = Bit(ADST_DCT) | Bit(ADST_ADST) | Bit(FLIPADST_DCT) | Bit(FLIPADST_FLIPADST) |
                         Bit(ADST_FLIPADST) | Bit(FLIPADST_ADST) | Bit(V_ADST) | Bit(V_FLIPADST);

bool AllZero(const int32_t *values, int count) {
    for (int i = 0; i < count; ++i)
        if (values[i] != 0)
            return false;
    return true;
}

// One row or column: the transform of |kind| for 2^n points or, lossless, the Walsh-Hadamard transform
// with |whtShift|.
void Transform1D(int32_t *t, int n, VAv1Tx1D kind, bool lossless, int whtShift, int range) {
    // The lossless branch ignores |n|, |kind| and |range| and always transforms four points.
    if (lossless)
        VAv1InverseWalshHadamard(t, whtShift);
    else if (kind == kVAv1TxDct)
        VAv1InverseDct(t, n, range);
    else if (kind == kVAv1TxAdst)
        VAv1InverseAdst(t, n, range);
    else
        VAv1InverseIdentity(t, n);
}

} // namespace

// H_DCT gives a DCT here but the identity in VAv1ColumnTransform; V_DCT is the reverse.
VAv1Tx1D VAv1RowTransform(int txType) {
    return (kRowDct & Bit(txType)) ? kVAv1TxDct : ((kRowAdst & Bit(txType)) ? kVAv1TxAdst : kVAv1TxIdentity);
}

VAv1Tx1D VAv1ColumnTransform(int txType) {
    return (kColDct & Bit(txType)) ? kVAv1TxDct : ((kColAdst & Bit(txType)) ? kVAv1TxAdst : kVAv1TxIdentity);
}

namespace {

// The row pass of the 2D inverse transform: the rows of |dequant| into |residual|, shifted by the row shift
// and clamped to the column range.
void RowPassScalar(const int32_t *dequant, int32_t *residual, int txSz, int txType, bool lossless, int bitDepth) {
    const int log2W = Tx_Width_Log2[txSz];
    const int log2H = Tx_Height_Log2[txSz];
    const int w = 1 << log2W;
    const int h = 1 << log2H;
    // At most the first 32 columns and 32 rows of coefficients are read; whatever lies beyond them
    // in a 64-point direction counts as zero.
    const int loadW = w < 32 ? w : 32;
    const int loadH = h < 32 ? h : 32;
    const int rowShift = lossless ? 0 : Transform_Row_Shift[txSz];
    const int rowRange = bitDepth + 8;
    // The column range never drops below 16 bits: depths 8 and 10 give 16, depth 12 gives 18. The
    // row range is 16, 18 and 20.
    const int colRange = bitDepth + 6 > 16 ? bitDepth + 6 : 16;
    const VAv1Tx1D kind = VAv1RowTransform(txType);
    // Blocks with sides in the ratio 2:1, such as 16x8, are scaled by 2896 / 4096, about 1 /
    // sqrt(2); squares and 4:1 blocks are not.
    const bool scaleRows = log2W - log2H == 1 || log2H - log2W == 1;
    int32_t t[64];
    for (int i = 0; i < h; ++i) {
        int32_t *out = residual + i * 64;
        // A zero row transforms to zeros, so skipping it gives the same result. It still has to be
        // written, because the column pass reads this memory and |residual| may hold old values.
        if (i >= loadH || AllZero(dequant + i * 64, loadW)) {
            std::memset(out, 0, sizeof(int32_t) * static_cast<size_t>(w));
            continue;
        }
        std::memcpy(t, dequant + i * 64, sizeof(int32_t) * static_cast<size_t>(loadW));
        std::memset(t + loadW, 0, sizeof(int32_t) * static_cast<size_t>(w - loadW));
        if (scaleRows)
            for (int j = 0; j < loadW; ++j)
                t[j] = static_cast<int32_t>((int64_t{t[j]} * 2896 + 2048) >> 12);
        // The row pass shifts lossless inputs down by 2; the column pass uses 0, so the scaling is
        // removed once.
        Transform1D(t, log2W, kind, lossless, 2, rowRange);
        for (int j = 0; j < w; ++j) {
            // Adds half before shifting, so a shift of 2 turns 10 into 3. The test for zero avoids
            // a shift by -1.
            const int64_t v = rowShift ? (int64_t{t[j]} + (1 << (rowShift - 1))) >> rowShift : t[j];
            out[j] = ClampToRange(v, colRange);
        }
    }
}

// The column pass, in place on the row pass's output in |residual|.
void ColumnPassScalar(int32_t *residual, int txSz, int txType, bool lossless, int bitDepth) {
    const int log2H = Tx_Height_Log2[txSz];
    const int w = Tx_Width[txSz];
    const int h = 1 << log2H;
    // Rows from 32 on were zeroed by the row pass, so they need not be loaded.
    const int loadH = h < 32 ? h : 32;
    const int colShift = lossless ? 0 : 4;
    const int colRange = bitDepth + 6 > 16 ? bitDepth + 6 : 16;
    const VAv1Tx1D kind = VAv1ColumnTransform(txType);
    int32_t t[64];
    for (int j = 0; j < w; ++j) {
        bool zero = true;
        for (int i = 0; i < loadH; ++i) {
            t[i] = residual[i * 64 + j];
            zero &= t[i] == 0;
        }
        if (zero)
            continue; // the column is already all zero (rows past loadH are zero)
        std::memset(t + loadH, 0, sizeof(int32_t) * static_cast<size_t>(h - loadH));
        Transform1D(t, log2H, kind, lossless, 0, colRange);
        // Every row is written back, including those past loadH, which now hold output. The
        // rounded shift by 4 turns 24 into 2.
        for (int i = 0; i < h; ++i)
            residual[i * 64 + j] = colShift ? static_cast<int32_t>((int64_t{t[i]} + 8) >> 4) : t[i];
    }
}

} // namespace

void VAv1InverseTransform2DScalar(const int32_t *dequant, int32_t *residual, int txSz, int txType,
                                  bool lossless, int bitDepth) {
    // The rows must come first, since the column pass takes its input from |residual| and
    // overwrites it.
    RowPassScalar(dequant, residual, txSz, txType, lossless, bitDepth);
    ColumnPassScalar(residual, txSz, txType, lossless, bitDepth);
}

void VAv1InverseTransform2D(const int32_t *dequant, int32_t *residual, int txSz, int txType, bool lossless,
                            int bitDepth) {
    // Lossless blocks need the Walsh-Hadamard transform and 12-bit columns need 18 bits, so both
    // stay scalar.
    if (lossless || bitDepth == 12 || !VCpuHasFeature(kVCpuSse2)) {
        VAv1InverseTransform2DScalar(dequant, residual, txSz, txType, lossless, bitDepth);
    } else if (bitDepth == 8) {
        // At 8 bits the row and column ranges are both 16 bits, so both passes can be vectorised.
        VAv1InverseTransform2DSse2(dequant, residual, txSz, txType);
    } else {
        // At 10 bits the rows need 18 bits, the columns 16.
        RowPassScalar(dequant, residual, txSz, txType, false, bitDepth);
        // Reads the scalar row pass's output in place, already clamped to the 16-bit column range.
        VAv1InverseTransformColumnsSse2(residual, txSz, txType);
    }
}
