// Decoding JPEG files to RGBA8 in memory with our reader against libjpeg-turbo (through its TurboJPEG API),
// single-threaded and pinned to one core. Three 12-megapixel photo-like pictures are encoded once per run at
// quality 90: baseline 4:2:0, baseline 4:4:4 and progressive 4:2:0. The peer decodes with tjDecompress2 to
// RGBA with nearest upsampling (TJFLAG_FASTUPSAMPLE, as our reader upsamples) and its accurate integer DCT.
//
// libjpeg-turbo chooses its SIMD path once per process from JSIMD_FORCENONE / JSIMD_FORCESSE2, so the peer
// runs in three child processes of this program (SIMD off, SSE2 forced, its default path), each timing every
// file itself; the parent prints one table with the median of 5 decodes per side and every ratio (ours /
// peer), and each process's peak resident size. Google Benchmark reports our reader and the default peer in
// the usual way.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sched.h>
#include <sys/resource.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/BenchProcess.h"
#include "BenchTempDir.h"
#include "velora/VClasses/Image/VJpegFile.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int kWidth = 4000, kHeight = 3000, kQuality = 90, kRepetitions = 5;

struct Picture {
    const char *name;
    int subsampling;
    int flags;
};

const Picture kPictures[] = {
    {"baseline 4:2:0", TJSAMP_420, 0},
    {"baseline 4:4:4", TJSAMP_444, 0},
    {"progressive 4:2:0", TJSAMP_420, TJFLAG_PROGRESSIVE},
};

// PhotoRgb is smooth shading with soft detail and fine noise, so that the coefficients look like a photo's.
Bytes PhotoRgb() {
    Bytes rgb(size_t(kWidth) * kHeight * 3);
    uint64_t state = 0x9E3779B97F4A7C15ull;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            state ^= state << 13, state ^= state >> 7, state ^= state << 17;
            const double shade = 0.5 + 0.25 * std::sin(x * 0.004) * std::cos(y * 0.003);
            const double detail = 0.08 * std::sin(x * 0.09 + y * 0.05) * std::sin(y * 0.11);
            for (int c = 0; c < 3; ++c) {
                const double v =
                    255 * (shade + detail * (c + 1) / 3 + 0.1 * std::sin((x + y) * 0.001 * (c + 1)));
                const int noise = int(state >> (60 - 4 * c) & 15) - 8;
                rgb[(size_t(y) * kWidth + x) * 3 + c] = uint8_t(std::clamp(int(v) + noise, 0, 255));
            }
        }
    }
    return rgb;
}

Bytes Encode(const Bytes &rgb, const Picture &picture) {
    tjhandle handle = tjInitCompress();
    unsigned char *jpeg = nullptr;
    unsigned long size = 0;
    Bytes out;
    if (tjCompress2(handle, rgb.data(), kWidth, 0, kHeight, TJPF_RGB, &jpeg, &size, picture.subsampling,
                    kQuality, picture.flags) == 0)
        out.assign(jpeg, jpeg + size);
    tjFree(jpeg);
    tjDestroy(handle);
    return out;
}

bool DecodeOurs(const Bytes &file, VBuffer *pixels) {
    VJpegFile jpeg;
    return jpeg.Parse(file.data(), int(file.size())) && jpeg.DecodeRgba(*pixels);
}

bool DecodePeer(tjhandle handle, const Bytes &file, Bytes *pixels) {
    pixels->resize(size_t(kWidth) * kHeight * 4);
    return tjDecompress2(handle, file.data(), file.size(), pixels->data(), kWidth, 0, kHeight, TJPF_RGBA,
                         TJFLAG_FASTUPSAMPLE | TJFLAG_ACCURATEDCT) == 0;
}

// MedianMs times |run| kRepetitions times after one warm-up and returns the median in milliseconds.
template <typename Run> double MedianMs(Run run) {
    run();
    std::vector<double> times;
    for (int i = 0; i < kRepetitions; ++i) {
        const auto start = std::chrono::steady_clock::now();
        run();
        times.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

long PeakRssMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

std::vector<Bytes> &Files() {
    static std::vector<Bytes> files;
    return files;
}

Bytes ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// RunChild is the peer side in a child process: it prints one median per file, then its peak resident size.
int RunChild(int count, char **paths) {
    tjhandle handle = tjInitDecompress();
    Bytes pixels;
    for (int i = 0; i < count; ++i) {
        const Bytes file = ReadFile(paths[i]);
        bool ok = true;
        const double ms = MedianMs([&] { ok = DecodePeer(handle, file, &pixels) && ok; });
        std::printf("%.3f\n", ok ? ms : -1.0);
    }
    tjDestroy(handle);
    std::printf("%ld\n", PeakRssMiB());
    return 0;
}

// PeerTimes runs this program as a peer child with |environment| set and returns its medians and peak size.
std::vector<double> PeerTimes(const char *environment, const std::vector<std::string> &paths) {
    char self[4096] = {};
    if (readlink("/proc/self/exe", self, sizeof(self) - 1) <= 0)
        return {};
    std::string command = std::string(environment) + " VJPEG_BENCH_CHILD=1 '" + self + "'";
    for (const std::string &path : paths)
        command += " '" + path + "'";
    std::vector<double> values;
    FILE *child = popen(command.c_str(), "r");
    if (child == nullptr)
        return values;
    double value = 0;
    while (std::fscanf(child, "%lf", &value) == 1)
        values.push_back(value);
    pclose(child);
    return values;
}

void BM_Velora(benchmark::State &state) {
    const Bytes &file = Files()[size_t(state.range(0))];
    for (auto _ : state) {
        VBuffer pixels;
        if (!DecodeOurs(file, &pixels))
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(pixels.Data());
    }
    state.SetLabel(kPictures[state.range(0)].name);
}

void BM_LibjpegTurbo(benchmark::State &state) {
    const Bytes &file = Files()[size_t(state.range(0))];
    tjhandle handle = tjInitDecompress();
    Bytes pixels;
    for (auto _ : state) {
        if (!DecodePeer(handle, file, &pixels))
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(pixels.data());
    }
    tjDestroy(handle);
    state.SetLabel(kPictures[state.range(0)].name);
}

void Cases(benchmark::internal::Benchmark *b) {
    b->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions)->ReportAggregatesOnly(true);
}

BENCHMARK(BM_Velora)->Apply(Cases);
BENCHMARK(BM_LibjpegTurbo)->Apply(Cases);

void PrintTable(const std::vector<std::string> &paths) {
    const struct {
        const char *label;
        const char *environment;
    } modes[] = {{"SIMD off", "JSIMD_FORCENONE=1"}, {"SSE2", "JSIMD_FORCESSE2=1"}, {"default", ""}};
    std::vector<double> peer[3];
    for (int m = 0; m < 3; ++m)
        peer[m] = PeerTimes(modes[m].environment, paths);
    std::printf("\n%-20s %10s %10s %8s %10s %8s %10s %8s\n", "picture (12 MP, q90)", "ours ms", "off ms",
                "ratio", "SSE2 ms", "ratio", "default ms", "ratio");
    for (size_t i = 0; i < paths.size(); ++i) {
        VBuffer pixels;
        const double ours = MedianMs([&] { DecodeOurs(Files()[i], &pixels); });
        std::printf("%-20s %10.1f", kPictures[i].name, ours);
        for (int m = 0; m < 3; ++m) {
            const double theirs = peer[m].size() > i ? peer[m][i] : -1;
            std::printf(" %10.1f %8.2f", theirs, theirs > 0 ? ours / theirs : 0.0);
        }
        std::printf("\n");
    }
    std::printf("peak resident size, MiB: ours (with the encoder's buffers) %ld", PeakRssMiB());
    for (int m = 0; m < 3; ++m)
        std::printf(", peer %s %.0f", modes[m].label,
                    peer[m].size() > paths.size() ? peer[m][paths.size()] : -1.0);
    std::printf("\n");
}

} // namespace

int main(int argc, char **argv) {
    if (std::getenv("VJPEG_BENCH_CHILD") != nullptr)
        return RunChild(argc - 1, argv + 1);
    BenchKeepHeapMapped();
    BenchPinToCurrentCore();

    const std::string &folder = BenchRunFolder("vjpegbench");
    const Bytes rgb = PhotoRgb();
    std::vector<std::string> paths;
    for (const Picture &picture : kPictures) {
        Files().push_back(Encode(rgb, picture));
        paths.push_back(folder + "/" + std::to_string(paths.size()) + ".jpg");
        std::ofstream(paths.back(), std::ios::binary)
            .write(reinterpret_cast<const char *>(Files().back().data()),
                   std::streamsize(Files().back().size()));
        std::printf("%s: %zu bytes\n", picture.name, Files().back().size());
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PrintTable(paths);
    return 0;
}
