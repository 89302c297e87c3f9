// The HTTP client against live loopback peers: crafted raw answers for the framing and failure table (plain and
// TLS), the interim-answer wait, nginx for keep-alive, the pool, redirects, HSTS, cookies, ranges, the host map,
// throttling and content decoding, curl on the same URLs as a differential, and proxies (tinyproxy,
// microsocks, dante).
#include "velora/VClasses/Net/HttpPeerSupport.h"
#include "velora/VClasses/Net/VHttpClient.h"
#include "velora/VClasses/Net/VHttpClientInternal.h"

#include "velora/VClasses/Async/VCoroutine.h"
#include "velora/VClasses/Base/VTime.h"
#include "velora/VClasses/Crypto/Symmetric/VSha256.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

using namespace httppeer;

namespace {

int64_t Ms() {
    return static_cast<int64_t>(VTimeNowMonotonicMs());
}

// Crafted answers: each row is one request to the raw peer and what the client must make of it.
struct RawRow {
    const char *path;
    bool tls;
    const char *method;
    bool ok;
    int32_t lastResult;
    int32_t status;
    const char *body;
    bool truncated;
    int64_t hstsMaxAge;
};

const RawRow kRawRows[] = {
    {"/http10", false, "GET", true, 0, 200, "hello from 1.0", false, -1},
    {"/nolength", false, "GET", true, 0, 200, "until the end", false, -1},
    {"/nolength", true, "GET", true, 0, 200, "until the end", false, -1},
    {"/close", true, "GET", true, 0, 200, "whole body", false, -1},
    {"/twocl", false, "GET", false, 1, 200, "", false, -1},
    {"/twocl", true, "GET", false, 1, 200, "", false, -1},
    {"/badcl", false, "GET", false, 1, 200, "", false, -1},
    {"/samecl", false, "GET", true, 0, 200, "hello", false, -1},
    {"/chunkext", false, "GET", true, 0, 200, "hello, world", false, -1},
    {"/chunkext", true, "GET", true, 0, 200, "hello, world", false, -1},
    {"/continue200", false, "GET", true, 0, 200, "ok", false, -1},
    {"/switch101", false, "GET", true, 0, 101, "", false, -1},
    {"/head1000", false, "HEAD", true, 0, 200, "", false, -1},
    // A body 10 bytes short: kept over plain, empty over TLS; 18 either way.
    {"/short", false, "GET", false, 18, 200, "0123456789", true, -1},
    {"/short", true, "GET", false, 18, 200, "", true, -1},
    {"/bighead", false, "GET", false, 56, -1, "", false, -1},
    {"/longchunkline", false, "GET", false, 56, 200, "", false, -1},
    {"/badstatus", true, "GET", false, 56, -1, "", false, -1},
    // A connection-delimited body ends well only at a clean end.
    {"/reset", false, "GET", false, 56, 200, "", true, -1},
    {"/cut", true, "GET", false, 56, 200, "", true, -1},
    // Two max-age directives: invalid for the shared parser, the first one for the TLS reader's second pass.
    {"/stsloose", false, "GET", true, 0, 200, "", false, -1},
    {"/stsloose", true, "GET", true, 0, 200, "", false, 100},
};

TEST(VHttpClientRawPeer, CraftedAnswersGiveTheirResultCodes) {
    RawPeer plain(false), tls(true);
    ASSERT_NE(plain.port, 0);
    ASSERT_NE(tls.port, 0);
    WithClient([&](VHttpClient *client) {
        AddTestCa(client);
        for (const RawRow &row : kRawRows) {
            VHttpResponse response;
            std::string url = (row.tls ? tls : plain).Url(row.path, row.tls);
            bool ok = client->Perform(row.method, url.c_str(), nullptr, 0, nullptr, nullptr, -1, nullptr, &response,
                                      5000);
            SCOPED_TRACE(std::string(row.path) + (row.tls ? " over TLS" : " plain"));
            EXPECT_EQ(ok, row.ok);
            EXPECT_EQ(client->lastResult, row.lastResult);
            EXPECT_EQ(response.status, row.status);
            EXPECT_EQ(Body(response), row.body);
            EXPECT_EQ(response.truncated != 0, row.truncated);
            EXPECT_EQ(response.hstsMaxAge, row.hstsMaxAge);
        }
        // A body past maxBodyBytes fails with 56 whatever its framing; one of exactly that size passes.
        client->maxBodyBytes = 5;
        const struct {
            const char *path;
            int32_t lastResult;
        } capped[] = {{"/samecl", 0}, {"/chunkext", 56}, {"/nolength", 56}, {"/http10", 56}};
        for (const auto &row : capped) {
            VHttpResponse response;
            EXPECT_EQ(client->Get(plain.Url(row.path).c_str(), &response, 5000), row.lastResult == 0) << row.path;
            EXPECT_EQ(client->lastResult, row.lastResult) << row.path;
        }
    });
}

// A peer that stalls before, inside or after the head ends with 28 within the time-out; one that drips a byte
// every 200 ms, which renews every per-read time-out, ends with 28 at the request's deadline.
TEST(VHttpClientRawPeer, StallsAndDripsEndAtTheDeadline) {
    RawPeer plain(false), tls(true);
    WithClient([&](VHttpClient *client) {
        AddTestCa(client);
        for (const char *path : {"/drip", "/stallbefore", "/stallhead", "/stallbody"}) {
            for (bool overTls : {true, false}) {
                SCOPED_TRACE(std::string(path) + (overTls ? " over TLS" : " plain"));
                VHttpResponse response;
                int64_t begin = Ms();
                std::string url = (overTls ? tls : plain).Url(path, overTls);
                EXPECT_FALSE(client->Get(url.c_str(), &response, 1500));
                int64_t took = Ms() - begin;
                EXPECT_EQ(client->lastResult, 28);
                EXPECT_GE(took, std::string(path) == "/drip" ? 1400 : 700);
                // Far above the deadline (a busy machine is slow), far below the peer's 30-second stalls.
                EXPECT_LT(took, 15000);
            }
        }
    }, 60000);
}

TEST(VHttpClientRawPeer, ExpectContinueWaitsForTheInterimAnswer) {
    RawPeer plain(false);
    WithClient([&](VHttpClient *client) {
        client->expectContinue = 1;
        const std::string payload = "payload bytes";
        VHttpResponse response;
        ASSERT_TRUE(client->Perform("POST", plain.Url("/expect100").c_str(),
                                    reinterpret_cast<const uint8_t *>(payload.data()),
                                    static_cast<int32_t>(payload.size()), nullptr, nullptr, -1, "text/plain",
                                    &response, 5000));
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(Body(response), payload);
        // A final 417 during the wait: the body is never sent and the 417 is the answer.
        ASSERT_TRUE(client->Perform("POST", plain.Url("/expect417").c_str(),
                                    reinterpret_cast<const uint8_t *>(payload.data()),
                                    static_cast<int32_t>(payload.size()), nullptr, nullptr, -1, "text/plain",
                                    &response, 5000));
        EXPECT_EQ(response.status, 417);
    });
    EXPECT_EQ(plain.ReadLine(5000), "expect417 body bytes 0");
}

// Nginx.

struct NginxPeer : ::testing::Test {
    static Nginx *server;
    static void SetUpTestSuite() {
        server = new Nginx();
        std::string small = "small file\n";
        server->Serve("small.txt", small);
        std::string k1(1000, '\0');
        for (size_t i = 0; i < k1.size(); ++i)
            k1[i] = static_cast<char>('a' + i % 26);
        server->Serve("k1.bin", k1);
        server->Serve("five.bin", std::string(5000, 'z'));
        std::string text;
        for (int i = 0; text.size() < 300000; ++i)
            text += "line " + std::to_string(i) + " of the compressible text\n";
        server->Serve("text.txt", text);
    }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    // Connections answers the nginx connection number of each access-log line for |uri|, in order.
    static std::vector<long> Connections(const std::string &uri) {
        std::vector<long> numbers;
        std::istringstream log(server->AccessLog());
        std::string line;
        while (std::getline(log, line)) {
            std::istringstream fields(line);
            long connection = 0, onIt = 0;
            std::string method, path;
            fields >> connection >> onIt >> method >> path;
            if (path == uri)
                numbers.push_back(connection);
        }
        return numbers;
    }
};
Nginx *NginxPeer::server = nullptr;

TEST_F(NginxPeer, KeepAliveReusesOneConnectionAndOffClosesEach) {
    WithClient([&](VHttpClient *client) {
        for (bool keep : {true, false}) {
            client->keepAlive = keep ? 1 : 0;
            std::string path = keep ? "/small.txt" : "/stale/small.txt";
            for (int i = 0; i < 3; ++i) {
                VHttpResponse response;
                ASSERT_TRUE(client->Get(server->Url(path).c_str(), &response, 5000)) << client->lastResult;
                EXPECT_EQ(Body(response), "small file\n");
            }
        }
    });
    std::vector<long> kept = Connections("/small.txt");
    ASSERT_EQ(kept.size(), 3u) << server->Log();
    EXPECT_EQ(kept[0], kept[2]);
    std::vector<long> closed = Connections("/stale/small.txt");
    ASSERT_EQ(closed.size(), 3u);
    EXPECT_NE(closed[0], closed[1]);
    EXPECT_NE(closed[1], closed[2]);
}

// Eight keep-alive targets in turn: the seventh parking finds the six slots full and replaces the least
// recently used connection (the first target's). The next request parks the eighth target's connection in
// place of the second's and reuses the third's, which is still parked; the first target's needs a new one.
TEST_F(NginxPeer, PoolReplacesTheLeastRecentlyUsedAtTheSeventhParking) {
    WithClient([&](VHttpClient *client) {
        client->keepAlive = 1;
        for (int host = 1; host <= 8; ++host) {
            VHttpResponse response;
            std::string url = server->Url("/echo", false, "127.0.0." + std::to_string(host));
            ASSERT_TRUE(client->Get(url.c_str(), &response, 5000)) << host << " " << client->lastResult;
        }
        for (int host : {3, 1}) {
            VHttpResponse response;
            std::string url = server->Url("/echo", false, "127.0.0." + std::to_string(host));
            ASSERT_TRUE(client->Get(url.c_str(), &response, 5000));
            EXPECT_EQ(response.newConnection, host == 1 ? 1 : 0) << "host " << host;
        }
    });
}

// The pool's clock in this test stands still between the steps the test takes, so an idle time of exactly
// 90 s is exactly 90 s however long the requests themselves take.
int64_t g_clockBase = 0;
int64_t g_clockOffset = 0;
int64_t ShiftedClock() {
    return g_clockBase + g_clockOffset;
}

TEST_F(NginxPeer, PoolReusesWithinTheIdleLimitOnly) {
    WithClient([&](VHttpClient *client) {
        client->keepAlive = 1;
        g_clockBase = static_cast<int64_t>(VTimeNowMonotonicMs());
        client->state->nowMsForTesting = ShiftedClock;
        auto get = [&](int host) {
            VHttpResponse response;
            std::string url = server->Url("/echo", false, "127.0.0." + std::to_string(host));
            EXPECT_TRUE(client->Get(url.c_str(), &response, 5000));
            return response.newConnection;
        };
        g_clockOffset = 0;
        EXPECT_EQ(get(1), 1);
        EXPECT_EQ(get(2), 1); // parks the first
        g_clockOffset = 90000;
        EXPECT_EQ(get(1), 0); // idle exactly 90 s: reused
        EXPECT_EQ(get(2), 0);
        g_clockOffset = 180001;
        EXPECT_EQ(get(1), 1); // idle over 90 s: a new connection
    });
}

// nginx closes idle connections of /stale/ after 1 s: the next request fails without a byte on the kept
// connection and is retried once on a new one; a streamed upload is not retried.
TEST_F(NginxPeer, StaleKeptConnectionIsRetriedOnceExceptForAStreamedUpload) {
    WithClient([&](VHttpClient *client) {
        client->keepAlive = 1;
        for (bool overTls : {false, true}) {
            SCOPED_TRACE(overTls ? "TLS" : "plain");
            AddTestCa(client);
            VHttpResponse response;
            ASSERT_TRUE(client->Get(server->Url("/stale/small.txt", overTls).c_str(), &response, 5000));
            VCoroutine::Sleep(client->loop, 1500);
            ASSERT_TRUE(client->Get(server->Url("/stale/small.txt", overTls).c_str(), &response, 5000))
                << client->lastResult << server->Log();
            EXPECT_EQ(response.newConnection, 1);
            EXPECT_EQ(Body(response), "small file\n");
        }
        VHttpResponse response;
        ASSERT_TRUE(client->Get(server->Url("/stale/small.txt").c_str(), &response, 5000));
        VCoroutine::Sleep(client->loop, 1500);
        struct Source {
            int sent = 0;
        } source;
        auto produce = [](uint8_t *buffer, int32_t capacity, void *user) -> int32_t {
            Source *s = static_cast<Source *>(user);
            if (s->sent >= 3)
                return 0;
            int32_t n = capacity < 4 ? capacity : 4;
            memcpy(buffer, "data", static_cast<size_t>(n));
            ++s->sent;
            return n;
        };
        EXPECT_FALSE(client->Perform("POST", server->Url("/stale/small.txt").c_str(), nullptr, 0, produce, &source,
                                     -1, "text/plain", &response, 5000));
    });
}

struct RedirectRow {
    const char *path;
    const char *method;
    int32_t status;
    int32_t redirects;
    const char *bodyStart;
};

TEST_F(NginxPeer, RedirectsFollowTheMethodRulesAndTheLimit) {
    const RedirectRow rows[] = {
        {"/r301", "POST", 200, 1, "host=127.0.0.1"},
        {"/r302", "POST", 200, 1, "host="},
        {"/r303", "POST", 200, 1, "host="},
        {"/r307", "POST", 200, 1, "host="},
        {"/r308", "POST", 200, 1, "host="},
        {"/hop/5", "GET", 200, 5, "landed"},
        {"/hop/6", "GET", 302, 5, ""},
    };
    const std::string payload = "form=1";
    WithClient([&](VHttpClient *client) {
        for (const RedirectRow &row : rows) {
            SCOPED_TRACE(row.path);
            VHttpResponse response;
            ASSERT_TRUE(client->Perform(row.method, server->Url(row.path).c_str(),
                                        reinterpret_cast<const uint8_t *>(payload.data()),
                                        static_cast<int32_t>(payload.size()), nullptr, nullptr, -1,
                                        "application/x-www-form-urlencoded", &response, 5000));
            EXPECT_EQ(response.status, row.status);
            EXPECT_EQ(response.redirectCount, row.redirects);
            std::string body = Body(response);
            EXPECT_EQ(body.rfind(row.bodyStart, 0), 0u) << body;
            bool keepsMethod = std::string(row.path) == "/r307" || std::string(row.path) == "/r308";
            if (body.rfind("host=", 0) == 0) {
                EXPECT_NE(body.find(keepsMethod ? "method=POST length=6" : "method=GET length=\n"),
                          std::string::npos)
                    << body;
            }
        }
    });
}

TEST_F(NginxPeer, HttpsToHttpRedirectIsReturnedAndRefusedInHttpsOnlyMode) {
    WithClient([&](VHttpClient *client) {
        AddTestCa(client);
        VHttpResponse response;
        ASSERT_TRUE(client->Get(server->Url("/to-http", true).c_str(), &response, 5000)) << client->lastResult;
        EXPECT_EQ(response.status, 302);
        EXPECT_EQ(response.redirectCount, 0);
        client->httpsOnly = 1;
        EXPECT_FALSE(client->Get(server->Url("/to-http", true).c_str(), &response, 5000));
        EXPECT_EQ(client->lastResult, 1);
        EXPECT_FALSE(client->Get(server->Url("/echo").c_str(), &response, 5000));
        EXPECT_EQ(client->lastResult, 1);
    });
}

TEST_F(NginxPeer, CrossOriginRedirectDropsCredentialsForTheNextHopOnly) {
    WithClient([&](VHttpClient *client) {
        ASSERT_TRUE(client->AddHeader("Authorization: Bearer secret"));
        ASSERT_TRUE(client->AddHeader("cookie: a=b"));
        ASSERT_TRUE(client->AddHeader("X-Keep: yes"));
        std::string before = client->extraHeaders.CStr();
        VHttpResponse response;
        ASSERT_TRUE(client->Get(server->Url("/cross").c_str(), &response, 5000));
        EXPECT_EQ(Body(response).substr(0, Body(response).find(" method")),
                  "host=localhost:" + std::to_string(server->port) + " auth= cookie= keep=yes");
        ASSERT_TRUE(client->Get(server->Url("/same").c_str(), &response, 5000));
        EXPECT_NE(Body(response).find("auth=Bearer secret cookie=a=b keep=yes"), std::string::npos);
        EXPECT_EQ(std::string(client->extraHeaders.CStr()), before);
    });
}

TEST_F(NginxPeer, StrictTransportSecurityLearnedOverTlsUpgradesHttp) {
    WithClient([&](VHttpClient *client) {
        AddTestCa(client);
        VHttpResponse response;
        // Learned only over TLS: the same header over plain http teaches nothing.
        std::string plainUrl = "http://localhost:" + std::to_string(server->tlsPort) + "/echo";
        ASSERT_TRUE(client->Get(server->Url("/hsts", false, "localhost").c_str(), &response, 5000));
        EXPECT_FALSE(client->IsHstsHost("localhost"));
        ASSERT_TRUE(client->Get(server->Url("/hsts", true, "localhost").c_str(), &response, 5000))
            << client->lastResult;
        EXPECT_EQ(response.hstsMaxAge, 3600);
        EXPECT_TRUE(client->IsHstsHost("localhost"));
        // An http URL for the TLS port only works when it was sent as https.
        ASSERT_TRUE(client->Get(plainUrl.c_str(), &response, 5000)) << client->lastResult;
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(Body(response).rfind("host=localhost:", 0), 0u);
    });
}

TEST_F(NginxPeer, CookiesRangesAndTheHostMap) {
    WithClient([&](VHttpClient *client) {
        client->cookiesEnabled = 1;
        VHttpResponse response;
        ASSERT_TRUE(client->Get(server->Url("/cookie").c_str(), &response, 5000));
        EXPECT_EQ(std::string(response.setCookie.CStr()), "sid=abc123; Path=/");
        ASSERT_TRUE(client->Get(server->Url("/echo").c_str(), &response, 5000));
        EXPECT_NE(Body(response).find("cookie=sid=abc123 "), std::string::npos) << Body(response);

        ASSERT_TRUE(client->AddHeader("Range: bytes=10-19"));
        ASSERT_TRUE(client->Get(server->Url("/k1.bin").c_str(), &response, 5000));
        EXPECT_EQ(response.status, 206);
        EXPECT_EQ(std::string(response.contentRange.CStr()), "bytes 10-19/1000");
        EXPECT_EQ(Body(response), "klmnopqrst");
        client->extraHeaders.Empty();

        client->hostMap = ("\t0\t127.0.0.1\t" + std::to_string(server->port) + "\n").c_str();
        ASSERT_TRUE(client->Get("http://example.test/echo", &response, 5000)) << client->lastResult;
        EXPECT_EQ(Body(response).rfind("host=example.test ", 0), 0u) << Body(response);
    });
}

TEST_F(NginxPeer, GzipChunkedBodyIsDecodedAndThrottlingHoldsTheRate) {
    std::string text = ReadFile(server->folder.File("www/text.txt"));
    WithClient([&](VHttpClient *client) {
        client->decodeContent = 1;
        ASSERT_TRUE(client->AddHeader("Accept-Encoding: gzip"));
        VHttpResponse response;
        ASSERT_TRUE(client->Get(server->Url("/text.txt").c_str(), &response, 10000)) << client->lastResult;
        EXPECT_EQ(response.chunked, 1);
        EXPECT_TRUE(response.contentEncoding.IsEmpty());
        EXPECT_TRUE(Body(response) == text);
        client->extraHeaders.Empty();

        client->downloadRate = 1000;
        int64_t begin = Ms();
        ASSERT_TRUE(client->Get(server->Url("/five.bin").c_str(), &response, 20000));
        EXPECT_EQ(response.body.GetSize(), 5000);
        EXPECT_GE(Ms() - begin, 4500);
    }, 60000);
}

TEST_F(NginxPeer, CertificateRejectionAndTheProxyReachedOverTls) {
    WithClient([&](VHttpClient *client) {
        VHttpResponse response;
        EXPECT_FALSE(client->Get(server->Url("/small.txt", true).c_str(), &response, 5000));
        EXPECT_EQ(client->lastResult, 60);
        EXPECT_EQ(response.certificateResult, 60);
        // The proxy reached over TLS (nginx's TLS port takes the absolute URL as a proxy would): an http URL
        // goes through it, an https one is refused before any connection.
        client->proxyOverTls = 1;
        client->proxySkipVerify = 1;
        client->httpProxyHost = "127.0.0.1";
        client->httpProxyPort = static_cast<uint16_t>(server->tlsPort);
        ASSERT_TRUE(client->Get(server->Url("/echo").c_str(), &response, 5000)) << client->lastResult;
        EXPECT_EQ(Body(response).rfind("host=127.0.0.1:" + std::to_string(server->port) + " ", 0), 0u);
        client->httpProxyPort = 1; // never reached
        EXPECT_FALSE(client->Get(server->Url("/small.txt", true).c_str(), &response, 5000));
        EXPECT_EQ(client->lastResult, 7);
    });
}

// curl on the same URLs: status, body digest and redirect count agree.
TEST_F(NginxPeer, AgreesWithCurl) {
    const char *paths[] = {"/small.txt", "/k1.bin", "/r301", "/hop/3", "/hop/5", "/hop/7", "/missing", "/cookie"};
    Folder scratch;
    for (bool overTls : {false, true}) {
        for (const char *path : paths) {
            SCOPED_TRACE(std::string(path) + (overTls ? " over TLS" : ""));
            std::string url = server->Url(path, overTls);
            std::string out;
            // curl ends with 47 when the limit stops it and then reports the last 3xx as we do, without its body.
            int status = Sh("curl -s -L --max-redirs 5 --cacert '" + PeerPki().File("ca.pem") + "' -o '" +
                                scratch.File("body") + "' -w '%{http_code} %{num_redirects}' '" + url + "'",
                            &out);
            ASSERT_TRUE(status == 0 || status == 47) << status;
            std::string curlBody = ReadFile(scratch.File("body"));
            WithClient([&](VHttpClient *client) {
                AddTestCa(client);
                VHttpResponse response;
                ASSERT_TRUE(client->Get(url.c_str(), &response, 5000)) << client->lastResult;
                EXPECT_EQ(std::to_string(response.status) + " " + std::to_string(response.redirectCount), out);
                uint8_t ours[32], theirs[32];
                VSha256(response.body.Data(), response.body.GetSize(), ours);
                VSha256(curlBody.data(), static_cast<int>(curlBody.size()), theirs);
                if (status == 0)
                    EXPECT_EQ(memcmp(ours, theirs, 32), 0);
            });
        }
    }
}

// Proxies: tinyproxy as the plain HTTP proxy and the CONNECT tunnel for https, microsocks (SOCKS5) and dante
// (SOCKS4) for both.
TEST_F(NginxPeer, ProxyRoutesReachTheServer) {
    Folder folder;
    int tinyPort = FreePort();
    WriteFile(folder.File("tinyproxy.conf"), "Port " + std::to_string(tinyPort) +
                                                 "\nListen 127.0.0.1\nAllow 127.0.0.1\nTimeout 30\nMaxClients 8\n"
                                                 "ConnectPort " + std::to_string(server->tlsPort) + "\n");
    nettest::Peer tiny({"/usr/bin/tinyproxy", "-d", "-c", folder.File("tinyproxy.conf")});
    int microPort = FreePort();
    nettest::Peer micro({"/usr/bin/microsocks", "-i", "127.0.0.1", "-p", std::to_string(microPort)});
    int dantePort = FreePort();
    WriteFile(folder.File("danted.conf"),
              "logoutput: " + folder.File("danted.log") + "\ninternal: 127.0.0.1 port = " + std::to_string(dantePort) +
                  "\nexternal: 127.0.0.1\nclientmethod: none\nsocksmethod: none\n"
                  "user.privileged: root\nuser.unprivileged: nobody\n"
                  "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 log: error connect }\n"
                  "socks pass { from: 127.0.0.0/8 to: 0.0.0.0/0 log: error connect\n protocol: tcp }\n");
    nettest::Peer dante({"/usr/sbin/danted", "-f", folder.File("danted.conf"), "-p", folder.File("danted.pid")});
    dante.stopSignal = SIGTERM;
    for (int i = 0; i < 1000 && !(Accepts(tinyPort) && Accepts(microPort) && Accepts(dantePort)); ++i)
        usleep(20000);
    ASSERT_TRUE(Accepts(tinyPort) && Accepts(microPort) && Accepts(dantePort));
    for (const char *route : {"http-proxy", "socks5", "socks4"}) {
        for (bool overTls : {false, true}) {
            SCOPED_TRACE(std::string(route) + (overTls ? " https" : " http"));
            WithClient([&](VHttpClient *client) {
                AddTestCa(client);
                if (std::string(route) == "http-proxy") {
                    client->httpProxyHost = "127.0.0.1";
                    client->httpProxyPort = static_cast<uint16_t>(tinyPort);
                } else if (std::string(route) == "socks5") {
                    client->socks5Host = "127.0.0.1";
                    client->socks5Port = static_cast<uint16_t>(microPort);
                } else {
                    client->socks4Host = "127.0.0.1";
                    client->socks4Port = static_cast<uint16_t>(dantePort);
                }
                VHttpResponse response;
                ASSERT_TRUE(client->Get(server->Url("/small.txt", overTls).c_str(), &response, 20000))
                    << client->lastResult << "\n" << ReadFile(folder.File("danted.log"));
                EXPECT_EQ(response.status, 200);
                EXPECT_EQ(Body(response), "small file\n");
            }, 40000);
        }
    }
}

// Proxy secrets given through the setters that keep them privately: tinyproxy with basic authentication for
// the CONNECT tunnel of https, microsocks with a user name and password for SOCKS5 (plain and TLS). A wrong
// secret, or none, is refused by the proxy.
TEST_F(NginxPeer, ProxySecretsComeFromTheirSetters) {
    Folder folder;
    int tinyPort = FreePort();
    WriteFile(folder.File("tinyproxy.conf"),
              "Port " + std::to_string(tinyPort) +
                  "\nListen 127.0.0.1\nAllow 127.0.0.1\nTimeout 30\nMaxClients 8\n"
                  "BasicAuth alice s3cret\nConnectPort " +
                  std::to_string(server->tlsPort) + "\n");
    nettest::Peer tiny({"/usr/bin/tinyproxy", "-d", "-c", folder.File("tinyproxy.conf")});
    int microPort = FreePort();
    nettest::Peer micro({"/usr/bin/microsocks", "-i", "127.0.0.1", "-p", std::to_string(microPort), "-u",
                         "alice", "-P", "s3cret"});
    for (int i = 0; i < 1000 && !(Accepts(tinyPort) && Accepts(microPort)); ++i)
        usleep(20000);
    ASSERT_TRUE(Accepts(tinyPort) && Accepts(microPort));
    struct Row {
        bool socks5;
        const char *secret; // the password, or for the HTTP proxy the basic credentials of alice
        bool https;
        bool reaches;
    };
    const Row rows[] = {
        {false, "Basic YWxpY2U6czNjcmV0", true, true},  // alice:s3cret
        {false, "Basic YWxpY2U6d3Jvbmc=", true, false}, // alice:wrong
        {false, nullptr, true, false},
        {true, "s3cret", false, true},
        {true, "s3cret", true, true},
        {true, "wrong", true, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.socks5 ? "socks5 " : "http-proxy ") +
                     (row.secret ? row.secret : "none") + (row.https ? " https" : " http"));
        WithClient(
            [&](VHttpClient *client) {
                AddTestCa(client);
                if (row.socks5) {
                    client->socks5Host = "127.0.0.1";
                    client->socks5Port = static_cast<uint16_t>(microPort);
                    client->socks5User = "alice";
                    client->SetSocks5Password(row.secret);
                } else {
                    client->httpProxyHost = "127.0.0.1";
                    client->httpProxyPort = static_cast<uint16_t>(tinyPort);
                    client->SetProxyAuthorization(row.secret);
                }
                VHttpResponse response;
                bool ok = client->Get(server->Url("/small.txt", row.https).c_str(), &response, 20000);
                if (!row.reaches) {
                    EXPECT_FALSE(ok) << response.status;
                    return;
                }
                ASSERT_TRUE(ok) << client->lastResult;
                EXPECT_EQ(response.status, 200);
                EXPECT_EQ(Body(response), "small file\n");
            },
            40000);
    }
}

} // namespace
