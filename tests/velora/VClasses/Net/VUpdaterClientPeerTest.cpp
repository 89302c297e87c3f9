// The updater client against nginx over TLS on the real system-trust road: the test program runs itself again
// inside a private mount namespace (`unshare --mount`) with the test CA bind-mounted over the system bundle
// /etc/ssl/certs/ca-certificates.crt, so the machine's trust never changes and no test hook replaces it.
#include "velora/VClasses/Net/HttpPeerSupport.h"
#include "velora/VClasses/Net/VUpdaterClient.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

using namespace httppeer;

namespace {

const char kChildFlag[] = "VELORA_UPDATER_CHILD";

// StatusKiB answers a "kB" field of /proc/self/status ("VmRSS:", "VmHWM:"), -1 when it is not there.
int64_t StatusKiB(const char *field) {
    std::string status = ReadFile("/proc/self/status");
    size_t at = status.find(field);
    return at == std::string::npos ? -1 : atoll(status.c_str() + at + strlen(field));
}

// ResetPeakResident starts the peak resident size (VmHWM) anew from the present one.
bool ResetPeakResident() {
    FILE *f = fopen("/proc/self/clear_refs", "w");
    if (!f)
        return false;
    bool written = fputs("5", f) >= 0;
    return fclose(f) == 0 && written;
}

bool InChild() {
    const char *flag = getenv(kChildFlag);
    return flag && *flag == '1';
}

// The parent: runs the child scenarios in the namespace.
TEST(VUpdaterClientPeer, ScenariosOverTheSystemTrust) {
    if (InChild())
        GTEST_SKIP() << "runs in the parent only";
    std::string output;
    std::string setup = "mount --bind '" + PeerPki().File("bundle.pem") + "' /etc/ssl/certs/ca-certificates.crt";
    if (!RunInNamespace("VUpdaterClientPeerChild.*", false, setup, PeerPki().path, kChildFlag, &output))
        GTEST_SKIP() << "no mount namespace here: " << output;
}

struct VUpdaterClientPeerChild : ::testing::Test {
    static Nginx *server;
    static RawPeer *raw;
    static void SetUpTestSuite() {
        if (!InChild())
            return;
        server = new Nginx();
        server->Serve("update.json", "{\"latestVersion\":\"2.0.0\"}");
        server->Serve("big.json", "[" + std::string(1000, ' ') + "]");
        std::string package;
        for (int i = 0; i < 2000; ++i)
            package += static_cast<char>('A' + i % 23);
        server->Serve("pkg.bin", package);
        raw = new RawPeer(true);
    }
    static void TearDownTestSuite() {
        delete server;
        delete raw;
        server = nullptr;
        raw = nullptr;
    }
    void SetUp() override {
        if (!InChild())
            GTEST_SKIP() << "runs inside the namespace only";
    }
    static std::string Package() { return ReadFile(server->folder.File("www/pkg.bin")); }
};
Nginx *VUpdaterClientPeerChild::server = nullptr;
RawPeer *VUpdaterClientPeerChild::raw = nullptr;

TEST_F(VUpdaterClientPeerChild, GetJsonAnswersStatusBodyAndErrors) {
    VUpdaterClient client;
    VStringA body;
    EXPECT_EQ(client.GetJson(server->Url("/update.json", true).c_str(), &body), 200) << client.lastError.CStr();
    EXPECT_STREQ(body.CStr(), "{\"latestVersion\":\"2.0.0\"}");
    EXPECT_TRUE(client.lastError.IsEmpty());
    // The scheme in capitals passes the https check.
    std::string upper = server->Url("/update.json", true);
    upper.replace(0, 8, "HTTPS://");
    EXPECT_EQ(client.GetJson(upper.c_str(), &body), 200);
    // A 404 is an answer: its status and body, no error.
    EXPECT_EQ(client.GetJson(server->Url("/missing.json", true).c_str(), &body), 404);
    EXPECT_NE(std::string(body.CStr()).find("404"), std::string::npos);
    EXPECT_TRUE(client.lastError.IsEmpty());
    // Over the cap, with a declared length or in chunks: -1, "truncated response", nothing in the output.
    client.maxJsonBytes = 100;
    for (const std::string &url : {server->Url("/big.json", true), raw->Url("/json-chunked", true)}) {
        EXPECT_EQ(client.GetJson(url.c_str(), &body), -1) << url;
        EXPECT_STREQ(client.lastError.CStr(), "truncated response") << url;
        EXPECT_TRUE(body.IsEmpty()) << url;
    }
    client.maxJsonBytes = 100000;
    EXPECT_EQ(client.GetJson(raw->Url("/json-chunked", true).c_str(), &body), 200) << client.lastError.CStr();
    EXPECT_EQ(body.GetLength(), 100000);
    // Plain http is refused before anything is sent.
    std::string before = server->AccessLog();
    EXPECT_EQ(client.GetJson(server->Url("/update.json").c_str(), &body), -1);
    EXPECT_STREQ(client.lastError.CStr(), "https required");
    EXPECT_EQ(client.GetJson("https://", &body), -1);
    EXPECT_EQ(server->AccessLog(), before);
    // A peer that never answers fails within the time-out.
    client.requestTimeoutMs = 1500;
    EXPECT_EQ(client.GetJson(raw->Url("/stallbefore", true).c_str(), &body), -1);
    EXPECT_STREQ(client.lastError.CStr(), "transport failure");
}

TEST_F(VUpdaterClientPeerChild, PostJsonSendsTheBodyAndTheExtraLine) {
    VUpdaterClient client;
    VStringA body;
    VStringA json("{\"a\":1}");
    EXPECT_EQ(client.PostJson(server->Url("/echo", true).c_str(), json, &body, "X-Keep: sent"), 200)
        << client.lastError.CStr();
    std::string text = body.CStr();
    EXPECT_NE(text.find("keep=sent method=POST length=7"), std::string::npos) << text;
}

TEST_F(VUpdaterClientPeerChild, DownloadResumesChecksTheRangeAndTheSize) {
    Folder folder;
    std::string path = folder.File("pkg.part");
    std::string package = Package();
    VUpdaterClient client;
    VStringA etag;
    int64_t total = 0;
    // Whole, then resumed at 1000 with nginx's own ETag as the validator: 206, appended.
    ASSERT_EQ(client.Download(server->Url("/pkg.bin", true).c_str(), path.c_str(), 0, nullptr, -1, &etag, &total,
                              nullptr, nullptr),
              200)
        << client.lastError.CStr();
    EXPECT_EQ(ReadFile(path), package);
    EXPECT_EQ(total, 2000);
    WriteFile(path, package.substr(0, 1000));
    EXPECT_EQ(client.Download(server->Url("/pkg.bin", true).c_str(), path.c_str(), 1000, etag.CStr(), -1, &etag,
                              &total, nullptr, nullptr),
              206)
        << client.lastError.CStr();
    EXPECT_EQ(ReadFile(path), package);
    EXPECT_EQ(total, 2000);
    // A validator that no longer matches: 200 with the whole file, which is rewritten from 0.
    WriteFile(path, std::string(1500, '#'));
    EXPECT_EQ(client.Download(server->Url("/pkg.bin", true).c_str(), path.c_str(), 1500, "\"stale\"", -1, &etag,
                              &total, nullptr, nullptr),
              200);
    EXPECT_EQ(ReadFile(path), package);
    // A Content-Range for another offset is refused.
    EXPECT_EQ(client.Download(raw->Url("/range-wrong", true).c_str(), path.c_str(), 1000, nullptr, -1, &etag,
                              &total, nullptr, nullptr),
              -1);
    EXPECT_STREQ(client.lastError.CStr(), "invalid Content-Range");
    // Too large: refused before the destination is even made.
    std::string fresh = folder.File("never.bin");
    EXPECT_EQ(client.Download(server->Url("/pkg.bin", true).c_str(), fresh.c_str(), 0, nullptr, 100, &etag, &total,
                              nullptr, nullptr),
              -1);
    EXPECT_STREQ(client.lastError.CStr(), "download exceeded max size");
    struct stat info;
    EXPECT_NE(stat(fresh.c_str(), &info), 0);
}

TEST_F(VUpdaterClientPeerChild, RedirectBodiesAreNotReadPastTheLimit) {
    // A 302 whose body is 1 GiB (with its length, or up to the end of the connection) before the package: the
    // download follows it without reading that body into memory, with and without a size limit.
    Folder folder;
    std::string path = folder.File("pkg.bin");
    std::string package = Package();
    constexpr int64_t kLimit = 1 << 20;
    // Buffers, TLS records and the coroutine's stack: a few MiB, far below the body.
    constexpr int64_t kSlackKiB = 6 * 1024;
    for (const char *huge : {"/redirect-huge?to=", "/redirect-huge-close?to="}) {
        for (int64_t limit : {kLimit, static_cast<int64_t>(-1)}) {
            std::string url = raw->Url(huge, true) + server->Url("/pkg.bin", true);
            ASSERT_TRUE(ResetPeakResident());
            int64_t before = StatusKiB("VmRSS:");
            ASSERT_GT(before, 0);
            VUpdaterClient client;
            VStringA etag;
            int64_t total = 0;
            int32_t status = limit > 0 ? client.Download(url.c_str(), path.c_str(), 0, nullptr, limit, &etag,
                                                         &total, nullptr, nullptr)
                                       : client.DownloadFile(url.c_str(), path.c_str(), 0, nullptr, &etag,
                                                             &total, nullptr, nullptr);
            int64_t peak = StatusKiB("VmHWM:");
            EXPECT_EQ(status, 200) << huge << " " << limit << ": " << client.lastError.CStr();
            EXPECT_EQ(ReadFile(path), package) << huge << " " << limit;
            EXPECT_LT(peak - before, kLimit / 1024 + kSlackKiB) << huge << " " << limit;
        }
    }
}

} // namespace
