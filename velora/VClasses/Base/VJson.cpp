// The JSON reader: one pass over the text with an explicit stack instead of recursion.
//
// One growable scratch area per parse holds, from the bottom up, a frame for every array and object still
// open, the elements or members each has finished so far, and the unescaped bytes of the string being read.
// When a container closes, its entries are copied once into a block of exactly the right size and popped, and
// the container itself becomes the next entry of its parent. Keeping the open containers in that area rather
// than in native stack frames means 1024 levels need a few hundred bytes of native stack, so texts may be
// parsed on small coroutine stacks.
//
// Every string, key and block of a parsed tree is carved from one arena of 64 KiB chunks (larger blocks get a
// chunk of their own), so a tree costs a few hundred allocations rather than one per string and container,
// and freeing it releases the chunks without visiting a node. The root's block is preceded by the pointer to
// the newest chunk, from which the chunks are chained; that is how VJsonFree finds them. Trees built by hand
// (VJsonSetString) still own VMalloc blocks and are freed node by node, iteratively.
//
// A long string inside a container (a document's text in a request) is read straight into a string block of
// its own, sized by the distance to its closing quote, rather than unescaped into the scratch area and copied
// into the arena: one pass writes its bytes where they stay, and a reader of the tree takes the block by
// reference (VJsonFieldString) instead of copying it once more. The tree holds one reference of each such
// block in a list beside its chunk chain and drops them when its root is freed.
#include "velora/VClasses/Base/VJson.h"

#include "velora/VClasses/Base/VAllocator.h"
#include "velora/VClasses/Base/VAscii.h"
#include "velora/VClasses/Base/VAssert.h"
#include "velora/VClasses/Base/VJsonInternal.h"
#include "velora/VClasses/Base/VStringA.h"
#include "velora/VClasses/Base/VUtf8.h"

#include <double-conversion/double-conversion.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cmath>
#include <cstring>
#include <limits>

namespace {

// kScratchInitialBytes is the first capacity of the scratch area.
constexpr uint64_t kScratchInitialBytes = 256;

// kNoFrame marks the absence of an open container.
constexpr uint64_t kNoFrame = ~0ull;

// kFreeStackLocal is how many open containers VJsonFree tracks before it needs a heap block for its stack.
constexpr int kFreeStackLocal = 32;

const char kEmptyText[1] = {0};

// Frame is an open array or object on the scratch area; its entries follow it directly.
struct Frame {
    uint64_t parent; // offset of the enclosing frame, or kNoFrame
    char *key;       // an object's key while its value is being read (owned)
    uint64_t keyLength;
    uint64_t isObject;
};

static_assert(sizeof(Frame) % 8 == 0 && sizeof(VJsonValue) % 8 == 0 && sizeof(VJsonMember) % 8 == 0,
              "scratch entries keep 8-byte alignment");

inline void SetNull(VJsonValue *value) {
    value->payload.pointer = nullptr;
    value->count = 0;
    value->kind = kJsonNull;
    value->storage = kJsonStorageOwn;
}

// kEscapeRoom is the most bytes one escape appends (a \u escape of a character up to U+FFFF gives three, a
// surrogate pair four).
constexpr uint64_t kEscapeRoom = 4;

// FreeTree releases everything a hand-made value owns (defined below, beside VJsonFree).
void FreeTree(VJsonValue *root);

// kArenaChunkBytes is the size of an ordinary arena chunk; a request above kArenaOwnChunkBytes gets a chunk
// of its own, so a long string does not waste the rest of a chunk.
constexpr uint64_t kArenaChunkBytes = 64 * 1024;
constexpr uint64_t kArenaOwnChunkBytes = kArenaChunkBytes / 4;

// ArenaChunk heads each chunk; the chunks of a tree are chained from the newest.
struct ArenaChunk {
    ArenaChunk *next;
    uint64_t size;
};

static_assert(sizeof(ArenaChunk) % 16 == 0, "chunk data keeps 16-byte alignment");

void ReleaseChunks(ArenaChunk *chunk) {
    while (chunk) {
        ArenaChunk *next = chunk->next;
        VFree(chunk);
        chunk = next;
    }
}

// Arena hands out the memory of one tree: a bump pointer in the newest ordinary chunk.
struct Arena {
    ArenaChunk *head = nullptr;
    uint8_t *cursor = nullptr;
    uint8_t *limit = nullptr;

    ~Arena() { ReleaseChunks(head); }

    // Alloc returns |n| bytes aligned to |align| (a power of two up to 16), or null when memory runs out.
    void *Alloc(uint64_t n, uint64_t align) {
        uint8_t *at =
            reinterpret_cast<uint8_t *>((reinterpret_cast<uintptr_t>(cursor) + align - 1) & ~(align - 1));
        if (cursor && at <= limit && static_cast<uint64_t>(limit - at) >= n) {
            cursor = at + n;
            return at;
        }
        return AllocChunk(n);
    }

    void *AllocChunk(uint64_t n) {
        const bool own = n > kArenaOwnChunkBytes;
        const uint64_t size = own ? n : kArenaChunkBytes;
        if (size > kVMaxAllocationSize - sizeof(ArenaChunk))
            return nullptr;
        ArenaChunk *chunk = static_cast<ArenaChunk *>(VMalloc(sizeof(ArenaChunk) + size));
        if (!chunk)
            return nullptr;
        chunk->size = size;
        uint8_t *data = reinterpret_cast<uint8_t *>(chunk + 1);
        if (own && head) {
            // A block of its own goes behind the newest chunk, whose free room stays in use.
            chunk->next = head->next;
            head->next = chunk;
            return data;
        }
        chunk->next = head;
        head = chunk;
        cursor = data + n;
        limit = data + size;
        return data;
    }

    // Detach hands the chunks over to the finished tree.
    ArenaChunk *Detach() {
        ArenaChunk *chunks = head;
        head = nullptr;
        cursor = limit = nullptr;
        return chunks;
    }
};

// kBlockStringBytes is the length from which a string inside a container gets a string block of its own
// (kJsonStorageTreeBlock) instead of arena bytes: where an arena copy would take a chunk of its own anyway.
constexpr uint64_t kBlockStringBytes = kArenaOwnChunkBytes;

// BlockString is one entry of a tree's list of string blocks: the text, which carries one reference of the
// tree. The entries themselves lie in the arena.
struct BlockString {
    char *text;
    BlockString *next;
};

// DropBlockStrings releases the tree's reference of every block in the list.
void DropBlockStrings(BlockString *entry) {
    for (; entry; entry = entry->next) {
        VStringA owner;
        owner.Attach(entry->text);
    }
}

// RootPrefix precedes the root's block, 16 bytes: the tree's newest chunk, from which the chunks are
// chained, and the list of its string blocks.
struct RootPrefix {
    ArenaChunk *chunks;
    BlockString *blockStrings;
};

constexpr uint64_t kRootPrefixBytes = 16;
static_assert(sizeof(RootPrefix) == kRootPrefixBytes, "the prefix keeps the root's block 16-byte aligned");

RootPrefix *RootPrefixOf(const VJsonValue *root) {
    return reinterpret_cast<RootPrefix *>(static_cast<uint8_t *>(root->payload.pointer) - kRootPrefixBytes);
}

} // namespace

// EscapeTables turn escape letters and hexadecimal digits into values with one load each: simple[letter] is
// the byte a one-letter escape stands for (0: none), hex[c] a digit's value or kNotHex for any other byte.
constexpr int32_t kNotHex = -1;

struct EscapeTables {
    uint8_t simple[256];
    int32_t hex[256];
};

constexpr EscapeTables MakeEscapeTables() {
    EscapeTables t{};
    t.simple[static_cast<uint8_t>('"')] = '"';
    t.simple[static_cast<uint8_t>('\\')] = '\\';
    t.simple[static_cast<uint8_t>('/')] = '/';
    t.simple[static_cast<uint8_t>('b')] = '\b';
    t.simple[static_cast<uint8_t>('f')] = '\f';
    t.simple[static_cast<uint8_t>('n')] = '\n';
    t.simple[static_cast<uint8_t>('r')] = '\r';
    t.simple[static_cast<uint8_t>('t')] = '\t';
    for (int c = 0; c < 256; ++c)
        t.hex[c] = c >= '0' && c <= '9'   ? c - '0'
                   : c >= 'a' && c <= 'f' ? c - 'a' + 10
                   : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                          : kNotHex;
    return t;
}

constexpr EscapeTables kEscapeTables = MakeEscapeTables();

// VJsonReadHex4 reads exactly four hexadecimal digits of either case at |p| into |*out|; false (out
// untouched) when any of them is missing. It stops at the first non-digit, so a NUL ends it safely.
static bool VJsonReadHex4(const char *p, uint32_t *out) {
    if (!p[0] || !p[1] || !p[2]) // a NUL ends the text: no digit may be read past it
        return false;
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        int digit = kEscapeTables.hex[static_cast<uint8_t>(p[i])];
        if (digit < 0)
            return false;
        value = value * 16 + static_cast<uint32_t>(digit);
    }
    *out = value;
    return true;
}

// kExactPowers are the powers of ten a double holds exactly.
constexpr double kExactPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                   1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr int64_t kMaxExactPower = 22;
// kShortExponentLimit caps the written exponent that is kept; any larger one leaves the short road anyway.
constexpr int64_t kShortExponentLimit = 100000;
// kMaxShortDigits is how many digits the 64-bit digit value takes without overflowing.
constexpr int kMaxShortDigits = 19;

// ShortDecimal is a number's digits as one integer and the power of ten it is scaled by. When the integer
// fits a double's 53-bit significand and the power is one a double holds exactly, one multiplication or
// division gives the correctly rounded value (both operands are exact and IEEE arithmetic rounds once), the
// same double the full conversion would give.
struct ShortDecimal {
    uint64_t digits = 0;
    int count = 0; // digits gathered, leading zeros of the integer part excluded (there are none in JSON)
    int64_t exponent = 0;

    void AddDigit(char c) {
        if (count < kMaxShortDigits)
            digits = digits * 10 + static_cast<uint64_t>(c - '0');
        ++count;
    }

    bool Exact(double *out) const {
        if (count > kMaxShortDigits || digits > (1ull << 53) || exponent < -kMaxExactPower ||
            exponent > kMaxExactPower)
            return false;
        const double significand = static_cast<double>(digits);
        *out = exponent >= 0 ? significand * kExactPowers[exponent] : significand / kExactPowers[-exponent];
        return true;
    }
};

// kKeySlots is the size of the table of shared keys; keys up to kInternedKeyMax bytes are shared.
constexpr uint32_t kKeySlots = 128;
constexpr uint64_t kInternedKeyMax = 32;

struct KeySlot {
    char *text;
    uint32_t length;
};

// VJsonReader is the parser's state for one call of VJsonParse; it lives on the caller's stack.
struct VJsonReader {
    const char *begin = nullptr; // the text's first byte (scanning reports offsets from it)
    const char *cursor = nullptr;
    const char *end = nullptr; // the text's terminating NUL
    uint8_t *scratch = nullptr;
    uint64_t capacity = 0;
    uint64_t used = 0;
    bool outOfMemory = false;
    int32_t depth = 0;
    uint64_t top = kNoFrame; // offset of the innermost open container
    Arena arena;             // the tree's texts, keys and blocks; released here unless handed to the root
    BlockString *blockStrings = nullptr; // the tree's string blocks; dropped here unless handed to the root
    KeySlot keys[kKeySlots] = {};
    // Whether the string copies take sixteen bytes a step (SSE2, unless the testing mask turned it off).
    bool vector = VCpuHasFeature(kVCpuSse2);

    ~VJsonReader() {
        DropBlockStrings(blockStrings); // the entries lie in the arena, which is released after this
        VFree(scratch);
    }

    // AllocTree returns |n| bytes of the tree aligned to |align|; the root's block (|root|) gets the prefix
    // that will point to the arena's chunks. Null when memory runs out.
    void *AllocTree(uint64_t n, uint64_t align, bool root) {
        if (!root)
            return arena.Alloc(n, align);
        if (n > kVMaxAllocationSize)
            return nullptr;
        uint8_t *block = static_cast<uint8_t *>(arena.Alloc(kRootPrefixBytes + n, 16));
        return block ? block + kRootPrefixBytes : nullptr;
    }

    // Reserve makes room for |n| bytes at the top of the scratch area and returns their offset, or -1
    // (setting the out-of-memory flag) when the area cannot grow.
    int64_t Reserve(uint64_t n) {
        if (!outOfMemory && capacity - used >= n) {
            int64_t at = static_cast<int64_t>(used);
            used += n;
            return at;
        }
        return ReserveGrow(n);
    }
    int64_t ReserveGrow(uint64_t n);
    void SkipSpace();
    int ParseValue(VJsonValue *value);
    int ParseString(VJsonValue *value);
    int ParseBlockString(VJsonValue *value, const char *close);
    int ReadString(const char **bytes, uint64_t *length);
    int ReadEscape(char *out, uint64_t *written);
    bool CopyToStop();
    int ParseNumber(VJsonValue *value);
    int ParseTrue(VJsonValue *value);
    int ParseFalse(VJsonValue *value);
    int ParseNull(VJsonValue *value);
    int ParseLiteral(const char *word, size_t length, VJsonType kind, VJsonValue *value);
    int OpenContainer(bool isObject);
    int ReadKey();
    char *InternKey(const char *bytes, uint64_t length);
    int CloseContainer(VJsonValue *value);
    void Unwind();
    int Parse(VJsonValue *value);
    int ScanString(bool isKey, VJsonScanFn onString, void *user);
    int ScanKey(VJsonScanFn onString, void *user);
    int Scan(VJsonScanFn onString, void *user);

    Frame *FrameAt(uint64_t offset) { return reinterpret_cast<Frame *>(scratch + offset); }
};

// ReserveGrow is the slow path of Reserve: it grows the area by half of itself (starting at 256 bytes) until
// the request fits, or takes exactly what is needed when a step would overflow.
int64_t VJsonReader::ReserveGrow(uint64_t n) {
    if (outOfMemory)
        return -1;
    if (n > std::numeric_limits<uint64_t>::max() - used || used + n > static_cast<uint64_t>(INT64_MAX)) {
        outOfMemory = true;
        return -1;
    }
    uint64_t need = used + n;
    if (need > capacity) {
        uint64_t grown = capacity ? capacity : kScratchInitialBytes;
        while (grown < need) {
            if (grown / 2 > std::numeric_limits<uint64_t>::max() - grown) {
                grown = need;
                break;
            }
            grown += grown / 2;
        }
        uint8_t *moved = static_cast<uint8_t *>(VRealloc(scratch, grown));
        if (!moved) {
            outOfMemory = true;
            return -1;
        }
        scratch = moved;
        capacity = grown;
    }
    int64_t at = static_cast<int64_t>(used);
    used = need;
    return at;
}

void VJsonReader::SkipSpace() {
    // Space, tab, line feed and carriage return, tested with one bit mask over the bytes up to 0x20.
    constexpr uint64_t kSpaceMask = (1ull << ' ') | (1ull << '\t') | (1ull << '\n') | (1ull << '\r');
    while (static_cast<uint8_t>(*cursor) <= ' ' && ((kSpaceMask >> static_cast<uint8_t>(*cursor)) & 1))
        ++cursor;
}

// CopyToStop appends the plain bytes from the cursor to the next stop byte to the scratch area and leaves
// room for the escape that may follow (kEscapeRoom); false when the area cannot grow. With SSE2 it copies
// sixteen bytes per step, storing each whole block before it knows where the run ends.
bool VJsonReader::CopyToStop() {
#if defined(__SSE2__)
    constexpr uint64_t kBlock = 16;
    constexpr uint64_t kRoom = kBlock + kEscapeRoom;
    const bool blocks = vector; // a local, which the stores to the scratch area cannot change
    while (blocks && end - cursor >= static_cast<ptrdiff_t>(kBlock)) {
        if (capacity - used < kRoom) {
            if (Reserve(kRoom) < 0)
                return false;
            used -= kRoom;
        }
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(cursor));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(scratch + used), bytes);
        const unsigned mask = VJsonStringStopMask(bytes);
        const uint64_t plain = mask != 0 ? static_cast<uint64_t>(__builtin_ctz(mask)) : kBlock;
        used += plain;
        cursor += plain;
        if (mask != 0)
            return true;
    }
#endif
    const char *run = cursor;
    cursor = VJsonFindStringStop(cursor, end);
    const uint64_t runLength = static_cast<uint64_t>(cursor - run);
    const int64_t at = Reserve(runLength + kEscapeRoom);
    if (at < 0)
        return false;
    memcpy(scratch + at, run, runLength);
    used = static_cast<uint64_t>(at) + runLength;
    return true;
}

int VJsonReader::ReadString(const char **bytes, uint64_t *length) {
    const uint64_t mark = used;
    ++cursor; // the opening quote
    int error = kJsonOk;
    for (;;) {
        if (used == mark) {
            const char *run = cursor;
            cursor = VJsonFindStringStop(cursor, end);
            if (*cursor == '"') {
                // No escape so far: the text itself holds the string's bytes.
                *bytes = run;
                *length = static_cast<uint64_t>(cursor - run);
                ++cursor;
                return kJsonOk;
            }
            cursor = run;
        }
        if (!CopyToStop()) {
            error = kJsonErrorMemory;
            break;
        }
        char stop = *cursor;
        if (stop == '"') {
            *bytes = reinterpret_cast<const char *>(scratch + mark);
            *length = used - mark;
            used = mark; // the bytes stay in place until the next reservation
            ++cursor;
            return kJsonOk;
        }
        if (cursor == end) {
            error = kJsonErrorUnterminated;
            break;
        }
        if (stop != '\\') {
            error = kJsonErrorControl;
            break;
        }
        uint64_t written = 0;
        error = ReadEscape(reinterpret_cast<char *>(scratch + used), &written);
        if (error != kJsonOk)
            break;
        used += written;
    }
    if (error == kJsonErrorMemory || outOfMemory)
        error = kJsonErrorMemory;
    used = mark;
    return error;
}

// ReadEscape reads the escape at the cursor (its backslash) into |out|, at most kEscapeRoom bytes, and steps
// over it; |*written| receives the byte count. The result is an error code.
int VJsonReader::ReadEscape(char *out, uint64_t *written) {
    const char letter = cursor[1];
    cursor += 2;
    const uint8_t simple = kEscapeTables.simple[static_cast<uint8_t>(letter)];
    if (simple != 0) {
        *out = static_cast<char>(simple);
        *written = 1;
        return kJsonOk;
    }
    if (letter != 'u')
        return kJsonErrorBadEscape;
    uint32_t unit;
    if (!VJsonReadHex4(cursor, &unit))
        return kJsonErrorBadHex;
    cursor += 4;
    uint32_t codePoint = unit;
    if (VUtf16IsLowSurrogate(unit))
        return kJsonErrorSurrogate;
    if (VUtf16IsHighSurrogate(unit)) {
        if (cursor[0] != '\\' || cursor[1] != 'u')
            return kJsonErrorSurrogate;
        uint32_t low;
        if (!VJsonReadHex4(cursor + 2, &low))
            return kJsonErrorBadHex;
        if (!VUtf16IsLowSurrogate(low))
            return kJsonErrorSurrogate;
        cursor += 6;
        codePoint = VUtf16CombineSurrogates(unit, low);
    }
    // Only \u0000 encodes to nothing: it gives one NUL byte.
    const int bytes = VUtf8Encode(codePoint, out);
    if (bytes == 0)
        *out = 0;
    *written = bytes == 0 ? 1 : static_cast<uint64_t>(bytes);
    return kJsonOk;
}

// FindStringEnd returns the closing quote of the string whose bytes start at |start|: the first quote after
// it not escaped by an odd run of backslashes, or null when the text ends first. Only quotes are sought (a
// whole-text search), so control bytes and escape letters are left to the reading.
static const char *FindStringEnd(const char *start, const char *end) {
    for (const char *p = start;;) {
        const char *quote = static_cast<const char *>(memchr(p, '"', static_cast<size_t>(end - p)));
        if (!quote)
            return nullptr;
        const char *slashes = quote;
        while (slashes > start && slashes[-1] == '\\')
            --slashes;
        if ((quote - slashes) % 2 == 0)
            return quote;
        p = quote + 1;
    }
}

// ParseBlockString reads the string at the cursor, whose closing quote is |close|, into a string block of its
// own with room for the escaped length (the unescaped bytes are never more), in one pass: plain runs are
// copied sixteen bytes a step while they are sought, escapes decoded where they stand.
int VJsonReader::ParseBlockString(VJsonValue *value, const char *close) {
    const uint64_t room = static_cast<uint64_t>(close - cursor - 1);
    VStringA block;
    char *const out = block.GetBuffer(static_cast<int>(room));
    if (!out)
        return kJsonErrorMemory;
    char *at = out;
#if defined(__SSE2__)
    const bool blocks = vector; // a local, which the stores through |at| cannot change
#endif
    ++cursor; // the opening quote
    while (cursor < close) {
#if defined(__SSE2__)
        // |at| never runs ahead of the cursor, so a whole block stored at |at| stays inside the room.
        if (blocks && close - cursor >= 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(cursor));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(at), bytes);
            const unsigned mask = VJsonStringStopMask(bytes);
            const int plain = mask != 0 ? __builtin_ctz(mask) : 16;
            at += plain;
            cursor += plain;
            if (mask == 0)
                continue;
        }
#endif
        const char *stop = VJsonFindStringStop(cursor, close);
        memcpy(at, cursor, static_cast<size_t>(stop - cursor));
        at += stop - cursor;
        cursor = stop;
        if (cursor == close)
            break;
        if (*cursor != '\\')
            return kJsonErrorControl; // the only other stop before |close|
        uint64_t written = 0;
        const int error = ReadEscape(at, &written);
        if (error != kJsonOk)
            return error;
        at += written;
    }
    ++cursor; // the closing quote
    block.ReleaseBuffer(static_cast<int>(at - out));
    BlockString *entry = static_cast<BlockString *>(arena.Alloc(sizeof(BlockString), 8));
    if (!entry)
        return kJsonErrorMemory;
    value->payload.text = block.Detach();
    value->count = static_cast<uint32_t>(at - out);
    value->kind = kJsonString;
    value->storage = kJsonStorageTreeBlock;
    *entry = {value->payload.text, blockStrings};
    blockStrings = entry;
    return kJsonOk;
}

int VJsonReader::ParseString(VJsonValue *value) {
    const char *run = cursor + 1;
    const char *stop = VJsonFindStringStop(run, end);
    if (top != kNoFrame) {
        // A long string inside a container goes straight into a block of its own (see the top of the file).
        const char *close = *stop == '"' ? stop : FindStringEnd(run, end);
        const uint64_t room = close ? static_cast<uint64_t>(close - run) : 0;
        if (room >= kBlockStringBytes && room < static_cast<uint64_t>(kVStringAMaxLength))
            return ParseBlockString(value, close);
    }
    const char *bytes = run;
    uint64_t length = static_cast<uint64_t>(stop - run);
    if (*stop == '"') {
        cursor = stop + 1; // no escape: the text itself holds the string's bytes
    } else {
        int error = ReadString(&bytes, &length);
        if (error != kJsonOk)
            return error;
    }
    if (length >= kVJsonMaxStringBytes)
        return kJsonErrorMemory;
    char *copy = static_cast<char *>(AllocTree(length + 1, 1, top == kNoFrame));
    if (!copy)
        return kJsonErrorMemory;
    memcpy(copy, bytes, length);
    copy[length] = 0;
    value->payload.text = copy;
    value->count = static_cast<uint32_t>(length);
    value->kind = kJsonString;
    return kJsonOk;
}

int VJsonReader::ParseNumber(VJsonValue *value) {
    // The digits are gathered while the syntax is checked: a number of at most 19 digits whose exponent
    // stays small takes the exact short road below.
    const char *p = cursor;
    const bool negative = *p == '-';
    if (negative)
        ++p;
    ShortDecimal decimal;
    if (*p == '0') {
        ++p;
    } else if (*p >= '1' && *p <= '9') {
        while (VAsciiIsDigit(*p))
            decimal.AddDigit(*p++);
    } else {
        return kJsonErrorSyntax;
    }
    if (*p == '.') {
        ++p;
        if (!VAsciiIsDigit(*p))
            return kJsonErrorSyntax;
        while (VAsciiIsDigit(*p)) {
            decimal.AddDigit(*p++);
            --decimal.exponent;
        }
    }
    if (*p == 'e' || *p == 'E') {
        ++p;
        const bool negativeExponent = *p == '-';
        if (*p == '+' || *p == '-')
            ++p;
        if (!VAsciiIsDigit(*p))
            return kJsonErrorSyntax;
        int64_t written = 0;
        while (VAsciiIsDigit(*p)) {
            if (written < kShortExponentLimit)
                written = written * 10 + (*p - '0');
            ++p;
        }
        decimal.exponent += negativeExponent ? -written : written;
    }
    double exact;
    if (decimal.Exact(&exact)) {
        value->payload.number = negative ? -exact : exact;
        value->count = 0;
        value->kind = kJsonNumber;
        cursor = p;
        return kJsonOk;
    }
    // The text is already known to be a strict JSON number, so the converter gets exactly its bytes; anything
    // it cannot convert is an error rather than a silent zero.
    const double_conversion::StringToDoubleConverter converter(
        double_conversion::StringToDoubleConverter::NO_FLAGS, 0.0, std::numeric_limits<double>::quiet_NaN(),
        nullptr, nullptr);
    int length = static_cast<int>(p - cursor);
    if (p - cursor > INT32_MAX)
        return kJsonErrorSyntax;
    int processed = 0;
    double number = converter.StringToDouble(cursor, length, &processed);
    if (processed != length || std::isnan(number))
        return kJsonErrorSyntax;
    if (std::isinf(number))
        return kJsonErrorInfinite;
    value->payload.number = number;
    value->count = 0;
    value->kind = kJsonNumber;
    cursor = p;
    return kJsonOk;
}

int VJsonReader::ParseLiteral(const char *word, size_t length, VJsonType kind, VJsonValue *value) {
    if (static_cast<size_t>(end - cursor) < length || memcmp(cursor, word, length) != 0)
        return kJsonErrorSyntax;
    cursor += length;
    value->kind = kind;
    return kJsonOk;
}

int VJsonReader::ParseTrue(VJsonValue *value) {
    return ParseLiteral("true", 4, kJsonTrue, value);
}

int VJsonReader::ParseFalse(VJsonValue *value) {
    return ParseLiteral("false", 5, kJsonFalse, value);
}

int VJsonReader::ParseNull(VJsonValue *value) {
    return ParseLiteral("null", 4, kJsonNull, value);
}

int VJsonReader::OpenContainer(bool isObject) {
    if (depth >= kVJsonMaxDepth)
        return kJsonErrorSyntax;
    int64_t at = Reserve(sizeof(Frame));
    if (at < 0)
        return kJsonErrorMemory;
    Frame *frame = FrameAt(static_cast<uint64_t>(at));
    frame->parent = top;
    frame->key = nullptr;
    frame->keyLength = 0;
    frame->isObject = isObject;
    top = static_cast<uint64_t>(at);
    ++depth;
    ++cursor;
    return kJsonOk;
}

// InternKey returns the tree's copy of a key: records repeat the same few keys, so a short key already copied
// is shared (a small table indexed by a hash of the bytes; a collision only costs a fresh copy).
char *VJsonReader::InternKey(const char *bytes, uint64_t length) {
    KeySlot *slot = nullptr;
    if (length <= kInternedKeyMax) {
        uint32_t hash = 2166136261u;
        for (uint64_t i = 0; i < length; ++i)
            hash = (hash ^ static_cast<uint8_t>(bytes[i])) * 16777619u;
        slot = &keys[hash % kKeySlots];
        if (slot->text && slot->length == length && memcmp(slot->text, bytes, length) == 0)
            return slot->text;
    }
    char *key = static_cast<char *>(AllocTree(length + 1, 1, false));
    if (!key)
        return nullptr;
    memcpy(key, bytes, length);
    key[length] = 0;
    if (slot)
        *slot = {key, static_cast<uint32_t>(length)};
    return key;
}

int VJsonReader::ReadKey() {
    if (*cursor != '"')
        return kJsonErrorKeyQuote;
    const char *bytes;
    uint64_t length;
    int error = ReadString(&bytes, &length);
    if (error != kJsonOk)
        return error;
    char *key = InternKey(bytes, length);
    if (!key)
        return kJsonErrorMemory;
    Frame *frame = FrameAt(top);
    frame->key = key;
    frame->keyLength = length;
    SkipSpace();
    if (*cursor != ':')
        return kJsonErrorColon;
    ++cursor;
    return kJsonOk;
}

int VJsonReader::CloseContainer(VJsonValue *value) {
    uint64_t frameAt = top;
    Frame *frame = FrameAt(frameAt);
    bool isObject = frame->isObject != 0;
    uint64_t entrySize = isObject ? sizeof(VJsonMember) : sizeof(VJsonValue);
    uint64_t entriesAt = frameAt + sizeof(Frame);
    uint64_t bytes = used - entriesAt;
    uint64_t count = bytes / entrySize;
    if (count > kVJsonMaxEntries)
        return kJsonErrorSyntax;
    void *block = nullptr;
    if (count > 0) {
        block = AllocTree(bytes, 8, frame->parent == kNoFrame);
        if (!block)
            return kJsonErrorMemory;
        memcpy(block, scratch + entriesAt, bytes);
    }
    top = frame->parent;
    used = frameAt;
    --depth;
    ++cursor;
    value->payload.pointer = block;
    value->count = static_cast<uint32_t>(count);
    value->kind = isObject ? kJsonObject : kJsonArray;
    return kJsonOk;
}

// Unwind forgets every open container after an error; what they held lies in the arena, which the reader
// releases.
void VJsonReader::Unwind() {
    top = kNoFrame;
    used = 0;
    depth = 0;
}

int VJsonReader::ParseValue(VJsonValue *value) {
    switch (*cursor) {
    case 0:
        return kJsonErrorNoValue;
    case '"':
        return ParseString(value);
    case 't':
        return ParseTrue(value);
    case 'f':
        return ParseFalse(value);
    case 'n':
        return ParseNull(value);
    default:
        return ParseNumber(value);
    }
}

// InTreeStorage is the storage of |value| once it becomes an entry of a container: a string block keeps its
// mark, anything else lies in the arena.
static VJsonStorage InTreeStorage(const VJsonValue &value) {
    return value.storage == kJsonStorageTreeBlock ? kJsonStorageTreeBlock : kJsonStorageTree;
}

// Parse reads one value with every container it opens; the explicit frames replace recursion. On success the
// cursor is just past the value; on failure everything built is released and |*value| stays Null.
int VJsonReader::Parse(VJsonValue *value) {
    VJsonValue current;
    SetNull(&current);
    int error = kJsonOk;
    for (;;) {
        // A value is required at the cursor (after whitespace).
        SkipSpace();
        char c = *cursor;
        if (c == '[' || c == '{') {
            bool isObject = c == '{';
            error = OpenContainer(isObject);
            if (error != kJsonOk)
                break;
            SkipSpace();
            if (*cursor == (isObject ? '}' : ']')) {
                error = CloseContainer(&current);
            } else if (isObject) {
                error = ReadKey();
                if (error != kJsonOk)
                    break;
                continue;
            } else {
                continue;
            }
        } else {
            error = ParseValue(&current);
        }
        if (error != kJsonOk)
            break;

        // A value is finished: hand it to the open containers, closing those that end here.
        bool needValue = false;
        while (!needValue) {
            if (top == kNoFrame) {
                *value = current;
                return kJsonOk;
            }
            bool isObject = FrameAt(top)->isObject != 0;
            int64_t at = Reserve(isObject ? sizeof(VJsonMember) : sizeof(VJsonValue));
            if (at < 0) {
                error = kJsonErrorMemory;
                break;
            }
            if (isObject) {
                Frame *frame = FrameAt(top);
                VJsonMember *member = reinterpret_cast<VJsonMember *>(scratch + at);
                member->key = frame->key;
                member->keyLength = frame->keyLength;
                member->value = current;
                member->value.storage = InTreeStorage(current);
                frame->key = nullptr;
            } else {
                current.storage = InTreeStorage(current);
                memcpy(scratch + at, &current, sizeof current);
            }
            SetNull(&current);
            SkipSpace();
            if (*cursor == ',') {
                ++cursor;
                if (isObject) {
                    SkipSpace();
                    error = ReadKey();
                    if (error != kJsonOk)
                        break;
                }
                needValue = true;
            } else if (*cursor == (isObject ? '}' : ']')) {
                error = CloseContainer(&current);
                if (error != kJsonOk)
                    break;
            } else {
                error = isObject ? kJsonErrorObjectSeparator : kJsonErrorArraySeparator;
                break;
            }
        }
        if (error != kJsonOk)
            break;
    }
    SetNull(&current);
    Unwind();
    return error;
}

// ScanString steps over the string at the cursor, checking it as ReadString does without keeping its bytes,
// and hands it to |onString|.
int VJsonReader::ScanString(bool isKey, VJsonScanFn onString, void *user) {
    const char *from = cursor;
    bool hasEscape = false;
    ++cursor; // the opening quote
    for (;;) {
        cursor = VJsonFindStringStop(cursor, end);
        if (*cursor == '"')
            break;
        if (cursor == end)
            return kJsonErrorUnterminated;
        if (*cursor != '\\')
            return kJsonErrorControl;
        hasEscape = true;
        if (kEscapeTables.simple[static_cast<uint8_t>(cursor[1])] != 0) {
            cursor += 2; // a one-letter escape: nothing to decode
            continue;
        }
        char decoded[kEscapeRoom];
        uint64_t written = 0;
        const int error = ReadEscape(decoded, &written);
        if (error != kJsonOk)
            return error;
    }
    ++cursor;
    if (onString) {
        const VJsonScanString string{from - begin, cursor - begin, isKey, hasEscape};
        onString(&string, user);
    }
    return kJsonOk;
}

// ScanKey steps over a member's key and its colon, as ReadKey reads them.
int VJsonReader::ScanKey(VJsonScanFn onString, void *user) {
    if (*cursor != '"')
        return kJsonErrorKeyQuote;
    const int error = ScanString(true, onString, user);
    if (error != kJsonOk)
        return error;
    SkipSpace();
    if (*cursor != ':')
        return kJsonErrorColon;
    ++cursor;
    return kJsonOk;
}

// Scan walks one value as Parse reads it, keeping only whether each open container is an object (a bit per
// level, so the full depth costs 128 bytes of stack). Numbers and the three words go through the parser's own
// readers into a value that is dropped.
int VJsonReader::Scan(VJsonScanFn onString, void *user) {
    uint64_t objects[kVJsonMaxDepth / 64] = {};
    const auto isObjectAt = [&objects](int level) {
        return ((objects[level / 64] >> (level % 64)) & 1u) != 0;
    };
    for (;;) {
        // A value is required at the cursor (after whitespace).
        SkipSpace();
        const char c = *cursor;
        int error = kJsonOk;
        if (c == '[' || c == '{') {
            const bool isObject = c == '{';
            if (depth >= kVJsonMaxDepth)
                return kJsonErrorSyntax;
            const uint64_t bit = uint64_t(1) << (depth % 64);
            objects[depth / 64] = isObject ? objects[depth / 64] | bit : objects[depth / 64] & ~bit;
            ++depth;
            ++cursor;
            SkipSpace();
            if (*cursor != (isObject ? '}' : ']')) {
                if (isObject && (error = ScanKey(onString, user)) != kJsonOk)
                    return error;
                continue;
            }
            ++cursor;
            --depth;
        } else if (c == '"') {
            error = ScanString(false, onString, user);
        } else {
            VJsonValue dropped;
            SetNull(&dropped);
            error = ParseValue(&dropped);
        }
        if (error != kJsonOk)
            return error;

        // A value is finished: close the containers that end here, or step to the next entry.
        for (;;) {
            if (depth == 0)
                return kJsonOk;
            const bool isObject = isObjectAt(depth - 1);
            SkipSpace();
            if (*cursor == ',') {
                ++cursor;
                if (isObject) {
                    SkipSpace();
                    if ((error = ScanKey(onString, user)) != kJsonOk)
                        return error;
                }
                break;
            }
            if (*cursor != (isObject ? '}' : ']'))
                return isObject ? kJsonErrorObjectSeparator : kJsonErrorArraySeparator;
            ++cursor;
            --depth;
        }
    }
}

int VJsonScan(const char *text, int64_t length, VJsonScanFn onString, void *user) {
    // The reader stops at the NUL after the text wherever it looks one byte ahead.
    if (!text || length < 0 || text[length] != 0)
        return kJsonErrorSyntax;
    VJsonReader reader;
    reader.begin = text;
    reader.cursor = text;
    reader.end = text + length;
    const int error = reader.Scan(onString, user);
    if (error != kJsonOk)
        return error;
    reader.SkipSpace();
    return reader.cursor == reader.end ? kJsonOk : kJsonErrorTrailing;
}

int VJsonParse(VJsonValue *value, const char *text) {
    if (!value)
        return kJsonErrorSyntax;
    SetNull(value);
    if (!text)
        return kJsonErrorSyntax;
    VJsonReader reader;
    reader.cursor = text;
    reader.end = text + strlen(text);
    int error = reader.Parse(value);
    if (error != kJsonOk)
        return error;
    if (value->payload.pointer &&
        (value->kind == kJsonString || value->kind == kJsonArray || value->kind == kJsonObject)) {
        // The root's block was carved last, behind room for the chain of chunks it now takes over.
        value->storage = kJsonStorageRoot;
        *RootPrefixOf(value) = {reader.arena.Detach(), reader.blockStrings};
        reader.blockStrings = nullptr;
    }
    reader.SkipSpace();
    if (reader.cursor != reader.end) {
        VJsonFree(value);
        return kJsonErrorTrailing;
    }
    return kJsonOk;
}

namespace {

struct FreeFrame {
    void *block;
    uint64_t count;
    uint64_t index;
    bool isObject;
};

// FreeTree releases everything |root| owns, walking nested containers with an explicit stack so that deep
// trees need no deep native stack. When the stack cannot grow, the rest of that subtree is freed recursively.
void FreeTree(VJsonValue *root) {
    FreeFrame local[kFreeStackLocal];
    FreeFrame *stack = local;
    int capacity = kFreeStackLocal;
    int size = 0;
    auto visit = [&](VJsonValue *value) {
        if (value->kind == kJsonString) {
            VFree(value->payload.text);
        } else if ((value->kind == kJsonArray || value->kind == kJsonObject) && value->payload.pointer) {
            if (size == capacity) {
                int grown = capacity * 2;
                FreeFrame *bigger =
                    static_cast<FreeFrame *>(VMalloc(sizeof(FreeFrame) * static_cast<size_t>(grown)));
                if (!bigger) {
                    // Out of memory while freeing: fall back to recursion for this subtree only.
                    VJsonValue copy = *value;
                    SetNull(value);
                    for (uint64_t i = 0; i < copy.count; ++i) {
                        if (copy.kind == kJsonObject) {
                            VFree(copy.payload.members[i].key);
                            FreeTree(&copy.payload.members[i].value);
                        } else {
                            FreeTree(&copy.payload.elements[i]);
                        }
                    }
                    VFree(copy.payload.pointer);
                    return;
                }
                memcpy(bigger, stack, sizeof(FreeFrame) * static_cast<size_t>(size));
                if (stack != local)
                    VFree(stack);
                stack = bigger;
                capacity = grown;
            }
            stack[size++] = {value->payload.pointer, value->count, 0, value->kind == kJsonObject};
        }
        SetNull(value);
    };
    visit(root);
    while (size > 0) {
        FreeFrame &frame = stack[size - 1];
        if (frame.index == frame.count) {
            VFree(frame.block);
            --size;
            continue;
        }
        uint64_t index = frame.index++;
        if (frame.isObject) {
            VJsonMember *member = static_cast<VJsonMember *>(frame.block) + index;
            VFree(member->key);
            member->key = nullptr;
            visit(&member->value);
        } else {
            visit(static_cast<VJsonValue *>(frame.block) + index);
        }
    }
    if (stack != local)
        VFree(stack);
}

} // namespace

void VJsonFree(VJsonValue *value) {
    if (!value)
        return;
    if (value->storage == kJsonStorageTree || value->storage == kJsonStorageTreeBlock) {
        value->payload.pointer = nullptr;
        value->count = 0;
        value->kind = kJsonNull;
        return;
    }
    if (value->storage == kJsonStorageRoot) {
        const RootPrefix prefix = *RootPrefixOf(value);
        DropBlockStrings(prefix.blockStrings); // before the chunks that hold the list
        ReleaseChunks(prefix.chunks);
        SetNull(value);
        return;
    }
    FreeTree(value);
}

void VJsonSetString(VJsonValue *value, const char *bytes, uint64_t length) {
    if (!value)
        return;
    VAssert(value->storage != kJsonStorageTree && value->storage != kJsonStorageTreeBlock);
    if (!bytes && length != 0)
        return;
    VJsonFree(value);
    if (length >= kVJsonMaxStringBytes)
        return;
    char *copy = static_cast<char *>(VMalloc(length + 1));
    if (!copy)
        return;
    if (length > 0)
        memcpy(copy, bytes, length);
    copy[length] = 0;
    value->payload.text = copy;
    value->count = static_cast<uint32_t>(length);
    value->kind = kJsonString;
}

// kHexFractionScratch bounds the copy made to re-read a hexadecimal number with a fraction (see below);
// longer texts keep the integer part's value, as before.
constexpr int kHexFractionScratch = 256;

static bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
}

// EndsHexIntegerPart reports whether the |processed| bytes at |text| are a hexadecimal integer ("0x1A", with
// optional leading spaces and sign) that stopped in front of a '.' followed by a hex digit.
static bool EndsHexIntegerPart(const char *text, int available, int processed) {
    if (processed + 1 >= available || text[processed] != '.' || !IsHexDigit(text[processed + 1]))
        return false;
    int i = 0;
    while (i < processed && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    if (i < processed && (text[i] == '+' || text[i] == '-'))
        ++i;
    return i + 2 < processed && text[i] == '0' && (text[i + 1] | 0x20) == 'x';
}

double VJsonParseDouble(const char *text, int length, const char **end) {
    if (end)
        *end = text;
    if (!text || length <= 0)
        return 0.0;
    const char *nul = static_cast<const char *>(memchr(text, 0, static_cast<size_t>(length)));
    int available = nul ? static_cast<int>(nul - text) : length;
    using Converter = double_conversion::StringToDoubleConverter;
    const Converter converter(Converter::ALLOW_LEADING_SPACES | Converter::ALLOW_TRAILING_JUNK |
                                  Converter::ALLOW_HEX | Converter::ALLOW_HEX_FLOATS |
                                  Converter::ALLOW_CASE_INSENSITIVITY,
                              0.0, 0.0, "infinity", "nan");
    int processed = 0;
    double number = converter.StringToDouble(text, available, &processed);
    if (processed == 0)
        return 0.0;
    // double-conversion reads a hexadecimal fraction only together with a binary exponent ("0x1.8p0"), while
    // the C library's conversion also takes "0x1.8". Such a number is re-read from a copy with "p0" appended.
    if (EndsHexIntegerPart(text, available, processed)) {
        int digitsEnd = processed + 1;
        while (digitsEnd < available && IsHexDigit(text[digitsEnd]))
            ++digitsEnd;
        if (digitsEnd + 2 < kHexFractionScratch) {
            char scratch[kHexFractionScratch];
            memcpy(scratch, text, static_cast<size_t>(digitsEnd));
            scratch[digitsEnd] = 'p';
            scratch[digitsEnd + 1] = '0';
            int reread = 0;
            double withFraction = converter.StringToDouble(scratch, digitsEnd + 2, &reread);
            if (reread == digitsEnd + 2) {
                number = withFraction;
                processed = digitsEnd;
            }
        }
    }
    if (end)
        *end = text + processed;
    return number;
}

VJsonType VJsonGetType(const VJsonValue *value) {
    return value ? value->kind : kJsonNull;
}

const VJsonValue *VJsonObjectGet(const VJsonValue *object, const char *name) {
    if (!object || object->kind != kJsonObject || object->count == 0 || !name)
        return nullptr;
    size_t length = strlen(name);
    for (uint64_t i = 0; i < object->count; ++i) {
        const VJsonMember &member = object->payload.members[i];
        if (member.keyLength == length && memcmp(member.key, name, length) == 0)
            return &member.value;
    }
    return nullptr;
}

uint64_t VJsonArraySize(const VJsonValue *array) {
    return array && array->kind == kJsonArray ? array->count : 0;
}

const VJsonValue *VJsonArrayAt(const VJsonValue *array, uint64_t index) {
    if (!array || array->kind != kJsonArray || index >= array->count)
        return nullptr;
    return &array->payload.elements[index];
}

uint64_t VJsonObjectSize(const VJsonValue *object) {
    return object && object->kind == kJsonObject ? object->count : 0;
}

static const VJsonMember *MemberAt(const VJsonValue *object, uint64_t index) {
    if (!object || object->kind != kJsonObject || index >= object->count)
        return nullptr;
    return &object->payload.members[index];
}

const char *VJsonObjectKeyAt(const VJsonValue *object, uint64_t index) {
    const VJsonMember *member = MemberAt(object, index);
    return member ? member->key : nullptr;
}

uint64_t VJsonObjectKeyLengthAt(const VJsonValue *object, uint64_t index) {
    const VJsonMember *member = MemberAt(object, index);
    return member ? member->keyLength : 0;
}

const VJsonValue *VJsonObjectValueAt(const VJsonValue *object, uint64_t index) {
    const VJsonMember *member = MemberAt(object, index);
    return member ? &member->value : nullptr;
}

double VJsonGetNumber(const VJsonValue *value) {
    if (!value || (value->kind != kJsonNumber && value->kind != kJsonNumberAlt))
        return 0.0;
    return value->payload.number;
}

const char *VJsonGetString(const VJsonValue *value) {
    if (!value || value->kind != kJsonString || !value->payload.text)
        return kEmptyText;
    return value->payload.text;
}

uint64_t VJsonStringLength(const VJsonValue *value) {
    return value && value->kind == kJsonString ? value->count : 0;
}
