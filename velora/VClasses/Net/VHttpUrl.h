// HTTP URL handling for the client: splitting an http or https URL into host, port and request target, the
// upgrade of an http URL to https for HSTS hosts, the authority as the Host header writes it, the built-in HSTS
// preload list, and the check of a request's method and content type. Pure functions, safe from any thread.
#pragma once

#include "velora/VClasses/Base/VStringA.h"

#include <stdint.h>

// kVHttpMaxHostLength is the longest host name a URL may carry (bytes, before conversion to ASCII).
constexpr int kVHttpMaxHostLength = 253;
// kVHttpAuthorityCapacity is the size of the buffer VHttpFormatAuthority writes.
constexpr int kVHttpAuthorityCapacity = 300;
// kVHstsPreloadCount is the number of names on the built-in HSTS preload list.
constexpr int kVHstsPreloadCount = 112;

// VHttpSplitAuthority reads the authority at the start of |text| (what follows "scheme://"): a bracketed IPv6
// host or a host up to ":", then an optional port of 1 to 65535. Stores the host and the port (|defaultPort|
// when none is written), and the number of bytes the authority took in |consumed|. The host is stored in the
// one spelling every later step uses, as the URL standard's host parser writes it: an IPv6 address without
// brackets in its RFC 5952 text; a host that ends in a number read as an IPv4 address in any of its decimal,
// octal, hex or short forms (127.0.0.010, 127.1, 0x7f.1, 2130706433) and written in dotted decimal; a
// non-ASCII name in its ASCII form; any other name as written. False for "@" or a backslash in the
// authority, a host of 0 or more than kVHttpMaxHostLength bytes, a host that does not convert, a bracketed
// host that is no IPv6 address (a zone identifier included), a host that ends in a number but is no IPv4
// address (1.2.3.4.5, example.123), or a bad port; the outputs are then unspecified.
bool VHttpSplitAuthority(const char *text, uint16_t defaultPort, VStringA *host, uint16_t *port, int *consumed);
// VHttpSplitUrl splits an "http://" or "https://" URL (scheme letters in any case) into |https|, |host|, |port|
// and the request target (the path and query, "/" when empty; the fragment dropped). False for a null URL, a
// byte of 0x20 or below or 0x7F, another scheme, or an authority VHttpSplitAuthority refuses.
bool VHttpSplitUrl(const char *url, bool *https, VStringA *host, uint16_t *port, VStringA *target);
// VHttpSplitHttpUrl is VHttpSplitUrl for "http://" URLs only.
bool VHttpSplitHttpUrl(const char *url, VStringA *host, uint16_t *port, VStringA *target);
// VHttpUpgradeUrl rewrites an http URL as https: the scheme (any case) becomes "https://" and an explicit port
// 80 at the end of the authority is dropped; everything else is kept. A URL without the http scheme comes back
// unchanged (empty for null).
VStringA VHttpUpgradeUrl(const char *url);
// VHttpFormatAuthority writes the authority of |host| and |port| to |out| (|capacity| bytes with the NUL): the
// host in brackets when it holds ":", then ":" and the port unless it equals |defaultPort|. False (|out| empty)
// when it does not fit or an argument is null.
bool VHttpFormatAuthority(char *out, int capacity, const char *host, uint16_t port, uint16_t defaultPort);
// VHttpCheckRequest tells whether |method| is a non-empty token (RFC 9110 tchar) and |contentType|, when not
// null, holds no control byte other than tab.
bool VHttpCheckRequest(const char *method, const char *contentType);
// VHstsIsPreloaded tells whether |host| (ASCII, any case) is on the built-in preload list: equal to an entry,
// or below an entry that covers its subdomains.
bool VHstsIsPreloaded(const char *host);
