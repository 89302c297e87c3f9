// The TLS 1.3 handshake message codec of the client (RFC 8446 section 4): writers for the messages and
// extensions the client sends, readers for the ones it examines. Pure functions over byte spans: writers
// answer the number of bytes written or -1 (the output then holds nothing usable), readers answer bool with
// spans pointing into their input. Integers are big-endian. Stateless; any thread.
#pragma once

#include <cstdint>

// Handshake message types.
inline constexpr uint8_t kTlsClientHello = 1;
inline constexpr uint8_t kTlsServerHello = 2;
inline constexpr uint8_t kTlsNewSessionTicket = 4;
inline constexpr uint8_t kTlsEncryptedExtensions = 8;
inline constexpr uint8_t kTlsCertificate = 11;
inline constexpr uint8_t kTlsCertificateRequest = 13;
inline constexpr uint8_t kTlsCertificateVerify = 15;
inline constexpr uint8_t kTlsFinished = 20;
inline constexpr uint8_t kTlsKeyUpdate = 24;

// Extension types.
inline constexpr uint16_t kTlsExtServerName = 0x0000;
inline constexpr uint16_t kTlsExtStatusRequest = 0x0005;
inline constexpr uint16_t kTlsExtSupportedGroups = 0x000A;
inline constexpr uint16_t kTlsExtSignatureAlgorithms = 0x000D;
inline constexpr uint16_t kTlsExtAlpn = 0x0010;
inline constexpr uint16_t kTlsExtPreSharedKey = 0x0029;
inline constexpr uint16_t kTlsExtSupportedVersions = 0x002B;
inline constexpr uint16_t kTlsExtPskKeyExchangeModes = 0x002D;
inline constexpr uint16_t kTlsExtKeyShare = 0x0033;

// Named groups of the key shares.
inline constexpr uint16_t kTlsGroupX25519MlKem768 = 0x11EC;
inline constexpr uint16_t kTlsGroupX25519 = 0x001D;
inline constexpr uint16_t kTlsGroupSecp256r1 = 0x0017;

// kTlsMaxServerName: a longer server name is cut to this many bytes.
inline constexpr int kTlsMaxServerName = 255;

// VTlsServerNameLength answers how many bytes of |name| (|length| bytes) the server_name extension carries:
// 0 for an IPv4 or IPv6 literal, bracketed or not, in any spelling VX509ReadHostAddress reads as an address,
// which RFC 6066 section 3 keeps out of it (the certificate is still matched against the address), and for
// text that ends in a number without being an address; else |length|.
int VTlsServerNameLength(const char *name, int length);
// kTlsHybridShare: ML-KEM-768 encapsulation key (1184) then the X25519 public key (32).
inline constexpr int kTlsHybridShare = 1216;

// Writers.

// VTlsWriteHandshakeHeader writes type and u24 length (4 bytes); -1 for a length above 0xFFFFFF.
int VTlsWriteHandshakeHeader(uint8_t type, int length, uint8_t *out);

// VTls13WriteClientHelloBody writes the ClientHello body: legacy version 03 03, |random| (32), an empty session
// id, the suites, compression 01 00, and the extensions supported_versions, supported_groups (the share
// groups in order), signature_algorithms (the schemes), key_share, server_name (only for a non-empty name, cut
// to 255 bytes) and the caller's |extra| block unchanged. -1 for suite or scheme counts outside 1 to 256, a
// share count outside 1 to 8, a missing share or a share length outside 1 to 8192, an extra block above 65535
// bytes (or missing with a positive length), too little capacity, or extensions above 65535 bytes.
int VTls13WriteClientHelloBody(const uint8_t *random, const uint16_t *suites, int suiteCount,
                               const uint16_t *groups, const uint8_t *const *shares, const int *shareLengths,
                               int shareCount, const uint16_t *schemes, int schemeCount, uint8_t *out,
                               int capacity, const char *serverName, int nameLength, const uint8_t *extra,
                               int extraLength);

// VTls13BuildClientHello writes the whole ClientHello message (header type 1): the shares are the hybrid
// share when given (1216 bytes), then X25519 (public key from |x25519Private|), then secp256r1 (04 || X || Y
// from |p256Private|); the suites default to 13 01, 13 02, 13 03; the schemes are the client's seven;
// server_name carries |serverName| unless it is an IP literal (VTlsServerNameLength). Answers the message
// length or -1 (capacity below 12, more than 16 suites, a negative extra length, a P-256 key that does not
// give a point, or any refusal of the body writer).
int VTls13BuildClientHello(const uint8_t *x25519Private, const uint8_t *p256Private, const uint8_t *random,
                           uint8_t *out, int capacity, const char *serverName, const uint8_t *extra,
                           int extraLength, const uint16_t *suites, int suiteCount, const uint8_t *hybridShare);

// VTls13WriteAlpnExt writes application_layer_protocol_negotiation for |count| names (1 to 256, each 1 to 255
// bytes, together at most 65533 bytes with their length bytes).
int VTls13WriteAlpnExt(const char *const *names, const int *lengths, int count, uint8_t *out, int capacity);

// VTlsWriteStatusRequestExt writes 00 05 00 05 01 00 00 00 00 (OCSP, no responders, no extensions).
int VTlsWriteStatusRequestExt(uint8_t *out, int capacity);

// VTls13WritePskModesExt writes psk_key_exchange_modes with |count| modes (1 to 255).
int VTls13WritePskModesExt(const uint8_t *modes, int count, uint8_t *out, int capacity);

// VTls13WritePreSharedKeyExt writes pre_shared_key with |count| identities (tickets of 1 to 65529 bytes and
// their obfuscated ages) and as many binders of |binderLength| (32 to 64) zero bytes to be filled in later;
// |outBinderOffset| receives where the first binder entry (its length byte) starts from the extension's
// first byte, so the bytes before the u16 binders length are at offset - 2.
int VTls13WritePreSharedKeyExt(const uint8_t *const *tickets, const int *ticketLengths, const uint32_t *ages,
                               int count, int binderLength, uint8_t *out, int capacity, int *outBinderOffset);

// VTls13WriteCertificateBody writes a client Certificate body: the request context (at most 255 bytes) and
// the certificate list, each entry with an empty extension block. No certificates gives an empty list.
int VTls13WriteCertificateBody(const uint8_t *context, int contextLength, const uint8_t *const *certs,
                               const int *lengths, int count, uint8_t *out, int capacity);

// VTls13WriteCertificateVerifyBody writes the scheme and the signature (1 to 65535 bytes).
int VTls13WriteCertificateVerifyBody(uint16_t scheme, const uint8_t *signature, int length, uint8_t *out,
                                     int capacity);

// Readers.

// VTlsParseHandshakeHeader reads type and u24 length from at least 4 bytes.
bool VTlsParseHandshakeHeader(const uint8_t *bytes, int available, uint8_t *outType, int *outLength);

// VTls13ParseServerHello reads a TLS 1.3 ServerHello body: random (copied), suite, and the key share (group,
// bytes copied up to |shareCapacity|) and selected version from its extensions. True only for version 03 04
// with a non-empty key share; a HelloRetryRequest and every TLS 1.2 ServerHello answer false.
bool VTls13ParseServerHello(const uint8_t *body, int length, uint8_t *outRandom, uint16_t *outSuite,
                            uint16_t *outGroup, uint8_t *outShare, int shareCapacity, int *outShareLength,
                            uint16_t *outVersion);

// VTlsFindExtension finds the first extension of |type| in an extension block (entries of u16 type, u16
// length, data); the walk stops at the first entry that does not fit.
bool VTlsFindExtension(const uint8_t *block, int length, uint16_t type, const uint8_t **outData,
                       int *outLength);

// VTls13FindServerHelloExtension locates the extension block of a ServerHello body and finds |type| in it.
bool VTls13FindServerHelloExtension(const uint8_t *body, int length, uint16_t type, const uint8_t **outData,
                                    int *outLength);

// VTlsParseAlpnExt answers the first protocol name of an ALPN extension's data.
bool VTlsParseAlpnExt(const uint8_t *data, int length, const uint8_t **outName, int *outNameLength);

// VTls13ParseCertificateRequest answers the request context and the signature_algorithms list (and its count
// of schemes) of a CertificateRequest body.
bool VTls13ParseCertificateRequest(const uint8_t *body, int length, const uint8_t **outContext,
                                   int *outContextLength, const uint8_t **outSchemes, int *outSchemeCount);

// VTls13ParseNewSessionTicket reads lifetime, age_add, nonce and ticket of a NewSessionTicket body.
bool VTls13ParseNewSessionTicket(const uint8_t *body, int length, uint32_t *outLifetime, uint32_t *outAgeAdd,
                                 const uint8_t **outNonce, int *outNonceLength, const uint8_t **outTicket,
                                 int *outTicketLength);

// VTls13ParseKeyUpdate reads request_update: exactly one byte of value 0 or 1.
bool VTls13ParseKeyUpdate(const uint8_t *body, int length, uint8_t *outRequest);

// VTlsParseCertificateStatus answers the OCSP response of a CertificateStatus body (status type 1 and a u24
// length equal to the rest).
bool VTlsParseCertificateStatus(const uint8_t *body, int length, const uint8_t **outResponse,
                                int *outResponseLength);
