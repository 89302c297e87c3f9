// The shared base of the cryptographic library: feature queries over the cached processor-feature word,
// non-removable wiping, overlap tests, constant-time helpers and the secure random source.
#include "velora/VClasses/Crypto/Symmetric/VCryptoBase.h"
#include "velora/VClasses/Crypto/Symmetric/VCryptoBaseInternal.h"

#include "velora/VClasses/Base/VCpuFeatures.h"
#include "velora/VClasses/Base/VRandom.h"

#include <atomic>
#include <cstring>

namespace {

// Below this many bytes a random value may repeat one byte by chance, so the repeated-byte check starts here.
constexpr int kRepeatedByteCheckMinLength = 32;

// Copying through memcpy keeps the read valid at any alignment. The word is in host byte order,
// which does no harm because the callers only OR, XOR and mask whole words.
uint64_t LoadWord(const uint8_t *p) {
    uint64_t w;
    memcpy(&w, p, sizeof w);
    return w;
}

// FoldToByte ORs the eight bytes of |w| into the low byte.
uint32_t FoldToByte(uint64_t w) {
    // Each step ORs the upper half of what is left onto the lower half. A lone bit in the top
    // byte, 0x0100000000000000, becomes 0x0101010101010101 after the three shifts, so the low byte
    // is non-zero exactly when some byte was.
    w |= w >> 32;
    w |= w >> 16;
    w |= w >> 8;
    return static_cast<uint32_t>(w & 0xFF);
}

// The random source of VSecureRandom; tests may replace it.
std::atomic<VRandomSource> gRandomSource{VRandomBytes};

} // namespace

bool VCpuHasAes() {
    return VCpuHasFeature(kVCpuAesNi);
}
bool VCpuHasPclmul() {
    return VCpuHasFeature(kVCpuPclmulqdq);
}
bool VCpuHasSsse3() {
    return VCpuHasFeature(kVCpuSsse3);
}
bool VCpuHasAvx2() {
    return VCpuHasFeature(kVCpuAvx2);
}

bool VCpuHasShaNi() {
    return VCpuHasFeature(kVCpuSha) && VCpuHasFeature(kVCpuSsse3) && VCpuHasFeature(kVCpuSse41);
}

__attribute__((noinline)) void VSecureZero(void *buffer, size_t length) {
    if (!buffer || length == 0)
        return;
    // Volatile stores have to be carried out as written, so the compiler may not drop them or hand
    // the loop to a memset that it then removes.
    volatile uint8_t *p = static_cast<volatile uint8_t *>(buffer);
    // Single bytes go first until the pointer is a multiple of 8, so that the word stores are
    // aligned. An address ending in 5 with length 20 takes three byte stores, two word stores and
    // one last byte.
    while (length > 0 && (reinterpret_cast<uintptr_t>(p) & 7) != 0) {
        *p++ = 0;
        length--;
    }
    volatile uint64_t *w = reinterpret_cast<volatile uint64_t *>(p);
    for (; length >= 8; length -= 8)
        *w++ = 0;
    p = reinterpret_cast<volatile uint8_t *>(w);
    while (length-- > 0)
        *p++ = 0;
    // The empty assembly takes the buffer address and claims to touch memory, so the compiler must
    // treat the zeros as read.
    __asm__ __volatile__("" : : "r"(buffer) : "memory");
}

bool VMemOverlap(const void *p, size_t plength, const void *q, size_t qlength) {
    if (!p || !q || plength == 0 || qlength == 0)
        return false;
    uintptr_t a = reinterpret_cast<uintptr_t>(p);
    uintptr_t b = reinterpret_cast<uintptr_t>(q);
    // Only the distance between the starts is compared with the length of the lower range, so no
    // end address is computed that could wrap. With p at 100 and plength 16, q at 115 overlaps and
    // q at 116 merely touches.
    if (a <= b)
        return b - a < plength;
    return a - b < qlength;
}

bool VMemOverlapPartial(const void *p, const void *q, size_t length) {
    if (p == q || !p || !q || length == 0)
        return false;
    uintptr_t a = reinterpret_cast<uintptr_t>(p);
    uintptr_t b = reinterpret_cast<uintptr_t>(q);
    // Subtracting the smaller address keeps the unsigned result from wrapping. One test serves
    // both orders because the two ranges have the same length.
    uintptr_t distance = a < b ? b - a : a - b;
    return distance < length;
}

__attribute__((noinline)) uint64_t VValueBarrier(uint64_t value) {
    volatile uint64_t slot = value;
    return slot;
}

uint32_t VValueBarrier32(uint32_t value) {
    return static_cast<uint32_t>(VValueBarrier(value));
}

uint8_t VConstTimeEqualBytes(const void *a, const void *b, size_t length) {
    if (length == 0)
        return 1;
    if (!a || !b)
        return 0;
    const uint8_t *x = static_cast<const uint8_t *>(a);
    const uint8_t *y = static_cast<const uint8_t *>(b);
    uint64_t accumulator = 0;
    size_t i = 0;
    for (; i + 8 <= length; i += 8)
        accumulator |= LoadWord(x + i) ^ LoadWord(y + i);
    // The fold leaves a value from 0 to 255, the same range as a byte difference, so the tail
    // bytes can be ORed into it and the final step holds for both.
    uint32_t difference = FoldToByte(accumulator);
    for (; i < length; i++)
        difference |= static_cast<uint32_t>(x[i] ^ y[i]);
    difference = VValueBarrier32(difference);
    // A difference of 0 wraps to 0xFFFFFFFF, whose bit 8 is set, giving 1. Values 1 to 255 become
    // 0 to 254, where bit 8 is clear, giving 0. No comparison is needed.
    return static_cast<uint8_t>(((difference - 1) >> 8) & 1);
}

uint8_t VConstTimeEqual(const void *a, const void *b, int length) {
    // A negative length must be refused before the cast, which would turn it into a huge size_t.
    if (length < 0)
        return 0;
    return VConstTimeEqualBytes(a, b, static_cast<size_t>(length));
}

uint8_t VConstTimeIsZeroBytes(const void *data, size_t length) {
    if (length == 0)
        return 1;
    if (!data)
        return 0;
    const uint8_t *p = static_cast<const uint8_t *>(data);
    uint64_t accumulator = 0;
    size_t i = 0;
    for (; i + 8 <= length; i += 8)
        accumulator |= LoadWord(p + i);
    uint32_t bits = FoldToByte(accumulator);
    for (; i < length; i++)
        bits |= p[i];
    bits = VValueBarrier32(bits);
    // The same wrap as in VConstTimeEqualBytes: only 0 - 1 sets bit 8.
    return static_cast<uint8_t>(((bits - 1) >> 8) & 1);
}

uint8_t VConstTimeIsZero(const void *data, int length) {
    if (length < 0)
        return 0;
    return VConstTimeIsZeroBytes(data, static_cast<size_t>(length));
}

uint8_t VConstTimeLess(const uint8_t *a, const uint8_t *b, int length) {
    if (length < 1 || !a || !b)
        return 0;
    uint32_t borrow = 0;
    // Subtracts b from a starting at the last, least significant byte, and runs over the whole
    // length without an early exit.
    for (int i = length - 1; i >= 0; i--) {
        // A negative byte result wraps and sets bit 8, which becomes the next borrow. For 01 00
        // less 00 FF, the last byte borrows 1 and the first gives 1 - 0 - 1 = 0 without a borrow,
        // so the answer is 0.
        uint32_t difference = static_cast<uint32_t>(a[i]) - static_cast<uint32_t>(b[i]) - borrow;
        borrow = VValueBarrier32((difference >> 8) & 1);
    }
    return static_cast<uint8_t>(borrow);
}

void VConstTimeSelect(uint8_t flag, const uint8_t *a, const uint8_t *b, uint8_t *out, int length) {
    if (!out || length <= 0)
        return;
    if (!a || !b) {
        VSecureZero(out, static_cast<size_t>(length));
        return;
    }
    // -(flag != 0) computed without a comparison: (flag | -flag) has its top bit set exactly when flag != 0.
    uint32_t wide = flag;
    uint64_t bit = ((wide | (0u - wide)) >> 31) & 1;
    // A bit of 1 becomes all ones and 0 stays 0, so a flag of 1 and a flag of 0x80 select the same
    // way.
    uint64_t mask = VValueBarrier(0 - bit);
    uint64_t inverse = VValueBarrier(~mask);
    size_t n = static_cast<size_t>(length);
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        // Both inputs are read whichever is chosen, and before the store, which is why out may be
        // exactly a or b. With a shifted overlap the store could change input bytes that a later
        // step still reads.
        uint64_t word = (LoadWord(a + i) & mask) | (LoadWord(b + i) & inverse);
        memcpy(out + i, &word, sizeof word);
    }
    uint8_t byteMask = static_cast<uint8_t>(mask);
    uint8_t byteInverse = static_cast<uint8_t>(inverse);
    for (; i < n; i++)
        out[i] = static_cast<uint8_t>((a[i] & byteMask) | (b[i] & byteInverse));
}

bool VAllBytesEqual(const uint8_t *data, int length) {
    if (!data || length < kRepeatedByteCheckMinLength)
        return false;
    uint8_t first = data[0];
    uint32_t difference = 0;
    for (int i = 0; i < length; i++)
        difference |= static_cast<uint32_t>(data[i] ^ first);
    return difference == 0;
}

bool VSecureRandom(void *buffer, int length) {
    if (!buffer || length < 1 || length > kVSecureRandomMaxLength)
        return false;
    size_t size = static_cast<size_t>(length);
    uint8_t *bytes = static_cast<uint8_t *>(buffer);
    // The pointer is loaded once, so a second draw uses the same source as the first. Relaxed
    // order is enough because no other data is published with it.
    VRandomSource source = gRandomSource.load(std::memory_order_relaxed);
    if (!source(buffer, length)) {
        // Clears whatever a failing source has already written, so no partial output remains.
        VSecureZero(buffer, size);
        return false;
    }
    // Requests under 32 bytes pass here after one draw, since VAllBytesEqual gives false for them.
    if (!VAllBytesEqual(bytes, length))
        return true;
    // One repeated byte over 32 or more bytes means a broken source far more likely than chance: draw once
    // more.
    if (!source(buffer, length) || VAllBytesEqual(bytes, length)) {
        VSecureZero(buffer, size);
        return false;
    }
    return true;
}

void VSecureRandomSetSourceForTesting(VRandomSource source) {
    gRandomSource.store(source ? source : VRandomBytes, std::memory_order_relaxed);
}
