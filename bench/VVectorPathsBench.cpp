// The hot paths that take a vector fast path, each on a long input and a short one so both the vector loop
// and the cost of choosing it show: CRC-32C and Adler-32, the JSON reader on string-heavy text, the byte
// search, the text statistics and the encoding detection with its binary check. Run the build before and
// after a change to the way vector code is chosen in the same run and compare the times.
#include "Apps/Folvia/core/FVEncoding.h"
#include "Apps/Folvia/core/FVTextStats.h"
#include "velora/VClasses/Base/VFindBytes.h"
#include "velora/VClasses/Base/VJson.h"
#include "velora/VClasses/Base/VStringA.h"
#include "velora/VClasses/Crypto/Symmetric/VChecksum.h"

#include <benchmark/benchmark.h>

#include <random>
#include <string>

namespace {

constexpr size_t kLongBytes = 1u << 20;
constexpr size_t kShortBytes = 100;
constexpr size_t kJsonStrings = 20000;
constexpr int32_t kDetectBytes = 8192;

// Text returns |bytes| bytes of source-like text: mostly ASCII words and lines, with some UTF-8.
std::string Text(size_t bytes, bool withUtf8) {
    static const char *const kWords[] = {
        "int",   "return", "value", "(x)", "{",   "}", "for", "\xE4\xB8\xAD", "const", "\xC3\xA9t\xC3\xA9",
        "while", "size_t", ";",     "if",  "else"};
    std::mt19937 rng(7);
    std::string out;
    while (out.size() < bytes) {
        const size_t pick = rng() % (sizeof(kWords) / sizeof(kWords[0]));
        const char *word = kWords[pick];
        if (!withUtf8 && (static_cast<unsigned char>(word[0]) & 0x80) != 0)
            word = "name";
        out += word;
        out += rng() % 9 == 0 ? '\n' : ' ';
    }
    out.resize(bytes);
    return out;
}

const std::string &LongText() {
    static const std::string text = Text(kLongBytes, false);
    return text;
}

const std::string &LongMixedText() {
    static const std::string text = Text(kLongBytes, true);
    return text;
}

const std::string &ShortText() {
    static const std::string text = Text(kShortBytes, false);
    return text;
}

// JsonText is an array of string members of 8 to 80 bytes, some with escapes.
const std::string &JsonText() {
    static const std::string text = [] {
        std::mt19937 rng(11);
        std::string out = "[";
        for (size_t i = 0; i < kJsonStrings; ++i) {
            out += i == 0 ? "\"" : ",\"";
            const size_t length = 8 + rng() % 72;
            out += LongText().substr(rng() % (kLongBytes - length), length);
            if (rng() % 4 == 0)
                out += "\\n\\\"tail";
            out += '"';
        }
        for (char &c : out)
            if (c == '\n')
                c = ' ';
        return out + "]";
    }();
    return text;
}

void SetBytes(benchmark::State &state, size_t bytes) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

void BM_Crc32c(benchmark::State &state) {
    const std::string &text = state.range(0) == 0 ? ShortText() : LongText();
    for (auto _ : state)
        benchmark::DoNotOptimize(VCrc32c(text.data(), static_cast<int>(text.size()), 0));
    SetBytes(state, text.size());
}

void BM_Adler32(benchmark::State &state) {
    const std::string &text = state.range(0) == 0 ? ShortText() : LongText();
    for (auto _ : state)
        benchmark::DoNotOptimize(VAdler32(text.data(), static_cast<int>(text.size()), 1));
    SetBytes(state, text.size());
}

void BM_JsonStrings(benchmark::State &state) {
    const std::string &text = JsonText();
    for (auto _ : state) {
        VJsonValue value;
        if (VJsonParse(&value, text.c_str()) != 0)
            state.SkipWithError("parse failed");
        VJsonFree(&value);
    }
    SetBytes(state, text.size());
}

void BM_FindBytes(benchmark::State &state) {
    const std::string &text = state.range(0) == 0 ? ShortText() : LongText();
    static const char kNeedle[] = "absent needle";
    for (auto _ : state)
        benchmark::DoNotOptimize(VFindBytes(text.data(), static_cast<int>(text.size()), kNeedle,
                                            static_cast<int>(sizeof(kNeedle) - 1)));
    SetBytes(state, text.size());
}

void BM_TextStats(benchmark::State &state) {
    const std::string &source = state.range(0) == 0 ? LongText() : LongMixedText();
    const VStringA text(source.data(), static_cast<int>(source.size()));
    for (auto _ : state)
        benchmark::DoNotOptimize(FVComputeTextStats(text));
    SetBytes(state, source.size());
}

void BM_DetectEncoding(benchmark::State &state) {
    const std::string &text = LongMixedText();
    const auto *bytes = reinterpret_cast<const uint8_t *>(text.data());
    for (auto _ : state) {
        bool bom = false;
        benchmark::DoNotOptimize(FVDetectEncoding(bytes, kDetectBytes, &bom));
        benchmark::DoNotOptimize(FVLooksBinary(bytes, kDetectBytes));
    }
    SetBytes(state, kDetectBytes);
}

} // namespace

BENCHMARK(BM_Crc32c)->Arg(0)->Arg(1);
BENCHMARK(BM_Adler32)->Arg(0)->Arg(1);
BENCHMARK(BM_JsonStrings)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FindBytes)->Arg(0)->Arg(1);
BENCHMARK(BM_TextStats)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DetectEncoding)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
