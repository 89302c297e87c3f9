// Word-level constant-time primitives; see VConstTimeWords.h. The selection masks come from VValueBarrier, a
// separate function the optimiser cannot see through, so none of the loops below can become a branch.
#include "velora/VClasses/Crypto/PublicKey/VConstTimeWords.h"

#include "velora/VClasses/Crypto/Symmetric/VCryptoBase.h"

#if defined(__has_include)
#if __has_include(<valgrind/memcheck.h>)
#include <valgrind/memcheck.h>
// Defined only when the build finds the Memcheck header, so VConstTimeDeclassify needs no Valgrind
// installation to compile.
#define VELORA_HAVE_MEMCHECK 1
#endif
#endif

uint64_t VConstTimeBarrier(uint64_t value) {
    return VValueBarrier(value);
}

uint64_t VConstTimeMask64(uint8_t flag) {
    // (flag | -flag) has its top bit set exactly when flag is non-zero.
    uint64_t wide = flag;
    // A widened byte never reaches bit 63, so the negation supplies it: flag 0x80 gives
    // 0xFFFFFFFFFFFFFF80 and bit 1, while flag 0 stays 0.
    uint64_t bit = (wide | (0 - wide)) >> 63;
    return VValueBarrier(0 - bit);
}

uint32_t VConstTimeMask32(uint8_t flag) {
    return (uint32_t)VConstTimeMask64(flag);
}

void VConstTimeSelectWords(uint8_t flag, uint32_t *out, const uint32_t *a, const uint32_t *b, int count) {
    if (out == nullptr || count <= 0)
        return;
    // This branch tests pointers, not the flag, so its timing says nothing about the selection.
    if (a == nullptr || b == nullptr) {
        for (int i = 0; i < count; i++)
            out[i] = 0;
        return;
    }
    uint32_t mask = VConstTimeMask32(flag);
    // Widening the mask fills the upper half of its complement with ones, which the cast drops.
    // The second barrier stops the optimiser from relating the two masks.
    uint32_t inverse = (uint32_t)VValueBarrier(~(uint64_t)mask) & 0xFFFFFFFFu;
    for (int i = 0; i < count; i++)
        out[i] = (a[i] & mask) | (b[i] & inverse);
}

void VConstTimeSwap64(uint8_t flag, uint64_t *a, uint64_t *b, int count) {
    if (a == nullptr || b == nullptr || count <= 0)
        return;
    uint64_t mask = VConstTimeMask64(flag);
    for (int i = 0; i < count; i++) {
        // With a = 5, b = 3 and a full mask, t is 6 and the XORs leave 3 and 5. A zero mask makes
        // t 0, and both words are still rewritten.
        uint64_t t = mask & (a[i] ^ b[i]);
        a[i] ^= t;
        b[i] ^= t;
    }
}

uint32_t VConstTimeEqual32(uint32_t a, uint32_t b) {
    uint32_t x = a ^ b;
    // For x = 6 the OR is 0xFFFFFFFE, whose complement 1 shifts to 0; x = 0 gives 1.
    return (~(x | (0u - x))) >> 31;
}

void VConstTimeLookup32(const uint32_t *table, int wordsPerEntry, uint32_t index, uint32_t *out) {
    if (out == nullptr || wordsPerEntry <= 0)
        return;
    // The loop below ORs into these words, so they must start at zero. This also means out must
    // not overlap the table, whose entries would be cleared before being read.
    for (int i = 0; i < wordsPerEntry; i++)
        out[i] = 0;
    if (table == nullptr)
        return;
    uint32_t wanted = index & (kConstTimeLookupEntries - 1);
    for (int entry = 0; entry < kConstTimeLookupEntries; entry++) {
        // Exactly one entry matches, so the OR accumulates that row and zeros from the other
        // fifteen.
        uint32_t mask = (uint32_t)VValueBarrier(0 - (uint64_t)VConstTimeEqual32((uint32_t)entry, wanted));
        const uint32_t *row = table + (size_t)entry * (size_t)wordsPerEntry;
        for (int i = 0; i < wordsPerEntry; i++)
            out[i] |= row[i] & mask;
    }
}

void VConstTimeLookup64(const uint64_t *table, int wordsPerEntry, uint32_t index, uint64_t *out) {
    if (out == nullptr || wordsPerEntry <= 0)
        return;
    for (int i = 0; i < wordsPerEntry; i++)
        out[i] = 0;
    if (table == nullptr)
        return;
    // The AND wraps rather than rejects: index 19 reads entry 3.
    uint32_t wanted = index & (kConstTimeLookupEntries - 1);
    for (int entry = 0; entry < kConstTimeLookupEntries; entry++) {
        uint64_t mask = VValueBarrier(0 - (uint64_t)VConstTimeEqual32((uint32_t)entry, wanted));
        const uint64_t *row = table + (size_t)entry * (size_t)wordsPerEntry;
        for (int i = 0; i < wordsPerEntry; i++)
            out[i] |= row[i] & mask;
    }
}

void VConstTimeDeclassify(const void *data, size_t length) {
#if defined(VELORA_HAVE_MEMCHECK)
    // Memcheck reports branches that depend on undefined bytes; this changes only its bookkeeping,
    // not the data.
    VALGRIND_MAKE_MEM_DEFINED(data, length);
#else
    (void)data;
    (void)length;
#endif
}
