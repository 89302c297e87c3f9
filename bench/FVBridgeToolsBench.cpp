// Speed of four tool methods of the editor bridge, each measured from the page's request text to the
// delivery script a web view is handed (dispatch, argument parse, the service, the store, the answer):
//   - "folvia.findAll" of a literal in 4 MiB of C++ source; peer `grep -o -b -F` on the same bytes in a file
//     (aim: within 2x);
//   - "folvia.replaceAll" of that literal in the same text, stored into a tab (no peer: the native share of
//     the editor page's replace all);
//   - "folvia.findInFiles" of an identifier over a generated tree of 20,000 C++ source files in nested
//     folders; peer `grep -rn -F` (aim: within 3x);
//   - "folvia.lineOp" sort_asc of 1,000,000 log lines into the active tab; peer `LC_ALL=C sort` (aim: within
//     2x; also with --parallel=1 for orientation, since sort uses every core it may).
// The peers run as processes and their figures include process start and file reading; ours start from the
// request text in memory, except find in files, which reads the files like the peer. The peers write their
// output to a file: GNU grep stops at the first match when its output is /dev/null. Our side runs under the
// program's heap setting (VMemoryKeepLargeBlocks); the peers are processes of their own and keep their
// defaults. Everything is made in a fresh folder under the temporary folder, removed at exit.
#include "bench/BenchProcess.h"
#include "bench/BenchTempDir.h"
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "Apps/Folvia/core/FVStore.h"
#include "Apps/Folvia/shell/FVBridge.h"
#include "velora/VClasses/Base/VFolders.h"
#include "velora/VClasses/Base/VJsonWriter.h"
#include "velora/VeloraUI/UIWeb/VWebShellWin.h"
#include "velora/VeloraUI/UIWeb/VWebViewBackend.h"

namespace {

constexpr size_t kFindBytes = 4u << 20;
constexpr int kTreeFiles = 20000;
constexpr int kSortLines = 1000000;

// NullView accepts everything and keeps only the size of the last script, as an engine would take it.
class NullView : public VWebViewBackend {
public:
    size_t lastScript = 0;
    void SetCallbacks(const VWebViewCallbacks &) override {}
    void SetDevToolsEnabled(bool) override {}
    bool SetAllowExternalDrop(bool) override { return true; }
    bool Create(void *, const char *, const char *) override { return true; }
    void Close() override {}
    void ExecuteScript(const char *script) override { lastScript = strlen(script); }
    void Navigate(const char *) override {}
    void NavigateToString(const char *) override {}
    void SetBounds(int, int, int, int) override {}
    bool CapturePreview(const char *, VWebViewCaptureDoneFn, void *) override { return false; }
    bool PostToUiThread(VWebViewPostFn, void *) override { return false; }
    VStringA LastError() const override { return VStringA(); }
    bool RuntimeAvailable() const override { return true; }
};

// BenchFolder is the program's working folder, removed at exit.
const std::string &BenchFolder() {
    return BenchRunFolder("fvbridge-tools-bench-");
}

// Random is a small fixed-seed generator, so every run sees the same inputs.
struct Random {
    uint64_t state = 0x9E3779B97F4A7C15ull;
    uint32_t Next() {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return uint32_t(state >> 33);
    }
};

// CppFunction returns one function of ordinary C++ source; every 97th mentions |rare|.
std::string CppFunction(int i, const char *rare) {
    std::string n = std::to_string(i);
    std::string body = "// Computes the weighted total of batch " + n + ".\nstatic int64_t ComputeTotal" + n +
                       "(const std::vector<Item> &items, int scale) {\n    int64_t total = 0;\n"
                       "    for (const Item &item : items) {\n        if (!item.enabled)\n            continue;\n"
                       "        total += item.weight * scale + " + std::to_string(i % 13) + ";\n    }\n";
    if (i % 97 == 0)
        body += std::string("    ") + rare + "(total, \"batch " + n + "\");\n";
    return body + "    return total;\n}\n\n";
}

void WriteFile(const std::string &path, const std::string &bytes) {
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return;
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

struct Fixture {
    VWebShellWin shell;
    NullView *view = new NullView;
    Fixture() {
        VSetAppDataOverride((BenchFolder() + "/data/").c_str());
        VWebShellWin::Create(&shell, view);
        FVBridge::Register(&shell, nullptr);
    }
    ~Fixture() {
        FVBridge::Shutdown();
        VWebShellWin::Destroy(&shell);
        VSetAppDataOverride(nullptr);
    }
    void Send(const std::string &request) {
        VWebShellWin::Dispatch(&shell, request.c_str());
        benchmark::DoNotOptimize(view->lastScript);
    }
};

std::string Request(const char *method, const std::string &arguments) {
    return std::string("{\"t\":\"req\",\"id\":1,\"m\":\"") + method + "\",\"a\":" + arguments + "}";
}

std::string Quoted(const std::string &text) {
    return "\"" + std::string(VJsonEscape(text.c_str()).CStr()) + "\"";
}

void RunPeer(benchmark::State &state, const std::string &command) {
    for (auto _ : state)
        benchmark::DoNotOptimize(system(command.c_str()));
}

// ---- findAll in 4 MiB ----

const std::string &FindText() {
    static std::string text = [] {
        std::string t;
        for (int i = 0; t.size() < kFindBytes; ++i)
            t += CppFunction(i, "ReportOverflow");
        t.resize(kFindBytes);
        WriteFile(BenchFolder() + "/find.cpp", t);
        return t;
    }();
    return text;
}

void BM_FindAll4MiB(benchmark::State &state) {
    Fixture fixture;
    const std::string request =
        Request("folvia.findAll", "{\"text\":" + Quoted(FindText()) + ",\"query\":\"total\",\"caseSensitive\":true}");
    for (auto _ : state)
        fixture.Send(request);
    state.counters["answer_bytes"] = double(fixture.view->lastScript);
    state.SetBytesProcessed(state.iterations() * int64_t(kFindBytes));
}
BENCHMARK(BM_FindAll4MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PeerGrepOffsets4MiB(benchmark::State &state) {
    FindText();
    RunPeer(state, "LC_ALL=C grep -o -b -F total '" + BenchFolder() + "/find.cpp' > '" + BenchFolder() + "/grep.out'");
    state.SetBytesProcessed(state.iterations() * int64_t(kFindBytes));
}
BENCHMARK(BM_PeerGrepOffsets4MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

// "folvia.replaceAll" in the same text, stored into the active tab: the answer carries the new text twice (its
// "content" and the session's active tab), so this measures the native side of a large answer.
void BM_ReplaceAll4MiB(benchmark::State &state) {
    Fixture fixture;
    FVStore::NewTab("find.cpp", "", nullptr);
    const std::string request = Request("folvia.replaceAll", "{\"text\":" + Quoted(FindText()) +
                                                                 ",\"query\":\"total\",\"replacement\":\"sum\",\"caseSensitive\":true}");
    for (auto _ : state)
        fixture.Send(request);
    state.counters["answer_bytes"] = double(fixture.view->lastScript);
    state.SetBytesProcessed(state.iterations() * int64_t(kFindBytes));
}
BENCHMARK(BM_ReplaceAll4MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- findInFiles over 20,000 files ----

// Tree returns the root of 20,000 C++ files of 2 to 6 KiB, 25 per folder, folders two levels deep.
const std::string &Tree() {
    static std::string root = [] {
        std::string r = BenchFolder() + "/tree";
        mkdir(r.c_str(), 0700);
        Random random;
        int function = 0;
        for (int f = 0; f < kTreeFiles; ++f) {
            std::string top = r + "/mod" + std::to_string(f / 1000);
            std::string folder = top + "/part" + std::to_string(f / 25 % 40);
            if (f % 1000 == 0)
                mkdir(top.c_str(), 0700);
            if (f % 25 == 0)
                mkdir(folder.c_str(), 0700);
            std::string text = "#include <cstdint>\n#include <vector>\n\nnamespace unit" + std::to_string(f) + " {\n\n";
            const size_t size = 2048 + random.Next() % 4096;
            while (text.size() < size)
                text += CppFunction(function++, "LogRareEvent");
            text += "} // namespace\n";
            WriteFile(folder + "/file" + std::to_string(f) + ".cpp", text);
        }
        return r;
    }();
    return root;
}

void BM_FindInFiles20000(benchmark::State &state) {
    Fixture fixture;
    const std::string request = Request(
        "folvia.findInFiles", "{\"rootDir\":" + Quoted(Tree()) + ",\"query\":\"LogRareEvent\",\"caseSensitive\":true}");
    for (auto _ : state)
        fixture.Send(request);
    state.counters["answer_bytes"] = double(fixture.view->lastScript);
}
BENCHMARK(BM_FindInFiles20000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PeerGrepRecursive20000(benchmark::State &state) {
    RunPeer(state, "LC_ALL=C grep -rn -F LogRareEvent '" + Tree() + "' > '" + BenchFolder() + "/grep-r.out'");
}
BENCHMARK(BM_PeerGrepRecursive20000)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- lineOp sort of 1,000,000 lines ----

// SortText returns 1,000,000 log lines in arrival order (no final line end).
const std::string &SortText() {
    static std::string text = [] {
        static const char *const kLevels[] = {"INFO", "WARN", "DEBUG", "ERROR"};
        static const char *const kUnits[] = {"http", "db.pool", "cache", "auth", "scheduler", "mailer"};
        Random random;
        std::string t;
        t.reserve(size_t(kSortLines) * 72);
        char line[160];
        for (int i = 0; i < kSortLines; ++i) {
            const uint32_t a = random.Next(), b = random.Next();
            snprintf(line, sizeof line, "%s %s user=%u request=%08x took %u ms%s", kLevels[a % 4], kUnits[b % 6],
                     a % 50000, b, a % 997, i + 1 < kSortLines ? "\n" : "");
            t += line;
        }
        WriteFile(BenchFolder() + "/sort.txt", t + "\n");
        return t;
    }();
    return text;
}

void BM_LineOpSort1M(benchmark::State &state) {
    Fixture fixture;
    FVStore::NewTab("log.txt", "", nullptr);
    const std::string request = Request("folvia.lineOp", "{\"text\":" + Quoted(SortText()) + ",\"op\":\"sort_asc\"}");
    for (auto _ : state)
        fixture.Send(request);
    state.counters["answer_bytes"] = double(fixture.view->lastScript);
}
BENCHMARK(BM_LineOpSort1M)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PeerSort1M(benchmark::State &state) {
    SortText();
    RunPeer(state, "LC_ALL=C sort '" + BenchFolder() + "/sort.txt' > '" + BenchFolder() + "/sort.out'");
}
BENCHMARK(BM_PeerSort1M)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PeerSort1MOneThread(benchmark::State &state) {
    SortText();
    RunPeer(state, "LC_ALL=C sort --parallel=1 '" + BenchFolder() + "/sort.txt' > '" + BenchFolder() + "/sort.out'");
}
BENCHMARK(BM_PeerSort1MOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv) {
    return BenchMainKeepingLargeBlocks(argc, argv);
}
