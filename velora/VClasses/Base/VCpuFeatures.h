// The processor-feature word: which vector instruction sets this processor and operating system support.
// Computed once with cpuid and xgetbv and cached for the process. Every vector path of the framework and the
// editor asks it (never the compiler's own feature probes), so the testing mask reaches all of them, and each
// keeps a portable twin with identical results for processors without the feature.
#pragma once

#include <atomic>
#include <cstdint>

// Bit numbers of the feature word. Bit 0 is set once the word is computed, so a word of 0 means "not yet".
enum VCpuFeature : int {
    kVCpuComputed = 0,
    kVCpuSsse3 = 1,
    kVCpuSse42 = 2,
    kVCpuAvx2 = 3,
    kVCpuPclmulqdq = 4,
    kVCpuSse41 = 5,
    kVCpuAesNi = 6,
    kVCpuSha = 7,
    kVCpuAvx = 8,
    kVCpuAvx512F = 9,
    kVCpuAvx512Bw = 10,
    kVCpuAvx512Vl = 11,
    kVCpuVaes = 12,
    kVCpuVpclmulqdq = 13,
    kVCpuBmi2 = 14,
    kVCpuAdx = 15,
    // SSE2, which every x86-64 processor has: the sixteen-byte fast-skip blocks inside byte loops (string
    // stops, byte counts, search filters) ask it, so the testing mask can send whole inputs down their
    // byte-by-byte loops.
    kVCpuSse2 = 16,
};

// kVCpuFeatureLastBit is the highest feature bit; VCpuHasFeature answers false above it.
constexpr int kVCpuFeatureLastBit = 16;

// VCpuDetectFeatures returns the feature word (bit 0 always set), computing and caching it on the first call.
// The AVX family is reported only when the operating system saves the vector registers (XCR0). The testing
// mask (VCpuSetFeatureMaskForTesting) is applied to the result. Safe from any thread: concurrent first calls
// compute the same value.
uint32_t VCpuDetectFeatures();

// g_vCpuVisibleWord is the feature word with the testing mask applied, 0 until VCpuDetectFeatures first
// runs; only VCpuHasFeature reads it, so byte loops may ask once per call for the price of one load.
extern std::atomic<uint32_t> g_vCpuVisibleWord;

// VCpuHasFeature tells whether feature bit |bit| (1 to kVCpuFeatureLastBit, see VCpuFeature) is set in the
// feature word; false for any other number.
inline bool VCpuHasFeature(int bit) {
    if (bit < 1 || bit > kVCpuFeatureLastBit) {
        return false;
    }
    uint32_t word = g_vCpuVisibleWord.load(std::memory_order_relaxed);
    if (word == 0) {
        word = VCpuDetectFeatures();
    }
    return ((word >> bit) & 1u) != 0;
}

// VCpuHasAltFeature tells whether an alternative implementation of feature |featureId| (1 AES, 2 SHA-1,
// 3 SHA-256, 4 SHA-512, 6 carry-less multiplication) exists; always false on this platform.
bool VCpuHasAltFeature(int featureId);

// VCpuSetFeatureMaskForTesting keeps only the bits of |mask| in the word that VCpuDetectFeatures and
// VCpuHasFeature report (bit 0 always stays), so tests can force the portable paths; 0xFFFFFFFF restores the
// real word. Not for production use; not synchronised with concurrent feature queries.
void VCpuSetFeatureMaskForTesting(uint32_t mask);

// VCpuComputeFeatureWord builds a feature word from raw register values: |maxLeaf| of cpuid leaf 0, ECX and
// EDX of leaf 1, EBX and ECX of leaf 7 (ignored when |maxLeaf| is below 7) and |xcr0| (read only when OSXSAVE
// is set). Exposed so the bit rules can be tested without the processor.
uint32_t VCpuComputeFeatureWord(uint32_t maxLeaf, uint32_t leaf1Ecx, uint32_t leaf1Edx, uint32_t leaf7Ebx,
                                uint32_t leaf7Ecx, uint64_t xcr0);
