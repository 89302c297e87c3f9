// The loop filter and CDEF beyond the settings encoders choose: the fixed-width filter fields of a corpus
// stream's frame header are rewritten in place (the header reader reports where they lie), and each variant,
// stopped after deblocking or after CDEF, must equal `dav1d --inloopfilters deblock` or `norestoration` on
// the same bytes. Fields whose value decides which fields follow are left alone, so every variant stays a
// valid stream with the same tiles.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "Av1Corpus.h"
#include "Av1PeerSupport.h"
#include "Av1StreamBuilder.h"
#include "velora/VClasses/Image/Av1/VAv1Constants.h"
#include "velora/VClasses/Image/Av1/VAv1Decode.h"
#include "velora/VClasses/Image/Av1/VAv1DecodeInternal.h"
#include "velora/VClasses/Image/Av1/VAv1Decoder.h"
#include "velora/VClasses/Image/Av1/VAv1Obu.h"

namespace {

using av1corpus::Bytes;
using av1corpus::Entry;
using av1corpus::ReadBytes;
using av1corpus::SharedCorpus;
using av1peer::AppendPacked;
using av1peer::Dav1dMd5;
using av1peer::Md5Hex;

// The filter fields of the stream's first frame header, as absolute bit positions in the stream.
struct HeaderFields {
    VAv1HeaderFieldBits bits;
    int numPlanes = 0;
    int cdefStrengths = 0; // 1 << cdef_bits, 0 without CDEF
    // The OBU that holds the header: where it starts, and its payload; |wholeFrame| for an OBU_FRAME.
    int64_t obuStart = 0, payloadStart = 0, payloadEnd = 0;
    bool wholeFrame = false;
};

// Reads the first frame header of |data| with the field positions reported, moved to stream positions.
bool FindFields(const Bytes &data, HeaderFields *fields) {
    VAv1SequenceHeader seq;
    bool haveSeq = false;
    int64_t offset = 0;
    while (offset < static_cast<int64_t>(data.size())) {
        VAv1ObuHeader obu;
        if (!VAv1ReadObuHeader(data.data() + offset, static_cast<int64_t>(data.size()) - offset, &obu))
            return false;
        const int64_t payload = offset + obu.headerLength;
        if (obu.obu_type == OBU_SEQUENCE_HEADER)
            haveSeq = VAv1ReadSequenceHeader(data.data() + payload, static_cast<int64_t>(obu.obu_size), &seq);
        if ((obu.obu_type == OBU_FRAME || obu.obu_type == OBU_FRAME_HEADER) && haveSeq) {
            VAv1Decoder *d = VAv1NewDecoder();
            d->seq = seq;
            d->temporal_id = obu.temporal_id;
            d->spatial_id = obu.spatial_id;
            d->pixelBudget = int64_t{1} << 30;
            d->fieldBits = &fields->bits;
            VAv1BitReader reader;
            reader.Init(data.data() + payload, static_cast<int64_t>(obu.obu_size));
            const bool ok = d->ReadFrameHeader(&reader);
            fields->numPlanes = seq.NumPlanes;
            fields->obuStart = offset;
            fields->payloadStart = payload;
            fields->payloadEnd = payload + static_cast<int64_t>(obu.obu_size);
            fields->wholeFrame = obu.obu_type == OBU_FRAME;
            fields->cdefStrengths = fields->bits.cdef_damping_minus_3 >= 0 ? 1 << d->cdef_bits : 0;
            VAv1DeleteDecoder(d);
            int64_t *all = &fields->bits.loop_filter_level[0];
            for (size_t i = 0; i < sizeof(VAv1HeaderFieldBits) / sizeof(int64_t); ++i)
                if (all[i] >= 0)
                    all[i] += payload * 8;
            return ok;
        }
        offset = payload + static_cast<int64_t>(obu.obu_size);
    }
    return false;
}

int ReadField(const Bytes &data, int64_t position, int width) {
    int value = 0;
    for (int i = 0; i < width; ++i)
        value = (value << 1) | ((data[(position + i) >> 3] >> (7 - ((position + i) & 7))) & 1);
    return value;
}

void WriteField(Bytes *data, int64_t position, int width, int value) {
    for (int i = 0; i < width; ++i) {
        const int64_t bit = position + i;
        const uint8_t mask = static_cast<uint8_t>(0x80 >> (bit & 7));
        if ((value >> (width - 1 - i)) & 1)
            (*data)[bit >> 3] |= mask;
        else
            (*data)[bit >> 3] &= static_cast<uint8_t>(~mask);
    }
}

// One rewrite: |width| bits at |position| set to |value| (several make one variant).
struct Rewrite {
    int64_t position;
    int width, value;
};

// |data| with the one bit at stream position |at| of the frame header of an OBU_FRAME replaced by |bits|
// ('0' and '1' characters): the header grows, its byte alignment is redone before the unchanged tile group,
// and the OBU's size field follows.
Bytes Splice(const Bytes &data, const HeaderFields &f, int64_t at, const std::string &bits) {
    std::string header;
    for (int64_t p = f.payloadStart * 8; p < f.bits.header_end; ++p)
        header += ReadField(data, p, 1) ? '1' : '0';
    const size_t relative = static_cast<size_t>(at - f.payloadStart * 8);
    header = header.substr(0, relative) + bits + header.substr(relative + 1);
    while (header.size() % 8 != 0)
        header += '0';
    Bytes payload;
    for (size_t i = 0; i < header.size(); i += 8)
        payload.push_back(static_cast<uint8_t>(std::stoi(header.substr(i, 8), nullptr, 2)));
    payload.insert(payload.end(), data.begin() + (f.bits.header_end + 7) / 8, data.begin() + f.payloadEnd);
    const int prefix = 1 + ((data[f.obuStart] >> 2) & 1); // the OBU header and its extension byte
    Bytes out(data.begin(), data.begin() + f.obuStart + prefix);
    const Bytes size = av1test::Leb128(payload.size());
    out.insert(out.end(), size.begin(), size.end());
    out.insert(out.end(), payload.begin(), payload.end());
    out.insert(out.end(), data.begin() + f.payloadEnd, data.end());
    return out;
}

struct Variant {
    std::string name;
    std::vector<Rewrite> rewrites;
    bool cdef;             // compared after CDEF; otherwise after deblocking
    int64_t spliceAt = -1; // then a Splice of |spliceBits| after the rewrites
    std::string spliceBits;
};

// The seven bits of a signed su(7) value.
std::string Su7(int value) {
    std::string bits;
    for (int i = 6; i >= 0; --i)
        bits += ((value >> i) & 1) ? '1' : '0';
    return bits;
}

// The variants of a stream: every field the header holds, each to values across its range.
std::vector<Variant> Variants(const Bytes &data, const HeaderFields &f) {
    std::vector<Variant> out;
    const VAv1HeaderFieldBits &b = f.bits;
    const auto add = [&out](const std::string &name, std::vector<Rewrite> rewrites, bool cdef,
                            int64_t spliceAt = -1, const std::string &spliceBits = "") {
        out.push_back({name, rewrites, cdef, spliceAt, spliceBits});
    };
    if (b.loop_filter_level[0] >= 0) {
        const int level0 = ReadField(data, b.loop_filter_level[0], 6);
        const int level1 = ReadField(data, b.loop_filter_level[1], 6);
        // A luma level of 0 beside a non-zero one: the intra reference delta (and any block delta) still
        // gives that direction's edges a level.
        if (level1 != 0)
            add("level0=0", {{b.loop_filter_level[0], 6, 0}}, false);
        if (level0 != 0)
            add("level1=0", {{b.loop_filter_level[1], 6, 0}}, false);
        add("levels=63,5", {{b.loop_filter_level[0], 6, 63}, {b.loop_filter_level[1], 6, 5}}, false);
        if (b.loop_filter_level[2] >= 0) {
            add("u=0,v=40", {{b.loop_filter_level[2], 6, 0}, {b.loop_filter_level[3], 6, 40}}, false);
            add("u=63,v=0", {{b.loop_filter_level[2], 6, 63}, {b.loop_filter_level[3], 6, 0}}, false);
        }
        for (int sharpness = 0; sharpness < 8; ++sharpness)
            add("sharpness=" + std::to_string(sharpness), {{b.loop_filter_sharpness, 3, sharpness}}, false);
        if (b.loop_filter_ref_deltas[INTRA_FRAME] >= 0) {
            for (int delta : {-63, -7, 20, 63})
                add("intra delta=" + std::to_string(delta),
                    {{b.loop_filter_ref_deltas[INTRA_FRAME], 7, delta & 0x7F}}, false);
            if (level1 != 0)
                add("level0=0,intra delta=20",
                    {{b.loop_filter_level[0], 6, 0}, {b.loop_filter_ref_deltas[INTRA_FRAME], 7, 20}}, false);
        }
        if (b.delta_lf_res >= 0)
            for (int res = 0; res < 4; ++res)
                add("delta_lf_res=" + std::to_string(res), {{b.delta_lf_res, 2, res}}, false);
        // Encoders leave the reference deltas at their defaults: the enable and update flags are set and an
        // intra delta inserted, with the other update flags 0.
        const bool enabled = ReadField(data, b.loop_filter_delta_enabled, 1) != 0;
        const bool updated = enabled && ReadField(data, b.loop_filter_delta_update, 1) != 0;
        if (f.wholeFrame && !updated) {
            const int64_t at = enabled ? b.loop_filter_delta_update : b.loop_filter_delta_enabled;
            for (int delta : {-63, -7, 20, 63}) {
                const std::string bits =
                    std::string(enabled ? "" : "1") + "1" + "1" + Su7(delta) + "0000000" + "00";
                add("inserted intra delta=" + std::to_string(delta), {}, false, at, bits);
                if (delta == 20 && level1 != 0)
                    add("level0=0,inserted intra delta=20", {{b.loop_filter_level[0], 6, 0}}, false, at,
                        bits);
            }
        }
    }
    if (f.cdefStrengths > 0) {
        for (int damping = 0; damping < 4; ++damping)
            add("cdef damping=" + std::to_string(damping + 3), {{b.cdef_damping_minus_3, 2, damping}}, true);
        // Each strength field of every index at once: the indices belong to different 64x64 areas.
        const auto strengths = [&](const char *name, const int64_t *fieldBits, int width, int value) {
            std::vector<Rewrite> rewrites;
            for (int i = 0; i < f.cdefStrengths; ++i)
                rewrites.push_back({fieldBits[i], width, value});
            add(std::string(name) + "=" + std::to_string(value), rewrites, true);
        };
        for (int pri : {1, 6, 15})
            strengths("y pri", b.cdef_y_pri_strength, 4, pri);
        for (int sec = 0; sec < 4; ++sec)
            strengths("y sec", b.cdef_y_sec_strength, 2, sec);
        if (f.numPlanes > 1) {
            for (int pri : {1, 6, 15})
                strengths("uv pri", b.cdef_uv_pri_strength, 4, pri);
            for (int sec = 0; sec < 4; ++sec)
                strengths("uv sec", b.cdef_uv_sec_strength, 2, sec);
        }
        // Zero primary strength with a secondary one: the direction still steers the secondary taps.
        add("y pri=0,sec=4", {{b.cdef_y_pri_strength[0], 4, 0}, {b.cdef_y_sec_strength[0], 2, 3}}, true);
    }
    return out;
}

std::string OurMd5(const Bytes &data, VAv1PostFilterStop stop) {
    VAv1StopPostFilterForTesting(stop);
    VAv1Frame frame;
    if (!VAv1Decode(data.data(), static_cast<int32_t>(data.size()), &frame, nullptr, 0))
        return "not decoded";
    Bytes packed;
    AppendPacked(frame, &packed);
    return Md5Hex(packed);
}

class VAv1HeaderSurgeryPeerTest : public ::testing::Test {
  protected:
    void TearDown() override { VAv1StopPostFilterForTesting(kVAv1PostFilterComplete); }
};

// Streams of every layout and depth with deblocking, one with block-level filter deltas; and streams with
// CDEF at every layout and depth.
const std::vector<const char *> kLoopFilterStreams = {"p8-257x129.obu",    "p10-63x31.obu",
                                                      "p12-40x24-444.obu", "p422-34x18.obu",
                                                      "mono-40x30.obu",    "deltaq-128x96.obu"};
const std::vector<const char *> kCdefStreams = {"cdef10-97x61.obu", "cdef12-444-71x39.obu",
                                                "cdef422-66x34.obu", "cdefmono-41x25.obu"};

// Decodes every variant of the fields of one filter (CDEF when |cdef|, else the loop filter) of every stream,
// each against the reference decoder on the same bytes; returns the names of the variants compared.
std::vector<std::string> CompareVariants(bool cdef) {
    const av1corpus::Corpus &corpus = SharedCorpus();
    EXPECT_TRUE(corpus.error.empty()) << corpus.error;
    std::vector<std::string> compared;
    // The changed streams go to a folder of this test's own: the corpus is shared with other tests.
    const std::string out = corpustest::MakeTempFolder("av1surgery");
    if (out.empty()) {
        ADD_FAILURE() << "cannot make a temporary folder";
        return compared;
    }
    const std::string path = out + (cdef ? "/surgery-cdef.obu" : "/surgery-deblock.obu");
    for (const char *name : cdef ? kCdefStreams : kLoopFilterStreams) {
        SCOPED_TRACE(name);
        const Bytes data = ReadBytes(corpus.dir + "/" + name);
        HeaderFields fields;
        EXPECT_TRUE(FindFields(data, &fields));
        for (const Variant &v : Variants(data, fields)) {
            if (v.cdef != cdef)
                continue;
            SCOPED_TRACE(v.name);
            Bytes changed = data;
            for (const Rewrite &r : v.rewrites)
                WriteField(&changed, r.position, r.width, r.value);
            if (v.spliceAt >= 0)
                changed = Splice(changed, fields, v.spliceAt, v.spliceBits);
            FILE *file = std::fopen(path.c_str(), "wb");
            if (file == nullptr) {
                ADD_FAILURE() << "cannot write " << path;
                rmdir(out.c_str());
                return compared;
            }
            std::fwrite(changed.data(), 1, changed.size(), file);
            std::fclose(file);
            const std::string reference = Dav1dMd5(path, cdef ? "norestoration" : "deblock");
            EXPECT_EQ(reference.size(), 32u) << reference;
            EXPECT_EQ(OurMd5(changed, cdef ? kVAv1StopAfterCdef : kVAv1StopAfterDeblock), reference);
            compared.push_back(v.name);
        }
    }
    std::remove(path.c_str());
    rmdir(out.c_str());
    return compared;
}

TEST_F(VAv1HeaderSurgeryPeerTest, RewrittenLoopFilterFieldsDeblockAsTheReferenceDecoder) {
    const std::vector<std::string> compared = CompareVariants(false);
    EXPECT_GT(compared.size(), 80u);
    EXPECT_NE(std::find(compared.begin(), compared.end(), "level0=0"), compared.end());
}

TEST_F(VAv1HeaderSurgeryPeerTest, RewrittenCdefFieldsFilterAsTheReferenceDecoder) {
    EXPECT_GT(CompareVariants(true).size(), 40u);
}

} // namespace
