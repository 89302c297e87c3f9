// HTTPS end to end through the HTTP client against nginx (tools/http-peer/nginx-https.conf.in), whose
// response headers tell what each handshake agreed: a TLS 1.3 block with a stapled OCSP answer, session
// tickets under a fixed key, optional client certificates and P-256 as its only group; a TLS 1.2-only block
// reached through the fallback; a ChaCha20-Poly1305-only block; a TLS 1.3 block with HTTP/2 by ALPN, where the
// server's own $server_protocol shows that the request went over HTTP/2. Bodies of 1 MiB arrive with the
// SHA-256 of the served file (sha256sum).
#include <gtest/gtest.h>

#include <string>

#include "velora/VClasses/Crypto/Symmetric/VSha256.h"
#include "velora/VClasses/Net/HttpPeerSupport.h"
#include "velora/VClasses/Net/VNetResult.h"
#include "velora/VClasses/Tls/TlsPeerSupport.h"

using namespace httppeer;

namespace {

constexpr int32_t kEndToEndTimeoutMs = 10000;

// HttpsFiles is what nginx reads at start: the chain, a good OCSP answer for the leaf signed by the CA, a
// ticket key, and the client CA of the TLS peer tests.
struct HttpsFiles {
    Folder folder;
    HttpsFiles() {
        tlspeer::Require("client");
        std::string output;
        const std::string ca = PeerPki().File("ca.pem"), key = PeerPki().File("ca.key"),
                          leaf = PeerPki().File("leaf.pem");
        std::string script =
            "cd '" + folder.path + "' && cat '" + leaf + "' '" + ca + "' > chain.pem && cp '" +
            tlspeer::File("croot.pem") + "' clientca.pem && head -c 80 /dev/urandom > ticket.key && " +
            "serial=$(openssl x509 -in '" + leaf + "' -noout -serial | cut -d= -f2) && " +
            "printf 'V\\t%s\\t\\t%s\\tunknown\\t/CN=localhost\\n' $(date -u -d '+2 days' +%y%m%d%H%M%SZ) "
            "$serial > idx && " +
            "openssl ocsp -issuer '" + ca + "' -cert '" + leaf + "' -reqout req.der -no_nonce && " +
            "openssl ocsp -index idx -rsigner '" + ca + "' -rkey '" + key + "' -CA '" + ca +
            "' -reqin req.der -respout ocsp.der -ndays 1";
        if (Sh(script, &output) != 0)
            ADD_FAILURE() << output;
    }
};

std::string Sha256Hex(const uint8_t *bytes, int length) {
    uint8_t digest[32];
    VSha256(bytes, length, digest);
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    for (uint8_t b : digest) {
        hex += kHex[b >> 4];
        hex += kHex[b & 15];
    }
    return hex;
}

// ClientCertificate gives |client| the P-256 client certificate of the TLS peer tests.
void ClientCertificate(VHttpClient *client) {
    VTlsCredentials key;
    tlspeer::LoadKey(tlspeer::File("client-p256.key"), &key);
    tlstest::Bytes der = tlspeer::Der(tlspeer::File("client-p256.pem"));
    EXPECT_TRUE(client->SetClientCertificate(der.data(), (int32_t)der.size(), &key));
    key.Wipe();
}

TEST(HttpsEndToEndPeer, TlsBlocksOfNginx) {
    HttpsFiles files;
    Nginx server(0, {{"@FILES@", files.folder.path}},
                 VELORA_SOURCE_DIR "/tools/http-peer/nginx-https.conf.in", 3);
    std::string body(1 << 20, '\0');
    for (size_t i = 0; i < body.size(); ++i)
        body[i] = (char)((i * 7919) >> 5);
    server.Serve("big.bin", body);
    std::string expected;
    Sh("sha256sum '" + server.folder.File("www/big.bin") + "' | cut -c1-64 | tr -d '\\n'", &expected);
    ASSERT_EQ(expected.size(), 64u);
    const std::string tls13 = server.Url("/big.bin", true, "localhost");
    const std::string tls12 = "https://localhost:" + std::to_string(server.extraPorts[0]) + "/big.bin";
    const std::string chacha = "https://localhost:" + std::to_string(server.extraPorts[1]) + "/big.bin";
    const std::string h2 = "https://localhost:" + std::to_string(server.extraPorts[2]) + "/big.bin";
    struct Row {
        const char *name;
        std::string url;
        bool statusRequired;
        bool clientCertificate;
        bool http2; // offer "h2" by ALPN
        const char *protocol, *cipher, *curve, *clientVerify;
    } rows[] = {
        {"TLS 1.3 with P-256", tls13, false, false, false, "TLSv1.3", "TLS_AES_128_GCM_SHA256", "prime256v1",
         "NONE"},
        {"a good staple required", tls13, true, false, false, "TLSv1.3", "TLS_AES_128_GCM_SHA256", "prime256v1",
         "NONE"},
        {"a client certificate", tls13, false, true, false, "TLSv1.3", "TLS_AES_128_GCM_SHA256", "prime256v1",
         "SUCCESS"},
        {"TLS 1.2 only", tls12, false, false, false, "TLSv1.2", "ECDHE-ECDSA-AES128-GCM-SHA256", "prime256v1",
         "NONE"},
        {"TLS 1.2 only with h2 offered", tls12, false, false, true, "TLSv1.2", "ECDHE-ECDSA-AES128-GCM-SHA256",
         "prime256v1", "NONE"},
        {"ChaCha20-Poly1305 only", chacha, false, false, false, "TLSv1.3", "TLS_CHACHA20_POLY1305_SHA256", "",
         "NONE"},
        {"HTTP/2 by ALPN", h2, false, false, true, "TLSv1.3", "TLS_AES_128_GCM_SHA256", "", "NONE"},
        {"h2 offered to a block without HTTP/2", tls13, false, false, true, "TLSv1.3", "TLS_AES_128_GCM_SHA256",
         "prime256v1", "NONE"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        WithClient([&](VHttpClient *client) {
            AddTestCa(client);
            client->requireCertStatus = row.statusRequired;
            if (row.clientCertificate)
                ClientCertificate(client);
            client->http2Mode = row.http2 ? 1 : 0;
            VHttpResponse response;
            ASSERT_TRUE(client->Get(row.url.c_str(), &response, kEndToEndTimeoutMs))
                << client->lastResult << server.Log();
            EXPECT_EQ(response.status, 200);
            EXPECT_EQ(Sha256Hex(response.body.Data(), response.body.GetSize()), expected);
            EXPECT_STREQ(response.GetHeader("X-Protocol").CStr(), row.protocol);
            EXPECT_STREQ(response.GetHeader("X-Cipher").CStr(), row.cipher);
            if (row.curve[0])
                EXPECT_STREQ(response.GetHeader("X-Curve").CStr(), row.curve);
            EXPECT_STREQ(response.GetHeader("X-Client-Verify").CStr(), row.clientVerify);
            // HTTP/2 only where the block serves it and the client offered it (never over TLS 1.2, which
            // carries no ALPN); the server tells which protocol it read.
            const bool overHttp2 = row.http2 && row.url == h2;
            EXPECT_STREQ(response.version.CStr(), overHttp2 ? "2" : "1.1");
            EXPECT_STREQ(response.GetHeader("X-Server-Protocol").CStr(), overHttp2 ? "HTTP/2.0" : "HTTP/1.1");
        });
    }
    // A second connection resumes with the ticket of the first; TLS 1.2 carries no staple, so a required one
    // fails there without a retry.
    WithClient([&](VHttpClient *client) {
        AddTestCa(client);
        ASSERT_TRUE(client->AddHeader("Connection: close"));
        for (const char *reused : {".", "r"}) {
            VHttpResponse response;
            ASSERT_TRUE(client->Get(tls13.c_str(), &response, kEndToEndTimeoutMs)) << client->lastResult;
            EXPECT_STREQ(response.GetHeader("X-Reused").CStr(), reused);
        }
        client->requireCertStatus = 1;
        VHttpResponse response;
        EXPECT_FALSE(client->Get(tls12.c_str(), &response, kEndToEndTimeoutMs));
        EXPECT_EQ(client->lastResult, kVNetStatusMissing);
    });
}

} // namespace
