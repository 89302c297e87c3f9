// VUpdaterClient: the small HTTPS client through which the application talks to its update service. Each call
// blocks the calling thread: it makes a private VEventLoop and VScheduler, runs one coroutine that performs the
// request with a VHttpClient, and returns the HTTP status (or -1) with the failure text in lastError. It offers
// a JSON GET, a JSON POST and a resumable file download; only https URLs are fetched unless allowInsecure is
// set. Calls on one client must not overlap; different clients may run on different threads.
#pragma once

#include "velora/VClasses/Base/VStringA.h"

#include <stdint.h>

// VUpdaterProgressFn reports the bytes of a download so far (counted from the file's start) and the total
// (-1 unknown).
typedef void (*VUpdaterProgressFn)(int64_t bytes, int64_t total, void *user);

// kVUpdaterUserAgent is the User-Agent of every request when the client's own is empty.
constexpr const char *kVUpdaterUserAgent = "Velora-Updater/1.0";
// kVUpdaterStackSize is the fiber stack of the request's coroutine (the HTTP and TLS path is deep).
constexpr int32_t kVUpdaterStackSize = 262144;
// kVUpdaterWriteBuffer is the size of a download's write buffer.
constexpr int32_t kVUpdaterWriteBuffer = 262144;

// VUpdaterTransport is the interface through which update code reaches its service.
class VUpdaterTransport {
public:
    virtual ~VUpdaterTransport() = default;
    virtual int32_t PostJson(const char *url, const VStringA &body, VStringA *output, const char *extraHeader) = 0;
    virtual int32_t GetJson(const char *url, VStringA *output) = 0;
    virtual int32_t DownloadFile(const char *url, const char *destination, int64_t resumeOffset,
                                 const char *validator, VStringA *etagOut, int64_t *totalOut,
                                 VUpdaterProgressFn progress, void *progressUser) = 0;
    // VUpdaterTransport::Download by default calls DownloadFile, without the size limit.
    virtual int32_t Download(const char *url, const char *destination, int64_t resumeOffset, const char *validator,
                             int64_t maxBytes, VStringA *etagOut, int64_t *totalOut, VUpdaterProgressFn progress,
                             void *progressUser) {
        (void)maxBytes;
        return DownloadFile(url, destination, resumeOffset, validator, etagOut, totalOut, progress, progressUser);
    }
    virtual bool AllowsInsecure() const { return false; }
};

class VUpdaterClient : public VUpdaterTransport {
public:
    int32_t requestTimeoutMs = 15000;    // time-out of a JSON request
    int32_t downloadTimeoutMs = 1800000; // time-out of a download
    int64_t maxJsonBytes = 4194304;      // largest JSON answer body; negative: no limit
    VStringA userAgent{kVUpdaterUserAgent};
    uint8_t allowInsecure = 0; // allow plain-http URLs and accept any server certificate
    VStringA lastError;        // text of the last failure, empty after a success

    VUpdaterClient() = default;
    ~VUpdaterClient() override = default;

    // VUpdaterClient::GetJson fetches |url| and returns the HTTP status (any status is a received answer)
    // with the body in |output|, or -1. Failures: "https required" (a URL that is not https while
    // allowInsecure is off; nothing is sent), "transport failure" (no usable answer: the head's status when
    // one arrived, else -1), "truncated response" (-1: a body shorter than declared, or one over
    // maxJsonBytes, which is not read further), "spawn failed" (-1). |output| and lastError are emptied
    // first; |output| stays empty on failure. Every hop's body is bounded by maxJsonBytes.
    int32_t GetJson(const char *url, VStringA *output) override;
    // VUpdaterClient::PostJson is GetJson with a POST of |body| as "application/json" and one extra header line
    // (none when null or empty).
    int32_t PostJson(const char *url, const VStringA &body, VStringA *output, const char *extraHeader) override;
    // VUpdaterClient::DownloadFile is Download without a size limit.
    int32_t DownloadFile(const char *url, const char *destination, int64_t resumeOffset, const char *validator,
                         VStringA *etagOut, int64_t *totalOut, VUpdaterProgressFn progress,
                         void *progressUser) override;
    // VUpdaterClient::Download fetches |url| into |destination|: from 0 (the file truncated), or resumed at
    // |resumeOffset| with a Range request (and If-Range |validator| when given), appending when the answer is
    // 206 with a matching Content-Range, rewriting from 0 when it is 200. |maxBytes| above 0 bounds the file;
    // a larger answer is refused before a byte is written when its length is known. A redirect's body is
    // never read past |maxBytes| (nor past 64 KiB). Returns the status, or -1 with lastError: "https
    // required", "spawn failed", "transport failure", "truncated response", "write failed", "download
    // exceeded max size", "invalid Content-Range", "unexpected 206 response", "cannot open destination". A
    // status other than 200 or 206 is returned as it is, with nothing written.
    int32_t Download(const char *url, const char *destination, int64_t resumeOffset, const char *validator,
                     int64_t maxBytes, VStringA *etagOut, int64_t *totalOut, VUpdaterProgressFn progress,
                     void *progressUser) override;
    bool AllowsInsecure() const override { return allowInsecure != 0; }
};

// VUpdaterCancelRunning ends every request of a VUpdaterClient under way on any thread as its deadline would:
// each fails soon after ("transport failure" unless it already failed otherwise), unwinds and frees what it
// made. For a shutdown that cannot wait for the requests' own time-outs. Any thread; requests that start
// afterwards are not touched.
void VUpdaterCancelRunning();

// VIsHttpsUrl tells whether |url| begins with "https://" (ASCII case ignored) and has at least one more
// character.
bool VIsHttpsUrl(const char *url);
