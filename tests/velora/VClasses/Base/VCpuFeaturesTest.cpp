// The processor-feature word: its bit rules from raw register values, agreement with the kernel's view in
// /proc/cpuinfo, and the testing mask.
#include "velora/VClasses/Base/VCpuFeatures.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

constexpr uint32_t kSseBase = (1u << 24) | (1u << 26);
constexpr uint32_t kOsAvx = (1u << 27) | (1u << 28);
// The word of a processor with SSE2 and nothing more.
constexpr uint32_t kSse2 = 1u | (1u << kVCpuSse2);

TEST(VCpuFeatures, BitRulesFromRegisters) {
    EXPECT_EQ(VCpuComputeFeatureWord(0, ~0u, ~0u, ~0u, ~0u, ~0ull), 1u);
    // SSSE3 needs FXSR and SSE2.
    EXPECT_EQ(VCpuComputeFeatureWord(1, 1u << 9, 0, 0, 0, 0), 1u);
    EXPECT_EQ(VCpuComputeFeatureWord(1, 1u << 9, kSseBase, 0, 0, 0), kSse2 | (1u << kVCpuSsse3));
    // SSE2 alone needs FXSR too.
    EXPECT_EQ(VCpuComputeFeatureWord(1, 0, 1u << 26, 0, 0, 0), 1u);
    // AVX needs OSXSAVE and the register state enabled in XCR0.
    EXPECT_EQ(VCpuComputeFeatureWord(1, kOsAvx, kSseBase, 0, 0, 0x2), kSse2);
    EXPECT_EQ(VCpuComputeFeatureWord(1, kOsAvx, kSseBase, 0, 0, 0x6), kSse2 | (1u << kVCpuAvx));
    // Leaf 7 features are ignored when the maximum leaf is below 7.
    EXPECT_EQ(VCpuComputeFeatureWord(6, 0, 0, 1u << 8, 0, 0), 1u);
    EXPECT_EQ(VCpuComputeFeatureWord(7, 0, 0, (1u << 8) | (1u << 19), 0, 0),
              1u | (1u << kVCpuBmi2) | (1u << kVCpuAdx));
    // AVX2 without OS support is not reported; AVX-512 needs the opmask and ZMM state too.
    EXPECT_EQ(VCpuComputeFeatureWord(7, kOsAvx, kSseBase, 1u << 5, 0, 0x6),
              kSse2 | (1u << kVCpuAvx) | (1u << kVCpuAvx2));
    EXPECT_EQ(VCpuComputeFeatureWord(7, kOsAvx, kSseBase, 1u << 16, 0, 0x6) & (1u << kVCpuAvx512F), 0u);
    EXPECT_NE(VCpuComputeFeatureWord(7, kOsAvx, kSseBase, 1u << 16, 0, 0xE6) & (1u << kVCpuAvx512F), 0u);
}

TEST(VCpuFeatures, AgreesWithProcCpuinfo) {
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line, flags;
    while (std::getline(cpuinfo, line)) {
        if (line.rfind("flags", 0) == 0) {
            flags = " " + line.substr(line.find(':') + 1) + " ";
            break;
        }
    }
    if (flags.empty()) {
        GTEST_SKIP() << "no /proc/cpuinfo flags";
    }
    struct Pair {
        int bit;
        const char *flag;
    };
    const Pair pairs[] = {{kVCpuSse2, "sse2"},
                          {kVCpuSsse3, "ssse3"},
                          {kVCpuSse42, "sse4_2"},
                          {kVCpuAvx2, "avx2"},
                          {kVCpuPclmulqdq, "pclmulqdq"},
                          {kVCpuSse41, "sse4_1"},
                          {kVCpuAesNi, "aes"},
                          {kVCpuSha, "sha_ni"},
                          {kVCpuAvx, "avx"},
                          {kVCpuAvx512F, "avx512f"},
                          {kVCpuAvx512Bw, "avx512bw"},
                          {kVCpuAvx512Vl, "avx512vl"},
                          {kVCpuVaes, "vaes"},
                          {kVCpuVpclmulqdq, "vpclmulqdq"},
                          {kVCpuBmi2, "bmi2"},
                          {kVCpuAdx, "adx"}};
    for (const Pair &p : pairs) {
        bool listed = flags.find(std::string(" ") + p.flag + " ") != std::string::npos;
        EXPECT_EQ(VCpuHasFeature(p.bit), listed) << p.flag;
    }
}

TEST(VCpuFeatures, QueriesAndTestingMask) {
    EXPECT_NE(VCpuDetectFeatures() & 1u, 0u);
    EXPECT_FALSE(VCpuHasFeature(0));
    EXPECT_FALSE(VCpuHasFeature(kVCpuFeatureLastBit + 1));
    EXPECT_FALSE(VCpuHasFeature(-1));
    for (int id = 0; id <= 7; ++id) {
        EXPECT_FALSE(VCpuHasAltFeature(id));
    }
    VCpuSetFeatureMaskForTesting(0);
    EXPECT_EQ(VCpuDetectFeatures(), 1u);
    EXPECT_FALSE(VCpuHasFeature(kVCpuSsse3));
    EXPECT_FALSE(VCpuHasFeature(kVCpuSse2));
    VCpuSetFeatureMaskForTesting(0xFFFFFFFFu);
}

} // namespace
