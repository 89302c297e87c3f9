// Pieces the HTTP client's files share and its tests reach: the client's private state (the pool of parked
// connections, the HTTP/2 gate, its own ticket cache, the client key and the proxy secrets), the growable
// byte buffer of the readers, the request being sent, and the HTTP/1.1 sender and reader over a plain or TLS
// connection (VHttp11.cpp), which the exchanges (VHttpExchange.cpp) call. Not for callers of the client.
#pragma once

#include "velora/VClasses/Net/VHttpClient.h"

#include <stdint.h>

// kVHttpPoolSlots is the number of pool slots; kVHttpPoolLimit of them are filled (the rest are only
// emptied).
constexpr int32_t kVHttpPoolSlots = 8;
constexpr int32_t kVHttpPoolLimit = 6;
// kVHttpPoolIdleMs is how long a parked connection may stay idle and still be reused.
constexpr int32_t kVHttpPoolIdleMs = 90000;

// VHttpConnSlot is one parked connection: a plain stream or a TLS connection (never both), free when both are
// null.
struct VHttpConnSlot {
    VTcpStream *tcp;
    VTlsClient *tls;
    VHttp2Session *http2; // the HTTP/2 session of tls, or null
    VStringA host;
    uint16_t port;
    int64_t lastUse; // monotonic milliseconds when parked
};

struct VHttpConnPool {
    VHttpConnSlot slots[kVHttpPoolSlots];
    int32_t limit;       // slots in use
    int32_t idleLimitMs; // 0: no limit
    uint8_t noReuse;     // set during a retry so that nothing is taken from the pool

    VHttpConnPool();
    // VHttpConnPool::CloseSlot closes and deletes the slot's connection and empties it.
    void CloseSlot(int32_t index);
};

// VHttpClientState is what the client keeps from its callers: the pool and the HTTP/2 gate (each made on
// first use), the ticket cache it owns, the client key and the proxy secrets its setters took, and the trust
// settings its connections were made with. It lives in the client's opaque area; the client's destructor
// frees and wipes it.
struct VHttpClientState {
    VHttpConnPool *pool = nullptr;
    VHttp2ConnGate *http2Gate = nullptr;   // shared state of concurrent HTTP/2 requests
    VTlsTicketCache *ownTickets = nullptr; // used when tickets are on and no shared cache is set
    VTlsCredentials *clientKey = nullptr;  // the client certificate's private key, owned
    VStringA proxyAuthorization; // Proxy-Authorization value of HTTPS tunnels through the HTTP proxy
    VStringA socks5Password;     // SOCKS5 password (empty: none)
    uint64_t trustStamp = 0;     // the trust settings of the current and parked connections
    // nowMsForTesting, when set, replaces the monotonic clock of the pool's idle checks.
    int64_t (*nowMsForTesting)() = nullptr;
};

static_assert(sizeof(VHttpClientState) <= kVHttpClientStateBytes, "kVHttpClientStateBytes is too small");
static_assert(alignof(VHttpClientState) <= kVHttpClientStateAlign, "kVHttpClientStateAlign is too small");

// kVHttpBodyReadChunk is the most a body read asks for at a time.
constexpr int32_t kVHttpBodyReadChunk = 262144;
// kVHttpHeadReadChunk is the most a head read asks for at a time.
constexpr int32_t kVHttpHeadReadChunk = 4096;
// kVHttpChunkLineMax is the longest chunk-size line accepted.
constexpr int32_t kVHttpChunkLineMax = 1024;
// kVHttpCompactAt is how far the chunk reader's position moves before the unread rest is moved to the front.
constexpr int32_t kVHttpCompactAt = 65535;
// kVHttpWritePiece is the largest piece a request body is written in.
constexpr int32_t kVHttpWritePiece = 16384;
// kVHttpPlainHeadMax and kVHttpTlsHeadMax bound a request head (the plain form's buffer is 4096 bytes, the TLS
// and proxy forms' 8192, each with its NUL).
constexpr int32_t kVHttpPlainHeadMax = 4095;
constexpr int32_t kVHttpTlsHeadMax = 8191;
// kVHttpContinueRead is the most the interim-answer wait reads at a time.
constexpr int32_t kVHttpContinueRead = 2048;
// kVHttpRedirectBodyMax is the most of a redirect's body that is kept (less when maxBodyBytes is smaller):
// the request loop needs only its head, so a longer body is not read and its connection or stream is dropped.
constexpr int64_t kVHttpRedirectBodyMax = 65536;

// VHttpIsRedirectHead tells whether a response head is a redirect that the request loop may follow (a 3xx
// with a Location while redirects are followed at all): its body is not the final one.
inline bool VHttpIsRedirectHead(const VHttpClient *client, int32_t status, const VStringA &location) {
    return status >= 300 && status <= 399 && !location.IsEmpty() && client->maxRedirects >= 1;
}

// VHttpRedirectBodyCap is the most of a redirect's body kept: kVHttpRedirectBodyMax, or maxBodyBytes when
// that is set and smaller.
inline int64_t VHttpRedirectBodyCap(const VHttpClient *client) {
    return client->maxBodyBytes > 0 && client->maxBodyBytes < kVHttpRedirectBodyMax ? client->maxBodyBytes
                                                                                    : kVHttpRedirectBodyMax;
}

// VHttpBuf is a plain growable byte buffer: capacity doubles from 1024 (to exactly the size needed once
// doubling would pass 2^30); nothing grows past 2^31 - 1 bytes.
struct VHttpBuf {
    uint8_t *data;
    int32_t length;
    int32_t capacity;

    VHttpBuf() : data(nullptr), length(0), capacity(0) {}
    ~VHttpBuf();
    VHttpBuf(const VHttpBuf &) = delete;
    VHttpBuf &operator=(const VHttpBuf &) = delete;

    // VHttpBuf::Append appends |n| bytes; false when the length would pass 2^31 - 1 or memory runs out.
    bool Append(const uint8_t *bytes, int32_t n);
    // VHttpBuf::Reserve makes room for |n| more bytes and returns the write position; null as Append fails.
    uint8_t *Reserve(int32_t n);
    // VHttpBuf::Consume drops the first |n| bytes.
    void Consume(int32_t n);
};

// VHttpForm is the form of a request head: on a plain connection, on a TLS connection, or to an HTTP proxy
// reached over TLS.
enum VHttpForm { kVHttpFormPlain, kVHttpFormTls, kVHttpFormProxy };

// VHttpRequestSpec is one request to send: the request target as written on the request line, the URL's
// host and port for the Host header and cookies, and the body (in memory, or from a source).
struct VHttpRequestSpec {
    const char *method;
    const char *target;
    const char *host;
    uint16_t port;
    const char *cookiePath;
    bool https;
    const uint8_t *body;
    int32_t length;
    VHttpBodySource source;
    void *sourceUser;
    const char *contentType;
    int64_t start; // monotonic milliseconds when the exchange began
};

// VHttpSendResult is how sending went.
enum VHttpSendResult {
    kVHttpSent,            // head and body sent; the response follows
    kVHttpSentFinalEarly,  // a final answer came during the interim wait; the body was not sent
    kVHttpHeadWriteFailed, // nothing of the request reached the connection (a reused one may be retried)
    kVHttpSendFailed,      // anything else; lastResult holds the reason when there is one
};

// VHttpConnection is the connection an exchange reads and writes: a plain stream or a TLS connection.
struct VHttpConnection {
    VTcpStream *tcp;
    VTlsClient *tls;
};

// VHttpReadOutcome tells the exchange what the reader saw about the connection's future.
struct VHttpReadOutcome {
    bool mustClose;      // "Connection: close", a head conflict, or a transfer stopped by a callback
    bool stopped;        // onHeaders or onBody stopped the transfer
    bool closeDelimited; // the body ran to the end of the connection
};

// VHttpSendRequest composes the request head of |form|, writes it, waits for an interim answer when it asked
// for one, and sends the body.
VHttpSendResult VHttpSendRequest(VHttpClient *client, VHttpForm form, VHttpConnection conn,
                                 const VHttpRequestSpec &request, VHttpResponse *response);
// VHttpComposeHead writes the request head of |form| (with its blank line) to |out|; false when it does not
// fit its form's buffer. |expectLine| tells whether an "Expect: 100-continue" line was added.
bool VHttpComposeHead(VHttpClient *client, VHttpForm form, const VHttpRequestSpec &request, VStringA *out,
                      bool *expectLine);
// VHttpReadResponse reads one response from |conn| (|budgetMs| per read, limited by the request's deadline)
// into |response|. A plain-connection body that ended early comes back true with truncated set and what
// arrived; over TLS it fails.
bool VHttpReadResponse(VHttpClient *client, VHttpConnection conn, VHttpResponse *response, int32_t budgetMs,
                       const char *method, int64_t start, VHttpReadOutcome *outcome);
// VHttpAwaitContinue waits up to |waitMs| for an interim or final answer (see VHttpSendRequest): 0 send the
// body, 1 to 199 send the body, 200 or more do not, negative failure.
int32_t VHttpAwaitContinue(VHttpClient *client, VHttpConnection conn, int32_t waitMs);
// VHttpParseStsLoose is the TLS reader's second reading of a Strict-Transport-Security value: the digits
// right after the first "max-age=" (any case; 0 without digits, saturating), -1 without "max-age="; and
// whether "includesubdomains" occurs anywhere.
int64_t VHttpParseStsLoose(const char *value, int32_t length, bool *includeSubDomains);
