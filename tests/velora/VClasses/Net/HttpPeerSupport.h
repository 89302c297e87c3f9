// Helpers of the HTTP client's peer tests: a fresh temporary folder with a test CA and server leaf made by
// tools/http-peer/make-test-ca.sh, an nginx started from tools/http-peer/nginx.conf.in on free loopback ports,
// the crafted-answer peer tests/data/net/http_raw_peer.py, and a client run inside a coroutine.
#pragma once

#include "tests/velora/VClasses/Base/OsTestSupport.h"
#include "velora/VClasses/Net/NetTestSupport.h"
#include "velora/VClasses/Net/VHttpClient.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace httppeer {

inline std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void WriteFile(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// Sh runs a shell command and answers its exit status, with its output (both streams) in |output|.
inline int Sh(const std::string &command, std::string *output = nullptr) {
    if (output)
        output->clear();
    return ostest::Shell(command, output);
}

// Folder is a fresh folder under the temporary folder, removed with the object.
struct Folder {
    std::string path;
    Folder() {
        const char *tmp = getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/velora-http-XXXXXX";
        char *made = mkdtemp(pattern.data());
        path = made ? made : "";
    }
    ~Folder() {
        if (!path.empty())
            Sh("rm -rf '" + path + "'");
    }
    std::string File(const std::string &name) const { return path + "/" + name; }
};

// FreePort answers a loopback port that was free a moment ago.
inline int FreePort() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    int port = 0;
    if (bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr *>(&a), &length) == 0)
        port = ntohs(a.sin_port);
    close(s);
    return port;
}

// Accepts tells whether something listens on 127.0.0.1:|port|.
inline bool Accepts(int port) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    close(s);
    return ok;
}

// Pki is the test CA and leaf, made once per test process in a fresh folder removed at exit; a child test
// process run by a parent (VELORA_HTTP_PKI names the parent's folder) uses the parent's.
struct PkiFolder {
    Folder own;
    std::string path;
    PkiFolder() {
        const char *inherited = getenv("VELORA_HTTP_PKI");
        if (inherited && *inherited) {
            path = inherited;
            return;
        }
        path = own.path;
        std::string output;
        if (Sh("/bin/bash '" VELORA_SOURCE_DIR "/tools/http-peer/make-test-ca.sh' '" + path + "'", &output) != 0)
            ADD_FAILURE() << "make-test-ca.sh failed: " << output;
    }
    std::string File(const std::string &name) const { return path + "/" + name; }
};

inline const PkiFolder &PeerPki() {
    static PkiFolder folder;
    return folder;
}

// AddTestCa makes |client| trust the test CA.
inline void AddTestCa(VHttpClient *client) {
    std::string pem = ReadFile(PeerPki().File("ca.pem"));
    client->trustAnchors[0] = VBuffer(pem.data(), static_cast<int>(pem.size()));
    client->trustAnchorCount = 1;
}

// Nginx runs nginx on a plain and a TLS port with the configuration template, serving www/ of its folder.
struct Nginx {
    Folder folder;
    int port = 0;
    int tlsPort = 0;
    std::vector<int> extraPorts; // @PORT1@, @PORT2@, ... of a template that listens on more ports
    nettest::Peer *process = nullptr;

    // |fixedTlsPort| (when not 0) takes the place of a free TLS port, as inside a private network namespace.
    // |vars| fills further @NAME@ places of the template (@TLSPROTOCOLS@ is "TLSv1.3" unless given);
    // |templatePath| names another template under tools/http-peer with |extraPortCount| more ports.
    explicit Nginx(int fixedTlsPort = 0, const std::map<std::string, std::string> &vars = {},
                   const char *templatePath = VELORA_SOURCE_DIR "/tools/http-peer/nginx.conf.in",
                   int extraPortCount = 0) {
        port = FreePort();
        tlsPort = fixedTlsPort ? fixedTlsPort : FreePort();
        for (int i = 0; i < extraPortCount; ++i)
            extraPorts.push_back(FreePort());
        Sh("mkdir -p '" + folder.File("www") + "' && cp '" + PeerPki().File("leaf.pem") + "' '" + PeerPki().File("leaf.key") +
           "' '" + folder.path + "/'");
        std::string conf = ReadFile(templatePath);
        Replace(&conf, "@DIR@", folder.path);
        Replace(&conf, "@PORT@", std::to_string(port));
        Replace(&conf, "@TLSPORT@", std::to_string(tlsPort));
        for (size_t i = 0; i < extraPorts.size(); ++i)
            Replace(&conf, "@PORT" + std::to_string(i + 1) + "@", std::to_string(extraPorts[i]));
        for (const auto &v : vars)
            Replace(&conf, v.first, v.second);
        Replace(&conf, "@TLSPROTOCOLS@", "TLSv1.3");
        WriteFile(folder.File("nginx.conf"), conf);
        process = new nettest::Peer({"nginx", "-p", folder.path, "-c", folder.File("nginx.conf")});
        process->stopSignal = SIGTERM;
        for (int i = 0; i < 1500 && !AllAccept(); ++i) // up to 30 s
            usleep(20000);
        EXPECT_TRUE(AllAccept()) << "nginx did not start:\n" << Log();
    }
    bool AllAccept() const {
        bool all = Accepts(port) && Accepts(tlsPort);
        for (int p : extraPorts)
            all = all && Accepts(p);
        return all;
    }
    ~Nginx() { delete process; }
    Nginx(const Nginx &) = delete;
    Nginx &operator=(const Nginx &) = delete;

    static void Replace(std::string *text, const std::string &from, const std::string &to) {
        for (size_t at = text->find(from); at != std::string::npos; at = text->find(from, at + to.size()))
            text->replace(at, from.size(), to);
    }
    // Serve writes |bytes| as www/|name|.
    void Serve(const std::string &name, const std::string &bytes) const { WriteFile(folder.File("www/" + name), bytes); }
    std::string Url(const std::string &path, bool tls = false, const std::string &host = "127.0.0.1") const {
        return (tls ? "https://" : "http://") + host + ":" + std::to_string(tls ? tlsPort : port) + path;
    }
    // Log answers the error log and the access log (lines: connection number, request on it, method, uri,
    // status), for failure messages.
    std::string Log() const {
        return "error.log:\n" + ReadFile(folder.File("error.log")) + "access.log:\n" + AccessLog();
    }
    std::string AccessLog() const { return ReadFile(folder.File("access.log")); }
    // AccessLogHas tells whether the access log holds |text|, waiting up to 30 s (a busy machine is slow):
    // the server writes a request's line after it sent the answer, so a client can read the answer before the
    // line is there.
    bool AccessLogHas(const std::string &text) const {
        for (int i = 0; i < 1500; ++i) {
            if (AccessLog().find(text) != std::string::npos)
                return true;
            usleep(20000);
        }
        return false;
    }
};

// RawPeer runs tests/data/net/http_raw_peer.py, over TLS with the test leaf when |tls|.
struct RawPeer : nettest::Peer {
    uint16_t port = 0;
    // |extra|: "--port N" for a fixed port, "--stall" to stall every request.
    explicit RawPeer(bool tls = false, const std::vector<std::string> &extra = {}) : Peer(Args(tls, extra)) {
        port = static_cast<uint16_t>(atoi(ReadLine(30000).c_str()));
    }
    static std::vector<std::string> Args(bool tls, const std::vector<std::string> &extra) {
        std::vector<std::string> argv = {"/usr/bin/python3", VELORA_TEST_DATA_DIR "/net/http_raw_peer.py"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        if (tls) {
            argv.push_back("--tls");
            argv.push_back(PeerPki().File("leaf.pem"));
            argv.push_back(PeerPki().File("leaf.key"));
        }
        return argv;
    }
    std::string Url(const std::string &path, bool tls = false) const {
        return (tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port) + path;
    }
};

// WithClient runs |body| with a fresh client on a coroutine's loop.
inline void WithClient(const std::function<void(VHttpClient *)> &body, uint32_t limitMs = 60000) {
    nettest::RunInCoroutine(
        [&](VEventLoop *loop) {
            VHttpClient client(loop);
            body(&client);
        },
        limitMs);
}

// RunInNamespace runs the tests of this program that match |filter| in a child process inside private mount
// (and, with |network|, network) namespaces, where |setup| (shell commands) has run first, e.g. to mount a
// test bundle over the system's. The child sees VELORA_HTTP_PKI=|pki| and |childFlag|=1. Answers false (with
// the reason) when no namespace can be made; otherwise the child must pass every test it ran, skipping none.
inline bool RunInNamespace(const std::string &filter, bool network, const std::string &setup, const std::string &pki,
                           const char *childFlag, std::string *output) {
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return false;
    std::string unshare = network ? "unshare --net --mount" : "unshare --mount";
    if (Sh(unshare + " true", output) != 0)
        return false;
    std::string inside = setup + " && exec env " + childFlag + "=1 VELORA_HTTP_PKI='" + pki + "' '" +
                         std::string(self, static_cast<size_t>(n)) + "' --gtest_filter='" + filter + "'";
    EXPECT_EQ(Sh(unshare + " sh -c \"" + inside + "\"", output), 0) << *output;
    EXPECT_NE(output->find("[  PASSED  ]"), std::string::npos) << *output;
    EXPECT_EQ(output->find("SKIPPED"), std::string::npos) << *output;
    return true;
}

// kUpdateChildFlag marks a child process of RunUpdateServiceChild.
constexpr const char *kUpdateChildFlag = "VELORA_UPDATE_E2E_CHILD";

inline bool InUpdateServiceChild() {
    const char *flag = getenv(kUpdateChildFlag);
    return flag && *flag == '1';
}

// RunUpdateServiceChild runs the tests matching |filter| in private network and mount namespaces where a hosts
// file maps the update service's host and the product site of the app "penmora" to 127.0.0.1 and a bundle
// holding a fresh test CA (whose leaf carries those names) is mounted over the system bundle. Answers false
// when no namespace can be made.
inline bool RunUpdateServiceChild(const std::string &filter, std::string *output) {
    Folder pki;
    if (Sh("/bin/bash '" VELORA_SOURCE_DIR "/tools/http-peer/make-test-ca.sh' '" + pki.path +
               "' apps.zelvan.com penmora.zelvan.com",
           output) != 0) {
        ADD_FAILURE() << *output;
        return true;
    }
    WriteFile(pki.File("hosts"), "127.0.0.1 localhost apps.zelvan.com penmora.zelvan.com\n");
    std::string setup = "ip link set lo up && mount --bind '" + pki.File("hosts") + "' /etc/hosts && mount --bind '" +
                        pki.File("bundle.pem") + "' /etc/ssl/certs/ca-certificates.crt";
    return RunInNamespace(filter, true, setup, pki.path, kUpdateChildFlag, output);
}

inline std::string Body(const VHttpResponse &response) {
    return std::string(reinterpret_cast<const char *>(response.body.Data()),
                       static_cast<size_t>(response.body.GetSize()));
}

} // namespace httppeer
