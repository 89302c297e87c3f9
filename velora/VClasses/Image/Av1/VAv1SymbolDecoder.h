// The arithmetic decoder of AV1 tiles: the standard's symbol decoder (init_symbol, read_symbol, read_bool,
// read_literal, NS, renormalisation and CDF adaptation) over a tile's bytes, with a 64-bit bit window
// refilled four bytes at a time. Every syntax reader of a tile reads through one VAv1SymbolDecoder.
#pragma once

#include <cstdint>

// VAv1FloorLog2 returns floor(log2 x) for a 32-bit unsigned |x|, and 0 for 0.
int VAv1FloorLog2(uint32_t x);

// VAv1UpdateCdf adapts the |n|-symbol CDF at |cdf| (n values ending in 32768, then the adaptation counter)
// after |symbol| was read, as the standard's symbol decoding process does. Runs of eight values are updated
// with SSE2 instructions (when the processor-feature word reports it), the rest one by one; the result equals
// the plain loop's.
void VAv1UpdateCdf(uint16_t *cdf, int symbol, int n);

// VAv1SymbolDecoder is the decoder of one tile. Past the tile's last byte it reads zeros.
struct VAv1SymbolDecoder {
    const uint8_t *cursor = nullptr; // next unread byte
    uint64_t window = 0;             // bits not yet used, left-aligned
    const uint8_t *end = nullptr;    // just past the tile's last byte
    int32_t windowBits = 0;          // valid bits in window
    int32_t SymbolValue = 0;
    int32_t SymbolRange = 0;
    int64_t SymbolMaxBits = 0;
    uint8_t disable_cdf_update = 0;

    // VAv1SymbolDecoder::Init runs init_symbol over |size| (at least 1) bytes at |data|.
    void Init(const uint8_t *data, int32_t size, uint8_t disableCdfUpdate);
    // VAv1SymbolDecoder::ReadSymbol reads one symbol of the |n|-symbol CDF at |cdf| and adapts the CDF when
    // |adapt| is set and disable_cdf_update is 0. Returns 0 to n - 1.
    inline int ReadSymbol(uint16_t *cdf, int n, bool adapt = true);
    // VAv1SymbolDecoder::ReadBool reads one equiprobable bit (read_bool).
    inline int ReadBool();
    // VAv1SymbolDecoder::ReadLiteral reads L(n): |n| bools, most significant first.
    uint32_t ReadLiteral(int n);
    // VAv1SymbolDecoder::ReadNs reads NS(n); |n| of 1 or less gives 0 without reading.
    uint32_t ReadNs(uint32_t n);
    // VAv1SymbolDecoder::ReadSignedSubexpWithRef reads decode_signed_subexp_with_ref_bool(low, high, k, r),
    // |r| first clamped into low..high - 1. Returns a value in low..high - 1.
    int ReadSignedSubexpWithRef(int low, int high, int k, int r);
    // VAv1SymbolDecoder::TakeBits returns the next |n| (0 to 32) bits of the tile; zeros past its end.
    inline uint32_t TakeBits(int n);
    // VAv1SymbolDecoder::Refill tops the window up from the tile's bytes.
    void Refill();
    // VAv1SymbolDecoder::Renormalize restores SymbolRange to 15 significant bits, taking in new bits.
    inline void Renormalize();
};

// The per-symbol work is defined here so that the syntax readers, which read millions of symbols per
// picture, inline it.

// VAv1UpdateSmallCdf is VAv1UpdateCdf with CDFs of at most eight symbols (most of a tile's: coefficient
// levels, signs, skips) adapted in place, one value at a time, without a call.
inline void VAv1UpdateSmallCdf(uint16_t *cdf, int symbol, int n) {
    if (n > 8) {
        VAv1UpdateCdf(cdf, symbol, n);
        return;
    }
    const int counter = cdf[n];
    const int rate = 3 + (counter > 15) + (counter > 31) + (n >= 4 ? 2 : (n >= 2 ? 1 : 0));
    for (int i = 0; i < n - 1; ++i)
        cdf[i] = static_cast<uint16_t>(i < symbol ? cdf[i] - (cdf[i] >> rate) : cdf[i] + ((32768 - cdf[i]) >> rate));
    cdf[n] = static_cast<uint16_t>(counter + (counter < 32));
}

inline uint32_t VAv1SymbolDecoder::TakeBits(int n) {
    if (n <= 0)
        return 0;
    if (windowBits < n)
        Refill();
    const uint32_t value = static_cast<uint32_t>(window >> (64 - n));
    window <<= n;
    windowBits = windowBits > n ? windowBits - n : 0;
    return value;
}

inline void VAv1SymbolDecoder::Renormalize() {
    if (SymbolRange <= 0)
        SymbolRange = 1;
    // 15 - floor(log2 SymbolRange), SymbolRange being below 2^16.
    const int bits = __builtin_clz(static_cast<uint32_t>(SymbolRange)) - 16;
    if (bits <= 0)
        return;
    SymbolRange <<= bits;
    const int64_t available = SymbolMaxBits > 0 ? SymbolMaxBits : 0;
    const int numBits = available < bits ? static_cast<int>(available) : bits;
    const uint32_t newData = TakeBits(numBits) << (bits - numBits);
    SymbolValue = static_cast<int32_t>(newData ^ ((static_cast<uint32_t>(SymbolValue + 1) << bits) - 1));
    SymbolMaxBits -= bits;
}

// Forced inline: the compiler otherwise keeps one out-of-line copy, and the call costs more than the work.
__attribute__((always_inline)) inline int VAv1SymbolDecoder::ReadSymbol(uint16_t *cdf, int n, bool adapt) {
    // The standard's EC_PROB_SHIFT (6) and EC_MIN_PROB (4).
    const uint32_t range = static_cast<uint32_t>(SymbolRange) >> 8;
    const uint32_t value = static_cast<uint32_t>(SymbolValue);
    uint32_t cur = static_cast<uint32_t>(SymbolRange);
    uint32_t prev;
    int symbol = -1;
    do {
        ++symbol;
        prev = cur;
        cur = ((range * ((32768u - cdf[symbol]) >> 6)) >> 1) + 4 * static_cast<uint32_t>(n - symbol - 1);
    } while (value < cur);
    SymbolRange = static_cast<int32_t>(prev - cur);
    SymbolValue -= static_cast<int32_t>(cur);
    Renormalize();
    if (adapt && !disable_cdf_update)
        VAv1UpdateSmallCdf(cdf, symbol, n);
    return symbol;
}

inline int VAv1SymbolDecoder::ReadBool() {
    // read_symbol over the fixed CDF {16384, 32768}: the split point of the first symbol.
    const uint32_t split = ((static_cast<uint32_t>(SymbolRange) >> 8) * (16384 >> 6) >> 1) + 4;
    int bit;
    if (static_cast<uint32_t>(SymbolValue) < split) {
        bit = 1;
        SymbolRange = static_cast<int32_t>(split);
    } else {
        bit = 0;
        SymbolRange -= static_cast<int32_t>(split);
        SymbolValue -= static_cast<int32_t>(split);
    }
    Renormalize();
    return bit;
}
