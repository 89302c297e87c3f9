// Cost of the page's regular check of a tab whose folder is gone, beside 200,000 other folders in its
// parent: while another process changes that parent every few milliseconds (a build writing there), and
// while the parent is still. The check looks for the gone folder under another name by listing the parent;
// the figure is the time of one check (FVStore::CheckDiskChange). Inputs live in a fresh temporary folder,
// removed at exit; the store works in a data folder of its own there.
#include "bench/BenchTempDir.h"
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "Apps/Folvia/core/FVStore.h"
#include "velora/VClasses/Base/VFolders.h"
#include "velora/VClasses/Base/VOsLayer.h"

namespace {

constexpr int kFoldersBeside = 200000;
constexpr long kTouchEveryNs = 3 * 1000 * 1000;

// Folder is the benchmark's fresh folder, removed when the program ends.
const std::string &Folder() {
    return BenchRunFolder("fvgone-bench-");
}

// GoneTab makes |Folder()|/parent with kFoldersBeside folders and the folder "gone" holding doc.txt, opens
// doc.txt in a tab of a store started in a data folder there, removes "gone" and returns the tab's id.
const VStringA &GoneTab() {
    static const VStringA id = [] {
        const std::string parent = Folder() + "/parent";
        if (mkdir(parent.c_str(), 0755) != 0)
            return VStringA();
        for (int i = 0; i < kFoldersBeside; ++i)
            mkdir((parent + "/f" + std::to_string(i)).c_str(), 0755);
        const std::string gone = parent + "/gone";
        const std::string doc = gone + "/doc.txt";
        FILE *file = mkdir(gone.c_str(), 0755) == 0 ? fopen(doc.c_str(), "wb") : nullptr;
        if (!file || fputs("the document\n", file) < 0 || fclose(file) != 0)
            return VStringA();
        static const std::string data = Folder() + "/data/";
        mkdir(data.c_str(), 0700);
        VSetAppDataOverride(data.c_str());
        if (!FVStore::Init())
            return VStringA();
        VStringA error;
        VStringA opened = FVStore::OpenFile(doc.c_str(), &error);
        unlink(doc.c_str());
        rmdir(gone.c_str());
        return opened;
    }();
    return id;
}

// Toucher is another process that makes and removes a name in the parent every kTouchEveryNs, so that the
// parent's times keep moving.
struct Toucher {
    pid_t pid = -1;
    void Start() {
        const std::string name = Folder() + "/parent/.touch";
        pid = fork();
        if (pid != 0)
            return;
        for (;;) {
            const int fd = open(name.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
            if (fd >= 0)
                close(fd);
            unlink(name.c_str());
            struct timespec tick = {0, kTouchEveryNs};
            nanosleep(&tick, nullptr);
        }
    }
    ~Toucher() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

void BM_CheckOfGoneFolder_ParentChanging(benchmark::State &state) {
    const VStringA &id = GoneTab();
    if (id.IsEmpty()) {
        state.SkipWithError("the tab could not be set up");
        return;
    }
    Toucher toucher;
    toucher.Start();
    // Besides the mean: the slowest check, and how many took over 10 ms (each a listing of the parent).
    double slowestMs = 0;
    int64_t listed = 0;
    for (auto _ : state) {
        const uint64_t before = VOsMonotonicNs();
        benchmark::DoNotOptimize(FVStore::CheckDiskChange(id.CStr()));
        const double ms = static_cast<double>(VOsMonotonicNs() - before) / 1e6;
        slowestMs = ms > slowestMs ? ms : slowestMs;
        listed += ms > 10;
    }
    state.counters["slowest_ms"] = slowestMs;
    state.counters["over_10ms"] = static_cast<double>(listed);
}
BENCHMARK(BM_CheckOfGoneFolder_ParentChanging)->Unit(benchmark::kMillisecond)->MinTime(12.0);

void BM_CheckOfGoneFolder_ParentStill(benchmark::State &state) {
    const VStringA &id = GoneTab();
    if (id.IsEmpty()) {
        state.SkipWithError("the tab could not be set up");
        return;
    }
    // The parent's last change lies far enough back for its listing to be kept.
    sleep(4);
    for (auto _ : state)
        benchmark::DoNotOptimize(FVStore::CheckDiskChange(id.CStr()));
}
BENCHMARK(BM_CheckOfGoneFolder_ParentStill)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// A save of the tab still looks again: each one lists the changing parent.
void BM_SaveOfGoneFolder_ParentChanging(benchmark::State &state) {
    const VStringA &id = GoneTab();
    if (id.IsEmpty()) {
        state.SkipWithError("the tab could not be set up");
        return;
    }
    Toucher toucher;
    toucher.Start();
    const std::string gone = Folder() + "/parent/gone";
    int round = 0;
    FVStore::UpdateContent(id.CStr(), "the tab's text\n", 1, 1);
    for (auto _ : state) {
        VStringA error;
        benchmark::DoNotOptimize(FVStore::SaveTab(id.CStr(), &error));
        state.PauseTiming();
        unlink((gone + "/doc.txt").c_str());
        rmdir(gone.c_str());
        FVStore::UpdateContent(id.CStr(), ("the tab's text " + std::to_string(++round) + "\n").c_str(), 1, 1);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SaveOfGoneFolder_ParentChanging)->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

BENCHMARK_MAIN();
