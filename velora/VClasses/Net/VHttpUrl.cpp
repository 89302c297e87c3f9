// HTTP URL splitting, the https upgrade, authority formatting and the request check.
#include "velora/VClasses/Net/VHttpUrl.h"

#include "velora/VClasses/Base/VAscii.h"
#include "velora/VClasses/Base/VHostAddress.h"

#include "velora/VClasses/Net/VIdna.h"
#include "velora/VClasses/Net/VIpLiteral.h"

#include <stdio.h>
#include <string.h>

namespace {

bool EndsAuthority(char c) {
    return c == 0 || c == '/' || c == '?' || c == '#';
}

// ReadPort reads a port at |p| (after the ":"): 1 to 65535 in decimal, followed by the end of the authority.
// Stores the port and the bytes read.
bool ReadPort(const char *p, uint16_t *port, int *length) {
    if (!(*p >= '0' && *p <= '9'))
        return false;
    uint32_t value = 0;
    int i = 0;
    for (; p[i] >= '0' && p[i] <= '9'; ++i) {
        value = value * 10 + static_cast<uint32_t>(p[i] - '0');
        if (value > 65535)
            return false;
    }
    if (value == 0 || !EndsAuthority(p[i]))
        return false;
    *port = static_cast<uint16_t>(value);
    *length = i;
    return true;
}

bool HasHighByte(const char *text, int length) {
    for (int i = 0; i < length; ++i) {
        if (static_cast<uint8_t>(text[i]) >= 0x80)
            return true;
    }
    return false;
}

bool IsTokenChar(char c) {
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))
        return true;
    return c && strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

// SchemeLength returns the length of a leading "http://" or "https://" (letters in any case) and sets |https|,
// or 0 for any other start.
int SchemeLength(const char *url, bool *https) {
    if (VAsciiStartsWithNoCase(url, "https://")) {
        *https = true;
        return 8;
    }
    if (VAsciiStartsWithNoCase(url, "http://")) {
        *https = false;
        return 7;
    }
    return 0;
}

// DottedTailHasLeadingZero tells whether the IPv4 tail of an IPv6 text writes a part with a leading zero
// ("::ffff:127.0.0.010"), which the URL standard refuses rather than guess between octal and decimal.
bool DottedTailHasLeadingZero(const char *text, int length) {
    int start = length;
    while (start > 0 && text[start - 1] != ':')
        --start;
    for (int i = start; i + 1 < length; ++i) {
        bool partStart = i == start || text[i - 1] == '.';
        if (partStart && text[i] == '0' && text[i + 1] >= '0' && text[i + 1] <= '9')
            return true;
    }
    return false;
}

// CanonicalIPv6Host reads the text between the brackets as an IPv6 address and answers its one spelling;
// false for anything else, a zone identifier included (the URL standard has none).
bool CanonicalIPv6Host(const char *text, int length, VStringA *host) {
    VStringA literal(text, length);
    if (memchr(text, '%', static_cast<size_t>(length)) || DottedTailHasLeadingZero(text, length))
        return false;
    VBuffer bytes = VParseIPv6(literal.CStr());
    if (bytes.GetSize() != 16)
        return false;
    *host = VFormatIPv6(bytes.Data());
    return !host->IsEmpty();
}

// CanonicalNameHost applies the URL standard's rule for a host that ends in a number: it is an IPv4 address,
// written back in dotted decimal, or no host at all. Every later reader (the resolver, a proxy, the
// certificate check) then meets one spelling of one address.
bool CanonicalNameHost(VStringA *host) {
    uint8_t address[4];
    int read = VHostReadIPv4(host->CStr(), host->GetLength(), address);
    if (read < 0)
        return false;
    if (read == 1) {
        char text[kVHostIPv4TextCapacity];
        int length = VHostFormatIPv4(address, text);
        *host = VStringA(text, length);
    }
    return true;
}

} // namespace

bool VHttpSplitAuthority(const char *text, uint16_t defaultPort, VStringA *host, uint16_t *port, int *consumed) {
    if (!text || !host || !port || !consumed)
        return false;
    const char *hostStart = text;
    int hostLength = 0;
    const char *after = nullptr; // the byte after the host (and its closing bracket)
    if (*text == '[') {
        const char *close = strchr(text, ']');
        if (!close)
            return false;
        hostStart = text + 1;
        hostLength = static_cast<int>(close - hostStart);
        after = close + 1;
        if (!EndsAuthority(*after) && *after != ':')
            return false;
    } else {
        int end = static_cast<int>(strcspn(text, "/?#"));
        if (memchr(text, '@', static_cast<size_t>(end)) || memchr(text, '\\', static_cast<size_t>(end)))
            return false;
        hostLength = static_cast<int>(strcspn(text, ":/?#"));
        after = text + hostLength;
    }
    if (hostLength < 1 || hostLength > kVHttpMaxHostLength)
        return false;
    *port = defaultPort;
    const char *end = after;
    if (*after == ':') {
        int length = 0;
        if (!ReadPort(after + 1, port, &length))
            return false;
        end = after + 1 + length;
    }
    if (*text == '[') {
        if (!CanonicalIPv6Host(hostStart, hostLength, host))
            return false;
    } else {
        *host = VStringA(hostStart, hostLength);
        if (HasHighByte(hostStart, hostLength)) {
            *host = VHttpHostToAscii(*host);
            if (host->IsEmpty())
                return false;
        }
        if (!CanonicalNameHost(host))
            return false;
    }
    *consumed = static_cast<int>(end - text);
    return true;
}

bool VHttpSplitUrl(const char *url, bool *https, VStringA *host, uint16_t *port, VStringA *target) {
    if (!url || !https || !host || !port || !target)
        return false;
    for (const char *p = url; *p; ++p) {
        uint8_t b = static_cast<uint8_t>(*p);
        if (b <= 0x20 || b == 0x7F)
            return false;
    }
    int schemeLength = SchemeLength(url, https);
    if (schemeLength == 0)
        return false;
    const char *authority = url + schemeLength;
    int consumed = 0;
    if (!VHttpSplitAuthority(authority, *https ? 443 : 80, host, port, &consumed))
        return false;
    const char *rest = authority + consumed;
    int restLength = static_cast<int>(strcspn(rest, "#"));
    if (restLength == 0) {
        *target = "/";
    } else if (rest[0] == '?') {
        *target = "/";
        target->Append(rest, restLength);
    } else {
        *target = VStringA(rest, restLength);
    }
    return true;
}

bool VHttpSplitHttpUrl(const char *url, VStringA *host, uint16_t *port, VStringA *target) {
    bool https = false;
    return url && VAsciiStartsWithNoCase(url, "http://") && VHttpSplitUrl(url, &https, host, port, target) &&
           !https;
}

VStringA VHttpUpgradeUrl(const char *url) {
    if (!url)
        return VStringA("");
    if (!VAsciiStartsWithNoCase(url, "http://"))
        return VStringA(url);
    const char *authority = url + 7;
    int length = static_cast<int>(strcspn(authority, "/?#"));
    int kept = length;
    if (length >= 3 && authority[length - 3] == ':' && authority[length - 2] == '8' && authority[length - 1] == '0')
        kept = length - 3;
    VStringA out("https://");
    out.Append(authority, kept);
    out += authority + length;
    return out;
}

bool VHttpFormatAuthority(char *out, int capacity, const char *host, uint16_t port, uint16_t defaultPort) {
    if (!out || capacity < 1 || !host)
        return false;
    out[0] = 0;
    bool bracket = strchr(host, ':') != nullptr;
    int n = port == defaultPort ? snprintf(out, static_cast<size_t>(capacity), bracket ? "[%s]" : "%s", host)
                                : snprintf(out, static_cast<size_t>(capacity), bracket ? "[%s]:%u" : "%s:%u",
                                           host, static_cast<unsigned>(port));
    if (n < 0 || n >= capacity) {
        out[0] = 0;
        return false;
    }
    return true;
}

bool VHttpCheckRequest(const char *method, const char *contentType) {
    if (!method || !*method)
        return false;
    for (const char *p = method; *p; ++p) {
        if (!IsTokenChar(*p))
            return false;
    }
    if (!contentType)
        return true;
    for (const char *p = contentType; *p; ++p) {
        uint8_t b = static_cast<uint8_t>(*p);
        if ((b < 0x20 && b != '\t') || b == 0x7F)
            return false;
    }
    return true;
}
