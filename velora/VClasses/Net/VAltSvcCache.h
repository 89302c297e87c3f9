// The Alt-Svc cache of one HTTP client: the alternative services origins advertise (RFC 7838), each a
// protocol with a host, a port and a lifetime, kept per origin (host and port). In memory only; the persist
// parameter is recorded and otherwise unused. Belongs to the client's loop thread and has no lock.
#pragma once

#include "velora/VClasses/Base/VStringA.h"

#include <stdint.h>

// kVAltSvcCapacity is the number of alternatives the cache keeps.
constexpr int kVAltSvcCapacity = 128;
// kVAltSvcPerHeader is the most alternatives taken from one header value.
constexpr int kVAltSvcPerHeader = 16;
// kVAltSvcDefaultMaxAge is the lifetime of an alternative without "ma" (RFC 7838 section 3.1).
constexpr uint32_t kVAltSvcDefaultMaxAge = 86400;

// VAltSvcEntry is one parsed alternative.
struct VAltSvcEntry {
    VStringA protocol; // as received, not percent-decoded
    VStringA host;     // as received; empty when the alternative names none
    uint16_t port;
    uint32_t maxAge;
    uint8_t persist;
};

// VAltSvcSlot is one cached alternative.
struct VAltSvcSlot {
    VStringA origin;   // origin host in lower case, ":", port in decimal
    VStringA protocol;
    VStringA host;     // lower case; the origin host when the alternative names none
    uint16_t port;
    uint64_t expiry;   // Unix seconds
    uint8_t persist;
};

struct VAltSvcCache {
    VAltSvcSlot entries[kVAltSvcCapacity];
    int32_t count;

    VAltSvcCache() : count(0) {}

    // VAltSvcCache::StoreHeader applies one Alt-Svc |value| received from |host|:|port| at |now|: "clear"
    // drops the origin's alternatives; a value with at least one valid alternative replaces them; a value with
    // none changes nothing. A full cache evicts the entry expiring first.
    void StoreHeader(const char *host, uint16_t port, const char *value, uint64_t now);
    // VAltSvcCache::Lookup finds an unexpired alternative of |host|:|port|: the first of |protocol| when there is
    // one, else the origin's first. Writes the outputs that are non-null only on true.
    bool Lookup(const char *host, uint16_t port, const char *protocol, VStringA *outProtocol, VStringA *outHost,
                uint16_t *outPort, uint64_t now) const;
    // VAltSvcCache::ParseHeader parses up to |capacity| alternatives of |value| into |out| and returns their
    // number; |clear| tells that the value was the single token "clear".
    static int32_t ParseHeader(const char *value, VAltSvcEntry *out, int32_t capacity, bool *clear);
    // VAltSvcCache::ParseEntry parses one alternative with its parameters; false when it is malformed.
    static bool ParseEntry(const char *text, int32_t length, VAltSvcEntry *out);
    // VAltSvcCache::RemoveAt empties slot |index| by moving the last slot into it.
    void RemoveAt(int32_t index);
};
