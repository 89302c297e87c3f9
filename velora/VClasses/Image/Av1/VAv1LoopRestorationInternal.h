// The loop-restoration kernels and their scratch area, shared by the restoration pass and its tests. Each
// kernel works on a window of source samples gathered for one rectangle of a plane (by the standard's
// source-sample rule) with kVAv1LrBorder extra samples on every side.
// Each SSE2 kernel asks the processor-feature word for SSE2 once per call and runs its plain twin on the
// whole input without it (or under the testing mask).
#pragma once

#include <cstdint>

// kVAv1LrBorder is the window border: the 7-tap Wiener filter reaches three samples out, and the self-guided
// filter's radius-2 boxes around the one-sample ring of A and B values do too.
constexpr int kVAv1LrBorder = 3;

// kVAv1LrMaxRectHeight is the tallest rectangle restored at once: one stripe of 64 luma rows.
constexpr int kVAv1LrMaxRectHeight = 64;

// kVAv1LrVectorSlack is the room the vector kernels may read and write past the end of a row of the scratch
// buffers (whole groups of eight samples or four sums).
constexpr int kVAv1LrVectorSlack = 8;

struct VAv1RestorationScratch;

// VAv1NewRestorationScratch returns a scratch area for rectangles of up to |maxW| x |maxH| samples, or null
// when an allocation fails. VAv1DeleteRestorationScratch frees it (null is ignored).
VAv1RestorationScratch *VAv1NewRestorationScratch(int32_t maxW, int32_t maxH);
void VAv1DeleteRestorationScratch(VAv1RestorationScratch *scratch);

// VAv1WienerHorizontal filters |rows| rows of |w| outputs from |window| (row stride |windowStride|, each output
// c reading window columns c..c+6) with the 7-tap |filter|, rounds by |round0| bits and clamps to the
// standard's intermediate range for |bitDepth|; |out| has row stride |w|. Eight outputs at a time with SSE2;
// VAv1WienerHorizontalScalar is the plain form it must equal.
void VAv1WienerHorizontal(const uint16_t *window, int windowStride, int w, int rows, const int16_t *filter,
                          int round0, int bitDepth, int16_t *out);
void VAv1WienerHorizontalScalar(const uint16_t *window, int windowStride, int w, int rows, const int16_t *filter,
                                int round0, int bitDepth, int16_t *out);
// VAv1WienerVertical filters |h| rows of |w| samples of |intermediate| (row stride |w|, output row r reading
// rows r..r+6) with |filter|, rounds by |round1| bits and clips to the sample range into |out|. SSE2, with
// VAv1WienerVerticalScalar as its plain twin.
void VAv1WienerVertical(const int16_t *intermediate, int w, int h, const int16_t *filter, int round1, int bitDepth,
                        uint16_t *out, int outStride);
void VAv1WienerVerticalScalar(const int16_t *intermediate, int w, int h, const int16_t *filter, int round1,
                              int bitDepth, uint16_t *out, int outStride);
// VAv1SgrRowAB turns |count| box sums of samples (|sum|) and of their squares (|sumSq|) over boxes of radius
// |r| into the self-guided filter's A and B values for epsilon |eps| at |bitDepth|. SSE2 (the A lookup lane by
// lane); VAv1SgrRowABScalar is its plain twin.
void VAv1SgrRowAB(const uint32_t *sum, const uint32_t *sumSq, int count, int r, int eps, int bitDepth, int32_t *a,
                  int32_t *b);
void VAv1SgrRowABScalar(const uint32_t *sum, const uint32_t *sumSq, int count, int r, int eps, int bitDepth,
                        int32_t *a, int32_t *b);
// VAv1SgrBoxSums sums, for |count| neighbouring boxes of (2r + 1) x (2r + 1) samples whose first box starts at
// |window| (row stride |windowStride|), the samples into |sum| and their squares into |sumSq|. |columnSums|
// holds 2 x (count + 2r + kVAv1LrVectorSlack) work values; the window may be read, and |sum| and |sumSq|
// written, up to kVAv1LrVectorSlack entries past their ends. SSE2; VAv1SgrBoxSumsScalar is its plain twin,
// which adds up every box on its own.
void VAv1SgrBoxSums(const uint16_t *window, int windowStride, int count, int r, uint32_t *columnSums, uint32_t *sum,
                    uint32_t *sumSq);
void VAv1SgrBoxSumsScalar(const uint16_t *window, int windowStride, int count, int r, uint32_t *sum,
                          uint32_t *sumSq);
// VAv1SgrFilterRow computes |w| filtered values of self-guided pass |pass| for one row: |A| and |B| point at
// the row's first entry (rows above and below at -abStride and +abStride, one extra column each side),
// |source| at its samples; |odd| tells whether the row is odd within its block (pass 0 weighs rows by that).
// SSE2; VAv1SgrFilterRowScalar is its plain twin.
void VAv1SgrFilterRow(int pass, const int32_t *A, const int32_t *B, int abStride, const uint16_t *source, int w,
                      int odd, int32_t *out);
void VAv1SgrFilterRowScalar(int pass, const int32_t *A, const int32_t *B, int abStride, const uint16_t *source, int w,
                            int odd, int32_t *out);
// VAv1SgrProject writes |w| restored samples: (wu x (source << 4) + w0 x flt0 + w2 x flt1) rounded by 11 bits
// and clipped to 0..maxValue. SSE2; VAv1SgrProjectScalar is its plain twin.
void VAv1SgrProject(const uint16_t *source, const int32_t *flt0, const int32_t *flt1, int w, int wu, int w0, int w2,
                    int maxValue, uint16_t *out);
void VAv1SgrProjectScalar(const uint16_t *source, const int32_t *flt0, const int32_t *flt1, int w, int wu, int w0,
                          int w2, int maxValue, uint16_t *out);
