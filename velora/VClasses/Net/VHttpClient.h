// VHttpClient: the framework's HTTP/1.1 and HTTP/2 client over plain TCP and TLS, bound to one VEventLoop and
// used from coroutines of that loop. Its fields fall into blocks: options (plain fields its owner sets, each
// with its default), the current connections, the request's deadline and counters. The pool of parked
// keep-alive connections, the HTTP/2 gate, the client's own TLS ticket cache, the client key and the proxy
// secrets are private state (VHttpClientInternal.h) behind an opaque area, so that callers never see a
// secret; the client's own steps (pool and routes, exchanges, transfers, HTTP/2 driving, the deadline) are
// free functions declared there too. `VHttpClient::Perform` is the request loop (HSTS upgrade, redirects,
// credential stripping, cookies); one hop is one exchange (VHttpExchange.cpp: connection choice, routes, the
// single retry); the HTTP/1.1 wire format and response readers are in VHttp11.cpp, the HTTP/2 request driving
// in VHttp2Exchange.cpp.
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

// kVHttpMaxTrustAnchors is the number of trust anchors the client hands to each TLS connection.
constexpr int32_t kVHttpMaxTrustAnchors = 8;
// kVHttpHstsMaxAgeCap is the longest HSTS lifetime the client records: 100 years of 365 days, in seconds.
constexpr int64_t kVHttpHstsMaxAgeCap = 3153600000LL;
// kVHttpThrottleMaxSleepMs bounds one sleep of the rate limiter.
constexpr uint32_t kVHttpThrottleMaxSleepMs = 60000;

struct VHttpClientState;

// kVHttpClientStateBytes and kVHttpClientStateAlign size the opaque area that holds the client's private
// state: pool, HTTP/2 gate, own ticket cache, client key and proxy secrets (VHttpClientInternal.h checks that
// they fit).
constexpr int32_t kVHttpClientStateBytes = 128;
constexpr int32_t kVHttpClientStateAlign = 16;

struct VHttpClient {
    VEventLoop *loop; // the loop whose coroutines use the client (the constructor's argument)

    // Options: plain fields the owner sets before a request; the default follows each.

    // Requests and responses.
    uint8_t keepAlive = 0;         // ask for persistent connections and park them for reuse; 0
    uint8_t decodeContent = 0;     // decode a buffered body by its Content-Encoding; 0
    int32_t maxRedirects = 5;      // redirect hops Perform follows (also whether a 3xx is final); 5
    VStringA extraHeaders;         // extra request header lines, each ending in CRLF (AddHeader); empty
    VStringA userAgent;            // User-Agent value (SetUserAgent); "Velora/1.0"
    int64_t maxBodyBytes = 0;      // largest body accepted, also the cap of content decoding; 0 no limit
    int32_t headerCap = 65536;     // largest response head accepted, in bytes; 65536
    uint8_t expectContinue = 0;    // send "Expect: 100-continue" with request bodies; 0
    int32_t continueWaitMs = 1000; // how long to wait for the interim answer; 1000
    uint8_t keepCredentialsOnRedirect = 0; // keep credential headers across origins on redirect; 0
    uint8_t httpsOnly = 0;                 // refuse every request or redirect whose URL is not https; 0
    int64_t downloadRate = 0;              // download limit in bytes per second; 0 none
    int64_t uploadRate = 0;                // upload limit in bytes per second; 0 none

    // Callbacks.
    VHttpHeadersFn onHeaders = nullptr;   // sees the final head before its body goes to onBody; null
    VHttpBodyFn onBody = nullptr;         // takes the final body piece by piece instead of buffering it; null
    void *callbackUser = nullptr;         // user value of onHeaders and onBody; null
    VHttpTraceFn onTrace = nullptr;       // sees each request head and in-memory body before it is sent; null
    void *traceUser = nullptr;            // user value of onTrace; null
    VHttpProgressFn onProgress = nullptr; // reports body bytes received and the expected total; null
    void *progressUser = nullptr;         // user value of onProgress; null

    // HTTP/2 (https only).
    int32_t http2Mode = 0;           // 0 never, 1 when ALPN picks "h2", 2 without asking; 0
    uint8_t http2NeedsKeepAlive = 0; // with keepAlive off, do not use HTTP/2; 0

    // Routes: proxies, host map and the local end of new connections.
    VStringA httpProxyHost;          // HTTP proxy host; empty none
    uint16_t httpProxyPort = 0;      // HTTP proxy port; 0
    uint8_t proxyOverTls = 0;        // reach the HTTP proxy itself over TLS; 0
    uint8_t proxySkipVerify = 0;     // skip the certificate checks of that TLS proxy connection; 0
    VStringA socks5Host;             // SOCKS5 proxy host; empty none
    uint16_t socks5Port = 0;         // SOCKS5 proxy port; 0
    VStringA socks5User;             // SOCKS5 user name (the password: SetSocks5Password); empty none
    VStringA socks4Host;             // SOCKS4 proxy host; empty none
    uint16_t socks4Port = 0;         // SOCKS4 proxy port; 0
    VStringA socks4UserId;           // SOCKS4 user id; empty
    uint8_t socks4ProxyResolves = 1; // 1 lets the SOCKS4 proxy resolve names (4a form), 0 resolves here; 1
    VStringA hostMap;       // connect-address overrides: lines of host, port, address, port, tab-separated
    VStringA localAddress;  // local address new connections bind to; empty none
    uint16_t localPort = 0; // local port new connections bind to; 0 any
    int32_t ipFamily = 0;   // address family of new connections: 0 any, 4 or 6; 0
    int32_t connectTimeoutMs = 0; // connect budget; 0 half of the request's time-out
    uint8_t tcpNoDelay = 0;       // set TCP_NODELAY on new plain connections; 0

    // TLS and trust (a change closes the connections made under the old settings, see TrustChanged).
    uint8_t skipVerify = 0;        // accept any server certificate (system trust is used exactly when off); 0
    uint8_t requireCertStatus = 0; // demand a good stapled certificate status; 0
    VStringA pinnedKeys;           // public-key pins handed to each TLS connection; empty none
    VBuffer trustAnchors[kVHttpMaxTrustAnchors]; // trust material for each TLS connection; none
    int32_t trustAnchorCount = 0;                // entries used in trustAnchors; 0
    uint8_t clientCertSet = 0;                // a client certificate is configured (SetClientCertificate); 0
    VBuffer clientCertChain;                  // its chain (the key is kept privately); empty
    uint8_t offerHybridKeyShare = 1;          // let TLS offer the X25519MLKEM768 key share; 1
    uint16_t cipherSuites[3] = {0, 0, 0};     // TLS 1.3 suite preference; unused entries 0
    int32_t cipherSuiteCount = 0;             // entries used in cipherSuites; 0 the TLS client's default
    uint8_t ticketsEnabled = 1;               // hand a ticket cache to every TLS connection; 1
    VTlsTicketCache *sharedTickets = nullptr; // the owner's ticket cache, used instead of the client's own
                                              // and never deleted by it; null

    // Stores.
    uint8_t cookiesEnabled = 0;     // send and store cookies through cookieJar; 0
    VCookieJar cookieJar;           // the cookie store
    VHstsStore hsts;                // learned Strict-Transport-Security entries
    uint8_t hstsPreload = 1;        // treat hosts of the built-in preload list as HSTS hosts; 1
    uint8_t altSvcEnabled = 0;      // record Alt-Svc answers and use their "h2" alternatives; 0
    VAltSvcCache *altSvc = nullptr; // the Alt-Svc cache, made on first store

    // Connections: the current ones (owned) and what the running exchange knows about them.
    VTlsClient *tlsConn = nullptr;
    VStringA tlsHost;
    uint16_t tlsPort = 0;
    VHttp2Session *http2 = nullptr; // HTTP/2 session of tlsConn, or null
    VTcpStream *tcpConn = nullptr;
    VStringA tcpHost;
    uint16_t tcpPort = 0;
    uint8_t connReused = 0;    // the exchange runs on a connection that existed before it
    uint8_t bytesSeen = 0;     // the exchange has received at least one byte
    int64_t firstByteAt = 0;   // monotonic time of the exchange's first response byte; 0 none yet
    int64_t uploadLength = -1; // length of the exchange's streamed upload; -1 open (chunked)
    VBuffer pending;           // response bytes read ahead while waiting for the interim answer
    int32_t pendingLength = 0; // bytes of pending that are valid

    // The request's deadline: deadlineAt is monotonic milliseconds, 0 for none; activeStream and activeTls
    // are what the exchange is using, closed by the deadline timer; deadlineHit tells that it fired.
    int64_t deadlineAt = 0;
    uint64_t deadlineTimer = 0;
    VTcpStream *activeStream = nullptr;
    VTlsClient *activeTls = nullptr;
    uint8_t deadlineHit = 0;

    // Counters: statistics the client only adds to, and the result of the last exchange.
    int64_t requestCount = 0;
    int64_t bytesReceived = 0;
    int64_t bytesSent = 0;
    int32_t lastResult = 0; // VNetResult

    // The private state (VHttpClientInternal.h), built in |stateArea|.
    VHttpClientState *state;

    // VHttpClient::VHttpClient sets the defaults; the pool, Alt-Svc cache and ticket cache come on first use.
    explicit VHttpClient(VEventLoop *eventLoop);
    // VHttpClient::~VHttpClient closes every connection, deletes what the client owns (never sharedTickets)
    // and wipes the extra headers, proxy secrets and the client key.
    ~VHttpClient();
    VHttpClient(const VHttpClient &) = delete;
    VHttpClient &operator=(const VHttpClient &) = delete;

    // Setters (the secrets among the options are kept privately and wiped when replaced or destroyed).

    // VHttpClient::AddHeader appends |line| (a whole header line without its line end) and CRLF to
    // extraHeaders. False, nothing changed, for a null or empty line or one holding a control byte other than
    // tab.
    bool AddHeader(const char *line);
    // VHttpClient::SetUserAgent replaces userAgent; ignored under the rule of AddHeader.
    void SetUserAgent(const char *text);
    // VHttpClient::SetClientCertificate replaces the client certificate with |chain| (|length| bytes) and a
    // copy of |key| (ClearClientCertificate first). False, no certificate, for a null chain or key, a length
    // below 1 or no memory.
    bool SetClientCertificate(const uint8_t *chain, int32_t length, const VTlsCredentials *key);
    // VHttpClient::ClearClientCertificate wipes and deletes the client key and empties the chain; when a
    // certificate was set, closes every connection made with it.
    void ClearClientCertificate();
    // VHttpClient::SetProxyAuthorization wipes the old and keeps |value| (null or empty: none) as the
    // Proxy-Authorization value of HTTPS tunnels through the HTTP proxy.
    void SetProxyAuthorization(const char *value);
    // VHttpClient::SetSocks5Password wipes the old and keeps |password| (null or empty: none) for SOCKS5.
    void SetSocks5Password(const char *password);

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

private:
    alignas(kVHttpClientStateAlign) unsigned char stateArea[kVHttpClientStateBytes];
};
