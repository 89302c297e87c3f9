// HPACK: integers, string literals and their Huffman code, the dynamic tables, block decoding with the HTTP/2
// field rules, and field encoding with the encoder's choices (static exact match, dynamic exact match, then a
// literal naming the newest dynamic or first static name match).
#include "velora/VClasses/Net/VHpack.h"

#include "velora/VClasses/Base/VAscii.h"
#include "velora/VClasses/Base/VAssert.h"
#include "velora/VClasses/Base/VRecursiveMutex.h"
#include "velora/VClasses/Net/VHpackTables.h"

#include <atomic>
#include <new>
#include <string.h>

// Integers.

uint32_t VHpackWriteInt(uint8_t pattern, int prefixBits, uint64_t value, uint8_t *out, uint32_t room) {
    // Returns the number of bytes written, or 0 when the prefix width is out of range or |room|
    // runs out. Bytes written before the room ran out stay in |out|, but callers see a length of 0
    // and do not count them.
    if (prefixBits < 1 || prefixBits > 8 || room == 0)
        return 0;
    uint64_t max = (1u << prefixBits) - 1;
    // A value equal to |max| does not take the short form, because an all-ones prefix tells the
    // reader that more bytes follow. With a 5-bit prefix, 30 is one byte while 31 is the full
    // prefix followed by a zero byte.
    if (value < max) {
        out[0] = static_cast<uint8_t>(pattern | value);
        return 1;
    }
    out[0] = static_cast<uint8_t>(pattern | max);
    // The rest goes out in groups of seven bits, lowest first, with the top bit set on each byte
    // but the last. For 200 with a 5-bit prefix, 169 is left after taking off 31, which gives the
    // bytes 0xA9 and 0x01.
    value -= max;
    uint32_t n = 1;
    for (;;) {
        if (n >= room)
            return 0;
        if (value < 128) {
            out[n++] = static_cast<uint8_t>(value);
            return n;
        }
        out[n++] = static_cast<uint8_t>(0x80 | (value & 0x7F));
        value >>= 7;
    }
}

// The inverse of VHpackWriteInt: the bits above the prefix are ignored, so the caller tests them
// itself. |value| and |consumed| are written only on success, and a result that needs more than 32
// bits is refused.
bool VHpackReadInt(const uint8_t *bytes, uint32_t available, int prefixBits, uint32_t *value, uint32_t *consumed) {
    if (available == 0 || prefixBits < 1 || prefixBits > 8)
        return false;
    uint64_t max = (1u << prefixBits) - 1;
    uint64_t result = bytes[0] & max;
    uint32_t n = 1;
    if (result == max) {
        for (int shift = 0;; shift += 7) {
            // The shift limit bounds the input to ten continuation bytes, so a run of 0x80 bytes
            // that adds nothing to the value still ends. It also keeps the shift below the 64-bit
            // width, where it would be undefined.
            if (n >= available || shift > 63)
                return false;
            uint8_t b = bytes[n++];
            uint64_t part = static_cast<uint64_t>(b & 0x7F);
            // Tests for bits that the shift would push out of 64 bits. At shift 63 only 0 or 1
            // passes. The sum is tested separately below, since two parts that fit can still
            // overflow together.
            if (shift > 0 && part > (UINT64_MAX >> shift))
                return false;
            part <<= shift;
            if (result > UINT64_MAX - part)
                return false;
            result += part;
            if (!(b & 0x80))
                break;
        }
    }
    // The sum is kept in 64 bits and narrowed only here, so a value just over the 32-bit range is
    // refused rather than wrapped to a small number.
    if (result > 0xFFFFFFFFu)
        return false;
    *value = static_cast<uint32_t>(result);
    *consumed = n;
    return true;
}

// Huffman code.

VBuffer VHpackHuffmanEncode(const uint8_t *text, uint32_t length) {
    // A first pass adds up the code lengths so that the buffer can be allocated at its exact size;
    // 9 bits need (9 + 7) / 8 = 2 bytes. The second pass then writes without bounds checks,
    // relying on that sum.
    uint64_t bits = 0;
    for (uint32_t i = 0; i < length; ++i)
        bits += kVHpackHuffmanLengths[text[i]];
    uint64_t bytes = (bits + 7) / 8;
    // An empty buffer is returned for empty text as well as for a result too large or not
    // allocated. VHpackWriteString tells these apart by looking at the length of the text.
    if (bytes == 0 || bytes > 0x7FFFFFFF)
        return VBuffer();
    VBuffer out(static_cast<int>(bytes));
    if (out.GetSize() != static_cast<int>(bytes))
        return VBuffer();
    uint8_t *p = out.Data();
    uint64_t acc = 0;
    int held = 0;
    for (uint32_t i = 0; i < length; ++i) {
        // At most 7 unwritten bits are held before a code is added. Bits already written stay
        // above them in |acc| and drop off the top in time; the cast to a byte discards them on
        // output.
        acc = (acc << kVHpackHuffmanLengths[text[i]]) | kVHpackHuffmanCodes[text[i]];
        held += kVHpackHuffmanLengths[text[i]];
        while (held >= 8) {
            held -= 8;
            *p++ = static_cast<uint8_t>(acc >> held);
        }
    }
    // The last partial byte is filled with one bits, which the decoders accept as padding. With 3
    // bits held they move up by 5 and 0x1F fills the rest.
    if (held > 0)
        *p = static_cast<uint8_t>((acc << (8 - held)) | (0xFFu >> held));
    return out;
}

namespace {

// HuffmanTables are the process-wide decoding tables: per length the codes in code order (for the reference
// decoder), the canonical limits, and a first-byte table for codes of up to 8 bits.
struct HuffmanTables {
    // The entries codes[L][i] and symbols[L][i] belong together for i below counts[L]. Only the
    // linear decoder reads these three arrays; the others serve VHpackHuffmanDecode.
    uint32_t codes[31][64];
    uint8_t symbols[31][64];
    uint8_t counts[31];
    uint32_t limit[31];  // the first 30-bit left-aligned window past the codes of length up to L
    uint16_t offset[31]; // index in kVHpackHuffmanSorted of the first code of length L
    uint16_t byteEntry[256]; // symbol << 4 | length for a code of up to 8 bits starting the byte, 0 otherwise
};

HuffmanTables g_huffman;
std::atomic<bool> g_huffmanBuilt(false);
// Guards the single build of g_huffman; once g_huffmanBuilt is set, the tables are read without
// it.
VRecursiveMutex g_hpackLock;

void BuildHuffmanTables() {
    memset(&g_huffman, 0, sizeof g_huffman);
    for (int s = 0; s < 256; ++s) {
        int length = kVHpackHuffmanLengths[s];
        g_huffman.codes[length][g_huffman.counts[length]] = kVHpackHuffmanCodes[s];
        g_huffman.symbols[length][g_huffman.counts[length]] = static_cast<uint8_t>(s);
        ++g_huffman.counts[length];
    }
    uint16_t offset = 0;
    for (int length = 1; length <= 30; ++length) {
        g_huffman.offset[length] = offset;
        offset = static_cast<uint16_t>(offset + kVHpackHuffmanCountPerLength[length]);
        // The codes of one length are consecutive numbers, so first code plus count is the end of
        // the range, and shifting aligns it to 30 bits. Ten 5-bit codes starting at 0 would give
        // 10 << 25: a window that begins with 01001 is below it, one that begins with 01010 is
        // not. A length without codes gets 0, which no window is below.
        uint64_t end = static_cast<uint64_t>(kVHpackHuffmanFirstCode[length]) + kVHpackHuffmanCountPerLength[length];
        g_huffman.limit[length] =
            kVHpackHuffmanCountPerLength[length] ? static_cast<uint32_t>(end << (30 - length)) : 0;
    }
    for (int s = 0; s < 256; ++s) {
        int length = kVHpackHuffmanLengths[s];
        if (length > 8)
            continue;
        // A short code owns every byte value that begins with it, so the entry is repeated for all
        // fillings of the free low bits. A 5-bit code 3 fills entries 24 to 31, and one lookup
        // then yields both symbol and length.
        uint32_t first = kVHpackHuffmanCodes[s] << (8 - length);
        for (uint32_t b = 0; b < (1u << (8 - length)); ++b)
            g_huffman.byteEntry[first + b] = static_cast<uint16_t>(s << 4 | length);
    }
}

const HuffmanTables &Huffman() {
    // The acquire load pairs with the release store below, so a thread that sees true also sees
    // the finished tables. The second test under the lock keeps a thread that waited for it from
    // clearing and rebuilding tables already in use.
    if (!g_huffmanBuilt.load(std::memory_order_acquire)) {
        VMutexLocker lock(&g_hpackLock);
        if (!g_huffmanBuilt.load(std::memory_order_relaxed)) {
            BuildHuffmanTables();
            g_huffmanBuilt.store(true, std::memory_order_release);
        }
    }
    return g_huffman;
}

// AllOnes tells whether the low |bits| of |value| are all set.
bool AllOnes(uint64_t value, int bits) {
    // Shifting a 64-bit value by 64 is undefined, hence the separate case. With 0 bits the mask is
    // 0 and the answer is true, so input that ends exactly on a code needs no padding.
    uint64_t mask = bits >= 64 ? ~0ull : (1ull << bits) - 1;
    return (value & mask) == mask;
}

} // namespace

// The reference decoder: it collects up to 30 bits, the longest code, and compares them with the
// codes of each length in turn. It is slower than VHpackHuffmanDecode but does not depend on the
// limits or the byte table. |outLength| is set only on success.
bool VHpackHuffmanDecodeLinear(const uint8_t *coded, uint32_t length, uint8_t *out, uint32_t room,
                               uint32_t *outLength) {
    const HuffmanTables &t = Huffman();
    uint64_t total = static_cast<uint64_t>(length) * 8;
    uint64_t position = 0;
    uint32_t acc = 0;
    int held = 0;
    uint32_t n = 0;
    for (;;) {
        while (held < 30 && position < total) {
            acc = (acc << 1) | ((coded[position >> 3] >> (7 - (position & 7))) & 1);
            ++held;
            ++position;
        }
        bool matched = false;
        // The shortest code has 5 bits. No code is the beginning of another, so the first match is
        // the right one and the order of lengths cannot change the result.
        for (int bits = 5; bits <= held && !matched; ++bits) {
            uint32_t top = acc >> (held - bits);
            for (int i = 0; i < t.counts[bits]; ++i) {
                if (t.codes[bits][i] != top)
                    continue;
                if (n >= room)
                    return false;
                out[n++] = t.symbols[bits][i];
                held -= bits;
                // Drops the bits of the matched code and leaves the rest right-aligned for the
                // next symbol.
                acc &= held ? (1u << held) - 1 : 0;
                matched = true;
                break;
            }
        }
        if (matched)
            continue;
        // With the input used up and no code matching, the remaining bits must be padding: at most
        // 7 of them, all ones. A whole byte of padding is refused.
        if (position >= total) {
            if (held > 7 || !AllOnes(acc, held))
                return false;
            *outLength = n;
            return true;
        }
        if (held >= 30)
            return false;
    }
}

bool VHpackHuffmanDecode(const uint8_t *coded, uint32_t length, uint8_t *out, uint32_t room, uint32_t *outLength) {
    const HuffmanTables &t = Huffman();
    uint64_t acc = 0; // left-aligned: the next bit is bit 63
    int held = 0;
    uint32_t i = 0;
    uint32_t n = 0;
    for (;;) {
        // Refills by whole bytes until more than 56 bits are held or the input ends. While input
        // remains, even a 30-bit code is therefore held completely when the lookup runs.
        while (held <= 56 && i < length) {
            acc |= static_cast<uint64_t>(coded[i++]) << (56 - held);
            held += 8;
        }
        if (held == 0)
            break;
        uint16_t entry = t.byteEntry[acc >> 56];
        int bits = entry & 15;
        uint32_t symbol = entry >> 4;
        if (bits == 0) {
            // The byte table has no code of up to 8 bits here, so the top 30 bits are compared
            // with the limits from length 9 on. Left-aligned canonical codes grow with their
            // length, so the first limit above the window gives the length. The distance from that
            // length's first code then selects the symbol.
            uint32_t window = static_cast<uint32_t>(acc >> 34);
            for (int L = 9; L <= 30; ++L) {
                if (window < t.limit[L]) {
                    bits = L;
                    uint32_t code = window >> (30 - L);
                    symbol = kVHpackHuffmanSorted[t.offset[L] + (code - kVHpackHuffmanFirstCode[L])];
                    break;
                }
            }
        }
        // Near the end the bits below those held are zeros, and a lookup can match a code that
        // runs into them. A match longer than |held| is therefore not a symbol, and the held bits
        // are judged as padding instead. |held| is at least 1 here, which keeps the shift by 64 -
        // held defined.
        if (bits == 0 || bits > held) {
            // No whole code in what is held: the end-of-string code, or the padding at the end.
            if (i < length || held > 7 || !AllOnes(acc >> (64 - held), held))
                return false;
            break;
        }
        if (n >= room)
            return false;
        out[n++] = static_cast<uint8_t>(symbol);
        acc <<= bits;
        held -= bits;
    }
    *outLength = n;
    return true;
}

// String literals.

// HasLineBreakOrNul tells whether |text| holds a NUL, LF or CR byte.
static bool HasLineBreakOrNul(const char *text, uint32_t length) {
    for (uint32_t i = 0; i < length; ++i) {
        char c = text[i];
        if (c == 0 || c == '\n' || c == '\r')
            return true;
    }
    return false;
}

// Reads the length with a 7-bit prefix, whose top bit marks Huffman coding, then the bytes. |out|
// and |consumed| are untouched on failure, and |out| may be null to check and skip a string.
bool VHpackReadString(const uint8_t *bytes, uint32_t available, VStringA *out, uint32_t *consumed) {
    uint32_t length = 0, prefix = 0;
    if (available == 0 || !VHpackReadInt(bytes, available, 7, &length, &prefix))
        return false;
    // The prefix never exceeds |available|, so the subtraction cannot wrap. The length is checked
    // before anything is allocated, so a large claimed length costs no memory.
    if (length > available - prefix || length > kVHpackMaxString)
        return false;
    const uint8_t *data = bytes + prefix;
    bool huffman = (bytes[0] & 0x80) != 0;
    VStringA text;
    if (huffman) {
        // Codes have at least 5 bits, so the text is at most 8/5 of the coded length. Ten coded
        // bytes hold at most 16 symbols and get room for 52.
        uint32_t room = 2 * length + 32;
        char *buffer = text.GetBuffer(static_cast<int>(room));
        uint32_t decoded = 0;
        if (!buffer || !VHpackHuffmanDecode(data, length, reinterpret_cast<uint8_t *>(buffer), room, &decoded)) {
            if (buffer)
                text.ReleaseBuffer(0);
            return false;
        }
        text.ReleaseBuffer(static_cast<int>(decoded));
        if (text.GetLength() != static_cast<int>(decoded))
            return false;
    } else if (length > 0) {
        text.SetString(reinterpret_cast<const char *>(data), static_cast<int>(length));
        if (text.GetLength() != static_cast<int>(length))
            return false;
    }
    // Runs on the decoded text, because these bytes cannot be recognised in Huffman-coded form. It
    // covers names and values alike, including those read by the raw decoder.
    if (HasLineBreakOrNul(text.CStr(), static_cast<uint32_t>(text.GetLength())))
        return false;
    if (out)
        *out = static_cast<VStringA &&>(text);
    *consumed = prefix + length;
    return true;
}

// PutBytes copies |n| bytes at |*position| when they fit.
static bool PutBytes(uint8_t *out, uint32_t capacity, uint32_t *position, const void *bytes, uint32_t n) {
    // Written as a subtraction so that a large |n| cannot overflow a sum. It needs |*position| to
    // be no more than |capacity|; VHpackEncodeField checks this at the start.
    if (n > capacity - *position)
        return false;
    if (n)
        memcpy(out + *position, bytes, n);
    *position += n;
    return true;
}

// PutInt writes an integer at |*position|.
static bool PutInt(uint8_t *out, uint32_t capacity, uint32_t *position, uint8_t pattern, int prefixBits,
                   uint64_t value) {
    uint32_t n = VHpackWriteInt(pattern, prefixBits, value, out + *position, capacity - *position);
    *position += n;
    return n > 0;
}

// Works on a copy of the position and stores it back only when both length and bytes are written,
// so a failure does not move the caller's position.
bool VHpackWriteString(uint8_t *out, uint32_t capacity, uint32_t *position, const VStringA &text, bool huffman) {
    uint32_t at = *position;
    const uint8_t *bytes = reinterpret_cast<const uint8_t *>(text.CStr());
    uint32_t length = static_cast<uint32_t>(text.GetLength());
    if (huffman) {
        VBuffer coded = VHpackHuffmanEncode(bytes, length);
        // An empty result for text that is not empty means the coding failed, and the plain form
        // below is used instead. Otherwise the Huffman form is taken without comparing its size
        // with the plain one.
        if (coded.GetSize() > 0 || length == 0) {
            uint32_t codedLength = static_cast<uint32_t>(coded.GetSize());
            if (!PutInt(out, capacity, &at, 0x80, 7, codedLength) ||
                !PutBytes(out, capacity, &at, coded.Data(), codedLength))
                return false;
            *position = at;
            return true;
        }
    }
    if (!PutInt(out, capacity, &at, 0x00, 7, length) || !PutBytes(out, capacity, &at, bytes, length))
        return false;
    *position = at;
    return true;
}

// Dynamic table.

VHpackTable::VHpackTable()
    : entries(nullptr), slotCount(0), head(0), count(0), size(0), maxSize(4096), limit(4096), updatePending(0) {}

VHpackTable::~VHpackTable() {
    delete[] entries;
}

const VHpackEntry &VHpackTable::At(uint32_t k) const {
    VAssert(k < count);
    // The entries form a ring in which |head| is the next slot to fill, so k = 0 is the newest
    // entry. Adding slotCount first keeps the unsigned subtraction from wrapping: with 8 slots,
    // head 2 and k = 3 the slot is 6.
    return entries[(head + slotCount - 1 - k) % slotCount];
}

void VHpackTable::EvictOldest() {
    // The oldest entry lies |count| slots behind |head|. The table must not be empty, which the
    // callers' loops check; the strings are released at once rather than when the slot is reused.
    VHpackEntry &oldest = entries[(head + slotCount - count) % slotCount];
    size -= oldest.size;
    oldest.name.Release();
    oldest.value.Release();
    oldest.size = 0;
    --count;
}

bool VHpackTable::Grow() {
    uint32_t grown = slotCount ? slotCount * 2 : 8;
    if (grown > 0x3FFFFFFF)
        return false;
    VHpackEntry *fresh = new (std::nothrow) VHpackEntry[grown];
    if (!fresh)
        return false;
    // Moves the entries out oldest first, so the ring starts at slot 0 again and |head| becomes
    // |count|. Copying the slots in place would break a ring that wraps around its end.
    for (uint32_t k = 0; k < count; ++k) {
        VHpackEntry &from = entries[(head + slotCount - count + k) % slotCount];
        fresh[k].name = static_cast<VStringA &&>(from.name);
        fresh[k].value = static_cast<VStringA &&>(from.value);
        fresh[k].size = from.size;
    }
    delete[] entries;
    entries = fresh;
    slotCount = grown;
    head = count;
    return true;
}

// The caller's strings must not be those of an entry of this table, since eviction releases them
// before they are copied. The decoder meets this by passing its own copies of the field.
void VHpackTable::Insert(const VStringA &name, const VStringA &value) {
    uint64_t entrySize = static_cast<uint64_t>(name.GetLength()) + value.GetLength() + kVHpackEntryOverhead;
    // An entry larger than the whole table is no error: it empties the table and is not stored.
    // The peer's table does the same, so both sides keep equal indexes.
    if (entrySize > maxSize) {
        while (count)
            EvictOldest();
        return;
    }
    while (count && size + entrySize > maxSize)
        EvictOldest();
    if (count == slotCount && !Grow())
        return;
    VHpackEntry &slot = entries[head];
    slot.name = name;
    slot.value = value;
    slot.size = static_cast<uint32_t>(entrySize);
    head = (head + 1) % slotCount;
    ++count;
    size += static_cast<uint32_t>(entrySize);
}

void VHpackTable::SetMaxSize(uint32_t newMaxSize) {
    maxSize = newMaxSize;
    while (count && size > maxSize)
        EvictOldest();
}

void VHpackTable::Announce(uint32_t value) {
    uint32_t v = value < kVHpackAnnounceCap ? value : kVHpackAnnounceCap;
    // Keeps the lowest size announced since the last update was written, while maxSize holds the
    // latest. After 1000 and then 3000, with a cap above both, |limit| is 1000 and maxSize 3000.
    // The peer must learn of both, because entries were already evicted at 1000.
    if (!updatePending || v < limit)
        limit = v;
    updatePending = 1;
    SetMaxSize(v);
}

// Decoding.

bool VHttp2CheckField(const VStringA &name, const VStringA &value, uint8_t *regularSeen) {
    int length = name.GetLength();
    if (length == 0)
        return false;
    const unsigned char *n = reinterpret_cast<const unsigned char *>(name.CStr());
    for (int i = 0; i < length; ++i) {
        // Bytes are compared as unsigned, so those from 0x80 up are not taken for control
        // characters. Refusing NUL here also lets the strcmp calls below see the whole name.
        if (n[i] <= 0x20 || (n[i] >= 'A' && n[i] <= 'Z') || n[i] == 0x7F)
            return false;
    }
    if (HasLineBreakOrNul(value.CStr(), static_cast<uint32_t>(value.GetLength())))
        return false;
    // Names starting with a colon must come before all others. |regularSeen| carries this from
    // field to field, so the caller clears it at the start of a block.
    if (n[0] == ':') {
        if (*regularSeen)
            return false;
    } else {
        *regularSeen = 1;
    }
    static const char *const kConnectionSpecific[] = {"connection", "keep-alive", "proxy-connection",
                                                      "transfer-encoding", "upgrade"};
    for (const char *banned : kConnectionSpecific) {
        if (strcmp(name.CStr(), banned) == 0)
            return false;
    }
    if (strcmp(name.CStr(), "te") == 0)
        return value.GetLength() == 8 && VAsciiEqualNoCase(value.CStr(), "trailers", 8);
    return true;
}

// LookUp copies the name (and value) of table index |index|; false when there is no such entry.
static bool LookUp(const VHpackTable *table, uint32_t index, VStringA *name, VStringA *value) {
    // Index 0 names no entry. The static table takes 1 to kVHpackStaticCount, and the next index
    // is the newest dynamic entry, so a dynamic entry's index rises with each insertion.
    if (index == 0)
        return false;
    if (index <= kVHpackStaticCount) {
        const VHpackStaticEntry &e = kVHpackStaticTable[index - 1];
        name->SetString(e.name, e.nameLength);
        if (value)
            value->SetString(e.value, e.valueLength);
        return true;
    }
    uint32_t k = index - kVHpackStaticCount - 1;
    if (k >= table->count)
        return false;
    const VHpackEntry &e = table->At(k);
    *name = e.name;
    if (value)
        *value = e.value;
    return true;
}

// ReadLiteral reads a literal field whose name index has an N-bit prefix.
static bool ReadLiteral(const VHpackTable *table, const uint8_t *p, uint32_t available, int prefixBits,
                        VHpackField *field, uint32_t *consumed) {
    uint32_t index = 0, used = 0, n = 0;
    if (!VHpackReadInt(p, available, prefixBits, &index, &used))
        return false;
    // A name index of 0 means that the name itself follows as a string; otherwise only the name is
    // taken from the table. The value always follows as a string.
    if (index == 0) {
        if (!VHpackReadString(p + used, available - used, &field->name, &n))
            return false;
        used += n;
    } else if (!LookUp(table, index, &field->name, nullptr)) {
        return false;
    }
    if (!VHpackReadString(p + used, available - used, &field->value, &n))
        return false;
    *consumed = used + n;
    return true;
}

// Turns a whole block into |fields|, updating |table| as it goes. |count| is written only on
// success, but after a failure the table keeps the size updates and insertions made up to then.
static bool DecodeBlock(VHpackTable *table, const uint8_t *block, uint32_t length, VHpackField *fields,
                        uint32_t capacity, uint32_t *count, bool checkFields) {
    uint8_t regularSeen = 0;
    uint32_t n = 0;
    uint32_t at = 0;
    while (at < length) {
        const uint8_t *p = block + at;
        uint32_t available = length - at;
        uint32_t used = 0;
        // The top bits select the form: 001 is a size update, 1 an indexed field, 01 a literal to
        // be inserted and 0000 or 0001 a literal that is not. A size update is accepted only
        // before the first field and up to |limit|, and uses no place in |fields|.
        if ((p[0] & 0xE0) == 0x20) {
            uint32_t size = 0;
            if (n > 0 || !VHpackReadInt(p, available, 5, &size, &used) || size > table->limit)
                return false;
            table->SetMaxSize(size);
            at += used;
            continue;
        }
        if (n >= capacity)
            return false;
        VHpackField &field = fields[n];
        field.neverIndexed = 0;
        bool insert = false;
        if (p[0] & 0x80) {
            uint32_t index = 0;
            if (!VHpackReadInt(p, available, 7, &index, &used) || !LookUp(table, index, &field.name, &field.value))
                return false;
        } else if (p[0] & 0x40) {
            insert = true;
            if (!ReadLiteral(table, p, available, 6, &field, &used))
                return false;
        } else {
            field.neverIndexed = (p[0] & 0x10) ? 1 : 0;
            if (!ReadLiteral(table, p, available, 4, &field, &used))
                return false;
        }
        // The check comes before the insertion, so a refused field does not enter the table.
        // |field| holds copies by now, so the insertion may evict the entry that supplied its
        // name.
        if (checkFields && !VHttp2CheckField(field.name, field.value, &regularSeen))
            return false;
        if (insert)
            table->Insert(field.name, field.value);
        ++n;
        at += used;
    }
    *count = n;
    return true;
}

bool VHpackDecodeBlock(VHpackTable *table, const uint8_t *block, uint32_t length, VHpackField *fields,
                       uint32_t capacity, uint32_t *count) {
    return DecodeBlock(table, block, length, fields, capacity, count, true);
}

// Skips the field-name and ordering rules, while sizes, indexes and the bytes barred from strings
// are checked as in VHpackDecodeBlock.
bool VHpackDecodeBlockRaw(VHpackTable *table, const uint8_t *block, uint32_t length, VHpackField *fields,
                          uint32_t capacity, uint32_t *count) {
    return DecodeBlock(table, block, length, fields, capacity, count, false);
}

// Encoding.

bool VHpackWriteSizeUpdate(VHpackTable *table, uint8_t *out, uint32_t capacity, uint32_t *position) {
    if (!table->updatePending)
        return true;
    uint32_t at = *position;
    // When the size dipped and rose again, the lowest value goes first, making the decoder evict
    // what Announce evicted here. The final size follows in either case.
    if (table->limit < table->maxSize && !PutInt(out, capacity, &at, 0x20, 5, table->limit))
        return false;
    if (!PutInt(out, capacity, &at, 0x20, 5, table->maxSize))
        return false;
    *position = at;
    table->updatePending = 0;
    table->limit = table->maxSize;
    return true;
}

// Equal tells whether |s| holds exactly the |length| bytes of |bytes|.
static bool Equal(const VStringA &s, const char *bytes, int32_t length) {
    // The lengths are compared first, so memcmp does not read past the end of the string.
    return s.GetLength() == length && memcmp(s.CStr(), bytes, static_cast<size_t>(length)) == 0;
}

static bool EncodeField(VHpackTable *table, const VStringA &name, const VStringA &value, bool mayIndex,
                        bool huffman, uint8_t *out, uint32_t capacity, uint32_t *position) {
    uint32_t at = *position;
    // Must come before the field, since a decoder accepts size updates only at the start of a
    // block. Announce therefore belongs between blocks, not between two fields of one.
    if (!VHpackWriteSizeUpdate(table, out, capacity, &at))
        return false;
    uint32_t nameIndex = 0;
    for (int i = 0; i < kVHpackStaticCount; ++i) {
        const VHpackStaticEntry &e = kVHpackStaticTable[i];
        if (!Equal(name, e.name, e.nameLength))
            continue;
        // Static entries without a value serve only as names, so a field with an empty value is
        // not matched here. The loop goes on after a name match because several entries can share
        // a name; the first one is remembered.
        if (e.valueLength > 0 && Equal(value, e.value, e.valueLength)) {
            if (!PutInt(out, capacity, &at, 0x80, 7, static_cast<uint64_t>(i) + 1))
                return false;
            *position = at;
            return true;
        }
        if (nameIndex == 0)
            nameIndex = static_cast<uint32_t>(i) + 1;
    }
    uint32_t dynamicName = 0;
    // Runs from the newest entry, so the first name match has the lowest dynamic index. An exact
    // match is sent as an index even when |mayIndex| is false, as nothing is inserted for it.
    for (uint32_t k = 0; k < table->count; ++k) {
        const VHpackEntry &e = table->At(k);
        if (!name.Equals(e.name))
            continue;
        if (value.Equals(e.value)) {
            if (!PutInt(out, capacity, &at, 0x80, 7, static_cast<uint64_t>(kVHpackStaticCount) + 1 + k))
                return false;
            *position = at;
            return true;
        }
        if (dynamicName == 0)
            dynamicName = kVHpackStaticCount + 1 + k;
    }
    if (dynamicName)
        nameIndex = dynamicName;
    bool ok = mayIndex ? PutInt(out, capacity, &at, 0x40, 6, nameIndex) : PutInt(out, capacity, &at, 0x00, 4, nameIndex);
    if (ok && nameIndex == 0)
        ok = VHpackWriteString(out, capacity, &at, name, huffman);
    if (!ok || !VHpackWriteString(out, capacity, &at, value, huffman))
        return false;
    *position = at;
    // Inserts only once the whole field is written. Inserting earlier would leave an entry the
    // decoder never receives if the output ran out, and later indexes would differ.
    if (mayIndex)
        table->Insert(name, value);
    return true;
}

bool VHpackEncodeField(VHpackTable *table, const VStringA &name, const VStringA &value, bool mayIndex, bool huffman,
                       uint8_t *out, uint32_t capacity, uint32_t *position) {
    if (*position > capacity)
        return false;
    // A size update written here is taken back when the field itself does not fit.
    uint8_t pending = table->updatePending;
    // Only these two fields need saving: writing the update leaves maxSize alone, and the
    // insertion is the last step of a successful call. After a false return the same field can be
    // tried again with more room.
    uint32_t limit = table->limit;
    if (EncodeField(table, name, value, mayIndex, huffman, out, capacity, position))
        return true;
    table->updatePending = pending;
    table->limit = limit;
    return false;
}
