// The HTTP client against openssl s_server on loopback for URL hosts written as numbers: each spelling is
// read once, as the URL standard reads it, and the connection, the certificate's host check and the name
// constraints all see that one address. 127.0.0.010 reaches 127.0.0.8 and is checked as 127.0.0.8; 127.1,
// 2130706433 and 0x7f.1 reach 127.0.0.1 and are checked as 127.0.0.1, so a leaf named by those spellings
// under an intermediate that excludes 127.0.0.0/8 is refused; hosts that end in a number but are no address
// are refused before any connection. The same readings hold for a redirect's target. The certificates come
// from make_peer_pki.sh (group numeric) in a fresh temporary folder.
#include "velora/VClasses/Net/HttpPeerSupport.h"
#include "velora/VClasses/Net/VNetResult.h"
#include "velora/VClasses/Tls/TlsPeerSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace numerichost {

// Peer runs openssl s_server in |folder| on |address| with a leaf and its intermediate; |http| serves files
// holding whole HTTP answers (for the redirect), otherwise files as bodies.
std::unique_ptr<tlspeer::Server> Peer(const httppeer::Folder &folder, const std::string &address,
                                      const std::string &leaf, const std::string &inter, bool http = false) {
    std::vector<std::string> argv = {"sh", "-c",
                                     "cd '" + folder.path + "' && exec openssl s_server -accept " + address +
                                         ":0 " + (http ? "-HTTP" : "-WWW") + " -cert " + leaf + ".pem -key " +
                                         leaf + ".key -cert_chain " + inter + ".pem -tls1_3"};
    return std::make_unique<tlspeer::Server>(argv, "ACCEPT [^\\n]*:([0-9]+)",
                                             folder.File("server-" + leaf + "-" + address + ".log"));
}

struct Fixture {
    httppeer::Folder pki;
    std::string root;

    Fixture() {
        std::string output;
        int status =
            httppeer::Sh("/bin/bash '" VELORA_SOURCE_DIR "/tests/velora/VClasses/Tls/make_peer_pki.sh' '" +
                             pki.path + "' numeric",
                         &output);
        EXPECT_EQ(status, 0) << output;
        httppeer::WriteFile(pki.File("page.txt"), "served");
        root = httppeer::ReadFile(pki.File("numroot.pem"));
    }

    // Fetch runs one GET with the test root trusted and |hostMap| in place, and answers whether a 200 with
    // the page came back; the client's result code goes to |result|.
    bool Fetch(const std::string &url, int *result, const std::string &hostMap = "", bool httpsOnly = false,
               VHttpResponse *kept = nullptr) {
        bool fetched = false;
        httppeer::WithClient([&](VHttpClient *client) {
            client->trustAnchors[0] = VBuffer(root.data(), static_cast<int>(root.size()));
            client->trustAnchorCount = 1;
            client->hostMap = hostMap.c_str();
            client->httpsOnly = httpsOnly ? 1 : 0;
            VHttpResponse response;
            bool answered = client->Get(url.c_str(), &response, 10000);
            *result = client->lastResult;
            fetched = answered && response.status == 200 && httppeer::Body(response) == "served";
            if (kept)
                kept->MoveFrom(&response);
        });
        return fetched;
    }
};

TEST(VHttpClientNumericHostPeer, EachSpellingIsConnectedAndCheckedAsOneAddress) {
    Fixture f;
    const struct {
        const char *leaf;
        const char *inter;
        const char *listen; // where s_server listens
        const char *host;   // the URL's host
        bool viaHostMap;    // the name reaches the server through the client's host map
        bool fetched;
    } rows[] = {
        // 127.0.0.010 is 127.0.0.8: a certificate for 127.0.0.10 no longer passes for it.
        {"leaf-ip10", "numplain", "127.0.0.8", "127.0.0.010", false, false},
        {"leaf-ip8", "numplain", "127.0.0.8", "127.0.0.010", false, true},
        {"leaf-ip8", "numplain", "127.0.0.8", "127.0.0.8", false, true},
        // Other spellings of 127.0.0.1 under an intermediate that excludes 127.0.0.0/8.
        {"leaf-numshort", "numinter", "127.0.0.1", "127.1", false, false},
        {"leaf-numint", "numinter", "127.0.0.1", "2130706433", false, false},
        {"leaf-numhex", "numinter", "127.0.0.1", "0x7f.1", false, false},
        {"leaf-numhex", "numinter", "127.0.0.1", "0x7f000001", false, false},
        // The constraint itself refuses a leaf that names 127.1 beside the host it is fetched for.
        {"leaf-nummixed", "numinter", "127.0.0.1", "fine.test", true, false},
        {"leaf-numfine", "numinter", "127.0.0.1", "fine.test", true, true},
    };
    for (const auto &row : rows) {
        std::string tag = std::string(row.leaf) + " on " + row.listen + " for " + row.host;
        auto server = Peer(f.pki, row.listen, row.leaf, row.inter);
        ASSERT_GT(server->port, 0) << tag;
        std::string port = std::to_string(server->port);
        std::string url = std::string("https://") + row.host + ":" + port + "/page.txt";
        std::string hostMap = row.viaHostMap ? "\t0\t" + std::string(row.listen) + "\t" + port + "\n" : "";
        int result = -1;
        bool fetched = f.Fetch(url, &result, hostMap);
        EXPECT_EQ(fetched, row.fetched) << tag << ": result " << result;
        if (!row.fetched)
            EXPECT_EQ(result, kVNetCertRejected) << tag;
    }
}

TEST(VHttpClientNumericHostPeer, HostsThatEndInANumberButAreNoAddressAreRefused) {
    Fixture f;
    for (const char *host : {"1.2.3.4.5", "example.123", "127.0.0.09"}) {
        int result = -1;
        // https-only names the refusal: a URL that cannot be split is refused by policy.
        EXPECT_FALSE(f.Fetch(std::string("https://") + host + "/page.txt", &result, "", true)) << host;
        EXPECT_EQ(result, kVNetRefused) << host;
    }
}

TEST(VHttpClientNumericHostPeer, RedirectTargetsAreReadTheSameWay) {
    Fixture f;
    auto target10 = Peer(f.pki, "127.0.0.8", "leaf-ip10", "numplain", true);
    auto target8 = Peer(f.pki, "127.0.0.8", "leaf-ip8", "numplain", true);
    ASSERT_GT(target10->port, 0);
    ASSERT_GT(target8->port, 0);
    httppeer::WriteFile(f.pki.File("page.txt"),
                        "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 6\r\n\r\nserved");
    const struct {
        const char *file;
        std::string location;
        bool fetched;
        int result;     // the client's code when not fetched
        int lastStatus; // the status handed back when not fetched (-1: no answer at all)
    } rows[] = {
        {"to10.txt", "https://127.0.0.010:" + std::to_string(target10->port) + "/page.txt", false,
         kVNetCertRejected, -1},
        {"to8.txt", "https://127.0.0.010:" + std::to_string(target8->port) + "/page.txt", true, 0, 200},
        {"tobad.txt", "https://1.2.3.4.5:" + std::to_string(target8->port) + "/page.txt", false, 0, 302},
    };
    for (const auto &row : rows)
        httppeer::WriteFile(f.pki.File(row.file), "HTTP/1.0 302 Found\r\nLocation: " + row.location +
                                                      "\r\nContent-Length: 0\r\n\r\n");
    // The first hop: 127.0.0.8 spelt with an octal part, with a leaf named 127.0.0.8.
    auto origin = Peer(f.pki, "127.0.0.8", "leaf-ip8", "numplain", true);
    ASSERT_GT(origin->port, 0);
    for (const auto &row : rows) {
        int result = -1;
        VHttpResponse response;
        std::string url = "https://127.0.0.010:" + std::to_string(origin->port) + "/" + row.file;
        bool fetched = f.Fetch(url, &result, "", false, &response);
        EXPECT_EQ(fetched, row.fetched) << row.location << ": result " << result;
        if (row.fetched)
            continue;
        EXPECT_EQ(result, row.result) << row.location;
        EXPECT_EQ(response.status, row.lastStatus) << row.location;
    }
}

} // namespace numerichost
