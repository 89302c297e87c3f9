// Fuzzes the response-head grammar: the head parser, status lines, lengths, chunk sizes, tokens and
// Strict-Transport-Security. No crash, no read past the input (the bytes are copied to an exact-size buffer),
// and every kept field stays within its cap.
#include "velora/VClasses/Net/VHttpResponse.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 1 << 16)
        return 0;
    std::unique_ptr<char[]> bytes(new char[size ? size : 1]);
    memcpy(bytes.get(), data, size);
    const char *text = bytes.get();
    int32_t length = static_cast<int32_t>(size);
    VHttpResponse response;
    bool conflict = false;
    VHttpResponse::ParseHeaders(text, length, &response, &conflict);
    if (response.contentType.GetLength() > 127 || response.etag.GetLength() > 127 ||
        response.contentRange.GetLength() > 127 || response.server.GetLength() > 63 ||
        response.lastModified.GetLength() > 63 || response.contentEncoding.GetLength() > 31 ||
        response.setCookie.GetLength() > 511 || response.location.GetLength() > length ||
        (conflict && response.contentLength != -1) || response.hstsMaxAge < -1)
        abort();
    response.SetVersion(text, length);
    if (response.version.GetLength() > 8)
        abort();
    int32_t status = VHttpParseStatusCode(text, length);
    if (status < -1 || status > 999)
        abort();
    int64_t chunk = 0;
    if (VHttpParseChunkSize(text, length, &chunk) && (chunk < 0 || chunk > kVHttpMaxChunkSize))
        abort();
    VHttpParseContentLength(text, length);
    VHttpIsInterimHead(text, length);
    VHttpHasToken(text, length, "chunked");
    VHttpFindHeaderEnd(reinterpret_cast<const uint8_t *>(text), length);
    int64_t maxAge = 0;
    bool include = false;
    VHttpParseStrictTransportSecurity(text, length, &maxAge, &include);
    return 0;
}
