// The colour engine: ICC matrix/TRC profiles and chromaticity descriptions become one 3 x 3 matrix from linear
// source RGB to linear sRGB plus three linearisation tables, which VIccConvertPixels applies per pixel. Every
// number is a float, and the published constants are used exactly as written.
#include "velora/VClasses/Image/VIccProfile.h"

#include <cmath>
#include <cstring>

#include "velora/VClasses/Base/VBytes.h"
#include "velora/VClasses/Image/VImageLimits.h"

// The last value is the decoding exponent. Zero lies below the accepted range, so
// VIccApplyPrimaries uses the sRGB curve instead.
const VIccPrimaries kVIccDisplayP3 = {0.3127f, 0.329f, 0.68f, 0.32f, 0.265f, 0.69f, 0.15f, 0.06f, 0.0f};
// The exponent is 563/256, a value that the 8.8 fixed-point gamma of a one-entry ICC curve
// represents exactly.
const VIccPrimaries kVIccAdobeRgb1998 = {0.3127f, 0.329f, 0.64f, 0.33f, 0.21f, 0.71f, 0.15f, 0.06f, 2.19921875f};

namespace {

constexpr int kIccHeaderSize = 128;
// The 4-byte tag count follows the header, so the entries start at 132. Each holds a signature, an
// offset from the start of the profile and a size.
constexpr int kIccTagTable = 132;
constexpr int kIccTagEntrySize = 12;
constexpr uint32_t kColorSpaceRgb = 0x52474220;   // 'RGB '
constexpr uint32_t kSignatureAcsp = 0x61637370;   // 'acsp'
constexpr uint32_t kTypeXyz = 0x58595A20;         // 'XYZ '
constexpr uint32_t kTypeCurv = 0x63757276;        // 'curv'
constexpr uint32_t kTypePara = 0x70617261;        // 'para'

// The tags the engine reads, in the order of the arrays below: rXYZ gXYZ bXYZ rTRC gTRC bTRC.
constexpr uint32_t kWantedTags[6] = {0x7258595A, 0x6758595A, 0x6258595A, 0x72545243, 0x67545243, 0x62545243};

// Matrix/TRC profiles that match sRGB within these bounds are left alone: the conversion would only add
// rounding. 0.2158605 is the sRGB decoding of code 128.
constexpr float kIdentityTolerance = 0.02f;
constexpr float kSrgbMidLinear = 0.2158605f;
constexpr float kMidTolerance = 0.015f;

// The lower bound is exclusive and the upper bound inclusive, both in IsGammaAccepted and for the
// exponent in VIccApplyPrimaries.
constexpr float kMinGamma = 0.01f;
constexpr float kMaxGamma = 32.0f;
constexpr float kMaxParameter = 1e30f;
// Chromaticity divides by y, so values at or below this are refused beforehand.
constexpr float kMinChromaticityY = 1e-4f;
constexpr float kMinDeterminant = 1e-6f;
constexpr float kMinConeResponse = 1e-6f;

// XYZ in the ICC connection space (D50) to linear sRGB (Bradford-adapted to D65).
constexpr float kD50ToSrgb[9] = {3.133856f,   -1.6168667f, -0.4906146f, -0.9787684f, 1.9161415f,
                                 0.033454f,   0.0719453f,  -0.2289914f, 1.4052427f};
// XYZ (D65) to linear sRGB.
constexpr float kD65ToSrgb[9] = {3.2404542f, -1.5371385f, -0.4985314f, -0.969266f, 1.8760108f,
                                 0.041556f,  0.0556434f,  -0.2040259f, 1.0572252f};
constexpr float kBradford[9] = {0.8951f, 0.2664f, -0.1614f, -0.7502f, 1.7135f, 0.0367f, 0.0389f, -0.0685f, 1.0296f};
constexpr float kBradfordInverse[9] = {0.9869929f, -0.1470543f, 0.1599627f, 0.4323053f, 0.5183603f,
                                       0.0492912f, -0.0085287f, 0.0400428f, 0.9684867f};
constexpr float kD65White[3] = {0.95047f, 1.0f, 1.08883f};

// sRGB encoding of linear values at or below this is the straight segment 12.92 x l; 3294.6 is 12.92 x 255.
constexpr float kSrgbLinearKnee = 0.0031308f;
constexpr float kSrgbLinearSlope255 = 3294.6f;

float ReadS15Fixed16(const uint8_t *p) {
    // The cast to a signed integer before the division keeps negative values: 0x00010000 reads as
    // 1.0 and 0xFFFF8000 as -0.5.
    return static_cast<float>(static_cast<int32_t>(VLoadBe32(p))) / 65536.0f;
}

bool TagInside(int length, uint32_t offset, uint32_t size, uint32_t minimum) {
    // The sum is formed in 64 bits. In 32 bits, offset 0xFFFFFFF0 plus size 0x20 would wrap to
    // 0x10 and appear to lie inside the profile.
    return size >= minimum && uint64_t{offset} + size <= static_cast<uint64_t>(length);
}

void Multiply(const float a[9], const float b[9], float out[9]) {
    // The product is built in a local array so that |out| may be one of the inputs, as in the last
    // multiplication of VIccApplyPrimaries.
    float r[9];
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col)
            r[row * 3 + col] = a[row * 3] * b[col] + a[row * 3 + 1] * b[3 + col] + a[row * 3 + 2] * b[6 + col];
    }
    std::memcpy(out, r, sizeof(r));
}

void Apply(const float m[9], const float v[3], float out[3]) {
    for (int row = 0; row < 3; ++row)
        out[row] = m[row * 3] * v[0] + m[row * 3 + 1] * v[1] + m[row * 3 + 2] * v[2];
}

// Invert inverts a 3 x 3 matrix by cofactors; false when |det| < 1e-6 or not finite.
bool Invert(const float m[9], float out[9]) {
    // The cofactors of the first row serve both the determinant and the first column of the
    // inverse.
    const float c0 = m[4] * m[8] - m[5] * m[7];
    const float c1 = m[5] * m[6] - m[3] * m[8];
    const float c2 = m[3] * m[7] - m[4] * m[6];
    const float det = m[0] * c0 + m[1] * c1 + m[2] * c2;
    if (!std::isfinite(det) || std::fabs(det) < kMinDeterminant)
        return false;
    const float inv = 1.0f / det;
    out[0] = c0 * inv;
    out[1] = (m[2] * m[7] - m[1] * m[8]) * inv;
    out[2] = (m[1] * m[5] - m[2] * m[4]) * inv;
    out[3] = c1 * inv;
    out[4] = (m[0] * m[8] - m[2] * m[6]) * inv;
    out[5] = (m[2] * m[3] - m[0] * m[5]) * inv;
    out[6] = c2 * inv;
    out[7] = (m[1] * m[6] - m[0] * m[7]) * inv;
    out[8] = (m[0] * m[4] - m[1] * m[3]) * inv;
    return true;
}

void FillSrgbCurve(float table[256]) {
    for (int i = 0; i < kVIccTableSize; ++i)
        table[i] = VSrgbToLinear(static_cast<float>(i) / 255.0f);
}

void FillPowerCurve(float table[256], float exponent) {
    // Both ends are set directly, so black and white come out as exactly 0 and 1 for any exponent.
    table[0] = 0.0f;
    for (int i = 1; i < kVIccTableSize - 1; ++i)
        table[i] = std::pow(static_cast<float>(i) / 255.0f, exponent);
    table[255] = 1.0f;
}

bool IsGammaAccepted(float gamma) {
    return gamma > kMinGamma && gamma <= kMaxGamma;
}

// Handles the three forms of a 'curv' tag, told apart by the entry count: 0 is the identity, 1 a
// gamma value, and more a table of 16-bit samples. Both refusals happen before the table is
// written.
bool ReadSampledCurve(const uint8_t *tag, uint32_t size, float table[256]) {
    const uint32_t n = VLoadBe32(tag + 8);
    // The entries start at byte 12 and take two bytes each, so 1024 of them need a tag of at least
    // 2060 bytes.
    if (n > kVIccMaxCurveEntries || size < 12 + uint64_t{2} * n)
        return false;
    if (n == 0) {
        for (int i = 0; i < kVIccTableSize; ++i)
            table[i] = static_cast<float>(i) / 255.0f;
        return true;
    }
    if (n == 1) {
        // The single entry is an 8.8 fixed-point number, so 0x0200 means gamma 2.0.
        const float gamma = static_cast<float>(VLoadBe16(tag + 12)) / 256.0f;
        if (!IsGammaAccepted(gamma))
            return false;
        FillPowerCurve(table, gamma);
        return true;
    }
    const uint8_t *entries = tag + 12;
    for (int i = 0; i < kVIccTableSize; ++i) {
        // Spreads the 256 codes over the n samples. With n = 1024, code 128 falls at 513.506,
        // which blends samples 513 and 514 with weight 0.506 on the second.
        const float p = static_cast<float>(i) / 255.0f * static_cast<float>(n - 1);
        const uint32_t k = static_cast<uint32_t>(p);
        // Code 255 lands on the last sample, which has no right neighbour. Starting from that
        // sample keeps the interpolation below from reading past the table.
        float value = static_cast<float>(VLoadBe16(entries + 2 * (n - 1)));
        if (k < n - 1) {
            const float low = static_cast<float>(VLoadBe16(entries + 2 * k));
            const float high = static_cast<float>(VLoadBe16(entries + 2 * (k + 1)));
            value = low + (high - low) * (p - static_cast<float>(k));
        }
        table[i] = value / 65535.0f;
    }
    return true;
}

float Power(float u, float g) {
    // A base of zero or less yields 0, because a negative base with a fractional exponent would
    // give NaN.
    return u > 0.0f ? std::pow(u, g) : 0.0f;
}

// ParametricValue evaluates the ICC parametric curve of function |type| with parameters g, a, b, c, d, e, f.
float ParametricValue(int type, const float q[7], float x) {
    const float g = q[0], a = q[1], b = q[2], c = q[3], d = q[4], e = q[5], f = q[6];
    switch (type) {
    case 0:
        return Power(x, g);
    case 1:
        // The test for a = 0 comes first and so guards the division. Types 1 and 2 switch segments
        // at -b / a, while types 3 and 4 carry their own threshold d.
        return a != 0.0f && x >= -b / a ? Power(a * x + b, g) : 0.0f;
    case 2:
        return a != 0.0f && x >= -b / a ? Power(a * x + b, g) + c : c;
    case 3:
        return x >= d ? Power(a * x + b, g) : c * x;
    default:
        return x >= d ? Power(a * x + b, g) + e : c * x + f;
    }
}

bool ReadParametricCurve(const uint8_t *tag, uint32_t size, float table[256]) {
    // Each minimum is 12 header bytes plus 4 per parameter: type 3 has 5 parameters and needs 32
    // bytes. The two arrays must stay in step.
    static const uint32_t kMinSize[5] = {16, 24, 28, 32, 40};
    static const int kParameters[5] = {1, 3, 4, 5, 7};
    const int type = VLoadBe16(tag + 8);
    if (type > 4 || size < kMinSize[type])
        return false;
    float q[7] = {0, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < kParameters[type]; ++i) {
        q[i] = ReadS15Fixed16(tag + 12 + 4 * i);
        if (!(std::fabs(q[i]) < kMaxParameter))
            return false;
    }
    if (!IsGammaAccepted(q[0]))
        return false;
    for (int i = 0; i < kVIccTableSize; ++i) {
        float v = ParametricValue(type, q, static_cast<float>(i) / 255.0f);
        // NaN would pass through both comparisons of the clamp below, so results that are not
        // finite are replaced first. Every table entry ends up between 0 and 1.
        if (!std::isfinite(v))
            v = 0.0f;
        table[i] = v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
    }
    return true;
}

// LooksLikeSrgb is the skip test: a matrix near the identity and curves near sRGB's at code 128.
bool LooksLikeSrgb(const float matrix[9], const float *red, const float *green, const float *blue) {
    if (!VIccIsNearIdentity(matrix, kIdentityTolerance))
        return false;
    const float *tables[3] = {red, green, blue};
    for (const float *table : tables) {
        // A pure 2.2 gamma gives about 0.2195 at code 128, 0.004 from sRGB, and counts as a match;
        // gamma 1.8 gives about 0.289 and does not. Written as a negated <=, the test also turns
        // down NaN.
        if (!(std::fabs(table[128] - kSrgbMidLinear) <= kMidTolerance))
            return false;
    }
    return true;
}

// Chromaticity gives the XYZ of chromaticity (x, y) at Y = 1.
void Chromaticity(float x, float y, float out[3]) {
    out[0] = x / y;
    out[1] = 1.0f;
    out[2] = (1.0f - x - y) / y;
}

bool IsUsable(float v) {
    return std::isfinite(v) && std::fabs(v) < kMaxParameter;
}

// BuildEncodeTable fills entry i with the sRGB byte of the linear value (i / 4096)^2.
void BuildEncodeTable(uint8_t *table) {
    for (int i = 0; i < kVIccEncodeTableSize; ++i) {
        // Spacing the entries by square root puts more of them in the dark range, where the sRGB
        // encoding is steepest. The 4096 must match the scale in EncodeThroughTable.
        const float root = static_cast<float>(i) / 4096.0f;
        table[i] = VSrgbEncodeByte(root * root);
    }
}

uint8_t EncodeThroughTable(float l, const uint8_t *table) {
    // The negated comparison sends NaN to 0 together with negative values, before any conversion
    // to an integer.
    if (!(l > 0.0f))
        return 0;
    if (l >= 1.0f)
        return 255;
    // The straight segment is computed directly, so the table serves just the values above the
    // knee.
    if (l <= kSrgbLinearKnee)
        return static_cast<uint8_t>(static_cast<int>(l * kSrgbLinearSlope255 + 0.5f));
    // Rounds to the nearest entry: linear 0.25 has root 0.5 and uses entry 2048. The clamp keeps
    // the index within the table.
    int index = static_cast<int>(std::sqrt(l) * 4096.0f + 0.5f);
    index = index < 0 ? 0 : (index > kVIccEncodeTableSize - 1 ? kVIccEncodeTableSize - 1 : index);
    return table[index];
}

} // namespace

float VSrgbToLinear(float value) {
    // For 8-bit codes the straight segment covers 0 to 10, since 10/255 is 0.0392 and 11/255 is
    // already 0.0431.
    if (value <= 0.04045f)
        return value / 12.92f;
    return std::pow((value + 0.055f) / 1.055f, 2.4f);
}

uint8_t VSrgbEncodeByte(float linear) {
    if (!(linear > 0.0f))
        return 0;
    if (linear >= 1.0f)
        return 255;
    const float encoded =
        linear <= kSrgbLinearKnee ? 12.92f * linear : 1.055f * std::pow(linear, 1.0f / 2.4f) - 0.055f;
    // Adding 0.5 before truncation rounds to nearest: linear 0.5 encodes to about 0.7354, or
    // 187.52 of 255, and gives 188.
    const int byte = static_cast<int>(encoded * 255.0f + 0.5f);
    return static_cast<uint8_t>(byte < 0 ? 0 : (byte > 255 ? 255 : byte));
}

bool VIccReadHeader(const uint8_t *profile, int length, VIccHeader *header) {
    if (profile == nullptr || length < kIccTagTable || int64_t{length} > kVImageMaxInputBytes)
        return false;
    if (VLoadBe32(profile + 36) != kSignatureAcsp)
        return false;
    const uint32_t declared = VLoadBe32(profile);
    const uint32_t tags = VLoadBe32(profile + kIccHeaderSize);
    if (declared < uint32_t{kIccTagTable} || int64_t{declared} > kVImageMaxInputBytes || tags > kVIccMaxTags)
        return false;
    // The declared size must cover the tag table, for example 132 + 12 x 9 = 240 bytes for 9 tags.
    // It is not compared with |length| here; VIccApplyProfile checks the table against the real
    // length.
    if (uint64_t{declared} < kIccTagTable + uint64_t{kIccTagEntrySize} * tags)
        return false;
    // |header| may be null when the caller wants just the verdict.
    if (header != nullptr)
        *header = VIccHeader{declared, VLoadBe32(profile + 16), tags};
    return true;
}

bool VIccReadXyz(const uint8_t *profile, int length, uint32_t offset, uint32_t size, float xyz[3]) {
    // The 20 bytes are the type, 4 further bytes and three 4-byte numbers starting at byte 8.
    if (profile == nullptr || !TagInside(length, offset, size, 20))
        return false;
    const uint8_t *tag = profile + offset;
    if (VLoadBe32(tag) != kTypeXyz)
        return false;
    for (int i = 0; i < 3; ++i)
        xyz[i] = ReadS15Fixed16(tag + 8 + 4 * i);
    return true;
}

bool VIccReadCurve(const uint8_t *profile, int length, uint32_t offset, uint32_t size, float table[256]) {
    // Twelve bytes cover the type and the count or function number that both readers fetch first.
    // On failure |table| is left unwritten, and VIccApplyProfile then fills in a substitute.
    if (profile == nullptr || !TagInside(length, offset, size, 12))
        return false;
    const uint8_t *tag = profile + offset;
    const uint32_t type = VLoadBe32(tag);
    if (type == kTypeCurv)
        return ReadSampledCurve(tag, size, table);
    if (type == kTypePara)
        return ReadParametricCurve(tag, size, table);
    return false;
}

bool VIccIsNearIdentity(const float matrix[9], float tolerance) {
    for (int i = 0; i < 9; ++i) {
        // Indices 0, 4 and 8 are the diagonal.
        const float identity = i % 4 == 0 ? 1.0f : 0.0f;
        if (!(std::fabs(matrix[i] - identity) <= tolerance))
            return false;
    }
    return true;
}

// Gathers the colorants and curves, builds the matrix and converts in place. A false result means
// the pixels are unchanged, either because the profile cannot be used or because it is close
// enough to sRGB.
bool VIccApplyProfile(const uint8_t *profile, int length, uint8_t *pixels, int count) {
    if (profile == nullptr || length < kIccTagTable || pixels == nullptr || count <= 0)
        return false;
    VIccHeader header;
    if (!VIccReadHeader(profile, length, &header) || header.colorSpace != kColorSpaceRgb)
        return false;
    if (int64_t{length} < kIccTagTable + int64_t{kIccTagEntrySize} * header.tagCount)
        return false;
    // A later entry of a tag overrides an earlier one, so only the last entry of each wanted tag is read.
    int64_t last[6] = {-1, -1, -1, -1, -1, -1};
    for (uint32_t i = 0; i < header.tagCount; ++i) {
        const uint32_t signature = VLoadBe32(profile + kIccTagTable + kIccTagEntrySize * i);
        for (int w = 0; w < 6; ++w) {
            if (signature == kWantedTags[w])
                last[w] = i;
        }
    }
    float columns[3][3];
    float tables[3][kVIccTableSize];
    bool curveRead[3] = {false, false, false};
    for (int w = 0; w < 6; ++w) {
        if (last[w] < 0) {
            // The three colorants are required, whereas a missing or unreadable curve is replaced
            // below.
            if (w < 3)
                return false;
            continue;
        }
        const uint8_t *entry = profile + kIccTagTable + kIccTagEntrySize * last[w];
        const uint32_t offset = VLoadBe32(entry + 4), size = VLoadBe32(entry + 8);
        if (w < 3 && !VIccReadXyz(profile, length, offset, size, columns[w]))
            return false;
        if (w >= 3)
            curveRead[w - 3] = VIccReadCurve(profile, length, offset, size, tables[w - 3]);
    }
    // Red must be settled first, because green and blue fall back on its table. A profile with a
    // readable red curve alone thus uses it for all three channels, and one with no readable curve
    // gets sRGB's.
    if (!curveRead[0])
        FillSrgbCurve(tables[0]);
    for (int c = 1; c < 3; ++c) {
        if (!curveRead[c])
            std::memcpy(tables[c], tables[0], sizeof(tables[0]));
    }
    // Turns the three XYZ triples into the columns of a row-major matrix, so that multiplying by
    // linear RGB sums the colorants.
    const float colorants[9] = {columns[0][0], columns[1][0], columns[2][0], columns[0][1], columns[1][1],
                                columns[2][1], columns[0][2], columns[1][2], columns[2][2]};
    float matrix[9];
    Multiply(kD50ToSrgb, colorants, matrix);
    if (LooksLikeSrgb(matrix, tables[0], tables[1], tables[2]))
        return false;
    VIccConvertPixels(matrix, tables[0], tables[1], tables[2], pixels, count);
    return true;
}

bool VIccApplyPrimaries(float whiteX, float whiteY, float redX, float redY, float greenX, float greenY, float blueX,
                        float blueY, float exponent, uint8_t *pixels, int count) {
    if (pixels == nullptr || count <= 0)
        return false;
    const float all[8] = {whiteX, whiteY, redX, redY, greenX, greenY, blueX, blueY};
    for (float v : all) {
        if (!IsUsable(v))
            return false;
    }
    if (whiteY <= kMinChromaticityY || redY <= kMinChromaticityY || greenY <= kMinChromaticityY ||
        blueY <= kMinChromaticityY)
        return false;
    float r[3], g[3], b[3], white[3];
    Chromaticity(redX, redY, r);
    Chromaticity(greenX, greenY, g);
    Chromaticity(blueX, blueY, b);
    Chromaticity(whiteX, whiteY, white);
    const float primaries[9] = {r[0], g[0], b[0], r[1], g[1], b[1], r[2], g[2], b[2]};
    float inverse[9];
    // Primaries that lie on one line in the chromaticity plane have no inverse and are refused
    // here.
    if (!Invert(primaries, inverse))
        return false;
    float s[3];
    // Solves for the strength of each primary such that linear RGB (1, 1, 1) yields exactly the
    // given white. The loop below scales each column by its strength.
    Apply(inverse, white, s);
    float rgbToXyz[9];
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col)
            rgbToXyz[row * 3 + col] = primaries[row * 3 + col] * s[col];
    }
    // Bradford adaptation from the given white to D65.
    float coneWhite[3], coneD65[3];
    Apply(kBradford, white, coneWhite);
    Apply(kBradford, kD65White, coneD65);
    float scaled[9];
    for (int row = 0; row < 3; ++row) {
        // The cone response is a divisor in the next step, so values near zero, and NaN, end the
        // conversion here.
        if (!(std::fabs(coneWhite[row]) >= kMinConeResponse))
            return false;
        // Scaling row by row applies the white ratio in cone space. When the given white equals
        // D65 the ratios are 1 and the adaptation is practically the identity.
        const float ratio = coneD65[row] / coneWhite[row];
        for (int col = 0; col < 3; ++col)
            scaled[row * 3 + col] = ratio * kBradford[row * 3 + col];
    }
    float adapt[9], matrix[9];
    // The factors apply from right to left: source RGB to XYZ, adaptation to D65, then XYZ to
    // linear sRGB. Matrix products do not commute, so this order must stay.
    Multiply(kBradfordInverse, scaled, adapt);
    Multiply(adapt, rgbToXyz, matrix);
    Multiply(kD65ToSrgb, matrix, matrix);
    float table[kVIccTableSize];
    if (exponent > kMinGamma && exponent <= kMaxGamma)
        FillPowerCurve(table, exponent);
    else
        FillSrgbCurve(table);
    // The same skip test as for profiles, needed just once because the three channels share one
    // table. The false result again leaves the pixels unchanged.
    if (VIccIsNearIdentity(matrix, kIdentityTolerance) && std::fabs(table[128] - kSrgbMidLinear) < kMidTolerance)
        return false;
    VIccConvertPixels(matrix, table, table, table, pixels, count);
    return true;
}

bool VIccApplyPreset(const VIccPrimaries &p, uint8_t *pixels, int count) {
    return VIccApplyPrimaries(p.whiteX, p.whiteY, p.redX, p.redY, p.greenX, p.greenY, p.blueX, p.blueY, p.exponent,
                              pixels, count);
}

bool VIccApplyDisplayP3(uint8_t *pixels, int count) {
    return VIccApplyPreset(kVIccDisplayP3, pixels, count);
}

void VIccConvertPixels(const float m[9], const float *red, const float *green, const float *blue, uint8_t *pixels,
                       int count) {
    if (m == nullptr || red == nullptr || green == nullptr || blue == nullptr || pixels == nullptr || count <= 0)
        return;
    // Filling the table costs one full encoding per entry, which pays off only when enough pixels
    // share it. Smaller runs encode each value directly.
    const bool useTable = count >= kVIccEncodeTableMinPixels;
    uint8_t encode[kVIccEncodeTableSize];
    if (useTable)
        BuildEncodeTable(encode);
    for (int i = 0; i < count; ++i) {
        // Pixels are 4 bytes apart, and the 64-bit offset avoids int overflow from 2^29 pixels on.
        // The fourth byte is neither read nor written.
        uint8_t *p = pixels + int64_t{4} * i;
        // All three channels are looked up before the first is overwritten, since each output
        // depends on every input.
        const float r = red[p[0]], g = green[p[1]], b = blue[p[2]];
        const float out[3] = {m[0] * r + m[1] * g + m[2] * b, m[3] * r + m[4] * g + m[5] * b,
                              m[6] * r + m[7] * g + m[8] * b};
        for (int c = 0; c < 3; ++c)
            p[c] = useTable ? EncodeThroughTable(out[c], encode) : VSrgbEncodeByte(out[c]);
    }
}
