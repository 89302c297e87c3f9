// Fuzzes both LZW decoders: the first input byte picks the GIF minimum code size (low 3 bits) and the cap (the
// shared rule of the decoder targets); a decode must never crash, read outside the input or pass the cap.
#include "FuzzCap.h"
#include "velora/VClasses/Image/VLzw.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2 || size > (1u << 20))
        return 0;
    const int64_t cap = FuzzCap(data[0]);
    const int minCodeSize = 2 + (data[0] >> 1) % 7;
    FuzzCheckCap(VLzwDecodeGif(data + 1, static_cast<int>(size - 1), minCodeSize, cap).GetSize(), cap);
    FuzzCheckCap(VLzwDecodeTiff(data + 1, static_cast<int>(size - 1), cap).GetSize(), cap);
    return 0;
}
