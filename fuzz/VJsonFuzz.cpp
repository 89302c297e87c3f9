// Fuzzes the JSON reader on arbitrary text (the bridge's requests and every settings, session and macro file
// go through it): parsing never crashes or leaks, a parsed tree answers every getter, and a failed parse leaves
// the value Null.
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
            if (!key || strlen(key) > VJsonObjectKeyLengthAt(value, i))
                __builtin_trap();
            if (VJsonObjectGet(value, key) == nullptr)
                __builtin_trap(); // a key the tree lists must be found
            Walk(VJsonObjectValueAt(value, i), depth + 1);
        }
        break;
    default:
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 1 << 20)
        return 0;
    std::string text(reinterpret_cast<const char *>(data), size); // the reader takes NUL-terminated text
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
