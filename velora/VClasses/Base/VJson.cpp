// The JSON reader: one pass over the text with an explicit stack instead of recursion.
//
// One growable scratch area per parse holds, from the bottom up, a frame for every array and object still
// open, the elements or members each has finished so far, and the unescaped bytes of the string being read.
// When a container closes, its entries are copied once into a block of exactly the right size and popped, and
// the container itself becomes the next entry of its parent. Keeping the open containers in that area rather
// than in native stack frames means 1024 levels need a few hundred bytes of native stack, so texts may be
// parsed on small coroutine stacks. Freeing a tree is iterative for the same reason.
#include "velora/VClasses/Base/VJson.h"

#include "velora/VClasses/Base/VAscii.h"
#include "velora/VClasses/Base/VAllocator.h"
#include "velora/VClasses/Base/VHexDigit.h"
#include "velora/VClasses/Base/VUtf8.h"

#include <double-conversion/double-conversion.h>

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

constexpr uint64_t kHighBits = 0x8080808080808080ull;
constexpr uint64_t kLowBits = 0x0101010101010101ull;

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
}

// HasStringStop tells whether any of the eight bytes ends a plain string run: '"', '\\' or a byte below 0x20.
inline bool HasStringStop(uint64_t word) {
    uint64_t quote = word ^ (kLowBits * '"');
    uint64_t backslash = word ^ (kLowBits * '\\');
    uint64_t found = ((quote - kLowBits) & ~quote) | ((backslash - kLowBits) & ~backslash) |
                     ((word - kLowBits * 0x20) & ~word);
    return (found & kHighBits) != 0;
}

inline bool IsStringStop(uint8_t byte) {
    return byte == '"' || byte == '\\' || byte < 0x20;
}

// FreeTree releases everything a value owns (defined below, beside VJsonFree).
void FreeTree(VJsonValue *root);

} // namespace

// VJsonReadHex4 reads exactly four hexadecimal digits of either case at |p| into |*out|; false (out
// untouched) when any of them is missing. It stops at the first non-digit, so a NUL ends it safely.
static bool VJsonReadHex4(const char *p, uint32_t *out) {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        int digit = VHexDigitValue(p[i]);
        if (digit < 0)
            return false;
        value = (value << 4) | static_cast<uint32_t>(digit);
    }
    *out = value;
    return true;
}

// VJsonReader is the parser's state for one call of VJsonParse; it lives on the caller's stack.
struct VJsonReader {
    const char *cursor = nullptr;
    const char *end = nullptr; // the text's terminating NUL
    uint8_t *scratch = nullptr;
    uint64_t capacity = 0;
    uint64_t used = 0;
    bool outOfMemory = false;
    int32_t depth = 0;
    uint64_t top = kNoFrame; // offset of the innermost open container

    ~VJsonReader() { VFree(scratch); }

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
    int ReadString(const char **bytes, uint64_t *length);
    int ParseNumber(VJsonValue *value);
    int ParseTrue(VJsonValue *value);
    int ParseFalse(VJsonValue *value);
    int ParseNull(VJsonValue *value);
    int ParseLiteral(const char *word, size_t length, VJsonType kind, VJsonValue *value);
    bool AppendUtf8(uint32_t codePoint);
    int OpenContainer(bool isObject);
    int ReadKey();
    int CloseContainer(VJsonValue *value);
    void Unwind();
    int Parse(VJsonValue *value);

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

bool VJsonReader::AppendUtf8(uint32_t codePoint) {
    char encoded[4];
    int n = VUtf8Encode(codePoint, encoded);
    if (n == 0) // only \u0000 encodes to nothing here: it appends one NUL byte
        n = 1;
    int64_t at = Reserve(static_cast<uint64_t>(n));
    if (at < 0)
        return false;
    memcpy(scratch + at, encoded, static_cast<size_t>(n));
    return true;
}

int VJsonReader::ReadString(const char **bytes, uint64_t *length) {
    const uint64_t mark = used;
    ++cursor; // the opening quote
    int error = kJsonOk;
    for (;;) {
        const char *run = cursor;
        while (end - cursor >= 8) {
            uint64_t word;
            memcpy(&word, cursor, sizeof word);
            if (HasStringStop(word))
                break;
            cursor += 8;
        }
        while (!IsStringStop(static_cast<uint8_t>(*cursor)))
            ++cursor;
        uint64_t runLength = static_cast<uint64_t>(cursor - run);
        if (*cursor == '"' && used == mark) {
            // No escape so far: the text itself holds the string's bytes.
            *bytes = run;
            *length = runLength;
            ++cursor;
            return kJsonOk;
        }
        if (runLength > 0) {
            int64_t at = Reserve(runLength);
            if (at < 0) {
                error = kJsonErrorMemory;
                break;
            }
            memcpy(scratch + at, run, runLength);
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
        char letter = cursor[1];
        cursor += 2;
        char simple = 0;
        switch (letter) {
        case '"':
        case '\\':
        case '/':
            simple = letter;
            break;
        case 'b':
            simple = '\b';
            break;
        case 'f':
            simple = '\f';
            break;
        case 'n':
            simple = '\n';
            break;
        case 'r':
            simple = '\r';
            break;
        case 't':
            simple = '\t';
            break;
        case 'u':
            break;
        default:
            error = kJsonErrorBadEscape;
            break;
        }
        if (error != kJsonOk)
            break;
        if (simple != 0) {
            int64_t at = Reserve(1);
            if (at < 0) {
                error = kJsonErrorMemory;
                break;
            }
            scratch[at] = static_cast<uint8_t>(simple);
            continue;
        }
        uint32_t unit;
        if (!VJsonReadHex4(cursor, &unit)) {
            error = kJsonErrorBadHex;
            break;
        }
        cursor += 4;
        uint32_t codePoint = unit;
        if (unit >= 0xDC00 && unit <= 0xDFFF) {
            error = kJsonErrorSurrogate;
            break;
        }
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (cursor[0] != '\\' || cursor[1] != 'u') {
                error = kJsonErrorSurrogate;
                break;
            }
            uint32_t low;
            if (!VJsonReadHex4(cursor + 2, &low)) {
                error = kJsonErrorBadHex;
                break;
            }
            if (low < 0xDC00 || low > 0xDFFF) {
                error = kJsonErrorSurrogate;
                break;
            }
            cursor += 6;
            codePoint = 0x10000 + (((unit - 0xD800) << 10) | (low - 0xDC00));
        }
        if (!AppendUtf8(codePoint)) {
            error = kJsonErrorMemory;
            break;
        }
    }
    if (error == kJsonErrorMemory || outOfMemory)
        error = kJsonErrorMemory;
    used = mark;
    return error;
}

int VJsonReader::ParseString(VJsonValue *value) {
    const char *bytes;
    uint64_t length;
    int error = ReadString(&bytes, &length);
    if (error != kJsonOk)
        return error;
    VJsonSetString(value, bytes, length);
    return value->kind == kJsonString ? kJsonOk : kJsonErrorMemory;
}

int VJsonReader::ParseNumber(VJsonValue *value) {
    const char *p = cursor;
    if (*p == '-')
        ++p;
    if (*p == '0') {
        ++p;
    } else if (*p >= '1' && *p <= '9') {
        while (VAsciiIsDigit(*p))
            ++p;
    } else {
        return kJsonErrorSyntax;
    }
    if (*p == '.') {
        ++p;
        if (!VAsciiIsDigit(*p))
            return kJsonErrorSyntax;
        while (VAsciiIsDigit(*p))
            ++p;
    }
    if (*p == 'e' || *p == 'E') {
        ++p;
        if (*p == '+' || *p == '-')
            ++p;
        if (!VAsciiIsDigit(*p))
            return kJsonErrorSyntax;
        while (VAsciiIsDigit(*p))
            ++p;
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

int VJsonReader::ReadKey() {
    if (*cursor != '"')
        return kJsonErrorKeyQuote;
    const char *bytes;
    uint64_t length;
    int error = ReadString(&bytes, &length);
    if (error != kJsonOk)
        return error;
    char *key = static_cast<char *>(VMalloc(length + 1));
    if (!key)
        return kJsonErrorMemory;
    memcpy(key, bytes, length);
    key[length] = 0;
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
    void *block = nullptr;
    if (count > 0) {
        block = VMalloc(bytes);
        if (!block)
            return kJsonErrorMemory;
        memcpy(block, scratch + entriesAt, bytes);
    }
    top = frame->parent;
    used = frameAt;
    --depth;
    ++cursor;
    value->payload.pointer = block;
    value->count = count;
    value->kind = isObject ? kJsonObject : kJsonArray;
    return kJsonOk;
}

// Unwind releases every open container's finished entries and pending key after an error.
void VJsonReader::Unwind() {
    uint64_t limit = used;
    while (top != kNoFrame) {
        Frame *frame = FrameAt(top);
        uint64_t entriesAt = top + sizeof(Frame);
        if (frame->isObject) {
            for (uint64_t at = entriesAt; at + sizeof(VJsonMember) <= limit; at += sizeof(VJsonMember)) {
                VJsonMember *member = reinterpret_cast<VJsonMember *>(scratch + at);
                VFree(member->key);
                VJsonFree(&member->value);
            }
        } else {
            for (uint64_t at = entriesAt; at + sizeof(VJsonValue) <= limit; at += sizeof(VJsonValue))
                VJsonFree(reinterpret_cast<VJsonValue *>(scratch + at));
        }
        VFree(frame->key);
        limit = top;
        top = frame->parent;
    }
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
                frame->key = nullptr;
            } else {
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
    VJsonFree(&current);
    Unwind();
    return error;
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
    FreeTree(value);
}

void VJsonSetString(VJsonValue *value, const char *bytes, uint64_t length) {
    if (!value)
        return;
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
    value->count = length;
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
