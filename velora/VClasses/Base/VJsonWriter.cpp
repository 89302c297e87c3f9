// The JSON writer: the one escaper, integer text, member getters with defaults, the tree walker that wipes
// and re-writes parsed values, and the builder with its nesting checks and failure flag.
//
// Parsed trees may be 1024 levels deep and are walked on small coroutine stacks, so the walker keeps its
// open containers on an explicit stack, as the reader and VJsonFree do.
#include "velora/VClasses/Base/VJsonWriter.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "velora/VClasses/Base/VAllocator.h"
#include "velora/VClasses/Base/VAssert.h"
#include "velora/VClasses/Base/VJson.h"
#include "velora/VClasses/Base/VJsonInternal.h"

namespace {

const char kLowerHex[] = "0123456789abcdef";
const char kUpperHex[] = "0123456789ABCDEF";

// kWalkStackLocal is how many open containers the tree walker tracks before it needs a heap block.
constexpr int kWalkStackLocal = 32;

// kExactIntegerLimit is 2^53: every whole double below it in magnitude is written as an integer.
constexpr double kExactIntegerLimit = 9007199254740992.0;

// ShortEscape returns the letter of the two-byte escape of |c|, or 0 when it has none.
inline char ShortEscape(unsigned char c) {
    switch (c) {
    case '\t':
        return 't';
    case '\n':
        return 'n';
    case '\r':
        return 'r';
    case '"':
        return '"';
    case '\\':
        return '\\';
    default:
        return 0;
    }
}

// EscapedLength returns how many bytes |c| takes inside a string literal.
inline int EscapedLength(unsigned char c) {
    if (ShortEscape(c))
        return 2;
    return c < 0x20 ? 6 : 1;
}

// AppendEscapedBytes is the one escaper: it appends the |length| bytes at |text| escaped, refusing (with
// |*out| unchanged) when more than |maxAdded| bytes would be added or memory runs out. Plain runs are found
// sixteen bytes at a time and copied whole; the first pass sizes the result so the string grows once.
bool AppendEscapedBytes(VStringA *out, const char *text, int64_t length, const char *hexDigits,
                        int64_t maxAdded) {
    const char *const end = text + length;
    int64_t total = length;
    for (const char *p = VJsonFindStringStop(text, end); p < end; p = VJsonFindStringStop(p + 1, end)) {
        total += EscapedLength(static_cast<unsigned char>(*p)) - 1;
        if (total > maxAdded)
            return false;
    }
    if (total > maxAdded)
        return false;
    const int before = out->GetLength();
    if (total == length)
        return out->Append(text, static_cast<int>(length));
    // Grow by half again when the block must grow, so that a builder appending many escaped texts does not
    // copy its whole text each time.
    const int64_t needed = before + total;
    if (needed > out->GetData()->capacity) {
        int64_t grown = before + before / 2;
        if (grown < needed || grown > kVStringAMaxLength)
            grown = needed;
        if (!out->Reserve(static_cast<int>(grown)))
            return false;
    }
    char *buffer = out->GetBufferSetLength(static_cast<int>(needed));
    if (!buffer)
        return false;
    char *w = buffer + before;
    for (const char *p = text; p < end;) {
        const char *stop = VJsonFindStringStop(p, end);
        memcpy(w, p, static_cast<size_t>(stop - p));
        w += stop - p;
        if (stop == end)
            break;
        const unsigned char c = static_cast<unsigned char>(*stop);
        if (char letter = ShortEscape(c)) {
            *w++ = '\\';
            *w++ = letter;
        } else {
            memcpy(w, "\\u00", 4);
            w[4] = hexDigits[c >> 4];
            w[5] = hexDigits[c & 15];
            w += 6;
        }
        p = stop + 1;
    }
    return true;
}

bool IsNumberKind(int kind) {
    return kind == kJsonNumber || kind == kJsonNumberAlt;
}

bool IsContainer(const VJsonValue *value) {
    return value->kind == kJsonArray || value->kind == kJsonObject;
}

// LendBlock makes |*lent| stand for the tree's reference of the string block of |value|
// (kJsonStorageTreeBlock) for a moment; the caller gives it back with Detach, so the count is as before.
void LendBlock(const VJsonValue *value, VStringA *lent) {
    lent->Attach(value->payload.text);
}

// ShareBlock returns a further reference of the string block of |value| (kJsonStorageTreeBlock).
VStringA ShareBlock(const VJsonValue *value) {
    VStringA lent;
    LendBlock(value, &lent);
    VStringA shared = lent;
    lent.Detach();
    return shared;
}

// BlockHeldElsewhere tells whether a string outside the tree holds the string block of |value| too.
bool BlockHeldElsewhere(const VJsonValue *value) {
    VStringA lent;
    LendBlock(value, &lent);
    const bool shared = lent.IsShared();
    lent.Detach();
    return shared;
}

// TreeWalk visits a parsed tree in document order without recursion. For each container it calls
// visitor.Open(container) and, after its entries, visitor.Close(container); for each object member
// visitor.Key(member) before the member's value; every other value goes to visitor.Scalar(value). It returns
// false when its stack could not grow (the walk then stops early).
template <typename Visitor> bool WalkTree(VJsonValue *root, Visitor &visitor) {
    struct Frame {
        VJsonValue *container;
        uint64_t next;
    };
    Frame local[kWalkStackLocal];
    Frame *stack = local;
    int capacity = kWalkStackLocal;
    int size = 0;
    bool complete = true;
    auto enter = [&](VJsonValue *value) {
        if (!IsContainer(value)) {
            visitor.Scalar(value);
            return true;
        }
        if (size == capacity) {
            int grown = capacity * 2;
            Frame *bigger = static_cast<Frame *>(VMalloc(sizeof(Frame) * static_cast<uint64_t>(grown)));
            if (!bigger)
                return false;
            memcpy(bigger, stack, sizeof(Frame) * static_cast<uint64_t>(size));
            if (stack != local)
                VFree(stack);
            stack = bigger;
            capacity = grown;
        }
        visitor.Open(value);
        stack[size++] = Frame{value, 0};
        return true;
    };
    if (!enter(root))
        return false;
    while (size > 0) {
        Frame &top = stack[size - 1];
        VJsonValue *container = top.container;
        if (top.next >= container->count || !container->payload.pointer) {
            visitor.Close(container);
            --size;
            continue;
        }
        uint64_t index = top.next++;
        VJsonValue *child;
        if (container->kind == kJsonObject) {
            VJsonMember *member = &container->payload.members[index];
            visitor.Key(member);
            child = &member->value;
        } else {
            child = &container->payload.elements[index];
        }
        if (!enter(child)) {
            complete = false;
            break;
        }
    }
    if (stack != local)
        VFree(stack);
    return complete;
}

// Wiper zeroes the bytes of every string and key it is shown; a string block that a string outside the tree
// holds too is that string's text now and stays as it is.
struct Wiper {
    void Open(VJsonValue *) {}
    void Close(VJsonValue *) {}
    void Key(VJsonMember *member) {
        if (member->key)
            memset(member->key, 0, member->keyLength);
    }
    void Scalar(VJsonValue *value) {
        if (value->kind != kJsonString || !value->payload.text)
            return;
        if (value->storage == kJsonStorageTreeBlock && BlockHeldElsewhere(value))
            return;
        memset(value->payload.text, 0, value->count);
    }
};

// kDecimalRoom holds the longest decimal integer: a minus sign and twenty digits.
constexpr int kDecimalRoom = 24;

// HexDigits returns the digits of the writer's \u00XX escapes.
const char *HexDigits(const VJsonWriter *writer) {
    return writer->hexCase == kVJsonHexUpper ? kUpperHex : kLowerHex;
}

// Put appends |length| bytes and marks the writer failed when the append was dropped.
void Put(VJsonWriter *writer, const char *bytes, int length) {
    if (!writer->text.Append(bytes, length))
        writer->failed = true;
}

void Put(VJsonWriter *writer, const char *text) {
    Put(writer, text, static_cast<int>(strlen(text)));
}

// Tracked tells whether the innermost open container is one the nesting stack records.
bool Tracked(const VJsonWriter *writer) {
    return writer->depth > 0 && writer->depth <= kVJsonWriterTrackedDepth;
}

bool InObject(const VJsonWriter *writer) {
    return Tracked(writer) && ((writer->objects >> (writer->depth - 1)) & 1u) != 0;
}

bool InArray(const VJsonWriter *writer) {
    return Tracked(writer) && ((writer->objects >> (writer->depth - 1)) & 1u) == 0;
}

// KeyUnanswered tells whether the last key of the innermost object still waits for its value. A caller that
// writes a value straight into the text after a key sets needsComma, which answers the key as well.
bool KeyUnanswered(const VJsonWriter *writer) {
    return writer->valueDue && !writer->needsComma;
}

// BeginValue writes the separating comma when one is due and marks the next value as needing one. Inside an
// object a value needs its key first.
void BeginValue(VJsonWriter *writer) {
    VAssert(!InObject(writer) || KeyUnanswered(writer));
    writer->valueDue = 0;
    if (writer->needsComma)
        Put(writer, ",", 1);
    writer->needsComma = 1;
}

// BeginKey writes the comma before a key; an array has no keys, and a key follows a key only once its value
// has been written.
void BeginKey(VJsonWriter *writer) {
    VAssert(!InArray(writer));
    VAssert(!KeyUnanswered(writer));
    if (writer->needsComma)
        Put(writer, ",", 1);
}

// EndKey ends a key with its colon; the value follows without a comma.
void EndKey(VJsonWriter *writer) {
    Put(writer, "\":", 2);
    writer->needsComma = 0;
    writer->valueDue = 1;
}

// PutDecimal appends |magnitude| in decimal, after a minus sign when |negative| (the formatting functions
// cost more than the digits themselves in a summary of twenty numbers).
void PutDecimal(VJsonWriter *writer, uint64_t magnitude, bool negative) {
    char digits[kDecimalRoom];
    char *const end = digits + sizeof digits;
    char *p = end;
    do {
        *--p = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (negative)
        *--p = '-';
    Put(writer, p, static_cast<int>(end - p));
}

void AppendQuoted(VJsonWriter *writer, const char *bytes, int64_t length) {
    Put(writer, "\"", 1);
    if (!AppendEscapedBytes(&writer->text, bytes, length, HexDigits(writer),
                            kVStringAMaxLength - writer->text.GetLength()))
        writer->failed = true;
    Put(writer, "\"", 1);
}

// Open writes a container's opening bracket as a value and pushes it on the nesting stack.
void Open(VJsonWriter *writer, char bracket, bool object) {
    BeginValue(writer);
    Put(writer, &bracket, 1);
    writer->needsComma = 0;
    if (writer->depth < kVJsonWriterTrackedDepth) {
        const uint64_t bit = uint64_t(1) << writer->depth;
        writer->objects = object ? writer->objects | bit : writer->objects & ~bit;
    }
    ++writer->depth;
}

// Close writes the closing bracket of the innermost container, which must be of the same kind.
void Close(VJsonWriter *writer, char bracket, bool object) {
    VAssert(writer->depth > 0);
    VAssert(!Tracked(writer) || InObject(writer) == object);
    VAssert(!KeyUnanswered(writer));
    Put(writer, &bracket, 1);
    if (writer->depth > 0)
        --writer->depth;
    writer->needsComma = 1;
    writer->valueDue = 0;
}

void AppendNumberText(VJsonWriter *writer, double number) {
    char digits[40];
    int length;
    if (std::fabs(number) < kExactIntegerLimit && number == std::trunc(number))
        length = snprintf(digits, sizeof digits, "%lld", static_cast<long long>(number));
    else
        length = snprintf(digits, sizeof digits, "%.17g", number);
    Put(writer, digits, length);
}

// Rewriter writes each value it is shown back as JSON into one builder.
struct Rewriter {
    VJsonWriter *writer;
    void Open(VJsonValue *value) {
        if (value->kind == kJsonObject)
            VJsonWriter::BeginObject(writer);
        else
            VJsonWriter::BeginArray(writer);
    }
    void Close(VJsonValue *value) {
        if (value->kind == kJsonObject)
            VJsonWriter::EndObject(writer);
        else
            VJsonWriter::EndArray(writer);
    }
    void Key(VJsonMember *member) {
        BeginKey(writer);
        Put(writer, "\"", 1);
        if (member->key &&
            !AppendEscapedBytes(&writer->text, member->key, int64_t(member->keyLength), HexDigits(writer),
                                kVStringAMaxLength - writer->text.GetLength()))
            writer->failed = true;
        EndKey(writer);
    }
    void Scalar(VJsonValue *value) {
        switch (value->kind) {
        case kJsonString:
            BeginValue(writer);
            AppendQuoted(writer, VJsonGetString(value), static_cast<int64_t>(VJsonStringLength(value)));
            return;
        case kJsonNumber:
        case kJsonNumberAlt:
            BeginValue(writer);
            AppendNumberText(writer, value->payload.number);
            return;
        case kJsonTrue:
            VJsonWriter::AppendBool(writer, true);
            return;
        case kJsonFalse:
            VJsonWriter::AppendBool(writer, false);
            return;
        default:
            VJsonWriter::AppendNull(writer);
            return;
        }
    }
};

} // namespace

// Escaping.

bool VJsonAppendEscaped(VStringA *out, const char *text, VJsonHexCase hexCase) {
    if (!out)
        return false;
    if (!text || !*text)
        return true;
    const char *hex = hexCase == kVJsonHexUpper ? kUpperHex : kLowerHex;
    return AppendEscapedBytes(out, text, static_cast<int64_t>(strlen(text)), hex,
                              kVStringAMaxLength - out->GetLength());
}

VStringA VJsonEscape(const char *text) {
    VStringA result;
    if (!text || !*text)
        return result;
    if (!AppendEscapedBytes(&result, text, static_cast<int64_t>(strlen(text)), kLowerHex,
                            kVJsonEscapeMaxLength))
        return VStringA();
    return result;
}

// Numbers.

VStringA VFormatInt64(int64_t value) {
    char digits[24];
    int length = snprintf(digits, sizeof digits, "%lld", static_cast<long long>(value));
    return VStringA(digits, length);
}

// Reading members of a parsed object.

bool VJsonFieldBool(const VJsonValue *object, const char *name, bool fallback) {
    const VJsonValue *member = VJsonObjectGet(object, name);
    if (!member)
        return fallback;
    int kind = VJsonGetType(member);
    if (kind == kJsonTrue)
        return true;
    if (kind == kJsonFalse)
        return false;
    if (IsNumberKind(kind))
        return !(VJsonGetNumber(member) == 0.0);
    return fallback;
}

double VJsonFieldNumber(const VJsonValue *object, const char *name, double fallback) {
    const VJsonValue *member = VJsonObjectGet(object, name);
    if (!member || !IsNumberKind(VJsonGetType(member)))
        return fallback;
    return VJsonGetNumber(member);
}

VStringA VJsonFieldString(const VJsonValue *object, const char *name, const char *fallback) {
    const VJsonValue *member = VJsonObjectGet(object, name);
    if (!member || VJsonGetType(member) != kJsonString)
        return fallback ? VStringA(fallback) : VStringA();
    if (member->storage == kJsonStorageTreeBlock)
        return ShareBlock(member); // a long text is not copied
    return VStringA(VJsonGetString(member), static_cast<int>(VJsonStringLength(member)));
}

bool VJsonHasMember(const VJsonValue *object, const char *name) {
    return VJsonObjectGet(object, name) != nullptr;
}

void VJsonWipeStrings(VJsonValue *value) {
    if (!value)
        return;
    Wiper wiper;
    WalkTree(value, wiper);
}

// The builder.

void VJsonWriter::BeginObject(VJsonWriter *writer) {
    if (writer)
        Open(writer, '{', true);
}

void VJsonWriter::EndObject(VJsonWriter *writer) {
    if (writer)
        Close(writer, '}', true);
}

void VJsonWriter::BeginArray(VJsonWriter *writer) {
    if (writer)
        Open(writer, '[', false);
}

void VJsonWriter::EndArray(VJsonWriter *writer) {
    if (writer)
        Close(writer, ']', false);
}

void VJsonWriter::Key(VJsonWriter *writer, const char *name) {
    if (!writer)
        return;
    BeginKey(writer);
    Put(writer, "\"", 1);
    if (!VJsonAppendEscaped(&writer->text, name, writer->hexCase))
        writer->failed = true;
    EndKey(writer);
}

void VJsonWriter::AppendString(VJsonWriter *writer, const char *value) {
    if (!writer)
        return;
    BeginValue(writer);
    Put(writer, "\"", 1);
    if (!VJsonAppendEscaped(&writer->text, value, writer->hexCase))
        writer->failed = true;
    Put(writer, "\"", 1);
}

void VJsonWriter::AppendInt(VJsonWriter *writer, int64_t value) {
    if (!writer)
        return;
    BeginValue(writer);
    // The magnitude in unsigned arithmetic, so that INT64_MIN has one too.
    const uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    PutDecimal(writer, magnitude, value < 0);
}

void VJsonWriter::AppendUInt(VJsonWriter *writer, uint64_t value) {
    if (!writer)
        return;
    BeginValue(writer);
    PutDecimal(writer, value, false);
}

void VJsonWriter::AppendBool(VJsonWriter *writer, bool value) {
    if (!writer)
        return;
    BeginValue(writer);
    Put(writer, VJsonBoolText(value));
}

void VJsonWriter::AppendNull(VJsonWriter *writer) {
    if (!writer)
        return;
    BeginValue(writer);
    Put(writer, "null");
}

void VJsonWriter::AppendRaw(VJsonWriter *writer, const char *json) {
    if (!writer)
        return;
    BeginValue(writer);
    Put(writer, (json && *json) ? json : "null");
}

void VJsonWriter::AppendCopy(VJsonWriter *writer, int64_t from, int64_t to) {
    if (!writer)
        return;
    const bool inside = 0 <= from && from < to && to <= writer->text.GetLength();
    VAssert(inside);
    BeginValue(writer);
    if (!inside) {
        Put(writer, "null");
        return;
    }
    // The comma BeginValue may have written lies after |to|; the string's append allows its own bytes.
    Put(writer, writer->text.CStr() + from, static_cast<int>(to - from));
}

void VJsonWriter::AppendValue(VJsonWriter *writer, const VJsonValue *value) {
    if (!writer)
        return;
    if (!value) {
        AppendNull(writer);
        return;
    }
    Rewriter rewriter{writer};
    // The walker's visitors take mutable values (the wiper writes); the rewriter only reads.
    if (!WalkTree(const_cast<VJsonValue *>(value), rewriter))
        writer->failed = true;
}

void VJsonWriter::FieldString(VJsonWriter *writer, const char *name, const char *value) {
    Key(writer, name);
    AppendString(writer, value);
}

void VJsonWriter::FieldInt(VJsonWriter *writer, const char *name, int64_t value) {
    Key(writer, name);
    AppendInt(writer, value);
}

void VJsonWriter::FieldUInt(VJsonWriter *writer, const char *name, uint64_t value) {
    Key(writer, name);
    AppendUInt(writer, value);
}

void VJsonWriter::FieldBool(VJsonWriter *writer, const char *name, bool value) {
    Key(writer, name);
    AppendBool(writer, value);
}

void VJsonWriter::FieldRaw(VJsonWriter *writer, const char *name, const char *json) {
    Key(writer, name);
    AppendRaw(writer, json);
}
