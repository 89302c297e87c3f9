// VBigInt values and the two RSA exponentiation engines; see VBigInt.h. Numbers inside the engines are m
// little-endian 64-bit limbs with R = 2^(64m); the Montgomery product is the coarsely integrated operand
// scanning form with 128-bit products and a masked final subtraction.
#include "velora/VClasses/Crypto/PublicKey/VBigIntInternal.h"

#include <cstring>

#include "velora/VClasses/Base/VAllocator.h"
#include "velora/VClasses/Base/VSpinLock.h"
#include "velora/VClasses/Crypto/PublicKey/VConstTimeWords.h"
#include "velora/VClasses/Crypto/Symmetric/VCryptoBase.h"

namespace {

using u128 = unsigned __int128;

// Block header: sign, length, capacity (three 32-bit fields) ahead of the magnitude.
struct BlockHeader {
    int32_t sign;
    int32_t length;
    int32_t capacity;
};

// kStackLimbs: moduli up to 4096 bits (64 limbs) keep their workspace on the stack.
constexpr int kStackLimbs = 64;
// Workspace sizes in limbs per modulus limb (plus the multiplication scratch's two extra limbs).
constexpr int kPrivateWorkspaceFactor = 24;
constexpr int kPublicWorkspaceFactor = 16;
constexpr int kPrivateTableEntries = 16;
constexpr int kPublicTableEntries = 8;

const BlockHeader *Header(const VBigInt *value) {
    return (const BlockHeader *)value->block;
}

// Workspace: the engines' limbs on the stack or, above 4096 bits, from VMalloc; wiped on release.
class Workspace {
public:
    Workspace(uint64_t *stack, size_t stackLimbs, size_t limbs) : m_limbs(limbs) {
        m_data = limbs <= stackLimbs ? stack : (uint64_t *)VMalloc(limbs * sizeof(uint64_t));
        m_heap = m_data != nullptr && m_data != stack;
        if (m_data != nullptr)
            std::memset(m_data, 0, limbs * sizeof(uint64_t));
    }
    ~Workspace() {
        if (m_data == nullptr)
            return;
        VSecureZero(m_data, m_limbs * sizeof(uint64_t));
        if (m_heap)
            VFree(m_data);
    }
    uint64_t *Data() const { return m_data; }

private:
    uint64_t *m_data;
    size_t m_limbs;
    bool m_heap;
};

// VRsaLimbsFromBytes: byte i from the end goes to limb i / 8 at bit 8 (i mod 8); bytes beyond m limbs are
// ignored.
void VRsaLimbsFromBytes(uint64_t *limbs, int m, const uint8_t *bytes, int length) {
    std::memset(limbs, 0, (size_t)m * sizeof(uint64_t));
    for (int i = 0; i < length && i / 8 < m; i++)
        limbs[i / 8] |= (uint64_t)bytes[length - 1 - i] << (8 * (i % 8));
}

// VRsaLimbsToBytes: byte i from the end of the output is bits 8 (i mod 8) of limb i / 8, or 0 beyond.
void VRsaLimbsToBytes(uint8_t *bytes, int length, const uint64_t *limbs, int m) {
    for (int i = 0; i < length; i++)
        bytes[length - 1 - i] = i / 8 < m ? (uint8_t)(limbs[i / 8] >> (8 * (i % 8))) : 0;
}

// NegatedInverse: -n0^-1 mod 2^64 by Newton steps (n0 odd, so it is its own inverse modulo 8).
uint64_t NegatedInverse(uint64_t n0) {
    uint64_t x = n0 * (2 - n0 * n0);
    for (int i = 0; i < 3; i++)
        x = x * (2 - n0 * x);
    return x * (n0 * x - 2);
}

struct Montgomery {
    const uint64_t *n;
    int m;
    uint64_t nPrime;
    uint64_t *scratch; // m + 2 limbs
};

// VRsaModAdd: a = (a + b) mod n for a, b < n; the choice by a barrier mask.
void VRsaModAdd(uint64_t *a, const uint64_t *b, const Montgomery &mont, uint64_t *temp) {
    uint64_t carry = 0;
    for (int i = 0; i < mont.m; i++) {
        u128 s = (u128)a[i] + b[i] + carry;
        a[i] = (uint64_t)s;
        carry = (uint64_t)(s >> 64);
    }
    uint64_t borrow = 0;
    for (int i = 0; i < mont.m; i++) {
        u128 d = (u128)a[i] - mont.n[i] - borrow;
        temp[i] = (uint64_t)d;
        borrow = (uint64_t)(d >> 64) & 1;
    }
    // Keep the sum exactly when there was no carry and the subtraction borrowed.
    uint64_t keepSum = VValueBarrier(0 - ((carry ^ 1) & borrow));
    for (int i = 0; i < mont.m; i++)
        a[i] = (a[i] & keepSum) | (temp[i] & ~keepSum);
}

// MulReduceRow runs limbs 1 to m - 1 of one row of the Montgomery product: t[j - 1] = low word of
// t[j] + a[j] * bi + u * n[j] plus the two running carries, which it updates. On x86-64 the loop is written
// in assembly so the carries stay in registers; compilers spill 128-bit sums to the stack and lose half the
// speed. Both forms do the same work whatever the values.
inline void MulReduceRow(uint64_t *t, const uint64_t *a, const uint64_t *n, uint64_t bi, uint64_t u, int m,
                         uint64_t *carryMulInOut, uint64_t *carryRedInOut) {
    uint64_t carryMul = *carryMulInOut, carryRed = *carryRedInOut;
#if defined(__x86_64__) && defined(__GNUC__)
    if (m > 1) {
        uint64_t j = 1, end = (uint64_t)m, low, high, saved;
        __asm__("1:\n\t"
                "movq (%[a],%[j],8), %[low]\n\t"
                "mulq %[bi]\n\t"
                "addq (%[t],%[j],8), %[low]\n\t"
                "adcq $0, %[high]\n\t"
                "addq %[cm], %[low]\n\t"
                "adcq $0, %[high]\n\t"
                "movq %[high], %[cm]\n\t"
                "movq %[low], %[saved]\n\t"
                "movq (%[n],%[j],8), %[low]\n\t"
                "mulq %[u]\n\t"
                "addq %[saved], %[low]\n\t"
                "adcq $0, %[high]\n\t"
                "addq %[cr], %[low]\n\t"
                "adcq $0, %[high]\n\t"
                "movq %[low], -8(%[t],%[j],8)\n\t"
                "movq %[high], %[cr]\n\t"
                "incq %[j]\n\t"
                "cmpq %[end], %[j]\n\t"
                "jb 1b\n\t"
                : [low] "=&a"(low), [high] "=&d"(high), [saved] "=&r"(saved), [j] "+r"(j), [cm] "+r"(carryMul),
                  [cr] "+r"(carryRed)
                : [a] "r"(a), [n] "r"(n), [t] "r"(t), [bi] "r"(bi), [u] "r"(u), [end] "r"(end)
                : "cc", "memory");
    }
#else
    for (int j = 1; j < m; j++) {
        u128 s = (u128)a[j] * bi + t[j] + carryMul;
        carryMul = (uint64_t)(s >> 64);
        u128 r = (u128)u * n[j] + (uint64_t)s + carryRed;
        t[j - 1] = (uint64_t)r;
        carryRed = (uint64_t)(r >> 64);
    }
#endif
    *carryMulInOut = carryMul;
    *carryRedInOut = carryRed;
}

// VRsaMontMul: out = a * b * R^-1 mod n; out may alias a or b. Each limb of b is multiplied in and reduced in
// the same pass over t (two carry chains side by side), so t is read and written once per limb of b. With
// a < n the running value stays below 2n, so its top limb t[m] is 0 or 1.
void VRsaMontMul(uint64_t *out, const uint64_t *a, const uint64_t *b, const Montgomery &mont) {
    const int m = mont.m;
    const uint64_t *n = mont.n;
    uint64_t *t = mont.scratch;
    std::memset(t, 0, (size_t)(m + 2) * sizeof(uint64_t));
    for (int i = 0; i < m; i++) {
        uint64_t bi = b[i];
        u128 s = (u128)a[0] * bi + t[0];
        uint64_t low = (uint64_t)s;
        uint64_t carryMul = (uint64_t)(s >> 64);
        uint64_t u = low * mont.nPrime;
        u128 r = (u128)u * n[0] + low; // low 64 bits are zero by the choice of u
        uint64_t carryRed = (uint64_t)(r >> 64);
        MulReduceRow(t, a, n, bi, u, m, &carryMul, &carryRed);
        s = (u128)t[m] + carryMul + carryRed;
        t[m - 1] = (uint64_t)s;
        t[m] = (uint64_t)(s >> 64);
    }
    // t < 2n: subtract n into out and keep t where the subtraction borrowed (and t did not overflow).
    uint64_t borrow = 0;
    uint64_t top = t[m];
    for (int j = 0; j < m; j++) {
        u128 d = (u128)t[j] - mont.n[j] - borrow;
        uint64_t diff = (uint64_t)d;
        borrow = (uint64_t)(d >> 64) & 1;
        out[j] = diff;
    }
    uint64_t keepT = VValueBarrier(0 - (borrow & (top ^ 1) & 1));
    for (int j = 0; j < m; j++)
        out[j] = (t[j] & keepT) | (out[j] & ~keepT);
}

// MontSetup: R mod n (1 doubled 64m times) and R^2 mod n (2^(64m) in the Montgomery domain). The doublings
// start at 2^(b-1), b the bit length of n: every smaller power of two is below n, so the doublings up to it
// would change nothing, and skipping them gives the same value with far fewer modular additions.
void MontSetup(uint64_t *rModN, uint64_t *rrModN, const Montgomery &mont, uint64_t *temp) {
    const int m = mont.m;
    int topLimb = m - 1;
    while (topLimb > 0 && mont.n[topLimb] == 0)
        topLimb--;
    int bits = 64 * topLimb;
    for (uint64_t word = mont.n[topLimb]; word != 0; word >>= 1)
        bits++;
    std::memset(rModN, 0, (size_t)m * sizeof(uint64_t));
    rModN[(bits - 1) / 64] = 1ull << ((bits - 1) % 64);
    for (int i = bits - 1; i < 64 * m; i++)
        VRsaModAdd(rModN, rModN, mont, temp);
    std::memcpy(rrModN, rModN, (size_t)m * sizeof(uint64_t));
    VRsaModAdd(rrModN, rModN, mont, temp); // 2R: the value 2 in Montgomery form
    uint32_t exponent = (uint32_t)(64 * m);
    int top = 31;
    while (((exponent >> top) & 1) == 0)
        top--;
    for (int bit = top - 1; bit >= 0; bit--) {
        VRsaMontMul(rrModN, rrModN, rrModN, mont);
        if ((exponent >> bit) & 1) {
            std::memcpy(temp + m, rrModN, (size_t)m * sizeof(uint64_t));
            VRsaModAdd(rrModN, temp + m, mont, temp);
        }
    }
}

// VRsaToMont: the base (any length) as base * R mod n, taken in modulus-sized chunks, most significant first.
void VRsaToMont(uint64_t *out, const uint8_t *base, int baseLength, const uint64_t *rrModN,
                const Montgomery &mont, uint64_t *chunk, uint64_t *temp) {
    const int m = mont.m;
    const int chunkBytes = 8 * m;
    std::memset(out, 0, (size_t)m * sizeof(uint64_t));
    if (baseLength <= 0)
        return;
    int first = baseLength % chunkBytes;
    if (first == 0)
        first = chunkBytes;
    int offset = 0;
    int take = first;
    while (offset < baseLength) {
        VRsaLimbsFromBytes(chunk, m, base + offset, take);
        // A chunk may exceed n: chunk * R^2 * R^-1 = chunk * R mod n reduces it whatever its size below R.
        VRsaMontMul(chunk, chunk, rrModN, mont);
        if (offset == 0) {
            // Nothing to shift up yet: the running value is 0.
            std::memcpy(out, chunk, (size_t)m * sizeof(uint64_t));
        } else {
            VRsaMontMul(out, out, rrModN, mont);
            VRsaModAdd(out, chunk, mont, temp);
        }
        offset += take;
        take = chunkBytes;
    }
}

bool EngineArgumentsValid(const uint8_t *base, int baseLength, const uint8_t *exponent, int exponentLength,
                          const uint8_t *modulus, int modulusLength, const uint8_t *out) {
    if (modulus == nullptr || out == nullptr || modulusLength < 1 || modulusLength > kRsaMaxModulusBytes)
        return false;
    if ((base == nullptr && baseLength != 0) || (exponent == nullptr && exponentLength != 0))
        return false;
    if (baseLength < 0 || exponentLength < 0)
        return false;
    return (modulus[modulusLength - 1] & 1) == 1;
}

bool IsOne(const uint64_t *limbs, int m) {
    uint64_t acc = limbs[0] ^ 1;
    for (int i = 1; i < m; i++)
        acc |= limbs[i];
    return VValueBarrier(acc) == 0;
}

void WriteOne(uint8_t *out, int length) {
    std::memset(out, 0, (size_t)length);
    out[length - 1] = 1;
}

// VRsaSelectPower: dest = table[index] reading all 16 entries under masks.
void VRsaSelectPower(uint64_t *dest, const uint64_t *table, int m, uint32_t index) {
    std::memset(dest, 0, (size_t)m * sizeof(uint64_t));
    for (uint32_t entry = 0; entry < (uint32_t)kPrivateTableEntries; entry++) {
        uint64_t mask = VValueBarrier(0 - (uint64_t)VConstTimeEqual32(entry, index));
        const uint64_t *row = table + (size_t)entry * (size_t)m;
        for (int i = 0; i < m; i++)
            dest[i] |= row[i] & mask;
    }
}

// The public engine's Montgomery constants, kept per modulus: a verification key (a certificate authority's,
// a server's) is used again and again, and R mod n and R^2 mod n cost about as many products as the
// exponentiation by 65537 itself. Entries are keyed by the whole modulus, compared byte for byte, so a
// different modulus can never meet stale constants. Only public moduli pass through here, so the comparison
// may stop early.
constexpr int kMontCacheEntries = 8;
constexpr int kMontCacheMaxBytes = 8 * kStackLimbs;

struct MontCacheEntry {
    int length; // significant modulus bytes; 0 marks a free entry
    uint8_t modulus[kMontCacheMaxBytes];
    uint64_t rModN[kStackLimbs];
    uint64_t rrModN[kStackLimbs];
};

struct MontCache {
    VSpinLock lock;
    int next; // round-robin replacement
    MontCacheEntry entries[kMontCacheEntries];
};

MontCache gMontCache;

// CachedMontSetup fills R mod n and R^2 mod n for the modulus given as |modulus|, |length| significant bytes
// (already loaded into mont.n): from the cache when an entry holds this modulus, else by MontSetup, whose
// result is then stored. Moduli above 4096 bits are not cached.
void CachedMontSetup(const uint8_t *modulus, int length, uint64_t *rModN, uint64_t *rrModN,
                     const Montgomery &mont, uint64_t *temp) {
    const size_t limbBytes = (size_t)mont.m * sizeof(uint64_t);
    if (length > kMontCacheMaxBytes) {
        MontSetup(rModN, rrModN, mont, temp);
        return;
    }
    {
        VSpinLocker hold(&gMontCache.lock);
        for (const MontCacheEntry &entry : gMontCache.entries) {
            if (entry.length == length && std::memcmp(entry.modulus, modulus, (size_t)length) == 0) {
                std::memcpy(rModN, entry.rModN, limbBytes);
                std::memcpy(rrModN, entry.rrModN, limbBytes);
                return;
            }
        }
    }
    MontSetup(rModN, rrModN, mont, temp);
    VSpinLocker hold(&gMontCache.lock);
    MontCacheEntry &entry = gMontCache.entries[gMontCache.next];
    gMontCache.next = (gMontCache.next + 1) % kMontCacheEntries;
    entry.length = length;
    std::memcpy(entry.modulus, modulus, (size_t)length);
    std::memcpy(entry.rModN, rModN, limbBytes);
    std::memcpy(entry.rrModN, rrModN, limbBytes);
}

} // namespace

void VRsaMontCacheClearForTesting() {
    VSpinLocker hold(&gMontCache.lock);
    for (MontCacheEntry &entry : gMontCache.entries)
        entry.length = 0;
    gMontCache.next = 0;
}

bool VBigIntSetBytes(VBigInt *value, const uint8_t *bytes, uint32_t length) {
    if (value == nullptr || bytes == nullptr || length < 1 || length > kBigIntMaxBytes)
        return false;
    uint32_t start = 0;
    while (start + 1 < length && bytes[start] == 0)
        start++;
    uint32_t count = length - start;
    size_t blockSize = sizeof(BlockHeader) + count;
    void *block = VMalloc(blockSize);
    if (block == nullptr)
        return false;
    std::memset(block, 0, blockSize);
    BlockHeader *header = (BlockHeader *)block;
    header->sign = 0;
    header->length = (int32_t)count;
    header->capacity = (int32_t)count;
    uint8_t *magnitude = (uint8_t *)block + sizeof(BlockHeader);
    std::memcpy(magnitude, bytes + start, count);
    VBigIntReset(value);
    value->block = block;
    value->bytes = magnitude;
    return true;
}

void VBigIntReset(VBigInt *value) {
    if (value == nullptr || value->block == nullptr)
        return;
    const BlockHeader *header = Header(value);
    size_t capacity = header->capacity > 0 ? (size_t)header->capacity : 0;
    VSecureZero(value->block, sizeof(BlockHeader) + capacity);
    VFree(value->block);
    value->block = nullptr;
    value->bytes = nullptr;
}

void VBigIntFree(VBigInt *value) {
    VBigIntReset(value);
}

bool VBigIntIsEmpty(const VBigInt *value) {
    return value == nullptr || value->block == nullptr;
}

int VBigIntByteLength(const VBigInt *value) {
    return VBigIntIsEmpty(value) ? 0 : Header(value)->length;
}

int VBigIntSign(const VBigInt *value) {
    return VBigIntIsEmpty(value) ? 0 : Header(value)->sign;
}

int VBigIntBitLength(const VBigInt *value) {
    int length = VBigIntByteLength(value);
    if (length <= 0 || value->bytes == nullptr)
        return 0;
    int first = 0;
    while (first < length && value->bytes[first] == 0)
        first++;
    if (first == length)
        return 0;
    int bits = 0;
    for (uint8_t top = value->bytes[first]; top != 0; top >>= 1)
        bits++;
    return 8 * (length - first - 1) + bits;
}

namespace {

// Significant: the magnitude from its first non-zero byte (length 0 for empty or zero values).
void Significant(const VBigInt *value, const uint8_t **bytes, int *length) {
    int total = VBigIntByteLength(value);
    const uint8_t *p = total > 0 ? value->bytes : nullptr;
    int first = 0;
    while (first < total && p[first] == 0)
        first++;
    *bytes = p == nullptr ? nullptr : p + first;
    *length = total - first;
}

} // namespace

int VBigIntCompareMagnitude(const VBigInt *a, const VBigInt *b) {
    const uint8_t *pa, *pb;
    int la, lb;
    Significant(a, &pa, &la);
    Significant(b, &pb, &lb);
    if (la != lb)
        return la < lb ? -1 : 1;
    for (int i = 0; i < la; i++) {
        if (pa[i] != pb[i])
            return pa[i] < pb[i] ? -1 : 1;
    }
    return 0;
}

int VBigIntCompare(const VBigInt *a, const VBigInt *b) {
    const uint8_t *pa, *pb;
    int la, lb;
    Significant(a, &pa, &la);
    Significant(b, &pb, &lb);
    bool negativeA = la > 0 && VBigIntSign(a) != 0;
    bool negativeB = lb > 0 && VBigIntSign(b) != 0;
    if (negativeA != negativeB)
        return negativeA ? -1 : 1;
    int magnitude = VBigIntCompareMagnitude(a, b);
    return negativeA ? -magnitude : magnitude;
}

bool VRsaModulusBytes(const VBigInt *value, const uint8_t **outBytes, int *outLength) {
    if (VBigIntIsEmpty(value) || VBigIntSign(value) != 0 || value->bytes == nullptr)
        return false;
    const uint8_t *bytes;
    int length;
    Significant(value, &bytes, &length);
    if (length <= 0)
        return false;
    *outBytes = bytes;
    *outLength = length;
    return true;
}

bool VRsaModExpPrivate(const uint8_t *base, int baseLength, const uint8_t *exponent, int exponentLength,
                       const uint8_t *modulus, int modulusLength, uint8_t *out) {
    if (!EngineArgumentsValid(base, baseLength, exponent, exponentLength, modulus, modulusLength, out))
        return false;
    const int m = (modulusLength + 7) / 8;
    uint64_t stack[kPrivateWorkspaceFactor * kStackLimbs + 2];
    Workspace workspace(stack, sizeof(stack) / sizeof(stack[0]), (size_t)kPrivateWorkspaceFactor * m + 2);
    uint64_t *w = workspace.Data();
    if (w == nullptr)
        return false;
    uint64_t *n = w, *rr = n + m, *one = rr + m, *baseMont = one + m, *acc = baseMont + m, *temp = acc + m;
    uint64_t *plainOne = temp + m, *table = plainOne + m, *scratch = table + kPrivateTableEntries * m;
    VRsaLimbsFromBytes(n, m, modulus, modulusLength);
    if (IsOne(n, m)) {
        std::memset(out, 0, (size_t)modulusLength);
        return true;
    }
    if (exponentLength == 0) {
        WriteOne(out, modulusLength);
        return true;
    }
    Montgomery mont = {n, m, NegatedInverse(n[0]), scratch};
    uint64_t *temp2 = table; // free until the table is filled
    MontSetup(one, rr, mont, temp2);
    VRsaToMont(baseMont, base, baseLength, rr, mont, table + m, temp2);
    // T[0] = R mod n, T[1] = base, T[j] = T[j-1] * base.
    std::memcpy(table, one, (size_t)m * sizeof(uint64_t));
    std::memcpy(table + m, baseMont, (size_t)m * sizeof(uint64_t));
    for (int j = 2; j < kPrivateTableEntries; j++)
        VRsaMontMul(table + (size_t)j * m, table + (size_t)(j - 1) * m, baseMont, mont);
    for (int i = 0; i < exponentLength; i++) {
        uint32_t high = exponent[i] >> 4, low = exponent[i] & 15;
        if (i == 0) {
            VRsaSelectPower(acc, table, m, high);
        } else {
            for (int s = 0; s < 4; s++)
                VRsaMontMul(acc, acc, acc, mont);
            VRsaSelectPower(temp, table, m, high);
            VRsaMontMul(acc, acc, temp, mont);
        }
        for (int s = 0; s < 4; s++)
            VRsaMontMul(acc, acc, acc, mont);
        VRsaSelectPower(temp, table, m, low);
        VRsaMontMul(acc, acc, temp, mont);
    }
    std::memset(plainOne, 0, (size_t)m * sizeof(uint64_t));
    plainOne[0] = 1;
    VRsaMontMul(acc, acc, plainOne, mont);
    VRsaLimbsToBytes(out, modulusLength, acc, m);
    return true;
}

bool VRsaModExpPublic(const uint8_t *base, int baseLength, const uint8_t *exponent, int exponentLength,
                      const uint8_t *modulus, int modulusLength, uint8_t *out) {
    if (!EngineArgumentsValid(base, baseLength, exponent, exponentLength, modulus, modulusLength, out))
        return false;
    int skip = 0;
    while (skip < modulusLength && modulus[skip] == 0)
        skip++;
    if (skip == modulusLength)
        return false; // zero modulus is even; unreachable after the parity check
    const uint8_t *significant = modulus + skip;
    const int significantLength = modulusLength - skip;
    const int m = (significantLength + 7) / 8;
    int e = 0;
    while (e < exponentLength && exponent[e] == 0)
        e++;
    const uint8_t *exp = exponent + e;
    const int expLength = exponentLength - e;
    uint64_t stack[kPublicWorkspaceFactor * kStackLimbs + 2];
    Workspace workspace(stack, sizeof(stack) / sizeof(stack[0]), (size_t)kPublicWorkspaceFactor * m + 2);
    uint64_t *w = workspace.Data();
    if (w == nullptr)
        return false;
    uint64_t *n = w, *rr = n + m, *one = rr + m, *baseMont = one + m, *acc = baseMont + m, *temp = acc + m;
    uint64_t *square = temp + m, *table = square + m, *scratch = table + kPublicTableEntries * m;
    VRsaLimbsFromBytes(n, m, significant, significantLength);
    if (IsOne(n, m)) {
        std::memset(out, 0, (size_t)modulusLength);
        return true;
    }
    if (expLength == 0) {
        WriteOne(out, modulusLength);
        return true;
    }
    Montgomery mont = {n, m, NegatedInverse(n[0]), scratch};
    int b = 0;
    while (b < baseLength && base[b] == 0)
        b++;
    CachedMontSetup(significant, significantLength, one, rr, mont, temp);
    VRsaToMont(baseMont, base + b, baseLength - b, rr, mont, table, temp);
    bool plainResult = false;
    if (expLength == 3 && exp[0] == 0x01 && exp[1] == 0x00 && exp[2] == 0x01) {
        std::memcpy(acc, baseMont, (size_t)m * sizeof(uint64_t));
        for (int i = 0; i < 16; i++)
            VRsaMontMul(acc, acc, acc, mont);
        if (baseLength - b <= 8 * m) {
            // The last factor in plain form leaves the Montgomery domain in the same product:
            // (base^65536 * R) * base * R^-1 = base^65537 mod n. The base is below R, which keeps the product's
            // partial sum below 2n, so the one final subtraction still reduces it fully.
            VRsaLimbsFromBytes(temp, m, base + b, baseLength - b);
            VRsaMontMul(acc, acc, temp, mont);
            plainResult = true;
        } else {
            VRsaMontMul(acc, acc, baseMont, mont);
        }
    } else if (expLength == 1 && exp[0] == 0x03) {
        VRsaMontMul(acc, baseMont, baseMont, mont);
        VRsaMontMul(acc, acc, baseMont, mont);
    } else {
        // Odd powers base^1, base^3, ..., base^15.
        VRsaMontMul(square, baseMont, baseMont, mont);
        std::memcpy(table, baseMont, (size_t)m * sizeof(uint64_t));
        for (int j = 1; j < kPublicTableEntries; j++)
            VRsaMontMul(table + (size_t)j * m, table + (size_t)(j - 1) * m, square, mont);
        std::memcpy(acc, one, (size_t)m * sizeof(uint64_t));
        const int totalBits = 8 * expLength;
        auto bitAt = [exp, expLength](int index) { // index 0 = least significant
            return (exp[expLength - 1 - index / 8] >> (index % 8)) & 1;
        };
        int lowest = 0;
        while (!bitAt(lowest))
            lowest++;
        int i = totalBits - 1;
        while (i >= 0) {
            if (!bitAt(i)) {
                VRsaMontMul(acc, acc, acc, mont);
                i--;
                continue;
            }
            int end = i - 3 < lowest ? lowest : i - 3;
            while (!bitAt(end))
                end++;
            uint32_t window = 0;
            for (int k = i; k >= end; k--) {
                window = (window << 1) | (uint32_t)bitAt(k);
                VRsaMontMul(acc, acc, acc, mont);
            }
            VRsaMontMul(acc, acc, table + (size_t)(window >> 1) * m, mont);
            i = end - 1;
        }
    }
    if (!plainResult) {
        std::memset(temp, 0, (size_t)m * sizeof(uint64_t));
        temp[0] = 1;
        VRsaMontMul(acc, acc, temp, mont);
    }
    std::memset(out, 0, (size_t)skip);
    VRsaLimbsToBytes(out + skip, significantLength, acc, m);
    return true;
}
