// Fuzzes the icon and cursor reader: parsing, every entry's record, bytes and decoding must never crash or
// read outside the input, and Serialize hands back the input. The pixel bound is lowered (2^22) under a small
// memory budget.
#include "ImageFuzz.h"
#include "velora/VClasses/Image/VIcoFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > kImageFuzzMaxInput)
        return 0;
    VIcoFile ico;
    if (!ico.Parse(data, static_cast<int>(size)))
        return 0;
    for (int i = 0; i < ico.ImageCount(); ++i) {
        VIcoEntry entry;
        if (!ico.EntryInfo(i, &entry))
            __builtin_trap();
        VBuffer bytes = ico.EntryBytes(i);
        if (!bytes.IsNull() && static_cast<uint32_t>(bytes.GetSize()) != entry.imageSize)
            __builtin_trap();
        VBuffer pixels = ico.DecodeEntry(i);
        if (pixels.GetSize() % 4 != 0)
            __builtin_trap();
    }
    VBuffer back = ico.Serialize();
    ImageFuzzCheckSame(back, data, size);
    return 0;
}
