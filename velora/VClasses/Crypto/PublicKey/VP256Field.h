// The prime field of P-256, p = 2^256 - 2^224 + 2^192 + 2^96 - 1, as four 64-bit limbs in Montgomery form
// (R = 2^256, so the values match the 32-bit limbs of the shared curve code word for word). The prime's shape
// makes -p^-1 mod 2^64 equal to 1 and its low limbs 2^64 - 1, 2^32 - 1 and 0: each Montgomery reduction step
// takes the quotient digit straight from the low word and needs one multiplication (by the top limb) and a
// shift instead of four multiplications. Squaring computes each cross product once. Inversion is Fermat's
// a^(p-2) by a fixed addition chain. Every operation runs the same instructions whatever the values: masks
// replace branches, and each mask passes through an empty assembly statement so the optimiser cannot turn
// it back into a branch. Internal to the public-key folder.
#pragma once

#include <cstdint>

namespace VP256Field {

using u128 = unsigned __int128;

// Fe is a field element in Montgomery form, little-endian limbs, always fully reduced below p.
struct Fe {
    uint64_t v[4];
};

inline constexpr uint64_t kP0 = 0xFFFFFFFFFFFFFFFFull;
inline constexpr uint64_t kP1 = 0x00000000FFFFFFFFull;
inline constexpr uint64_t kP3 = 0xFFFFFFFF00000001ull;

// Opaque returns its input through an empty assembly statement: the optimiser sees an unknown value and so
// cannot reason about masks built from it.
inline uint64_t Opaque(uint64_t value) {
    __asm__("" : "+r"(value));
    return value;
}

// SubtractPIfAbove: out = t - p when the 257-bit value (top:t) is at least p, else t; top is 0 or 1.
inline void SubtractPIfAbove(Fe &out, uint64_t t0, uint64_t t1, uint64_t t2, uint64_t t3, uint64_t top) {
    u128 x = (u128)t0 - kP0;
    uint64_t d0 = (uint64_t)x;
    x = (u128)t1 - kP1 - (uint64_t)((x >> 64) & 1);
    uint64_t d1 = (uint64_t)x;
    x = (u128)t2 - (uint64_t)((x >> 64) & 1);
    uint64_t d2 = (uint64_t)x;
    x = (u128)t3 - kP3 - (uint64_t)((x >> 64) & 1);
    uint64_t d3 = (uint64_t)x;
    uint64_t borrow = (uint64_t)((x >> 64) & 1);
    // Keep t exactly when the subtraction borrowed and nothing overflowed into the top word.
    uint64_t keep = Opaque(0 - (borrow & (top ^ 1)));
    out.v[0] = (t0 & keep) | (d0 & ~keep);
    out.v[1] = (t1 & keep) | (d1 & ~keep);
    out.v[2] = (t2 & keep) | (d2 & ~keep);
    out.v[3] = (t3 & keep) | (d3 & ~keep);
}

// Reduce: out = t * 2^-256 mod p for a 512-bit t below p * 2^256. Each of the four steps adds q * p at the
// current word with q = that word: q * (2^64 - 1) + q = q * 2^64 clears it and carries q, which meets
// q * (2^32 - 1) one word up as q * 2^32; the next limb of p is zero and only the top limb needs a product.
// The step's final carry is kept aside and joins the next step one word higher.
inline void Reduce(Fe &out, uint64_t t[8]) {
    uint64_t pending = 0;
#pragma GCC unroll 4
    for (int i = 0; i < 4; i++) {
        uint64_t q = t[i];
        u128 x = (u128)t[i + 1] + (q << 32);
        t[i + 1] = (uint64_t)x;
        x = (u128)t[i + 2] + (q >> 32) + (uint64_t)(x >> 64);
        t[i + 2] = (uint64_t)x;
        x = (u128)q * kP3 + t[i + 3] + (uint64_t)(x >> 64);
        t[i + 3] = (uint64_t)x;
        x = (u128)t[i + 4] + (uint64_t)(x >> 64) + pending;
        t[i + 4] = (uint64_t)x;
        pending = (uint64_t)(x >> 64);
    }
    SubtractPIfAbove(out, t[4], t[5], t[6], t[7], pending);
}

// MulPortable: out = a * b * 2^-256 mod p in C; out may alias a or b.
inline void MulPortable(Fe &out, const Fe &a, const Fe &b) {
    uint64_t t[8];
    u128 x;
    uint64_t carry;
    x = (u128)a.v[0] * b.v[0];
    t[0] = (uint64_t)x;
    carry = (uint64_t)(x >> 64);
#pragma GCC unroll 4
    for (int j = 1; j < 4; j++) {
        x = (u128)a.v[0] * b.v[j] + carry;
        t[j] = (uint64_t)x;
        carry = (uint64_t)(x >> 64);
    }
    t[4] = carry;
#pragma GCC unroll 4
    for (int i = 1; i < 4; i++) {
        carry = 0;
#pragma GCC unroll 4
        for (int j = 0; j < 4; j++) {
            x = (u128)a.v[i] * b.v[j] + t[i + j] + carry;
            t[i + j] = (uint64_t)x;
            carry = (uint64_t)(x >> 64);
        }
        t[i + 4] = carry;
    }
    Reduce(out, t);
}

#if defined(__x86_64__) && defined(__GNUC__)
// SubtractPIfAboveAsm: SubtractPIfAbove with the choice made by conditional moves on the final borrow.
inline void SubtractPIfAboveAsm(Fe &out, uint64_t t0, uint64_t t1, uint64_t t2, uint64_t t3, uint64_t top) {
    uint64_t d0 = t0, d1 = t1, d2 = t2, d3 = t3;
    __asm__("subq $-1, %[d0]\n\t"
            "sbbq %[p1], %[d1]\n\t"
            "sbbq $0, %[d2]\n\t"
            "sbbq %[p3], %[d3]\n\t"
            "sbbq $0, %[top]\n\t"
            "cmovcq %[t0], %[d0]\n\t"
            "cmovcq %[t1], %[d1]\n\t"
            "cmovcq %[t2], %[d2]\n\t"
            "cmovcq %[t3], %[d3]\n\t"
            : [d0] "+&r"(d0), [d1] "+&r"(d1), [d2] "+&r"(d2), [d3] "+&r"(d3), [top] "+&r"(top)
            : [t0] "r"(t0), [t1] "r"(t1), [t2] "r"(t2), [t3] "r"(t3), [p1] "m"(kP1), [p3] "m"(kP3)
            : "cc");
    out.v[0] = d0, out.v[1] = d1, out.v[2] = d2, out.v[3] = d3;
}

// The assembly below is written with these pieces; operands are named registers of the statement, t a
// scratch register, a and b the operands' addresses, rax and rdx the multiplier's.
// VP256_MAC: w += a[aoff] * b[boff] + the carry word in rdx; the new carry word is left in rdx.
#define VP256_MAC(aoff, boff, w)                                                                             \
    "movq %%rdx, %[t]\n\t"                                                                                   \
    "movq " #aoff "(%[a]), %%rax\n\t"                                                                        \
    "mulq " #boff "(%[b])\n\t"                                                                               \
    "addq %[t], %[" #w "]\n\t"                                                                               \
    "adcq $0, %%rdx\n\t"                                                                                     \
    "addq %%rax, %[" #w "]\n\t"                                                                              \
    "adcq $0, %%rdx\n\t"
// VP256_ROW: (w5:w4:w3:w2:w1:w0) += a * b[boff], where w5 starts as zero.
#define VP256_ROW(boff, w0, w1, w2, w3, w4, w5)                                                              \
    "movq 0(%[a]), %%rax\n\t"                                                                                \
    "mulq " #boff "(%[b])\n\t"                                                                               \
    "addq %%rax, %[" #w0 "]\n\t"                                                                             \
    "adcq $0, %%rdx\n\t" VP256_MAC(8, boff, w1) VP256_MAC(16, boff, w2)                                      \
        VP256_MAC(24, boff, w3) "xorl %k[" #w5 "], %k[" #w5 "]\n\t"                                          \
                                "addq %%rdx, %[" #w4 "]\n\t"                                                 \
                                "adcq $0, %[" #w5 "]\n\t"
// VP256_REDUCE_START and VP256_REDUCE_ADD: one step of Reduce on the word q. The first leaves q * p3 in
// rdx:rax, q * 2^32 split as t (low word) and q (high word); the second adds them one to four words above q
// and leaves the carry out in the carry flag.
#define VP256_REDUCE_START(q)                                                                                \
    "movq %[" #q "], %%rax\n\t"                                                                              \
    "mulq %[p3]\n\t"                                                                                         \
    "movq %[" #q "], %[t]\n\t"                                                                               \
    "shlq $32, %[t]\n\t"                                                                                     \
    "shrq $32, %[" #q "]\n\t"
#define VP256_REDUCE_ADD(q, w1, w2, w3, w4)                                                                  \
    "addq %[t], %[" #w1 "]\n\t"                                                                              \
    "adcq %[" #q "], %[" #w2 "]\n\t"                                                                         \
    "adcq %%rax, %[" #w3 "]\n\t"                                                                             \
    "adcq %%rdx, %[" #w4 "]\n\t"
// VP256_MUL_STEP: a row of the product followed by a reduction step on its lowest word.
#define VP256_MUL_STEP(boff, w0, w1, w2, w3, w4, w5)                                                         \
    VP256_ROW(boff, w0, w1, w2, w3, w4, w5)                                                                  \
    VP256_REDUCE_START(w0) VP256_REDUCE_ADD(w0, w1, w2, w3, w4) "adcq $0, %[" #w5 "]\n\t"

// MulAsm: MulPortable in x86-64 assembly (the base instruction set, no feature check): each row multiplies
// one limb of b in and runs one reduction step, the running value rotating through six registers, so no
// 128-bit sum is spilled to the stack. The result, below 2p, leaves in five registers.
inline void MulAsm(Fe &out, const Fe &a, const Fe &b) {
    uint64_t r0, r1, r2, r3, r4, r5, t, rax, rdx;
    __asm__("xorl %k[r0], %k[r0]\n\t"
            "xorl %k[r1], %k[r1]\n\t"
            "xorl %k[r2], %k[r2]\n\t"
            "xorl %k[r3], %k[r3]\n\t"
            "xorl %k[r4], %k[r4]\n\t" VP256_MUL_STEP(0, r0, r1, r2, r3, r4, r5)
                VP256_MUL_STEP(8, r1, r2, r3, r4, r5, r0) VP256_MUL_STEP(16, r2, r3, r4, r5, r0, r1)
                    VP256_MUL_STEP(24, r3, r4, r5, r0, r1, r2)
            : [r0] "=&r"(r0), [r1] "=&r"(r1), [r2] "=&r"(r2), [r3] "=&r"(r3), [r4] "=&r"(r4), [r5] "=&r"(r5),
              [t] "=&r"(t), "=&a"(rax), "=&d"(rdx)
            : [a] "r"(a.v), [b] "r"(b.v), [p3] "m"(kP3), "m"(a), "m"(b)
            : "cc");
    SubtractPIfAboveAsm(out, r4, r5, r0, r1, r2);
}
#endif

// Mul: out = a * b * 2^-256 mod p; out may alias a or b.
inline void Mul(Fe &out, const Fe &a, const Fe &b) {
#if defined(__x86_64__) && defined(__GNUC__)
    MulAsm(out, a, b);
#else
    MulPortable(out, a, b);
#endif
}

// SqrPortable: out = a^2 * 2^-256 mod p in C: the six cross products once, doubled by a shift, then the four
// squares.
inline void SqrPortable(Fe &out, const Fe &a) {
    uint64_t t[8];
    u128 x;
    x = (u128)a.v[0] * a.v[1];
    t[1] = (uint64_t)x;
    x = (u128)a.v[0] * a.v[2] + (uint64_t)(x >> 64);
    t[2] = (uint64_t)x;
    x = (u128)a.v[0] * a.v[3] + (uint64_t)(x >> 64);
    t[3] = (uint64_t)x;
    t[4] = (uint64_t)(x >> 64);
    x = (u128)a.v[1] * a.v[2] + t[3];
    t[3] = (uint64_t)x;
    x = (u128)a.v[1] * a.v[3] + t[4] + (uint64_t)(x >> 64);
    t[4] = (uint64_t)x;
    t[5] = (uint64_t)(x >> 64);
    x = (u128)a.v[2] * a.v[3] + t[5];
    t[5] = (uint64_t)x;
    t[6] = (uint64_t)(x >> 64);
    t[7] = t[6] >> 63;
    t[6] = (t[6] << 1) | (t[5] >> 63);
    t[5] = (t[5] << 1) | (t[4] >> 63);
    t[4] = (t[4] << 1) | (t[3] >> 63);
    t[3] = (t[3] << 1) | (t[2] >> 63);
    t[2] = (t[2] << 1) | (t[1] >> 63);
    t[1] = t[1] << 1;
    x = (u128)a.v[0] * a.v[0];
    t[0] = (uint64_t)x;
    uint64_t high = (uint64_t)(x >> 64);
    uint64_t carry = 0;
#pragma GCC unroll 4
    for (int i = 1; i < 4; i++) {
        u128 square = (u128)a.v[i] * a.v[i];
        x = (u128)t[2 * i - 1] + high + carry;
        t[2 * i - 1] = (uint64_t)x;
        x = (u128)t[2 * i] + (uint64_t)square + (uint64_t)(x >> 64);
        t[2 * i] = (uint64_t)x;
        carry = (uint64_t)(x >> 64);
        high = (uint64_t)(square >> 64);
    }
    t[7] += high + carry;
    Reduce(out, t);
}

#if defined(__x86_64__) && defined(__GNUC__)
// SqrAsm: SqrPortable in x86-64 assembly: the 512-bit square in eight registers, then the four reduction
// steps of Reduce with the pending carry held in the register each step frees; the result leaves in five
// registers.
inline void SqrAsm(Fe &out, const Fe &a) {
    uint64_t r0, r1, r2, r3, r4, r5, r6, r7, t, rax, rdx;
    __asm__(
        "movq 0(%[a]), %%rax\n\t"
        "mulq 8(%[a])\n\t"
        "movq %%rax, %[r1]\n\t"
        "movq %%rdx, %[r2]\n\t"
        "movq 0(%[a]), %%rax\n\t"
        "mulq 16(%[a])\n\t"
        "addq %%rax, %[r2]\n\t"
        "adcq $0, %%rdx\n\t"
        "movq %%rdx, %[r3]\n\t"
        "movq 0(%[a]), %%rax\n\t"
        "mulq 24(%[a])\n\t"
        "addq %%rax, %[r3]\n\t"
        "adcq $0, %%rdx\n\t"
        "movq %%rdx, %[r4]\n\t"
        "movq 8(%[a]), %%rax\n\t"
        "mulq 16(%[a])\n\t"
        "addq %%rax, %[r3]\n\t"
        "adcq $0, %%rdx\n\t"
        "movq %%rdx, %[t]\n\t"
        "movq 8(%[a]), %%rax\n\t"
        "mulq 24(%[a])\n\t"
        "addq %%rax, %[r4]\n\t"
        "adcq $0, %%rdx\n\t"
        "addq %[t], %[r4]\n\t"
        "adcq $0, %%rdx\n\t"
        "movq %%rdx, %[r5]\n\t"
        "movq 16(%[a]), %%rax\n\t"
        "mulq 24(%[a])\n\t"
        "addq %%rax, %[r5]\n\t"
        "adcq $0, %%rdx\n\t"
        "movq %%rdx, %[r6]\n\t"
        "xorl %k[r7], %k[r7]\n\t"
        "addq %[r1], %[r1]\n\t"
        "adcq %[r2], %[r2]\n\t"
        "adcq %[r3], %[r3]\n\t"
        "adcq %[r4], %[r4]\n\t"
        "adcq %[r5], %[r5]\n\t"
        "adcq %[r6], %[r6]\n\t"
        "adcq $0, %[r7]\n\t"
        "movq 0(%[a]), %%rax\n\t"
        "mulq %%rax\n\t"
        "movq %%rax, %[r0]\n\t"
        "movq %%rdx, %[t]\n\t"
        "movq 8(%[a]), %%rax\n\t"
        "mulq %%rax\n\t"
        "addq %[t], %[r1]\n\t"
        "adcq %%rax, %[r2]\n\t"
        "adcq %%rdx, %[r3]\n\t"
        "movl $0, %k[t]\n\t"
        "adcq $0, %[t]\n\t"
        "movq 16(%[a]), %%rax\n\t"
        "mulq %%rax\n\t"
        "addq %[t], %%rax\n\t"
        "adcq $0, %%rdx\n\t"
        "addq %%rax, %[r4]\n\t"
        "adcq %%rdx, %[r5]\n\t"
        "movl $0, %k[t]\n\t"
        "adcq $0, %[t]\n\t"
        "movq 24(%[a]), %%rax\n\t"
        "mulq %%rax\n\t"
        "addq %[t], %%rax\n\t"
        "adcq $0, %%rdx\n\t"
        "addq %%rax, %[r6]\n\t"
        "adcq %%rdx, %[r7]\n\t"
        // The reduction; each step's carry waits in the word it cleared and joins the next step's top.
        VP256_REDUCE_START(r0) VP256_REDUCE_ADD(
            r0, r1, r2, r3,
            r4) "movl $0, %k[r0]\n\t"
                "adcq $0, %[r0]\n\t" VP256_REDUCE_START(r1) "addq %[r0], %%rdx\n\t" VP256_REDUCE_ADD(
                    r1, r2, r3, r4,
                    r5) "movl $0, %k[r1]\n\t"
                        "adcq $0, %[r1]\n\t" VP256_REDUCE_START(r2) "addq %[r1], %%rdx\n\t" VP256_REDUCE_ADD(
                            r2, r3, r4, r5,
                            r6) "movl $0, %k[r2]\n\t"
                                "adcq $0, %[r2]\n\t" VP256_REDUCE_START(
                                    r3) "addq %[r2], %%rdx\n\t" VP256_REDUCE_ADD(r3, r4, r5, r6,
                                                                                 r7) "movl $0, %k[r3]\n\t"
                                                                                     "adcq $0, %[r3]\n\t"
        : [r0] "=&r"(r0), [r1] "=&r"(r1), [r2] "=&r"(r2), [r3] "=&r"(r3), [r4] "=&r"(r4), [r5] "=&r"(r5),
          [r6] "=&r"(r6), [r7] "=&r"(r7), [t] "=&r"(t), "=&a"(rax), "=&d"(rdx)
        : [a] "r"(a.v), [p3] "m"(kP3), "m"(a)
        : "cc");
    SubtractPIfAboveAsm(out, r4, r5, r6, r7, r3);
}
#undef VP256_MAC
#undef VP256_ROW
#undef VP256_REDUCE_START
#undef VP256_REDUCE_ADD
#undef VP256_MUL_STEP
#endif

// Sqr: out = a^2 * 2^-256 mod p.
inline void Sqr(Fe &out, const Fe &a) {
#if defined(__x86_64__) && defined(__GNUC__)
    SqrAsm(out, a);
#else
    SqrPortable(out, a);
#endif
}

// AddPortable: out = a + b mod p in C.
inline void AddPortable(Fe &out, const Fe &a, const Fe &b) {
    u128 x = (u128)a.v[0] + b.v[0];
    uint64_t s0 = (uint64_t)x;
    x = (u128)a.v[1] + b.v[1] + (uint64_t)(x >> 64);
    uint64_t s1 = (uint64_t)x;
    x = (u128)a.v[2] + b.v[2] + (uint64_t)(x >> 64);
    uint64_t s2 = (uint64_t)x;
    x = (u128)a.v[3] + b.v[3] + (uint64_t)(x >> 64);
    SubtractPIfAbove(out, s0, s1, s2, (uint64_t)x, (uint64_t)(x >> 64));
}

// SubPortable: out = a - b mod p in C: the difference, with p added back under the borrow mask.
inline void SubPortable(Fe &out, const Fe &a, const Fe &b) {
    u128 x = (u128)a.v[0] - b.v[0];
    uint64_t d0 = (uint64_t)x;
    x = (u128)a.v[1] - b.v[1] - (uint64_t)((x >> 64) & 1);
    uint64_t d1 = (uint64_t)x;
    x = (u128)a.v[2] - b.v[2] - (uint64_t)((x >> 64) & 1);
    uint64_t d2 = (uint64_t)x;
    x = (u128)a.v[3] - b.v[3] - (uint64_t)((x >> 64) & 1);
    uint64_t d3 = (uint64_t)x;
    uint64_t mask = Opaque(0 - (uint64_t)((x >> 64) & 1));
    x = (u128)d0 + (kP0 & mask);
    out.v[0] = (uint64_t)x;
    x = (u128)d1 + (kP1 & mask) + (uint64_t)(x >> 64);
    out.v[1] = (uint64_t)x;
    x = (u128)d2 + (uint64_t)(x >> 64);
    out.v[2] = (uint64_t)x;
    out.v[3] = d3 + (kP3 & mask) + (uint64_t)(x >> 64);
}

#if defined(__x86_64__) && defined(__GNUC__)
// AddAsm: AddPortable with the sum's carry chain in assembly.
inline void AddAsm(Fe &out, const Fe &a, const Fe &b) {
    uint64_t t0 = a.v[0], t1 = a.v[1], t2 = a.v[2], t3 = a.v[3], top;
    __asm__("xorl %k[top], %k[top]\n\t"
            "addq 0(%[b]), %[t0]\n\t"
            "adcq 8(%[b]), %[t1]\n\t"
            "adcq 16(%[b]), %[t2]\n\t"
            "adcq 24(%[b]), %[t3]\n\t"
            "adcq $0, %[top]\n\t"
            : [t0] "+&r"(t0), [t1] "+&r"(t1), [t2] "+&r"(t2), [t3] "+&r"(t3), [top] "=&r"(top)
            : [b] "r"(b.v), "m"(b)
            : "cc");
    SubtractPIfAboveAsm(out, t0, t1, t2, t3, top);
}

// SubAsm: SubPortable in assembly; the borrow becomes a mask, and p's limbs under it are the mask itself, its
// low half and the mask ANDed with the top limb.
inline void SubAsm(Fe &out, const Fe &a, const Fe &b) {
    uint64_t d0 = a.v[0], d1 = a.v[1], d2 = a.v[2], d3 = a.v[3], mask, low, high;
    __asm__("xorl %k[mask], %k[mask]\n\t"
            "subq 0(%[b]), %[d0]\n\t"
            "sbbq 8(%[b]), %[d1]\n\t"
            "sbbq 16(%[b]), %[d2]\n\t"
            "sbbq 24(%[b]), %[d3]\n\t"
            "sbbq $0, %[mask]\n\t"
            "movq %[mask], %[low]\n\t"
            "shrq $32, %[low]\n\t"
            "movq %[mask], %[high]\n\t"
            "andq %[p3], %[high]\n\t"
            "addq %[mask], %[d0]\n\t"
            "adcq %[low], %[d1]\n\t"
            "adcq $0, %[d2]\n\t"
            "adcq %[high], %[d3]\n\t"
            : [d0] "+&r"(d0), [d1] "+&r"(d1), [d2] "+&r"(d2), [d3] "+&r"(d3), [mask] "=&r"(mask),
              [low] "=&r"(low), [high] "=&r"(high)
            : [b] "r"(b.v), [p3] "m"(kP3), "m"(b)
            : "cc");
    out.v[0] = d0, out.v[1] = d1, out.v[2] = d2, out.v[3] = d3;
}
#endif

// Add: out = a + b mod p.
inline void Add(Fe &out, const Fe &a, const Fe &b) {
#if defined(__x86_64__) && defined(__GNUC__)
    AddAsm(out, a, b);
#else
    AddPortable(out, a, b);
#endif
}

// Sub: out = a - b mod p.
inline void Sub(Fe &out, const Fe &a, const Fe &b) {
#if defined(__x86_64__) && defined(__GNUC__)
    SubAsm(out, a, b);
#else
    SubPortable(out, a, b);
#endif
}

// IsZero: all ones when a is zero, else 0.
inline uint64_t IsZero(const Fe &a) {
    uint64_t any = a.v[0] | a.v[1] | a.v[2] | a.v[3];
    // (any | -any) has its top bit set exactly when any is non-zero.
    return Opaque(((any | (0 - any)) >> 63) - 1);
}

// Select: out = mask ? a : b for a mask of all ones or zero.
inline void Select(Fe &out, uint64_t mask, const Fe &a, const Fe &b) {
    for (int j = 0; j < 4; j++)
        out.v[j] = (a.v[j] & mask) | (b.v[j] & ~mask);
}

// SqrTimes: out = a^(2^count).
inline void SqrTimes(Fe &out, const Fe &a, int count) {
    Sqr(out, a);
    for (int i = 1; i < count; i++)
        Sqr(out, out);
}

// Inv: out = a^(p - 2) = a^-1 (0 for 0). p - 2 in binary is 32 ones, 31 zeros and a one, 96 zeros, 94 ones,
// a zero and a one; the chain builds runs of ones x_k = a^(2^k - 1) and shifts them into place: 255 squarings
// and 12 multiplications.
inline void Inv(Fe &out, const Fe &a) {
    Fe x2, x3, x6, x12, x15, x30, x32, t;
    SqrTimes(x2, a, 1);
    Mul(x2, x2, a);
    SqrTimes(x3, x2, 1);
    Mul(x3, x3, a);
    SqrTimes(x6, x3, 3);
    Mul(x6, x6, x3);
    SqrTimes(x12, x6, 6);
    Mul(x12, x12, x6);
    SqrTimes(x15, x12, 3);
    Mul(x15, x15, x3);
    SqrTimes(x30, x15, 15);
    Mul(x30, x30, x15);
    SqrTimes(x32, x30, 2);
    Mul(x32, x32, x2);
    SqrTimes(t, x32, 32);
    Mul(t, t, a);
    SqrTimes(t, t, 128);
    Mul(t, t, x32);
    SqrTimes(t, t, 32);
    Mul(t, t, x32);
    SqrTimes(t, t, 30);
    Mul(t, t, x30);
    SqrTimes(t, t, 2);
    Mul(out, t, a);
}

// FromLimbs32, ToLimbs32: between eight 32-bit limbs and four 64-bit ones (both little-endian).
inline void FromLimbs32(Fe &out, const uint32_t *in) {
    for (int j = 0; j < 4; j++)
        out.v[j] = (uint64_t)in[2 * j] | ((uint64_t)in[2 * j + 1] << 32);
}
inline void ToLimbs32(uint32_t *out, const Fe &in) {
    for (int j = 0; j < 4; j++) {
        out[2 * j] = (uint32_t)in.v[j];
        out[2 * j + 1] = (uint32_t)(in.v[j] >> 32);
    }
}

} // namespace VP256Field
