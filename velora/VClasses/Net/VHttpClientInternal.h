// Pieces the HTTP client's files share and its tests reach: the client's private state (the pool of parked
// connections, the HTTP/2 gate, its own ticket cache, the client key and the proxy secrets), the growable
// byte buffer of the readers, the request being sent, and the HTTP/1.1 sender and reader over a plain or TLS
// connection (VHttp11.cpp), which the exchanges (VHttpExchange.cpp) call. Not for callers of the client.
#pragma once

#include "velora/VClasses/Net/VHttpClient.h"

#include <stdint.h>

struct VHttp2ConnGate;
struct VHttp2Request;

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

// The client's own steps, each a free function of the client: the pool and the routes, one hop's exchanges,
// the transfers, the HTTP/2 driving and the request's deadline. Only the client's files and its tests call
// them; the public face (VHttpClient.h) keeps the options, requests and operations an owner uses.

// Pool and routes (VHttpExchange.cpp).

// VHttpClientEnsurePool makes the pool on first call; false when it cannot be allocated.
bool VHttpClientEnsurePool(VHttpClient *client);
// VHttpClientFreeSlot returns the first free one of the pool's slots in use, else the one idle longest (its
// connection closed first); -1 without a pool or with a limit of 0 or less.
int32_t VHttpClientFreeSlot(VHttpClient *client);
// VHttpClientParkPlainConnection and VHttpClientParkTlsConnection park the current connection in a free slot
// (closing it when none can be had, or when its HTTP/2 session is going away).
void VHttpClientParkPlainConnection(VHttpClient *client);
void VHttpClientParkTlsConnection(VHttpClient *client);
// VHttpClientTakePooledPlain and VHttpClientTakePooledTls make a parked connection for |host|:|port| that has
// not been idle too long the current one (closing expired matches on the way); false when none was taken.
bool VHttpClientTakePooledPlain(VHttpClient *client, const char *host, uint16_t port);
bool VHttpClientTakePooledTls(VHttpClient *client, const char *host, uint16_t port);
// VHttpClientSelectPlainConnection and VHttpClientSelectTlsConnection park a current connection to another
// target, then take a parked one for |host|:|port| when there is no current one.
void VHttpClientSelectPlainConnection(VHttpClient *client, const char *host, uint16_t port);
void VHttpClientSelectTlsConnection(VHttpClient *client, const char *host, uint16_t port);
// VHttpClientEvictPooled closes every parked connection for |host|:|port|.
void VHttpClientEvictPooled(VHttpClient *client, const char *host, uint16_t port);
// VHttpClientMapHost looks |host|:|port| up in hostMap; true with the address to connect to.
bool VHttpClientMapHost(const VHttpClient *client, const char *host, uint16_t port, VStringA *outHost,
                        uint16_t *outPort);
// VHttpClientFindAltSvcH2 answers an "h2" alternative for |host|:|port| from the Alt-Svc cache.
bool VHttpClientFindAltSvcH2(VHttpClient *client, const char *host, uint16_t port, VStringA *outHost,
                             uint16_t *outPort);
// VHttpClientNowMs is the pool's monotonic clock in milliseconds (nowMsForTesting when set).
int64_t VHttpClientNowMs(const VHttpClient *client);

// Exchanges (VHttpExchange.cpp); one hop of Perform each: plain http, plain HTTP/1.1, https, and http through
// a proxy reached over TLS.

bool VHttpClientExchangeHttp(VHttpClient *client, const char *method, const char *url, const uint8_t *body,
                             int32_t length, VHttpBodySource source, void *sourceUser,
                             const char *contentType, VHttpResponse *response, int32_t timeoutMs);
bool VHttpClientExchangeHttp11(VHttpClient *client, const char *method, const char *url, const uint8_t *body,
                               int32_t length, VHttpBodySource source, void *sourceUser,
                               const char *contentType, VHttpResponse *response, int32_t timeoutMs);
bool VHttpClientExchangeHttps(VHttpClient *client, const char *method, const char *url, const uint8_t *body,
                              int32_t length, VHttpBodySource source, void *sourceUser,
                              const char *contentType, VHttpResponse *response, int32_t timeoutMs);
bool VHttpClientExchangeViaProxy(VHttpClient *client, const char *method, const char *url,
                                 const uint8_t *body, int32_t length, const char *contentType,
                                 VHttpResponse *response, int32_t timeoutMs);

// Transfers.

// VHttpClientTlsRead reads from |tls|, recording 56 for a fatal alert and 28 for a time-out.
int32_t VHttpClientTlsRead(VHttpClient *client, VTlsClient *tls, uint8_t *buffer, int32_t capacity,
                           uint32_t timeoutMs);
// VHttpClientWriteBody writes |length| bytes in pieces of at most 16384 (TLS when |tls| is given, else
// |tcp|), throttled by uploadRate; false as soon as a write fails.
bool VHttpClientWriteBody(VHttpClient *client, VTlsClient *tls, VTcpStream *tcp, const uint8_t *bytes,
                          int32_t length);
// VHttpClientThrottleDownload / VHttpClientThrottleUpload sleep until |bytes| since |start| keep to the rate.
void VHttpClientThrottleDownload(VHttpClient *client, int64_t bytes, int64_t start);
void VHttpClientThrottleUpload(VHttpClient *client, int64_t bytes, int64_t start);
// VHttpClientReportProgress hands the body bytes received so far and the expected total to onProgress.
void VHttpClientReportProgress(VHttpClient *client, int64_t received, int64_t expected);
// VHttpClientReadHttp11Response reads one response from |tls| within |timeoutMs| per read.
bool VHttpClientReadHttp11Response(VHttpClient *client, VTlsClient *tls, VHttpResponse *response,
                                   int32_t timeoutMs, bool *mustClose, const char *method);

// HTTP/2 (VHttp2Exchange.cpp).

// VHttpClientExchangeHttp2 runs one request over HTTP/2 on |tls|: on the client's session when |tls| is
// tlsConn and one exists, else on a session made for this call alone.
bool VHttpClientExchangeHttp2(VHttpClient *client, VTlsClient *tls, const char *method, const char *host,
                              uint16_t port, const char *path, const uint8_t *body, int32_t length,
                              const char *contentType, VHttpResponse *response, int32_t timeoutMs);
// VHttpClientRunHttp2Requests drives |count| requests to completion; true when all succeeded.
bool VHttpClientRunHttp2Requests(VHttpClient *client, VTlsClient *tls, VHttp2Session *session,
                                 VHttp2Request **requests, int32_t count, int32_t timeoutMs);
// VHttpClientSubmitHttp2Request builds the header list and opens the stream; 0 when refused.
uint32_t VHttpClientSubmitHttp2Request(VHttp2Session *session, VHttp2Request *request);
// VHttpClientPumpHttp2Requests opens waiting streams and hands bodies to the session.
void VHttpClientPumpHttp2Requests(VHttpClient *client, VHttp2Session *session, VHttp2ConnGate *gate);
// VHttpClientFlushHttp2Output pumps and writes the session's output unless another coroutine writes;
// each write gets |budgetMs| (0: no limit), limited by the request's deadline. Answers 0, 28 when a write
// ran out of time (the connection is then closed: a peer that stops reading stalls every stream on it),
// or 55 when a write failed.
int32_t VHttpClientFlushHttp2Output(VHttpClient *client, VTlsClient *tls, VHttp2Session *session,
                                    VHttp2ConnGate *gate, int32_t budgetMs);
// VHttpClientCompleteHttp2Request finishes one request (once) and wakes its driver call when that was
// its last.
void VHttpClientCompleteHttp2Request(VHttpClient *client, VHttp2ConnGate *gate, VHttp2Request *request,
                                     bool ok, int32_t code);
// VHttpClientFailHttp2Requests fails every request on the gate with |code| (0: 52 before any byte on a
// connection that saw none and before a head, else 56).
void VHttpClientFailHttp2Requests(VHttpClient *client, VHttp2ConnGate *gate, int32_t code, bool anyByte);
// VHttpClientHttp2Gate returns the client's gate, made on first call; null without memory.
VHttp2ConnGate *VHttpClientHttp2Gate(VHttpClient *client);

// Deadline.

// VHttpClientBeginDeadline starts the request's deadline |timeoutMs| from now (0: none) and its timer.
void VHttpClientBeginDeadline(VHttpClient *client, int32_t timeoutMs);
// VHttpClientEndDeadline cancels the timer and forgets the deadline.
void VHttpClientEndDeadline(VHttpClient *client);
// VHttpClientExpireNow ends the request under way as its deadline would, at once: the deadline becomes now
// and the stream in use is closed, so the waiting coroutine fails and unwinds. On the loop's thread.
void VHttpClientExpireNow(VHttpClient *client);
// VHttpClientTimeLeft returns the milliseconds to the deadline (at least 1 while it has not passed, 0
// once it has) or -1 without a deadline.
int32_t VHttpClientTimeLeft(const VHttpClient *client);
// VHttpClientBudget limits a budget of |ms| (0: none) to the time left: at least 1 (a wait that times out
// at once) with a deadline, |ms| without one.
uint32_t VHttpClientBudget(const VHttpClient *client, int32_t ms);
// VHttpClientDeadlinePassed tells that the request ran out of time.
bool VHttpClientDeadlinePassed(const VHttpClient *client);
