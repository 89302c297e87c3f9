// Client certificate credentials: the private key a client authenticates itself with when a server asks, the
// choice of signature scheme, signing, the ordering of the certificate chain handed in, and the client
// Certificate and CertificateVerify messages of TLS 1.3. The record is a fixed plain value, wiped rather than
// freed piecemeal. Stateless functions; any thread.
#pragma once

#include <cstdint>

class VBuffer;

// Key types of VTlsCredentials.
inline constexpr int kTlsKeyNone = 0;
inline constexpr int kTlsKeyRsa = 1;
inline constexpr int kTlsKeyP256 = 2;
inline constexpr int kTlsKeyP384 = 3;
inline constexpr int kTlsKeyEd25519 = 4;

// kTlsMaxClientChain bounds the certificates of a client chain; kTlsMaxClientChainBytes its total size.
inline constexpr int kTlsMaxClientChain = 16;
inline constexpr int kTlsMaxClientChainBytes = 65536;

struct VTlsCredentials {
    int32_t keyType;
    uint8_t rsaModulus[512];
    int32_t rsaModulusLength;
    uint8_t rsaPublicExponent[8];
    int32_t rsaPublicExponentLength;
    uint8_t rsaPrivateExponent[512];
    int32_t rsaPrivateExponentLength;
    uint8_t ecPrivate[48]; // P-256 uses the first 32 bytes
    uint8_t ecPublic[96];  // X || Y; P-256 uses the first 64 bytes
    uint8_t ed25519Private[64]; // seed || public key
    uint8_t ed25519Public[32];

    VTlsCredentials();
    ~VTlsCredentials();
    // VTlsCredentials::Wipe zeroes the whole record (type none).
    void Wipe();
    // VTlsCredentials::CopyFrom copies the whole record of |other|.
    void CopyFrom(const VTlsCredentials &other);
    // VTlsCredentials::ChooseScheme answers the first scheme of the server's list (|count| u16 pairs) the key
    // can sign with (RSA 0x0804/0x0805/0x0806, P-256 0x0403, P-384 0x0503, Ed25519 0x0807), or 0.
    static uint16_t ChooseScheme(const VTlsCredentials *key, const uint8_t *schemes, int count);
    // VTlsCredentials::Sign signs |message| with |scheme| into |out| (|capacity| bytes): ECDSA as DER, Ed25519
    // 64 bytes, RSA-PSS with the hash's own salt length and the modulus length. False for a scheme of another
    // key type, too little room or a failed signature.
    static bool Sign(const VTlsCredentials *key, uint16_t scheme, const uint8_t *message, int length, uint8_t *out,
                     int capacity, int *outLength);
};

// VTlsSplitCertificates splits a chain of DER certificates laid end to end (1 to 65536 bytes) into spans; -1 for
// a malformed element (not a SEQUENCE of definite, minimal length inside the chain), leftover bytes, or more
// than |capacity| or 16 certificates; otherwise the count.
int VTlsSplitCertificates(const uint8_t *chain, int length, const uint8_t **outCerts, int *outLengths,
                          int capacity);

// VTlsBuildClientChain orders |chain| leaf first (the certificate carrying the key's public key, else the one
// that issues no other) followed by its issuers, the rest in input order, into |out|.
bool VTlsBuildClientChain(const uint8_t *chain, int length, const VTlsCredentials *key, VBuffer *out);

// VTls13ClientCertVerifyInput writes 64 spaces, "TLS 1.3, client CertificateVerify", 0 and the hash (1 to 64
// bytes); -1 when |capacity| is below hash length + 98.
int VTls13ClientCertVerifyInput(const uint8_t *hash, int hashLength, uint8_t *out, int capacity);

// VTls13BuildCertificate writes a whole Certificate message (type 11); |count| 0 gives an empty list.
int VTls13BuildCertificate(const uint8_t *context, int contextLength, const uint8_t *const *certs,
                           const int *lengths, int count, uint8_t *out, int capacity);

// VTls13BuildCertificateVerify signs the content of a client CertificateVerify over |transcriptHash| (which
// must cover the Certificate message) and writes the whole message (type 15). |outCertificate| receives the
// Certificate message made with the same certificates and context.
bool VTls13BuildCertificateVerify(const uint8_t *context, int contextLength, const uint8_t *const *certs,
                                  const int *lengths, int count, const VTlsCredentials *key, uint16_t scheme,
                                  const uint8_t *transcriptHash, int hashLength, uint8_t *outCertificate,
                                  int certificateCapacity, int *outCertificateLength, uint8_t *outVerify,
                                  int verifyCapacity, int *outVerifyLength);
