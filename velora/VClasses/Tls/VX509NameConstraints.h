// Name constraints (RFC 5280 4.2.1.10) of a CA, evaluated against the names of the certificates below it in a
// chain. Only the two forms a server certificate is named by are evaluated: dNSName and iPAddress subtrees,
// permitted and excluded. Every other form (directoryName, rfc822Name, URI, otherName, ...) and every subtree
// with a minimum or maximum cannot be decided here, so its presence refuses (fail closed). Stateless; any
// thread.
#pragma once

#include <cstdint>

// kX509MaxSubtrees bounds the subtrees of one NameConstraints value.
inline constexpr int kX509MaxSubtrees = 1024;

// VX509CheckNameConstraints returns true when the NameConstraints |value| (the extension's OCTET STRING
// contents) allows every certificate of |certs| (|count| of them, the server certificate first): each dNSName
// and iPAddress subjectAltName entry must lie inside one permitted subtree of its kind (when there are any of
// that kind) and inside no excluded one. A dNSName entry that VX509ReadHostAddress reads as an address
// (127.1, 2130706433, 0x7f.1, 127.0.0.1., [::1]) is also held against the iPAddress subtrees as that address,
// and an IPv4-mapped IPv6 address (::ffff:a.b.c.d) must be allowed both as itself and as the IPv4 address it
// maps. Self-issued certificates after the first are not checked (RFC 5280 6.1.3). False for a value outside
// the rules above, an empty value, and a subjectAltName that cannot be read.
bool VX509CheckNameConstraints(const uint8_t *value, int valueLength, const uint8_t *const *certs,
                               const int *lengths, int count);

// VX509DnsNameWithin returns true when the DNS |name| lies inside the dNSName subtree |base|: equal to it, or
// |base| with labels added on the left; a |base| with a leading '.' takes only names with at least one label
// added, and an empty |base| takes every name. Both are compared in one canonical form: one final '.' removed
// and ASCII case ignored, so "example.com." lies inside "example.com" and the other way round.
bool VX509DnsNameWithin(const char *name, int nameLength, const char *base, int baseLength);
