// The one-dimensional inverse transforms of AV1 (the standard's inverse DCT, ADST, identity transforms and
// their butterflies), working in place on an array of 32-bit values with 64-bit products. The reconstruction
// of VAv1Reconstruct.cpp runs them over rows and columns; tests call them directly.
#pragma once

#include <cstdint>

// VAv1Butterfly is the standard's rotation B(a, b, angle, flip, r) on |t|: x = t[a] cos - t[b] sin and
// y = t[a] sin + t[b] cos (angles in 1/128 of pi, cosines of 12 fractional bits), each rounded by 12 bits and
// clamped to the signed |range|-bit range; stored as t[a] = x, t[b] = y, or exchanged when |flip|.
void VAv1Butterfly(int32_t *t, int a, int b, int angle, bool flip, int range);

// VAv1InverseDct runs the inverse DCT of 2^|n| points (n 2 to 6) in place on |t|, including the standard's
// input permutation; every stored intermediate value is clamped to the signed |range|-bit range.
void VAv1InverseDct(int32_t *t, int n, int range);

// VAv1AdstInputPermutation and VAv1AdstOutputPermutation are the standard's ADST array permutations of 2^|n|
// values (n 3 or 4); the output permutation negates the odd outputs.
void VAv1AdstInputPermutation(int32_t *t, int n);
void VAv1AdstOutputPermutation(int32_t *t, int n);

// VAv1InverseAdst runs the inverse ADST of 4, 8 or 16 points (|n| 2, 3 or 4) in place on |t|, clamping
// stored values to |range| bits; any other |n| leaves |t| unchanged.
void VAv1InverseAdst(int32_t *t, int n, int range);

// VAv1InverseIdentity runs the inverse identity transform of 4, 8, 16 or 32 points (|n| 2 to 5) in place on
// |t|; any other |n| leaves |t| unchanged.
void VAv1InverseIdentity(int32_t *t, int n);

// VAv1TxStep is one step of a transform's butterfly network: the rotation B(a, b, angle, flip) with the
// angle's cosine and sine (12 fractional bits), or the Hadamard step H(a, b, flip).
struct VAv1TxStep {
    uint8_t a, b, flip, rotation;
    int16_t cos, sin;
};

// kVAv1MaxTxSteps bounds the steps of one network (the 64-point DCT has the most).
constexpr int kVAv1MaxTxSteps = 512;

// VAv1TxProgram is a network written down as its steps in order, for transforms that run it on other value
// types (the vector transforms); the scalar transforms above run the same networks.
struct VAv1TxProgram {
    VAv1TxStep steps[kVAv1MaxTxSteps];
    int count;
};

// VAv1DctProgram returns the network of the inverse DCT of 2^|n| points (n 2 to 6) after its input
// permutation; VAv1AdstProgram that of the ADST of 8 or 16 points (|n| 3 or 4) between its permutations.
const VAv1TxProgram &VAv1DctProgram(int n);
const VAv1TxProgram &VAv1AdstProgram(int n);

// VAv1InverseWalshHadamard is the standard's inverse Walsh-Hadamard transform of 4 points in place on |t|,
// the inputs first shifted right by |shift|.
void VAv1InverseWalshHadamard(int32_t *t, int shift);

// VAv1Tx1D names the one-dimensional transform a direction of a 2D transform type uses;
// VAv1RowTransform and VAv1ColumnTransform give it for the rows and the columns of |txType|.
enum VAv1Tx1D { kVAv1TxDct, kVAv1TxAdst, kVAv1TxIdentity };
VAv1Tx1D VAv1RowTransform(int txType);
VAv1Tx1D VAv1ColumnTransform(int txType);

// VAv1InverseTransform2D is the standard's 2D inverse transform process: it turns the dequantized
// coefficients |dequant| (row stride 64, only the top-left 32 x 32 read) of a |txSz| block of |txType| into
// its residual |residual| (row stride 64), with the Walsh-Hadamard transform when |lossless|. When the
// processor-feature word reports SSE2, 8-bit blocks other than lossless ones run the SSE2 form,
// VAv1InverseTransform2DSse2 (whose stage ranges are all 16 bits), 10-bit ones its column pass;
// VAv1InverseTransform2DScalar is the plain form that both must equal. The scalar form uses |residual|'s full
// 64 x 64 as its work area.
void VAv1InverseTransform2D(const int32_t *dequant, int32_t *residual, int txSz, int txType, bool lossless,
                            int bitDepth);
void VAv1InverseTransform2DScalar(const int32_t *dequant, int32_t *residual, int txSz, int txType,
                                  bool lossless, int bitDepth);
void VAv1InverseTransform2DSse2(const int32_t *dequant, int32_t *residual, int txSz, int txType);
// VAv1InverseTransformColumnsSse2 is the column pass alone, in place on |residual|, whose rows hold the row
// pass's output (clamped to 16 bits, the column range at 8 and 10 bits); 10-bit blocks run their rows in
// plain code (18-bit range) and their columns here.
void VAv1InverseTransformColumnsSse2(int32_t *residual, int txSz, int txType);

// VAv1AddResidual adds the |w| x |h| residual block |residual| (row stride 64) onto the samples at |dst|
// (row stride |stride|), flipping rows when |flipRows| and columns when |flipColumns|, and clips each sum to
// 0 .. |maxValue|. VAv1AddResidualScalar is the plain form that the vector form must equal.
void VAv1AddResidual(uint16_t *dst, int64_t stride, const int32_t *residual, int w, int h, bool flipRows,
                     bool flipColumns, int maxValue);
void VAv1AddResidualScalar(uint16_t *dst, int64_t stride, const int32_t *residual, int w, int h,
                           bool flipRows, bool flipColumns, int maxValue);
