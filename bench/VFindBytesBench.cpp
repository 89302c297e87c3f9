// VFindBytes against glibc memmem on 64 MiB of source text (C and C++ headers of the system, repeated as
// needed), with needles of 1, 2, 8, 32 and 256 bytes. Each needle is a piece of the text whose last byte is
// changed to one the text never holds, so the filter sees the real candidate density of source code; the
// exact needle is appended at the end, so both searches scan everything and find it there.
#include "velora/VClasses/Base/VFindBytes.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

constexpr size_t kTextBytes = 64u << 20;
constexpr char kAbsentByte = '\x01';

const std::string &SourceText() {
    static std::string text = [] {
        std::string collected;
        for (const char *root : {"/usr/include/c++", "/usr/include"}) {
            std::error_code error;
            for (auto it = std::filesystem::recursive_directory_iterator(root, error);
                 it != std::filesystem::recursive_directory_iterator() && collected.size() < kTextBytes;
                 it.increment(error)) {
                if (error || !it->is_regular_file(error)) {
                    continue;
                }
                std::ifstream file(it->path(), std::ios::binary);
                std::stringstream contents;
                contents << file.rdbuf();
                collected += contents.str();
            }
        }
        if (collected.empty()) {
            collected = "int main(void) { return 0; }\n";
        }
        while (collected.size() < kTextBytes) {
            collected += collected.substr(0, kTextBytes - collected.size());
        }
        collected.resize(kTextBytes);
        for (char &c : collected) {
            if (c == kAbsentByte) {
                c = ' ';
            }
        }
        return collected;
    }();
    return text;
}

struct Case {
    std::string haystack;
    std::string needle;
};

Case MakeCase(size_t needleLength) {
    const std::string &text = SourceText();
    Case c;
    c.needle = text.substr(text.size() / 3, needleLength);
    c.needle.back() = kAbsentByte;
    c.haystack = text;
    c.haystack += c.needle;
    return c;
}

void BM_VFindBytes(benchmark::State &state) {
    Case c = MakeCase(static_cast<size_t>(state.range(0)));
    int expected = static_cast<int>(c.haystack.size() - c.needle.size());
    for (auto _ : state) {
        int found = VFindBytes(c.haystack.data(), static_cast<int>(c.haystack.size()), c.needle.data(),
                               static_cast<int>(c.needle.size()));
        if (found != expected) {
            state.SkipWithError("wrong position");
        }
        benchmark::DoNotOptimize(found);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(c.haystack.size()));
}

void BM_GlibcMemmem(benchmark::State &state) {
    Case c = MakeCase(static_cast<size_t>(state.range(0)));
    const char *expected = c.haystack.data() + c.haystack.size() - c.needle.size();
    for (auto _ : state) {
        void *found = memmem(c.haystack.data(), c.haystack.size(), c.needle.data(), c.needle.size());
        if (found != expected) {
            state.SkipWithError("wrong position");
        }
        benchmark::DoNotOptimize(found);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(c.haystack.size()));
}

// Find-all of real needles in the same text: every occurrence, as a document find does (the next search
// starts one byte after the last match). Argument: index into kRealNeedles.
const char *const kRealNeedles[] = {"_GLIBCXX_", "template<typename _Tp>", "return", "const"};

void BM_VFindBytesFindAll(benchmark::State &state) {
    const std::string &text = SourceText();
    const std::string needle = kRealNeedles[state.range(0)];
    int64_t count = 0;
    for (auto _ : state) {
        count = 0;
        const int length = static_cast<int>(text.size());
        for (int from = 0;;) {
            const int found = VFindBytes(text.data() + from, length - from, needle.data(),
                                         static_cast<int>(needle.size()));
            if (found < 0)
                break;
            ++count;
            from += found + 1;
        }
        benchmark::DoNotOptimize(count);
    }
    state.counters["matches"] = static_cast<double>(count);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
    state.SetLabel(needle);
}

void BM_GlibcMemmemFindAll(benchmark::State &state) {
    const std::string &text = SourceText();
    const std::string needle = kRealNeedles[state.range(0)];
    int64_t count = 0;
    for (auto _ : state) {
        count = 0;
        const char *end = text.data() + text.size();
        for (const char *from = text.data();;) {
            const void *found = memmem(from, static_cast<size_t>(end - from), needle.data(), needle.size());
            if (found == nullptr)
                break;
            ++count;
            from = static_cast<const char *>(found) + 1;
        }
        benchmark::DoNotOptimize(count);
    }
    state.counters["matches"] = static_cast<double>(count);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
    state.SetLabel(needle);
}

// The adversarial table: 16 MiB of one repeated pattern and a needle that nearly matches everywhere.
// Argument: index into the rows of Adversarial.
Case Adversarial(int row) {
    Case c;
    switch (row) {
    case 0: // a...a and a...ab (the last byte never occurs: the filter alone sees no candidate)
        c.haystack.assign(16u << 20, 'a');
        c.needle = std::string(255, 'a') + "b";
        break;
    case 1: // a...a and a...aba: first and last bytes match everywhere
        c.haystack.assign(16u << 20, 'a');
        c.needle = std::string(254, 'a') + "ba";
        break;
    default: // (ab)...(ab) and (ab)...(ab)b a: a periodic needle with a late mismatch
        for (size_t i = 0; i < (8u << 20); ++i)
            c.haystack += "ab";
        c.needle.clear();
        for (int i = 0; i < 60; ++i)
            c.needle += "ab";
        c.needle += "ba";
        break;
    }
    c.haystack += c.needle;
    return c;
}

void BM_VFindBytesAdversarial(benchmark::State &state) {
    Case c = Adversarial(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        int found = VFindBytes(c.haystack.data(), static_cast<int>(c.haystack.size()), c.needle.data(),
                               static_cast<int>(c.needle.size()));
        benchmark::DoNotOptimize(found);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(c.haystack.size()));
}

void BM_GlibcMemmemAdversarial(benchmark::State &state) {
    Case c = Adversarial(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        void *found = memmem(c.haystack.data(), c.haystack.size(), c.needle.data(), c.needle.size());
        benchmark::DoNotOptimize(found);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(c.haystack.size()));
}

} // namespace

BENCHMARK(BM_VFindBytesFindAll)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GlibcMemmemFindAll)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VFindBytesAdversarial)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GlibcMemmemAdversarial)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VFindBytes)->Arg(1)->Arg(2)->Arg(8)->Arg(32)->Arg(256)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GlibcMemmem)->Arg(1)->Arg(2)->Arg(8)->Arg(32)->Arg(256)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
