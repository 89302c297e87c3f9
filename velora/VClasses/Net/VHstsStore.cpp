// The HSTS store: host preparation, update with eviction, and lookup with includeSubDomains.
#include "velora/VClasses/Net/VHstsStore.h"

#include "velora/VClasses/Net/VIpLiteral.h"

#include <string.h>

namespace {

// PrepareHost lowers ASCII capitals of |host| into |out|; false for hosts the store never holds: empty ones,
// IP literals and anything with ":", "[" or "]" (RFC 6797 section 8.1.1).
bool PrepareHost(const char *host, VStringA *out) {
    if (!host || !*host || strpbrk(host, ":[]") || VIsIPv4Literal(host) || VIsIPv6Literal(host))
        return false;
    *out = VStringA(host);
    // Stored and looked-up hosts both pass through here, so Lookup's memcmp can compare bytes
    // without folding case.
    out->MakeLower();
    return !out->IsEmpty();
}

} // namespace

void VHstsStore::RemoveAt(int32_t index) {
    if (index < 0 || index >= count)
        return;
    if (index != count - 1)
        entries[index] = entries[count - 1];
    // Clears the vacated slot so it keeps no host; when the last slot is the one removed, this is
    // the whole removal.
    entries[count - 1] = VHstsEntry();
    --count;
}

void VHstsStore::Update(const char *host, int64_t maxAge, bool includeSubDomains, uint64_t now) {
    VStringA prepared;
    if (!PrepareHost(host, &prepared))
        return;
    int32_t found = -1;
    for (int32_t i = 0; i < count && found < 0; ++i) {
        if (entries[i].host.Equals(prepared))
            found = i;
    }
    if (maxAge <= 0) {
        // For an unknown host found is still -1, which RemoveAt ignores.
        RemoveAt(found);
        return;
    }
    uint64_t age = static_cast<uint64_t>(maxAge);
    // Testing against UINT64_MAX - age avoids the wrapped sum that would make a huge max-age look
    // expired.
    uint64_t expiry = now > UINT64_MAX - age ? UINT64_MAX : now + age;
    if (found < 0) {
        if (count == kVHstsCapacity) {
            int32_t earliest = 0;
            for (int32_t i = 1; i < count; ++i) {
                // Expired entries still occupy slots, and their smaller expiry makes them go
                // before live ones.
                if (entries[i].expiry < entries[earliest].expiry)
                    earliest = i;
            }
            // Must come before count++ below, which would otherwise index one past the array.
            RemoveAt(earliest);
        }
        found = count++;
        entries[found].host = prepared;
    }
    entries[found].expiry = expiry;
    entries[found].includeSubDomains = includeSubDomains;
}

bool VHstsStore::Lookup(const char *host, uint64_t now) const {
    VStringA prepared;
    if (!PrepareHost(host, &prepared))
        return false;
    int32_t length = prepared.GetLength();
    const char *text = prepared.CStr();
    for (int32_t i = 0; i < count; ++i) {
        const VHstsEntry &entry = entries[i];
        // Only skipped, not removed, since Lookup is const.
        if (entry.expiry <= now)
            continue;
        if (entry.host.Equals(prepared))
            return true;
        int32_t n = entry.host.GetLength();
        // The + 2 stands for the dot and at least one character before it. Entry a.com (5) covers
        // x.a.com (7, dot at index 1) but not xa.com (6).
        if (entry.includeSubDomains && n + 2 <= length && text[length - n - 1] == '.' &&
            memcmp(text + length - n, entry.host.CStr(), static_cast<size_t>(n)) == 0)
            return true;
    }
    return false;
}
