// The legacy code page converters over the generated tables of VCodePageGbk.cpp, VCodePageBig5.cpp and
// VCodePageShiftJis.cpp.
//
// Every converter checks the room for a character's whole output before writing any of it, so a full output
// ends the conversion at a character boundary. The GB18030 pair handles ASCII sixteen bytes or units per
// step, since the editor's Chinese documents are mostly ASCII markup around the text.
#include "velora/VClasses/Base/VCodePage.h"

#include "velora/VClasses/Base/VCodePageTables.h"
#include "velora/VClasses/Base/VUtf8.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr char16_t kReplacement = 0xFFFD;
constexpr uint8_t kQuestion = 0x3F;

// kPageSize bounds the 16-byte ASCII block loads: a block never crosses a page.
constexpr uintptr_t kPageSize = 4096;
constexpr uint32_t kBlock = 16;

// GB18030 four-byte pointers.
constexpr uint32_t kGbFourByteLastBmp = 39419;     // last pointer of the BMP part
constexpr uint32_t kGbSupplementaryFirst = 189000; // pointer of U+10000
constexpr uint32_t kGbSupplementaryLast = 1237575; // pointer of U+10FFFF
constexpr uint32_t kGbSpecialPointer = 7457;       // decodes to U+E7C7, which encodes as A8 BC
constexpr char16_t kGbSpecialUnit = 0xE7C7;

// Big5 pointers that decode to two units (a letter and a combining mark).
constexpr uint32_t kBig5PairPointers[4] = {1133, 1135, 1164, 1166};
constexpr char16_t kBig5PairUnits[4][2] = {
    {0x00CA, 0x0304}, {0x00CA, 0x030C}, {0x00EA, 0x0304}, {0x00EA, 0x030C}};

// Shift_JIS pointers of the user-defined area, mapped to the Private Use Area.
constexpr uint32_t kSjisUserFirst = 8836;
constexpr uint32_t kSjisUserLast = 10715;
constexpr uint32_t kSjisLastPointer = 11103;

// GbPairTables turns a two-byte GBK code into its index in kVGbkDecode with one addition: lead[b] is the row
// start of a lead 81-FE, trail[b] the column of a trail 40-7E or 80-FF, and every other byte maps to
// kGbNoPair, which pushes the sum past the table. One compare of the sum then checks both bytes.
constexpr uint32_t kGbNoPair = 0x10000;
constexpr uint32_t kGbPairCount = kVGbkLeadCount * kVGbkTrailCount;

struct GbPairTables {
    uint32_t lead[256];
    uint32_t trail[256];
};

constexpr GbPairTables MakeGbPairTables() {
    GbPairTables t{};
    for (uint32_t b = 0; b < 256; ++b) {
        t.lead[b] = b >= 0x81 && b <= 0xFE ? (b - 0x81) * kVGbkTrailCount : kGbNoPair;
        if (b >= 0x40 && b <= 0x7E)
            t.trail[b] = b - 0x40;
        else if (b >= 0x80)
            t.trail[b] = b - 0x41;
        else
            t.trail[b] = kGbNoPair;
    }
    return t;
}

constexpr GbPairTables kGbPair = MakeGbPairTables();

inline uint16_t EncodeLookup(const uint8_t *pageIndex, const uint16_t *pages, char16_t unit) {
    return pages[pageIndex[unit >> 8] * 256u + (unit & 0xFFu)];
}

// AsciiBlock tells whether the 16 bytes at |p| are all in 01-7F and sit inside one page.
inline bool AsciiBlock(const uint8_t *p) {
    if (reinterpret_cast<uintptr_t>(p) % kPageSize > kPageSize - kBlock)
        return false;
    uint64_t a;
    uint64_t b;
    memcpy(&a, p, 8);
    memcpy(&b, p + 8, 8);
    constexpr uint64_t kHigh = 0x8080808080808080ull;
    constexpr uint64_t kLow = 0x0101010101010101ull;
    if ((a | b) & kHigh)
        return false;
    uint64_t zeroBytes = ((a - kLow) & ~a) | ((b - kLow) & ~b);
    return (zeroBytes & kHigh) == 0;
}

// UnitsAscii tells whether the 16 units at |p| are all in 01-7F.
inline bool UnitsAscii(const char16_t *p) {
    char16_t any = 0;
    bool zero = false;
    for (uint32_t i = 0; i < kBlock; ++i) {
        any |= p[i];
        zero |= p[i] == 0;
    }
    return !(any & 0xFF80) && !zero;
}

// GbRangeByPointer returns the range entry with the greatest pointer not above |pointer|.
const VGb18030Range &GbRangeByPointer(uint32_t pointer) {
    int low = 0;
    int high = kVGb18030RangeCount - 1;
    while (low < high) {
        int middle = low + (high - low + 1) / 2;
        if (kVGb18030Ranges[middle].pointer <= pointer)
            low = middle;
        else
            high = middle - 1;
    }
    return kVGb18030Ranges[low];
}

// GbRangeIndexByCodePoint returns the index of the range entry with the greatest code point not above |cp|.
int GbRangeIndexByCodePoint(uint32_t codePoint) {
    int low = 0;
    int high = kVGb18030RangeCount - 1;
    while (low < high) {
        int middle = low + (high - low + 1) / 2;
        if (kVGb18030Ranges[middle].codePoint <= codePoint)
            low = middle;
        else
            high = middle - 1;
    }
    return low;
}

inline void WriteGbFourByte(uint32_t pointer, uint8_t *out) {
    out[0] = static_cast<uint8_t>(pointer / 12600 + 0x81);
    out[1] = static_cast<uint8_t>(pointer % 12600 / 1260 + 0x30);
    out[2] = static_cast<uint8_t>(pointer % 1260 / 10 + 0x81);
    out[3] = static_cast<uint8_t>(pointer % 10 + 0x30);
}

// WriteTwoByteCode writes an encode-table entry (one byte below 0x100, else two) when it fits; false
// otherwise.
inline bool WriteCode(uint16_t code, uint8_t *&write, const uint8_t *limit) {
    if (code < 0x100) {
        if (write == limit)
            return false;
        *write++ = static_cast<uint8_t>(code);
        return true;
    }
    if (limit - write < 2)
        return false;
    write[0] = static_cast<uint8_t>(code >> 8);
    write[1] = static_cast<uint8_t>(code & 0xFF);
    write += 2;
    return true;
}

} // namespace

char16_t *VGb18030ToUtf16(const uint8_t *bytes, uint32_t count, char16_t *out, uint32_t capacity) {
    if (!bytes || !out || capacity == 0)
        return out;
    char16_t *write = out;
    char16_t *const limit = out + capacity;
    uint32_t i = 0;
    while (i < count && write < limit) {
        uint8_t lead = bytes[i];
        if (lead < 0x80) {
            if (lead == 0)
                break;
            // An ASCII run: whole blocks first, then the rest of the run byte by byte.
            while (count - i >= kBlock && static_cast<uint32_t>(limit - write) >= kBlock &&
                   AsciiBlock(bytes + i)) {
                for (uint32_t k = 0; k < kBlock; ++k)
                    write[k] = bytes[i + k];
                write += kBlock;
                i += kBlock;
            }
            while (i < count && write < limit && bytes[i] < 0x80 && bytes[i] != 0)
                *write++ = bytes[i++];
            continue;
        }
        // A run of two-byte codes, the bulk of Chinese text: as many as both the input and the output hold,
        // with one table addition and one compare per character.
        const uint32_t pairs = std::min((count - i) / 2, static_cast<uint32_t>(limit - write));
        const uint8_t *pair = bytes + i;
        const uint8_t *const pairsEnd = pair + 2 * pairs;
        while (pair != pairsEnd) {
            const uint32_t index = kGbPair.lead[pair[0]] + kGbPair.trail[pair[1]];
            if (index >= kGbPairCount)
                break;
            *write++ = kVGbkDecode[index];
            pair += 2;
        }
        if (pair != bytes + i) {
            i = static_cast<uint32_t>(pair - bytes);
            continue;
        }
        if (lead == 0x80 || lead == 0xFF) {
            *write++ = lead == 0x80 ? 0x20AC : 0xF8F5;
            ++i;
            continue;
        }
        if (i + 1 >= count) {
            *write++ = kReplacement;
            ++i;
            continue;
        }
        const uint8_t second = bytes[i + 1];
        bool fourByte = second >= 0x30 && second <= 0x39 && i + 3 < count && bytes[i + 2] >= 0x81 &&
                        bytes[i + 2] <= 0xFE && bytes[i + 3] >= 0x30 && bytes[i + 3] <= 0x39;
        if (!fourByte) {
            // The lead alone is undecodable; decoding goes on at the second byte.
            *write++ = kReplacement;
            ++i;
            continue;
        }
        uint32_t pointer = (lead - 0x81u) * 12600 + (second - 0x30u) * 1260 + (bytes[i + 2] - 0x81u) * 10 +
                           (bytes[i + 3] - 0x30u);
        uint32_t codePoint;
        if ((pointer > kGbFourByteLastBmp && pointer < kGbSupplementaryFirst) ||
            pointer > kGbSupplementaryLast) {
            codePoint = kReplacement;
        } else if (pointer == kGbSpecialPointer) {
            codePoint = kGbSpecialUnit;
        } else {
            const VGb18030Range &range = GbRangeByPointer(pointer);
            codePoint = range.codePoint + pointer - range.pointer;
        }
        if (codePoint > 0xFFFF) {
            if (limit - write < 2)
                break;
            *write++ = VUtf16HighSurrogate(codePoint);
            *write++ = VUtf16LowSurrogate(codePoint);
        } else {
            *write++ = static_cast<char16_t>(codePoint);
        }
        i += 4;
    }
    return write;
}

uint8_t *VUtf16ToGb18030(const char16_t *units, uint32_t count, uint8_t *out, uint32_t capacity) {
    if (!units || !out || capacity == 0)
        return out;
    uint8_t *write = out;
    uint8_t *const limit = out + capacity;
    uint32_t i = 0;
    while (i < count && write < limit) {
        char16_t unit = units[i];
        if (unit < 0x80) {
            // An ASCII run: whole blocks first (NUL units go one at a time), then the rest of the run.
            while (count - i >= kBlock && static_cast<uint32_t>(limit - write) >= kBlock &&
                   UnitsAscii(units + i)) {
                for (uint32_t k = 0; k < kBlock; ++k)
                    write[k] = static_cast<uint8_t>(units[i + k]);
                write += kBlock;
                i += kBlock;
            }
            while (i < count && write < limit && units[i] < 0x80)
                *write++ = static_cast<uint8_t>(units[i++]);
            continue;
        }
        if (VUtf16IsHighSurrogate(unit) && i + 1 < count && VUtf16IsLowSurrogate(units[i + 1])) {
            if (limit - write < 4)
                break;
            uint32_t scalar = VUtf16CombineSurrogates(unit, units[i + 1]);
            WriteGbFourByte(kGbSupplementaryFirst + scalar - 0x10000, write);
            write += 4;
            i += 2;
            continue;
        }
        if (VUtf16IsSurrogate(unit)) {
            *write++ = kQuestion;
            ++i;
            continue;
        }
        uint16_t code = EncodeLookup(kVGbkEncodePageIndex, kVGbkEncodePages, unit);
        if (code != 0) {
            if (!WriteCode(code, write, limit))
                break;
            ++i;
            continue;
        }
        int index = GbRangeIndexByCodePoint(unit);
        const VGb18030Range &range = kVGb18030Ranges[index];
        uint32_t pointer = unit - range.codePoint + range.pointer;
        bool encodable = index + 1 < kVGb18030RangeCount && pointer < kVGb18030Ranges[index + 1].pointer &&
                         pointer != kGbSpecialPointer;
        if (!encodable) {
            *write++ = kQuestion;
            ++i;
            continue;
        }
        if (limit - write < 4)
            break;
        WriteGbFourByte(pointer, write);
        write += 4;
        ++i;
    }
    return write;
}

char16_t *VBig5ToUtf16(const uint8_t *bytes, uint32_t count, char16_t *out, uint32_t capacity) {
    if (!bytes || !out)
        return out;
    char16_t *write = out;
    char16_t *const limit = out + capacity;
    uint32_t i = 0;
    while (i < count && write < limit) {
        uint8_t lead = bytes[i];
        if (lead < 0x80) {
            *write++ = lead;
            ++i;
            continue;
        }
        if (lead == 0x80 || lead == 0xFF || i + 1 >= count) {
            *write++ = kReplacement;
            ++i;
            continue;
        }
        uint8_t trail = bytes[i + 1];
        if (!((trail >= 0x40 && trail <= 0x7E) || (trail >= 0xA1 && trail <= 0xFE))) {
            *write++ = kReplacement;
            ++i;
            continue;
        }
        uint32_t pointer = (lead - 0x81u) * 157 + (trail < 0x7F ? trail - 0x40u : trail - 0x62u);
        int pair = -1;
        for (int k = 0; k < 4; ++k) {
            if (kBig5PairPointers[k] == pointer)
                pair = k;
        }
        if (pair >= 0) {
            if (limit - write < 2)
                break;
            *write++ = kBig5PairUnits[pair][0];
            *write++ = kBig5PairUnits[pair][1];
            i += 2;
            continue;
        }
        char16_t unit = pointer < static_cast<uint32_t>(kVBig5DecodeCount) ? kVBig5Decode[pointer] : 0;
        *write++ = unit != 0 ? unit : kReplacement;
        i += 2;
    }
    return write;
}

// EncodeTableUnits is the encoder shared by Big5 and Shift_JIS: ASCII passes through, a surrogate pair (no
// code in either table) and a unit without a code become '?', everything else takes its one- or two-byte code
// from the page table. |halfWidthKatakana| adds Shift_JIS's single-byte range U+FF61-U+FF9F -> A1-DF.
static uint8_t *EncodeTableUnits(const char16_t *units, uint32_t count, uint8_t *out, uint32_t capacity,
                                 const uint8_t *pageIndex, const uint16_t *pages, bool halfWidthKatakana) {
    if (!units || !out)
        return out;
    uint8_t *write = out;
    uint8_t *const limit = out + capacity;
    uint32_t i = 0;
    while (i < count && write < limit) {
        char16_t unit = units[i];
        if (unit < 0x80) {
            *write++ = static_cast<uint8_t>(unit);
            ++i;
            continue;
        }
        if (halfWidthKatakana && unit >= 0xFF61 && unit <= 0xFF9F) {
            *write++ = static_cast<uint8_t>(unit - 0xFF61 + 0xA1);
            ++i;
            continue;
        }
        if (VUtf16IsHighSurrogate(unit) && i + 1 < count && VUtf16IsLowSurrogate(units[i + 1])) {
            *write++ = kQuestion;
            i += 2;
            continue;
        }
        uint16_t code = EncodeLookup(pageIndex, pages, unit);
        if (code == 0)
            code = kQuestion;
        if (!WriteCode(code, write, limit))
            break;
        ++i;
    }
    return write;
}

uint8_t *VUtf16ToBig5(const char16_t *units, uint32_t count, uint8_t *out, uint32_t capacity) {
    return EncodeTableUnits(units, count, out, capacity, kVBig5EncodePageIndex, kVBig5EncodePages, false);
}

char16_t *VShiftJisToUtf16(const uint8_t *bytes, uint32_t count, char16_t *out, uint32_t capacity) {
    if (!bytes || !out)
        return out;
    char16_t *write = out;
    char16_t *const limit = out + capacity;
    uint32_t i = 0;
    while (i < count && write < limit) {
        uint8_t lead = bytes[i];
        if (lead <= 0x80) {
            *write++ = lead;
            ++i;
            continue;
        }
        if (lead >= 0xA1 && lead <= 0xDF) {
            *write++ = static_cast<char16_t>(0xFF61 + lead - 0xA1);
            ++i;
            continue;
        }
        if (lead == 0xA0 || lead >= 0xFD || i + 1 >= count) {
            *write++ = kReplacement;
            ++i;
            continue;
        }
        uint8_t trail = bytes[i + 1];
        if (trail < 0x40 || trail > 0xFC || trail == 0x7F) {
            *write++ = kReplacement;
            ++i;
            continue;
        }
        uint32_t pointer = (lead < 0xA0 ? lead - 0x81u : lead - 0xC1u) * 188 +
                           (trail < 0x7F ? trail - 0x40u : trail - 0x41u);
        char16_t unit = kReplacement;
        if (pointer >= kSjisUserFirst && pointer <= kSjisUserLast) {
            unit = static_cast<char16_t>(0xE000 + pointer - kSjisUserFirst);
        } else if (pointer <= kSjisLastPointer && kVShiftJisDecode[pointer] != 0) {
            unit = kVShiftJisDecode[pointer];
        }
        *write++ = unit;
        i += 2;
    }
    return write;
}

uint8_t *VUtf16ToShiftJis(const char16_t *units, uint32_t count, uint8_t *out, uint32_t capacity) {
    return EncodeTableUnits(units, count, out, capacity, kVShiftJisEncodePageIndex, kVShiftJisEncodePages,
                            true);
}
