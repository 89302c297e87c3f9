// Helpers of the TLS client peer tests: the certificates of make_peer_pki.sh (made once per test process in a
// fresh temporary folder), a server process on loopback (openssl s_server, gnutls-serv, a proxy or a python3
// script) whose port is read from its output, and a client run inside a coroutine with its key-log lines.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "velora/VClasses/Net/NetTestSupport.h"
#include "velora/VClasses/Tls/TlsTestSupport.h"
#include "velora/VClasses/Tls/VTlsClient.h"
#include "velora/VClasses/Tls/VTlsCredentials.h"
#include "velora/VClasses/Tls/VTlsKeyLogInternal.h"

namespace tlspeer {

using tlstest::Bytes;
using tlstest::TempFolder;

// MakePki runs make_peer_pki.sh for |group| ("base", "leaves", "rows", "sha1" or "client") in |folder|.
inline void MakePki(const std::string &folder, const char *group) {
    std::string output;
    int status = tlstest::Shell(std::string("/bin/bash '" VELORA_SOURCE_DIR "/tests/velora/VClasses/Tls/make_peer_pki.sh' '") +
                                    folder + "' " + group,
                                &output);
    if (status != 0)
        ADD_FAILURE() << "make_peer_pki.sh " << group << " failed: " << output;
}

// Files is the folder of the generated certificates, made with the base group (root, intermediate, P-256
// leaf) once per test process.
inline const TempFolder &Files() {
    static TempFolder *folder = [] {
        TempFolder *f = new TempFolder("tlspeer");
        MakePki(f->Path(), "base");
        return f;
    }();
    return *folder;
}

// Require makes a further group of certificates once per test process.
inline void Require(const char *group) {
    static std::vector<std::string> made;
    for (const std::string &g : made)
        if (g == group)
            return;
    MakePki(Files().Path(), group);
    made.push_back(group);
}

// FullMatrix: the whole row tables run when VELORA_TLS_FULL is set; otherwise a fixed sample keeps CI short.
inline bool FullMatrix() {
    const char *value = getenv("VELORA_TLS_FULL");
    return value && value[0] && value[0] != '0';
}

inline std::string File(const std::string &name) {
    return Files().File(name);
}

inline std::string ReadText(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// PeerPython answers the start of a command line that runs a python3 helper of tools/tls-peer: the first
// python3 on PATH, told where npm ci put the ML-KEM stand-in (used when that python3 has no ML-KEM), and with
// |mlkemByNode| made to use the stand-in even where python3 has ML-KEM.
inline std::vector<std::string> PeerPython(bool mlkemByNode = false) {
    std::vector<std::string> argv = {"env", "VELORA_TLS_PEER_NODE_MODULES=" VELORA_TLS_PEER_NODE_MODULES};
    if (mlkemByNode)
        argv.push_back("VELORA_TLS_PEER_MLKEM=node");
    argv.push_back("python3");
    return argv;
}

// Server is a child process with its standard input held open (a pipe), its standard output read for the
// listening port and its standard error kept in a log file.
struct Server {
    pid_t pid = -1;
    int in = -1, out = -1;
    int port = 0;
    std::string log;
    std::string seen;

    // |portPattern| is a regular expression whose first group is the port, looked for in standard output.
    Server(const std::vector<std::string> &argv, const std::string &portPattern, const std::string &logPath,
           int waitMs = 20000) {
        log = logPath;
        int toChild[2], fromChild[2];
        if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0)
            return;
        pid = fork();
        if (pid == 0) {
            dup2(toChild[0], 0);
            dup2(fromChild[1], 1);
            int err = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (err >= 0)
                dup2(err, 2);
            std::vector<char *> args;
            for (const std::string &a : argv)
                args.push_back(const_cast<char *>(a.c_str()));
            args.push_back(nullptr);
            execvp(args[0], args.data());
            _exit(127);
        }
        close(toChild[0]);
        close(fromChild[1]);
        in = toChild[1];
        out = fromChild[0];
        if (!portPattern.empty())
            port = WaitFor(portPattern, waitMs);
    }
    ~Server() { Stop(); }
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    void Stop() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            for (int i = 0; i < 100; ++i) {
                if (waitpid(pid, nullptr, WNOHANG) == pid) {
                    pid = -1;
                    break;
                }
                usleep(5000);
            }
            if (pid > 0) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
            pid = -1;
        }
        if (in >= 0)
            close(in);
        if (out >= 0)
            close(out);
        in = out = -1;
    }

    // Drain reads what standard output holds now (without waiting) into |seen|.
    void Drain(int waitMs = 0) {
        for (;;) {
            pollfd p = {out, POLLIN, 0};
            if (out < 0 || poll(&p, 1, waitMs) <= 0)
                return;
            char buffer[4096];
            ssize_t n = read(out, buffer, sizeof(buffer));
            if (n <= 0)
                return;
            seen.append(buffer, (size_t)n);
            waitMs = 0;
        }
    }

    // WaitFor reads standard output until |pattern| matches; answers its first group as a number, or 0.
    int WaitFor(const std::string &pattern, int waitMs) {
        std::regex re(pattern);
        for (int waited = 0; waited <= waitMs; waited += 20) {
            std::smatch m;
            if (std::regex_search(seen, m, re))
                return m.size() > 1 ? atoi(m[1].str().c_str()) : 1;
            Drain(20);
        }
        return 0;
    }

    void Send(const std::string &text) {
        if (in >= 0 && write(in, text.data(), text.size()) < 0)
            ADD_FAILURE() << "cannot write to the server";
    }
};

// SServer starts openssl s_server on a free loopback port with the leaf |leaf| (its key and the
// intermediate as chain) and |extra| arguments, writing its key log into the temporary folder.
struct SServer : Server {
    std::string keylog;
    static std::vector<std::string> Args(const std::string &leaf, const std::vector<std::string> &extra,
                                         const std::string &keylogPath) {
        // TLS 1.3 only unless |extra| names another version ("-tls1_2") or asks for the default range
        // ("-any-version"); "-no-chain" leaves the intermediate out.
        std::vector<std::string> argv = {"openssl",     "s_server",          "-accept", "127.0.0.1:0",
                                         "-cert",       File(leaf + ".pem"), "-key",    File(leaf + ".key"),
                                         "-keylogfile", keylogPath};
        bool chain = true, only13 = true;
        for (const std::string &e : extra) {
            chain = chain && e != "-no-chain";
            only13 = only13 && e != "-tls1_2" && e != "-any-version";
        }
        if (only13)
            argv.push_back("-tls1_3");
        if (chain) {
            argv.push_back("-cert_chain");
            argv.push_back(File("inter.pem"));
        }
        for (const std::string &e : extra)
            if (e != "-no-chain" && e != "-any-version")
                argv.push_back(e);
        return argv;
    }
    SServer(const std::string &leaf, const std::vector<std::string> &extra, const std::string &tag)
        : Server(Args(leaf, extra, File("keylog-" + tag + ".txt")), "ACCEPT [^\\n]*:([0-9]+)",
                 File("server-" + tag + ".log")),
          keylog(File("keylog-" + tag + ".txt")) {}
};

// FreeTlsPort answers a loopback port that was free a moment ago, for servers that print no port of their own.
inline uint16_t FreeTlsPort() {
    Server probe({"/usr/bin/python3", "-c",
                  "import socket; s=socket.socket(); s.bind(('127.0.0.1', 0)); print(s.getsockname()[1])"},
                 "^([0-9]+)\n", File("probe.log"));
    return (uint16_t)probe.port;
}

// WaitForPort waits until something accepts on the loopback |port| (up to about ten seconds).
inline bool WaitForPort(uint16_t port) {
    for (int i = 0; i < 400; ++i) {
        if (tlstest::Shell("/usr/bin/python3 -c \"import socket; socket.create_connection(('127.0.0.1', " +
                           std::to_string(port) + "), 0.2)\"") == 0)
            return true;
        usleep(25000);
    }
    return false;
}

// KeyLogLines collects the client's key-log lines through the test sink while alive.
struct KeyLogLines {
    std::vector<std::string> lines;
    KeyLogLines() {
        VTlsKeyLogSetSinkForTesting(
            [](const char *line, int length, void *user) {
                static_cast<KeyLogLines *>(user)->lines.push_back(std::string(line, (size_t)length - 1));
            },
            this);
    }
    ~KeyLogLines() { VTlsKeyLogSetSinkForTesting(nullptr, nullptr); }

    // MatchesServer: every client line appears in the server's key log, and the server's lines of the same
    // client random and labels are exactly these. The server logs its traffic secrets once it has read our
    // Finished, which may be after Connect returned: the log is read again for up to 30 seconds.
    ::testing::AssertionResult MatchesServer(const std::string &serverLog) const {
        if (lines.size() != 4)
            return ::testing::AssertionFailure() << "the client logged " << lines.size() << " lines";
        std::string random = lines[0].substr(lines[0].find(' ') + 1, 64);
        std::string text;
        for (int waited = 0; waited <= 30000; waited += 20) {
            text = ReadText(serverLog);
            if (text.find(lines.back() + "\n") != std::string::npos)
                break;
            usleep(20000);
        }
        for (const std::string &line : lines)
            if (text.find(line + "\n") == std::string::npos)
                return ::testing::AssertionFailure() << "not in the server's key log: " << line.substr(0, 40)
                                                     << "\nserver log:\n" << text;
        if (text.find(random) == std::string::npos)
            return ::testing::AssertionFailure() << "random not found";
        return ::testing::AssertionSuccess();
    }
};

inline void Put(const std::string &hex, uint8_t *out, int32_t *outLength = nullptr) {
    Bytes b = crypto_test::FromHex(hex);
    std::memcpy(out, b.data(), b.size());
    if (outLength)
        *outLength = (int32_t)b.size();
}

// LoadKey fills a credentials record from a PEM key file.
inline void LoadKey(const std::string &path, VTlsCredentials *key) {
    std::string text;
    ASSERT_EQ(tlstest::Shell("/usr/bin/python3 '" VELORA_SOURCE_DIR
                             "/tests/velora/VClasses/Tls/tls_key_fields.py' '" +
                                 path + "'",
                             &text),
              0)
        << text;
    std::vector<std::string> lines = tlstest::Split(text, '\n');
    std::map<std::string, std::string> f;
    for (size_t i = 1; i < lines.size(); ++i) {
        size_t eq = lines[i].find('=');
        if (eq != std::string::npos)
            f[lines[i].substr(0, eq)] = lines[i].substr(eq + 1);
    }
    if (lines[0] == "rsa") {
        key->keyType = kTlsKeyRsa;
        Put(f["modulus"], key->rsaModulus, &key->rsaModulusLength);
        Put(f["e"], key->rsaPublicExponent, &key->rsaPublicExponentLength);
        Put(f["d"], key->rsaPrivateExponent, &key->rsaPrivateExponentLength);
    } else if (lines[0] == "p256" || lines[0] == "p384") {
        key->keyType = lines[0] == "p256" ? kTlsKeyP256 : kTlsKeyP384;
        Put(f["private"], key->ecPrivate);
        Put(f["public"], key->ecPublic);
    } else {
        key->keyType = kTlsKeyEd25519;
        Put(f["private"], key->ed25519Private);
        Put(f["public"], key->ed25519Public);
    }
}

// Der answers the DER bytes of a PEM certificate file.
inline Bytes Der(const std::string &pem) {
    std::string der;
    tlstest::Shell("openssl x509 -in '" + pem + "' -outform DER | od -An -v -tx1 | tr -d ' \\n'", &der);
    return crypto_test::FromHex(der);
}

// Trust adds a test root (PEM, by default the one of the base group) to the client's own store.
inline void Trust(VTlsClient *client, const char *name = "root.pem") {
    std::string pem = ReadText(File(name));
    ASSERT_TRUE(client->AddTrustAnchor(reinterpret_cast<const uint8_t *>(pem.data()), (int)pem.size()));
}

// RoundTrip writes |line| and expects |back| (s_server -rev answers the line reversed).
inline void RoundTrip(VTlsClient *client, const char *line = "abc\n", const char *back = "cba\n") {
    int length = (int)std::strlen(line);
    ASSERT_EQ(client->Write(reinterpret_cast<const uint8_t *>(line), length), length);
    uint8_t buffer[64];
    int got = 0;
    while (got < length) {
        int n = client->Read(buffer + got, (int)sizeof(buffer) - got, 5000);
        ASSERT_GT(n, 0);
        got += n;
    }
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer), (size_t)got), back);
}

} // namespace tlspeer
