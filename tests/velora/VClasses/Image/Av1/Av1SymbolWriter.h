// Test helper: the arithmetic encoder that the AV1 symbol decoder inverts, so that tests can write exactly
// the symbols a syntax reader should consume. The caller writes symbols in the order the reader reads them,
// with CDF arrays it adapts the same way (Symbol adapts the row it is given, like ReadSymbol does).
#pragma once

#include <cstdint>
#include <vector>

#include "velora/VClasses/Image/Av1/VAv1SymbolDecoder.h"

class Av1SymbolWriter {
public:
    // Writes |symbol| of the |n|-symbol CDF |cdf| and, when |adapt| is set, adapts |cdf| as the decoder will.
    void Symbol(uint16_t *cdf, int n, int symbol, bool adapt = true) {
        const uint32_t fl = symbol > 0 ? 32768u - cdf[symbol - 1] : 32768u;
        const uint32_t fh = 32768u - cdf[symbol];
        Encode(fl, fh, symbol, n);
        if (adapt)
            VAv1UpdateCdf(cdf, symbol, n);
    }
    // One equiprobable bit (read_bool), and |bits| of them most significant first (L(n)).
    void Bool(int bit) {
        uint16_t cdf[3] = {16384, 32768, 0};
        Symbol(cdf, 2, bit, false);
    }
    void Literal(uint32_t value, int bits) {
        for (int i = bits - 1; i >= 0; --i)
            Bool(static_cast<int>((value >> i) & 1));
    }
    // The tile's bytes: the coded symbols, then the standard's padding (a one bit, zeros to the byte end).
    std::vector<uint8_t> Finish() {
        // Choose the value with the most trailing zeros inside the final interval, then flush it.
        uint64_t l = low_;
        int c = count_;
        int s = 10;
        const uint64_t m = 0x3FFF;
        uint64_t e = ((l + m) & ~m) | (m + 1);
        s += c;
        if (s > 0) {
            uint64_t n = (uint64_t{1} << (c + 16)) - 1;
            do {
                pending_.push_back(static_cast<uint16_t>(e >> (c + 16)));
                e &= n;
                s -= 8;
                c -= 8;
                n >>= 8;
            } while (s > 0);
        }
        std::vector<uint8_t> out(pending_.size());
        uint32_t carry = 0;
        for (size_t i = pending_.size(); i-- > 0;) {
            carry += pending_[i];
            out[i] = static_cast<uint8_t>(carry);
            carry >>= 8;
        }
        return out;
    }

private:
    void Encode(uint32_t fl, uint32_t fh, int symbol, int n) {
        uint64_t l = low_;
        uint32_t r = range_;
        const int last = n - 1;
        if (fl < 32768) {
            const uint32_t u = ((r >> 8) * (fl >> 6) >> 1) + 4 * static_cast<uint32_t>(last - (symbol - 1));
            const uint32_t v = ((r >> 8) * (fh >> 6) >> 1) + 4 * static_cast<uint32_t>(last - symbol);
            l += r - u;
            r = u - v;
        } else {
            r -= ((r >> 8) * (fh >> 6) >> 1) + 4 * static_cast<uint32_t>(last - symbol);
        }
        Normalize(l, r);
    }
    void Normalize(uint64_t l, uint32_t r) {
        const int d = 15 - VAv1FloorLog2(r);
        int c = count_;
        int s = c + d;
        if (s >= 0) {
            c += 16;
            uint64_t m = (uint64_t{1} << c) - 1;
            if (s >= 8) {
                pending_.push_back(static_cast<uint16_t>(l >> c));
                l &= m;
                c -= 8;
                m >>= 8;
            }
            pending_.push_back(static_cast<uint16_t>(l >> c));
            s = c + d - 24;
            l &= m;
        }
        low_ = l << d;
        range_ = r << d;
        count_ = s;
    }

    uint64_t low_ = 0;
    uint32_t range_ = 0x8000;
    int count_ = -9;
    std::vector<uint16_t> pending_;
};
