// OfflineResolver keeps a test's name lookups on the machine: while it lives, every lookup of the process-wide
// resolver fails as a name that does not resolve, so code that would reach a real service (the update checks
// with their fixed service host) fails at once without a query leaving the machine. An inactive one changes
// nothing (for a child process whose namespace answers those names itself).
#pragma once

#include "velora/VClasses/Net/VDnsResolver.h"
#include "velora/VClasses/Net/VDnsResolverInternal.h"

struct OfflineResolver {
    bool active;
    explicit OfflineResolver(bool on = true) : active(on) {
        if (!active)
            return;
        VDnsResolver::Shutdown(); // no lookup may run while the seam changes
        VDnsSetLookupForTest(NoAnswer);
        VDnsClearCacheForTest();
    }
    ~OfflineResolver() {
        if (!active)
            return;
        VDnsResolver::Shutdown();
        VDnsSetLookupForTest(nullptr);
    }
    OfflineResolver(const OfflineResolver &) = delete;
    OfflineResolver &operator=(const OfflineResolver &) = delete;

    static VSockAddrList *NoAnswer(const char *, uint16_t, int) { return nullptr; }
};
