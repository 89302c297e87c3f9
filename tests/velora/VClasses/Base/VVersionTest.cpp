// Version texts to build numbers, with python3 as the oracle for the unsigned wrap-around of absurdly long
// parts (under the sanitizer build these cases also prove the arithmetic is defined).
#include "velora/VClasses/Base/VVersion.h"

#include "OsTestSupport.h"

#include <sstream>
#include <string>
#include <vector>

namespace {

TEST(VVersion, PartsGiveMajorMinorPatchNumber) {
    struct Case {
        const char *text;
        uint64_t number;
    };
    const Case cases[] = {
        {"1.0.12", 10012}, {"v1.2.0", 10200}, {"V2", 20000},      {"2", 20000},          {"", 0},
        {"v", 0},          {"1.2", 10200},    {"1.2.3.4", 10203}, {"1.2.3-beta", 10203}, {"1..5", 10005},
        {"x1.2", 0},       {"vv1", 0},        {".5", 500},        {"0.0.0", 0},          {"12.99.99", 129999},
    };
    for (const Case &c : cases)
        EXPECT_EQ(VVersionNumber(c.text), c.number) << c.text;
    EXPECT_EQ(VVersionNumber(nullptr), 0u);
}

TEST(VVersion, LongPartsWrapAroundLikeUnsignedArithmetic) {
    const std::vector<std::string> texts = {
        "99999999999999999999.99999999999999999999.99999999999999999999",
        "18446744073709551615.1.1",
        "v1844674407370955161.0.18446744073709551616",
        "123456789012345678901234567890",
    };
    std::string input;
    for (const std::string &t : texts)
        input += t + "\n";
    // Each part accumulates modulo 2^64 digit by digit, which equals its value modulo 2^64.
    std::string script = "import sys\n"
                         "M = 1 << 64\n"
                         "for line in sys.stdin.read().split():\n"
                         "    t = line[1:] if line[:1] in 'vV' else line\n"
                         "    parts = (t.split('.') + ['0', '0'])[:3]\n"
                         "    a, b, c = (int(p) if p else 0 for p in parts)\n"
                         "    print((a % M * 10000 + b % M * 100 + c % M) % M)\n";
    std::istringstream expected(ostest::RunPython(script, input));
    for (const std::string &t : texts) {
        uint64_t want = 0;
        expected >> want;
        EXPECT_EQ(VVersionNumber(t.c_str()), want) << t;
    }
}

} // namespace
