// The pieces of server certificate acceptance shared by the TLS handshakes: the signed content of a server
// CertificateVerify and its ECDSA verifiers, the walk over a TLS 1.3 Certificate message and the stapled OCSP
// response of its first entry. Stateless; any thread.
#pragma once

#include <cstdint>

// VTlsCertFn receives each certificate of a Certificate message with its offset; false ends the walk.
using VTlsCertFn = bool (*)(const uint8_t *cert, int length, void *user, int offset);

// VTls13ServerCertVerifyInput writes 64 spaces, "TLS 1.3, server CertificateVerify", 0 and the hash (1 to 64
// bytes); -1 when |capacity| is below hash length + 98.
int VTls13ServerCertVerifyInput(const uint8_t *hash, int hashLength, uint8_t *out, int capacity);

// ECDSA verifiers of a server CertificateVerify: DER signature, the key as X || Y.
bool VTls13VerifyEcdsaP256(const uint8_t *key, const uint8_t *hash, const uint8_t *sig, int sigLength,
                           int hashLength);
bool VTls13VerifyEcdsaP384(const uint8_t *key, const uint8_t *hash, const uint8_t *sig, int sigLength,
                           int hashLength);
bool VTls13VerifyEcdsaP521(const uint8_t *key, const uint8_t *hash, const uint8_t *sig, int sigLength,
                           int hashLength);

// VTlsForEachCertificate calls |fn| for every certificate of a Certificate message body; false for a
// malformed list or when |fn| refuses.
bool VTlsForEachCertificate(const uint8_t *body, int length, VTlsCertFn fn, void *user);

// VTlsGetStapledOcsp answers the OCSP response stapled to the first entry (status_request extension) and the
// second certificate as its issuer; true when the walk of those entries succeeded, found or not.
bool VTlsGetStapledOcsp(const uint8_t *body, int length, const uint8_t **outResponse, int *outResponseLength,
                        const uint8_t **outIssuer, int *outIssuerLength);
