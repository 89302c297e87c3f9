// VTlsClient: one TLS session over one TCP stream, opened directly or through an HTTP CONNECT, SOCKS4/4a or
// SOCKS5 proxy, then used to read and write application data and closed. It speaks TLS 1.3 with an optional
// X25519MLKEM768 share, session tickets from a borrowed cache, certificate acceptance against the system, its
// own anchors, trusted Ed25519 keys or public-key pins, stapled OCSP, and client certificates; a direct
// connection to a server without TLS 1.3 is retried once with TLS 1.2 on a fresh TCP connection.
//
// Created with new on a VEventLoop and deleted after use. Connect, Read and Write run inside a coroutine of
// that loop and suspend it through the stream; Close and the destructor never suspend. The object has no lock
// and is used by one coroutine at a time. Every secret area is zero outside a handshake and session.
#pragma once

#include <cstdint>

#include "velora/VClasses/Base/VStringA.h"

struct VEventLoop;
struct VTcpStream;
struct VTlsCredentials;
struct VTlsTicketCache;

// VTlsTraceFn observes the handshake: stage 1 ClientHello sent, 2 ServerHello accepted, 3 flight accepted,
// 4 certificate size, 5 certificate accepted, 6 complete, 8 failure.
using VTlsTraceFn = void (*)(int stage, const char *text, void *user);

// kTlsMaxAlpn is the number of ALPN protocols offered at most.
inline constexpr int kTlsMaxAlpn = 4;
// kTlsMaxPendingHandshake bounds post-handshake bytes collected while a message is incomplete (1 MiB).
inline constexpr int kTlsMaxPendingHandshake = 1 << 20;

struct VTlsClientState;

// kTlsClientStateBytes and kTlsClientStateAlign size the opaque area that holds the client's handshake state,
// keys, secrets and buffers (VTlsClientInternal.h checks that they fit).
inline constexpr int kTlsClientStateBytes = 5120;
inline constexpr int kTlsClientStateAlign = 16;

class VTlsClient {
public:
    // Caller-facing settings and results.
    VTlsTraceFn trace;
    void *traceUser;
    VEventLoop *loop;
    VTcpStream *stream;
    bool connected;
    bool tls13Negotiated;
    int32_t result; // VNetResult of the last connect
    VStringA localAddress;
    uint16_t localPort;
    VTlsTicketCache *ticketCache; // borrowed; none: no tickets offered or stored
    VStringA serverName;
    uint16_t port;
    bool pskOffered;
    bool pskAccepted;
    bool statusRequired;
    int32_t stapledStatus; // -1 none, 0 good, 1 revoked, 2 unknown, 3 failed its check
    bool skipVerify;
    bool useSystemTrust;
    bool offerHybrid;
    bool closed;
    bool tls12;
    bool brokenWrite; // a record write failed part way: the peer's view of the stream is lost
    uint32_t resolveMs;
    uint32_t connectMs;
    uint32_t totalMs;

    // The handshake state, keys, secrets and buffers, built in |stateArea| (VTlsClientInternal.h).
    VTlsClientState *state;

    explicit VTlsClient(VEventLoop *eventLoop);
    ~VTlsClient();
    VTlsClient(const VTlsClient &) = delete;
    VTlsClient &operator=(const VTlsClient &) = delete;

    // Options.
    bool SetCipherSuites(const uint16_t *values, int count);
    void SetAlpn(const char *const *protocols, int count);
    const char *GetAlpn() const;
    void SetSkipVerify(bool on) { skipVerify = on; }
    void SetUseSystemTrust(bool on) { useSystemTrust = on; }
    void SetPinnedKeys(const char *pins);
    bool SetClientCertificate(const uint8_t *chain, int length, const VTlsCredentials *key);
    bool AddTrustAnchor(const uint8_t *bytes, int length);
    void ResetHandshake();

    // Connecting.
    bool Connect(const char *host, uint16_t serverPort, uint32_t timeoutMs);
    bool ConnectTo(const char *host, uint16_t serverPort, const char *name, uint32_t timeoutMs);
    bool ConnectViaHttpProxy(const char *host, uint16_t serverPort, const char *proxyHost, uint16_t proxyPort,
                             uint32_t timeoutMs, const char *proxyAuthorization);
    bool ConnectViaSocks4(const char *host, uint16_t serverPort, const char *proxyHost, uint16_t proxyPort,
                          const char *userId, bool resolveLocally, uint32_t timeoutMs);
    bool ConnectViaSocks5(const char *host, uint16_t serverPort, const char *proxyHost, uint16_t proxyPort,
                          const char *user, const char *password, uint32_t timeoutMs);

    // Data and closing.
    int32_t Write(const uint8_t *bytes, int32_t length);
    int32_t Read(uint8_t *buffer, int32_t length, uint32_t timeoutMs);
    void Close();
    int32_t WriteRecord(const uint8_t *content, int32_t length);

    // Record layer members.
    bool Seal13(const uint8_t *key, const uint8_t *iv, uint64_t sequence, uint8_t innerType, const uint8_t *content,
                int length, uint8_t *outRecord, int *outLength) const;
    bool Open13(const uint8_t *key, const uint8_t *iv, uint64_t sequence, const uint8_t *record, int recordLength,
                uint8_t *outContent, int *outContentLength, uint8_t *outType) const;
    bool SendPlainRecord(uint8_t contentType, const uint8_t *bytes, int length);

    // TLS 1.3 handshake.
    bool Handshake13(const char *name, uint32_t timeoutMs);
    bool SendClientHello13(const char *name);
    bool ReadServerHello13(uint32_t timeoutMs);
    bool ReadServerFlight13(uint32_t timeoutMs);
    bool FinishHandshake13();

    // TLS 1.2 fallback handshake on a freshly connected stream: the four ECDHE AES-GCM suites, P-256 and
    // P-384, no resumption, renegotiation, ALPN or stapled status. False leaves 35 (downgrade mark), 60 or 90
    // in |result|, or nothing for the caller to turn into 35.
    bool Handshake12(const char *name, uint32_t timeoutMs);

    // Resumption and post-handshake messages.
    void HandleNewSessionTicket(const uint8_t *message, int length);
    bool HandleKeyUpdate(const uint8_t *body, int length);
    // HandlePending handles every complete message of the pending post-handshake bytes: 1 all handled, 0 a
    // refused message or length, -1 a failed KeyUpdate.
    int HandlePending(bool duringHandshake);

    // Certificate acceptance.
    bool VerifyServerCertificate(const char *host);
    bool CheckPinnedKeys(const uint8_t *cert, int length) const;

    // Internals.
    void Trace(int stage, const char *text);
    bool NewStream();
    bool ConnectStream(const char *host, uint16_t serverPort, uint32_t timeoutMs);
    void DropStream();
    void WipeSecrets();
    bool AppendPending(const uint8_t *bytes, int length);
    bool WriteWhole(const uint8_t *bytes, int length);
    bool TlsStart(const char *name, uint32_t timeoutMs);

private:
    alignas(kTlsClientStateAlign) unsigned char stateArea[kTlsClientStateBytes];
};
