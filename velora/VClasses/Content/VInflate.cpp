// DEFLATE decoding with the zlib and gzip wrappers.
//
// The decoder writes into one capped growing block (VCappedOutput) that is also the history window, so a
// match may reach back to the first decoded byte (only the distance codes bound it, to 32,768). Huffman codes
// decode through lookup tables whose entries carry everything a symbol needs: a literal's byte, or a length's
// or distance's base and the count of extra bits that follow the code, so one lookup and one shift decode a
// length or distance whole. Codes longer than a table's index width continue in subtables.
//
// Two loops share the tables. The fast loop runs while at least 8 input bytes and kInflateFastRoom bytes of
// output room remain: it keeps the bit accumulator in locals, refills it with one unaligned 8-byte load per
// symbol and copies matches 8 or 16 bytes at a time, letting the last step spill into spare capacity. The
// careful loop decodes one symbol at a time with every bound checked; it takes over for the last bytes of
// the input and when the output limit leaves too little room. The output limit is checked before any byte is
// counted as output, so the decoder never holds more than the caller's cap.
#include "velora/VClasses/Content/VInflate.h"

#include <cstring>

#include "velora/VClasses/Base/VAssert.h"
#include "velora/VClasses/Base/VBytes.h"
#include "velora/VClasses/Content/VCappedOutput.h"
#include "velora/VClasses/Content/VLsbBitReader.h"
#include "velora/VClasses/Content/VMatchCopy.h"
#include "velora/VClasses/Crypto/Symmetric/VChecksum.h"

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
// Dynamic block header bounds: at most 286 literal/length codes and 30 distance codes.
constexpr uint32_t kInflateMaxHlit = 29;
constexpr uint32_t kInflateMaxDistanceCodes = 30;
constexpr int kInflateCodeLengthCodes = 19;
constexpr int kInflateLiteralLengthCodes = 288;
constexpr int kInflateDistanceCodes = 32;
constexpr int kInflateMaxMatch = 258;

// Table entries (32 bits): the code's whole length in bits 0-3, the count of extra bits after the code in
// bits 4-7 (for a subtable link: the subtable's index width), the kind in bits 8-15 and the value in bits
// 16-31 (the literal byte, the base length or distance, the code-length symbol, or the subtable's start). An
// entry of 0 is a code no symbol owns.
constexpr uint32_t kEntryLiteral = 0x100;
constexpr uint32_t kEntryEnd = 0x200;
constexpr uint32_t kEntrySubtable = 0x400;
constexpr uint32_t kEntryBase = 0x800; // base value plus extra bits: lengths, distances, code-length symbols
constexpr int kEntryValueShift = 16;
constexpr int kEntryExtraShift = 4;
constexpr uint32_t kEntryLengthMask = 0xF;
constexpr uint32_t kEntryShiftMask = 63; // what a 64-bit shift uses of its count anyway

// Index widths of the first-level tables; longer codes continue in subtables of 2^(longest - width) entries.
constexpr int kLiteralTableBits = 11;
constexpr int kDistanceTableBits = 8;
constexpr int kCodeLengthTableBits = 7; // code-length codes are at most 7 bits: no subtables
// Table sizes: the first level plus one subtable per symbol longer than the width, the most there can be.
constexpr int kLiteralTableSize =
    (1 << kLiteralTableBits) + kInflateLiteralLengthCodes * (1 << (kInflateMaxCodeLength - kLiteralTableBits));
constexpr int kDistanceTableSize =
    (1 << kDistanceTableBits) + kInflateDistanceCodes * (1 << (kInflateMaxCodeLength - kDistanceTableBits));
constexpr int kCodeLengthTableSize = 1 << kCodeLengthTableBits;
static_assert(kLiteralTableSize < (1 << 16) && kDistanceTableSize < (1 << 16), "subtable starts fit 16 bits");

// The fast loop runs while this much output room is left: the longest match plus the 16 bytes its last copy
// step may spill, rounded up.
constexpr int64_t kInflateFastRoom = kInflateMaxMatch + 32;
// ... and while a whole 8-byte word can be loaded from the input.
constexpr int64_t kInflateFastInput = 8;
// A refill leaves at least 56 bits: enough for a length with its distance (at most 15 + 5 + 15 + 13 = 48 bits)
// or for five literals from the first-level table (the fifth is looked up with at least 56 - 4 x 11 bits).
constexpr int kInflateLiteralsPerRefill = 5;
static_assert((kInflateLiteralsPerRefill - 1) * kLiteralTableBits + kLiteralTableBits <= 56 &&
                  2 * kInflateMaxCodeLength + 5 + 13 <= 56,
              "one refill suffices");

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

constexpr uint32_t VInflateBaseEntry(uint32_t base, uint32_t extra) {
    return kEntryBase | (base << kEntryValueShift) | (extra << kEntryExtraShift);
}

// What each symbol's table entry holds apart from its code length. Literal/length symbols 286 and 287 and
// distance symbols 30 and 31 take part in the fixed code but own nothing: decoding them fails.
struct VInflateSymbolEntries {
    uint32_t literalLength[kInflateLiteralLengthCodes];
    uint32_t distance[kInflateDistanceCodes];
    uint32_t codeLength[kInflateCodeLengthCodes];
    // The fixed literal/length code lengths: 0-143 eight bits, 144-255 nine, 256-279 seven, 280-287 eight;
    // the fixed distance codes are all five bits.
    uint8_t fixedLiteralLengths[kInflateLiteralLengthCodes];
    uint8_t fixedDistanceLengths[kInflateDistanceCodes];
    constexpr VInflateSymbolEntries()
        : literalLength(), distance(), codeLength(), fixedLiteralLengths(), fixedDistanceLengths() {
        for (int i = 0; i < 256; i++)
            literalLength[i] = kEntryLiteral | (static_cast<uint32_t>(i) << kEntryValueShift);
        literalLength[256] = kEntryEnd;
        for (int i = 0; i < 29; i++)
            literalLength[257 + i] = VInflateBaseEntry(kLengthBase[i], kLengthExtra[i]);
        for (int i = 0; i < 30; i++)
            distance[i] = VInflateBaseEntry(kDistanceBase[i], kDistanceExtra[i]);
        for (int i = 0; i < kInflateCodeLengthCodes; i++)
            codeLength[i] = VInflateBaseEntry(static_cast<uint32_t>(i), 0);
        for (int i = 0; i < kInflateLiteralLengthCodes; i++)
            fixedLiteralLengths[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
        for (int i = 0; i < kInflateDistanceCodes; i++)
            fixedDistanceLengths[i] = 5;
    }
};
constexpr VInflateSymbolEntries kSymbolEntries;

// Bytes with their bit order reversed, for turning canonical codes (first bit highest) into table indexes
// (first bit lowest).
struct VInflateReversedBytes {
    uint8_t bytes[256];
    constexpr VInflateReversedBytes() : bytes() {
        for (int i = 0; i < 256; i++) {
            int reversed = 0;
            for (int bit = 0; bit < 8; bit++)
                reversed |= ((i >> bit) & 1) << (7 - bit);
            bytes[i] = static_cast<uint8_t>(reversed);
        }
    }
};
constexpr VInflateReversedBytes kReversedBytes;

// VInflateReverseBits reverses the low |length| (1-16) bits of |code|.
inline uint32_t VInflateReverseBits(uint32_t code, int length) {
    const uint32_t reversed16 =
        (static_cast<uint32_t>(kReversedBytes.bytes[code & 0xFF]) << 8) | kReversedBytes.bytes[(code >> 8) & 0xFF];
    return reversed16 >> (16 - length);
}

// A decoding table: the first level of 2^bits entries, then the subtables.
struct VInflateTable {
    uint32_t *entries;
    int bits;
};

struct VInflateState {
    VLsbBits in;
    VCappedOutput out;     // no slack: every copy stays within the bytes reserved for it
    bool fixedTablesReady; // the literal and distance tables hold the fixed codes
    uint32_t literalEntries[kLiteralTableSize];
    uint32_t distanceEntries[kDistanceTableSize];
    uint32_t codeLengthEntries[kCodeLengthTableSize];
};

// VInflateFill writes |entry| at |index| and every 2^|step| entries after it below |end|: the code's entry
// for every value of the bits that follow it within the table's index.
inline void VInflateFill(uint32_t *table, uint32_t index, int step, uint32_t end, uint32_t entry) {
    for (; index < end; index += 1u << step)
        table[index] = entry;
}

// VInflateBuildTable builds the table for the |count| code lengths at |lengths| into |table|, whose entries
// must have room for the first level and a subtable per code longer than its width. |symbolEntries| gives each
// symbol's entry without its length. Over-subscribed sets fail; incomplete sets (codes left unused, even none
// at all) are accepted, and an unused code simply fails to decode.
bool VInflateBuildTable(const uint8_t *lengths, int count, const uint32_t *symbolEntries, VInflateTable table) {
    if (lengths == nullptr || count < 1 || count > kInflateMaxSymbols)
        return false;
    uint16_t lengthCount[kInflateMaxCodeLength + 1] = {};
    for (int i = 0; i < count; i++) {
        if (lengths[i] > kInflateMaxCodeLength)
            return false;
        lengthCount[lengths[i]]++;
    }
    lengthCount[0] = 0;
    // Canonical codes: the first code of each length, and each length's start in the symbols sorted by
    // length. A length whose codes do not fit its bits means the set is over-subscribed.
    int32_t firstCode[kInflateMaxCodeLength + 1];
    int32_t offset[kInflateMaxCodeLength + 2];
    int32_t code = 0;
    int maxLength = 0;
    offset[1] = 0;
    for (int length = 1; length <= kInflateMaxCodeLength; length++) {
        code = (code + lengthCount[length - 1]) << 1;
        firstCode[length] = code;
        offset[length + 1] = offset[length] + lengthCount[length];
        if (lengthCount[length] == 0)
            continue;
        if (code + lengthCount[length] - 1 >= (int32_t{1} << length))
            return false;
        maxLength = length;
    }
    uint16_t sorted[kInflateMaxSymbols];
    int32_t next[kInflateMaxCodeLength + 2];
    memcpy(next, offset, sizeof next);
    for (int symbol = 0; symbol < count; symbol++) {
        if (lengths[symbol] != 0)
            sorted[next[lengths[symbol]]++] = static_cast<uint16_t>(symbol);
    }

    // Codes that fit the first level. The table grows from the shortest length up, doubling at each length:
    // the copy repeats every shorter code at the indexes that differ in the new bit, and the codes of the new
    // length take the indexes no shorter code owns.
    const int firstLevelBits = table.bits;
    int length = 1;
    while (length < firstLevelBits && length < maxLength && lengthCount[length] == 0)
        length++;
    uint32_t filled = 1u << length;
    memset(table.entries, 0, filled * sizeof(uint32_t));
    for (;; length++) {
        for (int i = 0; i < lengthCount[length]; i++) {
            const uint32_t entry = symbolEntries[sorted[offset[length] + i]] | static_cast<uint32_t>(length);
            table.entries[VInflateReverseBits(static_cast<uint32_t>(firstCode[length] + i), length)] = entry;
        }
        if (length == firstLevelBits)
            break;
        memcpy(table.entries + filled, table.entries, filled * sizeof(uint32_t));
        filled *= 2;
    }
    if (maxLength <= table.bits)
        return true;
    // Longer codes: in canonical order the codes sharing their first |bits| bits come together, so each run
    // gets one subtable indexed by the bits after those.
    const int subtableBits = maxLength - table.bits;
    const uint32_t subtableSize = 1u << subtableBits;
    uint32_t nextSubtable = 1u << table.bits;
    uint32_t currentPrefix = ~0u;
    uint32_t subtableStart = 0;
    for (int length = table.bits + 1; length <= maxLength; length++) {
        const int tailBits = length - table.bits;
        for (int i = 0; i < lengthCount[length]; i++) {
            const uint32_t codeValue = static_cast<uint32_t>(firstCode[length] + i);
            const uint32_t prefix = codeValue >> tailBits;
            if (prefix != currentPrefix) {
                currentPrefix = prefix;
                subtableStart = nextSubtable;
                nextSubtable += subtableSize;
                memset(table.entries + subtableStart, 0, subtableSize * sizeof(uint32_t));
                table.entries[VInflateReverseBits(prefix, table.bits)] =
                    kEntrySubtable | (subtableStart << kEntryValueShift) |
                    (static_cast<uint32_t>(subtableBits) << kEntryExtraShift);
            }
            const uint32_t entry = symbolEntries[sorted[offset[length] + i]] | static_cast<uint32_t>(length);
            const uint32_t tail = VInflateReverseBits(codeValue & ((1u << tailBits) - 1), tailBits);
            VInflateFill(table.entries + subtableStart, tail, tailBits, subtableSize, entry);
        }
    }
    return true;
}

// VInflateSubtableEntry follows a subtable link |entry| with the bits after the first level in |acc|.
inline uint32_t VInflateSubtableEntry(const VInflateTable &table, uint32_t entry, uint64_t acc) {
    const uint32_t width = (entry >> kEntryExtraShift) & kEntryLengthMask;
    const uint32_t index = static_cast<uint32_t>(acc >> table.bits) & ((1u << width) - 1);
    return table.entries[(entry >> kEntryValueShift) + index];
}

// VInflateExtraValue is an entry's base plus its extra bits, which follow the code's |length| bits in |acc|.
inline uint32_t VInflateExtraValue(uint32_t entry, uint64_t acc) {
    const uint32_t length = entry & kEntryLengthMask;
    const uint32_t extra = (entry >> kEntryExtraShift) & kEntryLengthMask;
    return (entry >> kEntryValueShift) + (static_cast<uint32_t>(acc >> length) & ((1u << extra) - 1));
}

// VInflateDecodeCareful decodes one code with |table|, checking that the input holds all of its bits, and
// returns its entry: 0 when no symbol owns the code or the input ran out.
uint32_t VInflateDecodeCareful(VLsbBits *b, const VInflateTable &table) {
    if (b->bits < kInflateMaxCodeLength)
        VLsbBitsRefill(b);
    // Missing bits at the end read as zero; a code that needs them is cut off, which the length check finds.
    uint32_t entry = table.entries[static_cast<uint32_t>(b->acc) & ((1u << table.bits) - 1)];
    if ((entry & kEntrySubtable) != 0)
        entry = VInflateSubtableEntry(table, entry, b->acc);
    const int length = static_cast<int>(entry & kEntryLengthMask);
    if (entry == 0 || length > b->bits)
        return 0;
    b->acc >>= length;
    b->bits -= length;
    return entry;
}

// VInflateMakeFastRoom grows the output so that the fast loop has its room, as far as the limit allows; the
// careful loop decodes whatever the room left does not cover.
void VInflateMakeFastRoom(VInflateState *s) {
    VCappedOutput *o = &s->out;
    if (o->capacity - o->size >= kInflateFastRoom)
        return;
    const int64_t most = o->limit >= 0 ? o->limit : kInflateMaxOutput;
    const int64_t need = o->size + kInflateFastRoom < most ? o->size + kInflateFastRoom : most;
    if (need > o->capacity)
        VCappedOutputReserve(o, need - o->size);
}

// VInflateDrop consumes |n| bits of the fast loop's bit buffer.
inline void VInflateDrop(uint64_t *acc, uint32_t *bits, uint32_t n) {
    *acc >>= n;
    *bits -= n;
}

// VInflateEntryBits is the bits an entry's code and its extra bits take together.
inline uint32_t VInflateEntryBits(uint32_t entry) {
    return (entry & kEntryLengthMask) + ((entry >> kEntryExtraShift) & kEntryLengthMask);
}

// VInflateFastMatch takes a match whose length entry is |entry| from the fast loop's bit buffer (which holds
// all its bits), decodes its distance and copies it to |*out|: false when the distance code is unowned or
// reaches before |start|.
inline bool VInflateFastMatch(uint32_t entry, const VInflateTable &distances, uint64_t *acc, uint32_t *bits,
                              const uint8_t *start, uint8_t **out) {
    const uint32_t length = VInflateExtraValue(entry, *acc);
    VInflateDrop(acc, bits, VInflateEntryBits(entry));
    entry = distances.entries[*acc & ((1u << distances.bits) - 1)];
    if ((entry & kEntrySubtable) != 0)
        entry = VInflateSubtableEntry(distances, entry, *acc);
    if ((entry & kEntryBase) == 0)
        return false;
    const uint32_t distance = VInflateExtraValue(entry, *acc);
    VInflateDrop(acc, bits, VInflateEntryBits(entry));
    if (distance > static_cast<uint64_t>(*out - start))
        return false;
    VCopyMatch(*out, distance, length);
    *out += length;
    return true;
}

enum VInflateRun { kRunCareful, kRunEnd, kRunFailed };

// VInflateFast decodes symbols while the input holds a whole 8-byte word and the output has kInflateFastRoom
// bytes of room: kRunEnd after the end-of-block symbol, kRunFailed on damage, kRunCareful when the room or the
// input ran short and the careful loop must go on. The reader and the output size are brought up to date.
VInflateRun VInflateFast(VInflateState *s, const VInflateTable &literals, const VInflateTable &distances) {
    VLsbBits *b = &s->in;
    const uint8_t *in = b->data + b->pos;
    const uint8_t *const inEnd = b->data + b->length;
    uint64_t acc = b->acc;
    uint32_t bits = static_cast<uint32_t>(b->bits);
    uint8_t *const start = s->out.data;
    uint8_t *out = start + s->out.size;
    uint8_t *const outEnd = start + s->out.capacity;
    const uint32_t *const literalTable = literals.entries;
    const uint32_t literalMask = (1u << literals.bits) - 1;
    VInflateRun result = kRunCareful;
    while (inEnd - in >= kInflateFastInput && outEnd - out >= kInflateFastRoom) {
        // Refill: load 8 bytes, keep the whole bytes that fit, so at least 56 bits are buffered.
        uint64_t word;
        memcpy(&word, in, sizeof word);
        acc |= word << bits;
        in += (63 - bits) >> 3;
        bits |= 56;
        uint32_t entry = literalTable[acc & literalMask];
        if ((entry & kEntryLiteral) != 0) {
            // Up to five first-level literals per refill. A literal's entry has no extra bits, so its low six
            // bits are its length and the shift needs no mask of its own.
            int literals = kInflateLiteralsPerRefill;
            do {
                acc >>= entry & kEntryShiftMask;
                bits -= entry & kEntryLengthMask;
                *out++ = static_cast<uint8_t>(entry >> kEntryValueShift);
                entry = literalTable[acc & literalMask];
            } while ((entry & kEntryLiteral) != 0 && --literals != 0);
            continue;
        }
        if ((entry & kEntrySubtable) != 0) {
            entry = VInflateSubtableEntry(literals, entry, acc);
            if ((entry & kEntryLiteral) != 0) {
                VInflateDrop(&acc, &bits, entry & kEntryLengthMask);
                *out++ = static_cast<uint8_t>(entry >> kEntryValueShift);
                continue;
            }
        }
        if ((entry & kEntryBase) == 0) {
            if ((entry & kEntryEnd) != 0) {
                VInflateDrop(&acc, &bits, entry & kEntryLengthMask);
                result = kRunEnd;
            } else {
                result = kRunFailed;
            }
            break;
        }
        if (!VInflateFastMatch(entry, distances, &acc, &bits, start, &out)) {
            result = kRunFailed;
            break;
        }
    }
    b->pos = in - b->data;
    b->acc = acc;
    b->bits = static_cast<int>(bits);
    s->out.size = out - start;
    return result;
}

// VInflateCarefulStep decodes one literal, match or end of block with every bound checked: kRunEnd after the
// end of block, kRunFailed on damage, a cut-off input or an output over the limit, kRunCareful otherwise.
VInflateRun VInflateCarefulStep(VInflateState *s, const VInflateTable &literals, const VInflateTable &distances) {
    VLsbBits *b = &s->in;
    const uint32_t entry = VInflateDecodeCareful(b, literals);
    if ((entry & kEntryLiteral) != 0) {
        if (!VCappedOutputReserve(&s->out, 1))
            return kRunFailed;
        s->out.data[s->out.size++] = static_cast<uint8_t>(entry >> kEntryValueShift);
        return kRunCareful;
    }
    if ((entry & kEntryEnd) != 0)
        return kRunEnd;
    if ((entry & kEntryBase) == 0)
        return kRunFailed;
    uint32_t extra;
    if (!VLsbBitsRead(b, static_cast<int>((entry >> kEntryExtraShift) & kEntryLengthMask), &extra))
        return kRunFailed;
    const int64_t length = (entry >> kEntryValueShift) + extra;
    const uint32_t distanceEntry = VInflateDecodeCareful(b, distances);
    if ((distanceEntry & kEntryBase) == 0)
        return kRunFailed;
    if (!VLsbBitsRead(b, static_cast<int>((distanceEntry >> kEntryExtraShift) & kEntryLengthMask), &extra))
        return kRunFailed;
    const int64_t distance = (distanceEntry >> kEntryValueShift) + extra;
    if (distance > s->out.size || !VCappedOutputReserve(&s->out, length))
        return kRunFailed;
    uint8_t *dst = s->out.data + s->out.size;
    const uint8_t *src = dst - distance;
    for (int64_t i = 0; i < length; i++)
        dst[i] = src[i];
    s->out.size += length;
    return kRunCareful;
}

// VInflateCodes decodes one Huffman-coded block up to its end-of-block symbol.
bool VInflateCodes(VInflateState *s, const VInflateTable &literals, const VInflateTable &distances) {
    for (;;) {
        VInflateMakeFastRoom(s);
        VInflateRun run = VInflateFast(s, literals, distances);
        if (run == kRunCareful)
            run = VInflateCarefulStep(s, literals, distances);
        if (run == kRunEnd)
            return true;
        if (run == kRunFailed)
            return false;
    }
}

VInflateTable VInflateLiteralTable(VInflateState *s) {
    return VInflateTable{s->literalEntries, kLiteralTableBits};
}

VInflateTable VInflateDistanceTable(VInflateState *s) {
    return VInflateTable{s->distanceEntries, kDistanceTableBits};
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
    uint32_t len = VLoadLe16(p);
    uint32_t nlen = VLoadLe16(p + 2);
    if (nlen != (len ^ 0xFFFF))
        return false;
    b->pos += 4;
    if (b->length - b->pos < len)
        return false;
    if (!VCappedOutputReserve(&s->out, len))
        return false;
    if (len != 0)
        memcpy(s->out.data + s->out.size, b->data + b->pos, len);
    s->out.size += len;
    b->pos += len;
    return true;
}

// VInflateReadCodeLengths reads a dynamic block's |total| literal/length and distance code lengths into
// |lengths| with the code-length code.
bool VInflateReadCodeLengths(VInflateState *s, int total, uint8_t *lengths) {
    VLsbBits *b = &s->in;
    const VInflateTable codeLengths{s->codeLengthEntries, kCodeLengthTableBits};
    int filled = 0;
    int previous = -1;
    while (filled < total) {
        const uint32_t entry = VInflateDecodeCareful(b, codeLengths);
        if (entry == 0)
            return false;
        const int symbol = static_cast<int>(entry >> kEntryValueShift);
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
    if (!VInflateBuildTable(codeLengthLengths, kInflateCodeLengthCodes, kSymbolEntries.codeLength,
                            VInflateTable{s->codeLengthEntries, kCodeLengthTableBits}))
        return false;
    const int literalCount = static_cast<int>(hlit + 257);
    uint8_t lengths[kInflateMaxSymbols];
    if (!VInflateReadCodeLengths(s, literalCount + static_cast<int>(hdist + 1), lengths))
        return false;
    s->fixedTablesReady = false;
    if (!VInflateBuildTable(lengths, literalCount, kSymbolEntries.literalLength, VInflateLiteralTable(s)))
        return false;
    if (!VInflateBuildTable(lengths + literalCount, static_cast<int>(hdist + 1), kSymbolEntries.distance,
                            VInflateDistanceTable(s)))
        return false;
    return VInflateCodes(s, VInflateLiteralTable(s), VInflateDistanceTable(s));
}

// VInflateFixed decodes a block of the fixed codes, whose tables are built once and kept until a dynamic
// block replaces them.
bool VInflateFixed(VInflateState *s) {
    if (!s->fixedTablesReady) {
        if (!VInflateBuildTable(kSymbolEntries.fixedLiteralLengths, kInflateLiteralLengthCodes,
                                kSymbolEntries.literalLength, VInflateLiteralTable(s)) ||
            !VInflateBuildTable(kSymbolEntries.fixedDistanceLengths, kInflateDistanceCodes, kSymbolEntries.distance,
                                VInflateDistanceTable(s)))
            return false;
        s->fixedTablesReady = true;
    }
    return VInflateCodes(s, VInflateLiteralTable(s), VInflateDistanceTable(s));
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
            ok = VInflateFixed(s);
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

// VInflateNewState makes a decoder state over |length| bytes at |data| with output |limit| and no output
// yet; null when memory runs out.
VInflateState *VInflateNewState(const uint8_t *data, int length, int64_t limit) {
    VInflateState *s = new VInflateState;
    if (s == nullptr)
        return nullptr;
    s->in = VLsbBitsInit(data, length);
    s->out = VCappedOutputInit(limit, 0, 0);
    s->fixedTablesReady = false;
    return s;
}

// VInflateInto decodes raw DEFLATE data into the caller's |room| bytes at |out|: the output's capacity and its
// limit are both |room|, so the output never grows and never runs past it. The bytes produced, or -1.
int64_t VInflateInto(const uint8_t *data, int length, uint8_t *out, int64_t room) {
    if (data == nullptr || length <= 0 || out == nullptr || room <= 0 || room > kInflateMaxOutput)
        return -1;
    VInflateState *s = VInflateNewState(data, length, room);
    if (s == nullptr)
        return -1;
    s->out.data = out;
    s->out.capacity = room;
    const int64_t produced = VInflateBlocks(s) ? s->out.size : -1;
    delete s;
    return produced;
}

// VZlibHeaderValid checks a zlib stream's two header bytes: method 8, window code at most 7, the header check
// and no preset dictionary.
bool VZlibHeaderValid(const uint8_t *bytes) {
    const uint32_t cmf = bytes[0];
    const uint32_t flg = bytes[1];
    if ((cmf & 0x0F) != kZlibMethodDeflate || (cmf >> 4) > kZlibMaxWindowCode)
        return false;
    return (cmf * 256 + flg) % kZlibHeaderCheckModulus == 0 && (flg & kZlibFlagPresetDictionary) == 0;
}

} // namespace

VBuffer VInflate(const uint8_t *data, int length, int64_t limit, bool *success) {
    VAssert(success != nullptr);
    *success = false;
    if (data == nullptr || length <= 0)
        return VBuffer();
    VInflateState *s = VInflateNewState(data, length, limit);
    if (s == nullptr)
        return VBuffer();
    int64_t capacity = static_cast<int64_t>(length) * kInflateCapacityFactor;
    if (capacity < kInflateMinCapacity)
        capacity = kInflateMinCapacity;
    if (capacity > kInflateMaxOutput)
        capacity = kInflateMaxOutput;
    if (limit >= 0 && capacity > limit)
        capacity = limit;
    VBuffer result;
    if (VCappedOutputReserve(&s->out, capacity) && VInflateBlocks(s) && VCappedOutputTake(&s->out, &result))
        *success = true;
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
    if (!VZlibHeaderValid(bytes))
        return VBuffer();
    bool success;
    VBuffer out =
        VInflate(bytes + kZlibHeaderSize, length - kZlibMinSize, VInflateLimitFromCap(cap), &success);
    if (!success)
        return VBuffer();
    uint32_t expected = VLoadBe32(bytes + length - kZlibTrailerSize);
    if (VAdler32(out.Data(), out.GetSize(), 1) != expected)
        return VBuffer();
    return out;
}

int64_t VInflateRawInto(const void *data, int length, uint8_t *out, int64_t room) {
    return VInflateInto(static_cast<const uint8_t *>(data), length, out, room);
}

int64_t VZlibInflateInto(const void *data, int length, uint8_t *out, int64_t room) {
    if (data == nullptr || length < kZlibMinSize)
        return -1;
    const uint8_t *bytes = static_cast<const uint8_t *>(data);
    if (!VZlibHeaderValid(bytes))
        return -1;
    const int64_t produced = VInflateInto(bytes + kZlibHeaderSize, length - kZlibMinSize, out, room);
    if (produced < 0)
        return -1;
    const uint32_t expected = VLoadBe32(bytes + length - kZlibTrailerSize);
    if (VAdler32Bytes(1, out, static_cast<size_t>(produced)) != expected)
        return -1;
    return produced;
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
        int extraLength = VLoadLe16(bytes + 10);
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
    if (VCrc32(out.Data(), out.GetSize(), 0) != VLoadLe32(trailer))
        return VBuffer();
    if (static_cast<uint32_t>(out.GetSize()) != VLoadLe32(trailer + 4))
        return VBuffer();
    return out;
}

VBuffer VGunzip(const VBuffer &input, int64_t cap) {
    return VGunzipBytes(input.GetSize() > 0 ? input.Data() : nullptr, input.GetSize(), cap);
}
