// Chain verification: whether the certificates a server sent (leaf first, each next one the issuer of the one
// before, taken exactly as sent) lead link by link to one trusted key, either a VX509Cert anchor from a store
// or a raw Ed25519 key the application trusts. Every certificate must be valid at the given time, the leaf
// must match the host and pass the leaf profile, and every issuing certificate the CA profile. Stateless; any
// thread.
#pragma once

#include <cstdint>

#include "velora/VClasses/Tls/VX509Cert.h"

// VX509VerifyChainToCert returns true when the chain of |count| certificates passes every check and ends at
// |anchor| (VX509ChainEndsAt). |now| is 14 digits. The record alone carries no name-constraint bytes, so an
// anchor with name constraints refuses here; a store (VCertStore) keeps them and checks them.
bool VX509VerifyChainToCert(const uint8_t *const *certs, const int *lengths, int count, const VX509Cert *anchor,
                            const char *host, int hostLength, const char *now);

// VX509VerifyChainToKey is VX509VerifyChainToCert for a trusted Ed25519 |publicKey| (32 bytes): every issuing
// certificate must hold an Ed25519 key and every signature in the chain is Ed25519.
bool VX509VerifyChainToKey(const uint8_t *const *certs, const int *lengths, int count, const uint8_t *publicKey,
                           const char *host, int hostLength, const char *now);

// The two halves of VX509VerifyChainToCert, so that a store checks the sent chain once and then only the
// last link against each of its anchors.

// VX509CheckChainLinks runs everything but the anchor: arguments, validity and RSA key length of every
// certificate, the leaf profile and host, and each link (names, CA profile with pathLenConstraint counting
// only certificates that are not self-issued, the issuer's name constraints over every certificate below it,
// key length and signature).
bool VX509CheckChainLinks(const uint8_t *const *certs, const int *lengths, int count, const char *host,
                          int hostLength, const char *now);

// VX509ChainGoodPrefix answers the length n of the longest leading part of the chain whose certificates are
// all valid at |now| (with RSA keys long enough), whose leaf matches the host and whose links hold (names, CA
// profile, name constraints, signature); 0 when
// the leaf itself fails or an argument is bad. The leaf profile is left to the caller, since it depends on
// the length of the part that is used.
int VX509ChainGoodPrefix(const uint8_t *const *certs, const int *lengths, int count, const char *host,
                         int hostLength, const char *now);

// VX509ChainAnchorHash writes the SHA-256 of |last|'s issuer Name to |out32| and returns true, or returns
// false when that Name cannot be read or is empty (no anchor can then end the chain).
bool VX509ChainAnchorHash(const uint8_t *last, int lastLength, uint8_t *out32);

// VX509ChainEndsAt checks the anchor as the end of the first |used| certificates of a chain whose links
// already hold: its subject hash equals |issuerHash| (an anchor with an empty subject matches nothing), it is
// valid at |now|, it may act as a CA (VX509CheckAnchorExtensions), its RSA key is long enough, its name
// constraints (|constraints|, required when the record says it has some) allow every certificate of that
// part, and the last of them verifies under its key.
bool VX509ChainEndsAt(const uint8_t *const *certs, const int *lengths, int used, const uint8_t *issuerHash,
                      const VX509Cert *anchor, const uint8_t *constraints, int constraintsLength,
                      const char *now);
