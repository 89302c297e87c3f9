// The editor's update check end to end on the real roads: the test program runs itself again inside private
// network and mount namespaces where a hosts file maps the service host and the product site to 127.0.0.1, a
// bundle holding the test CA is mounted over the system bundle, and nginx answers on 127.0.0.1:443 (with
// TLS 1.3, then with TLS 1.2 only, then with HTTP/2 offered by ALPN). Nothing of the product is told it is under test.
#include "velora/VeloraUI/app/VUpdateCheck.h"

#include "velora/VClasses/Base/VTime.h"
#include "velora/VClasses/Net/HttpPeerSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

using namespace httppeer;

namespace {

TEST(VUpdateCheckPeer, EndToEndInAPrivateNetwork) {
    if (InUpdateServiceChild())
        GTEST_SKIP() << "runs in the parent only";
    std::string output;
    if (!RunUpdateServiceChild("VUpdateCheckPeerChild.*", &output))
        GTEST_SKIP() << "no network namespace here: " << output;
}

struct VUpdateCheckPeerChild : ::testing::Test {
    void SetUp() override {
        if (!InUpdateServiceChild())
            GTEST_SKIP() << "runs inside the namespaces only";
    }
    static VUpdateCheckRequest Request(bool english) {
        VUpdateCheckRequest r;
        r.appId = "penmora";
        r.appName = "Penmora";
        r.version = "1.0.12";
        r.build = 10012;
        r.english = english;
        r.lookUpOverride = false;
        return r;
    }
};

TEST_F(VUpdateCheckPeerChild, AnswersFollowTheServedJsonAndFailuresStayQuiet) {
    std::string answer = R"({"version":"1.3.0","build":10300,"notes":"faster"})";
    {
        Nginx server(443);
        Sh("mkdir -p '" + server.folder.File("www/api/v1/update") + "'");
        server.Serve("api/v1/update/check", answer);
        for (bool english : {false, true}) {
            SCOPED_TRACE(english ? "product site" : "platform host");
            VUpdateCheckResult result = VAppPlatform::CheckUpdate(Request(english));
            EXPECT_EQ(result.httpStatus, 200) << server.Log();
            EXPECT_TRUE(result.checked);
            EXPECT_TRUE(result.hasUpdate);
            EXPECT_STREQ(result.latestVersion.CStr(), "1.3.0");
        }
        std::string json = VAppPlatform::CheckUpdateJson(Request(false)).CStr();
        EXPECT_NE(json.find("\"checkedOk\":true,\"hasUpdate\":true"), std::string::npos) << json;
        // An answer over the 64 KiB cap, then none at all (404).
        server.Serve("api/v1/update/check", "{\"notes\":\"" + std::string(70000, 'x') + "\"}");
        VUpdateCheckResult big = VAppPlatform::CheckUpdate(Request(false));
        EXPECT_FALSE(big.checked);
        EXPECT_STREQ(big.latestVersion.CStr(), "1.0.12");
        Sh("rm '" + server.folder.File("www/api/v1/update/check") + "'");
        VUpdateCheckResult missing = VAppPlatform::CheckUpdate(Request(false));
        EXPECT_EQ(missing.httpStatus, 404);
        EXPECT_FALSE(missing.checked);
    }
    // A service that speaks TLS 1.2 only (the answer comes over the fallback's second connection), and one that
    // serves HTTP/2 by ALPN (the update client offers no ALPN, so the server answers it over HTTP/1.1).
    const std::map<std::string, std::string> services[] = {
        {{"@TLSPROTOCOLS@", "TLSv1.2"}},
        {{" ssl;", " ssl http2;"}},
    };
    for (const auto &service : services) {
        SCOPED_TRACE(service.begin()->second);
        Nginx server(443, service);
        Sh("mkdir -p '" + server.folder.File("www/api/v1/update") + "'");
        server.Serve("api/v1/update/check", answer);
        VUpdateCheckResult result = VAppPlatform::CheckUpdate(Request(false));
        EXPECT_EQ(result.httpStatus, 200) << server.Log();
        EXPECT_TRUE(result.hasUpdate);
        EXPECT_TRUE(server.AccessLogHas("/api/v1/update/check 200 HTTP/1.1")) << server.Log();
    }
    // A service that takes the request and never answers: the check gives up within its 4500 ms.
    RawPeer stalling(true, {"--port", "443", "--stall"});
    ASSERT_EQ(stalling.port, 443);
    int64_t begin = static_cast<int64_t>(VTimeNowMonotonicMs());
    VUpdateCheckResult stalled = VAppPlatform::CheckUpdate(Request(false));
    int64_t took = static_cast<int64_t>(VTimeNowMonotonicMs()) - begin;
    EXPECT_FALSE(stalled.checked);
    EXPECT_EQ(stalled.httpStatus, -1);
    EXPECT_LE(took, kVUpdateRequestTimeoutMs + 10000) << "far below the peer's 30-second stall";
}

} // namespace
