// P-256 scalar multiplications in Jacobian coordinates (x = X/Z^2, y = Y/Z^3) over the dedicated field; see
// VP256Mul.h. Doubling uses the a = -3 formula (3 multiplications, 5 squarings), addition the general one
// (12 and 4, or 8 and 3 when the second point is affine). These formulas are not complete: each addition
// handles either side at infinity (Z = 0) with masks that select the other side, and the two scalar
// multiplications are arranged so that no addition ever meets two equal points (see the comments there).
#include "velora/VClasses/Crypto/PublicKey/VP256Mul.h"

#include "velora/VClasses/Crypto/PublicKey/VConstTimeWords.h"
#include "velora/VClasses/Crypto/PublicKey/VEcCurveCoreInternal.h"
#include "velora/VClasses/Crypto/PublicKey/VEcCurveTables.h"
#include "velora/VClasses/Crypto/PublicKey/VP256BaseTable.h"
#include "velora/VClasses/Crypto/PublicKey/VP256Field.h"

namespace {

namespace F = VP256Field;
using F::Fe;

// Jacobian is a point with Z = 0 at infinity; its 12 words are contiguous for the table reads.
struct Jacobian {
    Fe x, y, z;
};

// kWindowBits is the width of the signed window of the variable-base multiplication: digits -16..16, a table
// of 1P..16P read whole for every digit.
constexpr int kWindowBits = 5;
constexpr int kWindows = (256 + kWindowBits - 1) / kWindowBits;
constexpr int kJacobianWords = 12;
constexpr int kAffineWords32 = 16;

Fe MontgomeryOne() {
    Fe one;
    F::FromLimbs32(one, VEcTables::kP256OneMontP);
    return one;
}

// Double: out = 2 * in; infinity stays infinity (Z3 = (Y + Z)^2 - Y^2 - Z^2 = 0). out may alias in.
void Double(Jacobian &out, const Jacobian &in) {
    Fe delta, gamma, beta, alpha, t, u;
    F::Sqr(delta, in.z);
    F::Sqr(gamma, in.y);
    F::Mul(beta, in.x, gamma);
    F::Sub(t, in.x, delta);
    F::Add(u, in.x, delta);
    F::Mul(alpha, t, u);
    F::Add(t, alpha, alpha);
    F::Add(alpha, t, alpha);
    F::Add(t, in.y, in.z);
    F::Sqr(t, t);
    F::Sub(t, t, gamma);
    F::Sub(out.z, t, delta);
    F::Add(beta, beta, beta);
    F::Add(beta, beta, beta);
    F::Sqr(t, alpha);
    F::Sub(t, t, beta);
    F::Sub(out.x, t, beta);
    F::Sub(t, beta, out.x);
    F::Mul(t, alpha, t);
    F::Sqr(u, gamma);
    F::Add(u, u, u);
    F::Add(u, u, u);
    F::Add(u, u, u);
    F::Sub(out.y, t, u);
}

// AddCase: what AddFormula met. kPublic callers learn of equal points, which the formula cannot add.
enum class AddCase { kDone, kEqual };

// AddFormula: sum = a + b for points that are finite and different (a == b would give 0, 0, 0); a == -b
// gives Z = 0, the right answer. With kAffine b's Z is taken as one. With kPublic (public points only) it
// tests for equal points and then answers kEqual without writing sum; otherwise it never branches.
template <bool kAffine, bool kPublic = false>
AddCase AddFormula(Jacobian &sum, const Jacobian &a, const Jacobian &b) {
    Fe z1z1, u1, u2, s1, s2, h, r, hh, hhh, v, t;
    F::Sqr(z1z1, a.z);
    if constexpr (kAffine) {
        u1 = a.x;
        s1 = a.y;
    } else {
        Fe z2z2;
        F::Sqr(z2z2, b.z);
        F::Mul(u1, a.x, z2z2);
        F::Mul(s1, b.z, z2z2);
        F::Mul(s1, a.y, s1);
    }
    F::Mul(u2, b.x, z1z1);
    F::Mul(s2, a.z, z1z1);
    F::Mul(s2, b.y, s2);
    F::Sub(h, u2, u1);
    F::Sub(r, s2, s1);
    if constexpr (kPublic) {
        if (F::IsZero(h) != 0 && F::IsZero(r) != 0)
            return AddCase::kEqual;
    }
    F::Sqr(hh, h);
    F::Mul(hhh, h, hh);
    F::Mul(v, u1, hh);
    F::Sqr(t, r);
    F::Sub(t, t, hhh);
    F::Sub(t, t, v);
    F::Sub(sum.x, t, v);
    F::Sub(t, v, sum.x);
    F::Mul(t, r, t);
    F::Mul(s1, s1, hhh);
    F::Sub(sum.y, t, s1);
    if constexpr (kAffine) {
        F::Mul(sum.z, a.z, h);
    } else {
        F::Mul(sum.z, a.z, b.z);
        F::Mul(sum.z, sum.z, h);
    }
    return AddCase::kDone;
}

void SelectPoint(Jacobian &out, uint64_t mask, const Jacobian &a, const Jacobian &b) {
    F::Select(out.x, mask, a.x, b.x);
    F::Select(out.y, mask, a.y, b.y);
    F::Select(out.z, mask, a.z, b.z);
}

// Add: out = a + b for a != b, either of them possibly at infinity; b's Z is one or zero when kAffine. out
// may alias a or b.
template <bool kAffine> void Add(Jacobian &out, const Jacobian &a, const Jacobian &b) {
    Jacobian sum;
    AddFormula<kAffine>(sum, a, b);
    uint64_t aInfinite = F::IsZero(a.z), bInfinite = F::IsZero(b.z);
    SelectPoint(sum, bInfinite, a, sum);
    SelectPoint(out, aInfinite, b, sum);
}

// ToAffine: x = X/Z^2, y = Y/Z^3 as eight 32-bit limbs; false at infinity (that answer is public).
bool ToAffine(uint32_t *x, uint32_t *y, const Jacobian &p) {
    uint64_t infinite = F::IsZero(p.z);
    VConstTimeDeclassify(&infinite, sizeof(infinite));
    if (infinite != 0)
        return false;
    Fe inverse, inverse2, t;
    F::Inv(inverse, p.z);
    F::Sqr(inverse2, inverse);
    F::Mul(t, p.x, inverse2);
    F::ToLimbs32(x, t);
    F::Mul(inverse2, inverse2, inverse);
    F::Mul(t, p.y, inverse2);
    F::ToLimbs32(y, t);
    VEcCore::Wipe(inverse), VEcCore::Wipe(inverse2), VEcCore::Wipe(t);
    return true;
}

// NonZeroMask: all ones when digit is not zero.
uint64_t NonZeroMask(uint32_t digit) {
    return F::Opaque(0 - (uint64_t)(((uint64_t)digit + 0xFFFFFFFFull) >> 32));
}

// Bits6: the six bits of k at bit positions pos .. pos + 5 (pos may be -1; bits outside k are 0).
uint32_t Bits6(const uint64_t *words, int pos) {
    if (pos < 0)
        return (uint32_t)(words[0] << 1) & 63;
    int word = pos / 64, shift = pos % 64;
    uint64_t value = words[word] >> shift;
    if (shift > 58)
        value |= words[word + 1] << (64 - shift);
    return (uint32_t)value & 63;
}

// Recode: a 6-bit window (the window's five bits and the top bit of the window below) as a signed digit:
// magnitude 0..16 and a sign mask, without branches.
void Recode(uint32_t window, uint32_t &magnitude, uint64_t &negative) {
    uint32_t top = (uint32_t)F::Opaque(0 - (uint64_t)(window >> 5));
    uint32_t d = ((63 - window) & top) | (window & ~top);
    magnitude = (d >> 1) + (d & 1);
    negative = F::Opaque(0 - (uint64_t)(top & 1));
}

// LookupSigned: entry = digit * P from the table of 1P..16P, every entry read; zero becomes infinity.
void LookupSigned(Jacobian &entry, const Jacobian *table, uint32_t window) {
    uint32_t magnitude;
    uint64_t negative;
    Recode(window, magnitude, negative);
    VConstTimeLookup64(&table[0].x.v[0], kJacobianWords, magnitude - 1, &entry.x.v[0]);
    Fe zero = {}, minusY;
    F::Sub(minusY, zero, entry.y);
    F::Select(entry.y, negative, minusY, entry.y);
    uint64_t present = NonZeroMask(magnitude);
    for (int j = 0; j < 4; j++)
        entry.z.v[j] &= present;
}

// Verification: public values only, so the code below branches on NAF digits and on the exceptional cases
// of the addition, and reads its tables by direct index.

// kNafWidth: the width of the non-adjacent form of u1 and u2: odd digits -15..15, each non-zero digit
// followed by at least four zeros. A 256-bit scalar has at most 257 digits.
constexpr int kNafWidth = 5;
constexpr int kNafDigits = 257;
// kOddMultiples: the table of Q holds 1Q, 3Q, ..., 15Q; G's come from the fixed-base table.
constexpr int kOddMultiples = 1 << (kNafWidth - 2);

// Naf: the width-5 NAF of k (eight plain limbs), least significant digit first.
void Naf(int8_t *digits, const uint32_t *k) {
    constexpr uint64_t kWindowMask = (1u << kNafWidth) - 1;
    uint64_t w[5] = {};
    for (int j = 0; j < 4; j++)
        w[j] = (uint64_t)k[2 * j] | ((uint64_t)k[2 * j + 1] << 32);
    for (int i = 0; i < kNafDigits; i++) {
        int digit = 0;
        if (w[0] & 1) {
            digit = (int)(w[0] & kWindowMask);
            if (digit > (int)(kWindowMask >> 1))
                digit -= (int)kWindowMask + 1;
            // Taking the digit away clears the low five bits: a subtraction without borrow for a positive
            // digit, an addition that carries upwards for a negative one.
            if (digit > 0) {
                w[0] -= (uint64_t)digit;
            } else {
                uint64_t add = (uint64_t)(-digit);
                for (int j = 0; j < 5 && add != 0; j++) {
                    w[j] += add;
                    add = w[j] < add ? 1 : 0;
                }
            }
        }
        digits[i] = (int8_t)digit;
        for (int j = 0; j < 4; j++)
            w[j] = (w[j] >> 1) | (w[j + 1] << 63);
        w[4] >>= 1;
    }
}

// AddPublic: acc += b for public points: either may be at infinity, and equal points are doubled.
template <bool kAffine> void AddPublic(Jacobian &acc, const Jacobian &b) {
    if (!kAffine && F::IsZero(b.z) != 0)
        return;
    if (F::IsZero(acc.z) != 0) {
        acc = b;
        return;
    }
    Jacobian sum;
    if (AddFormula<kAffine, true>(sum, acc, b) == AddCase::kEqual)
        Double(acc, acc);
    else
        acc = sum;
}

// Negated: p with y replaced by p - y.
Jacobian Negated(const Jacobian &p) {
    Jacobian out = p;
    const Fe zero = {};
    F::Sub(out.y, zero, p.y);
    return out;
}

// MulDoubleJacobian: acc = u1*G + u2*Q; Z = 0 at infinity.
void MulDoubleJacobian(Jacobian &acc, const uint32_t *u1, const uint32_t *u2, const uint32_t *qx,
                       const uint32_t *qy) {
    int8_t naf1[kNafDigits], naf2[kNafDigits];
    Naf(naf1, u1);
    Naf(naf2, u2);
    const Fe one = MontgomeryOne();
    Jacobian q[kOddMultiples], twice;
    F::FromLimbs32(q[0].x, qx);
    F::FromLimbs32(q[0].y, qy);
    q[0].z = one;
    Double(twice, q[0]);
    for (int i = 1; i < kOddMultiples; i++) {
        q[i] = q[i - 1];
        AddPublic<false>(q[i], twice);
    }
    acc = {one, one, {}};
    int top = kNafDigits - 1;
    while (top >= 0 && naf1[top] == 0 && naf2[top] == 0)
        top--;
    for (int i = top; i >= 0; i--) {
        if (F::IsZero(acc.z) == 0)
            Double(acc, acc);
        if (int d = naf2[i]; d != 0) {
            const Jacobian &entry = q[(d < 0 ? -d : d) / 2];
            AddPublic<false>(acc, d < 0 ? Negated(entry) : entry);
        }
        if (int d = naf1[i]; d != 0) {
            // Entry |d| of the table's first window is |d| * G, affine.
            const uint32_t *xy = VEcTables::kP256BaseTable + (size_t)(d < 0 ? -d : d) * kAffineWords32;
            Jacobian entry;
            F::FromLimbs32(entry.x, xy);
            F::FromLimbs32(entry.y, xy + 8);
            entry.z = one;
            AddPublic<true>(acc, d < 0 ? Negated(entry) : entry);
        }
    }
}

// SameElement: equality of two fully reduced field elements (public values).
bool SameElement(const Fe &a, const Fe &b) {
    return ((a.v[0] ^ b.v[0]) | (a.v[1] ^ b.v[1]) | (a.v[2] ^ b.v[2]) | (a.v[3] ^ b.v[3])) == 0;
}

// XMatches: whether value * Z^2 = X for a plain value below p, that is whether value is the affine x.
bool XMatches(const Jacobian &p, const Fe &zz, const uint32_t *value) {
    Fe v, rr, t;
    F::FromLimbs32(v, value);
    F::FromLimbs32(rr, VEcTables::kP256RR_P);
    F::Mul(v, v, rr);
    F::Mul(t, v, zz);
    return SameElement(t, p.x);
}

} // namespace

bool VP256MulDoubleMatches(const uint32_t *u1, const uint32_t *u2, const uint32_t *qx, const uint32_t *qy,
                           const uint32_t *r) {
    Jacobian acc;
    MulDoubleJacobian(acc, u1, u2, qx, qy);
    if (F::IsZero(acc.z) != 0)
        return false;
    Fe zz;
    F::Sqr(zz, acc.z);
    if (XMatches(acc, zz, r))
        return true;
    // x mod n = r also holds for x = r + n, when that is still below p.
    uint32_t rn[8];
    uint64_t carry = 0;
    for (int j = 0; j < 8; j++) {
        uint64_t sum = (uint64_t)r[j] + VEcTables::kP256N[j] + carry;
        rn[j] = (uint32_t)sum;
        carry = sum >> 32;
    }
    if (carry != 0 || !VEcCore::LessPublic<8>(rn, VEcTables::kP256P))
        return false;
    return XMatches(acc, zz, rn);
}

bool VP256MulDouble(uint32_t *x, uint32_t *y, const uint32_t *u1, const uint32_t *u2, const uint32_t *qx,
                    const uint32_t *qy) {
    Jacobian acc;
    MulDoubleJacobian(acc, u1, u2, qx, qy);
    return ToAffine(x, y, acc);
}

bool VP256MulBase(uint32_t *x, uint32_t *y, const uint32_t *k) {
    const Fe one = MontgomeryOne();
    Jacobian acc = {one, one, {}}, entry;
    uint32_t xy[kAffineWords32];
    for (int w = 0; w < VEcTables::kP256BaseWindows; w++) {
        uint32_t digit = (k[w / 8] >> (4 * (w % 8))) & 15;
        const uint32_t *window =
            VEcTables::kP256BaseTable + (size_t)w * kConstTimeLookupEntries * kAffineWords32;
        VConstTimeLookup32(window, kAffineWords32, digit, xy);
        F::FromLimbs32(entry.x, xy);
        F::FromLimbs32(entry.y, xy + 8);
        uint64_t present = NonZeroMask(digit);
        for (int j = 0; j < 4; j++)
            entry.z.v[j] = one.v[j] & present;
        // acc holds a multiple below 16^w of G and the entry one of 16^w or more, both below n: they are
        // never equal.
        Add<true>(acc, acc, entry);
    }
    bool finite = ToAffine(x, y, acc);
    VEcCore::Wipe(acc), VEcCore::Wipe(entry), VEcCore::Wipe(xy);
    return finite;
}

bool VP256MulPoint(uint32_t *x, uint32_t *y, const uint32_t *k, const uint32_t *px, const uint32_t *py) {
    Jacobian table[kConstTimeLookupEntries];
    F::FromLimbs32(table[0].x, px);
    F::FromLimbs32(table[0].y, py);
    table[0].z = MontgomeryOne();
    // table[i] = (i + 1) P: doublings for the even multiples, one more P for the odd ones; no sum meets equal
    // or opposite points, since P has order n.
    for (int i = 1; i < kConstTimeLookupEntries; i++) {
        if ((i + 1) % 2 == 0)
            Double(table[i], table[(i + 1) / 2 - 1]);
        else
            Add<false>(table[i], table[i - 1], table[0]);
    }
    uint64_t words[5] = {};
    for (int j = 0; j < 4; j++)
        words[j] = (uint64_t)k[2 * j] | ((uint64_t)k[2 * j + 1] << 32);
    // Windows from the top. Before the addition of digit d_i the accumulator holds 32*S*P, where S is the
    // integer the digits above spell: the scalar's bits above window i plus the bit the recoding borrows, so
    // 0 <= 32*S < 2^(256 - 5i) + 32. For i >= 1 that is below n / 2, so 32*S = d_i (mod n) with |d_i| <= 16
    // only when both are zero, which the masks cover. For i = 0 it needs 32*S = d_0 + n; n = 17 (mod 32)
    // makes d_0 = 15 and the scalar n + 30, out of range. So no addition meets equal points.
    Jacobian acc, entry;
    LookupSigned(acc, table, Bits6(words, kWindowBits * (kWindows - 1) - 1));
    for (int i = kWindows - 2; i >= 0; i--) {
        for (int d = 0; d < kWindowBits; d++)
            Double(acc, acc);
        LookupSigned(entry, table, Bits6(words, kWindowBits * i - 1));
        Add<false>(acc, acc, entry);
    }
    bool finite = ToAffine(x, y, acc);
    VEcCore::Wipe(table), VEcCore::Wipe(acc), VEcCore::Wipe(entry), VEcCore::Wipe(words);
    return finite;
}
