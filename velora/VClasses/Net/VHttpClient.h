// VHttpClient: the framework's HTTP/1.1 and HTTP/2 client over plain TCP and TLS, bound to one VEventLoop and used from
// coroutines of that loop. It owns its options (plain fields its owner sets), its current connections, a pool
// of parked keep-alive connections, an HSTS store, a cookie jar, an optional Alt-Svc cache and a TLS ticket
// cache. `VHttpClient::Perform` is the request loop (HSTS upgrade, redirects, credential stripping, cookies);
// one hop is one exchange (VHttpExchange.cpp: connection choice, routes, the single retry); the HTTP/1.1 wire
// format and response readers are in VHttp11.cpp, the HTTP/2 request driving in VHttp2Exchange.cpp.
//
// Time: a request with a time-out has one deadline. Every connect, read, write, throttle sleep and redirect
// hop gets at most the time left, and a loop timer at the deadline closes the connection in use so that a
// write blocked on a peer that reads nothing returns too.
//
// The client belongs to its loop's thread and is not locked. HTTP/2 (https only): http2Mode 1 offers "h2" and
// "http/1.1" by ALPN and speaks what the server picks, http2Mode 2 speaks HTTP/2 without asking. Several
// coroutines of the loop may share the current HTTP/2 connection through the client's gate.
#pragma once

#include "velora/VClasses/Base/VBuffer.h"
#include "velora/VClasses/Base/VStringA.h"
#include "velora/VClasses/Net/VCookieJar.h"
#include "velora/VClasses/Net/VHstsStore.h"
#include "velora/VClasses/Net/VHttpResponse.h"
#include "velora/VClasses/Net/VNetResult.h"

#include <stdint.h>

struct VAltSvcCache;
struct VEventLoop;
struct VHttp2ConnGate;
struct VHttp2Request;
struct VHttp2Session;
struct VTcpStream;
struct VTlsCredentials;
struct VTlsTicketCache;
class VTlsClient;

// VHttpBodySource produces a streamed request body: puts up to |capacity| bytes into |buffer| and returns how
// many, 0 at the end of the body, negative on failure.
typedef int32_t (*VHttpBodySource)(uint8_t *buffer, int32_t capacity, void *user);
// VHttpHeadersFn sees the head of the final response before its body goes to onBody; false abandons the body.
typedef bool (*VHttpHeadersFn)(VHttpResponse *response, void *user);
// VHttpBodyFn takes one piece of the final response's body; false stops the transfer.
typedef bool (*VHttpBodyFn)(const uint8_t *bytes, int32_t length, void *user);
// VHttpTraceFn sees what is about to be sent: kind 1 the request head, kind 0 an in-memory request body.
typedef void (*VHttpTraceFn)(int32_t kind, const uint8_t *bytes, int32_t length, void *user);
// VHttpProgressFn reports the body bytes received so far and the expected total (-1 unknown).
typedef void (*VHttpProgressFn)(int64_t received, int64_t expected, void *user);

// kVHttpPoolSlots is the number of pool slots; kVHttpPoolLimit of them are filled (the rest are only emptied).
constexpr int32_t kVHttpPoolSlots = 8;
constexpr int32_t kVHttpPoolLimit = 6;
// kVHttpPoolIdleMs is how long a parked connection may stay idle and still be reused.
constexpr int32_t kVHttpPoolIdleMs = 90000;
// kVHttpMaxTrustAnchors is the number of trust anchors the client hands to each TLS connection.
constexpr int32_t kVHttpMaxTrustAnchors = 8;
// kVHttpHstsMaxAgeCap is the longest HSTS lifetime the client records: 100 years of 365 days, in seconds.
constexpr int64_t kVHttpHstsMaxAgeCap = 3153600000LL;
// kVHttpThrottleMaxSleepMs bounds one sleep of the rate limiter.
constexpr uint32_t kVHttpThrottleMaxSleepMs = 60000;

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

struct VHttpClient {
    VEventLoop *loop;
    VTlsClient *tlsConn;
    VStringA tlsHost;
    uint16_t tlsPort;
    uint8_t keepAlive;
    uint8_t decodeContent;
    int32_t maxRedirects;
    VHttpConnPool *pool;
    VTcpStream *tcpConn;
    VStringA tcpHost;
    uint16_t tcpPort;
    VStringA extraHeaders;
    VStringA userAgent;
    uint8_t cookiesEnabled;
    VCookieJar cookieJar;
    VStringA httpProxyHost;
    uint16_t httpProxyPort;
    VStringA proxyAuthorization;
    VStringA socks5Host;
    uint16_t socks5Port;
    VStringA socks5User;
    VStringA socks5Password;
    VStringA socks4Host;
    uint16_t socks4Port;
    VStringA socks4UserId;
    uint8_t socks4ProxyResolves;
    VStringA hostMap;
    int32_t connectTimeoutMs;
    int64_t maxBodyBytes;
    int32_t headerCap;
    uint8_t proxyOverTls;
    uint8_t proxySkipVerify;
    int32_t http2Mode;
    VHttpHeadersFn onHeaders;
    VHttpBodyFn onBody;
    void *callbackUser;
    uint8_t tcpNoDelay;
    VHttpTraceFn onTrace;
    void *traceUser;
    uint8_t skipVerify;
    uint8_t requireCertStatus;
    VStringA pinnedKeys;
    VHstsStore hsts;
    VAltSvcCache *altSvc;
    uint8_t altSvcEnabled;
    VTlsTicketCache *ownTickets;
    VTlsTicketCache *sharedTickets;
    uint8_t ticketsEnabled;
    uint8_t hstsPreload;
    int64_t requestCount;
    int64_t bytesReceived;
    int64_t bytesSent;
    int32_t lastResult;
    VStringA localAddress;
    uint16_t localPort;
    int64_t downloadRate;
    int64_t uploadLength;
    int64_t uploadRate;
    uint8_t offerHybridKeyShare;
    uint16_t cipherSuites[3];
    int32_t cipherSuiteCount;
    uint8_t expectContinue;
    int32_t continueWaitMs;
    VBuffer pending;
    int32_t pendingLength;
    VHttpProgressFn onProgress;
    void *progressUser;
    uint8_t clientCertSet;
    VBuffer clientCertChain;
    VBuffer trustAnchors[kVHttpMaxTrustAnchors];
    int32_t trustAnchorCount;
    VTlsCredentials *clientKey;
    int32_t ipFamily;
    VHttp2Session *http2;      // HTTP/2 session of tlsConn, or null
    VHttp2ConnGate *http2Gate; // shared state of concurrent HTTP/2 requests, made on first use
    uint8_t http2NeedsKeepAlive;
    uint8_t keepCredentialsOnRedirect;
    uint8_t httpsOnly;
    uint8_t connReused;
    uint8_t bytesSeen;
    int64_t firstByteAt;

    // The request's deadline (not options): deadlineAt is monotonic milliseconds, 0 for none; activeStream is
    // the TCP stream the exchange is using, closed by the deadline timer; deadlineHit tells that it fired.
    int64_t deadlineAt;
    uint64_t deadlineTimer;
    VTcpStream *activeStream;
    VTlsClient *activeTls;
    uint8_t deadlineHit;
    // The trust settings the current and parked connections were made with (see TrustChanged).
    uint64_t trustStamp;
    // nowMsForTesting, when set, replaces the monotonic clock of the pool's idle checks.
    int64_t (*nowMsForTesting)();

    // VHttpClient::VHttpClient sets the defaults; the pool, Alt-Svc cache and ticket cache come on first use.
    explicit VHttpClient(VEventLoop *eventLoop);
    // VHttpClient::~VHttpClient closes every connection, deletes what the client owns (never sharedTickets) and
    // wipes the extra headers, proxy credentials and the client key.
    ~VHttpClient();
    VHttpClient(const VHttpClient &) = delete;
    VHttpClient &operator=(const VHttpClient &) = delete;

    // Options.

    // VHttpClient::AddHeader appends |line| (a whole header line without its line end) and CRLF to
    // extraHeaders. False, nothing changed, for a null or empty line or one holding a control byte other than
    // tab.
    bool AddHeader(const char *line);
    // VHttpClient::SetUserAgent replaces userAgent; ignored under the rule of AddHeader.
    void SetUserAgent(const char *text);
    // VHttpClient::ClearClientCertificate wipes and deletes the client key and empties the chain; when a
    // certificate was set, closes every connection made with it.
    void ClearClientCertificate();

    // Requests (each in a coroutine of the loop).

    // VHttpClient::Get is Perform with "GET" and no body.
    bool Get(const char *url, VHttpResponse *out, int32_t timeoutMs);
    // VHttpClient::Post is one exchange with "POST" and |body|, without redirects. False without a code for a
    // negative length.
    bool Post(const char *url, const uint8_t *body, int32_t length, const char *contentType, VHttpResponse *out,
              int32_t timeoutMs);
    // VHttpClient::Perform runs one request with its redirects. True when a response (any status) is in
    // |out|; false with the reason in lastResult when none arrived, or without a code for bad arguments (no
    // loop, method or URL; a negative body length). |timeoutMs| 0 means no time limit; otherwise the whole
    // request, redirects included, ends by then.
    bool Perform(const char *method, const char *url, const uint8_t *body, int32_t length, VHttpBodySource source,
                 void *sourceUser, int64_t sourceLength, const char *contentType, VHttpResponse *out,
                 int32_t timeoutMs);

    // Connections.

    // VHttpClient::CloseConnection closes and deletes the current TLS connection.
    void CloseConnection();
    // VHttpClient::ClosePlainConnection closes and deletes the current plain connection, then CloseConnection.
    void ClosePlainConnection();
    // VHttpClient::CloseIdle empties every pool slot.
    void CloseIdle();
    // VHttpClient::TrustChanged closes the current and parked connections when a trust option (skipVerify,
    // pinnedKeys, trustAnchors, the client certificate, requireCertStatus) differs from the one they were
    // made with, and then empties the client's own ticket cache, so that nothing made or resumed under the
    // old trust is used. The exchanges call it before choosing a connection.
    void TrustChanged();

    // Stores.

    // VHttpClient::CookieHeader sets |out| to the Cookie value for the request (empty without cookiesEnabled).
    void CookieHeader(VStringA *out, const char *host, const char *path, bool https);
    // VHttpClient::StoreCookies gives every Set-Cookie line of the response's raw head to the jar.
    void StoreCookies(const VHttpResponse *response, const char *host, const char *path, bool https);
    // VHttpClient::RecordHsts records a policy learned over TLS; a max-age of 0 or less changes nothing.
    void RecordHsts(const char *host, int64_t maxAge, bool includeSubDomains);
    // VHttpClient::IsHstsHost tells whether requests to |host| must use https (preload list or learned).
    bool IsHstsHost(const char *host) const;
    // VHttpClient::AltSvcCache returns the Alt-Svc cache, made on first call; null without memory.
    VAltSvcCache *AltSvcCache();
    // VHttpClient::TicketCache returns the ticket cache handed to TLS connections: none when tickets are off,
    // the shared one when set, else the client's own (made on first call).
    VTlsTicketCache *TicketCache();
    // VHttpClient::DecodeBody decodes the buffered body by its Content-Encoding when decodeContent is on;
    // contentEncoding is emptied only when decoding succeeded (a failure keeps the body as received).
    void DecodeBody(VHttpResponse *response);

    // Redirects.

    // VHttpClient::ResolveRedirect resolves |location| against |base|: an http or https URL with a host, the
    // scheme in lower case, "/" for an empty path, no fragment. Empty when it is not followable.
    static VStringA ResolveRedirect(const char *base, const char *location);
    // VHttpClient::FilterRedirectHeaders refuses a redirect from https to http or between URLs that do not
    // split (false); for a cross-origin target removes Authorization, Cookie and Proxy-Authorization lines
    // from extraHeaders unless keepCredentialsOnRedirect is on.
    bool FilterRedirectHeaders(const char *current, const char *target);

    // Pool (VHttpExchange.cpp).

    bool EnsurePool();
    int32_t FreeSlot();
    void ParkPlainConnection();
    void ParkTlsConnection();
    bool TakePooledPlain(const char *host, uint16_t port);
    bool TakePooledTls(const char *host, uint16_t port);
    void SelectPlainConnection(const char *host, uint16_t port);
    void SelectTlsConnection(const char *host, uint16_t port);
    void EvictPooled(const char *host, uint16_t port);
    bool MapHost(const char *host, uint16_t port, VStringA *outHost, uint16_t *outPort) const;
    bool FindAltSvcH2(const char *host, uint16_t port, VStringA *outHost, uint16_t *outPort);
    int64_t NowMs() const;

    // Exchanges (VHttpExchange.cpp); one hop of Perform each.

    bool ExchangeHttp(const char *method, const char *url, const uint8_t *body, int32_t length,
                      VHttpBodySource source, void *sourceUser, const char *contentType, VHttpResponse *response,
                      int32_t timeoutMs);
    bool ExchangeHttp11(const char *method, const char *url, const uint8_t *body, int32_t length,
                        VHttpBodySource source, void *sourceUser, const char *contentType, VHttpResponse *response,
                        int32_t timeoutMs);
    bool ExchangeHttps(const char *method, const char *url, const uint8_t *body, int32_t length,
                       VHttpBodySource source, void *sourceUser, const char *contentType, VHttpResponse *response,
                       int32_t timeoutMs);
    bool ExchangeViaProxy(const char *method, const char *url, const uint8_t *body, int32_t length,
                          const char *contentType, VHttpResponse *response, int32_t timeoutMs);

    // Transfers.

    // VHttpClient::TlsRead reads from |tls|, recording 56 for a fatal alert and 28 for a time-out.
    int32_t TlsRead(VTlsClient *tls, uint8_t *buffer, int32_t capacity, uint32_t timeoutMs);
    // VHttpClient::WriteBody writes |length| bytes in pieces of at most 16384 (TLS when |tls| is given, else
    // |tcp|), throttled by uploadRate; false as soon as a write fails.
    bool WriteBody(VTlsClient *tls, VTcpStream *tcp, const uint8_t *bytes, int32_t length);
    // VHttpClient::ThrottleDownload / ThrottleUpload sleep until |bytes| since |start| keep to the rate.
    void ThrottleDownload(int64_t bytes, int64_t start);
    void ThrottleUpload(int64_t bytes, int64_t start);
    void ReportProgress(int64_t received, int64_t expected);
    // VHttpClient::ReadHttp11Response reads one response from |tls| within |timeoutMs| per read.
    bool ReadHttp11Response(VTlsClient *tls, VHttpResponse *response, int32_t timeoutMs, bool *mustClose,
                            const char *method);

    // HTTP/2 (VHttp2Exchange.cpp).

    // VHttpClient::ExchangeHttp2 runs one request over HTTP/2 on |tls|: on the client's session when |tls| is
    // tlsConn and one exists, else on a session made for this call alone.
    bool ExchangeHttp2(VTlsClient *tls, const char *method, const char *host, uint16_t port, const char *path,
                       const uint8_t *body, int32_t length, const char *contentType, VHttpResponse *response,
                       int32_t timeoutMs);
    // VHttpClient::RunHttp2Requests drives |count| requests to completion; true when all succeeded.
    bool RunHttp2Requests(VTlsClient *tls, VHttp2Session *session, VHttp2Request **requests, int32_t count,
                          int32_t timeoutMs);
    // VHttpClient::SubmitHttp2Request builds the header list and opens the stream; 0 when refused.
    uint32_t SubmitHttp2Request(VHttp2Session *session, VHttp2Request *request);
    // VHttpClient::PumpHttp2Requests opens waiting streams and hands bodies to the session.
    void PumpHttp2Requests(VHttp2Session *session, VHttp2ConnGate *gate);
    // VHttpClient::FlushHttp2Output pumps and writes the session's output unless another coroutine writes;
    // each write gets |budgetMs| (0: no limit), limited by the request's deadline. Answers 0, 28 when a write
    // ran out of time (the connection is then closed: a peer that stops reading stalls every stream on it),
    // or 55 when a write failed.
    int32_t FlushHttp2Output(VTlsClient *tls, VHttp2Session *session, VHttp2ConnGate *gate, int32_t budgetMs);
    // VHttpClient::CompleteHttp2Request finishes one request (once) and wakes its driver call when that was
    // its last.
    void CompleteHttp2Request(VHttp2ConnGate *gate, VHttp2Request *request, bool ok, int32_t code);
    // VHttpClient::FailHttp2Requests fails every request on the gate with |code| (0: 52 before any byte on a
    // connection that saw none and before a head, else 56).
    void FailHttp2Requests(VHttp2ConnGate *gate, int32_t code, bool anyByte);
    // VHttpClient::Http2Gate returns the client's gate, made on first call; null without memory.
    VHttp2ConnGate *Http2Gate();

    // Deadline.

    // VHttpClient::BeginDeadline starts the request's deadline |timeoutMs| from now (0: none) and its timer.
    void BeginDeadline(int32_t timeoutMs);
    // VHttpClient::EndDeadline cancels the timer and forgets the deadline.
    void EndDeadline();
    // VHttpClient::TimeLeft returns the milliseconds to the deadline (at least 1 while it has not passed, 0
    // once it has) or -1 without a deadline.
    int32_t TimeLeft() const;
    // VHttpClient::Budget limits a budget of |ms| (0: none) to the time left: at least 1 (a wait that times out
    // at once) with a deadline, |ms| without one.
    uint32_t Budget(int32_t ms) const;
    // VHttpClient::DeadlinePassed tells that the request ran out of time.
    bool DeadlinePassed() const;
};
