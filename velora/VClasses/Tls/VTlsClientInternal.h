// VTlsClientState: the handshake state, keys, traffic secrets and record buffers of one VTlsClient, for the
// TLS library, its tests, benchmarks and fuzzers only. The public VTlsClient holds it in place behind an
// opaque area so that the files that merely use a connection (the HTTP client) never see a private key or a
// secret.
#pragma once

#include <cstdint>

#include "velora/VClasses/Base/VBuffer.h"
#include "velora/VClasses/Base/VStringA.h"
#include "velora/VClasses/Tls/VCertStore.h"
#include "velora/VClasses/Tls/VTlsClient.h"
#include "velora/VClasses/Tls/VTlsCredentials.h"

// kTlsSuiteCount13 is the number of TLS 1.3 cipher suites the client knows.
inline constexpr int kTlsSuiteCount13 = 3;

struct VTlsClientState {
    // Client authentication: the ordered chain, its key and the server's CertificateRequest.
    bool hasClientCertificate;
    VBuffer clientChain;
    VTlsCredentials clientKey;
    VBuffer certificateRequest;

    // Resumption: the master secret of this session and the PSK offered in the ClientHello.
    uint8_t resumptionMaster[48];
    bool resumptionValid;
    uint8_t offeredPsk[48];
    int32_t offeredPskLength;
    VStringA pinnedKeys;

    // TLS 1.2 record state.
    uint8_t clientWriteKey12[32];
    uint8_t serverWriteKey12[32];
    int32_t keyLength12;
    uint8_t clientIv12[4];
    uint8_t serverIv12[4];
    uint64_t clientSeq12;
    uint64_t serverSeq12;

    // TLS 1.3 key shares, transcript messages, secrets, keys and sequence numbers.
    uint8_t x25519Private[32];
    uint8_t p256Private[32];
    uint8_t mlkemDk[2400];
    bool hybridGenerated;
    uint16_t suites[kTlsSuiteCount13];
    int32_t suiteCount;
    uint8_t clientRandom[32];
    uint16_t suite;
    int32_t hashLength;
    VBuffer clientHello, serverHello, encryptedExtensions, certificate, certificateVerify, serverFinished;
    uint8_t clientHsKey[32], clientHsIv[12], serverHsKey[32], serverHsIv[12];
    uint8_t clientHsSecret[48], serverHsSecret[48], handshakeSecret[48];
    uint64_t clientHsSeq, serverHsSeq;
    uint8_t clientAppSecret[48], serverAppSecret[48];
    uint8_t clientAppKey[32], clientAppIv[12], serverAppKey[32], serverAppIv[12];
    uint64_t clientAppSeq, serverAppSeq;

    // Buffers: raw records read, post-handshake bytes waiting for a whole message, decrypted data not yet
    // read.
    VBuffer input;
    int32_t inputFill;
    VBuffer pending;
    int32_t pendingLength;
    VBuffer plain;
    int32_t plainPos;
    int32_t plainLength;

    // Trust material.
    VBuffer trustedKeys; // 32-byte Ed25519 keys
    int32_t trustedKeyCount;
    VCertStore ownStore;

    // ALPN.
    VStringA alpn[kTlsMaxAlpn];
    int32_t alpnCount;
    VStringA negotiatedAlpn;

    VTlsClientState();
    ~VTlsClientState();
    VTlsClientState(const VTlsClientState &) = delete;
    VTlsClientState &operator=(const VTlsClientState &) = delete;
};

static_assert(sizeof(VTlsClientState) <= kTlsClientStateBytes, "kTlsClientStateBytes is too small");
static_assert(alignof(VTlsClientState) <= kTlsClientStateAlign, "kTlsClientStateAlign is too small");

// VVerifyServerCertChain asks the platform's chain engine; negative when there is none (as on Linux, where
// the system bundle takes its place), else 1 accepted or 0 rejected.
int VVerifyServerCertChain(const uint8_t *const *certs, const int *lengths, int count, const char *host);

// VTls13ProcessServerHello derives the handshake secrets from the ClientHello and ServerHello (whole
// messages): suite, hash and key lengths, handshake secret, both handshake traffic secrets, keys and IVs.
// |psk| may be null; |mlkemDk| is given only when the hybrid share was offered.
bool VTls13ProcessServerHello(const uint8_t *clientHello, int clientLength, const uint8_t *serverHello,
                              int serverLength, const uint8_t *x25519Private, const uint8_t *p256Private,
                              uint16_t *outSuite, int *outHashLength, int *outKeyLength,
                              uint8_t *outHandshakeSecret, uint8_t *outClientSecret, uint8_t *outServerSecret,
                              uint8_t *outClientKey, uint8_t *outClientIv, uint8_t *outServerKey,
                              uint8_t *outServerIv, const uint8_t *psk, int pskLength,
                              const uint8_t *mlkemDk);
