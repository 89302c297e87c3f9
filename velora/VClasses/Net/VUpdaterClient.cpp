// The updater's blocking HTTPS client: each call runs one coroutine on a private loop, with a VHttpClient
// that only speaks https (unless allowInsecure), and turns its outcome into a status and an error text. A
// download goes through a 256 KiB buffer into positional writes, checking the head (status, Content-Range,
// size) before a byte is written.
#include "velora/VClasses/Net/VUpdaterClient.h"

#include "velora/VClasses/Async/VEventLoop.h"
#include "velora/VClasses/Async/VScheduler.h"
#include "velora/VClasses/Base/VAscii.h"
#include "velora/VClasses/Base/VOsLayer.h"
#include "velora/VClasses/Base/VRecursiveMutex.h"
#include "velora/VClasses/Net/VHttpClient.h"
#include "velora/VClasses/Net/VHttpClientInternal.h"

#include <new>
#include <stdlib.h>
#include <string.h>

bool VIsHttpsUrl(const char *url) {
    return url && strlen(url) > 8 && VAsciiEqualNoCase(url, "https://", 8);
}

namespace {

// Request is one call's state, on the calling thread's stack and handed to the coroutine.
struct Request {
    VEventLoop *loop = nullptr;
    VHttpClient *http = nullptr; // the call's client, for the callbacks
    const char *url = nullptr;
    int32_t timeoutMs = 0;
    VStringA userAgent;
    bool insecure = false;
    int32_t status = -1;
    VStringA error;
    // JSON.
    bool isPost = false;
    const VStringA *body = nullptr;
    VStringA *output = nullptr;
    int64_t maxBytes = 0;
    const char *extraHeader = nullptr;
    bool overCap = false; // the answer's body passed maxBytes
    // Download.
    const char *destination = nullptr;
    int64_t resumeOffset = 0;
    VStringA validator;
    VStringA etag;
    int64_t total = -1;
    VUpdaterProgressFn progress = nullptr;
    void *progressUser = nullptr;
    int file = -1;
    int64_t written = 0;
    bool appending = false;
    bool headersSeen = false;
    bool failed = false;
    uint8_t *writeBuffer = nullptr;
    int32_t buffered = 0;
    bool cancelled = false; // VUpdaterCancelRunning ended the request
};

// The requests under way on any thread, so that a shutdown can end them (VUpdaterCancelRunning) rather than
// leave them behind with what they made. An entry lives on its RunCoroutine's stack and is unlinked before
// that call's loop goes away, so a task posted under the lock always finds its loop and its request alive.
struct RunningRequest {
    Request *request;
    VEventLoop *loop;
    RunningRequest *next;
};
RunningRequest *gRunning = nullptr;

VRecursiveMutex &RunningLock() {
    static VRecursiveMutex *lock = new VRecursiveMutex(); // never destroyed: workers may outlive static teardown
    return *lock;
}

void AddRunning(RunningRequest *entry) {
    VMutexLocker hold(&RunningLock());
    entry->next = gRunning;
    gRunning = entry;
}

void RemoveRunning(RunningRequest *entry) {
    VMutexLocker hold(&RunningLock());
    for (RunningRequest **link = &gRunning; *link; link = &(*link)->next) {
        if (*link == entry) {
            *link = entry->next;
            return;
        }
    }
}

// ExpireRequest runs on the request's loop: the exchange under way ends as its deadline would, and one not
// yet begun is not begun.
void ExpireRequest(void *user) {
    Request *request = static_cast<Request *>(user);
    request->cancelled = true;
    if (request->http)
        VHttpClientExpireNow(request->http);
}

// SetUpClient gives |http| the updater's settings: its user agent, certificate checks unless insecure, and
// https only unless insecure.
void SetUpClient(VHttpClient *http, const Request &request) {
    http->SetUserAgent(request.userAgent.IsEmpty() ? kVUpdaterUserAgent : request.userAgent.CStr());
    if (http->skipVerify != (request.insecure ? 1 : 0)) {
        http->skipVerify = request.insecure ? 1 : 0;
        http->CloseConnection();
        http->CloseIdle();
    }
    if (!request.insecure)
        http->httpsOnly = 1;
}

// IsRedirect tells whether |response| is a redirect that the client follows (its body is not the answer).
bool IsRedirect(const VHttpResponse *response) {
    return response->status >= 300 && response->status <= 399 && !response->location.IsEmpty();
}

// OnJsonHeaders starts the answer's body anew; a declared length over the cap ends the transfer at once. From
// here on the body's bound is the sink's, so that passing it is told apart from a broken transfer.
bool OnJsonHeaders(VHttpResponse *response, void *user) {
    Request *request = static_cast<Request *>(user);
    if (IsRedirect(response))
        return false; // the client follows it; its body is not wanted
    request->http->maxBodyBytes = 0;
    request->output->Empty();
    if (request->maxBytes > 0 && response->contentLength > request->maxBytes) {
        request->overCap = true;
        return false;
    }
    return true;
}

// OnJsonBody collects the answer's body within the cap.
bool OnJsonBody(const uint8_t *bytes, int32_t length, void *user) {
    Request *request = static_cast<Request *>(user);
    if (request->maxBytes > 0 &&
        request->output->GetLength() + static_cast<int64_t>(length) > request->maxBytes) {
        request->overCap = true;
        return false;
    }
    if (!request->output->Append(reinterpret_cast<const char *>(bytes), length)) {
        request->failed = true;
        return false;
    }
    return true;
}

void JsonRequestBody(Request *request) {
    request->status = -1;
    VHttpClient http(request->loop);
    request->http = &http;
    SetUpClient(&http, *request);
    // The cap bounds every hop's body (a redirect's too); the answer's own body goes through the sink.
    http.maxBodyBytes = request->maxBytes < 0 ? 0 : request->maxBytes;
    http.onHeaders = OnJsonHeaders;
    http.onBody = OnJsonBody;
    http.callbackUser = request;
    http.AddHeader("Accept: application/json");
    if (request->extraHeader && *request->extraHeader)
        http.AddHeader(request->extraHeader);
    VHttpResponse response;
    bool ok = !request->cancelled && (request->isPost
                  ? http.Post(request->url, reinterpret_cast<const uint8_t *>(request->body->CStr()),
                              request->body->GetLength(), "application/json", &response, request->timeoutMs)
                  : http.Get(request->url, &response, request->timeoutMs));
    request->http = nullptr;
    if (request->overCap || (ok && response.truncated)) {
        request->output->Empty();
        request->error = "truncated response";
        return;
    }
    if (!ok || request->failed) {
        request->output->Empty();
        request->status = response.status > 0 ? response.status : -1;
        request->error = response.truncated ? "truncated response" : "transport failure";
        return;
    }
    request->status = response.status;
}

// RunCoroutine runs |body| on |request| in one coroutine on a private loop until it stops the loop.
bool RunCoroutine(Request *request, void (*body)(Request *)) {
    VEventLoop loop;
    VScheduler scheduler(&loop);
    request->loop = &loop;
    struct Start {
        Request *request;
        void (*body)(Request *);
    } start = {request, body};
    // Listed before it starts, so that a cancel never misses a request that is already running.
    RunningRequest running = {request, &loop, nullptr};
    AddRunning(&running);
    bool spawned = scheduler.Spawn(
        [](void *arg) -> void * {
            Start *s = static_cast<Start *>(arg);
            s->body(s->request);
            s->request->loop->Stop();
            return nullptr;
        },
        &start, kVUpdaterStackSize);
    if (!spawned) {
        RemoveRunning(&running);
        request->error = "spawn failed";
        request->status = -1;
        return false;
    }
    loop.Run();
    RemoveRunning(&running);
    request->loop = nullptr;
    return true;
}

// Downloads.

bool FlushDownload(Request *request) {
    int32_t done = 0;
    while (done < request->buffered) {
        int n = VOsWriteAt(request->file, request->writeBuffer + done, request->buffered - done,
                           request->written + done);
        if (n <= 0) {
            request->failed = true;
            return false;
        }
        done += n;
    }
    request->written += request->buffered;
    request->buffered = 0;
    return true;
}

// Fail marks the download failed with |text| and answers false (the body is abandoned).
bool Fail(Request *request, const char *text) {
    request->failed = true;
    request->error = text;
    return false;
}

// ParseContentRangeTotal checks a 206 answer's Content-Range against the resume offset: "bytes " + offset +
// "-" + a digit, then a last "/" followed by "*" or digits. Writes the total (-1 for "*"); false otherwise.
bool ParseContentRangeTotal(const VStringA &value, int64_t offset, int64_t *total) {
    const char *text = value.CStr();
    int32_t length = value.GetLength();
    while (length > 0 && (*text == ' ' || *text == '\t')) {
        ++text;
        --length;
    }
    while (length > 0 && (text[length - 1] == ' ' || text[length - 1] == '\t'))
        --length;
    VStringA prefix;
    prefix.Format("bytes %lld-", static_cast<long long>(offset));
    int32_t p = prefix.GetLength();
    if (length <= p || !VAsciiEqualNoCase(text, prefix.CStr(), static_cast<size_t>(p)) ||
        !VAsciiIsDigit(static_cast<unsigned char>(text[p])))
        return false;
    int32_t slash = length - 1;
    while (slash >= 0 && text[slash] != '/')
        --slash;
    if (slash < p)
        return false;
    const char *rest = text + slash + 1;
    int32_t restLength = length - slash - 1;
    while (restLength > 0 && (*rest == ' ' || *rest == '\t')) {
        ++rest;
        --restLength;
    }
    if (restLength == 0)
        return false;
    if (restLength == 1 && *rest == '*') {
        *total = -1;
        return true;
    }
    int64_t value64 = 0;
    for (int32_t i = 0; i < restLength; ++i) {
        if (!VAsciiIsDigit(static_cast<unsigned char>(rest[i])) || value64 > (INT64_MAX - 9) / 10)
            return false;
        value64 = value64 * 10 + (rest[i] - '0');
    }
    *total = value64;
    return true;
}

bool OnDownloadHeaders(VHttpResponse *response, void *user) {
    Request *request = static_cast<Request *>(user);
    request->status = response->status;
    request->etag = response->etag;
    request->headersSeen = true;
    int64_t length = response->contentLength;
    if (response->status == 200) {
        if (length >= 0)
            request->total = length;
        if (request->maxBytes > 0 && length > request->maxBytes)
            return Fail(request, "download exceeded max size");
    } else if (response->status == 206) {
        if (request->resumeOffset <= 0)
            return Fail(request, "unexpected 206 response");
        if (!ParseContentRangeTotal(response->contentRange, request->resumeOffset, &request->total))
            return Fail(request, "invalid Content-Range");
        if (request->maxBytes > 0 && (request->total > request->maxBytes ||
                                      (length >= 0 && length > request->maxBytes - request->resumeOffset)))
            return Fail(request, "download exceeded max size");
    } else {
        return false;
    }
    // The hops before this answer were bounded by the client's cap; this body is bounded by the sink, which
    // tells the caller so.
    request->http->maxBodyBytes = 0;
    request->appending = response->status == 206;
    uint32_t flags = kVOsOpenWrite | kVOsOpenCreate;
    if (!request->appending)
        flags |= kVOsOpenTruncate;
    request->file = VOsOpen(request->destination, flags, 0644);
    if (request->file < 0)
        return Fail(request, "cannot open destination");
    request->written = request->appending ? request->resumeOffset : 0;
    return true;
}

bool OnDownloadBody(const uint8_t *bytes, int32_t length, void *user) {
    Request *request = static_cast<Request *>(user);
    if (request->file < 0)
        return false;
    if (length <= 0)
        return true;
    if (request->maxBytes > 0 && request->written + request->buffered + length > request->maxBytes)
        return Fail(request, "download exceeded max size");
    while (length > 0) {
        int32_t room = kVUpdaterWriteBuffer - request->buffered;
        int32_t take = length < room ? length : room;
        memcpy(request->writeBuffer + request->buffered, bytes, static_cast<size_t>(take));
        request->buffered += take;
        bytes += take;
        length -= take;
        if (request->buffered == kVUpdaterWriteBuffer && !FlushDownload(request))
            return false;
    }
    if (request->progress)
        request->progress(request->written + request->buffered, request->total, request->progressUser);
    return true;
}

void DownloadBody(Request *request) {
    VHttpClient http(request->loop);
    request->http = &http;
    SetUpClient(&http, *request);
    // The size limit bounds every hop's body: a redirect's body is never read past it.
    http.maxBodyBytes = request->maxBytes > 0 ? request->maxBytes : 0;
    http.onHeaders = OnDownloadHeaders;
    http.onBody = OnDownloadBody;
    http.callbackUser = request;
    if (request->resumeOffset > 0) {
        VStringA line;
        line.Format("Range: bytes=%lld-", static_cast<long long>(request->resumeOffset));
        http.AddHeader(line.CStr());
        if (!request->validator.IsEmpty())
        {
            VStringA ifRange("If-Range: ");
            ifRange += request->validator;
            http.AddHeader(ifRange.CStr());
        }
    }
    VHttpResponse response;
    bool ok = !request->cancelled && http.Get(request->url, &response, request->timeoutMs);
    request->http = nullptr;
    if (request->file >= 0) {
        FlushDownload(request);
        if (!VOsFlush(request->file))
            request->failed = true;
        VOsClose(request->file);
        request->file = -1;
    }
    bool wanted = request->status == 200 || request->status == 206;
    if (request->failed) {
        request->status = -1;
        if (request->error.IsEmpty())
            request->error = "write failed";
    } else if (!ok && !request->headersSeen) {
        request->status = -1;
        request->error = "transport failure";
    } else if ((!ok || response.truncated) && wanted) {
        request->status = -1;
        request->error = "truncated response";
    }
}

} // namespace

// RunJson performs one JSON request for |client|: the URL checks, then the request on a private loop.
static int32_t RunJson(VUpdaterClient *client, const char *url, const VStringA *body, VStringA *output,
                       const char *extraHeader) {
    VStringA scratch;
    if (!output)
        output = &scratch;
    output->Empty();
    client->lastError.Empty();
    if (!url || !*url)
        return -1;
    if (!client->allowInsecure && !VIsHttpsUrl(url)) {
        client->lastError = "https required";
        return -1;
    }
    Request request;
    request.url = url;
    request.timeoutMs = client->requestTimeoutMs;
    request.userAgent = client->userAgent;
    request.insecure = client->allowInsecure != 0;
    request.isPost = body != nullptr;
    request.body = body;
    request.output = output;
    request.maxBytes = client->maxJsonBytes;
    request.extraHeader = extraHeader;
    RunCoroutine(&request, JsonRequestBody);
    client->lastError = request.error;
    return request.status;
}

int32_t VUpdaterClient::GetJson(const char *url, VStringA *output) {
    return RunJson(this, url, nullptr, output, nullptr);
}

int32_t VUpdaterClient::PostJson(const char *url, const VStringA &body, VStringA *output, const char *extraHeader) {
    return RunJson(this, url, &body, output, extraHeader);
}

int32_t VUpdaterClient::DownloadFile(const char *url, const char *destination, int64_t resumeOffset,
                                     const char *validator, VStringA *etagOut, int64_t *totalOut,
                                     VUpdaterProgressFn progress, void *progressUser) {
    return Download(url, destination, resumeOffset, validator, -1, etagOut, totalOut, progress, progressUser);
}

int32_t VUpdaterClient::Download(const char *url, const char *destination, int64_t resumeOffset,
                                 const char *validator, int64_t maxBytes, VStringA *etagOut, int64_t *totalOut,
                                 VUpdaterProgressFn progress, void *progressUser) {
    // The validator is copied first: a caller may hand the ETag of an earlier call as the validator and the
    // same string for the new one, which is emptied below.
    VStringA validatorCopy(validator ? validator : "");
    if (etagOut)
        etagOut->Empty();
    if (totalOut)
        *totalOut = -1;
    lastError.Empty();
    if (!url || !*url || !destination || !*destination)
        return -1;
    if (!allowInsecure && !VIsHttpsUrl(url)) {
        lastError = "https required";
        return -1;
    }
    Request request;
    request.writeBuffer = static_cast<uint8_t *>(malloc(kVUpdaterWriteBuffer));
    if (!request.writeBuffer)
        return -1;
    request.url = url;
    request.destination = destination;
    request.resumeOffset = resumeOffset < 0 ? 0 : resumeOffset;
    request.maxBytes = maxBytes;
    request.validator = validatorCopy;
    request.progress = progress;
    request.progressUser = progressUser;
    request.timeoutMs = downloadTimeoutMs;
    request.userAgent = userAgent;
    request.insecure = allowInsecure != 0;
    RunCoroutine(&request, DownloadBody);
    free(request.writeBuffer);
    if (etagOut)
        *etagOut = request.etag;
    if (totalOut)
        *totalOut = request.total;
    lastError = request.error;
    return request.status;
}

void VUpdaterCancelRunning() {
    VMutexLocker hold(&RunningLock());
    for (RunningRequest *entry = gRunning; entry; entry = entry->next)
        entry->loop->Post(ExpireRequest, entry->request);
}
