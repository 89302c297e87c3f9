// The updater client on the system-trust road against openssl s_server on loopback, where the server's chain
// runs through an intermediate whose (non-critical) name constraint permits only localhost and 127.0.0.0/8: a
// leaf that also names a host outside the constraint is refused, over TLS 1.3 and over the TLS 1.2 retry, and
// its sibling that names only hosts inside is accepted. The test program runs itself again inside a private
// mount namespace with the test root bind-mounted over /etc/ssl/certs/ca-certificates.crt, so the machine's
// trust never changes.
#include "velora/VClasses/Net/HttpPeerSupport.h"
#include "velora/VClasses/Net/VUpdaterClient.h"
#include "velora/VClasses/Tls/TlsPeerSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace updaterconstraint {

const char kChildFlag[] = "VELORA_UPDATER_NC_CHILD";

bool InChild() {
    const char *flag = getenv(kChildFlag);
    return flag && *flag == '1';
}

TEST(VUpdaterClientConstraintPeer, NameConstrainedIntermediateOverTheSystemTrust) {
    if (InChild())
        GTEST_SKIP() << "runs in the parent only";
    httppeer::Folder pki;
    std::string output;
    ASSERT_EQ(httppeer::Sh("/bin/bash '" VELORA_SOURCE_DIR "/tests/velora/VClasses/Tls/make_peer_pki.sh' '" +
                               pki.path + "' constraints",
                           &output),
              0)
        << output;
    httppeer::WriteFile(pki.File("update.json"), "{\"latestVersion\":\"2.0.0\"}");
    std::string setup = "mount --bind '" + pki.File("ncbundle.pem") + "' /etc/ssl/certs/ca-certificates.crt";
    if (!httppeer::RunInNamespace("VUpdaterClientConstraintPeerChild.*", false, setup, pki.path, kChildFlag,
                                  &output))
        GTEST_SKIP() << "no mount namespace here: " << output;
}

// ServeLeaf starts s_server in the PKI folder (its -WWW mode answers files from there) with |leaf|, the
// constrained intermediate as its chain, and TLS 1.3 only or TLS 1.2 only.
std::vector<std::string> ServerArgs(const std::string &dir, const std::string &leaf, bool tls12) {
    return {"sh", "-c",
            "cd '" + dir + "' && exec openssl s_server -accept 127.0.0.1:0 -WWW -cert " + leaf +
                ".pem -key " + leaf + ".key -cert_chain ncinter.pem " + (tls12 ? "-tls1_2" : "-tls1_3")};
}

TEST(VUpdaterClientConstraintPeerChild, LeafOutsideTheConstraintIsRefused) {
    if (!InChild())
        GTEST_SKIP() << "runs inside the namespace only";
    const char *dir = getenv("VELORA_HTTP_PKI");
    ASSERT_NE(dir, nullptr);
    for (bool tls12 : {false, true}) {
        for (const char *leaf : {"leaf-nc-in", "leaf-nc-out"}) {
            bool inside = std::string(leaf) == "leaf-nc-in";
            std::string tag = std::string(leaf) + (tls12 ? "-12" : "-13");
            tlspeer::Server server(ServerArgs(dir, leaf, tls12), "ACCEPT [^\\n]*:([0-9]+)",
                                   std::string(dir) + "/server-" + tag + ".log");
            ASSERT_GT(server.port, 0) << tag;
            for (const char *host : {"localhost", "127.0.0.1"}) {
                VUpdaterClient client;
                VStringA body;
                std::string url =
                    "https://" + std::string(host) + ":" + std::to_string(server.port) + "/update.json";
                int status = client.GetJson(url.c_str(), &body);
                if (inside) {
                    EXPECT_EQ(status, 200) << tag << " " << host << ": " << client.lastError.CStr();
                    EXPECT_STREQ(body.CStr(), "{\"latestVersion\":\"2.0.0\"}") << tag;
                } else {
                    EXPECT_EQ(status, -1) << tag << " " << host;
                    EXPECT_STREQ(client.lastError.CStr(), "transport failure") << tag;
                    EXPECT_TRUE(body.IsEmpty()) << tag;
                }
            }
        }
    }
}

} // namespace updaterconstraint
