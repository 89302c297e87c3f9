// The box reader and the AVIF metadata record on crafted files: box sizes (32-bit, 64-bit, running to the
// end), brands, every child of "meta", the bounds of the record, the references, and the gathering of item
// bytes. Files from a real encoder are checked in VAvifPeerTest.cpp.
#include <gtest/gtest.h>

#include <memory>

#include "AvifBuilder.h"
#include "velora/VClasses/Image/VAvifMeta.h"
#include "velora/VClasses/Image/VBoxReader.h"

using namespace aviftest;

namespace {

// The record is returned even when parsing fails, so a caller that passes no |ok| cannot tell a
// refused file from an accepted one. The mdat and idat pointers in it lead into |file|, which must
// outlive any use of them.
std::unique_ptr<VAvifMeta> Parse(const Bytes &file, bool *ok = nullptr) {
    auto meta = std::make_unique<VAvifMeta>();
    const bool parsed = VAvifParseMeta(file.data(), static_cast<int64_t>(file.size()), meta.get());
    if (ok != nullptr)
        *ok = parsed;
    return meta;
}

// |ok| must not be null here, unlike in Parse. An id that has no record turns into a null item,
// which is passed on as it is. The result is a copy, and it is empty on failure, so a size check
// alone also shows that the read succeeded.
Bytes ItemBytes(const Bytes &file, const VAvifMeta &meta, uint32_t id, bool *ok, VBuffer *scratch) {
    const uint8_t *out = nullptr;
    int32_t n = 0;
    *ok = VAvifItemData(file.data(), static_cast<int64_t>(file.size()), meta, VAvifFindItem(meta, id),
                        scratch, &out, &n);
    return *ok ? Bytes(out, out + n) : Bytes();
}

// OneItemFile: a primary item 1 of type "av01" with an ispe, its data |payload| in the mdat.
Bytes OneItemFile(const Bytes &payload, const std::vector<Bytes> &extraMeta = {}) {
    // |at| is the file offset of the first payload byte. With a base of 0, the extent in the
    // item's location is then an absolute file offset.
    return File(
        AvifFtyp(),
        [&](uint64_t at) {
            // The single association ties item 1 to property 1, the ispe; property indices start
            // at 1, not 0.
            std::vector<Bytes> children{Pitm(1), Iinf({Infe(2, 1, "av01")}),
                                        Iloc({{1, 0, 0, {{at, payload.size()}}}}),
                                        Iprp({Ispe(8, 8)}, Ipma({{1, {1}}}))};
            // Extra children come after the iprp, so the four standard ones keep their order
            // whatever a test adds.
            children.insert(children.end(), extraMeta.begin(), extraMeta.end());
            return Meta(children);
        },
        payload);
}

} // namespace

// Each row reads one header at a given position under a given limit. Rows with a limit shorter
// than the data stand for a cut file, without needing a second buffer.
TEST(VBoxReaderTest, HeaderSizesAndLimits) {
    const Bytes plain = Box("abcd", Bytes(4, 7));
    const Bytes large = LargeBox("wxyz", Bytes(3, 1));
    Bytes zero = Box("zero", Bytes(5, 2));
    zero[3] = 0; // size 0: up to the limit
    Bytes tiny = plain;
    tiny[3] = 7; // smaller than its header
    Bytes huge = large;
    // Byte 8 is the top byte of the 64-bit size, after the 4-byte size field and the 4-byte type.
    // Setting its high bit makes the value negative when taken as an int64_t.
    huge[8] = 0x80; // a 64-bit size above 2^63
    struct Case {
        const char *name;
        Bytes data;
        // The limit counts readable bytes from the start of the data. The plain box is 8 + 4 = 12
        // bytes, the large one 16 + 3 = 19 and the zero one 8 + 5 = 13.
        int64_t limit, position;
        bool ok;
        int64_t size, header;
    } cases[] = {
        {"32-bit size", plain, 12, 0, true, 12, 8},
        {"64-bit size", large, 19, 0, true, 19, 16},
        {"size 0 runs to the limit", zero, 13, 0, true, 13, 8},
        {"size 0 with a nearer limit", zero, 10, 0, true, 10, 8},
        {"past the limit", plain, 11, 0, false, 0, 0},
        {"64-bit header cut", large, 15, 0, false, 0, 0},
        {"64-bit size above 2^63", huge, 19, 0, false, 0, 0},
        {"size below the header", tiny, 12, 0, false, 0, 0},
        {"negative position", plain, 12, -1, false, 0, 0},
        {"no room for a header", plain, 12, 5, false, 0, 0},
        {"limit below 8", plain, 7, 0, false, 0, 0},
    };
    for (const Case &c : cases) {
        VBox box;
        EXPECT_EQ(VBoxReadHeader(c.data.data(), c.limit, c.position, &box), c.ok) << c.name;
        // A refused header must leave the sizes at 0, so a caller that ignores the result does not
        // go on with values from an earlier box.
        EXPECT_EQ(box.size, c.size) << c.name;
        EXPECT_EQ(box.headerSize, c.header) << c.name;
        EXPECT_EQ(box.payloadSize, c.size - c.header) << c.name;
        // The accepted rows all start at position 0, which is why the next offset equals the box
        // size here.
        EXPECT_EQ(box.nextOffset, c.ok ? c.size : 0) << c.name;
    }
    VBox box;
    // A null pointer is refused even though the limit of 12 would leave room for a header.
    EXPECT_FALSE(VBoxReadHeader(nullptr, 12, 0, &box));
}

// The boxes take 9, 18 and 12 bytes and six zero bytes follow, 45 in all. The offsets 9 and 27
// used further down are the start and the end of "bbbb".
TEST(VBoxReaderTest, WalksSiblingsAndStopsAtTheEndOrAMalformedBox) {
    Bytes last = Box("last", Bytes(4, 9));
    // Size 0 makes "last" run to the end of the data, so it swallows the six trailing zeros and
    // they are not read as another header.
    last[3] = 0;
    const Bytes data = Cat({Box("aaaa", {1}), LargeBox("bbbb", {2, 3}), last, Bytes(6, 0)});
    // An end of -1 stands for the end of the data, as the walk reaches the last box.
    VBoxReader reader(data.data(), static_cast<int64_t>(data.size()), 0, -1);
    VBox box;
    std::string types;
    while (reader.Next(&box))
        types += box.type;
    EXPECT_EQ(types, "aaaabbbblast");
    EXPECT_EQ(box.size, 0); // cleared at the end

    // The reader's end limits the last box; a start past the data or a null pointer reads nothing.
    VBoxReader bounded(data.data(), static_cast<int64_t>(data.size()), 9, 27);
    ASSERT_TRUE(bounded.Next(&box));
    EXPECT_STREQ(box.type, "bbbb");
    // The next sibling would start at 27, which is this reader's end, so the walk stops although
    // more data follows in the buffer.
    EXPECT_FALSE(bounded.Next(&box));
    VBoxReader nothing(nullptr, 100, 0, 100);
    EXPECT_FALSE(nothing.Next(&box));
    // A negative data length reads nothing, even with a valid pointer and an end of 10.
    VBoxReader negative(data.data(), -5, 0, 10);
    EXPECT_FALSE(negative.Next(&box));
    // A negative start is taken as 0: the walk begins at "aaaa" instead of reading in front of the
    // buffer.
    VBoxReader badStart(data.data(), static_cast<int64_t>(data.size()), -20,
                        static_cast<int64_t>(data.size()));
    ASSERT_TRUE(badStart.Next(&box));
    EXPECT_STREQ(box.type, "aaaa");
}

// The brand check looks at the major brand and at the compatible brands, but only as far as both
// the box size and the data reach.
TEST(VAvifMetaTest, BrandsOfTheFileTypeBox) {
    Bytes oneSizedFtyp = Ftyp("avif", {"mif1"});
    // Size 1 announces a 64-bit size, so bytes 8 to 15, where the major brand "avif" stands, would
    // be that size. The file is refused despite the matching text.
    oneSizedFtyp[3] = 1;
    Bytes shortFtyp = Ftyp("mif1", {"miaf", "avif"});
    // The full box is 8 + 4 + 4 + 2 * 4 = 24 bytes. A size of 20 ends it just before the second
    // compatible brand, which is still in the data but must not count.
    shortFtyp[3] = 20; // "avif" lies past the box's own size
    struct Case {
        const char *name;
        Bytes file;
        bool avif;
    } cases[] = {
        {"major avif", Ftyp("avif", {"mif1"}), true},
        {"avif among the compatible brands", Ftyp("mif1", {"miaf", "avif"}), true},
        {"sequence brand", Ftyp("avis", {"msf1"}), true},
        {"mif1 and miaf only", Ftyp("mif1", {"miaf", "MA1A"}), false},
        {"other still-image brand", Ftyp("heic", {"mif1", "heic"}), false},
        {"size field 1", oneSizedFtyp, false},
        {"brand outside the box", Cat({shortFtyp, Bytes(8, 0)}), false},
        {"not ftyp", Box("free", Bytes(12, 'a')), false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(VIsAvif(c.file.data(), static_cast<int64_t>(c.file.size())), c.avif) << c.name;
    // Without compatible brands the box is exactly 16 bytes: header, major brand and minor
    // version. One byte less no longer holds the box.
    const Bytes major = Ftyp("avif", {});
    EXPECT_TRUE(VIsAvif(major.data(), 16));
    EXPECT_FALSE(VIsAvif(major.data(), 15));
    EXPECT_FALSE(VIsAvif(nullptr, 16));
    const Bytes both = Ftyp("avif", {"avis"});
    EXPECT_TRUE(VAvifHasBrand(both.data(), static_cast<int64_t>(both.size()), "avis"));
    EXPECT_FALSE(VAvifHasBrand(both.data(), static_cast<int64_t>(both.size()), "mif1"));
}

// One file carries each kind of property, plus boxes that must be passed over. The order of the
// meta children matters to the checks: iinf comes before iloc, and ids, indices and offsets are
// chosen so that a mix-up would show.
TEST(VAvifMetaTest, ReadsItemsPropertiesAndPayloads) {
    const Bytes icc(200, 0x5A);
    const Bytes config{0x0A, 0x0B, 0x00, 0x00};
    const Bytes file = Cat({
        Ftyp("mif1", {"avif"}),
        Box("free", {}),
        Meta({Pitm(7, 1), Box("idat", {1, 2, 3, 4, 5, 6}),
              Iinf({Infe(2, 3, "av01"), Infe(3, 7, "grid"), Infe(1, 9, "xxxx"), Infe(0, 10, "yyyy")}),
              Iloc({{7, 1, 2, {{1, 3}}}, {3, 0, 0x40, {{0, 0}, {5, 5}}}}, 1, 4, 4, 4),
              Iprp({Ispe(640, 480), Pixi({10, 10, 10}), Av1C(12, true, config), AlphaAuxC(),
                    Nclx(9, 16, 9, true), IccColr(icc), Clap(100, 1, 50, 2, -3, 1, 4, 1), Irot(7), Imir(3),
                    Box("ispe", Bytes(8, 0)), Box("zzzz", {})},
                   Ipma({{7, {1, 0x82, 5}}, {3, {3, 11}}}, 0, false))}),
        Box("mdat", {}),
        Box("mdat", {9, 9}),
    });
    bool ok = false;
    const auto meta = Parse(file, &ok);
    ASSERT_TRUE(ok);
    EXPECT_TRUE(meta->hasPrimary);
    EXPECT_EQ(meta->primaryId, 7u);
    ASSERT_EQ(meta->idatLength, 6);
    EXPECT_EQ(meta->idat[0], 1);
    ASSERT_EQ(meta->mdatLength, 2); // the first non-empty mdat
    // The payload is the last two bytes of the file, so this also shows that the pointer leads
    // into the file and not to a copy.
    EXPECT_EQ(meta->mdat - file.data(), static_cast<ptrdiff_t>(file.size() - 2));

    // Items in order of first mention; versions 0 and 1 of "infe" name nothing.
    ASSERT_EQ(meta->itemCount, 2);
    // Item 3 comes first because iinf names it first; iloc lists item 7 before it but only fills
    // in records that exist already.
    EXPECT_EQ(meta->items[0].id, 3u);
    EXPECT_STREQ(meta->items[0].type, "av01");
    EXPECT_STREQ(meta->items[1].type, "grid");
    // The version 1 entry for id 9 adds no record, so the lookup gives null rather than an item
    // without a type.
    EXPECT_EQ(VAvifFindItem(*meta, 9), nullptr);
    const VAvifItem *grid = VAvifFindItem(*meta, 7);
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->constructionMethod, 1);
    EXPECT_EQ(grid->baseOffset, 2u);
    ASSERT_EQ(grid->extentCount, 1);
    EXPECT_EQ(grid->extents[0].offset, 1u);
    const VAvifItem *av01 = VAvifFindItem(*meta, 3);
    ASSERT_EQ(av01->extentCount, 2);
    EXPECT_EQ(av01->baseOffset, 0x40u);
    EXPECT_EQ(av01->extents[1].length, 5u);

    // Properties in "ipco" order, numbered from 1; index 0x82 is property 2 with the essential bit.
    ASSERT_EQ(meta->propertyCount, 11);
    // Slot 0 of the array is unused: p[i] is the property that an association calls i, and the
    // last valid index equals propertyCount.
    const VAvifProperty *p = meta->properties;
    EXPECT_EQ(p[1].kind, kVAvifPropertyIspe);
    EXPECT_EQ(p[1].width, 640u);
    EXPECT_EQ(p[1].height, 480u);
    EXPECT_EQ(p[2].kind, kVAvifPropertyPixi);
    EXPECT_EQ(p[2].bitDepth, 10);
    EXPECT_EQ(p[2].monochrome, 0);
    EXPECT_EQ(p[3].kind, kVAvifPropertyAv1C);
    EXPECT_EQ(p[3].bitDepth, 12);
    EXPECT_EQ(p[3].monochrome, 1);
    // The data holds just the configuration bytes given to Av1C, without the fields in front of
    // them that supply the bit depth and the monochrome flag.
    EXPECT_EQ(Bytes(p[3].data, p[3].data + p[3].dataLength), config);
    EXPECT_EQ(p[4].kind, kVAvifPropertyAuxC);
    EXPECT_EQ(p[4].alpha, 1);
    EXPECT_EQ(p[5].kind, kVAvifPropertyNclx);
    EXPECT_EQ(p[5].colorPrimaries, 9);
    EXPECT_EQ(p[5].transferCharacteristics, 16);
    EXPECT_EQ(p[5].matrixCoefficients, 9);
    EXPECT_EQ(p[5].fullRange, 1);
    EXPECT_EQ(p[6].kind, kVAvifPropertyIcc);
    EXPECT_EQ(Bytes(p[6].data, p[6].data + p[6].dataLength), icc);
    EXPECT_EQ(p[7].kind, kVAvifPropertyClap);
    EXPECT_EQ(p[7].heightD, 2u);
    EXPECT_EQ(p[7].horizOffN, -3);
    EXPECT_EQ(p[7].vertOffN, 4);
    // Only the low two bits of the byte count: 7 & 3 = 3.
    EXPECT_EQ(p[8].angle, 3);
    // Only the low bit counts: 3 & 1 = 1.
    EXPECT_EQ(p[9].axis, 1);
    // A full ispe payload has 12 bytes: version and flags, width and height. This one has 8. It
    // keeps its slot without a kind, since dropping it would shift the index of the property
    // behind it.
    EXPECT_EQ(p[10].kind, kVAvifPropertyNone); // ispe too short
    EXPECT_EQ(p[10].payloadLength, 8);
    EXPECT_EQ(p[11].kind, kVAvifPropertyNone);

    // Associations: 0 is skipped, the essential bit is dropped.
    ASSERT_EQ(grid->propertyCount, 3);
    // One-byte associations hold the index in the low seven bits: 0x82 & 0x7F = 2.
    EXPECT_EQ(grid->properties[1], 2);
    EXPECT_EQ(VAvifItemProperty(*meta, grid, kVAvifPropertyNclx), &p[5]);
    // The av1C is property 3, which only item 3 is tied to. A lookup through an item must not fall
    // back to properties of other items.
    EXPECT_EQ(VAvifItemProperty(*meta, grid, kVAvifPropertyAv1C), nullptr);
    // This lookup ignores associations and takes the first property of the kind in the whole file.
    EXPECT_EQ(VAvifFirstProperty(*meta, kVAvifPropertyAv1C), &p[3]);
}

// A file is accepted once it has an AVIF brand, a complete meta box and at least one property;
// items, a primary id and image data are not needed for that.
TEST(VAvifMetaTest, RefusesFilesWithoutMetaOrProperties) {
    const Bytes props = Iprp({Ispe(1, 1)}, Ipma({}));
    struct Case {
        const char *name;
        Bytes file;
        bool ok;
    } cases[] = {
        {"minimal", Cat({AvifFtyp(), Meta({props})}), true},
        {"size-0 meta running to the end",
         [&] {
             Bytes f = Cat({AvifFtyp(), Meta({props})});
             // The low byte of the meta size follows the ftyp by three bytes. The box is shorter
             // than 256 bytes, so clearing this byte makes the whole size 0.
             f[AvifFtyp().size() + 3] = 0;
             return f;
         }(),
         true},
        {"64-bit meta", Cat({AvifFtyp(), LargeBox("meta", Cat({Bytes(4, 0), props}))}), true},
        {"no meta", Cat({AvifFtyp(), Box("mdat", {1})}), false},
        {"meta shorter than 4 bytes", Cat({AvifFtyp(), Box("meta", {0, 0})}), false},
        {"no property", Cat({AvifFtyp(), Meta({Pitm(1), Iprp({}, Ipma({}))})}), false},
        {"meta past the end",
         [&] {
             Bytes f = Cat({AvifFtyp(), Meta({props})});
             // The size now claims one byte more than the file holds, and the box is refused
             // instead of being shortened to fit.
             f[AvifFtyp().size() + 3] += 1;
             return f;
         }(),
         false},
        {"not AVIF", Cat({Ftyp("mif1", {"miaf"}), Meta({props})}), false},
    };
    for (const Case &c : cases) {
        // Starting from the opposite of the expected value means the check can pass only if Parse
        // really writes the result.
        bool ok = !c.ok;
        Parse(c.file, &ok);
        EXPECT_EQ(ok, c.ok) << c.name;
    }
}

// Reaching a bound is not an error: the parse succeeds, keeps what came first and drops the rest.
// The counts must stop at the bounds, as later loops over the arrays rely on them.
TEST(VAvifMetaTest, BoundsDropWhatLiesBeyondThem) {
    std::vector<Bytes> props;
    for (int i = 0; i < kVAvifMaxProperties; ++i)
        props.push_back(Irot(1));
    props.push_back(Ispe(9, 9)); // the 129th
    std::vector<uint16_t> indices;
    for (uint16_t i = 129; i >= 112; --i)
        indices.push_back(i); // 18 associations, the first naming the dropped property
    std::vector<std::pair<uint64_t, uint64_t>> extents;
    for (uint64_t i = 0; i < 17; ++i)
        extents.push_back({i, 1});
    std::vector<IlocItem> items{{1, 0, 0, extents}};
    // Ids 2 to 300 follow item 1 in order, so the records fill up in id order and the first id
    // left out is 257.
    for (uint32_t id = 2; id <= 300; ++id)
        items.push_back({id, 0, 0, {{0, 1}}});
    // The last argument asks for two-byte associations. Index 129 does not fit the seven bits of a
    // one-byte association.
    const Bytes file = Cat({AvifFtyp(), Meta({Iloc(items), Iprp(props, Ipma({{1, indices}}, 0, true))})});
    bool ok = false;
    const auto meta = Parse(file, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(meta->propertyCount, kVAvifMaxProperties);
    EXPECT_EQ(meta->itemCount, kVAvifMaxItems);
    const VAvifItem *first = VAvifFindItem(*meta, 1);
    EXPECT_EQ(first->extentCount, kVAvifMaxExtents);
    EXPECT_EQ(first->extents[15].offset, 15u);
    ASSERT_EQ(first->propertyCount, kVAvifMaxItemProperties);
    EXPECT_EQ(first->properties[0], 129); // kept, but it names no property
    // The lookup has to compare each index with propertyCount before using it. Index 129 would
    // otherwise reach behind the last stored property.
    EXPECT_EQ(VAvifItemProperty(*meta, first, kVAvifPropertyIspe), nullptr);
    // The dropped index does not end the search; the next association, 128, names an irot that was
    // kept.
    EXPECT_NE(VAvifItemProperty(*meta, first, kVAvifPropertyIrot), nullptr);
    EXPECT_EQ(VAvifFindItem(*meta, 257), nullptr);

    // An item with 17 extents keeps 16, so its data is one byte short.
    const Bytes data(32, 0x11);
    const Bytes cut = File(
        AvifFtyp(),
        [&](uint64_t at) {
            std::vector<std::pair<uint64_t, uint64_t>> seventeen;
            // Each extent is one byte long, so the size of the joined data equals the number of
            // extents that were kept.
            for (uint64_t i = 0; i < 17; ++i)
                seventeen.push_back({at + i, 1});
            return Meta({Iloc({{1, 0, 0, seventeen}}), Iprp({Ispe(1, 1)}, Ipma({}))});
        },
        data);
    const auto cutMeta = Parse(cut, &ok);
    VBuffer scratch;
    EXPECT_EQ(ItemBytes(cut, *cutMeta, 1, &ok, &scratch).size(), 16u);
}

// The location box is written by hand where the field widths matter, and patched by byte position
// where a valid box must turn into a refused or cut one.
TEST(VAvifMetaTest, IlocFieldSizesVersionsAndCutEntries) {
    const Bytes props = Iprp({Ispe(1, 1)}, Ipma({}));
    // Version 2 with 32-bit ids, 8-byte offsets, lengths and base, and 4-byte extent indices (skipped).
    Bytes v2body{0x88, 0x84};
    // Version 2 widens the item count as well as the ids to 32 bits.
    PutBe(v2body, 1, 4);
    PutBe(v2body, 70000, 4);
    PutBe(v2body, 1, 2); // construction method 1
    PutBe(v2body, 0, 2);
    // A base of 2^32 would come out as 0 if it passed through a 32-bit value.
    PutBe(v2body, 0x100000000ull, 8);
    PutBe(v2body, 1, 2);
    // The filler is easy to recognise: if the index were not skipped, it would turn up in the
    // offset checked below.
    PutBe(v2body, 0xDDDDDDDD, 4); // index
    PutBe(v2body, 5, 8);
    PutBe(v2body, 6, 8);
    // The file is a temporary that is gone after this statement. Only values stored in the record
    // itself may be read from here on, not bytes that it points to.
    const auto v2 = Parse(Cat({AvifFtyp(), Meta({FullBox("iloc", 2, 0, v2body), props})}));
    const VAvifItem *item = VAvifFindItem(*v2, 70000);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->constructionMethod, 1);
    EXPECT_EQ(item->baseOffset, 0x100000000ull);
    EXPECT_EQ(item->extents[0].offset, 5u);
    EXPECT_EQ(item->extents[0].length, 6u);

    // Field sizes other than 0, 4 and 8, and version 3, make the box ignored.
    Bytes odd = Iloc({{1, 0, 0, {{0, 1}}}});
    // Byte 12 follows the 8-byte header and the 4 bytes of version and flags. Its high half is the
    // offset size and its low half the length size.
    odd[12] = 0x24; // offset size 2
    EXPECT_EQ(Parse(Cat({AvifFtyp(), Meta({odd, props})}))->itemCount, 0);
    Bytes v3 = Iloc({{1, 0, 0, {{0, 1}}}});
    // Byte 8 is the version, the first byte after the box header.
    v3[8] = 3;
    EXPECT_EQ(Parse(Cat({AvifFtyp(), Meta({v3, props})}))->itemCount, 0);

    // An entry cut inside its extents stays located with none; reading stops there.
    Bytes cut = Iloc({{1, 0, 0, {{0, 1}}}, {2, 0, 0, {{0, 1}, {1, 1}}}, {3, 0, 0, {{0, 1}}}});
    const size_t third = cut.size() - (2 + 2 + 2 + 2 + 8); // id, method, reference, extent count, one extent
    // Entry 2 loses the length of its second extent. Its first extent is still complete, yet it is
    // dropped too: extents of an entry are kept together or not at all.
    cut.resize(third - 4);
    // The size has to shrink with the data, or the box would take in bytes of the iprp that
    // follows. One byte is enough because the box is shorter than 256 bytes.
    cut[3] = static_cast<uint8_t>(cut.size());
    const auto cutMeta = Parse(Cat({AvifFtyp(), Meta({cut, props})}));
    ASSERT_EQ(cutMeta->itemCount, 2);
    EXPECT_EQ(cutMeta->items[0].extentCount, 1);
    EXPECT_TRUE(cutMeta->items[1].located);
    EXPECT_EQ(cutMeta->items[1].extentCount, 0);
}

TEST(VAvifMetaTest, ReferencesChooseAlphaPremultipliedAndGridInputs) {
    // The iref is placed before the iprp, so a choice that depends on an item's auxiliary type can
    // be made only after both have been read.
    const auto build = [](const std::vector<Reference> &refs, std::vector<Bytes> props,
                          std::vector<std::pair<uint32_t, std::vector<uint16_t>>> ipma, bool primary = true) {
        std::vector<Bytes> children;
        if (primary)
            children.push_back(Pitm(1));
        children.push_back(Iref(refs));
        children.push_back(Iprp(props, Ipma(ipma)));
        return Cat({AvifFtyp(), Meta(children)});
    };
    const std::vector<Bytes> props{Ispe(4, 4), AlphaAuxC(), AuxC("urn:example:depth")};

    // Two alpha references: the first wins unless the second's item declares an auxiliary type.
    auto meta = Parse(build({{"auxl", 2, {1}}, {"auxl", 3, {1}}}, props, {{2, {1}}, {3, {1}}}));
    EXPECT_TRUE(meta->hasAlpha);
    EXPECT_EQ(meta->alphaItemId, 2u);
    // Item 3 is tied to property 2, the alpha auxC, and so wins over the earlier item 2, which
    // declares nothing.
    meta = Parse(build({{"auxl", 2, {1}}, {"auxl", 3, {1}}}, props, {{3, {2}}}));
    EXPECT_EQ(meta->alphaItemId, 3u);
    // A depth map is not alpha; an alpha reference without a primary item is not read.
    meta = Parse(build({{"auxl", 2, {1}}}, props, {{2, {3}}}));
    EXPECT_FALSE(meta->hasAlpha);
    meta = Parse(build({{"auxl", 2, {1}}}, props, {}, false));
    EXPECT_FALSE(meta->hasAlpha);
    // The reference leads to item 5 while the primary is item 1, so it describes another image's
    // alpha and is ignored.
    meta = Parse(build({{"auxl", 2, {5}}}, props, {}));
    EXPECT_FALSE(meta->hasAlpha);

    // Premultiplied: only when the reference touches the primary item (or there is none).
    EXPECT_TRUE(Parse(build({{"prem", 1, {2}}}, props, {}))->premultiplied);
    EXPECT_TRUE(Parse(build({{"prem", 2, {1}}}, props, {}))->premultiplied);
    EXPECT_FALSE(Parse(build({{"prem", 2, {3}}}, props, {}))->premultiplied);
    EXPECT_TRUE(Parse(build({{"prem", 2, {3}}}, props, {}, false))->premultiplied);

    // Grid inputs: the primary's list (a later one replaces it) and the first other list only.
    meta = Parse(build({{"dimg", 5, {6, 7}}, {"dimg", 1, {2, 3}}, {"dimg", 8, {9}}, {"dimg", 1, {4, 5, 6}}},
                       props, {}));
    EXPECT_EQ(meta->primaryGrid.itemId, 1u);
    ASSERT_EQ(meta->primaryGrid.count, 3);
    EXPECT_EQ(meta->primaryGrid.inputs[2], 6u);
    EXPECT_EQ(meta->otherGrid.itemId, 5u);
    ASSERT_EQ(meta->otherGrid.count, 2);
    EXPECT_EQ(meta->otherGrid.inputs[1], 7u);

    // 300 inputs keep 256; a reference too short for its count is passed over; version 1 has 32-bit ids.
    std::vector<uint32_t> many;
    for (uint32_t i = 0; i < 300; ++i)
        many.push_back(100 + i);
    meta = Parse(build({{"dimg", 1, many}}, props, {}));
    EXPECT_EQ(meta->primaryGrid.count, kVAvifMaxGridInputs);
    // The ids start at 100, so the last one kept, at index 255, is 100 + 255 = 355.
    EXPECT_EQ(meta->primaryGrid.inputs[255], 355u);
    Bytes shortRef = Iref({{"auxl", 2, {1}}});
    // The box ends with a 16-bit count and one 16-bit id, so the low byte of the count is the
    // third from the end.
    shortRef[shortRef.size() - 3] = 2; // the count says 2, one id follows
    meta = Parse(Cat({AvifFtyp(), Meta({Pitm(1), shortRef, Iprp(props, Ipma({}))})}));
    EXPECT_FALSE(meta->hasAlpha);
    // Both ids are above 65535. Read as 16 bits, 70001 would become 4465.
    meta = Parse(Cat(
        {AvifFtyp(), Meta({Pitm(70000, 1), Iref({{"auxl", 70001, {70000}}}, 1), Iprp(props, Ipma({}))})}));
    EXPECT_EQ(meta->alphaItemId, 70001u);
}

// An item's bytes come from the file, from the idat or, when it has no usable location, from the
// mdat. A single extent is returned in place; several are joined in the scratch buffer.
TEST(VAvifMetaTest, ItemDataFromExtentsIdatAndMdat) {
    const Bytes payload{10, 11, 12, 13, 14, 15, 16, 17};
    const auto build = [&](std::function<std::vector<IlocItem>(uint64_t)> items, bool idat = true) {
        return File(
            AvifFtyp(),
            [&](uint64_t at) {
                std::vector<Bytes> children{Iloc(items(at), 1, 8, 8, 8), Iprp({Ispe(1, 1)}, Ipma({}))};
                if (idat)
                    children.push_back(Box("idat", {20, 21, 22, 23}));
                return Meta(children);
            },
            payload);
    };
    struct Case {
        const char *name;
        std::function<std::vector<IlocItem>(uint64_t)> items;
        bool idat;
        Bytes expected; // empty: fails
        bool inPlace;
    } cases[] = {
        {"one extent",
         [](uint64_t at) {
             // Base and offset add up: at + 2 is the third payload byte, and three bytes from
             // there are 12, 13 and 14.
             return std::vector<IlocItem>{{1, 0, at, {{2, 3}}}};
         },
         true,
         {12, 13, 14},
         true},
        {"length 0 runs to the end",
         [](uint64_t at) {
             // The payload is the last thing in the file, so the two bytes left from at + 6 are 16
             // and 17.
             return std::vector<IlocItem>{{1, 0, 0, {{at + 6, 0}}}};
         },
         true,
         {16, 17},
         true},
        {"several extents joined in order",
         [](uint64_t at) {
             // The bytes follow the order of the extents, not of their offsets: the pair at 6
             // comes before the byte at 0.
             return std::vector<IlocItem>{{1, 0, at, {{6, 2}, {0, 1}}}};
         },
         true,
         {16, 17, 10},
         false},
        {"from idat",
         [](uint64_t) {
             // Offsets of method 1 count from the start of the idat payload: 1 + 1 = 2, which
             // gives 22 and 23.
             return std::vector<IlocItem>{{1, 1, 1, {{1, 2}}}};
         },
         true,
         {22, 23},
         true},
        {"idat missing",
         [](uint64_t) {
             return std::vector<IlocItem>{{1, 1, 0, {{0, 1}}}};
         },
         false,
         {},
         false},
        {"method 2",
         [](uint64_t) {
             return std::vector<IlocItem>{{1, 2, 0, {{0, 1}}}};
         },
         true,
         {},
         false},
        {"one byte past the end",
         [](uint64_t at) {
             // The extent would end at at + 9 while the file ends at at + 8. It is refused, not
             // shortened.
             return std::vector<IlocItem>{{1, 0, at, {{1, 8}}}};
         },
         true,
         {},
         false},
        {"start at the end with length 0",
         [](uint64_t at) {
             // Length 0 means the rest of the file, but here nothing is left. That counts as a
             // failure, not as an empty item.
             return std::vector<IlocItem>{{1, 0, at + 8, {{0, 0}}}};
         },
         true,
         {},
         false},
        {"2^32-sized extent",
         [](uint64_t at) {
             // Cut to 32 bits this length would be 0 and would read as "the rest of the file", so
             // it must be checked at full width.
             return std::vector<IlocItem>{{1, 0, at, {{0, 1ull << 32}}}};
         },
         true,
         {},
         false},
        {"base and offset overflowing 64 bits",
         [](uint64_t at) {
             // The sum wraps around to exactly |at|, a valid position, so a bounds check made
             // after the addition would let it through.
             return std::vector<IlocItem>{{1, 0, ~0ull, {{at + 1, 1}}}};
         },
         true,
         {},
         false},
        {"one bad extent among several",
         [](uint64_t at) {
             // The first extent is fine, but the item fails as a whole; no partial data is
             // reported.
             return std::vector<IlocItem>{{1, 0, at, {{0, 1}, {9, 1}}}};
         },
         true,
         {},
         false},
        {"located without extents reads the mdat",
         [](uint64_t) {
             return std::vector<IlocItem>{{1, 0, 0, {}}};
         },
         true, payload, true},
        {"not located reads the mdat",
         [](uint64_t) {
             // Only item 2 has a location. Item 1 is created by the lookup in the loop below and
             // has none.
             return std::vector<IlocItem>{{2, 0, 0, {{0, 1}}}};
         },
         true, payload, true},
    };
    for (const Case &c : cases) {
        const Bytes file = build(c.items, c.idat);
        bool ok = false;
        const auto meta = Parse(file, &ok);
        ASSERT_TRUE(ok) << c.name;
        VBuffer scratch;
        const uint8_t *out = nullptr;
        int32_t n = 0;
        // Adding the item when it is missing gives the last row a real record without a location,
        // rather than a null pointer.
        const VAvifItem *item = VAvifFindOrAddItem(meta.get(), 1);
        const bool read =
            VAvifItemData(file.data(), static_cast<int64_t>(file.size()), *meta, item, &scratch, &out, &n);
        EXPECT_EQ(read, !c.expected.empty()) << c.name;
        if (!read)
            continue;
        EXPECT_EQ(Bytes(out, out + n), c.expected) << c.name;
        // Comparing the pointer with the range of the file tells bytes returned in place from
        // bytes joined in the scratch buffer.
        const bool pointsIntoFile = out >= file.data() && out < file.data() + file.size();
        EXPECT_EQ(pointsIntoFile, c.inPlace) << c.name;
    }

    // Without any mdat, an item without a location has no data.
    const Bytes bare = Cat({AvifFtyp(), Meta({Iprp({Ispe(1, 1)}, Ipma({}))}), Box("mdat", {})});
    const auto meta = Parse(bare);
    VBuffer scratch;
    bool ok = true;
    // No box in this file names item 1, so a null item is passed on. The only mdat is empty and
    // does not count as data to fall back on.
    ItemBytes(bare, *meta, 1, &ok, &scratch);
    EXPECT_FALSE(ok);
}

// The width of the primary id depends on the version of the box, and a box too short for its
// version leaves the file without a primary item.
TEST(VAvifMetaTest, PitmVersionsAndAnItemWithoutPitm) {
    auto meta = Parse(OneItemFile({1, 2, 3}));
    EXPECT_TRUE(meta->hasPrimary);
    EXPECT_EQ(meta->primaryId, 1u);
    // Version 1 needs a 32-bit id and only two bytes follow. The file still parses, since a
    // primary item is not required.
    Bytes shortPitm = FullBox("pitm", 1, 0, {0, 0});
    meta = Parse(Cat({AvifFtyp(), Meta({shortPitm, Iprp({Ispe(1, 1)}, Ipma({}))})}));
    EXPECT_FALSE(meta->hasPrimary);
    // Version 2 is read like version 1, with a 32-bit id.
    meta = Parse(Cat({AvifFtyp(), Meta({Pitm(0x12345678, 2), Iprp({Ispe(1, 1)}, Ipma({}))})}));
    EXPECT_EQ(meta->primaryId, 0x12345678u);
}
