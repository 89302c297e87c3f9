// The portable half of the operating-system layer: the UTF-8 check every path passes before it reaches the
// kernel, and the user's locale name built from the environment. The system calls live in VOsLayer_posix.cpp.
#include "velora/VClasses/Base/VOsLayer.h"

#include "velora/VClasses/Base/VUtf8.h"

#include <errno.h>
#include <string.h>

const char *VPathToNative(const char *path) {
    if (!path || !path[0] || !VUtf8IsValid(path, (uint32_t)strlen(path))) {
        errno = EINVAL;
        return nullptr;
    }
    return path;
}

// The locale variables in the order the C library consults them for messages.
static const char *const kLocaleVariables[] = {"LC_ALL", "LC_MESSAGES", "LANG"};

// kFallbackLocale is what `VOsUserLocaleName` writes when no locale can be read.
static const char kFallbackLocale[] = "en";

static bool WriteFallbackLocale(char *buffer) {
    memcpy(buffer, kFallbackLocale, sizeof kFallbackLocale);
    return false;
}

bool VOsUserLocaleName(char *buffer, int size) {
    if (!buffer || size <= 2)
        return false;
    const char *value = nullptr;
    for (const char *name : kLocaleVariables) {
        const char *candidate = VGetEnv(name);
        if (candidate && candidate[0]) {
            value = candidate;
            break;
        }
    }
    if (!value || strcmp(value, "C") == 0 || strcmp(value, "POSIX") == 0 || strncmp(value, "C.", 2) == 0)
        return WriteFallbackLocale(buffer);
    // "zh_CN.UTF-8@modifier": the name ends at the codeset or the modifier.
    int written = 0;
    for (const char *p = value; *p && *p != '.' && *p != '@' && written < size - 1; p++) {
        char c = (char)(*p & 0x7F);
        buffer[written++] = c == '_' ? '-' : c;
    }
    buffer[written] = 0;
    if (written == 0)
        return WriteFallbackLocale(buffer);
    return true;
}
