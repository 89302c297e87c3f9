// The one reading of a host that is written as a number. A host such as 127.1, 0x7f.1, 2130706433 or
// 127.0.0.010 is an IPv4 address to the system resolver (which reads octal, hex and short forms), so every
// layer that sees a host (the URL split, the resolver, the SOCKS clients, the certificate's host check and
// the name constraints) reads such text the same way, as the URL standard's IPv4 parser does, and passes on
// only the dotted-decimal form. A host whose last label is a number but that is no valid address is refused.
//
// Pure functions on bytes; no state, safe from any thread.
#pragma once

#include <cstdint>

// kVHostIPv4TextCapacity is the buffer VHostFormatIPv4 needs: "255.255.255.255" and the NUL.
inline constexpr int kVHostIPv4TextCapacity = 16;

// VHostEndsInNumber tells whether the |length| bytes at |host| end in a number: the last dot-separated label
// (after one final empty label, as in "1.2.3.4.", is dropped) is all decimal digits, or "0x" or "0X"
// followed by nothing but hex digits. Such a host is an IPv4 address or nothing; never a DNS name.
bool VHostEndsInNumber(const char *host, int length);

// VHostReadIPv4 reads a host that ends in a number with the URL standard's IPv4 parser: one to four parts
// (one final empty part dropped), each decimal, octal (a leading 0) or hex (a leading 0x or 0X); every part
// but the last at most 255, the last filling the bytes that remain. Returns 0 for a host that does not end
// in a number (a name; |out4| untouched), 1 with the address in network order in |out4|, or -1 for a host
// that ends in a number but is no valid address (1.2.3.4.5, example.123, 256.0.0.1, 0x1g.1, 09.1.1.1): it
// must be refused, never looked up as a name.
int VHostReadIPv4(const char *host, int length, uint8_t *out4);

// VHostFormatIPv4 writes |address4| (network order) as dotted decimal without leading zeros into |out|
// (kVHostIPv4TextCapacity bytes) and returns the text's length.
int VHostFormatIPv4(const uint8_t *address4, char *out);

// VHostIsCanonicalIPv4 tells whether |host| is an IPv4 address written exactly as VHostFormatIPv4 writes it,
// the one numeric spelling every reader takes the same way.
bool VHostIsCanonicalIPv4(const char *host, int length);
