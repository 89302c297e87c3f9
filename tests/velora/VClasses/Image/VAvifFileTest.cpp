// The AVIF reader on the lossless files of tests/data/avif and on files assembled here from their items:
// grids, alpha items, premultiplied colour, the transformative properties and their fixed order, the "ispe"
// crop, the colour-property override, the summary and the file object, and damaged input.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "AvifBuilder.h"
#include "velora/VClasses/Base/VVariantMap.h"
#include "velora/VClasses/Image/Av1/VAv1DecodeInternal.h"
#include "velora/VClasses/Image/VAvifFile.h"
#include "velora/VClasses/Image/VImageDecode.h"
#include "velora/VClasses/Image/VImageLimits.h"

using namespace aviftest;

namespace {

Bytes ReadAvifFixture(const std::string &name) {
    std::ifstream in(std::string(VELORA_TEST_DATA_DIR) + "/avif/" + name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// AvifImage is a decoded picture; DecodeAvif answers an empty one (width 0) when the decode fails.
struct AvifImage {
    int width = 0, height = 0;
    Bytes rgba;

    const uint8_t *At(int x, int y) const { return &rgba[(static_cast<size_t>(y) * width + x) * 4]; }
    bool operator==(const AvifImage &o) const { return width == o.width && height == o.height && rgba == o.rgba; }
};

AvifImage DecodeAvif(const Bytes &file) {
    // An exactly sized copy, so that the sanitizer sees any read past the end.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[file.size()]);
    if (!file.empty())
        std::memcpy(exact.get(), file.data(), file.size());
    VBuffer pixels;
    AvifImage image;
    if (!VAvifDecode(exact.get(), static_cast<int64_t>(file.size()), &pixels, &image.width, &image.height))
        return AvifImage();
    EXPECT_EQ(pixels.GetSize(), image.width * image.height * 4);
    image.rgba.assign(pixels.Data(), pixels.Data() + pixels.GetSize());
    return image;
}

// Block cuts the w x h block at (x0, y0) out of |image|.
AvifImage Block(const AvifImage &image, int x0, int y0, int w, int h) {
    AvifImage out{w, h, {}};
    for (int y = 0; y < h; ++y)
        out.rgba.insert(out.rgba.end(), image.At(x0, y0 + y), image.At(x0, y0 + y) + w * 4);
    return out;
}

// Transposed and flipped forms written out pixel by pixel from their definitions.
AvifImage MirrorRows(const AvifImage &image) {
    AvifImage out = image;
    for (int y = 0; y < image.height; ++y)
        std::memcpy(&out.rgba[static_cast<size_t>(y) * image.width * 4], image.At(0, image.height - 1 - y),
                    static_cast<size_t>(image.width) * 4);
    return out;
}

AvifImage MirrorColumns(const AvifImage &image) {
    AvifImage out = image;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            std::memcpy(&out.rgba[(static_cast<size_t>(y) * image.width + x) * 4],
                        image.At(image.width - 1 - x, y), 4);
    return out;
}

AvifImage QuarterTurnAnticlockwise(const AvifImage &image) {
    AvifImage out{image.height, image.width, Bytes(image.rgba.size())};
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x)
            std::memcpy(&out.rgba[(static_cast<size_t>(y) * out.width + x) * 4],
                        image.At(image.width - 1 - y, x), 4);
    return out;
}

// Parts takes a fixture apart: its items' data and its properties' boxes, to assemble new files from.
struct Parts {
    Bytes file;
    std::unique_ptr<VAvifMeta> meta = std::make_unique<VAvifMeta>();

    explicit Parts(const std::string &name) : file(ReadAvifFixture(name)) {
        EXPECT_TRUE(VAvifParseMeta(file.data(), static_cast<int64_t>(file.size()), meta.get())) << name;
    }
    Bytes ItemData(uint32_t id) const {
        VBuffer scratch;
        const uint8_t *data = nullptr;
        int32_t length = 0;
        EXPECT_TRUE(VAvifItemData(file.data(), static_cast<int64_t>(file.size()), *meta,
                                  VAvifFindItem(*meta, id), &scratch, &data, &length));
        return Bytes(data, data + length);
    }
    // Property is the whole box of item |id|'s first property of |kind| (every header here is 8 bytes).
    Bytes Property(uint32_t id, uint32_t kind) const {
        const VAvifProperty *p = VAvifItemProperty(*meta, VAvifFindItem(*meta, id), kind);
        EXPECT_NE(p, nullptr) << "item " << id << " kind " << kind;
        return p == nullptr ? Bytes() : Bytes(p->payload - 8, p->payload + p->payloadLength);
    }
};

// Solid: the 8x8 file's colour item (R 100, G 50, B 200) and alpha item (128) as properties 1-3 and 4-7.
struct Solid {
    Parts parts{"solid-8x8.avif"};
    Bytes colour = parts.ItemData(1), alpha = parts.ItemData(2);
    std::vector<Bytes> properties{
        parts.Property(1, kVAvifPropertyIspe), parts.Property(1, kVAvifPropertyAv1C),
        parts.Property(1, kVAvifPropertyNclx), parts.Property(2, kVAvifPropertyIspe),
        parts.Property(2, kVAvifPropertyAv1C), parts.Property(2, kVAvifPropertyAuxC)};

    // WithAlpha: colour item 1 and alpha item 2 (with its auxl reference), plus |extra| properties (from 7
    // on) associated with the colour item in the order given.
    Bytes WithAlpha(const std::vector<Reference> &moreRefs, const Bytes &alphaData) const {
        std::vector<Reference> refs{{"auxl", 2, {1}}};
        refs.insert(refs.end(), moreRefs.begin(), moreRefs.end());
        return Assemble({{1, "av01", colour}, {2, "av01", alphaData}}, properties,
                        {{1, {1, 2, 3}}, {2, {4, 5, 6}}}, refs, 1);
    }
};

// Picture16: the 16x12 RGBA file's colour item with |extra| properties (numbered from 4) in |order|.
Bytes Picture16With(const std::vector<Bytes> &extra, const std::vector<uint16_t> &order) {
    static const Parts parts("rgba-16x12.avif");
    std::vector<Bytes> props{parts.Property(1, kVAvifPropertyIspe), parts.Property(1, kVAvifPropertyAv1C),
                             parts.Property(1, kVAvifPropertyNclx)};
    props.insert(props.end(), extra.begin(), extra.end());
    std::vector<uint16_t> indices{1, 2, 3};
    indices.insert(indices.end(), order.begin(), order.end());
    return Assemble({{1, "av01", parts.ItemData(1)}}, props, {{1, indices}}, {}, 1);
}

AvifImage Opaque(AvifImage image) {
    for (size_t i = 3; i < image.rgba.size(); i += 4)
        image.rgba[i] = 255;
    return image;
}

AvifImage Picture16() {
    return AvifImage{16, 12, ReadAvifFixture("rgba-16x12.avif.rgba")};
}

AvifImage GridPicture(int width, int height) {
    AvifImage out{width, height, {}};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            out.rgba.insert(out.rgba.end(), {static_cast<uint8_t>(2 * x), static_cast<uint8_t>(2 * y),
                                             static_cast<uint8_t>((x + y) / 2 + x / 64 * 40), 255});
    return out;
}

// GridFile: the 128x128 fixture's grid item with |payload| and its tiles listed by |inputs|; |cellIspe|, when
// not empty, takes the place of the tiles' own "ispe".
Bytes GridFile(const Bytes &payload, const std::vector<uint32_t> &inputs, const Bytes &cellIspe = {}) {
    static const Parts parts("grid-128x128.avif");
    std::vector<Bytes> props{parts.Property(1, kVAvifPropertyIspe),
                             cellIspe.empty() ? parts.Property(2, kVAvifPropertyIspe) : cellIspe,
                             parts.Property(2, kVAvifPropertyAv1C)};
    std::vector<Item> items{{1, "grid", payload}};
    for (uint32_t id = 2; id <= 5; ++id)
        items.push_back({id, "av01", parts.ItemData(id)});
    return Assemble(items, props, {{1, {1}}, {2, {2, 3}}, {3, {2, 3}}, {4, {2, 3}}, {5, {2, 3}}},
                    {{"dimg", 1, inputs}}, 1);
}

// MdatOffset is where the item data of |file| begins.
size_t MdatOffset(const Bytes &file) {
    auto meta = std::make_unique<VAvifMeta>();
    EXPECT_TRUE(VAvifParseMeta(file.data(), static_cast<int64_t>(file.size()), meta.get()));
    return meta->mdat == nullptr ? 0 : static_cast<size_t>(meta->mdat - file.data());
}

} // namespace

TEST(VAvifFileTest, LosslessFixturesDecodeExactly) {
    EXPECT_EQ(DecodeAvif(ReadAvifFixture("rgba-16x12.avif")), Picture16());
    const AvifImage solid = DecodeAvif(ReadAvifFixture("solid-8x8.avif"));
    ASSERT_EQ(solid.width, 8);
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(Bytes(solid.At(i % 8, i / 8), solid.At(i % 8, i / 8) + 4), Bytes({100, 50, 200, 128}));
    EXPECT_EQ(DecodeAvif(ReadAvifFixture("grid-128x128.avif")), GridPicture(128, 128));
}

TEST(VAvifFileTest, AssembledFilesFollowTheDecodeRules) {
    const Solid solid;
    const AvifImage colour =
        DecodeAvif(Assemble({{1, "av01", solid.colour}}, solid.properties, {{1, {1, 2, 3}}}, {}, 1));
    ASSERT_EQ(colour.width, 8);
    EXPECT_EQ(colour.At(0, 0)[0], 100);
    EXPECT_EQ(colour.At(0, 0)[3], 255);

    // Without pitm the first item is the image.
    EXPECT_EQ(DecodeAvif(Assemble({{1, "av01", solid.colour}, {2, "av01", solid.alpha}}, solid.properties,
                              {{1, {1, 2, 3}}, {2, {4, 5, 6}}}, {}, 0)),
              colour);

    // Premultiplied: (100 x 255 + 64) / 128 = 199, and 200 gives 255 at most.
    const AvifImage prem = DecodeAvif(solid.WithAlpha({{"prem", 1, {2}}}, solid.alpha));
    ASSERT_EQ(prem.width, 8);
    EXPECT_EQ(Bytes(prem.At(7, 7), prem.At(7, 7) + 4), Bytes({199, 100, 255, 128}));
    EXPECT_EQ(DecodeAvif(solid.WithAlpha({}, solid.alpha)).At(3, 3)[0], 100);

    // An alpha item that does not decode fails the image.
    EXPECT_EQ(DecodeAvif(solid.WithAlpha({}, Bytes(solid.alpha.begin(), solid.alpha.begin() + 12))).width, 0);

    // An alpha item smaller than the image: the rest stays opaque.
    static const Parts grid("grid-128x128.avif");
    const Bytes tile = grid.ItemData(2);
    std::vector<Bytes> props{grid.Property(2, kVAvifPropertyIspe), grid.Property(2, kVAvifPropertyAv1C),
                             solid.properties[3], solid.properties[4], solid.properties[5]};
    const AvifImage partly = DecodeAvif(Assemble({{1, "av01", tile}, {2, "av01", solid.alpha}}, props,
                                         {{1, {1, 2}}, {2, {3, 4, 5}}}, {{"auxl", 2, {1}}}, 1));
    ASSERT_EQ(partly.width, 64);
    EXPECT_EQ(partly.At(7, 7)[3], 128);
    EXPECT_EQ(partly.At(8, 0)[3], 255);
    EXPECT_EQ(partly.At(0, 8)[3], 255);
    EXPECT_EQ(Opaque(partly), Opaque(Block(GridPicture(128, 128), 0, 0, 64, 64)));
}

TEST(VAvifFileTest, GridsPlaceClipAndRefuseTheirTiles) {
    const AvifImage whole = GridPicture(128, 128);
    struct Case {
        const char *name;
        Bytes payload;
        std::vector<uint32_t> inputs;
        int width, height; // 0: the decode fails
        Bytes cellIspe;    // the cells' claimed size; empty: the tiles' own
    } cases[] = {
        {"2x2", GridPayload(2, 2, 128, 128), {2, 3, 4, 5}, 128, 128},
        {"clipped to 100x90", GridPayload(2, 2, 100, 90), {2, 3, 4, 5}, 100, 90},
        {"32-bit output size", GridPayload(2, 2, 70, 128, true), {2, 3, 4, 5}, 70, 128},
        {"extra ids ignored", GridPayload(2, 2, 128, 128), {2, 3, 4, 5, 2}, 128, 128},
        {"tiles outside the canvas skipped", GridPayload(2, 2, 60, 60), {2, 3, 4, 5}, 60, 60},
        {"list shorter than rows x columns", GridPayload(2, 2, 128, 128), {2, 3, 4}, 0, 0},
        {"missing tile item", GridPayload(2, 2, 128, 128), {2, 3, 4, 9}, 0, 0},
        {"zero width", GridPayload(2, 2, 0, 128), {2, 3, 4, 5}, 0, 0},
        {"version 1",
         [] {
             Bytes p = GridPayload(2, 2, 128, 128);
             p[0] = 1;
             return p;
         }(),
         {2, 3, 4, 5},
         0,
         0},
        {"cut header", Bytes(7, 0), {2, 3, 4, 5}, 0, 0},
        {"more pixels than the bound", GridPayload(2, 2, 16385, 16385, true), {2, 3, 4, 5}, 0, 0},
        {"sides whose product passes 2^63",
         GridPayload(2, 2, 0xFE860ECE, 0xC3FC3A00, true),
         {2, 3, 4, 5},
         0,
         0},
        // The cells' claimed size is bounded before it is multiplied: four cells of 2^64 pixels would wrap
        // the cover check's product into a small number.
        {"cells whose pixel product passes 2^63", GridPayload(2, 2, 128, 128), {2, 3, 4, 5}, 0, 0,
         Ispe(4294967231u, 4278190144u)},
        {"cells of 2^32 - 1 square pixels", GridPayload(2, 2, 128, 128), {2, 3, 4, 5}, 0, 0,
         Ispe(0xFFFFFFFFu, 0xFFFFFFFFu)},
        {"cells above the pixel bound", GridPayload(1, 1, 128, 128), {2}, 0, 0, Ispe(16385, 16385)},
        {"cells of their real size named again", GridPayload(2, 2, 128, 128), {2, 3, 4, 5}, 128, 128,
         Ispe(64, 64)},
    };
    for (const Case &c : cases) {
        const AvifImage image = DecodeAvif(GridFile(c.payload, c.inputs, c.cellIspe));
        EXPECT_EQ(image.width, c.width) << c.name;
        EXPECT_EQ(image.height, c.height) << c.name;
        if (c.width > 0) {
            EXPECT_EQ(image, Block(whole, 0, 0, c.width, c.height)) << c.name;
        }
    }

    // A grid above a lowered VAvifMaxPixels is refused, as are its summary's sizes.
    VAvifMaxPixels = 128 * 128 - 1;
    EXPECT_EQ(DecodeAvif(ReadAvifFixture("grid-128x128.avif")).width, 0);
    VAvifSummary summary;
    const Bytes file = ReadAvifFixture("grid-128x128.avif");
    EXPECT_FALSE(VAvifReadSummary(file.data(), static_cast<int64_t>(file.size()), &summary));
    VAvifMaxPixels = 0; // counts as 2^28
    EXPECT_EQ(DecodeAvif(file).width, 128);
    VAvifMaxPixels = kVImageMaxPixels;
}

// An item's "ispe" is the picture it yields: a frame larger than that beyond its padding to whole 8x8 blocks
// is refused from its header, before any tile of it is decoded. The work is read as the pixels of the frames
// the decoder accepted, never as time: cropping each cell after decoding it let a grid cost thousands of
// times its picture.
TEST(VAvifFileTest, ItemsCostNoMoreThanTheirIspe) {
    static const Parts grid("grid-128x128.avif");
    const AvifImage whole = GridPicture(128, 128);
    const auto tileWithIspe = [&](const Bytes &ispe) {
        return Assemble({{1, "av01", grid.ItemData(2)}}, {ispe, grid.Property(2, kVAvifPropertyAv1C)},
                        {{1, {1, 2}}}, {}, 1);
    };
    // Each 64x64 tile's top-left |side| x |side| block, side by side.
    const auto cellsOf = [&](int side) {
        AvifImage out{2 * side, 2 * side, {}};
        for (int y = 0; y < out.height; ++y)
            for (int x = 0; x < out.width; ++x) {
                const uint8_t *p = whole.At(x / side * 64 + x % side, y / side * 64 + y % side);
                out.rgba.insert(out.rgba.end(), p, p + 4);
            }
        return out;
    };
    constexpr int64_t kTile = 64 * 64;
    struct Case {
        const char *name;
        Bytes file;
        AvifImage expected; // width 0: refused
        int64_t decoded;    // pixels of the frames the decoder accepted
    } cases[] = {
        {"cells of their own size", GridFile(GridPayload(2, 2, 128, 128), {2, 3, 4, 5}), whole, 4 * kTile},
        {"cells of 57: the 64-pixel frames are their padding",
         GridFile(GridPayload(2, 2, 114, 114), {2, 3, 4, 5}, Ispe(57, 57)), cellsOf(57), 4 * kTile},
        {"cells of 56: the frames are a block wider",
         GridFile(GridPayload(2, 2, 112, 112), {2, 3, 4, 5}, Ispe(56, 56)), AvifImage(), 0},
        {"cells of 16 on 64-pixel frames", GridFile(GridPayload(2, 2, 32, 32), {2, 3, 4, 5}, Ispe(16, 16)),
         AvifImage(), 0},
        {"an item of 60 x 57 on its 64-pixel frame", tileWithIspe(Ispe(60, 57)), Block(whole, 0, 0, 60, 57),
         kTile},
        {"an item of 64 x 16 on its 64-pixel frame", tileWithIspe(Ispe(64, 16)), AvifImage(), 0},
        // 64 cells of 16 x 16, each item pointing at one 1024 x 1024 frame: 2^26 pixels for a 128 x 128
        // picture.
        {"the forged grid", ReadAvifFixture("grid-forged-cells.avif"), AvifImage(), 0},
    };
    for (const Case &c : cases) {
        const int64_t before = VAv1DecodedFramePixels();
        EXPECT_EQ(DecodeAvif(c.file), c.expected) << c.name;
        EXPECT_EQ(VAv1DecodedFramePixels() - before, c.decoded) << c.name;
    }
}

TEST(VAvifFileTest, TransformsRunInTheirFixedOrder) {
    const AvifImage picture = Opaque(Picture16());
    const AvifImage rotated = QuarterTurnAnticlockwise(picture);
    struct Case {
        const char *name;
        std::vector<Bytes> extra;
        std::vector<uint16_t> order;
        AvifImage expected;
    } cases[] = {
        {"clap centred", {Clap(8, 1, 6, 1, 0, 1, 0, 1)}, {4}, Block(picture, 4, 3, 8, 6)},
        {"clap moved by its offsets", {Clap(8, 1, 6, 1, -3, 1, 5, 2)}, {4}, Block(picture, 1, 6, 8, 6)},
        {"clap offsets clamped, 64-bit arithmetic",
         {Clap(8, 1, 6, 1, INT32_MAX, 1, INT32_MIN, 1)},
         {4},
         Block(picture, 8, 0, 8, 6)},
        {"clap with a u32 denominator",
         {Clap(8, 1, 6, 1, -1, 0xFFFFFFFF, 0, 1)},
         {4},
         Block(picture, 4, 3, 8, 6)},
        {"clap larger than the image ignored", {Clap(17, 1, 6, 1, 0, 1, 0, 1)}, {4}, picture},
        {"clap with a zero denominator ignored", {Clap(8, 1, 6, 1, 0, 0, 0, 1)}, {4}, picture},
        {"clap of the whole image", {Clap(32, 2, 12, 1, 0, 1, 0, 1)}, {4}, picture},
        {"irot 1", {Irot(1)}, {4}, rotated},
        {"irot 2", {Irot(2)}, {4}, QuarterTurnAnticlockwise(rotated)},
        {"irot 3", {Irot(3)}, {4}, QuarterTurnAnticlockwise(QuarterTurnAnticlockwise(rotated))},
        {"imir 0: rows swapped", {Imir(0)}, {4}, MirrorRows(picture)},
        {"imir 1: columns swapped", {Imir(1)}, {4}, MirrorColumns(picture)},
        {"mirror, rotation and aperture listed backwards",
         {Clap(8, 1, 6, 1, 0, 1, 0, 1), Irot(1), Imir(0)},
         {6, 5, 4},
         MirrorRows(QuarterTurnAnticlockwise(Block(picture, 4, 3, 8, 6)))},
    };
    for (const Case &c : cases)
        EXPECT_EQ(DecodeAvif(Picture16With(c.extra, c.order)), c.expected) << c.name;
}

TEST(VAvifFileTest, ItemSizeAndColourProperties) {
    const Solid solid;
    const auto colourWith = [&](const Bytes &ispe, const Bytes &nclx) {
        return Assemble({{1, "av01", solid.colour}}, {ispe, solid.properties[1], nclx}, {{1, {1, 2, 3}}}, {},
                        1);
    };
    const AvifImage full = DecodeAvif(colourWith(Ispe(8, 8), solid.properties[2]));
    ASSERT_EQ(full.width, 8);
    EXPECT_EQ(DecodeAvif(colourWith(Ispe(6, 5), solid.properties[2])), Block(full, 0, 0, 6, 5)) << "ispe crop";
    EXPECT_EQ(DecodeAvif(colourWith(Ispe(9, 8), solid.properties[2])), full) << "ispe larger than the frame";
    EXPECT_EQ(DecodeAvif(colourWith(Ispe(0, 8), solid.properties[2])), full) << "ispe of zero width";
    // The stream codes the identity matrix: an nclx asking for BT.709 limited range changes nothing.
    EXPECT_EQ(DecodeAvif(colourWith(Ispe(8, 8), Nclx(1, 1, 1, false))), full);
}

TEST(VAvifFileTest, RotateTurnsAnticlockwise) {
    // A 4x2 image numbered 0..7 row by row.
    const uint32_t image[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    struct Case {
        int angle, width, height;
        std::vector<uint32_t> expected;
    } cases[] = {
        {0, 4, 2, {0, 1, 2, 3, 4, 5, 6, 7}},
        {1, 2, 4, {3, 7, 2, 6, 1, 5, 0, 4}}, // the old top-right pixel becomes the top-left one
        {2, 4, 2, {7, 6, 5, 4, 3, 2, 1, 0}},
        {3, 2, 4, {4, 0, 5, 1, 6, 2, 7, 3}},
    };
    for (const Case &c : cases) {
        VBuffer pixels(image, sizeof(image));
        int w = 4, h = 2;
        ASSERT_TRUE(VAvifRotate(&pixels, &w, &h, c.angle));
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
        const uint32_t *out = reinterpret_cast<const uint32_t *>(pixels.Data());
        EXPECT_EQ(std::vector<uint32_t>(out, out + 8), c.expected) << "angle " << c.angle;
    }
}

TEST(VAvifFileTest, SummaryParseAndFileObject) {
    const Bytes rgba = ReadAvifFixture("rgba-16x12.avif");
    VAvifFile file;
    ASSERT_TRUE(file.Parse(rgba.data(), static_cast<int>(rgba.size())));
    const VAvifSummary &s = file.Summary();
    EXPECT_EQ(s.width, 16u);
    EXPECT_EQ(s.height, 12u);
    EXPECT_EQ(s.bitDepth, 8);
    EXPECT_EQ(s.monochrome, 0);
    EXPECT_EQ(s.hasAlpha, 1);
    EXPECT_EQ(s.imageSequence, 0);
    VBuffer pixels;
    int w = 0, h = 0;
    ASSERT_TRUE(file.DecodeRgba(&pixels, &w, &h));
    EXPECT_EQ(Bytes(pixels.Data(), pixels.Data() + pixels.GetSize()), Picture16().rgba);
    const VBuffer kept = file.Serialize();
    EXPECT_EQ(Bytes(kept.Data(), kept.Data() + kept.GetSize()), rgba);
    VVariantMap *info = file.Info();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->Count(), 7);
    EXPECT_EQ(info->Get(1).number, 16);
    EXPECT_EQ(info->Get(2).number, 12);
    EXPECT_EQ(info->Get(3).number, 8);
    EXPECT_EQ(info->Get(5).number, 1);
    info->Release();
    EXPECT_TRUE(file.Probe(rgba.data(), static_cast<int>(rgba.size())));
    EXPECT_STREQ(file.Name(), "AVIF");
    EXPECT_STREQ(file.MimeType(), "image/avif");

    // The summary's size follows the aperture and an odd rotation; parsing the object's own bytes works.
    const Bytes turned = Picture16With({Clap(8, 1, 6, 1, 0, 1, 0, 1), Irot(3)}, {4, 5});
    VAvifSummary summary;
    ASSERT_TRUE(VAvifReadSummary(turned.data(), static_cast<int64_t>(turned.size()), &summary));
    EXPECT_EQ(summary.width, 6u);
    EXPECT_EQ(summary.height, 8u);
    EXPECT_EQ(summary.hasAlpha, 0);
    EXPECT_TRUE(file.Parse(kept.Data(), kept.GetSize()));

    struct Case {
        const char *name;
        Bytes bytes;
        int32_t code;
        const char *message;
    } failures[] = {
        {"too short", Bytes(rgba.begin(), rgba.begin() + 15), 4, "not AVIF (invalid buffer size or NULL)"},
        {"other brand", Cat({Ftyp("mif1", {"miaf"}), Bytes(rgba.begin() + rgba[3], rgba.end())}), 4,
         "not AVIF (ftyp brand mismatch)"},
        {"no ispe", Cat({AvifFtyp(), Meta({Iprp({Irot(1)}, Ipma({}))})}), 5,
         "AVIF box tree parse failed (meta/iprp/ipco/ispe)"},
        {"zero ispe", Cat({AvifFtyp(), Meta({Iprp({Ispe(0, 5)}, Ipma({}))})}), 5,
         "AVIF box tree parse failed (meta/iprp/ipco/ispe)"},
        {"ispe whose product passes 2^63",
         Cat({AvifFtyp(), Meta({Iprp({Ispe(0xFE860ECE, 0xC3FC3A00)}, Ipma({}))})}), 5,
         "AVIF box tree parse failed (meta/iprp/ipco/ispe)"},
    };
    for (const Case &c : failures) {
        EXPECT_FALSE(file.Parse(c.bytes.data(), static_cast<int>(c.bytes.size()))) << c.name;
        EXPECT_EQ(file.ErrorCode(), c.code) << c.name;
        EXPECT_STREQ(file.ErrorMessage().CStr(), c.message) << c.name;
        EXPECT_FALSE(file.IsLoaded());
        EXPECT_TRUE(file.Serialize().IsNull());
        EXPECT_FALSE(file.DecodeRgba(&pixels, &w, &h));
        EXPECT_EQ(w, 0);
    }
    EXPECT_FALSE(file.Parse(nullptr, 100));
    EXPECT_EQ(file.ErrorCode(), 4);
    EXPECT_FALSE(VAvifDecode(VBuffer(), &pixels, &w, &h));
}

TEST(VAvifFileTest, DamagedFilesFailCleanly) {
    // Damaged headers may announce pictures up to the bounds; a low bound keeps every attempt small.
    VImageSetPixelLimitForTesting(int64_t{1} << 16);
    // Every prefix of the metadata and prefixes through the item data: nothing reads past the end (the copies
    // are exactly sized).
    for (const char *name : {"rgba-16x12.avif", "grid-128x128.avif"}) {
        const Bytes file = ReadAvifFixture(name);
        const size_t dataStart = MdatOffset(file);
        for (size_t n = 0; n < file.size(); n += n < dataStart ? 1 : 23)
            EXPECT_EQ(DecodeAvif(Bytes(file.begin(), file.begin() + static_cast<ptrdiff_t>(n))).width, 0) << n;
    }
    // Every byte of the small file's metadata inverted, and one bit flipped in each metadata byte and in
    // every seventh byte of the item data. Damaged item data decodes as whatever picture it now announces:
    // the bound is lowered further for these.
    VImageSetPixelLimitForTesting(int64_t{1} << 12);
    const Bytes file = ReadAvifFixture("rgba-16x12.avif");
    const size_t dataStart = MdatOffset(file);
    for (size_t i = 0; i < file.size(); i += i < dataStart ? 1 : 7) {
        Bytes damaged = file;
        damaged[i] ^= static_cast<uint8_t>(1u << (i % 8));
        DecodeAvif(damaged);
        if (i >= dataStart)
            continue;
        damaged[i] = file[i] ^ 0xFF;
        DecodeAvif(damaged);
    }
    // A box whose size runs past its parent is not read as a child.
    Bytes past = Picture16With({Irot(1)}, {4});
    const Bytes irot = Irot(1);
    const auto at = std::search(past.begin(), past.end(), irot.begin(), irot.end());
    ASSERT_NE(at, past.end());
    at[3] = 0x7F;
    EXPECT_EQ(DecodeAvif(past), Opaque(Picture16())) << "the rotation was not read";
    VImageSetPixelLimitForTesting(0);
}

// A fuzzed file whose grid cells claim 4294967231 x 4278190144 pixels: refused cleanly through the reader and
// through the decode entry (with no hint and with the ".avif" one), with nothing decoded.
TEST(VAvifFileTest, GridCellSizeOverflowIsRefused) {
    std::ifstream in(std::string(VELORA_SHARED_TESTDATA) + "/avif-grid-cell-overflow.avif", std::ios::binary);
    const Bytes file(std::istreambuf_iterator<char>(in), {});
    ASSERT_EQ(file.size(), 3009u);
    EXPECT_EQ(DecodeAvif(file).width, 0);
    VBuffer pixels;
    int width = -1, height = -1;
    EXPECT_FALSE(VAvifDecode(file.data(), static_cast<int64_t>(file.size()), &pixels, &width, &height));
    EXPECT_EQ(width, 0);
    EXPECT_EQ(height, 0);
    for (const char *hint : {"", ".avif"}) {
        int32_t w = -1, h = -1;
        EXPECT_FALSE(VDecodeImage(file.data(), static_cast<int32_t>(file.size()), VStringA(hint), &w, &h, &pixels))
            << hint;
    }
}

TEST(VAvifFileTest, ThroughTheDecodeEntry) {
    const Bytes file = ReadAvifFixture("rgba-16x12.avif");
    const auto n = static_cast<int32_t>(file.size());
    EXPECT_EQ(VDetectImageFormat(file.data(), n), kVImageFormatAvif);
    const Bytes compatible = Cat({Ftyp("mif1", {"miaf", "avif"}), Bytes(file.begin() + file[3], file.end())});
    EXPECT_EQ(VDetectImageFormat(compatible.data(), static_cast<int32_t>(compatible.size())),
              kVImageFormatAvif);
    const Bytes other = Cat({Ftyp("mif1", {"miaf"}), Bytes(file.begin() + file[3], file.end())});
    EXPECT_NE(VDetectImageFormat(other.data(), static_cast<int32_t>(other.size())), kVImageFormatAvif);

    // The colour-glyph loader's call: hint "png", exactly width x height x 4 bytes back.
    VBuffer pixels;
    int32_t width = 0, height = 0;
    ASSERT_TRUE(VDecodeImage(file.data(), n, VStringA("png"), &width, &height, &pixels));
    EXPECT_EQ(width, 16);
    EXPECT_EQ(height, 12);
    EXPECT_EQ(Bytes(pixels.Data(), pixels.Data() + pixels.GetSize()), Picture16().rgba);
    // The ".avif" hint routes unrecognised bytes to the reader, which refuses them.
    EXPECT_FALSE(VDecodeImage(other.data(), static_cast<int32_t>(other.size()), VStringA(".AVIF"), &width,
                              &height, &pixels));
    EXPECT_TRUE(VDecodeImageAs(kVImageFormatAvif, file.data(), n, &width, &height, &pixels, nullptr));
}
