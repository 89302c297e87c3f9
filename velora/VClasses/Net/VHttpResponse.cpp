// The response record and the response-head grammar.
#include "velora/VClasses/Net/VHttpResponse.h"

#include "velora/VClasses/Base/VAscii.h"

#include <string.h>

#include <utility>

namespace {

// Overflow guard for the two decimal parsers. Content-Length rejects a number past this limit,
// while max-age stops at it.
constexpr int64_t kMaxInt64 = 0x7FFFFFFFFFFFFFFFLL;

// CR and LF don't count as blank, so a line ending left in a value is never skipped as padding.
// Code that tolerates a CR has to test for it separately, as VHttpHasToken does.
bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// Works on ASCII only and ignores the locale: 'A' is 65 and 'a' is 97, hence the 32. Bytes outside
// A to Z pass through unchanged.
char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

// EqualsNoCase compares |length| bytes with the NUL-terminated |text| ignoring ASCII case.
bool EqualsNoCase(const char *bytes, int32_t length, const char *text) {
    // The lengths are compared first, so a mere prefix fails ("max-ag" is not "max-age") and the
    // byte comparison stays inside |bytes|.
    int32_t n = static_cast<int32_t>(strlen(text));
    return n == length && VAsciiEqualNoCase(bytes, text, static_cast<size_t>(n));
}

// Trim narrows [*begin, *end) past spaces and tabs at both ends.
void Trim(const char **begin, const char **end) {
    while (*begin < *end && IsBlank(**begin))
        ++*begin;
    // The lower bound is the already advanced *begin, so an all-blank range collapses to an empty
    // one instead of running backwards past its start.
    while (*end > *begin && IsBlank((*end)[-1]))
        --*end;
}

// Cut returns at most |cap| bytes of the value (cap < 0: all).
VStringA Cut(const char *value, int32_t length, int32_t cap) {
    // The cut falls on a byte count, so a long value may end in the middle of a word or a
    // multi-byte character.
    return VStringA(value, cap >= 0 && length > cap ? cap : length);
}

// ContainsNoCase tells whether |needle| occurs in the |length| bytes, ASCII case ignored.
bool ContainsNoCase(const char *bytes, int32_t length, const char *needle) {
    int32_t n = static_cast<int32_t>(strlen(needle));
    // Testing i + n against |length| keeps each comparison inside the value, and a needle longer
    // than the value never enters the loop.
    for (int32_t i = 0; i + n <= length; ++i) {
        if (VAsciiEqualNoCase(bytes + i, needle, static_cast<size_t>(n)))
            return true;
    }
    return false;
}

} // namespace

// The -1 fields need a mark distinct from 0, because 0 is a real value for them: "Content-Length:
// 0" is an empty body and "max-age=0" is a valid policy. ParseHeaders writes only the fields it
// finds, so these defaults are what remains for absent headers.
VHttpResponse::VHttpResponse()
    : status(-1), contentLength(-1), connectMs(0), socketConnectMs(0), connectionReadyMs(0), requestSentMs(0),
      redirectMs(0), firstByteMs(0), waitMs(0), totalMs(0), chunked(0), connectionClose(0),
      connectionKeepAlive(0), redirectCount(0), hstsMaxAge(-1), hstsIncludeSubDomains(0), newConnection(0),
      certificateResult(0), truncated(0) {}

// Afterwards |other| holds this record's former strings and body, but keeps its own numbers, so
// its fields no longer describe a single response. A new member has to be added here by hand, or
// it stays behind.
void VHttpResponse::MoveFrom(VHttpResponse *other) {
    if (!other || other == this)
        return;
    std::swap(contentType, other->contentType);
    std::swap(setCookie, other->setCookie);
    std::swap(location, other->location);
    std::swap(contentRange, other->contentRange);
    std::swap(etag, other->etag);
    std::swap(lastModified, other->lastModified);
    std::swap(contentEncoding, other->contentEncoding);
    std::swap(server, other->server);
    std::swap(rawHeaders, other->rawHeaders);
    std::swap(body, other->body);
    std::swap(version, other->version);
    status = other->status;
    contentLength = other->contentLength;
    connectMs = other->connectMs;
    socketConnectMs = other->socketConnectMs;
    connectionReadyMs = other->connectionReadyMs;
    requestSentMs = other->requestSentMs;
    redirectMs = other->redirectMs;
    firstByteMs = other->firstByteMs;
    waitMs = other->waitMs;
    totalMs = other->totalMs;
    chunked = other->chunked;
    connectionClose = other->connectionClose;
    connectionKeepAlive = other->connectionKeepAlive;
    redirectCount = other->redirectCount;
    hstsMaxAge = other->hstsMaxAge;
    hstsIncludeSubDomains = other->hstsIncludeSubDomains;
    newConnection = other->newConnection;
    certificateResult = other->certificateResult;
    truncated = other->truncated;
}

// Searches rawHeaders again on each call, so it also finds headers ParseHeaders has no field for
// and returns values without the length caps. Trailing blanks stay in the result.
VStringA VHttpResponse::GetHeader(const char *name) const {
    if (!name || !*name)
        return VStringA("");
    size_t n = strlen(name);
    const char *p = rawHeaders.CStr();
    const char *end = p + rawHeaders.GetLength();
    while (p < end) {
        const char *lineEnd = static_cast<const char *>(memchr(p, '\n', static_cast<size_t>(end - p)));
        // The last line may have no LF. It then runs to the end of the text, and the step past
        // |lineEnd| finishes the loop.
        if (!lineEnd)
            lineEnd = end;
        const char *valueEnd = lineEnd > p && lineEnd[-1] == '\r' ? lineEnd - 1 : lineEnd;
        // The strict comparison guarantees that p[n] exists before it is read. The colon test
        // stops "ETag" from matching a longer name that merely begins with it.
        if (static_cast<size_t>(valueEnd - p) > n && VAsciiEqualNoCase(p, name, n) && p[n] == ':') {
            const char *value = p + n + 1;
            while (value < valueEnd && IsBlank(*value))
                ++value;
            return VStringA(value, static_cast<int>(valueEnd - value));
        }
        p = lineEnd + 1;
    }
    return VStringA("");
}

void VHttpResponse::SetVersion(const char *line, int32_t length) {
    // Six bytes means at least one byte after the five of "HTTP/". The prefix comparison is
    // case-sensitive.
    if (!line || length < 6 || strncmp(line, "HTTP/", 5) != 0)
        return;
    int32_t n = 0;
    // "HTTP/1.1 200 OK" stops at the space with n = 3 and stores "1.1".
    while (5 + n < length && n < 8 && line[5 + n] != ' ' && line[5 + n] != '\r' && line[5 + n] != '\n')
        ++n;
    version = VStringA(line + 5, n);
}

// Walks the directives between semicolons, trimming each name and ignoring names it doesn't know.
// Both outputs are written on failure as well as success, which lets ParseHeaders pass its field
// directly and ignore the result. |maxAge| and |includeSubDomains| must not be null.
bool VHttpParseStrictTransportSecurity(const char *value, int32_t length, int64_t *maxAge,
                                       bool *includeSubDomains) {
    int64_t age = -1;
    bool include = false;
    bool valid = value && length >= 0;
    const char *p = value;
    const char *end = value ? value + length : value;
    // p may equal |end|: after a trailing ";" the last directive is empty, matches no name and
    // ends the loop.
    while (valid && p <= end) {
        const char *semicolon = static_cast<const char *>(memchr(p, ';', static_cast<size_t>(end - p)));
        const char *directiveEnd = semicolon ? semicolon : end;
        const char *nameBegin = p;
        // The search stops at this directive's end, so an "=" belonging to a later directive isn't
        // picked up.
        const char *equals = static_cast<const char *>(memchr(p, '=', static_cast<size_t>(directiveEnd - p)));
        const char *nameEnd = equals ? equals : directiveEnd;
        Trim(&nameBegin, &nameEnd);
        if (EqualsNoCase(nameBegin, static_cast<int32_t>(nameEnd - nameBegin), "max-age")) {
            const char *v = equals ? equals + 1 : directiveEnd;
            const char *vEnd = directiveEnd;
            Trim(&v, &vEnd);
            // |age| doubles as the "already seen" mark: it starts at -1 and a parsed value is
            // never negative, so even max-age=0 followed by a second max-age is caught.
            if (age >= 0 || !equals) {
                valid = false;
                break;
            }
            // The value may be quoted, as in max-age="300". Requiring two bytes keeps a lone quote
            // from serving as both the opening and the closing one; it then fails the digit check.
            if (vEnd - v >= 2 && *v == '"' && vEnd[-1] == '"') {
                ++v;
                --vEnd;
            }
            if (v == vEnd) {
                valid = false;
                break;
            }
            int64_t parsed = 0;
            for (const char *d = v; d < vEnd; ++d) {
                if (!VAsciiIsDigit(*d)) {
                    valid = false;
                    break;
                }
                int digit = *d - '0';
                // The test comes before the multiplication, so the arithmetic can't overflow. Once
                // at the maximum, further digits leave it there.
                parsed = parsed > (kMaxInt64 - digit) / 10 ? kMaxInt64 : parsed * 10 + digit;
            }
            age = parsed;
        } else if (EqualsNoCase(nameBegin, static_cast<int32_t>(nameEnd - nameBegin), "includesubdomains")) {
            if (equals) {
                valid = false;
                break;
            }
            include = true;
        }
        if (!semicolon)
            break;
        p = semicolon + 1;
    }
    // An age of 0 passes; only a missing max-age or a malformed directive fails.
    if (!valid || age < 0) {
        *maxAge = -1;
        *includeSubDomains = false;
        return false;
    }
    *maxAge = age;
    *includeSubDomains = include;
    return true;
}

// Takes header lines without the status line. Fields are overwritten only when their header
// appears, so a reused record keeps its older values. For a repeated plain field such as Server
// the last line wins, while Content-Length has to agree with itself.
void VHttpResponse::ParseHeaders(const char *lines, int32_t length, VHttpResponse *response, bool *conflict) {
    if (conflict)
        *conflict = false;
    if (!lines || length <= 0 || !response)
        return;
    bool lengthSeen = false;
    bool lengthBad = false;
    const char *p = lines;
    const char *end = lines + length;
    while (p < end) {
        const char *lineEnd = p;
        // Only the CR LF pair ends a line; a lone CR or LF stays part of the value. A last line
        // without CRLF runs to |end|.
        while (lineEnd < end && !(lineEnd[0] == '\r' && lineEnd + 1 < end && lineEnd[1] == '\n'))
            ++lineEnd;
        int32_t lineLength = static_cast<int32_t>(lineEnd - p);
        const char *colon = static_cast<const char *>(memchr(p, ':', static_cast<size_t>(lineLength)));
        if (colon) {
            const char *value = colon + 1;
            while (value < lineEnd && IsBlank(*value))
                ++value;
            int32_t valueLength = static_cast<int32_t>(lineEnd - value);
            // The names passed in include the colon, so the prefix test amounts to a whole-name
            // match, and a line with a blank before its colon matches none of them.
            auto is = [&](const char *name) { return VHttpHeaderNameIs(p, lineLength, name); };
            if (is("Content-Type:")) {
                response->contentType = Cut(value, valueLength, 127);
            } else if (is("Content-Length:")) {
                int64_t parsed = VHttpParseContentLength(value, valueLength);
                // Once bad, the length stays bad. Without this flag an invalid value followed by
                // "5" would be accepted as 5. Repeats of the same number are fine: 5 and 5 give 5,
                // while 5 and 6 give -1 and a conflict.
                if (!lengthBad) {
                    // |lengthSeen| limits the comparison to lengths from this call, so a value
                    // already in the record can't cause a conflict.
                    if (parsed < 0 || (lengthSeen && parsed != response->contentLength)) {
                        lengthBad = true;
                        response->contentLength = -1;
                        if (conflict)
                            *conflict = true;
                    } else {
                        response->contentLength = parsed;
                        lengthSeen = true;
                    }
                }
            } else if (is("Location:")) {
                // The whole value: a cut URL would name another resource.
                response->location = Cut(value, valueLength, -1);
            } else if (is("ETag:")) {
                response->etag = Cut(value, valueLength, 127);
            } else if (is("Content-Encoding:")) {
                response->contentEncoding = Cut(value, valueLength, 31);
            } else if (is("Server:")) {
                response->server = Cut(value, valueLength, 63);
            } else if (is("Last-Modified:")) {
                response->lastModified = Cut(value, valueLength, 63);
            } else if (is("Content-Range:")) {
                response->contentRange = Cut(value, valueLength, 127);
            } else if (is("Set-Cookie:")) {
                response->setCookie = Cut(value, valueLength, 511);
            } else if (is("Connection:")) {
                if (valueLength >= 5 && VAsciiEqualNoCase(value, "close", 5))
                    response->connectionClose = 1;
                else if (VHttpHasToken(value, valueLength, "keep-alive"))
                    response->connectionKeepAlive = 1;
            } else if (is("Transfer-Encoding:")) {
                if (ContainsNoCase(value, valueLength, "chunked"))
                    response->chunked = 1;
            } else if (is("Strict-Transport-Security:")) {
                bool include = false;
                // The result isn't needed, since an invalid value already yields -1 and false.
                VHttpParseStrictTransportSecurity(value, valueLength, &response->hstsMaxAge, &include);
                response->hstsIncludeSubDomains = include;
            }
        }
        p = lineEnd + 2;
    }
}

// "HTTP/1.1 200 OK" gives 200, and "HTTP/1.1 2000" gives -1 because of the fourth digit. The text
// before the space isn't checked here, and neither is the range: "099" gives 99.
int32_t VHttpParseStatusCode(const char *line, int32_t length) {
    if (!line || length <= 0)
        return -1;
    const char *space = static_cast<const char *>(memchr(line, ' ', static_cast<size_t>(length)));
    if (!space)
        return -1;
    const char *p = space + 1;
    const char *end = line + length;
    if (end - p < 3 || !VAsciiIsDigit(p[0]) || !VAsciiIsDigit(p[1]) || !VAsciiIsDigit(p[2]))
        return -1;
    if (end - p > 3 && VAsciiIsDigit(p[3]))
        return -1;
    return (p[0] - '0') * 100 + (p[1] - '0') * 10 + (p[2] - '0');
}

// Signs, lists and units are refused: "+5", "5, 5" and "5 bytes" all give -1, and "5 " gives 5.
int64_t VHttpParseContentLength(const char *value, int32_t length) {
    if (!value || length <= 0)
        return -1;
    int32_t i = 0;
    while (i < length && IsBlank(value[i]))
        ++i;
    if (i == length || !VAsciiIsDigit(value[i]))
        return -1;
    int64_t result = 0;
    for (; i < length && VAsciiIsDigit(value[i]); ++i) {
        int digit = value[i] - '0';
        // Checks before multiplying. With 922337203685477580 read so far, a final 7 still fits and
        // gives the maximum, while a final 8 lowers the limit to 922337203685477579 and is
        // refused.
        if (result > (kMaxInt64 - digit) / 10)
            return -1;
        result = result * 10 + digit;
    }
    for (; i < length; ++i) {
        if (!IsBlank(value[i]))
            return -1;
    }
    return result;
}

// The line must come without its CR, which isn't a blank and fails the check unless a ";" precedes
// it. "1a;x" gives 26. |size| is written only on success.
bool VHttpParseChunkSize(const char *line, int32_t length, int64_t *size) {
    if (!line || length <= 0 || !size)
        return false;
    int64_t value = 0;
    int32_t i = 0;
    for (; i < length; ++i) {
        char c = Lower(line[i]);
        int digit = VAsciiIsDigit(c) ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
        if (digit < 0)
            break;
        value = value * 16 + digit;
        // Checking after each digit keeps |value| small enough that the next multiplication by 16
        // can't overflow 64 bits, however many digits follow. 7FFFFFFD is the last size accepted.
        if (value > kVHttpMaxChunkSize)
            return false;
    }
    if (i == 0)
        return false;
    for (; i < length && line[i] != ';'; ++i) {
        if (!IsBlank(line[i]))
            return false;
    }
    *size = value;
    return true;
}

// The offset is that of the first CR, so the body begins four bytes later. "HTTP/1.1 200 OK"
// followed directly by the blank line gives 15.
int32_t VHttpFindHeaderEnd(const uint8_t *bytes, int32_t length) {
    if (!bytes)
        return -1;
    for (int32_t i = 0; i + 4 <= length; ++i) {
        if (bytes[i] == '\r' && bytes[i + 1] == '\n' && bytes[i + 2] == '\r' && bytes[i + 3] == '\n')
            return i;
    }
    return -1;
}

bool VHttpIsInterimHead(const char *head, int32_t length) {
    if (!head || length <= 0)
        return false;
    const char *cr = static_cast<const char *>(memchr(head, '\r', static_cast<size_t>(length)));
    // Only the first line is passed on. Otherwise a status line without a space would let the
    // search for one run into the header lines and read digits there.
    int32_t status = VHttpParseStatusCode(head, cr ? static_cast<int32_t>(cr - head) : length);
    // 101 is left out because it is the final answer to an upgrade request, with no further
    // HTTP/1.1 response head following it. An unreadable status is -1 and falls outside the range.
    return status >= 100 && status <= 199 && status != 101;
}

// This is a prefix test, not a full name comparison: callers include the ":" in |name| when they
// need an exact match.
bool VHttpHeaderNameIs(const char *line, int32_t length, const char *name) {
    if (!line || !name)
        return false;
    size_t n = strlen(name);
    return length >= 0 && static_cast<size_t>(length) >= n && VAsciiEqualNoCase(line, name, n);
}

bool VHttpHasToken(const char *value, int32_t length, const char *token) {
    if (!value || !token || !*token)
        return false;
    int32_t n = static_cast<int32_t>(strlen(token));
    for (int32_t i = 0; i + n <= length; ++i) {
        // Both sides of a match are checked, so "keep-alive" is found in "upgrade, keep-alive" but
        // not in "x-keep-alive" or "keep-alive2". A failed position just moves the search on by
        // one byte.
        bool startOk = i == 0 || IsBlank(value[i - 1]) || value[i - 1] == ',';
        if (!startOk || !VAsciiEqualNoCase(value + i, token, static_cast<size_t>(n)))
            continue;
        // The byte after the match is read only if it lies inside the value; at the end the 0 is a
        // filler and the length test below decides.
        char after = i + n < length ? value[i + n] : 0;
        if (i + n == length || IsBlank(after) || after == '\r' || after == ',')
            return true;
    }
    return false;
}

// |lines| must end in NUL, as no length is passed. Splitting at LF alone handles both line
// endings, because a CR stays at the tail of its line where a prefix test doesn't reach it.
bool VHttpHeaderListHas(const char *lines, const char *prefix) {
    if (!lines || !prefix)
        return false;
    size_t n = strlen(prefix);
    for (const char *p = lines; *p;) {
        if (VAsciiEqualNoCase(p, prefix, n))
            return true;
        const char *newline = strchr(p, '\n');
        if (!newline)
            break;
        p = newline + 1;
    }
    return false;
}
