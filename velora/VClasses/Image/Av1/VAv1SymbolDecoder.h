// The arithmetic decoder of AV1 tiles: the standard's symbol decoder (init_symbol, read_symbol, read_bool,
// read_literal, NS, renormalisation and CDF adaptation) over a tile's bytes, with a 64-bit bit window
// refilled four bytes at a time. Every syntax reader of a tile reads through one VAv1SymbolDecoder.
#pragma once

#include <cstdint>

// VAv1FloorLog2 returns floor(log2 x) for a 32-bit unsigned |x|, and 0 for 0.
int VAv1FloorLog2(uint32_t x);

// VAv1UpdateCdf adapts the |n|-symbol CDF at |cdf| (n values ending in 32768, then the adaptation counter)
// after |symbol| was read, as the standard's symbol decoding process does. Runs of eight values are updated
// with SSE2 instructions, the rest one by one; the result equals the plain loop's.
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
    int ReadSymbol(uint16_t *cdf, int n, bool adapt = true);
    // VAv1SymbolDecoder::ReadBool reads one equiprobable bit (read_bool).
    int ReadBool();
    // VAv1SymbolDecoder::ReadLiteral reads L(n): |n| bools, most significant first.
    uint32_t ReadLiteral(int n);
    // VAv1SymbolDecoder::ReadNs reads NS(n); |n| of 1 or less gives 0 without reading.
    uint32_t ReadNs(uint32_t n);
    // VAv1SymbolDecoder::ReadSignedSubexpWithRef reads decode_signed_subexp_with_ref_bool(low, high, k, r),
    // |r| first clamped into low..high - 1. Returns a value in low..high - 1.
    int ReadSignedSubexpWithRef(int low, int high, int k, int r);
    // VAv1SymbolDecoder::TakeBits returns the next |n| (0 to 32) bits of the tile; zeros past its end.
    uint32_t TakeBits(int n);
    // VAv1SymbolDecoder::Refill tops the window up from the tile's bytes.
    void Refill();
    // VAv1SymbolDecoder::Renormalize restores SymbolRange to 15 significant bits, taking in new bits.
    void Renormalize();
};
