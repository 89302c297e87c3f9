// The server's host name against its certificate: subjectAltName only (the subject's common name is never
// consulted), dNSName entries with a single leftmost wildcard label, and iPAddress entries for IP literals.
// Case folding is ASCII only. Stateless; any thread.
#pragma once

#include <cstdint>

// kX509MaxGeneralNames bounds each walk of a subjectAltName list.
inline constexpr int kX509MaxGeneralNames = 4096;

// VX509FindSubjectAltNames answers the contents of the GeneralNames SEQUENCE of the certificate's
// subjectAltName extension; false when there are no extensions, no subjectAltName, or anything on the way
// cannot be read.
bool VX509FindSubjectAltNames(const uint8_t *cert, int length, const uint8_t **outNames, int *outNamesLength);

// VX509ParseIpv4 reads four dot-separated decimal parts of 1 to 3 digits, each at most 255, into |out4|.
bool VX509ParseIpv4(const char *text, int length, uint8_t *out4);

// VX509ParseIpv6 reads an IPv6 text (hex groups of 1 to 4 digits, at most one "::", an optional dotted IPv4
// tail, no zone) into |out16|.
bool VX509ParseIpv6(const char *text, int length, uint8_t *out16);

// VX509ParseIpAddress reads |host| as an IP literal: text in brackets (at least 3 characters) has them removed,
// text holding ':' is IPv6, anything else IPv4. Writes the address to |out16| and 4 or 16 to |outLength|.
bool VX509ParseIpAddress(const char *host, int length, uint8_t *out16, int *outLength);

// VX509ReadHostAddress reads a host, or a dNSName entry, the way the URL split and the resolver read it, so
// that the address checked is the address connected to: text in brackets or holding ':' is an IP literal as
// VX509ParseIpAddress reads it; text that ends in a number is an IPv4 address as the URL standard reads it in
// any of its decimal, octal, hex or short forms (127.0.0.010 is 127.0.0.8, 127.1 and 0x7f.1 are 127.0.0.1).
// Returns 1 with the address in |out16| and 4 or 16 in |outLength|, 0 for a name (outputs untouched), and -1
// for text that is neither (1.2.3.4.5, example.123, a malformed IPv6 literal): it names no host at all.
int VX509ReadHostAddress(const char *text, int length, uint8_t *out16, int *outLength);

// VX509MatchHost returns true when the certificate's subjectAltName names |host| (|hostLength| bytes): an
// address (VX509ReadHostAddress) by an iPAddress entry with the same bytes, or by a dNSName equal to the text
// of the host as given (an IPv4 address: its dotted-decimal text, so "127.1" in a certificate names no
// host); a name by an equal dNSName or a "*.rest" pattern standing for one whole leftmost label, "rest"
// holding at least two labels. A host that is neither, or that contains '*' or '_', matches nothing, and a
// dNSName entry containing '_' matches no host.
bool VX509MatchHost(const uint8_t *cert, int length, const char *host, int hostLength);
