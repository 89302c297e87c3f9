// The result of one HTTP request, and the grammar of a response head: status line, header lines, the header
// fields the client acts on (lengths, framing, connection, Strict-Transport-Security), chunk sizes and tokens.
// The parsers are pure functions on bytes that never read past the length they are given.
#pragma once

#include "velora/VClasses/Base/VBuffer.h"
#include "velora/VClasses/Base/VStringA.h"

#include <stdint.h>

// kVHttpMaxChunkSize is the largest chunk size accepted (so that a chunk and its line end fit a signed 32-bit
// count).
constexpr int64_t kVHttpMaxChunkSize = 2147483645;

// VHttpResponse is the result of one request. A fresh record has status, contentLength and hstsMaxAge -1 and
// everything else empty or zero. Times are milliseconds from the start of the exchange.
struct VHttpResponse {
    int32_t status;
    VStringA contentType;     // at most 127 bytes
    VStringA setCookie;       // the last Set-Cookie value, at most 511 bytes
    int64_t contentLength;    // -1 absent or invalid
    VStringA location;        // whole
    VStringA contentRange;    // at most 127 bytes
    VStringA etag;            // at most 127 bytes
    VStringA lastModified;    // at most 63 bytes
    VStringA contentEncoding; // at most 31 bytes
    VStringA server;          // at most 63 bytes
    VStringA rawHeaders;      // the header lines after the status line, CRLF-separated
    int32_t connectMs;
    int32_t socketConnectMs;
    int32_t connectionReadyMs;
    int32_t requestSentMs;
    int32_t redirectMs;
    int32_t firstByteMs;
    int32_t waitMs;
    int32_t totalMs;
    uint8_t chunked;
    uint8_t connectionClose;
    uint8_t connectionKeepAlive;
    int32_t redirectCount;
    int64_t hstsMaxAge; // -1 none
    uint8_t hstsIncludeSubDomains;
    VBuffer body;
    VStringA version; // after "HTTP/", at most 8 bytes
    int32_t newConnection;
    int32_t certificateResult;
    uint8_t truncated;

    VHttpResponse();
    ~VHttpResponse() = default;
    VHttpResponse(const VHttpResponse &) = delete;
    VHttpResponse &operator=(const VHttpResponse &) = delete;

    // VHttpResponse::MoveFrom exchanges every string and the body with |other| and copies its numbers.
    void MoveFrom(VHttpResponse *other);
    // VHttpResponse::GetHeader returns the value of the first line of rawHeaders whose name equals |name| (ASCII
    // case ignored) followed by ":", without the spaces and tabs after the colon; empty when none matches or the
    // name is empty.
    VStringA GetHeader(const char *name) const;
    // VHttpResponse::SetVersion takes the version from a status line of |length| bytes: the bytes after "HTTP/"
    // up to a space, CR or LF, at most 8. Lines under 6 bytes or without "HTTP/" change nothing.
    void SetVersion(const char *line, int32_t length);
    // VHttpResponse::ParseHeaders reads the header fields of interest from |length| bytes of CRLF-separated
    // |lines| into |response|. Sets |conflict| (when non-null) for an invalid Content-Length or two that differ;
    // contentLength is -1 then.
    static void ParseHeaders(const char *lines, int32_t length, VHttpResponse *response, bool *conflict);
};

// VHttpParseStatusCode reads the status code of a status line: after the first space, exactly three digits
// followed by a non-digit or the end. -1 otherwise.
int32_t VHttpParseStatusCode(const char *line, int32_t length);
// VHttpParseContentLength reads a Content-Length value: blanks, at least one digit (no signed 64-bit
// overflow), then only blanks. -1 otherwise.
int64_t VHttpParseContentLength(const char *value, int32_t length);
// VHttpParseChunkSize reads a chunk-size line: at least one hex digit with a value of at most
// kVHttpMaxChunkSize, then only blanks up to the end or a ";" (an extension, ignored). False otherwise.
bool VHttpParseChunkSize(const char *line, int32_t length, int64_t *size);
// VHttpFindHeaderEnd returns the offset of the first CRLFCRLF in |length| bytes, or -1.
int32_t VHttpFindHeaderEnd(const uint8_t *bytes, int32_t length);
// VHttpIsInterimHead tells whether the status of the head's first line is 100 to 199 other than 101.
bool VHttpIsInterimHead(const char *head, int32_t length);
// VHttpHeaderNameIs tells whether the line begins with |name| (ASCII case ignored).
bool VHttpHeaderNameIs(const char *line, int32_t length, const char *name);
// VHttpHasToken tells whether |token| occurs in the value (ASCII case ignored) between a start, space, tab or
// comma and an end, space, tab, CR or comma.
bool VHttpHasToken(const char *value, int32_t length, const char *token);
// VHttpHeaderListHas tells whether a line of a CRLF- or LF-separated list begins with |prefix| (given in lower
// case; the list's case is ignored).
bool VHttpHeaderListHas(const char *lines, const char *prefix);
// VHttpParseStrictTransportSecurity reads a Strict-Transport-Security value (RFC 6797 section 6.1): true with
// the max-age (saturating at 2^63 - 1) and the includeSubDomains flag when it is valid and has a max-age; false
// with -1 and 0 otherwise (a repeated max-age, a max-age without digits, includeSubDomains with a value).
bool VHttpParseStrictTransportSecurity(const char *value, int32_t length, int64_t *maxAge, bool *includeSubDomains);
