// The HTTP client against openssl s_server on loopback, trusting a test root whose intermediate excludes
// victim.com by a critical name constraint. A leaf named only "victim.com." (the fully qualified spelling)
// must be refused for https://victim.com./ just as for https://victim.com/: the final dot is no way around an
// excluded subtree. Its sibling named fine.test in both spellings is fetched under both hosts, so the refusal
// comes from the constraint and not from the setup. Every name reaches 127.0.0.1 through the client's host map.
#include "velora/VClasses/Net/HttpPeerSupport.h"
#include "velora/VClasses/Net/VNetResult.h"
#include "velora/VClasses/Tls/TlsPeerSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace dottedhost {

TEST(VHttpClientDottedHostPeer, FinalDotDoesNotPassAnExcludedSubtree) {
    httppeer::Folder pki;
    std::string output;
    ASSERT_EQ(httppeer::Sh("/bin/bash '" VELORA_SOURCE_DIR "/tests/velora/VClasses/Tls/make_peer_pki.sh' '" +
                               pki.path + "' dotted",
                           &output),
              0)
        << output;
    httppeer::WriteFile(pki.File("page.txt"), "served");
    std::string root = httppeer::ReadFile(pki.File("dotroot.pem"));
    const struct {
        const char *leaf;
        const char *host;
        bool fetched;
    } rows[] = {
        {"leaf-dot-victim", "victim.com.", false},
        {"leaf-dot-victim", "victim.com", false},
        {"leaf-dot-fine", "fine.test.", true},
        {"leaf-dot-fine", "fine.test", true},
    };
    for (const auto &row : rows) {
        std::string tag = std::string(row.leaf) + " for " + row.host;
        std::vector<std::string> argv = {"sh", "-c",
                                         "cd '" + pki.path + "' && exec openssl s_server -accept 127.0.0.1:0 -WWW -cert " +
                                             row.leaf + ".pem -key " + row.leaf +
                                             ".key -cert_chain dotinter.pem -tls1_3"};
        tlspeer::Server server(argv, "ACCEPT [^\\n]*:([0-9]+)", pki.File(std::string("server-") + row.leaf + ".log"));
        ASSERT_GT(server.port, 0) << tag;
        httppeer::WithClient([&](VHttpClient *client) {
            client->trustAnchors[0] = VBuffer(root.data(), static_cast<int>(root.size()));
            client->trustAnchorCount = 1;
            client->hostMap = ("\t0\t127.0.0.1\t" + std::to_string(server.port) + "\n").c_str();
            VHttpResponse response;
            std::string url = std::string("https://") + row.host + "/page.txt";
            bool answered = client->Get(url.c_str(), &response, 10000);
            if (row.fetched) {
                ASSERT_TRUE(answered) << tag << ": result " << client->lastResult;
                EXPECT_EQ(response.status, 200) << tag;
                EXPECT_EQ(httppeer::Body(response), "served") << tag;
            } else {
                EXPECT_FALSE(answered) << tag << ": status " << response.status;
                EXPECT_EQ(client->lastResult, kVNetCertRejected) << tag;
                EXPECT_EQ(response.body.GetSize(), 0) << tag;
            }
        });
    }
}

} // namespace dottedhost
