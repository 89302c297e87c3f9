// The progressive JPEG decoder (T.81 Annex G, Huffman): every stored segment is walked in file order, so
// tables and the restart interval apply to the scans that follow them; each scan adds to per-component
// coefficient buffers (DC and AC first scans, their refinements, end-of-band runs), and only after the last
// scan are the blocks dequantised, transformed and placed in the sample planes. Damaged entropy data ends a
// block or an interval early and never fails the decode, so a truncated file shows the refinement reached so
// far.
#include <cstring>
#include <new>

#include "velora/VClasses/Base/VAllocator.h"
#include "velora/VClasses/Image/VBitReader.h"
#include "velora/VClasses/Image/VImageLimits.h"
#include "velora/VClasses/Image/VJpegFile.h"
#include "velora/VClasses/Image/VJpegInternal.h"

namespace {

// A file with more scans than this is refused: no sensible encoder writes that many, and each costs a pass.
constexpr int kMaxScans = 512;
constexpr int kMaxDcCategory = 11;
// Successive-approximation bit positions above 13 cannot hold in 16-bit coefficients.
constexpr int kMaxApproximationBit = 14;
constexpr int kFastBits = 8;
// Every block of the picture takes at least one bit in a DC scan, so an entropy-coded byte covers at most
// eight blocks.
constexpr int64_t kBlocksPerByte = 8;
constexpr int64_t kCoefficientsPerBlock = 64;
// The scans together may visit each coefficient of the picture this many times: a full successive-
// approximation script visits each about four times; a file past the budget has its later scans ignored.
constexpr int64_t kCoefficientVisits = 16;

int16_t Low16(uint32_t v) {
    return static_cast<int16_t>(static_cast<uint16_t>(v));
}

// ProgressiveComponent is a frame component with its coefficient buffer (64 zigzag-ordered values per block).
struct ProgressiveComponent {
    VJpegFrameComponent header;
    int32_t blocksPerLine;
    int32_t blockRows;
    VBuffer coefficients;

    int16_t *Block(int64_t index) const {
        return reinterpret_cast<int16_t *>(coefficients.Data()) + 64 * index;
    }
};

// ProgressiveState is the decoder's state across the segment walk.
struct ProgressiveState {
    VJpegFrame frame;
    ProgressiveComponent components[4];
    VJpegQuantTables quant;
    VJpegProgHuffTable dc[4];
    VJpegProgHuffTable ac[4];
    int32_t restartInterval;
    int32_t scans;
    bool scanSeen;
    int64_t workLeft; // coefficient visits the remaining scans may still make
};

// ScanHeader is one checked SOS header.
struct ScanHeader {
    int32_t ns;
    int32_t component[4]; // frame component index of each scan component
    int32_t td[4];
    int32_t ta[4];
    int32_t ss, se, ah, al;
};

bool ReadScanHeader(const VBuffer &payload, const ProgressiveState &state, ScanHeader *scan) {
    const int size = payload.GetSize();
    if (size < 1)
        return false;
    const uint8_t *p = payload.Data();
    scan->ns = p[0];
    if (scan->ns < 1 || scan->ns > state.frame.count || size < 2 * scan->ns + 4)
        return false;
    for (int j = 0; j < scan->ns; ++j) {
        scan->component[j] = -1;
        for (int c = 0; c < state.frame.count && scan->component[j] < 0; ++c)
            scan->component[j] = state.frame.components[c].id == p[1 + 2 * j] ? c : -1;
        scan->td[j] = p[2 + 2 * j] >> 4;
        scan->ta[j] = p[2 + 2 * j] & 15;
        if (scan->component[j] < 0 || scan->td[j] > 3 || scan->ta[j] > 3)
            return false;
    }
    const uint8_t *tail = p + 1 + 2 * scan->ns;
    scan->ss = tail[0], scan->se = tail[1], scan->ah = tail[2] >> 4, scan->al = tail[2] & 15;
    if (scan->ss >= 64 || scan->se >= 64 || scan->ss > scan->se || (scan->ss == 0 && scan->se != 0) ||
        (scan->ss != 0 && scan->ns != 1) || scan->ah >= kMaxApproximationBit ||
        scan->al >= kMaxApproximationBit)
        return false;
    for (int j = 0; j < scan->ns; ++j) {
        if (scan->ss == 0 && !state.dc[scan->td[j]].valid)
            return false;
        if (scan->se != 0 && !state.ac[scan->ta[j]].valid)
            return false;
    }
    return true;
}

bool ApplyHuffmanSegment(const VBuffer &payload, ProgressiveState *state) {
    return VJpegApplyDht(payload, [state](const VJpegDhtEntry &entry) {
        const int id = entry.classId & 15;
        VJpegProgHuffTable *table = entry.classId < 0x10 ? &state->dc[id] : &state->ac[id];
        VJpegBuildProgHuffTable(table, id, VBuffer(entry.counts, 16),
                                VBuffer(entry.symbols, entry.symbolCount));
    });
}

// ScanDecoder decodes the units of one scan.
struct ScanDecoder {
    ProgressiveState *state;
    const ScanHeader *scan;
    VBitReader *reader;
    int32_t eobrun;
    int32_t predictors[4];

    void DecodeBlock(int j, int16_t *block) {
        if (scan->ss == 0) {
            if (scan->ah == 0) {
                VJpegDecodeDcFirst(reader, &state->dc[scan->td[j]], scan->al, &predictors[j], block);
                return;
            }
            uint32_t bit = 0;
            if (reader->ReadBit(&bit) && bit != 0)
                block[0] = Low16(static_cast<uint16_t>(block[0]) | (1u << scan->al));
            return;
        }
        if (scan->ah == 0)
            VJpegDecodeAcFirst(reader, &state->ac[scan->ta[j]], scan->ss, scan->se, scan->al, &eobrun, block);
        else
            VJpegDecodeAcRefine(reader, &state->ac[scan->ta[j]], scan->ss, scan->se, scan->al, &eobrun,
                                block);
    }

    // Unit decodes unit |u|: one block of a single-component scan or one MCU of an interleaved DC scan.
    void Unit(int64_t u, int64_t across) {
        if (scan->ns == 1) {
            const ProgressiveComponent &pc = state->components[scan->component[0]];
            DecodeBlock(0, pc.Block((u / across) * pc.blocksPerLine + u % across));
            return;
        }
        const int64_t mx = u % state->frame.mcux, my = u / state->frame.mcux;
        for (int j = 0; j < scan->ns; ++j) {
            const ProgressiveComponent &pc = state->components[scan->component[j]];
            for (int v = 0; v < pc.header.v; ++v) {
                for (int h = 0; h < pc.header.h; ++h)
                    DecodeBlock(j,
                                pc.Block((my * pc.header.v + v) * pc.blocksPerLine + mx * pc.header.h + h));
            }
        }
    }
};

// DecodeScan decodes the entropy-coded bytes of one scan into the coefficient buffers.
bool DecodeScan(ProgressiveState *state, const ScanHeader &scan, const VBuffer &bytes, int width,
                int height) {
    VBuffer data, offsets;
    const int n = VJpegUnstuffScan(bytes.Data(), bytes.GetSize(), &data, &offsets);
    if (n < 1)
        return false;
    VBitReader reader(data);
    reader.SetBitOrder(0);
    int64_t across, down;
    if (scan.ns == 1) {
        const VJpegFrameComponent &c = state->components[scan.component[0]].header;
        const int64_t columns = (int64_t{width} * c.h + state->frame.hmax - 1) / state->frame.hmax;
        const int64_t rows = (int64_t{height} * c.v + state->frame.vmax - 1) / state->frame.vmax;
        across = (columns + 7) / 8;
        down = (rows + 7) / 8;
    } else {
        across = state->frame.mcux;
        down = state->frame.mcuy;
    }
    const int64_t units = across * down;
    int64_t blocksPerUnit = 0;
    for (int j = 0; j < scan.ns; ++j) {
        const VJpegFrameComponent &c = state->components[scan.component[j]].header;
        blocksPerUnit += scan.ns == 1 ? 1 : int64_t{c.h} * c.v;
    }
    const int64_t work = units * blocksPerUnit * (scan.se - scan.ss + 1);
    if (work > state->workLeft) {
        state->workLeft = 0; // this scan and every later one are ignored
        return true;
    }
    state->workLeft -= work;
    const int64_t interval = state->restartInterval > 0 ? state->restartInterval : units;
    ScanDecoder decoder{state, &scan, &reader, 0, {}};
    // Interval k reads restart segment k; from segment n on there is no data, and since every interval
    // starts without an end-of-band run nothing more can be decoded.
    for (int64_t first = 0, k = 0; first < units && k < n; first += interval, ++k) {
        reader.Seek(8 * VJpegRestartOffset(offsets, n, k));
        reader.SetLimit(8 * VJpegRestartOffset(offsets, n, k + 1));
        decoder.eobrun = 0;
        std::memset(decoder.predictors, 0, sizeof(decoder.predictors));
        const int64_t last = first + interval < units ? first + interval : units;
        for (int64_t u = first; u < last; ++u) {
            if (reader.AtEnd() && decoder.eobrun == 0)
                break;
            decoder.Unit(u, across);
        }
    }
    return true;
}

// WalkSegments applies tables, intervals and scans in file order.
bool WalkSegments(const VJpegFile &file, ProgressiveState *state) {
    for (int i = 0; i < file.SegmentCount(); ++i) {
        const VJpegSegment &s = file.SegmentAt(i);
        if (s.marker == kVJpegDqt && !VJpegApplyDqt(s.payload, &state->quant))
            return false;
        if (s.marker == kVJpegDht && s.payload.GetSize() > 16 && !ApplyHuffmanSegment(s.payload, state))
            return false;
        if (s.marker == kVJpegDri && s.payload.GetSize() >= 2)
            state->restartInterval = s.payload.Data()[0] << 8 | s.payload.Data()[1];
        if (s.marker != kVJpegSos)
            continue;
        ScanHeader scan{};
        if (++state->scans > kMaxScans || !ReadScanHeader(s.payload, *state, &scan))
            return false;
        state->scanSeen = true;
        if (!s.scan.IsNull() && !DecodeScan(state, scan, s.scan, file.Width(), file.Height()))
            return false;
    }
    return true;
}

// AllocateCoefficients makes the coefficient buffers, once the file's |scanBytes| entropy-coded bytes are
// found enough to cover the frame's blocks, and sets the work budget of the scans.
bool AllocateCoefficients(ProgressiveState *state, int64_t scanBytes) {
    int64_t blocks = 0;
    for (int c = 0; c < state->frame.count; ++c) {
        ProgressiveComponent &pc = state->components[c];
        pc.header = state->frame.components[c];
        pc.blocksPerLine = state->frame.mcux * pc.header.h;
        pc.blockRows = state->frame.mcuy * pc.header.v;
        blocks += int64_t{pc.blocksPerLine} * pc.blockRows;
    }
    if (!VImageDataCanCover(blocks * kCoefficientsPerBlock,
                            scanBytes * kBlocksPerByte * kCoefficientsPerBlock))
        return false;
    state->workLeft = kCoefficientVisits * kCoefficientsPerBlock * blocks;
    for (int c = 0; c < state->frame.count; ++c) {
        ProgressiveComponent &pc = state->components[c];
        const int64_t bytes = int64_t{pc.blocksPerLine} * pc.blockRows * 64 * 2;
        if (bytes > kVImageMaxOutputBytes)
            return false;
        pc.coefficients = VBuffer(static_cast<int>(bytes), true);
        if (pc.coefficients.GetSize() != bytes)
            return false;
    }
    return true;
}

// Reconstruct dequantises and transforms every block into the planes.
void Reconstruct(const ProgressiveState &state, VJpegPlanes *planes) {
    alignas(16) int16_t natural[64];
    for (int c = 0; c < state.frame.count; ++c) {
        const ProgressiveComponent &pc = state.components[c];
        const int32_t *q = state.quant.table[pc.header.tq];
        VJpegPlane &plane = planes->plane[c];
        for (int64_t by = 0; by < pc.blockRows; ++by) {
            for (int64_t bx = 0; bx < pc.blocksPerLine; ++bx) {
                const int16_t *block = pc.Block(by * pc.blocksPerLine + bx);
                for (int k = 0; k < 64; ++k)
                    natural[kVJpegZigzag[k]] = Low16(static_cast<uint32_t>(int64_t{q[k]} * block[k]));
                VJpegIdctToPlane(natural, plane.samples.Data() + by * 8 * plane.stride + bx * 8,
                                 plane.stride);
            }
        }
    }
}

} // namespace

bool VJpegFile::DecodeProgressivePlanes(VJpegPlanes *planes) {
    const VJpegSegment *sof = FindSegment(m_frameMarker);
    if ((m_componentCount != 1 && m_componentCount != 3) || sof == nullptr)
        return false;
    // The state holds eight Huffman tables (about 16 KiB): it lives on the heap, not the caller's stack.
    void *memory = VMalloc(sizeof(ProgressiveState));
    if (memory == nullptr)
        return false;
    auto *state = new (memory) ProgressiveState{};
    struct Release {
        ProgressiveState *s;
        ~Release() {
            s->~ProgressiveState();
            VFree(s);
        }
    } release{state};
    int64_t scanBytes = 0;
    for (int i = 0; i < m_segments.Count(); ++i)
        scanBytes += m_segments[i].scan.GetSize();
    if (!VJpegReadFrame(sof->payload, m_componentCount, m_width, m_height, &state->frame) ||
        !AllocateCoefficients(state, scanBytes) || !WalkSegments(*this, state) || !state->scanSeen)
        return false;
    for (int c = 0; c < state->frame.count; ++c) {
        if (!state->quant.present[state->frame.components[c].tq])
            return false;
    }
    if (!VJpegMakePlanes(state->frame, false, 0, planes))
        return false;
    planes->progressive = true;
    Reconstruct(*state, planes);
    return true;
}

// Progressive entropy decoding.

void VJpegBuildProgHuffTable(VJpegProgHuffTable *table, int id, const VBuffer &counts,
                             const VBuffer &symbols) {
    std::memset(table, 0, sizeof(*table));
    table->id = id;
    if (counts.GetSize() < 16)
        return;
    const uint8_t *c = counts.Data();
    int sum = 0;
    for (int i = 0; i < 16; ++i)
        sum += c[i];
    if (sum > 256 || symbols.GetSize() < sum)
        return;
    // Each value takes the length of the group it is listed in; a value listed twice takes the later one.
    uint8_t lengthOf[256] = {};
    for (int length = 1, at = 0; length <= 16; ++length) {
        for (int i = 0; i < c[length - 1]; ++i)
            lengthOf[symbols.Data()[at++]] = static_cast<uint8_t>(length);
    }
    VJpegProgHuffTable built{};
    built.id = id;
    int32_t code = 0, length = 1;
    for (int i = 0; i < sum; ++i) {
        VJpegProgHuffEntry &e = built.entries[i];
        e.symbol = symbols.Data()[i];
        e.length = lengthOf[e.symbol];
        if (e.length < length)
            return;
        for (; length < e.length; ++length)
            code *= 2;
        if (code >= 1 << length)
            return;
        e.code = static_cast<uint16_t>(code++);
        if (built.firstIndex[length] == 0) {
            built.firstIndex[length] = static_cast<uint16_t>(i + 1);
            built.firstCode[length] = e.code;
        }
        built.lastCode[length] = e.code;
        if (length <= kFastBits) {
            const int first = e.code << (kFastBits - length);
            for (int j = 0; j < 1 << (kFastBits - length); ++j) {
                built.fastLength[first + j] = static_cast<uint8_t>(length);
                built.fastSymbol[first + j] = e.symbol;
            }
        }
    }
    built.entryCount = sum;
    built.valid = true;
    *table = built;
}

bool VJpegDecodeSymbol(const VJpegProgHuffTable *table, VBitReader *reader, uint8_t *symbol) {
    VBitField field{};
    if (!reader->AtEnd() && reader->BitsLeft() > 7 && reader->PeekBits(kFastBits, &field)) {
        const int length = table->fastLength[field.value];
        if (length != 0) {
            reader->Skip(length);
            *symbol = table->fastSymbol[field.value];
            return true;
        }
    }
    uint32_t code = 0;
    for (int length = 1; length <= 16; ++length) {
        uint32_t bit = 0;
        if (!reader->ReadBit(&bit))
            return false;
        code = code * 2 + bit;
        if (table->firstIndex[length] == 0 || code < table->firstCode[length] ||
            code > table->lastCode[length])
            continue;
        const uint32_t index = code - table->firstCode[length] + table->firstIndex[length];
        if (index == 0 || index > static_cast<uint32_t>(table->entryCount))
            return false;
        *symbol = table->entries[index - 1].symbol;
        return true;
    }
    return false;
}

int32_t VJpegExtend(int32_t v, int s) {
    if (s < 1 || s > 15)
        return s == 0 ? 0 : v;
    return v < (1 << (s - 1)) ? v - (1 << s) + 1 : v;
}

int32_t VJpegReadBits(VBitReader *reader, int n) {
    if (n <= 0)
        return 0;
    VBitField field{};
    if (reader->PeekBits(n, &field)) {
        reader->Skip(n);
        return static_cast<int32_t>(field.value);
    }
    // Fewer than n bits before the limit: those that are left, then zeros.
    const int left = reader->BitsLeft();
    uint32_t value = 0;
    if (left > 0 && reader->PeekBits(left, &field))
        value = field.value << (n - left);
    reader->Skip(n);
    return static_cast<int32_t>(value);
}

void VJpegDecodeDcFirst(VBitReader *reader, const VJpegProgHuffTable *dc, int al, int32_t *predictor,
                        int16_t *block) {
    uint8_t t = 0;
    if (!VJpegDecodeSymbol(dc, reader, &t) || t > kMaxDcCategory)
        return;
    const int32_t diff = t == 0 ? 0 : VJpegExtend(VJpegReadBits(reader, t), t);
    // Hostile data can push the predictor without bound: it wraps modulo 2^32, and only its low 16 bits after
    // the shift are kept, as for valid data.
    *predictor = static_cast<int32_t>(static_cast<uint32_t>(*predictor) + static_cast<uint32_t>(diff));
    block[0] = Low16(static_cast<uint32_t>(*predictor) << al);
}

void VJpegDecodeAcFirst(VBitReader *reader, const VJpegProgHuffTable *ac, int ss, int se, int al,
                        int32_t *eobrun, int16_t *block) {
    if (*eobrun > 0) {
        --*eobrun;
        return;
    }
    for (int k = ss; k <= se;) {
        uint8_t rs = 0;
        if (!VJpegDecodeSymbol(ac, reader, &rs))
            return;
        const int r = rs >> 4, s = rs & 15;
        if (s == 0) {
            if (r < 15) {
                *eobrun = (1 << r) - 1 + (r > 0 ? VJpegReadBits(reader, r) : 0);
                return;
            }
            k += 16;
            continue;
        }
        k += r;
        if (k > se)
            return;
        block[k] = Low16(static_cast<uint32_t>(VJpegExtend(VJpegReadBits(reader, s), s)) << al);
        ++k;
    }
}

namespace {

// Correct reads one correction bit for the non-zero |coefficient| and adds |p1| away from zero when the bit
// is set and bit Al of the coefficient is still clear.
void Correct(VBitReader *reader, int16_t *coefficient, int32_t p1) {
    if (VJpegReadBits(reader, 1) != 0 && (*coefficient & p1) == 0)
        *coefficient = Low16(static_cast<uint32_t>(*coefficient + (*coefficient >= 0 ? p1 : -p1)));
}

} // namespace

void VJpegDecodeAcRefine(VBitReader *reader, const VJpegProgHuffTable *ac, int ss, int se, int al,
                         int32_t *eobrun, int16_t *block) {
    const int32_t p1 = 1 << al;
    if (*eobrun > 0) {
        --*eobrun;
        for (int k = ss; k <= se; ++k) {
            if (block[k] != 0)
                Correct(reader, &block[k], p1);
        }
        return;
    }
    // A run longer than any band: the end-of-band case walks to Se correcting and stores nothing.
    constexpr int kWholeBand = 64;
    for (int k = ss; k <= se;) {
        uint8_t rs = 0;
        if (!VJpegDecodeSymbol(ac, reader, &rs))
            return;
        const int r = rs >> 4, s = rs & 15;
        int32_t value = 0;
        int run = r;
        if (s != 0) {
            value = VJpegReadBits(reader, 1) != 0 ? p1 : -p1;
        } else if (r < 15) {
            *eobrun = (1 << r) - 1 + (r > 0 ? VJpegReadBits(reader, r) : 0);
            run = kWholeBand;
        }
        for (; k <= se; ++k) {
            if (block[k] != 0) {
                Correct(reader, &block[k], p1);
                continue;
            }
            if (run == 0)
                break;
            --run;
        }
        if (k > se)
            return;
        if (value != 0)
            block[k] = static_cast<int16_t>(value);
        ++k;
    }
}
