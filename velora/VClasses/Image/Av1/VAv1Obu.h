// The first layer of the AV1 decoder: the bit reader of header syntax, the LEB128 reader, the OBU header
// reader and the sequence-header parser. The decode entry walks OBUs with VAv1ReadObuHeader and hands every
// sequence header payload to VAv1ReadSequenceHeader; the frame-header reader reads through VAv1BitReader.
// Field names are the standard's syntax element names.
#pragma once

#include <cstdint>

// VAv1BitReader reads big-endian bit strings (most significant bit of each byte first). A read past the end
// yields zeros and sets |overrun|, which the reader never clears.
struct VAv1BitReader {
    const uint8_t *data = nullptr;
    int64_t position = 0; // in bits from data
    int64_t end = 0;      // readable bits: 8 x the byte count
    uint8_t overrun = 0;

    // VAv1BitReader::Init starts a reader over |length| bytes at |bytes|.
    void Init(const uint8_t *bytes, int64_t length);
    // VAv1BitReader::ReadBit returns the next bit; past the end, 0 with |overrun| set.
    uint32_t ReadBit();
    // VAv1BitReader::ReadBits returns f(n) for n from 1 to 32; n of 0 or less gives 0 without reading. When n
    // is above 32 or fewer than n bits remain, the position moves to the end, |overrun| is set and 0 is
    // returned.
    uint32_t ReadBits(int n);
    // VAv1BitReader::ReadNs returns ns(n); n of 1 or less gives 0 without reading.
    uint32_t ReadNs(uint32_t n);
    // VAv1BitReader::ReadSu returns su(n): n bits as a two's complement signed number.
    int32_t ReadSu(int n);
    // VAv1BitReader::ReadUvlc returns uvlc(): at most 32 leading zeros; more set |overrun| and give 0.
    uint32_t ReadUvlc();
    // VAv1BitReader::ReadDeltaQ returns read_delta_q: delta_coded, then su(1+6); 0 when not coded or when the
    // bits run out (|overrun| is then set).
    int32_t ReadDeltaQ();
    // VAv1BitReader::ByteAlign reads zero bits up to the next byte boundary; false when a bit is set or the
    // data ends first.
    bool ByteAlign();
};

// VReadLeb128 reads an unsigned LEB128 number (seven bits per byte, least significant group first, a set top
// bit meaning another byte follows) from |length| bytes at |data|. It fails when |data| is null, |length| or
// |maxBytes| is 0 or less, or the number does not end within min(length, maxBytes) bytes; |maxBytes| above 10
// counts as 10, and a tenth byte whose low seven bits exceed 1 fails. On success it writes the value and the
// bytes used, each only when its pointer is not null.
bool VReadLeb128(const uint8_t *data, int64_t length, uint64_t *value, int32_t *byteCount, int32_t maxBytes);

// VAv1ObuHeader is one OBU header as VAv1ReadObuHeader fills it.
struct VAv1ObuHeader {
    uint8_t obu_forbidden_bit = 0;
    uint8_t obu_type = 0;
    uint8_t obu_extension_flag = 0;
    uint8_t obu_has_size_field = 0;
    uint8_t temporal_id = 0; // 0 without an extension header
    uint8_t spatial_id = 0;
    uint64_t obu_size = 0;    // 0 without a size field
    int32_t headerLength = 0; // bytes from the OBU's start to its payload
};

// kVAv1MaxLeb128Bytes is the longest obu_size the decoder reads: the standard's leb128() reads at most 8
// bytes.
constexpr int32_t kVAv1MaxLeb128Bytes = 8;

// VAv1ReadObuHeader reads one OBU header from |length| bytes at |data| into |header| (which may be null to
// only check). It fails for null or empty data, a set forbidden bit, a short extension header, a bad obu_size
// or one of 2^31 or more, and a payload that would end past |length|.
bool VAv1ReadObuHeader(const uint8_t *data, int64_t length, VAv1ObuHeader *header);

// kVAv1MaxOperatingPoints is the number of operating points a sequence header can describe (a 5-bit count
// plus one).
constexpr int kVAv1MaxOperatingPoints = 32;

// VAv1SequenceHeader is the part of a sequence header the decoder keeps, each field starting at the value
// given here. Besides the coding tools it keeps the timing and decoder-model values that frame headers depend
// on (temporal_point_info and buffer_removal_time are present only when they say so).
struct VAv1SequenceHeader {
    uint8_t seq_profile = 0;
    uint8_t still_picture = 0;
    uint8_t reduced_still_picture_header = 0;
    uint8_t BitDepth = 8;
    uint8_t mono_chrome = 0;
    uint8_t NumPlanes = 3;
    uint8_t color_primaries = 2;
    uint8_t transfer_characteristics = 2;
    uint8_t matrix_coefficients = 2;
    uint8_t color_range = 0;
    uint8_t subsampling_x = 1;
    uint8_t subsampling_y = 1;
    uint8_t chroma_sample_position = 0;
    uint8_t separate_uv_delta_q = 0;
    uint8_t frame_width_bits = 16;  // frame_width_bits_minus_1 + 1
    uint8_t frame_height_bits = 16; // frame_height_bits_minus_1 + 1
    int32_t max_frame_width = 0;    // max_frame_width_minus_1 + 1
    int32_t max_frame_height = 0;   // max_frame_height_minus_1 + 1
    uint8_t frame_id_numbers_present_flag = 0;
    uint8_t delta_frame_id_length = 0;      // delta_frame_id_length_minus_2 + 2
    uint8_t additional_frame_id_length = 0; // additional_frame_id_length_minus_1 + 1
    uint8_t use_128x128_superblock = 0;
    uint8_t enable_filter_intra = 0;
    uint8_t enable_intra_edge_filter = 0;
    uint8_t enable_interintra_compound = 0;
    uint8_t enable_masked_compound = 0;
    uint8_t enable_warped_motion = 0;
    uint8_t enable_dual_filter = 0;
    uint8_t enable_order_hint = 0;
    uint8_t enable_jnt_comp = 0;
    uint8_t enable_ref_frame_mvs = 0;
    uint8_t seq_force_screen_content_tools = 2; // SELECT_SCREEN_CONTENT_TOOLS
    uint8_t seq_force_integer_mv = 2;           // SELECT_INTEGER_MV
    uint8_t OrderHintBits = 0;
    uint8_t enable_superres = 0;
    uint8_t enable_cdef = 0;
    uint8_t enable_restoration = 0;
    uint8_t film_grain_params_present = 0;
    // Timing and decoder model, needed to read frame headers.
    uint8_t equal_picture_interval = 0;
    uint8_t decoder_model_info_present_flag = 0;
    uint8_t buffer_removal_time_length_minus_1 = 0;
    uint8_t frame_presentation_time_length_minus_1 = 0;
    uint8_t operating_points_cnt_minus_1 = 0;
    uint16_t operating_point_idc[kVAv1MaxOperatingPoints] = {};
    uint8_t decoder_model_present_for_this_op[kVAv1MaxOperatingPoints] = {};
};

// VAv1ReadSequenceHeader parses one sequence-header payload of |length| bytes at |data| into |header|, which
// first receives the defaults above. It returns false for null or empty input, seq_profile above 2,
// reduced_still_picture_header without still_picture, an identity matrix with subsampled chroma, or a payload
// cut short; |header| then holds what was parsed so far (callers parse into a temporary). Trailing bits are
// not checked.
bool VAv1ReadSequenceHeader(const uint8_t *data, int64_t length, VAv1SequenceHeader *header);
