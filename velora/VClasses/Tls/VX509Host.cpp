// Host-name and IP matching against subjectAltName; see VX509Host.h.
#include "velora/VClasses/Tls/VX509Host.h"

#include "velora/VClasses/Base/VHexDigit.h"
#include "velora/VClasses/Base/VHostAddress.h"

#include <cstring>

#include "velora/VClasses/Tls/VDer.h"
#include "velora/VClasses/Tls/VX509Cert.h"
#include "velora/VClasses/Tls/VX509Oids.h"

namespace {

constexpr uint8_t kTagExtensions = 0xA3;
constexpr uint8_t kTagDnsName = 0x82;
constexpr uint8_t kTagIpAddress = 0x87;
// kMaxDnsName: a DNS name is at most 255 bytes.
constexpr int kMaxDnsName = 255;

// Only A to Z change, whatever the locale; every other byte, those above 0x7F included, passes
// through and so has to match exactly.
char FoldAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c;
}

// The caller compares the lengths first: |length| bytes are read from both sides, and a zero byte
// does not stop the loop.
bool EqualFolded(const char *a, const char *b, int length) {
    for (int i = 0; i < length; ++i) {
        if (FoldAscii(a[i]) != FoldAscii(b[i]))
            return false;
    }
    return true;
}

// Returns the first hit or null. The search goes by length, so the text needs no terminator and a
// zero byte inside it is ordinary data; |length| must not be negative, as the cast would make it
// huge.
const char *FindChar(const char *text, int length, char wanted) {
    const void *found = std::memchr(text, wanted, (size_t)length);
    return static_cast<const char *>(found);
}

// WildcardMatches applies the pattern rules to a dNSName starting with '*'.
bool WildcardMatches(const char *pattern, int patternLength, const char *host, int hostLength) {
    // The minimum of 4 keeps the read at pattern + 3 below inside the entry. Requiring '.' at
    // index 1 makes the star a whole label, so "*a.com" fails here, and a second star as in
    // "*.*.com" fails too.
    if (patternLength < 4 || pattern[1] != '.' || FindChar(pattern + 1, patternLength - 1, '*'))
        return false;
    // Without this, "*.com." would pass the two-label test below on the strength of its final dot.
    if (pattern[patternLength - 1] == '.')
        return false;
    for (int i = 1; i + 1 < patternLength; ++i) {
        if (pattern[i] == '.' && pattern[i + 1] == '.')
            return false;
    }
    // At least two labels after the star: another '.' after the one at index 1.
    if (!FindChar(pattern + 3, patternLength - 3, '.'))
        return false;
    // The star stands for the host's first label, which must not be empty; a host without a dot
    // has nothing left to compare.
    const char *dot = FindChar(host, hostLength, '.');
    if (!dot || dot == host)
        return false;
    int restLength = hostLength - (int)(dot - host);
    return restLength == patternLength - 1 && EqualFolded(dot, pattern + 1, restLength);
}

// NameEntryMatches decides one dNSName entry for a host name (not an IP literal).
bool NameEntryMatches(const char *entry, int entryLength, const char *host, int hostLength) {
    if (entryLength < 1 || entryLength > kMaxDnsName || FindChar(entry, entryLength, '_'))
        return false;
    if (entry[0] == '*')
        return WildcardMatches(entry, entryLength, host, hostLength);
    // A star anywhere but in front, as in "w*.example.com", is refused rather than compared as
    // text.
    if (FindChar(entry, entryLength, '*'))
        return false;
    // Comparing the full lengths means a zero byte inside the entry cannot cut it short, and
    // "example.com." differs from "example.com".
    return entryLength == hostLength && EqualFolded(entry, host, hostLength);
}

// MatchIp walks the names for an IP literal: iPAddress entries first, then the literal's text as a dNSName.
bool MatchIp(const uint8_t *names, int namesLength, const uint8_t *address, int addressLength, const char *host,
             int hostLength) {
    const uint8_t *end = names + namesLength;
    const uint8_t *cursor = names;
    uint8_t tag;
    const uint8_t *content;
    int length;
    // The cap counts entries of every kind, not just addresses, so entries beyond it are never
    // looked at.
    for (int count = 0; cursor < end && count < kX509MaxGeneralNames; ++count) {
        if (!VDerNext(&cursor, end, &tag, &content, &length))
            return false;
        if (tag != kTagIpAddress)
            continue;
        // One iPAddress of another size fails the whole match, even if a later entry would fit.
        // Equal lengths are required below, so a 4-byte entry never matches a 16-byte address.
        if (length != 4 && length != 16)
            return false;
        if (length == addressLength && std::memcmp(content, address, (size_t)length) == 0)
            return true;
    }
    // The text comparison starts over from the first name and runs only when no iPAddress matched.
    // It is byte for byte, without case folding.
    cursor = names;
    for (int count = 0; cursor < end && count < kX509MaxGeneralNames; ++count) {
        if (!VDerNext(&cursor, end, &tag, &content, &length))
            return false;
        if (tag == kTagDnsName && length <= kMaxDnsName && length == hostLength &&
            std::memcmp(content, host, (size_t)length) == 0)
            return true;
    }
    return false;
}

// Called only for hosts that are not addresses. The first matching dNSName ends the walk, so
// entries behind it are not parsed; a malformed entry met before a match refuses the host.
bool MatchName(const uint8_t *names, int namesLength, const char *host, int hostLength) {
    // A host name holds letters, digits, hyphens and dots (RFC 1034 3.5, RFC 5280 4.2.1.6): an underscore
    // names a service record, never a host, on either side.
    if (FindChar(host, hostLength, '*') || FindChar(host, hostLength, '_'))
        return false;
    const uint8_t *end = names + namesLength;
    const uint8_t *cursor = names;
    uint8_t tag;
    const uint8_t *content;
    int length;
    for (int count = 0; cursor < end && count < kX509MaxGeneralNames; ++count) {
        if (!VDerNext(&cursor, end, &tag, &content, &length))
            return false;
        if (tag == kTagDnsName && NameEntryMatches((const char *)content, length, host, hostLength))
            return true;
    }
    return false;
}

} // namespace

// The outputs are set only on success and nothing is copied into a new buffer, so |cert| must stay
// alive while the names are in use.
bool VX509FindSubjectAltNames(const uint8_t *cert, int length, const uint8_t **outNames, int *outNamesLength) {
    if (!outNames || !outNamesLength)
        return false;
    // The extensions [3] lie after subjectPublicKeyInfo and the optional unique identifiers.
    const uint8_t *span;
    int spanLength;
    uint8_t tag;
    int index = 6;
    for (;; ++index) {
        // The loop has no bound of its own: it ends at the extensions tag or when no element can
        // be read at |index|, which is also how a certificate without extensions returns false.
        if (!VX509GetTbsElement(cert, length, index, &span, &spanLength, &tag))
            return false;
        if (tag == kTagExtensions)
            break;
    }
    int contentLength;
    int header = VDerReadHeader(span, spanLength, &tag, &contentLength);
    const uint8_t *list;
    int listLength;
    const uint8_t *cursor = span + header;
    const uint8_t *end = cursor + contentLength;
    // The explicit tag [3] must wrap exactly one SEQUENCE; the cursor test refuses bytes left over
    // behind it.
    if (!VDerNext(&cursor, end, &tag, &list, &listLength) || tag != kDerTagSequence || cursor != end)
        return false;
    cursor = list;
    end = list + listLength;
    while (cursor < end) {
        const uint8_t *extension;
        int extensionLength;
        if (!VDerNext(&cursor, end, &tag, &extension, &extensionLength) || tag != kDerTagSequence)
            return false;
        const uint8_t *inner = extension;
        const uint8_t *innerEnd = extension + extensionLength;
        const uint8_t *oid;
        int oidLength;
        if (!VDerNext(&inner, innerEnd, &tag, &oid, &oidLength) || tag != kDerTagOid)
            return false;
        // Other extensions are stepped over once their OID is read, without checking what follows
        // it. The first subjectAltName decides the result.
        if (!VOidEquals(oid, oidLength, kOidSubjectAltName))
            continue;
        const uint8_t *value;
        int valueLength;
        if (!VDerNext(&inner, innerEnd, &tag, &value, &valueLength))
            return false;
        // The critical flag is optional. If the element just read was the BOOLEAN, a second read
        // replaces |tag| and |value| with the element after it; the flag itself plays no part
        // here.
        if (tag == kDerTagBoolean && !VDerNext(&inner, innerEnd, &tag, &value, &valueLength))
            return false;
        if (tag != kDerTagOctetString || inner != innerEnd)
            return false;
        const uint8_t *valueCursor = value;
        const uint8_t *names;
        int namesLength;
        // The OCTET STRING holds a further DER SEQUENCE, the names, which must fill it. An empty
        // one still returns true with length 0, and the match loops then find nothing.
        if (!VDerNext(&valueCursor, value + valueLength, &tag, &names, &namesLength) || tag != kDerTagSequence ||
            valueCursor != value + valueLength)
            return false;
        *outNames = names;
        *outNamesLength = namesLength;
        return true;
    }
    return false;
}

// Accepts only four decimal parts of one to three digits, each at most 255. The result is built
// locally, so |out4| is untouched on failure.
bool VX509ParseIpv4(const char *text, int length, uint8_t *out4) {
    if (!text || length <= 0 || !out4)
        return false;
    uint8_t address[4];
    int part = 0, digits = 0, value = 0;
    // Running to i == length lets the end of the text close the last part just as a dot closes the
    // others.
    for (int i = 0; i <= length; ++i) {
        if (i == length || text[i] == '.') {
            // No digits means an empty part, as in "1..2" or after a trailing dot. The test on
            // |part| comes before the store and keeps a fifth part out of the array.
            if (digits == 0 || part > 3)
                return false;
            address[part++] = (uint8_t)value;
            digits = 0;
            value = 0;
            continue;
        }
        if (text[i] < '0' || text[i] > '9' || ++digits > 3)
            return false;
        value = value * 10 + (text[i] - '0');
        if (value > 255)
            return false;
    }
    // Short forms such as "127.1" end with two parts and fail here.
    if (part != 4)
        return false;
    std::memcpy(out4, address, 4);
    return true;
}

// Groups are written from the front as they are read, and |gapAt| remembers where "::" stood; the
// bytes behind it move to the end once their number is known. |out16| is written only on success.
bool VX509ParseIpv6(const char *text, int length, uint8_t *out16) {
    if (!text || length <= 1 || !out16)
        return false;
    uint8_t address[16] = {};
    int written = 0;  // bytes given so far
    int gapAt = -1;   // byte offset where "::" stands
    int i = 0;
    if (text[0] == ':') {
        if (text[1] != ':')
            return false; // a single leading ':'
        gapAt = 0;
        i = 2;
        if (i == length) {
            std::memcpy(out16, address, 16);
            return true;
        }
    }
    while (i < length) {
        // One group: hex digits up to ':' or the end, or a dotted IPv4 tail.
        int start = i;
        while (i < length && text[i] != ':')
            ++i;
        int groupLength = i - start;
        // An empty group here comes from a third colon, as in "1:::2", since "::" itself is
        // consumed below.
        if (groupLength == 0)
            return false;
        if (FindChar(text + start, groupLength, '.')) {
            if (i != length || written + 4 > 16 || !VX509ParseIpv4(text + start, groupLength, address + written))
                return false;
            written += 4;
            break;
        }
        // At most four digits keeps the value within 16 bits, and the second test stops a ninth
        // group before it is written.
        if (groupLength > 4 || written + 2 > 16)
            return false;
        int value = 0;
        for (int k = start; k < i; ++k) {
            int digit = VHexDigitValue(text[k]);
            if (digit < 0)
                return false;
            value = value * 16 + digit;
        }
        address[written++] = (uint8_t)(value >> 8);
        address[written++] = (uint8_t)value;
        if (i == length)
            break;
        ++i; // the ':'
        if (i == length)
            return false; // a trailing single ':'
        if (text[i] == ':') {
            if (gapAt >= 0)
                return false; // a second "::"
            gapAt = written;
            ++i;
            // A text may end in "::", as "fe80::" does; the tail below is then empty.
            if (i == length)
                break;
        }
    }
    if (gapAt < 0) {
        if (written != 16)
            return false;
    } else {
        // "::" stands for at least one zero group.
        if (written > 14)
            return false;
        // For "2001:db8::1", |written| is 6 and |gapAt| 4, so the 2 tail bytes move to offset 14
        // and bytes 4 to 13 are cleared. The move may overlap, for example 14 bytes from 0 to 2,
        // hence memmove.
        int tail = written - gapAt;
        std::memmove(address + 16 - tail, address + gapAt, (size_t)tail);
        std::memset(address + gapAt, 0, (size_t)(16 - tail - gapAt));
    }
    std::memcpy(out16, address, 16);
    return true;
}

// |out16| needs room for 16 bytes whichever family the text turns out to be; |outLength| is set
// only on success.
bool VX509ParseIpAddress(const char *host, int length, uint8_t *out16, int *outLength) {
    if (!host || length <= 0 || !out16 || !outLength)
        return false;
    if (host[0] == '[') {
        // At least one character must stand between the brackets; "[::1]" goes on as the 3 bytes
        // "::1".
        if (length < 3 || host[length - 1] != ']')
            return false;
        ++host;
        length -= 2;
    }
    if (FindChar(host, length, ':')) {
        if (!VX509ParseIpv6(host, length, out16))
            return false;
        *outLength = 16;
        return true;
    }
    if (!VX509ParseIpv4(host, length, out16))
        return false;
    *outLength = 4;
    return true;
}

// Returns 1 for an address, 0 for a text to be treated as a name and -1 for one to refuse.
// |outLength| is set only with 1.
int VX509ReadHostAddress(const char *text, int length, uint8_t *out16, int *outLength) {
    if (!text || length <= 0 || !out16 || !outLength)
        return -1;
    // A bracket or colon commits the text to the address parser: if that fails the answer is -1,
    // so such a text is never tried as a host name.
    if (text[0] == '[' || FindChar(text, length, ':'))
        return VX509ParseIpAddress(text, length, out16, outLength) ? 1 : -1;
    int read = VHostReadIPv4(text, length, out16);
    if (read == 1)
        *outLength = 4;
    return read;
}

bool VX509MatchHost(const uint8_t *cert, int length, const char *host, int hostLength) {
    if (!host || hostLength <= 0)
        return false;
    const uint8_t *names;
    int namesLength;
    // Without a readable subjectAltName there is no match; no other field of the certificate is
    // consulted for a name.
    if (!VX509FindSubjectAltNames(cert, length, &names, &namesLength))
        return false;
    uint8_t address[16];
    int addressLength;
    int kind = VX509ReadHostAddress(host, hostLength, address, &addressLength);
    if (kind < 0)
        return false;
    // |address| and |addressLength| are filled only when |kind| is 1, so the name case has to
    // leave before they are read.
    if (kind == 0)
        return MatchName(names, namesLength, host, hostLength);
    if (addressLength == 16)
        return MatchIp(names, namesLength, address, addressLength, host, hostLength);
    // A dNSName may name an IPv4 address only by its dotted-decimal text, the spelling the address is
    // connected by; another spelling of the host (127.1) is no reason to accept the same other spelling.
    char dotted[kVHostIPv4TextCapacity];
    int dottedLength = VHostFormatIPv4(address, dotted);
    return MatchIp(names, namesLength, address, addressLength, dotted, dottedLength);
}
