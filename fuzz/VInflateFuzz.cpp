// Fuzzes the DEFLATE decoder through its raw, zlib and gzip entries; a decode must never crash, read outside
// the input or return more than the cap.
#include "FuzzCap.h"
#include "velora/VClasses/Content/VInflate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > 1 << 20)
        return 0;
    const int64_t cap = FuzzCap(data[0]);
    const uint8_t *stream = data + 1;
    const int length = static_cast<int>(size - 1);
    FuzzCheckCap(VInflateRawBytes(stream, length, cap).GetSize(), cap);
    FuzzCheckCap(VZlibInflateBytes(stream, length, cap).GetSize(), cap);
    FuzzCheckCap(VGunzipBytes(stream, length, cap).GetSize(), cap);
    return 0;
}
