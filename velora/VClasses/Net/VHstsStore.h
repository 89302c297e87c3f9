// The HSTS store of one HTTP client: the Strict-Transport-Security policies it learned from responses received
// over TLS (RFC 6797), one per host with its expiry and includeSubDomains flag. In memory only; belongs to the
// client's loop thread and has no lock.
#pragma once

#include "velora/VClasses/Base/VStringA.h"

#include <stdint.h>

// kVHstsCapacity is the number of hosts the store keeps.
constexpr int kVHstsCapacity = 256;

struct VHstsEntry {
    VStringA host;   // ASCII lower case
    uint64_t expiry; // Unix seconds; the policy holds while now is below it
    uint8_t includeSubDomains;
};

struct VHstsStore {
    VHstsEntry entries[kVHstsCapacity]; // slots 0..count-1 in use, in no particular order
    int32_t count;

    VHstsStore() : count(0) {}

    // VHstsStore::Update records |host|'s policy (|maxAge| seconds from |now|, held at 2^64 - 1) or, for a
    // maxAge of 0 or less, removes it. When the store is full a new host first evicts the entry expiring first
    // (the lowest slot among equals). Empty hosts, IP literals and hosts with ":", "[" or "]" are ignored.
    void Update(const char *host, int64_t maxAge, bool includeSubDomains, uint64_t now);
    // VHstsStore::Lookup tells whether |host|, or a parent domain with includeSubDomains, has a policy that has
    // not expired at |now|.
    bool Lookup(const char *host, uint64_t now) const;
    // VHstsStore::RemoveAt empties slot |index| by moving the last slot into it; a bad index does nothing.
    void RemoveAt(int32_t index);
};
