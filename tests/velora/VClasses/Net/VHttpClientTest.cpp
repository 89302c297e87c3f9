// The HTTP client's pure parts: header options, redirect targets and credential stripping, the host map, the
// request head of each form, the TLS reader's loose Strict-Transport-Security reading, argument refusals, the
// ticket flush on a trust change and the client certificate's setter. The wire behaviour is
// VHttpClientPeerTest.cpp's.
#include "velora/VClasses/Net/VHttpClient.h"
#include "velora/VClasses/Net/VHttpClientInternal.h"

#include "velora/VClasses/Async/VEventLoop.h"
#include "velora/VClasses/Net/VTlsTicketCache.h"
#include "velora/VClasses/Tls/VTlsCredentials.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A refused line must leave extraHeaders as it was. The test makes six refusals first, so the
// exact comparison after the tab line also shows that none of them left bytes behind.
TEST(VHttpClient, AddHeaderRefusesLineBreaksAndControlBytes) {
    VEventLoop loop;
    VHttpClient client(&loop);
    // Each entry breaks one rule: an empty line, a CRLF that would start a second header, a bare
    // LF at the end, DEL and a control byte below space. A tab is the control byte that is let
    // through, as the next accepted line shows.
    for (const char *bad : {"", "X-A: 1\r\nX-B: 2", "X-A: 1\n", "X-A: \x7f", "X-A: \x01"})
        EXPECT_FALSE(client.AddHeader(bad)) << bad;
    EXPECT_FALSE(client.AddHeader(nullptr));
    EXPECT_TRUE(client.AddHeader("X-Tab:\tvalue"));
    // AddHeader appends the CRLF itself, so callers pass a line without one and stored lines can
    // be joined as they are.
    EXPECT_STREQ(client.extraHeaders.CStr(), "X-Tab:\tvalue\r\n");
    client.SetUserAgent("bad\r\nagent");
    // A user agent with a line break is dropped and the default stays in force, so the check reads
    // the field.
    EXPECT_STREQ(client.userAgent.CStr(), "Velora/1.0");
}

// An empty result means the target can't be followed. The rows show a relative path replacing the
// last segment of the base, a fragment being dropped, the scheme coming out in lower case with "/"
// added for a missing path, and "//host" taking the scheme of the base. Moving from https to http
// still resolves here; FilterRedirectHeaders is what refuses that step.
TEST(VHttpClient, ResolveRedirectGivesFollowableUrlsOnly) {
    const struct {
        const char *base, *location, *expected;
    } rows[] = {
        {"http://a.test/x/y", "z", "http://a.test/x/z"},
        {"http://a.test/x/y", "/p?q=1#frag", "http://a.test/p?q=1"},
        {"https://a.test/x", "HTTP://b.test", "http://b.test/"},
        {"https://a.test/x", "//c.test:8443/k", "https://c.test:8443/k"},
        {"https://a.test/x", "ftp://a.test/f", ""},
        {"https://a.test/x", "mailto:x@y", ""},
        {"https://a.test/x", "http:///nohost", ""},
    };
    // The location is the failure label because several rows share one base.
    for (const auto &row : rows)
        EXPECT_STREQ(VHttpClient::ResolveRedirect(row.base, row.location).CStr(), row.expected) << row.location;
}

// FilterRedirectHeaders edits extraHeaders in place and its result says whether the redirect may
// be followed, so both are checked. The steps depend on their order, since each works on what the
// one before left behind.
TEST(VHttpClient, CrossOriginRedirectStripsCredentialLinesInAnyCase) {
    VEventLoop loop;
    VHttpClient client(&loop);
    const char *headers = "AUTHORIZATION: Basic x\r\nX-Keep: 1\r\ncookie: a=b\r\nProxy-Authorization: y\r\n";
    // The field is set directly because AddHeader takes one line at a time and refuses line
    // breaks.
    client.extraHeaders = headers;
    // Host names compare without regard to case and 443 is the default https port, so both URLs
    // name one origin and nothing is removed.
    EXPECT_TRUE(client.FilterRedirectHeaders("https://a.test/", "https://A.TEST:443/next"));
    EXPECT_STREQ(client.extraHeaders.CStr(), headers); // same origin
    // Only the port differs, which is enough to make another origin: the three credential lines go
    // and X-Keep stays.
    EXPECT_TRUE(client.FilterRedirectHeaders("https://a.test/", "https://a.test:8443/"));
    EXPECT_STREQ(client.extraHeaders.CStr(), "X-Keep: 1\r\n");
    // The previous call removed lines from the field, so it is filled again before the opt-out is
    // tried.
    client.extraHeaders = headers;
    client.keepCredentialsOnRedirect = 1;
    EXPECT_TRUE(client.FilterRedirectHeaders("http://a.test/", "http://b.test/"));
    EXPECT_STREQ(client.extraHeaders.CStr(), headers);
    // keepCredentialsOnRedirect is still 1 here. It saves header lines but doesn't permit a step
    // down from https to http, nor a target that carries a user name.
    EXPECT_FALSE(client.FilterRedirectHeaders("https://a.test/", "http://a.test/"));
    EXPECT_FALSE(client.FilterRedirectHeaders("https://a.test/", "https://user@a.test/"));
}

// A map line has four tab-separated fields: host, port, target host, target port. An empty host or
// port 0 matches any value, and an empty target host or target port 0 keeps the requested one.
TEST(VHttpClient, HostMapTakesTheFirstMatchingLine) {
    VEventLoop loop;
    VHttpClient client(&loop);
    // The first line has too few fields and is passed over without spoiling those after it. For
    // api.test:80 the 443 line doesn't fit, so the next one applies: its empty target keeps the
    // host and the port becomes 9000.
    client.hostMap = "short\tline\n"
                     "API.test\t443\t10.0.0.1\t0\n"
                     "api.test\t0\t\t9000\n"
                     "\t0\tfallback.test\t81\n";
    const struct {
        const char *host;
        uint16_t port;
        const char *toHost;
        uint16_t toPort;
    } rows[] = {
        {"api.test", 443, "10.0.0.1", 443},
        {"api.test", 80, "api.test", 9000},
        {"other.test", 8080, "fallback.test", 81},
    };
    for (const auto &row : rows) {
        VStringA host;
        uint16_t port = 0;
        ASSERT_TRUE(VHttpClientMapHost(&client, row.host, row.port, &host, &port)) << row.host;
        EXPECT_STREQ(host.CStr(), row.toHost);
        EXPECT_EQ(port, row.toPort);
    }
    // With no catch-all line left, web.test matches nothing and the call returns false.
    client.hostMap = "api.test\t0\tx\t1";
    VStringA host;
    uint16_t port = 0;
    EXPECT_FALSE(VHttpClientMapHost(&client, "web.test", 80, &host, &port));
}

// Compose is the head of |form| for a request with |body| to host h.test:|port|.
std::string Compose(VHttpClient *client, VHttpForm form, const char *body, uint16_t port, bool *expect) {
    // The initialisers are positional and must follow the field order of VHttpRequestSpec. The
    // body length is fixed at 4, so a non-null body must have at least four bytes.
    VHttpRequestSpec request = {"POST",  "/p?q", "h.test", port,    "/p", form == kVHttpFormTls,
                                reinterpret_cast<const uint8_t *>(body), body ? 4 : 0, nullptr, nullptr, nullptr,
                                0};
    VStringA head;
    // The marker can't be mistaken for a real head, which starts with the method.
    if (!VHttpComposeHead(client, form, request, &head, expect))
        return "<refused>";
    return head.CStr();
}

// One client is used throughout, so keepAlive, expectContinue and the added headers carry over
// from step to step. Whole heads are compared because the order of the lines differs by form.
TEST(VHttpClient, RequestHeadFormsFollowTheirLayouts) {
    VEventLoop loop;
    VHttpClient client(&loop);
    bool expect = false;
    // Port 80 is the default for the plain form and is left out of Host. With no header of the
    // owner's own, the head gets a default Accept and Content-Type.
    EXPECT_EQ(Compose(&client, kVHttpFormPlain, "data", 80, &expect),
              "POST /p?q HTTP/1.1\r\nHost: h.test\r\nUser-Agent: Velora/1.0\r\nAccept: */*\r\nContent-Type: "
              "application/octet-stream\r\nContent-Length: 4\r\nConnection: close\r\n\r\n");
    client.keepAlive = 1;
    client.expectContinue = 1;
    client.AddHeader("accept: text/html");
    // The owner's accept line stands alone, without the default one beside it. Port 8443 isn't the
    // https default, so Host names it, and here Content-Length comes before Content-Type.
    EXPECT_EQ(Compose(&client, kVHttpFormTls, "data", 8443, &expect),
              "POST /p?q HTTP/1.1\r\nHost: h.test:8443\r\nUser-Agent: Velora/1.0\r\nContent-Length: 4\r\n"
              "Content-Type: application/octet-stream\r\nConnection: keep-alive\r\naccept: text/html\r\n"
              "Expect: 100-continue\r\n\r\n");
    EXPECT_TRUE(expect);
    // The proxy form always closes and never waits for an interim answer.
    EXPECT_EQ(Compose(&client, kVHttpFormProxy, nullptr, 80, &expect),
              "POST /p?q HTTP/1.1\r\nHost: h.test\r\nUser-Agent: Velora/1.0\r\nConnection: close\r\n"
              "accept: text/html\r\n\r\n");
    EXPECT_FALSE(expect);
    // An Expect line of the owner's own, in any case, is not doubled.
    client.AddHeader("EXPECT: 100-continue");
    std::string head = Compose(&client, kVHttpFormPlain, "data", 80, &expect);
    EXPECT_FALSE(expect);
    // The search is case-sensitive on purpose: it finds a line the client would add, but not the
    // owner's "EXPECT:".
    EXPECT_EQ(head.find("Expect:"), std::string::npos);
    // A head that outgrows its form's buffer is refused.
    client.extraHeaders = ("X-Big: " + std::string(5000, 'a') + "\r\n").c_str();
    // The single header line takes 7 + 5000 + 2 = 5009 bytes, too many for the plain form, while
    // the TLS form still holds it.
    EXPECT_EQ(Compose(&client, kVHttpFormPlain, nullptr, 80, &expect), "<refused>");
    EXPECT_NE(Compose(&client, kVHttpFormTls, nullptr, 80, &expect), "<refused>");
}

// The first max-age wins, one with no digits reads as 0, a missing one gives -1 and an overflowing
// one stops at INT64_MAX. So -1 (nothing stated) stays distinct from 0. Names match in any case,
// and includeSubDomains counts even with a value attached.
TEST(VHttpClient, LooseStrictTransportSecurityReading) {
    const struct {
        const char *value;
        int64_t maxAge;
        bool include;
    } rows[] = {
        {"max-age=100; max-age=200", 100, false},
        {"MAX-AGE=; includeSubDomains", 0, true},
        {"includesubdomains=1", -1, true},
        {"max-age=99999999999999999999999", INT64_MAX, false},
    };
    for (const auto &row : rows) {
        // Reset for each row, so a true from the row before can't pass for this one's result.
        bool include = false;
        EXPECT_EQ(VHttpParseStsLoose(row.value, static_cast<int32_t>(strlen(row.value)), &include), row.maxAge)
            << row.value;
        EXPECT_EQ(include, row.include) << row.value;
    }
}

// The faults are a null URL, a negative body length through Perform and through Post, and a client
// without an event loop.
TEST(VHttpClient, ArgumentFaultsFailWithoutACode) {
    VEventLoop loop;
    VHttpClient client(&loop);
    VHttpResponse response;
    const uint8_t body[1] = {'x'};
    EXPECT_FALSE(client.Perform("GET", nullptr, nullptr, 0, nullptr, nullptr, -1, nullptr, &response, 0));
    EXPECT_FALSE(client.Perform("GET", "http://a.test/", body, -1, nullptr, nullptr, -1, nullptr, &response, 0));
    EXPECT_FALSE(client.Post("http://a.test/", body, -5, "text/plain", &response, 0));
    // lastResult still holds 0, so a caller can't learn the reason for such a failure from it and
    // must look at the return value.
    EXPECT_EQ(client.lastResult, 0);
    VHttpClient orphan(nullptr);
    EXPECT_FALSE(orphan.Get("http://a.test/", &response, 0));
}

// TrustChanged compares the current trust settings with those it saw last and drops the client's
// own tickets when they differ. A session resumed from an old ticket would otherwise carry over
// trust decided under the earlier settings.
TEST(VHttpClient, TrustChangeEmptiesTheOwnTicketCacheOnly) {
    VEventLoop loop;
    VHttpClient client(&loop);
    VTlsTicketCache shared;
    ASSERT_NE(client.TicketCache(), nullptr);
    client.TrustChanged(); // the settings the first connections are made with
    // Nothing changed since the last call, so the own cache must survive.
    client.TrustChanged();
    EXPECT_NE(client.state->ownTickets, nullptr);
    client.skipVerify = 1;
    client.TrustChanged();
    EXPECT_EQ(client.state->ownTickets, nullptr);
    // A shared cache takes precedence over the client's own one.
    client.sharedTickets = &shared;
    EXPECT_EQ(client.TicketCache(), &shared);
    client.pinnedKeys = "abc";
    client.TrustChanged();
    // The client doesn't own the shared cache, so a trust change leaves the pointer in place.
    EXPECT_EQ(client.sharedTickets, &shared);
    // shared is declared after client and so is destroyed first; clearing the pointer keeps the
    // client from holding a dangling one during its own destruction.
    client.sharedTickets = nullptr;
}

// The setter keeps a copy of the key privately, so the caller may wipe its own; a refused certificate leaves
// none set, and clearing forgets chain and key.
TEST(VHttpClient, ClientCertificateSetterKeepsACopyOfTheKey) {
    VEventLoop loop;
    VHttpClient client(&loop);
    VTlsCredentials key;
    key.keyType = kTlsKeyP256;
    // A non-zero marker byte, so a wiped or missing key can be told from a copied one.
    key.ecPrivate[0] = 0x5A;
    const uint8_t chain[3] = {1, 2, 3};
    ASSERT_TRUE(client.SetClientCertificate(chain, 3, &key));
    // Wiping comes before the checks: had the setter kept only a pointer, the marker would be gone
    // by now.
    key.Wipe();
    ASSERT_NE(client.state->clientKey, nullptr);
    EXPECT_EQ(client.state->clientKey->keyType, kTlsKeyP256);
    EXPECT_EQ(client.state->clientKey->ecPrivate[0], 0x5A);
    EXPECT_EQ(client.clientCertSet, 1);
    EXPECT_EQ(client.clientCertChain.GetSize(), 3);
    const struct {
        const uint8_t *chain;
        int32_t length;
        const VTlsCredentials *key;
    } refused[] = {{nullptr, 3, &key}, {chain, 0, &key}, {chain, -1, &key}, {chain, 3, nullptr}};
    for (const auto &row : refused) {
        // A good certificate is set before each refusal so that there is something to clear;
        // otherwise the empty state below would prove nothing. The key was wiped above and is
        // still accepted, so the rows turn on the pointers and the length alone.
        ASSERT_TRUE(client.SetClientCertificate(chain, 3, &key));
        EXPECT_FALSE(client.SetClientCertificate(row.chain, row.length, row.key));
        EXPECT_EQ(client.state->clientKey, nullptr);
        EXPECT_EQ(client.clientCertSet, 0);
        EXPECT_EQ(client.clientCertChain.GetSize(), 0);
    }
    // The last refusal left nothing set, so a certificate is needed again before clearing can be
    // tested.
    ASSERT_TRUE(client.SetClientCertificate(chain, 3, &key));
    client.ClearClientCertificate();
    EXPECT_EQ(client.state->clientKey, nullptr);
    EXPECT_EQ(client.clientCertSet, 0);
    EXPECT_EQ(client.clientCertChain.GetSize(), 0);
}

} // namespace
