// Fuzzes the JSON reader on arbitrary text (the bridge's requests and every settings, session and macro file
// go through it): parsing never crashes or leaks, a parsed tree answers every getter, a failed parse leaves
// the value Null, and a long string's bytes and errors are those of the same bytes in a short one.
#include "velora/VClasses/Base/VJson.h"

#include <cstring>
#include <string>

namespace {

// Walk visits every node through the public getters, as the readers of stored files do.
void Walk(const VJsonValue *value, int depth) {
    if (depth > kVJsonMaxDepth)
        __builtin_trap(); // the reader's own nesting limit failed
    switch (VJsonGetType(value)) {
    case kJsonArray:
        for (uint64_t i = 0; i < VJsonArraySize(value); i++)
            Walk(VJsonArrayAt(value, i), depth + 1);
        break;
    case kJsonObject:
        for (uint64_t i = 0; i < VJsonObjectSize(value); i++) {
            const char *key = VJsonObjectKeyAt(value, i);
            const uint64_t length = VJsonObjectKeyLengthAt(value, i);
            if (!key || strlen(key) > length)
                __builtin_trap();
            // A key holding a NUL (written \u0000) has no name as a C string: the lookup would search for the
            // part before the NUL, which the object need not hold. The reader keeps such a key whole; only
            // the lookup is passed over.
            if (strlen(key) == length && VJsonObjectGet(value, key) == nullptr)
                __builtin_trap(); // a key the tree lists must be found
            Walk(VJsonObjectValueAt(value, i), depth + 1);
        }
        break;
    default:
        break;
    }
}

// kLongLead is the plain run put in front of the input when it is read as the inside of a long string: enough
// for the reader to give the string a block of its own.
constexpr size_t kLongLead = 16384;

// CheckLongString reads |inside| as the bytes between the quotes of a string, once alone at the root (read
// through the scratch area into the arena) and once after kLongLead plain bytes inside an array (read
// straight into a string block): both must agree on the bytes, or on the string's error.
void CheckLongString(std::string inside) {
    inside.resize(strlen(inside.c_str())); // both texts end where the reader would stop
    const std::string lead(kLongLead, 'p');
    VJsonValue alone;
    VJsonValue inArray;
    const int aloneError = VJsonParse(&alone, ("\"" + inside + "\"").c_str());
    const int arrayError = VJsonParse(&inArray, ("[\"" + lead + inside + "\"]").c_str());
    if (aloneError == kJsonOk) {
        const VJsonValue *inLong = VJsonArrayAt(&inArray, 0);
        if (arrayError != kJsonOk || VJsonStringLength(inLong) != kLongLead + VJsonStringLength(&alone) ||
            memcmp(VJsonGetString(inLong), lead.data(), kLongLead) != 0 ||
            memcmp(VJsonGetString(inLong) + kLongLead, VJsonGetString(&alone), VJsonStringLength(&alone)) !=
                0)
            __builtin_trap();
    } else if (aloneError >= kJsonErrorUnterminated && aloneError <= kJsonErrorSurrogate &&
               arrayError != aloneError) {
        __builtin_trap();
    }
    VJsonFree(&alone);
    VJsonFree(&inArray);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 1 << 20)
        return 0;
    std::string text(reinterpret_cast<const char *>(data), size); // the reader takes NUL-terminated text
    CheckLongString(text);
    VJsonValue value;
    int error = VJsonParse(&value, text.c_str());
    if (error != 0) {
        if (VJsonGetType(&value) != kJsonNull)
            __builtin_trap();
        return 0;
    }
    Walk(&value, 0);
    VJsonFree(&value);
    if (VJsonGetType(&value) != kJsonNull)
        __builtin_trap();
    return 0;
}
