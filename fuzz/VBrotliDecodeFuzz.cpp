// Fuzzes the Brotli decoder; a decode must never crash, read outside the input or return more than the cap.
#include "FuzzCap.h"
#include "velora/VClasses/Content/VBrotliDecode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > 1 << 20)
        return 0;
    const int64_t cap = FuzzCap(data[0]);
    FuzzCheckCap(VBrotliDecodeBytes(data + 1, static_cast<int>(size - 1), cap).GetSize(), cap);
    return 0;
}
