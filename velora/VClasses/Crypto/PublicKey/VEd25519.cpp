// Ed25519 over the radix-2^51 field of VFe25519: extended twisted Edwards coordinates, a constant-time
// fixed-base table (VEd25519BaseTable.h, generated) for [a]B in signing, a 2-bit joint window for
// verification, and scalar reduction modulo L in radix 2^8.
#include "velora/VClasses/Crypto/PublicKey/VEd25519.h"

#include <cstring>

#include "velora/VClasses/Crypto/PublicKey/VConstTimeWords.h"
#include "velora/VClasses/Crypto/PublicKey/VEd25519BaseTable.h"
#include "velora/VClasses/Crypto/PublicKey/VEd25519Tables.h"
#include "velora/VClasses/Crypto/PublicKey/VFe25519.h"
#include "velora/VClasses/Crypto/Symmetric/VCryptoBase.h"
#include "velora/VClasses/Crypto/Symmetric/VSha512.h"

namespace {

constexpr int kKeyBytes = 32;
constexpr int kSignatureBytes = 64;
constexpr int kDigestBytes = 64;
constexpr int kWideLimbs = 64;
// kPointWords: four field elements of five limbs.
constexpr int kPointWords = 20;
constexpr int kJointSteps = 128;
const char kDom2Text[] = "SigEd25519 no Ed25519 collisions";
constexpr int kDom2TextBytes = 32;

struct Point {
    VFe25519 x, y, z, t;
};
static_assert(sizeof(Point) == kPointWords * sizeof(uint64_t), "point layout");

void FeConst(VFe25519 *out, const uint64_t *limbs) {
    for (int i = 0; i < 5; i++)
        out->limb[i] = limbs[i];
}

void SetNeutral(Point *p) {
    VFe25519Zero(&p->x);
    VFe25519One(&p->y);
    VFe25519One(&p->z);
    VFe25519Zero(&p->t);
}

void SetBase(Point *p) {
    FeConst(&p->x, VEd25519Tables::kBaseX);
    FeConst(&p->y, VEd25519Tables::kBaseY);
    VFe25519One(&p->z);
    FeConst(&p->t, VEd25519Tables::kBaseT);
}

// VEd25519PointAdd: unified addition for a = -1 with the constant 2d (8M + 1 constant multiplication).
void VEd25519PointAdd(Point *r, const Point *p, const Point *q) {
    VFe25519 a, b, c, d, e, f, g, h, t, d2;
    FeConst(&d2, VEd25519Tables::kD2);
    VFe25519Sub(&a, &p->y, &p->x);
    VFe25519Sub(&t, &q->y, &q->x);
    VFe25519Mul(&a, &a, &t);
    VFe25519Add(&b, &p->y, &p->x);
    VFe25519Add(&t, &q->y, &q->x);
    VFe25519Mul(&b, &b, &t);
    VFe25519Mul(&c, &p->t, &q->t);
    VFe25519Mul(&c, &c, &d2);
    VFe25519Mul(&d, &p->z, &q->z);
    VFe25519Add(&d, &d, &d);
    VFe25519Sub(&e, &b, &a);
    VFe25519Sub(&f, &d, &c);
    VFe25519Add(&g, &d, &c);
    VFe25519Add(&h, &b, &a);
    VFe25519Mul(&r->x, &e, &f);
    VFe25519Mul(&r->y, &g, &h);
    VFe25519Mul(&r->t, &e, &h);
    VFe25519Mul(&r->z, &f, &g);
}

// VEd25519PointDouble: doubling from the squares of X, Y, Z and X + Y.
void VEd25519PointDouble(Point *r, const Point *p) {
    VFe25519 a, b, c, e, f, g, h, t;
    VFe25519Square(&a, &p->x);
    VFe25519Square(&b, &p->y);
    VFe25519Square(&c, &p->z);
    VFe25519Add(&c, &c, &c);
    VFe25519Add(&t, &p->x, &p->y);
    VFe25519Square(&t, &t);
    VFe25519Add(&h, &a, &b); // A + B
    VFe25519Sub(&e, &t, &h); // E = (X + Y)^2 - A - B
    VFe25519Sub(&g, &b, &a); // G = B - A
    VFe25519Sub(&f, &g, &c); // F = G - C
    VFe25519Neg(&h, &h);     // H = -A - B
    VFe25519Mul(&r->x, &e, &f);
    VFe25519Mul(&r->y, &g, &h);
    VFe25519Mul(&r->t, &e, &h);
    VFe25519Mul(&r->z, &f, &g);
}

void VEd25519PointEncode(uint8_t *out, const Point *p) {
    VFe25519 inverse, x, y;
    VFe25519Invert(&inverse, &p->z);
    VFe25519Mul(&x, &p->x, &inverse);
    VFe25519Mul(&y, &p->y, &inverse);
    VFe25519ToBytes(out, &y);
    out[31] ^= (uint8_t)(VFe25519IsNegative(&x) << 7);
    VSecureZero(&inverse, sizeof(inverse));
    VSecureZero(&x, sizeof(x));
    VSecureZero(&y, sizeof(y));
}

// VEd25519PointDecodeNeg decodes 32 bytes into the negation of the encoded point; false for y >= p, no square
// root, or x = 0 with the sign bit set.
bool VEd25519PointDecodeNeg(Point *out, const uint8_t *in) {
    bool middleAllOnes = true;
    for (int i = 1; i < 31; i++)
        middleAllOnes = middleAllOnes && in[i] == 0xFF;
    if ((in[31] & 0x7F) == 0x7F && middleAllOnes && in[0] >= 0xED)
        return false;
    VFe25519 u, v, v3, vxx, d, one;
    FeConst(&d, VEd25519Tables::kD);
    VFe25519One(&one);
    VFe25519FromBytes(&out->y, in);
    VFe25519One(&out->z);
    VFe25519Square(&u, &out->y);
    VFe25519Mul(&v, &u, &d);
    VFe25519Sub(&u, &u, &one); // u = y^2 - 1
    VFe25519Add(&v, &v, &one); // v = d y^2 + 1
    VFe25519Square(&v3, &v);
    VFe25519Mul(&v3, &v3, &v); // v^3
    VFe25519Square(&out->x, &v3);
    VFe25519Mul(&out->x, &out->x, &v);
    VFe25519Mul(&out->x, &out->x, &u); // u v^7
    VFe25519 power, power11;
    VFe25519Pow2To250(&power, &power11, &out->x);
    VFe25519Square(&power, &power);
    VFe25519Square(&power, &power);       // (u v^7)^(2^252 - 4)
    VFe25519Mul(&power, &power, &out->x); // (u v^7)^(2^252 - 3) = (u v^7)^((p - 5) / 8)
    VFe25519Mul(&out->x, &power, &v3);
    VFe25519Mul(&out->x, &out->x, &u); // x = u v^3 (u v^7)^((p - 5) / 8)
    VFe25519Square(&vxx, &out->x);
    VFe25519Mul(&vxx, &vxx, &v);
    if (!VFe25519Equal(&vxx, &u)) {
        VFe25519 sqrtM1;
        FeConst(&sqrtM1, VEd25519Tables::kSqrtM1);
        VFe25519Mul(&out->x, &out->x, &sqrtM1);
        VFe25519Square(&vxx, &out->x);
        VFe25519Mul(&vxx, &vxx, &v);
        if (!VFe25519Equal(&vxx, &u))
            return false;
    }
    int sign = in[31] >> 7;
    if (sign == 1 && VFe25519IsZero(&out->x))
        return false;
    // The parity of x equal to the sign bit means x is the encoded point's own x: negate it.
    if (VFe25519IsNegative(&out->x) == sign)
        VFe25519Neg(&out->x, &out->x);
    VFe25519Mul(&out->t, &out->x, &out->y);
    return true;
}

bool VEd25519HasSmallOrder(const Point *p) {
    Point q;
    VEd25519PointDouble(&q, p);
    VEd25519PointDouble(&q, &q);
    VEd25519PointDouble(&q, &q);
    return VFe25519IsZero(&q.x) && VFe25519Equal(&q.y, &q.z);
}

// VEd25519ScalarIsCanonical: the borrow of s - L over all 32 bytes, set exactly when s < L.
bool VEd25519ScalarIsCanonical(const uint8_t *s) {
    uint32_t borrow = 0;
    for (int i = 0; i < 32; i++)
        borrow = ((uint32_t)s[i] - (uint32_t)VEd25519Tables::kOrder[i] - borrow) >> 31;
    return borrow == 1;
}

// VEd25519ScalarReduce: 64 radix-2^8 limbs (each a byte or a sum of byte products) to 32 bytes modulo L.
void VEd25519ScalarReduce(uint8_t *out, int64_t *x) {
    const int64_t *L = VEd25519Tables::kOrder;
    for (int i = 63; i >= 32; i--) {
        int64_t carry = 0;
        int j;
        for (j = i - 32; j < i - 12; j++) {
            x[j] += carry - 16 * x[i] * L[j - (i - 32)];
            carry = (x[j] + 128) >> 8;
            x[j] -= carry * 256;
        }
        x[j] += carry;
        x[i] = 0;
    }
    int64_t carry = 0;
    for (int j = 0; j < 32; j++) {
        x[j] += carry - (x[31] >> 4) * L[j];
        carry = x[j] >> 8;
        x[j] &= 255;
    }
    for (int j = 0; j < 32; j++)
        x[j] -= carry * L[j];
    for (int i = 0; i < 32; i++) {
        if (i < 31)
            x[i + 1] += x[i] >> 8;
        out[i] = (uint8_t)(x[i] & 255);
    }
}

// ReduceDigest: a 64-byte hash value modulo L.
void ReduceDigest(uint8_t *out, const uint8_t *digest) {
    int64_t x[kWideLimbs];
    for (int i = 0; i < kWideLimbs; i++)
        x[i] = digest[i];
    VEd25519ScalarReduce(out, x);
    VSecureZero(x, sizeof(x));
}

// Niels is an affine point in the form the mixed addition reads: y + x, y - x and 2d * x * y.
struct Niels {
    VFe25519 yPlusX, yMinusX, xy2d;
};
static_assert(sizeof(Niels) == VEd25519Tables::kBaseEntryWords * sizeof(uint64_t), "table entry layout");

// AddNiels: r = p + q for an affine q, the unified addition with Z2 = 1 and T2 * 2d precomputed (7M). It is
// complete, so the neutral entry (1, 1, 0) needs no special case. r may alias p.
void AddNiels(Point *r, const Point *p, const Niels *q) {
    VFe25519 a, b, c, d, e, f, g, h;
    VFe25519Sub(&a, &p->y, &p->x);
    VFe25519Mul(&a, &a, &q->yMinusX);
    VFe25519Add(&b, &p->y, &p->x);
    VFe25519Mul(&b, &b, &q->yPlusX);
    VFe25519Mul(&c, &p->t, &q->xy2d);
    VFe25519Add(&d, &p->z, &p->z);
    VFe25519Sub(&e, &b, &a);
    VFe25519Sub(&f, &d, &c);
    VFe25519Add(&g, &d, &c);
    VFe25519Add(&h, &b, &a);
    VFe25519Mul(&r->x, &e, &f);
    VFe25519Mul(&r->y, &g, &h);
    VFe25519Mul(&r->t, &e, &h);
    VFe25519Mul(&r->z, &f, &g);
}

// VEd25519ScalarMultBase: [a]B in constant time from the generated fixed-base table, whose row i holds the
// multiples 0..15 of 256^i * B. With nibbles n_0..n_63 of a, [a]B = 16 * sum(n_(2i+1) * 256^i * B) +
// sum(n_(2i) * 256^i * B): 64 mixed additions and four doublings. Every row read touches all 16 entries.
void VEd25519ScalarMultBase(Point *out, const uint8_t *a) {
    constexpr int kRowWords = kConstTimeLookupEntries * VEd25519Tables::kBaseEntryWords;
    Point acc;
    Niels entry;
    SetNeutral(&acc);
    for (int half = 1; half >= 0; half--) {
        if (half == 0) {
            for (int d = 0; d < 4; d++)
                VEd25519PointDouble(&acc, &acc);
        }
        for (int i = 0; i < VEd25519Tables::kBaseRows; i++) {
            uint32_t nibble = (uint32_t)(a[i] >> (4 * half)) & 15;
            VConstTimeLookup64(VEd25519Tables::kBaseTable + (size_t)i * kRowWords,
                               VEd25519Tables::kBaseEntryWords, nibble, &entry.yPlusX.limb[0]);
            AddNiels(&acc, &acc, &entry);
        }
    }
    *out = acc;
    VSecureZero(&acc, sizeof(acc));
    VSecureZero(&entry, sizeof(entry));
}

// VEd25519DoubleScalarMultBase: [s]B + [k]P for public s, k by 2-bit joint windows.
void VEd25519DoubleScalarMultBase(Point *out, const uint8_t *s, const uint8_t *k, const Point *p) {
    Point table[16];
    SetNeutral(&table[0]);
    SetBase(&table[1]);
    VEd25519PointDouble(&table[2], &table[1]);
    VEd25519PointAdd(&table[3], &table[2], &table[1]);
    table[4] = *p;
    VEd25519PointDouble(&table[8], &table[4]);
    VEd25519PointAdd(&table[12], &table[8], &table[4]);
    for (int i = 1; i < 4; i++) {
        for (int j = 1; j < 4; j++)
            VEd25519PointAdd(&table[4 * i + j], &table[4 * i], &table[j]);
    }
    Point acc;
    SetNeutral(&acc);
    bool started = false;
    for (int step = kJointSteps - 1; step >= 0; step--) {
        if (started) {
            VEd25519PointDouble(&acc, &acc);
            VEd25519PointDouble(&acc, &acc);
        }
        int bit = 2 * step;
        uint32_t ds = (s[bit / 8] >> (bit % 8)) & 3;
        uint32_t dk = (k[bit / 8] >> (bit % 8)) & 3;
        uint32_t digit = 4 * dk + ds;
        if (digit == 0)
            continue;
        if (started) {
            VEd25519PointAdd(&acc, &acc, &table[digit]);
        } else {
            acc = table[digit];
            started = true;
        }
    }
    *out = acc;
}

bool ContextArgumentsValid(int flag, const uint8_t *context, int contextLength) {
    if (flag == kEd25519Pure)
        return true;
    if (contextLength < 0 || contextLength > kEd25519MaxContext)
        return false;
    return context != nullptr || contextLength == 0;
}

// HashStart begins SHA-512 with the dom2 prefix when a variant is selected.
void HashStart(VSha512Context *ctx, int flag, const uint8_t *context, int contextLength) {
    VSha512Init(ctx);
    if (flag == kEd25519Pure)
        return;
    uint8_t header[2] = {(uint8_t)(flag == kEd25519Prehash ? 1 : 0), (uint8_t)contextLength};
    VSha512Update(ctx, kDom2Text, kDom2TextBytes);
    VSha512Update(ctx, header, 2);
    if (contextLength > 0)
        VSha512Update(ctx, context, contextLength);
}

void HashFinish(VSha512Context *ctx, uint8_t *digest) {
    VSha512Final(ctx);
    VSha512GetDigest(ctx, digest, kDigestBytes);
    VSha512Wipe(ctx);
}

} // namespace

bool VEd25519SignCtx(const uint8_t *privateKey, const uint8_t *message, int length, int flag,
                     const uint8_t *context, int contextLength, uint8_t *signature) {
    if (signature == nullptr)
        return false;
    if (privateKey == nullptr || length < 0 || (message == nullptr && length > 0) ||
        !ContextArgumentsValid(flag, context, contextLength)) {
        std::memset(signature, 0, kSignatureBytes);
        return false;
    }
    uint8_t h[kDigestBytes], rDigest[kDigestBytes], kDigest[kDigestBytes];
    uint8_t a[kKeyBytes], r[kKeyBytes], k[kKeyBytes], encodedR[kKeyBytes], publicKey[kKeyBytes];
    std::memcpy(publicKey, privateKey + kKeyBytes, kKeyBytes);
    VSha512Context ctx;
    VSha512Init(&ctx);
    VSha512Update(&ctx, privateKey, kKeyBytes);
    HashFinish(&ctx, h);
    std::memcpy(a, h, kKeyBytes);
    a[0] &= 0xF8;
    a[31] = (uint8_t)((a[31] & 0x3F) | 0x40);

    HashStart(&ctx, flag, context, contextLength);
    VSha512Update(&ctx, h + kKeyBytes, kKeyBytes);
    if (length > 0)
        VSha512Update(&ctx, message, length);
    HashFinish(&ctx, rDigest);
    ReduceDigest(r, rDigest);

    Point point;
    VEd25519ScalarMultBase(&point, r);
    VEd25519PointEncode(encodedR, &point);
    VConstTimeDeclassify(encodedR, kKeyBytes);

    HashStart(&ctx, flag, context, contextLength);
    VSha512Update(&ctx, encodedR, kKeyBytes);
    VSha512Update(&ctx, publicKey, kKeyBytes);
    if (length > 0)
        VSha512Update(&ctx, message, length);
    HashFinish(&ctx, kDigest);
    ReduceDigest(k, kDigest);

    int64_t x[kWideLimbs] = {};
    for (int i = 0; i < kKeyBytes; i++)
        x[i] = r[i];
    for (int i = 0; i < kKeyBytes; i++) {
        for (int j = 0; j < kKeyBytes; j++)
            x[i + j] += (int64_t)k[i] * (int64_t)a[j];
    }
    std::memcpy(signature, encodedR, kKeyBytes);
    VEd25519ScalarReduce(signature + kKeyBytes, x);
    VConstTimeDeclassify(signature, kSignatureBytes);

    VSecureZero(h, sizeof(h));
    VSecureZero(rDigest, sizeof(rDigest));
    VSecureZero(kDigest, sizeof(kDigest));
    VSecureZero(a, sizeof(a));
    VSecureZero(r, sizeof(r));
    VSecureZero(k, sizeof(k));
    VSecureZero(publicKey, sizeof(publicKey));
    VSecureZero(&point, sizeof(point));
    VSecureZero(x, sizeof(x));
    return true;
}

bool VEd25519VerifyCtx(const uint8_t *publicKey, const uint8_t *message, int length, int flag,
                       const uint8_t *context, int contextLength, const uint8_t *signature) {
    if (publicKey == nullptr || signature == nullptr || length < 0 || (message == nullptr && length > 0) ||
        !ContextArgumentsValid(flag, context, contextLength))
        return false;
    if (!VEd25519ScalarIsCanonical(signature + kKeyBytes))
        return false;
    Point negA, r;
    if (!VEd25519PointDecodeNeg(&negA, publicKey) || VEd25519HasSmallOrder(&negA))
        return false;
    if (!VEd25519PointDecodeNeg(&r, signature) || VEd25519HasSmallOrder(&r))
        return false;
    uint8_t kDigest[kDigestBytes], k[kKeyBytes], encoded[kKeyBytes];
    VSha512Context ctx;
    HashStart(&ctx, flag, context, contextLength);
    VSha512Update(&ctx, signature, kKeyBytes);
    VSha512Update(&ctx, publicKey, kKeyBytes);
    if (length > 0)
        VSha512Update(&ctx, message, length);
    HashFinish(&ctx, kDigest);
    ReduceDigest(k, kDigest);
    Point q;
    VEd25519DoubleScalarMultBase(&q, signature + kKeyBytes, k, &negA);
    VEd25519PointEncode(encoded, &q);
    bool ok = VConstTimeEqual(encoded, signature, kKeyBytes) == 1;
    VSecureZero(kDigest, sizeof(kDigest));
    VSecureZero(k, sizeof(k));
    VSecureZero(encoded, sizeof(encoded));
    return ok;
}

bool VEd25519Sign(const uint8_t *privateKey, const uint8_t *message, int length, uint8_t *signature) {
    return VEd25519SignCtx(privateKey, message, length, kEd25519Pure, nullptr, 0, signature);
}

bool VEd25519Verify(const uint8_t *publicKey, const uint8_t *message, int length, const uint8_t *signature) {
    return VEd25519VerifyCtx(publicKey, message, length, kEd25519Pure, nullptr, 0, signature);
}
