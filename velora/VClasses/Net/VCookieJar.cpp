// The cookie jar: Set-Cookie parsing with the attribute, domain, path and Secure rules, storage with eviction
// of the oldest-created cookie, the Cookie header, and the cookie date parser.
//
// Data: the 24 public suffixes below are entries of the Public Suffix List (publicsuffix.org): 22
// second-level registry suffixes under country-code top-level domains and 2 suffixes of shared hosting
// services. They stand in for the whole list, which is read from the system when it is installed.
#include "velora/VClasses/Net/VCookieJar.h"

#include "velora/VClasses/Base/VAllocator.h"
#include "velora/VClasses/Base/VAscii.h"
#include "velora/VClasses/Base/VOsLayer.h"
#include "velora/VClasses/Base/VRecursiveMutex.h"
#include "velora/VClasses/Net/VIdna.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <new>

namespace {

constexpr const char *kPublicSuffixes[kVCookiePublicSuffixCount] = {
    "com.au", "net.au", "org.au", "edu.au", "gov.au", "co.uk",  "org.uk",  "ac.uk",
    "gov.uk", "net.uk", "co.jp",  "ac.jp",  "go.jp",  "or.jp",  "ne.jp",   "com.cn",
    "net.cn", "org.cn", "gov.cn", "edu.cn", "com.br", "org.br", "github.io", "blogspot.com",
};

constexpr int64_t kMaxInt64 = 0x7FFFFFFFFFFFFFFFLL;
// kMaxAgeCap is where Max-Age stops taking digits.
constexpr int64_t kMaxAgeCap = 100000000000LL;

// TrimmedRange returns the bytes of [begin, end) without white space at either end.
VCStr TrimmedRange(const char *begin, const char *end) {
    return VCStr(begin, static_cast<int32_t>(end - begin)).Trimmed();
}

bool IsBadControl(uint8_t b) {
    return (b <= 0x08) || (b >= 0x0A && b <= 0x1F) || b == 0x7F;
}

bool IsLocalName(const VStringA &host) {
    return host.Compare("localhost") == 0 || host.Compare("127.0.0.1") == 0 || host.Compare("::1") == 0 ||
           host.Compare("[::1]") == 0;
}

// PathMatches tells whether |requestPath| path-matches |cookiePath| (RFC 6265 section 5.1.4).
bool PathMatches(const VStringA &requestPath, const VStringA &cookiePath) {
    int32_t n = cookiePath.GetLength();
    if (n == 0 || n > requestPath.GetLength() || strncmp(requestPath.CStr(), cookiePath.CStr(), static_cast<size_t>(n)) != 0)
        return false;
    return n == requestPath.GetLength() || cookiePath[n - 1] == '/' || requestPath[n] == '/';
}

// RequestPath is the path part of |path| before "?" or "#", "/" when that is empty or |path| is null.
VStringA RequestPath(const char *path) {
    if (!path)
        return VStringA("/");
    size_t n = strcspn(path, "?#");
    if (n == 0)
        return VStringA("/");
    return VStringA(path, static_cast<int>(n));
}

// DefaultPath is the cookie path for a Set-Cookie without a Path attribute (RFC 6265 section 5.1.4).
VStringA DefaultPath(const char *path) {
    if (!path)
        return VStringA("/");
    size_t n = strcspn(path, "?#");
    if (n == 0 || path[0] != '/')
        return VStringA("/");
    size_t last = 0;
    for (size_t i = 0; i < n; ++i) {
        if (path[i] == '/')
            last = i;
    }
    if (last == 0)
        return VStringA("/");
    return VStringA(path, static_cast<int>(last));
}

// Date parsing (RFC 6265 section 5.1.1).

bool IsDateDelimiter(uint8_t b) {
    return b == 0x09 || (b >= 0x20 && b <= 0x2F) || (b >= 0x3B && b <= 0x40) || (b >= 0x5B && b <= 0x60) ||
           (b >= 0x7B && b <= 0x7E);
}

// ReadDigits reads min..max digits at |p| that are followed by the token's end or a non-digit.
bool ReadDigits(const char *p, const char *end, int min, int max, int *value, const char **after) {
    int n = 0;
    int v = 0;
    while (p + n < end && VAsciiIsDigit(p[n]) && n < max) {
        v = v * 10 + (p[n] - '0');
        ++n;
    }
    if (n < min || (p + n < end && VAsciiIsDigit(p[n])))
        return false;
    *value = v;
    if (after)
        *after = p + n;
    return true;
}

bool ParseTime(const char *p, const char *end, int *h, int *m, int *s) {
    const char *q = nullptr;
    if (!ReadDigits(p, end, 1, 2, h, &q) || q >= end || *q != ':')
        return false;
    if (!ReadDigits(q + 1, end, 1, 2, m, &q) || q >= end || *q != ':')
        return false;
    return ReadDigits(q + 1, end, 1, 2, s, nullptr);
}

int ParseMonth(const char *p, const char *end) {
    static const char *const kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                          "jul", "aug", "sep", "oct", "nov", "dec"};
    if (end - p < 3)
        return 0;
    for (int i = 0; i < 12; ++i) {
        if (VAsciiEqualNoCase(p, kMonths[i], 3))
            return i + 1;
    }
    return 0;
}

bool IsLeap(int64_t y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// DaysFromCivil counts days from 1970-01-01 to a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, int m, int d) {
    y -= m <= 2;
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    int64_t yoe = y - era * 400;
    int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

} // namespace

bool VCookieParseDate(const char *text, int32_t length, int64_t *out) {
    if (!text || length < 0 || !out)
        return false;
    bool haveTime = false, haveDay = false, haveMonth = false, haveYear = false;
    int hour = 0, minute = 0, second = 0, day = 0, month = 0, year = 0;
    const char *p = text;
    const char *end = text + length;
    while (p < end) {
        while (p < end && IsDateDelimiter(static_cast<uint8_t>(*p)))
            ++p;
        const char *tokenEnd = p;
        while (tokenEnd < end && !IsDateDelimiter(static_cast<uint8_t>(*tokenEnd)))
            ++tokenEnd;
        if (p == tokenEnd)
            break;
        int value = 0;
        if (!haveTime && ParseTime(p, tokenEnd, &hour, &minute, &second)) {
            haveTime = true;
        } else if (!haveDay && ReadDigits(p, tokenEnd, 1, 2, &value, nullptr)) {
            day = value;
            haveDay = true;
        } else if (!haveMonth && (value = ParseMonth(p, tokenEnd)) != 0) {
            month = value;
            haveMonth = true;
        } else if (!haveYear && ReadDigits(p, tokenEnd, 2, 4, &value, nullptr)) {
            year = value;
            haveYear = true;
        }
        p = tokenEnd;
    }
    if (!haveTime || !haveDay || !haveMonth || !haveYear)
        return false;
    if (year >= 70 && year <= 99)
        year += 1900;
    else if (year >= 0 && year <= 69)
        year += 2000;
    static const int kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int monthDays = kMonthDays[month - 1] + (month == 2 && IsLeap(year) ? 1 : 0);
    if (day < 1 || day > 31 || year <= 1600 || hour > 23 || minute > 59 || second > 59 || day > monthDays)
        return false;
    *out = DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
    return true;
}

bool VCookieDomainMatch(const char *host, const char *domain) {
    if (!host || !domain)
        return false;
    if (strcmp(host, domain) == 0)
        return true;
    size_t h = strlen(host);
    size_t d = strlen(domain);
    if (d == 0 || d >= h || strcmp(host + h - d, domain) != 0 || host[h - d - 1] != '.')
        return false;
    if (strchr(host, ':'))
        return false;
    int dots = 0;
    for (const char *p = host; *p; ++p) {
        if (*p == '.')
            ++dots;
        else if (!VAsciiIsDigit(*p))
            return true;
    }
    return dots != 3;
}

bool VCookieNameHasPrefix(const char *name, const char *prefix) {
    if (!name || !prefix)
        return false;
    return VAsciiStartsWithNoCase(name, prefix);
}

bool VCookieIsBuiltInPublicSuffix(const char *domain) {
    if (!domain)
        return false;
    for (const char *suffix : kPublicSuffixes) {
        if (strcmp(domain, suffix) == 0)
            return true;
    }
    return false;
}

// Public-suffix list file.

namespace {

// kMaxRuleLength bounds one rule: a domain name of 253 bytes and its "*." or "!" marker.
constexpr int32_t kMaxRuleLength = 255;

// RuleText is the growing text of the rules being loaded.
struct RuleText {
    char *bytes = nullptr;
    int64_t length = 0;
    int64_t capacity = 0;
    int32_t *offsets = nullptr;
    int32_t count = 0;
    int32_t offsetCapacity = 0;

    ~RuleText() {
        free(bytes);
        free(offsets);
    }
    // Add appends one rule; false when memory runs out.
    bool Add(const char *rule, int32_t n) {
        if (length + n + 1 > capacity) {
            int64_t grown = capacity ? capacity * 2 : 65536;
            while (grown < length + n + 1)
                grown *= 2;
            char *more = static_cast<char *>(realloc(bytes, static_cast<size_t>(grown)));
            if (!more)
                return false;
            bytes = more;
            capacity = grown;
        }
        if (count == offsetCapacity) {
            int32_t grown = offsetCapacity ? offsetCapacity * 2 : 4096;
            int32_t *more =
                static_cast<int32_t *>(realloc(offsets, sizeof(int32_t) * static_cast<size_t>(grown)));
            if (!more)
                return false;
            offsets = more;
            offsetCapacity = grown;
        }
        offsets[count++] = static_cast<int32_t>(length);
        memcpy(bytes + length, rule, static_cast<size_t>(n));
        bytes[length + n] = '\0';
        length += n + 1;
        return true;
    }
};

// AddRule adds the rule |rule| of |n| bytes in lower case and, when it holds non-ASCII labels, in their ASCII
// form (its "*." or "!" marker kept); a rule that does not convert is skipped.
bool AddRule(RuleText *out, const char *rule, int32_t n) {
    if (n < 1 || n > kMaxRuleLength)
        return true;
    char lowered[kMaxRuleLength + 1];
    bool ascii = true;
    for (int32_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(rule[i]);
        ascii = ascii && c < 0x80;
        lowered[i] = static_cast<char>(VAsciiLower(c));
    }
    lowered[n] = '\0';
    if (ascii)
        return out->Add(lowered, n);
    int32_t marker = lowered[0] == '!' ? 1 : lowered[0] == '*' && lowered[1] == '.' ? 2 : 0;
    VStringA converted = VIdnaToAscii(lowered + marker);
    if (converted.IsEmpty() || marker + converted.GetLength() > kMaxRuleLength)
        return true;
    char whole[kMaxRuleLength + 1];
    memcpy(whole, lowered, static_cast<size_t>(marker));
    memcpy(whole + marker, converted.CStr(), static_cast<size_t>(converted.GetLength()));
    return out->Add(whole, marker + converted.GetLength());
}

// ReadWholeFile reads the file at |path| of at most |limit| bytes into a new buffer (freed by the caller);
// null when it cannot.
char *ReadWholeFile(const char *path, int64_t limit, int64_t *size) {
    int fd = VOsOpen(path, kVOsOpenRead);
    if (fd < 0)
        return nullptr;
    int64_t length = VOsFileSize(fd);
    char *bytes = length >= 0 && length <= limit
                      ? static_cast<char *>(malloc(static_cast<size_t>(length) + 1))
                      : nullptr;
    int64_t done = 0;
    while (bytes && done < length) {
        int n = VOsRead(fd, bytes + done, static_cast<uint32_t>(length - done));
        if (n <= 0)
            break;
        done += n;
    }
    VOsClose(fd);
    if (bytes && done != length) {
        free(bytes);
        return nullptr;
    }
    *size = length;
    return bytes;
}

} // namespace

VCookieSuffixRules::~VCookieSuffixRules() {
    free(text);
    free(rules);
}

bool VCookieSuffixRules::Load(const char *path) {
    int64_t size = 0;
    char *file = path ? ReadWholeFile(path, kVCookieSuffixListMax, &size) : nullptr;
    if (!file)
        return false;
    RuleText parsed;
    bool ok = true;
    for (int64_t at = 0; at < size && ok;) {
        int64_t end = at;
        while (end < size && file[end] != '\n')
            ++end;
        int64_t p = at;
        while (p < end && (file[p] == ' ' || file[p] == '\t' || file[p] == '\r'))
            ++p;
        int64_t ruleEnd = p;
        while (ruleEnd < end && file[ruleEnd] != ' ' && file[ruleEnd] != '\t' && file[ruleEnd] != '\r')
            ++ruleEnd;
        bool comment = ruleEnd - p >= 2 && file[p] == '/' && file[p + 1] == '/';
        if (!comment && ruleEnd > p)
            ok = AddRule(&parsed, file + p, static_cast<int32_t>(ruleEnd - p));
        at = end + 1;
    }
    free(file);
    if (!ok || parsed.count == 0)
        return false;
    const char *base = parsed.bytes;
    std::sort(parsed.offsets, parsed.offsets + parsed.count,
              [base](int32_t a, int32_t b) { return strcmp(base + a, base + b) < 0; });
    free(text);
    free(rules);
    text = parsed.bytes;
    rules = parsed.offsets;
    count = parsed.count;
    parsed.bytes = nullptr;
    parsed.offsets = nullptr;
    return true;
}

bool VCookieSuffixRules::Has(const char *rule) const {
    int32_t low = 0, high = count;
    while (low < high) {
        int32_t middle = low + (high - low) / 2;
        int order = strcmp(text + rules[middle], rule);
        if (order == 0)
            return true;
        if (order < 0)
            low = middle + 1;
        else
            high = middle;
    }
    return false;
}

bool VCookieSuffixRules::IsPublicSuffix(const char *domain) const {
    if (!domain || !*domain)
        return false;
    if (count == 0)
        return VCookieIsBuiltInPublicSuffix(domain);
    size_t n = strlen(domain);
    if (n > static_cast<size_t>(kMaxRuleLength - 2))
        return false;
    char key[kMaxRuleLength + 1];
    key[0] = '!';
    memcpy(key + 1, domain, n + 1);
    if (Has(key))
        return false;
    if (Has(domain))
        return true;
    const char *dot = strchr(domain, '.');
    if (!dot)
        return true;
    key[0] = '*';
    key[1] = '.';
    memcpy(key + 2, dot + 1, strlen(dot + 1) + 1);
    return Has(key);
}

namespace {

VCookieSuffixRules g_systemSuffixes;
std::atomic<bool> g_systemSuffixesTried(false);
VRecursiveMutex g_systemSuffixesLock;

} // namespace

bool VCookieIsPublicSuffix(const char *domain) {
    if (!g_systemSuffixesTried.load(std::memory_order_acquire)) {
        VMutexLocker lock(&g_systemSuffixesLock);
        if (!g_systemSuffixesTried.load(std::memory_order_relaxed)) {
            g_systemSuffixes.Load(kVCookieSystemSuffixList);
            g_systemSuffixesTried.store(true, std::memory_order_release);
        }
    }
    return g_systemSuffixes.IsPublicSuffix(domain);
}

const char *VCookiePublicSuffixAt(int index) {
    return index >= 0 && index < kVCookiePublicSuffixCount ? kPublicSuffixes[index] : nullptr;
}

VCookieJar::~VCookieJar() {
    if (!cookies)
        return;
    for (int32_t i = 0; i < kVCookieCapacity; ++i)
        cookies[i].~VCookie();
    VFree(cookies);
}

int32_t VCookieJar::Find(const VStringA &name, const VStringA &domain, const VStringA &path) const {
    for (int32_t i = 0; i < count; ++i) {
        const VCookie &c = cookies[i];
        if (c.name.GetLength() == name.GetLength() && memcmp(c.name.CStr(), name.CStr(), static_cast<size_t>(name.GetLength())) == 0 &&
            c.domain.Compare(domain.CStr()) == 0 && c.path.Equals(path))
            return i;
    }
    return -1;
}

void VCookieJar::RemoveAt(int32_t index) {
    if (index < 0 || index >= count)
        return;
    for (int32_t i = index; i + 1 < count; ++i)
        cookies[i] = cookies[i + 1];
    cookies[count - 1] = VCookie();
    --count;
}

void VCookieJar::PurgeExpired(int64_t now) {
    for (int32_t i = count - 1; i >= 0; --i) {
        if (cookies[i].expiry != 0 && cookies[i].expiry <= now)
            RemoveAt(i);
    }
}

int32_t VCookieJar::NewSlot() {
    if (!cookies) {
        void *memory = VMalloc(sizeof(VCookie) * kVCookieCapacity);
        if (!memory)
            return -1;
        cookies = static_cast<VCookie *>(memory);
        for (int32_t i = 0; i < kVCookieCapacity; ++i)
            new (&cookies[i]) VCookie();
    }
    if (count < kVCookieCapacity)
        return count++;
    int32_t oldest = 0;
    for (int32_t i = 1; i < count; ++i) {
        if (cookies[i].sequence < cookies[oldest].sequence)
            oldest = i;
    }
    cookies[oldest] = VCookie();
    return oldest;
}

bool VCookieJar::SetCookie(const char *value, const char *host, const char *path, bool secure, int64_t now) {
    if (!value || !host || !*host)
        return false;
    const char *valueEnd = value + strlen(value);
    const char *pairEnd = static_cast<const char *>(memchr(value, ';', static_cast<size_t>(valueEnd - value)));
    if (!pairEnd)
        pairEnd = valueEnd;
    const char *equals = static_cast<const char *>(memchr(value, '=', static_cast<size_t>(pairEnd - value)));
    if (!equals)
        return false;
    VCStr name = TrimmedRange(value, equals);
    VCStr val = TrimmedRange(equals + 1, pairEnd);
    if (name.length == 0)
        return false;
    for (const char *p = name.text; p < name.text + name.length; ++p) {
        if (IsBadControl(static_cast<uint8_t>(*p)) || *p == ';' || *p == '=')
            return false;
    }
    for (const char *p = val.text; p < val.text + val.length; ++p) {
        if (IsBadControl(static_cast<uint8_t>(*p)))
            return false;
    }
    bool haveExpires = false, haveMaxAge = false, secureAttr = false, httpOnly = false;
    int64_t expires = 0, maxAge = 0;
    VStringA domainAttr;
    bool haveDomain = false;
    VStringA pathAttr;
    bool havePath = false;
    for (const char *p = pairEnd; p < valueEnd;) {
        ++p; // past the ";"
        const char *pieceEnd = static_cast<const char *>(memchr(p, ';', static_cast<size_t>(valueEnd - p)));
        if (!pieceEnd)
            pieceEnd = valueEnd;
        const char *eq = static_cast<const char *>(memchr(p, '=', static_cast<size_t>(pieceEnd - p)));
        VCStr attrName = TrimmedRange(p, eq ? eq : pieceEnd);
        VCStr attrValue = eq ? TrimmedRange(eq + 1, pieceEnd) : VCStr(pieceEnd, 0);
        const char *attrValueEnd = attrValue.text + attrValue.length;
        VStringA lowered(attrName.text, attrName.length);
        lowered.MakeLower();
        if (lowered.Compare("expires") == 0) {
            int64_t date = 0;
            if (VCookieParseDate(attrValue.text, attrValue.length, &date)) {
                expires = date;
                haveExpires = true;
            }
        } else if (lowered.Compare("max-age") == 0) {
            const char *q = attrValue.text;
            bool negative = q < attrValueEnd && *q == '-';
            if (negative)
                ++q;
            bool valid = q < attrValueEnd;
            int64_t number = 0;
            for (; q < attrValueEnd && valid; ++q) {
                if (!VAsciiIsDigit(*q))
                    valid = false;
                else if (number < kMaxAgeCap)
                    number = number * 10 + (*q - '0');
            }
            if (valid) {
                maxAge = negative ? -number : number;
                haveMaxAge = true;
            }
        } else if (lowered.Compare("domain") == 0) {
            VCStr d = attrValue;
            if (d.length > 0 && *d.text == '.') {
                ++d.text;
                --d.length;
            }
            if (d.length > 0) {
                domainAttr = VStringA(d.text, d.length);
                domainAttr.MakeLower();
                haveDomain = true;
            }
        } else if (lowered.Compare("path") == 0) {
            if (attrValue.length > 0 && *attrValue.text == '/') {
                pathAttr = VStringA(attrValue.text, attrValue.length);
                havePath = true;
            }
        } else if (lowered.Compare("secure") == 0) {
            secureAttr = true;
        } else if (lowered.Compare("httponly") == 0) {
            httpOnly = true;
        }
        p = pieceEnd;
    }
    bool remove = false;
    int64_t expiry = 0;
    if (haveMaxAge) {
        if (maxAge < 1)
            remove = true;
        else
            expiry = now > kMaxInt64 - maxAge ? kMaxInt64 : now + maxAge;
    } else if (haveExpires) {
        if (expires <= now)
            remove = true;
        else
            expiry = expires;
    }
    VStringA requestHost(host);
    requestHost.MakeLower();
    VStringA domain;
    bool hostOnly = true;
    if (haveDomain) {
        const char *d = domainAttr.CStr();
        int32_t n = domainAttr.GetLength();
        const char *innerDot = n > 2 ? static_cast<const char *>(memchr(d + 1, '.', static_cast<size_t>(n - 2))) : nullptr;
        if (d[0] == '.' || d[n - 1] == '.' || !innerDot || VCookieIsPublicSuffix(d) ||
            !VCookieDomainMatch(requestHost.CStr(), d))
            return false;
        domain = domainAttr;
        hostOnly = false;
    } else {
        domain = requestHost;
    }
    VStringA cookiePath = havePath ? pathAttr : DefaultPath(path);
    bool trusted = secure || IsLocalName(requestHost);
    VStringA cookieName(name.text, name.length);
    if (secureAttr && !trusted)
        return false;
    if (VCookieNameHasPrefix(cookieName.CStr(), "__Secure-") && (!secureAttr || !trusted))
        return false;
    if (VCookieNameHasPrefix(cookieName.CStr(), "__Host-") &&
        (!secureAttr || !trusted || haveDomain || cookiePath.Compare("/") != 0))
        return false;
    if (!trusted) {
        for (int32_t i = 0; i < count; ++i) {
            const VCookie &c = cookies[i];
            if (!c.secure || !c.name.Equals(cookieName) || (c.expiry != 0 && c.expiry <= now))
                continue;
            bool related = VCookieDomainMatch(c.domain.CStr(), domain.CStr()) ||
                           VCookieDomainMatch(domain.CStr(), c.domain.CStr());
            if (related && PathMatches(cookiePath, c.path))
                return false;
        }
    }
    PurgeExpired(now);
    int32_t found = Find(cookieName, domain, cookiePath);
    if (remove) {
        if (found < 0)
            return false;
        RemoveAt(found);
        return true;
    }
    int32_t slot = found;
    int64_t cookieSequence = 0;
    if (slot >= 0) {
        cookieSequence = cookies[slot].sequence;
    } else {
        slot = NewSlot();
        if (slot < 0)
            return false;
        cookieSequence = ++sequence;
    }
    VCookie &c = cookies[slot];
    c.name = cookieName;
    c.value = VStringA(val.text, val.length);
    c.domain = domain;
    c.path = cookiePath;
    c.expiry = expiry;
    c.sequence = cookieSequence;
    c.hostOnly = hostOnly;
    c.secure = secureAttr;
    c.httpOnly = httpOnly;
    return true;
}

void VCookieJar::CookieHeader(VStringA *out, const char *host, const char *path, bool secure, int64_t now) {
    if (!out)
        return;
    *out = VStringA("");
    if (count == 0 || !host)
        return;
    PurgeExpired(now);
    VStringA requestHost(host);
    requestHost.MakeLower();
    VStringA requestPath = RequestPath(path);
    bool trusted = secure || IsLocalName(requestHost);
    int32_t chosen[kVCookieCapacity];
    int32_t n = 0;
    for (int32_t i = 0; i < count; ++i) {
        const VCookie &c = cookies[i];
        bool domainOk = c.hostOnly ? c.domain.Equals(requestHost)
                                   : VCookieDomainMatch(requestHost.CStr(), c.domain.CStr());
        if (!domainOk || !PathMatches(requestPath, c.path) || (c.secure && !trusted))
            continue;
        // Insertion by (longer path first, then lower sequence).
        int32_t at = n;
        while (at > 0) {
            const VCookie &before = cookies[chosen[at - 1]];
            bool goesFirst = c.path.GetLength() > before.path.GetLength() ||
                             (c.path.GetLength() == before.path.GetLength() && c.sequence < before.sequence);
            if (!goesFirst)
                break;
            chosen[at] = chosen[at - 1];
            --at;
        }
        chosen[at] = i;
        ++n;
    }
    VStringA header("");
    for (int32_t i = 0; i < n; ++i) {
        const VCookie &c = cookies[chosen[i]];
        bool ok = (i == 0 || header.Append("; ", 2)) && header.AppendString(c.name) && header.Append("=", 1) &&
                  header.AppendString(c.value);
        if (!ok) {
            *out = VStringA("");
            return;
        }
    }
    *out = header;
}
