// The HTTP client over HTTP/2 against live loopback peers with the test CA: nginx with http2, nghttpd (small
// windows, padding, trailers, uploads), nghttp as a differential client, and a scripted python3-h2 server for
// answers the others do not give.
#include "velora/VClasses/Async/VEventLoop.h"
#include "velora/VClasses/Async/VScheduler.h"
#include "velora/VClasses/Base/VTime.h"
#include "velora/VClasses/Net/HttpPeerSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

using httppeer::AddTestCa;
using httppeer::Body;
using httppeer::Nginx;

namespace {

// Http2Nginx makes nginx serve HTTP/2 on its TLS port (the template's one " ssl;" listen line); |directives| go
// into its server block.
std::map<std::string, std::string> Http2Nginx(const std::string &directives = "") {
    return {{" ssl;", " ssl http2;\n        " + directives}};
}

std::string RandomBytes(size_t n, uint32_t seed) {
    std::mt19937 random(seed);
    std::string s(n, '\0');
    for (char &c : s)
        c = static_cast<char>(random());
    return s;
}

// ConnectionsOf answers the nginx connection number of every logged request for |uri|.
std::vector<std::string> ConnectionsOf(const Nginx &nginx, const std::string &uri) {
    std::vector<std::string> out;
    std::istringstream in(nginx.AccessLog());
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string connection, number, method, path;
        words >> connection >> number >> method >> path;
        if (path == uri)
            out.push_back(connection);
    }
    return out;
}

// LoggedConnectionsOf is ConnectionsOf once |count| requests for |uri| are logged, waiting up to 10 s: nginx
// logs a request after it sent the answer, so a client may be done before the line is there.
std::vector<std::string> LoggedConnectionsOf(const Nginx &nginx, const std::string &uri, size_t count) {
    std::vector<std::string> out = ConnectionsOf(nginx, uri);
    for (int i = 0; i < 500 && out.size() < count; ++i) {
        usleep(20000);
        out = ConnectionsOf(nginx, uri);
    }
    return out;
}

// Parallel runs |count| coroutines on one loop, each calling |body| with the shared client and its index.
void Parallel(int count, const std::function<void(VHttpClient *)> &setup,
              const std::function<void(VHttpClient *, int)> &body, uint32_t limitMs = 30000) {
    VEventLoop loop;
    VScheduler scheduler(&loop);
    VHttpClient client(&loop);
    setup(&client);
    struct Task {
        const std::function<void(VHttpClient *, int)> *body;
        VHttpClient *client;
        int index;
        int *left;
        VEventLoop *loop;
    };
    int left = count;
    std::vector<Task> tasks;
    for (int i = 0; i < count; ++i)
        tasks.push_back(Task{&body, &client, i, &left, &loop});
    for (Task &t : tasks) {
        ASSERT_TRUE(scheduler.Spawn(
            [](void *arg) -> void * {
                Task *t = static_cast<Task *>(arg);
                (*t->body)(t->client, t->index);
                if (--*t->left == 0)
                    t->loop->Stop();
                return nullptr;
            },
            &t, 256 * 1024));
    }
    uint64_t guard = loop.AddTimer(limitMs, [](void *l) { static_cast<VEventLoop *>(l)->Stop(); }, &loop);
    loop.Run();
    loop.CancelTimer(guard);
    EXPECT_EQ(0, left) << "coroutines did not finish in time";
    for (int i = 0; i < 50 && scheduler.GetAliveCount() > 0; ++i)
        loop.RunOnce(10, true);
}

} // namespace

TEST(VHttp2ClientPeer, NginxByAlpnAndWithoutAsking) {
    Nginx nginx(0, Http2Nginx());
    std::string big = RandomBytes(1 << 20, 1);
    nginx.Serve("big.bin", big);
    for (int mode : {1, 2}) {
        httppeer::WithClient([&](VHttpClient *client) {
            AddTestCa(client);
            client->http2Mode = mode;
            VHttpResponse r;
            ASSERT_TRUE(client->Get(nginx.Url("/big.bin", true).c_str(), &r, 20000)) << client->lastResult;
            EXPECT_EQ(200, r.status);
            EXPECT_EQ("2", std::string(r.version.CStr()));
            EXPECT_TRUE(Body(r) == big);
            EXPECT_EQ(1, r.newConnection);
            // The second request rides the same connection.
            VHttpResponse again;
            ASSERT_TRUE(client->Get(nginx.Url("/echo", true).c_str(), &again, 20000)) << client->lastResult;
            EXPECT_EQ(0, again.newConnection);
            EXPECT_NE(std::string::npos, Body(again).find("method=GET")) << Body(again);
            std::string upload = RandomBytes(300000, 2);
            VHttpResponse posted;
            ASSERT_TRUE(client->Post(nginx.Url("/upload", true).c_str(), reinterpret_cast<const uint8_t *>(upload.data()),
                                     static_cast<int32_t>(upload.size()), "application/octet-stream", &posted, 20000))
                << client->lastResult;
            EXPECT_EQ("received\n", Body(posted));
        });
    }
    std::vector<std::string> big2 = LoggedConnectionsOf(nginx, "/big.bin", 2);
    std::vector<std::string> echo = LoggedConnectionsOf(nginx, "/echo", 2);
    ASSERT_EQ(2u, big2.size()) << nginx.Log();
    ASSERT_EQ(2u, echo.size());
    EXPECT_EQ(big2[0], echo[0]);
    EXPECT_EQ(big2[1], echo[1]);
}

TEST(VHttp2ClientPeer, FourCoroutinesShareOneConnection) {
    Nginx nginx(0, Http2Nginx());
    std::vector<std::string> files;
    for (int i = 0; i < 4; ++i) {
        files.push_back(RandomBytes(200000 + 1000 * i, 10 + i));
        nginx.Serve("f" + std::to_string(i), files.back());
    }
    std::vector<int> ok(4, 0);
    Parallel(
        4, [](VHttpClient *c) { AddTestCa(c), c->http2Mode = 1; },
        [&](VHttpClient *client, int i) {
            VHttpResponse r;
            bool done = client->Get(nginx.Url("/f" + std::to_string(i), true).c_str(), &r, 20000);
            EXPECT_TRUE(done) << i << ": " << client->lastResult;
            ok[i] = done && Body(r) == files[i];
        });
    EXPECT_EQ((std::vector<int>{1, 1, 1, 1}), ok);
    std::vector<std::string> connections;
    for (int i = 0; i < 4; ++i) {
        std::vector<std::string> c = LoggedConnectionsOf(nginx, "/f" + std::to_string(i), 1);
        ASSERT_EQ(1u, c.size()) << nginx.Log();
        connections.push_back(c[0]);
    }
    EXPECT_EQ((std::vector<std::string>(4, connections[0])), connections) << nginx.Log();
}

TEST(VHttp2ClientPeer, NginxStreamLimitAndGoAwayAfterKeepaliveRequests) {
    // One stream at a time: the four requests queue on the one connection.
    {
        Nginx nginx(0, Http2Nginx("http2_max_concurrent_streams 1;"));
        nginx.Serve("a", "alpha");
        std::vector<int> ok(4, 0);
        Parallel(
            4, [](VHttpClient *c) { AddTestCa(c), c->http2Mode = 1; },
            [&](VHttpClient *client, int i) {
                VHttpResponse r;
                ok[i] = client->Get(nginx.Url("/a", true).c_str(), &r, 20000) && Body(r) == "alpha";
            });
        EXPECT_EQ((std::vector<int>{1, 1, 1, 1}), ok);
    }
    // nginx says GOAWAY (NO_ERROR) after two requests: those two complete; the rest fail with 56 (safe to
    // retry) or, started later, go to a fresh connection.
    Nginx nginx(0, Http2Nginx("keepalive_requests 2;"));
    nginx.Serve("b", RandomBytes(100000, 3));
    std::vector<int> results(6, -1);
    Parallel(
        6, [](VHttpClient *c) { AddTestCa(c), c->http2Mode = 1; },
        [&](VHttpClient *client, int i) {
            VHttpResponse r;
            results[i] = client->Get(nginx.Url("/b", true).c_str(), &r, 20000) ? 0 : client->lastResult;
        });
    int succeeded = 0;
    for (int r : results) {
        EXPECT_TRUE(r == 0 || r == kVNetReceiveFailed) << r;
        succeeded += r == 0;
    }
    EXPECT_GE(succeeded, 2) << nginx.Log();
}

TEST(VHttp2ClientPeer, Http1OnlyServerSpeaksHttp11) {
    Nginx nginx;
    nginx.Serve("x.txt", "plain");
    httppeer::WithClient([&](VHttpClient *client) {
        AddTestCa(client);
        client->http2Mode = 1;
        VHttpResponse r;
        ASSERT_TRUE(client->Get(nginx.Url("/x.txt", true).c_str(), &r, 20000)) << client->lastResult;
        EXPECT_EQ("1.1", std::string(r.version.CStr()));
        EXPECT_EQ("plain", Body(r));
    });
}

namespace {

// ScriptPeer runs tests/data/net/h2_script_peer.py with the test leaf.
struct ScriptPeer : nettest::Peer {
    int port = 0;
    ScriptPeer()
        : Peer({"/usr/bin/python3", VELORA_TEST_DATA_DIR "/net/h2_script_peer.py", httppeer::PeerPki().File("leaf.pem"),
                httppeer::PeerPki().File("leaf.key")}) {
        port = atoi(ReadLine(30000).c_str());
    }
    std::string Url(const std::string &path) const { return "https://127.0.0.1:" + std::to_string(port) + path; }
};

bool StopAtHead(VHttpResponse *, void *) {
    return false;
}

bool KeepBody(const uint8_t *, int32_t, void *) {
    return true;
}

} // namespace

TEST(VHttp2ClientPeer, ScriptedAnswers) {
    ScriptPeer peer;
    ASSERT_GT(peer.port, 0);
    struct Case {
        const char *path;
        bool ok;
        int32_t result;
        int32_t status;
        const char *body;
    } cases[] = {
        {"/rst", false, kVNetReceiveFailed, 0, ""},
        {"/interim", true, 0, 200, "final"},
        {"/short", false, kVNetBodyShort, 200, ""},
        {"/flood", false, kVNetReceiveFailed, 0, ""},
        {"/bigblock", false, kVNetReceiveFailed, 0, ""},
        {"/stall", false, kVNetTimedOut, 200, ""},
        {"/plain", true, 0, 200, "ok"},
    };
    for (const Case &c : cases) {
        // Only the stalled answer waits for its time-out; the others get room for a busy machine.
        int32_t timeoutMs = c.result == kVNetTimedOut ? 3000 : 20000;
        httppeer::WithClient([&](VHttpClient *client) {
            AddTestCa(client);
            client->http2Mode = 1;
            VHttpResponse r;
            bool ok = client->Get(peer.Url(c.path).c_str(), &r, timeoutMs);
            EXPECT_EQ(c.ok, ok) << c.path;
            EXPECT_EQ(c.result, client->lastResult) << c.path;
            if (c.status)
                EXPECT_EQ(c.status, r.status) << c.path;
            if (c.ok)
                EXPECT_EQ(c.body, Body(r)) << c.path;
            if (std::string(c.path) == "/short")
                EXPECT_EQ(1, r.truncated);
            if (std::string(c.path) == "/interim")
                EXPECT_NE(std::string::npos, std::string(r.rawHeaders.CStr()).find("x-final: yes"));
        });
    }
}

TEST(VHttp2ClientPeer, ARedirectBodyPastItsBoundIsNotRead) {
    // The 302 carries 5000 bytes against a 1000-byte body limit: the stream is dropped, not failed, and the
    // redirect is followed.
    ScriptPeer peer;
    httppeer::WithClient([&](VHttpClient *client) {
        AddTestCa(client);
        client->http2Mode = 1;
        client->maxBodyBytes = 1000;
        VHttpResponse r;
        ASSERT_TRUE(client->Get(peer.Url("/redirect-body").c_str(), &r, 20000)) << client->lastResult;
        EXPECT_EQ(200, r.status);
        EXPECT_EQ(1, r.redirectCount);
        EXPECT_EQ("ok", Body(r));
        // A body sink gets the final answer's body only, never the redirect's.
        std::string sunk;
        client->onBody = [](const uint8_t *bytes, int32_t length, void *user) {
            static_cast<std::string *>(user)->append(reinterpret_cast<const char *>(bytes),
                                                     static_cast<size_t>(length));
            return true;
        };
        client->callbackUser = &sunk;
        VHttpResponse streamed;
        ASSERT_TRUE(client->Get(peer.Url("/redirect-body").c_str(), &streamed, 20000)) << client->lastResult;
        EXPECT_EQ(200, streamed.status);
        EXPECT_EQ("ok", sunk);
    });
}

TEST(VHttp2ClientPeer, HeadCallbackStopsAStreamThatGoesOn) {
    ScriptPeer peer;
    httppeer::WithClient([&](VHttpClient *client) {
        AddTestCa(client);
        client->http2Mode = 1;
        client->onHeaders = StopAtHead;
        client->onBody = KeepBody;
        VHttpResponse r;
        int64_t begin = static_cast<int64_t>(VTimeNowMonotonicMs());
        ASSERT_TRUE(client->Get(peer.Url("/drip").c_str(), &r, 30000)) << client->lastResult;
        // The peer drips for 20 s: stopping at the head must not wait for that.
        EXPECT_LT(static_cast<int64_t>(VTimeNowMonotonicMs()) - begin, 15000);
        EXPECT_EQ(200, r.status);
        EXPECT_EQ(0, r.body.GetSize());
        // The connection goes on serving: the cancelled stream's DATA does not eat its window.
        client->onHeaders = nullptr;
        client->onBody = nullptr;
        for (int i = 0; i < 3; ++i) {
            VHttpResponse next;
            ASSERT_TRUE(client->Get(peer.Url("/plain").c_str(), &next, 15000)) << client->lastResult;
            EXPECT_EQ(0, next.newConnection);
        }
    });
}

TEST(VHttp2ClientPeer, OneStreamBeforeTheServersSettings) {
    ScriptPeer peer;
    std::vector<std::string> bodies(3);
    Parallel(
        3, [](VHttpClient *c) { AddTestCa(c), c->http2Mode = 2; },
        [&](VHttpClient *client, int i) {
            VHttpResponse r;
            EXPECT_TRUE(client->Get(peer.Url("/count").c_str(), &r, 10000)) << client->lastResult;
            bodies[i] = Body(r);
        });
    EXPECT_EQ((std::vector<std::string>{"1", "1", "1"}), bodies);
}

namespace {

// Nghttpd runs nghttpd over TLS with the test leaf on a free port, serving www/ of its folder with |options|.
struct Nghttpd {
    httppeer::Folder folder;
    int port = 0;
    nettest::Peer *process = nullptr;
    explicit Nghttpd(const std::vector<std::string> &options) {
        port = httppeer::FreePort();
        httppeer::Sh("mkdir -p '" + folder.File("www") + "'");
        std::vector<std::string> argv = {"nghttpd", "-d", folder.File("www"), "--address=127.0.0.1"};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back(std::to_string(port));
        argv.push_back(httppeer::PeerPki().File("leaf.key"));
        argv.push_back(httppeer::PeerPki().File("leaf.pem"));
        process = new nettest::Peer(argv);
        for (int i = 0; i < 1500 && !httppeer::Accepts(port); ++i) // up to 30 s
            usleep(20000);
        EXPECT_TRUE(httppeer::Accepts(port)) << "nghttpd did not start";
    }
    ~Nghttpd() { delete process; }
    void Serve(const std::string &name, const std::string &bytes) const {
        httppeer::WriteFile(folder.File("www/" + name), bytes);
    }
    std::string Url(const std::string &path) const { return "https://127.0.0.1:" + std::to_string(port) + path; }
};

} // namespace

TEST(VHttp2ClientPeer, NghttpdSmallWindowsPaddingTrailersAndUploads) {
    // 1 KiB stream windows and a 4 KiB connection window on the server's side: every response and upload moves
    // in many small steps paced by WINDOW_UPDATE frames.
    Nghttpd server({"-w", "10", "-W", "12", "--padding=16", "--trailer=x-trailer: yes", "--echo-upload"});
    std::string text;
    for (int i = 0; text.size() < 300000; ++i)
        text += "line " + std::to_string(i) + " of the served text\n";
    server.Serve("text.txt", text);
    std::string upload = RandomBytes(200000, 5);
    httppeer::WithClient([&](VHttpClient *client) {
        AddTestCa(client);
        client->http2Mode = 1;
        VHttpResponse r;
        ASSERT_TRUE(client->Get(server.Url("/text.txt").c_str(), &r, 20000)) << client->lastResult;
        EXPECT_EQ("2", std::string(r.version.CStr()));
        EXPECT_TRUE(Body(r) == text);
        EXPECT_NE(std::string::npos, std::string(r.rawHeaders.CStr()).find("x-trailer: yes"));
        VHttpResponse echoed;
        ASSERT_TRUE(client->Post(server.Url("/echo").c_str(), reinterpret_cast<const uint8_t *>(upload.data()),
                                 static_cast<int32_t>(upload.size()), "application/octet-stream", &echoed, 20000))
            << client->lastResult;
        EXPECT_EQ(upload.size(), static_cast<size_t>(echoed.body.GetSize()));
        EXPECT_TRUE(Body(echoed) == upload);
        EXPECT_EQ(0, echoed.newConnection);
    });
    // nghttp as a differential client on the same URL.
    std::string theirs;
    ASSERT_EQ(0, httppeer::Sh("(nghttp '" + server.Url("/text.txt") + "' 2>/dev/null)", &theirs));
    EXPECT_TRUE(theirs == text);
}

TEST(VHttp2ClientPeer, UploadToAPeerThatStopsReadingEndsWithinTheTimeOut) {
    // The peer opens both windows to 2^31 - 1 and then reads nothing: the body fills the socket buffers and
    // the write blocks. The request's time-out ends it, and the stalled connection is not used again.
    ScriptPeer peer;
    ASSERT_GT(peer.port, 0);
    std::string upload = RandomBytes(32 << 20, 9);
    constexpr int32_t kTimeoutMs = 3000;
    // Generous: a busy machine may be slow to schedule the loop, but a write without a bound never ends.
    constexpr int64_t kMarginMs = 15000;
    httppeer::WithClient(
        [&](VHttpClient *client) {
            AddTestCa(client);
            client->http2Mode = 1;
            VHttpResponse r;
            int64_t begin = static_cast<int64_t>(VTimeNowMonotonicMs());
            EXPECT_FALSE(client->Post(
                peer.Url("/sink-stall").c_str(), reinterpret_cast<const uint8_t *>(upload.data()),
                static_cast<int32_t>(upload.size()), "application/octet-stream", &r, kTimeoutMs));
            int64_t elapsed = static_cast<int64_t>(VTimeNowMonotonicMs()) - begin;
            EXPECT_EQ(kVNetTimedOut, client->lastResult);
            EXPECT_LT(elapsed, kTimeoutMs + kMarginMs);
            VHttpResponse next;
            ASSERT_TRUE(client->Get(peer.Url("/plain").c_str(), &next, 10000)) << client->lastResult;
            EXPECT_EQ(1, next.newConnection);
            EXPECT_EQ("ok", Body(next));
        },
        60000);
}

TEST(VHttp2ClientPeer, AStalledConnectionEndsEveryStreamOnIt) {
    // One coroutine uploads to the peer that stops reading while another waits for a slow answer on the same
    // connection: when the upload's write runs out of time the connection goes, and both requests end with 28
    // long before the second one's own time-out.
    ScriptPeer peer;
    ASSERT_GT(peer.port, 0);
    std::string upload = RandomBytes(32 << 20, 11);
    std::vector<int32_t> results(2, -1);
    std::vector<int64_t> took(2, 0);
    Parallel(
        2, [](VHttpClient *c) { AddTestCa(c), c->http2Mode = 1; },
        [&](VHttpClient *client, int i) {
            VHttpResponse r;
            int64_t begin = static_cast<int64_t>(VTimeNowMonotonicMs());
            bool ok = i == 0 ? client->Post(peer.Url("/sink-stall").c_str(),
                                            reinterpret_cast<const uint8_t *>(upload.data()),
                                            static_cast<int32_t>(upload.size()), "application/octet-stream",
                                            &r, 3000)
                             : client->Get(peer.Url("/drip").c_str(), &r, 60000);
            took[i] = static_cast<int64_t>(VTimeNowMonotonicMs()) - begin;
            results[i] = ok ? 0 : client->lastResult;
        },
        90000);
    EXPECT_EQ((std::vector<int32_t>{kVNetTimedOut, kVNetTimedOut}), results);
    EXPECT_LT(took[1], 30000) << "the second stream waited for its own time-out";
}

TEST(VHttp2ClientPeer, LargeUploadsThroughWindowsLargerThanTheOutputQueue) {
    // Windows of 2^30 bytes let far more DATA frames go at once than the session's output queue holds: the
    // sender hands them over as the queue drains, and nothing is lost on the way.
    Nghttpd server({"-w", "30", "-W", "30", "--echo-upload"});
    httppeer::WithClient(
        [&](VHttpClient *client) {
            AddTestCa(client);
            client->http2Mode = 1;
            for (int mib : {17, 32, 64}) {
                std::string upload = RandomBytes(static_cast<size_t>(mib) << 20, static_cast<uint32_t>(mib));
                VHttpResponse echoed;
                ASSERT_TRUE(client->Post(
                    server.Url("/echo").c_str(), reinterpret_cast<const uint8_t *>(upload.data()),
                    static_cast<int32_t>(upload.size()), "application/octet-stream", &echoed, 120000))
                    << mib << " MiB: " << client->lastResult;
                EXPECT_EQ(200, echoed.status) << mib;
                EXPECT_EQ(upload.size(), static_cast<size_t>(echoed.body.GetSize())) << mib;
                EXPECT_TRUE(Body(echoed) == upload) << mib << " MiB: the echo differs";
            }
        },
        300000);
}
