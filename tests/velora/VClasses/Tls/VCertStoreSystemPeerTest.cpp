// The system store on its real path list. Each scenario runs this test program again in a child process
// inside a private mount namespace (`unshare --mount`), with a test bundle mounted over the well-known paths,
// so the machine's trust never changes and the real list of paths is what is read. Where no namespace can be
// made, the scenario runs in this process through the test-only path list instead.
//
// The chains exercise the system-bundle road: the sent chain may end with the root itself (here self-signed
// with SHA-1, which is refused as a signature) or with a cross-certificate, and its leading part is then
// checked against the bundle; the own-store rule refuses both.
#include "velora/VClasses/Tls/VCertStore.h"
#include "velora/VClasses/Tls/VCertStoreInternal.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "velora/VClasses/Tls/TlsTestSupport.h"

using namespace tlstest;

namespace {

const char kNow[] = "20300615120000";
const char kHost[] = "leaf.test.example";
const char kChildDir[] = "VELORA_TLS_CHILD_PKI";
const char kChildScenario[] = "VELORA_TLS_CHILD_SCENARIO";

std::string SelfPath() {
    char buffer[4096];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, (size_t)n) : std::string();
}

// MountScript answers the shell commands that set up |scenario| inside the namespace.
std::string MountScript(const std::string &scenario, const std::string &dir) {
    // Hide every other well-known location that may exist on this machine.
    std::string hide = "for d in /etc/pki /usr/local/etc/openssl /etc/openssl; do "
                       "[ -d \\$d ] && mount -t tmpfs tmpfs \\$d; done; mount -t tmpfs tmpfs /etc/ssl && "
                       "mkdir -p /etc/ssl/certs";
    if (scenario == "bundle")
        return hide + " && cp '" + dir + "/sys-bundle.pem' /etc/ssl/certs/ca-certificates.crt";
    if (scenario == "fallthrough")
        return hide + " && cp '" + dir + "/sys-unusable.pem' /etc/ssl/certs/ca-certificates.crt && cp '" + dir +
               "/sys-bundle.pem' /etc/ssl/ca-bundle.pem";
    return hide; // "none"
}

// RunScenario runs the child test for |scenario|; answers false when no mount namespace could be made.
bool RunScenario(const std::string &scenario, const tlstest::Pki &pki, std::string *output) {
    std::string dir = pki.File("");
    dir.pop_back();
    std::string child = "env " + std::string(kChildDir) + "='" + dir + "' " + kChildScenario + "=" + scenario +
                        " '" + SelfPath() + "' --gtest_filter=VCertStoreSystemPeer.ChildScenario";
    std::string inside = MountScript(scenario, dir) + " && exec " + child;
    for (const char *unshare : {"unshare --mount", "unshare --mount --map-root-user"}) {
        std::string probe;
        if (Shell(std::string(unshare) + " true", &probe) != 0)
            continue;
        int status = Shell(std::string(unshare) + " sh -c \"" + inside + "\"", output);
        EXPECT_EQ(status, 0) << scenario << ":\n" << *output;
        return true;
    }
    return false;
}

bool System(const VCertStore *store, const std::vector<std::string> &labels, const std::string &dir) {
    Chain chain;
    for (const std::string &label : labels)
        chain.Add(ReadBytes(dir + "/" + label + ".der"));
    return VCertStore::VerifySystemChain(store, chain.pointers.data(), chain.lengths.data(), chain.Count(), kHost,
                                         (int)sizeof(kHost) - 1, kNow);
}

bool Own(const VCertStore *store, const std::vector<std::string> &labels, const std::string &dir) {
    Chain chain;
    for (const std::string &label : labels)
        chain.Add(ReadBytes(dir + "/" + label + ".der"));
    return VCertStore::VerifyChain(store, chain.pointers.data(), chain.lengths.data(), chain.Count(), kHost,
                                   (int)sizeof(kHost) - 1, kNow);
}

// CheckScenario is what the child asserts with the store it loaded from the mounted paths.
void CheckScenario(const std::string &scenario, const std::string &dir) {
    VCertStore *store = VCertStore::System();
    ASSERT_NE(store, nullptr);
    if (scenario == "none") {
        EXPECT_EQ(store->count, 0);
        EXPECT_FALSE(System(store, {"sys-leaf", "sys-inter"}, dir));
        return;
    }
    // The bundle holds three certificates behind a private-key block.
    EXPECT_EQ(store->count, 3) << scenario;
    EXPECT_TRUE(System(store, {"sys-leaf", "sys-inter"}, dir));
    EXPECT_TRUE(Own(store, {"sys-leaf", "sys-inter"}, dir));
    // The root itself last: its SHA-1 self-signature is never checked on this road; the own-store rule
    // checks it and refuses.
    EXPECT_TRUE(System(store, {"sys-leaf", "sys-inter", "sys-root"}, dir));
    EXPECT_FALSE(Own(store, {"sys-leaf", "sys-inter", "sys-root"}, dir));
    // A trailing cross-certificate from a CA outside the bundle.
    EXPECT_TRUE(System(store, {"sys-leaf", "sys-inter", "sys-cross"}, dir));
    EXPECT_FALSE(Own(store, {"sys-leaf", "sys-inter", "sys-cross"}, dir));
    EXPECT_TRUE(System(store, {"sys-leaf", "sys-inter", "sys-cross", "sys-old-root"}, dir));
    // What stays refused: a link signed with SHA-1 inside the chain, a leaf alone, a chain out of order.
    EXPECT_FALSE(System(store, {"sys-leaf-under-sha1", "sys-inter-sha1"}, dir));
    EXPECT_FALSE(System(store, {"sys-leaf-under-sha1", "sys-inter-sha1", "sys-root"}, dir));
    EXPECT_FALSE(System(store, {"sys-leaf"}, dir));
    EXPECT_FALSE(System(store, {"sys-inter", "sys-leaf"}, dir));
    EXPECT_FALSE(System(store, {"sys-root", "sys-inter"}, dir));
}

TEST(VCertStoreSystemPeer, ChildScenario) {
    const char *dir = std::getenv(kChildDir);
    const char *scenario = std::getenv(kChildScenario);
    if (!dir || !scenario)
        GTEST_SKIP() << "runs only as the child of the namespace scenarios";
    CheckScenario(scenario, dir);
}

TEST(VCertStoreSystemPeer, BundleScenariosInAPrivateMountNamespace) {
    const tlstest::Pki &pki = tlstest::Pki::Get("chains");
    std::string dir = pki.File("");
    dir.pop_back();
    for (const char *scenario : {"bundle", "fallthrough", "none"}) {
        std::string output;
        if (RunScenario(scenario, pki, &output)) {
            EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << scenario << ":\n" << output;
            continue;
        }
        // No namespace here: the same scenario through the test-only path list.
        std::string empty = pki.File("empty.pem");
        WriteBytes(empty, "");
        std::string bundle = pki.File("sys-bundle.pem"), unusable = pki.File("sys-unusable.pem");
        std::string missing = pki.File("missing.pem");
        const char *paths[3];
        if (std::string(scenario) == "bundle")
            paths[0] = bundle.c_str(), paths[1] = missing.c_str(), paths[2] = missing.c_str();
        else if (std::string(scenario) == "fallthrough")
            paths[0] = unusable.c_str(), paths[1] = missing.c_str(), paths[2] = bundle.c_str();
        else
            paths[0] = empty.c_str(), paths[1] = missing.c_str(), paths[2] = missing.c_str();
        VCertStoreSetBundlePathsForTesting(paths, 3);
        CheckScenario(scenario, dir);
        VCertStoreSetBundlePathsForTesting(nullptr, 0);
    }
}

} // namespace
