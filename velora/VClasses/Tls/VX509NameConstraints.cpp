// Name constraints of a CA against the names below it; see VX509NameConstraints.h.
#include "velora/VClasses/Tls/VX509NameConstraints.h"

#include <cstring>

#include "velora/VClasses/Base/VAscii.h"
#include "velora/VClasses/Tls/VDer.h"
#include "velora/VClasses/Tls/VX509Cert.h"
#include "velora/VClasses/Tls/VX509Extensions.h"
#include "velora/VClasses/Tls/VX509Host.h"
#include "velora/VClasses/Tls/VX509Oids.h"

namespace {

constexpr uint8_t kTagPermitted = 0xA0;
constexpr uint8_t kTagExcluded = 0xA1;
constexpr uint8_t kTagDnsName = 0x82;
constexpr uint8_t kTagIpAddress = 0x87;
// An iPAddress subtree is an address and a mask of the same length: 4 + 4 or 16 + 16 bytes.
constexpr int kIpv4SubtreeLength = 8;
constexpr int kIpv6SubtreeLength = 32;

// Subtrees is one GeneralSubtrees list (its contents) and the kinds of base it holds.
struct Subtrees {
    const uint8_t *bytes = nullptr;
    int length = 0;
    bool hasDns = false;
    bool hasIp = false;
};

// SubtreeCursor hands out the base of each GeneralSubtree of a list already checked by ReadSubtrees.
struct SubtreeCursor {
    const uint8_t *cursor;
    const uint8_t *end;

    explicit SubtreeCursor(const Subtrees &list) : cursor(list.bytes), end(list.bytes + list.length) {}

    bool Next(uint8_t *tag, const uint8_t **base, int *baseLength) {
        uint8_t outerTag;
        const uint8_t *subtree;
        int subtreeLength;
        if (cursor >= end || !VDerNext(&cursor, end, &outerTag, &subtree, &subtreeLength))
            return false;
        const uint8_t *inner = subtree;
        return VDerNext(&inner, subtree + subtreeLength, tag, base, baseLength);
    }
};

// MaskIsPrefix: the mask is ones followed by zeros, the only form that names a subnet.
bool MaskIsPrefix(const uint8_t *mask, int length) {
    bool zeros = false;
    for (int i = 0; i < length; ++i) {
        for (int bit = 7; bit >= 0; --bit) {
            bool one = ((mask[i] >> bit) & 1) != 0;
            if (one && zeros)
                return false;
            zeros = zeros || !one;
        }
    }
    return true;
}

// ReadSubtrees checks a GeneralSubtrees list: 1 to kX509MaxSubtrees entries, each a SEQUENCE holding only its
// base (no minimum, no maximum), the base a dNSName or an iPAddress with a prefix mask.
bool ReadSubtrees(const uint8_t *bytes, int length, Subtrees *out) {
    if (length <= 0)
        return false;
    out->bytes = bytes;
    out->length = length;
    const uint8_t *cursor = bytes;
    const uint8_t *end = bytes + length;
    for (int count = 0; cursor < end; ++count) {
        uint8_t tag;
        const uint8_t *subtree;
        int subtreeLength;
        if (count == kX509MaxSubtrees || !VDerNext(&cursor, end, &tag, &subtree, &subtreeLength) ||
            tag != kDerTagSequence)
            return false;
        const uint8_t *inner = subtree;
        const uint8_t *innerEnd = subtree + subtreeLength;
        const uint8_t *base;
        int baseLength;
        if (!VDerNext(&inner, innerEnd, &tag, &base, &baseLength) || inner != innerEnd)
            return false;
        if (tag == kTagDnsName) {
            out->hasDns = true;
        } else if (tag == kTagIpAddress) {
            if (baseLength != kIpv4SubtreeLength && baseLength != kIpv6SubtreeLength)
                return false;
            if (!MaskIsPrefix(base + baseLength / 2, baseLength / 2))
                return false;
            out->hasIp = true;
        } else {
            return false; // a form that cannot be decided for a server certificate
        }
    }
    return true;
}

// ReadConstraints splits NameConstraints into its two lists; at least one must be present.
bool ReadConstraints(const uint8_t *value, int valueLength, Subtrees *permitted, Subtrees *excluded) {
    const uint8_t *cursor = value;
    const uint8_t *valueEnd = value + valueLength;
    uint8_t tag;
    const uint8_t *content;
    int contentLength;
    if (!value || valueLength <= 0 || !VDerNext(&cursor, valueEnd, &tag, &content, &contentLength) ||
        tag != kDerTagSequence || cursor != valueEnd)
        return false;
    cursor = content;
    const uint8_t *end = content + contentLength;
    const uint8_t *list;
    int listLength;
    bool any = false;
    if (cursor < end && *cursor == kTagPermitted) {
        if (!VDerNext(&cursor, end, &tag, &list, &listLength) || !ReadSubtrees(list, listLength, permitted))
            return false;
        any = true;
    }
    if (cursor < end && *cursor == kTagExcluded) {
        if (!VDerNext(&cursor, end, &tag, &list, &listLength) || !ReadSubtrees(list, listLength, excluded))
            return false;
        any = true;
    }
    return any && cursor == end;
}

// TrimFinalDot removes one final '.': "example.com." is the fully qualified spelling of "example.com", and the
// host match accepts a dotted name for a dotted host, so both spellings must meet the same subtrees.
void TrimFinalDot(const char *text, int *length) {
    if (*length > 0 && text[*length - 1] == '.')
        --*length;
}

// WildcardReaches: a wildcard name "*.R" stands for every name of one label in front of R, so an excluded
// subtree "X.R" (X one label) holds some of the names it covers even though the pattern is not inside it.
bool WildcardReaches(const char *name, int nameLength, const char *base, int baseLength) {
    TrimFinalDot(name, &nameLength);
    TrimFinalDot(base, &baseLength);
    if (nameLength < 3 || name[0] != '*' || name[1] != '.' || baseLength < 1 || base[0] == '.')
        return false;
    int restLength = nameLength - 1; // ".R"
    if (baseLength <= restLength)
        return false;
    const char *rest = name + 1;
    int labelLength = baseLength - restLength;
    return VAsciiEqualNoCase(base + labelLength, rest, (size_t)restLength) &&
           std::memchr(base, '.', (size_t)labelLength) == nullptr;
}

bool IpWithin(const uint8_t *address, int addressLength, const uint8_t *base, int baseLength) {
    if (baseLength != 2 * addressLength)
        return false;
    const uint8_t *mask = base + addressLength;
    for (int i = 0; i < addressLength; ++i) {
        if ((address[i] & mask[i]) != (base[i] & mask[i]))
            return false;
    }
    return true;
}

bool DnsAllowed(const char *name, int nameLength, const Subtrees &permitted, const Subtrees &excluded) {
    uint8_t tag;
    const uint8_t *base;
    int baseLength;
    if (permitted.hasDns) {
        bool inside = false;
        for (SubtreeCursor c(permitted); !inside && c.Next(&tag, &base, &baseLength);)
            inside = tag == kTagDnsName &&
                     VX509DnsNameWithin(name, nameLength, reinterpret_cast<const char *>(base), baseLength);
        if (!inside)
            return false;
    }
    if (excluded.hasDns) {
        for (SubtreeCursor c(excluded); c.Next(&tag, &base, &baseLength);) {
            const char *text = reinterpret_cast<const char *>(base);
            if (tag == kTagDnsName && (VX509DnsNameWithin(name, nameLength, text, baseLength) ||
                                       WildcardReaches(name, nameLength, text, baseLength)))
                return false;
        }
    }
    return true;
}

bool IpFormAllowed(const uint8_t *address, int addressLength, const Subtrees &permitted,
                   const Subtrees &excluded) {
    uint8_t tag;
    const uint8_t *base;
    int baseLength;
    if (permitted.hasIp) {
        bool inside = false;
        for (SubtreeCursor c(permitted); !inside && c.Next(&tag, &base, &baseLength);)
            inside = tag == kTagIpAddress && IpWithin(address, addressLength, base, baseLength);
        if (!inside)
            return false;
    }
    if (excluded.hasIp) {
        for (SubtreeCursor c(excluded); c.Next(&tag, &base, &baseLength);) {
            if (tag == kTagIpAddress && IpWithin(address, addressLength, base, baseLength))
                return false;
        }
    }
    return true;
}

// IpAllowed also holds an IPv4-mapped IPv6 address (::ffff:a.b.c.d) against the IPv4 subtrees: it reaches the
// same host as a.b.c.d, so an excluded IPv4 net must keep it out. It must pass as both addresses.
bool IpAllowed(const uint8_t *address, int addressLength, const Subtrees &permitted, const Subtrees &excluded) {
    static const uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    if (!IpFormAllowed(address, addressLength, permitted, excluded))
        return false;
    if (addressLength == 16 && std::memcmp(address, kMappedPrefix, sizeof kMappedPrefix) == 0)
        return IpFormAllowed(address + 12, 4, permitted, excluded);
    return true;
}

// FindNames answers the GeneralNames contents of the certificate's subjectAltName: 1 found, 0 none, -1 when
// the extensions or the extension cannot be read.
int FindNames(const uint8_t *cert, int length, const uint8_t **outNames, int *outLength) {
    VX509ExtensionWalk walk;
    int begun = VX509BeginExtensions(cert, length, &walk);
    if (begun <= 0)
        return begun;
    VX509Extension ext;
    int step;
    while ((step = VX509NextExtension(&walk, &ext)) == 1) {
        if (!VOidEquals(ext.oid, ext.oidLength, kOidSubjectAltName))
            continue;
        const uint8_t *cursor = ext.value;
        const uint8_t *end = ext.value + ext.valueLength;
        uint8_t tag;
        if (!VDerNext(&cursor, end, &tag, outNames, outLength) || tag != kDerTagSequence || cursor != end)
            return -1;
        return 1;
    }
    return step;
}

bool CertAllowed(const uint8_t *cert, int length, const Subtrees &permitted, const Subtrees &excluded) {
    const uint8_t *names;
    int namesLength;
    int found = FindNames(cert, length, &names, &namesLength);
    if (found <= 0)
        return found == 0;
    const uint8_t *cursor = names;
    const uint8_t *end = names + namesLength;
    for (int count = 0; cursor < end; ++count) {
        uint8_t tag;
        const uint8_t *entry;
        int entryLength;
        if (count == kX509MaxGeneralNames || !VDerNext(&cursor, end, &tag, &entry, &entryLength))
            return false;
        if (tag == kTagDnsName) {
            const char *text = reinterpret_cast<const char *>(entry);
            if (!DnsAllowed(text, entryLength, permitted, excluded))
                return false;
            // A dNSName the host check reads as an address (127.1, 2130706433, 0x7f.1, [::1]) names that
            // address wherever it is connected to, so it meets the iPAddress subtrees as well.
            uint8_t address[16];
            int addressLength;
            if (VX509ReadHostAddress(text, entryLength, address, &addressLength) == 1 &&
                !IpAllowed(address, addressLength, permitted, excluded))
                return false;
        } else if (tag == kTagIpAddress) {
            if ((entryLength != 4 && entryLength != 16) ||
                !IpAllowed(entry, entryLength, permitted, excluded))
                return false;
        }
    }
    return true;
}

} // namespace

bool VX509DnsNameWithin(const char *name, int nameLength, const char *base, int baseLength) {
    if (!name || nameLength < 0 || !base || baseLength < 0)
        return false;
    TrimFinalDot(name, &nameLength);
    TrimFinalDot(base, &baseLength);
    if (baseLength == 0)
        return true;
    if (base[0] == '.')
        return nameLength > baseLength &&
               VAsciiEqualNoCase(name + nameLength - baseLength, base, (size_t)baseLength);
    if (nameLength == baseLength)
        return VAsciiEqualNoCase(name, base, (size_t)baseLength);
    return nameLength > baseLength + 1 && name[nameLength - baseLength - 1] == '.' &&
           VAsciiEqualNoCase(name + nameLength - baseLength, base, (size_t)baseLength);
}

bool VX509CheckNameConstraints(const uint8_t *value, int valueLength, const uint8_t *const *certs,
                               const int *lengths, int count) {
    Subtrees permitted, excluded;
    if (!certs || !lengths || count < 1 || !ReadConstraints(value, valueLength, &permitted, &excluded))
        return false;
    for (int i = 0; i < count; ++i) {
        if (i > 0 && VX509IsSelfIssued(certs[i], lengths[i]))
            continue;
        if (!CertAllowed(certs[i], lengths[i], permitted, excluded))
            return false;
    }
    return true;
}
