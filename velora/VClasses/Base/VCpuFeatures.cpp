// Detection of the processor-feature word with the cpuid and xgetbv instructions, and its cached copy.
#include "velora/VClasses/Base/VCpuFeatures.h"

#include <atomic>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#define V_HAVE_CPUID 1
#endif

namespace {

// The processor's word, unmasked, and the testing mask; VCpuDetectFeatures publishes their combination in
// g_vCpuVisibleWord.
std::atomic<uint32_t> g_featureWord{0};
// All ones by default, so the processor's word passes through unchanged until a test narrows it.
std::atomic<uint32_t> g_testingMask{0xFFFFFFFFu};

// The unsigned 1 keeps Bit(31), needed for AVX-512VL, well defined; |n| must stay within 0 to 31.
constexpr uint32_t Bit(int n) {
    return 1u << n;
}

// Leaf 1 EDX: FXSR (24) and SSE2 (26), required by every SSE-family feature.
constexpr uint32_t kEdxSseBase = Bit(24) | Bit(26);
// Leaf 1 ECX bits.
constexpr uint32_t kEcxPclmul = Bit(1), kEcxSsse3 = Bit(9), kEcxSse41 = Bit(19), kEcxSse42 = Bit(20),
                   kEcxAes = Bit(25), kEcxOsxsave = Bit(27), kEcxAvx = Bit(28);
// Leaf 7 EBX and ECX bits.
constexpr uint32_t kEbxAvx2 = Bit(5), kEbxBmi2 = Bit(8), kEbxAvx512F = Bit(16), kEbxAdx = Bit(19),
                   kEbxSha = Bit(29), kEbxAvx512Bw = Bit(30), kEbxAvx512Vl = Bit(31);
constexpr uint32_t kEcx7Vaes = Bit(9), kEcx7Vpclmulqdq = Bit(10);
// XCR0: SSE and AVX state (1, 2); opmask, upper ZMM and high ZMM state (5, 6, 7).
constexpr uint64_t kXcr0Avx = 0x6, kXcr0Avx512 = 0xE6;

#if V_HAVE_CPUID
// ECX 0 selects XCR0, which comes back split over EDX:EAX. The instruction faults unless the
// operating system has set OSXSAVE, so the caller tests that bit first.
uint64_t ReadXcr0() {
    uint32_t low = 0, high = 0;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return (static_cast<uint64_t>(high) << 32) | low;
}
#endif

// Without cpuid the result is the computed bit alone: every feature reads as absent, yet the word
// is not 0 and detection is not repeated.
uint32_t DetectFromProcessor() {
#if V_HAVE_CPUID
    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(0, &eax, &ebx, &ecx, &edx) == 0) {
        return Bit(kVCpuComputed);
    }
    // Saved now because the next cpuid overwrites eax.
    uint32_t maxLeaf = eax;
    if (maxLeaf == 0) {
        return Bit(kVCpuComputed);
    }
    __cpuid(1, eax, ebx, ecx, edx);
    uint32_t leaf1Ecx = ecx, leaf1Edx = edx;
    uint32_t leaf7Ebx = 0, leaf7Ecx = 0;
    // A leaf above the maximum may return another leaf's data, so leaf 7 stays zero unless the
    // processor reports it.
    if (maxLeaf >= 7) {
        __cpuid_count(7, 0, eax, ebx, ecx, edx);
        leaf7Ebx = ebx;
        leaf7Ecx = ecx;
    }
    uint64_t xcr0 = (leaf1Ecx & kEcxOsxsave) != 0 ? ReadXcr0() : 0;
    return VCpuComputeFeatureWord(maxLeaf, leaf1Ecx, leaf1Edx, leaf7Ebx, leaf7Ecx, xcr0);
#else
    return Bit(kVCpuComputed);
#endif
}

} // namespace

std::atomic<uint32_t> g_vCpuVisibleWord{0};

uint32_t VCpuComputeFeatureWord(uint32_t maxLeaf, uint32_t leaf1Ecx, uint32_t leaf1Edx, uint32_t leaf7Ebx,
                                uint32_t leaf7Ecx, uint64_t xcr0) {
    uint32_t word = Bit(kVCpuComputed);
    if (maxLeaf == 0) {
        return word;
    }
    if ((leaf1Ecx & kEcxOsxsave) == 0) {
        xcr0 = 0;
    }
    bool sseBase = (leaf1Edx & kEdxSseBase) == kEdxSseBase;
    // Both the processor bits and the enabled register state must agree. With xcr0 = 0x7, 0x7 &
    // 0x6 is 0x6, so AVX passes; 0x7 & 0xE6 is also 0x6, not 0xE6, so AVX-512 fails.
    bool osAvx =
        (leaf1Ecx & (kEcxAvx | kEcxOsxsave)) == (kEcxAvx | kEcxOsxsave) && (xcr0 & kXcr0Avx) == kXcr0Avx;
    bool osAvx512 = (leaf1Ecx & (kEcxAvx | kEcxOsxsave)) == (kEcxAvx | kEcxOsxsave) &&
                    (xcr0 & kXcr0Avx512) == kXcr0Avx512;
    if (sseBase) {
        word |= Bit(kVCpuSse2);
    }
    if (sseBase && (leaf1Ecx & kEcxSsse3) != 0) {
        word |= Bit(kVCpuSsse3);
    }
    if (sseBase && (leaf1Ecx & kEcxSse42) != 0) {
        word |= Bit(kVCpuSse42);
    }
    if (sseBase && (leaf1Ecx & kEcxPclmul) != 0) {
        word |= Bit(kVCpuPclmulqdq);
    }
    if (sseBase && (leaf1Ecx & kEcxSse41) != 0) {
        word |= Bit(kVCpuSse41);
    }
    if (sseBase && (leaf1Ecx & kEcxAes) != 0) {
        word |= Bit(kVCpuAesNi);
    }
    if (osAvx) {
        word |= Bit(kVCpuAvx);
    }
    if (maxLeaf < 7) {
        return word;
    }
    if (osAvx && (leaf7Ebx & kEbxAvx2) != 0) {
        word |= Bit(kVCpuAvx2);
    }
    if (sseBase && (leaf7Ebx & kEbxSha) != 0) {
        word |= Bit(kVCpuSha);
    }
    if (osAvx512 && (leaf7Ebx & kEbxAvx512F) != 0) {
        word |= Bit(kVCpuAvx512F);
    }
    // BW and VL extend the foundation set, so neither is reported without F.
    if (osAvx512 && (leaf7Ebx & kEbxAvx512F) != 0 && (leaf7Ebx & kEbxAvx512Bw) != 0) {
        word |= Bit(kVCpuAvx512Bw);
    }
    if (osAvx512 && (leaf7Ebx & kEbxAvx512F) != 0 && (leaf7Ebx & kEbxAvx512Vl) != 0) {
        word |= Bit(kVCpuAvx512Vl);
    }
    // This needs only AVX state: the bit says nothing about AVX2 or AVX-512, which callers must
    // ask for separately.
    if (osAvx && (leaf7Ecx & kEcx7Vaes) != 0) {
        word |= Bit(kVCpuVaes);
    }
    if (osAvx && (leaf7Ecx & kEcx7Vpclmulqdq) != 0) {
        word |= Bit(kVCpuVpclmulqdq);
    }
    // BMI2 and ADX work on general registers, so neither SSE nor XCR0 conditions apply.
    if ((leaf7Ebx & kEbxBmi2) != 0) {
        word |= Bit(kVCpuBmi2);
    }
    if ((leaf7Ebx & kEbxAdx) != 0) {
        word |= Bit(kVCpuAdx);
    }
    return word;
}

uint32_t VCpuDetectFeatures() {
    // Relaxed order suffices because the word stands alone and publishes no other data.
    uint32_t word = g_featureWord.load(std::memory_order_relaxed);
    if (word == 0) {
        word = DetectFromProcessor();
        g_featureWord.store(word, std::memory_order_relaxed);
    }
    // The cached word stays unmasked, so a wider mask can bring features back. With word 0x1000F
    // and mask 0x2, the visible word is 0x3: SSSE3 plus the computed bit.
    const uint32_t visible = word & (g_testingMask.load(std::memory_order_relaxed) | Bit(kVCpuComputed));
    g_vCpuVisibleWord.store(visible, std::memory_order_relaxed);
    return visible;
}

bool VCpuHasAltFeature(int featureId) {
    (void)featureId;
    return false;
}

void VCpuSetFeatureMaskForTesting(uint32_t mask) {
    // Stored before detection runs, since that call reads the mask to publish the new visible
    // word.
    g_testingMask.store(mask, std::memory_order_relaxed);
    VCpuDetectFeatures(); // refreshes the word VCpuHasFeature reads
}
