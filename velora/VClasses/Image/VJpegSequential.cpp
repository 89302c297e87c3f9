// The sequential JPEG decoder (baseline and extended Huffman frames): tables from the whole file, the first
// scan decoded MCU by MCU in restart intervals, each block reconstructed straight into its component's sample
// plane. The first entropy error stops decoding; what was not decoded stays mid-grey.
#include <cstring>

#include "velora/VClasses/Base/VAllocator.h"
#include "velora/VClasses/Base/VBytes.h"
#include "velora/VClasses/Image/VImageLimits.h"
#include "velora/VClasses/Image/VJpegFile.h"
#include "velora/VClasses/Image/VJpegInternal.h"

namespace {

constexpr uint8_t kMidGrey = 128;
// Every block of a sequential scan takes at least two bits (a DC code and an end-of-block code, or more
// codes), so an entropy-coded byte holds at most four blocks.
constexpr int64_t kBlocksPerByte = 4;
constexpr int64_t kSamplesPerBlock = 64;

// SequentialTables holds everything the first scan is decoded with.
struct SequentialTables {
    VJpegQuantTables quant;
    VJpegHuffTable dc[4];
    VJpegHuffTable ac[4];
    bool dcDefined[4];
    bool acDefined[4];
};

// ScanComponent is a frame component as the scan uses it.
struct ScanComponent {
    const VJpegHuffTable *dc;
    const VJpegHuffTable *ac;
    const int32_t *quant;
    int32_t predictor;
};

bool ApplyHuffmanSegment(const VBuffer &payload, SequentialTables *tables) {
    return VJpegApplyDht(payload, [tables](const VJpegDhtEntry &entry) {
        const int id = entry.classId & 15;
        const bool isDc = entry.classId < 0x10;
        VJpegBuildHuffTable(isDc ? &tables->dc[id] : &tables->ac[id], entry.counts, entry.symbols,
                            entry.symbolCount);
        (isDc ? tables->dcDefined : tables->acDefined)[id] = true;
    });
}

// ReadTables applies every DQT and DHT of the file in file order and returns the first DRI's interval.
bool ReadTables(const VJpegFile &file, SequentialTables *tables, int32_t *restartInterval) {
    *restartInterval = -1;
    for (int i = 0; i < file.SegmentCount(); ++i) {
        const VJpegSegment &s = file.SegmentAt(i);
        if (s.marker == kVJpegDqt && !VJpegApplyDqt(s.payload, &tables->quant))
            return false;
        if (s.marker == kVJpegDht && !ApplyHuffmanSegment(s.payload, tables))
            return false;
        if (s.marker == kVJpegDri && *restartInterval < 0)
            *restartInterval = s.payload.GetSize() >= 2 ? VLoadBe16(s.payload.Data()) : 0;
    }
    if (*restartInterval < 0)
        *restartInterval = 0;
    return true;
}

// BindScan matches the first scan's selectors to the frame components and checks that every component has a
// quantisation table and valid Huffman tables.
bool BindScan(const VJpegSegment *sos, const VJpegFrame &frame, SequentialTables *tables,
              ScanComponent *bound) {
    if (sos == nullptr || sos->payload.GetSize() < 1)
        return false;
    const uint8_t *p = sos->payload.Data();
    const int ns = p[0];
    if (ns != frame.count || sos->payload.GetSize() < 2 * ns + 4)
        return false;
    uint8_t td[4] = {}, ta[4] = {};
    for (int j = 0; j < ns; ++j) {
        for (int c = 0; c < frame.count; ++c) {
            if (frame.components[c].id == p[1 + 2 * j]) {
                td[c] = p[2 + 2 * j] >> 4;
                ta[c] = p[2 + 2 * j] & 15;
                break;
            }
        }
    }
    for (int c = 0; c < frame.count; ++c) {
        const int tq = frame.components[c].tq;
        if (!tables->quant.present[tq] || td[c] > 3 || ta[c] > 3 || !tables->dcDefined[td[c]] ||
            !tables->acDefined[ta[c]] || !tables->dc[td[c]].valid || !tables->ac[ta[c]].valid)
            return false;
        bound[c] = ScanComponent{&tables->dc[td[c]], &tables->ac[ta[c]], tables->quant.table[tq], 0};
    }
    return true;
}

// UnitLayout lists the blocks of one decoding unit (an MCU, or a single block of a one-component frame) as
// component and block offsets, so that decoding and the grey fill after an error walk the same order.
struct UnitLayout {
    int32_t count;
    uint8_t component[64];
    uint8_t dx[64];
    uint8_t dy[64];
    int32_t scaleX[4]; // blocks per unit across, per component
    int32_t scaleY[4];
};

UnitLayout MakeLayout(const VJpegFrame &frame, bool single) {
    UnitLayout layout{};
    for (int c = 0; c < (single ? 1 : frame.count); ++c) {
        const VJpegFrameComponent &fc = frame.components[c];
        layout.scaleX[c] = single ? 1 : fc.h;
        layout.scaleY[c] = single ? 1 : fc.v;
        for (int v = 0; v < layout.scaleY[c]; ++v) {
            for (int h = 0; h < layout.scaleX[c]; ++h) {
                layout.component[layout.count] = static_cast<uint8_t>(c);
                layout.dx[layout.count] = static_cast<uint8_t>(h);
                layout.dy[layout.count] = static_cast<uint8_t>(v);
                ++layout.count;
            }
        }
    }
    return layout;
}

// BlockDecoder decodes blocks of the first scan into the planes until the first entropy error.
struct BlockDecoder {
    VJpegBitReader reader;
    ScanComponent *components;
    VJpegPlanes *planes;
    const UnitLayout *layout;
    int64_t across;
    alignas(16) int16_t coefficients[64];

    uint8_t *BlockPlace(int64_t u, int i) const {
        const int c = layout->component[i];
        const VJpegPlane &plane = planes->plane[c];
        const int64_t bx = (u % across) * layout->scaleX[c] + layout->dx[i];
        const int64_t by = (u / across) * layout->scaleY[c] + layout->dy[i];
        return plane.samples.Data() + by * 8 * plane.stride + bx * 8;
    }

    // Block decodes block |i| of unit |u| and reconstructs it in its plane; false on an entropy error.
    bool Block(int64_t u, int i) {
        const int c = layout->component[i];
        ScanComponent &sc = components[c];
        const int kind = VJpegDecodeBlock(&reader, sc.dc, sc.ac, sc.quant, &sc.predictor, coefficients);
        if (kind < 0)
            return false;
        uint8_t *out = BlockPlace(u, i);
        const int stride = planes->plane[c].stride;
        if (kind > 0) {
            VJpegIdctToPlane(coefficients, out, stride);
        } else {
            const int64_t product = int64_t{sc.predictor} * sc.quant[0];
            VJpegDcFill(static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(product))), out,
                        stride);
        }
        return true;
    }

    // FillGrey gives every block from block |i| of unit |u| to the end of the frame the mid-grey value.
    void FillGrey(int64_t u, int i, int64_t units) {
        for (; u < units; ++u, i = 0) {
            for (; i < layout->count; ++i) {
                uint8_t *out = BlockPlace(u, i);
                for (int row = 0; row < 8; ++row)
                    std::memset(out + row * planes->plane[layout->component[i]].stride, kMidGrey, 8);
            }
        }
    }

    // StartInterval points the reader at bytes |from| to |to| and clears the predictors.
    void StartInterval(const uint8_t *from, const uint8_t *to, int count) {
        reader = VJpegBitReader{from, to, 0, 0};
        for (int c = 0; c < count; ++c)
            components[c].predictor = 0;
    }
};

} // namespace

bool VJpegFile::DecodeSequentialPlanes(VJpegPlanes *planes) {
    const VJpegSegment *sof = FindSegment(m_frameMarker);
    VJpegFrame frame{};
    if (m_componentCount < 1 || m_componentCount == 2 || m_componentCount > 4 || sof == nullptr ||
        !VJpegReadFrame(sof->payload, m_componentCount, m_width, m_height, &frame))
        return false;
    auto *tables = static_cast<SequentialTables *>(VCalloc(1, sizeof(SequentialTables)));
    if (tables == nullptr)
        return false;
    struct Release {
        SequentialTables *t;
        ~Release() { VFree(t); }
    } release{tables};
    int32_t restartInterval = 0;
    ScanComponent bound[4] = {};
    if (!ReadTables(*this, tables, &restartInterval) ||
        !BindScan(FindSegment(kVJpegSos), frame, tables, bound))
        return false;
    // One component: single blocks over the picture; otherwise whole MCUs, which cover the planes exactly.
    // Planes are filled grey up front only where the units leave parts of them uncovered; otherwise only
    // the blocks left undecoded after an error are.
    const bool single = frame.count == 1;
    const int64_t across = single ? (m_width + 7) / 8 : frame.mcux;
    const int64_t down = single ? (m_height + 7) / 8 : frame.mcuy;
    const bool uncovered =
        single && (across < frame.mcux * frame.components[0].h || down < frame.mcuy * frame.components[0].v);
    const UnitLayout layout = MakeLayout(frame, single);
    const int64_t units = across * down;
    // A scan far too short for the frame is refused before the planes are made: the grey fill for what it
    // lacks is kept for files cut short, not for a few bytes announcing a huge picture.
    if (!VImageDataCanCover(units * layout.count * kSamplesPerBlock,
                            m_firstScan.GetSize() * kBlocksPerByte * kSamplesPerBlock))
        return false;
    if (!VJpegMakePlanes(frame, uncovered, kMidGrey, planes))
        return false;
    planes->progressive = false;
    VBuffer data, offsets;
    const int n = VJpegUnstuffScan(m_firstScan.Data(), m_firstScan.GetSize(), &data, &offsets);
    if (n <= 0)
        return false;

    const int64_t interval = restartInterval > 0 ? restartInterval : units;
    BlockDecoder decoder{};
    decoder.components = bound;
    decoder.planes = planes;
    decoder.layout = &layout;
    decoder.across = across;
    for (int64_t first = 0, k = 0; first < units; first += interval, ++k) {
        decoder.StartInterval(data.Data() + VJpegRestartOffset(offsets, n, k),
                              data.Data() + VJpegRestartOffset(offsets, n, k + 1), frame.count);
        const int64_t last = first + interval < units ? first + interval : units;
        for (int64_t u = first; u < last; ++u) {
            for (int i = 0; i < layout.count; ++i) {
                if (!decoder.Block(u, i)) {
                    decoder.FillGrey(u, i, units);
                    return true;
                }
            }
        }
    }
    return true;
}
