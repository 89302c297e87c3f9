// Fuzzes Content-Encoding decoding: the input is a coding list (up to the first zero byte) and a body. A
// failed decode must hand the body back unchanged; a successful one that decoded anything must stay under the
// cap.
#include <cstring>

#include "FuzzCap.h"
#include "velora/VClasses/Net/VHttpDecodeContent.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > 1 << 20)
        return 0;
    const int64_t cap = FuzzCap(data[0]);
    const uint8_t *end = static_cast<const uint8_t *>(memchr(data + 1, 0, size - 1));
    if (end == nullptr)
        return 0;
    const char *codings = reinterpret_cast<const char *>(data + 1);
    const int bodySize = static_cast<int>(data + size - (end + 1));
    VBuffer body(end + 1, bodySize);
    bool success = false;
    VBuffer out = VHttpDecodeContent(codings, body, cap, &success);
    if (!success && (out.GetSize() != body.GetSize() || memcmp(out.Data(), body.Data(), body.GetSize()) != 0))
        __builtin_trap();
    // Something decoded (not just identity codings) means the last step stayed under the cap.
    if (success && out.Data() != body.Data())
        FuzzCheckCap(out.GetSize(), cap);
    return 0;
}
