// The TLS 1.2 handshake messages of the fallback client (RFC 5246 with the ECDHE suites of RFC 8422 and the
// AES-GCM suites of RFC 5288): writers for what the client sends, readers for what the server sends, and the
// check of the ServerKeyExchange signature. Four suites, two curves, nine signature schemes; no resumption,
// renegotiation, ALPN or stapled status. Pure functions over byte spans (readers answer spans into their
// input); integers are big-endian. Stateless; any thread.
#pragma once

#include <cstdint>

// kTls12SuiteCount suites offered by default, in this order: ECDHE-ECDSA AES-128-GCM, ECDHE-RSA AES-128-GCM,
// ECDHE-ECDSA AES-256-GCM, ECDHE-RSA AES-256-GCM.
inline constexpr int kTls12SuiteCount = 4;
inline constexpr uint16_t kTls12Suites[kTls12SuiteCount] = {0xC02B, 0xC02F, 0xC02C, 0xC030};
// kTls12MaxSuites bounds a caller's suite list.
inline constexpr int kTls12MaxSuites = 16;

// Handshake message types of TLS 1.2 beyond the shared ones.
inline constexpr uint8_t kTls12ServerKeyExchange = 12;
inline constexpr uint8_t kTls12ServerHelloDone = 14;
inline constexpr uint8_t kTls12ClientKeyExchange = 16;

// Named curves: secp256r1 and secp384r1.
inline constexpr uint16_t kTls12CurveP256 = 23;
inline constexpr uint16_t kTls12CurveP384 = 24;

// Bounds of the ServerKeyExchange pieces kept.
inline constexpr int kTls12MaxSkeSignature = 600;
inline constexpr int kTls12MaxSignedParams = 256;

// VTls12SuiteInfo answers the properties of one of the four suites: key length (16 or 32), whether PRF and
// transcript use SHA-384, and whether the server signs with ECDSA (else RSA). False for any other suite.
bool VTls12SuiteInfo(uint16_t suite, int *outKeyLength, bool *outSha384, bool *outEcdsa);

// VTls12BuildClientHello writes the whole ClientHello (header type 1): version 03 03, |random| (32), an empty
// session id, the suites (null: the four above; at most 16), compression 01 00, and the extensions
// server_name (a host name of 1 to 255 bytes, sent as given; none for an IP literal), supported_groups (23,
// 24), ec_point_formats (uncompressed) and signature_algorithms (the nine schemes). -1 for a host above 255
// bytes, a capacity below host length + 94 + 2 x suite count, a suite count outside 1 to 16 or a missing
// pointer.
int VTls12BuildClientHello(const uint8_t *random, const char *host, int hostLength, uint8_t *out,
                           int capacity, const uint16_t *suites, int suiteCount);

// VTls12BuildClientKeyExchange writes the ClientKeyExchange (type 16): a length byte and the point (1 to 255
// bytes). -1 for a bad length or too little capacity.
int VTls12BuildClientKeyExchange(const uint8_t *point, int pointLength, uint8_t *out, int capacity);

// VTls12BuildFinished writes 14 00 00 0C and the 12 verify_data bytes; 16, or -1 for a capacity below 16.
int VTls12BuildFinished(const uint8_t *verifyData, uint8_t *out, int capacity);

// VTls12ParseServerHello reads a ServerHello body: longer than 37 bytes, version 03 03, the random (copied),
// a session id that fits (ignored), the suite and compression 0. Extensions are not read. The suite is not
// judged here.
bool VTls12ParseServerHello(const uint8_t *body, int length, uint8_t *outRandom, uint16_t *outSuite);

// VTls12ParseCertificate answers the first certificate of a Certificate body (the list's u24 length and the
// first entry's must fit).
bool VTls12ParseCertificate(const uint8_t *body, int length, const uint8_t **outLeaf, int *outLeafLength);

// VTls12ServerKeyExchange is a read ServerKeyExchange: spans into the body.
struct VTls12ServerKeyExchange {
    uint16_t curve;       // 23 or 24
    const uint8_t *point; // 04 || X || Y, 65 or 97 bytes
    int pointLength;
    const uint8_t *params; // curve type, curve, point length and point: what the server signed
    int paramsLength;
    uint16_t scheme;
    const uint8_t *signature;
    int signatureLength; // 1 to 600
};

// VTls12ParseServerKeyExchange reads a named-curve ServerKeyExchange: curve type 3, curve 23 or 24, an
// uncompressed point of exactly 65 or 97 bytes, the scheme and a signature of at most 600 bytes that ends the
// body.
bool VTls12ParseServerKeyExchange(const uint8_t *body, int length, VTls12ServerKeyExchange *out);

// VTls12ParseCertificateRequest reads certificate_types (non-empty), supported_signature_algorithms
// (non-empty, even) and certificate_authorities (its length equal to the rest; every name non-empty and
// fitting). The names are not answered.
bool VTls12ParseCertificateRequest(const uint8_t *body, int length, const uint8_t **outTypes,
                                   int *outTypeCount, const uint8_t **outSchemes, int *outSchemeCount);

// VTls12VerifyServerKeyExchange checks |signature| over |content| with the key of the server certificate:
// 0x0403/0x0503/0x0603 with any EC key (digest by the scheme's hash), 0x0401/0x0501/0x0601 RSA PKCS #1 v1.5,
// 0x0804/0x0805/0x0806 RSA-PSS with the hash's length as salt. Every other scheme fails.
bool VTls12VerifyServerKeyExchange(uint16_t scheme, const uint8_t *cert, int certLength,
                                   const uint8_t *content, int contentLength, const uint8_t *signature,
                                   int signatureLength);

// VTls12HashByCode writes the digest of a TLS hash code (4 SHA-256, 5 SHA-384, 6 SHA-512) and answers its
// length; 0 for any other code.
int VTls12HashByCode(int code, const uint8_t *data, int length, uint8_t *out);
