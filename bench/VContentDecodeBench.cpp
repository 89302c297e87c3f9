// Decoding a 64 MiB text corpus with our DEFLATE, Brotli and Zstandard decoders against zlib and libdeflate,
// libbrotli and libzstd in the same run. The corpus is synthetic text (words of a Zipf-like vocabulary with
// punctuation, digits and line breaks), made once per run and compressed once per format with the peer
// encoders: zlib level 6 (raw DEFLATE), Brotli quality 6 with a 4 MiB window, Zstandard level 3. Each
// benchmark decodes the whole stream into a fresh output and reports bytes per second of decoded output.
//
// First touches of fresh pages are very expensive on virtual machines (about half a second per 64 MiB on the
// machines we measure on), which would swamp the decoders' own work, so main keeps freed memory in the
// process heap (no mmap, no trimming): after the first iteration every side writes into warm pages.
#include <benchmark/benchmark.h>

#include <brotli/decode.h>
#include <brotli/encode.h>
#include <libdeflate.h>
#include <zlib.h>
#include <zstd.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/BenchPeakMemory.h"
#include "velora/VClasses/Content/VBrotliDecode.h"
#include "velora/VClasses/Content/VInflate.h"
#include "velora/VClasses/Content/VZstdDecode.h"

namespace {

constexpr size_t kCorpusSize = size_t{64} << 20;
constexpr int kVocabulary = 4096;

using Bytes = std::vector<uint8_t>;

const Bytes &Corpus() {
    static Bytes corpus = [] {
        uint64_t state = 0x9E3779B97F4A7C15ull;
        auto next = [&state] {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            return state;
        };
        std::vector<std::string> words;
        for (int i = 0; i < kVocabulary; i++) {
            std::string word;
            int length = 2 + static_cast<int>(next() % 9);
            for (int k = 0; k < length; k++)
                word.push_back(static_cast<char>('a' + next() % 26));
            if (i % 17 == 0)
                word[0] = static_cast<char>(word[0] - 'a' + 'A');
            words.push_back(word);
        }
        Bytes out;
        out.reserve(kCorpusSize);
        while (out.size() < kCorpusSize) {
            // Zipf-like: the index of the highest set bit picks a band, then a word within it.
            uint64_t r = next();
            int band = __builtin_ctzll(r | (uint64_t{1} << 12));
            int index = static_cast<int>((next() % (uint64_t{1} << band)) % kVocabulary);
            const std::string &word = words[index];
            out.insert(out.end(), word.begin(), word.end());
            uint64_t gap = next() % 32;
            if (gap == 0)
                out.push_back('\n');
            else if (gap == 1)
                out.insert(out.end(), {',', ' '});
            else if (gap == 2)
                out.insert(out.end(), {'.', ' '});
            else if (gap == 3)
                out.push_back(static_cast<char>('0' + next() % 10));
            else
                out.push_back(' ');
        }
        out.resize(kCorpusSize);
        return out;
    }();
    return corpus;
}

const Bytes &Deflated() {
    static Bytes out = [] {
        const Bytes &in = Corpus();
        z_stream z{};
        deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
        Bytes buffer(deflateBound(&z, in.size()));
        z.next_in = const_cast<Bytef *>(in.data());
        z.avail_in = static_cast<uInt>(in.size());
        z.next_out = buffer.data();
        z.avail_out = static_cast<uInt>(buffer.size());
        deflate(&z, Z_FINISH);
        buffer.resize(z.total_out);
        deflateEnd(&z);
        return buffer;
    }();
    return out;
}

const Bytes &Brotlied() {
    static Bytes out = [] {
        const Bytes &in = Corpus();
        size_t size = BrotliEncoderMaxCompressedSize(in.size());
        Bytes buffer(size);
        BrotliEncoderCompress(6, 22, BROTLI_MODE_TEXT, in.size(), in.data(), &size, buffer.data());
        buffer.resize(size);
        return buffer;
    }();
    return out;
}

const Bytes &Zstded() {
    static Bytes out = [] {
        const Bytes &in = Corpus();
        Bytes buffer(ZSTD_compressBound(in.size()));
        buffer.resize(ZSTD_compress(buffer.data(), buffer.size(), in.data(), in.size(), 3));
        return buffer;
    }();
    return out;
}

void Finish(benchmark::State &state, bool ok) {
    if (!ok)
        state.SkipWithError("decoded output differs in size");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kCorpusSize));
}

void BM_InflateVelora(benchmark::State &state) {
    const Bytes &in = Deflated();
    bool ok = true;
    for (auto _ : state) {
        VBuffer out = VInflateRawBytes(in.data(), static_cast<int>(in.size()), 0);
        ok = ok && out.GetSize() == static_cast<int>(kCorpusSize);
        benchmark::DoNotOptimize(out.Data());
    }
    Finish(state, ok);
}

void BM_InflateZlib(benchmark::State &state) {
    const Bytes &in = Deflated();
    bool ok = true;
    for (auto _ : state) {
        // Like our decoder, zlib grows its output as it goes: it does not know the size in advance.
        z_stream z{};
        inflateInit2(&z, -15);
        Bytes out(in.size() * 4);
        z.next_in = const_cast<Bytef *>(in.data());
        z.avail_in = static_cast<uInt>(in.size());
        int result = Z_OK;
        while (result == Z_OK) {
            if (z.total_out == out.size())
                out.resize(out.size() * 2);
            z.next_out = out.data() + z.total_out;
            z.avail_out = static_cast<uInt>(out.size() - z.total_out);
            result = inflate(&z, Z_NO_FLUSH);
        }
        ok = ok && result == Z_STREAM_END && z.total_out == kCorpusSize;
        inflateEnd(&z);
        benchmark::DoNotOptimize(out.data());
    }
    Finish(state, ok);
}

void BM_InflateLibdeflate(benchmark::State &state) {
    const Bytes &in = Deflated();
    bool ok = true;
    libdeflate_decompressor *d = libdeflate_alloc_decompressor();
    for (auto _ : state) {
        // libdeflate needs the output buffer up front; it is given the exact size.
        Bytes out(kCorpusSize);
        size_t actual = 0;
        ok = ok && libdeflate_deflate_decompress(d, in.data(), in.size(), out.data(), out.size(), &actual) ==
                       LIBDEFLATE_SUCCESS;
        benchmark::DoNotOptimize(out.data());
    }
    libdeflate_free_decompressor(d);
    Finish(state, ok);
}

void BM_BrotliVelora(benchmark::State &state) {
    const Bytes &in = Brotlied();
    bool ok = true;
    for (auto _ : state) {
        VBuffer out = VBrotliDecodeBytes(in.data(), static_cast<int>(in.size()), 0);
        ok = ok && out.GetSize() == static_cast<int>(kCorpusSize);
        benchmark::DoNotOptimize(out.Data());
    }
    Finish(state, ok);
}

void BM_BrotliPeer(benchmark::State &state) {
    const Bytes &in = Brotlied();
    bool ok = true;
    for (auto _ : state) {
        Bytes out(kCorpusSize);
        size_t size = out.size();
        ok = ok && BrotliDecoderDecompress(in.size(), in.data(), &size, out.data()) ==
                       BROTLI_DECODER_RESULT_SUCCESS;
        benchmark::DoNotOptimize(out.data());
    }
    Finish(state, ok);
}

void BM_ZstdVelora(benchmark::State &state) {
    const Bytes &in = Zstded();
    bool ok = true;
    for (auto _ : state) {
        VBuffer out = VZstdDecodeBytes(in.data(), static_cast<int>(in.size()), 0);
        ok = ok && out.GetSize() == static_cast<int>(kCorpusSize);
        benchmark::DoNotOptimize(out.Data());
    }
    Finish(state, ok);
}

void BM_ZstdPeer(benchmark::State &state) {
    const Bytes &in = Zstded();
    bool ok = true;
    for (auto _ : state) {
        Bytes out(kCorpusSize);
        ok = ok && ZSTD_decompress(out.data(), out.size(), in.data(), in.size()) == kCorpusSize;
        benchmark::DoNotOptimize(out.data());
    }
    Finish(state, ok);
}

} // namespace

BENCHMARK(BM_InflateVelora)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InflateZlib)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InflateLibdeflate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BrotliVelora)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BrotliPeer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZstdVelora)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZstdPeer)->Unit(benchmark::kMillisecond);

namespace {

// Peak memory: each decoder runs once in a child process of its own, with the allocator's usual settings;
// the child reports how far its resident set grew above what it held before decoding (ru_maxrss), so the
// output buffer and every temporary one count. The compressed streams are made before the children start.
struct PeakCase {
    const char *name;
    bool (*decode)();
};

bool DecodeInflateVelora() {
    const Bytes &in = Deflated();
    return VInflateRawBytes(in.data(), static_cast<int>(in.size()), 0).GetSize() == static_cast<int>(kCorpusSize);
}
bool DecodeInflateZlib() {
    const Bytes &in = Deflated();
    Bytes out(kCorpusSize); // zlib given the exact size, as a caller that knows it would
    uLongf size = static_cast<uLongf>(out.size());
    z_stream z{};
    inflateInit2(&z, -15);
    z.next_in = const_cast<Bytef *>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(size);
    const bool ok = inflate(&z, Z_FINISH) == Z_STREAM_END && z.total_out == kCorpusSize;
    inflateEnd(&z);
    return ok;
}
bool DecodeBrotliVelora() {
    const Bytes &in = Brotlied();
    return VBrotliDecodeBytes(in.data(), static_cast<int>(in.size()), 0).GetSize() == static_cast<int>(kCorpusSize);
}
bool DecodeBrotliPeer() {
    const Bytes &in = Brotlied();
    Bytes out(kCorpusSize);
    size_t size = out.size();
    return BrotliDecoderDecompress(in.size(), in.data(), &size, out.data()) == BROTLI_DECODER_RESULT_SUCCESS;
}
bool DecodeZstdVelora() {
    const Bytes &in = Zstded();
    return VZstdDecodeBytes(in.data(), static_cast<int>(in.size()), 0).GetSize() == static_cast<int>(kCorpusSize);
}
bool DecodeZstdPeer() {
    const Bytes &in = Zstded();
    Bytes out(kCorpusSize);
    return ZSTD_decompress(out.data(), out.size(), in.data(), in.size()) == kCorpusSize;
}

int ReportPeakMemory() {
    Deflated();
    Brotlied();
    Zstded();
    const PeakCase cases[][2] = {{{"inflate ours", DecodeInflateVelora}, {"inflate zlib", DecodeInflateZlib}},
                                 {{"brotli ours", DecodeBrotliVelora}, {"brotli libbrotlidec", DecodeBrotliPeer}},
                                 {{"zstd ours", DecodeZstdVelora}, {"zstd libzstd", DecodeZstdPeer}}};
    for (const auto &pair : cases) {
        const long ours = BenchPeakGrowthKiB(pair[0].decode);
        const long peer = BenchPeakGrowthKiB(pair[1].decode);
        printf("%-20s %8.1f MiB   %-20s %8.1f MiB   ratio %.2f\n", pair[0].name, ours / 1024.0, pair[1].name,
               peer / 1024.0, peer > 0 ? static_cast<double>(ours) / peer : 0.0);
    }
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    return BenchMainWithPeakMode(argc, argv, ReportPeakMemory);
}
