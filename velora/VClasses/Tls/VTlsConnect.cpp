// Opening a VTlsClient session: TCP directly or through an HTTP CONNECT, SOCKS4/4a or SOCKS5 proxy, then the
// TLS 1.3 handshake; see VTlsClient.h.
#include <cstdio>
#include <cstring>

#include "velora/VClasses/Base/VOsLayer.h"
#include "velora/VClasses/Crypto/Symmetric/VCryptoBase.h"
#include "velora/VClasses/Net/VNetResult.h"
#include "velora/VClasses/Net/VTcpStream.h"
#include "velora/VClasses/Tls/VTlsClientInternal.h"

namespace {

constexpr int kProxyBuffer = 1024;
constexpr int kProxyReadPiece = 256;
constexpr int kEarlyInput = 4096;

bool FinalCode(int code) {
    return code == kVNetCertRejected || code == kVNetPinMismatch || code == kVNetStatusMissing;
}

// StatusLineIsOk accepts "HTTP/1.0" or "HTTP/1.1", spaces, then "200" ending the line or followed by a space or
// TAB.
bool StatusLineIsOk(const char *line, int length) {
    if (length <= 11 || std::memcmp(line, "HTTP/1.", 7) != 0 || (line[7] != '0' && line[7] != '1') ||
        line[8] != ' ')
        return false;
    int at = 9;
    while (at < length && line[at] == ' ')
        ++at;
    if (at + 3 > length || std::memcmp(line + at, "200", 3) != 0)
        return false;
    at += 3;
    return at == length || line[at] == ' ' || line[at] == '\t';
}

} // namespace

bool VTlsClient::Connect(const char *host, uint16_t serverPort, uint32_t timeoutMs) {
    return ConnectTo(host, serverPort, host, timeoutMs);
}

// TlsStart runs the handshake over the open stream and closes everything on failure with the final code.
bool VTlsClient::TlsStart(const char *name, uint32_t timeoutMs) {
    if (Handshake13(name, timeoutMs)) {
        connected = true;
        return true;
    }
    if (!FinalCode(result))
        result = statusRequired ? kVNetStatusMissing : kVNetTlsFailed;
    DropStream();
    ResetHandshake();
    return false;
}

// ConnectStream makes a new stream with the bind settings and connects it to host and port; a failure keeps
// the stream's own result code and drops the stream.
bool VTlsClient::ConnectStream(const char *host, uint16_t serverPort, uint32_t timeoutMs) {
    if (!NewStream())
        return false;
    if (stream->Connect(host, serverPort, timeoutMs))
        return true;
    result = stream->result;
    DropStream();
    return false;
}

bool VTlsClient::ConnectTo(const char *host, uint16_t serverPort, const char *name, uint32_t timeoutMs) {
    serverName = name ? name : "";
    port = serverPort;
    if (!host || !loop || connected || stream || closed)
        return false;
    result = 0;
    tls12 = false;
    uint64_t started = VOsMonotonicMs();
    resolveMs = connectMs = totalMs = 0;
    if (!ConnectStream(host, serverPort, timeoutMs))
        return false;
    resolveMs = (uint32_t)stream->resolveMs;
    connectMs = (uint32_t)(VOsMonotonicMs() - started);
    bool done = Handshake13(serverName.CStr(), timeoutMs);
    // A server without TLS 1.3 gets one TLS 1.2 attempt on a fresh connection: only when the TLS 1.3 attempt
    // failed before its ServerHello was accepted, never after a certificate, pin or status verdict, and never
    // when a good stapled status is required (TLS 1.2 carries none here). The attempt gets only the time the
    // first one left, and none when the stream was closed under the handshake (the caller's deadline or its
    // cancel): the caller's time is over, and a second full wait would outlast it.
    if (!done && !FinalCode(result) && !tls13Negotiated && !statusRequired) {
        const bool closedUnder = stream && stream->closed;
        const uint64_t spent = VOsMonotonicMs() - started;
        DropStream();
        ResetHandshake();
        if (closedUnder || (timeoutMs != 0 && spent >= timeoutMs)) {
            result = kVNetTimedOut;
            return false;
        }
        const uint32_t left = timeoutMs == 0 ? 0 : (uint32_t)(timeoutMs - spent);
        if (!ConnectStream(host, serverPort, left))
            return false;
        done = Handshake12(serverName.CStr(), left);
        tls12 = done;
    }
    if (!done) {
        if (!FinalCode(result))
            result = statusRequired ? kVNetStatusMissing : kVNetTlsFailed;
        DropStream();
        ResetHandshake();
        return false;
    }
    connected = true;
    totalMs = (uint32_t)(VOsMonotonicMs() - started);
    return true;
}

bool VTlsClient::ConnectViaHttpProxy(const char *host, uint16_t serverPort, const char *proxyHost,
                                     uint16_t proxyPort, uint32_t timeoutMs, const char *proxyAuthorization) {
    serverName = host ? host : "";
    port = serverPort;
    if (!host || !host[0] || !proxyHost || !loop || connected || stream || closed)
        return false;
    for (const char *p = host; *p; ++p)
        if ((uint8_t)*p < 0x21 || (uint8_t)*p > 0x7E)
            return false;
    bool withAuth = proxyAuthorization && proxyAuthorization[0];
    if (withAuth)
        for (const char *p = proxyAuthorization; *p; ++p)
            if (((uint8_t)*p < 0x20 && *p != '\t') || (uint8_t)*p == 0x7F)
                return false;
    if (!ConnectStream(proxyHost, proxyPort, timeoutMs))
        return false;
    // An IPv6 literal is written in brackets: the authority form needs them to tell the port apart.
    bool ipv6 = std::strchr(host, ':') != nullptr && host[0] != '[';
    const char *open = ipv6 ? "[" : "", *close = ipv6 ? "]" : "";
    char request[kProxyBuffer];
    int length = withAuth ? snprintf(request, sizeof(request),
                                     "CONNECT %s%s%s:%u HTTP/1.1\r\nHost: %s%s%s:%u\r\nProxy-Authorization: %s\r\n\r\n",
                                     open, host, close, serverPort, open, host, close, serverPort, proxyAuthorization)
                          : snprintf(request, sizeof(request), "CONNECT %s%s%s:%u HTTP/1.1\r\nHost: %s%s%s:%u\r\n\r\n",
                                     open, host, close, serverPort, open, host, close, serverPort);
    bool sent = length >= 1 && length <= kProxyBuffer - 1 && WriteWhole((const uint8_t *)request, length);
    VSecureZero(request, sizeof(request));
    if (!sent) {
        result = kVNetConnectFailed;
        DropStream();
        return false;
    }
    char answer[kProxyBuffer];
    int filled = 0, headEnd = -1;
    while (headEnd < 0) {
        if (filled >= kProxyBuffer) {
            result = kVNetConnectFailed;
            DropStream();
            return false;
        }
        int ask = kProxyBuffer - filled < kProxyReadPiece ? kProxyBuffer - filled : kProxyReadPiece;
        int got = stream->Read((uint8_t *)answer + filled, ask, timeoutMs);
        if (got <= 0) {
            result = got == -2 ? kVNetTimedOut : kVNetConnectFailed;
            DropStream();
            return false;
        }
        filled += got;
        for (int i = 0; i + 4 <= filled; ++i)
            if (std::memcmp(answer + i, "\r\n\r\n", 4) == 0) {
                headEnd = i + 4;
                break;
            }
    }
    int lineEnd = 0;
    while (lineEnd + 1 < filled && !(answer[lineEnd] == '\r' && answer[lineEnd + 1] == '\n'))
        ++lineEnd;
    if (!StatusLineIsOk(answer, lineEnd)) {
        result = kVNetConnectFailed;
        DropStream();
        return false;
    }
    // Bytes behind the blank line are the server's first TLS bytes.
    int early = filled - headEnd;
    VBuffer first(kEarlyInput, false);
    if (first.GetSize() != kEarlyInput) {
        result = kVNetTlsFailed;
        DropStream();
        return false;
    }
    if (early > 0)
        std::memcpy(first.Data(), answer + headEnd, (size_t)early);
    state->input = static_cast<VBuffer &&>(first);
    state->inputFill = early;
    return TlsStart(host, timeoutMs);
}

bool VTlsClient::ConnectViaSocks4(const char *host, uint16_t serverPort, const char *proxyHost, uint16_t proxyPort,
                                  const char *userId, bool resolveLocally, uint32_t timeoutMs) {
    serverName = host ? host : "";
    port = serverPort;
    if (!host || !proxyHost || !loop || connected || stream || closed)
        return false;
    if (!NewStream())
        return false;
    // The caller's flag is passed on as it stands: set, the proxy resolves the name (the SOCKS4a form).
    if (!stream->ConnectSocks4(host, serverPort, proxyHost, proxyPort, userId, resolveLocally, timeoutMs)) {
        result = stream->result;
        DropStream();
        return false;
    }
    return TlsStart(host, timeoutMs);
}

bool VTlsClient::ConnectViaSocks5(const char *host, uint16_t serverPort, const char *proxyHost, uint16_t proxyPort,
                                  const char *user, const char *password, uint32_t timeoutMs) {
    serverName = host ? host : "";
    port = serverPort;
    if (!host || !proxyHost || !loop || connected || stream || closed)
        return false;
    if (!NewStream())
        return false;
    if (!stream->ConnectSocks5(host, serverPort, proxyHost, proxyPort, user, password, timeoutMs)) {
        result = stream->result;
        DropStream();
        return false;
    }
    return TlsStart(host, timeoutMs);
}
