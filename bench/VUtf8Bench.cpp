// UTF-8 validation and UTF-8 -> UTF-16 conversion on 64 MiB of mixed ASCII and CJK text, against glibc's
// iconv (UTF-8 -> UTF-16LE) measured in the same run.
#include "velora/VClasses/Base/VUtf8.h"

#include <benchmark/benchmark.h>

#include <iconv.h>

#include <random>
#include <string>
#include <vector>

namespace {

constexpr size_t kTextBytes = 64u << 20;

// MixedText is mostly ASCII markup with runs of CJK ideographs and some two-byte Latin letters, as in a
// bilingual document.
const std::string &MixedText() {
    static std::string text;
    if (!text.empty())
        return text;
    text.reserve(kTextBytes + 64);
    std::mt19937 rng(1);
    while (text.size() < kTextBytes) {
        int ascii = static_cast<int>(rng() % 60);
        for (int i = 0; i < ascii; ++i)
            text.push_back(static_cast<char>(' ' + rng() % 95));
        int cjk = static_cast<int>(rng() % 30);
        for (int i = 0; i < cjk; ++i) {
            char buf[4];
            text.append(buf, static_cast<size_t>(VUtf8Encode(0x4E00 + rng() % 0x5000, buf)));
        }
        if (rng() % 4 == 0)
            text.append("\xC3\xA9");
    }
    text.resize(kTextBytes - 8); // stay on a character boundary: trim back to ASCII
    while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0x80))
        text.pop_back();
    return text;
}

void BM_VeloraValidate(benchmark::State &state) {
    const std::string &text = MixedText();
    for (auto _ : state) {
        bool valid = VUtf8IsValid(text.data(), static_cast<uint32_t>(text.size()));
        benchmark::DoNotOptimize(valid);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

void BM_VeloraToUtf16(benchmark::State &state) {
    const std::string &text = MixedText();
    std::vector<char16_t> out(text.size());
    for (auto _ : state) {
        int n = VUtf8ToUtf16Units(text.data(), static_cast<int>(text.size()), out.data());
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

// iconv converting to UTF-16 also validates, so it is the peer of both measurements.
void BM_IconvToUtf16(benchmark::State &state) {
    const std::string &text = MixedText();
    std::vector<char16_t> out(text.size());
    iconv_t cd = iconv_open("UTF-16LE", "UTF-8");
    for (auto _ : state) {
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        char *in = const_cast<char *>(text.data());
        size_t inLeft = text.size();
        char *outPtr = reinterpret_cast<char *>(out.data());
        size_t outLeft = out.size() * sizeof(char16_t);
        size_t r = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
        if (r == static_cast<size_t>(-1) || inLeft != 0)
            state.SkipWithError("iconv failed");
        benchmark::DoNotOptimize(outPtr);
    }
    iconv_close(cd);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

} // namespace

BENCHMARK(BM_VeloraValidate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VeloraToUtf16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IconvToUtf16)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
