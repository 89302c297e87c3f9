// The dedicated P-256 field against the shared curve code's generic Montgomery arithmetic (32-bit limbs,
// the CIOS method, its own reduction): every pair of a set of values at the carry edges (0, 1, 2, p - 1,
// p - 2, the Montgomery one, limbs that are all ones or all zeros, powers of two at the limb seams) and a
// random sample, for product, square, sum and difference (both the assembly and the C forms); inversion by
// its defining property.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "velora/VClasses/Crypto/PublicKey/VEcCurveCoreInternal.h"
#include "velora/VClasses/Crypto/PublicKey/VEcCurveTables.h"
#include "velora/VClasses/Crypto/PublicKey/VP256Field.h"

namespace {

namespace F = VP256Field;
using Limbs = std::vector<uint32_t>;

constexpr int kLimbs = 8;

Limbs FromFe(const F::Fe &a) {
    Limbs out(kLimbs);
    F::ToLimbs32(out.data(), a);
    return out;
}

F::Fe ToFe(const Limbs &a) {
    F::Fe out;
    F::FromLimbs32(out, a.data());
    return out;
}

// PMinus: p - small, for small below 2^32.
Limbs PMinus(uint32_t small) {
    Limbs out(VEcTables::kP256P, VEcTables::kP256P + kLimbs);
    out[0] -= small;
    return out;
}

std::vector<Limbs> EdgeValues() {
    std::vector<Limbs> values = {Limbs(kLimbs, 0), PMinus(1), PMinus(2), PMinus(0xFFFFFFFFu)};
    values.push_back(Limbs(VEcTables::kP256OneMontP, VEcTables::kP256OneMontP + kLimbs));
    for (uint32_t small : {1u, 2u, 3u}) {
        Limbs v(kLimbs, 0);
        v[0] = small;
        values.push_back(v);
    }
    // A single set bit at each limb seam and at the top, and words of all ones below p's top limb.
    for (int bit : {31, 32, 63, 64, 95, 96, 127, 128, 191, 192, 223, 224, 255}) {
        Limbs v(kLimbs, 0);
        v[bit / 32] = 1u << (bit % 32);
        values.push_back(v);
    }
    Limbs ones(kLimbs, 0xFFFFFFFFu);
    ones[7] = 0xFFFFFFFEu;
    values.push_back(ones);
    Limbs alternating(kLimbs, 0);
    for (int j = 0; j < kLimbs; j += 2)
        alternating[j] = 0xFFFFFFFFu;
    values.push_back(alternating);
    std::mt19937 rng(256);
    for (int i = 0; i < 24; i++) {
        Limbs v(kLimbs);
        for (auto &word : v)
            word = (uint32_t)rng();
        VEcCore::ModReduce<kLimbs>(v.data(), v.data(), VEcTables::kP256P);
        values.push_back(v);
    }
    return values;
}

} // namespace

TEST(VP256Field, ArithmeticEqualsTheGenericMontgomeryCode) {
    const uint32_t *p = VEcTables::kP256P;
    const uint32_t factor = VEcTables::kP256FieldFactor;
    std::vector<Limbs> values = EdgeValues();
    for (const Limbs &a : values) {
        F::Fe fa = ToFe(a), out;
        Limbs expected(kLimbs);
        VEcCore::MontMul32<kLimbs>(expected.data(), a.data(), a.data(), p, factor);
        F::Sqr(out, fa);
        ASSERT_EQ(FromFe(out), expected);
        F::SqrPortable(out, fa);
        ASSERT_EQ(FromFe(out), expected);
        for (const Limbs &b : values) {
            F::Fe fb = ToFe(b);
            VEcCore::MontMul32<kLimbs>(expected.data(), a.data(), b.data(), p, factor);
            F::Mul(out, fa, fb);
            ASSERT_EQ(FromFe(out), expected);
            F::MulPortable(out, fa, fb);
            ASSERT_EQ(FromFe(out), expected);
            VEcCore::ModAdd<kLimbs>(expected.data(), a.data(), b.data(), p);
            F::Add(out, fa, fb);
            ASSERT_EQ(FromFe(out), expected);
            F::AddPortable(out, fa, fb);
            ASSERT_EQ(FromFe(out), expected);
            VEcCore::ModSub<kLimbs>(expected.data(), a.data(), b.data(), p);
            F::Sub(out, fa, fb);
            ASSERT_EQ(FromFe(out), expected);
            F::SubPortable(out, fa, fb);
            ASSERT_EQ(FromFe(out), expected);
        }
    }
}

TEST(VP256Field, InversionAndZeroTest) {
    const Limbs one(VEcTables::kP256OneMontP, VEcTables::kP256OneMontP + kLimbs);
    for (const Limbs &a : EdgeValues()) {
        F::Fe inverse, product;
        F::Inv(inverse, ToFe(a));
        F::Mul(product, inverse, ToFe(a));
        bool zero = a == Limbs(kLimbs, 0);
        EXPECT_EQ(FromFe(product), zero ? Limbs(kLimbs, 0) : one);
        EXPECT_EQ(F::IsZero(ToFe(a)), zero ? ~0ull : 0ull);
    }
}
