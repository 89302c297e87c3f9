// Speed of the editor bridge on its two heaviest requests, measured from the page's message text to the
// delivery script the web view is handed (dispatch, argument parse, handler, store, answer, escaping):
//   - "folvia.updateContent" of a 100 KB C++ file with ten tabs open (budget 30 ms);
//   - "folvia.getTabContent" of a 4 MiB document (budget 200 ms end to end).
// A null web view stands in for the engine, so the figures leave out the page's own JSON.parse. The peer is
// the shell's dispatcher alone: the same request text answered by an echo handler that returns a
// pre-built answer of the same size, which bounds what the shell itself costs. The store works in a fresh
// data folder under the temporary folder, removed at exit.
#include "bench/BenchTempDir.h"
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "Apps/Folvia/core/FVStore.h"
#include "Apps/Folvia/shell/FVBridge.h"
#include "velora/VClasses/Base/VFolders.h"
#include "velora/VClasses/Base/VJsonWriter.h"
#include "velora/VeloraUI/UIWeb/VWebShellWin.h"
#include "velora/VeloraUI/UIWeb/VWebViewBackend.h"

namespace {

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

// CppText returns about |bytes| of C++ source.
std::string CppText(size_t bytes) {
    std::string text;
    for (int i = 0; text.size() < bytes; ++i)
        text += "static int Compute" + std::to_string(i) +
                "(const std::vector<int> &v) {\n    int s = 0; // sum \"" + std::to_string(i) +
                "\"\n    for (int x : v)\n        s += x * " + std::to_string(i % 7) +
                ";\n    return s;\n}\n\n";
    return text;
}

// Fixture: a store in a fresh folder with |tabs| tabs, a shell over NullView with the bridge registered.
struct Fixture {
    std::string folder;
    VWebShellWin shell;
    NullView *view = new NullView;
    Fixture() {
        folder = BenchMakeTempDir("fvbridge-bench-");
        VSetAppDataOverride((folder + "/").c_str());
        VWebShellWin::Create(&shell, view);
        FVBridge::Register(&shell, nullptr);
    }
    ~Fixture() {
        FVBridge::Shutdown();
        VWebShellWin::Destroy(&shell);
        VSetAppDataOverride(nullptr);
        std::string command = "rm -rf '" + folder + "'";
        if (system(command.c_str()) != 0)
            fprintf(stderr, "could not remove %s\n", folder.c_str());
    }
};

std::string Request(const char *method, const std::string &arguments) {
    return std::string("{\"t\":\"req\",\"id\":1,\"m\":\"") + method + "\",\"a\":" + arguments + "}";
}

std::string Quoted(const std::string &text) {
    return "\"" + std::string(VJsonEscape(text.c_str()).CStr()) + "\"";
}

std::string gEchoAnswer;
void EchoAnswer(const VBridgeArgs *, VBridgeReply *reply, void *) {
    VBridgeReply::Resolve(*reply, gEchoAnswer.c_str());
    VBridgeReply::Release(reply);
}

void BM_UpdateContent100KbTenTabs(benchmark::State &state) {
    Fixture fixture;
    for (int i = 0; i < 9; ++i)
        FVStore::NewTab(("file" + std::to_string(i) + ".cpp").c_str(), CppText(100000).c_str(), nullptr);
    std::string text = CppText(100000);
    // Two texts that differ, so every request is a real change.
    const std::string requests[2] = {
        Request("folvia.updateContent", "{\"content\":" + Quoted(text) + "}"),
        Request("folvia.updateContent", "{\"content\":" + Quoted(text + "x") + "}")};
    int turn = 0;
    for (auto _ : state) {
        VWebShellWin::Dispatch(&fixture.shell, requests[turn ^= 1].c_str());
        benchmark::DoNotOptimize(fixture.view->lastScript);
    }
    state.counters["answer_bytes"] = double(fixture.view->lastScript);
}
BENCHMARK(BM_UpdateContent100KbTenTabs)->Unit(benchmark::kMillisecond);

void BM_GetTabContent4MiB(benchmark::State &state) {
    Fixture fixture;
    FVStore::NewTab("big.cpp", CppText(4u << 20).c_str(), nullptr);
    const std::string request = Request("folvia.getTabContent", "{}");
    for (auto _ : state) {
        VWebShellWin::Dispatch(&fixture.shell, request.c_str());
        benchmark::DoNotOptimize(fixture.view->lastScript);
    }
    state.counters["answer_bytes"] = double(fixture.view->lastScript);
}
BENCHMARK(BM_GetTabContent4MiB)->Unit(benchmark::kMillisecond);

// The peer: the dispatcher alone answering a 4 MiB text of the same kind without the bridge or the store.
void BM_PeerShellEcho4MiB(benchmark::State &state) {
    Fixture fixture;
    gEchoAnswer = "{\"ok\":true,\"tab\":{\"content\":" + Quoted(CppText(4u << 20)) + "}}";
    VWebShellWin::RegisterMethod(&fixture.shell, "bench.echo", EchoAnswer, nullptr);
    const std::string request = Request("bench.echo", "{}");
    for (auto _ : state) {
        VWebShellWin::Dispatch(&fixture.shell, request.c_str());
        benchmark::DoNotOptimize(fixture.view->lastScript);
    }
    state.counters["answer_bytes"] = double(fixture.view->lastScript);
}
BENCHMARK(BM_PeerShellEcho4MiB)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
