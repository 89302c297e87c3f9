// The loop filter and CDEF beyond the settings encoders choose: the fixed-width filter fields of a corpus
// stream's frame header are rewritten in place (the header reader reports where they lie), and each variant,
// stopped after deblocking or after CDEF, must equal `dav1d --inloopfilters deblock` or `norestoration` on
// the same bytes. Fields whose value decides which fields follow are left alone, so every variant stays a
// valid stream with the same tiles.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Av1Corpus.h"
#include "Av1PeerSupport.h"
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

struct Variant {
    std::string name;
    std::vector<Rewrite> rewrites;
    bool cdef; // compared after CDEF; otherwise after deblocking
};

// The variants of a stream: every field the header holds, each to values across its range.
std::vector<Variant> Variants(const Bytes &data, const HeaderFields &f) {
    std::vector<Variant> out;
    const VAv1HeaderFieldBits &b = f.bits;
    const auto add = [&out](const std::string &name, std::vector<Rewrite> rewrites, bool cdef) {
        out.push_back({name, rewrites, cdef});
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
    }
    if (f.cdefStrengths > 0) {
        for (int damping = 0; damping < 4; ++damping)
            add("cdef damping=" + std::to_string(damping + 3), {{b.cdef_damping_minus_3, 2, damping}}, true);
        for (int i = 0; i < f.cdefStrengths; ++i) {
            const std::string n = "[" + std::to_string(i) + "]";
            for (int pri : {1, 6, 15})
                add("y pri" + n + "=" + std::to_string(pri), {{b.cdef_y_pri_strength[i], 4, pri}}, true);
            for (int sec = 0; sec < 4; ++sec)
                add("y sec" + n + "=" + std::to_string(sec), {{b.cdef_y_sec_strength[i], 2, sec}}, true);
            if (f.numPlanes == 1)
                continue;
            for (int pri : {1, 6, 15})
                add("uv pri" + n + "=" + std::to_string(pri), {{b.cdef_uv_pri_strength[i], 4, pri}}, true);
            for (int sec = 0; sec < 4; ++sec)
                add("uv sec" + n + "=" + std::to_string(sec), {{b.cdef_uv_sec_strength[i], 2, sec}}, true);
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

// Streams of every layout and depth with deblocking and CDEF, one with block-level filter deltas.
const char *const kStreams[] = {"p8-257x129.obu", "p10-63x31.obu",     "p12-40x24-444.obu", "p422-34x18.obu",
                                "mono-40x30.obu", "deltaq-128x96.obu", "sb128-200x136.obu"};

TEST_F(VAv1HeaderSurgeryPeerTest, RewrittenFilterFieldsDecodeAsTheReferenceDecoder) {
    const av1corpus::Corpus &corpus = SharedCorpus();
    ASSERT_TRUE(corpus.error.empty()) << corpus.error;
    int variants = 0;
    bool sawLevel0Zero = false;
    for (const char *name : kStreams) {
        SCOPED_TRACE(name);
        const Bytes data = ReadBytes(corpus.dir + "/" + name);
        HeaderFields fields;
        ASSERT_TRUE(FindFields(data, &fields));
        for (const Variant &v : Variants(data, fields)) {
            SCOPED_TRACE(v.name);
            Bytes changed = data;
            for (const Rewrite &r : v.rewrites)
                WriteField(&changed, r.position, r.width, r.value);
            const std::string path = corpus.dir + "/surgery.obu";
            FILE *out = std::fopen(path.c_str(), "wb");
            ASSERT_NE(out, nullptr);
            std::fwrite(changed.data(), 1, changed.size(), out);
            std::fclose(out);
            const std::string reference = Dav1dMd5(path, v.cdef ? "norestoration" : "deblock");
            ASSERT_EQ(reference.size(), 32u) << reference;
            EXPECT_EQ(OurMd5(changed, v.cdef ? kVAv1StopAfterCdef : kVAv1StopAfterDeblock), reference);
            ++variants;
            sawLevel0Zero = sawLevel0Zero || v.name.rfind("level0=0", 0) == 0;
        }
    }
    EXPECT_TRUE(sawLevel0Zero);
    EXPECT_GT(variants, 80);
}

} // namespace
