// The system random source over getrandom(2), which blocks only until the kernel's pool is first seeded.
#include "velora/VClasses/Base/VRandom.h"

#include <cerrno>
#include <cstddef>
#include <sys/random.h>
#include <sys/types.h>

bool VRandomBytes(void *buffer, int count) {
    if (buffer == nullptr || count <= 0) {
        return false;
    }
    auto *out = static_cast<unsigned char *>(buffer);
    size_t remaining = static_cast<size_t>(count);
    while (remaining > 0) {
        ssize_t got = getrandom(out, remaining, 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        // Reads larger than 256 bytes may return short; keep asking for the rest.
        out += got;
        remaining -= static_cast<size_t>(got);
    }
    return true;
}
