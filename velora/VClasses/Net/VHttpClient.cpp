// The HTTP client object and its request loop: options, the stores it consults around each hop (HSTS, cookies,
// Alt-Svc, tickets), redirects with credential stripping, and the one deadline of a request. The exchanges are
// in VHttpExchange.cpp and the wire format in VHttp11.cpp.
#include "velora/VClasses/Net/VHttpClient.h"

#include "velora/VClasses/Async/VEventLoop.h"
#include "velora/VClasses/Base/VAscii.h"
#include "velora/VClasses/Base/VTime.h"
#include "velora/VClasses/Net/VAltSvcCache.h"
#include "velora/VClasses/Net/VHttp2Request.h"
#include "velora/VClasses/Net/VHttp2Session.h"
#include "velora/VClasses/Net/VHttpDecodeContent.h"
#include "velora/VClasses/Net/VHttpUrl.h"
#include "velora/VClasses/Net/VTcpStream.h"
#include "velora/VClasses/Net/VTlsTicketCache.h"
#include "velora/VClasses/Net/VUri.h"
#include "velora/VClasses/Tls/VTlsClient.h"
#include "velora/VClasses/Tls/VTlsCredentials.h"

#include <new>
#include <string.h>

// Sends HTTP requests on the caller's event loop and keeps what outlives one request: connections,
// pool, cookies, HSTS entries, tickets and secrets. Perform arms a deadline, then alternates
// RunHop, which picks the route and runs the exchange, with FollowRedirect, which rewrites the hop
// and drops credentials when the origin changes. Post runs a single exchange under the same kind
// of deadline. The deadline timer reaches a waiting exchange through activeStream or activeTls, so
// code that frees a connection must clear these pointers first. The private state is built in
// place inside stateArea, so its destructor has to be called by hand.
VHttpClient::VHttpClient(VEventLoop *eventLoop)
    : loop(eventLoop), userAgent("Velora/1.0"), state(new (stateArea) VHttpClientState()) {}

// The timer is cancelled first, so that OnDeadline cannot fire on a client that is going away.
// Everything held through state is released or wiped before the state's own destructor runs on the
// last line.
VHttpClient::~VHttpClient() {
    VHttpClientEndDeadline(this);
    CloseIdle();
    delete state->pool;
    // The null matters: ClearClientCertificate below may call CloseIdle again, which returns at
    // once without a pool.
    state->pool = nullptr;
    delete altSvc;
    altSvc = nullptr;
    delete state->ownTickets;
    state->ownTickets = nullptr;
    ClosePlainConnection();
    CloseConnection();
    delete state->http2Gate;
    state->http2Gate = nullptr;
    ClearClientCertificate();
    extraHeaders.Wipe();
    state->proxyAuthorization.Wipe();
    state->socks5Password.Wipe();
    // The object lives in stateArea by placement new, so it is destroyed but not deleted.
    state->~VHttpClientState();
}

// IsHeaderText tells whether |text| may stand in a header line: not empty, no control byte other than tab.
static bool IsHeaderText(const char *text) {
    if (!text || !*text)
        return false;
    // The bytes are read as unsigned, so UTF-8 bytes from 0x80 up pass instead of comparing as
    // negative numbers below 0x20. CR and LF are refused, so "A: 1\r\nB: 2" fails at the CR and
    // one call cannot add two lines.
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p)
        if ((*p < 0x20 && *p != '\t') || *p == 0x7F)
            return false;
    return true;
}

// Lines accumulate, each ended by CRLF, and the same name given twice stands twice.
// FilterRedirectHeaders relies on the line ends to take the text apart again.
bool VHttpClient::AddHeader(const char *line) {
    if (!IsHeaderText(line))
        return false;
    extraHeaders += line;
    extraHeaders += "\r\n";
    return true;
}

void VHttpClient::SetUserAgent(const char *text) {
    // A refused text leaves the previous user agent in place, without telling the caller.
    if (IsHeaderText(text))
        userAgent = text;
}

// The old certificate goes first, so a failure at any later step leaves the client with none
// rather than with the previous one. The client keeps its own copies of the key and the chain, so
// the caller may release both afterwards.
bool VHttpClient::SetClientCertificate(const uint8_t *chain, int32_t length, const VTlsCredentials *key) {
    ClearClientCertificate();
    if (!chain || length < 1 || !key)
        return false;
    VTlsCredentials *copy = new (std::nothrow) VTlsCredentials();
    if (!copy)
        return false;
    copy->CopyFrom(*key);
    clientCertChain = VBuffer(chain, length);
    // A size other than the one asked for means that the chain was not copied whole; the key copy
    // is then wiped and freed, so that no key stays without its chain.
    if (clientCertChain.GetSize() != length) {
        copy->Wipe();
        delete copy;
        clientCertChain = VBuffer();
        return false;
    }
    state->clientKey = copy;
    clientCertSet = 1;
    return true;
}

// Connections are closed only if a certificate was set, since they may have been authenticated
// with it and must not serve requests made after its removal.
void VHttpClient::ClearClientCertificate() {
    if (state->clientKey) {
        state->clientKey->Wipe();
        delete state->clientKey;
        state->clientKey = nullptr;
    }
    clientCertChain = VBuffer();
    if (!clientCertSet)
        return;
    clientCertSet = 0;
    CloseConnection();
    CloseIdle();
}

// KeepSecret wipes |slot| and keeps |value| in it (null or empty: none).
static void KeepSecret(VStringA *slot, const char *value) {
    slot->Wipe();
    if (value && *value)
        *slot = value;
}

void VHttpClient::SetProxyAuthorization(const char *value) {
    KeepSecret(&state->proxyAuthorization, value);
}

void VHttpClient::SetSocks5Password(const char *password) {
    KeepSecret(&state->socks5Password, password);
}

// Connections.

void VHttpClient::CloseConnection() {
    delete http2;
    http2 = nullptr;
    if (tlsConn) {
        // OnDeadline follows activeTls to its stream, so the pointer must be dropped before the
        // connection is deleted. A different active connection is left alone.
        if (activeTls == tlsConn)
            activeTls = nullptr;
        tlsConn->Close();
        delete tlsConn;
        tlsConn = nullptr;
    }
    tlsHost.Empty();
    tlsPort = 0;
}

void VHttpClient::ClosePlainConnection() {
    if (tcpConn) {
        // As with activeTls, the deadline must not find a deleted stream here. The TLS connection
        // is closed as well at the end, whether or not there was a plain one.
        if (activeStream == tcpConn)
            activeStream = nullptr;
        tcpConn->Close();
        delete tcpConn;
        tcpConn = nullptr;
    }
    CloseConnection();
}

void VHttpClient::CloseIdle() {
    // The pool may not exist; when it does, only its slots are closed and the pool itself stays
    // usable.
    if (!state->pool)
        return;
    for (int32_t i = 0; i < kVHttpPoolSlots; ++i)
        state->pool->CloseSlot(i);
}

// TrustStampOf folds every trust-related option into one number; a change of any of them changes it (a
// collision would need two different settings with equal FNV-1a sums, which only weakens the cache flush).
static uint64_t TrustStampOf(const VHttpClient &c) {
    uint64_t h = 14695981039346656037ULL;
    auto mix = [&h](const void *bytes, int length) {
        for (int i = 0; i < length; ++i) {
            h ^= static_cast<const uint8_t *>(bytes)[i];
            h *= 1099511628211ULL;
        }
    };
    uint8_t flags[3] = {c.skipVerify, c.requireCertStatus, c.clientCertSet};
    mix(flags, 3);
    // The terminating zero is mixed in too, so the end of the pinned keys is marked and their text
    // cannot run into the bytes of the count.
    mix(c.pinnedKeys.CStr(), c.pinnedKeys.GetLength() + 1);
    mix(&c.trustAnchorCount, sizeof(c.trustAnchorCount));
    // The second bound keeps a count above kVHttpMaxTrustAnchors from reading past that many
    // entries.
    for (int32_t i = 0; i < c.trustAnchorCount && i < kVHttpMaxTrustAnchors; ++i)
        mix(c.trustAnchors[i].Data(), c.trustAnchors[i].GetSize());
    mix(c.clientCertChain.Data(), c.clientCertChain.GetSize());
    mix(&c.state->clientKey, sizeof(c.state->clientKey));
    return h;
}

void VHttpClient::TrustChanged() {
    // Connections and tickets obtained under the old trust options must not serve requests under
    // the new ones: a resumed TLS session skips the certificate check of a full handshake. On a
    // changed stamp both are dropped, and TicketCache makes a new cache on demand. A cache set as
    // sharedTickets is not touched.
    uint64_t stamp = TrustStampOf(*this);
    if (stamp == state->trustStamp)
        return;
    // A stamp of 0 stands for none recorded yet; the first call only stores the stamp and closes
    // nothing.
    bool hadConnections = state->trustStamp != 0;
    state->trustStamp = stamp;
    if (!hadConnections)
        return;
    CloseConnection();
    CloseIdle();
    if (state->ownTickets) {
        delete state->ownTickets;
        state->ownTickets = nullptr;
    }
}

// Stores.

void VHttpClient::CookieHeader(VStringA *out, const char *host, const char *path, bool https) {
    // The result is emptied even with cookies disabled, so a reused string cannot carry the
    // cookies of an earlier hop.
    out->Empty();
    if (cookiesEnabled)
        cookieJar.CookieHeader(out, host, path, https, VTimeNowUnix());
}

void VHttpClient::StoreCookies(const VHttpResponse *response, const char *host, const char *path, bool https) {
    if (!cookiesEnabled || !host || !*host)
        return;
    const char *p = response->rawHeaders.CStr();
    const char *end = p + response->rawHeaders.GetLength();
    // Walks the raw header block line by line, because a response may have several Set-Cookie
    // lines and each sets its own cookie. A last line without CR runs to the end of the block.
    while (p < end) {
        const char *lineEnd = static_cast<const char *>(memchr(p, '\r', static_cast<size_t>(end - p)));
        if (!lineEnd)
            lineEnd = end;
        if (VAsciiStartsWithNoCase(p, static_cast<size_t>(lineEnd - p), "set-cookie:")) {
            // 11 is the length of "set-cookie:". For "Set-Cookie: a=1" the pointer starts at the
            // blank, skips it and leaves "a=1" as the value.
            const char *v = p + 11;
            while (v < lineEnd && (*v == ' ' || *v == '\t'))
                ++v;
            VStringA value(v, static_cast<int>(lineEnd - v));
            cookieJar.SetCookie(value.CStr(), host, path, https, VTimeNowUnix());
            value.Wipe();
        }
        // Steps over both CR and LF to the start of the next line.
        p = lineEnd + 2;
    }
}

void VHttpClient::RecordHsts(const char *host, int64_t maxAge, bool includeSubDomains) {
    if (!host || !*host || maxAge <= 0)
        return;
    hsts.Update(host, maxAge < kVHttpHstsMaxAgeCap ? maxAge : kVHttpHstsMaxAgeCap, includeSubDomains,
                static_cast<uint64_t>(VTimeNowUnix()));
}

// RunHop and Post ask this before sending to an http URL and switch to https on true. The preload
// list counts only with hstsPreload set; entries learned through RecordHsts are looked up in
// either case.
bool VHttpClient::IsHstsHost(const char *host) const {
    if (!host || !*host)
        return false;
    if (hstsPreload && VHstsIsPreloaded(host))
        return true;
    return hsts.Lookup(host, static_cast<uint64_t>(VTimeNowUnix()));
}

// Created on first use. The answer is null when the allocation fails, and the next call tries
// again.
VAltSvcCache *VHttpClient::AltSvcCache() {
    if (!altSvc)
        altSvc = new (std::nothrow) VAltSvcCache();
    return altSvc;
}

// Null means no cache: tickets are disabled or the allocation failed. A shared cache goes before
// the client's own and stays its owner's, as the destructor deletes only ownTickets.
VTlsTicketCache *VHttpClient::TicketCache() {
    if (!ticketsEnabled)
        return nullptr;
    if (sharedTickets)
        return sharedTickets;
    if (!state->ownTickets)
        state->ownTickets = new (std::nothrow) VTlsTicketCache();
    return state->ownTickets;
}

void VHttpClient::DecodeBody(VHttpResponse *response) {
    if (!decodeContent || response->contentEncoding.IsEmpty() || response->body.GetSize() == 0)
        return;
    bool decoded = false;
    VBuffer out = VHttpDecodeContent(response->contentEncoding.CStr(), response->body, maxBodyBytes, &decoded);
    // A failed decoding leaves the body and its encoding name as received, so the caller can still
    // tell that the body is encoded.
    if (!decoded)
        return;
    response->body = static_cast<VBuffer &&>(out);
    // With the name emptied, a second call returns early and cannot decode the body twice.
    response->contentEncoding.Empty();
}

// Redirects.

VStringA VHttpClient::ResolveRedirect(const char *base, const char *location) {
    if (!base || !location)
        return VStringA();
    // An empty string means that the redirect is unusable. With the base path /x/y, the location
    // "../z#f" gives the path /z, and the fragment is removed below.
    VStringA resolved = VUriResolve(base, location);
    VUriParts parts;
    if (!VUriParse(resolved.CStr(), &parts))
        return VStringA();
    const char *scheme = parts.scheme.CStr();
    int schemeLength = parts.scheme.GetLength();
    // The scheme is rewritten in lower case, so "HTTPS" becomes "https"; a scheme other than http
    // and https is refused.
    if (schemeLength == 5 && VAsciiEqualNoCase(scheme, "https", 5))
        parts.scheme = "https";
    else if (schemeLength == 4 && VAsciiEqualNoCase(scheme, "http", 4))
        parts.scheme = "http";
    else
        return VStringA();
    if (!parts.hasAuthority)
        return VStringA();
    // The host is what remains of the authority without user information and port.
    const char *authority = parts.authority.CStr();
    const char *at = strrchr(authority, '@');
    const char *host = at ? at + 1 : authority;
    // Authorities such as "user@" and ":443" name no host and are refused.
    if (!*host || *host == ':')
        return VStringA();
    // A request line needs a path, so an empty one becomes the root.
    if (parts.path.IsEmpty())
        parts.path = "/";
    parts.hasFragment = 0;
    parts.fragment.Empty();
    return VUriRecompose(parts);
}

// IsCredentialLine tells whether a header line carries credentials that must not cross origins.
static bool IsCredentialLine(const char *line, size_t length) {
    // The colon is part of the match, so a longer name that merely begins with one of these, such
    // as "Cookie2:", is kept.
    return VAsciiStartsWithNoCase(line, length, "authorization:") ||
           VAsciiStartsWithNoCase(line, length, "cookie:") ||
           VAsciiStartsWithNoCase(line, length, "proxy-authorization:");
}

// False stops the redirect, and a step from https to http does so even when
// keepCredentialsOnRedirect is set. An origin is scheme, host and port together: going from http
// on port 80 to https on port 443 of the same host already strips the credential lines. They stay
// gone for the later hops, until Perform restores the caller's headers.
bool VHttpClient::FilterRedirectHeaders(const char *current, const char *target) {
    bool fromHttps = false, toHttps = false;
    VStringA fromHost, toHost, fromTarget, toTarget;
    uint16_t fromPort = 0, toPort = 0;
    if (!VHttpSplitUrl(current, &fromHttps, &fromHost, &fromPort, &fromTarget) ||
        !VHttpSplitUrl(target, &toHttps, &toHost, &toPort, &toTarget))
        return false;
    if (fromHttps && !toHttps)
        return false;
    // The lengths are compared first because the comparison covers only the length of the first
    // host; otherwise "a.example" would match "a.example.org".
    bool sameOrigin = fromHttps == toHttps && fromPort == toPort && fromHost.GetLength() == toHost.GetLength() &&
                      VAsciiEqualNoCase(fromHost.CStr(), toHost.CStr(), static_cast<size_t>(fromHost.GetLength()));
    if (keepCredentialsOnRedirect || sameOrigin)
        return true;
    VStringA kept;
    const char *p = extraHeaders.CStr();
    const char *end = p + extraHeaders.GetLength();
    while (p < end) {
        const char *newline = static_cast<const char *>(memchr(p, '\n', static_cast<size_t>(end - p)));
        const char *next = newline ? newline + 1 : end;
        // Lines are copied with their line ends, so the kept text has the same form that AddHeader
        // builds.
        if (!IsCredentialLine(p, static_cast<size_t>(next - p)))
            kept.Append(p, static_cast<int>(next - p));
        p = next;
    }
    // Wiped before the assignment because the old text still contains the credentials just
    // removed.
    extraHeaders.Wipe();
    extraHeaders = kept;
    kept.Wipe();
    return true;
}

// Requests.

bool VHttpClient::Get(const char *url, VHttpResponse *out, int32_t timeoutMs) {
    // The source length of -1 goes with the null source: there is no streamed body.
    return Perform("GET", url, nullptr, 0, nullptr, nullptr, -1, nullptr, out, timeoutMs);
}

// Makes one exchange and follows no redirect: a 3xx answer is handed back as the result.
bool VHttpClient::Post(const char *url, const uint8_t *body, int32_t length, const char *contentType,
                       VHttpResponse *out, int32_t timeoutMs) {
    // A negative length would reach the plain exchange as it stands; refuse it as Perform does.
    if (!loop || !url || !out || length < 0)
        return false;
    bool https = false;
    VStringA host, target;
    uint16_t port = 0;
    bool split = VHttpSplitUrl(url, &https, &host, &port, &target);
    VHttpClientBeginDeadline(this, timeoutMs);
    bool ok;
    // The host is usable only if the split succeeded. An http URL whose host is known to
    // IsHstsHost is upgraded before anything is sent.
    if (split && (https || IsHstsHost(host.CStr()))) {
        VStringA upgraded = https ? VStringA(url) : VHttpUpgradeUrl(url);
        ok = VHttpClientExchangeHttps(this, "POST", upgraded.CStr(), body, length, nullptr, nullptr,
                                      contentType, out,
                                      VHttpClientTimeLeft(this) < 0 ? 0 : VHttpClientTimeLeft(this));
    } else {
        VHttpResponse fresh;
        out->MoveFrom(&fresh);
        ok = VHttpClientExchangeHttp(this, "POST", url, body, length, nullptr, nullptr, contentType, out,
                                     VHttpClientTimeLeft(this) < 0 ? 0 : VHttpClientTimeLeft(this));
    }
    // The deadline ends an exchange by closing its stream, which can surface as some other error;
    // the time-out is put in its place.
    if (!ok && deadlineHit)
        lastResult = kVNetTimedOut;
    VHttpClientEndDeadline(this);
    return ok;
}

// ResetResponse gives |response| a fresh record's values.
static void ResetResponse(VHttpResponse *response) {
    VHttpResponse fresh;
    response->MoveFrom(&fresh);
}

// IsRedirectStatus tells whether Perform follows |status|.
static bool IsRedirectStatus(int32_t status) {
    // Codes such as 300 and 304 are left out, so Perform returns them as ordinary answers.
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// HopTimeout is the time-out handed to one hop: the time left of the request's deadline, or 0 without one.
static int32_t HopTimeout(const VHttpClient &client) {
    int32_t left = VHttpClientTimeLeft(&client);
    return left < 0 ? 0 : left;
}

// VHttpHop is the request of one hop of Perform; a followed redirect changes it for the next.
struct VHttpHop {
    VStringA method;
    VStringA url;
    VStringA contentType;
    // Borrowed, not copied: the caller's bytes must stay valid until Perform returns, since a 307
    // or 308 sends them again.
    const uint8_t *body;
    int32_t length;
    // A non-null source marks a streamed body, which can be read only once.
    VHttpBodySource source;
    void *sourceUser;
    int64_t sourceLength;
};

// RunHop runs one hop's exchange by the route its URL and the proxy options choose; false with lastResult set
// (or without a code for refused arguments).
static bool RunHop(VHttpClient *client, VHttpHop *hop, VHttpResponse *out) {
    // Clears the previous hop's answer, so its status and location cannot be taken for this hop's.
    // Perform and FollowRedirect have read what they need from it by now.
    ResetResponse(out);
    bool https = false;
    VStringA host, target;
    uint16_t port = 0;
    bool split = VHttpSplitUrl(hop->url.CStr(), &https, &host, &port, &target);
    if (split && !https && client->IsHstsHost(host.CStr())) {
        // The upgraded URL is stored in the hop, so a following redirect is resolved and its
        // origin compared against https. It also comes before the httpsOnly check, which an http
        // URL of an HSTS host therefore passes.
        hop->url = VHttpUpgradeUrl(hop->url.CStr());
        https = true;
    }
    if (client->httpsOnly && (!split || !https)) {
        client->lastResult = kVNetRefused;
        return false;
    }
    // Taken only after the upgrade, because assigning hop->url can move its text.
    const char *method = hop->method.CStr(), *url = hop->url.CStr();
    // The proxy reached over TLS is used only when no SOCKS5 host is set, so SOCKS5 takes
    // precedence. This route carries plain http requests with a body in memory; https URLs and
    // streamed bodies fail here.
    if (client->proxyOverTls && !client->httpProxyHost.IsEmpty() && client->socks5Host.IsEmpty()) {
        if (https || hop->source) {
            client->lastResult = kVNetConnectFailed;
            return false;
        }
        const char *type = hop->contentType.IsEmpty() ? nullptr : hop->contentType.CStr();
        return VHttpClientExchangeViaProxy(client, method, url, hop->body, hop->length, type, out,
                                           HopTimeout(*client));
    }
    // The length of a streamed body travels in a client field beside the arguments. It is put back
    // to -1 after the exchange, so that a later Post, which does not set it, cannot inherit it.
    client->uploadLength = hop->sourceLength;
    bool ok =
        https ? VHttpClientExchangeHttps(client, method, url, hop->body, hop->length, hop->source,
                                         hop->sourceUser, hop->contentType.CStr(), out, HopTimeout(*client))
              : VHttpClientExchangeHttp(client, method, url, hop->body, hop->length, hop->source,
                                        hop->sourceUser, hop->contentType.CStr(), out, HopTimeout(*client));
    client->uploadLength = -1;
    return ok;
}

// FollowRedirect turns |hop| into the next hop after the 3xx answer |out|. False when the answer stands as the
// result (no usable Location, a streamed body that a 307 or 308 would replay, a downgrade to http); with
// httpsOnly a target that is not https sets |refused| as well.
static bool FollowRedirect(VHttpClient *client, const VHttpResponse *out, VHttpHop *hop, bool *refused) {
    *refused = false;
    // A POST answered by 302 goes on as a GET without body, while after 307 or 308 it stays a POST
    // with the same body. The hop may already be changed when false is returned; Perform does not
    // use it again then.
    if (out->status != 307 && out->status != 308) {
        hop->method = "GET";
        hop->body = nullptr;
        hop->length = 0;
        hop->contentType.Empty();
        hop->source = nullptr;
        hop->sourceLength = -1;
    } else if (hop->source) {
        return false; // a streamed body cannot be sent twice
    }
    // A relative location is resolved against the URL of the hop that answered, not against the
    // first URL of the request.
    VStringA next = VHttpClient::ResolveRedirect(hop->url.CStr(), out->location.CStr());
    if (next.IsEmpty())
        return false;
    bool nextHttps = false;
    VStringA host, target;
    uint16_t port = 0;
    // Checked before the header filter, which would also refuse a step down from https but would
    // let the 3xx answer stand as a success. With httpsOnly the request has to fail instead.
    if (client->httpsOnly && (!VHttpSplitUrl(next.CStr(), &nextHttps, &host, &port, &target) || !nextHttps)) {
        *refused = true;
        return false;
    }
    // The last check, because it may strip extraHeaders and should do so only for a target that
    // passed the others.
    if (!client->FilterRedirectHeaders(hop->url.CStr(), next.CStr()))
        return false;
    hop->url = next;
    return true;
}

// One deadline spans all hops, so a later hop gets only the time that earlier ones left. When the
// redirect limit is reached, the 3xx answer itself is the result: with maxRedirects 2, two
// redirects are followed and the third answer stands, whatever its status. Refused arguments
// return false without setting lastResult.
bool VHttpClient::Perform(const char *method, const char *url, const uint8_t *body, int32_t length,
                          VHttpBodySource source, void *sourceUser, int64_t sourceLength, const char *contentType,
                          VHttpResponse *out, int32_t timeoutMs) {
    if (!loop || !method || !url || !out || (body && length < 0))
        return false;
    // A redirect to another origin may strip lines from extraHeaders; this copy gives them back
    // for the next request on every way out of the loop.
    VStringA savedHeaders = extraHeaders;
    VHttpHop hop = {method, url, contentType ? contentType : "", body, length, source, sourceUser, sourceLength};
    int32_t hops = 0;
    int64_t earlierMs = 0;
    bool result = false;
    VHttpClientBeginDeadline(this, timeoutMs);
    for (;;) {
        // Tested only between hops, so the first exchange is started in any case.
        if (hops > 0 && VHttpClientDeadlinePassed(this)) {
            lastResult = kVNetTimedOut;
            break;
        }
        if (!RunHop(this, &hop, out)) {
            // The flag covers a timer that has fired; the clock covers a deadline that has passed
            // before the loop could run the timer.
            if (deadlineHit || VHttpClientDeadlinePassed(this))
                lastResult = kVNetTimedOut;
            break;
        }
        // Holds the time of the earlier hops only. After hops of 120 and 80 ms, the third answer
        // gets redirectMs 200 and redirectCount 2, and its own time stays in totalMs.
        out->redirectMs = static_cast<int32_t>(earlierMs);
        out->redirectCount = hops;
        result = true;
        if (!IsRedirectStatus(out->status) || out->location.IsEmpty() || hops >= maxRedirects)
            break;
        bool refused = false;
        if (!FollowRedirect(this, out, &hop, &refused)) {
            // Only a target refused by httpsOnly turns the result into a failure. In the other
            // cases the 3xx answer stays the successful result.
            if (refused) {
                lastResult = kVNetRefused;
                result = false;
            }
            break;
        }
        ++hops;
        // Read now, because the next RunHop resets the response. The result goes back to false, so
        // that running out of time before the next answer counts as a failure.
        earlierMs += out->totalMs;
        result = false;
    }
    VHttpClientEndDeadline(this);
    extraHeaders.Wipe();
    extraHeaders = savedHeaders;
    savedHeaders.Wipe();
    return result;
}

// Deadline.

int64_t VHttpClientNowMs(const VHttpClient *client) {
    // The test clock applies to this function only; the deadline functions below read the
    // monotonic clock themselves.
    return client->state->nowMsForTesting ? client->state->nowMsForTesting()
                                          : static_cast<int64_t>(VTimeNowMonotonicMs());
}

// OnDeadline closes the stream in use so that a read, write or connect waiting on it returns at once. Closing
// resumes the waiting coroutine inside this call, which may go on to later requests or even destroy the client:
// nothing of the client is touched after the Close.
static void OnDeadline(void *user) {
    VHttpClient *client = static_cast<VHttpClient *>(user);
    // The timer is spent, so its number is cleared to keep EndDeadline from cancelling it. The
    // flag is set before the Close because the code resumed there reads it to report a time-out.
    client->deadlineTimer = 0;
    client->deadlineHit = 1;
    // A plain stream is preferred, then the one beneath the active TLS connection. With neither,
    // only the flag tells that time is up.
    VTcpStream *target = client->activeStream;
    if (!target && client->activeTls)
        target = client->activeTls->stream;
    if (target)
        target->Close();
}

void VHttpClientExpireNow(VHttpClient *client) {
    // Without this the timer would run OnDeadline a second time later.
    if (client->deadlineTimer && client->loop)
        client->loop->CancelTimer(client->deadlineTimer);
    // Makes VHttpClientTimeLeft answer 0 from now on, even if the request had no deadline.
    client->deadlineAt = static_cast<int64_t>(VTimeNowMonotonicMs());
    OnDeadline(client); // closes the stream last: nothing of the client is touched after it
}

void VHttpClientBeginDeadline(VHttpClient *client, int32_t timeoutMs) {
    VHttpClientEndDeadline(client);
    // Cleared before the early return, so an earlier time-out does not mark a request without a
    // deadline as expired.
    client->deadlineHit = 0;
    if (timeoutMs <= 0)
        return;
    client->deadlineAt = static_cast<int64_t>(VTimeNowMonotonicMs()) + timeoutMs;
    client->deadlineTimer = client->loop->AddTimer(static_cast<uint32_t>(timeoutMs), OnDeadline, client);
}

// May be called without a running deadline. Clearing the active pointers keeps a later deadline
// from closing a stream that its request does not use. deadlineHit stays as it is until the next
// VHttpClientBeginDeadline, so callers can still ask why the request ended.
void VHttpClientEndDeadline(VHttpClient *client) {
    if (client->deadlineTimer && client->loop)
        client->loop->CancelTimer(client->deadlineTimer);
    client->deadlineTimer = 0;
    client->deadlineAt = 0;
    client->activeStream = nullptr;
    client->activeTls = nullptr;
}

int32_t VHttpClientTimeLeft(const VHttpClient *client) {
    // Callers must tell two answers apart: -1 means no deadline, 0 means that it has passed.
    if (!client->deadlineAt)
        return -1;
    int64_t left = client->deadlineAt - static_cast<int64_t>(VTimeNowMonotonicMs());
    if (left <= 0)
        return 0;
    return left > INT32_MAX ? INT32_MAX : static_cast<int32_t>(left);
}

// Answers the smaller of the step's own limit and the time left, where an ms of 0 or less sets no
// limit of its own. With 1200 ms left, 5000 gives 1200, 300 gives 300 and 0 gives 1200; with no
// deadline, 0 stays 0, which means unlimited.
uint32_t VHttpClientBudget(const VHttpClient *client, int32_t ms) {
    int32_t left = VHttpClientTimeLeft(client);
    if (left < 0)
        return ms > 0 ? static_cast<uint32_t>(ms) : 0;
    if (left == 0)
        return 1; // a read or connect of 1 ms times out at once; 0 would mean no limit
    if (ms > 0 && ms < left)
        return static_cast<uint32_t>(ms);
    return static_cast<uint32_t>(left);
}

bool VHttpClientDeadlinePassed(const VHttpClient *client) {
    return client->deadlineHit || VHttpClientTimeLeft(client) == 0;
}
