// The portable half of the socket layer: address records and address lists. The system calls are in
// VSocket_posix.cpp.
#include "velora/VClasses/Net/VSocket.h"

#include "velora/VClasses/Base/VAllocator.h"
#include "velora/VClasses/Base/VHostAddress.h"

#include <string.h>

// Zeroing the whole record covers the path as well as the address, so SetAny and FromLiteral start
// from kVFamilyNone with no bytes of an earlier use left behind.
void VSockAddr::Clear(VSockAddr *addr) {
    if (!addr)
        return;
    memset(addr, 0, sizeof(*addr));
}

void VSockAddr::SetAny(VSockAddr *addr, bool ipv6, uint16_t port) {
    if (!addr)
        return;
    // The zero address left by Clear is itself the wildcard in both families, so just the family
    // and port remain to be set.
    Clear(addr);
    addr->family = ipv6 ? kVFamilyIPv6 : kVFamilyIPv4;
    addr->port = port;
}

bool VSockAddr::Equals(const VSockAddr *a, const VSockAddr *b) {
    // Two empty records are unequal, since kVFamilyNone names no address to compare.
    if (!a || !b || a->family != b->family || a->family == kVFamilyNone)
        return false;
    switch (a->family) {
    case kVFamilyIPv4:
        return memcmp(a->address, b->address, 4) == 0;
    case kVFamilyIPv6:
        return memcmp(a->address, b->address, 16) == 0;
    case kVFamilyLocal:
        return strncmp(a->path, b->path, kVSockPathSize) == 0;
    default:
        return false;
    }
}

const uint8_t *VSockAddr::IPv6Bytes(const VSockAddr *addr) {
    if (!addr || addr->family != kVFamilyIPv6)
        return nullptr;
    return addr->address;
}

void VSockAddrList::FreeTail(VSockAddrList *item) {
    if (!item)
        return;
    Delete(item->next);
    item->next = nullptr;
}

void VSockAddrList::Delete(VSockAddrList *list) {
    while (list) {
        // The link is read before the record is freed, because it lies inside that record.
        VSockAddrList *next = list->next;
        VFree(list);
        list = next;
    }
}

int VSockAddrList::LookupKind(const char *host) {
    if (!host || !*host)
        return kVLookupRefused;
    size_t length = strlen(host);
    // The length is cast to int for the host checks below, so a longer text is refused first.
    if (length > 0x7FFFFFFF)
        return kVLookupRefused;
    for (size_t i = 0; i < length; ++i) {
        uint8_t b = static_cast<uint8_t>(host[i]);
        if (b <= 0x20 || b == 0x7F)
            return kVLookupRefused;
    }
    VSockAddr literal;
    VSockAddr::FromLiteral(&literal, host, 0);
    if (literal.family == kVFamilyIPv6)
        return kVLookupLiteral;
    // FromLiteral also takes an IPv4 address in brackets or with a zone; only the bare dotted-decimal text
    // means the same address to every reader.
    if (literal.family == kVFamilyIPv4)
        return VHostIsCanonicalIPv4(host, static_cast<int>(length)) ? kVLookupLiteral : kVLookupRefused;
    // A host such as 127.1 is no literal to FromLiteral but still ends in a number, so it is
    // refused here instead of reaching the resolver as a name.
    if (VHostEndsInNumber(host, static_cast<int>(length)) || strpbrk(host, ":[]%"))
        return kVLookupRefused;
    return kVLookupName;
}
