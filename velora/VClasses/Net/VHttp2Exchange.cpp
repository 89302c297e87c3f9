// HTTP/2 request driving: the request's header list, pumping request bodies within the windows, writing the
// session's output, reading and feeding the session, turning its events into responses, and sharing one
// connection between coroutines of the client's loop. Any coroutine that reads completes whichever requests
// its events concern; the others wait in their completion until their requests are done or the reading role
// is handed to them.
#include "velora/VClasses/Net/VHttp2Request.h"

#include "velora/VClasses/Async/VAwaiter.h"
#include "velora/VClasses/Async/VEventLoop.h"
#include "velora/VClasses/Base/VAscii.h"
#include "velora/VClasses/Base/VTime.h"
#include "velora/VClasses/Net/VAltSvcCache.h"
#include "velora/VClasses/Net/VHttp2Session.h"
#include "velora/VClasses/Net/VHttpUrl.h"
#include "velora/VClasses/Net/VTcpStream.h"
#include "velora/VClasses/Tls/VTlsClient.h"

#include <new>
#include <string.h>

namespace {

constexpr int32_t kReadChunk = 16384;
constexpr int32_t kMaxRequestFields = 24;
constexpr int32_t kMaxExtraFields = 16;
constexpr int32_t kMaxExtraNameLength = 63;

int64_t Now() {
    return static_cast<int64_t>(VTimeNowMonotonicMs());
}

// WaitTimeout turns a budget in milliseconds (0: none) into a wait's time-out (negative: none).
int32_t WaitTimeout(uint32_t budget) {
    return budget == 0 ? -1 : static_cast<int32_t>(budget);
}

void Wake(VAwaiter *awaiter) {
    if (awaiter)
        VAwaiter::Wake(awaiter);
}

} // namespace

VHttp2Request::~VHttp2Request() {
    extraHeaders.Wipe();
    cookie.Wipe();
}

void VHttp2ConnGate::WakeAll(VHttp2ConnGate *gate) {
    if (!gate)
        return;
    gate->connecting = 0;
    VHttp2GateWaiter *w = gate->waiters;
    gate->waiters = nullptr;
    while (w) {
        VHttp2GateWaiter *next = w->next;
        Wake(w->awaiter);
        w = next;
    }
}

VHttp2ConnGate *VHttpClientHttp2Gate(VHttpClient *client) {
    if (!client->state->http2Gate)
        client->state->http2Gate = new (std::nothrow) VHttp2ConnGate();
    return client->state->http2Gate;
}

// Header list.

namespace {

// FieldList is a request's header list under construction.
struct FieldList {
    VHpackField fields[kMaxRequestFields];
    int32_t count = 0;

    void Add(const char *name, const VStringA &value, bool neverIndexed = false) {
        if (count >= kMaxRequestFields)
            return;
        fields[count].name = name;
        fields[count].value = value;
        fields[count].neverIndexed = neverIndexed ? 1 : 0;
        ++count;
    }
    ~FieldList() {
        for (VHpackField &f : fields)
            f.value.Wipe();
    }
};

bool IsHopByHop(const VStringA &name) {
    static const char *const kSkipped[] = {"connection", "host", "keep-alive", "transfer-encoding", "upgrade",
                                           "proxy-connection"};
    for (const char *skipped : kSkipped) {
        if (strcmp(name.CStr(), skipped) == 0)
            return true;
    }
    return false;
}

// AddExtraHeaders adds the first 16 usable lines of |lines| (name lowered, hop-by-hop names skipped).
void AddExtraHeaders(FieldList *list, const VStringA &lines) {
    const char *p = lines.CStr();
    const char *end = p + lines.GetLength();
    int32_t accepted = 0;
    while (p < end && accepted < kMaxExtraFields) {
        const char *newline = static_cast<const char *>(memchr(p, '\n', static_cast<size_t>(end - p)));
        const char *lineEnd = newline ? newline : end;
        const char *colon = static_cast<const char *>(memchr(p, ':', static_cast<size_t>(lineEnd - p)));
        int nameLength = colon ? static_cast<int>(colon - p) : 0;
        if (colon && nameLength >= 1 && nameLength <= kMaxExtraNameLength) {
            VStringA name(p, nameLength);
            name.MakeLower();
            const char *value = colon + 1;
            while (value < lineEnd && (*value == ' ' || *value == '\t'))
                ++value;
            const char *valueEnd = lineEnd;
            while (valueEnd > value && valueEnd[-1] == '\r')
                --valueEnd;
            if (!IsHopByHop(name)) {
                ++accepted;
                bool secret = strcmp(name.CStr(), "authorization") == 0 ||
                              strcmp(name.CStr(), "proxy-authorization") == 0 || strcmp(name.CStr(), "cookie") == 0;
                if (list->count < kMaxRequestFields) {
                    list->fields[list->count].name = name;
                    list->fields[list->count].value = VStringA(value, static_cast<int>(valueEnd - value));
                    list->fields[list->count].neverIndexed = secret ? 1 : 0;
                    ++list->count;
                }
            }
        }
        p = lineEnd + 1;
    }
}

} // namespace

uint32_t VHttpClientSubmitHttp2Request(VHttp2Session *session, VHttp2Request *request) {
    FieldList list;
    list.Add(":method", request->method.IsEmpty() ? VStringA("GET") : request->method);
    list.Add(":scheme", "https");
    char authority[kVHttpAuthorityCapacity];
    if (!VHttpFormatAuthority(authority, sizeof authority, request->host.CStr(), request->port, 443))
        return 0;
    list.Add(":authority", authority);
    list.Add(":path", request->path.IsEmpty() ? VStringA("/") : request->path);
    list.Add("user-agent", request->userAgent);
    if (!VHttpHeaderListHas(request->extraHeaders.CStr(), "accept:"))
        list.Add("accept", "*/*");
    bool hasBody = request->body && request->bodyLength > 0;
    if (hasBody) {
        list.Add("content-type", request->contentType.IsEmpty() ? VStringA("application/octet-stream")
                                                                 : request->contentType);
        list.Add("content-length", VStringA::FromUInt(static_cast<uint32_t>(request->bodyLength)));
    }
    if (!request->cookie.IsEmpty())
        list.Add("cookie", request->cookie, true);
    AddExtraHeaders(&list, request->extraHeaders);
    return session->SubmitRequest(list.fields, list.count, !hasBody);
}

// Pumping and output.

void VHttpClientPumpHttp2Requests(VHttpClient *client, VHttp2Session *session, VHttp2ConnGate *gate) {
    for (VHttp2Request *r = gate->head; r;) {
        VHttp2Request *next = r->next;
        if (r->streamId == 0) {
            if (session->finished) {
                // No new stream on a connection going away: failing now is safe to retry.
                VHttpClientCompleteHttp2Request(client, gate, r, false, kVNetReceiveFailed);
                r = next;
                continue;
            }
            uint32_t limit = 1;
            if (session->peerSettingsSeen)
                limit = session->peerMaxStreams < kVHttp2MaxStreams ? session->peerMaxStreams : kVHttp2MaxStreams;
            if (session->ActiveStreamCount() >= limit ||
                (r->streamId = VHttpClientSubmitHttp2Request(session, r)) == 0) {
                r = next;
                continue;
            }
            if (!r->body || r->bodyLength <= 0) {
                r->sent = 1;
                r->sentAt = Now();
            }
        }
        if (!r->sent) {
            uint32_t rest = static_cast<uint32_t>(r->bodyLength - r->bodySent);
            uint32_t taken = session->SendData(r->streamId, r->body + r->bodySent, rest, true);
            r->bodySent += static_cast<int32_t>(taken);
            client->bytesSent += taken;
            if (rest == 0 || r->bodySent == r->bodyLength) {
                r->sent = 1;
                r->sentAt = Now();
            }
        }
        r = next;
    }
}

namespace {

// WriteStall is the timer of one bounded write. When it fires, the connection's stream is closed, which ends
// the write at once; the gate learns first that the failures to come are a time-out.
struct WriteStall {
    VTcpStream *stream;
    VHttp2ConnGate *gate;
    uint8_t fired;
};

// OnWriteStall closes the stalled stream. Closing resumes the writing coroutine inside this call, and that
// may leave the frame that holds |user|: nothing is touched after the Close.
void OnWriteStall(void *user) {
    WriteStall *stall = static_cast<WriteStall *>(user);
    stall->fired = 1;
    stall->gate->stalled = 1;
    VTcpStream *stream = stall->stream;
    stream->Close();
}

// WriteWithin writes |length| bytes to |tls| within |budgetMs| (0: no limit) and the request's deadline;
// 0 when all went out, 28 when the time ran out (the connection is closed), 55 when the write failed.
int32_t WriteWithin(VHttpClient *client, VTlsClient *tls, VHttp2ConnGate *gate, const uint8_t *bytes,
                    int32_t length, int32_t budgetMs) {
    uint32_t budget = VHttpClientBudget(client, budgetMs);
    WriteStall stall = {tls->stream, gate, 0};
    uint64_t timer = budget && tls->stream ? client->loop->AddTimer(budget, OnWriteStall, &stall) : 0;
    int32_t written = tls->Write(bytes, length);
    if (stall.fired)
        return kVNetTimedOut;
    if (timer)
        client->loop->CancelTimer(timer);
    return written > 0 ? kVNetOk : kVNetSendFailed;
}

} // namespace

int32_t VHttpClientFlushHttp2Output(VHttpClient *client, VTlsClient *tls, VHttp2Session *session,
                                    VHttp2ConnGate *gate, int32_t budgetMs) {
    if (gate->writing)
        return kVNetOk;
    gate->writing = 1;
    for (;;) {
        VHttpClientPumpHttp2Requests(client, session, gate);
        if (!session->HasOutput())
            break;
        VBuffer chunk = session->PopOutput();
        for (int32_t at = 0; at < chunk.GetSize();) {
            int32_t piece = chunk.GetSize() - at < kVHttpWritePiece ? chunk.GetSize() - at : kVHttpWritePiece;
            int32_t code = WriteWithin(client, tls, gate, chunk.Data() + at, piece, budgetMs);
            if (code != kVNetOk) {
                chunk.SecureRelease();
                gate->writing = 0;
                return code;
            }
            at += piece;
        }
        // Chunks may carry credentials (header blocks).
        chunk.SecureRelease();
    }
    gate->writing = 0;
    return kVNetOk;
}

// Completion.

void VHttpClientCompleteHttp2Request(VHttpClient *client, VHttp2ConnGate *gate, VHttp2Request *request,
                                     bool ok, int32_t code) {
    if (request->done)
        return;
    VHttp2Request **link = &gate->head;
    VHttp2Request *previous = nullptr;
    while (*link && *link != request) {
        previous = *link;
        link = &(*link)->next;
    }
    if (*link) {
        *link = request->next;
        if (gate->tail == request)
            gate->tail = previous;
    }
    request->next = nullptr;
    request->done = 1;
    VHttpResponse *response = request->response;
    if (response) {
        response->version = "2";
        if (ok) {
            if (request->headText.length > 0)
                response->rawHeaders.SetString(reinterpret_cast<const char *>(request->headText.data),
                                               request->headText.length);
            if (!request->streamed && request->bodyBuf.length > 0) {
                response->body = VBuffer(request->bodyBuf.data, request->bodyBuf.length);
                if (response->body.GetSize() != request->bodyBuf.length) {
                    ok = false;
                    code = kVNetOutOfMemory;
                }
            }
            bool bodyless = strcmp(request->method.CStr(), "HEAD") == 0 || request->status / 100 == 1 ||
                            request->status == 204 || request->status == 304 || request->stopped;
            if (!bodyless && response->contentLength >= 0 && response->contentLength != request->bodyReceived) {
                response->truncated = 1;
                ok = false;
                code = kVNetBodyShort;
            }
            client->bytesReceived += request->bodyReceived;
            if (response->hstsMaxAge > 0)
                client->RecordHsts(request->host.CStr(), response->hstsMaxAge,
                                   response->hstsIncludeSubDomains != 0);
            if (client->altSvcEnabled) {
                VStringA alt = response->GetHeader("Alt-Svc");
                VAltSvcCache *cache = alt.IsEmpty() ? nullptr : client->AltSvcCache();
                if (cache)
                    cache->StoreHeader(request->host.CStr(), request->port, alt.CStr(),
                                       static_cast<uint64_t>(VTimeNowUnix()));
            }
            int q = request->path.Find("?");
            VStringA cookiePath = q < 0 ? request->path : request->path.Left(q);
            client->StoreCookies(response, request->host.CStr(), cookiePath.CStr(), true);
            if (!request->streamed)
                client->DecodeBody(response);
            if (request->sentAt && request->startedAt)
                response->requestSentMs = static_cast<int32_t>(request->sentAt - request->startedAt);
        }
        response->totalMs = static_cast<int32_t>(Now() - request->startedAt);
    }
    request->ok = ok ? 1 : 0;
    request->code = code;
    VHttp2Completion *completion = request->completion;
    if (completion && --completion->remaining == 0)
        Wake(completion->waiter);
}

void VHttpClientFailHttp2Requests(VHttpClient *client, VHttp2ConnGate *gate, int32_t code, bool anyByte) {
    // After a write ran out of time every failure on the connection is that time-out, whichever coroutine
    // notices the closed connection first.
    if (gate->stalled)
        code = kVNetTimedOut;
    while (VHttp2Request *r = gate->head) {
        int32_t c = code;
        if (c == 0)
            c = !anyByte && !r->headSeen ? kVNetNothingReceived : kVNetReceiveFailed;
        VHttpClientCompleteHttp2Request(client, gate, r, false, c);
    }
    gate->stalled = 0;
}

// Events.

namespace {

VHttp2Request *FindRequest(VHttp2ConnGate *gate, uint32_t streamId) {
    for (VHttp2Request *r = gate->head; r; r = r->next) {
        if (r->streamId == streamId)
            return r;
    }
    return nullptr;
}

} // namespace

// HandleHeaders takes a head; false when the request was failed.
static bool HandleHeaders(VHttpClient *client, VHttp2Session *session, VHttp2ConnGate *gate, VHttp2Request *r,
                          const VHttp2Event &event) {
    for (uint32_t i = 0; i < event.fieldCount; ++i) {
        const VHpackField &f = event.fields[i];
        if (strcmp(f.name.CStr(), ":status") == 0) {
            int32_t status = 0;
            for (const char *p = f.value.CStr(); VAsciiIsDigit(static_cast<unsigned char>(*p)) && status < 100000; ++p)
                status = status * 10 + (*p - '0');
            r->status = status;
            continue;
        }
        if (f.name[0] == ':')
            continue;
        bool stored = r->headText.Append(reinterpret_cast<const uint8_t *>(f.name.CStr()), f.name.GetLength()) &&
                      r->headText.Append(reinterpret_cast<const uint8_t *>(": "), 2) &&
                      r->headText.Append(reinterpret_cast<const uint8_t *>(f.value.CStr()), f.value.GetLength()) &&
                      r->headText.Append(reinterpret_cast<const uint8_t *>("\r\n"), 2);
        if (!stored) {
            session->ResetStream(r->streamId, kH2Cancel);
            VHttpClientCompleteHttp2Request(client, gate, r, false, kVNetOutOfMemory);
            return false;
        }
    }
    if (r->status >= 100 && r->status < 200 && !event.endStream) {
        r->headText.length = 0; // an interim head
        return true;
    }
    if (r->headSeen)
        return true; // trailers
    VHttpResponse *response = r->response;
    response->status = r->status;
    if (r->headText.length > 0)
        VHttpResponse::ParseHeaders(reinterpret_cast<const char *>(r->headText.data), r->headText.length, response,
                                    nullptr);
    response->firstByteMs = static_cast<int32_t>(Now() - r->startedAt);
    r->headSeen = 1;
    // Only a final answer's body goes to onBody: a redirect that the request loop follows keeps its (bounded)
    // body in the record, as over HTTP/1.1.
    bool final = !VHttpIsRedirectHead(client, r->status, response->location);
    r->streamed = client->onBody && r->status >= 200 && final && r->completion && r->completion->total == 1;
    if (r->streamed && client->onHeaders && !client->onHeaders(response, client->callbackUser)) {
        r->stopped = 1;
        if (!event.endStream)
            session->ResetStream(r->streamId, kH2Cancel);
    }
    return true;
}

// HandleData takes a piece of the body; false when the request was failed.
static bool HandleData(VHttpClient *client, VHttp2Session *session, VHttp2ConnGate *gate, VHttp2Request *r,
                       const VHttp2Event &event) {
    int32_t n = event.data.GetSize();
    if (n == 0 || r->stopped)
        return true;
    if (!r->streamed && VHttpIsRedirectHead(client, r->status, r->response->location) &&
        r->bodyReceived + n > VHttpRedirectBodyCap(client)) {
        // A redirect's body past its bound is not read: the head is all the request loop needs.
        session->ResetStream(r->streamId, kH2Cancel);
        r->stopped = 1;
        r->bodyBuf.length = 0;
        return true;
    }
    bool overCap = client->maxBodyBytes > 0 && r->bodyReceived + n > client->maxBodyBytes;
    if (!r->streamed) {
        if (overCap || !r->bodyBuf.Append(event.data.Data(), n)) {
            session->ResetStream(r->streamId, kH2Cancel);
            VHttpClientCompleteHttp2Request(client, gate, r, false, kVNetReceiveFailed);
            return false;
        }
        r->bodyReceived += n;
        return true;
    }
    if (overCap) {
        session->ResetStream(r->streamId, kH2Cancel);
        VHttpClientCompleteHttp2Request(client, gate, r, false, kVNetReceiveFailed);
        return false;
    }
    r->bodyReceived += n;
    if (!client->onBody(event.data.Data(), n, client->callbackUser)) {
        r->stopped = 1;
        if (!event.endStream)
            session->ResetStream(r->streamId, kH2Cancel);
    }
    return true;
}

// HandleGoAway fails the requests the GOAWAY concerns: without an error only those the peer will not finish
// (no stream yet, or a stream above its last-stream-id); with one, all.
static void HandleGoAway(VHttpClient *client, VHttp2ConnGate *gate, const VHttp2Event &event) {
    if (event.code != kH2NoError) {
        VHttpClientFailHttp2Requests(client, gate, kVNetReceiveFailed, true);
        return;
    }
    for (VHttp2Request *r = gate->head; r;) {
        VHttp2Request *next = r->next;
        if (r->streamId == 0 || r->streamId > event.streamId)
            VHttpClientCompleteHttp2Request(client, gate, r, false, kVNetReceiveFailed);
        r = next;
    }
}

static void HandleEvent(VHttpClient *client, VHttp2Session *session, VHttp2ConnGate *gate, const VHttp2Event &event) {
    if (event.kind == kH2EventGoAway) {
        HandleGoAway(client, gate, event);
        return;
    }
    VHttp2Request *r = FindRequest(gate, event.streamId);
    if (!r)
        return;
    if (event.kind == kH2EventClosed) {
        if (event.code == kH2NoError && r->headSeen && r->status >= 0) {
            r->ended = 1;
            VHttpClientCompleteHttp2Request(client, gate, r, true, 0);
        } else {
            VHttpClientCompleteHttp2Request(client, gate, r, false, kVNetReceiveFailed);
        }
        return;
    }
    if (event.kind != kH2EventHeaders && event.kind != kH2EventData)
        return;
    bool alive = event.kind == kH2EventHeaders ? HandleHeaders(client, session, gate, r, event)
                                               : HandleData(client, session, gate, r, event);
    if (!alive)
        return;
    if (event.endStream)
        r->ended = 1;
    if (r->headSeen && r->status >= 0 && (r->ended || r->stopped))
        VHttpClientCompleteHttp2Request(client, gate, r, true, 0);
}

// Driving.

namespace {

// WaitInCompletion suspends the caller until its requests are done or it is handed the reading role; false
// when its time ran out first.
bool WaitInCompletion(VHttpClient *client, VHttp2Completion *completion, int32_t timeoutMs) {
    VAwaiter awaiter;
    if (!VAwaiter::Init(&awaiter, client->loop))
        return false;
    completion->waiter = &awaiter;
    int32_t result = VAwaiter::Wait(&awaiter, WaitTimeout(VHttpClientBudget(client, timeoutMs)));
    completion->waiter = nullptr;
    return result == kVAwaitWoken;
}

// HandOverReading wakes the first coroutine that waits for a request on the gate, to read for everyone.
void HandOverReading(VHttp2ConnGate *gate) {
    for (VHttp2Request *r = gate->head; r; r = r->next) {
        if (r->completion && r->completion->waiter) {
            Wake(r->completion->waiter);
            return;
        }
    }
}

// AnyUnsent tells whether a request on the gate still has something to hand over.
bool AnyUnsent(const VHttp2ConnGate *gate) {
    for (const VHttp2Request *r = gate->head; r; r = r->next) {
        if (!r->sent)
            return true;
    }
    return false;
}

} // namespace

// ReadForAll reads from the connection and dispatches events until this call's requests are done or the
// connection fails.
static void ReadForAll(VHttpClient *client, VTlsClient *tls, VHttp2Session *session, VHttp2ConnGate *gate,
                       VHttp2Completion *completion, int32_t timeoutMs) {
    uint8_t *buffer = new (std::nothrow) uint8_t[kReadChunk];
    if (!buffer) {
        VHttpClientFailHttp2Requests(client, gate, kVNetOutOfMemory, true);
        return;
    }
    VHttp2Event *event = new (std::nothrow) VHttp2Event();
    while (event && completion->remaining > 0 && gate->head) {
        // Output first: what another coroutine queued while this one took over may not be written yet. The
        // session's answers (window updates, SETTINGS and PING acknowledgements) go out in any case; a failed
        // write matters only while a request still has something to send.
        int32_t written = VHttpClientFlushHttp2Output(client, tls, session, gate, timeoutMs);
        if (written == kVNetTimedOut || (written != kVNetOk && AnyUnsent(gate))) {
            session->GoAway(kH2InternalError, nullptr);
            VHttpClientFailHttp2Requests(client, gate, written, true);
            break;
        }
        if (completion->remaining == 0 || !gate->head)
            break;
        int32_t n = VHttpClientTlsRead(client, tls, buffer, kReadChunk, VHttpClientBudget(client, timeoutMs));
        if (n <= 0) {
            session->GoAway(kH2InternalError, nullptr);
            VHttpClientFailHttp2Requests(client, gate,
                                         n == -2  ? kVNetTimedOut
                                         : n == 0 ? 0
                                                  : kVNetReceiveFailed,
                                         client->bytesSeen != 0);
            break;
        }
        client->bytesSeen = 1;
        if (!client->firstByteAt)
            client->firstByteAt = Now();
        if (!session->Feed(buffer, static_cast<uint32_t>(n))) {
            session->GoAway(kH2ProtocolError, nullptr);
            VHttpClientFailHttp2Requests(client, gate, kVNetReceiveFailed, true);
            break;
        }
        while (session->PopEvent(event))
            HandleEvent(client, session, gate, *event);
    }
    if (event)
        VHttpClientFlushHttp2Output(client, tls, session, gate, timeoutMs);
    if (!event)
        VHttpClientFailHttp2Requests(client, gate, kVNetOutOfMemory, true);
    delete event;
    delete[] buffer;
}

bool VHttpClientRunHttp2Requests(VHttpClient *client, VTlsClient *tls, VHttp2Session *session,
                                 VHttp2Request **requests, int32_t count, int32_t timeoutMs) {
    if (!tls || !session || !requests || count < 1)
        return false;
    VHttp2ConnGate own;
    VHttp2ConnGate *gate =
        tls == client->tlsConn && client->state->http2Gate ? client->state->http2Gate : &own;
    VHttp2Completion completion = {nullptr, count, count};
    if (!gate->head)
        gate->stalled = 0; // nothing runs on the connection: an old stall no longer speaks for it
    for (int32_t i = 0; i < count; ++i) {
        VHttp2Request *r = requests[i];
        r->completion = &completion;
        r->next = nullptr;
        if (gate->tail)
            gate->tail->next = r;
        else
            gate->head = r;
        gate->tail = r;
    }
    int32_t written = VHttpClientFlushHttp2Output(client, tls, session, gate, timeoutMs);
    if (written != kVNetOk) {
        int32_t code = gate->stalled ? kVNetTimedOut : written;
        session->GoAway(kH2InternalError, nullptr);
        VHttpClientFailHttp2Requests(client, gate, code, client->bytesSeen != 0);
        if (client->lastResult == 0)
            client->lastResult = code;
    }
    while (completion.remaining > 0) {
        if (gate->reading) {
            if (WaitInCompletion(client, &completion, timeoutMs))
                continue;
            // Out of time while another coroutine reads: give this call's requests up.
            for (int32_t i = 0; i < count; ++i) {
                if (!requests[i]->done && requests[i]->streamId)
                    session->ResetStream(requests[i]->streamId, kH2Cancel);
                VHttpClientCompleteHttp2Request(client, gate, requests[i], false, kVNetTimedOut);
            }
            break;
        }
        gate->reading = 1;
        ReadForAll(client, tls, session, gate, &completion, timeoutMs);
        gate->reading = 0;
        HandOverReading(gate);
        if (completion.remaining > 0 && !gate->head)
            break; // nothing left to read for: cannot happen unless a request was lost
    }
    bool ok = true;
    for (int32_t i = 0; i < count; ++i) {
        if (requests[i]->ok)
            continue;
        ok = false;
        if (client->lastResult == 0)
            client->lastResult = requests[i]->code;
    }
    if (!ok && client->lastResult == 0)
        client->lastResult = kVNetReceiveFailed;
    return ok;
}

bool VHttpClientExchangeHttp2(VHttpClient *client, VTlsClient *tls, const char *method, const char *host,
                              uint16_t port, const char *path, const uint8_t *body, int32_t length,
                              const char *contentType, VHttpResponse *response, int32_t timeoutMs) {
    // HTTP/2 writes many small control frames (window updates, acknowledgements) that the peer waits for:
    // held back by Nagle's algorithm behind a delayed acknowledgement, each would cost tens of milliseconds.
    if (tls->stream)
        tls->stream->SetNoDelay(true);
    VHttp2Session *session = tls == client->tlsConn ? client->http2 : nullptr;
    VHttp2Session *own = nullptr;
    if (!session) {
        own = session = new (std::nothrow) VHttp2Session();
        if (!session)
            return false;
        session->Start();
    }
    VHttp2Request *request = new (std::nothrow) VHttp2Request();
    if (!request) {
        delete own;
        return false;
    }
    request->method = method && *method ? method : "GET";
    request->host = host;
    request->port = port;
    request->path = path && *path ? path : "/";
    request->body = body;
    request->bodyLength = body ? length : 0;
    request->contentType = contentType ? contentType : "";
    request->userAgent = client->userAgent;
    request->extraHeaders = client->extraHeaders;
    client->CookieHeader(&request->cookie, host, request->path.CStr(), true);
    request->response = response;
    request->startedAt = Now();
    bool ok = VHttpClientRunHttp2Requests(client, tls, session, &request, 1, timeoutMs);
    delete own;
    delete request;
    return ok;
}
