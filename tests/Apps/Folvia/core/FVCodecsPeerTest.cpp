// Codecs, the hash report and the diff against Debian tools and python3: base64 and urllib, xxd and
// hexdump -C, md5sum and sha*sum, hashlib and zlib, and diff --minimal.
#include "Apps/Folvia/core/FVCodecs.h"
#include "Apps/Folvia/core/FVDiff.h"
#include "Apps/Folvia/core/FVHashReport.h"

#include "PythonPeer.h"

#include "velora/VClasses/Base/VJson.h"
#include "tests/velora/VClasses/Base/StringTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

namespace {

using strtest::Str;
using strtest::V;

std::string RandomBytes(std::mt19937 &rng, size_t count) {
    std::string bytes;
    for (size_t i = 0; i < count; ++i)
        bytes += (char)rng();
    return bytes;
}

std::string FirstWord(const std::string &line) {
    return line.substr(0, line.find_first_of(" \n"));
}

TEST(FVCodecsPeerTest, Rfc4648Vectors) {
    const char *vectors[][2] = {{"", ""},
                                {"f", "Zg=="},
                                {"fo", "Zm8="},
                                {"foo", "Zm9v"},
                                {"foob", "Zm9vYg=="},
                                {"fooba", "Zm9vYmE="},
                                {"foobar", "Zm9vYmFy"}};
    for (const auto &v : vectors) {
        EXPECT_EQ(Str(FVBase64Encode(VStringA(v[0]), false)), v[1]);
        EXPECT_EQ(Str(FVBase64Decode(VStringA(v[1]))), v[0]);
    }
}

TEST(FVCodecsPeerTest, CodecsAgreeWithPythonAndXxd) {
    std::mt19937 rng(31337);
    for (int round = 0; round < 4; ++round) {
        std::string bytes = RandomBytes(rng, 1 + rng() % 3000);
        VStringA v = V(bytes);
        std::string python = peer::RunPython("import sys, base64, urllib.parse\n"
                                             "b = sys.stdin.buffer.read()\n"
                                             "print(base64.b64encode(b).decode())\n"
                                             "print(base64.urlsafe_b64encode(b).decode().rstrip('='))\n"
                                             "print(urllib.parse.quote(b, safe=''))\n"
                                             "print(b.hex())\n",
                                             bytes);
        std::string expected = Str(FVBase64Encode(v, false)) + "\n" + Str(FVBase64Encode(v, true)) + "\n" +
                               Str(FVUrlEncode(v)) + "\n" + Str(FVHexEncode(v, false, nullptr)) + "\n";
        EXPECT_EQ(python, expected);
        std::string xxd = peer::RunCommand("(xxd -p | tr -d '\\n')", bytes);
        EXPECT_EQ(Str(FVHexEncode(v, false, nullptr)), xxd);
        EXPECT_EQ(Str(FVHexDecode(V(peer::RunCommand("xxd -p", bytes)))), bytes);
        // URL decoding of python's quote_plus (spaces as "+") gives the bytes back.
        std::string plus =
            peer::RunPython("import sys, urllib.parse\n"
                            "sys.stdout.write(urllib.parse.quote_plus(sys.stdin.buffer.read()))\n",
                            bytes);
        EXPECT_EQ(Str(FVUrlDecode(V(plus))), bytes);
    }
}

TEST(FVCodecsPeerTest, HexDumpMatchesHexdumpC) {
    std::mt19937 rng(4242);
    std::string bytes = RandomBytes(rng, 16 * 40 + 7);
    std::string dump = peer::RunCommand("hexdump -C", bytes);
    // hexdump -C ends with a line holding the length; its hex digits are lower case.
    dump.erase(dump.rfind('\n', dump.size() - 2) + 1);
    std::string expected;
    size_t start = 0;
    while (start < dump.size()) {
        size_t end = dump.find('\n', start);
        std::string line = dump.substr(start, end - start);
        size_t bar = line.find(" |");
        std::transform(line.begin(), line.begin() + (long)bar, line.begin(), ::toupper);
        expected += (start ? "\n" : "") + line;
        start = end + 1;
    }
    EXPECT_EQ(Str(FVHexDump(bytes.data(), (int)bytes.size(), 16)), expected);
}

TEST(FVCodecsPeerTest, HashReportAgreesWithCoreutilsAndPython) {
    std::mt19937 rng(777);
    const char *script =
        "import sys, hashlib, zlib\n"
        "def crc32c(b):\n"
        "    c = 0xFFFFFFFF\n"
        "    for x in b:\n"
        "        c ^= x\n"
        "        for _ in range(8):\n"
        "            c = (c >> 1) ^ (0x82F63B78 if c & 1 else 0)\n"
        "    return c ^ 0xFFFFFFFF\n"
        "b = sys.stdin.buffer.read()\n"
        "out = '{\"byteLength\":%d,\"crc32\":\"%08x\",\"crc32c\":\"%08x\",\"adler32\":\"%08x\"' % "
        "(len(b), zlib.crc32(b), crc32c(b), zlib.adler32(b))\n"
        "for name in ('md5', 'sha1', 'sha256', 'sha512'):\n"
        "    out += ',\"%s\":\"%s\"' % (name, hashlib.new(name, b).hexdigest())\n"
        "if b:\n"
        "    lines = b.split(b'\\n')\n"
        "    if b.endswith(b'\\n'): lines.pop()\n"
        "    lines = [l[:-1] if l.endswith(b'\\r') else l for l in lines]\n"
        "    out += ',\"lineHashes\":[' + ','.join('{\"line\":%d,\"md5\":\"%s\",\"sha256\":\"%s\"}' % "
        "(i + 1, hashlib.md5(l).hexdigest(), hashlib.sha256(l).hexdigest()) "
        "for i, l in enumerate(lines[:128])) + ']'\n"
        "sys.stdout.write(out + '}')\n";
    for (int round = 0; round < 5; ++round) {
        std::string bytes = round == 0 ? std::string() : RandomBytes(rng, rng() % 5000);
        // Plenty of line ends, CRs among them, and more than 128 lines in some rounds.
        for (char &c : bytes)
            if ((unsigned char)c % 7 == 0)
                c = (unsigned char)c % 2 ? '\r' : '\n';
        VStringA report = FVComputeHashes(bytes.data(), (int)bytes.size(), true);
        EXPECT_EQ(Str(report), peer::RunPython(script, bytes));
        std::string sums;
        for (const char *tool : {"md5sum", "sha1sum", "sha256sum", "sha512sum"}) {
            std::string digest = FirstWord(peer::RunCommand(tool, bytes));
            EXPECT_NE(Str(report).find(std::string("\"") + digest + "\""), std::string::npos) << tool;
        }
    }
    EXPECT_EQ(Str(FVComputeHashes(nullptr, 5, true)).find("lineHashes"), std::string::npos);
    EXPECT_NE(Str(FVComputeHashes("ab", 2, false)).find("\"md5\":\"187ef4436122d1cc2f40dc2b92f0eba0\""),
              std::string::npos);
}

TEST(FVCodecsPeerTest, DiffUnchangedIsTheLcsOfDiffMinimal) {
    std::mt19937 rng(1999);
    for (int round = 0; round < 25; ++round) {
        std::string texts[2];
        int counts[2];
        for (int side = 0; side < 2; ++side) {
            counts[side] = (int)(rng() % 40);
            for (int i = 0; i < counts[side]; ++i)
                texts[side] += std::string(1, "abcde"[rng() % 5]) + "\n";
        }
        std::string leftPath = peer::TempPath("diffl");
        peer::WriteWhole(leftPath, texts[0]);
        std::string deletions =
            peer::RunCommand("(diff --minimal '" + leftPath + "' - | grep -c '^<')", texts[1]);
        std::remove(leftPath.c_str());
        int lcs = counts[0] - std::stoi(deletions);
        VStringA answer = FVDiffTexts(V(texts[0]), V(texts[1]), nullptr, nullptr);
        VJsonValue value;
        ASSERT_EQ(VJsonParse(&value, answer.CStr()), kJsonOk);
        EXPECT_EQ(VJsonGetNumber(VJsonObjectGet(&value, "unchanged")), lcs) << texts[0] << "|" << texts[1];
        EXPECT_EQ(VJsonGetNumber(VJsonObjectGet(&value, "deleted")), counts[0] - lcs);
        EXPECT_EQ(VJsonGetNumber(VJsonObjectGet(&value, "added")), counts[1] - lcs);
        VJsonFree(&value);
    }
}

} // namespace
