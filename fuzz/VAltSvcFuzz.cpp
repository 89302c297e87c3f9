// Fuzzes the Alt-Svc header grammar and cache: no crash, no read past the input, at most 16 alternatives per
// header and 128 in the cache, every stored port from 1 to 65535.
#include "velora/VClasses/Net/VAltSvcCache.h"

#include <stdint.h>
#include <stdlib.h>

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 1 << 14)
        return 0;
    std::string value(reinterpret_cast<const char *>(data), size);
    VAltSvcEntry one;
    VAltSvcCache::ParseEntry(value.data(), static_cast<int32_t>(value.size()), &one);
    value = value.substr(0, value.find('\0'));
    static VAltSvcCache *cache = new VAltSvcCache();
    VAltSvcEntry entries[kVAltSvcPerHeader];
    bool clear = false;
    int32_t n = VAltSvcCache::ParseHeader(value.c_str(), entries, kVAltSvcPerHeader, &clear);
    if (n < 0 || n > kVAltSvcPerHeader || (clear && n != 0))
        abort();
    cache->StoreHeader(size % 2 ? "a.test" : "B.test", static_cast<uint16_t>(size), value.c_str(), size);
    if (cache->count < 0 || cache->count > kVAltSvcCapacity)
        abort();
    for (int32_t i = 0; i < cache->count; ++i) {
        if (cache->entries[i].port == 0)
            abort();
    }
    return 0;
}
