// IPv4 and IPv6 address literals as the HTTP stores recognise them (the HSTS store refuses hosts written as
// literals). Pure functions, safe from any thread.
#pragma once

#include "velora/VClasses/Base/VBuffer.h"
#include "velora/VClasses/Base/VStringA.h"

#include <stdint.h>

// VParseIPv4 reads exactly four dot-separated parts of 1 to 3 decimal digits (leading zeros read as decimal),
// each at most 255, and nothing after them. Returns the address with the first part in the lowest 8 bits (so
// its bytes lie in network order in memory), or 0 on failure; 0.0.0.0 also gives 0, so use VIsIPv4Literal to
// tell.
uint32_t VParseIPv4(const char *text);
// VIsIPv4Literal tells whether |text| is an IPv4 literal in the form VParseIPv4 reads.
bool VIsIPv4Literal(const char *text);
// VParseIPv6 reads an IPv6 literal (groups, at most one "::", an optional IPv4 tail, an optional zone after
// "%" that is dropped) and returns its 16 bytes in network order, or an empty buffer. No brackets.
VBuffer VParseIPv6(const char *text);
// VIsIPv6Literal tells whether VParseIPv6 accepts |text|.
bool VIsIPv6Literal(const char *text);
// VFormatIPv6 writes the 16 bytes at |bytes| (network order) as the one text of that address: groups in
// lower-case hex without leading zeros, the first longest run of two or more zero groups written "::", an
// IPv4 tail never used (RFC 5952 section 4, which the URL standard's serialiser follows).
VStringA VFormatIPv6(const uint8_t *bytes);
