// Certificate records against python3-cryptography: every Mozilla root of Debian's ca-certificates and every
// leaf key kind of the generated PKI must parse to the key and subject hash the oracle reads; the system store
// loads Debian's bundle with one record per block the record can hold and does not trust the test PKI.
#include "velora/VClasses/Tls/VCertStore.h"
#include "velora/VClasses/Tls/VX509Cert.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "velora/VClasses/Tls/TlsTestSupport.h"

using namespace tlstest;

namespace {

// kCertOracle is the command that runs the oracle script (arguments follow).
const char kCertOracle[] = "/usr/bin/python3 '" VELORA_SOURCE_DIR "/tests/velora/VClasses/Tls/cert_keys.py'";

std::string RecordKeyText(const VX509Cert &record) {
    switch (record.keyType) {
    case kX509KeyEd25519:
        return ToHex(record.ed25519Key, 32);
    case kX509KeyP256:
        return ToHex(record.p256Key, 64);
    case kX509KeyP384:
        return ToHex(record.p384Key, 96);
    case kX509KeyP521:
        return ToHex(record.p521Key, 132);
    default:
        return ToHex(record.rsaModulus, (size_t)record.rsaModulusLength) + ":" +
               ToHex(record.rsaExponent, (size_t)record.rsaExponentLength);
    }
}

// CheckAgainstOracle parses each file (PEM through the store's decoder, or DER) and compares with the oracle.
int CheckAgainstOracle(const std::vector<std::string> &files) {
    std::string command = kCertOracle;
    for (const std::string &f : files)
        command += " '" + f + "'";
    std::string output;
    EXPECT_EQ(Shell(command, &output), 0) << output;
    int checked = 0;
    for (const std::string &line : Split(output, '\n')) {
        std::vector<std::string> fields = Split(line, ' ');
        if (fields.size() != 4)
            continue;
        Bytes bytes = ReadBytes(fields[0]);
        VX509Cert record;
        bool parsed;
        if (fields[0].size() > 4 && fields[0].substr(fields[0].size() - 4) == ".der") {
            parsed = VX509Cert::Parse(bytes.data(), (int)bytes.size(), &record);
        } else {
            VCertStore store = {};
            int added = 0;
            VCertStore::AddPem(&store, (const char *)bytes.data(), (int)bytes.size(), &added);
            parsed = added == 1;
            if (parsed)
                record = store.records[0];
            VCertStore::Clear(&store);
        }
        int kind = std::stoi(fields[1]);
        EXPECT_EQ(parsed, kind >= 0) << fields[0];
        if (!parsed || kind < 0)
            continue;
        EXPECT_EQ(record.keyType, kind) << fields[0];
        EXPECT_EQ(RecordKeyText(record), fields[2]) << fields[0];
        EXPECT_EQ(record.hasSubjectHash ? ToHex(record.subjectHash, 32) : std::string("-"), fields[3]) << fields[0];
        ++checked;
    }
    return checked;
}

TEST(VX509CertPeer, EveryMozillaRootParsesLikeTheOracle) {
    std::vector<std::string> files;
    for (const auto &entry : std::filesystem::directory_iterator("/usr/share/ca-certificates/mozilla"))
        files.push_back(entry.path().string());
    ASSERT_GT(files.size(), 100u);
    EXPECT_EQ(CheckAgainstOracle(files), (int)files.size());
}

TEST(VX509CertPeer, GeneratedLeafKeysParseLikeTheOracle) {
    const Pki &pki = Pki::Get("chains");
    std::vector<std::string> files;
    for (const char *label : {"os-leaf-rsa2048-under-rsa2048", "os-leaf-rsa4096-under-rsa2048",
                              "os-leaf-p256-under-rsa2048", "os-leaf-p384-under-rsa2048",
                              "os-leaf-p521-under-rsa2048", "os-leaf-ed25519-under-rsa2048", "os-root-ed25519",
                              "os-root-p384", "py-root"})
        files.push_back(pki.File(std::string(label) + ".der"));
    EXPECT_EQ(CheckAgainstOracle(files), (int)files.size());
    // Keys that are not read: a compressed point and RSA without NULL parameters.
    for (const char *label : {"py-bad-compressed", "py-bad-rsa-nonull"}) {
        Bytes der = pki.Der(label);
        VX509Cert record;
        EXPECT_FALSE(VX509Cert::Parse(der.data(), (int)der.size(), &record)) << label;
    }
}

TEST(VX509CertPeer, SystemStoreLoadsDebiansBundle) {
    std::string output;
    std::string command = kCertOracle;
    command.append(" --bundle /etc/ssl/certs/ca-certificates.crt");
    ASSERT_EQ(Shell(command, &output), 0);
    int expected = std::stoi(output);
    ASSERT_GT(expected, 100);
    VCertStore *system = VCertStore::System();
    ASSERT_NE(system, nullptr);
    EXPECT_EQ(system->count, expected);
    EXPECT_EQ(VCertStore::System(), system);
    EXPECT_EQ(system->count, expected);
    // Every root is read, none refused, and each may end a chain: a CA with a readable validity period and a
    // key long enough; the few with name constraints keep them in the store.
    VCertStore again = {};
    int added = 0, refused = -1, usable = 0, constrained = 0;
    ASSERT_TRUE(VCertStore::LoadFile(&again, "/etc/ssl/certs/ca-certificates.crt", &added, &refused));
    EXPECT_EQ(added, expected);
    EXPECT_EQ(refused, 0);
    for (int i = 0; i < again.count; ++i) {
        const VX509Cert &root = again.records[i];
        usable += root.caUsable && root.hasValidity && root.hasSubjectHash && VX509KeyStrongEnough(&root);
        constrained += root.hasNameConstraints;
        EXPECT_EQ(root.hasNameConstraints != 0, root.nameConstraintsLength > 0) << i;
    }
    EXPECT_EQ(usable, expected);
    std::printf("bundle: %d roots read, %d refused, %d usable as anchors, %d with name constraints\n", added,
                refused, usable, constrained);
    VCertStore::Clear(&again);

    // The test PKI is not trusted by it, whole or in part.
    const Pki &pki = Pki::Get("chains");
    std::string now;
    for (const auto &row : pki.Table("cases.txt")) {
        if (row[6] == "os-leaf-p256-under-rsa2048,os-inter-rsa2048")
            now = row[3];
    }
    ASSERT_FALSE(now.empty());
    Chain chain;
    chain.Add(pki.Der("os-leaf-p256-under-rsa2048"));
    chain.Add(pki.Der("os-inter-rsa2048"));
    chain.Add(pki.Der("os-root-rsa2048"));
    const char host[] = "leaf.test.example";
    EXPECT_FALSE(VCertStore::VerifyChain(system, chain.pointers.data(), chain.lengths.data(), 3, host, 17,
                                         now.data()));
    EXPECT_FALSE(VCertStore::VerifySystemChain(system, chain.pointers.data(), chain.lengths.data(), 3, host, 17,
                                               now.data()));
}

} // namespace
