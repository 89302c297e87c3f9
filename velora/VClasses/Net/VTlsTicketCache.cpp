// The session-ticket cache: keys, storage with eviction of the oldest ticket, and single-use takes.
#include "velora/VClasses/Net/VTlsTicketCache.h"

#include "velora/VClasses/Crypto/Symmetric/VCryptoBase.h"

#include <string.h>

namespace {

// MakeKey builds the lower-case "host:port" key; false for a host the cache does not keep tickets for. A name
// longer than kVTicketMaxHost bytes is refused rather than cut, since its first bytes would name another host.
bool MakeKey(const char *host, uint16_t port, VStringA *key) {
    // The scan stops after 256 bytes, so an overlong string is never measured to its end; a host
    // of 255 bytes passes and one of 256 is refused.
    if (!host || !*host || strnlen(host, kVTicketMaxHost + 1) > static_cast<size_t>(kVTicketMaxHost))
        return false;
    *key = VStringA(host);
    // Lower-casing lets spellings that differ only in case share one ticket: "Example.COM" with
    // port 443 gives "example.com:443".
    key->MakeLower();
    key->AppendFormat(":%u", static_cast<unsigned>(port));
    return !key->IsEmpty();
}

} // namespace

VTlsTicket::VTlsTicket() : pskLength(0), suite(0), lifetime(0), ageAdd(0), issuedMs(0) {
    memset(psk, 0, sizeof(psk));
}

VTlsTicket::~VTlsTicket() {
    Wipe();
}

void VTlsTicket::Wipe() {
    key.Release();
    ticket.Release();
    // A plain memset could be optimised away here, because the destructor calls Wipe just before
    // the storage dies.
    VSecureZero(psk, sizeof(psk));
    pskLength = 0;
    suite = 0;
    lifetime = 0;
    ageAdd = 0;
    issuedMs = 0;
}

void VTlsTicket::CopyFrom(const VTlsTicket &other) {
    key = other.key;
    ticket = other.ticket;
    // All 48 bytes are copied whatever pskLength is, so no tail of a longer key stays behind in
    // this record.
    memcpy(psk, other.psk, sizeof(psk));
    pskLength = other.pskLength;
    suite = other.suite;
    lifetime = other.lifetime;
    ageAdd = other.ageAdd;
    issuedMs = other.issuedMs;
}

VTlsTicketCache::~VTlsTicketCache() {
    for (VTlsTicket &slot : tickets)
        slot.Wipe();
    count = 0;
}

int32_t VTlsTicketCache::Find(const VStringA &key) const {
    for (int32_t i = 0; i < count; ++i) {
        if (tickets[i].key.GetLength() == key.GetLength() && tickets[i].key.Equals(key))
            return i;
    }
    return -1;
}

void VTlsTicketCache::RemoveAt(int32_t index) {
    if (index < 0 || index >= count)
        return;
    // With count 4 and index 1, slots 2 and 3 move down to 1 and 2; slot 3 then still holds a
    // second copy of its psk, which the wipe clears.
    for (int32_t i = index; i + 1 < count; ++i)
        tickets[i].CopyFrom(tickets[i + 1]);
    tickets[count - 1].Wipe();
    --count;
}

bool VTlsTicketCache::Store(const char *host, uint16_t port, const uint8_t *ticket, uint32_t ticketLength,
                            const uint8_t *psk, int32_t pskLength, int32_t suite, uint32_t lifetime,
                            uint32_t ageAdd, uint64_t issuedMs) {
    VStringA key;
    if (!ticket || ticketLength == 0 || ticketLength > kVTicketMaxBytes || !psk ||
        (pskLength != 32 && pskLength != 48) || lifetime == 0 || lifetime > kVTicketMaxLifetime ||
        !MakeKey(host, port, &key))
        return false;
    // The copy is made and its size checked before any slot changes, so a failure here leaves an
    // earlier ticket for the same key in place.
    VBuffer copy(ticket, static_cast<int>(ticketLength));
    if (copy.GetSize() != static_cast<int>(ticketLength))
        return false;
    int32_t slot = Find(key);
    if (slot < 0) {
        if (count == kVTicketCapacity) {
            int32_t oldest = 0;
            // Replacing a ticket keeps its slot, so slot order does not show age and issuedMs has
            // to be compared; on a tie the lowest slot goes.
            for (int32_t i = 1; i < count; ++i) {
                if (tickets[i].issuedMs < tickets[oldest].issuedMs)
                    oldest = i;
            }
            RemoveAt(oldest);
        }
        slot = count++;
    }
    VTlsTicket &entry = tickets[slot];
    // The memcpy below writes only pskLength bytes, so without this wipe a 32-byte psk would leave
    // 16 bytes of a replaced 48-byte one.
    entry.Wipe();
    entry.key = key;
    entry.ticket = copy;
    memcpy(entry.psk, psk, static_cast<size_t>(pskLength));
    entry.pskLength = pskLength;
    entry.suite = suite;
    entry.lifetime = lifetime;
    entry.ageAdd = ageAdd;
    entry.issuedMs = issuedMs;
    return true;
}

bool VTlsTicketCache::Take(const char *host, uint16_t port, uint64_t nowMs, VTlsTicket *out) {
    VStringA key;
    if (!out || !MakeKey(host, port, &key))
        return false;
    int32_t slot = Find(key);
    if (slot < 0)
        return false;
    const VTlsTicket &entry = tickets[slot];
    // The issue time is compared first because the unsigned subtraction would wrap for a ticket
    // issued after nowMs. With issuedMs 5000 and lifetime 10, the ticket is usable up to 14999 and
    // refused at 15000.
    bool usable = entry.pskLength != 0 && entry.lifetime != 0 && nowMs >= entry.issuedMs &&
                  nowMs - entry.issuedMs < static_cast<uint64_t>(entry.lifetime) * 1000;
    if (usable) {
        out->Wipe();
        out->CopyFrom(entry);
    }
    // This must follow the copy, since entry refers to the slot that is overwritten or wiped here.
    // An expired ticket is dropped as well.
    RemoveAt(slot);
    return usable;
}
