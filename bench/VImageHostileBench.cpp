// What the small hostile files of tests/velora/VClasses/Image/gen_hostile_images.py really cost through
// VDecodeImage: each file is decoded once per iteration in a child process held to the tests' bounds (256 MiB
// of address space, 10 s of CPU), and the child's CPU time is the iteration time; the counters give the
// child's peak resident size and whether the file was refused. The reference is the same decode of
// tests/data/jpeg/prog420.jpg, a real 35 x 21 picture: a hostile file should cost about as much, not the
// seconds and gigabytes its header asks for.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/BenchProcess.h"
#include "bench/BenchTempDir.h"
#include "velora/VClasses/Base/VString.h"
#include "velora/VClasses/Image/VImageDecode.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr rlim_t kChildAddressSpace = rlim_t{256} << 20;
constexpr rlim_t kChildCpuSeconds = 10;

Bytes ReadAll(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// HostileFolder is the folder the generator wrote the files into, made once per run.
const std::string &HostileFolder() {
    static const std::string folder = [] {
        const std::string out = BenchRunFolder("hostile-bench-") + "/files";
        const std::string command = std::string("/usr/bin/python3 '") + VELORA_SOURCE_DIR +
                                    "/tests/velora/VClasses/Image/gen_hostile_images.py' '" + out + "'";
        return std::system(command.c_str()) == 0 ? out : std::string();
    }();
    return folder;
}

struct ChildCost {
    double cpuSeconds;
    double peakMiB;
    bool refused;
    bool killed;
};

// DecodeInChild decodes |file| (its extension the hint) once in a bounded child and returns what it cost.
ChildCost DecodeInChild(const Bytes &file, const std::string &name) {
    const pid_t child = fork();
    if (child == 0) {
        const rlimit memory{kChildAddressSpace, kChildAddressSpace};
        const rlimit cpu{kChildCpuSeconds, kChildCpuSeconds};
        setrlimit(RLIMIT_AS, &memory);
        setrlimit(RLIMIT_CPU, &cpu);
        int32_t width = 0, height = 0;
        VBuffer pixels;
        const bool decoded =
            VDecodeImage(file.data(), file.size(), VStringA(name.substr(name.rfind('.')).c_str()), &width,
                         &height, &pixels);
        _exit(decoded ? 0 : 1);
    }
    int status = 0;
    rusage usage{};
    if (child < 0 || wait4(child, &status, 0, &usage) != child)
        return ChildCost{0, 0, false, true};
    const double cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    const bool killed = !WIFEXITED(status) || WEXITSTATUS(status) > 1;
    return ChildCost{cpu, double(usage.ru_maxrss) / 1024.0, WIFEXITED(status) && WEXITSTATUS(status) == 1,
                     killed};
}

void RunFile(benchmark::State &state, const std::string &path, const std::string &name) {
    const Bytes file = ReadAll(path);
    if (file.empty()) {
        state.SkipWithError("no file (the generator did not run)");
        return;
    }
    ChildCost cost{};
    for (auto _ : state) {
        cost = DecodeInChild(file, name);
        if (cost.killed) {
            state.SkipWithError("the child was stopped by its bounds");
            return;
        }
        state.SetIterationTime(cost.cpuSeconds);
    }
    state.counters["peak_MiB"] = cost.peakMiB;
    state.counters["refused"] = cost.refused ? 1 : 0;
    state.counters["file_bytes"] = double(file.size());
}

void BM_Reference(benchmark::State &state) {
    RunFile(state, std::string(VELORA_SOURCE_DIR) + "/tests/data/jpeg/prog420.jpg", "prog420.jpg");
}

void BM_Hostile(benchmark::State &state, const char *name) {
    if (HostileFolder().empty()) {
        state.SkipWithError("the generator failed");
        return;
    }
    RunFile(state, HostileFolder() + "/" + name, name);
}

void Settings(benchmark::internal::Benchmark *b) {
    b->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
}

} // namespace

BENCHMARK(BM_Reference)->Apply(Settings);
BENCHMARK_CAPTURE(BM_Hostile, vp8_huge, "vp8-huge.webp")->Apply(Settings);
BENCHMARK_CAPTURE(BM_Hostile, vp8_fit, "vp8-fit.webp")->Apply(Settings);
BENCHMARK_CAPTURE(BM_Hostile, jpeg_seq_huge, "jpeg-seq-huge.jpg")->Apply(Settings);
BENCHMARK_CAPTURE(BM_Hostile, jpeg_seq_fit, "jpeg-seq-fit.jpg")->Apply(Settings);
BENCHMARK_CAPTURE(BM_Hostile, jpeg_prog_huge, "jpeg-prog-huge.jpg")->Apply(Settings);
BENCHMARK_CAPTURE(BM_Hostile, jpeg_prog_fit, "jpeg-prog-fit.jpg")->Apply(Settings);
BENCHMARK_CAPTURE(BM_Hostile, jpeg_prog_scans, "jpeg-prog-scans.jpg")->Apply(Settings);
BENCHMARK_CAPTURE(BM_Hostile, bmp_huge, "bmp-huge.bmp")->Apply(Settings);
BENCHMARK_CAPTURE(BM_Hostile, tga_raw_huge, "tga-raw-huge.tga")->Apply(Settings);
BENCHMARK_CAPTURE(BM_Hostile, tga_rle_huge, "tga-rle-huge.tga")->Apply(Settings);
BENCHMARK_CAPTURE(BM_Hostile, ico_shared_broken, "ico-shared-broken.ico")->Apply(Settings);

int main(int argc, char **argv) {
    return BenchRunSpecified(argc, argv);
}
