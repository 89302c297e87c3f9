// Round trip of one bridge request in the real web view: the page calls "folvia.checkFileModified" through
// window.velora 1,000 times one after the other (and 50 times with an 8 MB argument), timing each call with
// performance.now(); median and p99 are reported, and the mean over the whole run (the page's clock is
// coarse, so the mean is the finer figure for the small calls). The peer is a plain WebKitGTK page that posts
// the same request text through the same script-message handler and gets the same answer back through
// webkit_web_view_evaluate_javascript, without a dispatcher, a store or a handler. Both run in the same
// process one after the other. Needs a display (run under xvfb-run); without one it reports nothing.
#include "bench/BenchTempDir.h"
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "Apps/Folvia/shell/FVBridge.h"
#include "velora/VClasses/Base/VFolders.h"
#include "velora/VClasses/Base/VJsonWriter.h"
#include "velora/VeloraUI/UIWeb/VHostOps.h"
#include "velora/VeloraUI/UIWeb/VUIWindow.h"
#include "velora/VeloraUI/UIWeb/VWebShellWin.h"
#include "velora/VeloraUI/UIWeb/VWebView.h"

namespace {

constexpr int kCalls = 1000;
constexpr int kBigCalls = 50;
constexpr int kBigPayload = 8 << 20;

// The measuring half of both pages: call() is the transport, report() hands the figures to the native side.
const char kRunner[] = R"JS(
async function measure(n, pad) {
  var a = { path: '/nonexistent/bench.txt' };
  if (pad) a.pad = 'x'.repeat(pad);
  var t = [];
  var start = performance.now();
  for (var i = 0; i < n; i++) { var s = performance.now(); await call(a); t.push(performance.now() - s); }
  var mean = (performance.now() - start) / n;
  t.sort(function (x, y) { return x - y; });
  return [t[n >> 1], t[Math.min(n - 1, Math.floor(n * 0.99))], mean];
}
async function runAll(n, bigN, pad) {
  var small = await measure(n, 0);
  var big = await measure(bigN, pad);
  report({ median: small[0], p99: small[1], mean: small[2], bigMedian: big[0], bigP99: big[1] });
}
)JS";

std::string gReport;

bool Turn(const std::function<bool()> &done) {
    gint64 end = g_get_monotonic_time() + 600 * G_USEC_PER_SEC;
    while (!done() && g_get_monotonic_time() < end)
        g_main_context_iteration(nullptr, TRUE);
    return done();
}

class Host : public VHostOps {
public:
    void BeginMoveResize(int32_t) override {}
    void Minimize() override {}
    void ToggleMaximize() override {}
    void Close() override {}
    void OnPageReady() override {}
    bool UsesNativeChrome() override { return false; }
};

void Report(const VBridgeArgs *args, VBridgeReply *reply, void *) {
    VJsonWriter writer;
    VJsonWriter::AppendValue(&writer, args->value);
    gReport = writer.text.CStr();
    VBridgeReply::Resolve(*reply, "true");
    VBridgeReply::Release(reply);
}

std::string Calls() {
    return "runAll(" + std::to_string(kCalls) + "," + std::to_string(kBigCalls) + "," +
           std::to_string(kBigPayload) + ");";
}

// Ours: the program's wiring with the bridge registered.
std::string RunBridge(const std::string &folder) {
    const std::string page = folder + "/bridge.html";
    std::string html = std::string("<!doctype html><meta charset=utf-8><script>") + kRunner +
                       "function call(a){return velora.invoke('folvia.checkFileModified',a);}"
                       "function report(r){velora.invoke('bench.report',r);}" +
                       Calls() + "</script>";
    FILE *file = fopen(page.c_str(), "wb");
    fwrite(html.data(), 1, html.size(), file);
    fclose(file);
    VWebViewSetEditorPagePath(page.c_str());
    VWebViewInstallFactory();
    VUIWindow window;
    window.Create("bridge bench", 400, 300, kVUIWindowResizable);
    Host host;
    VWebShellWin shell;
    VWebShellWin::Create(&shell, nullptr);
    bool ready = false;
    VWebShellWin::SetReadyCallback(
        &shell, [](bool ok, void *user) { *static_cast<bool *>(user) = ok; }, &ready);
    FVBridge::Register(&shell, &host);
    VWebShellWin::RegisterMethod(&shell, "bench.report", Report, nullptr);
    gReport.clear();
    if (VWebShellWin::Attach(&shell, window.Hwnd()) && Turn([&] { return ready; })) {
        window.Show();
        bool navigated = false;
        VWebShellWin::LoadPageOnce(&shell, true, &navigated, page.c_str(), nullptr);
        Turn([] { return !gReport.empty(); });
    }
    FVBridge::Shutdown();
    VWebShellWin::Destroy(&shell);
    window.Destroy();
    VWebViewSetEditorPagePath(nullptr);
    return gReport;
}

// The peer's native half: echo the answer the bridge gives for a missing file, for the request's id.
void OnPeerMessage(WebKitUserContentManager *, WebKitJavascriptResult *result, gpointer data) {
    JSCValue *value = webkit_javascript_result_get_js_value(result);
    char *text = jsc_value_to_string(value);
    if (strncmp(text, "{\"report\":", 10) == 0) {
        gReport = text + 10;
        gReport.pop_back();
    } else {
        const char *id = strstr(text, "\"id\":");
        std::string message = std::string("{\"t\":\"res\",\"id\":") + std::to_string(id ? atoll(id + 5) : 0) +
                              ",\"r\":{\"ok\":true,\"exists\":false,\"mtime\":0,\"size\":0}}";
        VStringA script = VWebShellWin::BuildDeliveryScript(message.c_str());
        webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(data), script.CStr(), -1, nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
    }
    g_free(text);
}

std::string RunPeer() {
    GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    WebKitUserContentManager *content = webkit_user_content_manager_new();
    GtkWidget *view = webkit_web_view_new_with_user_content_manager(content);
    g_signal_connect(content, "script-message-received::velora", G_CALLBACK(OnPeerMessage), view);
    webkit_user_content_manager_register_script_message_handler(content, "velora");
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show_all(window);
    std::string html =
        std::string("<!doctype html><meta charset=utf-8><script>") + kRunner +
        "var pend={},next=0;window.__veloraRecv=function(m){var p=pend[m.id];delete pend[m.id];"
        "p(m.r);};function call(a){return new Promise(function(res){var i=++next;pend[i]=res;"
        "window.webkit.messageHandlers.velora.postMessage(JSON.stringify({t:'req',id:i,"
        "m:'folvia.checkFileModified',a:a}));});}"
        "function report(r){window.webkit.messageHandlers.velora.postMessage("
        "JSON.stringify({report:r}));}" +
        Calls() + "</script>";
    gReport.clear();
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), html.c_str(), "file:///");
    Turn([] { return !gReport.empty(); });
    gtk_widget_destroy(window);
    g_object_unref(content);
    return gReport;
}

double Field(const std::string &json, const char *name) {
    size_t at = json.find(std::string("\"") + name + "\":");
    return at == std::string::npos ? -1 : atof(json.c_str() + at + strlen(name) + 3);
}

void BM_CheckFileModifiedRoundTrip(benchmark::State &state) {
    if (!gtk_init_check(nullptr, nullptr)) {
        state.SkipWithError("no display: run under xvfb-run");
        return;
    }
    const std::string folder = BenchMakeTempDir("fvbridge-roundtrip-");
    VSetAppDataOverride((folder + "/").c_str());
    std::string ours, peer;
    for (auto _ : state) {
        ours = RunBridge(folder);
        peer = RunPeer();
        state.SetIterationTime(1);
    }
    VSetAppDataOverride(nullptr);
    std::string command = "rm -rf '" + folder + "'";
    if (system(command.c_str()) != 0)
        fprintf(stderr, "could not remove %s\n", folder.c_str());
    const char *names[] = {"median", "p99", "mean", "bigMedian", "bigP99"};
    for (const char *name : names) {
        state.counters[std::string(name) + "_ms"] = Field(ours, name);
        state.counters[std::string("peer_") + name + "_ms"] = Field(peer, name);
        state.counters[std::string("ratio_") + name] = Field(ours, name) / Field(peer, name);
    }
}
BENCHMARK(BM_CheckFileModifiedRoundTrip)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
