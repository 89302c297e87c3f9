// The framework's JSON reader: turns one NUL-terminated UTF-8 text into a tree of VJsonValue nodes that the
// caller walks with the small getters below and releases with one VJsonFree.
//
// The reader accepts strict RFC 8259 JSON with limits of its own: nesting depth 1024, the input ends at its
// first NUL byte, numbers whose value is infinite are refused, and a string of 0x7FFFFFFF bytes or more is
// refused. Failures are the small numeric codes of VJsonError; callers show the number. Containers are parsed
// without recursion, so a deep text needs no more native stack than a flat one. Parsing keeps no shared
// state: any number of threads may parse at once, and a tree may be read by several threads while none frees
// it.
#pragma once

#include <cstdint>

// VJsonType is the kind of a value.
enum VJsonType : int32_t {
    kJsonNumber = 1,
    kJsonNumberAlt = 2, // never produced; VJsonGetNumber reads it as a Number
    kJsonString = 3,
    kJsonTrue = 4,
    kJsonFalse = 5,
    kJsonNull = 6, // also the state of a freed or reset value
    kJsonArray = 7,
    kJsonObject = 8,
};

// VJsonError is the result of VJsonParse.
enum VJsonError : int32_t {
    kJsonOk = 0,
    kJsonErrorNoValue = 1,          // no value where one is required (end of text)
    kJsonErrorSyntax = 2,           // bad literal or number, null argument, too deep, container too large
    kJsonErrorTrailing = 3,         // something other than whitespace follows the top-level value
    kJsonErrorInfinite = 4,         // a number whose value is plus or minus infinity
    kJsonErrorUnterminated = 5,     // string not terminated before the end of the text
    kJsonErrorBadEscape = 6,        // an escape letter other than " \ / b f n r t u
    kJsonErrorControl = 7,          // a control byte (0x01-0x1F) inside a string
    kJsonErrorBadHex = 8,           // \u not followed by four hexadecimal digits
    kJsonErrorSurrogate = 9,        // unpaired surrogate escape
    kJsonErrorArraySeparator = 10,  // after an array element, neither a comma nor a closing bracket
    kJsonErrorKeyQuote = 11,        // an object key that does not begin with a double quote
    kJsonErrorColon = 12,           // no colon after an object key
    kJsonErrorObjectSeparator = 13, // after an object member, neither a comma nor a closing brace
    kJsonErrorMemory = 14,          // out of memory, or a string of 0x7FFFFFFF bytes or more
};

// kVJsonMaxDepth is the number of arrays and objects a text may open at once.
constexpr int kVJsonMaxDepth = 1024;

// kVJsonMaxStringBytes is the first string length that is refused.
constexpr uint64_t kVJsonMaxStringBytes = 0x7FFFFFFF;

// kVJsonMaxEntries is the most elements or members one container may hold; more is a syntax error (2).
constexpr uint64_t kVJsonMaxEntries = 0xFFFFFFFF;

struct VJsonMember;

// VJsonStorage says where a value's text or block lives.
enum VJsonStorage : int32_t {
    kJsonStorageOwn = 0,  // its own VMalloc block, released through VFree (VJsonSetString, hand-made values)
    kJsonStorageRoot = 1, // the root of a parsed tree: its block sits in the tree's arena, which it releases
    kJsonStorageTree = 2, // a value inside a parsed tree: the tree's arena holds it; read-only
    kJsonStorageTreeBlock = 3, // a long string inside a parsed tree: its text is a VStringA block of which the
                               // tree holds one reference, dropped when the root is freed; read-only
};

// VJsonValue is one node of a parsed tree. The payload is the double of a Number, the NUL-terminated text of
// a String (count = length in bytes, without the NUL; the count is authoritative, since \u0000 may put NUL
// bytes inside), the exact-size element block of an Array or member block of an Object (null when empty;
// count = number of entries). A parsed tree keeps every text, key and block in one arena of large chunks,
// released at once when its root is freed, a long string inside a container excepted: its text is a string
// block (kJsonStorageTreeBlock) that VJsonFieldString shares rather than copies. A value made with
// VJsonSetString owns its VMalloc block. Equal keys of one tree may share their text. A value takes 16 bytes,
// so a container holds at most kVJsonMaxEntries.
struct VJsonValue {
    union {
        double number;
        char *text;
        VJsonValue *elements;
        VJsonMember *members;
        void *pointer;
    } payload;
    uint32_t count;
    VJsonType kind : 16;
    VJsonStorage storage : 16 = kJsonStorageOwn;
};

static_assert(sizeof(VJsonValue) == 16, "a value is two words");

// VJsonMember is one object member: its own NUL-terminated key block and its value held inline. Members keep
// document order and duplicate keys are all kept.
struct VJsonMember {
    char *key;
    uint64_t keyLength;
    VJsonValue value;
};

// Parsing and releasing.

// VJsonParse parses the whole NUL-terminated |text| into |*value| and returns a VJsonError code. A null
// |value| gives 2 at once. Otherwise |*value| is first set to Null without releasing what it held (pass a
// fresh or freed value), and a null |text| then gives 2. On any error |*value| is left Null and nothing
// partly built is kept; on success the caller owns the tree and releases it with VJsonFree.
int VJsonParse(VJsonValue *value, const char *text);

// VJsonFree releases everything |value| owns (a parsed tree's whole arena for its root, the blocks of a
// hand-made value recursively) and leaves it Null and reusable. A value inside a parsed tree owns nothing of
// its own: it is only reset. A null pointer is ignored.
void VJsonFree(VJsonValue *value);

// VJsonSetString makes |value| a String holding a copy of the |length| bytes at |bytes| plus a NUL, releasing
// its old content first. |value| must not lie inside a parsed tree (asserted): the tree would not release the
// copy. It does nothing for a null |value|, or for a null |bytes| with a non-zero length
// (null with length 0 gives the empty string). A failed copy leaves the value Null; a length of 0x7FFFFFFF or
// more leaves it Null as well.
void VJsonSetString(VJsonValue *value, const char *bytes, uint64_t length);

// VJsonParseDouble converts the decimal number at the start of |text| (at most |length| bytes, stopping early
// at a NUL) to a double, independent of the locale and without copying the text. Leading whitespace, a sign,
// decimal and hexadecimal forms, "Infinity" and "NaN" are accepted as the C library's string-to-double
// conversion would; conversion stops at the first byte that does not continue the number. |*end| (when given)
// receives the place where it stopped. A null text, a length of 0 or less or a text without a number gives
// 0.0 with the end at the start.
double VJsonParseDouble(const char *text, int length, const char **end);

// Scanning without a tree.

// VJsonScanString is one string of a scanned text: its bytes text[from, to), both quotes included, whether
// it is an object key, and whether it holds an escape.
struct VJsonScanString {
    int64_t from;
    int64_t to;
    bool isKey;
    bool hasEscape;
};

// VJsonScanFn receives the strings of a scanned text in document order.
typedef void (*VJsonScanFn)(const VJsonScanString *string, void *user);

// VJsonScan checks the |length| bytes at |text| as VJsonParse reads a text (the same grammar, escapes, number
// range and depth limit) without building a tree or allocating, and hands every string and key to |onString|
// (may be null) as it passes. A NUL byte must follow the text, as it follows every C string and VStringA; a
// NUL inside it ends the value like any other stray byte. Returns a VJsonError code; only the length of a
// string and the count of a container's entries are not limited. A null |text|, a negative length or a text
// without its NUL after it gives 2.
int VJsonScan(const char *text, int64_t length, VJsonScanFn onString, void *user);

// Getters. None fails: a null pointer or a value of another kind gives 0, 0.0, "" or null.

// VJsonGetType returns the kind of |value|; Null for a null pointer.
VJsonType VJsonGetType(const VJsonValue *value);

// VJsonObjectGet returns the value of the first member, in document order, whose key has exactly the bytes of
// the NUL-terminated |name|; null when |object| is null, not an Object or empty, when |name| is null or when
// no key matches. Linear search.
const VJsonValue *VJsonObjectGet(const VJsonValue *object, const char *name);

// VJsonArraySize returns the element count of an Array, else 0.
uint64_t VJsonArraySize(const VJsonValue *array);

// VJsonArrayAt returns the element at |index| of an Array, or null unless |index| is below the count.
const VJsonValue *VJsonArrayAt(const VJsonValue *array, uint64_t index);

// VJsonObjectSize returns the member count of an Object, else 0.
uint64_t VJsonObjectSize(const VJsonValue *object);

// VJsonObjectKeyAt returns the key text of member |index| of an Object, or null unless |index| is below the
// count.
const char *VJsonObjectKeyAt(const VJsonValue *object, uint64_t index);

// VJsonObjectKeyLengthAt returns the key length of member |index| of an Object, or 0.
uint64_t VJsonObjectKeyLengthAt(const VJsonValue *object, uint64_t index);

// VJsonObjectValueAt returns the value of member |index| of an Object, or null.
const VJsonValue *VJsonObjectValueAt(const VJsonValue *object, uint64_t index);

// VJsonGetNumber returns the double of a Number (kinds 1 and 2), else 0.0.
double VJsonGetNumber(const VJsonValue *value);

// VJsonGetString returns the text of a String, else "" (a static empty text, never null).
const char *VJsonGetString(const VJsonValue *value);

// VJsonStringLength returns the byte length of a String, else 0.
uint64_t VJsonStringLength(const VJsonValue *value);
