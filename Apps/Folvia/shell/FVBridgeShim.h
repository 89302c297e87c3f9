// TEMPORARY (remove when the shared JSON layer and the parsed-argument handler form reach the framework):
// the argument record handed to the bridge handlers, the presence test and the tree wipe, with a trampoline
// that parses the raw argument text for handlers of the parsed form. Nothing here outlives that change.
#pragma once

#include <cstdint>
#include <cstring>

#include "velora/VClasses/Base/VJson.h"
#include "velora/VeloraUI/UIWeb/VBridgeReply.h"
#include "velora/VeloraUI/UIWeb/VWebShellWin.h"

struct VBridgeArgs {
    const VJsonValue *value;
    bool malformed;
};
typedef void (*FVArgsHandler)(const VBridgeArgs *args, VBridgeReply *reply, void *user);

static inline bool VJsonHasMember(const VJsonValue *object, const char *name) {
    if (!object || !name || VJsonGetType(object) != kJsonObject)
        return false;
    const uint64_t count = VJsonObjectSize(object);
    const size_t nameLength = strlen(name);
    for (uint64_t i = 0; i < count; ++i) {
        if (VJsonObjectKeyLengthAt(object, i) == nameLength &&
            memcmp(VJsonObjectKeyAt(object, i), name, nameLength) == 0)
            return true;
    }
    return false;
}

static inline void VJsonWipeStrings(VJsonValue *value) {
    if (!value)
        return;
    if (value->kind == kJsonString && value->payload.text) {
        memset(value->payload.text, 0, value->count);
        return;
    }
    if (value->kind == kJsonArray) {
        for (uint64_t i = 0; i < value->count; ++i)
            VJsonWipeStrings(&value->payload.elements[i]);
        return;
    }
    if (value->kind == kJsonObject) {
        for (uint64_t i = 0; i < value->count; ++i) {
            VJsonMember &member = value->payload.members[i];
            if (member.key)
                memset(member.key, 0, member.keyLength);
            VJsonWipeStrings(&member.value);
        }
    }
}

static inline void FVShimTrampoline(const char *arguments, VBridgeReply *reply, void *user) {
    FVArgsHandler handler = reinterpret_cast<FVArgsHandler>(user);
    VJsonValue value;
    bool malformed = false;
    if (VJsonParse(&value, arguments ? arguments : "{}") != kJsonOk) {
        malformed = true;
        VJsonParse(&value, "{}");
    }
    VBridgeArgs args = {&value, malformed};
    handler(&args, reply, nullptr);
    VJsonWipeStrings(&value);
    VJsonFree(&value);
}

static inline void FVShimRegister(VWebShellWin *shell, const char *name, FVArgsHandler handler) {
    VWebShellWin::RegisterMethod(shell, name, FVShimTrampoline, reinterpret_cast<void *>(handler));
}
