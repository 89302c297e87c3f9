// Brotli stream decoding: window bits, meta-block headers, prefix codes, block switching, context modelling,
// insert-and-copy commands, the distance ring buffer and static-dictionary references.
//
// Bits come from a 64-bit accumulator filled a byte at a time (a word at a time where eight bytes remain); a
// read past the input sets an overrun flag and yields zeros, and the flag fails the decode at the next check.
// Each prefix code decodes through one flat table indexed by as many input bits as its longest code. The
// whole output stays in one capped block grown in place (VCappedOutput), which is also the history, so there
// is no ring buffer to wrap.
#include "velora/VClasses/Content/VBrotliDecode.h"

#include <cstring>

#include "velora/VClasses/Base/VAllocator.h"
#include "velora/VClasses/Content/VBrotliTables.h"
#include "velora/VClasses/Content/VCappedOutput.h"
#include "velora/VClasses/Content/VLsbBitReader.h"
#include "velora/VClasses/Content/VMatchCopy.h"

namespace {

// The output grows from 64 KiB, doubling; a request that doubling cannot meet gets this much beyond it.
constexpr int64_t kBrotliGrowStep = 65536;
// The output room reserved before decoding, as a multiple of the compressed size.
constexpr int64_t kBrotliStartingExpansion = 4;
// Room kept after the used output: a match copy (VCopyMatch) may write up to 15 bytes past its end.
constexpr int64_t kBrotliCopySlack = 16;
constexpr int kBrotliMaxCodeLength = 15;
constexpr int kBrotliLiteralAlphabet = 256;
constexpr int kBrotliCommandAlphabet = 704;
constexpr int kBrotliBlockCountAlphabet = 26;
constexpr int kBrotliCodeLengthCodes = 18;
constexpr int kBrotliRepeatPreviousCode = 16;
constexpr int kBrotliInitialRepeatLength = 8;
constexpr int kBrotliLiteralContexts = 64;
constexpr int kBrotliDistanceContexts = 4;
constexpr int kBrotliNumDistanceShortCodes = 16;
// Block counts of a category with one block type never run out within a meta-block (at most 2^24 bytes).
constexpr int64_t kBrotliEndlessBlock = int64_t{1} << 40;
// A transformed word: the longest prefix and suffix are well below this, plus a word of at most 24 bytes.
constexpr int kBrotliMaxTransformedWord = 128;

// Insert-length and copy-length codes: extra bits; the bases are summed from them per decode.
constexpr uint8_t kInsertExtra[24] = {0, 0, 0, 0, 0, 0, 1, 1, 2,  2,  3,  3,
                                      4, 4, 5, 5, 6, 7, 8, 9, 10, 12, 14, 24};
constexpr uint8_t kCopyExtra[24] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 7, 8, 9, 10, 24};
// Block-count codes: base and extra bits.
constexpr uint32_t kBlockCountBase[26] = {1,   5,   9,   13,   17,   25,   33,   41,   49,
                                          65,  81,  97,  113,  145,  177,  209,  241,  305,
                                          369, 497, 753, 1265, 2289, 4337, 8433, 16625};
constexpr uint8_t kBlockCountExtra[26] = {2, 2, 2, 2, 3, 3, 3, 3, 4,  4,  4,  4,  5,
                                          5, 5, 5, 6, 6, 7, 8, 9, 10, 11, 12, 13, 24};
// The 11 insert-and-copy cells: the first insert-length and copy-length code of each 64-symbol cell.
constexpr uint8_t kCellInsertBase[11] = {0, 0, 0, 0, 8, 8, 0, 16, 8, 16, 16};
constexpr uint8_t kCellCopyBase[11] = {0, 8, 0, 8, 0, 8, 16, 0, 16, 8, 16};
// The order in which code-length code lengths are stored.
constexpr uint8_t kCodeLengthOrder[kBrotliCodeLengthCodes] = {1, 2, 3, 4,  0,  5,  17, 6,  16,
                                                              7, 8, 9, 10, 11, 12, 13, 14, 15};
// The fixed code for code-length code lengths, indexed by the next 4 input bits: the value and the bits it
// took.
constexpr uint8_t kCodeLengthLengthValue[16] = {0, 4, 3, 2, 0, 4, 3, 1, 0, 4, 3, 2, 0, 4, 3, 5};
constexpr uint8_t kCodeLengthLengthBits[16] = {2, 2, 2, 3, 2, 2, 2, 4, 2, 2, 2, 3, 2, 2, 2, 4};
// Distance short codes 0-15: which ring entry (0 the last distance) and what to add to it.
constexpr uint8_t kShortCodeIndex[16] = {0, 1, 2, 3, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1};
constexpr int8_t kShortCodeDelta[16] = {0, 0, 0, 0, -1, 1, -2, 2, -3, 3, -1, 1, -2, 2, -3, 3};

struct VBrotliEntry {
    uint16_t symbol;
    uint8_t length;
};

struct VBrotliTable {
    VBrotliEntry *entries; // 2^bits entries
    uint32_t mask;
};

struct VBrotliBlockCategory {
    int types;
    int current;
    int previous;
    int64_t count;
    VBrotliTable typeCode;
    VBrotliTable countCode;
};

struct VBrotliMetaBlock {
    VBrotliBlockCategory categories[3];
    uint8_t *contextModes;
    uint8_t *literalMap;
    uint8_t *distanceMap;
    int literalTreeCount;
    int commandTreeCount;
    int distanceTreeCount;
    VBrotliTable *literalTrees;
    VBrotliTable *commandTrees;
    VBrotliTable *distanceTrees;
    uint32_t postfixBits;
    uint32_t directCodes;
};

struct VBrotliState {
    VLsbBits in;
    VCappedOutput out;
    int64_t maxBackward;
    uint32_t ring[4];
    int ringIndex;
    uint32_t insertBase[24];
    uint32_t copyBase[24];
};

// Bit reading.

// VBrotliAlignToByte drops the bits up to the next byte boundary and gives the whole bytes still held back to
// the input, so the caller may read bytes directly at |pos|.
void VBrotliAlignToByte(VLsbBits *b) {
    int partial = b->bits & 7;
    b->acc >>= partial;
    b->bits -= partial;
    b->pos -= b->bits >> 3;
    b->acc = 0;
    b->bits = 0;
}

inline int VBrotliDecodeSymbol(VLsbBits *b, const VBrotliTable *table) {
    if (b->bits < kBrotliMaxCodeLength)
        VLsbBitsRefill(b);
    const VBrotliEntry entry = table->entries[b->acc & table->mask];
    VLsbBitsDrop(b, entry.length);
    return entry.symbol;
}

// Prefix codes.

// VBrotliAllocTable allocates a table of 2^|bits| entries; false when memory runs out.
bool VBrotliAllocTable(VBrotliTable *table, int bits) {
    table->entries = static_cast<VBrotliEntry *>(VMalloc(sizeof(VBrotliEntry) << bits));
    table->mask = (1u << bits) - 1;
    return table->entries != nullptr;
}

void VBrotliFreeTable(VBrotliTable *table) {
    VFree(table->entries);
    table->entries = nullptr;
}

// VBrotliBuildTable builds the flat table of a complete code from |count| code lengths (0 for no code).
bool VBrotliBuildTable(const uint8_t *lengths, int count, VBrotliTable *table) {
    int maxLength = 0;
    int perLength[kBrotliMaxCodeLength + 1] = {};
    for (int i = 0; i < count; i++) {
        if (lengths[i] > kBrotliMaxCodeLength)
            return false;
        perLength[lengths[i]]++;
        if (lengths[i] > maxLength)
            maxLength = lengths[i];
    }
    if (!VBrotliAllocTable(table, maxLength))
        return false;
    uint32_t code = 0;
    uint32_t next[kBrotliMaxCodeLength + 1] = {};
    perLength[0] = 0;
    for (int length = 1; length <= kBrotliMaxCodeLength; length++) {
        code = (code + perLength[length - 1]) << 1;
        next[length] = code;
    }
    const uint32_t size = 1u << maxLength;
    uint32_t filled = 0;
    for (int symbol = 0; symbol < count; symbol++) {
        const int length = lengths[symbol];
        if (length == 0)
            continue;
        uint32_t canonical = next[length]++;
        if (canonical >= (1u << length)) {
            VBrotliFreeTable(table);
            return false;
        }
        uint32_t reversed = 0;
        for (int i = 0; i < length; i++)
            reversed |= ((canonical >> i) & 1) << (length - 1 - i);
        const VBrotliEntry entry{static_cast<uint16_t>(symbol), static_cast<uint8_t>(length)};
        for (uint32_t index = reversed; index < size; index += 1u << length)
            table->entries[index] = entry;
        filled += size >> length;
    }
    if (filled != size) {
        VBrotliFreeTable(table);
        return false;
    }
    return true;
}

// VBrotliBuildSimpleTable builds the table of a simple code of 1 to 4 |symbols|.
bool VBrotliBuildSimpleTable(const uint16_t *symbols, int count, bool treeSelect, int alphabet,
                             VBrotliTable *table) {
    if (count == 1) {
        if (!VBrotliAllocTable(table, 0))
            return false;
        table->entries[0] = VBrotliEntry{symbols[0], 0};
        return true;
    }
    // Lengths: 2 symbols 1 bit each; 3 symbols: the first 1 bit, the others 2; 4 symbols: 2 bits each, or 1,
    // 2, 3, 3 with the tree-select bit. Within a length, codes go in ascending symbol order.
    static constexpr uint8_t kLengths[4][4] = {{0, 0, 0, 0}, {1, 1, 0, 0}, {1, 2, 2, 0}, {2, 2, 2, 2}};
    static constexpr uint8_t kTreeSelectLengths[4] = {1, 2, 3, 3};
    uint8_t lengths[kBrotliCommandAlphabet] = {};
    for (int i = 0; i < count; i++)
        lengths[symbols[i]] = count == 4 && treeSelect ? kTreeSelectLengths[i] : kLengths[count - 1][i];
    return VBrotliBuildTable(lengths, alphabet, table);
}

// VBrotliReadPrefixCode reads one prefix code over |alphabet| symbols and builds its table.
bool VBrotliReadPrefixCode(VLsbBits *b, int alphabet, VBrotliTable *table) {
    table->entries = nullptr;
    const uint32_t hskip = VLsbBitsTake(b, 2);
    if (hskip == 1) {
        const int count = static_cast<int>(VLsbBitsTake(b, 2)) + 1;
        int symbolBits = 0;
        while ((1 << symbolBits) < alphabet)
            symbolBits++;
        uint16_t symbols[4];
        for (int i = 0; i < count; i++) {
            symbols[i] = static_cast<uint16_t>(VLsbBitsTake(b, symbolBits));
            if (symbols[i] >= alphabet)
                return false;
            for (int j = 0; j < i; j++) {
                if (symbols[j] == symbols[i])
                    return false;
            }
        }
        const bool treeSelect = count == 4 && VLsbBitsTake(b, 1) == 1;
        return !b->overrun && VBrotliBuildSimpleTable(symbols, count, treeSelect, alphabet, table);
    }
    uint8_t codeLengthLengths[kBrotliCodeLengthCodes] = {};
    int space = 32;
    int nonZero = 0;
    for (uint32_t i = hskip; i < kBrotliCodeLengthCodes && space > 0; i++) {
        const uint32_t peek = VLsbBitsPeek(b, 4);
        VLsbBitsDrop(b, kCodeLengthLengthBits[peek]);
        const uint8_t value = kCodeLengthLengthValue[peek];
        codeLengthLengths[kCodeLengthOrder[i]] = value;
        if (value != 0) {
            space -= 32 >> value;
            nonZero++;
        }
    }
    if (b->overrun || (nonZero != 1 && space != 0))
        return false;
    VBrotliTable codeLengthTable;
    if (nonZero == 1) {
        uint16_t only = 0;
        for (int i = 0; i < kBrotliCodeLengthCodes; i++) {
            if (codeLengthLengths[i] != 0)
                only = static_cast<uint16_t>(i);
        }
        if (!VBrotliBuildSimpleTable(&only, 1, false, kBrotliCodeLengthCodes, &codeLengthTable))
            return false;
    } else if (!VBrotliBuildTable(codeLengthLengths, kBrotliCodeLengthCodes, &codeLengthTable)) {
        return false;
    }
    uint8_t lengths[kBrotliCommandAlphabet] = {};
    int symbol = 0;
    int previous = kBrotliInitialRepeatLength;
    int repeat = 0;
    int repeatLength = 0;
    int symbolSpace = 32768;
    bool ok = true;
    while (symbol < alphabet && symbolSpace > 0) {
        const int code = VBrotliDecodeSymbol(b, &codeLengthTable);
        if (b->overrun) {
            ok = false;
            break;
        }
        if (code < kBrotliRepeatPreviousCode) {
            repeat = 0;
            lengths[symbol++] = static_cast<uint8_t>(code);
            if (code != 0) {
                previous = code;
                symbolSpace -= 32768 >> code;
            }
            continue;
        }
        const int extraBits = code == kBrotliRepeatPreviousCode ? 2 : 3;
        const int newLength = code == kBrotliRepeatPreviousCode ? previous : 0;
        if (repeatLength != newLength) {
            repeat = 0;
            repeatLength = newLength;
        }
        const int oldRepeat = repeat;
        if (repeat > 0) {
            repeat -= 2;
            repeat <<= extraBits;
        }
        repeat += static_cast<int>(VLsbBitsTake(b, extraBits)) + 3;
        const int delta = repeat - oldRepeat;
        if (symbol + delta > alphabet) {
            ok = false;
            break;
        }
        for (int i = 0; i < delta; i++)
            lengths[symbol++] = static_cast<uint8_t>(repeatLength);
        if (repeatLength != 0)
            symbolSpace -= delta << (15 - repeatLength);
    }
    VBrotliFreeTable(&codeLengthTable);
    if (!ok || b->overrun || symbolSpace != 0)
        return false;
    return VBrotliBuildTable(lengths, alphabet, table);
}

// VBrotliReadVarCount reads a count of 1 to 256 (block types, trees).
int VBrotliReadVarCount(VLsbBits *b) {
    if (VLsbBitsTake(b, 1) == 0)
        return 1;
    const int e = static_cast<int>(VLsbBitsTake(b, 3));
    if (e == 0)
        return 2;
    return 1 + (1 << e) + static_cast<int>(VLsbBitsTake(b, e));
}

int64_t VBrotliReadBlockCount(VLsbBits *b, const VBrotliTable *code) {
    const int symbol = VBrotliDecodeSymbol(b, code);
    return kBlockCountBase[symbol] + VLsbBitsTake(b, kBlockCountExtra[symbol]);
}

// VBrotliReadContextMap reads a context map of |size| entries into |map|; |trees| receives the number of
// trees.
bool VBrotliReadContextMap(VLsbBits *b, int size, uint8_t *map, int *trees) {
    *trees = VBrotliReadVarCount(b);
    memset(map, 0, static_cast<size_t>(size));
    if (*trees == 1)
        return !b->overrun;
    int runLengthMax = 0;
    if (VLsbBitsTake(b, 1) == 1)
        runLengthMax = static_cast<int>(VLsbBitsTake(b, 4)) + 1;
    VBrotliTable code;
    if (b->overrun || !VBrotliReadPrefixCode(b, *trees + runLengthMax, &code))
        return false;
    bool ok = true;
    for (int i = 0; i < size && ok;) {
        const int symbol = VBrotliDecodeSymbol(b, &code);
        if (b->overrun) {
            ok = false;
        } else if (symbol == 0) {
            map[i++] = 0;
        } else if (symbol <= runLengthMax) {
            const int run = (1 << symbol) + static_cast<int>(VLsbBitsTake(b, symbol));
            if (run > size - i)
                ok = false;
            else
                i += run; // already zero
        } else {
            map[i++] = static_cast<uint8_t>(symbol - runLengthMax);
        }
    }
    VBrotliFreeTable(&code);
    if (!ok)
        return false;
    if (VLsbBitsTake(b, 1) == 1) {
        uint8_t order[256];
        for (int i = 0; i < 256; i++)
            order[i] = static_cast<uint8_t>(i);
        for (int i = 0; i < size; i++) {
            const int index = map[i];
            const uint8_t value = order[index];
            map[i] = value;
            memmove(order + 1, order, static_cast<size_t>(index));
            order[0] = value;
        }
    }
    return !b->overrun;
}

// VBrotliTransformWord writes transform |id| of |word| (|length| bytes) to |out| and returns the length
// written.
int VBrotliTransformWord(uint8_t *out, const uint8_t *word, int length, int id) {
    const VBrotliTransform &t = kBrotliTransforms[id];
    int size = 0;
    const uint8_t *prefix = reinterpret_cast<const uint8_t *>(kBrotliTransformStrings) + t.prefix;
    memcpy(out, prefix + 1, prefix[0]);
    size += prefix[0];
    int skip = 0;
    int keep = length;
    if (t.type >= kBrotliOmitFirst1 && t.type <= kBrotliOmitFirst9) {
        skip = t.type - kBrotliOmitFirst1 + 1;
        if (skip > length)
            skip = length;
        keep = length - skip;
    } else if (t.type >= kBrotliOmitLast1 && t.type <= kBrotliOmitLast9) {
        keep = length - (t.type - kBrotliOmitLast1 + 1);
        if (keep < 0)
            keep = 0;
    }
    uint8_t *body = out + size;
    memcpy(body, word + skip, static_cast<size_t>(keep));
    size += keep;
    if (t.type == kBrotliUppercaseFirst || t.type == kBrotliUppercaseAll) {
        // Upper-case as the format defines it, one UTF-8-ish character at a time, never past the word's end.
        int i = 0;
        while (i < keep) {
            int step;
            if (body[i] < 0xC0) {
                if (body[i] >= 'a' && body[i] <= 'z')
                    body[i] ^= 32;
                step = 1;
            } else if (body[i] < 0xE0) {
                if (i + 1 < keep)
                    body[i + 1] ^= 32;
                step = 2;
            } else {
                if (i + 2 < keep)
                    body[i + 2] ^= 5;
                step = 3;
            }
            i += step;
            if (t.type == kBrotliUppercaseFirst)
                break;
        }
    }
    const uint8_t *suffix = reinterpret_cast<const uint8_t *>(kBrotliTransformStrings) + t.suffix;
    memcpy(out + size, suffix + 1, suffix[0]);
    size += suffix[0];
    return size;
}

void VBrotliFreeMetaBlock(VBrotliMetaBlock *m) {
    for (VBrotliBlockCategory &c : m->categories) {
        VBrotliFreeTable(&c.typeCode);
        VBrotliFreeTable(&c.countCode);
    }
    VFree(m->contextModes);
    VFree(m->literalMap);
    VFree(m->distanceMap);
    for (int i = 0; m->literalTrees != nullptr && i < m->literalTreeCount; i++)
        VBrotliFreeTable(&m->literalTrees[i]);
    for (int i = 0; m->commandTrees != nullptr && i < m->commandTreeCount; i++)
        VBrotliFreeTable(&m->commandTrees[i]);
    for (int i = 0; m->distanceTrees != nullptr && i < m->distanceTreeCount; i++)
        VBrotliFreeTable(&m->distanceTrees[i]);
    VFree(m->literalTrees);
    VFree(m->commandTrees);
    VFree(m->distanceTrees);
}

// VBrotliReadTrees reads |count| prefix codes over |alphabet| into a new array at |*trees|.
bool VBrotliReadTrees(VLsbBits *b, int count, int alphabet, VBrotliTable **trees) {
    *trees = static_cast<VBrotliTable *>(VMalloc(sizeof(VBrotliTable) * static_cast<uint64_t>(count)));
    if (*trees == nullptr)
        return false;
    for (int i = 0; i < count; i++)
        (*trees)[i].entries = nullptr;
    for (int i = 0; i < count; i++) {
        if (!VBrotliReadPrefixCode(b, alphabet, &(*trees)[i]))
            return false;
    }
    return true;
}

bool VBrotliReadMetaBlockHeader(VLsbBits *b, VBrotliMetaBlock *m) {
    for (VBrotliBlockCategory &c : m->categories) {
        c.types = VBrotliReadVarCount(b);
        c.current = 0;
        c.previous = 1;
        c.count = kBrotliEndlessBlock;
        if (c.types >= 2) {
            if (!VBrotliReadPrefixCode(b, c.types + 2, &c.typeCode) ||
                !VBrotliReadPrefixCode(b, kBrotliBlockCountAlphabet, &c.countCode))
                return false;
            c.count = VBrotliReadBlockCount(b, &c.countCode);
        }
    }
    m->postfixBits = VLsbBitsTake(b, 2);
    m->directCodes = VLsbBitsTake(b, 4) << m->postfixBits;
    const int literalTypes = m->categories[0].types;
    const int distanceTypes = m->categories[2].types;
    m->contextModes = static_cast<uint8_t *>(VMalloc(static_cast<uint64_t>(literalTypes)));
    m->literalMap =
        static_cast<uint8_t *>(VMalloc(static_cast<uint64_t>(literalTypes) * kBrotliLiteralContexts));
    m->distanceMap =
        static_cast<uint8_t *>(VMalloc(static_cast<uint64_t>(distanceTypes) * kBrotliDistanceContexts));
    if (m->contextModes == nullptr || m->literalMap == nullptr || m->distanceMap == nullptr)
        return false;
    for (int i = 0; i < literalTypes; i++)
        m->contextModes[i] = static_cast<uint8_t>(VLsbBitsTake(b, 2));
    int literalTrees = 0;
    int distanceTrees = 0;
    if (!VBrotliReadContextMap(b, literalTypes * kBrotliLiteralContexts, m->literalMap, &literalTrees) ||
        !VBrotliReadContextMap(b, distanceTypes * kBrotliDistanceContexts, m->distanceMap, &distanceTrees))
        return false;
    const int distanceAlphabet =
        kBrotliNumDistanceShortCodes + static_cast<int>(m->directCodes) + (48 << m->postfixBits);
    m->literalTreeCount = literalTrees;
    if (!VBrotliReadTrees(b, literalTrees, kBrotliLiteralAlphabet, &m->literalTrees))
        return false;
    m->commandTreeCount = m->categories[1].types;
    if (!VBrotliReadTrees(b, m->commandTreeCount, kBrotliCommandAlphabet, &m->commandTrees))
        return false;
    m->distanceTreeCount = distanceTrees;
    if (!VBrotliReadTrees(b, distanceTrees, distanceAlphabet, &m->distanceTrees))
        return false;
    return !b->overrun;
}

// VBrotliSwitchBlock reads a block switch for category |c|.
void VBrotliSwitchBlock(VLsbBits *b, VBrotliBlockCategory *c) {
    const int symbol = VBrotliDecodeSymbol(b, &c->typeCode);
    int type;
    if (symbol == 0)
        type = c->previous;
    else if (symbol == 1)
        type = c->current + 1;
    else
        type = symbol - 2;
    if (type >= c->types)
        type -= c->types;
    c->previous = c->current;
    c->current = type;
    c->count = VBrotliReadBlockCount(b, &c->countCode);
}

inline int VBrotliLiteralContext(int mode, uint8_t previous1, uint8_t previous2) {
    switch (mode) {
    case 0:
        return previous1 & 0x3F;
    case 1:
        return previous1 >> 2;
    case 2:
        return kBrotliContextUtf8Previous1[previous1] | kBrotliContextUtf8Previous2[previous2];
    default:
        return (kBrotliContextSigned[previous1] << 3) | kBrotliContextSigned[previous2];
    }
}

// VBrotliDecodeDistance turns a distance code into a distance; 0 when the code yields none (below 1).
int64_t VBrotliDecodeDistance(VBrotliState *s, const VBrotliMetaBlock *m, int code) {
    if (code < kBrotliNumDistanceShortCodes) {
        const int64_t base = s->ring[(s->ringIndex - 1 - kShortCodeIndex[code]) & 3];
        const int64_t distance = base + kShortCodeDelta[code];
        return distance < 1 ? 0 : distance;
    }
    const uint32_t direct = static_cast<uint32_t>(code - kBrotliNumDistanceShortCodes);
    if (direct < m->directCodes)
        return direct + 1;
    const uint32_t rest = direct - m->directCodes;
    const uint32_t postfixMask = (1u << m->postfixBits) - 1;
    const int extraBits = 1 + static_cast<int>(rest >> (m->postfixBits + 1));
    const uint32_t high = rest >> m->postfixBits;
    const uint32_t low = rest & postfixMask;
    const int64_t offset = ((int64_t{2} + (high & 1)) << extraBits) - 4;
    const int64_t extra = VLsbBitsTake(&s->in, extraBits);
    return ((offset + extra) << m->postfixBits) + low + m->directCodes + 1;
}

// VBrotliCommands runs the command loop of a compressed meta-block of |remaining| bytes.
bool VBrotliCommands(VBrotliState *s, VBrotliMetaBlock *m, int64_t remaining) {
    VLsbBits *b = &s->in;
    VCappedOutput *o = &s->out;
    VBrotliBlockCategory *literals = &m->categories[0];
    VBrotliBlockCategory *commands = &m->categories[1];
    VBrotliBlockCategory *distances = &m->categories[2];
    int contextMode = m->contextModes[0];
    const uint8_t *literalRow = m->literalMap;
    const uint8_t *distanceRow = m->distanceMap;
    while (remaining > 0) {
        if (b->overrun)
            return false;
        if (commands->count == 0)
            VBrotliSwitchBlock(b, commands);
        commands->count--;
        const int command = VBrotliDecodeSymbol(b, &m->commandTrees[commands->current]);
        const int cell = command >> 6;
        const int insertCode = kCellInsertBase[cell] + ((command >> 3) & 7);
        const int copyCode = kCellCopyBase[cell] + (command & 7);
        int64_t insertLength = s->insertBase[insertCode] + VLsbBitsTake(b, kInsertExtra[insertCode]);
        const int64_t copyLength = s->copyBase[copyCode] + VLsbBitsTake(b, kCopyExtra[copyCode]);
        if (b->overrun)
            return false;
        if (insertLength > remaining)
            insertLength = remaining;
        if (!VCappedOutputReserve(o, insertLength))
            return false;
        for (int64_t i = 0; i < insertLength; i++) {
            if (literals->count == 0) {
                VBrotliSwitchBlock(b, literals);
                contextMode = m->contextModes[literals->current];
                literalRow = m->literalMap + literals->current * kBrotliLiteralContexts;
            }
            literals->count--;
            const uint8_t previous1 = o->size > 0 ? o->data[o->size - 1] : 0;
            const uint8_t previous2 = o->size > 1 ? o->data[o->size - 2] : 0;
            const int tree = literalRow[VBrotliLiteralContext(contextMode, previous1, previous2)];
            o->data[o->size++] = static_cast<uint8_t>(VBrotliDecodeSymbol(b, &m->literalTrees[tree]));
        }
        remaining -= insertLength;
        if (remaining == 0)
            break;
        int distanceCode = 0;
        if (cell >= 2) {
            if (distances->count == 0) {
                VBrotliSwitchBlock(b, distances);
                distanceRow = m->distanceMap + distances->current * kBrotliDistanceContexts;
            }
            distances->count--;
            const int context = copyLength > 4 ? 3 : static_cast<int>(copyLength) - 2;
            distanceCode = VBrotliDecodeSymbol(b, &m->distanceTrees[distanceRow[context]]);
        }
        const int64_t distance = VBrotliDecodeDistance(s, m, distanceCode);
        if (distance == 0 || b->overrun)
            return false;
        const int64_t maxDistance = o->size < s->maxBackward ? o->size : s->maxBackward;
        if (distance <= maxDistance) {
            if (copyLength > remaining || !VCappedOutputReserve(o, copyLength))
                return false;
            VCopyMatch(o->data + o->size, static_cast<uint32_t>(distance), static_cast<uint32_t>(copyLength));
            o->size += copyLength;
            remaining -= copyLength;
            if (distanceCode != 0) {
                s->ring[s->ringIndex & 3] = static_cast<uint32_t>(distance);
                s->ringIndex++;
            }
            continue;
        }
        // A static-dictionary reference: the copy length is the word length.
        if (copyLength < kBrotliMinWordLength || copyLength > kBrotliMaxWordLength)
            return false;
        const int length = static_cast<int>(copyLength);
        const int64_t wordId = distance - maxDistance - 1;
        const int indexBits = kBrotliDictionaryIndexBits[length];
        const int64_t transform = wordId >> indexBits;
        if (transform >= kBrotliTransformCount)
            return false;
        const int64_t offset =
            kBrotliDictionaryOffsets[length] + (wordId & ((int64_t{1} << indexBits) - 1)) * length;
        if (offset + length > kBrotliDictionarySize)
            return false;
        uint8_t word[kBrotliMaxTransformedWord];
        const int size =
            VBrotliTransformWord(word, reinterpret_cast<const uint8_t *>(kBrotliDictionary) + offset, length,
                                 static_cast<int>(transform));
        if (size == 0 || size > remaining || !VCappedOutputReserve(o, size))
            return false;
        memcpy(o->data + o->size, word, static_cast<size_t>(size));
        o->size += size;
        remaining -= size;
    }
    return !b->overrun;
}

// VBrotliReadWindowBits reads WBITS; 0 for the large-window marker or anything invalid.
int VBrotliReadWindowBits(VLsbBits *b) {
    if (VLsbBitsTake(b, 1) == 0)
        return 16;
    const int n = static_cast<int>(VLsbBitsTake(b, 3));
    if (n != 0)
        return 17 + n;
    const int m = static_cast<int>(VLsbBitsTake(b, 3));
    if (m == 1)
        return 0;
    return m == 0 ? 17 : 8 + m;
}

bool VBrotliDecodeStream(VBrotliState *s) {
    VLsbBits *b = &s->in;
    const int windowBits = VBrotliReadWindowBits(b);
    if (windowBits == 0 || b->overrun)
        return false;
    s->maxBackward = (int64_t{1} << windowBits) - 16;
    for (;;) {
        if (b->overrun)
            return false;
        const bool last = VLsbBitsTake(b, 1) == 1;
        if (last && VLsbBitsTake(b, 1) == 1)
            return !b->overrun;
        const int nibbleCode = static_cast<int>(VLsbBitsTake(b, 2));
        if (nibbleCode == 3) {
            // Metadata: skipped, never returned.
            if (VLsbBitsTake(b, 1) != 0)
                return false;
            const int skipBytes = static_cast<int>(VLsbBitsTake(b, 2));
            int64_t skip = 0;
            for (int i = 0; i < skipBytes; i++)
                skip |= static_cast<int64_t>(VLsbBitsTake(b, 8)) << (8 * i);
            if (skipBytes > 0)
                skip += 1;
            if (b->overrun)
                return false;
            VBrotliAlignToByte(b);
            if (skip > b->length - b->pos)
                return false;
            b->pos += skip;
            if (last)
                return true;
            continue;
        }
        const int64_t length = static_cast<int64_t>(VLsbBitsTake(b, 4 * (4 + nibbleCode))) + 1;
        const bool uncompressed = !last && VLsbBitsTake(b, 1) == 1;
        if (b->overrun)
            return false;
        if (uncompressed) {
            VBrotliAlignToByte(b);
            if (length > b->length - b->pos || !VCappedOutputReserve(&s->out, length))
                return false;
            memcpy(s->out.data + s->out.size, b->data + b->pos, static_cast<size_t>(length));
            s->out.size += length;
            b->pos += length;
            continue;
        }
        VBrotliMetaBlock m;
        memset(&m, 0, sizeof m);
        bool ok = VBrotliReadMetaBlockHeader(b, &m) && VBrotliCommands(s, &m, length);
        VBrotliFreeMetaBlock(&m);
        if (!ok)
            return false;
        if (last)
            return !b->overrun;
    }
}

} // namespace

VBuffer VBrotliDecodeBytes(const void *data, int length, int64_t cap) {
    if (data == nullptr || length < 1 || cap < 0)
        return VBuffer();
    VBrotliState *s = new VBrotliState;
    if (s == nullptr)
        return VBuffer();
    s->in = VLsbBitsInit(static_cast<const uint8_t *>(data), length);
    s->out = VCappedOutputInit(cap > 0 ? cap : -1, kBrotliCopySlack, kBrotliGrowStep);
    // Room for a typical expansion up front: a large block is mapped by the allocator from the start and then
    // grows in place, where small steps would be copied from heap block to heap block. A failure here is
    // only a wrong guess: the decode grows from nothing instead.
    int64_t room = int64_t{length} * kBrotliStartingExpansion;
    VCappedOutputReserve(&s->out, cap > 0 && room > cap ? cap : room);
    s->ring[0] = 16;
    s->ring[1] = 15;
    s->ring[2] = 11;
    s->ring[3] = 4;
    s->ringIndex = 0;
    uint32_t insert = 0;
    uint32_t copy = 2;
    for (int i = 0; i < 24; i++) {
        s->insertBase[i] = insert;
        s->copyBase[i] = copy;
        insert += 1u << kInsertExtra[i];
        copy += 1u << kCopyExtra[i];
    }
    VBuffer result;
    // The output is cut to its size where it lies (no second copy) and handed out.
    if (VBrotliDecodeStream(s) && !s->in.overrun && s->out.size > 0)
        VCappedOutputTake(&s->out, &result);
    delete s;
    return result;
}

VBuffer VBrotliDecode(const VBuffer &input, int64_t cap) {
    if (cap < 0 || input.GetSize() < 0)
        return VBuffer();
    return VBrotliDecodeBytes(input.Data(), input.GetSize(), cap);
}
