// The build number of a version text, shared by both update checks.
#include "velora/VClasses/Base/VVersion.h"

uint64_t VVersionNumber(const char *version) {
    if (!version)
        return 0;
    const char *p = version;
    if (*p == 'v' || *p == 'V')
        ++p;
    uint64_t parts[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i) {
        while (*p >= '0' && *p <= '9')
            parts[i] = parts[i] * 10u + (uint64_t)(*p++ - '0');
        if (*p != '.')
            break;
        ++p;
    }
    return parts[0] * 10000u + parts[1] * 100u + parts[2];
}
