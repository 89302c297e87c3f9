// The decode entry's OBU walk, frame headers and tile-group layout, driven by streams written bit by bit and
// a hook standing in for tile decoding that records each tile.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Av1StreamBuilder.h"
#include "velora/VClasses/Image/Av1/VAv1Constants.h"
#include "velora/VClasses/Image/Av1/VAv1Decode.h"
#include "velora/VClasses/Image/Av1/VAv1DecodeInternal.h"
#include "velora/VClasses/Image/Av1/VAv1Decoder.h"

using namespace av1test;

namespace {

// The hook's view of one tile, kept by value: the position limits and a copy of the bytes stay
// readable after the decode call has moved on or returned.
struct TileRecord {
    int tileNum;
    int miRowStart, miRowEnd, miColStart, miColEnd;
    Bytes bytes;
};

// RecordTile fills this by position, and nearly all fields are int, so a field moved or inserted
// here without the same change there would shift the values without a compile error.
struct HeaderRecord {
    int frameType, showFrame, width, height, upscaledWidth, tileCols, tileRows, tileSizeBytes,
        contextUpdateTileId;
    int baseQIdx, codedLossless, txMode, usesLr, cdefDamping, loopFilterLevel0, allowIntrabc;
    int64_t symbolMaxBits;
};

struct Recorder {
    std::vector<TileRecord> tiles;
    std::vector<HeaderRecord> headers; // the decoder's frame header at each tile
    int64_t forceSymbolMaxBits = 0;    // written into the symbol decoder when not 0
    // Tile numbers start at 0, so -1 matches no tile and the hook then reports success for each
    // one.
    int failAtTile = -1;
};

// Stands in for the decoding of one tile. It copies the decoder state that the headers set up and
// the tile's bytes into the Recorder, then returns the answer that a real tile decode would give.
// The tile is recorded before the failure check, so a tile made to fail still appears in the
// lists.
bool RecordTile(VAv1Decoder *d, int tileNum, const uint8_t *data, int32_t size, void *user) {
    Recorder *r = static_cast<Recorder *>(user);
    r->tiles.push_back(
        {tileNum, d->MiRowStart, d->MiRowEnd, d->MiColStart, d->MiColEnd, Bytes(data, data + size)});
    r->headers.push_back({d->frame_type, d->show_frame, d->FrameWidth, d->FrameHeight, d->UpscaledWidth,
                          d->TileCols, d->TileRows, d->TileSizeBytes, d->context_update_tile_id,
                          d->base_q_idx, d->CodedLossless, d->TxMode, d->UsesLr, d->CdefDamping,
                          d->loop_filter_level[0], d->allow_intrabc, d->symbols.SymbolMaxBits});
    // Done after the header is recorded, so symbolMaxBits in the record is still the value that
    // the decoder set for this tile, while the decoder goes on with the forced one.
    if (r->forceSymbolMaxBits != 0)
        d->symbols.SymbolMaxBits = r->forceSymbolMaxBits;
    return tileNum != r->failAtTile;
}

// Runs VAv1Decode with RecordTile in place of tile decoding, so the tests see what the OBU walk
// and the headers produced without needing valid tile data. The hook and the pixel limit live
// outside the fixture and must be put back after each test.
class VAv1DecodeTest : public ::testing::Test {
protected:
    void SetUp() override { VAv1SetTileHookForTesting(RecordTile, &recorder); }
    void TearDown() override {
        // The hook holds a pointer to this fixture's recorder, which dies with the fixture, so it
        // has to be taken out before another test decodes.
        VAv1SetTileHookForTesting(nullptr, nullptr);
        // HeadersOfOneCallShareAWorkLimit lowers this limit. 2^28 is 16384 x 16384 pixels, the
        // value that the 16385 x 16385 case relies on.
        VAv1MaxPixels = int64_t{1} << 28;
    }

    // Empties the lists, so the records are those of the latest call alone. forceSymbolMaxBits and
    // failAtTile are left as they are and apply to each later call until the test changes them. An
    // empty |config| is passed as null with size 0.
    bool Decode(const Bytes &data, const Bytes &config = Bytes()) {
        recorder.tiles.clear();
        recorder.headers.clear();
        return VAv1Decode(data.data(), static_cast<int32_t>(data.size()), &frame,
                          config.empty() ? nullptr : config.data(), static_cast<int32_t>(config.size()));
    }

    Recorder recorder;
    VAv1Frame frame;
};

// One OBU_FRAME with a single tile of |tileBytes| bytes.
Bytes FrameObu(const SeqOptions &s, const FrameOptions &f, int tileBytes = 3) {
    const Bytes tile(static_cast<size_t>(tileBytes), 0x42);
    // A group of one tile needs no range and no size field: the last tile of a group takes the
    // bytes that remain, here |tileBytes| of them.
    return Obu(OBU_FRAME, FramePayload(s, f, TileGroup(1, 0, 0, 0, false, {tile}, 4)));
}

// The smallest complete stream: a temporal delimiter, the sequence header, then one frame. The
// order matters, since a frame header can only be parsed with a sequence header in force.
Bytes Stream(const SeqOptions &s, const FrameOptions &f) {
    Bytes out = Obu(OBU_TEMPORAL_DELIMITER, {});
    Append(&out, Obu(OBU_SEQUENCE_HEADER, SequenceHeader(s)));
    Append(&out, FrameObu(s, f));
    return out;
}

// The odd sizes bring out the rounding: the luma planes must keep 101 x 37 while the block columns
// and the chroma planes round up.
TEST_F(VAv1DecodeTest, ReducedStillPictureDecodesOneTileAndCopiesOut) {
    SeqOptions s;
    s.stillPicture = true;
    s.reduced = true;
    s.maxWidth = 101;
    s.maxHeight = 37;
    s.cdef = false;
    s.restoration = false;
    ASSERT_TRUE(Decode(Stream(s, FrameOptions())));
    ASSERT_EQ(recorder.tiles.size(), 1u);
    EXPECT_EQ(recorder.tiles[0].bytes, Bytes(3, 0x42));
    // Columns count 4-sample units, rounded up to whole 8-sample blocks: (101 + 7) >> 3 is 13,
    // which gives 26 units, or 104 samples.
    EXPECT_EQ(recorder.tiles[0].miColEnd, 2 * ((101 + 7) >> 3));
    EXPECT_EQ(recorder.headers[0].showFrame, 1);
    // The symbol decoder takes its first 15 bits when it starts, so a 3-byte tile has 24 - 15 = 9
    // left.
    EXPECT_EQ(recorder.headers[0].symbolMaxBits, 3 * 8 - 15);
    EXPECT_EQ(frame.width, 101);
    EXPECT_EQ(frame.height, 37);
    EXPECT_EQ(frame.plane_width[1], 51) << "4:2:0 rounds the chroma width up";
    EXPECT_EQ(frame.plane_height[1], 19);
    EXPECT_EQ(frame.plane_stride[2], 51);
    // Samples take two bytes even at 8 bits: 101 x 37 x 2 is 7474 bytes, with no padding between
    // rows.
    EXPECT_EQ(frame.planes[0].GetSize(), 101 * 37 * 2);
    EXPECT_EQ(frame.planes[2].GetSize(), 51 * 19 * 2);
    EXPECT_EQ(frame.bit_depth, 8);
}

// A frame with super-resolution runs the whole pass, the upscaling included, and is handed out at its
// upscaled width with both buffers widened (the hook stands in for the tiles, the seam lets the pass run).
TEST_F(VAv1DecodeTest, AFrameWithSuperResolutionIsHandedOutUpscaled) {
    VAv1DeblockAndCdefOffForTesting(true);
    SeqOptions s;
    s.superres = true;
    s.maxWidth = 100;
    s.maxHeight = 30;
    FrameOptions f;
    f.useSuperres = true;
    // The denominator is the coded value plus 9, so 7 gives 16 against a numerator of 8: the frame
    // is coded 50 wide and must come out 100 wide.
    f.codedDenom = 7;
    // The result is kept and checked only after the setting is off again. A failing ASSERT leaves
    // the test at once and would otherwise leave the setting on for the tests that follow.
    const bool decoded = Decode(Stream(s, f));
    VAv1DeblockAndCdefOffForTesting(false);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(frame.width, 100);
    EXPECT_EQ(frame.plane_width[1], 50);
    EXPECT_EQ(frame.planes[0].GetSize(), 100 * 30 * 2);
}

TEST_F(VAv1DecodeTest, MonochromeYieldsOnePlane) {
    SeqOptions s;
    s.mono = true;
    s.bitDepth = 10;
    ASSERT_TRUE(Decode(Stream(s, FrameOptions())));
    EXPECT_EQ(frame.mono_chrome, 1);
    EXPECT_EQ(frame.bit_depth, 10);
    EXPECT_EQ(frame.subsampling_x, 0);
    EXPECT_EQ(frame.planes[0].GetSize(), 64 * 64 * 2);
    // The chroma planes must be absent, not filled with a neutral value, so a caller has to look
    // at mono_chrome before it touches them.
    EXPECT_TRUE(frame.planes[1].IsNull());
    EXPECT_TRUE(frame.planes[2].IsNull());
}

// Each case changes the default options, wraps one frame with all its tiles in a single OBU_FRAME
// and compares the header fields that the hook saw. The tiles follow the header directly, so a
// header parsed with the wrong number of bits also tends to show as wrong tile bytes.
TEST_F(VAv1DecodeTest, FrameHeadersEncodersDoNotWrite) {
    struct Case {
        const char *name;
        SeqOptions s;
        FrameOptions f;
        bool ok;
        // |width| is the coded width and |upscaledWidth| the width handed out; they differ only in
        // the super-resolution case. The sizes of a case that must fail are not looked at.
        int width, upscaledWidth, height;
        int tileColsLog2 = 0; // the smallest uniform layout the width forces
    };
    std::vector<Case> cases;
    {
        Case c{"intra-only frame shown", SeqOptions(), FrameOptions(), true, 64, 64, 64};
        c.f.frameType = INTRA_ONLY_FRAME;
        // The standard does not let an intra-only frame refresh all eight reference slots, so one
        // slot is named here.
        c.f.refreshFrameFlags = 0x01;
        cases.push_back(c);
    }
    {
        Case c{
            "hidden key frame, error resilient, order hints", SeqOptions(), FrameOptions(), true, 64, 64, 64};
        c.s.orderHint = true;
        c.s.orderHintBits = 6;
        c.f.showFrame = false;
        c.f.showableFrame = true;
        c.f.errorResilient = true;
        // A key frame that is not shown codes its refresh flags. Any value other than 0xFF,
        // together with error resilience and order hints, brings the eight reference order hints
        // into the header, which is why refOrderHints is filled below.
        c.f.refreshFrameFlags = 0x0F;
        c.f.orderHint = 17;
        c.f.refOrderHints = {1, 2, 3, 4, 5, 6, 7, 8};
        cases.push_back(c);
    }
    {
        Case c{"decoder model with two operating points", SeqOptions(), FrameOptions(), true, 64, 64, 64};
        c.s.timingInfo = true;
        c.s.decoderModel = true;
        c.s.bufferRemovalTimeLength = 13;
        // The two lengths are the bit widths of the times written in the frame header, so the
        // times must fit them: 1000 is below 2^11, and 77 and 99 are below 2^13.
        c.s.framePresentationTimeLength = 11;
        // The low eight bits select temporal layers and the bits above them spatial layers: 0x101
        // is temporal 0 with spatial 0, 0x102 is temporal 1 with spatial 0.
        c.s.operatingPointIdc = {0x101, 0x102, 0};
        c.s.decoderModelForOp = {true, true, true};
        c.f.presentationTime = 1000;
        // temporal_id 0, spatial_id 0: op 0 (layer 0) and op 2 (idc 0) carry a removal time, op 1 does not.
        c.f.bufferRemovalTimes = {77, 99};
        cases.push_back(c);
    }
    {
        Case c{"frame ids and a size override", SeqOptions(), FrameOptions(), true, 48, 48, 20};
        c.s.frameIds = true;
        // The frame carries its own size, which must win over the 64 x 64 of the sequence header.
        c.f.sizeOverride = true;
        c.f.width = 48;
        c.f.height = 20;
        cases.push_back(c);
    }
    {
        Case c{"superres halves the coded width", SeqOptions(), FrameOptions(), true, 50, 100, 30};
        c.s.superres = true;
        c.s.maxWidth = 100;
        c.s.maxHeight = 30;
        c.s.screenContent = 2;
        c.f.allowScreenContent = true; // allow_intrabc is then not coded
        // The intra block copy flag is coded only when the upscaled and coded widths are equal.
        // Here they are 100 and 50: (100 x 8 + 8) / 16 rounds down to 50.
        c.f.useSuperres = true;
        c.f.codedDenom = 7;
        cases.push_back(c);
    }
    {
        // The widest picture the syntax can code (16-bit width fields); 65537 cannot be written at all.
        Case c{"width 65536", SeqOptions(), FrameOptions(), true, 65536, 65536, 1};
        c.s.maxWidth = 65536;
        c.s.maxHeight = 1;
        // 65536 / 64 is 1024 superblocks, and 1024 / 64 is 16 tiles, so the log2 is 4 and the
        // group below carries 16 tiles.
        c.tileColsLog2 = 4; // 1024 superblocks in tiles of at most 64
        cases.push_back(c);
    }
    {
        Case c{"16385 x 16385 is over the pixel limit", SeqOptions(), FrameOptions(), false, 0, 0, 0};
        // 16385 squared is 268468225, just 32769 above the limit of 2^28.
        c.s.maxWidth = 16385;
        c.s.maxHeight = 16385;
        cases.push_back(c);
    }
    {
        Case c{"65536 x 65536", SeqOptions(), FrameOptions(), false, 0, 0, 0};
        // The product is 2^32, which would wrap to 0 in 32 bits and pass for a small picture, so
        // the size check needs 64-bit arithmetic.
        c.s.maxWidth = 65536;
        c.s.maxHeight = 65536;
        cases.push_back(c);
    }
    {
        Case c{"inter frame", SeqOptions(), FrameOptions(), false, 0, 0, 0};
        c.f.frameType = 1;
        cases.push_back(c);
    }
    {
        Case c{"film grain read past", SeqOptions(), FrameOptions(), true, 64, 64, 64};
        c.s.filmGrain = true;
        // Film grain parameters come last in the frame header, so the tile bytes checked below are
        // found only if they are read to their end.
        c.f.filmGrainApply = true;
        cases.push_back(c);
    }
    {
        Case c{"segmentation with a lossless-ish segment", SeqOptions(), FrameOptions(), true, 64, 64, 64};
        c.f.segmentation = true;
        cases.push_back(c);
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes stream = Obu(OBU_SEQUENCE_HEADER, SequenceHeader(c.s));
        const Bytes tile(5, 0x33);
        const int numTiles = 1 << c.tileColsLog2;
        const std::vector<Bytes> tiles(static_cast<size_t>(numTiles), tile);
        Append(&stream, Obu(OBU_FRAME, FramePayload(c.s, c.f,
                                                    TileGroup(numTiles, c.tileColsLog2, 0, numTiles - 1,
                                                              false, tiles, 4))));
        ASSERT_EQ(Decode(stream), c.ok);
        if (!c.ok) {
            // The refusal must come from the headers, before any tile has been handed to the hook.
            EXPECT_TRUE(recorder.tiles.empty());
            continue;
        }
        ASSERT_EQ(recorder.tiles.size(), static_cast<size_t>(numTiles));
        EXPECT_EQ(recorder.tiles[0].bytes, tile) << "the tile starts right after the header's alignment";
        EXPECT_EQ(recorder.headers[0].width, c.width);
        EXPECT_EQ(recorder.headers[0].upscaledWidth, c.upscaledWidth);
        EXPECT_EQ(recorder.headers[0].height, c.height);
        EXPECT_EQ(recorder.headers[0].frameType, c.f.frameType);
        EXPECT_EQ(frame.width, c.upscaledWidth);
    }
}

// Decodes the same options twice, changing only the quantizer index. The second decode shows that
// the options do carry filter values, so the defaults seen in the first come from the lossless
// rule and not from an empty header.
TEST_F(VAv1DecodeTest, LosslessFrameReadsNoFilterSyntax) {
    SeqOptions s;
    FrameOptions f;
    f.baseQIdx = 0;
    ASSERT_TRUE(Decode(Stream(s, f)));
    EXPECT_EQ(recorder.headers[0].codedLossless, 1);
    EXPECT_EQ(recorder.headers[0].txMode, ONLY_4X4);
    EXPECT_EQ(recorder.headers[0].usesLr, 0);
    // The lossless header has no CDEF syntax, and 3 is the damping that the standard sets in that
    // case.
    EXPECT_EQ(recorder.headers[0].cdefDamping, 3);
    EXPECT_EQ(recorder.headers[0].loopFilterLevel0, 0);
    f.baseQIdx = 40;
    ASSERT_TRUE(Decode(Stream(s, f)));
    EXPECT_EQ(recorder.headers[0].codedLossless, 0);
    EXPECT_EQ(recorder.headers[0].txMode, TX_MODE_SELECT);
    EXPECT_EQ(recorder.headers[0].usesLr, 1);
    EXPECT_EQ(recorder.headers[0].loopFilterLevel0, 10);
}

// Each column is one superblock wide, so 64 columns make a picture 4096 samples wide. 64 is the
// most columns that the standard allows, and the 65th must fail the call.
TEST_F(VAv1DecodeTest, ExplicitTileColumnsUpToSixtyFour) {
    for (int columns : {64, 65}) {
        SCOPED_TRACE(columns);
        SeqOptions s;
        s.maxWidth = 64 * columns;
        s.maxHeight = 64;
        s.cdef = false;
        s.restoration = false;
        FrameOptions f;
        f.explicitWidthsSb.assign(static_cast<size_t>(columns), 1);
        f.explicitHeightsSb = {1};
        // The header announces how wide each tile size field is. The last argument of TileGroup
        // below must be the same number, or the sizes are read from the wrong bytes.
        f.tileSizeBytes = 2;
        f.contextUpdateTileId = 5;
        std::vector<Bytes> tiles;
        // Lengths cycle through 1, 2 and 3 and the fill is the tile number, so a tile given its
        // neighbour's bytes or length is noticed: tile 4 is two bytes of 0x04.
        for (int i = 0; i < columns; ++i)
            tiles.push_back(Bytes(static_cast<size_t>(1 + i % 3), static_cast<uint8_t>(i)));
        Bytes stream = Obu(OBU_SEQUENCE_HEADER, SequenceHeader(s));
        Append(&stream,
               Obu(OBU_FRAME, FramePayload(s, f, TileGroup(columns, 6, 0, columns - 1, false, tiles, 2))));
        ASSERT_EQ(Decode(stream), columns == 64);
        if (columns != 64)
            continue;
        ASSERT_EQ(recorder.tiles.size(), 64u);
        for (int i = 0; i < 64; ++i) {
            EXPECT_EQ(recorder.tiles[i].tileNum, i);
            // A 64-sample superblock is 16 units of 4 samples, so tile 3 covers columns 48 up to,
            // but not including, 64.
            EXPECT_EQ(recorder.tiles[i].miColStart, 16 * i);
            EXPECT_EQ(recorder.tiles[i].miColEnd, 16 * (i + 1));
            EXPECT_EQ(recorder.tiles[i].bytes, tiles[i]);
        }
        EXPECT_EQ(recorder.headers[0].tileSizeBytes, 2);
        EXPECT_EQ(recorder.headers[0].contextUpdateTileId, 5);
    }
}

// A 2 x 2 tile frame (uniform spacing, one increment each way) for the tile-group tests.
struct FourTiles {
    SeqOptions s;
    FrameOptions f;
    std::vector<Bytes> tiles;
    FourTiles() {
        s.maxWidth = 128;
        s.maxHeight = 128;
        // 128 samples are two superblocks, which would fit in one tile. One increment each way
        // splits them into two columns and two rows of 64 samples.
        f.colLog2Increments = 1;
        f.rowLog2Increments = 1;
        f.tileSizeBytes = 1;
        // Tile i holds 2 + i bytes of value 0x10 + i, so its length and its content both tell
        // which tile it is.
        for (int i = 0; i < 4; ++i)
            tiles.push_back(Bytes(static_cast<size_t>(2 + i), static_cast<uint8_t>(0x10 + i)));
    }
    Bytes Header() const { return Obu(OBU_FRAME_HEADER, FrameHeaderPayload(s, f)); }
    // |end| is inclusive, as in the bitstream, hence the + 1 on the iterator. Four tiles need two
    // bits for each end of the range, and the size fields are one byte wide to match
    // tileSizeBytes.
    Bytes Group(int start, int end, bool explicitRange) const {
        std::vector<Bytes> part(tiles.begin() + start, tiles.begin() + end + 1);
        return Obu(OBU_TILE_GROUP, TileGroup(4, 2, start, end, explicitRange, part, 1));
    }
    Bytes Sequence() const { return Obu(OBU_SEQUENCE_HEADER, SequenceHeader(s)); }
};

TEST_F(VAv1DecodeTest, TileGroupsSplitAFrame) {
    FourTiles t;
    Bytes stream = t.Sequence();
    Append(&stream, t.Header());
    Append(&stream, t.Group(0, 1, true));
    // Padding between two groups of a frame must not end the frame or disturb the number of the
    // tile expected next.
    Append(&stream, Obu(OBU_PADDING, {1, 2, 3}));
    Append(&stream, t.Group(2, 3, true));
    ASSERT_TRUE(Decode(stream));
    ASSERT_EQ(recorder.tiles.size(), 4u);
    // Row and column starts in 4-sample units: tiles are numbered along a row first, so tile 1 is
    // to the right of tile 0 and tile 2 is below it.
    const int expectStarts[4][2] = {{0, 0}, {0, 16}, {16, 0}, {16, 16}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(recorder.tiles[i].bytes, t.tiles[i]);
        EXPECT_EQ(recorder.tiles[i].miRowStart, expectStarts[i][0]);
        EXPECT_EQ(recorder.tiles[i].miColStart, expectStarts[i][1]);
    }
}

TEST_F(VAv1DecodeTest, TileGroupFailures) {
    FourTiles t;
    // A valid sequence header and frame header come before each tail, so a failure can only come
    // from the tile data that the case appends.
    const Bytes start = [&] {
        Bytes b = t.Sequence();
        Append(&b, t.Header());
        return b;
    }();
    struct Case {
        const char *name;
        Bytes tail;
    };
    std::vector<Case> cases;
    cases.push_back({"a group that does not start where the last one ended", t.Group(2, 3, true)});
    {
        Bytes b = t.Group(0, 1, true);
        Append(&b, t.Group(0, 3, true));
        cases.push_back({"a group that starts over", b});
    }
    {
        // A temporal delimiter makes the decoder forget the frame header it has seen, so the group
        // after it belongs to no frame, although the group itself is complete.
        Bytes b = Obu(OBU_TEMPORAL_DELIMITER, {});
        Append(&b, t.Group(0, 3, true));
        cases.push_back({"temporal delimiter between header and group", b});
    }
    {
        Bytes g = TileGroup(4, 2, 0, 3, false, t.tiles, 1);
        const size_t first = 1; // tile_start_and_end_present_flag and alignment take one byte
        g[first] = static_cast<uint8_t>(g.size() - first - 1 - 1); // tile_size_minus_1 = bytes left
        cases.push_back({"tile_size_minus_1 equal to the bytes left", Obu(OBU_TILE_GROUP, g)});
    }
    {
        Bytes g = TileGroup(4, 2, 0, 3, false, t.tiles, 1);
        g.resize(2);
        // Only the byte with the flag goes into the OBU, so the size field of tile 0 lies past its
        // end.
        cases.push_back({"tile size field cut short", Obu(OBU_TILE_GROUP, Bytes(g.begin(), g.begin() + 1))});
    }
    // Tiles 0 to 2 are accepted in order, but tile 3 never comes, and a frame left open at the end
    // of the data must not count as decoded.
    cases.push_back({"frame ends without its last tiles", t.Group(0, 2, true)});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes stream = start;
        Append(&stream, c.tail);
        EXPECT_FALSE(Decode(stream));
    }
}

TEST_F(VAv1DecodeTest, TgEndPastNumTilesFails) {
    // Three tile columns (explicit widths) need two tile bits, so tg_end can say 3 where NumTiles is 3.
    SeqOptions s;
    s.maxWidth = 192;
    s.maxHeight = 64;
    FrameOptions f;
    f.explicitWidthsSb = {1, 1, 1};
    f.explicitHeightsSb = {1};
    f.tileSizeBytes = 1;
    const std::vector<Bytes> tiles = {Bytes(2, 1), Bytes(2, 2), Bytes(2, 3), Bytes(2, 4)};
    Bytes stream = Obu(OBU_SEQUENCE_HEADER, SequenceHeader(s));
    Append(&stream, Obu(OBU_FRAME_HEADER, FrameHeaderPayload(s, f)));
    // The control for this test: the same headers with the range 0 to 2 decode, so the failure
    // below comes from the tg_end value alone.
    Bytes ok = stream;
    Append(&ok, Obu(OBU_TILE_GROUP, TileGroup(3, 2, 0, 2, true, {tiles[0], tiles[1], tiles[2]}, 1)));
    EXPECT_TRUE(Decode(ok));
    Append(&stream, Obu(OBU_TILE_GROUP, TileGroup(3, 2, 0, 3, true, tiles, 1)));
    EXPECT_FALSE(Decode(stream));
}

TEST_F(VAv1DecodeTest, SequenceHeaderSources) {
    SeqOptions s;
    FrameOptions f;
    const Bytes sequence = Obu(OBU_SEQUENCE_HEADER, SequenceHeader(s));
    const Bytes frameObu = FrameObu(s, f);
    EXPECT_TRUE(Decode(frameObu, sequence)) << "sequence header only in the configuration";
    EXPECT_FALSE(Decode(frameObu)) << "no sequence header anywhere";
    EXPECT_FALSE(Decode(frameObu, Obu(OBU_METADATA, {1, 2}))) << "a configuration without one";

    // The item's sequence header replaces the configuration's: a monochrome configuration, a colour item.
    SeqOptions mono = s;
    // The two headers differ only in the colour format, so mono_chrome in the result tells which
    // of them was used.
    mono.mono = true;
    Bytes item = sequence;
    Append(&item, frameObu);
    ASSERT_TRUE(Decode(item, Obu(OBU_SEQUENCE_HEADER, SequenceHeader(mono))));
    EXPECT_EQ(frame.mono_chrome, 0);

    // A second configuration sequence header that fails leaves the first in force.
    Bytes config = sequence;
    Bytes broken = SequenceHeader(s);
    // This damaged header is used twice. In the configuration its failure is passed over, since a
    // good header came before it; in the item it fails the call, even with a good header in the
    // configuration.
    broken[0] = 0x60;
    Append(&config, Obu(OBU_SEQUENCE_HEADER, broken));
    ASSERT_TRUE(Decode(frameObu, config));
    EXPECT_EQ(frame.width, 64);
    EXPECT_EQ(frame.planes[1].GetSize(), 32 * 32 * 2);

    // A sequence header in the item that fails fails the call.
    Bytes bad = Obu(OBU_SEQUENCE_HEADER, broken);
    Append(&bad, frameObu);
    EXPECT_FALSE(Decode(bad, sequence));
}

// The hidden frame is 64 x 64 and the shown one 32 x 16 by its size override, so the size of the
// result tells which frame was handed out.
TEST_F(VAv1DecodeTest, UnshownAndRedundantFrames) {
    SeqOptions s;
    s.maxWidth = 64;
    s.maxHeight = 64;
    FrameOptions hidden;
    hidden.showFrame = false;
    hidden.showableFrame = true;
    hidden.refreshFrameFlags = 1;
    FrameOptions shown;
    shown.sizeOverride = true;
    shown.width = 32;
    shown.height = 16;
    const Bytes sequence = Obu(OBU_SEQUENCE_HEADER, SequenceHeader(s));

    Bytes alone = sequence;
    Append(&alone, FrameObu(s, hidden));
    ASSERT_TRUE(Decode(alone)) << "an unshown frame at the end is returned";
    EXPECT_EQ(frame.width, 64);

    Bytes two = alone;
    Append(&two, FrameObu(s, shown));
    ASSERT_TRUE(Decode(two)) << "the shown frame after it is returned";
    EXPECT_EQ(frame.width, 32);
    // Both frames ran their tile, although only the second is returned.
    EXPECT_EQ(recorder.tiles.size(), 2u);

    Bytes unfinished = alone;
    Append(&unfinished, Obu(OBU_FRAME_HEADER, FrameHeaderPayload(s, shown)));
    EXPECT_FALSE(Decode(unfinished)) << "a later header without its tiles replaced the decoded frame";

    // Frame header, the same header retyped as redundant (passed over), then the tile group.
    const Bytes header = FrameHeaderPayload(s, shown);
    Bytes redundant = sequence;
    Append(&redundant, Obu(OBU_FRAME_HEADER, header));
    Append(&redundant, Obu(OBU_REDUNDANT_FRAME_HEADER, header));
    Append(&redundant, Obu(OBU_TILE_GROUP, TileGroup(1, 0, 0, 0, false, {Bytes(4, 9)}, 4)));
    ASSERT_TRUE(Decode(redundant));
    // One record means that the redundant header neither restarted the frame nor lost the tile
    // group that follows it.
    EXPECT_EQ(recorder.tiles.size(), 1u);
    EXPECT_EQ(frame.height, 16);

    Bytes groupWithoutHeader = sequence;
    Append(&groupWithoutHeader, Obu(OBU_TILE_GROUP, TileGroup(1, 0, 0, 0, false, {Bytes(4, 9)}, 4)));
    EXPECT_FALSE(Decode(groupWithoutHeader));
}

// The symbol decoder may run past a tile's end by a bounded number of bits: the standard wants
// SymbolMaxBits to be at least -14 when the tile ends. The hook writes the value on each side of
// that bound to show that it is checked after the tile returns.
TEST_F(VAv1DecodeTest, SymbolDecoderOverreadBoundAndTileFailure) {
    const Bytes stream = Stream(SeqOptions(), FrameOptions());
    recorder.forceSymbolMaxBits = -14;
    EXPECT_TRUE(Decode(stream));
    recorder.forceSymbolMaxBits = -15;
    EXPECT_FALSE(Decode(stream));
    // Setting this back to 0 stops the override, so the next failure comes only from the hook
    // returning false for tile 0.
    recorder.forceSymbolMaxBits = 0;
    recorder.failAtTile = 0;
    EXPECT_FALSE(Decode(stream));
}

TEST_F(VAv1DecodeTest, FrameAlignmentBitsMustBeZero) {
    SeqOptions s;
    FrameOptions f;
    av1test::BitWriter w;
    FrameHeaderBits(w, s, f);
    // A header that already ends on a byte boundary has no alignment bits, and the change below
    // would then alter real header syntax.
    if ((w.bits & 7) == 0)
        GTEST_SKIP() << "this header ends on a byte boundary";
    // Set the last alignment bit of the header's final byte.
    w.Align();
    w.bytes.back() |= 1;
    Bytes payload = w.bytes;
    Append(&payload, TileGroup(1, 0, 0, 0, false, {Bytes(3, 1)}, 4));
    Bytes stream = Obu(OBU_SEQUENCE_HEADER, SequenceHeader(s));
    Append(&stream, Obu(OBU_FRAME, payload));
    EXPECT_FALSE(Decode(stream));
}

TEST_F(VAv1DecodeTest, HeadersOfOneCallShareAWorkLimit) {
    // With the pixel limit at 64 x 64, four hidden 64 x 64 frames fit the call's work limit and a fifth
    // header does not.
    VAv1MaxPixels = 64 * 64;
    SeqOptions s;
    FrameOptions hidden;
    hidden.showFrame = false;
    hidden.showableFrame = true;
    hidden.refreshFrameFlags = 1;
    Bytes stream = Obu(OBU_SEQUENCE_HEADER, SequenceHeader(s));
    for (int i = 0; i < 4; ++i)
        Append(&stream, FrameObu(s, hidden));
    EXPECT_TRUE(Decode(stream));
    Append(&stream, FrameObu(s, hidden));
    EXPECT_FALSE(Decode(stream));
    // Still four: the fifth frame was refused at its header, before its tile reached the hook.
    EXPECT_EQ(recorder.tiles.size(), 4u);
}

// Packs two facts into one number, so that a whole decode can be compared with a short list: the
// tile number in the tens and the filled flag in the units.
bool RecordSavedContext(VAv1Decoder *d, int tileNum, const uint8_t *, int32_t, void *user) {
    static_cast<std::vector<int> *>(user)->push_back(tileNum * 10 + d->savedContextFilled);
    return true;
}

TEST_F(VAv1DecodeTest, FrameEndCdfCopyNeedsAFilledContext) {
    // Three tile columns take two bits of context_update_tile_id, which can then name a tile (3) that does
    // not exist: no tile fills the saved context and the frame end must not copy it.
    SeqOptions s;
    s.maxWidth = 192;
    s.maxHeight = 64;
    FrameOptions f;
    f.explicitWidthsSb = {1, 1, 1};
    f.explicitHeightsSb = {1};
    f.tileSizeBytes = 1;
    std::vector<int> seen;
    // Replaces the fixture's hook, so |recorder| stays empty in this test and Decode does not
    // clear |seen|; the loop has to do that itself. TearDown takes this hook out too.
    VAv1SetTileHookForTesting(RecordSavedContext, &seen);
    // With id 1 the context is saved once tile 1 is done, so only tile 2 finds it filled, which
    // gives 21. With id 3 no tile saves it and the decode must still succeed.
    for (int id : {1, 3}) {
        f.contextUpdateTileId = id;
        Bytes stream = Obu(OBU_SEQUENCE_HEADER, SequenceHeader(s));
        Append(&stream, Obu(OBU_FRAME, FramePayload(s, f,
                                                    TileGroup(3, 2, 0, 2, false,
                                                              {Bytes(2, 1), Bytes(2, 2), Bytes(2, 3)}, 1))));
        seen.clear();
        EXPECT_TRUE(Decode(stream));
        // Each entry: tile number x 10 + whether the saved context was filled when that tile started.
        EXPECT_EQ(seen, id == 1 ? std::vector<int>({0, 10, 21}) : std::vector<int>({0, 10, 20}));
    }
}

// Sets by hand the size fields that AllocFrameBuffers reads, then checks the array sizes, the
// initial contents and which optional buffers exist.
TEST(VAv1DecoderStateTest, BlockArraysAndBuffers) {
    struct Case {
        int miCols, miRows;
        int width, height;
    } cases[] = {{16, 16, 64, 64}, {40, 2, 160, 8}};
    for (const Case &c : cases) {
        VAv1Decoder *d = VAv1NewDecoder();
        ASSERT_NE(d, nullptr);
        d->MiCols = c.miCols;
        d->MiRows = c.miRows;
        d->FrameWidth = d->UpscaledWidth = c.width;
        d->FrameHeight = c.height;
        ASSERT_TRUE(d->AllocFrameBuffers());
        // The expected sizes fit a count rounded up to 32 with 8 more: 16 gives 32 + 8 = 40, 40
        // gives 64 + 8 = 72, and 2 rows give 40.
        EXPECT_EQ(d->blockArrayWidth, c.miCols == 16 ? 40 : 72);
        EXPECT_EQ(d->blockArrayHeight, 40);
        const int area = d->blockArrayWidth * d->blockArrayHeight;
        bool allUnset = true, allZero = true;
        // The results are gathered into two flags, so a wrong fill is reported once and not for
        // each of up to 2880 entries. DeltaLFs holds four values per block, and the last of them
        // is looked at.
        for (int i = 0; i < area; ++i) {
            allUnset &= d->cdef_idx[i] == 255;
            allZero &=
                d->MiSizes[i] == 0 && d->TxTypes[i] == 0 && d->Mvs[i] == 0 && d->DeltaLFs[4 * i + 3] == 0;
        }
        EXPECT_TRUE(allUnset);
        EXPECT_TRUE(allZero);
        EXPECT_EQ(d->PaletteSizes[0], nullptr) << "no palette arrays without screen content tools";
        EXPECT_EQ(d->CdefFrame[0], nullptr) << "no CDEF buffers when nothing filters";
        // For the first case these are 4 x 40 + 64 = 224 and 2 x 40 + 64 = 144.
        EXPECT_EQ(d->planeStride[0], 4 * d->blockArrayWidth + 64);
        EXPECT_EQ(d->planeStride[1], 2 * d->blockArrayWidth + 64);
        // The second allocation runs on a decoder that already holds buffers, and the optional
        // ones must appear because the flags are now set.
        d->allow_screen_content_tools = 1;
        d->seq.enable_cdef = 1;
        ASSERT_TRUE(d->AllocFrameBuffers());
        EXPECT_NE(d->PaletteSizes[1], nullptr);
        EXPECT_NE(d->PaletteColors[1], nullptr);
        EXPECT_NE(d->CdefFrame[2], nullptr);
        VAv1DeleteDecoder(d);
    }
    VAv1Decoder *empty = VAv1NewDecoder();
    ASSERT_NE(empty, nullptr);
    empty->FreeFrameBuffers(); // nothing held
    VAv1DeleteDecoder(empty);
}

TEST(VAv1DecoderStateTest, SizeBoundsRefuseBeforeAllocating) {
    VAv1Decoder *d = VAv1NewDecoder();
    ASSERT_NE(d, nullptr);
    // Block-array area above 2^25: nothing is created.
    d->MiCols = d->MiRows = 2 * 8192;
    // 65536 samples are 16384 units each way, an area of 2^28, eight times the bound.
    d->FrameWidth = d->UpscaledWidth = d->FrameHeight = 65536;
    EXPECT_FALSE(d->AllocFrameBuffers());
    EXPECT_EQ(d->frameContext, nullptr);
    EXPECT_EQ(d->MiSizes, nullptr);
    // A plane above 2^29 samples (a wide super-resolved picture): the per-4x4 arrays exist, no plane does.
    d->MiCols = 1;
    d->MiRows = 2048;
    d->FrameWidth = 4;
    // 65536 x 8192 is already 2^29 samples before any margin, while the block arrays stay small
    // because the coded width is only 4.
    d->UpscaledWidth = 65536;
    d->FrameHeight = 8192;
    EXPECT_FALSE(d->AllocFrameBuffers());
    // The failed call leaves the block arrays in place, so the decoder is deleted in a
    // half-allocated state.
    EXPECT_NE(d->MiSizes, nullptr);
    EXPECT_EQ(d->CurrFrame[0], nullptr);
    VAv1DeleteDecoder(d);
}

} // namespace
