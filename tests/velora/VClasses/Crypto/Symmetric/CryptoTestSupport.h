// Helpers shared by the cryptographic tests: hex conversion, a seeded byte generator, a minimal JSON reader
// for the public test-vector files, and a runner for the python oracle scripts.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "velora/VClasses/Base/VCpuFeatures.h"
#include "velora/VClasses/Base/VHexDigit.h"

namespace crypto_test {

using Bytes = std::vector<uint8_t>;

// OrNull is the data of |b|, or null when it is empty (the functions under test take null for no bytes).
inline const uint8_t *OrNull(const Bytes &b) {
    // An empty vector may return a non-null data pointer, so the null has to be chosen explicitly.
    return b.empty() ? nullptr : b.data();
}
// The overload for writable buffers, chosen when the vector is not const.
inline uint8_t *OrNull(Bytes &b) {
    return b.empty() ? nullptr : b.data();
}

// FeatureMaskGuard puts every CPU feature back when a test that masked some of them ends.
struct FeatureMaskGuard {
    // Runs on each way out of the scope, including the early return of a failed ASSERT, so a mask
    // cannot leak into the next test.
    ~FeatureMaskGuard() { VCpuSetFeatureMaskForTesting(0xFFFFFFFFu); }
};

// Takes two digits per byte, the high one first, so "4f" gives 0x4F. The loop needs a full pair,
// so a single digit left at the end is not used. A character that is not a hex digit throws.
inline Bytes FromHex(const std::string &hex) {
    Bytes out;
    auto nibble = [](char c) -> int {
        // The cast keeps characters above 0x7F from becoming negative where char is signed.
        int value = VHexDigitValue(static_cast<unsigned char>(c));
        if (value < 0)
            throw std::runtime_error("bad hex digit");
        return value;
    };
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(nibble(hex[i]) << 4 | nibble(hex[i + 1])));
    return out;
}

// Writes lowercase digits, and expected strings in the tests must match that case because they are
// compared as text.
inline std::string ToHex(const uint8_t *data, size_t length) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < length; i++) {
        out.push_back(kDigits[data[i] >> 4]);
        out.push_back(kDigits[data[i] & 15]);
    }
    return out;
}

inline std::string ToHex(const Bytes &b) {
    return ToHex(b.data(), b.size());
}

inline Bytes Ascii(const std::string &s) {
    return Bytes(s.begin(), s.end());
}

// RandomBytes returns |length| bytes from a generator seeded by the caller, so failures reproduce.
inline Bytes RandomBytes(std::mt19937 &rng, size_t length) {
    Bytes out(length);
    // Each byte uses up one whole draw and keeps its low 8 bits. Changing one length in a test
    // therefore shifts the random data that follows it.
    for (auto &b : out)
        b = static_cast<uint8_t>(rng());
    return out;
}

// A JSON value: just enough of the format for the public test-vector files.
struct Json {
    // Tells which of the fields below carries the value; the others keep their defaults. A new
    // Json is null.
    enum Kind { kNull, kBool, kNumber, kString, kArray, kObject } kind = kNull;
    double number = 0;
    bool boolean = false;
    std::string text;
    std::vector<Json> items;
    // A list and not a map, so members stay in file order. Lookup is linear, and with a repeated
    // name the first one wins.
    std::vector<std::pair<std::string, Json>> members;

    // The special members and operator[] are defined below, where Json is complete: a pair holding a Json
    // cannot be checked inside Json's own definition (clang refuses it there).
    Json();
    ~Json();
    Json(const Json &);
    Json(Json &&) noexcept;
    Json &operator=(const Json &);
    Json &operator=(Json &&) noexcept;

    // operator[]: the member named |key|, or a null value.
    const Json &operator[](const std::string &key) const;
    // Separates a member that is present with the value null from one that is absent, which
    // operator[] alone cannot do.
    bool Has(const std::string &key) const {
        for (const auto &m : members)
            if (m.first == key)
                return true;
        return false;
    }
    bool IsNull() const { return kind == kNull; }
    // Drops any fraction. For a value that is not a number, or for a missing member, it gives 0.
    int Int() const { return static_cast<int>(number); }
};

inline Json::Json() = default;
inline Json::~Json() = default;
inline Json::Json(const Json &) = default;
inline Json::Json(Json &&) noexcept = default;
inline Json &Json::operator=(const Json &) = default;
inline Json &Json::operator=(Json &&) noexcept = default;

inline const Json &Json::operator[](const std::string &key) const {
    // One shared null value that lives until the program ends, so the returned reference stays
    // valid and lookups can be chained: doc["a"]["b"].text is an empty string when "a" is absent.
    static const Json kMissing;
    for (const auto &m : members)
        if (m.first == key)
            return m.second;
    return kMissing;
}

// A recursive descent parser with a single cursor, i_. Value looks at the next character, picks
// the form and calls itself for nested values; each step leaves the cursor just behind what it has
// read. Malformed structure is reported by exceptions.
class JsonParser {
public:
    explicit JsonParser(const std::string &text) : s_(text) {}
    Json Parse() {
        Json v = Value();
        Space();
        // Only white space may follow the top-level value.
        if (i_ != s_.size())
            throw std::runtime_error("trailing JSON text");
        return v;
    }

private:
    void Space() {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\r' || s_[i_] == '\t'))
            i_++;
    }
    // Skips white space and returns the next character without consuming it. Value relies on this:
    // after Peek the cursor stands on the first character of the value.
    char Peek() {
        Space();
        if (i_ >= s_.size())
            throw std::runtime_error("JSON ends early");
        return s_[i_];
    }
    // Checks and consumes one punctuation character, with white space allowed before it.
    void Expect(char c) {
        if (Peek() != c)
            throw std::runtime_error(std::string("JSON: expected ") + c);
        i_++;
    }
    // Reads a quoted string and resolves its escapes. After the opening quote nothing is skipped,
    // so spaces inside are kept, and UTF-8 bytes are copied through unchanged.
    std::string String() {
        Expect('"');
        std::string out;
        while (i_ < s_.size() && s_[i_] != '"') {
            char c = s_[i_++];
            if (c != '\\') {
                out.push_back(c);
                continue;
            }
            char e = s_[i_++];
            switch (e) {
            case 'n':
                out.push_back('\n');
                break;
            case 't':
                out.push_back('\t');
                break;
            case 'r':
                out.push_back('\r');
                break;
            case 'b':
                out.push_back('\b');
                break;
            case 'f':
                out.push_back('\f');
                break;
            case 'u': {
                unsigned code = std::stoul(s_.substr(i_, 4), nullptr, 16);
                i_ += 4;
                if (code < 0x80) {
                    out.push_back(static_cast<char>(code));
                } else if (code < 0x800) {
                    out.push_back(static_cast<char>(0xC0 | code >> 6));
                    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
                } else {
                    out.push_back(static_cast<char>(0xE0 | code >> 12));
                    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
                    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
                }
                break;
            }
            default:
                // Covers the escaped quote, backslash and slash, which stand for themselves.
                out.push_back(e);
            }
        }
        // Steps over the closing quote.
        i_++;
        return out;
    }
    Json Value() {
        Json v;
        char c = Peek();
        if (c == '{') {
            v.kind = Json::kObject;
            i_++;
            // The empty object is handled before the loop, because the loop starts by reading a
            // member name. For the same reason a comma before the closing brace throws: String
            // finds no quote.
            if (Peek() == '}') {
                i_++;
                return v;
            }
            for (;;) {
                std::string key = String();
                Expect(':');
                v.members.emplace_back(key, Value());
                if (Peek() == ',') {
                    i_++;
                    continue;
                }
                Expect('}');
                return v;
            }
        }
        if (c == '[') {
            v.kind = Json::kArray;
            i_++;
            // As with objects, the loop below expects a value first, so an empty array has to be
            // caught here.
            if (Peek() == ']') {
                i_++;
                return v;
            }
            for (;;) {
                v.items.push_back(Value());
                if (Peek() == ',') {
                    i_++;
                    continue;
                }
                Expect(']');
                return v;
            }
        }
        if (c == '"') {
            v.kind = Json::kString;
            v.text = String();
            return v;
        }
        if (s_.compare(i_, 4, "true") == 0) {
            v.kind = Json::kBool;
            v.boolean = true;
            i_ += 4;
            return v;
        }
        if (s_.compare(i_, 5, "false") == 0) {
            v.kind = Json::kBool;
            // boolean is already false, so only the kind and the cursor change.
            i_ += 5;
            return v;
        }
        if (s_.compare(i_, 4, "null") == 0) {
            // The kind is kNull from the start, so it is enough to move past the word.
            i_ += 4;
            return v;
        }
        size_t used = 0;
        v.kind = Json::kNumber;
        // What is left must be a number, and stod throws if it is not. It gets a copy of at most
        // 32 characters, which avoids copying the rest of a large file, and used reports how many
        // it consumed: 3 for "256,".
        v.number = std::stod(s_.substr(i_, 32), &used);
        i_ += used;
        return v;
    }
    // A reference and not a copy, so the text must outlive the parser.
    const std::string &s_;
    size_t i_ = 0;
};

inline std::string ReadFile(const std::string &path) {
    // Binary mode keeps line endings and other bytes as they are on disk.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// LoadWycheproof parses one file of the shared Wycheproof corpus.
inline Json LoadWycheproof(const std::string &name) {
    std::string path = VELORA_SHARED_TESTDATA;
    path.append("/wycheproof/").append(name);
    // The text needs a name here because the parser only refers to it while parsing.
    std::string text = ReadFile(path);
    return JsonParser(text).Parse();
}

// RunCommand runs a shell command and returns its standard output; throws when it exits non-zero.
inline std::string RunCommand(const std::string &command) {
    // The deleter closes the pipe if an exception leaves the function while output is being
    // collected.
    std::unique_ptr<FILE, int (*)(FILE *)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe)
        throw std::runtime_error("popen failed");
    std::string out;
    char buffer[4096];
    size_t n;
    // Appends by count, so zero bytes in the output are kept.
    while ((n = fread(buffer, 1, sizeof buffer, pipe.get())) > 0)
        out.append(buffer, n);
    // release gives up ownership first, so that the deleter does not close the pipe a second time.
    // The explicit pclose is needed for the status, which is also non-zero when the command was
    // killed by a signal.
    int status = pclose(pipe.release());
    if (status != 0)
        throw std::runtime_error("command failed: " + command);
    return out;
}

} // namespace crypto_test
