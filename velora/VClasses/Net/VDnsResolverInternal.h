// Test seams of the name resolver: its clock, its system lookup and a few counters. Only the resolver and
// its tests include this header.
#pragma once

#include "velora/VClasses/Net/VSocket.h"

#include <stdint.h>

// VDnsClockFn returns monotonic milliseconds.
typedef uint64_t (*VDnsClockFn)();
// VDnsLookupFn stands in for VSockAddrList::Lookup.
typedef VSockAddrList *(*VDnsLookupFn)(const char *host, uint16_t port, int family);

// VDnsSetClockForTest replaces the cache's clock (null restores VTimeNowMonotonicMs).
void VDnsSetClockForTest(VDnsClockFn clock);
// VDnsSetLookupForTest replaces the worker's system lookup (null restores VSockAddrList::Lookup). Set it only
// while no lookup is running.
void VDnsSetLookupForTest(VDnsLookupFn lookup);
// VDnsEnqueuedJobsForTest returns how many jobs were ever handed to the worker.
int64_t VDnsEnqueuedJobsForTest();
// VDnsResolversFreedForTest returns how many resolver instances were freed.
int64_t VDnsResolversFreedForTest();
// VDnsClearCacheForTest empties the cache of the live resolver (if any).
void VDnsClearCacheForTest();
