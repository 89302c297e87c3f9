// Chains from the generated PKI (openssl command-line matrix, python-built profile and encoding cases, and
// the rows of the acceptance limits: name constraints on intermediates and anchors, the anchors' own
// validity, CA profile and key length, empty names, the leaf profile and pathLenConstraint): each case's
// verdict through the store and the chain verifier, and the same chain through `openssl verify -x509_strict
// -purpose sslserver` at the same instant. The verdicts must agree except for the cases whose listed reason
// names a reviewed difference; a chain accepted here and refused by openssl outside that list is a fault.
#include "velora/VClasses/Tls/VCertStore.h"
#include "velora/VClasses/Tls/VX509Chain.h"

#include <gtest/gtest.h>

#include <cstring>

#include "velora/VClasses/Tls/TlsTestSupport.h"

using namespace tlstest;

namespace {

struct ChainCase {
    std::string name;
    bool expect;
    std::string host;
    std::string now;
    std::string unixTime;
    std::string anchor;
    std::vector<std::string> chain;
    std::string differ;
};

std::vector<ChainCase> LoadCases(const Pki &pki) {
    std::vector<ChainCase> cases;
    for (const auto &row : pki.Table("cases.txt")) {
        if (row.size() != 8)
            throw std::runtime_error("bad cases.txt row");
        cases.push_back({row[0], row[1] == "1", row[2], row[3], row[4], row[5], Split(row[6], ','), row[7]});
    }
    return cases;
}

bool OpensslAccepts(const Pki &pki, const ChainCase &c, const TempFolder &scratch, std::string *output) {
    std::string untrusted = scratch.File("untrusted.pem");
    std::string bundle;
    for (size_t i = 1; i < c.chain.size(); ++i)
        bundle += crypto_test::ReadFile(pki.File(c.chain[i] + ".pem"));
    WriteBytes(untrusted, bundle);
    std::string host = c.host;
    bool ip = host.find_first_not_of("0123456789.") == std::string::npos || host.find(':') != std::string::npos;
    if (!host.empty() && host.front() == '[')
        host = host.substr(1, host.size() - 2);
    std::string command = "openssl verify -x509_strict -purpose sslserver -no-CApath -no-CAstore -attime " +
                          c.unixTime + (ip ? " -verify_ip '" : " -verify_hostname '") + host + "' -CAfile '" +
                          pki.File(c.anchor + ".pem") + "'" +
                          (bundle.empty() ? std::string() : " -untrusted '" + untrusted + "'") + " '" +
                          pki.File(c.chain[0] + ".pem") + "'";
    return Shell(command, output) == 0;
}

TEST(VX509ChainPeer, GeneratedChainsAgainstOpensslVerify) {
    const Pki &pki = Pki::Get("chains");
    std::vector<ChainCase> cases = LoadCases(pki);
    ASSERT_GT(cases.size(), 50u);
    TempFolder scratch("verify");
    int reviewed = 0;
    for (const ChainCase &c : cases) {
        Chain chain;
        for (const std::string &label : c.chain)
            chain.Add(pki.Der(label));
        Bytes anchorDer = pki.Der(c.anchor);
        VX509Cert anchor;
        ASSERT_TRUE(VX509Cert::Parse(anchorDer.data(), (int)anchorDer.size(), &anchor)) << c.name;
        VCertStore store = {};
        // The anchor last behind an unrelated record, so the store has to search; added from its DER so that
        // the store keeps its name constraints.
        VX509Cert unrelated = {};
        unrelated.keyType = kX509KeyP256;
        ASSERT_TRUE(VCertStore::Add(&store, &unrelated));
        ASSERT_TRUE(VCertStore::AddDer(&store, anchorDer.data(), (int)anchorDer.size()));

        bool ours = VCertStore::VerifyChain(&store, chain.pointers.data(), chain.lengths.data(), chain.Count(),
                                            c.host.data(), (int)c.host.size(), c.now.data());
        EXPECT_EQ(ours, c.expect) << c.name;
        // The bare record carries no constraint bytes, so an anchor with name constraints refuses there.
        EXPECT_EQ(VX509VerifyChainToCert(chain.pointers.data(), chain.lengths.data(), chain.Count(), &anchor,
                                         c.host.data(), (int)c.host.size(), c.now.data()),
                  ours && !anchor.hasNameConstraints)
            << c.name;
        // The same record added without its DER brings no constraint bytes either: fail closed.
        if (anchor.hasNameConstraints) {
            VCertStore bare = {};
            ASSERT_TRUE(VCertStore::Add(&bare, &anchor));
            EXPECT_FALSE(VCertStore::VerifyChain(&bare, chain.pointers.data(), chain.lengths.data(),
                                                 chain.Count(), c.host.data(), (int)c.host.size(),
                                                 c.now.data()))
                << c.name;
            VCertStore::Clear(&bare);
        }
        VCertStore::Clear(&store);

        std::string output;
        bool theirs = OpensslAccepts(pki, c, scratch, &output);
        if (c.differ == "-") {
            EXPECT_EQ(ours, theirs) << c.name << "\nopenssl: " << output;
        } else if (ours != theirs) {
            ++reviewed;
            // Only the listed reason may separate the verdicts; print it so the run shows the reviewed list.
            std::printf("reviewed difference: %s (ours %d, openssl %d): %s\n", c.name.c_str(), ours, theirs,
                        c.differ.c_str());
        }
    }
    std::printf("%zu chains, %d reviewed differences\n", cases.size(), reviewed);
}

TEST(VX509ChainPeer, TrustedEd25519Key) {
    const Pki &pki = Pki::Get("chains");
    Bytes root = pki.Der("os-root-ed25519");
    uint8_t rootKey[32];
    ASSERT_TRUE(VX509GetEd25519Key(root.data(), (int)root.size(), rootKey));
    std::string now;
    for (const auto &row : pki.Table("cases.txt")) {
        if (row[6].find("under-ed25519") != std::string::npos)
            now = row[3];
    }
    ASSERT_FALSE(now.empty());
    const char host[] = "leaf.test.example";
    for (const char *leafLabel : {"os-leaf-ed25519-under-ed25519", "os-leaf-p256-under-ed25519"}) {
        Chain chain;
        chain.Add(pki.Der(leafLabel));
        chain.Add(pki.Der("os-inter-ed25519"));
        EXPECT_TRUE(VX509VerifyChainToKey(chain.pointers.data(), chain.lengths.data(), 2, rootKey, host, 17,
                                          now.data()))
            << leafLabel;
        uint8_t wrongKey[32];
        std::memcpy(wrongKey, rootKey, 32);
        wrongKey[5] ^= 1;
        EXPECT_FALSE(VX509VerifyChainToKey(chain.pointers.data(), chain.lengths.data(), 2, wrongKey, host, 17,
                                           now.data()));
        EXPECT_FALSE(VX509VerifyChainToKey(chain.pointers.data(), chain.lengths.data(), 2, rootKey, "other", 5,
                                           now.data()));
    }
    // A chain with an intermediate of another key kind cannot lead to an Ed25519 key.
    Chain rsa;
    rsa.Add(pki.Der("os-leaf-ed25519-under-rsa2048"));
    rsa.Add(pki.Der("os-inter-rsa2048"));
    EXPECT_FALSE(VX509VerifyChainToKey(rsa.pointers.data(), rsa.lengths.data(), 2, rootKey, host, 17, now.data()));
}

} // namespace
