// GB18030 decoding and encoding of 16 MiB of Chinese text (mostly ideographs with ASCII markup and some
// four-byte characters) against glibc's iconv GB18030 converter, measured in the same run.
#include "velora/VClasses/Base/VCodePage.h"

#include <benchmark/benchmark.h>

#include <iconv.h>

#include <random>
#include <string>
#include <vector>

namespace {

// Four timed loops share one text, which is built on the first call to Gb18030Text and then handed
// out by reference. The decode loops turn its GB18030 bytes into UTF-16 and the encode loops go
// the other way, each into a buffer allocated before timing starts. Both directions count the
// GB18030 size as the bytes processed, so their rates stand on the same scale. The iconv loops
// reset their converter and pointers on each pass.
constexpr size_t kTextBytes = 16u << 20;

// Gb18030Text builds the same text as UTF-16 and as GB18030 bytes (encoded by iconv, the peer).
struct Texts {
    std::u16string units;
    std::string bytes;
};

const Texts &Gb18030Text() {
    static Texts texts;
    if (!texts.units.empty())
        return texts;
    // The fixed seed gives the same text in each run, so results can be compared between runs.
    std::mt19937 rng(3);
    std::u16string &u = texts.units;
    // The target is 8,388,608 units of two bytes each. A round adds at most 19 + 39 + 1 = 59
    // units, so the text ends at most 58 units past the target.
    while (u.size() < kTextBytes / 2) {
        int ascii = static_cast<int>(rng() % 20);
        for (int i = 0; i < ascii; ++i)
            u.push_back(static_cast<char16_t>(' ' + rng() % 95));
        int cjk = static_cast<int>(rng() % 40);
        for (int i = 0; i < cjk; ++i)
            u.push_back(static_cast<char16_t>(0x4E00 + rng() % 0x51A0));
        if (rng() % 16 == 0)
            u.push_back(static_cast<char16_t>(0x0400 + rng() % 0x100)); // four-byte range
    }
    std::string &b = texts.bytes;
    // A UTF-16 unit needs at most four GB18030 bytes, so this is the upper bound; the unused tail,
    // outLeft bytes, is cut off after the conversion.
    b.resize(u.size() * 4);
    iconv_t cd = iconv_open("GB18030", "UTF-16LE");
    char *in = reinterpret_cast<char *>(u.data());
    size_t inLeft = u.size() * 2;
    char *out = b.data();
    size_t outLeft = b.size();
    iconv(cd, &in, &inLeft, &out, &outLeft);
    iconv_close(cd);
    b.resize(b.size() - outLeft);
    return texts;
}

void BM_VeloraGb18030Decode(benchmark::State &state) {
    const Texts &t = Gb18030Text();
    // Each decoded unit uses up at least one input byte, so one unit per byte is enough even for
    // pure ASCII.
    std::vector<char16_t> out(t.bytes.size());
    for (auto _ : state) {
        char16_t *end = VGb18030ToUtf16(reinterpret_cast<const uint8_t *>(t.bytes.data()),
                                        static_cast<uint32_t>(t.bytes.size()), out.data(),
                                        static_cast<uint32_t>(out.size()));
        benchmark::DoNotOptimize(end);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(t.bytes.size()));
}

void BM_IconvGb18030Decode(benchmark::State &state) {
    const Texts &t = Gb18030Text();
    std::vector<char16_t> out(t.bytes.size());
    // Naming the byte order keeps iconv from putting a byte order mark in front of the output.
    iconv_t cd = iconv_open("UTF-16LE", "GB18030");
    for (auto _ : state) {
        // The null call returns the converter to its initial state. The conversion advances the
        // pointers and counts it is given, so those are set afresh in each pass too.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        char *in = const_cast<char *>(t.bytes.data());
        size_t inLeft = t.bytes.size();
        char *o = reinterpret_cast<char *>(out.data());
        size_t outLeft = out.size() * 2;
        if (iconv(cd, &in, &inLeft, &o, &outLeft) == static_cast<size_t>(-1))
            state.SkipWithError("iconv failed");
        benchmark::DoNotOptimize(o);
    }
    iconv_close(cd);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(t.bytes.size()));
}

void BM_VeloraGb18030Encode(benchmark::State &state) {
    const Texts &t = Gb18030Text();
    std::vector<uint8_t> out(t.units.size() * 4);
    for (auto _ : state) {
        uint8_t *end = VUtf16ToGb18030(t.units.data(), static_cast<uint32_t>(t.units.size()), out.data(),
                                       static_cast<uint32_t>(out.size()));
        benchmark::DoNotOptimize(end);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(t.bytes.size()));
}

void BM_IconvGb18030Encode(benchmark::State &state) {
    const Texts &t = Gb18030Text();
    std::vector<char> out(t.units.size() * 4);
    iconv_t cd = iconv_open("GB18030", "UTF-16LE");
    for (auto _ : state) {
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        char *in = reinterpret_cast<char *>(const_cast<char16_t *>(t.units.data()));
        size_t inLeft = t.units.size() * 2;
        char *o = out.data();
        size_t outLeft = out.size();
        if (iconv(cd, &in, &inLeft, &o, &outLeft) == static_cast<size_t>(-1))
            state.SkipWithError("iconv failed");
        benchmark::DoNotOptimize(o);
    }
    iconv_close(cd);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(t.bytes.size()));
}

} // namespace

BENCHMARK(BM_VeloraGb18030Decode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IconvGb18030Decode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VeloraGb18030Encode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IconvGb18030Encode)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
