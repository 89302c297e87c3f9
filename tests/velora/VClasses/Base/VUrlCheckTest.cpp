// URL and token checks and percent-encoding (checked against python's urllib).
#include "velora/VClasses/Base/VUrlCheck.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "PythonPeer.h"
#include "tests/velora/VClasses/Base/StringTestSupport.h"

namespace {

using strtest::Str;

// Pins down which URLs and tokens the checks accept and how bytes are percent-encoded. The URL and
// token rules are given as tables of accepted and refused texts, many of them one character away
// from the opposite answer. The encoder is tested on fixed strings first and then on random bytes,
// where python's urllib gives the expected text.
TEST(VUrlCheckTest, UrlChecks) {
    // A backslash is refused in the host but accepted in the query, and an @ is refused before the
    // first slash but accepted in the path. The scheme must be lower case and the host must not be
    // empty.
    const std::pair<const char *, bool> https[] = {
        {"https://", false},
        {"https:///x", false},
        {"https://u@host/", false},
        {"https://h\\x/", false},
        {"https://a b/", false},
        {"HTTPS://host/", false},
        {"https://host/a@b", true},
        {"https://host", true},
        {"https://host/\xC3\xA9", true},
        {"https://host/x\x7F", false},
        {"https://?q", false},
        {"https://#f", false},
        {"https://@h", false},
        {"https://host/p q", false},
        {"https://host?x=\\", true},
        {"", false},
        {"http://127.0.0.1", false},
    };
    for (const auto &[url, ok] : https)
        EXPECT_EQ(ok, VIsSafeHttpsUrl(VStringA(url))) << url;

    const std::pair<const char *, bool> loopback[] = {
        {"http://127.0.0.1", true},         {"http://127.0.0.1:8080/path", true},
        {"http://127.0.0.1:", false},       {"http://127.0.0.1:0", false},
        {"http://127.0.0.1:65535?x", true}, {"http://127.0.0.1:65536", false},
        {"http://127.0.0.1:123456", false}, {"http://127.0.0.1:8a", false},
        {"http://localhost/", false},       {"http://127.0.0.10/", false},
        {"http://127.0.0.1@evil/", false},  {"http://127.0.0.1#x y", true},
        {"http://127.0.0.1 /", false},      {"https://example.org/", true},
        {"HTTP://127.0.0.1", false},        {"http://127.0.0.1:1:2", false},
    };
    for (const auto &[url, ok] : loopback)
        EXPECT_EQ(ok, VIsHttpsOrLoopbackUrl(VStringA(url))) << url;
}

TEST(VUrlCheckTest, TokenCheck) {
    // Exactly 64 characters is the longest accepted token; adding one more below makes it fail.
    std::string token64(64, 'a');
    token64[10] = '-';
    token64[20] = '_';
    token64[30] = '9';
    EXPECT_TRUE(VIsSafeToken(token64.c_str()));
    EXPECT_FALSE(VIsSafeToken((token64 + "b").c_str()));
    EXPECT_FALSE(VIsSafeToken("a.b"));
    EXPECT_FALSE(VIsSafeToken(""));
    EXPECT_FALSE(VIsSafeToken(nullptr));
    EXPECT_FALSE(VIsSafeToken("caf\xC3\xA9"));
    EXPECT_TRUE(VIsSafeToken("Z"));
}

TEST(VUrlCheckTest, PercentEncodeTable) {
    EXPECT_EQ("a%20b%2F%C3%A9", Str(VPercentEncode(VStringA("a b/\xC3\xA9"))));
    EXPECT_EQ("AZaz09-._~", Str(VPercentEncode(VStringA("AZaz09-._~"))));
    // The explicit length of 3 keeps the leading NUL, which would otherwise end the C string at
    // once.
    EXPECT_EQ("%00%2B%FF", Str(VPercentEncode(VStringA(std::string("\0+\xFF", 3).c_str(), 3))));
    EXPECT_EQ("", Str(VPercentEncode(VStringA())));
}

TEST(VUrlCheckPeerTest, PercentEncodeMatchesUrllibQuote) {
    std::mt19937 rng(99);
    std::string input;
    std::string ours;
    for (int t = 0; t < 200; ++t) {
        std::string bytes;
        int length = (int)(rng() % 32);
        for (int i = 0; i < length; ++i)
            bytes += (char)(rng() % 256);
        // Each chunk is sent as its length, a colon and the raw bytes, because random bytes may
        // themselves contain colons or newlines.
        input += std::to_string(bytes.size()) + ":" + bytes;
        ours += Str(VPercentEncode(VStringA(bytes.data(), (int)bytes.size()))) + "\n";
    }
    // The empty safe set matters: by default quote leaves a slash as it is, while the encoder
    // writes %2F.
    const char *program = R"(
import sys, urllib.parse
data = sys.stdin.buffer.read()
out = []
while data:
    colon = data.index(b':')
    n = int(data[:colon]); chunk = data[colon + 1:colon + 1 + n]; data = data[colon + 1 + n:]
    out.append(urllib.parse.quote(chunk, safe='') + '\n')
sys.stdout.write(''.join(out))
)";
    EXPECT_EQ(ours, peer::RunPython(program, input));
}

} // namespace
