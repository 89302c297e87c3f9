// Bit reader, LEB128 and OBU header readers, and the sequence-header parser of the AV1 decoder.
#include "velora/VClasses/Image/Av1/VAv1Obu.h"

#include "velora/VClasses/Base/VBitCore.h"
#include "velora/VClasses/Image/Av1/VAv1Constants.h"

// Positions count bits, not bytes. Null or empty input gives an end of 0, so the first read
// reports an overrun. The bytes are not copied and must outlive the reader.
void VAv1BitReader::Init(const uint8_t *bytes, int64_t length) {
    data = bytes;
    position = 0;
    end = bytes != nullptr && length > 0 ? length * 8 : 0;
    overrun = 0;
}

// Past the end this yields 0 and sets overrun, which later reads leave set. A parser can therefore
// read a long run of fields and test the flag once at the end.
uint32_t VAv1BitReader::ReadBit() {
    if (position >= end) {
        overrun = 1;
        return 0;
    }
    const uint32_t bit = VMsbBitsAt(data, position, 1);
    ++position;
    return bit;
}

uint32_t VAv1BitReader::ReadBits(int n) {
    if (n <= 0)
        return 0;
    // A read that doesn't fit consumes all that is left, so later reads fail too instead of
    // picking up stray bits in the middle of a field.
    if (n > 32 || end - position < n) {
        position = end;
        overrun = 1;
        return 0;
    }
    const uint32_t value = VMsbBitsAt(data, position, n);
    position += n;
    return value;
}

// Reads a value in 0..n-1 with the shorter codes given to the smallest values. For n = 5, w is 3
// and m is 3: two bits giving 0, 1 or 2 are the result, while 3 takes an extra bit and becomes 6 -
// 3 + 0 = 3 or 6 - 3 + 1 = 4.
uint32_t VAv1BitReader::ReadNs(uint32_t n) {
    if (n <= 1)
        return 0;
    int w = 0;
    for (uint32_t x = n; x != 0; x >>= 1)
        ++w;
    // The shift is done in 64 bits because w reaches 32 for large n.
    const uint32_t m = static_cast<uint32_t>((uint64_t{1} << w) - n);
    const uint32_t v = ReadBits(w - 1);
    if (v < m)
        return v;
    const uint32_t extraBit = ReadBit();
    return (v << 1) - m + extraBit;
}

// Reads an n-bit two's complement value; n must be at least 1 for the sign mask to exist. With n =
// 7, the bits of 127 give 127 - 128 = -1.
int32_t VAv1BitReader::ReadSu(int n) {
    const int64_t value = ReadBits(n);
    const int64_t signMask = int64_t{1} << (n - 1);
    return static_cast<int32_t>((value & signMask) != 0 ? value - 2 * signMask : value);
}

// The count of zeros before the first 1 tells how many bits follow. The bits 00101 have two zeros,
// then 01 after the marker, giving 1 + 4 - 1 = 4.
uint32_t VAv1BitReader::ReadUvlc() {
    int leadingZeros = 0;
    while (ReadBit() == 0) {
        // ReadBit keeps returning 0 at the end of the data, so without this test the loop would
        // never stop.
        if (overrun)
            return 0;
        ++leadingZeros;
    }
    // A prefix this long has no suffix bits to read, and the result saturates.
    if (leadingZeros >= 32)
        return 0xFFFFFFFFu;
    const uint32_t value = ReadBits(leadingZeros);
    return static_cast<uint32_t>(value + (uint64_t{1} << leadingZeros) - 1);
}

int32_t VAv1BitReader::ReadDeltaQ() {
    if (ReadBit() == 0)
        return 0;
    return ReadSu(7);
}

// Skips to the next byte boundary and requires the padding to be zero. On a set bit it fails with
// the position just after that bit; an aligned reader consumes nothing.
bool VAv1BitReader::ByteAlign() {
    while ((position & 7) != 0) {
        if (position >= end || ReadBit() != 0)
            return false;
    }
    return true;
}

// Seven bits per byte, lowest group first, with the top bit set while more bytes follow: E5 8E 26
// gives 101 + (14 << 7) + (38 << 14) = 624485. The outputs are optional and written only on
// success. Running out of bytes before a clear top bit is a failure.
bool VReadLeb128(const uint8_t *data, int64_t length, uint64_t *value, int32_t *byteCount, int32_t maxBytes) {
    if (data == nullptr || length <= 0 || maxBytes <= 0)
        return false;
    // Ten groups of seven bits cover a 64-bit value, so a larger maxBytes is cut to ten.
    const int64_t limit = length < (maxBytes > 10 ? 10 : maxBytes) ? length : (maxBytes > 10 ? 10 : maxBytes);
    uint64_t result = 0;
    for (int64_t i = 0; i < limit; ++i) {
        const uint8_t byte = data[i];
        // The tenth byte holds bit 63 alone.
        if (i == 9 && (byte & 0x7F) > 1)
            return false;
        result |= static_cast<uint64_t>(byte & 0x7F) << (7 * i);
        if ((byte & 0x80) == 0) {
            if (value != nullptr)
                *value = result;
            if (byteCount != nullptr)
                *byteCount = static_cast<int32_t>(i + 1);
            return true;
        }
    }
    return false;
}

// Fields are gathered in a local copy, so the caller's header stays untouched on failure. The top
// bit of the first byte must be 0. A first byte of 0x0A gives type 1, no extension and a size
// field.
bool VAv1ReadObuHeader(const uint8_t *data, int64_t length, VAv1ObuHeader *header) {
    if (data == nullptr || length <= 0 || (data[0] & 0x80) != 0)
        return false;
    VAv1ObuHeader h;
    h.obu_type = (data[0] >> 3) & 0x0F;
    h.obu_extension_flag = (data[0] >> 2) & 1;
    h.obu_has_size_field = (data[0] >> 1) & 1;
    int64_t used = 1;
    if (h.obu_extension_flag) {
        if (length < 2)
            return false;
        h.temporal_id = data[1] >> 5;
        h.spatial_id = (data[1] >> 3) & 3;
        used = 2;
    }
    // Without a size field obu_size keeps its initial value, and the caller has to know the
    // payload's extent by other means.
    if (h.obu_has_size_field) {
        if (length <= used)
            return false;
        uint64_t size = 0;
        int32_t sizeBytes = 0;
        if (!VReadLeb128(data + used, length - used, &size, &sizeBytes, kVAv1MaxLeb128Bytes))
            return false;
        // Sizes stay below 2^31 so that every offset fits an int.
        if (size >= (uint64_t{1} << 31))
            return false;
        used += sizeBytes;
        // The whole payload must lie within the input. The sum can't wrap, since size is already
        // below 2^31.
        if (static_cast<uint64_t>(used) + size > static_cast<uint64_t>(length))
            return false;
        h.obu_size = size;
    }
    h.headerLength = static_cast<int32_t>(used);
    if (header != nullptr)
        *header = h;
    return true;
}

namespace {

// Values the decoder has no use for are still read, because skipping one would shift every later
// field. The flags are stored only when coded, so the header must have been reset beforehand.
void ReadTimingAndOperatingPoints(VAv1BitReader *r, VAv1SequenceHeader *h) {
    uint32_t bufferDelayLength = 0;
    const uint32_t timingInfoPresent = r->ReadBit();
    if (timingInfoPresent) {
        r->ReadBits(32); // num_units_in_display_tick
        r->ReadBits(32); // time_scale
        h->equal_picture_interval = static_cast<uint8_t>(r->ReadBit());
        if (h->equal_picture_interval)
            r->ReadUvlc(); // num_ticks_per_picture_minus_1
        h->decoder_model_info_present_flag = static_cast<uint8_t>(r->ReadBit());
        if (h->decoder_model_info_present_flag) {
            // The result is 1 to 32, which ReadBits can deliver in one call. It is used below only
            // under the flag that guards this block.
            bufferDelayLength = r->ReadBits(5) + 1;
            r->ReadBits(32); // num_units_in_decoding_tick
            h->buffer_removal_time_length_minus_1 = static_cast<uint8_t>(r->ReadBits(5));
            h->frame_presentation_time_length_minus_1 = static_cast<uint8_t>(r->ReadBits(5));
        }
    }
    const uint32_t initialDisplayDelayPresent = r->ReadBit();
    h->operating_points_cnt_minus_1 = static_cast<uint8_t>(r->ReadBits(5));
    // Five bits plus one allow up to 32 operating points, so the per-point arrays need that many
    // entries.
    for (int i = 0; i <= h->operating_points_cnt_minus_1; ++i) {
        h->operating_point_idc[i] = static_cast<uint16_t>(r->ReadBits(12));
        // The tier bit exists only for level indexes above 7.
        const uint32_t seqLevelIdx = r->ReadBits(5);
        if (seqLevelIdx > 7)
            r->ReadBit(); // seq_tier
        if (h->decoder_model_info_present_flag) {
            h->decoder_model_present_for_this_op[i] = static_cast<uint8_t>(r->ReadBit());
            if (h->decoder_model_present_for_this_op[i]) {
                r->ReadBits(static_cast<int>(bufferDelayLength)); // decoder_buffer_delay
                r->ReadBits(static_cast<int>(bufferDelayLength)); // encoder_buffer_delay
                r->ReadBit();                                     // low_delay_mode_flag
            }
        }
        if (initialDisplayDelayPresent && r->ReadBit())
            r->ReadBits(4); // initial_display_delay_minus_1
    }
}

// Needs seq_profile to be set already, as it decides which bits are present. BitDepth must in turn
// be known before the subsampling is read.
void ReadColorConfig(VAv1BitReader *r, VAv1SequenceHeader *h) {
    const uint32_t highBitdepth = r->ReadBit();
    if (h->seq_profile == 2 && highBitdepth)
        h->BitDepth = r->ReadBit() ? 12 : 10;
    else
        h->BitDepth = highBitdepth ? 10 : 8;
    // Profile 1 has no monochrome bit, so none may be consumed for it.
    h->mono_chrome = h->seq_profile == 1 ? 0 : static_cast<uint8_t>(r->ReadBit());
    h->NumPlanes = h->mono_chrome ? 1 : 3;
    if (r->ReadBit()) { // color_description_present_flag
        h->color_primaries = static_cast<uint8_t>(r->ReadBits(8));
        h->transfer_characteristics = static_cast<uint8_t>(r->ReadBits(8));
        h->matrix_coefficients = static_cast<uint8_t>(r->ReadBits(8));
    } else {
        h->color_primaries = CP_UNSPECIFIED;
        h->transfer_characteristics = TC_UNSPECIFIED;
        h->matrix_coefficients = MC_UNSPECIFIED;
    }
    // Monochrome ends here: neither a chroma position nor the separate_uv_delta_q bit is coded.
    if (h->mono_chrome) {
        h->color_range = static_cast<uint8_t>(r->ReadBit());
        h->subsampling_x = 1;
        h->subsampling_y = 1;
        h->chroma_sample_position = CSP_UNKNOWN;
        h->separate_uv_delta_q = 0;
        return;
    }
    // This exact triple means sRGB, whose full range and 4:4:4 layout are implied and take no
    // bits.
    if (h->color_primaries == CP_BT_709 && h->transfer_characteristics == TC_SRGB &&
        h->matrix_coefficients == MC_IDENTITY) {
        h->color_range = 1;
        h->subsampling_x = 0;
        h->subsampling_y = 0;
    } else {
        h->color_range = static_cast<uint8_t>(r->ReadBit());
        if (h->seq_profile == 0) {
            h->subsampling_x = 1;
            h->subsampling_y = 1;
        } else if (h->seq_profile == 1) {
            h->subsampling_x = 0;
            h->subsampling_y = 0;
        } else if (h->BitDepth == 12) {
            h->subsampling_x = static_cast<uint8_t>(r->ReadBit());
            h->subsampling_y = h->subsampling_x ? static_cast<uint8_t>(r->ReadBit()) : 0;
        } else {
            h->subsampling_x = 1;
            h->subsampling_y = 0;
        }
        if (h->subsampling_x && h->subsampling_y)
            h->chroma_sample_position = static_cast<uint8_t>(r->ReadBits(2));
    }
    h->separate_uv_delta_q = static_cast<uint8_t>(r->ReadBit());
}

} // namespace

// The header is reset first and then filled in place, so after a failure it may hold partial
// values and must not be used.
bool VAv1ReadSequenceHeader(const uint8_t *data, int64_t length, VAv1SequenceHeader *header) {
    if (data == nullptr || length <= 0 || header == nullptr)
        return false;
    *header = VAv1SequenceHeader();
    VAv1SequenceHeader *h = header;
    // seq_profile is the top three bits of the first byte; 3 to 7 are reserved.
    if (data[0] > 0x5F)
        return false;
    VAv1BitReader r;
    r.Init(data, length);
    h->seq_profile = static_cast<uint8_t>(r.ReadBits(3));
    h->still_picture = static_cast<uint8_t>(r.ReadBit());
    h->reduced_still_picture_header = static_cast<uint8_t>(r.ReadBit());
    // The reduced form is valid only for still pictures. It carries a single level index in place
    // of the timing and operating-point fields.
    if (h->reduced_still_picture_header) {
        if (!h->still_picture)
            return false;
        r.ReadBits(5); // seq_level_idx[0]
    } else {
        ReadTimingAndOperatingPoints(&r, h);
    }
    h->frame_width_bits = static_cast<uint8_t>(r.ReadBits(4) + 1);
    h->frame_height_bits = static_cast<uint8_t>(r.ReadBits(4) + 1);
    // The field width of 1 to 16 bits was read just before, so the maximum size lies in 1..65536.
    h->max_frame_width = static_cast<int32_t>(static_cast<int64_t>(r.ReadBits(h->frame_width_bits)) + 1);
    h->max_frame_height = static_cast<int32_t>(static_cast<int64_t>(r.ReadBits(h->frame_height_bits)) + 1);
    if (!h->reduced_still_picture_header)
        h->frame_id_numbers_present_flag = static_cast<uint8_t>(r.ReadBit());
    if (h->frame_id_numbers_present_flag) {
        h->delta_frame_id_length = static_cast<uint8_t>(r.ReadBits(4) + 2);
        h->additional_frame_id_length = static_cast<uint8_t>(r.ReadBits(3) + 1);
    }
    h->use_128x128_superblock = static_cast<uint8_t>(r.ReadBit());
    h->enable_filter_intra = static_cast<uint8_t>(r.ReadBit());
    h->enable_intra_edge_filter = static_cast<uint8_t>(r.ReadBit());
    // With a reduced header none of these fields is coded, and they keep the values from the
    // reset.
    if (!h->reduced_still_picture_header) {
        h->enable_interintra_compound = static_cast<uint8_t>(r.ReadBit());
        h->enable_masked_compound = static_cast<uint8_t>(r.ReadBit());
        h->enable_warped_motion = static_cast<uint8_t>(r.ReadBit());
        h->enable_dual_filter = static_cast<uint8_t>(r.ReadBit());
        h->enable_order_hint = static_cast<uint8_t>(r.ReadBit());
        if (h->enable_order_hint) {
            h->enable_jnt_comp = static_cast<uint8_t>(r.ReadBit());
            h->enable_ref_frame_mvs = static_cast<uint8_t>(r.ReadBit());
        }
        if (r.ReadBit()) // seq_choose_screen_content_tools
            h->seq_force_screen_content_tools = SELECT_SCREEN_CONTENT_TOOLS;
        else
            h->seq_force_screen_content_tools = static_cast<uint8_t>(r.ReadBit());
        h->seq_force_integer_mv = SELECT_INTEGER_MV;
        // The choose bit is read only when screen content tools may be on, and a 1 keeps the
        // per-frame selection set above. A 0 is followed by the forced value.
        if (h->seq_force_screen_content_tools > 0 && !r.ReadBit()) // seq_choose_integer_mv
            h->seq_force_integer_mv = static_cast<uint8_t>(r.ReadBit());
        if (h->enable_order_hint)
            h->OrderHintBits = static_cast<uint8_t>(r.ReadBits(3) + 1);
    }
    h->enable_superres = static_cast<uint8_t>(r.ReadBit());
    h->enable_cdef = static_cast<uint8_t>(r.ReadBit());
    h->enable_restoration = static_cast<uint8_t>(r.ReadBit());
    ReadColorConfig(&r, h);
    // An identity matrix carries RGB, which is never subsampled (monochrome counts as subsampled here).
    if (h->matrix_coefficients == MC_IDENTITY && (h->subsampling_x || h->subsampling_y))
        return false;
    h->film_grain_params_present = static_cast<uint8_t>(r.ReadBit());
    // Reads past the end gave zeros without stopping the parse, so this one test rejects truncated
    // input.
    return !r.overrun;
}
