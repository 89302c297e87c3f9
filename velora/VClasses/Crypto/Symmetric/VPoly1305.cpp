// Poly1305 (RFC 8439): the context in 26-bit limbs, the portable block function in 44/44/42-bit limbs with
// 64 x 64 -> 128-bit products, the choice of the AVX2 path (VPoly1305Vector.cpp) for long updates, and the
// constant-time final reduction.
#include "velora/VClasses/Crypto/Symmetric/VPoly1305Internal.h"

#include "velora/VClasses/Crypto/Symmetric/VCryptoBase.h"
#include "velora/VClasses/Crypto/Symmetric/VCryptoBytesInternal.h"

namespace {

using u128 = unsigned __int128;

constexpr uint32_t kMask26 = 0x3FFFFFF;
constexpr uint64_t kMask44 = 0xFFFFFFFFFFFULL;
constexpr uint64_t kMask42 = 0x3FFFFFFFFFFULL;
constexpr int kBlock = 16;
// kAvx2MinBytes is the least update length that takes the AVX2 path: below two groups of four blocks the
// powers of r cost more than they save.
constexpr size_t kAvx2MinBytes = 128;

// Limbs26To44 converts a value of up to 132 bits from five 26-bit limbs (the top one may be wider) to three
// limbs of 44, 44 and 42 or more bits. Limbs 0 to 3 are at most 26 bits wide.
void Limbs26To44(const uint32_t *in, uint64_t *out) {
    u128 low = static_cast<u128>(in[0]) | (static_cast<u128>(in[1]) << 26) |
               (static_cast<u128>(in[2]) << 52) | (static_cast<u128>(in[3]) << 78) |
               (static_cast<u128>(in[4] & 0xFFFFFF) << 104);
    out[0] = static_cast<uint64_t>(low) & kMask44;
    out[1] = static_cast<uint64_t>(low >> 44) & kMask44;
    out[2] = static_cast<uint64_t>(low >> 88) | (static_cast<uint64_t>(in[4] >> 24) << 40);
}

// Limbs44To26 converts back; the accumulator is only partly reduced, so the carries are propagated first and
// out[4] takes every bit from 2^104 up.
void Limbs44To26(const uint64_t *in, uint32_t *out) {
    uint64_t h0 = in[0], h1 = in[1], h2 = in[2];
    h1 += h0 >> 44;
    h0 &= kMask44;
    h2 += h1 >> 44;
    h1 &= kMask44;
    u128 low = static_cast<u128>(h0) | (static_cast<u128>(h1) << 44) |
               (static_cast<u128>(h2 & 0xFFFFFFFFFFULL) << 88);
    for (int i = 0; i < 4; i++)
        out[i] = static_cast<uint32_t>(low >> (26 * i)) & kMask26;
    out[4] = static_cast<uint32_t>(h2 >> 16);
}

// PolyBlocks adds each 16-byte block (and 2^128 when |highBit|) to h and multiplies by r, in 44-bit limbs.
void PolyBlocks(uint64_t *h, const uint64_t *r, const uint8_t *blocks, size_t count, bool highBit) {
    const uint64_t s1 = r[1] * (5 << 2), s2 = r[2] * (5 << 2);
    const uint64_t high = highBit ? (1ULL << 40) : 0;
    uint64_t h0 = h[0], h1 = h[1], h2 = h[2];
    for (size_t n = 0; n < count; n++, blocks += kBlock) {
        uint64_t t0 = VLoadLe64(blocks), t1 = VLoadLe64(blocks + 8);
        h0 += t0 & kMask44;
        h1 += ((t0 >> 44) | (t1 << 20)) & kMask44;
        h2 += ((t1 >> 24) & kMask42) | high;
        u128 d0 = static_cast<u128>(h0) * r[0] + static_cast<u128>(h1) * s2 + static_cast<u128>(h2) * s1;
        u128 d1 = static_cast<u128>(h0) * r[1] + static_cast<u128>(h1) * r[0] + static_cast<u128>(h2) * s2;
        u128 d2 = static_cast<u128>(h0) * r[2] + static_cast<u128>(h1) * r[1] + static_cast<u128>(h2) * r[0];
        uint64_t c = static_cast<uint64_t>(d0 >> 44);
        h0 = static_cast<uint64_t>(d0) & kMask44;
        d1 += c;
        c = static_cast<uint64_t>(d1 >> 44);
        h1 = static_cast<uint64_t>(d1) & kMask44;
        d2 += c;
        c = static_cast<uint64_t>(d2 >> 42);
        h2 = static_cast<uint64_t>(d2) & kMask42;
        h0 += c * 5;
        c = h0 >> 44;
        h0 &= kMask44;
        h1 += c;
    }
    h[0] = h0;
    h[1] = h1;
    h[2] = h2;
}

} // namespace

void VPoly1305Wipe(VPoly1305Context *context) {
    if (context)
        VSecureZero(context, sizeof *context);
}

void VPoly1305Init(VPoly1305Context *context, const uint8_t *key) {
    if (!context)
        return;
    if (!key) {
        VPoly1305Wipe(context);
        context->flags = kVPoly1305Error;
        return;
    }
    memset(context, 0, sizeof *context);
    // r &= 0x0ffffffc0ffffffc0ffffffc0fffffff, split into 26-bit limbs.
    uint32_t t0 = VLoadLe32(key), t1 = VLoadLe32(key + 4), t2 = VLoadLe32(key + 8), t3 = VLoadLe32(key + 12);
    context->r[0] = t0 & 0x3FFFFFF;
    context->r[1] = ((t0 >> 26) | (t1 << 6)) & 0x3FFFF03;
    context->r[2] = ((t1 >> 20) | (t2 << 12)) & 0x3FFC0FF;
    context->r[3] = ((t2 >> 14) | (t3 << 18)) & 0x3F03FFF;
    context->r[4] = (t3 >> 8) & 0x00FFFFF;
    for (int i = 0; i < 4; i++)
        context->s[i] = VLoadLe32(key + 16 + 4 * i);
}

void VPoly1305Blocks(VPoly1305Context *context, const uint8_t *blocks, size_t byteCount, bool highBit) {
    size_t count = byteCount / kBlock;
    if (!context || !blocks || count == 0)
        return;
    uint64_t r[3], h[3];
    Limbs26To44(context->r, r);
    Limbs26To44(context->h, h);
    PolyBlocks(h, r, blocks, count, highBit);
    Limbs44To26(h, context->h);
    VSecureZero(r, sizeof r);
    VSecureZero(h, sizeof h);
}

void VPoly1305UpdateBytes(VPoly1305Context *context, const uint8_t *data, size_t length) {
    if (!context)
        return;
    if (context->flags != 0) {
        context->flags |= kVPoly1305Error;
        return;
    }
    if (length == 0)
        return;
    if (!data) {
        context->flags |= kVPoly1305Error;
        return;
    }
    if (context->count < 0 || context->count >= kBlock)
        context->count = 0;
    if (context->count > 0) {
        size_t room = static_cast<size_t>(kBlock - context->count);
        size_t take = length < room ? length : room;
        memcpy(context->partial + context->count, data, take);
        context->count += static_cast<int32_t>(take);
        data += take;
        length -= take;
        if (context->count < kBlock)
            return;
        VPoly1305Blocks(context, context->partial, kBlock, true);
        context->count = 0;
    }
    if (length >= kAvx2MinBytes && VCpuHasAvx2()) {
        size_t absorbed = VPoly1305BlocksAvx2(context->h, context, data, length);
        data += absorbed;
        length -= absorbed;
    }
    size_t whole = length / kBlock * kBlock;
    if (whole > 0) {
        VPoly1305Blocks(context, data, whole, true);
        data += whole;
        length -= whole;
    }
    if (length > 0) {
        memcpy(context->partial, data, length);
        context->count = static_cast<int32_t>(length);
    }
}

void VPoly1305Update(VPoly1305Context *context, const uint8_t *data, int length) {
    if (!context)
        return;
    if (length < 0 || (!data && length > 0)) {
        context->flags |= kVPoly1305Error;
        return;
    }
    if (length == 0)
        return;
    VPoly1305UpdateBytes(context, data, static_cast<size_t>(length));
}

void VPoly1305Final(VPoly1305Context *context, uint8_t *tag) {
    if (!tag) {
        VPoly1305Wipe(context);
        return;
    }
    if (!context || context->flags != 0) {
        VSecureZero(tag, kVPoly1305TagLength);
        VPoly1305Wipe(context);
        return;
    }
    if (context->count > 0 && context->count < kBlock) {
        context->partial[context->count] = 0x01;
        memset(context->partial + context->count + 1, 0, static_cast<size_t>(kBlock - context->count - 1));
        context->flags = kVPoly1305Finishing;
        VPoly1305Blocks(context, context->partial, kBlock, false);
    }
    uint32_t h0 = context->h[0], h1 = context->h[1], h2 = context->h[2], h3 = context->h[3],
             h4 = context->h[4];
    // Carry fully, then compute h + 5 - 2^130 and keep it when it does not borrow (h >= p).
    uint32_t c = h1 >> 26;
    h1 &= kMask26;
    h2 += c;
    c = h2 >> 26;
    h2 &= kMask26;
    h3 += c;
    c = h3 >> 26;
    h3 &= kMask26;
    h4 += c;
    c = h4 >> 26;
    h4 &= kMask26;
    h0 += c * 5;
    c = h0 >> 26;
    h0 &= kMask26;
    h1 += c;
    uint32_t g0 = h0 + 5;
    c = g0 >> 26;
    g0 &= kMask26;
    uint32_t g1 = h1 + c;
    c = g1 >> 26;
    g1 &= kMask26;
    uint32_t g2 = h2 + c;
    c = g2 >> 26;
    g2 &= kMask26;
    uint32_t g3 = h3 + c;
    c = g3 >> 26;
    g3 &= kMask26;
    uint32_t g4 = h4 + c - (1u << 26);
    uint32_t mask = VValueBarrier32((g4 >> 31) - 1); // all ones when no borrow
    h0 = (h0 & ~mask) | (g0 & mask);
    h1 = (h1 & ~mask) | (g1 & mask);
    h2 = (h2 & ~mask) | (g2 & mask);
    h3 = (h3 & ~mask) | (g3 & mask);
    h4 = (h4 & ~mask) | (g4 & mask);
    // h mod 2^128, plus s.
    uint32_t w0 = h0 | (h1 << 26);
    uint32_t w1 = (h1 >> 6) | (h2 << 20);
    uint32_t w2 = (h2 >> 12) | (h3 << 14);
    uint32_t w3 = (h3 >> 18) | (h4 << 8);
    uint64_t f = static_cast<uint64_t>(w0) + context->s[0];
    VStoreLe32(tag, static_cast<uint32_t>(f));
    f = static_cast<uint64_t>(w1) + context->s[1] + (f >> 32);
    VStoreLe32(tag + 4, static_cast<uint32_t>(f));
    f = static_cast<uint64_t>(w2) + context->s[2] + (f >> 32);
    VStoreLe32(tag + 8, static_cast<uint32_t>(f));
    f = static_cast<uint64_t>(w3) + context->s[3] + (f >> 32);
    VStoreLe32(tag + 12, static_cast<uint32_t>(f));
    VPoly1305Wipe(context);
}
