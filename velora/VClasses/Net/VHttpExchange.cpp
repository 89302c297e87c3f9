// One hop of the request loop: how an exchange gets its connection (the current one, the pool of parked
// keep-alive connections, or a new one through a route: direct, host map, HTTP proxy, SOCKS4, SOCKS5), which
// TLS options a new connection gets, the single retry on a fresh connection when a kept connection turns out
// stale, whether HTTP/2 carries an HTTPS request (and how coroutines wait for a shared connection being made),
// and what becomes of the connection afterwards. The bytes on the wire are VHttp11.cpp's and VHttp2Exchange.cpp's.
#include "velora/VClasses/Net/VHttp2Request.h"

#include "velora/VClasses/Async/VAwaiter.h"
#include "velora/VClasses/Async/VCoroutine.h"
#include "velora/VClasses/Base/VAscii.h"
#include "velora/VClasses/Base/VTime.h"
#include "velora/VClasses/Net/VAltSvcCache.h"
#include "velora/VClasses/Net/VHttp2Session.h"
#include "velora/VClasses/Net/VHttpUrl.h"
#include "velora/VClasses/Net/VTcpStream.h"
#include "velora/VClasses/Tls/VTlsClient.h"

#include <new>
#include <stdlib.h>
#include <string.h>

// Monotonic time, so the differences taken from it (connect times, totals, throttling) do not jump
// when the wall clock is set. Alt-Svc entries use VTimeNowUnix instead, and the two must not be
// mixed.
static int64_t Now() {
    return static_cast<int64_t>(VTimeNowMonotonicMs());
}

// Pool.

VHttpConnPool::VHttpConnPool() : limit(kVHttpPoolLimit), idleLimitMs(kVHttpPoolIdleMs), noReuse(0) {
    for (VHttpConnSlot &slot : slots) {
        slot.tcp = nullptr;
        slot.tls = nullptr;
        slot.http2 = nullptr;
        slot.port = 0;
        slot.lastUse = 0;
    }
}

// CloseSlot brings a slot back to the empty state the constructor gives it. It closes and deletes
// whatever connection the slot still holds, and it also works on a slot that is already empty. The
// index is not checked.
void VHttpConnPool::CloseSlot(int32_t index) {
    VHttpConnSlot &slot = slots[index];
    if (slot.tcp) {
        slot.tcp->Close();
        delete slot.tcp;
    }
    delete slot.http2;
    slot.http2 = nullptr;
    if (slot.tls) {
        slot.tls->Close();
        delete slot.tls;
    }
    slot.tcp = nullptr;
    slot.tls = nullptr;
    slot.host.Empty();
    slot.port = 0;
    slot.lastUse = 0;
}

// The pool is made on first need, and a failed allocation is reported rather than thrown. Code
// that only looks into the pool tests it for null instead, since there may be none yet.
bool VHttpClientEnsurePool(VHttpClient *client) {
    if (!client->state->pool)
        client->state->pool = new (std::nothrow) VHttpConnPool();
    return client->state->pool != nullptr;
}

// VHttpClientFreeSlot picks the first empty slot below the limit, or else makes room by closing
// the least recently used one, so a call can cost a parked connection. With lastUse 500, 300 and
// 900 in three full slots, slot 1 is closed and returned. It answers -1 when there is no pool or
// the limit is zero or less.
int32_t VHttpClientFreeSlot(VHttpClient *client) {
    if (!VHttpClientEnsurePool(client) || client->state->pool->limit <= 0)
        return -1;
    // The limit is clamped to the size of the slot array, so a larger setting cannot index past
    // its end.
    int32_t limit =
        client->state->pool->limit < kVHttpPoolSlots ? client->state->pool->limit : kVHttpPoolSlots;
    int32_t oldest = 0;
    for (int32_t i = 0; i < limit; ++i) {
        if (!client->state->pool->slots[i].tcp && !client->state->pool->slots[i].tls)
            return i;
        if (client->state->pool->slots[i].lastUse < client->state->pool->slots[oldest].lastUse)
            oldest = i;
    }
    client->state->pool->CloseSlot(oldest);
    return oldest;
}

// Ownership of the stream moves from the client to a slot, or ends here when no slot is to be had;
// tcpConn is null afterwards in both cases. tcpHost and tcpPort keep their old values, which
// VHttpClientSelectPlainConnection reads only while tcpConn is set.
void VHttpClientParkPlainConnection(VHttpClient *client) {
    if (!client->tcpConn)
        return;
    int32_t slot = VHttpClientFreeSlot(client);
    if (slot < 0) {
        client->tcpConn->Close();
        delete client->tcpConn;
    } else {
        VHttpConnSlot &s = client->state->pool->slots[slot];
        s.tcp = client->tcpConn;
        s.host = client->tcpHost;
        s.port = client->tcpPort;
        s.lastUse = VHttpClientNowMs(client);
    }
    client->tcpConn = nullptr;
}

// The session is tested before a slot is asked for, because VHttpClientFreeSlot may close a parked
// connection to make room, which would be wasted on one that is about to be closed. The TLS client
// and its session go into the slot as a pair.
void VHttpClientParkTlsConnection(VHttpClient *client) {
    // A connection whose HTTP/2 session is going away cannot carry another request.
    int32_t slot =
        client->tlsConn && !(client->http2 && client->http2->finished) ? VHttpClientFreeSlot(client) : -1;
    if (slot < 0) {
        client->CloseConnection();
        return;
    }
    VHttpConnSlot &s = client->state->pool->slots[slot];
    s.tls = client->tlsConn;
    s.http2 = client->http2;
    s.host = client->tlsHost;
    s.port = client->tlsPort;
    s.lastUse = VHttpClientNowMs(client);
    client->tlsConn = nullptr;
    client->http2 = nullptr;
    client->tlsHost.Empty();
    client->tlsPort = 0;
}

// TakePooled finds a parked connection of the kind |wantTls| for |host|:|port| that has not been idle too long,
// closing expired matches on the way; answers its slot or -1.
static int32_t TakePooled(VHttpClient *client, bool wantTls, const char *host, uint16_t port) {
    VHttpConnPool *pool = client->state->pool;
    // noReuse is set for the length of a retry and makes the search fail, which forces a new
    // connection. Parking does not look at it.
    if (!pool || !host || !*host || pool->limit <= 0 || pool->noReuse)
        return -1;
    int32_t limit = pool->limit < kVHttpPoolSlots ? pool->limit : kVHttpPoolSlots;
    int64_t now = VHttpClientNowMs(client);
    for (int32_t i = 0; i < limit; ++i) {
        VHttpConnSlot &s = pool->slots[i];
        bool kind = wantTls ? s.tls != nullptr : s.tcp != nullptr;
        if (!kind || s.port != port || strcmp(s.host.CStr(), host) != 0)
            continue;
        bool usable = !(s.http2 && s.http2->finished);
        // An idle time of exactly idleLimitMs still counts as usable, and an idleLimitMs of 0
        // switches the age test off. With a limit of 1000, a slot last used at 5000 is taken at
        // 6000 but closed at 6001.
        if (usable && (pool->idleLimitMs == 0 || now - s.lastUse <= pool->idleLimitMs))
            return i;
        // Only slots of the wanted kind and target get this far. Expired connections to other
        // targets stay parked until they are asked for, evicted or pushed out by
        // VHttpClientFreeSlot.
        pool->CloseSlot(i);
    }
    return -1;
}

bool VHttpClientTakePooledPlain(VHttpClient *client, const char *host, uint16_t port) {
    int32_t i = TakePooled(client, false, host, port);
    if (i < 0)
        return false;
    VHttpConnSlot &s = client->state->pool->slots[i];
    client->tcpConn = s.tcp;
    client->tcpHost = s.host;
    client->tcpPort = s.port;
    // The stream now belongs to the client, so the slot must let go of it before CloseSlot, which
    // would close and delete it.
    s.tcp = nullptr;
    client->state->pool->CloseSlot(i);
    return true;
}

bool VHttpClientTakePooledTls(VHttpClient *client, const char *host, uint16_t port) {
    int32_t i = TakePooled(client, true, host, port);
    if (i < 0)
        return false;
    VHttpConnSlot &s = client->state->pool->slots[i];
    client->tlsConn = s.tls;
    client->http2 = s.http2;
    client->tlsHost = s.host;
    client->tlsPort = s.port;
    s.tls = nullptr;
    client->state->pool->CloseSlot(i);
    return true;
}

// SameTarget tells whether a connection kept for |keptHost|:|keptPort| serves |host|:|port|.
static bool SameTarget(const VStringA &keptHost, uint16_t keptPort, const char *host, uint16_t port) {
    // The comparison is by exact bytes, so a host spelled with other capitals counts as another
    // target.
    return keptPort == port && strcmp(keptHost.CStr(), host) == 0;
}

// Afterwards tcpConn is either a connection to |host|:|port| or null, and null tells
// VHttpClientExchangeHttp11 to connect. Parking comes first so that the old connection is kept for
// later instead of being lost when tcpConn is replaced.
void VHttpClientSelectPlainConnection(VHttpClient *client, const char *host, uint16_t port) {
    if (client->tcpConn && !SameTarget(client->tcpHost, client->tcpPort, host, port))
        VHttpClientParkPlainConnection(client);
    if (!client->tcpConn)
        VHttpClientTakePooledPlain(client, host, port);
}

// Parking and taking both replace the client's current connection and session, so
// VHttpClientExchangeHttps calls this only while no other request uses them.
void VHttpClientSelectTlsConnection(VHttpClient *client, const char *host, uint16_t port) {
    if (client->tlsConn && !SameTarget(client->tlsHost, client->tlsPort, host, port))
        VHttpClientParkTlsConnection(client);
    if (!client->tlsConn)
        VHttpClientTakePooledTls(client, host, port);
}

// Plain and TLS connections to the target go alike. The scan covers the whole array rather than
// the slots below the limit, so connections parked before the limit was lowered are found too.
void VHttpClientEvictPooled(VHttpClient *client, const char *host, uint16_t port) {
    if (!client->state->pool)
        return;
    for (int32_t i = 0; i < kVHttpPoolSlots; ++i) {
        const VHttpConnSlot &s = client->state->pool->slots[i];
        if ((s.tcp || s.tls) && SameTarget(s.host, s.port, host, port))
            client->state->pool->CloseSlot(i);
    }
}

// FieldAt returns the |index|th tab-separated field of the line [begin, end) in |out|; false when the line has
// fewer fields.
static bool FieldAt(const char *begin, const char *end, int index, VStringA *out) {
    // The loop skips |index| tabs; the field then runs to the next tab or the end of the line and
    // may be empty. In a line of a.test, two tabs and b.test, field 1 is empty, field 2 is b.test
    // and field 3 does not exist. |out| is untouched on failure.
    const char *p = begin;
    for (int i = 0; i < index; ++i) {
        const char *tab = static_cast<const char *>(memchr(p, '\t', static_cast<size_t>(end - p)));
        if (!tab)
            return false;
        p = tab + 1;
    }
    const char *tab = static_cast<const char *>(memchr(p, '\t', static_cast<size_t>(end - p)));
    *out = VStringA(p, static_cast<int>((tab ? tab : end) - p));
    return true;
}

// LeadingNumber reads the decimal digits at the start of |text| (0 when none; saturating at 65536).
static uint32_t LeadingNumber(const VStringA &text) {
    // The test looks at the value before the next digit is added, so the value stays below 655360
    // and cannot overflow. Reading 70000 gives 70000 and reading 700001 gives 65536; both are
    // above 65535, which is all the caller needs to know.
    uint32_t value = 0;
    for (const char *p = text.CStr(); VAsciiIsDigit(static_cast<unsigned char>(*p)); ++p)
        value = value > 65535 ? 65536 : value * 10 + static_cast<uint32_t>(*p - '0');
    return value;
}

// VHttpClientMapHost reads the host map as lines of four tab-separated fields: host, port, new
// host, new port. The first matching line wins. With the fields a.test, 80, b.test and 8080, a
// request to A.TEST on port 80 goes to b.test on port 8080. The outputs are written only on a
// match, so a caller can fill them with defaults beforehand, as ChoosePlainRoute does.
bool VHttpClientMapHost(const VHttpClient *client, const char *host, uint16_t port, VStringA *outHost,
                        uint16_t *outPort) {
    const char *p = client->hostMap.CStr();
    const char *end = p + client->hostMap.GetLength();
    while (p < end) {
        const char *newline = static_cast<const char *>(memchr(p, '\n', static_cast<size_t>(end - p)));
        const char *lineEnd = newline ? newline : end;
        VStringA from, fromPort, toHost, toPort;
        // The fourth field is asked for first, so a line with fewer fields, an empty line
        // included, is skipped at once. Fields after the fourth are ignored.
        if (FieldAt(p, lineEnd, 3, &toPort) && FieldAt(p, lineEnd, 0, &from) && FieldAt(p, lineEnd, 1, &fromPort) &&
            FieldAt(p, lineEnd, 2, &toHost)) {
            // An empty host field matches any host, and a port field that is empty, 0 or without
            // leading digits matches any port.
            uint32_t wantedPort = LeadingNumber(fromPort);
            bool hostMatches = from.IsEmpty() || (from.GetLength() == static_cast<int>(strlen(host)) &&
                                                  VAsciiEqualNoCase(from.CStr(), host, strlen(host)));
            if (hostMatches && (wantedPort == 0 || wantedPort == port)) {
                *outHost = toHost.IsEmpty() ? VStringA(host) : toHost;
                // A new port that is missing, 0 or above 65535 leaves the requested port in force,
                // so the cast to 16 bits cannot change the number.
                uint32_t mappedPort = LeadingNumber(toPort);
                *outPort = mappedPort == 0 || mappedPort > 65535 ? port : static_cast<uint16_t>(mappedPort);
                return true;
            }
        }
        // When the last line has no newline, lineEnd equals |end|, so this steps past it and ends
        // the loop.
        p = lineEnd + 1;
    }
    return false;
}

// VHttpClientFindAltSvcH2 answers an alternative place for the origin, and only when HTTP/2 is
// enabled and the cache holds a complete h2 entry. The time passed is Unix time, as in
// RecordHttpsAnswer, so entries are looked up on the clock they were stored with. The outputs are
// left alone on failure.
bool VHttpClientFindAltSvcH2(VHttpClient *client, const char *host, uint16_t port, VStringA *outHost,
                             uint16_t *outPort) {
    if (!client->altSvcEnabled || !client->altSvc || client->http2Mode == 0)
        return false;
    VStringA protocol, altHost;
    uint16_t altPort = 0;
    if (!client->altSvc->Lookup(host, port, "h2", &protocol, &altHost, &altPort,
                                static_cast<uint64_t>(VTimeNowUnix())))
        return false;
    if (strcmp(protocol.CStr(), "h2") != 0 || altHost.IsEmpty() || altPort == 0)
        return false;
    // An alternative that names the origin itself is no detour; the caller then falls through to a
    // direct connect.
    if (altPort == port && strcmp(altHost.CStr(), host) == 0)
        return false;
    *outHost = altHost;
    *outPort = altPort;
    return true;
}

// Transfers.

int32_t VHttpClientTlsRead(VHttpClient *client, VTlsClient *tls, uint8_t *buffer, int32_t capacity,
                           uint32_t timeoutMs) {
    int32_t n = tls->Read(buffer, capacity, timeoutMs);
    // Only these two results are turned into lastResult. Other values go back to the caller with
    // lastResult as it was.
    if (n == -51)
        client->lastResult = kVNetReceiveFailed;
    else if (n == -2)
        client->lastResult = kVNetTimedOut;
    return n;
}

bool VHttpClientWriteBody(VHttpClient *client, VTlsClient *tls, VTcpStream *tcp, const uint8_t *bytes,
                          int32_t length) {
    if (length <= 0)
        return true;
    // The pace of a throttled upload is measured from the start of the body, not from the previous
    // piece. The body goes out in pieces of at most kVHttpWritePiece, which gives the throttle a
    // chance to sleep between them.
    int64_t start = Now();
    for (int32_t done = 0; done < length;) {
        int32_t piece = length - done < kVHttpWritePiece ? length - done : kVHttpWritePiece;
        int32_t written = tls ? tls->Write(bytes + done, piece) : tcp->Write(bytes + done, piece);
        if (written <= 0)
            return false;
        done += piece;
        if (client->uploadRate > 0)
            VHttpClientThrottleUpload(client, done, start);
    }
    return true;
}

// Throttle sleeps until |bytes| since |start| keep to |rate| bytes a second, at most 60 s per call and never
// past the request's deadline.
static void Throttle(VHttpClient *client, int64_t rate, int64_t bytes, int64_t start) {
    if (rate <= 0 || bytes <= 0)
        return;
    // At this rate the bytes should have taken |due| ms: 50000 bytes at 100000 a second give 500,
    // and with 200 elapsed the sleep is 300. Because |bytes| and |start| cover the whole transfer,
    // a sleep that was cut short is made up for by later calls.
    int64_t due = bytes * 1000 / rate;
    int64_t elapsed = Now() - start;
    if (elapsed >= due)
        return;
    int64_t sleep = due - elapsed;
    if (sleep > kVHttpThrottleMaxSleepMs)
        sleep = kVHttpThrottleMaxSleepMs;
    // A negative time left means that the request has no deadline; 0 means no sleep at all.
    int32_t left = VHttpClientTimeLeft(client);
    if (left >= 0 && sleep > left)
        sleep = left;
    if (sleep > 0)
        VCoroutine::Sleep(client->loop, static_cast<uint32_t>(sleep));
}

void VHttpClientThrottleDownload(VHttpClient *client, int64_t bytes, int64_t start) {
    Throttle(client, client->downloadRate, bytes, start);
}

void VHttpClientThrottleUpload(VHttpClient *client, int64_t bytes, int64_t start) {
    Throttle(client, client->uploadRate, bytes, start);
}

void VHttpClientReportProgress(VHttpClient *client, int64_t received, int64_t expected) {
    if (client->onProgress)
        client->onProgress(received, expected, client->progressUser);
}

// Budgets.

// ConnectBudget is connectTimeoutMs, or half of the hop's time-out.
static int32_t ConnectBudget(const VHttpClient &client, int32_t timeoutMs) {
    // A connectTimeoutMs that is set wins even when it is longer than the hop's time-out. With
    // neither given the result is 0, meaning no limit of its own.
    if (client.connectTimeoutMs > 0)
        return client.connectTimeoutMs;
    return timeoutMs > 0 ? timeoutMs / 2 : 0;
}

// ReadBudget is what the hop's time-out leaves after the connect budget (each read gets it anew, limited by
// the request's deadline).
static int32_t ReadBudget(int32_t timeoutMs, int32_t connectBudget) {
    if (timeoutMs <= 0)
        return 0;
    // With a time-out of 30000 and no connectTimeoutMs, connecting gets 15000 and each read 15000.
    // A connect budget as long as the time-out or longer would leave nothing, so reads then get
    // the full time-out.
    return timeoutMs > connectBudget ? timeoutMs - connectBudget : timeoutMs;
}

// CookiePathOf returns the path of a request target (up to "?").
static VStringA CookiePathOf(const VStringA &target) {
    // Cookies are matched on the path alone, so /a/b?x=1 gives /a/b.
    int q = target.Find("?");
    return q < 0 ? target : target.Left(q);
}

static void ResetResponse(VHttpResponse *response) {
    // Moving from a fresh response puts the fields back to their initial values, so nothing of an
    // earlier attempt shows in the answer to a retry.
    VHttpResponse fresh;
    response->MoveFrom(&fresh);
}

// MustCloseAfter tells whether a connection may not carry another request after |response|.
static bool MustCloseAfter(const VHttpResponse *response, const VHttpReadOutcome &outcome) {
    // HTTP/1.0 closes by default, so such a response keeps the connection only when it asked for
    // keep-alive. After a stopped or truncated response, unread bytes could be taken for the start
    // of the next answer, and a close-delimited body ends only with the connection itself.
    bool http10Close = strcmp(response->version.CStr(), "1.0") == 0 && !response->connectionKeepAlive;
    return outcome.mustClose || outcome.stopped || outcome.closeDelimited || response->connectionClose ||
           http10Close || response->truncated;
}

// RetryTimeout is the time-out of a retry: what is left of the request's deadline, else the hop's own.
static int32_t RetryTimeout(const VHttpClient &client, int32_t timeoutMs) {
    int32_t left = VHttpClientTimeLeft(&client);
    return left < 0 ? timeoutMs : left;
}

// Plain exchanges.

bool VHttpClientExchangeHttp(VHttpClient *client, const char *method, const char *url, const uint8_t *body,
                             int32_t length, VHttpBodySource source, void *sourceUser,
                             const char *contentType, VHttpResponse *response, int32_t timeoutMs) {
    if (client->httpsOnly) {
        client->lastResult = kVNetRefused;
        return false;
    }
    // These marks decide on the retry below. connReused is set by VHttpClientExchangeHttp11 when
    // it starts from a kept connection, and bytesSeen tells whether anything came back. Values
    // left from an earlier request would allow or forbid the retry wrongly.
    client->connReused = client->bytesSeen = 0;
    client->firstByteAt = 0;
    if (VHttpClientExchangeHttp11(client, method, url, body, length, source, sourceUser, contentType,
                                  response, timeoutMs))
        return true;
    // The request is repeated only when it went out on a kept connection and nothing came back. On
    // a new connection the failure is real, after answer bytes the server has begun to act on the
    // request, and a body source may have been read already, so it cannot be sent again.
    if (!client->connReused || source || client->bytesSeen || VHttpClientDeadlinePassed(client))
        return false;
    // A kept connection the server closed while it was idle: once more on a fresh one.
    VHttpClientEvictPooled(client, client->tcpHost.CStr(), client->tcpPort);
    client->ClosePlainConnection();
    // noReuse keeps the second attempt from taking another parked connection, which could be just
    // as stale. It is cleared right after that attempt, or later requests would find nothing in
    // the pool.
    if (VHttpClientEnsurePool(client))
        client->state->pool->noReuse = 1;
    ResetResponse(response);
    client->connReused = client->bytesSeen = 0;
    client->firstByteAt = 0;
    bool ok = VHttpClientExchangeHttp11(client, method, url, body, length, nullptr, nullptr, contentType,
                                        response, RetryTimeout(*client, timeoutMs));
    if (client->state->pool)
        client->state->pool->noReuse = 0;
    return ok;
}

// ConnectPlain makes a new stream to the route's target within |budgetMs|; null with lastResult set on
// failure.
static VTcpStream *ConnectPlain(VHttpClient *client, const char *host, uint16_t port, const VStringA &connectHost,
                                uint16_t connectPort, int32_t budgetMs, VHttpResponse *response) {
    // SetThreadFamily answers the previous value, which is put back as soon as the stream is
    // constructed, so this client's choice does not stay on the thread.
    int32_t family = VTcpStream::SetThreadFamily(client->ipFamily);
    VTcpStream *stream = new (std::nothrow) VTcpStream(client->loop);
    VTcpStream::SetThreadFamily(family);
    if (!stream)
        return nullptr;
    stream->localAddress = client->localAddress;
    stream->localPort = client->localPort;
    // activeStream names the stream being connected. It is cleared before the failure branch
    // deletes the stream, so it is not left pointing at a deleted object.
    client->activeStream = stream;
    int64_t begin = Now();
    uint32_t budget = VHttpClientBudget(client, budgetMs);
    bool ok;
    // SOCKS5 is chosen before SOCKS4, and both get the origin's own host and port. The connect
    // target matters only on the last branch, where ChoosePlainRoute has already put in the HTTP
    // proxy or the mapped host.
    if (!client->socks5Host.IsEmpty())
        ok = stream->ConnectSocks5(
            host, port, client->socks5Host.CStr(), client->socks5Port,
            client->socks5User.IsEmpty() ? nullptr : client->socks5User.CStr(),
            client->state->socks5Password.IsEmpty() ? nullptr : client->state->socks5Password.CStr(), budget);
    else if (!client->socks4Host.IsEmpty())
        ok = stream->ConnectSocks4(host, port, client->socks4Host.CStr(), client->socks4Port,
                                   client->socks4UserId.CStr(), client->socks4ProxyResolves != 0, budget);
    else
        ok = stream->Connect(connectHost.CStr(), connectPort, budget);
    client->activeStream = nullptr;
    if (!ok) {
        // The most telling cause wins: a passed deadline, then the stream's own result, then the
        // general connect failure.
        client->lastResult = client->deadlineHit ? kVNetTimedOut : (stream->result ? stream->result : kVNetConnectFailed);
        delete stream;
        return nullptr;
    }
    response->newConnection = 1;
    response->connectMs = static_cast<int32_t>(Now() - begin);
    // Name resolution is taken out here: 120 ms of connecting with 30 ms of resolving in it is
    // reported as 90.
    response->socketConnectMs = response->connectMs - stream->resolveMs;
    if (client->tcpNoDelay)
        stream->SetNoDelay(true);
    return stream;
}

// PlainRoute is where a plain exchange connects and what it writes on the request line: the origin (through
// the host map) or the HTTP proxy with the whole URL; SOCKS routes connect to the origin through the proxy.
struct PlainRoute {
    // With the port, this is also the key under which the connection is kept. Requests to
    // different origins therefore share a connection to the same HTTP proxy, and so do hosts that
    // are mapped to one target.
    VStringA connectHost;
    uint16_t connectPort;
    VStringA requestTarget;
};

static PlainRoute ChoosePlainRoute(const VHttpClient &client, const char *url, const VStringA &host, uint16_t port,
                                   const VStringA &target) {
    // The direct route is the default. SOCKS keeps it, since ConnectPlain hands the origin to the
    // proxy, and the host map is consulted with neither kind of proxy.
    PlainRoute route = {host, port, target};
    if (!client.socks5Host.IsEmpty() || !client.socks4Host.IsEmpty())
        return route;
    if (!client.httpProxyHost.IsEmpty()) {
        route.connectHost = client.httpProxyHost;
        route.connectPort = client.httpProxyPort;
        route.requestTarget = url;
        return route;
    }
    VHttpClientMapHost(&client, host.CStr(), port, &route.connectHost, &route.connectPort);
    return route;
}

// FinishPlain closes the exchange's own stream, or the current one when it may not carry another request.
static void FinishPlain(VHttpClient *client, VTcpStream *own, bool ok, const VHttpResponse *response,
                        const VHttpReadOutcome &outcome) {
    // |own| is set only when keep-alive was off at the connect. Such a stream never became
    // tcpConn, so it has to be deleted here.
    if (own) {
        own->Close();
        delete own;
    } else if (!ok || !client->keepAlive || MustCloseAfter(response, outcome)) {
        client->ClosePlainConnection();
    }
}

// VHttpClientExchangeHttp11 makes a single attempt: it picks a route, finds or makes a connection,
// sends, reads and settles the connection. It does not retry; VHttpClientExchangeHttp decides that
// from the connReused and bytesSeen it leaves behind.
bool VHttpClientExchangeHttp11(VHttpClient *client, const char *method, const char *url, const uint8_t *body,
                               int32_t length, VHttpBodySource source, void *sourceUser,
                               const char *contentType, VHttpResponse *response, int32_t timeoutMs) {
    if (!client->loop || !method || !url)
        return false;
    if (client->httpsOnly) {
        client->lastResult = kVNetRefused;
        return false;
    }
    if (!VHttpCheckRequest(method, contentType))
        return false;
    client->lastResult = 0;
    client->pendingLength = 0;
    int64_t start = Now();
    VStringA host, target;
    uint16_t port = 0;
    if (!VHttpSplitHttpUrl(url, &host, &port, &target))
        return false;
    PlainRoute route = ChoosePlainRoute(*client, url, host, port, target);
    // With keep-alive, a connection kept for the route's target is made current if there is one.
    // Without it the current one is closed, so that a new stream is made below.
    if (client->keepAlive)
        VHttpClientSelectPlainConnection(client, route.connectHost.CStr(), route.connectPort);
    else
        client->ClosePlainConnection();
    client->connReused = client->tcpConn != nullptr;
    VTcpStream *own = nullptr;
    if (!client->tcpConn) {
        VTcpStream *stream = ConnectPlain(client, host.CStr(), port, route.connectHost, route.connectPort,
                                          ConnectBudget(*client, timeoutMs), response);
        if (!stream)
            return false;
        // A kept stream is recorded under the route's target, not the origin, because that is what
        // VHttpClientSelectPlainConnection is asked for next time.
        if (client->keepAlive) {
            client->tcpConn = stream;
            client->tcpHost = route.connectHost;
            client->tcpPort = route.connectPort;
        } else {
            own = stream;
        }
    }
    VHttpConnection conn = {own ? own : client->tcpConn, nullptr};
    client->activeStream = conn.tcp;
    VStringA cookiePath = CookiePathOf(target);
    VHttpRequestSpec request = {method,     route.requestTarget.CStr(), host.CStr(), port,        cookiePath.CStr(),
                                false,      body,                       length,      source,      sourceUser,
                                contentType, start};
    VHttpReadOutcome outcome = {false, false, false};
    VHttpSendResult sent = VHttpSendRequest(client, kVHttpFormPlain, conn, request, response);
    // A final answer that came before the whole body was sent still has to be read, so it counts
    // as sent.
    bool ok = sent == kVHttpSent || sent == kVHttpSentFinalEarly;
    // A more exact reason already in lastResult is kept.
    if (sent == kVHttpHeadWriteFailed && client->lastResult == 0)
        client->lastResult = kVNetSendFailed;
    if (ok)
        ok = VHttpReadResponse(client, conn, response,
                               ReadBudget(timeoutMs, ConnectBudget(*client, timeoutMs)), method, start,
                               &outcome);
    client->activeStream = nullptr;
    if (ok) {
        response->totalMs = static_cast<int32_t>(Now() - start);
        ++client->requestCount;
        client->bytesReceived += response->body.GetSize();
        client->StoreCookies(response, host.CStr(), cookiePath.CStr(), false);
    }
    FinishPlain(client, own, ok, response, outcome);
    // FinishPlain has to run before this return, so that the connection of a short body is closed
    // too. The cookies and counters recorded above stand even though the exchange is reported as
    // failed. An outcome marked stopped is not reported as short.
    if (ok && response->truncated && !outcome.stopped) {
        client->lastResult = kVNetBodyShort;
        return false;
    }
    return ok;
}

// TLS exchanges.

// NewTlsClient makes a TLS client with the client's options for a connection to an origin.
static VTlsClient *NewTlsClient(VHttpClient *client) {
    VTlsClient *tls = new (std::nothrow) VTlsClient(client->loop);
    if (!tls)
        return nullptr;
    tls->offerHybrid = client->offerHybridKeyShare != 0;
    tls->ticketCache = client->TicketCache();
    if (client->cipherSuiteCount > 0)
        tls->SetCipherSuites(client->cipherSuites, client->cipherSuiteCount);
    tls->SetSkipVerify(client->skipVerify != 0);
    if (!client->pinnedKeys.IsEmpty())
        tls->SetPinnedKeys(client->pinnedKeys.CStr());
    tls->statusRequired = client->requireCertStatus != 0;
    tls->localAddress = client->localAddress;
    tls->localPort = client->localPort;
    if (client->clientCertSet)
        tls->SetClientCertificate(client->clientCertChain.Data(), client->clientCertChain.GetSize(),
                                  client->state->clientKey);
    // Skipping verification also turns the system trust store off. Anchors given to the client are
    // added in either case.
    tls->SetUseSystemTrust(!client->skipVerify);
    for (int32_t i = 0; i < client->trustAnchorCount && i < kVHttpMaxTrustAnchors; ++i)
        tls->AddTrustAnchor(client->trustAnchors[i].Data(), client->trustAnchors[i].GetSize());
    if (client->http2Mode != 0) {
        const char *protocols[2] = {"h2", "http/1.1"};
        tls->SetAlpn(protocols, 2);
    }
    return tls;
}

// ConnectTls connects |tls| to |host|:|port| by the client's route within |budgetMs|.
static bool ConnectTls(VHttpClient *client, VTlsClient *tls, const VStringA &host, uint16_t port, int32_t budgetMs) {
    int32_t family = VTcpStream::SetThreadFamily(client->ipFamily);
    client->activeTls = tls;
    uint32_t budget = VHttpClientBudget(client, budgetMs);
    bool ok;
    VStringA mappedHost;
    uint16_t mappedPort = 0;
    // The order is SOCKS5, SOCKS4, HTTP proxy, host map, Alt-Svc, direct. Because || stops at the
    // first success, an entry in the host map beats an alternative service, and neither is looked
    // up when a proxy is set. ConnectTo gets the origin's host beside the mapped place.
    if (!client->socks5Host.IsEmpty())
        ok = tls->ConnectViaSocks5(
            host.CStr(), port, client->socks5Host.CStr(), client->socks5Port,
            client->socks5User.IsEmpty() ? nullptr : client->socks5User.CStr(),
            client->state->socks5Password.IsEmpty() ? nullptr : client->state->socks5Password.CStr(), budget);
    else if (!client->socks4Host.IsEmpty())
        ok = tls->ConnectViaSocks4(host.CStr(), port, client->socks4Host.CStr(), client->socks4Port,
                                   client->socks4UserId.CStr(), client->socks4ProxyResolves != 0, budget);
    else if (!client->httpProxyHost.IsEmpty())
        ok = tls->ConnectViaHttpProxy(
            host.CStr(), port, client->httpProxyHost.CStr(), client->httpProxyPort, budget,
            client->state->proxyAuthorization.IsEmpty() ? nullptr : client->state->proxyAuthorization.CStr());
    else if (VHttpClientMapHost(client, host.CStr(), port, &mappedHost, &mappedPort) ||
             VHttpClientFindAltSvcH2(client, host.CStr(), port, &mappedHost, &mappedPort))
        ok = tls->ConnectTo(mappedHost.CStr(), mappedPort, host.CStr(), budget);
    else
        ok = tls->Connect(host.CStr(), port, budget);
    VTcpStream::SetThreadFamily(family);
    client->activeTls = nullptr;
    return ok;
}

// OpenHttpsConnection makes a new TLS connection for an exchange that began at |start|, with its timings in
// |response|, first closing the current one when |closeCurrent| (not while other requests share it); null with
// lastResult (and certificateResult) set when it fails.
static VTlsClient *OpenHttpsConnection(VHttpClient *client, const VStringA &host, uint16_t port, int32_t budgetMs,
                                       int64_t start, VHttpResponse *response, bool closeCurrent) {
    if (closeCurrent)
        client->CloseConnection();
    VTlsClient *tls = NewTlsClient(client);
    if (!tls)
        return nullptr;
    if (!ConnectTls(client, tls, host, port, budgetMs)) {
        // The result has to be copied out before |tls| is deleted.
        client->lastResult = client->deadlineHit ? kVNetTimedOut : (tls->result ? tls->result : kVNetConnectFailed);
        if (client->lastResult == kVNetCertRejected)
            response->certificateResult = kVNetCertRejected;
        delete tls;
        return nullptr;
    }
    response->newConnection = 1;
    response->connectMs = static_cast<int32_t>(tls->connectMs);
    response->socketConnectMs = static_cast<int32_t>(tls->connectMs - tls->resolveMs);
    // This is counted from the start of the exchange, so it includes waiting at the gate and a
    // failed first attempt. connectMs comes from the TLS client and covers this connection alone.
    response->connectionReadyMs = static_cast<int32_t>(Now() - start);
    return tls;
}

// HttpsOutcome is how one request on one TLS connection went.
enum HttpsOutcome { kHttpsAnswered, kHttpsHeadWriteFailed, kHttpsReadFailed, kHttpsFailed };

// SendAndRead sends the request on |tls| and reads the answer.
static HttpsOutcome SendAndRead(VHttpClient *client, VTlsClient *tls, const VHttpRequestSpec &request,
                                VHttpResponse *response, int32_t readBudget, VHttpReadOutcome *outcome) {
    VHttpConnection conn = {nullptr, tls};
    client->activeTls = tls;
    VHttpSendResult sent = VHttpSendRequest(client, kVHttpFormTls, conn, request, response);
    // Any other send result stays kHttpsFailed, which VHttpClientExchangeHttps does not take for a
    // stale connection and so does not retry over HTTP/1.1.
    HttpsOutcome result = kHttpsFailed;
    if (sent == kVHttpHeadWriteFailed)
        result = kHttpsHeadWriteFailed;
    else if (sent == kVHttpSent || sent == kVHttpSentFinalEarly)
        result = VHttpReadResponse(client, conn, response, readBudget, request.method, request.start, outcome)
                     ? kHttpsAnswered
                     : kHttpsReadFailed;
    client->activeTls = nullptr;
    return result;
}

// SettleTlsConnection keeps |tls| as the current connection for |host|:|port| or closes it.
static void SettleTlsConnection(VHttpClient *client, VTlsClient *tls, bool keep, const VStringA &host,
                                uint16_t port) {
    // The current connection is already recorded under its target. It is either left as it is or
    // closed through the client, which owns it.
    if (tls == client->tlsConn) {
        if (!keep)
            client->CloseConnection();
        return;
    }
    if (!keep) {
        tls->Close();
        delete tls;
        return;
    }
    client->tlsConn = tls;
    client->tlsHost = host;
    client->tlsPort = port;
}

// RecordHttpsAnswer finishes a successful exchange: timings, the HSTS policy, Alt-Svc and cookies.
static void RecordHttpsAnswer(VHttpClient *client, VHttpResponse *response, const VHttpRequestSpec &request) {
    // firstByteAt is 0 when no first byte was recorded, and the difference would then be
    // meaningless.
    if (client->firstByteAt)
        response->firstByteMs = static_cast<int32_t>(client->firstByteAt - request.start);
    response->totalMs = static_cast<int32_t>(Now() - request.start);
    if (response->hstsMaxAge > 0)
        client->RecordHsts(request.host, response->hstsMaxAge, response->hstsIncludeSubDomains != 0);
    if (client->altSvcEnabled) {
        // The cache is asked for only when the header is there, and a null cache drops the header
        // without failing the exchange.
        VStringA alt = response->GetHeader("Alt-Svc");
        VAltSvcCache *cache = alt.IsEmpty() ? nullptr : client->AltSvcCache();
        if (cache)
            cache->StoreHeader(request.host, request.port, alt.CStr(), static_cast<uint64_t>(VTimeNowUnix()));
    }
    client->StoreCookies(response, request.host, request.cookiePath, true);
}

// PrepareFreshRetry readies the single retry of an HTTPS exchange whose kept connection turned out stale (the
// server closed it while it was idle): the connection and its pooled siblings go, and the pool is not used.
static void PrepareFreshRetry(VHttpClient *client, const VStringA &host, uint16_t port, VHttpResponse *response) {
    VHttpClientEvictPooled(client, host.CStr(), port);
    // noReuse stays set after this returns, so the second round cannot pick up a parked
    // connection; VHttpClientExchangeHttps clears it once the exchange is settled. lastResult is
    // reset below so that the first attempt's error does not hide the second's.
    if (VHttpClientEnsurePool(client))
        client->state->pool->noReuse = 1;
    client->CloseConnection();
    client->lastResult = 0;
    ResetResponse(response);
}

// HTTP/2 on an HTTPS exchange.

// WaitForGate waits while another coroutine makes the gate's connection to |host|:|port|, within |budgetMs|;
// false (lastResult 28) when the time runs out first.
static bool WaitForGate(VHttpClient *client, VHttp2ConnGate *gate, const VStringA &host, uint16_t port,
                        int32_t budgetMs) {
    // The condition is tested again after each wake, because by then another coroutine may be
    // making a new connection to the same target. Connections being made to other targets are not
    // waited for, and without a gate there is nothing to wait for.
    while (gate && gate->connecting && SameTarget(gate->host, gate->port, host.CStr(), port)) {
        VAwaiter awaiter;
        if (!VAwaiter::Init(&awaiter, client->loop))
            return false;
        // The node and its awaiter live in this coroutine's frame while the gate's list points at
        // them.
        VHttp2GateWaiter node = {&awaiter, gate->waiters};
        gate->waiters = &node;
        uint32_t budget = VHttpClientBudget(client, budgetMs);
        // A budget of 0 means no limit, which is handed to Wait as -1.
        int32_t result = VAwaiter::Wait(&awaiter, budget == 0 ? -1 : static_cast<int32_t>(budget));
        // The node is unlinked whether the wait was woken or timed out, because a link left behind
        // would point at a dead local. The list is searched since others may have joined in front
        // of the node, or it may be gone from the list already.
        for (VHttp2GateWaiter **link = &gate->waiters; *link; link = &(*link)->next) {
            if (*link == &node) {
                *link = node.next;
                break;
            }
        }
        if (result != kVAwaitWoken) {
            client->lastResult = kVNetTimedOut;
            return false;
        }
    }
    return true;
}

// CarriesHttp2 tells whether a request on |tls| goes over HTTP/2: asked for without negotiation, already
// spoken on the current connection, or chosen by the server through ALPN.
static bool CarriesHttp2(const VHttpClient *client, const VTlsClient *tls) {
    if (client->http2Mode == 2)
        return true;
    if (tls == client->tlsConn && client->http2)
        return true;
    return client->http2Mode == 1 && strcmp(tls->GetAlpn(), "h2") == 0;
}

// Http2Hop is what ExchangeOverHttp2 needs of the exchange.
struct Http2Hop {
    const char *method;
    const VStringA *host;
    uint16_t port;
    const VStringA *target;
    const uint8_t *body;
    int32_t length;
    const char *contentType;
    int64_t start;
    // Set when this exchange announced its connection at the gate and so owes the waiters a
    // wake-up.
    bool connector;
    // False when the connection is not to be kept for later requests; the server's choice can
    // still put this one on HTTP/2.
    bool useHttp2;
};

// ExchangeOverHttp2 runs the request over HTTP/2 on |tls|: a new connection becomes the current one when it
// is to be shared and none is current, and the current one gets its session first. False with tls closed
// when no session can be made.
static bool ExchangeOverHttp2(VHttpClient *client, VTlsClient *tls, VHttp2ConnGate *gate, const Http2Hop &hop,
                              VHttpResponse *response, int32_t readBudget, bool *tlsGone, bool *wasCurrent) {
    *tlsGone = false;
    *wasCurrent = false;
    // Waiters are a reason to share the connection even when this exchange would not keep it,
    // since they are waiting for exactly this one. If another connection is current already, the
    // new one stays private to this exchange and gets no session here.
    if (tls != client->tlsConn && !client->tlsConn && (hop.useHttp2 || (gate && gate->waiters))) {
        client->tlsConn = tls;
        client->tlsHost = *hop.host;
        client->tlsPort = hop.port;
    }
    if (tls == client->tlsConn && !client->http2) {
        client->http2 = new (std::nothrow) VHttp2Session();
        if (!client->http2) {
            // The waiters are let go on this path too, or they would sit at the gate until their
            // time ran out.
            if (hop.connector)
                VHttp2ConnGate::WakeAll(gate);
            client->CloseConnection();
            *tlsGone = true;
            return false;
        }
        client->http2->Start();
    }
    // The session has to be in place and started before the wake-up, because woken coroutines look
    // at tlsConn and http2 to decide whether they can join.
    if (hop.connector)
        VHttp2ConnGate::WakeAll(gate);
    *wasCurrent = tls == client->tlsConn;
    // Whether |tls| is current has to be noted before this call. The exchange can wait, and
    // meanwhile another coroutine can close the current connection.
    bool ok =
        VHttpClientExchangeHttp2(client, tls, hop.method, hop.host->CStr(), hop.port, hop.target->CStr(),
                                 hop.body, hop.length, hop.contentType, response, readBudget);
    response->version = "2";
    response->totalMs = static_cast<int32_t>(Now() - hop.start);
    return ok;
}

// SettleHttp2Connection keeps the current connection while it can carry more (or others use it) and closes a
// connection of this exchange alone. A current connection that is no longer current was closed (and deleted)
// by another coroutine that failed on it too while this one waited: nothing is left to settle.
static void SettleHttp2Connection(VHttpClient *client, VTlsClient *tls, VHttp2ConnGate *gate, bool ok,
                                  bool useHttp2, bool wasCurrent) {
    // Only the pointers are compared. |tls| may be deleted already, so this test must come before
    // anything that uses it.
    if (wasCurrent && tls != client->tlsConn)
        return;
    if (tls != client->tlsConn) {
        tls->Close();
        delete tls;
        return;
    }
    // A connection that cannot carry more stays open while the gate is busy, since other requests
    // still run on it. A later exchange closes it when it finds the session finished and the gate
    // no longer busy.
    bool reusable = ok && useHttp2 && client->http2 && !client->http2->finished;
    if (!reusable && !(gate && gate->Busy()))
        client->CloseConnection();
}

// VHttpClientExchangeHttps runs one HTTPS hop. Each round waits until no other coroutine is
// connecting to the target, reuses a connection or opens one, and sends over HTTP/2 or HTTP/1.1.
// The connection is then kept or closed, unless it proved stale, in which case a second round
// starts on a fresh one.
bool VHttpClientExchangeHttps(VHttpClient *client, const char *method, const char *url, const uint8_t *body,
                              int32_t length, VHttpBodySource source, void *sourceUser,
                              const char *contentType, VHttpResponse *response, int32_t timeoutMs) {
    ResetResponse(response);
    client->lastResult = 0;
    if (!client->loop || !method || !url || !VHttpCheckRequest(method, contentType))
        return false;
    int64_t start = Now();
    ++client->requestCount;
    client->pendingLength = 0;
    // An exchange that gave up early in its second round leaves noReuse set, so it is cleared here
    // before the pool is searched.
    if (client->state->pool)
        client->state->pool->noReuse = 0;
    client->bytesSeen = 0;
    client->firstByteAt = 0;
    bool https = false;
    VStringA host, target;
    uint16_t port = 0;
    if (!VHttpSplitUrl(url, &https, &host, &port, &target) || !https)
        return false;
    client->TrustChanged();
    // With a body source, keep-alive, HTTP/2 and reuse all come out false and the gate is null.
    // The body is then sent once on a new connection, and neither retry condition below can hold.
    bool wantKeepAlive = client->keepAlive && !source;
    // With keep-alive off, HTTP/2 connections are still shared unless http2NeedsKeepAlive ties
    // them to it.
    bool useHttp2 = client->http2Mode != 0 && !source && !(!client->keepAlive && client->http2NeedsKeepAlive);
    bool wantReuse = useHttp2 || wantKeepAlive;
    VHttp2ConnGate *gate = client->http2Mode != 0 && !source ? VHttpClientHttp2Gate(client) : nullptr;
    VStringA cookiePath = CookiePathOf(target);
    VHttpRequestSpec request = {method,      target.CStr(), host.CStr(), port,       cookiePath.CStr(),
                                true,        body,          length,      source,     sourceUser,
                                contentType, start};
    int32_t connectBudget = ConnectBudget(*client, timeoutMs);
    int32_t readBudget = ReadBudget(timeoutMs, connectBudget);
    // There are at most two rounds, because both places that continue require |retried| to be
    // false.
    for (bool retried = false;; retried = true) {
        if (!WaitForGate(client, gate, host, port, connectBudget))
            return false;
        // This is read after the wait, since the gate can change during it. While other requests
        // use the current connection it must not be closed, parked or replaced, and the steps
        // below check |busy| for that.
        bool busy = gate && gate->Busy();
        if (client->http2 && client->http2->finished && !busy)
            client->CloseConnection();
        VTlsClient *tls = nullptr;
        if (wantReuse) {
            if (!busy)
                VHttpClientSelectTlsConnection(client, host.CStr(), port);
            // The target is compared here as well, because a busy current connection was left in
            // place and may belong to another host. With keep-alive off, only a connection that
            // has an HTTP/2 session is reused.
            if (client->tlsConn && SameTarget(client->tlsHost, client->tlsPort, host.CStr(), port) &&
                (wantKeepAlive || client->http2))
                tls = client->tlsConn;
        }
        client->connReused = tls != nullptr;
        bool connector = false;
        if (!tls) {
            // The announcement makes other requests to this target wait in WaitForGate instead of
            // each opening a connection. Every path from here must end in WakeAll, or they would
            // wait in vain.
            connector = gate && gate->Idle();
            if (connector) {
                gate->connecting = 1;
                gate->host = host;
                gate->port = port;
            }
            tls = OpenHttpsConnection(client, host, port, connectBudget, start, response, !busy);
            // The waiters are released at once when there is nothing to share: the connect failed,
            // or the connection does not carry HTTP/2. Otherwise the release is left to
            // ExchangeOverHttp2, which sets up the session first.
            if (!tls || (connector && !CarriesHttp2(client, tls)))
                VHttp2ConnGate::WakeAll(connector ? gate : nullptr);
            if (!tls)
                return false;
        }
        if (client->http2Mode != 0 && !source && CarriesHttp2(client, tls)) {
            Http2Hop hop = {method, &host, port, &target, body, length, contentType, start, connector, useHttp2};
            bool tlsGone = false;
            bool wasCurrent = false;
            bool ok = ExchangeOverHttp2(client, tls, gate, hop, response, readBudget, &tlsGone, &wasCurrent);
            // |tls| is already deleted here, so it must not be settled or used again.
            if (tlsGone)
                return false;
            // This is asked after the exchange, because PrepareFreshRetry closes the current
            // connection. The retry is given up when other requests still depend on it.
            bool shared = gate && gate->Busy();
            if (!ok && client->connReused && wantReuse && !shared && !client->bytesSeen && !retried &&
                !VHttpClientDeadlinePassed(client)) {
                PrepareFreshRetry(client, host, port, response);
                continue;
            }
            SettleHttp2Connection(client, tls, gate, ok, useHttp2, wasCurrent);
            if (client->state->pool)
                client->state->pool->noReuse = 0;
            return ok;
        }
        VHttpReadOutcome outcome = {false, false, false};
        HttpsOutcome result = SendAndRead(client, tls, request, response, readBudget, &outcome);
        // A head that could not be written, or a read that failed before any answer byte, is how a
        // connection closed by the server while idle shows itself. Once answer bytes have come,
        // the failure belongs to this request and is reported.
        bool stale = result == kHttpsHeadWriteFailed || (result == kHttpsReadFailed && !client->bytesSeen);
        if (stale && client->connReused && wantKeepAlive && !retried && !VHttpClientDeadlinePassed(client)) {
            PrepareFreshRetry(client, host, port, response);
            continue;
        }
        bool ok = result == kHttpsAnswered;
        if (!ok && client->lastResult == 0)
            client->lastResult = result == kHttpsHeadWriteFailed ? kVNetSendFailed : kVNetReceiveFailed;
        // The connection is kept only after a complete answer that allows another request, so no
        // leftover bytes can meet the next one.
        SettleTlsConnection(client, tls, ok && wantKeepAlive && !MustCloseAfter(response, outcome), host,
                            port);
        if (client->state->pool)
            client->state->pool->noReuse = 0;
        if (ok)
            RecordHttpsAnswer(client, response, request);
        return ok;
    }
}

// VHttpClientReadHttp11Response reads an answer to a request that was sent elsewhere, so times
// count from this call. A null |method| is taken as GET; the method matters because the answer to
// HEAD has no body, whatever length it states.
bool VHttpClientReadHttp11Response(VHttpClient *client, VTlsClient *tls, VHttpResponse *response,
                                   int32_t timeoutMs, bool *mustClose, const char *method) {
    VHttpReadOutcome outcome = {false, false, false};
    bool ok = VHttpReadResponse(client, VHttpConnection{nullptr, tls}, response, timeoutMs,
                                method ? method : "GET", Now(), &outcome);
    if (mustClose)
        *mustClose = outcome.mustClose;
    return ok;
}

// VHttpClientExchangeViaProxy sends an http request over a TLS connection to the HTTP proxy
// itself, with the whole URL as the target. The connection serves this one request: it is neither
// taken from the pool nor parked, so there is no stale connection to retry.
bool VHttpClientExchangeViaProxy(VHttpClient *client, const char *method, const char *url,
                                 const uint8_t *body, int32_t length, const char *contentType,
                                 VHttpResponse *response, int32_t timeoutMs) {
    ResetResponse(response);
    client->lastResult = 0;
    // TLS ends at the proxy and the URL is http, so a client limited to HTTPS refuses this route
    // as well.
    if (client->httpsOnly) {
        client->lastResult = kVNetRefused;
        return false;
    }
    ++client->requestCount;
    VStringA host, target;
    uint16_t port = 0;
    if (!method || !url || !VHttpCheckRequest(method, contentType) || !VHttpSplitHttpUrl(url, &host, &port, &target))
        return false;
    int64_t start = Now();
    VTlsClient *tls = new (std::nothrow) VTlsClient(client->loop);
    if (!tls)
        return false;
    tls->offerHybrid = client->offerHybridKeyShare != 0;
    if (client->cipherSuiteCount > 0)
        tls->SetCipherSuites(client->cipherSuites, client->cipherSuiteCount);
    // The proxy has its own switch for verification. The pins, trust anchors and client
    // certificate that NewTlsClient sets for origins are not applied here.
    tls->SetSkipVerify(client->proxySkipVerify != 0);
    tls->SetUseSystemTrust(!client->proxySkipVerify);
    tls->localAddress = client->localAddress;
    tls->localPort = client->localPort;
    int32_t family = VTcpStream::SetThreadFamily(client->ipFamily);
    client->activeTls = tls;
    int32_t connectBudget = ConnectBudget(*client, timeoutMs);
    bool ok = tls->Connect(client->httpProxyHost.CStr(), client->httpProxyPort,
                           VHttpClientBudget(client, connectBudget));
    VTcpStream::SetThreadFamily(family);
    if (!ok) {
        client->activeTls = nullptr;
        client->lastResult =
            client->deadlineHit ? kVNetTimedOut : (tls->result ? tls->result : kVNetConnectFailed);
        delete tls;
        return false;
    }
    response->newConnection = 1;
    response->connectMs = static_cast<int32_t>(Now() - start);
    VStringA cookiePath = CookiePathOf(target);
    // The target is the full URL, while host, port and cookie path stay those of the origin, so
    // its cookies are used and not the proxy's.
    VHttpRequestSpec request = {method, url,    host.CStr(), port,    cookiePath.CStr(), false,
                                body,   length, nullptr,     nullptr, contentType,       start};
    VHttpConnection conn = {nullptr, tls};
    VHttpSendResult sent = VHttpSendRequest(client, kVHttpFormProxy, conn, request, response);
    if (sent == kVHttpHeadWriteFailed && client->lastResult == 0)
        client->lastResult = kVNetSendFailed;
    ok = sent == kVHttpSent;
    VHttpReadOutcome outcome = {false, false, false};
    if (ok)
        ok = VHttpReadResponse(client, conn, response, ReadBudget(timeoutMs, connectBudget), method, start,
                               &outcome);
    // The connection is released before the result is judged, so a failed exchange frees it too,
    // and activeTls is cleared before the object it points at goes.
    client->activeTls = nullptr;
    tls->Close();
    delete tls;
    if (!ok)
        return false;
    response->totalMs = static_cast<int32_t>(Now() - start);
    client->bytesReceived += response->body.GetSize();
    client->StoreCookies(response, host.CStr(), cookiePath.CStr(), false);
    return true;
}
