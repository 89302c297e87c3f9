// Base64 against python3's base64 module on random inputs, with the SSSE3 kernel on and forced off.
#include "velora/VClasses/Base/VBuffer.h"
#include "velora/VClasses/Base/VCpuFeatures.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Python prints one line per case: the input in hex, a space, and its Base64 text.
const char kScript[] =
    "import base64, random\n"
    "r = random.Random(4648)\n"
    "sizes = list(range(0, 64)) + [r.randrange(64, 5000) for _ in range(300)] + [65536, 99999]\n"
    "for n in sizes:\n"
    "    data = r.randbytes(n)\n"
    "    print(data.hex(), base64.b64encode(data).decode())\n";

// Takes two hex digits per byte, so "0aff" gives 0x0A and 0xFF. An empty string gives no bytes,
// and a lone last digit is dropped.
std::vector<uint8_t> FromHex(const std::string &hex) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

TEST(VBase64Peer, MatchesPythonWithAndWithoutSsse3) {
    // The script is passed in single quotes, so it must not contain one itself.
    std::string command = "python3 -c '" + std::string(kScript) + "'";
    FILE *pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char chunk[65536];
    size_t got;
    while ((got = fread(chunk, 1, sizeof(chunk), pipe)) > 0) {
        output.append(chunk, got);
    }
    // A non-zero exit status, for example when python3 cannot be started, fails the test before
    // any line is compared.
    ASSERT_EQ(pclose(pipe), 0);
    int cases = 0;
    size_t start = 0;
    while (start < output.size()) {
        size_t end = output.find('\n', start);
        std::string line = output.substr(start, end - start);
        start = end + 1;
        // For the input of size 0 Python prints just the separating space, so it is found at
        // position 0 and both halves are empty.
        size_t space = line.find(' ');
        ASSERT_NE(space, std::string::npos);
        std::vector<uint8_t> input = FromHex(line.substr(0, space));
        std::string expected = line.substr(space + 1);
        VBuffer buffer(input.data(), static_cast<int>(input.size()));
        // The first mask leaves the processor's features visible, and 0 hides them all, which
        // forces the portable path.
        for (uint32_t mask : {0xFFFFFFFFu, 0u}) {
            VCpuSetFeatureMaskForTesting(mask);
            VStringA text = buffer.ToBase64();
            ASSERT_STREQ(text.CStr(), expected.c_str()) << input.size() << " bytes, mask " << mask;
        }
        VCpuSetFeatureMaskForTesting(0xFFFFFFFFu);
        ++cases;
    }
    // 64 sizes from 0 to 63, 300 random ones and 2 large ones make 366, so output that was cut
    // short cannot pass.
    EXPECT_EQ(cases, 366);
}

} // namespace
