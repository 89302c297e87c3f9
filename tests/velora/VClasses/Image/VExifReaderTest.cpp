// The EXIF reader and the raw-preview finder on crafted files: the three IFDs and ColorSpace in both byte
// orders, the entry-count bounds, the JPEG marker walk to the EXIF segment, and the preview search over IFD
// chains, SubIFDs, loops, ties and candidates that lie outside the file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TiffBuilder.h"
#include "velora/VClasses/Image/VExifReader.h"

using namespace tifftest;

namespace {

// ExifBody writes IFD0 (|ifd0Extra| filler entries plus the pointers) with an EXIF IFD holding |exifFields|
// and a GPS IFD of |gpsEntries| entries.
Bytes ExifBody(bool bigEndian, const std::vector<Field> &exifFields, int gpsEntries = 0, int ifd0Extra = 0) {
    Bytes out = Header(bigEndian);
    std::vector<Field> ifd0;
    for (int i = 0; i < ifd0Extra; ++i)
        ifd0.push_back({uint16_t(1000 + i), 3, {0}});
    if (!exifFields.empty())
        ifd0.push_back({34665, 4, {AppendIfd(out, exifFields, 0, bigEndian)}});
    if (gpsEntries > 0) {
        std::vector<Field> gps;
        for (int i = 0; i < gpsEntries; ++i)
            gps.push_back({uint16_t(i), 3, {1}});
        ifd0.push_back({34853, 4, {AppendIfd(out, gps, 0, bigEndian)}});
    }
    if (ifd0.empty())
        ifd0.push_back({271, 3, {0}});
    PutAt(out, 4, AppendIfd(out, ifd0, 0, bigEndian), 4, bigEndian);
    return out;
}

Bytes ExifSegment(uint8_t marker, const Bytes &payload) {
    const size_t length = payload.size() + 2;
    Bytes out = {0xFF, marker, uint8_t(length >> 8), uint8_t(length)};
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

Bytes ExifSegment(const Bytes &body) {
    Bytes payload = {'E', 'x', 'i', 'f', 0, 0};
    payload.insert(payload.end(), body.begin(), body.end());
    return ExifSegment(0xE1, payload);
}

// Jpeg joins SOI, the pieces and a short scan with EOI.
Bytes Jpeg(const std::vector<Bytes> &pieces) {
    Bytes out = {0xFF, 0xD8};
    for (const Bytes &p : pieces)
        out.insert(out.end(), p.begin(), p.end());
    const Bytes scan = {0xFF, 0xDA, 0x00, 0x02, 0x12, 0x34, 0xFF, 0xD9};
    out.insert(out.end(), scan.begin(), scan.end());
    return out;
}

// FakeJpeg is |size| bytes starting with FF D8, filled with |fill| so that equal sizes can be told apart.
Bytes FakeJpeg(size_t size, uint8_t fill) {
    Bytes out(size, fill);
    out[0] = 0xFF;
    out[1] = 0xD8;
    return out;
}

Bytes Found(const Bytes &file) {
    VBuffer out;
    if (!VFindRawPreviewJpeg(file.data(), int(file.size()), &out))
        return {};
    return Bytes(out.Data(), out.Data() + out.GetSize());
}

} // namespace

TEST(VExifReader, ReadsTheThreeIfdsAndTheColorSpace) {
    struct Case {
        const char *name;
        std::vector<Field> exif;
        int gps;
        int ifd0Extra;
        bool parses;
        uint32_t colorSpace;
        int exifCount;
    };
    std::vector<Field> wide(129, Field{42000, 3, {1}});
    wide[0] = {40961, 3, {2}};
    const std::vector<Case> cases = {
        {"SHORT 2", {{36864, 7, {'0', '2', '3', '2'}}, {40961, 3, {2}}}, 3, 0, true, 2, 2},
        {"LONG 1", {{40961, 4, {1}}}, 0, 0, true, 1, 1},
        {"uncalibrated", {{40961, 3, {65535}}}, 0, 0, true, 65535, 1},
        {"two values", {{40961, 3, {2, 2}}}, 0, 0, true, 0, 1},
        {"RATIONAL type", {{40961, 5, {2, 1}}}, 0, 0, true, 0, 1},
        {"no EXIF IFD", {}, 2, 0, true, 0, 0},
        {"129 EXIF entries are left out", wide, 0, 0, true, 0, 0},
        {"256 entries in IFD0", {{40961, 3, {2}}}, 0, 254, true, 2, 1},
        {"257 entries in IFD0", {{40961, 3, {2}}}, 64, 255, false, 0, 0},
    };
    for (bool bigEndian : {false, true}) {
        for (const Case &c : cases) {
            const Bytes body = ExifBody(bigEndian, c.exif, c.gps, c.ifd0Extra);
            VExifReader reader;
            EXPECT_EQ(reader.Parse(body.data(), uint32_t(body.size())), c.parses) << c.name;
            EXPECT_EQ(reader.Loaded(), c.parses) << c.name;
            EXPECT_EQ(reader.ColorSpace(), c.colorSpace) << c.name;
            EXPECT_EQ(reader.ExifCount(), c.exifCount) << c.name;
            EXPECT_EQ(reader.GpsCount(), c.parses ? c.gps : 0) << c.name;
            EXPECT_EQ(reader.BigEndian(), c.parses && bigEndian) << c.name;
        }
    }
    // A reader parses its own bytes again; a failed parse leaves it empty.
    const Bytes body = ExifBody(true, {{40961, 3, {2}}});
    VExifReader reader;
    ASSERT_TRUE(reader.Parse(body.data(), uint32_t(body.size())));
    ASSERT_TRUE(reader.Parse(reader.Data().Data(), uint32_t(reader.Data().GetSize())));
    EXPECT_EQ(reader.ColorSpace(), 2u);
    // A pointer past the end leaves the EXIF IFD empty without failing; truncations and bad headers fail.
    Bytes pointerPast = Header(false);
    PutAt(pointerPast, 4, AppendIfd(pointerPast, {{34665, 4, {5000}}}, 0, false), 4, false);
    EXPECT_TRUE(reader.Parse(pointerPast.data(), uint32_t(pointerPast.size())));
    EXPECT_EQ(reader.ExifCount(), 0);
    for (size_t cut : {size_t(0), size_t(7), size_t(8), body.size() - 5, body.size() - 1}) {
        EXPECT_FALSE(reader.Parse(body.data(), uint32_t(cut))) << cut;
        EXPECT_EQ(reader.Data().GetSize(), 0);
        EXPECT_EQ(reader.Ifd0Count(), 0);
    }
    EXPECT_FALSE(reader.Parse(nullptr, 100));
}

TEST(VExifReader, JpegWalkFindsTheFirstExifSegmentThatParses) {
    const Bytes adobe = ExifSegment(ExifBody(false, {{40961, 3, {2}}}));
    const Bytes srgb = ExifSegment(ExifBody(true, {{40961, 3, {1}}}));
    const Bytes xmp = ExifSegment(0xE1, Bytes{'h', 't', 't', 'p', ':', '/', '/', 'n', 's', 0, '<', 'x', '/', '>'});
    const Bytes brokenExif = ExifSegment(Bytes{'I', 'I', 42, 0, 99, 0, 0, 0});
    const Bytes app0 = ExifSegment(0xE0, Bytes{'J', 'F', 'I', 'F', 0, 1, 1});
    const Bytes fillAndRestart = {0xFF, 0xFF, 0xFF, 0xD0, 0x00, 0xFF, 0x01};
    Bytes pastEnd = ExifSegment(0xE2, Bytes(10, 0));
    pastEnd[3] = 200;
    struct Case {
        const char *name;
        Bytes file;
        bool found;
        uint32_t colorSpace;
    };
    Bytes afterScan = Jpeg({app0});
    afterScan.insert(afterScan.end() - 2, adobe.begin(), adobe.end());
    Bytes noSoi = Jpeg({adobe});
    noSoi[1] = 0xD9;
    const std::vector<Case> cases = {
        {"EXIF only", Jpeg({adobe}), true, 2},
        {"XMP APP1 before EXIF", Jpeg({app0, xmp, adobe}), true, 2},
        {"broken EXIF body, then a good one", Jpeg({brokenExif, srgb}), true, 1},
        {"first of two EXIF segments", Jpeg({srgb, adobe}), true, 1},
        {"fill bytes and markers without length", Jpeg({fillAndRestart, adobe}), true, 2},
        {"stray bytes between segments", Jpeg({app0, Bytes{0x12, 0x34}, adobe}), true, 2},
        {"EXIF after the start of scan", afterScan, false, 0},
        {"segment running past the end", Jpeg({pastEnd, adobe}), false, 0},
        {"segment length 1", Jpeg({Bytes{0xFF, 0xE3, 0x00, 0x01}, adobe}), false, 0},
        {"APP0 only", Jpeg({app0}), false, 0},
        {"no SOI", noSoi, false, 0},
        {"three bytes", Bytes{0xFF, 0xD8, 0xFF}, false, 0},
    };
    for (const Case &c : cases) {
        VExifReader reader;
        EXPECT_EQ(reader.ParseJpegApp1(c.file.data(), int(c.file.size())), c.found) << c.name;
        EXPECT_EQ(reader.ColorSpace(), c.colorSpace) << c.name;
    }
    // Every truncation of a good file answers without reading outside it (checked under the sanitizers).
    const Bytes good = Jpeg({app0, xmp, adobe});
    for (size_t cut = 0; cut < good.size(); ++cut) {
        VExifReader reader;
        reader.ParseJpegApp1(good.data(), int(cut));
    }
}

TEST(VRawPreview, TakesTheLargestJpegOfTheIfdTree) {
    for (bool be : {false, true}) {
        const Bytes thumb = FakeJpeg(40, 0x11), big = FakeJpeg(300, 0x22), mid = FakeJpeg(120, 0x33);
        // IFD0 holds a thumbnail pair, its SubIFDs array a JPEG strip of each compression and a plain strip.
        Bytes file = Header(be);
        const uint32_t t = AppendBlob(file, thumb), b = AppendBlob(file, big), m = AppendBlob(file, mid);
        const uint32_t plain = AppendBlob(file, Bytes(500, 0xFF));
        const uint32_t s1 = AppendIfd(file, {{259, 3, {7}}, {273, 4, {b}}, {279, 4, {uint32_t(big.size())}}}, 0, be);
        const uint32_t s2 = AppendIfd(file, {{259, 3, {6}}, {273, 3, {m}}, {279, 3, {uint32_t(mid.size())}}}, 0, be);
        const uint32_t s3 = AppendIfd(file, {{259, 3, {1}}, {273, 4, {plain}}, {279, 4, {500}}}, 0, be);
        PutAt(file, 4, AppendIfd(file, {{330, 4, {s2, s3, s1}}, {513, 4, {t}}, {514, 4, {40}}}, 0, be), 4, be);
        EXPECT_EQ(Found(file), big);

        // Candidates outside the file, without FF D8, or of one byte are passed over; so is a SubIFD array
        // that runs past the end.
        Bytes odd = Header(be);
        const uint32_t small = AppendBlob(odd, thumb);
        const uint32_t notJpeg = AppendBlob(odd, Bytes(200, 0x44));
        const uint32_t past = AppendIfd(odd, {{259, 3, {7}}, {273, 4, {small}}, {279, 4, {100000}}}, 0, be);
        const uint32_t bad = AppendIfd(odd, {{259, 3, {7}}, {273, 4, {notJpeg}}, {279, 4, {200}}}, 0, be);
        const uint32_t one = AppendIfd(odd, {{513, 4, {small}}, {514, 4, {1}}}, 0, be);
        const uint32_t chain = AppendIfd(odd, {{330, 4, {0x7FFFFFF0, 0x7FFFFFF4}}}, 0, be);
        const uint32_t ifd1 = AppendIfd(odd, {{330, 4, {past, bad, one, chain}}}, 0, be);
        PutAt(odd, 4, AppendIfd(odd, {{513, 4, {small}}, {514, 4, {40}}}, ifd1, be), 4, be);
        EXPECT_EQ(Found(odd), thumb);
        odd.resize(odd.size() - 4 * 17); // cut IFD0 short: nothing parses
        EXPECT_TRUE(Found(odd).empty());
    }
    // Two candidates of equal size: the first found (IFD0's pair before its strip, IFD0 before IFD1) wins.
    const Bytes first = FakeJpeg(64, 0x01), second = FakeJpeg(64, 0x02), third = FakeJpeg(64, 0x03);
    Bytes tie = Header(false);
    const uint32_t a = AppendBlob(tie, first), b = AppendBlob(tie, second), c = AppendBlob(tie, third);
    const uint32_t ifd1 = AppendIfd(tie, {{513, 4, {c}}, {514, 4, {64}}}, 0, false);
    PutAt(tie, 4,
          AppendIfd(tie, {{259, 3, {7}}, {273, 4, {b}}, {279, 4, {64}}, {513, 4, {a}}, {514, 4, {64}}}, ifd1, false),
          4, false);
    EXPECT_EQ(Found(tie), first);
    VBuffer untouched(Bytes{9}.data(), 1);
    EXPECT_FALSE(VFindRawPreviewJpeg(tie.data(), 7, &untouched));
    EXPECT_FALSE(VFindRawPreviewJpeg(nullptr, 100, &untouched));
    EXPECT_EQ(untouched.GetSize(), 1);
}

TEST(VRawPreview, LoopsAreReadOnceAndTheWalkStopsAt64Ifds) {
    // IFD0 -> IFD1 -> IFD0, and a SubIFD pointing back at IFD1: the JPEG in IFD1 is found.
    Bytes loop = Header(true);
    const Bytes jpeg = FakeJpeg(50, 0x55);
    const uint32_t j = AppendBlob(loop, jpeg);
    const uint32_t ifd1 = AppendIfd(loop, {{513, 4, {j}}, {514, 4, {50}}}, 0, true);
    const uint32_t ifd0 = AppendIfd(loop, {{330, 4, {ifd1}}}, ifd1, true);
    PutAt(loop, ifd1 + 2 + 24, ifd0, 4, true);
    PutAt(loop, 4, ifd0, 4, true);
    EXPECT_EQ(Found(loop), jpeg);

    // A chain of 70 IFDs whose JPEGs grow: only the first 64 IFDs are read.
    Bytes chain = Header(false);
    std::vector<uint32_t> jpegs;
    for (int i = 0; i < 70; ++i)
        jpegs.push_back(AppendBlob(chain, FakeJpeg(size_t(10 + i), uint8_t(i))));
    uint32_t next = 0;
    for (int i = 69; i >= 0; --i)
        next = AppendIfd(chain, {{513, 4, {jpegs[size_t(i)]}}, {514, 4, {uint32_t(10 + i)}}}, next, false);
    PutAt(chain, 4, next, 4, false);
    EXPECT_EQ(Found(chain), FakeJpeg(73, 63));
}
