// P-256, P-384 and P-521: the published deterministic-signature and key-agreement answers, the shared
// test-vector corpora for verification and ECDH, and the entry checks every curve function makes.
#include <gtest/gtest.h>

#include <random>

#include "EcTestHash.h"
#include "PkTestSupport.h"
#include "velora/VClasses/Crypto/PublicKey/VEcdsaDer.h"
#include "velora/VClasses/Crypto/PublicKey/VP256Internal.h"
#include "velora/VClasses/Crypto/PublicKey/VP384Internal.h"
#include "velora/VClasses/Crypto/PublicKey/VP521.h"

using namespace pktest;

namespace {

// CurveApi gathers one curve's entries so that the corpus drivers below serve all three.
struct CurveApi {
    const char *name;
    // Width in bytes of one scalar, coordinate or signature half, so keys and signatures take 2 *
    // bytes. P-521 needs 66, since 65 bytes hold only 520 bits.
    int bytes;
    // Takes the private scalar and writes X||Y. The pointers carry no lengths, so a caller must
    // supply bytes of input and 2 * bytes of output.
    bool (*publicKey)(const uint8_t *, uint8_t *);
    // Takes the own scalar and the peer's X||Y, and writes only the x coordinate of the product,
    // bytes long.
    bool (*ecdh)(const uint8_t *, const uint8_t *, uint8_t *);
    // The arguments are scalar, digest, digest length, hedged flag and r||s output. With the flag
    // false the same input gives the same signature; with true the result differs but must still
    // verify.
    bool (*signDigest)(const uint8_t *, const uint8_t *, int, bool, uint8_t *);
    // verify: key X||Y, digest (any length, fitted by the curve), signature r||s.
    bool (*verify)(const uint8_t *, const uint8_t *, int, const uint8_t *);
};

bool VerifyP521Any(const uint8_t *key, const uint8_t *digest, int length, const uint8_t *signature) {
    // P-521 takes a 66-byte digest; callers right-align shorter hashes.
    Bytes fitted(66, 0);
    // Right alignment keeps the digest's value as a big-endian number: a 64-byte hash lands in
    // bytes 2 to 65 behind two zero bytes. The length must not exceed 66, or the copy would start
    // before the buffer.
    std::copy(digest, digest + length, fitted.end() - length);
    return VP521Verify(key, fitted.data(), signature);
}

// The initializers are positional, so their order must follow the fields of CurveApi.
const CurveApi kP256 = {"P256", 32, VP256PublicKey, VP256Ecdh, VP256SignDigest, VP256VerifyDigest};
const CurveApi kP384 = {"P384", 48, VP384PublicKey, VP384Ecdh, VP384SignDigest, VP384VerifyDigest};
// P-521 has only a verify entry in this table. The null members must be tested before use, as the
// known-answer test does with signDigest; the tests that call the others directly list only P-256
// and P-384.
const CurveApi kP521 = {"P521", 66, nullptr, nullptr, nullptr, VerifyP521Any};

// Any name other than the first two falls through to P-521, so a misspelt curve in a data file
// would show up as a failing P-521 case and not as a lookup error.
const CurveApi &Api(const std::string &name) {
    if (name == "P256")
        return kP256;
    if (name == "P384")
        return kP384;
    return kP521;
}

Bytes Concat(const Bytes &a, const Bytes &b) {
    Bytes out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

} // namespace

TEST(VEcCurve, Rfc6979KnownAnswersSignAndVerify) {
    auto records = ReadRecords(DataPath("ecdsa_rfc6979.txt"));
    // The exact count keeps a missing or truncated data file from passing as an empty loop.
    ASSERT_EQ(records.size(), 5u);
    for (auto &rec : records) {
        const CurveApi &api = Api(rec["curve"]);
        SCOPED_TRACE(rec["curve"] + " " + rec["message"]);
        Bytes key = Concat(Hex(rec["qx"]), Hex(rec["qy"]));
        Bytes signature = Concat(Hex(rec["r"]), Hex(rec["s"]));
        Bytes digest = Hex(rec["digest"]);
        EXPECT_TRUE(api.verify(key.data(), digest.data(), (int)digest.size(), signature.data()));
        Bytes tampered = signature;
        // Index bytes - 1 is the last byte of r (31 for P-256), so the flip changes r by one and
        // leaves s as published.
        tampered[api.bytes - 1] ^= 1;
        EXPECT_FALSE(api.verify(key.data(), digest.data(), (int)digest.size(), tampered.data()));
        // Verification has been checked for every record by now; the rest needs a private-key
        // entry, which the P-521 row lacks.
        if (api.signDigest == nullptr)
            continue;
        Bytes d = Hex(rec["d"]);
        Bytes derived(2 * api.bytes);
        ASSERT_TRUE(api.publicKey(d.data(), derived.data()));
        EXPECT_EQ(ToHex(derived), ToHex(key));
        Bytes made(2 * api.bytes);
        // The flag must be false here: only the deterministic nonce can reproduce the published r
        // and s byte for byte.
        ASSERT_TRUE(api.signDigest(d.data(), digest.data(), (int)digest.size(), false, made.data()));
        EXPECT_EQ(ToHex(made), ToHex(signature));
    }
}

TEST(VEcCurve, Rfc5903KeyAgreement) {
    struct Case {
        const CurveApi *api;
        const char *i, *gix, *giy, *r, *grx, *gry, *shared;
    } cases[] = {
        {&kP256, "C88F01F510D9AC3F70A292DAA2316DE544E9AAB8AFE84049C62A9C57862D1433",
         "DAD0B65394221CF9B051E1FECA5787D098DFE637FC90B9EF945D0C3772581180",
         "5271A0461CDB8252D61F1C456FA3E59AB1F45B33ACCF5F58389E0577B8990BB3",
         "C6EF9C5D78AE012A011164ACB397CE2088685D8F06BF9BE0B283AB46476BEE53",
         "D12DFB5289C8D4F81208B70270398C342296970A0BCCB74C736FC7554494BF63",
         "56FBF3CA366CC23E8157854C13C58D6AAC23F046ADA30F8353E74F33039872AB",
         "D6840F6B42F6EDAFD13116E0E12565202FEF8E9ECE7DCE03812464D04B9442DE"},
        {&kP384,
         "099F3C7034D4A2C699884D73A375A67F7624EF7C6B3C0F160647B67414DCE655E35B538041E649EE3FAEF896783AB194",
         "667842D7D180AC2CDE6F74F37551F55755C7645C20EF73E31634FE72B4C55EE6DE3AC808ACB4BDB4C88732AEE95F41AA",
         "9482ED1FC0EEB9CAFC4984625CCFC23F65032149E0E144ADA024181535A0F38EEB9FCFF3C2C947DAE69B4C634573A81C",
         "41CB0779B4BDB85D47846725FBEC3C9430FAB46CC8DC5060855CC9BDA0AA2942E0308312916B8ED2960E4BD55A7448FC",
         "E558DBEF53EECDE3D3FCCFC1AEA08A89A987475D12FD950D83CFA41732BC509D0D1AC43A0336DEF96FDA41D0774A3571",
         "DCFBEC7AACF3196472169E838430367F66EEBE3C6E70C416DD5F0C68759DD1FFF83FA40142209DFF5EAAD96DB9E6386C",
         "11187331C279962D93D604243FD592CB9D0A926F422E47187521287E7156C5C4D603135569B9E9D09CF5D4A270F59746"},
    };
    // Each case checks both public keys against the published points first, so a wrong shared
    // secret further down points to the ecdh entry and not to its input.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.api->name);
        const int w = c.api->bytes;
        Bytes i = Hex(c.i), r = Hex(c.r);
        Bytes gi(2 * w), gr(2 * w), s1(w), s2(w);
        ASSERT_TRUE(c.api->publicKey(i.data(), gi.data()));
        ASSERT_TRUE(c.api->publicKey(r.data(), gr.data()));
        EXPECT_EQ(ToHex(gi), ToHex(Concat(Hex(c.gix), Hex(c.giy))));
        EXPECT_EQ(ToHex(gr), ToHex(Concat(Hex(c.grx), Hex(c.gry))));
        // Both directions are computed because i * (r * G) and r * (i * G) are the same point; s1
        // and s2 must therefore match the one published x coordinate.
        ASSERT_TRUE(c.api->ecdh(i.data(), gr.data(), s1.data()));
        ASSERT_TRUE(c.api->ecdh(r.data(), gi.data(), s2.data()));
        // Passing the literal through Hex and ToHex brings its upper-case digits to the same form
        // as the computed value, so the string comparison does not depend on letter case.
        EXPECT_EQ(ToHex(s1), ToHex(Hex(c.shared)));
        EXPECT_EQ(ToHex(s2), ToHex(Hex(c.shared)));
    }
}

// Wycheproof ECDSA verification: DER files go through the strict decoder first, P1363 files are r||s as is.
static void RunEcdsaCorpus(const std::string &file, const CurveApi &api, bool der) {
    Json doc = LoadWycheproof(file);
    int checked = 0, index = 0;
    for (const Json &group : doc["testGroups"].items) {
        Bytes uncompressed = Hex(group["publicKey"]["uncompressed"].text);
        // One prefix byte and two coordinates: 65 bytes for P-256, 97 for P-384 and 133 for P-521.
        // A failed ASSERT returns from this helper only, so the calling test goes on with its next
        // corpus.
        ASSERT_EQ(uncompressed.size(), (size_t)(2 * api.bytes + 1));
        // The curve entry expects bare X||Y, so the leading format byte is dropped.
        Bytes key(uncompressed.begin() + 1, uncompressed.end());
        const std::string hash = group["sha"].text;
        for (const Json &test : group["tests"].items) {
            const std::string result = test["result"].text;
            // The short circuit matters: index advances only for vectors with a firm verdict, so
            // skipped "acceptable" ones do not shift which of the others are sampled.
            if (result == "acceptable" || !Sampled(index++))
                continue;
            Bytes digest = Digest(hash, Hex(test["msg"].text));
            Bytes sigBytes = Hex(test["sig"].text);
            Bytes signature(2 * api.bytes, 0);
            bool decoded;
            if (der) {
                // The decoder fills r and s side by side in one buffer, each left-padded to the
                // curve width, which is the layout verify reads. An empty signature is handed over
                // as null with length 0 and has to be refused.
                decoded = VEcdsaSigFromDer(sigBytes.empty() ? nullptr : sigBytes.data(), (int)sigBytes.size(),
                                           signature.data(), signature.data() + api.bytes, api.bytes);
            } else {
                // A raw signature has no structure to parse, so its length is the only format
                // check; without it verify would read past a short one.
                decoded = sigBytes.size() == signature.size();
                if (decoded)
                    signature = sigBytes;
            }
            // A signature that failed to decode never reaches verify. Both kinds of refusal count
            // as a negative answer, which is what the corpus calls invalid.
            bool ok = decoded && api.verify(key.data(), digest.data(), (int)digest.size(), signature.data());
            EXPECT_EQ(ok, result == "valid")
                << file << " tcId " << test["tcId"].Int() << " " << test["comment"].text;
            checked++;
        }
    }
    // Guards against a corpus that loads but yields almost no vectors. The bound shrinks with the
    // sampling stride: at a stride of 10, more than 10 vectors must have been checked.
    EXPECT_GT(checked, 100 / kCorpusStride);
}

TEST(VEcCurve, WycheproofEcdsaP256) {
    RunEcdsaCorpus("ecdsa_secp256r1_sha256_test.json", kP256, true);
    RunEcdsaCorpus("ecdsa_secp256r1_sha256_p1363_test.json", kP256, false);
}

TEST(VEcCurve, WycheproofEcdsaP384) {
    RunEcdsaCorpus("ecdsa_secp384r1_sha384_test.json", kP384, true);
    RunEcdsaCorpus("ecdsa_secp384r1_sha384_p1363_test.json", kP384, false);
}

TEST(VEcCurve, WycheproofEcdsaP521) {
    RunEcdsaCorpus("ecdsa_secp521r1_sha512_test.json", kP521, true);
    RunEcdsaCorpus("ecdsa_secp521r1_sha512_p1363_test.json", kP521, false);
}

// Wycheproof ECDH with the peer point as an uncompressed encoding: anything but 0x04 || X || Y is refused at
// the byte-form boundary, as the TLS layer does before calling the curve.
static void RunEcdhCorpus(const std::string &file, const CurveApi &api) {
    Json doc = LoadWycheproof(file);
    int checked = 0, index = 0;
    for (const Json &group : doc["testGroups"].items) {
        for (const Json &test : group["tests"].items) {
            const std::string result = test["result"].text;
            if (result == "acceptable" || !Sampled(index++))
                continue;
            Bytes point = Hex(test["public"].text);
            // The ecdh entry takes no scalar length, so a value written with fewer bytes must be
            // padded on the left to the full width; padding on the right would change the number.
            Bytes priv = LeftPad(Hex(test["private"].text), (size_t)api.bytes);
            // The 0xAA fill makes an untouched buffer visible: a refusal has to overwrite it with
            // zeros, and the check below would catch one that did not.
            Bytes shared(api.bytes, 0xAA);
            bool ok = false;
            // The size is tested before point[0] is read, so an empty encoding is refused without
            // touching its first byte. If this test fails, ok stays false and the curve is never
            // called.
            if (point.size() == (size_t)(2 * api.bytes + 1) && point[0] == 0x04) {
                ok = api.ecdh(priv.data(), point.data() + 1, shared.data());
                if (!ok)
                    EXPECT_EQ(ToHex(shared), std::string(2 * api.bytes, '0'));
            }
            EXPECT_EQ(ok, result == "valid") << file << " tcId " << test["tcId"].Int();
            if (ok)
                EXPECT_EQ(ToHex(shared), test["shared"].text) << "tcId " << test["tcId"].Int();
            checked++;
        }
    }
    EXPECT_GT(checked, 100 / kCorpusStride);
}

TEST(VEcCurve, WycheproofEcdh) {
    RunEcdhCorpus("ecdh_secp256r1_ecpoint_test.json", kP256);
    RunEcdhCorpus("ecdh_secp384r1_ecpoint_test.json", kP384);
}

TEST(VEcCurve, PrivateScalarBoundaries) {
    for (const CurveApi *api : {&kP256, &kP384}) {
        SCOPED_TRACE(api->name);
        const int w = api->bytes;
        // This is the group order n. Valid private scalars run from 1 to n - 1, so 0 and n are the
        // nearest values outside on either side.
        Bytes n =
            api == &kP256
                ? Hex("FFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551")
                : Hex("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFC7634D81F4372DDF581A0DB248B0A77AEC"
                      "EC196ACCC52973");
        Bytes zero(w, 0), out(2 * w, 0xAA);
        EXPECT_FALSE(api->publicKey(zero.data(), out.data()));
        // A refused call must clear its output, so that a caller who ignores the result holds
        // zeros and not stale or partial data. Refilling with 0xAA before the next call keeps the
        // two checks independent.
        EXPECT_EQ(out, Bytes(2 * w, 0));
        out.assign(2 * w, 0xAA);
        EXPECT_FALSE(api->publicKey(n.data(), out.data()));
        EXPECT_EQ(out, Bytes(2 * w, 0));
        // n - 1 is -1: the point (G.x, p - G.y).
        Bytes nMinus1 = n;
        // No borrow can occur: the orders end in 0x51 and 0x73, so only the last byte changes, to
        // 0x50 and 0x72.
        nMinus1[w - 1] -= 1;
        Bytes one(w, 0);
        one[w - 1] = 1;
        Bytes g(2 * w), minusG(2 * w);
        ASSERT_TRUE(api->publicKey(one.data(), g.data()));
        ASSERT_TRUE(api->publicKey(nMinus1.data(), minusG.data()));
        // The x halves are equal, so the inequality of the whole points below can only come from
        // y, as expected of a point and its negative.
        EXPECT_TRUE(std::equal(g.begin(), g.begin() + w, minusG.begin()));
        EXPECT_NE(ToHex(g), ToHex(minusG));
        // A null output is never written and answers false.
        EXPECT_FALSE(api->publicKey(one.data(), nullptr));
        EXPECT_FALSE(api->ecdh(one.data(), g.data(), nullptr));
        EXPECT_FALSE(api->signDigest(one.data(), one.data(), w, false, nullptr));
        Bytes sig(2 * w, 0xAA);
        // Bad input together with a usable output is the other half of the contract: the call
        // answers false and zeroes all 2 * w bytes. The negative digest length below follows the
        // same rule.
        EXPECT_FALSE(api->signDigest(nullptr, one.data(), w, false, sig.data()));
        EXPECT_EQ(sig, Bytes(2 * w, 0));
        sig.assign(2 * w, 0xAA);
        EXPECT_FALSE(api->signDigest(one.data(), one.data(), -1, false, sig.data()));
        EXPECT_EQ(sig, Bytes(2 * w, 0));
    }
}

TEST(VEcCurve, EcdhRefusesPointsOutsideTheFieldOrOffTheCurve) {
    for (const CurveApi *api : {&kP256, &kP384}) {
        SCOPED_TRACE(api->name);
        const int w = api->bytes;
        Bytes one(w, 0);
        one[w - 1] = 1;
        Bytes g(2 * w);
        ASSERT_TRUE(api->publicKey(one.data(), g.data()));
        // The field prime p is the smallest value that is not a valid coordinate. It is congruent
        // to 0, so code that reduced its input instead of checking the range would silently take
        // it as 0.
        Bytes p =
            api == &kP256
                ? Hex("FFFFFFFF00000001000000000000000000000000FFFFFFFFFFFFFFFFFFFFFFFF")
                : Hex("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEFFFFFFFF0000000000"
                      "000000FFFFFFFF");
        Bytes xIsP = Concat(p, Bytes(g.begin() + w, g.end()));
        Bytes yIsP = Concat(Bytes(g.begin(), g.begin() + w), p);
        // (0, 0) has both coordinates in range but does not satisfy the curve equation, whose
        // constant term is not zero on these curves.
        Bytes origin(2 * w, 0);
        Bytes offCurve = g;
        // Flipping the low bit of y keeps it near G.y while x stays the same. Only y and p - y
        // belong to that x, so this point fails the curve equation and not the range check.
        offCurve[2 * w - 1] ^= 1;
        for (const Bytes *peer : {&xIsP, &yIsP, &origin, &offCurve}) {
            Bytes shared(w, 0xAA);
            // The scalar 1 is valid, so the refusal must come from the peer point. It would also
            // hand back the peer's x unchanged if the check were missing.
            EXPECT_FALSE(api->ecdh(one.data(), peer->data(), shared.data()));
            EXPECT_EQ(shared, Bytes(w, 0));
        }
    }
}

TEST(VEcCurve, SignaturesAreDeterministicAndAcceptTheirNegatedS) {
    for (const CurveApi *api : {&kP256, &kP384}) {
        SCOPED_TRACE(api->name);
        const int w = api->bytes;
        // A scalar of repeated 0x11 is non-zero and far below either order, so it needs no range
        // adjustment.
        Bytes d(w, 0x11), digest(w, 0x5C), key(2 * w), a(2 * w), b(2 * w), hedged(2 * w);
        ASSERT_TRUE(api->publicKey(d.data(), key.data()));
        ASSERT_TRUE(api->signDigest(d.data(), digest.data(), w, false, a.data()));
        ASSERT_TRUE(api->signDigest(d.data(), digest.data(), w, false, b.data()));
        EXPECT_EQ(a, b);
        ASSERT_TRUE(api->signDigest(d.data(), digest.data(), w, true, hedged.data()));
        // The hedged signature must differ from the deterministic one for the same key and digest,
        // yet verify under the same public key.
        EXPECT_NE(a, hedged);
        EXPECT_TRUE(api->verify(key.data(), digest.data(), w, hedged.data()));
        // (r, n - s) verifies as well: n - s computed bytewise.
        Bytes n =
            api == &kP256
                ? Hex("FFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551")
                : Hex("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFC7634D81F4372DDF581A0DB248B0A77AEC"
                      "EC196ACCC52973");
        Bytes negated = a;
        int borrow = 0;
        // Schoolbook subtraction from the last byte up, with a[w + i] addressing s. For example
        // 0x51 - 0x60 is -15, which stores 241 and borrows 1 from the next byte. No borrow is left
        // at the end because s is below n.
        for (int i = w - 1; i >= 0; i--) {
            int v = n[i] - a[w + i] - borrow;
            borrow = v < 0;
            negated[w + i] = (uint8_t)(v + (borrow ? 256 : 0));
        }
        // Negating s negates the point the verifier computes, and a point and its negative share
        // their x coordinate, so r still matches. This pins down that verify does not insist on
        // the smaller of the two s values.
        EXPECT_TRUE(api->verify(key.data(), digest.data(), w, negated.data()));
        // r = 0, s = 0, r = n and s = n are refused.
        Bytes zeroR = a, zeroS = a, rIsN = a, sIsN = a;
        std::fill(zeroR.begin(), zeroR.begin() + w, 0);
        std::fill(zeroS.begin() + w, zeroS.end(), 0);
        std::copy(n.begin(), n.end(), rIsN.begin());
        std::copy(n.begin(), n.end(), sIsN.begin() + w);
        // r and s must lie between 1 and n - 1. The values n are congruent to 0, so they test the
        // upper range check separately from the zero check.
        for (const Bytes *bad : {&zeroR, &zeroS, &rIsN, &sIsN})
            EXPECT_FALSE(api->verify(key.data(), digest.data(), w, bad->data()));
    }
}

TEST(VEcCurve, DigestsAreFittedToTheOrderWidth) {
    // A longer digest contributes its first bytes; a shorter one is a number with leading zero bytes.
    for (const CurveApi *api : {&kP256, &kP384}) {
        SCOPED_TRACE(api->name);
        const int w = api->bytes;
        Bytes d(w, 0x22), key(2 * w), sig(2 * w);
        ASSERT_TRUE(api->publicKey(d.data(), key.data()));
        // The 16 extra bytes make the digest longer than either order. The pattern 1, 8, 15 and so
        // on makes the leading bytes differ from the trailing ones, so using the wrong end would
        // be noticed.
        Bytes longDigest(w + 16);
        for (size_t i = 0; i < longDigest.size(); i++)
            longDigest[i] = (uint8_t)(i * 7 + 1);
        ASSERT_TRUE(api->signDigest(d.data(), longDigest.data(), (int)longDigest.size(), false, sig.data()));
        // Signing saw w + 16 bytes but verification gets only the first w, so it succeeds only if
        // the signer dropped the tail.
        EXPECT_TRUE(api->verify(key.data(), longDigest.data(), w, sig.data()));
        Bytes shortDigest(20, 0x9D);
        Bytes padded(w, 0);
        // For P-256 the 20 bytes go to positions 12 to 31 behind twelve zeros. Signing the short
        // form and verifying the padded one shows that both stand for the same number.
        std::copy(shortDigest.begin(), shortDigest.end(), padded.end() - 20);
        ASSERT_TRUE(api->signDigest(d.data(), shortDigest.data(), 20, false, sig.data()));
        EXPECT_TRUE(api->verify(key.data(), padded.data(), w, sig.data()));
        // A null digest is accepted when its length is 0 and counts as the number zero, as the
        // all-zero digest on the verifying side confirms.
        EXPECT_TRUE(api->signDigest(d.data(), nullptr, 0, false, sig.data()));
        EXPECT_TRUE(api->verify(key.data(), Bytes(w, 0).data(), w, sig.data()));
    }
}

TEST(VEcCurve, P521RefusesOversizedFirstBytesAndReducesWholeDigests) {
    auto records = ReadRecords(DataPath("ecdsa_rfc6979.txt"));
    // The test depends on the P-521 record being the last in the data file; the assertion below
    // stops it if records are appended after that one.
    auto &rec = records.back();
    ASSERT_EQ(rec["curve"], "P521");
    Bytes key = Concat(Hex(rec["qx"]), Hex(rec["qy"]));
    Bytes signature = Concat(Hex(rec["r"]), Hex(rec["s"]));
    Bytes digest = Hex(rec["digest"]);
    Bytes fitted(66, 0);
    // VP521Verify always reads 66 bytes, so the 64-byte digest must start at index 2. A digest of
    // another length would be misaligned here or overrun the buffer.
    std::copy(digest.begin(), digest.end(), fitted.begin() + 2);
    ASSERT_TRUE(VP521Verify(key.data(), fitted.data(), signature.data()));
    EXPECT_FALSE(VP521Verify(nullptr, fitted.data(), signature.data()));
    EXPECT_FALSE(VP521Verify(key.data(), nullptr, signature.data()));
    EXPECT_FALSE(VP521Verify(key.data(), fitted.data(), nullptr));
    // A first byte of 2 or more in r, s, X or Y is refused before any arithmetic.
    for (int offset : {0, 66}) {
        Bytes badSig = signature;
        // A 521-bit number leaves just one bit in its first byte, so 0 and 1 are the only legal
        // values there and 2 is the smallest illegal one.
        badSig[offset] = 2;
        EXPECT_FALSE(VP521Verify(key.data(), fitted.data(), badSig.data()));
        Bytes badKey = key;
        badKey[offset] |= 2;
        EXPECT_FALSE(VP521Verify(badKey.data(), fitted.data(), signature.data()));
    }
    // X = p is refused.
    Bytes xIsP = key;
    // p is 2^521 - 1, that is 0x01 followed by 65 bytes of 0xFF. Its first byte is legal, so this
    // value gets past the first-byte test and needs a real comparison with p.
    xIsP[0] = 0x01;
    std::fill(xIsP.begin() + 1, xIsP.begin() + 66, 0xFF);
    EXPECT_FALSE(VP521Verify(xIsP.data(), fitted.data(), signature.data()));
    // The digest is one 528-bit number: adding n to it (here as h + n < 2^528) names the same value mod n.
    Bytes n = Hex("01FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"
                  "FA51868783BF2F966B7FCC0148F709A5D03BB5C9B8899C47AEBB6FB71E91386409");
    ASSERT_EQ(n.size(), 66u);
    Bytes plusN(66);
    int carry = 0;
    // Each sum is at most 255 + 255 + 1, so the carry is 0 or 1. The first two bytes of fitted are
    // zero, which keeps the first byte of the total at 2 or less, and nothing is lost beyond 528
    // bits.
    for (int i = 65; i >= 0; i--) {
        int v = fitted[i] + n[i] + carry;
        plusN[i] = (uint8_t)v;
        carry = v >> 8;
    }
    // The digest's first byte may thus exceed 1, unlike that of r, s, X or Y: a digest is reduced
    // modulo n and not refused for its size.
    EXPECT_TRUE(VP521Verify(key.data(), plusN.data(), signature.data()));
}

// Key generation and signing multiply G through the fixed-base table; the generic 4-bit window on G is the
// oracle. Edge scalars: 0 and n (infinity on both roads), 1, 15, 16 and 17 (one and two windows), n - 1,
// n + 1 and all ones (beyond n, which the table road must still treat as plain integers), a scalar with every
// window digit 15, and a scalar whose digits are all 0 but one; then random scalars.
TEST(VEcCurve, FixedBaseTableEqualsTheGenericWindowOnG) {
    struct Curve {
        int bytes;
        // The flag picks the road: true for the fixed-base table, false for the generic window.
        // The result is false when the product is infinity.
        bool (*mul)(const uint8_t *, bool, uint8_t *);
        Bytes order;
    };
    const Curve curves[] = {
        {32, VP256BaseMulForTesting, Hex("FFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551")},
        {48, VP384BaseMulForTesting,
         Hex("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFC7634D81F4372DDF581A0DB248B0A77AECEC196ACCC52973")},
    };
    // The fixed seed gives the same scalars on every run with the same library, so a failure can
    // be repeated.
    std::mt19937 rng(4096);
    for (const Curve &c : curves) {
        size_t w = (size_t)c.bytes;
        // Adds a small signed delta to a big-endian number. v is taken by value, so the order
        // itself stays unchanged, and the loop ends once no carry or borrow is left.
        auto plus = [&](Bytes v, int delta) {
            for (size_t i = w; i-- > 0 && delta != 0;) {
                int sum = v[i] + delta;
                v[i] = (uint8_t)sum;
                // What moves on to the next byte is -1 for a borrow, otherwise the high part of
                // the sum. 0x00 - 1 gives -1, stores 0xFF and borrows; 0xFF + 1 gives 256, stores
                // 0 and carries 1.
                delta = sum < 0 ? -1 : sum >> 8;
            }
            return v;
        };
        auto small = [&](uint8_t value) {
            Bytes v(w, 0);
            v[w - 1] = value;
            return v;
        };
        Bytes oneDigit(w, 0);
        // 0x70 sets only the upper 4-bit digit of the middle byte, to 7, so every other window
        // contributes nothing.
        oneDigit[w / 2] = 0x70;
        std::vector<Bytes> scalars = {small(0),       small(1),           small(15),     small(16),
                                      small(17),      plus(c.order, -1),  c.order,       plus(c.order, 1),
                                      Bytes(w, 0xFF), Bytes(w, 0xFF),     oneDigit};
        // Index 9 is the second all-ones entry, replaced here by n - 2. Inserting or removing an
        // entry before it in the list means adjusting this index.
        scalars[9] = plus(c.order, -2);
        // These scalars are not reduced and may exceed n; that is fine because the testing entry
        // takes any integer of the full width.
        for (int i = 0; i < 40; i++) {
            Bytes k(w);
            for (auto &b : k)
                b = (uint8_t)rng();
            scalars.push_back(k);
        }
        for (const Bytes &k : scalars) {
            // Both buffers start with the same fill and are compared even when the calls return
            // false, so the two roads must also agree on what they leave behind for infinity.
            Bytes table(2 * w, 0xEE), ladder(2 * w, 0xEE);
            bool tableOk = c.mul(k.data(), true, table.data());
            bool ladderOk = c.mul(k.data(), false, ladder.data());
            EXPECT_EQ(tableOk, ladderOk) << ToHex(k);
            EXPECT_EQ(ToHex(table), ToHex(ladder)) << ToHex(k);
        }
        // Infinity exactly for 0 and n; n - 1 gives G with y negated.
        Bytes out(2 * w);
        EXPECT_FALSE(c.mul(small(0).data(), true, out.data()));
        EXPECT_FALSE(c.mul(c.order.data(), true, out.data()));
        EXPECT_EQ(out, Bytes(2 * w, 0));
        Bytes g(2 * w), minusG(2 * w);
        ASSERT_TRUE(c.mul(small(1).data(), true, g.data()));
        ASSERT_TRUE(c.mul(plus(c.order, -1).data(), true, minusG.data()));
        EXPECT_EQ(Bytes(g.begin(), g.begin() + c.bytes), Bytes(minusG.begin(), minusG.begin() + c.bytes));
        EXPECT_NE(Bytes(g.begin() + c.bytes, g.end()), Bytes(minusG.begin() + c.bytes, minusG.end()));
    }
}

// P-256 key agreement runs its own signed-window multiplication; the generic 4-bit window on G (through the
// testing entry) is the oracle for d*G. The scalars walk both ends of the range (every digit pattern of the
// last windows, the carries the recoding borrows near n), the top bit and alternating bits; random pairs
// then check that d1*(d2*G) and d2*(d1*G) agree.
TEST(VEcCurve, P256KeyAgreementEqualsTheGenericWindow) {
    const Bytes n = Hex("FFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551");
    auto fromEnd = [](Bytes base, int delta) {
        for (size_t i = base.size(); i-- > 0 && delta != 0;) {
            int sum = base[i] + delta;
            base[i] = (uint8_t)sum;
            delta = sum < 0 ? -1 : sum >> 8;
        }
        return base;
    };
    std::vector<Bytes> scalars;
    // Starts at 1 because 0 and n are not valid private scalars and the assertions below demand
    // success. At i = 40 the values end in 0x28 and, since n ends in 0x51, in 0x29.
    for (int i = 1; i <= 40; i++) {
        scalars.push_back(fromEnd(Bytes(32, 0), i));
        scalars.push_back(fromEnd(n, -i));
    }
    Bytes topBit(32, 0);
    topBit[0] = 0x80;
    scalars.push_back(topBit);
    // Subtracting 1 from 0x80 followed by zeros borrows through every byte and gives 0x7F followed
    // by 0xFF bytes, the longest run of ones below the top bit.
    scalars.push_back(fromEnd(topBit, -1));
    scalars.push_back(fromEnd(topBit, 1));
    scalars.push_back(Bytes(32, 0x55));
    scalars.push_back(Bytes(32, 0xAA));
    std::mt19937 rng(2256);
    for (int i = 0; i < 30; i++) {
        Bytes k(32);
        for (auto &b : k)
            b = (uint8_t)rng();
        // Clearing the top bit keeps the scalar below 2^255 and hence below n, so no retry loop is
        // needed.
        k[0] &= 0x7F;
        scalars.push_back(k);
    }
    Bytes one = fromEnd(Bytes(32, 0), 1), g(64);
    // G itself comes from the public-key entry with scalar 1 and then serves as the peer point,
    // which turns key agreement into a plain d * G.
    ASSERT_TRUE(VP256PublicKey(one.data(), g.data()));
    for (const Bytes &k : scalars) {
        Bytes shared(32), generic(64);
        ASSERT_TRUE(VP256Ecdh(k.data(), g.data(), shared.data())) << ToHex(k);
        ASSERT_TRUE(VP256BaseMulForTesting(k.data(), false, generic.data())) << ToHex(k);
        // Key agreement returns only x, so just the first 32 of the oracle's 64 bytes are
        // compared.
        EXPECT_EQ(ToHex(shared), ToHex(generic.data(), 32)) << ToHex(k);
    }
    // Neighbours in the list are paired in steps of 7, so the edge scalars take part as well as
    // the random ones: the first pair is 1 and n - 1. With 115 scalars this makes 17 pairs.
    for (size_t i = 0; i + 1 < scalars.size(); i += 7) {
        const Bytes &a = scalars[i], &b = scalars[i + 1];
        Bytes aPub(64), bPub(64), ab(32), ba(32);
        ASSERT_TRUE(VP256PublicKey(a.data(), aPub.data()));
        ASSERT_TRUE(VP256PublicKey(b.data(), bPub.data()));
        ASSERT_TRUE(VP256Ecdh(a.data(), bPub.data(), ab.data()));
        ASSERT_TRUE(VP256Ecdh(b.data(), aPub.data(), ba.data()));
        EXPECT_EQ(ToHex(ab), ToHex(ba)) << ToHex(a) << " " << ToHex(b);
    }
}

// P-256 verification computes u1*G + u2*Q by interleaved NAF digits over its own field, with additions that
// must cope with infinity and equal points; the shared complete formulas are the oracle. Keys G, -G, 2G and
// 3G make the two tables hold the same points, so the scalar pairs below meet equal points (u1 = u2 with
// Q = G), sums that cancel (u1 + u2 = n with Q = G) and a final infinity; random keys and scalars follow.
TEST(VEcCurve, P256VerificationMultiplicationEqualsTheCompleteFormulas) {
    const Bytes n = Hex("FFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551");
    auto fromEnd = [](Bytes base, int delta) {
        for (size_t i = base.size(); i-- > 0 && delta != 0;) {
            int sum = base[i] + delta;
            base[i] = (uint8_t)sum;
            delta = sum < 0 ? -1 : sum >> 8;
        }
        return base;
    };
    const Bytes zero(32, 0);
    std::mt19937 rng(7256);
    // rng is captured by reference, so each call moves the one generator on and gives a new
    // scalar.
    auto random = [&] {
        Bytes k(32);
        for (auto &b : k)
            b = (uint8_t)rng();
        k[0] &= 0x7F;
        return k;
    };
    std::vector<Bytes> keys;
    // The private scalars 1, n - 1, 2 and 3 give the keys G, -G, 2G and 3G; all lie in the valid
    // range, as the public-key entry requires.
    for (const Bytes &d :
         {fromEnd(zero, 1), fromEnd(n, -1), fromEnd(zero, 2), fromEnd(zero, 3), random(), random()}) {
        Bytes key(64);
        ASSERT_TRUE(VP256PublicKey(d.data(), key.data()));
        keys.push_back(key);
    }
    // The same pair meets different edge cases depending on the key. (1, 1) adds equal points for
    // Q = G but cancels to infinity for Q = -G, while (1, n - 1) does the reverse.
    std::vector<std::pair<Bytes, Bytes>> pairs = {
        {zero, zero},
        {zero, fromEnd(zero, 1)},
        {fromEnd(zero, 1), zero},
        {fromEnd(zero, 1), fromEnd(zero, 1)},
        {fromEnd(zero, 1), fromEnd(n, -1)},
        {fromEnd(zero, 2), fromEnd(n, -2)},
        {fromEnd(zero, 15), fromEnd(zero, 15)},
        {fromEnd(zero, 17), fromEnd(zero, 16)},
        {fromEnd(n, -1), fromEnd(n, -1)},
        {fromEnd(n, -3), fromEnd(zero, 3)},
        {Bytes(32, 0x55), Bytes(32, 0x55)},
        {Bytes(32, 0x7F), fromEnd(n, -1)},
    };
    for (int i = 0; i < 20; i++) {
        // k is kept so that it can be used twice: once with an unrelated second scalar, once with
        // itself, which for Q = G makes both halves of the sum equal.
        Bytes k = random();
        pairs.push_back({k, random()});
        pairs.push_back({k, k});
    }
    for (const Bytes &key : keys) {
        // The 12 fixed and 40 random pairs run against all 6 keys, which makes 312 comparisons.
        for (const auto &[u1, u2] : pairs) {
            Bytes interleaved(64, 0xEE), complete(64, 0xEE);
            // The flag selects the interleaved method when true and the complete formulas when
            // false. Result and output bytes must both agree, also where the sum is infinity.
            bool a = VP256DoubleMulForTesting(u1.data(), u2.data(), key.data(), true, interleaved.data());
            bool b = VP256DoubleMulForTesting(u1.data(), u2.data(), key.data(), false, complete.data());
            EXPECT_EQ(a, b) << ToHex(u1) << " " << ToHex(u2) << " " << ToHex(key);
            EXPECT_EQ(ToHex(interleaved), ToHex(complete))
                << ToHex(u1) << " " << ToHex(u2) << " " << ToHex(key);
        }
    }
}
