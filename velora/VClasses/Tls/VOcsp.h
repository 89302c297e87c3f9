// Stapled OCSP responses (RFC 6960): whether a response a server stapled to its certificate is authentic
// (signed by the issuer or by a responder the issuer delegated), fresh (now within thisUpdate ... nextUpdate)
// and about this certificate, and which status it carries. No request is ever sent. Stateless; any thread.
#pragma once

#include <cstdint>

// VOcspError: why a check failed.
enum VOcspError : int32_t {
    kOcspOk = 0,
    kOcspMalformed = 1,       // malformed or unsupported (every failure not listed below)
    kOcspNotSuccessful = 2,   // responseStatus is not successful
    kOcspNoMatch = 3,         // no SingleResponse for this certificate
    kOcspOutOfTime = 4,       // now lies outside thisUpdate ... nextUpdate
    kOcspBadSignature = 5,    // no acceptable responder signature
};

// Certificate status reported by a successful check.
inline constexpr int kOcspStatusGood = 0;
inline constexpr int kOcspStatusRevoked = 1;
inline constexpr int kOcspStatusUnknown = 2;

// VOcspCheckStapled checks |response| for the server certificate |cert| issued by |issuer| at |now| (14
// digits). Returns true only when the response passes every check, with the certificate's status in
// |outStatus| (a revoked certificate is a successful check with status 1); false otherwise with |outStatus| -1.
// |outError| (may be null) receives the VOcspError of the first rule broken.
bool VOcspCheckStapled(const uint8_t *response, int responseLength, const uint8_t *cert, int certLength,
                       const uint8_t *issuer, int issuerLength, const char *now, int *outStatus,
                       int *outError);

// VOcspHashByAlgorithm hashes |data| with the CertID algorithm named by the OID contents |oid| (SHA-1,
// SHA-256, SHA-384 or SHA-512) into |out| (64 bytes of room) and answers the digest length, or 0 for any other
// algorithm.
int VOcspHashByAlgorithm(const uint8_t *oid, int oidLength, const uint8_t *data, int length, uint8_t *out);

// VOcspMatchResponderId returns true when the responderID (tag 0xA1 byName or 0xA2 byKey, with its contents)
// names |candidate|: its subject Name element, or the SHA-1 of its subjectPublicKey bits.
bool VOcspMatchResponderId(uint8_t tag, const uint8_t *content, int contentLength, const uint8_t *candidate,
                           int candidateLength);
