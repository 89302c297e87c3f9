// Speed of the document store's JSON views, which every changing bridge answer carries in its "session":
//   - the summary object of one tab (FVStore::TabSummaryJson);
//   - the list of the summaries of 40 open tabs (FVStore::TabListJson);
//   - the whole state with a 1 MiB active document (FVStore::StateJson: the list, the active tab's payload
//     with its escaped content, highlighting of its first 256 KiB, outline and folds).
// There is no outside peer for these views: the figures are compared with the same program built from an
// earlier revision of the store, run beside it. Titles and paths hold a quote, a backslash and non-ASCII
// text, so the escaper runs on every string. The store works in a data folder of its own under the temporary
// folder, removed at exit.
#include "bench/BenchTempDir.h"
#include <benchmark/benchmark.h>

#include <string>

#include "Apps/Folvia/core/FVStore.h"
#include "velora/VClasses/Base/VFolders.h"

namespace {

constexpr int kOpenTabs = 40;
constexpr size_t kSmallDocumentBytes = 4u << 10;
constexpr size_t kActiveDocumentBytes = 1u << 20;

// CppText returns |bytes| of ordinary C++ source with a few non-ASCII comments.
std::string CppText(size_t bytes) {
    std::string text;
    text.reserve(bytes + 256);
    for (int i = 0; text.size() < bytes; ++i) {
        const std::string n = std::to_string(i);
        text += "// Sums the weights of batch " + n + " (\xE6\x89\xB9\xE6\xAC\xA1).\nstatic int Sum" + n +
                "(const Item *items, int count) {\n    int total = 0;\n    for (int k = 0; k < count; ++k)\n"
                "        total += items[k].weight;\n    return total;\n}\n\n";
    }
    text.resize(bytes);
    return text;
}

// StartStore starts the store once in a fresh data folder and opens the tabs; the last one, 1 MiB, is active.
void StartStore() {
    static bool started = [] {
        const std::string data = BenchRunFolder("fvstore-json-bench-") + "/data/";
        VSetAppDataOverride(data.c_str());
        if (!FVStore::Init())
            return false;
        const std::string small = CppText(kSmallDocumentBytes);
        for (int i = 0; i < kOpenTabs - 1; ++i) {
            const std::string title = "batch \"" + std::to_string(i) + "\" \xE8\x8D\x89\xE7\xA8\xBF\\x.cpp";
            FVStore::NewTab(title.c_str(), small.c_str(), "cpp");
        }
        FVStore::NewTab("active \xE6\x96\x87\xE6\xA1\xA3.cpp", CppText(kActiveDocumentBytes).c_str(), "cpp");
        return true;
    }();
    (void)started;
}

void BM_TabSummaryJson(benchmark::State &state) {
    StartStore();
    FVStoreState &store = FVStore::State();
    VMutexLocker hold(&store.lock);
    const FVTab &tab = store.tabs[0];
    for (auto _ : state) {
        VStringA json = FVStore::TabSummaryJson(tab);
        benchmark::DoNotOptimize(json.GetLength());
    }
}
BENCHMARK(BM_TabSummaryJson)->Unit(benchmark::kMicrosecond);

void BM_TabListJson40Tabs(benchmark::State &state) {
    StartStore();
    for (auto _ : state) {
        VStringA json = FVStore::TabListJson();
        benchmark::DoNotOptimize(json.GetLength());
    }
}
BENCHMARK(BM_TabListJson40Tabs)->Unit(benchmark::kMicrosecond);

void BM_StateJson1MiBActive(benchmark::State &state) {
    StartStore();
    for (auto _ : state) {
        VStringA json = FVStore::StateJson();
        benchmark::DoNotOptimize(json.GetLength());
    }
}
BENCHMARK(BM_StateJson1MiBActive)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
