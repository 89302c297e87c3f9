// Test helpers of the certificate tests: a small DER builder for hand-made structures, file and command helpers,
// and the generated PKI of make_test_pki.py (made once per test process in a fresh temporary folder, removed
// at exit).
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "velora/VClasses/Crypto/Symmetric/CryptoTestSupport.h"

namespace tlstest {

using crypto_test::Bytes;
using crypto_test::FromHex;
using crypto_test::ToHex;

// ---- DER builder ------------------------------------------------------------------------------------------

inline Bytes Tlv(uint8_t tag, const Bytes &content) {
    Bytes out{tag};
    size_t n = content.size();
    if (n < 128) {
        out.push_back((uint8_t)n);
    } else {
        Bytes length;
        for (size_t v = n; v > 0; v >>= 8)
            length.insert(length.begin(), (uint8_t)v);
        out.push_back((uint8_t)(0x80 | length.size()));
        out.insert(out.end(), length.begin(), length.end());
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

inline Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline Bytes Seq(std::initializer_list<Bytes> parts) {
    return Tlv(0x30, Cat(parts));
}

inline Bytes Oid(const std::string &hex) {
    return Tlv(0x06, FromHex(hex));
}

inline Bytes Text(const std::string &text) {
    return Bytes(text.begin(), text.end());
}

// Name: a Name with one CN attribute.
inline Bytes Name(const std::string &cn) {
    return Seq({Tlv(0x31, Seq({Oid("550403"), Tlv(0x0C, Text(cn))}))});
}

// Extension: one Extension element; |critical| < 0 leaves the BOOLEAN out.
inline Bytes Extension(const std::string &oidHex, const Bytes &value, int critical = -1) {
    Bytes inner = Oid(oidHex);
    if (critical >= 0)
        inner = Cat({inner, Tlv(0x01, Bytes{(uint8_t)critical})});
    return Seq({inner, Tlv(0x04, value)});
}

// FakeCert: a certificate-shaped structure (P-256 key of fixed bytes, ECDSA SHA-256, a dummy signature) with
// the given extensions and |tbsTail| after them; enough for every reader that does not verify a signature.
inline Bytes FakeCert(const std::vector<Bytes> &extensions, const std::string &cn = "fake",
                      const std::string &notBefore = "200101000000Z", const std::string &notAfter = "491231235959Z",
                      const Bytes &tbsTail = {}) {
    Bytes alg = Seq({Oid("2a8648ce3d040302")});
    Bytes point(65, 0x11);
    point[0] = 0x04;
    Bytes spki = Seq({Seq({Oid("2a8648ce3d0201"), Oid("2a8648ce3d030107")}), Tlv(0x03, Cat({Bytes{0}, point}))});
    Bytes validity = Seq({Tlv(0x17, Text(notBefore)), Tlv(0x17, Text(notAfter))});
    Bytes tbsParts = Cat({Tlv(0xA0, Tlv(0x02, Bytes{2})), Tlv(0x02, Bytes{1}), alg, Name("issuer"), validity,
                          Name(cn), spki});
    if (!extensions.empty()) {
        Bytes list;
        for (const Bytes &e : extensions)
            list.insert(list.end(), e.begin(), e.end());
        tbsParts = Cat({tbsParts, Tlv(0xA3, Tlv(0x30, list))});
    }
    tbsParts = Cat({tbsParts, tbsTail});
    return Seq({Tlv(0x30, tbsParts), alg, Tlv(0x03, Bytes{0, 0x30, 0x06, 0x02, 0x01, 0x01, 0x02, 0x01, 0x01})});
}

// ---- Files and commands -----------------------------------------------------------------------------------

inline Bytes ReadBytes(const std::string &path) {
    std::string text = crypto_test::ReadFile(path);
    return Bytes(text.begin(), text.end());
}

inline void WriteBytes(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), (std::streamsize)bytes.size());
}

// Shell runs a command and answers its exit status (stdout and stderr go to |output| when given).
inline int Shell(const std::string &command, std::string *output = nullptr) {
    std::string full = command + " 2>&1";
    FILE *pipe = popen(full.c_str(), "r");
    if (!pipe)
        return -1;
    std::string out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    int status = pclose(pipe);
    if (output)
        *output = out;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::vector<std::string> Split(const std::string &text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator))
        parts.push_back(part);
    return parts;
}

// TempFolder is a fresh folder under the temporary folder, removed with everything in it when destroyed.
class TempFolder {
public:
    explicit TempFolder(const char *tag) {
        std::string pattern = (std::filesystem::temp_directory_path() / (std::string("velora-") + tag + "-XXXXXX"));
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder &) = delete;
    TempFolder &operator=(const TempFolder &) = delete;
    const std::string &Path() const { return path_; }
    std::string File(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// ---- The generated PKI ------------------------------------------------------------------------------------

// Pki is one run of make_test_pki.py for |part| ("chains" or "ocsp"), made on first use in this process.
class Pki {
public:
    static const Pki &Get(const std::string &part) {
        static std::map<std::string, std::unique_ptr<Pki>> made;
        auto &slot = made[part];
        if (!slot)
            slot.reset(new Pki(part));
        return *slot;
    }

    std::string File(const std::string &name) const { return folder_.File(name); }
    Bytes Der(const std::string &label) const { return ReadBytes(File(label + ".der")); }
    std::vector<std::vector<std::string>> Table(const std::string &name) const {
        std::vector<std::vector<std::string>> rows;
        for (const std::string &line : Split(crypto_test::ReadFile(File(name)), '\n')) {
            if (!line.empty())
                rows.push_back(Split(line, '\t'));
        }
        return rows;
    }

private:
    explicit Pki(const std::string &part) : folder_("pki") {
        // Built with append: g++ 12 warns falsely on chained operator+ of long literals here.
        std::string command = "/usr/bin/python3 '" VELORA_SOURCE_DIR "/tests/velora/VClasses/Tls/make_test_pki.py' '";
        command.append(folder_.Path()).append("' ").append(part);
        std::string output;
        int status = Shell(command, &output);
        if (status != 0)
            throw std::runtime_error("make_test_pki.py failed: " + output);
    }
    TempFolder folder_;
};

// Chain is a list of DER certificates with the pointer and length arrays the verifiers take.
struct Chain {
    std::vector<Bytes> certs;
    std::vector<const uint8_t *> pointers;
    std::vector<int> lengths;

    void Add(Bytes der) {
        certs.push_back(std::move(der));
        pointers.clear();
        lengths.clear();
        for (const Bytes &c : certs) {
            pointers.push_back(c.data());
            lengths.push_back((int)c.size());
        }
    }
    int Count() const { return (int)certs.size(); }
};

} // namespace tlstest
