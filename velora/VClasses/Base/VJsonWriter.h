// The writing half of the framework's one JSON layer (the reading half is VJson.h): escaping text for a
// string literal, decimal integers, reading one member of a parsed object with a default, and the builder
// VJsonWriter that every JSON answer, settings file and protocol message is written with.
//
// JSON text is built front to back: a key or a text goes through the escaper between two double quotes, a
// number through VFormatInt64, and the words true, false and null are written as they are. The builder keeps
// the text, a needs-comma flag and its nesting, so callers never count commas or brackets. Requests arrive as
// JSON text, are parsed with the reader, and each field is taken with VJsonFieldBool, VJsonFieldNumber or
// VJsonFieldString, which never fail and fall back to a caller-given default (also when the "object" is of
// another kind).
//
// None of these functions holds state or a lock; all may run on any thread (a builder belongs to one).
#pragma once

#include <cstdint>

#include "velora/VClasses/Base/VStringA.h"

struct VJsonValue;

// Escaping.

// kVJsonEscapeMaxLength is the longest escaped text VJsonEscape produces; anything longer is refused rather
// than built (the limit keeps a second escaping pass, as the page's script literals need, inside one string).
constexpr int64_t kVJsonEscapeMaxLength = 0x3FFFFFFF;

// VJsonHexCase is the case of the four hex digits of a \u00XX escape. JSON files use lower case; the
// script literals of the web shell's delivery script have always used upper case, and the page-side tests
// compare those texts byte for byte.
enum VJsonHexCase : uint8_t {
    kVJsonHexLower = 0,
    kVJsonHexUpper = 1,
};

// VJsonAppendEscaped appends |text| to |*out| as it must stand between the double quotes of a JSON (or
// JavaScript) string literal, without the quotes. TAB, LF, CR, the double quote and the backslash become
// two-byte escapes; every other byte below 0x20 becomes \u00XX with hex digits in |hexCase|; every other
// byte, DEL and 0x80..0xFF included, is copied unchanged (UTF-8 is neither checked nor repaired, and the
// slash is not escaped). The text ends at its first NUL; a null or empty text appends nothing and returns
// true. It returns false, leaving |*out| as it was, when the result would not fit in a string or memory runs
// out. A null |out| returns false.
bool VJsonAppendEscaped(VStringA *out, const char *text, VJsonHexCase hexCase);

// VJsonEscape returns |text| escaped as VJsonAppendEscaped does with lower-case hex digits. A null or empty
// text, a result longer than kVJsonEscapeMaxLength bytes, or an allocation failure gives the empty string.
VStringA VJsonEscape(const char *text);

// VJsonBoolText returns the JSON literal of |value|: "true" or "false".
inline const char *VJsonBoolText(bool value) {
    return value ? "true" : "false";
}

// Numbers.

// VFormatInt64 returns the decimal text of |value|, with a minus sign for negative values and no grouping.
VStringA VFormatInt64(int64_t value);

// Reading members of a parsed object.

// VJsonFieldBool returns the boolean member |name| of |object|: true and false as they are, a number as true
// unless it equals 0.0 (NaN counts as true). A null object, a non-object, a missing member or a member of any
// other kind gives |fallback|. The member is the first whose key equals |name| byte for byte.
bool VJsonFieldBool(const VJsonValue *object, const char *name, bool fallback);

// VJsonFieldNumber returns the number member |name| of |object| as a double, or |fallback| when the object is
// null or no object, the member is missing, or it is not a number (strings and booleans are not converted).
double VJsonFieldNumber(const VJsonValue *object, const char *name, double fallback);

// VJsonFieldString returns the text of the string member |name| of |object| with the length the value records
// (a NUL that came from \u0000 stays in the result). Anything else gives |fallback| read as a C string; a
// null fallback gives the empty string. Numbers and booleans are not turned into text. A long string of a
// parsed tree (kJsonStorageTreeBlock) is shared, not copied: the result holds a reference of its block, valid
// after the tree is freed.
VStringA VJsonFieldString(const VJsonValue *object, const char *name, const char *fallback);

// VJsonHasMember tells whether |object| is an object with a member named |name| (of any kind, null
// included). A null or non-object |object| or a null |name| gives false.
bool VJsonHasMember(const VJsonValue *object, const char *name);

// VJsonWipeStrings overwrites with zeros every byte of every string and every key in the tree |value|, so
// that a request's secrets do not linger in freed memory; the tree keeps its shape and is still freed with
// VJsonFree. A long string whose block a string outside the tree still shares (VJsonFieldString) is left
// as it is: that string's holder owns the text now. A null value is ignored.
void VJsonWipeStrings(VJsonValue *value);

// The builder.

// kVJsonWriterTrackedDepth is how many nested containers a VJsonWriter checks; deeper ones are written
// unchecked.
constexpr int kVJsonWriterTrackedDepth = 64;

// VJsonWriter is JSON text, a needs-comma flag and a small nesting stack. Every value appender (and Key)
// writes "," first when the flag is set; a value sets it afterwards, while Key and the opening brackets clear
// it. Callers that write a value straight into |text| after a Key set the flag, which also answers the key;
// callers that write whole containers straight into |text| do so outside the builder's containers. Every
// function ignores a null writer.
//
// The stack records the containers the builder opened (whether each is an object) and whether the last key
// still waits for its value; with asserts on, a value where a key is due, a key in an array, a key after an
// unanswered key, and an end that does not match the innermost open container stop the process. An append
// that is dropped (out of memory or the string length limit) sets |failed|, which stays set: the text is then
// incomplete and the caller must not send or store it. Escapes use |hexCase|: lower case for JSON files and
// answers, upper case for the messages of the web shell's delivery script.
struct VJsonWriter {
    VStringA text;
    uint8_t needsComma = 0;
    uint8_t valueDue = 0; // the innermost object's last key waits for its value
    bool failed = false;
    int32_t depth = 0;                     // open containers the builder began
    uint64_t objects = 0;                  // bit i: the container at depth i + 1 is an object
    VJsonHexCase hexCase = kVJsonHexLower; // of every \u00XX escape the builder writes

    // VJsonWriter::BeginObject writes "{" (a comma first when needed); VJsonWriter::EndObject writes "}".
    static void BeginObject(VJsonWriter *writer);
    static void EndObject(VJsonWriter *writer);
    // VJsonWriter::BeginArray writes "[" (a comma first when needed); VJsonWriter::EndArray writes "]".
    static void BeginArray(VJsonWriter *writer);
    static void EndArray(VJsonWriter *writer);
    // VJsonWriter::Key writes |name| escaped between double quotes and a colon (a comma first when needed);
    // the next value follows without a comma. A null name is written as "".
    static void Key(VJsonWriter *writer, const char *name);

    // VJsonWriter::AppendString appends |value| escaped between double quotes (a null text as "").
    static void AppendString(VJsonWriter *writer, const char *value);
    // VJsonWriter::AppendInt appends |value| in decimal.
    static void AppendInt(VJsonWriter *writer, int64_t value);
    // VJsonWriter::AppendUInt appends the unsigned |value| in decimal.
    static void AppendUInt(VJsonWriter *writer, uint64_t value);
    // VJsonWriter::AppendBool appends true or false.
    static void AppendBool(VJsonWriter *writer, bool value);
    // VJsonWriter::AppendNull appends null.
    static void AppendNull(VJsonWriter *writer);
    // VJsonWriter::AppendRaw appends |json|, text the caller vouches is one JSON value, as it is; a null or
    // empty text appends null.
    static void AppendRaw(VJsonWriter *writer, const char *json);
    // VJsonWriter::AppendCopy appends the bytes text[from, to) the builder wrote earlier, a whole JSON value
    // (a long quoted text, say), as the next value: a second place of the same value is copied rather than
    // written again. A range outside the text appends null and asserts.
    static void AppendCopy(VJsonWriter *writer, int64_t from, int64_t to);
    // VJsonWriter::AppendValue writes the parsed tree |value| back as compact JSON: members in document order
    // (duplicates kept), strings escaped by their recorded length (a NUL inside comes out as \u0000), numbers
    // that are whole and within +-2^53 as integers and others with 17 significant digits. A null pointer
    // appends null.
    static void AppendValue(VJsonWriter *writer, const VJsonValue *value);

    // Members: Key followed by the value appender of the same kind.
    static void FieldString(VJsonWriter *writer, const char *name, const char *value);
    static void FieldInt(VJsonWriter *writer, const char *name, int64_t value);
    static void FieldUInt(VJsonWriter *writer, const char *name, uint64_t value);
    static void FieldBool(VJsonWriter *writer, const char *name, bool value);
    static void FieldRaw(VJsonWriter *writer, const char *name, const char *json);
};
