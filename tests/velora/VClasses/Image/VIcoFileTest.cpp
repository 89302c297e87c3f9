// The icon and cursor reader on crafted files: directory rules with their codes and messages, entry records and
// payload kinds, PNG, whole-BMP and headerless bitmap entries, 32-bit alpha against the AND mask, the halved
// height, and the icon's pixel bound checked before the bitmap decoder allocates.
#include <gtest/gtest.h>

#include <vector>

#include "IcoBuilder.h"
#include "PngBuilder.h"
#include "velora/VClasses/Base/VVariantMap.h"
#include "velora/VClasses/Image/VIcoFile.h"
#include "velora/VClasses/Image/VImageLimits.h"

namespace {

using namespace icotest;

Bytes DecodeEntry(const Bytes &file, int index) {
    VIcoFile ico;
    if (!ico.Parse(file.data(), static_cast<int>(file.size())))
        return Bytes{0xEE};
    VBuffer out = ico.DecodeEntry(index);
    return Bytes(out.Data(), out.Data() + out.GetSize());
}

// The 2 x 2 colour rows of a 32-bit icon (bottom-up: bottom row first), alpha bytes as given.
Bytes Colour32(uint8_t a0, uint8_t a1, uint8_t a2, uint8_t a3) {
    return {1, 2, 3, a0, 4, 5, 6, a1, 7, 8, 9, a2, 10, 11, 12, a3};
}

} // namespace

TEST(VIco, ParseErrorsCarryTheirCodeAndMessage) {
    const Bytes good = Ico(1, {Bytes(8, 1)});
    auto patched = [](Bytes b, size_t at, uint32_t v, bool wide = false) {
        if (wide)
            Put32(b, at, v);
        else
            Put16(b, at, v);
        return b;
    };
    Bytes many = Ico(1, std::vector<Bytes>(257, Bytes()));
    struct Case {
        const char *name;
        Bytes file;
        int code;
        const char *message;
    };
    const std::vector<Case> cases = {
        {"5 bytes", Bytes(5, 0), 3, "ICO needs ≥ 6-byte header"},
        {"reserved 1", patched(good, 0, 1), 4, "not ICO/CUR (magic mismatch)"},
        {"type 3", patched(good, 2, 3), 4, "not ICO/CUR (magic mismatch)"},
        {"count 0", patched(good, 4, 0), 4, "not ICO/CUR (magic mismatch)"},
        {"257 images", many, 5, "ICO image count exceeds limit (256)"},
        {"directory past end", patched(good, 4, 2), 5, "ICO dir entries parse failed"},
        {"offset in directory", patched(good, 18, 21, true), 5, "ICO entry imageOffset overlaps directory"},
        {"data past end", patched(good, 14, 9, true), 5, "ICO entry image data out of range"},
    };
    for (const Case &c : cases) {
        VIcoFile ico;
        EXPECT_FALSE(ico.Parse(c.file.data(), static_cast<int>(c.file.size()))) << c.name;
        EXPECT_EQ(ico.ErrorCode(), c.code) << c.name;
        EXPECT_STREQ(ico.ErrorMessage().CStr(), c.message) << c.name;
        EXPECT_EQ(ico.ImageCount(), 0) << c.name;
        EXPECT_TRUE(ico.Serialize().IsNull()) << c.name;
        EXPECT_TRUE(ico.EntryBytes(0).IsNull()) << c.name;
    }
    // An entry of size 0 is never checked, whatever its offset; it cannot be decoded.
    Bytes sizeZero = patched(patched(good, 14, 0, true), 18, 1, true);
    VIcoFile ico;
    ASSERT_TRUE(ico.Parse(sizeZero.data(), static_cast<int>(sizeZero.size())));
    EXPECT_TRUE(ico.EntryBytes(0).IsNull());
    EXPECT_TRUE(ico.DecodeEntry(0).IsNull());
    // A failed parse empties an object that held a file.
    ASSERT_TRUE(ico.Parse(good.data(), static_cast<int>(good.size())));
    EXPECT_FALSE(ico.Parse(many.data(), static_cast<int>(many.size())));
    EXPECT_FALSE(ico.IsLoaded());
    EXPECT_TRUE(ico.EntryBytes(0).IsNull());
}

TEST(VIco, DirectoryRecordsAndPayloadKinds) {
    const Bytes png = pngtest::Png(pngtest::Ihdr(1, 1, 8, 6), {pngtest::Idat(pngtest::Rows({{9, 8, 7, 6}}))});
    Bytes v5 = Dib(1, 1, 32, {}, Bytes(4, 0), Bytes(4, 0));
    Put32(v5, 0, 124);
    v5.resize(200, 0);
    Bytes v5Short = v5;
    v5Short.resize(100); // a 124-byte header longer than the entry
    const std::vector<Bytes> payloads = {png, Dib(1, 1, 32, {}, Bytes(4, 0), Bytes(4, 0)), v5, v5Short,
                                         Bytes(7, 0x89)};
    const Bytes file = Ico(2, payloads, {{0, 0}, {16, 32}, {1, 1}, {1, 1}, {1, 1}});
    VIcoFile ico;
    ASSERT_TRUE(ico.Parse(file.data(), static_cast<int>(file.size())));
    EXPECT_STREQ(ico.Name(), "CUR");
    EXPECT_STREQ(ico.MimeType(), "image/x-win-bitmap");
    const uint8_t kinds[] = {kVIcoPayloadPng, kVIcoPayloadDib, kVIcoPayloadDib, kVIcoPayloadUnknown,
                             kVIcoPayloadUnknown};
    for (int i = 0; i < 5; ++i) {
        VIcoEntry e;
        ASSERT_TRUE(ico.EntryInfo(i, &e));
        EXPECT_EQ(e.payload, kinds[i]) << i;
        EXPECT_EQ(e.planes, 3); // the cursor's hotspot, not used
        EXPECT_EQ(e.bitCount, 32);
        const VBuffer bytes = ico.EntryBytes(i);
        EXPECT_EQ(Bytes(bytes.Data(), bytes.Data() + bytes.GetSize()), payloads[i]) << i;
    }
    VIcoEntry first;
    ASSERT_TRUE(ico.EntryInfo(0, &first));
    EXPECT_EQ(first.width, 256u);
    EXPECT_EQ(first.height, 256u);
    EXPECT_FALSE(ico.EntryInfo(5, &first));
    EXPECT_FALSE(ico.EntryInfo(-1, &first));
    EXPECT_FALSE(ico.EntryInfo(0, nullptr));
    EXPECT_TRUE(ico.EntryBytes(5).IsNull());

    // The PNG entry decodes through the PNG reader; the cursor decodes like an icon.
    EXPECT_EQ(DecodeEntry(file, 0), (Bytes{9, 8, 7, 6}));
    // Serialize hands back the file; Info carries type, count and file.
    const VBuffer back = ico.Serialize();
    EXPECT_EQ(Bytes(back.Data(), back.Data() + back.GetSize()), file);
    VVariantMap *info = ico.Info();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->Get(1).number, 2);
    EXPECT_EQ(info->Get(2).number, 5);
    info->Release();

    // VIcoReadDirectory reads at most the capacity and nothing from a short file.
    VIcoEntry records[2];
    EXPECT_EQ(VIcoReadDirectory(file.data(), static_cast<int>(file.size()), 5, records, 2), 2);
    EXPECT_EQ(VIcoReadDirectory(file.data(), 6 + 16 * 5 - 1, 5, records, 2), 0);
    uint16_t type = 0, count = 0;
    EXPECT_TRUE(VIcoReadHeader(file.data(), 6, &type, &count));
    EXPECT_EQ(type, 2);
    EXPECT_EQ(count, 5);
    VIcoFile plain;
    const Bytes icon = Ico(1, {png});
    ASSERT_TRUE(plain.Parse(icon.data(), static_cast<int>(icon.size())));
    EXPECT_STREQ(plain.Name(), "ICO");
    EXPECT_STREQ(plain.MimeType(), "image/vnd.microsoft.icon");
}

TEST(VIco, BitmapEntriesTakeTheirTransparency) {
    // Masks of a 2 x 2 icon, one 4-byte row each, bottom row first: bottom-left and top-right transparent.
    const Bytes mask = {0x80, 0, 0, 0, 0x40, 0, 0, 0};
    struct Case {
        const char *name;
        Bytes dib;
        Bytes expected; // top row first
    };
    const Bytes grey = {10, 10, 10, 0, 20, 20, 20, 0, 30, 30, 30, 0, 40, 40, 40, 0};
    const std::vector<Case> cases = {
        // 4-bit: indices 1 2 (bottom row) and 3 0 (top row).
        {"4-bit with mask", Dib(2, 2, 4, grey, {0x12, 0, 0, 0, 0x30, 0, 0, 0}, mask, 4),
         {40, 40, 40, 255, 10, 10, 10, 0, 20, 20, 20, 0, 30, 30, 30, 255}},
        // 32-bit whose alpha bytes are all zero: the mask decides.
        {"32-bit zero alpha", Dib(2, 2, 32, {}, Colour32(0, 0, 0, 0), mask),
         {9, 8, 7, 255, 12, 11, 10, 0, 3, 2, 1, 0, 6, 5, 4, 255}},
        // Any non-zero alpha byte: the alpha bytes decide and the mask is ignored.
        {"32-bit alpha", Dib(2, 2, 32, {}, Colour32(0, 50, 100, 255), mask),
         {9, 8, 7, 100, 12, 11, 10, 255, 3, 2, 1, 0, 6, 5, 4, 50}},
        // No room for the mask: the colours stand as decoded (opaque).
        {"mask missing", Dib(2, 2, 32, {}, Colour32(0, 0, 0, 0), {0x80, 0, 0, 0}),
         {9, 8, 7, 255, 12, 11, 10, 255, 3, 2, 1, 255, 6, 5, 4, 255}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(DecodeEntry(Ico(1, {c.dib}), 0), c.expected) << c.name;

    // A 32 x 32 icon stored with height 64 decodes as 32 x 32.
    const Bytes big = Dib(32, 32, 1, {0, 0, 0, 0, 255, 255, 255, 0}, Bytes(4 * 32, 0xFF), Bytes(4 * 32, 0));
    EXPECT_EQ(DecodeEntry(Ico(1, {big}), 0).size(), 32u * 32 * 4);

    // A whole BMP file as an entry decodes as that file (its height is not halved).
    Bytes bmp = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0};
    Bytes header = Dib(1, 1, 24, {}, {1, 2, 3, 0}, {});
    Put32(header, 8, 1);
    bmp.insert(bmp.end(), header.begin(), header.end());
    EXPECT_EQ(DecodeEntry(Ico(1, {bmp}), 0), (Bytes{3, 2, 1, 255}));
}

TEST(VIco, UnusableEntriesDecodeToNothing) {
    // A PNG that fails to parse is not tried as a bitmap.
    Bytes brokenPng = pngtest::Png(pngtest::Ihdr(1, 1, 8, 6), {pngtest::Idat(pngtest::Rows({{9, 8, 7, 6}}))});
    brokenPng[20] ^= 1;
    // A bitmap whose palette does not fit, one with a header size beyond the entry, and plain noise.
    const Bytes shortPalette = Dib(2, 2, 8, Bytes(16, 0), {}, {});
    Bytes headerPastEnd = Dib(1, 1, 32, {}, Bytes(4, 0), Bytes(4, 0));
    Put32(headerPastEnd, 0, 124);
    for (const Bytes &entry : {brokenPng, shortPalette, headerPastEnd, Bytes(64, 0x5A)})
        EXPECT_TRUE(DecodeEntry(Ico(1, {entry}), 0).empty());
}

TEST(VIco, IconPixelBoundComesBeforeTheBitmapDecoder) {
    // 8,193 x 8,192 (stored height 16,384) is above 2^26 pixels: refused although only one byte of colour
    // rows is present.
    Bytes huge = Dib(8193, 8192, 1, {0, 0, 0, 0, 255, 255, 255, 0}, {0xFF}, {});
    EXPECT_TRUE(DecodeEntry(Ico(1, {huge}), 0).empty());
    // Under a lowered bound: 4 x 4 decodes, 5 x 4 does not.
    VImageSetPixelLimitForTesting(16);
    const Bytes palette = {0, 0, 0, 0, 255, 255, 255, 0};
    EXPECT_EQ(DecodeEntry(Ico(1, {Dib(4, 4, 1, palette, Bytes(16, 0), Bytes(16, 0))}), 0).size(), 64u);
    EXPECT_TRUE(DecodeEntry(Ico(1, {Dib(5, 4, 1, palette, Bytes(16, 0), Bytes(16, 0))}), 0).empty());
    VImageSetPixelLimitForTesting(0);
}
