// Certificate extension profiles: what a server certificate and an issuing certificate must and must not
// carry (basicConstraints, keyUsage, extKeyUsage, critical extensions), and the two small checks used for OCSP
// responder certificates. Every check reads the extensions with one strict walker: the extensions [3] must be
// the last element of tbsCertificate and hold exactly one SEQUENCE; each Extension is an OID, an optional
// BOOLEAN of one byte 0x00 or 0xFF, and an OCTET STRING ending it. Stateless; any thread.
#pragma once

#include <cstdint>

// keyUsage bits of the first byte.
inline constexpr uint8_t kKeyUsageDigitalSignature = 0x80;
inline constexpr uint8_t kKeyUsageKeyEncipherment = 0x20;
inline constexpr uint8_t kKeyUsageKeyAgreement = 0x08;
inline constexpr uint8_t kKeyUsageKeyCertSign = 0x04;

// kX509PurposeServerAuth selects id-kp-serverAuth (1.3.6.1.5.5.7.3.1) in VX509CheckCaExtensions.
inline constexpr uint8_t kX509PurposeServerAuth = 1;

// kX509MaxExtensions bounds the extensions of one certificate that the profiles below accept; real
// certificates carry about ten.
inline constexpr int kX509MaxExtensions = 64;

// VX509CheckLeafExtensions returns true when the server certificate's extensions allow it to serve TLS in a
// chain of |chainCount| certificates: no unknown critical extension and no extension twice; cA TRUE only for
// a lone self-issued, self-signed certificate; keyUsage (when present) with digitalSignature, keyEncipherment
// or keyAgreement, and keyCertSign only with cA TRUE; extKeyUsage (when present) with serverAuth or
// anyExtendedKeyUsage; a well-formed authorityInfoAccess; no nameConstraints; and, when the subject Name is
// empty, a critical subjectAltName.
bool VX509CheckLeafExtensions(const uint8_t *cert, int length, int chainCount);

// VX509CheckCaExtensions returns true when the certificate may issue a certificate with |position|
// certificates that are not self-issued between them and the server certificate (the caller counts them):
// extensions present, no unknown critical one (nameConstraints are known here; the chain code evaluates
// them), no extension twice, basicConstraints with cA TRUE and a minimally encoded non-negative
// pathLenConstraint (when present) of at least |position|, keyUsage (when present) with keyCertSign,
// extKeyUsage (when present) with 1.3.6.1.5.5.7.3.|purpose| or anyExtendedKeyUsage, and a well-formed
// authorityInfoAccess.
bool VX509CheckCaExtensions(const uint8_t *cert, int length, int position, uint8_t purpose);

// VX509CheckAnchorExtensions returns true when a trust anchor may act as a CA: extensions present, no unknown
// critical one and none twice, basicConstraints with cA TRUE, keyUsage (when present) with keyCertSign.
bool VX509CheckAnchorExtensions(const uint8_t *cert, int length);

// VX509FindNameConstraints answers the value (the OCTET STRING's contents) of the nameConstraints extension:
// 1 found, 0 none, -1 when the extensions cannot be read.
int VX509FindNameConstraints(const uint8_t *cert, int length, const uint8_t **outValue, int *outValueLength);

// VX509HasUnknownCriticalExtension returns true when a critical extension lies outside the known set (which
// here includes id-pkix-ocsp-nocheck) or when the certificate or its extensions cannot be read.
bool VX509HasUnknownCriticalExtension(const uint8_t *cert, int length);

// VX509CheckKeyUsage returns 1 when the keyUsage's first byte holds every bit of |requiredBits|, 0 when bits
// are missing, keyUsage appears twice or an extension cannot be read, and |whenAbsent| when there is no
// keyUsage (or no extensions).
int VX509CheckKeyUsage(const uint8_t *cert, int length, uint8_t requiredBits, int whenAbsent);

// VX509HasExtendedKeyUsage returns true when the first extKeyUsage lists the OID contents |oid| exactly
// (anyExtendedKeyUsage does not count).
bool VX509HasExtendedKeyUsage(const uint8_t *cert, int length, const uint8_t *oid, int oidLength);

// Extension walker, shared by the checks above and the host-name code's callers.

// VX509Extension is one Extension as the walker hands it out.
struct VX509Extension {
    const uint8_t *oid;
    int oidLength;
    bool critical;
    const uint8_t *value; // the OCTET STRING's contents
    int valueLength;
};

// VX509ExtensionWalk is the walker's position in an Extensions SEQUENCE.
struct VX509ExtensionWalk {
    const uint8_t *cursor;
    const uint8_t *end;
};

// VX509BeginExtensions finds the extensions: 1 with |walk| set, 0 when the certificate has none (or an empty
// list), -1 when tbsCertificate cannot be read up to them or they break the shape above.
int VX509BeginExtensions(const uint8_t *cert, int length, VX509ExtensionWalk *walk);

// VX509NextExtension reads the next Extension: 1 with |out| set, 0 at the end, -1 for a malformed one.
int VX509NextExtension(VX509ExtensionWalk *walk, VX509Extension *out);
