// The whole AV1 decoder against dav1d, one core (run the program under `taskset -c 1`): each workload's OBU
// file is decoded in memory by VAv1Decode and by dav1d through its command line (`dav1d --threads 1 --muxer
// null --frametimes FILE`), dav1d both on its default (assembly) path and with `--cpumask 0` (its C code).
// Times are the median of 5 runs. dav1d decodes the file repeated 5 times in one process and its time is the
// sum of its frame times per run, so its start-up and file reading do not count; our heap keeps its freed
// memory (BenchKeepHeapMapped), so both sides' later runs write into warm picture buffers. Wall-clock and
// processor times are both printed (a loaded machine stretches the first; dav1d's processor time is its
// process's whole time over 5 runs). Each side is measured twice: the whole decode, and the reconstruction
// alone (our post-filter pass skipped against `--inloopfilters none`). Peak resident sizes of both come from
// `/usr/bin/time -v` around one decode of the file in a process of its own.
//
// The workloads are made once per run by bench/av1_bench_workloads.py into the run's temporary folder (see
// that script): 4000x3000 photo-like pictures at two rates and two depths, a 2000x1500 12-bit 4:4:4 one,
// 3840x2160 screen content lossy and lossless, and 1,000 items of 128x128 (one VAv1Decode call each; dav1d
// reads them as one stream of key frames). `--workloads=a,b` picks some; `--workloads=flat16384` decodes the
// largest accepted picture, whose encoding alone takes minutes. The table is printed before Google
// Benchmark's report of our decoder.
//
// `--decode FILE [--reconstruction]` decodes FILE once and exits; the program runs itself that way under
// /usr/bin/time.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <ctime>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "BenchProcess.h"
#include "BenchTempDir.h"
#include "velora/VClasses/Image/Av1/VAv1Constants.h"
#include "velora/VClasses/Image/Av1/VAv1Decode.h"
#include "velora/VClasses/Image/Av1/VAv1DecodeInternal.h"
#include "velora/VClasses/Image/Av1/VAv1Obu.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int kRuns = 5;

Bytes ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

double Median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// One item per temporal unit of |data|; the first unit's sequence header is every item's configuration.
struct Items {
    Bytes config;
    std::vector<Bytes> units;
};

Items SplitTemporalUnits(const Bytes &data) {
    Items items;
    size_t offset = 0;
    size_t unitStart = 0;
    while (offset < data.size()) {
        VAv1ObuHeader h;
        if (!VAv1ReadObuHeader(data.data() + offset, static_cast<int64_t>(data.size() - offset), &h))
            break;
        const size_t size = h.headerLength + static_cast<size_t>(h.obu_size);
        if (h.obu_type == OBU_TEMPORAL_DELIMITER && offset > unitStart) {
            items.units.emplace_back(data.begin() + static_cast<long>(unitStart),
                                     data.begin() + static_cast<long>(offset));
            unitStart = offset;
        }
        if (h.obu_type == OBU_SEQUENCE_HEADER && items.config.empty())
            items.config.assign(data.begin() + static_cast<long>(offset),
                                data.begin() + static_cast<long>(offset + size));
        offset += size;
    }
    items.units.emplace_back(data.begin() + static_cast<long>(unitStart), data.end());
    return items;
}

// Decodes every item once; false when one fails.
bool DecodeItems(const Items &items, bool reconstructionOnly) {
    VAv1SkipPostFilterForTesting(reconstructionOnly);
    bool ok = true;
    for (const Bytes &unit : items.units) {
        VAv1Frame frame;
        ok &= VAv1Decode(unit.data(), static_cast<int32_t>(unit.size()), &frame, items.config.data(),
                         static_cast<int32_t>(items.config.size()));
        benchmark::DoNotOptimize(frame.planes[0].Data());
    }
    VAv1SkipPostFilterForTesting(false);
    return ok;
}

double CpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Times of one side: the median wall-clock and processor milliseconds of one decode of every item.
struct Times {
    double wall = -1, cpu = -1;
};

// kRuns decodes of every item; negative times when a decode fails.
Times OursMs(const Items &items, bool reconstructionOnly) {
    std::vector<double> wall, cpu;
    for (int run = 0; run < kRuns; ++run) {
        const double cpuStart = CpuMs();
        const auto start = std::chrono::steady_clock::now();
        if (!DecodeItems(items, reconstructionOnly))
            return Times();
        wall.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        cpu.push_back(CpuMs() - cpuStart);
    }
    return {Median(wall), Median(cpu)};
}

std::string Quote(const std::string &text) {
    return "'" + text + "'";
}

std::string Dav1dCommand(const std::string &file, const std::string &options) {
    return "dav1d -q --threads 1 --demuxer section5 --filmgrain 0 --muxer null -o /dev/null " + options +
           " -i " + Quote(file);
}

double ChildrenCpuMs() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

// dav1d decodes |repeated| (the workload's items kRuns times over, so that its picture buffers are warm after
// the first run, as ours are) once: the wall time is the median over the runs of the sum of its frame times
// (which it writes in nanoseconds), the processor time its process's whole time divided by kRuns.
Times Dav1dMs(const std::string &repeated, int framesPerRun, const std::string &options,
              const std::string &folder) {
    const std::string times = folder + "/frametimes.txt";
    const double cpuStart = ChildrenCpuMs();
    const std::string command = Dav1dCommand(repeated, options + " --frametimes " + Quote(times));
    if (std::system((command + " 2>/dev/null").c_str()) != 0)
        return Times();
    const double cpu = (ChildrenCpuMs() - cpuStart) / kRuns;
    std::ifstream in(times);
    std::vector<double> runs(kRuns, 0);
    double ns = 0;
    for (int frame = 0; in >> ns; ++frame)
        if (frame / framesPerRun < kRuns)
            runs[frame / framesPerRun] += ns / 1e6;
    return {Median(runs), cpu};
}

// The file |path| written kRuns times over into |folder|, for dav1d's runs; returns its path.
std::string RepeatedFile(const std::string &path, const std::string &folder) {
    const Bytes once = ReadFile(path);
    const std::string repeated = folder + "/repeated.obu";
    std::ofstream out(repeated, std::ios::binary);
    for (int run = 0; run < kRuns; ++run)
        out.write(reinterpret_cast<const char *>(once.data()), static_cast<std::streamsize>(once.size()));
    return repeated;
}

// Peak resident size in MB of |command| (run once under /usr/bin/time -v), or -1.
double PeakMb(const std::string &command, const std::string &folder) {
    const std::string report = folder + "/time.txt";
    if (std::system(("/usr/bin/time -v -o " + Quote(report) + " " + command + " >/dev/null 2>&1").c_str()) != 0)
        return -1;
    std::ifstream in(report);
    std::string line;
    const std::string key = "Maximum resident set size (kbytes):";
    while (std::getline(in, line)) {
        const size_t at = line.find(key);
        if (at != std::string::npos)
            return std::atof(line.c_str() + at + key.size()) / 1024.0;
    }
    return -1;
}

struct Workload {
    std::string name, file;
    int width = 0, height = 0, frames = 0;
    double bitsPerPixel = 0;
    Items items;
};

std::vector<Workload> MakeWorkloads(const std::string &folder, const std::string &names) {
    std::string command = "/usr/bin/python3 " + Quote(std::string(VELORA_SOURCE_DIR) + "/bench/av1_bench_workloads.py") +
                          " " + Quote(folder);
    std::istringstream list(names);
    for (std::string name; std::getline(list, name, ',');)
        command += " " + Quote(name);
    std::vector<Workload> workloads;
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "the workloads could not be made: %s\n", command.c_str());
        return workloads;
    }
    std::ifstream manifest(folder + "/workloads.tsv");
    std::string line;
    while (std::getline(manifest, line)) {
        std::istringstream fields(line);
        Workload w;
        fields >> w.name >> w.width >> w.height >> w.frames >> w.bitsPerPixel;
        w.file = folder + "/" + w.name + ".obu";
        w.items = SplitTemporalUnits(ReadFile(w.file));
        workloads.push_back(w);
    }
    return workloads;
}

// Megabytes of the 16-bit planes one decode of the workload's first item returns (the unit the decoder's
// plane sets are counted in: it holds up to three such sets while it filters, plus the returned one).
double PlanesMb(const Items &items) {
    VAv1Frame frame;
    const Bytes &unit = items.units.front();
    if (!VAv1Decode(unit.data(), static_cast<int32_t>(unit.size()), &frame, items.config.data(),
                    static_cast<int32_t>(items.config.size())))
        return -1;
    double bytes = 0;
    for (const VBuffer &plane : frame.planes)
        bytes += plane.GetSize();
    return bytes / (1024.0 * 1024.0);
}

double Ratio(double ours, double peer) {
    return ours > 0 && peer > 0 ? ours / peer : 0;
}

void PrintHeader() {
    std::printf("\n%-15s %5s %12s | %-6s | %8s %8s %8s %5s %5s | %8s %8s %8s %5s %5s | %7s %7s %7s\n",
                "workload", "bpp", "size", "part", "ours", "dav1d C", "dav1d", "x C", "x asm", "ours", "dav1d C",
                "dav1d", "x C", "x asm", "ours", "dav1d", "planes");
    std::printf("%-15s %5s %12s | %-6s | %-42s | %-42s | %-23s\n", "", "", "", "",
                "wall ms (median of 5; dav1d: frame times)", "processor ms (dav1d: process / 5)", "peak MB");
}

void MeasureAndPrint(const Workload &w, const std::string &folder, const char *self) {
    const std::string size = std::to_string(w.width) + "x" + std::to_string(w.height) +
                             (w.frames > 1 ? "x" + std::to_string(w.frames) : "");
    const std::string repeated = RepeatedFile(w.file, folder);
    const double planesMb = PlanesMb(w.items);
    for (bool reconstructionOnly : {false, true}) {
        const std::string filters = reconstructionOnly ? " --inloopfilters none" : "";
        const Times ours = OursMs(w.items, reconstructionOnly);
        const Times peerC = Dav1dMs(repeated, w.frames, "--cpumask 0" + filters, folder);
        const Times peer = Dav1dMs(repeated, w.frames, filters, folder);
        const std::string selfCommand = Quote(self) + " --decode " + Quote(w.file) +
                                        (reconstructionOnly ? " --reconstruction" : "");
        const double oursMb = PeakMb(selfCommand, folder);
        const double peerMb = PeakMb(Dav1dCommand(w.file, filters), folder);
        std::printf("%-15s %5.2f %12s | %-6s | %8.1f %8.1f %8.1f %5.2f %5.2f | %8.1f %8.1f %8.1f %5.2f %5.2f | %7.1f "
                    "%7.1f %7.1f\n",
                    w.name.c_str(), w.bitsPerPixel, size.c_str(), reconstructionOnly ? "recon" : "whole", ours.wall,
                    peerC.wall, peer.wall, Ratio(ours.wall, peerC.wall), Ratio(ours.wall, peer.wall), ours.cpu,
                    peerC.cpu, peer.cpu, Ratio(ours.cpu, peerC.cpu), Ratio(ours.cpu, peer.cpu), oursMb, peerMb, planesMb);
        std::fflush(stdout);
    }
}

void BM_Av1Decode(benchmark::State &state, const Items *items) {
    for (auto _ : state)
        if (!DecodeItems(*items, false))
            state.SkipWithError("decode failed");
}

int DecodeOnce(const char *path, bool reconstructionOnly) {
    return DecodeItems(SplitTemporalUnits(ReadFile(path)), reconstructionOnly) ? 0 : 1;
}

} // namespace

int main(int argc, char **argv) {
    if (argc >= 3 && std::strcmp(argv[1], "--decode") == 0)
        return DecodeOnce(argv[2], argc >= 4 && std::strcmp(argv[3], "--reconstruction") == 0);
    std::string names;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--workloads=", 12) == 0)
            names = argv[i] + 12;
    BenchKeepHeapMapped();
    BenchPinToCurrentCore();
    const std::string &folder = BenchRunFolder("av1bench-");
    static std::vector<Workload> workloads = MakeWorkloads(folder, names);
    if (workloads.empty())
        return 1;
    PrintHeader();
    for (const Workload &w : workloads) {
        MeasureAndPrint(w, folder, argv[0]);
        benchmark::RegisterBenchmark(("BM_Av1Decode/" + w.name).c_str(), BM_Av1Decode, &w.items)
            ->Repetitions(kRuns)
            ->ReportAggregatesOnly(true)
            ->Unit(benchmark::kMillisecond);
    }
    std::vector<char *> args = {argv[0]};
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--workloads=", 12) != 0)
            args.push_back(argv[i]);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data()))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
