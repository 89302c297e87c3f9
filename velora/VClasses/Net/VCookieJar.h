// The cookie jar of one HTTP client (RFC 6265, with the Secure-attribute and name-prefix rules of its later
// revision): it reads Set-Cookie values, keeps at most 400 cookies and builds the Cookie header of the next
// request. In memory only; belongs to the client's loop thread and has no lock.
#pragma once

#include "velora/VClasses/Base/VStringA.h"

#include <stdint.h>

// kVCookieCapacity is the number of cookies kept.
constexpr int kVCookieCapacity = 400;
// kVCookiePublicSuffixCount is the number of built-in public suffixes.
constexpr int kVCookiePublicSuffixCount = 24;
// kVCookieSystemSuffixList is the maintained public-suffix list, read (once per process) when it is
// installed; the built-in suffixes stand in when it is not.
constexpr const char *kVCookieSystemSuffixList = "/usr/share/publicsuffix/public_suffix_list.dat";
// kVCookieSuffixListMax is the largest public-suffix list file read.
constexpr int64_t kVCookieSuffixListMax = 16777216;

struct VCookie {
    VStringA name;
    VStringA value;
    VStringA domain; // lower case, without a leading "."; the request host for a host-only cookie
    VStringA path;   // begins with "/"
    int64_t expiry;  // Unix seconds; 0 for a session cookie
    int64_t sequence; // creation number, kept when a later Set-Cookie replaces the cookie
    uint8_t hostOnly;
    uint8_t secure;
    uint8_t httpOnly;
};

struct VCookieJar {
    VCookie *cookies; // kVCookieCapacity slots, made on the first store; 0..count-1 in order of creation
    int32_t count;
    int64_t sequence; // the last creation number handed out

    VCookieJar() : cookies(nullptr), count(0), sequence(0) {}
    ~VCookieJar();
    VCookieJar(const VCookieJar &) = delete;
    VCookieJar &operator=(const VCookieJar &) = delete;

    // VCookieJar::SetCookie applies one Set-Cookie |value| received for |host| and |path| (null: none) over TLS
    // or not (|secure|) at |now| (Unix seconds). True when a cookie was stored, replaced or deleted; false when
    // the value was refused or named nothing to delete.
    bool SetCookie(const char *value, const char *host, const char *path, bool secure, int64_t now);
    // VCookieJar::CookieHeader sets |out| to the Cookie header value for a request to |host| and |path|:
    // longer paths first, then older cookies first, joined by "; ". Empty when no cookie applies.
    void CookieHeader(VStringA *out, const char *host, const char *path, bool secure, int64_t now);
    // VCookieJar::Find returns the slot of the cookie with this name, domain and path, or -1.
    int32_t Find(const VStringA &name, const VStringA &domain, const VStringA &path) const;
    // VCookieJar::PurgeExpired removes every cookie with an expiry that is not above |now|.
    void PurgeExpired(int64_t now);
    // VCookieJar::RemoveAt closes the gap at |index|.
    void RemoveAt(int32_t index);
    // VCookieJar::NewSlot returns a free slot (made on first use), or at kVCookieCapacity the slot of the cookie
    // created first, emptied; -1 when memory runs out.
    int32_t NewSlot();
};

// VCookieParseDate reads a cookie date (RFC 6265 section 5.1.1) of |length| bytes into Unix seconds; false
// when it is not a date.
bool VCookieParseDate(const char *text, int32_t length, int64_t *out);
// VCookieDomainMatch tells whether |host| domain-matches |domain| (RFC 6265 section 5.1.3).
bool VCookieDomainMatch(const char *host, const char *domain);
// VCookieNameHasPrefix tells whether |name| begins with |prefix|, ASCII case ignored.
bool VCookieNameHasPrefix(const char *name, const char *prefix);
// VCookieSuffixRules holds the rules of a public-suffix list file in its published format: one rule per line
// (the text up to the first blank), "//" comment lines and empty lines skipped; a plain rule names a suffix,
// "*." + a suffix makes every name one label below it a suffix, and "!" + a name excepts that name from a
// wildcard. Rules with non-ASCII labels are kept in their ASCII ("xn--") form. Without a loaded list it
// answers from the built-in suffixes. Read-only once loaded, so it may be shared between threads.
struct VCookieSuffixRules {
    char *text;     // the rules, each ending in NUL
    int32_t *rules; // offsets of the rules in |text|, in strcmp order
    int32_t count;

    VCookieSuffixRules() : text(nullptr), rules(nullptr), count(0) {}
    ~VCookieSuffixRules();
    VCookieSuffixRules(const VCookieSuffixRules &) = delete;
    VCookieSuffixRules &operator=(const VCookieSuffixRules &) = delete;

    // VCookieSuffixRules::Load reads the list at |path|; false, with the rules unchanged, when the file
    // cannot be read, is larger than kVCookieSuffixListMax or holds no rule.
    bool Load(const char *path);
    // VCookieSuffixRules::IsPublicSuffix tells whether |domain| (lower case, without a leading or final dot)
    // is itself a public suffix: an exception rule names it (no); a plain rule names it, or a wildcard rule
    // covers it (yes); a single label is one by the list's implicit "*" rule.
    bool IsPublicSuffix(const char *domain) const;
    // VCookieSuffixRules::Has tells whether |rule| is one of the loaded rules.
    bool Has(const char *rule) const;
};

// VCookieIsPublicSuffix tells whether |domain| (lower case) is a public suffix by the system's list
// (kVCookieSystemSuffixList, loaded on first use under a lock) or, when that is not installed, by the
// built-in list.
bool VCookieIsPublicSuffix(const char *domain);
// VCookieIsBuiltInPublicSuffix tells whether |domain| (lower case) is on the built-in list.
bool VCookieIsBuiltInPublicSuffix(const char *domain);
// VCookiePublicSuffixAt returns entry |index| of the built-in list (for tests), null outside it.
const char *VCookiePublicSuffixAt(int index);
