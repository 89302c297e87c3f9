// Canonical prefix codes of the lossless WebP format: reading a code's description from the stream (simple
// codes of one or two symbols, and normal codes whose lengths are themselves prefix-coded with repeats), and
// building the 10-bit first-level table with the sorted symbols behind it for longer codes.
#include <cstring>

#include "velora/VClasses/Base/VAllocator.h"
#include "velora/VClasses/Base/VAssert.h"
#include "velora/VClasses/Image/VVp8lInternal.h"

namespace {

// The code-length code has 19 symbols, sent in this order (the ones most often zero last).
constexpr int kCodeLengthSymbols = 19;
constexpr uint8_t kCodeLengthOrder[kCodeLengthSymbols] = {17, 18, 0, 1,  2,  3,  4,  5,  16, 6,
                                                          7,  8,  9, 10, 11, 12, 13, 14, 15};
// The largest alphabet: 256 literals, 24 length prefixes and a colour cache of 2^11 entries.
constexpr int kMaxAlphabet = 256 + 24 + (1 << 11);
// A non-zero length repeated by symbol 16 starts as 8.
constexpr int kInitialRepeatLength = 8;

uint32_t ReverseBits(uint32_t value, int length) {
    uint32_t reversed = 0;
    for (int i = 0; i < length; ++i) {
        reversed = (reversed << 1) | (value & 1);
        value >>= 1;
    }
    return reversed;
}

// KraftHolds tells whether the lengths' counts leave no length over-subscribed.
bool KraftHolds(const uint16_t *counts) {
    int64_t left = 1;
    for (int length = 1; length <= kVp8lMaxCodeLength; ++length) {
        left = left * 2 - counts[length];
        if (left < 0)
            return false;
    }
    return true;
}

// FillFirstLevelTable assigns the canonical codes in sorted order (each length's first code follows the previous
// length's last, shifted) and enters every code of at most 10 bits at all indices whose low bits are the code
// read bit-reversed, as the stream delivers it first bit first.
void FillFirstLevelTable(const uint16_t *counts, const uint16_t *sorted, uint32_t *table) {
    uint32_t next = 0;
    int position = 0;
    for (int length = 1; length <= kVp8lMaxCodeLength; ++length) {
        for (int i = 0; i < counts[length]; ++i, ++position, ++next) {
            if (length > kVp8lTableBits)
                continue;
            const uint32_t entry = static_cast<uint32_t>(length) << 16 | sorted[position];
            for (uint32_t at = ReverseBits(next, length); at < kVp8lTableSize; at += 1u << length)
                table[at] = entry;
        }
        next <<= 1;
    }
}

bool ReadSimpleCode(VVp8lPrefixCode *code, int alphabetSize, VVp8lBitReader *reader) {
    const int symbolCount = static_cast<int>(reader->ReadBits(1)) + 1;
    const int firstBits = reader->ReadBits(1) != 0 ? 8 : 1;
    const int first = static_cast<int>(reader->ReadBits(firstBits));
    if (first >= alphabetSize)
        return false;
    if (symbolCount == 1) {
        code->single = true;
        code->symbol = static_cast<uint16_t>(first);
        return true;
    }
    const int second = static_cast<int>(reader->ReadBits(8));
    if (second >= alphabetSize)
        return false;
    uint8_t lengths[256] = {};
    lengths[first] = 1;
    lengths[second] = 1;
    const int count = (first > second ? first : second) + 1;
    return VVp8lBuildPrefixCode(code, lengths, count);
}

// ReadCodeLengths reads the |alphabetSize| code lengths of a normal code with the code-length code |lengthCode|.
bool ReadCodeLengths(const VVp8lPrefixCode *lengthCode, int alphabetSize, VVp8lBitReader *reader,
                     uint8_t *lengths) {
    int64_t remaining = alphabetSize;
    if (reader->ReadBits(1) != 0) {
        const int bits = 2 + 2 * static_cast<int>(reader->ReadBits(3));
        remaining = 2 + int64_t{reader->ReadBits(bits)};
    }
    int repeatLength = kInitialRepeatLength;
    int set = 0;
    while (set < alphabetSize && remaining-- > 0) {
        const int symbol = VVp8lReadSymbol(lengthCode, reader);
        if (symbol < 0)
            return false;
        if (symbol < 16) {
            lengths[set++] = static_cast<uint8_t>(symbol);
            if (symbol != 0)
                repeatLength = symbol;
            continue;
        }
        int repeat = 0;
        uint8_t value = 0;
        if (symbol == 16) {
            repeat = 3 + static_cast<int>(reader->ReadBits(2));
            value = static_cast<uint8_t>(repeatLength);
        } else if (symbol == 17) {
            repeat = 3 + static_cast<int>(reader->ReadBits(3));
        } else {
            repeat = 11 + static_cast<int>(reader->ReadBits(7));
        }
        if (set + repeat > alphabetSize)
            return false;
        std::memset(lengths + set, value, static_cast<size_t>(repeat));
        set += repeat;
    }
    return true;
}

bool ReadNormalCode(VVp8lPrefixCode *code, int alphabetSize, VVp8lBitReader *reader) {
    uint8_t codeLengthLengths[kCodeLengthSymbols] = {};
    const int sent = static_cast<int>(reader->ReadBits(4)) + 4;
    for (int i = 0; i < sent; ++i)
        codeLengthLengths[kCodeLengthOrder[i]] = static_cast<uint8_t>(reader->ReadBits(3));
    VVp8lPrefixCode lengthCode = {};
    if (!VVp8lBuildPrefixCode(&lengthCode, codeLengthLengths, kCodeLengthSymbols))
        return false;
    uint8_t lengths[kMaxAlphabet] = {};
    const bool read = ReadCodeLengths(&lengthCode, alphabetSize, reader, lengths);
    VVp8lPrefixCodeRelease(&lengthCode);
    return read && VVp8lBuildPrefixCode(code, lengths, alphabetSize);
}

} // namespace

void VVp8lPrefixCodeRelease(VVp8lPrefixCode *code) {
    VFree(code->table);
    std::memset(code, 0, sizeof(*code));
}

bool VVp8lBuildPrefixCode(VVp8lPrefixCode *code, const uint8_t *lengths, int count) {
    // A code that still holds a table would leak it here.
    VAssert(code->table == nullptr);
    std::memset(code, 0, sizeof(*code));
    if (count <= 0)
        return false;
    int used = 0, last = 0;
    for (int symbol = 0; symbol < count; ++symbol) {
        const int length = lengths[symbol];
        if (length > kVp8lMaxCodeLength)
            return false;
        if (length == 0)
            continue;
        ++code->counts[length];
        ++used;
        last = symbol;
    }
    if (used == 0)
        return false;
    if (used == 1) {
        std::memset(code->counts, 0, sizeof(code->counts));
        code->single = true;
        code->symbol = static_cast<uint16_t>(last);
        return true;
    }
    if (!KraftHolds(code->counts)) {
        std::memset(code->counts, 0, sizeof(code->counts));
        return false;
    }
    auto *block = static_cast<uint32_t *>(VMalloc(kVp8lTableSize * sizeof(uint32_t) + used * sizeof(uint16_t)));
    if (block == nullptr) {
        std::memset(code->counts, 0, sizeof(code->counts));
        return false;
    }
    std::memset(block, 0, kVp8lTableSize * sizeof(uint32_t));
    auto *sorted = reinterpret_cast<uint16_t *>(block + kVp8lTableSize);
    int offsets[kVp8lMaxCodeLength + 2] = {};
    for (int length = 1; length <= kVp8lMaxCodeLength; ++length)
        offsets[length + 1] = offsets[length] + code->counts[length];
    for (int symbol = 0; symbol < count; ++symbol) {
        if (lengths[symbol] != 0)
            sorted[offsets[lengths[symbol]]++] = static_cast<uint16_t>(symbol);
    }
    FillFirstLevelTable(code->counts, sorted, block);
    code->table = block;
    code->sorted = sorted;
    return true;
}

bool VVp8lReadPrefixCode(VVp8lPrefixCode *code, int alphabetSize, VVp8lBitReader *reader) {
    std::memset(code, 0, sizeof(*code));
    if (alphabetSize <= 0 || alphabetSize > kMaxAlphabet)
        return false;
    if (reader->ReadBits(1) != 0)
        return ReadSimpleCode(code, alphabetSize, reader);
    return ReadNormalCode(code, alphabetSize, reader);
}

int VVp8lReadSymbol(const VVp8lPrefixCode *code, VVp8lBitReader *reader) {
    return VVp8lReadSymbolWith(code, reader);
}

int VVp8lReadSymbolFast(VVp8lFastReader *reader, const VVp8lPrefixCode *code) {
    return VVp8lReadSymbolWith(code, reader);
}
