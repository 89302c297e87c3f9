// Speed of the document store on its three costly paths, each beside an outside peer run in the same program:
// opening a 100 MiB log as a big-file tab (peer: head -c 262144 reading the same first chunk), one content
// update of a 1 MiB document while ten tabs are open and five are dirty (time, and the bytes the process
// wrote, from /proc/self/io), and reading and saving a 10 MiB UTF-8 document (peer: cp of the same file).
// Peer figures include their process start; ours start from a running store. Inputs live in
// a fresh temporary folder; the store works in a data folder of its own there, removed at exit.
#include "bench/BenchTempDir.h"
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Apps/Folvia/core/FVStore.h"
#include "velora/VClasses/Base/VFolders.h"

extern char **environ;

namespace {

constexpr size_t kBigLogBytes = 100u << 20;
constexpr size_t kDocumentBytes = 1u << 20;
constexpr size_t kSaveBytes = 10u << 20;
constexpr int kOpenTabs = 10;
constexpr int kDirtyTabs = 5;

// Folder returns the benchmark's fresh folder for its input files, removed when the program ends (its inputs
// are over 100 MiB).
const std::string &Folder() {
    return BenchRunFolder("fvstore-bench-");
}

// StartStore starts the store once in a fresh data folder of this run, removed when the program ends.
void StartStore() {
    static bool started = [] {
        static std::string data = Folder() + "/data-XXXXXX";
        if (!mkdtemp(data.data()))
            return false;
        atexit([] { std::system(("rm -rf '" + data + "'").c_str()); });
        VSetAppDataOverride((data + "/").c_str());
        return FVStore::Init();
    }();
    (void)started;
}

// LogText makes |bytes| of access-log lines.
std::string LogText(size_t bytes) {
    const std::string line =
        "2026-12-14 10:00:00.123 [INFO] 10.0.0.7 GET /api/v1/items/42 200 12ms caf\xC3\xA9 ok\n";
    std::string text;
    text.reserve(bytes + line.size());
    while (text.size() < bytes)
        text += line;
    text.resize(bytes);
    return text;
}

// WriteFile writes |text| to |path|.
void WriteFile(const std::string &path, const std::string &text) {
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return;
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
}

// MadeFile writes a file of |bytes| log lines under |name| once and returns its path.
std::string MadeFile(const char *name, size_t bytes) {
    std::string path = Folder() + "/" + name;
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || (size_t)st.st_size != bytes)
        WriteFile(path, LogText(bytes));
    return path;
}

// RunPeer runs |argv| with its standard output sent to |outPath| and waits for it.
void RunPeer(std::vector<const char *> argv, const char *outPath) {
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, const_cast<char *const *>(argv.data()), environ) ==
        0) {
        int status = 0;
        waitpid(pid, &status, 0);
    }
    posix_spawn_file_actions_destroy(&actions);
}

// WrittenBytes returns the bytes this process has handed to write calls so far (/proc/self/io "wchar").
long long WrittenBytes() {
    FILE *f = fopen("/proc/self/io", "r");
    if (!f)
        return 0;
    char line[128];
    long long value = 0;
    while (fgets(line, sizeof line, f)) {
        if (strncmp(line, "wchar:", 6) == 0)
            value = atoll(line + 6);
    }
    fclose(f);
    return value;
}

void BM_OpenBigLogAsBigFileTab(benchmark::State &state) {
    StartStore();
    std::string path = MadeFile("big.log", kBigLogBytes);
    for (auto _ : state) {
        VStringA error;
        VStringA id = FVStore::OpenFile(path.c_str(), &error);
        if (id.IsEmpty()) {
            state.SkipWithError(error.CStr());
            break;
        }
        state.PauseTiming();
        FVStore::CloseTab(id.CStr());
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OpenBigLogAsBigFileTab)->Unit(benchmark::kMillisecond);

void BM_Peer_HeadFirstChunk(benchmark::State &state) {
    std::string path = MadeFile("big.log", kBigLogBytes);
    std::string out = Folder() + "/head.out";
    for (auto _ : state)
        RunPeer({"head", "-c", "262144", path.c_str()}, out.c_str());
}
BENCHMARK(BM_Peer_HeadFirstChunk)->Unit(benchmark::kMillisecond);

void BM_UpdateContentOneMiBTenTabsFiveDirty(benchmark::State &state) {
    StartStore();
    FVStore::CloseAllTabs();
    std::string text = LogText(kDocumentBytes);
    std::vector<VStringA> ids;
    for (int i = 0; i < kOpenTabs; ++i) {
        std::string name = "doc" + std::to_string(i) + ".log";
        std::string path = MadeFile(name.c_str(), kDocumentBytes);
        VStringA error;
        ids.push_back(FVStore::OpenFile(path.c_str(), &error));
    }
    for (int i = 0; i < kDirtyTabs; ++i)
        FVStore::UpdateContent(ids[i].CStr(), VStringA((text + "dirty\n").c_str()), 1, 1);
    // The edited document alternates between two texts so that every update is a real change.
    VStringA texts[2] = {VStringA((text + "edit A\n").c_str()), VStringA((text + "edit B\n").c_str())};
    long long before = WrittenBytes();
    int64_t updates = 0;
    for (auto _ : state) {
        FVStore::UpdateContent(ids[0].CStr(), texts[updates & 1], 2, 3);
        ++updates;
    }
    state.counters["bytes_written_per_update"] = (double)(WrittenBytes() - before) / (double)updates;
    FVStore::CloseAllTabs();
}
BENCHMARK(BM_UpdateContentOneMiBTenTabsFiveDirty)->Unit(benchmark::kMillisecond);

// The 10 MiB document is larger than the big-file threshold, so it is opened small and then filled: each
// reload reads and decodes the whole file exactly as opening an ordinary file does.
void BM_ReadAndSaveTenMiBUtf8(benchmark::State &state) {
    StartStore();
    FVStore::CloseAllTabs();
    std::string path = Folder() + "/ten.log";
    WriteFile(path, "small\n");
    VStringA error;
    VStringA id = FVStore::OpenFile(path.c_str(), &error);
    WriteFile(path, LogText(kSaveBytes));
    for (auto _ : state) {
        if (!FVStore::ReloadTab(id.CStr(), &error) || !FVStore::SaveTab(id.CStr(), &error)) {
            state.SkipWithError(error.CStr());
            break;
        }
    }
    FVStore::CloseAllTabs();
}
BENCHMARK(BM_ReadAndSaveTenMiBUtf8)->Unit(benchmark::kMillisecond);

// The open alone: each reload reads, decodes and takes the facts and digests of the whole 10 MiB file as
// opening an ordinary file does.
void BM_ReadTenMiBUtf8(benchmark::State &state) {
    StartStore();
    FVStore::CloseAllTabs();
    std::string path = Folder() + "/ten-read.log";
    WriteFile(path, "small\n");
    VStringA error;
    VStringA id = FVStore::OpenFile(path.c_str(), &error);
    WriteFile(path, LogText(kSaveBytes));
    for (auto _ : state) {
        if (!FVStore::ReloadTab(id.CStr(), &error)) {
            state.SkipWithError(error.CStr());
            break;
        }
    }
    FVStore::CloseAllTabs();
}
BENCHMARK(BM_ReadTenMiBUtf8)->Unit(benchmark::kMillisecond);

// kFoldersBesideGoneFolder is how many folders stand beside a tab's folder that is gone, in a parent the
// page's check would list for a moved folder.
constexpr int kFoldersBesideGoneFolder = 200000;

// kSettleSeconds is how long the parent is left alone before the checks: a listing is remembered only for a
// folder whose last change is older than the file system's time step.
constexpr unsigned kSettleSeconds = 4;

// GoneFolderTab opens many/proj/doc.txt, with kFoldersBesideGoneFolder other folders in many/, and removes
// proj: the tab's folder is gone, and the page's check looks for it among its siblings. Made once.
VStringA GoneFolderTab() {
    static VStringA id = [] {
        StartStore();
        const std::string many = Folder() + "/many";
        mkdir(many.c_str(), 0755);
        for (int i = 0; i < kFoldersBesideGoneFolder; ++i)
            mkdir((many + "/f" + std::to_string(i)).c_str(), 0755);
        mkdir((many + "/proj").c_str(), 0755);
        WriteFile(many + "/proj/doc.txt", "text\n");
        VStringA error;
        VStringA opened = FVStore::OpenFile((many + "/proj/doc.txt").c_str(), &error);
        unlink((many + "/proj/doc.txt").c_str());
        rmdir((many + "/proj").c_str());
        sleep(kSettleSeconds);
        // The first check lists the parent once; the benchmarks below time the checks after it.
        FVStore::CheckDiskChange(opened.CStr());
        return opened;
    }();
    return id;
}

// The page's check of a tab whose folder is gone, repeated while nothing changes (every 3 s in the page).
void BM_CheckBesideGoneFolder200k(benchmark::State &state) {
    const VStringA id = GoneFolderTab();
    for (auto _ : state)
        benchmark::DoNotOptimize(FVStore::CheckDiskChange(id.CStr()));
}
BENCHMARK(BM_CheckBesideGoneFolder200k)->Unit(benchmark::kMillisecond);

// The same check right after the parent changed (a name made and removed in it before each one): the parent
// is listed again, as every check did before listings were remembered.
void BM_CheckBesideGoneFolder200kParentChanged(benchmark::State &state) {
    const VStringA id = GoneFolderTab();
    const std::string touched = Folder() + "/many/touched";
    for (auto _ : state) {
        state.PauseTiming();
        mkdir(touched.c_str(), 0755);
        rmdir(touched.c_str());
        state.ResumeTiming();
        benchmark::DoNotOptimize(FVStore::CheckDiskChange(id.CStr()));
    }
}
BENCHMARK(BM_CheckBesideGoneFolder200kParentChanged)->Unit(benchmark::kMillisecond);

void BM_Peer_CpTenMiB(benchmark::State &state) {
    std::string path = MadeFile("ten-peer.log", kSaveBytes);
    std::string copy = Folder() + "/ten-peer.copy";
    for (auto _ : state)
        RunPeer({"cp", path.c_str(), copy.c_str()}, "/dev/null");
}
BENCHMARK(BM_Peer_CpTenMiB)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
