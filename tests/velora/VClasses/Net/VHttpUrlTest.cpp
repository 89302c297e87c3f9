// HTTP URL splitting and upgrade, authority formatting, the request check, the HSTS preload lookup, and the
// response-head grammar (status lines, Content-Length, chunk sizes, interim heads, tokens, the header record and
// Strict-Transport-Security by RFC 6797 section 6.1).
#include "velora/VClasses/Net/VHttpResponse.h"
#include "velora/VClasses/Net/VHttpUrl.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>

// Feeds written-out texts to the URL, authority, preload and response-head functions and compares
// what comes back with fixed answers, without opening a connection. The URL tables run through
// VHttpSplitUrl, which reports success by its return value and the parts through pointers, so the
// parts are compared once a row is known to be accepted. The head parsers take a pointer and a
// length instead of a terminated string, which is why their callers pass strlen or a counted
// number. Tests share no state; within the header test, one response record is filled, read back
// and finally moved, so its steps depend on their order.
TEST(VHttpUrlTest, SplitsTheCasesOfThePart) {
    // Refused rows give just the URL and false; aggregate initialization sets their other members
    // to false, null and 0.
    struct Case {
        const char *url;
        bool ok;
        bool https;
        // Expected without IPv6 brackets and in the letter case of the URL; a name with non-ASCII
        // letters is expected in its Punycode form.
        const char *host;
        // A URL without a port gets 80 for http and 443 for https; written ports run from 1 to
        // 65535.
        uint16_t port;
        const char *target;
    } cases[] = {
        {"http://example.com", true, false, "example.com", 80, "/"},
        {"https://example.com/a/b?c=d#frag", true, true, "example.com", 443, "/a/b?c=d"},
        {"HTTPS://Example.com/", true, true, "Example.com", 443, "/"},
        {"HtTp://example.com:8080/x", true, false, "example.com", 8080, "/x"},
        {"http://example.com?q=1", true, false, "example.com", 80, "/?q=1"},
        {"http://example.com#only", true, false, "example.com", 80, "/"},
        {"http://[2001:db8::1]:8443/p", true, false, "2001:db8::1", 8443, "/p"},
        {"http://[::1]", true, false, "::1", 80, "/"},
        {"http://example.com:65535/", true, false, "example.com", 65535, "/"},
        {"http://example.com:1", true, false, "example.com", 1, "/"},
        {"http://b\xC3\xBC" "cher.example/", true, false, "xn--bcher-kva.example", 80, "/"},
        {"http://example.com:0/", false},
        {"http://example.com:65536/", false},
        {"http://example.com:80a/", false},
        {"http://example.com:/", false},
        {"http://user@example.com/", false},
        {"http://example.com\\evil.test/", false},
        {"http://[::1]x/", false},
        {"http:///path", false},
        {"ftp://example.com/", false},
        {"http://exa mple.com/", false},
        {"http://example.com/\x7F", false},
        {"http://bad\xFF.example/", false},
    };
    for (const Case &c : cases) {
        bool https = false;
        VStringA host, target;
        uint16_t port = 0;
        bool ok = VHttpSplitUrl(c.url, &https, &host, &port, &target);
        ASSERT_EQ(ok, c.ok) << c.url;
        // The host and target of a refused row are null pointers, so the comparisons below are for
        // accepted rows.
        if (!ok)
            continue;
        EXPECT_EQ(https, c.https) << c.url;
        EXPECT_STREQ(host.CStr(), c.host) << c.url;
        EXPECT_EQ(port, c.port) << c.url;
        EXPECT_STREQ(target.CStr(), c.target) << c.url;
    }
    // 249 letters plus ".com" make 253 characters, the longest host accepted; one more letter is
    // refused. The limit tested is on the whole host: a single label of 249 letters passes here.
    std::string host253 = "http://" + std::string(249, 'a') + ".com/";
    std::string host254 = "http://" + std::string(250, 'a') + ".com/";
    bool https;
    VStringA host, target;
    uint16_t port;
    EXPECT_TRUE(VHttpSplitUrl(host253.c_str(), &https, &host, &port, &target));
    EXPECT_FALSE(VHttpSplitUrl(host254.c_str(), &https, &host, &port, &target));
    // This variant has no output for the scheme, so it must refuse https instead of returning a
    // host the caller would take for plain http. The scheme is matched in any letter case.
    EXPECT_FALSE(VHttpSplitHttpUrl("https://example.com/", &host, &port, &target));
    EXPECT_TRUE(VHttpSplitHttpUrl("HTTP://example.com/", &host, &port, &target));
}

TEST(VHttpUrlTest, HostsAreReadOnceInTheSpellingEveryLaterStepUses) {
    // The last label decides whether a host is a number: "123.example" stays a name, while
    // "example.123" must be an address and is refused. A leading 0 means octal, so 010 is 8 and 09
    // is an error. A short form spreads its last part over the remaining bytes: 2130706433 is 127
    // * 16777216 + 1, hence 127.0.0.1.
    const struct {
        const char *url;
        const char *host; // null: the URL is refused
    } rows[] = {
        {"https://127.0.0.010/", "127.0.0.8"},
        {"https://127.1/", "127.0.0.1"},
        {"https://2130706433:8443/", "127.0.0.1"},
        {"https://0x7f.1/", "127.0.0.1"},
        {"https://0x7f000001/", "127.0.0.1"},
        {"https://0X7F.0.0.1/", "127.0.0.1"},
        {"https://127.0.0.1./", "127.0.0.1"},
        {"https://1.2.3.4.5/", nullptr},
        {"https://example.123/", nullptr},
        {"https://256.0.0.1/", nullptr},
        {"https://09.0.0.1/", nullptr},
        {"https://example.com/", "example.com"},
        {"https://123.example/", "123.example"},
        {"https://[::FFFF:127.0.0.1]/", "::ffff:7f00:1"},
        {"https://[0:0::1]/", "::1"},
        {"https://[1:0:0:2:0:0:0:3]/", "1:0:0:2::3"},
        {"https://[::ffff:127.0.0.010]/", nullptr},
        {"https://[fe80::1%25eth0]/", nullptr},
        {"https://[127.0.0.1]/", nullptr},
        {"https://[example.com]/", nullptr},
    };
    for (const auto &row : rows) {
        bool https = false;
        VStringA host, target;
        uint16_t port = 0;
        bool ok = VHttpSplitUrl(row.url, &https, &host, &port, &target);
        ASSERT_EQ(ok, row.host != nullptr) << row.url << " gave " << host.CStr();
        // A refused row has a null expected host, so there is nothing to compare.
        if (ok)
            EXPECT_STREQ(host.CStr(), row.host) << row.url;
    }
}

// A kept ":80" would send the TLS handshake to the plain HTTP port, so it has to go with the
// scheme. The match must cover the whole port, which leaves ":180" and ":8080" alone, and must
// stay inside the authority, which leaves "/x:80" alone. A URL that is already https comes back
// unchanged, port 80 included.
TEST(VHttpUrlTest, UpgradeDropsOnlyAnExplicitPort80) {
    const char *cases[][2] = {
        {"http://example.com:80/a?b", "https://example.com/a?b"},
        {"HTTP://example.com:8080/a", "https://example.com:8080/a"},
        {"http://example.com:180/", "https://example.com:180/"},
        {"http://example.com", "https://example.com"},
        {"http://example.com:80", "https://example.com"},
        {"http://example.com/x:80", "https://example.com/x:80"},
        {"https://example.com:80/", "https://example.com:80/"},
    };
    for (const auto &c : cases)
        EXPECT_STREQ(VHttpUpgradeUrl(c[0]).CStr(), c[1]) << c[0];
}

TEST(VHttpUrlTest, FormatsAuthoritiesAndChecksRequests) {
    char out[kVHttpAuthorityCapacity];
    // The last two arguments are the port in use and the scheme's default; when they are equal the
    // port is left out.
    ASSERT_TRUE(VHttpFormatAuthority(out, sizeof(out), "example.com", 80, 80));
    EXPECT_STREQ(out, "example.com");
    ASSERT_TRUE(VHttpFormatAuthority(out, sizeof(out), "example.com", 8080, 80));
    EXPECT_STREQ(out, "example.com:8080");
    // The host goes in without brackets, as VHttpSplitUrl returns it. The brackets are added for
    // IPv6, since otherwise the colon before a port could not be told from those of the address.
    ASSERT_TRUE(VHttpFormatAuthority(out, sizeof(out), "2001:db8::1", 443, 443));
    EXPECT_STREQ(out, "[2001:db8::1]");
    ASSERT_TRUE(VHttpFormatAuthority(out, sizeof(out), "::1", 8443, 443));
    EXPECT_STREQ(out, "[::1]:8443");
    // Eight bytes cannot hold the eleven characters of the host and a terminator. The buffer must
    // then hold an empty string, not a shortened name that could pass for another host.
    char small[8];
    EXPECT_FALSE(VHttpFormatAuthority(small, sizeof(small), "example.com", 80, 80));
    EXPECT_STREQ(small, "");

    // The second argument is the content type, and null stands for a request without one.
    EXPECT_TRUE(VHttpCheckRequest("GET", nullptr));
    EXPECT_TRUE(VHttpCheckRequest("M-SEARCH", "text/plain;\tcharset=utf-8"));
    // The method must be a non-empty token: a space or line break in it would change how the
    // server splits the request line.
    EXPECT_FALSE(VHttpCheckRequest("", nullptr));
    EXPECT_FALSE(VHttpCheckRequest("GET X", nullptr));
    EXPECT_FALSE(VHttpCheckRequest("GET\r\n", nullptr));
    // A line break in the content type would end its header and start a second one, so control
    // characters are refused; the tab accepted above is the exception.
    EXPECT_FALSE(VHttpCheckRequest("POST", "text/plain\r\nX-Injected: 1"));
    EXPECT_FALSE(VHttpCheckRequest("POST", "a\x7F"));
}

// The expected answers rest on entries of the preload list: "app" covers its subdomains and
// "gmail.com" does not. A list update that changes either entry changes these rows too.
TEST(VHttpUrlTest, PreloadListMatchesSubdomainsOnlyWhereFlagged) {
    EXPECT_TRUE(VHstsIsPreloaded("app"));
    EXPECT_TRUE(VHstsIsPreloaded("Deep.Sub.APP")) << "include-subdomains entry, any case";
    EXPECT_TRUE(VHstsIsPreloaded("gmail.com"));
    EXPECT_FALSE(VHstsIsPreloaded("www2.gmail.com")) << "entry without include-subdomains";
    EXPECT_FALSE(VHstsIsPreloaded("notapp")) << "a suffix match needs the dot";
    for (const char *reserved : {"example.com", "host.test", "example.org", "localhost", ""})
        EXPECT_FALSE(VHstsIsPreloaded(reserved)) << reserved;
    EXPECT_FALSE(VHstsIsPreloaded(nullptr));
}

TEST(VHttpHeadTest, StatusLinesContentLengthsAndChunkSizes) {
    // The status must be exactly three digits, followed by a space or the end of the line, so
    // "404" without a reason phrase passes while 20, 2000 and 2x0 give -1.
    struct Status {
        const char *line;
        int32_t status;
    } statuses[] = {{"HTTP/1.1 200 OK", 200}, {"HTTP/1.1 404", 404}, {"HTTP/1.0 20 OK", -1},
                    {"HTTP/1.1 2000 OK", -1}, {"HTTP/1.1 2x0", -1}, {"HTTP/1.1", -1},
                    {"HTTP/1.1 101 Switching", 101}};
    for (const Status &s : statuses)
        EXPECT_EQ(VHttpParseStatusCode(s.line, static_cast<int32_t>(strlen(s.line))), s.status) << s.line;

    // Blanks around the number are skipped, blanks inside it are not. The largest int64_t value
    // still parses, and one more must give -1 instead of wrapping. Because -1 reports failure, a
    // signed value can never be a valid result.
    struct Length {
        const char *value;
        int64_t result;
    } lengths[] = {{"0", 0}, {" \t42 ", 42}, {"9223372036854775807", 9223372036854775807LL},
                   {"9223372036854775808", -1}, {"", -1}, {"4 2", -1}, {"-1", -1}, {"+1", -1}, {"12a", -1}};
    for (const Length &l : lengths)
        EXPECT_EQ(VHttpParseContentLength(l.value, static_cast<int32_t>(strlen(l.value))), l.result) << l.value;

    // Sizes are hexadecimal: "1a" is 1 * 16 + 10 = 26. The largest accepted value is 0x7FFFFFFD,
    // two below the int32_t maximum. The limit is on the value and not on the digit count, so
    // twenty digits with leading zeros still give 16. Text after a semicolon is an extension and
    // is ignored.
    struct Chunk {
        const char *line;
        bool ok;
        int64_t size;
    } chunks[] = {{"7FFFFFFD", true, 2147483645}, {"7FFFFFFE", false, 0}, {"1a;name=value", true, 26},
                  {"A \t; ext", true, 10}, {"0", true, 0}, {"", false, 0}, {"x", false, 0}, {"1 2", false, 0},
                  {"00000000000000000010", true, 16}};
    for (const Chunk &c : chunks) {
        // No valid row expects -5, so a parser that returned true without storing a size would
        // show up.
        int64_t size = -5;
        EXPECT_EQ(VHttpParseChunkSize(c.line, static_cast<int32_t>(strlen(c.line)), &size), c.ok) << c.line;
        if (c.ok)
            EXPECT_EQ(size, c.size) << c.line;
    }
}

TEST(VHttpHeadTest, InterimHeadsTokensAndHeaderEnds) {
    const char *interim = "HTTP/1.1 100 Continue\r\n\r\n";
    EXPECT_TRUE(VHttpIsInterimHead(interim, static_cast<int32_t>(strlen(interim))));
    // 33 is the full length of this text, which stops inside its second line: the status line
    // alone decides.
    EXPECT_TRUE(VHttpIsInterimHead("HTTP/1.1 103 Early Hints\r\nLink: x", 33));
    // 101 is a 1xx status but not an interim one, because the connection changes protocol after it
    // and no further HTTP/1.1 response follows.
    EXPECT_FALSE(VHttpIsInterimHead("HTTP/1.1 101 Switching Protocols\r\n", 34));
    EXPECT_FALSE(VHttpIsInterimHead("HTTP/1.1 200 OK\r\n", 17));
    const uint8_t *bytes = reinterpret_cast<const uint8_t *>("HTTP/1.1 200 OK\r\nA: b\r\n\r\nbody");
    // The status line takes 17 bytes with its line break and "A: b" takes 4, so the result 21 is
    // where the four-byte CR LF CR LF begins; the body starts at 25. With a length of 24 the last
    // LF is out of reach.
    EXPECT_EQ(VHttpFindHeaderEnd(bytes, 29), 21);
    EXPECT_EQ(VHttpFindHeaderEnd(bytes, 24), -1) << "never reads past the length";

    // The value is a comma-separated list whose elements are trimmed of blanks and a trailing CR,
    // then compared whole and in any letter case.
    struct Token {
        const char *value;
        bool found;
    } tokens[] = {{"keep-alive", true}, {"Upgrade, Keep-Alive", true}, {"keep-alive\r", true},
                  {"xkeep-alive", false}, {"keep-alivex", false}, {"close", false}, {"a,\tKEEP-ALIVE ,b", true}};
    for (const Token &t : tokens)
        EXPECT_EQ(VHttpHasToken(t.value, static_cast<int32_t>(strlen(t.value)), "keep-alive"), t.found) << t.value;

    // The name is passed with its colon, which keeps a longer header name with the same beginning
    // from matching. The next row's line is shorter than the name, so the comparison must respect
    // the given length.
    EXPECT_TRUE(VHttpHeaderNameIs("content-length: 5", 17, "Content-Length:"));
    EXPECT_FALSE(VHttpHeaderNameIs("Content-Len", 11, "Content-Length:"));
    // Names are looked for at the start of a line, so "X-Accept" does not count as "accept:". A
    // bare LF separates lines as well as CR LF.
    EXPECT_TRUE(VHttpHeaderListHas("X-A: 1\r\nACCEPT: */*\r\n", "accept:"));
    EXPECT_TRUE(VHttpHeaderListHas("X-A: 1\nExpect: 100-continue", "expect:"));
    EXPECT_FALSE(VHttpHeaderListHas("X-Accept: 1\r\n", "accept:"));
}

TEST(VHttpHeadTest, ParseHeadersFillsTheRecordAndReportsLengthConflicts) {
    std::string longLocation = "https://example.com/" + std::string(3000, 'p');
    // The block starts after the status line, and its last header has no line break but must still
    // be read.
    std::string head = "Content-Type: text/html\r\n"
                       "content-length: 12\r\n"
                       "Content-Length:12\r\n"
                       "Location: " + longLocation + "\r\n"
                       "Connection: Keep-Alive\r\n"
                       "Transfer-Encoding: gzip, CHUNKED\r\n"
                       "Set-Cookie: a=1\r\n"
                       "Set-Cookie: b=2\r\n"
                       "Server:\tunit\r\n"
                       "Strict-Transport-Security: max-age=\"31536000\"; includeSubDomains";
    VHttpResponse response;
    // Starts as true so that the call has to clear it.
    bool conflict = true;
    VHttpResponse::ParseHeaders(head.c_str(), static_cast<int32_t>(head.size()), &response, &conflict);
    EXPECT_FALSE(conflict) << "equal repeated Content-Length is accepted";
    EXPECT_EQ(response.contentLength, 12);
    EXPECT_STREQ(response.contentType.CStr(), "text/html");
    EXPECT_EQ(response.location.GetLength(), static_cast<int>(longLocation.size())) << "Location is kept whole";
    EXPECT_EQ(response.connectionKeepAlive, 1);
    EXPECT_EQ(response.connectionClose, 0);
    EXPECT_EQ(response.chunked, 1);
    // A repeated Set-Cookie leaves the last value in this field.
    EXPECT_STREQ(response.setCookie.CStr(), "b=2");
    EXPECT_STREQ(response.server.CStr(), "unit");
    EXPECT_EQ(response.hstsMaxAge, 31536000);
    EXPECT_EQ(response.hstsIncludeSubDomains, 1);

    // Differing, malformed and negative lengths raise the flag and leave -1, so the first of two
    // differing lengths is not kept.
    for (const char *bad : {"Content-Length: 5\r\nContent-Length: 6", "Content-Length: 5x", "Content-Length: -1"}) {
        VHttpResponse r;
        VHttpResponse::ParseHeaders(bad, static_cast<int32_t>(strlen(bad)), &r, &conflict);
        EXPECT_TRUE(conflict) << bad;
        EXPECT_EQ(r.contentLength, -1) << bad;
    }
    // GetHeader searches this raw text and not the parsed fields: contentType still holds
    // "text/html" from the parse above, yet the lookup gives "text/plain". An absent or empty name
    // gives an empty string.
    response.rawHeaders = "X-One: 1\r\ncontent-TYPE:  \ttext/plain\r\nX-Two: 2";
    EXPECT_STREQ(response.GetHeader("Content-Type").CStr(), "text/plain");
    EXPECT_STREQ(response.GetHeader("X-Two").CStr(), "2");
    EXPECT_STREQ(response.GetHeader("X-Thr").CStr(), "");
    EXPECT_STREQ(response.GetHeader("").CStr(), "");

    response.SetVersion("HTTP/1.1 200 OK", 15);
    EXPECT_STREQ(response.version.CStr(), "1.1");
    VHttpResponse fresh;
    fresh.MoveFrom(&response);
    EXPECT_EQ(fresh.contentLength, 12);
    EXPECT_STREQ(fresh.version.CStr(), "1.1");
    EXPECT_TRUE(response.version.IsEmpty()) << "MoveFrom exchanges the strings";
}

// Directives may come in any order and letter case, with empty or unknown ones skipped. One
// max-age is required; a repeated one, or a value on includeSubDomains, spoils the whole header.
// An age too large for int64_t is held at the maximum instead of being refused.
TEST(VHttpHeadTest, StrictTransportSecurityFollowsRfc6797Grammar) {
    struct Case {
        const char *value;
        // -1 marks a header that must be refused; 0 is a valid age, by which a host withdraws its
        // policy.
        int64_t maxAge;
        bool include;
    } cases[] = {
        {"max-age=31536000", 31536000, false},
        {"MAX-AGE=0", 0, false},
        {" max-age = \"100\" ; includeSubDomains ; preload", 100, true},
        {"includesubdomains; max-age=5", 5, true},
        {"max-age=100; max-age=200", -1, false},
        {"max-age=", -1, false},
        {"max-age", -1, false},
        {"max-age=12x", -1, false},
        {"max-age=-1", -1, false},
        {"max-age=5; includeSubDomains=yes", -1, false},
        {"includeSubDomains", -1, false},
        {"", -1, false},
        {"max-age=99999999999999999999999", 9223372036854775807LL, false},
        {"max-age=10;;unknown=\"x\"", 10, false},
    };
    for (const Case &c : cases) {
        // Both outputs start with values that refused rows do not expect, which shows that the
        // parser sets them to -1 and false on failure too.
        int64_t maxAge = 7;
        bool include = true;
        bool valid = VHttpParseStrictTransportSecurity(c.value, static_cast<int32_t>(strlen(c.value)), &maxAge, &include);
        EXPECT_EQ(valid, c.maxAge >= 0) << c.value;
        EXPECT_EQ(maxAge, c.maxAge) << c.value;
        EXPECT_EQ(include, c.include) << c.value;
    }
}
