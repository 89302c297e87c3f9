// The colour engine and hooks on crafted input: header and tag bounds, every curve form against hand-computed
// values, the curve fallbacks, the sRGB skip, the encoding table against the formula, the 255/256-pixel
// boundary, alpha, the chromaticity refusals, and the hooks' walks over damaged containers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "velora/VClasses/Image/VColorHooks.h"
#include "velora/VClasses/Image/VIccProfile.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Appends the low |size| bytes of |v|, most significant first, the order ICC, JPEG and PSD fields
// use. |size| must be at most 4, since |v| has 32 bits.
void PutIccBe(Bytes &out, uint32_t v, int size) {
    for (int i = size - 1; i >= 0; --i)
        out.push_back(uint8_t(v >> (8 * i)));
}

// Writes a signed 16.16 fixed-point number. The step through int32_t keeps negatives in two's
// complement: -0.0011 x 65536 rounds to -72, stored as FF FF FF B8.
void PutS15(Bytes &out, double v) {
    PutIccBe(out, uint32_t(int32_t(std::lround(v * 65536))), 4);
}

// The type signature, four reserved zero bytes and three 4-byte numbers make exactly 20 bytes,
// which is why a declared size of 19 is one too short in the bounds test.
Bytes XyzTag(double x, double y, double z) {
    Bytes t = {'X', 'Y', 'Z', ' ', 0, 0, 0, 0};
    PutS15(t, x), PutS15(t, y), PutS15(t, z);
    return t;
}

// The entry count sits at bytes 8 to 11 and the entries follow from byte 12; the tests below patch
// and cut at these positions. A single entry is a gamma in 8.8 fixed point: 0x0233 is 563 / 256 =
// 2.19921875.
Bytes Curv(const std::vector<uint16_t> &entries) {
    Bytes t = {'c', 'u', 'r', 'v', 0, 0, 0, 0};
    PutIccBe(t, uint32_t(entries.size()), 4);
    for (uint16_t e : entries)
        PutIccBe(t, e, 2);
    return t;
}

// Neither the type nor the number of parameters is checked, so callers can also build malformed
// tags. Parameters start at byte 12, after the 2-byte type and 2 reserved bytes.
Bytes Para(int type, const std::vector<double> &params) {
    Bytes t = {'p', 'a', 'r', 'a', 0, 0, 0, 0};
    PutIccBe(t, uint32_t(type), 2);
    PutIccBe(t, 0, 2);
    for (double p : params)
        PutS15(t, p);
    return t;
}

// The signature must have four characters, because Profile copies it whole into a 12-byte table
// entry.
struct Tag {
    std::string signature;
    Bytes data;
};

// Profile writes a profile of |tags| (data padded to 4 bytes) in colour space |space|.
Bytes Profile(const std::vector<Tag> &tags, const char *space = "RGB ") {
    Bytes body;
    // Tag offsets count from the start of the profile: 128 header bytes, the 4-byte tag count and
    // 12 bytes per tag come first. With four tags the data starts at 180.
    const uint32_t start = 132 + 12 * uint32_t(tags.size());
    Bytes table;
    for (const Tag &t : tags) {
        table.insert(table.end(), t.signature.begin(), t.signature.end());
        PutIccBe(table, start + uint32_t(body.size()), 4);
        PutIccBe(table, uint32_t(t.data.size()), 4);
        body.insert(body.end(), t.data.begin(), t.data.end());
        // Padding comes after the table entry has recorded the real size, so a 14-byte curve is
        // listed as 14 but takes up 16, and the next offset stays a multiple of 4.
        body.resize((body.size() + 3) & ~size_t(3), 0);
    }
    Bytes out(128, 0);
    const uint32_t size = start + uint32_t(body.size());
    // Only three header fields are filled in: the total size at 0, the colour space at 16 and the
    // "acsp" mark at 36. The total is known only once the body is complete.
    for (int i = 0; i < 4; ++i) {
        out[i] = uint8_t(size >> (24 - 8 * i));
        out[16 + i] = uint8_t(space[i]);
        out[36 + i] = uint8_t("acsp"[i]);
    }
    PutIccBe(out, uint32_t(tags.size()), 4);
    out.insert(out.end(), table.begin(), table.end());
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// Wide D50-adapted colorants (Display P3) and the sRGB ones.
const double kWide[3][3] = {{0.5151, 0.2412, -0.0011}, {0.2920, 0.6922, 0.0419}, {0.1571, 0.0666, 0.7841}};
const double kSrgb[3][3] = {{0.4361, 0.2225, 0.0139}, {0.3851, 0.7169, 0.0971}, {0.1431, 0.0606, 0.7141}};

// An empty curve leaves its tag out altogether, which the fallback tests depend on. The colorants
// go first, so the table entry at byte 132 is rXYZ, the one the bounds test patches.
Bytes MatrixProfile(const double colorants[3][3], const Bytes &red, const Bytes &green, const Bytes &blue) {
    std::vector<Tag> tags;
    const char *names[3] = {"rXYZ", "gXYZ", "bXYZ"};
    for (int i = 0; i < 3; ++i)
        tags.push_back({names[i], XyzTag(colorants[i][0], colorants[i][1], colorants[i][2])});
    if (!red.empty())
        tags.push_back({"rTRC", red});
    if (!green.empty())
        tags.push_back({"gTRC", green});
    if (!blue.empty())
        tags.push_back({"bTRC", blue});
    return Profile(tags);
}

// Table reads a curve tag through VIccReadCurve; empty when refused.
std::vector<float> Table(const Bytes &tag) {
    // With one tag in the profile its data begins at 132 + 12 = 144, the offset handed to
    // VIccReadCurve.
    const Bytes profile = Profile({{"rTRC", tag}});
    std::vector<float> table(256);
    if (!VIccReadCurve(profile.data(), int(profile.size()), 132 + 12, uint32_t(tag.size()), table.data()))
        return {};
    return table;
}

// A repeatable pattern in which alpha varies too, so a stray write to any channel shows up. Pixel
// 1 is 149, 186, 223, 4, the last being 260 wrapped to a byte.
Bytes Pixels(int count) {
    Bytes p(size_t(count) * 4);
    for (size_t i = 0; i < p.size(); ++i)
        p[i] = uint8_t(i * 37 + i / 4);
    return p;
}

} // namespace

TEST(VIccProfile, HeaderAndTagBoundsRefuseBeforeReading) {
    // The base profile is 256 bytes: 128 of header, 4 of tag count, 48 of table, 60 of colorants
    // and a 14-byte curve padded to 16. Green and blue curves are absent.
    const Bytes good = MatrixProfile(kWide, Curv({0x0233}), {}, {});
    VIccHeader header{};
    ASSERT_TRUE(VIccReadHeader(good.data(), int(good.size()), &header));
    EXPECT_EQ(header.tagCount, 4u);
    EXPECT_EQ(header.colorSpace, 0x52474220u);
    // Overwrites one 32-bit big-endian field in a copy, leaving |good| intact for the other cases.
    // Offset 132 + 8 is the size field of the first table entry.
    auto patched = [&](size_t at, uint32_t v) {
        Bytes p = good;
        for (int i = 0; i < 4; ++i)
            p[at + i] = uint8_t(v >> (24 - 8 * i));
        return p;
    };
    struct Case {
        const char *name;
        Bytes profile;
    };
    const Bytes missingBlue = Profile({{"rXYZ", XyzTag(0.5, 0.2, 0)}, {"gXYZ", XyzTag(0.3, 0.7, 0)}});
    Bytes wrongXyzType = good;
    wrongXyzType[132 + 4 * 12] = 'x'; // the first tag's data starts right after the 4-entry table
    const std::vector<Case> refused = {
        {"no acsp", patched(36, 0x61637371)},
        {"declared size 131", patched(0, 131)},
        {"declared size above 2^30", patched(0, 0x40000001)},
        {"100001 tags", patched(128, 100001)},
        {"tags beyond the declared size", patched(128, 1000)},
        {"GRAY space", patched(16, 0x47524159)},
        {"Lab space", patched(16, 0x4C616220)},
        {"missing bXYZ", missingBlue},
        {"XYZ tag of another type", wrongXyzType},
        {"XYZ tag past the end", patched(132 + 8, 0x7FFFFFF0)},
        {"XYZ tag of 19 bytes", patched(132 + 8, 19)},
        {"cut to 131 bytes", Bytes(good.begin(), good.begin() + 131)},
    };
    // Each refusal must both return false and leave the buffer as it was; a profile rejected
    // halfway through a conversion would fail the second check.
    for (const Case &c : refused) {
        Bytes pixels = Pixels(300);
        const Bytes before = pixels;
        EXPECT_FALSE(VIccApplyProfile(c.profile.data(), int(c.profile.size()), pixels.data(), 300)) << c.name;
        EXPECT_TRUE(pixels == before) << c.name;
    }
    Bytes pixels = Pixels(4);
    // Null profile, null pixels and a zero count are refused one at a time. The last call uses the
    // same profile with valid arguments, so the refusals come from the arguments alone.
    EXPECT_FALSE(VIccApplyProfile(nullptr, 200, pixels.data(), 4));
    EXPECT_FALSE(VIccApplyProfile(good.data(), int(good.size()), nullptr, 4));
    EXPECT_FALSE(VIccApplyProfile(good.data(), int(good.size()), pixels.data(), 0));
    EXPECT_TRUE(VIccApplyProfile(good.data(), int(good.size()), pixels.data(), 4));
    // A table of 100,000 tags, all of them rTRC: the walk reads one and converts.
    std::vector<Tag> many(100000, Tag{"rTRC", {}});
    // The first four tags form a usable profile and the other 99,996 are empty rTRC duplicates.
    // The count is one below the 100001 refused above.
    many[0] = {"rXYZ", XyzTag(0.5151, 0.2412, -0.0011)};
    many[1] = {"gXYZ", XyzTag(0.2920, 0.6922, 0.0419)};
    many[2] = {"bXYZ", XyzTag(0.1571, 0.0666, 0.7841)};
    many[3] = {"rTRC", Curv({0x0233})};
    const Bytes big = Profile(many);
    EXPECT_TRUE(VIccApplyProfile(big.data(), int(big.size()), pixels.data(), 4));
}

TEST(VIccProfile, CurvesMatchTheirDefinitions) {
    // curv with one entry 0x0233 and para type 0 with g = 2.19921875 give the same table.
    const std::vector<float> gamma = Table(Curv({0x0233}));
    ASSERT_EQ(gamma.size(), 256u);
    // Exact equality is possible because 2.19921875 is representable in both encodings: 563 / 256
    // in 8.8 and 144128 / 65536 in 16.16.
    EXPECT_EQ(gamma, Table(Para(0, {2.19921875})));
    EXPECT_EQ(gamma[0], 0.0f);
    EXPECT_EQ(gamma[255], 1.0f);
    EXPECT_NEAR(gamma[128], std::pow(128 / 255.0, 2.19921875), 1e-6);
    // curv with no entries is the identity; with several, linear interpolation between entries.
    const std::vector<float> identity = Table(Curv({}));
    for (int i : {0, 1, 100, 255})
        EXPECT_FLOAT_EQ(identity[size_t(i)], i / 255.0f);
    // Three entries put the peak at the middle of the input range. Code 51 is 0.2, which lands 0.4
    // of the way from entry 0 to entry 1; code 200 lands at 1.569, on the falling side, giving
    // 0.431.
    const std::vector<float> three = Table(Curv({0, 65535, 0}));
    EXPECT_NEAR(three[51], (51 / 255.0 * 2) * 1.0, 1e-5);
    EXPECT_NEAR(three[200], 2.0 - 200 / 255.0 * 2, 1e-5);
    EXPECT_EQ(three[255], 0.0f);
    // Parametric types 1 to 4 against the formulas in double precision.
    static constexpr double g = 2.4, a = 1 / 1.055, b = 0.055 / 1.055, c = 1 / 12.92, d = 0.04045, e = 0.01,
                            f = 0.002;
    struct Case {
        int type;
        std::vector<double> params;
        // A plain function pointer accepts the lambdas below because they capture nothing; the
        // constants they use are static constexpr and need no capture.
        double (*value)(double x);
    };
    // With these values -b/a is -0.055, below every input, so types 1 and 2 stay on their power
    // branch here. The fmin calls mirror the clamp at 1: type 2 would otherwise reach 1.1 at code
    // 255.
    const std::vector<Case> cases = {
        {1, {g, a, b}, [](double x) { return x >= -b / a ? std::pow(a * x + b, g) : 0.0; }},
        {2, {g, a, b, 0.1}, [](double x) { return std::fmin(1.0, std::pow(a * x + b, g) + 0.1); }},
        {3, {g, a, b, c, d}, [](double x) { return x >= d ? std::pow(a * x + b, g) : c * x; }},
        {4, {g, a, b, c, d, e, f},
         [](double x) { return std::fmin(1.0, x >= d ? std::pow(a * x + b, g) + e : c * x + f); }},
    };
    for (const Case &k : cases) {
        const std::vector<float> table = Table(Para(k.type, k.params));
        ASSERT_EQ(table.size(), 256u) << k.type;
        // Steps of 5 include both 0 and 255 and cover both branches of types 3 and 4: codes 0, 5
        // and 10 lie below d = 0.04045, and 15 (0.0588) lies above it.
        for (int i = 0; i < 256; i += 5)
            EXPECT_NEAR(table[size_t(i)], k.value(i / 255.0), 2e-5) << "type " << k.type << " code " << i;
    }
    // A negative offset clamps to 0; type 1 below -b/a is 0.
    const std::vector<float> shifted = Table(Para(1, {1.0, 1.0, -0.5}));
    // The threshold -b/a is 0.5 here. Code 100 is 0.392 and falls below it; code 255 gives 1 -
    // 0.5.
    EXPECT_EQ(shifted[100], 0.0f);
    EXPECT_NEAR(shifted[255], 0.5f, 1e-6);
    // Refused: gamma at or outside (0.01, 32], type 5, short tags, too many or missing entries.
    Bytes shortPara = Para(4, {2.2, 1, 0, 1, 0, 0, 0});
    // Seven parameters make a 40-byte tag, so cutting it to 36 removes the last one while the type
    // still calls for it.
    shortPara.resize(36);
    Bytes tooMany = Curv({});
    // The count is big-endian in bytes 8 to 11, so byte 9 adds 65536 and byte 11 adds 1.
    tooMany[11] = 1, tooMany[9] = 1; // 65537 entries
    Bytes missing = Curv({1, 2, 3});
    // The tag would be 12 + 3 x 2 = 18 bytes; at 16 it still declares three entries but holds two.
    missing.resize(16);
    // The bad gammas are 0, 0x2001 / 256 = 32.004, 0.01 and 33. The final item is a tag of a
    // different type altogether.
    for (const Bytes &bad : {Curv({0}), Curv({0x2001}), Para(0, {0.01}), Para(0, {33}), Para(5, {2, 1, 0, 0, 0}),
                             shortPara, tooMany, missing, Bytes{'m', 'f', 't', '2', 0, 0, 0, 0, 0, 0, 0, 0}})
        EXPECT_TRUE(Table(bad).empty());
    // 65536 entries are read.
    EXPECT_EQ(Table(Curv(std::vector<uint16_t>(65536, 0x8000))).size(), 256u);
}

TEST(VIccProfile, MissingCurvesFallBackAndSrgbIsSkipped) {
    // 0x01CD is 461 / 256 = 1.80078125, far enough from the sRGB curve that using the wrong
    // fallback would change pixels.
    const Bytes g18 = Curv({0x01CD});
    struct Case {
        const char *name;
        Bytes profile;
        Bytes same; // a profile that must convert identically
    };
    // Fallbacks are checked by comparison with a profile that spells out the expected curves, so
    // no reference pixels are needed. The "no curves" partner carries the sRGB curve as red only
    // and so relies on the first case's rule.
    const std::vector<Case> cases = {
        {"rTRC only", MatrixProfile(kWide, g18, {}, {}), MatrixProfile(kWide, g18, g18, g18)},
        {"unreadable green", MatrixProfile(kWide, g18, Curv({0}), g18), MatrixProfile(kWide, g18, g18, g18)},
        {"no curves", MatrixProfile(kWide, {}, {}, {}),
         MatrixProfile(kWide, Para(3, {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045}), {}, {})},
    };
    for (const Case &c : cases) {
        Bytes a = Pixels(300), b = Pixels(300);
        EXPECT_TRUE(VIccApplyProfile(c.profile.data(), int(c.profile.size()), a.data(), 300)) << c.name;
        EXPECT_TRUE(VIccApplyProfile(c.same.data(), int(c.same.size()), b.data(), 300)) << c.name;
        int worst = 0;
        for (size_t i = 0; i < a.size(); ++i)
            worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
        // The first letter picks out "no curves", the one case allowed a level of difference, as
        // its partner's parameters are rounded to 16.16. The other cases compare identical curve
        // data and must match exactly.
        EXPECT_LE(worst, c.name[0] == 'n' ? 1 : 0) << c.name;
    }
    // sRGB colorants with sRGB-like curves: skipped; with a gamma of 1.8 they convert.
    const Bytes srgbLike = MatrixProfile(kSrgb, Curv({0x0233}), {}, {});
    // The colorants are the same as in |srgbLike|, so only the curve can decide between skipping
    // and converting.
    const Bytes other = MatrixProfile(kSrgb, g18, {}, {});
    Bytes pixels = Pixels(300);
    const Bytes before = pixels;
    EXPECT_FALSE(VIccApplyProfile(srgbLike.data(), int(srgbLike.size()), pixels.data(), 300));
    EXPECT_TRUE(pixels == before);
    EXPECT_TRUE(VIccApplyProfile(other.data(), int(other.size()), pixels.data(), 300));
    EXPECT_FALSE(pixels == before);
}

TEST(VIccProfile, EncodingAlphaAndThePixelCountBoundary) {
    // With the identity matrix and the sRGB decoding table, every code comes back: exactly by the formula,
    // within one level through the square-root table.
    const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    float srgb[256];
    for (int i = 0; i < 256; ++i)
        srgb[i] = VSrgbToLinear(i / 255.0f);
    // The two sizes fall on either side of the 256-pixel boundary, so one run uses the formula and
    // the other the table.
    Bytes small(4 * 255), large(4 * 1024);
    for (size_t i = 0; i < large.size(); ++i) {
        // Each pixel is a grey equal to its index modulo 256, alpha included, so the 1024 pixels
        // run through all 256 codes four times.
        large[i] = uint8_t(i / 4);
        if (i < small.size())
            small[i] = uint8_t(i / 4);
    }
    const Bytes smallBefore = small, largeBefore = large;
    VIccConvertPixels(identity, srgb, srgb, srgb, small.data(), 255);
    VIccConvertPixels(identity, srgb, srgb, srgb, large.data(), 1024);
    EXPECT_TRUE(small == smallBefore);
    for (size_t i = 0; i < large.size(); ++i)
        EXPECT_LE(std::abs(int(large[i]) - int(largeBefore[i])), 1) << i;
    // 255 and 256 pixels of one colour differ by at most one level; alpha (also 0) is never touched.
    const Bytes profile = MatrixProfile(kWide, Curv({0x0233}), {}, {});
    // |a| holds the first 255 pixels of |b|, so the same colour goes through both encoders and can
    // be compared byte by byte.
    for (int colour = 0; colour < 256; colour += 3) {
        Bytes a(4 * 255), b(4 * 256);
        for (size_t i = 0; i < b.size(); ++i) {
            // Alpha alternates between 200 on even pixels and 0 on odd ones. The colour channels
            // are 40 apart and wrap: colour 255 gives 255, 39, 79.
            const uint8_t v = i % 4 == 3 ? uint8_t(i / 4 % 2 ? 0 : 200) : uint8_t(colour + int(i % 4) * 40);
            b[i] = v;
            if (i < a.size())
                a[i] = v;
        }
        ASSERT_TRUE(VIccApplyProfile(profile.data(), int(profile.size()), a.data(), 255));
        ASSERT_TRUE(VIccApplyProfile(profile.data(), int(profile.size()), b.data(), 256));
        for (size_t i = 0; i < a.size(); ++i) {
            EXPECT_LE(std::abs(int(a[i]) - int(b[i])), 1) << colour;
            if (i % 4 == 3)
                EXPECT_EQ(a[i], i / 4 % 2 ? 0 : 200);
        }
    }
    EXPECT_EQ(VSrgbEncodeByte(-1.0f), 0);
    // NaN fails every ordered comparison, so a clamp written with the wrong test would let it
    // through to the integer conversion.
    EXPECT_EQ(VSrgbEncodeByte(std::numeric_limits<float>::quiet_NaN()), 0);
    EXPECT_EQ(VSrgbEncodeByte(2.0f), 255);
    EXPECT_EQ(VSrgbEncodeByte(0.0031308f), 10); // 12.92 x 0.0031308 x 255 = 10.3
    EXPECT_NEAR(VSrgbToLinear(128 / 255.0f), 0.2158605f, 1e-6);
}

TEST(VIccProfile, PrimariesRefuseWhatSpansNoSpace) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char *name;
        // White x and y come first, then red, green and blue in the same form, and last the gamma
        // argument.
        float v[9];
        bool converts;
    };
    // The sRGB points appear twice, skipped with -1 and converted with 1.8, so the last value
    // takes part in the skip. A y of zero or nearly so is refused because XYZ is found by dividing
    // by y. The collinear points all lie on x = y, a triangle without area whose matrix has no
    // inverse.
    const std::vector<Case> cases = {
        {"Display P3", {0.3127f, 0.329f, 0.68f, 0.32f, 0.265f, 0.69f, 0.15f, 0.06f, 0}, true},
        {"sRGB itself", {0.3127f, 0.329f, 0.64f, 0.33f, 0.30f, 0.60f, 0.15f, 0.06f, -1}, false},
        {"sRGB with gamma 1.8", {0.3127f, 0.329f, 0.64f, 0.33f, 0.30f, 0.60f, 0.15f, 0.06f, 1.8f}, true},
        {"NaN", {0.3127f, 0.329f, nan, 0.32f, 0.265f, 0.69f, 0.15f, 0.06f, 0}, false},
        {"1e30", {0.3127f, 0.329f, 0.68f, 1e30f, 0.265f, 0.69f, 0.15f, 0.06f, 0}, false},
        {"y of 1e-4", {0.3127f, 0.329f, 0.68f, 0.32f, 0.265f, 0.69f, 0.15f, 1e-4f, 0}, false},
        {"white y of 0", {0.3127f, 0, 0.68f, 0.32f, 0.265f, 0.69f, 0.15f, 0.06f, 0}, false},
        {"collinear primaries", {0.3127f, 0.329f, 0.2f, 0.2f, 0.3f, 0.3f, 0.4f, 0.4f, 0}, false},
    };
    for (const Case &c : cases) {
        Bytes pixels = Pixels(300);
        const Bytes before = pixels;
        const float *v = c.v;
        EXPECT_EQ(VIccApplyPrimaries(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], pixels.data(), 300),
                  c.converts)
            << c.name;
        // Ties the return value to the effect: true has to mean changed pixels, false untouched
        // ones.
        EXPECT_EQ(pixels != before, c.converts) << c.name;
    }
    Bytes pixels = Pixels(2);
    EXPECT_FALSE(VIccApplyDisplayP3(pixels.data(), 0));
    EXPECT_FALSE(VIccApplyDisplayP3(nullptr, 2));
}

TEST(VColorHooks, DamagedContainersLeaveThePixelsAlone) {
    const Bytes profile = MatrixProfile(kWide, Curv({0x0233}), {}, {});
    const Bytes picture = Pixels(64);
    // The expected result comes from the engine itself, so this test is about whether the hooks
    // find and join the profile bytes, not about colour values.
    Bytes expected = picture;
    ASSERT_TRUE(VIccApplyProfile(profile.data(), int(profile.size()), expected.data(), 64));
    auto app2 = [&](int sequence, int count, const Bytes &part) {
        Bytes s = {0xFF, 0xE2};
        // The length field counts itself (2), the identifier (12) and the sequence and count bytes
        // (2), but not the FF E2 marker, hence 16.
        PutIccBe(s, uint32_t(part.size() + 16), 2);
        const char *id = "ICC_PROFILE";
        // Twelve bytes are copied from an 11-letter string so that its terminating zero goes in as
        // part of the identifier.
        s.insert(s.end(), id, id + 12);
        s.push_back(uint8_t(sequence));
        s.push_back(uint8_t(count));
        s.insert(s.end(), part.begin(), part.end());
        return s;
    };
    auto jpeg = [&](const std::vector<Bytes> &segments) {
        Bytes j = {0xFF, 0xD8};
        for (const Bytes &s : segments)
            j.insert(j.end(), s.begin(), s.end());
        // A start of scan whose length of 2 covers only itself, four bytes of scan data and the
        // end marker.
        const Bytes tail = {0xFF, 0xDA, 0, 2, 1, 2, 3, 4, 0xFF, 0xD9};
        j.insert(j.end(), tail.begin(), tail.end());
        return j;
    };
    // The cut at 100 lies inside the 128-byte header, so neither half works as a profile and a
    // conversion proves that both were joined in the right order.
    const Bytes half1(profile.begin(), profile.begin() + 100), half2(profile.begin() + 100, profile.end());
    Bytes late = jpeg({});
    const Bytes lateSegment = app2(1, 1, profile);
    // Inserting before the last two bytes puts a complete, valid segment behind the scan data but
    // ahead of the end marker.
    late.insert(late.end() - 2, lateSegment.begin(), lateSegment.end());
    struct Case {
        const char *name;
        Bytes file;
        bool converts;
    };
    // The second case stores part 2 before part 1, so the parts must be ordered by sequence number
    // and not by position. In the broken walk, 0x12 stands where a marker's 0xFF is due, and the
    // valid segment behind it must not be picked up.
    const std::vector<Case> cases = {
        {"one segment", jpeg({app2(1, 1, profile)}), true},
        {"sequence 0, count 0 and 3 of 2 passed over", jpeg({app2(0, 1, half1), app2(1, 0, half1), app2(3, 2, half1),
                                                             app2(2, 2, half2), app2(1, 2, half1)}), true},
        {"a part with another count passed over", jpeg({app2(1, 2, half1), app2(2, 3, half1), app2(2, 2, half2)}),
         true},
        {"part 2 missing", jpeg({app2(1, 2, half1)}), false},
        {"after the start of scan", late, false},
        {"broken walk", jpeg({Bytes{0x12}, app2(1, 1, profile)}), false},
    };
    for (const Case &c : cases) {
        Bytes pixels = picture;
        VApplyJpegColorProfile(c.file.data(), int(c.file.size()), pixels.data(), 8, 8);
        EXPECT_TRUE(pixels == (c.converts ? expected : picture)) << c.name;
    }
    // Sizes the hooks refuse before looking at the file.
    Bytes pixels = picture;
    const Bytes one = jpeg({app2(1, 1, profile)});
    // 0x10000 x 0x10000 is 2^32, which does not fit in a 32-bit int. The buffer holds only 64
    // pixels, so the hook has to refuse before converting anything.
    VApplyJpegColorProfile(one.data(), int(one.size()), pixels.data(), 0x10000, 0x10000);
    VApplyJpegColorProfile(one.data(), 19, pixels.data(), 8, 8);
    VApplyJpegColorProfile(one.data(), int(one.size()), pixels.data(), -8, 8);
    EXPECT_TRUE(pixels == picture);

    // PSD: a resource walk that meets something other than "8BIM" stops; an odd name length is padded.
    auto psd = [&](bool broken) {
        // Zeros fill the 26-byte header, and a colour mode section of length 0 follows, so the
        // resource section's length starts at byte 30.
        Bytes p = {'8', 'B', 'P', 'S'};
        p.resize(26, 0);
        PutIccBe(p, 0, 4);
        // A first resource to be stepped over: id 0x0400, an empty name stored as two zero bytes,
        // and one data byte followed by a pad byte, as names and data are both padded to even
        // sizes.
        Bytes resources = {'8', 'B', 'I', 'M', 0x04, 0x00, 0x00, 0x00};
        PutIccBe(resources, 1, 4);
        resources.push_back(9), resources.push_back(0);
        // Only the first resource's signature is damaged. The profile behind it stays intact, so
        // unchanged pixels show that the walk stopped instead of searching ahead.
        if (broken)
            resources[0] = 'x';
        // Id 0x040F marks the ICC profile. Its name is a length byte of 1 and 'a', already an even
        // two bytes, so the data size follows directly.
        const Bytes more = {'8', 'B', 'I', 'M', 0x04, 0x0F, 0x01, 'a'};
        resources.insert(resources.end(), more.begin(), more.end());
        PutIccBe(resources, uint32_t(profile.size()), 4);
        resources.insert(resources.end(), profile.begin(), profile.end());
        // The section length goes in front of the resources, so it can be written only after they
        // are complete.
        PutIccBe(p, uint32_t(resources.size()), 4);
        p.insert(p.end(), resources.begin(), resources.end());
        return p;
    };
    for (bool broken : {false, true}) {
        Bytes px = picture;
        const Bytes file = psd(broken);
        VApplyPsdColorProfile(file.data(), int(file.size()), px.data(), 8, 8);
        EXPECT_TRUE(px == (broken ? picture : expected)) << broken;
    }
}
