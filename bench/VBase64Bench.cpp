// Base64 encoding of 64 MiB: the SSSE3 kernel (with the scalar tail) and the portable encoder writing into a
// reused output area, a plain scalar loop as the reference point, and VBuffer::ToBase64 end to end with the
// kernel on and off. The C library is told to keep large blocks, so ToBase64's fresh 85 MiB output is not
// returned to the kernel and faulted in again page by page on every iteration.
#include "velora/VClasses/Base/VBuffer.h"
#include "velora/VClasses/Base/VCpuFeatures.h"

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <random>
#include <vector>

namespace {

constexpr int kInputBytes = 64 << 20;

const VBuffer &Input() {
    static VBuffer input = [] {
        VBuffer bytes(kInputBytes, false);
        std::mt19937 random(64);
        for (int i = 0; i < kInputBytes; ++i) {
            bytes.Data()[i] = static_cast<uint8_t>(random());
        }
        return bytes;
    }();
    return input;
}

void RunToBase64(benchmark::State &state, uint32_t featureMask) {
    const VBuffer &input = Input();
    VCpuSetFeatureMaskForTesting(featureMask);
    for (auto _ : state) {
        VStringA text = input.ToBase64();
        benchmark::DoNotOptimize(text.CStr());
    }
    VCpuSetFeatureMaskForTesting(0xFFFFFFFFu);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kInputBytes);
}

void BM_ToBase64Ssse3(benchmark::State &state) {
    RunToBase64(state, 0xFFFFFFFFu);
}
void BM_ToBase64Portable(benchmark::State &state) {
    RunToBase64(state, 0u);
}

std::vector<char> &OutputArea() {
    static std::vector<char> area(static_cast<size_t>(kInputBytes + 2) / 3 * 4, 1);
    return area;
}

void BM_KernelSsse3(benchmark::State &state) {
    if (!VCpuHasFeature(kVCpuSsse3)) {
        state.SkipWithError("no SSSE3");
        return;
    }
    const VBuffer &input = Input();
    char *out = OutputArea().data();
    for (auto _ : state) {
        int consumed = VBase64EncodeSsse3(input.Data(), out, kInputBytes);
        VBase64EncodeScalar(input.Data() + consumed, out + consumed / 3 * 4, kInputBytes - consumed);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kInputBytes);
}

void BM_KernelPortable(benchmark::State &state) {
    const VBuffer &input = Input();
    char *out = OutputArea().data();
    for (auto _ : state) {
        VBase64EncodeScalar(input.Data(), out, kInputBytes);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kInputBytes);
}

void BM_PlainScalarLoop(benchmark::State &state) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const VBuffer &input = Input();
    std::vector<char> output(static_cast<size_t>(kInputBytes) / 3 * 4 + 8);
    for (auto _ : state) {
        const uint8_t *in = input.Data();
        char *out = output.data();
        for (int i = 0; i + 3 <= kInputBytes; i += 3) {
            uint32_t group = (uint32_t(in[i]) << 16) | (uint32_t(in[i + 1]) << 8) | in[i + 2];
            *out++ = alphabet[group >> 18];
            *out++ = alphabet[(group >> 12) & 63];
            *out++ = alphabet[(group >> 6) & 63];
            *out++ = alphabet[group & 63];
        }
        benchmark::DoNotOptimize(output.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kInputBytes);
}

} // namespace

BENCHMARK(BM_KernelSsse3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KernelPortable)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainScalarLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToBase64Ssse3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToBase64Portable)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv) {
    // Keep blocks of this size in the heap instead of mapping and unmapping them for every iteration.
    mallopt(M_MMAP_THRESHOLD, 512 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
