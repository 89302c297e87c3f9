// The entropy-coded side of the sequential JPEG decoder: byte-stuffing removal with the restart table (shared
// with the progressive decoder), the Huffman table with its 10-bit lookup, the 64-bit bit reader and the
// decoding of one block of DC and AC coefficients (T.81 F.2.2).
#include <cstring>

#include "velora/VClasses/Base/VAssert.h"
#include "velora/VClasses/Image/VJpegInternal.h"

namespace {

// ZigzagTable walks the anti-diagonals of the 8 x 8 block, alternating direction (T.81 Figure A.6): even
// diagonals run up and to the right, odd ones down and to the left.
struct ZigzagTable {
    // Indexed by zigzag position, each entry gives the row-major index 8 x row + column of that
    // coefficient.
    uint8_t natural[64];
};

constexpr ZigzagTable MakeZigzag() {
    ZigzagTable table{};
    int position = 0;
    for (int diagonal = 0; diagonal < 15; ++diagonal) {
        // Limits i to rows or columns inside the block: diagonal 9, for example, runs from 2 to 7,
        // because coordinates 0 and 1 would pair with 9 and 8.
        const int low = diagonal < 8 ? 0 : diagonal - 7;
        const int high = diagonal < 8 ? diagonal : 7;
        for (int i = low; i <= high; ++i) {
            // On even diagonals i counts columns, on odd ones rows. Diagonal 2 therefore yields
            // rows 2, 1, 0, which puts indexes 16, 9 and 2 at positions 3 to 5.
            const int row = diagonal % 2 == 0 ? diagonal - i : i;
            table.natural[position++] = static_cast<uint8_t>(8 * row + (diagonal - row));
        }
    }
    return table;
}

constexpr ZigzagTable kZigzag = MakeZigzag();
static_assert(kZigzag.natural[1] == 1 && kZigzag.natural[2] == 8 && kZigzag.natural[3] == 16 &&
                  kZigzag.natural[63] == 63 && kZigzag.natural[62] == 62 && kZigzag.natural[61] == 55,
              "zigzag order");

constexpr int kLookupBits = 10;
constexpr int kMaxDcCategory = 11;
constexpr int kMaxSymbols = 256;

// Keeps the value modulo 2^16 and reads it as signed, so 40000 becomes -25536.
int32_t LowBits16(int64_t v) {
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint64_t>(v)));
}

} // namespace

const uint8_t kVJpegZigzag[64] = {
#define V(i) kZigzag.natural[i]
    V(0),  V(1),  V(2),  V(3),  V(4),  V(5),  V(6),  V(7),  V(8),  V(9),  V(10), V(11), V(12),
    V(13), V(14), V(15), V(16), V(17), V(18), V(19), V(20), V(21), V(22), V(23), V(24), V(25),
    V(26), V(27), V(28), V(29), V(30), V(31), V(32), V(33), V(34), V(35), V(36), V(37), V(38),
    V(39), V(40), V(41), V(42), V(43), V(44), V(45), V(46), V(47), V(48), V(49), V(50), V(51),
    V(52), V(53), V(54), V(55), V(56), V(57), V(58), V(59), V(60), V(61), V(62), V(63),
#undef V
};

// Returns the number n of restart intervals, or 0 with both outputs untouched when allocation
// fails. Interval k occupies the bytes from offset k up to offset k + 1 of the unstuffed data. The
// input 12 FF 00 34 FF D0 56 gives the data 12 FF 34 56, the offsets 0, 3, 4 and n = 2.
int VJpegUnstuffScan(const uint8_t *bytes, int length, VBuffer *out, VBuffer *offsets) {
    int markers = 0;
    // This count is an upper bound for the walk below, which may stop early at another kind of
    // marker.
    for (int i = 0; i + 1 < length; ++i)
        markers += bytes[i] == 0xFF && VJpegIsRestartMarker(bytes[i + 1]) ? 1 : 0;
    const int n = 1 + markers;
    // Unstuffing writes no more bytes than it consumes, so the input length is enough room; an
    // empty input still asks for one byte.
    VBuffer data(length > 1 ? length : 1, false);
    VBuffer table((n + 1) * 4, false);
    if (data.IsNull() || table.GetSize() != (n + 1) * 4)
        return 0;
    auto *offset = reinterpret_cast<int32_t *>(table.Data());
    uint8_t *to = data.Data();
    int size = 0, recorded = 1;
    offset[0] = 0;
    int i = 0;
    while (i < length) {
        const uint8_t *ff =
            static_cast<const uint8_t *>(std::memchr(bytes + i, 0xFF, static_cast<size_t>(length - i)));
        const int plain = ff == nullptr ? length - i : static_cast<int>(ff - (bytes + i));
        std::memcpy(to + size, bytes + i, static_cast<size_t>(plain));
        size += plain;
        i += plain;
        if (i >= length || i + 1 >= length)
            break; // no 0xFF left, or 0xFF as the last byte
        const uint8_t next = bytes[i + 1];
        if (next == 0x00) {
            to[size++] = 0xFF;
            i += 2;
        } else if (next == 0xFF) {
            // A run of 0xFF is fill. Stepping by one lets the last 0xFF of the run be judged with
            // the byte after it.
            i += 1;
        } else if (VJpegIsRestartMarker(next)) {
            if (recorded >= n)
                break;
            offset[recorded++] = size;
            i += 2;
        } else {
            // Any other marker ends the entropy-coded data.
            break;
        }
    }
    // Sets the closing offset, and turns intervals that were counted but not reached into empty
    // ones.
    for (; recorded <= n; ++recorded)
        offset[recorded] = size;
    if (size > 0)
        data.Truncate(static_cast<unsigned>(size));
    else
        data = VBuffer();
    *out = static_cast<VBuffer &&>(data);
    *offsets = static_cast<VBuffer &&>(table);
    return n;
}

// An index k past the last interval is clamped to n and gives the total size, so such an interval
// reads as empty. k must not be negative.
int32_t VJpegRestartOffset(const VBuffer &offsets, int n, int64_t k) {
    int32_t value;
    std::memcpy(&value, offsets.Data() + 4 * (k < n ? k : n), 4);
    return value;
}

// Assigns canonical codes: consecutive values within a length, doubled on moving to the next.
// Repeated symbols, more codes than a length can hold, and counts that do not add up to
// symbolCount are rejected, leaving the table marked invalid.
bool VJpegBuildHuffTable(VJpegHuffTable *table, const uint8_t *counts, const uint8_t *symbols,
                         int symbolCount) {
    std::memset(table->lookup, 0, sizeof(table->lookup));
    for (int length = 0; length <= 16; ++length) {
        // Codes are never negative, so -1 makes the comparison in DecodeSlow miss for lengths
        // without codes.
        table->maxcode[length] = -1;
        table->valueOffset[length] = 0;
    }
    table->count = 0;
    table->valid = false;
    if (symbolCount < 0 || symbolCount > kMaxSymbols)
        return false;
    bool seen[kMaxSymbols] = {};
    for (int i = 0; i < symbolCount; ++i) {
        if (seen[symbols[i]])
            return false;
        seen[symbols[i]] = true;
    }
    int32_t code = 0, index = 0;
    for (int length = 1; length <= 16; ++length, code *= 2) {
        const int c = counts[length - 1];
        if (c == 0)
            continue;
        if (code + c > (1 << length) || index + c > symbolCount)
            return false;
        // Subtracting this offset from a code gives its symbol index. With one 2-bit code and five
        // 3-bit codes, the latter start at code 2 and index 1, so the offset is 1 and code 6 finds
        // symbol 5.
        table->valueOffset[length] = code - index;
        table->maxcode[length] = code + c - 1;
        if (length <= kLookupBits) {
            for (int i = 0; i < c; ++i) {
                // Fills each slot whose leading bits are this code: the 3-bit code 010 takes slots
                // 256 to 383. The length in the high byte is at least 1, so a zero entry means no
                // short code matches.
                const int first = (code + i) << (kLookupBits - length);
                const uint16_t entry = static_cast<uint16_t>(length << 8 | symbols[index + i]);
                for (int j = 0; j < 1 << (kLookupBits - length); ++j)
                    table->lookup[first + j] = entry;
            }
        }
        index += c;
        code += c;
    }
    if (symbolCount > 0) // an empty table may come with no symbol list at all
        std::memcpy(table->symbols, symbols, static_cast<size_t>(symbolCount));
    table->count = symbolCount;
    table->valid = index == symbolCount;
    return table->valid;
}

namespace {

// The hot paths of block decoding are forced inline so that the reader stays in registers across a block.
#define VJPEG_INLINE inline __attribute__((always_inline))

VJPEG_INLINE void RefillInline(VJpegBitReader &r) {
    VMsbBitCoreRefill(&r);
}

// Extends the code one bit at a time until it is within the range of its length. It serves codes
// longer than the lookup and the end of the data, and returns false when bits run out or 16 bits
// match nothing.
bool DecodeSlow(VJpegBitReader &r, const VJpegHuffTable *table, int *symbol) {
    int32_t code = 0;
    for (int length = 1; length <= 16; ++length) {
        if (r.count == 0) {
            RefillInline(r);
            if (r.count == 0)
                return false;
        }
        code = 2 * code + static_cast<int32_t>(VMsbBitCorePeek(&r, 1));
        VMsbBitCoreDrop(&r, 1);
        if (code <= table->maxcode[length]) {
            const int32_t index = code - table->valueOffset[length];
            if (index < 0 || index >= table->count)
                return false;
            *symbol = table->symbols[index];
            return true;
        }
    }
    return false;
}

VJPEG_INLINE bool DecodeHuffInline(VJpegBitReader &r, const VJpegHuffTable *table, int *symbol) {
    if (r.count < 16)
        RefillInline(r);
    // With fewer than 10 bits left a peek would reach past the data, so the last codes go through
    // the slow path.
    if (r.count >= kLookupBits) {
        const uint16_t entry = table->lookup[VMsbBitCorePeek(&r, kLookupBits)];
        if (entry != 0) {
            VMsbBitCoreDrop(&r, entry >> 8);
            *symbol = entry & 0xFF;
            return true;
        }
    }
    // The slow path works on copies: the caller's reader and symbol never have their address taken, so the
    // compiler keeps them in registers across a whole block.
    VJpegBitReader slow = r;
    int slowSymbol = 0;
    const bool decoded = DecodeSlow(slow, table, &slowSymbol);
    r = slow;
    if (decoded)
        *symbol = slowSymbol;
    return decoded;
}

// Reads s bits as a signed value whose lower half is negative: for s = 3, bits 101 give 5 and bits
// 010 give 2 - 8 + 1 = -5. Zero s consumes nothing, and too few bits return false with the value
// untouched.
VJPEG_INLINE bool ReceiveExtendInline(VJpegBitReader &r, int s, int32_t *value) {
    if (s == 0) {
        *value = 0;
        return true;
    }
    if (r.count < s) {
        RefillInline(r);
        if (r.count < s)
            return false;
    }
    const int32_t v = static_cast<int32_t>(VMsbBitCorePeek(&r, s));
    VMsbBitCoreDrop(&r, s);
    *value = v < (1 << (s - 1)) ? v - (1 << s) + 1 : v;
    return true;
}

// DecodeBlockInline is VJpegDecodeBlock on a reader held by value.
VJPEG_INLINE int DecodeBlockInline(VJpegBitReader &r, const VJpegHuffTable *dc, const VJpegHuffTable *ac,
                                   const int32_t *quant, int32_t *predictor, int16_t *coefficients) {
    // Clearing first lets the loop store only coded coefficients. The result is -1 for undecodable
    // data, 0 when no AC coefficient was coded and 1 otherwise; after -1 the block may be partly
    // filled.
    std::memset(coefficients, 0, 64 * sizeof(int16_t));
    int t = 0;
    int32_t diff = 0;
    if (!DecodeHuffInline(r, dc, &t) || t > kMaxDcCategory || !ReceiveExtendInline(r, t, &diff))
        return -1;
    // The predictor of hostile data may run far past 16 bits; it wraps modulo 2^32 and only its low bits
    // (as the product's) are used.
    *predictor = static_cast<int32_t>(static_cast<uint32_t>(*predictor) + static_cast<uint32_t>(diff));
    coefficients[0] = static_cast<int16_t>(LowBits16(int64_t{*predictor} * quant[0]));
    int result = 0;
    for (int k = 1; k <= 63;) {
        int rs = 0;
        if (!DecodeHuffInline(r, ac, &rs))
            return -1;
        // The high four bits count zeros to skip, the low four give the value's size. From k = 1,
        // symbol 0x32 skips to k = 4 and reads two bits, which land at index 9.
        const int run = rs >> 4, s = rs & 15;
        if (s == 0) {
            // With size 0, a run of 15 stands for sixteen zeros and any other run ends the block.
            if (run != 15)
                break;
            k += 16;
            continue;
        }
        k += run;
        // A run that passes the last position ends the block without an error, keeping what was
        // decoded.
        if (k > 63)
            break;
        int32_t value = 0;
        if (!ReceiveExtendInline(r, s, &value))
            return -1;
        // The quantizer is indexed in zigzag order, while the coefficient is stored in row-major
        // order for the transform.
        coefficients[kVJpegZigzag[k]] = static_cast<int16_t>(LowBits16(int64_t{quant[k]} * value));
        result = 1;
        ++k;
    }
    return result;
}

} // namespace

void VJpegBitReader::Refill() {
    RefillInline(*this);
}

bool VJpegDecodeHuff(VJpegBitReader *reader, const VJpegHuffTable *table, int *symbol) {
    VAssert(table->valid);
    return DecodeHuffInline(*reader, table, symbol);
}

bool VJpegReceiveExtend(VJpegBitReader *reader, int s, int32_t *value) {
    return ReceiveExtendInline(*reader, s, value);
}

int VJpegDecodeBlock(VJpegBitReader *reader, const VJpegHuffTable *dc, const VJpegHuffTable *ac,
                     const int32_t *quant, int32_t *predictor, int16_t *coefficients) {
    VAssert(dc->valid && ac->valid);
    VJpegBitReader r = *reader;
    // The local reader is copied back whatever the result, so bits consumed before a failure stay
    // consumed.
    const int result = DecodeBlockInline(r, dc, ac, quant, predictor, coefficients);
    *reader = r;
    return result;
}
