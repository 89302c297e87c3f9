// HTTP/1.1 on the wire: the request head in its three forms, the request body (in memory, from a source with
// a known length, or chunked), the wait for an interim answer after "Expect: 100-continue", and one response
// reader over a plain stream or a TLS connection: head, interim heads, and a chunked, sized or
// connection-delimited body, buffered or handed to onBody.
//
// The reader serves both connections; where they differ it says so. Over TLS it reads the head a second time
// (its own Strict-Transport-Security, Set-Cookie and Connection rules), refuses a buffered body above 2^31 - 1
// bytes before reading, counts bytes and the first-byte time itself, and fails at once on a body that ends
// early; the plain reader keeps what arrived of such a body, marks it truncated and lets the exchange close the
// connection before it reports 18. A connection-delimited body is complete only at a clean end: the end of the
// stream (plain) or close_notify (TLS); a reset, a read error or a TLS end without close_notify fails with 56.
#include "velora/VClasses/Net/VHttpClientInternal.h"

#include "velora/VClasses/Async/VCoroutine.h"
#include "velora/VClasses/Base/VAscii.h"
#include "velora/VClasses/Base/VTime.h"
#include "velora/VClasses/Net/VHttpUrl.h"
#include "velora/VClasses/Net/VTcpStream.h"
#include "velora/VClasses/Tls/VTlsClient.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// VHttpBuf.

VHttpBuf::~VHttpBuf() {
    free(data);
}

uint8_t *VHttpBuf::Reserve(int32_t n) {
    if (n < 0 || static_cast<int64_t>(length) + n > INT32_MAX)
        return nullptr;
    int32_t needed = length + n;
    if (needed <= capacity)
        return data + length;
    int64_t grown = capacity > 0 ? capacity : (n > 1024 ? n : 1024);
    while (grown < needed)
        grown = grown * 2 > (1LL << 30) ? needed : grown * 2;
    uint8_t *moved = static_cast<uint8_t *>(realloc(data, static_cast<size_t>(grown)));
    if (!moved)
        return nullptr;
    data = moved;
    capacity = static_cast<int32_t>(grown);
    return data + length;
}

bool VHttpBuf::Append(const uint8_t *bytes, int32_t n) {
    uint8_t *at = Reserve(n);
    if (!at)
        return false;
    if (n > 0)
        memcpy(at, bytes, static_cast<size_t>(n));
    length += n;
    return true;
}

void VHttpBuf::Consume(int32_t n) {
    if (n >= length) {
        length = 0;
        return;
    }
    memmove(data, data + n, static_cast<size_t>(length - n));
    length -= n;
}

// Request head.

static int64_t Now() {
    return static_cast<int64_t>(VTimeNowMonotonicMs());
}

// SetFail records |code| in the client's lastResult unless a code is set already, and answers false.
static bool SetFail(VHttpClient *client, int32_t code) {
    if (client->lastResult == 0)
        client->lastResult = code;
    return false;
}

// FormatHeadStart writes the request line and the fixed header lines of |form| to |out| (the layouts differ
// in the order of Content-Type and Content-Length, as their readers have always seen them).
static void FormatHeadStart(VHttpClient *client, VHttpForm form, const VHttpRequestSpec &request,
                            const char *authority, VStringA *out) {
    const char *accept = VHttpHeaderListHas(client->extraHeaders.CStr(), "accept:") ? "" : "Accept: */*\r\n";
    bool hasType = request.contentType && *request.contentType;
    const char *type = hasType ? request.contentType : "application/octet-stream";
    bool streamed = request.source != nullptr;
    bool keep = client->keepAlive && (form != kVHttpFormTls || !streamed);
    const char *connection = form == kVHttpFormProxy ? "close" : (keep ? "keep-alive" : "close");
    const char *ua = client->userAgent.CStr();
    const char *m = request.method, *t = request.target;
    if (streamed && client->uploadLength >= 0)
        out->Format("%s %s HTTP/1.1\r\nHost: %s\r\nUser-Agent: %s\r\n%sContent-Type: %s\r\nContent-Length: "
                    "%lld\r\nConnection: %s\r\n",
                    m, t, authority, ua, accept, type, static_cast<long long>(client->uploadLength), connection);
    else if (streamed)
        out->Format("%s %s HTTP/1.1\r\nHost: %s\r\nUser-Agent: %s\r\n%sContent-Type: %s\r\nTransfer-Encoding: "
                    "chunked\r\nConnection: %s\r\n",
                    m, t, authority, ua, accept, type, connection);
    else if (request.body && request.length > 0 && form == kVHttpFormPlain)
        out->Format("%s %s HTTP/1.1\r\nHost: %s\r\nUser-Agent: %s\r\n%sContent-Type: %s\r\nContent-Length: "
                    "%d\r\nConnection: %s\r\n",
                    m, t, authority, ua, accept, type, request.length, connection);
    else if (request.body && request.length > 0)
        out->Format("%s %s HTTP/1.1\r\nHost: %s\r\nUser-Agent: %s\r\n%sContent-Length: %d\r\nContent-Type: "
                    "%s\r\nConnection: %s\r\n",
                    m, t, authority, ua, accept, request.length, type, connection);
    else
        out->Format("%s %s HTTP/1.1\r\nHost: %s\r\nUser-Agent: %s\r\n%sConnection: %s\r\n", m, t, authority, ua,
                    accept, connection);
}

// AppendCookieAndExtras adds the Cookie line and the extra header lines within |max| bytes: the plain form
// writes the extra lines first and fails when the cookie does not fit; the TLS and proxy forms write the cookie
// first, leave it out when it does not fit, and fail when the extra lines do not.
static bool AppendCookieAndExtras(VHttpClient *client, VHttpForm form, const VHttpRequestSpec &request, int32_t max,
                                  VStringA *out) {
    VStringA cookie;
    client->CookieHeader(&cookie, request.host, request.cookiePath, request.https);
    int32_t extra = client->extraHeaders.GetLength();
    bool fits;
    if (form == kVHttpFormPlain) {
        fits = out->GetLength() + extra < max - 1;
        if (fits)
            out->AppendString(client->extraHeaders);
        if (fits && !cookie.IsEmpty()) {
            fits = out->GetLength() + cookie.GetLength() + 12 < max + 1;
            if (fits)
                out->AppendFormat("Cookie: %s\r\n", cookie.CStr());
        }
    } else {
        if (!cookie.IsEmpty() && out->GetLength() + cookie.GetLength() + 12 < max + 1)
            out->AppendFormat("Cookie: %s\r\n", cookie.CStr());
        fits = out->GetLength() + extra + 2 <= max;
        if (fits)
            out->AppendString(client->extraHeaders);
    }
    cookie.Wipe();
    return fits;
}

bool VHttpComposeHead(VHttpClient *client, VHttpForm form, const VHttpRequestSpec &request, VStringA *out,
                      bool *expectLine) {
    *expectLine = false;
    out->Empty();
    char authority[kVHttpAuthorityCapacity];
    if (!VHttpFormatAuthority(authority, sizeof(authority), request.host, request.port,
                              form == kVHttpFormTls ? 443 : 80))
        return false;
    FormatHeadStart(client, form, request, authority, out);
    int32_t max = form == kVHttpFormPlain ? kVHttpPlainHeadMax : kVHttpTlsHeadMax;
    if (out->IsEmpty() || out->GetLength() > max)
        return false;
    bool fits = AppendCookieAndExtras(client, form, request, max, out);
    bool hasBody = (request.body && request.length > 0) || request.source;
    if (fits && form != kVHttpFormProxy && client->expectContinue && hasBody &&
        !VHttpHeaderListHas(client->extraHeaders.CStr(), "expect:")) {
        fits = out->GetLength() + 24 <= max;
        if (fits) {
            *out += "Expect: 100-continue\r\n";
            *expectLine = true;
        }
    }
    if (!fits || out->GetLength() + 2 > max) {
        out->Wipe();
        *expectLine = false;
        return false;
    }
    *out += "\r\n";
    return true;
}

// ConnWrite writes |length| bytes whole to the connection; false on any failure or short write.
static bool ConnWrite(VHttpConnection conn, const uint8_t *bytes, int32_t length) {
    int32_t written = conn.tls ? conn.tls->Write(bytes, length) : conn.tcp->Write(bytes, length);
    return written == length;
}

// SendSource sends a streamed body: a known length in pieces (each throttled), or chunked.
static bool SendSource(VHttpClient *client, VHttpForm form, VHttpConnection conn, const VHttpRequestSpec &request) {
    uint8_t piece[kVHttpWritePiece];
    int64_t bodyStart = Now();
    if (client->uploadLength >= 0) {
        int64_t sent = 0;
        while (sent < client->uploadLength) {
            int64_t rest = client->uploadLength - sent;
            int32_t ask = rest < kVHttpWritePiece ? static_cast<int32_t>(rest) : kVHttpWritePiece;
            int32_t n = request.source(piece, ask, request.sourceUser);
            if (n <= 0)
                return SetFail(client, kVNetReceiveFailed);
            if (n > ask)
                n = ask;
            if (!ConnWrite(conn, piece, n))
                return SetFail(client, kVNetSendFailed);
            sent += n;
            client->bytesSent += n;
            VHttpClientThrottleUpload(client, sent, bodyStart);
        }
        return true;
    }
    // Chunked: the plain form asks for 4096 bytes at a time and counts nothing of the chunk framing.
    int32_t ask = form == kVHttpFormTls ? 8192 : 4096;
    for (;;) {
        int32_t n = request.source(piece, ask, request.sourceUser);
        if (n < 0)
            return SetFail(client, kVNetSendFailed);
        if (n > ask)
            n = ask;
        char line[16];
        int32_t lineLength = n == 0 ? 5 : static_cast<int32_t>(snprintf(line, sizeof(line), "%x\r\n", n));
        const uint8_t *framing = n == 0 ? reinterpret_cast<const uint8_t *>("0\r\n\r\n")
                                        : reinterpret_cast<const uint8_t *>(line);
        if (!ConnWrite(conn, framing, lineLength))
            return SetFail(client, kVNetSendFailed);
        if (n == 0) {
            if (form == kVHttpFormTls)
                client->bytesSent += lineLength;
            return true;
        }
        if (!ConnWrite(conn, piece, n) || !ConnWrite(conn, reinterpret_cast<const uint8_t *>("\r\n"), 2))
            return SetFail(client, kVNetSendFailed);
        if (form == kVHttpFormTls)
            client->bytesSent += lineLength + n + 2;
    }
}

VHttpSendResult VHttpSendRequest(VHttpClient *client, VHttpForm form, VHttpConnection conn,
                                 const VHttpRequestSpec &request, VHttpResponse *response) {
    VStringA head;
    bool expectLine = false;
    if (!VHttpComposeHead(client, form, request, &head, &expectLine)) {
        SetFail(client, kVNetReceiveFailed);
        return kVHttpSendFailed;
    }
    const uint8_t *headBytes = reinterpret_cast<const uint8_t *>(head.CStr());
    if (form != kVHttpFormProxy) {
        response->requestSentMs = static_cast<int32_t>(Now() - request.start);
        if (client->onTrace)
            client->onTrace(1, headBytes, head.GetLength(), client->traceUser);
    }
    bool written = ConnWrite(conn, headBytes, head.GetLength());
    int32_t headLength = head.GetLength();
    head.Wipe(); // it may carry credentials and cookies
    if (!written)
        return kVHttpHeadWriteFailed;
    client->bytesSent += headLength;
    if (expectLine) {
        int32_t interim = VHttpAwaitContinue(client, conn, client->continueWaitMs);
        if (interim < 0) {
            SetFail(client, kVNetReceiveFailed);
            return kVHttpSendFailed;
        }
        if (interim >= 200)
            return kVHttpSentFinalEarly;
    }
    if (request.source) {
        return SendSource(client, form, conn, request) ? kVHttpSent : kVHttpSendFailed;
    }
    if (request.body && request.length > 0) {
        if (client->onTrace && form != kVHttpFormProxy)
            client->onTrace(0, request.body, request.length, client->traceUser);
        if (!VHttpClientWriteBody(client, conn.tls, conn.tcp, request.body, request.length)) {
            SetFail(client, kVNetSendFailed);
            return kVHttpSendFailed;
        }
        client->bytesSent += request.length;
    }
    return kVHttpSent;
}

// ConnRead reads from the connection within |budgetMs| limited by the deadline. Over TLS a fatal alert
// records 56 and a time-out 28 (VHttpClientTlsRead); the plain stream records nothing here.
static int32_t ConnRead(VHttpClient *client, VHttpConnection conn, uint8_t *buffer, int32_t capacity,
                        int32_t budgetMs) {
    uint32_t budget = VHttpClientBudget(client, budgetMs);
    if (conn.tls)
        return VHttpClientTlsRead(client, conn.tls, buffer, capacity, budget);
    return conn.tcp->Read(buffer, capacity, budget);
}

int32_t VHttpAwaitContinue(VHttpClient *client, VHttpConnection conn, int32_t waitMs) {
    client->pendingLength = 0;
    int64_t until = Now() + (waitMs > 0 ? waitMs : 1000);
    for (;;) {
        int64_t left = until - Now();
        if (left <= 0)
            return 0;
        int32_t need = client->pendingLength + kVHttpContinueRead;
        if (client->pending.GetSize() < need && !client->pending.Resize(need * 2))
            return -1;
        uint8_t *at = client->pending.Data() + client->pendingLength;
        uint32_t budget = VHttpClientBudget(client, static_cast<int32_t>(left));
        // The wait reads the TLS connection directly: its time-out is an answer (send the body), not a failure.
        int32_t n = conn.tls ? conn.tls->Read(at, kVHttpContinueRead, budget)
                             : conn.tcp->Read(at, kVHttpContinueRead, budget);
        if (n == -2)
            return VHttpClientDeadlinePassed(client) ? -2 : 0;
        if (n == 0)
            return -1;
        if (n < 0)
            return n;
        client->pendingLength += n;
        client->bytesReceived += n;
        client->bytesSeen = 1;
        const uint8_t *bytes = client->pending.Data();
        if (VHttpFindHeaderEnd(bytes, client->pendingLength) >= 0) {
            const uint8_t *cr = static_cast<const uint8_t *>(memchr(bytes, '\r', client->pendingLength));
            int32_t status = VHttpParseStatusCode(reinterpret_cast<const char *>(bytes),
                                                  static_cast<int32_t>(cr - bytes));
            return status < 0 ? -1 : status;
        }
        if (client->pendingLength > client->headerCap)
            return -1;
    }
}

// Response reader.

namespace {

struct Reader {
    VHttpClient *client;
    VHttpConnection conn;
    VHttpResponse *response;
    int32_t budgetMs;
    int64_t start;
    bool overTls;
    VHttpReadOutcome *outcome;
    VHttpBuf in;        // received bytes; the head, then body bytes not yet consumed
    int32_t pos;        // read position in |in| once the head is parsed
    VHttpBuf body;      // a buffered body (chunked and connection-delimited)
    bool sink;          // the body goes to onBody
    bool chunked;       // framing decided by the head (over TLS by its second reading)
    int64_t received;   // body bytes delivered so far
    int64_t bodyRead;   // body bytes read so far (framing included), for progress and throttling
    int64_t bodyStart;  // monotonic milliseconds when the body began, for throttling
    int64_t cap = 0;    // largest body accepted (0: no limit): maxBodyBytes, or a redirect's bound
    bool capTripped = false; // the body was refused for passing |cap|

    int32_t Read(uint8_t *buffer, int32_t capacity);
    bool ReadHead();
    bool ParseHead(int32_t headEnd);
    void SecondPass(const char *lines, int32_t length);
    bool ReadMore(int32_t ask, int64_t expected);
    bool Deliver(const uint8_t *bytes, int32_t length);
    bool ReadChunked();
    bool ReadTrailer(int32_t at);
    bool ReadSized(int64_t length);
    bool ReadToEnd();
    bool FailRead(int32_t n);
    bool OverCap(int64_t total);
};

// OverCap tells whether a body of |total| bytes passes the cap, and remembers it.
bool Reader::OverCap(int64_t total) {
    if (cap <= 0 || total <= cap)
        return false;
    capTripped = true;
    return true;
}

int32_t Reader::Read(uint8_t *buffer, int32_t capacity) {
    int32_t n = ConnRead(client, conn, buffer, capacity, budgetMs);
    if (n > 0) {
        client->bytesSeen = 1;
        if (overTls) {
            client->bytesReceived += n;
            if (!client->firstByteAt)
                client->firstByteAt = Now();
        }
    }
    return n;
}

// FailRead records why a read of |n| ended the response: 28 on a time-out, 56 otherwise (a code set by the
// TLS reader or the deadline stays).
bool Reader::FailRead(int32_t n) {
    return SetFail(client, n == -2 ? kVNetTimedOut : kVNetReceiveFailed);
}

// DropInterimHeads removes complete 1xx heads (other than 101) from the front of |in|.
static void DropInterimHeads(VHttpBuf *in) {
    for (;;) {
        int32_t end = VHttpFindHeaderEnd(in->data, in->length);
        if (end < 0 || !VHttpIsInterimHead(reinterpret_cast<const char *>(in->data), end))
            return;
        in->Consume(end + 4);
    }
}

bool Reader::ReadHead() {
    if (client->pendingLength > 0) {
        if (!in.Append(client->pending.Data(), client->pendingLength))
            return SetFail(client, kVNetReceiveFailed);
        client->pendingLength = 0;
    }
    for (;;) {
        DropInterimHeads(&in);
        int32_t end = VHttpFindHeaderEnd(in.data, in.length);
        if (end >= 0)
            return ParseHead(end);
        // The plain reader fails once the head is longer than the cap, the TLS reader once it reaches it.
        if (overTls ? in.length >= client->headerCap : in.length > client->headerCap)
            return SetFail(client, kVNetReceiveFailed);
        uint8_t *at = in.Reserve(kVHttpHeadReadChunk);
        if (!at)
            return SetFail(client, kVNetReceiveFailed);
        bool nothingYet = in.length == 0 && !client->bytesSeen;
        int32_t n = Read(at, kVHttpHeadReadChunk);
        if (n <= 0) {
            // A connection that ends before any byte (0, or a TLS end without close_notify) is 52.
            if (nothingYet && (n == 0 || n == -1))
                return SetFail(client, kVNetNothingReceived);
            return FailRead(n);
        }
        if (!overTls && in.length == 0) {
            int64_t now = Now();
            response->firstByteMs = static_cast<int32_t>(now - start);
            response->waitMs = static_cast<int32_t>(now - start - response->requestSentMs);
        }
        in.length += n;
    }
}

bool Reader::ParseHead(int32_t headEnd) {
    const char *text = reinterpret_cast<const char *>(in.data);
    const char *lineEnd = static_cast<const char *>(memchr(text, '\r', static_cast<size_t>(headEnd + 1)));
    int32_t statusLength = static_cast<int32_t>(lineEnd - text);
    response->status = VHttpParseStatusCode(text, statusLength);
    if (response->status < 0)
        return SetFail(client, kVNetReceiveFailed);
    response->SetVersion(text, statusLength);
    const char *lines = text + statusLength + 2;
    int32_t linesLength = headEnd > statusLength ? headEnd - statusLength - 2 : 0;
    response->rawHeaders = VStringA(lines, linesLength);
    bool conflict = false;
    VHttpResponse::ParseHeaders(lines, linesLength, response, &conflict);
    if (conflict) {
        outcome->mustClose = true;
        client->lastResult = kVNetRefused;
        return false;
    }
    chunked = response->chunked != 0;
    if (overTls)
        SecondPass(lines, linesLength);
    pos = headEnd + 4;
    return true;
}

// SecondPass is the TLS reader's second reading of the head: Set-Cookie values of 1 to 511 bytes, Connection
// (a close also means mustClose), the chunked framing, and the loose Strict-Transport-Security reading. A
// Location keeps the whole value of the first reading.
void Reader::SecondPass(const char *lines, int32_t length) {
    const char *p = lines;
    const char *end = lines + length;
    chunked = false;
    while (p < end) {
        const char *lineEnd = static_cast<const char *>(memchr(p, '\r', static_cast<size_t>(end - p)));
        if (!lineEnd)
            lineEnd = end;
        int32_t lineLength = static_cast<int32_t>(lineEnd - p);
        auto value = [&](int32_t nameLength, int32_t *valueLength) {
            const char *v = p + nameLength;
            while (v < lineEnd && (*v == ' ' || *v == '\t'))
                ++v;
            *valueLength = static_cast<int32_t>(lineEnd - v);
            return v;
        };
        int32_t n = 0;
        if (VHttpHeaderNameIs(p, lineLength, "Set-Cookie:")) {
            const char *v = value(11, &n);
            if (n >= 1 && n <= 511)
                response->setCookie = VStringA(v, n);
        } else if (VHttpHeaderNameIs(p, lineLength, "Connection:")) {
            const char *v = value(11, &n);
            if (VAsciiStartsWithNoCase(v, static_cast<size_t>(n), "close")) {
                outcome->mustClose = true;
                response->connectionClose = 1;
            } else if (VHttpHasToken(v, n, "keep-alive")) {
                response->connectionKeepAlive = 1;
            }
        } else if (VHttpHeaderNameIs(p, lineLength, "Transfer-Encoding:")) {
            const char *v = value(18, &n);
            for (int32_t i = 0; i + 7 <= n && !chunked; ++i)
                chunked = VAsciiEqualNoCase(v + i, "chunked", 7);
        } else if (VHttpHeaderNameIs(p, lineLength, "Strict-Transport-Security:")) {
            const char *v = value(26, &n);
            bool include = false;
            response->hstsMaxAge = VHttpParseStsLoose(v, n, &include);
            response->hstsIncludeSubDomains = include ? 1 : 0;
        }
        p = lineEnd + 2;
    }
}

// ReadMore reads up to |ask| more bytes into |in|, counting them for progress (|expected|: the total when
// known, else -1) and throttling. False when the read gave nothing.
bool Reader::ReadMore(int32_t ask, int64_t expected) {
    uint8_t *at = in.Reserve(ask);
    if (!at)
        return SetFail(client, kVNetReceiveFailed);
    int32_t n = Read(at, ask);
    if (n <= 0)
        return FailRead(n);
    in.length += n;
    bodyRead += n;
    VHttpClientReportProgress(client, bodyRead, expected);
    VHttpClientThrottleDownload(client, bodyRead, bodyStart);
    return true;
}

// Deliver passes body bytes to onBody (false from it stops the transfer: Deliver answers false with stopped
// set and no failure code) or appends them to the buffered body within maxBodyBytes.
bool Reader::Deliver(const uint8_t *bytes, int32_t length) {
    received += length;
    if (sink) {
        if (length > 0 && !client->onBody(bytes, length, client->callbackUser)) {
            outcome->stopped = true;
            outcome->mustClose = true;
            return false;
        }
        return true;
    }
    if (OverCap(body.length + static_cast<int64_t>(length)))
        return SetFail(client, kVNetReceiveFailed);
    if (!body.Append(bytes, length))
        return SetFail(client, kVNetReceiveFailed);
    return true;
}

// FindLineEnd returns the offset of the CRLF in the first |length| bytes (looking no further than a chunk-size
// line may run), or -1.
static int32_t FindLineEnd(const uint8_t *bytes, int32_t length) {
    int32_t limit = length < kVHttpChunkLineMax + 2 ? length : kVHttpChunkLineMax + 2;
    for (int32_t i = 0; i + 1 < limit; ++i)
        if (bytes[i] == '\r' && bytes[i + 1] == '\n')
            return i;
    return -1;
}

bool Reader::ReadChunked() {
    for (;;) {
        int32_t waiting = in.length - pos;
        int32_t lineLength = FindLineEnd(in.data + pos, waiting);
        if (lineLength < 0) {
            if (waiting > kVHttpChunkLineMax)
                return SetFail(client, kVNetReceiveFailed);
            if (!ReadMore(kVHttpBodyReadChunk, -1))
                return false;
            continue;
        }
        int64_t size = 0;
        if (lineLength > kVHttpChunkLineMax ||
            !VHttpParseChunkSize(reinterpret_cast<const char *>(in.data + pos), lineLength, &size))
            return SetFail(client, kVNetReceiveFailed);
        int32_t at = pos + lineLength + 2;
        if (size == 0)
            return ReadTrailer(at);
        if (OverCap(received + size))
            return SetFail(client, kVNetReceiveFailed);
        // The chunk's data is delivered as it arrives, so a large chunk never sits whole in |in|.
        for (int64_t left = size; left > 0;) {
            int32_t available = in.length - at;
            if (available <= 0) {
                in.length = at = 0;
                if (!ReadMore(left + 2 < kVHttpBodyReadChunk ? static_cast<int32_t>(left + 2) : kVHttpBodyReadChunk,
                              -1))
                    return false;
                continue;
            }
            int32_t take = available < left ? available : static_cast<int32_t>(left);
            if (!Deliver(in.data + at, take))
                return outcome->stopped;
            at += take;
            left -= take;
        }
        while (in.length - at < 2)
            if (!ReadMore(2 - (in.length - at), -1))
                return false;
        if (in.data[at] != '\r' || in.data[at + 1] != '\n')
            return SetFail(client, kVNetReceiveFailed);
        pos = at + 2;
        if (pos > kVHttpCompactAt) {
            in.Consume(pos);
            pos = 0;
        }
    }
}

// ReadTrailer waits for the end of the trailer that starts at |at|: an empty line, or a blank line after
// trailer fields, within the head cap.
bool Reader::ReadTrailer(int32_t at) {
    for (;;) {
        int32_t rest = in.length - at;
        const uint8_t *t = in.data + at;
        if ((rest >= 2 && t[0] == '\r' && t[1] == '\n') || VHttpFindHeaderEnd(t, rest) >= 0)
            return true;
        if (rest > client->headerCap)
            return SetFail(client, kVNetReceiveFailed);
        if (!ReadMore(overTls ? kVHttpHeadReadChunk : kVHttpBodyReadChunk, -1))
            return false;
    }
}

// ReadSized reads a body of |length| bytes. A read that ends early sets truncated: the plain reader keeps what
// arrived (unless the read timed out or was cancelled) and answers true; the TLS reader fails at once.
bool Reader::ReadSized(int64_t length) {
    if (OverCap(length))
        return SetFail(client, kVNetReceiveFailed);
    int64_t have = in.length - pos;
    if (have > length)
        have = length;
    VBuffer whole;
    if (!sink) {
        // A buffered body is allocated once at its final size.
        if (length > INT32_MAX)
            return SetFail(client, kVNetReceiveFailed);
        whole = VBuffer(static_cast<int>(length), false);
        if (whole.GetSize() != length && length > 0)
            return SetFail(client, kVNetReceiveFailed);
        if (have > 0)
            memcpy(whole.Data(), in.data + pos, static_cast<size_t>(have));
        received = have;
    } else {
        if (have > 0 && !Deliver(in.data + pos, static_cast<int32_t>(have)))
            return true;
        in.length = pos = 0; // sink reads reuse the buffer from its start
    }
    while (received < length) {
        int64_t rest = length - received;
        int32_t ask = rest < kVHttpBodyReadChunk ? static_cast<int32_t>(rest) : kVHttpBodyReadChunk;
        uint8_t *at = sink ? in.Reserve(ask) : whole.Data() + received;
        if (!at)
            return SetFail(client, kVNetReceiveFailed);
        int32_t n = Read(at, ask);
        if (n <= 0) {
            response->truncated = 1;
            if (n == -2)
                return FailRead(n);
            if (overTls)
                return SetFail(client, kVNetBodyShort);
            if (n == -3 || VHttpClientDeadlinePassed(client))
                return SetFail(client, kVNetReceiveFailed);
            if (!sink)
                response->body = whole.Slice(0, static_cast<int>(received));
            return true;
        }
        if (sink && !Deliver(at, n))
            return true;
        if (!sink)
            received += n;
        VHttpClientReportProgress(client, received, length);
        VHttpClientThrottleDownload(client, received, bodyStart);
    }
    if (!sink)
        response->body = static_cast<VBuffer &&>(whole);
    return true;
}

// ReadToEnd reads a body delimited by the end of the connection. Only a clean end completes it.
bool Reader::ReadToEnd() {
    outcome->closeDelimited = true;
    int32_t have = in.length - pos;
    if (have > 0 && !Deliver(in.data + pos, have))
        return outcome->stopped;
    in.length = pos = 0;
    for (;;) {
        uint8_t *at = in.Reserve(kVHttpBodyReadChunk);
        if (!at)
            return SetFail(client, kVNetReceiveFailed);
        int32_t n = Read(at, kVHttpBodyReadChunk);
        if (n == 0)
            return true;
        if (n < 0) {
            response->truncated = 1;
            return FailRead(n);
        }
        // Over TLS the body limit also holds for bytes handed to onBody.
        if (sink && overTls && OverCap(received + n))
            return SetFail(client, kVNetReceiveFailed);
        if (!Deliver(at, n))
            return outcome->stopped;
        VHttpClientReportProgress(client, received, -1);
        VHttpClientThrottleDownload(client, received, bodyStart);
    }
}

// HasNoBody tells whether the response carries no body whatever its head says.
static bool HasNoBody(const char *method, int32_t status) {
    return strcmp(method, "HEAD") == 0 || status == 204 || status == 304 || (status >= 100 && status < 200);
}

} // namespace

bool VHttpReadResponse(VHttpClient *client, VHttpConnection conn, VHttpResponse *response, int32_t budgetMs,
                       const char *method, int64_t start, VHttpReadOutcome *outcome) {
    *outcome = VHttpReadOutcome{false, false, false};
    Reader r{client, conn, response, budgetMs, start, conn.tls != nullptr, outcome, {}, 0, {}, false, false, 0, 0, 0};
    if (!r.ReadHead())
        return false;
    bool final = !VHttpIsRedirectHead(client, response->status, response->location);
    r.sink = client->onBody && final;
    if (HasNoBody(method, response->status))
        return true;
    int32_t resultBefore = client->lastResult;
    if (r.sink && client->onHeaders && !client->onHeaders(response, client->callbackUser)) {
        outcome->stopped = true;
        outcome->mustClose = true;
        return true;
    }
    // Taken after onHeaders, which may change the limit for the body it accepted.
    r.cap = final ? client->maxBodyBytes : VHttpRedirectBodyCap(client);
    r.bodyStart = Now();
    bool sized = !r.chunked && response->contentLength >= 0;
    bool ok = r.chunked ? r.ReadChunked() : sized ? r.ReadSized(response->contentLength) : r.ReadToEnd();
    if (!ok && !final && r.capTripped) {
        // A redirect's body past its bound is left unread: the head is all the request loop needs, and the
        // connection goes with the rest of the body.
        client->lastResult = resultBefore;
        response->body = VBuffer();
        outcome->mustClose = true;
        return true;
    }
    if (!ok || r.sink)
        return ok;
    if (!sized) {
        // ReadSized filled the record's body itself; the other framings collected into r.body.
        response->body = VBuffer(r.body.data, r.body.length);
        if (r.body.length > 0 && response->body.GetSize() != r.body.length)
            return SetFail(client, kVNetReceiveFailed);
    }
    client->DecodeBody(response);
    return true;
}

int64_t VHttpParseStsLoose(const char *value, int32_t length, bool *includeSubDomains) {
    *includeSubDomains = false;
    for (int32_t i = 0; i + 17 <= length && !*includeSubDomains; ++i)
        *includeSubDomains = VAsciiEqualNoCase(value + i, "includesubdomains", 17);
    for (int32_t i = 0; i + 8 <= length; ++i) {
        if (!VAsciiEqualNoCase(value + i, "max-age=", 8))
            continue;
        int64_t age = 0;
        for (int32_t j = i + 8; j < length && VAsciiIsDigit(static_cast<unsigned char>(value[j])); ++j) {
            int digit = value[j] - '0';
            age = age > (INT64_MAX - digit) / 10 ? INT64_MAX : age * 10 + digit;
        }
        return age;
    }
    return -1;
}
