// The Alt-Svc cache: the header grammar of RFC 7838 section 3 and the per-origin store.
#include "velora/VClasses/Net/VAltSvcCache.h"

#include "velora/VClasses/Base/VAscii.h"

#include <string.h>

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// OriginKey builds "host:port" with the host in lower case.
VStringA OriginKey(const char *host, uint16_t port) {
    VStringA key(host);
    key.MakeLower();
    key.AppendFormat(":%u", static_cast<unsigned>(port));
    return key;
}

// ReadDecimal reads |length| digits (at least one) into |value|, refusing anything above |limit|.
bool ReadDecimal(const char *text, int32_t length, uint64_t limit, uint64_t *value) {
    if (length < 1)
        return false;
    uint64_t result = 0;
    for (int32_t i = 0; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        result = result * 10 + static_cast<uint64_t>(text[i] - '0');
        if (result > limit)
            return false;
    }
    *value = result;
    return true;
}

} // namespace

bool VAltSvcCache::ParseEntry(const char *text, int32_t length, VAltSvcEntry *out) {
    if (!text || !out || length < 0)
        return false;
    const char *p = text;
    const char *end = text + length;
    while (p < end && IsBlank(*p))
        ++p;
    while (end > p && IsBlank(end[-1]))
        --end;
    if (p == end)
        return false;
    *out = VAltSvcEntry();
    out->maxAge = kVAltSvcDefaultMaxAge;
    out->port = 0;
    out->persist = 0;
    const char *equals = static_cast<const char *>(memchr(p, '=', static_cast<size_t>(end - p)));
    if (!equals)
        return false;
    const char *idEnd = equals;
    while (idEnd > p && idEnd[-1] == ' ')
        --idEnd;
    if (idEnd == p)
        return false;
    out->protocol = VStringA(p, static_cast<int>(idEnd - p));
    p = equals + 1;
    while (p < end && IsBlank(*p))
        ++p;
    if (p == end || *p != '"')
        return false;
    ++p;
    const char *close = static_cast<const char *>(memchr(p, '"', static_cast<size_t>(end - p)));
    if (!close)
        return false;
    const char *colon = nullptr;
    for (const char *q = p; q < close; ++q) {
        if (*q == ':')
            colon = q;
    }
    if (!colon)
        return false;
    uint64_t port = 0;
    if (close - colon - 1 > 5 || !ReadDecimal(colon + 1, static_cast<int32_t>(close - colon - 1), 65535, &port) ||
        port == 0)
        return false;
    out->host = VStringA(p, static_cast<int>(colon - p));
    out->port = static_cast<uint16_t>(port);
    p = close + 1;
    // Parameters: ; name [= value] ...
    while (p < end) {
        while (p < end && (IsBlank(*p) || *p == ';'))
            ++p;
        if (p == end)
            break;
        const char *name = p;
        while (p < end && *p != ';' && *p != '=')
            ++p;
        const char *nameEnd = p;
        while (nameEnd > name && IsBlank(nameEnd[-1]))
            --nameEnd;
        const char *value = p;
        const char *valueEnd = p;
        if (p < end && *p == '=') {
            ++p;
            while (p < end && IsBlank(*p))
                ++p;
            if (p < end && *p == '"') {
                const char *quoteEnd = static_cast<const char *>(memchr(p + 1, '"', static_cast<size_t>(end - p - 1)));
                if (!quoteEnd)
                    return false;
                value = p + 1;
                valueEnd = quoteEnd;
                p = quoteEnd + 1;
            } else {
                value = p;
                while (p < end && !IsBlank(*p) && *p != ';')
                    ++p;
                valueEnd = p;
            }
        }
        size_t nameLength = static_cast<size_t>(nameEnd - name);
        int32_t valueLength = static_cast<int32_t>(valueEnd - value);
        if (nameLength == 2 && VAsciiEqualNoCase(name, "ma", 2)) {
            uint64_t ma = 0;
            if (!ReadDecimal(value, valueLength, 0xFFFFFFFFu, &ma))
                return false;
            out->maxAge = static_cast<uint32_t>(ma);
        } else if (nameLength == 7 && VAsciiEqualNoCase(name, "persist", 7)) {
            out->persist = valueLength == 1 && value[0] == '1';
        }
    }
    return true;
}

int32_t VAltSvcCache::ParseHeader(const char *value, VAltSvcEntry *out, int32_t capacity, bool *clear) {
    if (clear)
        *clear = false;
    if (!value || !out || capacity <= 0)
        return 0;
    const char *p = value;
    while (IsBlank(*p))
        ++p;
    size_t token = strcspn(p, " \t,");
    if (token == 5 && VAsciiEqualNoCase(p, "clear", 5)) {
        const char *rest = p + 5;
        while (IsBlank(*rest))
            ++rest;
        if (*rest == 0) {
            if (clear)
                *clear = true;
            return 0;
        }
    }
    if (*p == 0)
        return 0;
    int32_t count = 0;
    const char *piece = p;
    bool quoted = false;
    for (const char *q = p;; ++q) {
        if (*q == '"')
            quoted = !quoted;
        if (*q != 0 && (*q != ',' || quoted))
            continue;
        VAltSvcEntry entry;
        if (ParseEntry(piece, static_cast<int32_t>(q - piece), &entry) && !entry.protocol.IsEmpty())
            out[count++] = entry;
        if (*q == 0 || count == capacity)
            break;
        piece = q + 1;
    }
    return count;
}

void VAltSvcCache::RemoveAt(int32_t index) {
    if (index < 0 || index >= count)
        return;
    if (index != count - 1)
        entries[index] = entries[count - 1];
    entries[count - 1] = VAltSvcSlot();
    --count;
}

void VAltSvcCache::StoreHeader(const char *host, uint16_t port, const char *value, uint64_t now) {
    if (!host || !*host || !value)
        return;
    VStringA origin = OriginKey(host, port);
    VAltSvcEntry parsed[kVAltSvcPerHeader];
    bool clear = false;
    int32_t n = ParseHeader(value, parsed, kVAltSvcPerHeader, &clear);
    if (!clear && n == 0)
        return;
    for (int32_t i = count - 1; i >= 0; --i) {
        if (entries[i].origin.Equals(origin))
            RemoveAt(i);
    }
    if (clear)
        return;
    VStringA originHost(host);
    originHost.MakeLower();
    for (int32_t i = 0; i < n; ++i) {
        if (count == kVAltSvcCapacity) {
            int32_t earliest = 0;
            for (int32_t j = 1; j < count; ++j) {
                if (entries[j].expiry < entries[earliest].expiry)
                    earliest = j;
            }
            RemoveAt(earliest);
        }
        VAltSvcSlot &slot = entries[count++];
        slot.origin = origin;
        slot.protocol = parsed[i].protocol;
        if (parsed[i].host.IsEmpty()) {
            slot.host = originHost;
        } else {
            slot.host = parsed[i].host;
            slot.host.MakeLower();
        }
        slot.port = parsed[i].port;
        slot.expiry = now > UINT64_MAX - parsed[i].maxAge ? UINT64_MAX : now + parsed[i].maxAge;
        slot.persist = parsed[i].persist;
    }
}

bool VAltSvcCache::Lookup(const char *host, uint16_t port, const char *protocol, VStringA *outProtocol,
                          VStringA *outHost, uint16_t *outPort, uint64_t now) const {
    if (!host || !*host)
        return false;
    VStringA origin = OriginKey(host, port);
    int32_t first = -1;
    int32_t match = -1;
    for (int32_t i = 0; i < count && match < 0; ++i) {
        if (entries[i].expiry <= now || !entries[i].origin.Equals(origin))
            continue;
        if (first < 0)
            first = i;
        if (protocol && entries[i].protocol.Compare(protocol) == 0)
            match = i;
    }
    int32_t answer = match >= 0 ? match : first;
    if (answer < 0)
        return false;
    if (outProtocol)
        *outProtocol = entries[answer].protocol;
    if (outHost)
        *outHost = entries[answer].host;
    if (outPort)
        *outPort = entries[answer].port;
    return true;
}
