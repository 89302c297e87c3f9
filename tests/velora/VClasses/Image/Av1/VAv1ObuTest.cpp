// OBU headers, LEB128 sizes and sequence headers, written bit by bit with the choices that matter.
#include <gtest/gtest.h>

#include "Av1StreamBuilder.h"
#include "velora/VClasses/Image/Av1/VAv1Obu.h"

using av1test::Bytes;
using av1test::SeqOptions;
using av1test::SequenceHeader;

namespace {

// Each byte carries seven value bits, lowest group first, and a set top bit means another byte
// follows. So E5 8E 26 gives 101 + (14 << 7) + (38 << 14) = 624485, and the trailing FF must stay
// unread, leaving used at 3. A tenth byte lands on bit 63, which is why 01 there still fits 64
// bits and 02 does not.
TEST(VAv1ObuTest, Leb128EndsWithinItsByteLimit) {
    struct Case {
        Bytes bytes;
        int maxBytes;
        bool ok;
        uint64_t value;
        int used;
    } cases[] = {
        {{0x00}, 8, true, 0, 1},
        {{0x7F}, 8, true, 127, 1},
        {{0x80, 0x01}, 8, true, 128, 2},
        {{0xE5, 0x8E, 0x26, 0xFF}, 8, true, 624485, 3},
        {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}, 8, true, uint64_t{1} << 49, 8},
        {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}, 8, false, 0, 0}, // nine bytes
        {{0x80, 0x80}, 8, false, 0, 0},                                           // data ends first
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}, 20, true, ~uint64_t{0}, 10},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02}, 10, false, 0, 0}, // past 64 bits
        {{0x05}, 0, false, 0, 0},
    };
    for (const Case &c : cases) {
        // Starting from 99 means a success that never writes the output cannot pass, not even in
        // the row that expects 0.
        uint64_t value = 99;
        int32_t used = 0;
        EXPECT_EQ(
            VReadLeb128(c.bytes.data(), static_cast<int64_t>(c.bytes.size()), &value, &used, c.maxBytes),
            c.ok);
        // On refusal the outputs are left unchecked, so the zeros in those rows are only
        // placeholders.
        if (c.ok) {
            EXPECT_EQ(value, c.value);
            EXPECT_EQ(used, c.used);
        }
    }
    EXPECT_FALSE(VReadLeb128(nullptr, 4, nullptr, nullptr, 8));
}

TEST(VAv1ObuTest, ObuHeaderFieldsAndRefusals) {
    // 0x0A is 0 0001 0 1 0: type 1, no extension, size field present. 0x0B announces 11 payload
    // bytes, so 2 + 11 = 13 bytes is the smallest length that can be accepted.
    Bytes sequence = {0x0A, 0x0B};
    sequence.resize(13, 0);
    VAv1ObuHeader h;
    ASSERT_TRUE(VAv1ReadObuHeader(sequence.data(), 13, &h));
    EXPECT_EQ(h.obu_type, 1);
    EXPECT_EQ(h.obu_has_size_field, 1);
    EXPECT_EQ(h.obu_size, 11u);
    EXPECT_EQ(h.headerLength, 2);
    EXPECT_FALSE(VAv1ReadObuHeader(sequence.data(), 12, &h)) << "payload past the data";

    // 0xA8 splits into 101 01 000, which gives the two layer ids. The extension byte sits between
    // the first byte and the size, hence a header length of 3.
    const Bytes extension = {0x36, 0xA8, 0x00}; // OBU_FRAME with extension and size 0: temporal 5, spatial 1
    ASSERT_TRUE(VAv1ReadObuHeader(extension.data(), 3, &h));
    EXPECT_EQ(h.obu_type, 6);
    EXPECT_EQ(h.temporal_id, 5);
    EXPECT_EQ(h.spatial_id, 1);
    EXPECT_EQ(h.headerLength, 3);

    // Without a size field the header is the single first byte, and the bytes after it must not be
    // taken for a LEB128 size.
    const Bytes noSize = {0x30, 1, 2, 3};
    ASSERT_TRUE(VAv1ReadObuHeader(noSize.data(), 4, &h));
    EXPECT_EQ(h.obu_has_size_field, 0);
    EXPECT_EQ(h.headerLength, 1);

    // The last row's size is 8 << 28 = 2^31, one more than a signed 32-bit integer can hold.
    const Bytes refused[] = {
        {0x8A, 0x00},                                                 // forbidden bit
        {0x34},                                                       // extension header missing
        {0x0A},                                                       // size field missing
        {0x0A, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}, // nine-byte size
        {0x0A, 0x80, 0x80, 0x80, 0x80, 0x08},                         // obu_size 2^31
    };
    // The output pointer is null here, so a refusal has to be reported without writing through it.
    for (const Bytes &bytes : refused)
        EXPECT_FALSE(VAv1ReadObuHeader(bytes.data(), static_cast<int64_t>(bytes.size()), nullptr));
}

TEST(VAv1ObuTest, SequenceHeaderColourConfigurations) {
    struct Case {
        const char *name;
        SeqOptions options;
        bool ok;
        int bitDepth, mono, ssx, ssy, range;
    };
    SeqOptions profile1;
    profile1.profile = 1;
    // Only this exact triple of primaries, transfer and matrix takes the sRGB path, where range
    // and subsampling are implied instead of being read from the stream.
    SeqOptions srgb;
    srgb.profile = 1;
    srgb.colorDescription = true;
    srgb.primaries = 1, srgb.transfer = 13, srgb.matrix = 0;
    // Transfer 1 keeps this off the sRGB path, so the subsampling comes from the profile. Profile
    // 0 means 4:2:0, which an identity matrix does not allow; the copy below changes only the
    // profile to 1 and becomes valid.
    SeqOptions identity420;
    identity420.colorDescription = true;
    identity420.primaries = 1, identity420.transfer = 1, identity420.matrix = 0;
    SeqOptions identity444 = identity420;
    identity444.profile = 1;
    SeqOptions mono10;
    mono10.mono = true;
    mono10.bitDepth = 10;
    // Profile 2 codes the subsampling flags explicitly only at 12 bits, so this case has to set
    // them.
    SeqOptions p2twelve422;
    p2twelve422.profile = 2, p2twelve422.bitDepth = 12, p2twelve422.subsamplingX = 1,
    p2twelve422.subsamplingY = 0;
    // Subsampling is left at its defaults because at 10 bits profile 2 implies 4:2:2 and no flags
    // are read.
    SeqOptions p2ten;
    p2ten.profile = 2, p2ten.bitDepth = 10;
    const Case cases[] = {
        {"420 8-bit", SeqOptions(), true, 8, 0, 1, 1, 1},
        {"profile 1 is 4:4:4 and reads no mono_chrome", profile1, true, 8, 0, 0, 0, 1},
        {"sRGB: full range, no subsampling, no color_range", srgb, true, 8, 0, 0, 0, 1},
        {"identity matrix with 4:2:0", identity420, false, 0, 0, 0, 0, 0},
        {"identity matrix with 4:4:4", identity444, true, 8, 0, 0, 0, 1},
        {"monochrome 10-bit", mono10, true, 10, 1, 1, 1, 0},
        {"profile 2 12-bit 4:2:2", p2twelve422, true, 12, 0, 1, 0, 1},
        {"profile 2 10-bit is 4:2:2", p2ten, true, 10, 0, 1, 0, 1},
    };
    for (const Case &c : cases) {
        const Bytes bytes = SequenceHeader(c.options);
        VAv1SequenceHeader h;
        // ASSERT rather than EXPECT: after a wrong result the fields of h would mean nothing, so
        // the whole test stops.
        ASSERT_EQ(VAv1ReadSequenceHeader(bytes.data(), static_cast<int64_t>(bytes.size()), &h), c.ok)
            << c.name;
        if (!c.ok)
            continue;
        EXPECT_EQ(h.BitDepth, c.bitDepth) << c.name;
        EXPECT_EQ(h.mono_chrome, c.mono) << c.name;
        // Monochrome drops to one plane, yet its row still expects both subsampling values to be
        // 1.
        EXPECT_EQ(h.NumPlanes, c.mono ? 1 : 3) << c.name;
        EXPECT_EQ(h.subsampling_x, c.ssx) << c.name;
        EXPECT_EQ(h.subsampling_y, c.ssy) << c.name;
        EXPECT_EQ(h.color_range, c.range) << c.name;
    }
}

TEST(VAv1ObuTest, SequenceHeaderKeepsDecoderModelAndTools) {
    // The fields are packed without separators, so one length misread early shifts everything
    // behind it. Switching on many optional parts at once makes such a slip show up in the later
    // values.
    SeqOptions o;
    o.timingInfo = true;
    o.decoderModel = true;
    o.bufferRemovalTimeLength = 12;
    o.framePresentationTimeLength = 9;
    o.operatingPointIdc = {0x103, 0x101};
    // Only the first operating point carries decoder model parameters; the reader must skip them
    // for the second and stay in step.
    o.decoderModelForOp = {true, false};
    o.orderHint = true;
    o.orderHintBits = 5;
    o.frameIds = true;
    o.sb128 = true;
    o.maxWidth = 1000;
    o.maxHeight = 700;
    o.filmGrain = true;
    const Bytes bytes = SequenceHeader(o);
    VAv1SequenceHeader h;
    ASSERT_TRUE(VAv1ReadSequenceHeader(bytes.data(), static_cast<int64_t>(bytes.size()), &h));
    EXPECT_EQ(h.decoder_model_info_present_flag, 1);
    EXPECT_EQ(h.equal_picture_interval, 0);
    // The minus_1 fields keep the coded value, so 12 is stored as 11, whereas OrderHintBits and
    // the maximum frame sizes below hold the real value.
    EXPECT_EQ(h.buffer_removal_time_length_minus_1, 11);
    EXPECT_EQ(h.frame_presentation_time_length_minus_1, 8);
    EXPECT_EQ(h.operating_points_cnt_minus_1, 1);
    EXPECT_EQ(h.operating_point_idc[0], 0x103);
    EXPECT_EQ(h.operating_point_idc[1], 0x101);
    EXPECT_EQ(h.decoder_model_present_for_this_op[0], 1);
    EXPECT_EQ(h.decoder_model_present_for_this_op[1], 0);
    EXPECT_EQ(h.OrderHintBits, 5);
    EXPECT_EQ(h.frame_id_numbers_present_flag, 1);
    EXPECT_EQ(h.delta_frame_id_length, 7);
    EXPECT_EQ(h.additional_frame_id_length, 3);
    EXPECT_EQ(h.use_128x128_superblock, 1);
    EXPECT_EQ(h.max_frame_width, 1000);
    EXPECT_EQ(h.max_frame_height, 700);
    EXPECT_EQ(h.film_grain_params_present, 1);
    // 2 is the AV1 value for leaving the choice to each frame header.
    EXPECT_EQ(h.seq_force_screen_content_tools, 2);
}

TEST(VAv1ObuTest, SequenceHeaderRefusals) {
    SeqOptions reducedWithoutStill;
    reducedWithoutStill.reduced = true;
    Bytes bytes = SequenceHeader(reducedWithoutStill);
    VAv1SequenceHeader h;
    EXPECT_FALSE(VAv1ReadSequenceHeader(bytes.data(), static_cast<int64_t>(bytes.size()), &h));

    bytes = SequenceHeader(SeqOptions());
    // The profile is the top three bits: 0x60 is 011 00000, and AV1 defines profiles 0 to 2 only.
    bytes[0] = 0x60; // seq_profile 3
    EXPECT_FALSE(VAv1ReadSequenceHeader(bytes.data(), static_cast<int64_t>(bytes.size()), &h));

    // A header whose bytes end exactly before film_grain_params_present: choose the frame-width field's
    // length so that the flag starts a byte.
    bool tried = false;
    // Each step lengthens the width field by one bit, so nine consecutive lengths reach every
    // remainder modulo 8.
    for (int widthBits = 8; widthBits <= 16; ++widthBits) {
        SeqOptions o;
        o.widthBits = widthBits;
        int64_t bits = 0;
        SequenceHeader(o, 0, &bits);
        // bits - 1 is what precedes the final flag. With 81 bits, 80 come first and the cut header
        // is exactly 10 bytes. At any other remainder, padding in the last byte could be read as
        // the flag and the missing bit would go unnoticed.
        if ((bits - 1) % 8 != 0)
            continue;
        tried = true;
        const Bytes whole = SequenceHeader(o);
        // The whole header must parse first, so that the refusal below can only come from the
        // missing bit.
        ASSERT_TRUE(VAv1ReadSequenceHeader(whole.data(), static_cast<int64_t>(whole.size()), &h));
        const Bytes cut = SequenceHeader(o, 1);
        ASSERT_EQ(static_cast<int64_t>(cut.size()) * 8, bits - 1);
        EXPECT_FALSE(VAv1ReadSequenceHeader(cut.data(), static_cast<int64_t>(cut.size()), &h));
    }
    // Guards against the loop skipping every length and the test passing without having checked
    // anything.
    EXPECT_TRUE(tried);
    EXPECT_FALSE(VAv1ReadSequenceHeader(nullptr, 4, &h));
}

TEST(VAv1ObuTest, BitReaderPrimitives) {
    const uint8_t bytes[] = {0b10110000, 0xFF, 0x00, 0x01};
    VAv1BitReader r;
    r.Init(bytes, 4);
    EXPECT_EQ(r.ReadBits(0), 0u);
    EXPECT_EQ(r.ReadBits(3), 5u);
    // With one possible value ns(1) takes no bits, so the next read still starts at bit 3.
    EXPECT_EQ(r.ReadNs(1), 0u);
    // Bits 3 and 4 are 10, that is 2 with the sign bit set, so 2 - 4 = -2. The three bits left in
    // the byte are zero, which lets ByteAlign succeed.
    EXPECT_EQ(r.ReadSu(2), -2);
    EXPECT_TRUE(r.ByteAlign());
    EXPECT_EQ(r.ReadBits(8), 0xFFu);
    EXPECT_FALSE(r.overrun);
    r.Init(bytes, 1);
    r.ReadBit();
    EXPECT_FALSE(r.ByteAlign()) << "a set bit before the boundary";
    r.Init(bytes, 4);
    // One bit more than the four bytes hold: the read yields 0, raises overrun and leaves the
    // position at the end, 32.
    EXPECT_EQ(r.ReadBits(33), 0u);
    EXPECT_EQ(r.overrun, 1);
    EXPECT_EQ(r.position, 32);
    r.Init(bytes + 2, 2); // 15 zeros, a one, then the value would need 15 more bits
    // The missing value bits count as 0, leaving only the base 2^15 - 1 = 32767, so callers have
    // to look at overrun to tell this from a real value.
    EXPECT_EQ(r.ReadUvlc(), (1u << 15) - 1);
    EXPECT_EQ(r.overrun, 1);
    const uint8_t zeros[8] = {};
    r.Init(zeros, 8);
    // No one bit ever ends the prefix, so the scan has to stop at the end of the data.
    EXPECT_EQ(r.ReadUvlc(), 0u);
    EXPECT_EQ(r.overrun, 1);
    // ns(5): w = 3, m = 3; values below 3 take two bits, the others three.
    const uint8_t ns[] = {0b01111110, 0b00000000};
    // The bits split as 01, 111, 110. 01 is 1, below 3, and is complete. 11 is 3, so a third bit
    // is read and the result is 2 * 3 - 3 + bit: 4 for a one, 3 for a zero.
    r.Init(ns, 2);
    EXPECT_EQ(r.ReadNs(5), 1u);
    EXPECT_EQ(r.ReadNs(5), 4u);
    EXPECT_EQ(r.ReadNs(5), 3u);
}

} // namespace
