// CRC-32 and CRC-32C by slicing-by-8, CRC-32C on the SSE4.2 CRC32 instruction with three interleaved streams,
// Adler-32 with deferred reduction (32 bytes a step on AVX2), and FNV-1a.
#include "velora/VClasses/Crypto/Symmetric/VChecksumInternal.h"

#include "velora/VClasses/Base/VCpuFeatures.h"
#include "velora/VClasses/Crypto/Symmetric/VCrcTables.h"
#include "velora/VClasses/Crypto/Symmetric/VCryptoBytesInternal.h"

#include <immintrin.h>

namespace {

// Adler-32 modulus (the largest prime below 2^16) and the longest run whose sums cannot overflow 32 bits.
constexpr uint32_t kAdlerModulus = 65521;
// From reduced sums (65520 each) and bytes of 255, s2 reaches at most 4294690200 after 5552 bytes,
// just under 2^32; one more byte could pass it.
constexpr size_t kAdlerMaxRun = 5552;

constexpr uint32_t kFnvOffsetBasis = 0x811C9DC5;
constexpr uint32_t kFnvPrime = 16777619;

// Hardware CRC-32C: three streams of 80 bytes per 240-byte chunk, used from 256 bytes on.
constexpr size_t kCrcStreamBytes = 80;
constexpr size_t kCrcChunkBytes = 3 * kCrcStreamBytes;
// Inputs of 240 to 255 bytes take the single-stream loop, although one chunk would fit.
constexpr size_t kCrcThreeWayMinLength = 256;

// Works on the raw, uninverted register; the callers invert before and after. Table t[k] gives the
// effect of a byte with k more bytes behind it in the 8-byte step, so the first byte uses t[7] and
// the last t[0].
uint32_t SliceBy8(const uint32_t (*t)[256], uint32_t r, const uint8_t *p, size_t length) {
    while (length >= 8) {
        // The register is 32 bits wide, so it folds into the first four bytes only; the next four
        // are looked up as they are.
        r ^= VLoadLe32(p);
        uint32_t w = VLoadLe32(p + 4);
        r = t[7][r & 0xFF] ^ t[6][(r >> 8) & 0xFF] ^ t[5][(r >> 16) & 0xFF] ^ t[4][r >> 24] ^ t[3][w & 0xFF] ^
            t[2][(w >> 8) & 0xFF] ^ t[1][(w >> 16) & 0xFF] ^ t[0][w >> 24];
        p += 8;
        length -= 8;
    }
    while (length-- > 0)
        r = (r >> 8) ^ t[0][(r ^ *p++) & 0xFF];
    return r;
}

// Moves a CRC register past 80 zero bytes. CRC is linear over XOR, so the effect of each register
// byte is looked up separately and the four are combined.
uint32_t Advance80(uint32_t x) {
    return kVCrc32cShift80[0][x & 0xFF] ^ kVCrc32cShift80[1][(x >> 8) & 0xFF] ^
           kVCrc32cShift80[2][(x >> 16) & 0xFF] ^ kVCrc32cShift80[3][x >> 24];
}

} // namespace

uint32_t VCrc32Bytes(uint32_t crc, const void *data, size_t length) {
    if (!data || length == 0)
        return crc;
    // Inverting |crc| undoes the final inversion of the previous call, which is what makes
    // chaining work. A start value of 0 becomes an all-ones register.
    return ~SliceBy8(kVCrc32Tables, ~crc, static_cast<const uint8_t *>(data), length);
}

uint32_t VCrc32(const void *data, int length, uint32_t crc) {
    if (!data || length <= 0)
        return crc;
    // The sign was checked first because a negative length would turn into a huge size_t here.
    return VCrc32Bytes(crc, data, static_cast<size_t>(length));
}

uint32_t VCrc32Update(const void *data, int length, uint32_t crc) {
    return VCrc32(data, length, crc);
}

uint32_t VCrc32cBytesSoft(uint32_t crc, const void *data, size_t length) {
    if (!data || length == 0)
        return crc;
    return ~SliceBy8(kVCrc32cTables, ~crc, static_cast<const uint8_t *>(data), length);
}

__attribute__((target("sse4.2"))) uint32_t VCrc32cBytesSse42(uint32_t crc, const void *data, size_t length) {
    if (!data || length == 0)
        return crc;
    const uint8_t *p = static_cast<const uint8_t *>(data);
    uint32_t r = ~crc;
    if (length >= kCrcThreeWayMinLength) {
        // For 500 bytes this runs twice and leaves 20, which the loops below take as two 8-byte
        // words and four single bytes.
        while (length >= kCrcChunkBytes) {
            // Only the first stream carries the running register. The other two start at zero and
            // are joined by XOR afterwards, so the three instruction chains do not wait for each
            // other.
            uint64_t a = r, b = 0, c = 0;
            for (size_t k = 0; k < kCrcStreamBytes; k += 8) {
                a = _mm_crc32_u64(a, VLoadLe64(p + k));
                b = _mm_crc32_u64(b, VLoadLe64(p + kCrcStreamBytes + k));
                c = _mm_crc32_u64(c, VLoadLe64(p + 2 * kCrcStreamBytes + k));
            }
            // Stream a is followed by 160 bytes of the chunk and is advanced twice, b by 80 and is
            // advanced once, and c ends the chunk and needs no shift.
            r = Advance80(Advance80(static_cast<uint32_t>(a)) ^ static_cast<uint32_t>(b)) ^
                static_cast<uint32_t>(c);
            p += kCrcChunkBytes;
            length -= kCrcChunkBytes;
        }
    }
    uint64_t wide = r;
    while (length >= 8) {
        wide = _mm_crc32_u64(wide, VLoadLe64(p));
        p += 8;
        length -= 8;
    }
    // The 64-bit instruction leaves its upper 32 bits zero, so nothing is lost in narrowing.
    r = static_cast<uint32_t>(wide);
    while (length-- > 0)
        r = _mm_crc32_u8(r, *p++);
    return ~r;
}

uint32_t VCrc32cBytes(uint32_t crc, const void *data, size_t length) {
    if (!data || length == 0)
        return crc;
    // Both paths give the same value, so a running CRC may pass from one to the other.
    if (VCpuHasFeature(kVCpuSse42))
        return VCrc32cBytesSse42(crc, data, length);
    return VCrc32cBytesSoft(crc, data, length);
}

uint32_t VCrc32c(const void *data, int length, uint32_t crc) {
    if (!data || length <= 0)
        return crc;
    return VCrc32cBytes(crc, data, static_cast<size_t>(length));
}

uint32_t VAdler32BytesSoft(uint32_t value, const void *data, size_t length) {
    if (!data || length == 0)
        return value;
    const uint8_t *p = static_cast<const uint8_t *>(data);
    uint32_t s1 = value & 0xFFFF;
    uint32_t s2 = value >> 16;
    // With reduced sums coming in, s1 is at most 65775 and s2 at most 131040, so one subtraction
    // each replaces the division. Byte 97 on value 1 makes both sums 98, giving 0x00620062.
    if (length == 1) {
        s1 += p[0];
        if (s1 >= kAdlerModulus)
            s1 -= kAdlerModulus;
        s2 += s1;
        if (s2 >= kAdlerModulus)
            s2 -= kAdlerModulus;
        return s1 | (s2 << 16);
    }
    while (length > 0) {
        size_t run = length < kAdlerMaxRun ? length : kAdlerMaxRun;
        length -= run;
        for (; run >= 16; run -= 16, p += 16) {
            for (int i = 0; i < 16; i++) {
                s1 += p[i];
                s2 += s1;
            }
        }
        for (; run > 0; run--) {
            s1 += *p++;
            s2 += s1;
        }
        // Reducing here, once a run, restores the starting bound that kAdlerMaxRun relies on.
        s1 %= kAdlerModulus;
        s2 %= kAdlerModulus;
    }
    return s1 | (s2 << 16);
}

namespace {

// VAdlerSum256 adds up the eight 32-bit lanes of |v|.
__attribute__((target("avx2"))) uint32_t VAdlerSum256(__m256i v) {
    // Folds eight lanes to four, then swaps the 64-bit halves (0x4E) and the neighbouring words
    // (0xB1) to reach one sum. The total wraps at 2^32, so callers must keep it below that.
    __m128i sum = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0x4E));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0xB1));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(sum));
}

} // namespace

// Over a 32-byte block b[0..31], s1 grows by the sum of the bytes and s2 by 32 times s1 at the block's start
// plus the sum of (32 - i) x b[i]. The vector loop keeps the byte sums, the weighted sums and the running
// total of the byte sums (which stands for s1 at each block's start) in lanes, and folds them in once a run.
__attribute__((target("avx2"))) uint32_t VAdler32BytesAvx2(uint32_t value, const void *data, size_t length) {
    if (!data || length == 0)
        return value;
    const uint8_t *p = static_cast<const uint8_t *>(data);
    uint32_t s1 = value & 0xFFFF;
    uint32_t s2 = value >> 16;
    constexpr size_t kBlock = 32;
    // 5552 / 32 gives 173 blocks, or 5536 bytes a run.
    constexpr size_t kBlocksPerRun = kAdlerMaxRun / kBlock;
    const __m256i weights = _mm256_setr_epi8(32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15,
                                             14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
    const __m256i ones = _mm256_set1_epi16(1);
    const __m256i zero = _mm256_setzero_si256();
    while (length >= kBlock) {
        size_t blocks = length / kBlock < kBlocksPerRun ? length / kBlock : kBlocksPerRun;
        length -= blocks * kBlock;
        // The s1 of the run's start counts once per block. Lane sums stay below 2^32: at most 173 blocks of
        // bytes up to 255 each.
        uint64_t s2Wide = s2 + uint64_t{s1} * kBlock * blocks;
        __m256i byteSums = zero, runningSums = zero, weightedSums = zero;
        do {
            const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
            // This must come before byteSums takes in the current block, because it records the
            // sum of the earlier blocks only. For three blocks with byte sums A, B and C it ends
            // as 2A + B, which is scaled by 32 after the loop.
            runningSums = _mm256_add_epi32(runningSums, byteSums);
            byteSums = _mm256_add_epi32(byteSums, _mm256_sad_epu8(bytes, zero));
            // The bytes must be the first operand, which maddubs reads as unsigned. A pair reaches
            // at most 255 x (32 + 31) = 16065, so the 16-bit sums do not saturate; the multiply by
            // ones then widens them to 32 bits.
            weightedSums =
                _mm256_add_epi32(weightedSums, _mm256_madd_epi16(_mm256_maddubs_epi16(bytes, weights), ones));
            p += kBlock;
        } while (--blocks != 0);
        s2Wide += uint64_t{VAdlerSum256(runningSums)} * kBlock + VAdlerSum256(weightedSums);
        s1 = (s1 + VAdlerSum256(byteSums)) % kAdlerModulus;
        s2 = static_cast<uint32_t>(s2Wide % kAdlerModulus);
    }
    // Fewer than 32 bytes remain. With none left, the scalar path returns the packed value
    // unchanged.
    return VAdler32BytesSoft(s1 | (s2 << 16), p, length);
}

uint32_t VAdler32Bytes(uint32_t value, const void *data, size_t length) {
    if (!data || length == 0)
        return value;
    if (VCpuHasFeature(kVCpuAvx2))
        return VAdler32BytesAvx2(value, data, length);
    return VAdler32BytesSoft(value, data, length);
}

uint32_t VAdler32(const void *data, int length, uint32_t value) {
    if (!data || length <= 0)
        return value;
    return VAdler32Bytes(value, data, static_cast<size_t>(length));
}

uint32_t VAdler32Update(const void *data, int length, uint32_t value) {
    return VAdler32(data, length, value);
}

uint32_t VFnv1a32(const void *data, int length) {
    // Null data with length 0 is allowed, since neither loop then reads the pointer.
    if (length < 0 || (!data && length > 0))
        return 0;
    const uint8_t *p = static_cast<const uint8_t *>(data);
    uint32_t h = kFnvOffsetBasis;
    int i = 0;
    // Four steps a pass save loop tests only; each step needs the hash before it, so the byte
    // order is kept.
    for (; i + 4 <= length; i += 4) {
        // The XOR comes before the multiply, which is what sets FNV-1a apart from FNV-1, and the
        // product wraps modulo 2^32. The single byte 0x61 hashes to 0xE40C292C.
        h = (h ^ p[i]) * kFnvPrime;
        h = (h ^ p[i + 1]) * kFnvPrime;
        h = (h ^ p[i + 2]) * kFnvPrime;
        h = (h ^ p[i + 3]) * kFnvPrime;
    }
    for (; i < length; i++)
        h = (h ^ p[i]) * kFnvPrime;
    return h;
}
