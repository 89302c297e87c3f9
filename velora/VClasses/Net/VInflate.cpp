// DEFLATE decoding with the zlib and gzip wrappers.
//
// The decoder reads the whole input through a 64-bit bit accumulator (least-significant bit first) and writes
// into one growing VBuffer that is also the history window, so a match may reach back to the first decoded
// byte (only the distance codes bound it, to 32,768). Huffman codes decode through a 10-bit lookup table with
// a canonical bit-by-bit path for longer codes and for the last few bits of the input. The output limit is
// checked before any byte is written, so the decoder never holds more than the caller's cap.
#include "velora/VClasses/Net/VInflate.h"

#include <cstring>

#include "velora/VClasses/Crypto/Symmetric/VChecksum.h"
#include "velora/VClasses/Net/VLsbBitReader.h"

namespace {

// Largest output the decoder will ask for: one more than a VBuffer can hold, so that request fails like any
// failed allocation.
constexpr int64_t kInflateMaxOutput = 0x7FFFFFFF;
// Smallest starting capacity of the output, and the factor applied to the input size for the first estimate.
constexpr int64_t kInflateMinCapacity = 256;
constexpr int64_t kInflateCapacityFactor = 4;
// Code lengths run from 1 to 15 bits.
constexpr int kInflateMaxCodeLength = 15;
// Most symbols in one code: 288 literal/length codes of the fixed code, with room to spare.
constexpr int kInflateMaxSymbols = 320;
// The lookup table resolves codes of up to this many bits in one step.
constexpr int kInflateFastBits = 10;
constexpr int kInflateFastSize = 1 << kInflateFastBits;
constexpr int kInflateFastMask = kInflateFastSize - 1;
// Dynamic block header bounds: at most 286 literal/length codes and 30 distance codes.
constexpr uint32_t kInflateMaxHlit = 29;
constexpr uint32_t kInflateMaxDistanceCodes = 30;
constexpr int kInflateCodeLengthCodes = 19;
constexpr int kInflateEndOfBlock = 256;
constexpr int kInflateLastLengthSymbol = 285;
// Bytes of slack a match copy in 8-byte steps may write past its end.
constexpr int64_t kInflateCopySlack = 8;

// Wrapper layouts.
constexpr int kZlibHeaderSize = 2;
constexpr int kZlibTrailerSize = 4;
constexpr int kZlibMinSize = kZlibHeaderSize + kZlibTrailerSize;
constexpr uint32_t kZlibMethodDeflate = 8;
constexpr uint32_t kZlibMaxWindowCode = 7;
constexpr uint32_t kZlibHeaderCheckModulus = 31;
constexpr uint32_t kZlibFlagPresetDictionary = 0x20;
constexpr int kGzipMinSize = 18;
constexpr int kGzipFixedHeaderSize = 10;
constexpr int kGzipTrailerSize = 8;
constexpr uint8_t kGzipId1 = 0x1F;
constexpr uint8_t kGzipId2 = 0x8B;
constexpr uint8_t kGzipMethodDeflate = 8;
constexpr uint8_t kGzipFlagHeaderCrc = 0x02;
constexpr uint8_t kGzipFlagExtra = 0x04;
constexpr uint8_t kGzipFlagName = 0x08;
constexpr uint8_t kGzipFlagComment = 0x10;
constexpr uint8_t kGzipReservedFlags = 0xE0;
constexpr int kGzipExtraMinSize = 20;
constexpr int kGzipHeaderCrcRoom = 10;

// Length codes 257-285: base length and extra bits.
constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// Distance codes 0-29: base distance and extra bits.
constexpr uint16_t kDistanceBase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                        33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                        1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                        6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order in which the code-length code lengths are stored.
constexpr uint8_t kCodeLengthOrder[kInflateCodeLengthCodes] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                               11, 4,  12, 3, 13, 2, 14, 1, 15};
// Fixed distance codes are 5 bits stored most-significant bit first; this reverses them.
constexpr uint8_t kReverse5[32] = {0, 16, 8, 24, 4, 20, 12, 28, 2, 18, 10, 26, 6, 22, 14, 30,
                                   1, 17, 9, 25, 5, 21, 13, 29, 3, 19, 11, 27, 7, 23, 15, 31};

// The fixed literal/length code lengths: 0-143 eight bits, 144-255 nine, 256-279 seven, 280-287 eight.
struct VInflateFixedLengths {
    uint8_t lengths[288];
    constexpr VInflateFixedLengths() : lengths() {
        for (int i = 0; i < 288; i++)
            lengths[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    }
};
constexpr VInflateFixedLengths kFixedLengths;

struct VInflateTable {
    uint16_t count[kInflateMaxCodeLength + 1];
    int32_t first[kInflateMaxCodeLength + 1];
    int32_t offset[kInflateMaxCodeLength + 1];
    uint16_t symbols[kInflateMaxSymbols];
    uint16_t fast[kInflateFastSize];
    int maxLength;
};

struct VInflateState {
    VLsbBits in;
    VBuffer out;
    uint8_t *outData;
    int64_t size;
    int64_t capacity;
    int64_t limit; // -1 for no limit
    VInflateTable lit;
    VInflateTable dist;
};

// VInflateDecodeSlow decodes a symbol one bit at a time along the canonical code: -1 when no code matches
// within the longest length in use, -2 when the input ran out.
int VInflateDecodeSlow(VLsbBits *b, const VInflateTable *t) {
    int32_t code = 0;
    for (int length = 1; length <= t->maxLength; length++) {
        if (b->bits == 0) {
            VLsbBitsRefill(b);
            if (b->bits == 0)
                return -2;
        }
        code = (code << 1) | static_cast<int32_t>(b->acc & 1);
        b->acc >>= 1;
        b->bits--;
        int32_t index = code - t->first[length];
        if (index >= 0 && index < t->count[length])
            return t->symbols[t->offset[length] + index];
    }
    return -1;
}

// VInflateDecodeSymbol decodes one symbol with |t|; -1 when no code matches, -2 when the input ran out.
inline int VInflateDecodeSymbol(VLsbBits *b, const VInflateTable *t) {
    if (b->bits < kInflateMaxCodeLength)
        VLsbBitsRefill(b);
    if (b->bits >= kInflateFastBits) {
        uint32_t entry = t->fast[b->acc & kInflateFastMask];
        if (entry != 0) {
            int length = static_cast<int>(entry >> kInflateFastBits);
            b->acc >>= length;
            b->bits -= length;
            return static_cast<int>(entry & kInflateFastMask);
        }
    }
    return VInflateDecodeSlow(b, t);
}

uint32_t VInflateReverseBits(uint32_t code, int length) {
    uint32_t reversed = 0;
    for (int i = 0; i < length; i++) {
        reversed = (reversed << 1) | (code & 1);
        code >>= 1;
    }
    return reversed;
}

// VInflateBuildTable builds the decoding table for |count| code lengths. Over-subscribed sets fail;
// incomplete sets (codes left unused, even none at all) are accepted, and an unused code simply fails to
// decode.
bool VInflateBuildTable(const uint8_t *lengths, int count, VInflateTable *t) {
    if (t == nullptr || lengths == nullptr || count < 1 || count > kInflateMaxSymbols)
        return false;
    memset(t->count, 0, sizeof t->count);
    for (int i = 0; i < count; i++) {
        if (lengths[i] > kInflateMaxCodeLength)
            return false;
        t->count[lengths[i]]++;
    }
    t->count[0] = 0;
    int32_t code = 0;
    int32_t offset = 0;
    t->maxLength = 0;
    t->first[0] = 0;
    t->offset[0] = 0;
    for (int length = 1; length <= kInflateMaxCodeLength; length++) {
        code = (code + t->count[length - 1]) << 1;
        t->first[length] = code;
        t->offset[length] = offset;
        offset += t->count[length];
        if (t->count[length] == 0)
            continue;
        if (code + t->count[length] - 1 >= (int32_t{1} << length))
            return false;
        t->maxLength = length;
    }
    int32_t next[kInflateMaxCodeLength + 1];
    memcpy(next, t->offset, sizeof next);
    for (int symbol = 0; symbol < count; symbol++) {
        if (lengths[symbol] != 0)
            t->symbols[next[lengths[symbol]]++] = static_cast<uint16_t>(symbol);
    }
    memset(t->fast, 0, sizeof t->fast);
    for (int length = 1; length <= kInflateFastBits && length <= t->maxLength; length++) {
        for (int i = 0; i < t->count[length]; i++) {
            uint32_t reversed = VInflateReverseBits(static_cast<uint32_t>(t->first[length] + i), length);
            uint16_t entry =
                static_cast<uint16_t>(t->symbols[t->offset[length] + i] | (length << kInflateFastBits));
            for (uint32_t index = reversed; index < kInflateFastSize; index += 1u << length)
                t->fast[index] = entry;
        }
    }
    return true;
}

// VInflateGrow makes room for a total output of |need| bytes within the limit; false when the limit forbids
// it or memory runs out (the output is kept either way).
bool VInflateGrow(VInflateState *s, int64_t need) {
    if (s->limit >= 0 && need > s->limit)
        return false;
    if (need <= s->capacity)
        return true;
    int64_t capacity = s->capacity * 2 > need ? s->capacity * 2 : need;
    if (capacity > kInflateMaxOutput)
        capacity = kInflateMaxOutput;
    if (s->limit >= 0 && capacity > s->limit)
        capacity = s->limit;
    if (capacity < need)
        return false;
    if (!s->out.Resize(static_cast<int>(capacity)))
        return false;
    s->outData = s->out.Data();
    s->capacity = capacity;
    return true;
}

// VInflateCopyMatch appends |length| bytes from |distance| bytes back, byte after byte in effect, so an
// overlapping match repeats its pattern. Room for the bytes has been made already.
inline void VInflateCopyMatch(VInflateState *s, int64_t distance, int64_t length) {
    uint8_t *dst = s->outData + s->size;
    const uint8_t *src = dst - distance;
    if (distance >= 8 && s->capacity - s->size >= length + kInflateCopySlack) {
        // Each 8-byte step reads bytes written at least 8 bytes earlier; the last step may spill into spare
        // capacity.
        uint8_t *end = dst + length;
        do {
            memcpy(dst, src, 8);
            dst += 8;
            src += 8;
        } while (dst < end);
    } else if (distance >= length) {
        memcpy(dst, src, static_cast<size_t>(length));
    } else if (distance == 1) {
        memset(dst, *src, static_cast<size_t>(length));
    } else {
        for (int64_t i = 0; i < length; i++)
            dst[i] = src[i];
    }
    s->size += length;
}

// VInflateCodes decodes one Huffman-coded block up to its end-of-block symbol.
bool VInflateCodes(VInflateState *s, const VInflateTable *lit, const VInflateTable *dist,
                   bool fixedDistances) {
    VLsbBits *b = &s->in;
    for (;;) {
        int symbol = VInflateDecodeSymbol(b, lit);
        if (symbol < kInflateEndOfBlock) {
            if (symbol < 0)
                return false;
            if (s->size >= s->capacity && !VInflateGrow(s, s->size + 1))
                return false;
            s->outData[s->size++] = static_cast<uint8_t>(symbol);
            continue;
        }
        if (symbol == kInflateEndOfBlock)
            return true;
        if (symbol > kInflateLastLengthSymbol)
            return false;
        uint32_t extra;
        int index = symbol - kInflateEndOfBlock - 1;
        if (!VLsbBitsRead(b, kLengthExtra[index], &extra))
            return false;
        int64_t length = kLengthBase[index] + extra;
        int distanceCode;
        if (fixedDistances) {
            uint32_t raw;
            if (!VLsbBitsRead(b, 5, &raw))
                return false;
            distanceCode = kReverse5[raw];
        } else {
            distanceCode = VInflateDecodeSymbol(b, dist);
            if (distanceCode < 0)
                return false;
        }
        if (distanceCode >= static_cast<int>(kInflateMaxDistanceCodes))
            return false;
        if (!VLsbBitsRead(b, kDistanceExtra[distanceCode], &extra))
            return false;
        int64_t distance = kDistanceBase[distanceCode] + extra;
        if (distance > s->size)
            return false;
        if (s->size + length > s->capacity && !VInflateGrow(s, s->size + length))
            return false;
        VInflateCopyMatch(s, distance, length);
    }
}

bool VInflateStored(VInflateState *s) {
    VLsbBits *b = &s->in;
    int partial = b->bits & 7;
    b->acc >>= partial;
    b->bits -= partial;
    b->pos -= b->bits >> 3;
    b->acc = 0;
    b->bits = 0;
    if (b->length - b->pos < 4)
        return false;
    const uint8_t *p = b->data + b->pos;
    uint32_t len = p[0] | (p[1] << 8);
    uint32_t nlen = p[2] | (p[3] << 8);
    if (nlen != (len ^ 0xFFFF))
        return false;
    b->pos += 4;
    if (b->length - b->pos < len)
        return false;
    if (!VInflateGrow(s, s->size + len))
        return false;
    if (len != 0)
        memcpy(s->outData + s->size, b->data + b->pos, len);
    s->size += len;
    b->pos += len;
    return true;
}

bool VInflateDynamic(VInflateState *s) {
    VLsbBits *b = &s->in;
    uint32_t hlit, hdist, hclen;
    if (!VLsbBitsRead(b, 5, &hlit) || !VLsbBitsRead(b, 5, &hdist) || !VLsbBitsRead(b, 4, &hclen))
        return false;
    if (hlit > kInflateMaxHlit || hdist + 1 > kInflateMaxDistanceCodes)
        return false;
    uint8_t codeLengthLengths[kInflateCodeLengthCodes] = {};
    for (uint32_t i = 0; i < hclen + 4; i++) {
        uint32_t value;
        if (!VLsbBitsRead(b, 3, &value))
            return false;
        codeLengthLengths[kCodeLengthOrder[i]] = static_cast<uint8_t>(value);
    }
    VInflateTable *codeLengthTable = &s->dist; // reused: the distance table is built only afterwards
    if (!VInflateBuildTable(codeLengthLengths, kInflateCodeLengthCodes, codeLengthTable))
        return false;
    const int total = static_cast<int>(hlit + 257 + hdist + 1);
    uint8_t lengths[kInflateMaxSymbols];
    int filled = 0;
    int previous = -1;
    while (filled < total) {
        int symbol = VInflateDecodeSymbol(b, codeLengthTable);
        if (symbol < 0)
            return false;
        if (symbol < 16) {
            lengths[filled++] = static_cast<uint8_t>(symbol);
            previous = symbol;
            continue;
        }
        uint32_t repeat;
        int value = 0;
        if (symbol == 16) {
            if (previous < 0 || !VLsbBitsRead(b, 2, &repeat))
                return false;
            repeat += 3;
            value = previous;
        } else if (symbol == 17) {
            if (!VLsbBitsRead(b, 3, &repeat))
                return false;
            repeat += 3;
            previous = 0;
        } else {
            if (!VLsbBitsRead(b, 7, &repeat))
                return false;
            repeat += 11;
            previous = 0;
        }
        if (filled + static_cast<int>(repeat) > total)
            return false;
        memset(lengths + filled, value, repeat);
        filled += static_cast<int>(repeat);
    }
    if (!VInflateBuildTable(lengths, static_cast<int>(hlit + 257), &s->lit))
        return false;
    if (!VInflateBuildTable(lengths + hlit + 257, static_cast<int>(hdist + 1), &s->dist))
        return false;
    return VInflateCodes(s, &s->lit, &s->dist, false);
}

bool VInflateBlocks(VInflateState *s) {
    for (;;) {
        uint32_t header;
        if (!VLsbBitsRead(&s->in, 3, &header))
            return false;
        bool final = (header & 1) != 0;
        bool ok;
        switch (header >> 1) {
        case 0:
            ok = VInflateStored(s);
            break;
        case 1:
            ok = VInflateBuildTable(kFixedLengths.lengths, 288, &s->lit) &&
                 VInflateCodes(s, &s->lit, nullptr, true);
            break;
        case 2:
            ok = VInflateDynamic(s);
            break;
        default:
            ok = false;
            break;
        }
        if (!ok)
            return false;
        if (final)
            return true;
    }
}

// VInflateLimitFromCap turns an entry's cap (0 no limit, positive the largest output) into the core's limit.
int64_t VInflateLimitFromCap(int64_t cap) {
    if (cap == 0)
        return -1;
    return cap > kInflateMaxOutput ? kInflateMaxOutput : cap;
}

uint32_t VInflateLoadBigEndian32(const uint8_t *p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

uint32_t VInflateLoadLittleEndian32(const uint8_t *p) {
    return p[0] | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// VGunzipSkipString moves |*offset| past a zero-terminated header field whose zero must lie before the
// trailer.
bool VGunzipSkipString(const uint8_t *data, int length, int *offset) {
    const int end = length - kGzipTrailerSize;
    for (int i = *offset; i < end; i++) {
        if (data[i] == 0) {
            *offset = i + 1;
            return true;
        }
    }
    return false;
}

} // namespace

VBuffer VInflate(const uint8_t *data, int length, int64_t limit, bool *success) {
    *success = false;
    if (data == nullptr || length <= 0)
        return VBuffer();
    VInflateState *s = new VInflateState;
    if (s == nullptr)
        return VBuffer();
    s->in = VLsbBitsInit(data, length);
    s->size = 0;
    s->limit = limit;
    int64_t capacity = static_cast<int64_t>(length) * kInflateCapacityFactor;
    if (capacity < kInflateMinCapacity)
        capacity = kInflateMinCapacity;
    if (capacity > kInflateMaxOutput)
        capacity = kInflateMaxOutput;
    if (limit >= 0 && capacity > limit)
        capacity = limit;
    VBuffer result;
    if (s->out.Resize(static_cast<int>(capacity))) {
        s->outData = s->out.Data();
        s->capacity = capacity;
        // Shrinking gives the spare capacity back (a size of 0 leaves the null buffer).
        if (VInflateBlocks(s) && s->out.Resize(static_cast<int>(s->size))) {
            result = static_cast<VBuffer &&>(s->out);
            *success = true;
        }
    }
    delete s;
    return result;
}

VBuffer VInflateRawBytes(const void *data, int length, int64_t cap) {
    if ((data == nullptr && length > 0) || length < 0 || cap < 0)
        return VBuffer();
    bool success;
    return VInflate(static_cast<const uint8_t *>(data), length, VInflateLimitFromCap(cap), &success);
}

VBuffer VInflateRaw(const VBuffer &input, int64_t cap) {
    return VInflateRawBytes(input.Data(), input.GetSize(), cap);
}

VBuffer VZlibInflateBytes(const void *data, int length, int64_t cap) {
    if (data == nullptr || length < kZlibMinSize || cap < 0)
        return VBuffer();
    const uint8_t *bytes = static_cast<const uint8_t *>(data);
    uint32_t cmf = bytes[0];
    uint32_t flg = bytes[1];
    if ((cmf & 0x0F) != kZlibMethodDeflate || (cmf >> 4) > kZlibMaxWindowCode)
        return VBuffer();
    if ((cmf * 256 + flg) % kZlibHeaderCheckModulus != 0 || (flg & kZlibFlagPresetDictionary) != 0)
        return VBuffer();
    bool success;
    VBuffer out =
        VInflate(bytes + kZlibHeaderSize, length - kZlibMinSize, VInflateLimitFromCap(cap), &success);
    if (!success)
        return VBuffer();
    uint32_t expected = VInflateLoadBigEndian32(bytes + length - kZlibTrailerSize);
    if (VAdler32(out.Data(), out.GetSize(), 1) != expected)
        return VBuffer();
    return out;
}

VBuffer VZlibInflate(const VBuffer &input, int64_t cap) {
    return VZlibInflateBytes(input.GetSize() > 0 ? input.Data() : nullptr, input.GetSize(), cap);
}

VBuffer VGunzipBytes(const void *data, int length, int64_t cap) {
    if (data == nullptr || length < kGzipMinSize || cap < 0)
        return VBuffer();
    const uint8_t *bytes = static_cast<const uint8_t *>(data);
    if (bytes[0] != kGzipId1 || bytes[1] != kGzipId2 || bytes[2] != kGzipMethodDeflate)
        return VBuffer();
    const uint8_t flags = bytes[3];
    if ((flags & kGzipReservedFlags) != 0)
        return VBuffer();
    int offset = kGzipFixedHeaderSize;
    if ((flags & kGzipFlagExtra) != 0) {
        if (length < kGzipExtraMinSize)
            return VBuffer();
        int extraLength = bytes[10] | (bytes[11] << 8);
        if (extraLength > length - kGzipExtraMinSize)
            return VBuffer();
        offset += 2 + extraLength;
    }
    if ((flags & kGzipFlagName) != 0 && !VGunzipSkipString(bytes, length, &offset))
        return VBuffer();
    if ((flags & kGzipFlagComment) != 0 && !VGunzipSkipString(bytes, length, &offset))
        return VBuffer();
    if ((flags & kGzipFlagHeaderCrc) != 0) {
        if (offset > length - kGzipHeaderCrcRoom)
            return VBuffer();
        offset += 2;
    }
    if (offset > length - kGzipTrailerSize)
        return VBuffer();
    bool success;
    VBuffer out =
        VInflate(bytes + offset, length - kGzipTrailerSize - offset, VInflateLimitFromCap(cap), &success);
    if (!success)
        return VBuffer();
    const uint8_t *trailer = bytes + length - kGzipTrailerSize;
    if (VCrc32(out.Data(), out.GetSize(), 0) != VInflateLoadLittleEndian32(trailer))
        return VBuffer();
    if (static_cast<uint32_t>(out.GetSize()) != VInflateLoadLittleEndian32(trailer + 4))
        return VBuffer();
    return out;
}

VBuffer VGunzip(const VBuffer &input, int64_t cap) {
    return VGunzipBytes(input.GetSize() > 0 ? input.Data() : nullptr, input.GetSize(), cap);
}
