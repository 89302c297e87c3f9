// Symbol decoder and CDF adaptation of AV1 tiles.
#include "velora/VClasses/Image/Av1/VAv1SymbolDecoder.h"

#include <emmintrin.h>

#include "velora/VClasses/Base/VCpuFeatures.h"
#include "velora/VClasses/Image/Av1/VAv1SymbolDecoderInternal.h"

namespace {

// kFloorLog2Byte[b] is floor(log2 b) for one byte (0 for 0).
struct FloorLog2Table {
    uint8_t value[256];
    constexpr FloorLog2Table() : value() {
        for (int i = 2; i < 256; ++i)
            value[i] = static_cast<uint8_t>(value[i / 2] + 1);
    }
};
constexpr FloorLog2Table kFloorLog2Byte;

// The counter behind the n values slows adaptation as it grows, so a fresh CDF learns quickly and
// a settled one moves little. With n = 2 the rate is 4 for counters 0 to 15, 5 for 16 to 31 and 6
// at 32.
int UpdateRate(const uint16_t *cdf, int n) {
    const int counter = cdf[n];
    return 3 + (counter > 15) + (counter > 31) + (n >= 4 ? 2 : VAv1FloorLog2(static_cast<uint32_t>(n)));
}

// The counter stops at 32, where UpdateRate has already reached its slowest rate.
void BumpCounter(uint16_t *cdf, int n) {
    if (cdf[n] < 32)
        ++cdf[n];
}

} // namespace

// Looks up the highest non-zero byte and adds its bit position: 0x1234 gives value[0x12] + 8 = 4 +
// 8 = 12.
int VAv1FloorLog2(uint32_t x) {
    if (x >> 24)
        return kFloorLog2Byte.value[x >> 24] + 24;
    if (x >> 16)
        return kFloorLog2Byte.value[x >> 16] + 16;
    if (x >> 8)
        return kFloorLog2Byte.value[x >> 8] + 8;
    return kFloorLog2Byte.value[x];
}

void VAv1UpdateCdfScalar(uint16_t *cdf, int symbol, int n) {
    const int rate = UpdateRate(cdf, n);
    // The loop leaves out cdf[n - 1], which has to stay 32768 to end the CDF.
    for (int i = 0; i < n - 1; ++i) {
        if (i < symbol)
            cdf[i] = static_cast<uint16_t>(cdf[i] - (cdf[i] >> rate));
        else
            cdf[i] = static_cast<uint16_t>(cdf[i] + ((32768 - cdf[i]) >> rate));
    }
    BumpCounter(cdf, n);
}

void VAv1UpdateCdf(uint16_t *cdf, int symbol, int n) {
    if (!VCpuHasFeature(kVCpuSse2)) {
        VAv1UpdateCdfScalar(cdf, symbol, n);
        return;
    }
    const int rate = UpdateRate(cdf, n);
    const __m128i shift = _mm_cvtsi32_si128(rate);
    const __m128i top = _mm_set1_epi16(static_cast<short>(0x8000));
    const __m128i symbols = _mm_set1_epi16(static_cast<short>(symbol));
    __m128i lanes = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7);
    int i = 0;
    // Values before the symbol fall towards 0, the others rise towards 32768; both fit unsigned 16-bit lanes
    // (every value is at most 32768), and the lanes compare as signed because indices stay below 32768.
    for (; i + 8 <= n - 1; i += 8) {
        const __m128i value = _mm_loadu_si128(reinterpret_cast<const __m128i *>(cdf + i));
        const __m128i down = _mm_sub_epi16(value, _mm_srl_epi16(value, shift));
        // 32768 - value can have its top bit set (value 0 gives 0x8000), so the shift must be the
        // logical one.
        const __m128i up = _mm_add_epi16(value, _mm_srl_epi16(_mm_sub_epi16(top, value), shift));
        const __m128i before = _mm_cmplt_epi16(lanes, symbols);
        const __m128i result = _mm_or_si128(_mm_and_si128(before, down), _mm_andnot_si128(before, up));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(cdf + i), result);
        lanes = _mm_add_epi16(lanes, _mm_set1_epi16(8));
    }
    for (; i < n - 1; ++i) {
        if (i < symbol)
            cdf[i] = static_cast<uint16_t>(cdf[i] - (cdf[i] >> rate));
        else
            cdf[i] = static_cast<uint16_t>(cdf[i] + ((32768 - cdf[i]) >> rate));
    }
    BumpCounter(cdf, n);
}

void VAv1SymbolDecoder::Refill() {
    // With at most 32 valid bits, four whole bytes fit below them; the shift of 32 - windowBits
    // puts the new word directly after the last valid bit.
    if (windowBits <= 32 && end - cursor >= 4) {
        const uint64_t word = (uint64_t{cursor[0]} << 24) | (uint64_t{cursor[1]} << 16) |
                              (uint64_t{cursor[2]} << 8) | uint64_t{cursor[3]};
        window |= word << (32 - windowBits);
        windowBits += 32;
        cursor += 4;
        return;
    }
    // Near the end of the data bytes go in singly. Once they run out, the window's low bits simply
    // stay zero.
    while (cursor < end && windowBits <= 56) {
        window |= uint64_t{*cursor} << (56 - windowBits);
        windowBits += 8;
        ++cursor;
    }
}

void VAv1SymbolDecoder::Init(const uint8_t *data, int32_t size, uint8_t disableCdfUpdate) {
    cursor = data;
    end = data + size;
    window = 0;
    windowBits = 0;
    Refill();
    // The first call may load just four bytes; a second one then fills the window up to 64 bits.
    if (windowBits <= 32)
        Refill();
    const int numBits = size >= 2 ? 15 : 8 * size;
    const uint32_t buf = TakeBits(numBits);
    // A one-byte tile supplies 8 bits, moved up by 7; the XOR turns the absent low bits into ones.
    SymbolValue = static_cast<int32_t>(32767 ^ (buf << (15 - numBits)));
    SymbolRange = 32768;
    SymbolMaxBits = int64_t{8} * size - 15;
    disable_cdf_update = disableCdfUpdate;
}

uint32_t VAv1SymbolDecoder::ReadLiteral(int n) {
    uint32_t x = 0;
    for (int i = 0; i < n; ++i)
        x = 2 * x + static_cast<uint32_t>(ReadBool());
    return x;
}

// The m shortest codes take w - 1 bits, the others one more. For n = 5, w = 3 and m = 3: two bits
// of 0 to 2 are the result, while 3 reads another bit and gives 6 - 3 + bit, so 3 or 4.
uint32_t VAv1SymbolDecoder::ReadNs(uint32_t n) {
    if (n <= 1)
        return 0;
    const int w = VAv1FloorLog2(n) + 1;
    const uint32_t m = static_cast<uint32_t>((uint64_t{1} << w) - n);
    const uint32_t v = ReadLiteral(w - 1);
    if (v < m)
        return v;
    const uint32_t extraBit = ReadLiteral(1);
    return (v << 1) - m + extraBit;
}

namespace {

// Unfolds v into values alternating around r: for r = 3, v = 0, 1, 2, 3 gives 3, 2, 4, 1. Past 2 *
// r the lower side is used up and v stands for itself.
int InverseRecenter(int r, int v) {
    if (v > 2 * r)
        return v;
    if (v & 1)
        return r - ((v + 1) >> 1);
    return r + (v >> 1);
}

} // namespace

int VAv1SymbolDecoder::ReadSignedSubexpWithRef(int low, int high, int k, int r) {
    if (r < low)
        r = low;
    if (r > high - 1)
        r = high - 1;
    const int mx = high - low;
    r -= low;
    // decode_subexp_bool(mx, k)
    int i = 0;
    int mk = 0;
    int v;
    while (true) {
        const int b2 = i ? k + i - 1 : k;
        const int a = 1 << b2;
        // Once at most three chunks remain, the rest is coded with NS. For mx = 40 and k = 3, two
        // 1 bits raise mk to 8 and then 16, and ReadNs(24) + 16 finishes.
        if (mx <= mk + 3 * a) {
            v = static_cast<int>(ReadNs(static_cast<uint32_t>(mx - mk))) + mk;
            break;
        }
        if (ReadLiteral(1)) {
            ++i;
            mk += a;
            continue;
        }
        v = static_cast<int>(ReadLiteral(b2)) + mk;
        break;
    }
    // A reference in the upper half is mirrored so that the unfolding stays inside 0 to mx - 1: mx
    // = 10, r = 8, v = 1 gives 9 - InverseRecenter(1, 1) = 9.
    const int x = (r << 1) <= mx ? InverseRecenter(r, v) : mx - 1 - InverseRecenter(mx - 1 - r, v);
    return x + low;
}
