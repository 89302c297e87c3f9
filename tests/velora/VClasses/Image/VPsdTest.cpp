// The composite reader of layered documents on crafted files: header rules, each colour mode with and without
// alpha, raw and PackBits rows, 16-bit high bytes, PSB's wider fields, rows expanding to the wrong length,
// refused modes, the pixel bound and every prefix of a valid file.
#include <gtest/gtest.h>

#include <vector>

#include "velora/VClasses/Image/VPsd.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Appends the low |bytes| bytes of v, most significant first; higher bits are dropped without a
// check. PutBigEndian(out, 300, 2) appends 1 and 44.
void PutBigEndian(Bytes &out, uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Psd describes a document: header fields, colour-mode data, and the planes of the composite (channel by
// channel, rows of width x bytes-per-sample bytes).
struct Psd {
    int version = 1;
    int channels = 3;
    uint32_t width = 2;
    uint32_t height = 2;
    int depth = 8;
    int mode = 3;
    // Empty except for indexed documents, where it holds 256 reds, then 256 greens, then 256
    // blues.
    Bytes colorData;
    Bytes resources = {'8', 'B', 'I', 'M'};
    Bytes layers = {0, 0, 0, 0};
    std::vector<Bytes> planes; // one per channel, width x height samples (2 bytes each at depth 16)

    // Produces 26 bytes: signature at 0, version at 4, six reserved zeros at 6, channels at 12,
    // height at 14, width at 18, depth at 22, mode at 24. Height precedes width. HeaderRules
    // patches these offsets by number, so a change of order here must be carried over there.
    Bytes Header() const {
        Bytes out = {'8', 'B', 'P', 'S'};
        PutBigEndian(out, static_cast<uint64_t>(version), 2);
        out.insert(out.end(), 6, 0);
        PutBigEndian(out, static_cast<uint64_t>(channels), 2);
        PutBigEndian(out, height, 4);
        PutBigEndian(out, width, 4);
        PutBigEndian(out, static_cast<uint64_t>(depth), 2);
        PutBigEndian(out, static_cast<uint64_t>(mode), 2);
        return out;
    }

    // Writes the header, then three blocks, each behind its own byte length. Only the layer length
    // widens to 8 bytes in version 2. The result ends where the compression field starts, so its
    // size serves as that field's offset in RefusedModesAndBounds.
    Bytes Sections() const {
        Bytes out = Header();
        PutBigEndian(out, colorData.size(), 4);
        out.insert(out.end(), colorData.begin(), colorData.end());
        PutBigEndian(out, resources.size(), 4);
        out.insert(out.end(), resources.begin(), resources.end());
        PutBigEndian(out, layers.size(), version == 2 ? 8 : 4);
        out.insert(out.end(), layers.begin(), layers.end());
        return out;
    }

    // Compression 0, then the planes back to back. Their sizes are not compared with width, height
    // or channels, so a test can build a file whose header promises more than it holds.
    Bytes Raw() const {
        Bytes out = Sections();
        PutBigEndian(out, 0, 2);
        for (const Bytes &p : planes)
            out.insert(out.end(), p.begin(), p.end());
        return out;
    }

    // PackBits writes each row as literal packets of at most 128 bytes, or as given by |rowOverride| for
    // channel 0 row 0 when it is not empty.
    Bytes PackBits(const Bytes &rowOverride = {}) const {
        Bytes out = Sections();
        PutBigEndian(out, 1, 2);
        // Whole bytes per sample only: depth 8 gives width, depth 16 twice that, and a depth below
        // 8 would give 0.
        const size_t rowBytes = width * (depth / 8);
        std::vector<Bytes> rows;
        for (const Bytes &p : planes) {
            for (uint32_t y = 0; y < height; ++y) {
                Bytes packed;
                for (size_t at = 0; at < rowBytes; at += 128) {
                    const size_t n = rowBytes - at < 128 ? rowBytes - at : 128;
                    // A literal packet's count byte is its length less one, so 128 bytes give 127.
                    // A row of 260 bytes becomes packets of 128, 128 and 4 with count bytes 127,
                    // 127 and 3.
                    packed.push_back(static_cast<uint8_t>(n - 1));
                    packed.insert(packed.end(), p.begin() + y * rowBytes + at, p.begin() + y * rowBytes + at + n);
                }
                // |rows| is empty only before the first push, which limits the override to channel
                // 0, row 0.
                rows.push_back(rows.empty() && !rowOverride.empty() ? rowOverride : packed);
            }
        }
        // The lengths of all rows of all channels come before any packed data, hence two separate
        // loops over |rows|.
        for (const Bytes &r : rows)
            PutBigEndian(out, r.size(), version == 2 ? 4 : 2);
        for (const Bytes &r : rows)
            out.insert(out.end(), r.begin(), r.end());
        return out;
    }
};

// An empty result means the decoder refused the file; the tests rely on that to tell refusal from
// success.
Bytes DecodePsd(const Bytes &file, int *width = nullptr, int *height = nullptr) {
    int w = -1, h = -1;
    VBuffer out;
    if (!VDecodePsd(file.data(), static_cast<int>(file.size()), &w, &h, &out))
        return {};
    // The comma puts both assignments under the one condition, so a caller that passes width must
    // pass height as well.
    if (width != nullptr)
        *width = w, *height = h;
    return Bytes(out.Data(), out.Data() + out.GetSize());
}

// Sample i (from 0) of channel c is 10 * c + i + 1, so pixel 0 of a three-channel image is 1, 11,
// 21 and a swapped channel or pixel shows up at once. The mode stays 3 until the caller changes
// it.
Psd Rgb(int channels) {
    Psd p;
    p.channels = channels;
    for (int c = 0; c < channels; ++c)
        p.planes.push_back({uint8_t(10 * c + 1), uint8_t(10 * c + 2), uint8_t(10 * c + 3), uint8_t(10 * c + 4)});
    return p;
}

} // namespace

TEST(VPsd, HeaderRules) {
    const Bytes good = Rgb(3).Header();
    // Six bytes cover the signature and the version; five cut the version in half.
    EXPECT_TRUE(VIsPsd(good.data(), 6));
    EXPECT_FALSE(VIsPsd(good.data(), 5));
    VPsdHeader h{};
    ASSERT_TRUE(VPsdReadHeader(good.data(), static_cast<int>(good.size()), &h));
    EXPECT_EQ(h.version, 1);
    EXPECT_EQ(h.channels, 3);
    EXPECT_EQ(h.width, 2u);
    EXPECT_EQ(h.colorMode, 3);
    struct Case {
        const char *name;
        size_t at;
        Bytes value;
    };
    // Each value overwrites bytes of a good header in place, so just one field is wrong per case.
    // 30,001 is 0x7531, one above the limit for version 1.
    const std::vector<Case> refused = {
        {"signature", 0, {'8', 'B', 'P', 'X'}}, {"version 3", 4, {0, 3}},     {"reserved", 9, {1}},
        {"0 channels", 12, {0, 0}},            {"57 channels", 12, {0, 57}}, {"height 0", 14, {0, 0, 0, 0}},
        {"width 30,001", 18, {0, 0, 0x75, 0x31}}, {"depth 4", 22, {0, 4}},  {"mode 5", 24, {0, 5}},
        {"mode 6", 24, {0, 6}},                {"mode 10", 24, {0, 10}},
    };
    for (const Case &c : refused) {
        Bytes file = good;
        std::copy(c.value.begin(), c.value.end(), file.begin() + static_cast<long>(c.at));
        EXPECT_FALSE(VPsdReadHeader(file.data(), static_cast<int>(file.size()), nullptr)) << c.name;
    }
    // One byte short of the 26-byte header. A null result pointer is no reason for refusal, as the
    // PSB check below succeeds with one.
    EXPECT_FALSE(VPsdReadHeader(good.data(), 25, nullptr));
    // PSB allows sides up to 300,000.
    Psd big;
    big.version = 2, big.width = 300000, big.height = 300000;
    const Bytes psb = big.Header();
    EXPECT_TRUE(VPsdReadHeader(psb.data(), static_cast<int>(psb.size()), nullptr));
    big.width = 300001;
    const Bytes tooWide = big.Header();
    EXPECT_FALSE(VPsdReadHeader(tooWide.data(), static_cast<int>(tooWide.size()), nullptr));
}

TEST(VPsd, ColourModesRawAndPackBits) {
    struct Case {
        const char *name;
        Psd psd;
        Bytes expected;
    };
    Psd grey = Rgb(1);
    grey.mode = 1;
    Psd greyAlpha = Rgb(2);
    greyAlpha.mode = 8; // duotone reads like greyscale
    Psd indexed = Rgb(2);
    indexed.mode = 2;
    indexed.colorData.resize(768);
    // Palette entry i is (i + 100, i, 7), stored plane by plane, so sample 1 must come out as 101,
    // 1, 7.
    for (int i = 0; i < 256; ++i)
        indexed.colorData[i] = uint8_t(i + 100), indexed.colorData[256 + i] = uint8_t(i), indexed.colorData[512 + i] = 7;
    Psd cmyk = Rgb(4);
    cmyk.mode = 4;
    // Third pixel: K is 128 and C is 128, so R = (16384 + 127) / 255 = 64; M 64 gives 32 and Y 32
    // gives 16. The second pixel has full K but zero C, M and Y, which makes it black.
    cmyk.planes = {{255, 0, 128, 200}, {255, 0, 64, 100}, {255, 0, 32, 50}, {255, 255, 128, 77}};
    Psd cmykAlpha = cmyk;
    cmykAlpha.channels = 5;
    cmykAlpha.planes.push_back({9, 8, 7, 6});
    const std::vector<Case> cases = {
        {"grey", grey, {1, 1, 1, 255, 2, 2, 2, 255, 3, 3, 3, 255, 4, 4, 4, 255}},
        {"duotone + alpha", greyAlpha, {1, 1, 1, 11, 2, 2, 2, 12, 3, 3, 3, 13, 4, 4, 4, 14}},
        // The second channel of an indexed file is expanded but not used.
        {"indexed", indexed, {101, 1, 7, 255, 102, 2, 7, 255, 103, 3, 7, 255, 104, 4, 7, 255}},
        {"rgb", Rgb(3), {1, 11, 21, 255, 2, 12, 22, 255, 3, 13, 23, 255, 4, 14, 24, 255}},
        {"rgba", Rgb(4), {1, 11, 21, 31, 2, 12, 22, 32, 3, 13, 23, 33, 4, 14, 24, 34}},
        // A fifth channel is skipped.
        {"rgb + 2 extra", Rgb(5), {1, 11, 21, 31, 2, 12, 22, 32, 3, 13, 23, 33, 4, 14, 24, 34}},
        // R = (K x C + 127) / 255 on the stored (inverted) values.
        {"cmyk", cmyk,
         {255, 255, 255, 255, 0, 0, 0, 255, 64, 32, 16, 255, (77 * 200 + 127) / 255, (77 * 100 + 127) / 255,
          (77 * 50 + 127) / 255, 255}},
        {"cmyk + alpha", cmykAlpha,
         {255, 255, 255, 9, 0, 0, 0, 8, 64, 32, 16, 7, (77 * 200 + 127) / 255, (77 * 100 + 127) / 255,
          (77 * 50 + 127) / 255, 6}},
    };
    // Every case runs through four encodings, raw and PackBits in both versions, against the same
    // expected pixels.
    for (const Case &c : cases) {
        int w = 0, h = 0;
        EXPECT_EQ(DecodePsd(c.psd.Raw(), &w, &h), c.expected) << c.name << " raw";
        EXPECT_EQ(w, 2);
        EXPECT_EQ(h, 2);
        EXPECT_EQ(DecodePsd(c.psd.PackBits()), c.expected) << c.name << " PackBits";
        Psd psb = c.psd;
        psb.version = 2;
        // The length 12 is written in eight bytes, the first four of them zero. Reading only four
        // would give length 0 and put all later fields out of place.
        psb.layers = Bytes(12, 0);
        EXPECT_EQ(DecodePsd(psb.Raw()), c.expected) << c.name << " PSB raw";
        EXPECT_EQ(DecodePsd(psb.PackBits()), c.expected) << c.name << " PSB PackBits";
    }
}

TEST(VPsd, SixteenBitSamplesKeepTheirHighByte) {
    Psd p;
    p.depth = 16, p.width = 130, p.height = 1; // rows of 260 bytes: three literal packets each
    // High bytes rise with x while low bytes fall, so taking the wrong half of a sample changes
    // the pixels.
    for (int c = 0; c < 3; ++c) {
        Bytes plane;
        for (uint32_t x = 0; x < p.width; ++x)
            plane.insert(plane.end(), {uint8_t(x + c), uint8_t(0xFF - x)});
        p.planes.push_back(plane);
    }
    const Bytes expected = [&] {
        Bytes out;
        for (uint32_t x = 0; x < p.width; ++x)
            out.insert(out.end(), {uint8_t(x), uint8_t(x + 1), uint8_t(x + 2), 255});
        return out;
    }();
    EXPECT_EQ(DecodePsd(p.Raw()), expected);
    EXPECT_EQ(DecodePsd(p.PackBits()), expected);
}

TEST(VPsd, PackBitsRowsMustExpandToExactlyOneRow) {
    const Psd p = Rgb(3);
    struct Case {
        const char *name;
        Bytes row; // channel 0, row 0 (2 bytes wide)
        bool decodes;
    };
    // A count byte n above 0x80 repeats the next byte 257 - n times: 0xFF gives 2 copies, exactly
    // a row, and 0xFE gives 3. Below 0x80, n + 1 literal bytes follow, so 0x02 brings 3 and 0x00
    // just 1.
    const std::vector<Case> cases = {
        {"run of 2", {0xFF, 5}, true},
        {"no-op then literal", {0x80, 1, 5, 6}, true},
        {"bytes after a full row are not read", {0xFF, 5, 0x00, 9}, true},
        {"run one too long", {0xFE, 5}, false},
        {"literal one too long", {0x02, 1, 2, 3}, false},
        {"one byte short", {0x00, 5}, false},
        {"literal cut short", {0x01, 5}, false},
        {"run without its byte", {0xFF}, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(!DecodePsd(p.PackBits(c.row)).empty(), c.decodes) << c.name;
    // The first red sample is 5 from the run, where the unmodified plane has 1.
    EXPECT_EQ(DecodePsd(p.PackBits({0xFF, 5})).front(), 5);
}

TEST(VPsd, RefusedModesAndBounds) {
    auto mode = [](int m, int channels) {
        Psd p = Rgb(channels);
        p.mode = m;
        return p.Raw();
    };
    Psd shortPalette = Rgb(1);
    shortPalette.mode = 2;
    // One byte less than the 768 a full palette takes.
    shortPalette.colorData.resize(767);
    Psd depth32 = Rgb(3);
    depth32.depth = 32;
    Psd depth1 = Rgb(1);
    depth1.depth = 1, depth1.mode = 0;
    Psd badCompression = Rgb(3);
    Bytes compression2 = badCompression.Raw();
    // Sets the low byte of the two-byte compression field that follows the sections.
    compression2[badCompression.Sections().size() + 1] = 2;
    // 8,193 x 8,192 is above 2^26 pixels although both sides are within 30,000.
    Psd huge = Rgb(3);
    // 8,193 x 8,192 is 67,117,056 pixels against a bound of 67,108,864. The planes are dropped to
    // keep the file small.
    huge.width = 8193, huge.height = 8192, huge.planes.clear();
    Psd layerPastEnd = Rgb(3);
    Bytes layerLength = layerPastEnd.Raw();
    // The sections end with a 4-byte layer length and 4 layer bytes, so this index is the length's
    // lowest byte. It turns 4 into 255, more than the file has left.
    layerLength[layerPastEnd.Sections().size() - 1 - 4] = 0xFF;
    const std::vector<std::pair<const char *, Bytes>> refused = {
        {"Lab", mode(9, 3)},          {"bitmap", depth1.Raw()},         {"multichannel", mode(7, 3)},
        {"RGB with 2 channels", mode(3, 2)}, {"CMYK with 3 channels", mode(4, 3)}, {"palette of 767", shortPalette.Raw()},
        {"depth 32", depth32.Raw()},  {"compression 2", compression2},  {"2^26 + 1 pixels", huge.Raw()},
        {"layer length past end", layerLength},
    };
    for (const auto &c : refused)
        EXPECT_TRUE(DecodePsd(c.second).empty()) << c.first;

    // Every prefix of a valid PackBits file (and of a raw one) is refused without reading past it.
    for (const Bytes &file : {Rgb(4).PackBits(), Rgb(4).Raw()}) {
        // The whole file must decode first, so that each refusal below comes from the cut alone.
        ASSERT_FALSE(DecodePsd(file).empty());
        for (size_t n = 0; n < file.size(); ++n) {
            // Copying the prefix into its own vector leaves the cut-off bytes out of the buffer
            // passed to the decoder.
            const Bytes prefix(file.begin(), file.begin() + static_cast<long>(n));
            EXPECT_TRUE(DecodePsd(prefix).empty()) << n;
        }
    }
    int w = 0, h = 0;
    VBuffer out;
    EXPECT_FALSE(VDecodePsd(nullptr, 100, &w, &h, &out));
    const Bytes file = Rgb(3).Raw();
    // This same file decodes in the colour mode test, so the null width pointer is what gets it
    // refused.
    EXPECT_FALSE(VDecodePsd(file.data(), static_cast<int>(file.size()), nullptr, &h, &out));
}
