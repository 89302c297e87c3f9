// The TLS 1.3 session-ticket cache of one HTTP client (RFC 8446 section 4.6.1): tickets with their resumption
// keys, keyed by server name and port, each offered at most once. In memory only; every key is zeroed when its
// slot is emptied, replaced, taken or destroyed. Belongs to the client's loop thread and has no lock.
#pragma once

#include "velora/VClasses/Base/VBuffer.h"
#include "velora/VClasses/Base/VStringA.h"

#include <stdint.h>

// kVTicketCapacity is the number of tickets kept.
constexpr int kVTicketCapacity = 32;
// kVTicketMaxBytes is the largest ticket kept.
constexpr uint32_t kVTicketMaxBytes = 4096;
// kVTicketMaxLifetime is the longest lifetime a server may give a ticket (seconds, RFC 8446 section 4.6.1).
constexpr uint32_t kVTicketMaxLifetime = 604800;
// kVTicketMaxHost is the longest server name a ticket is kept for.
constexpr int kVTicketMaxHost = 255;

// VTlsTicket is one ticket; also the caller's record for VTlsTicketCache::Take. Its destructor wipes it.
struct VTlsTicket {
    VStringA key; // lower-case host, ":", port
    VBuffer ticket;
    uint8_t psk[48];
    int32_t pskLength; // 32 or 48; 0 in an empty record
    int32_t suite;
    uint32_t lifetime; // seconds
    uint32_t ageAdd;
    uint64_t issuedMs;

    VTlsTicket();
    ~VTlsTicket();
    VTlsTicket(const VTlsTicket &) = delete;
    VTlsTicket &operator=(const VTlsTicket &) = delete;

    // VTlsTicket::Wipe empties the record: key and ticket released, the psk zeroed, every number 0.
    void Wipe();
    // VTlsTicket::CopyFrom makes this record a copy of |other| (the ticket buffer shared).
    void CopyFrom(const VTlsTicket &other);
};

struct VTlsTicketCache {
    VTlsTicket tickets[kVTicketCapacity]; // slots 0..count-1, in order of first storage
    int32_t count;

    VTlsTicketCache() : count(0) {}
    ~VTlsTicketCache();
    VTlsTicketCache(const VTlsTicketCache &) = delete;
    VTlsTicketCache &operator=(const VTlsTicketCache &) = delete;

    // VTlsTicketCache::Store keeps a copy of a ticket for |host|:|port| (replacing one under the same key; a
    // full cache first drops the ticket issued earliest). False, with nothing changed, for an empty host or one
    // longer than kVTicketMaxHost bytes, a ticket of 0 or more than kVTicketMaxBytes bytes, a psk length other
    // than 32 or 48, a lifetime of 0 or above kVTicketMaxLifetime, or no memory.
    bool Store(const char *host, uint16_t port, const uint8_t *ticket, uint32_t ticketLength, const uint8_t *psk,
               int32_t pskLength, int32_t suite, uint32_t lifetime, uint32_t ageAdd, uint64_t issuedMs);
    // VTlsTicketCache::Take removes the ticket for |host|:|port| and, when it is still usable at |nowMs| (issued
    // not after now and younger than its lifetime), copies it to |out| and returns true. The cache keeps no
    // copy of the psk afterwards. |out| is untouched on false.
    bool Take(const char *host, uint16_t port, uint64_t nowMs, VTlsTicket *out);
    // VTlsTicketCache::Find returns the slot holding |key| or -1.
    int32_t Find(const VStringA &key) const;
    // VTlsTicketCache::RemoveAt closes the gap at |index| and wipes the freed last slot.
    void RemoveAt(int32_t index);
};
