// Certificate signatures: a certificate's tbsCertificate checked with an issuing key, and the same algorithms
// for a detached data and signature pair (OCSP responses). Accepted: ECDSA with SHA-256/384/512 under P-256,
// P-384 or P-521 keys, RSASSA-PKCS1-v1_5 with SHA-256/384/512, and Ed25519. RSASSA-PSS, SHA-1 and DSA
// signatures never verify. Stateless; any thread.
#pragma once

#include <cstdint>

#include "velora/VClasses/Tls/VX509Cert.h"

// VX509VerifySignedBy returns true when the certificate's signature over its tbsCertificate verifies under
// the key of |issuer|; false for an unreadable certificate, a key of the wrong kind or any other algorithm.
bool VX509VerifySignedBy(const uint8_t *cert, int length, const VX509Cert *issuer);

// VX509VerifySignedByEd25519Key returns true when the certificate's algorithm is exactly Ed25519, its
// signature 64 bytes, and it verifies under the 32-byte |publicKey|.
bool VX509VerifySignedByEd25519Key(const uint8_t *cert, int length, const uint8_t *publicKey);

// VX509VerifySignature checks |signature| over |data| with the algorithm named by the OID contents |oid|
// under the key of |issuer|, by the same rules as VX509VerifySignedBy.
bool VX509VerifySignature(const VX509Cert *issuer, const uint8_t *oid, int oidLength, const uint8_t *data,
                          int dataLength, const uint8_t *signature, int signatureLength);

// VX509VerifyDigest checks the DER ECDSA signature |derSignature| of a ready |digest| under an EC key of
// |key| (P-256, P-384 or P-521); the digest is fitted to the curve with VEcdsaFitDigest. False for other keys.
bool VX509VerifyDigest(const VX509Cert *key, const uint8_t *digest, int digestLength, const uint8_t *derSignature,
                       int signatureLength);

// VEcdsaFitDigest writes |digest| into |destination| of |size| bytes: a shorter digest right-aligned behind
// zero bytes, a longer one cut to its leftmost |size| bytes.
void VEcdsaFitDigest(uint8_t *destination, int size, const uint8_t *digest, int digestLength);
