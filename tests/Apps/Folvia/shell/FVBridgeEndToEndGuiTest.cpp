// The bridge end to end on a display, wired as the program's main does it: the host window, the WebKitGTK
// view from the process-wide factory, the web shell and FVBridge, with the dialog step run in every turn of
// the loop. A scripted page calls the editor's methods through window.velora and reports what it received;
// the same requests through the headless harness must give the same answers (python3 json compares them,
// with each run's sandbox folder written as one placeholder). A real GTK save dialog, driven with xdotool,
// saves an untitled tab; a dropped path reaches the page as "folvia.filesDropped"; an event naming a file
// whose name is not UTF-8 still arrives, with U+FFFD in place of the bad bytes.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "FVBridgeTestSupport.h"
#include "PythonPeer.h"
#include "velora/VClasses/Base/VJsonWriter.h"
#include "Apps/Folvia/win/FVHostOps.h"
#include "velora/VeloraUI/UIWeb/GuiTestSupport.h"
#include "velora/VeloraUI/UIWeb/VUIWindow.h"
#include "velora/VeloraUI/UIWeb/VWebView.h"

using bridgetest::Answer;
using bridgetest::Harness;
using bridgetest::Message;
using storetest::S;

namespace {

// The requests the page makes, in order (each [method, arguments]).
const char kCalls[] = R"JSON([
 ["app.i18n", {}], ["app.setLang", {"lang": "en"}],
 ["folvia.newTab", {"title": "a.txt", "content": "alpha\nbeta"}],
 ["folvia.updateContent", {"content": "alpha\nbeta\ngamma 漢字", "cursorLine": 2}],
 ["folvia.getTabContent", {}], ["fv.getTabContent", {"tabId": 5}],
 ["folvia.setLanguage", {"langId": "python"}], ["folvia.togglePinTab", {}],
 ["folvia.toggleReadOnlyTab", {}], ["folvia.updateContent", {"content": "refused"}],
 ["folvia.toggleReadOnlyTab", {}], ["folvia.convertEncoding", {"encoding": "GBK"}],
 ["folvia.convertEol", {"eol": "CRLF"}], ["folvia.newTab", {}],
 ["folvia.activateTab", {"tabId": "tab_1001"}], ["folvia.activateTab", {}],
 ["folvia.closeOtherTabs", {}], ["folvia.openDroppedFile", {"name": "d.md", "content": "# hi \"q\""}],
 ["folvia.saveAllTabs", {}], ["folvia.saveConfig", {"fontSize": 16, "theme": "light"}],
 ["folvia.setTopMost", {"topMost": 1}], ["folvia.checkFileModified", {"path": "/nonexistent/x"}],
 ["folvia.reloadTab", {}], ["folvia.reinterpretEncoding", {"encoding": "UTF-8"}],
 ["folvia.lockEncryptedTab", {}], ["folvia.unlockEncryptedTab", {"password": "x"}],
 ["folvia.saveTabEncrypted", {"password": ""}], ["folvia.bigFileLoadChunk", {"offset": 1e10}],
 ["folvia.bigFileSearch", {"query": "a"}], ["folvia.bigFileExtractLines", {"query": "a"}],
 ["folvia.openFile", {"path": ""}], ["folvia.updateContent", {}],
 ["folvia.checkUpdate", {}], ["fv.checkUpdate", {}], ["folvia.nope", {}],
 ["folvia.closeTab", {}], ["folvia.closeAllTabs", {}], ["folvia.state", {}]
])JSON";

// The page runs the calls one after the other and reports [{m, r} or {m, c}] in order.
const char kPageHead[] = R"HTML(<!doctype html><html><head><meta charset="utf-8"></head><body><script>
var CALLS = )HTML";
const char kPageTail[] = R"HTML(;
velora.on('folvia.filesDropped', function (d) { velora.invoke('test.dropped', d); });
var results = [];
function next(i) {
  if (i === CALLS.length) { velora.invoke('test.report', { results: results }); return; }
  velora.invoke(CALLS[i][0], CALLS[i][1]).then(function (r) { results.push({ m: CALLS[i][0], r: r }); },
    function (e) { results.push({ m: CALLS[i][0], c: e.code }); }).then(function () { next(i + 1); });
}
next(0);
window.saveUntitled = function () {
  velora.invoke('folvia.newTab', { content: 'typed in the page' }).then(function () {
    return velora.invoke('folvia.saveTab', {});
  }).then(function (r) { velora.invoke('test.saved', r); },
          function (e) { velora.invoke('test.saved', { failed: e.code }); });
};
</script></body></html>)HTML";

struct Received {
    std::string report;
    std::string dropped;
    std::string saved;
};
Received gReceived;

void Keep(std::string *target, const VBridgeArgs *args, VBridgeReply *reply) {
    VJsonWriter writer;
    VJsonWriter::AppendValue(&writer, args->value);
    *target = S(writer.text);
    VBridgeReply::Resolve(*reply, "true");
    VBridgeReply::Release(reply);
}

// Turn runs main-loop turns, with the dialog step, until |done| or the time is up.
bool Turn(VWebShellWin *shell, const std::function<bool()> &done) {
    return gui::PumpUntil([&] {
        FVBridge::PumpDialogs(shell, true);
        return done();
    });
}

// HeadlessResults runs the same calls through the headless harness and returns the same report form.
std::string HeadlessResults(const std::string &dataFolderFile, const std::string &overrideText) {
    Harness h;
    ostest::WriteText(S(FVStore::GetDataDir()) + "/" + dataFolderFile, overrideText);
    VJsonValue calls;
    EXPECT_EQ(kJsonOk, VJsonParse(&calls, kCalls));
    std::string out = "{\"results\":[";
    for (uint64_t i = 0; i < VJsonArraySize(&calls); ++i) {
        const VJsonValue *call = VJsonArrayAt(&calls, i);
        std::string method = VJsonGetString(VJsonArrayAt(call, 0));
        VJsonWriter arguments;
        VJsonWriter::AppendValue(&arguments, VJsonArrayAt(call, 1));
        std::vector<std::string> scripts = h.Scripts(method, S(arguments.text));
        EXPECT_EQ(1u, scripts.size()) << method;
        Answer answer(scripts.empty() ? "{}" : Message(scripts.back()));
        out += i ? "," : "";
        out += "{\"m\":\"" + method + "\",";
        if (answer.Str("t") == "res") {
            VJsonWriter r;
            VJsonWriter::AppendValue(&r, answer.At("r"));
            out += "\"r\":" + S(r.text) + "}";
        } else {
            out += "\"c\":\"" + answer.Str("c") + "\"}";
        }
    }
    VJsonFree(&calls);
    return out + "]}" + "\n" + h.sandbox.dir.path;
}

} // namespace

TEST(FVBridgeEndToEndGui, PageAnswersEqualTheHeadlessTableAndDialogsDropsAndBadNamesWork) {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    const std::string overrideText =
        R"({"version":"1.3.0","build":10300,"download_url":"https://zelvan.com/d.zip","notes":"n"})";
    std::string guiSandbox;
    {
        storetest::StoreSandbox sandbox;
        guiSandbox = sandbox.dir.path;
        gui::TempFolder folder;
        const std::string page = folder.Write("index.html", std::string(kPageHead) + kCalls + kPageTail);
        VWebViewSetEditorPagePath(page.c_str());
        VWebViewInstallFactory();
        VUIWindow window;
        ASSERT_TRUE(window.Create("bridge end to end", 800, 600, kVUIWindowResizable));
        // The program's own host object, with the window published as main publishes it.
        FVHostOps::State().window = &window;
        VWebShellWin shell;
        ASSERT_TRUE(VWebShellWin::Create(&shell, nullptr));
        bool ready = false;
        VWebShellWin::SetReadyCallback(
            &shell, [](bool ok, void *user) { *static_cast<bool *>(user) = ok; }, &ready);
        FVBridge::Register(&shell, FVHostOps::Instance());
        ostest::WriteText(S(FVStore::GetDataDir()) + "/update_override.json", overrideText);
        gReceived = Received();
        VWebShellWin::RegisterMethod(
            &shell, "test.report",
            [](const VBridgeArgs *a, VBridgeReply *r, void *) { Keep(&gReceived.report, a, r); }, nullptr);
        VWebShellWin::RegisterMethod(
            &shell, "test.dropped",
            [](const VBridgeArgs *a, VBridgeReply *r, void *) { Keep(&gReceived.dropped, a, r); }, nullptr);
        VWebShellWin::RegisterMethod(
            &shell, "test.saved",
            [](const VBridgeArgs *a, VBridgeReply *r, void *) { Keep(&gReceived.saved, a, r); }, nullptr);
        ASSERT_TRUE(VWebShellWin::Attach(&shell, window.Hwnd())) << VWebShellWin::LastError(&shell).CStr();
        ASSERT_TRUE(gui::PumpUntil([&] { return ready; }));
        window.Show();
        bool navigated = false;
        ASSERT_TRUE(VWebShellWin::LoadPageOnce(&shell, true, &navigated, page.c_str(), nullptr));
        ASSERT_TRUE(Turn(&shell, [] { return !gReceived.report.empty(); })) << "the page never reported";

        // "folvia.setTopMost" reached the window: the window manager keeps it above the others.
        EXPECT_NE(std::string::npos,
                  gui::Run("xprop -id " +
                           std::to_string(gui::XWindowId(static_cast<GtkWidget *>(window.Hwnd()))) +
                           " _NET_WM_STATE")
                      .find("_NET_WM_STATE_ABOVE"));

        // A dropped path reaches the page once it has asked for its state (the calls did).
        FVBridge::QueueDroppedPath(VStringA("/dropped/one.txt"));
        ASSERT_TRUE(Turn(&shell, [] { return !gReceived.dropped.empty(); }));
        EXPECT_EQ("{\"paths\":[\"/dropped/one.txt\"]}", gReceived.dropped);

        // A real save dialog: the page saves an untitled tab, the user types a path and presses Return.
        const std::string target = folder.path + "/typed.txt";
        VWebShellWin::PostScript(&shell, "window.saveUntitled();");
        // The dialog runs in a nested loop inside the dialog step, so the typing starts from a timer there.
        static std::string typedPath;
        typedPath = target;
        static bool typed;
        typed = false;
        guint poll = g_timeout_add(
            100,
            [](gpointer) -> gboolean {
                GList *all = gtk_window_list_toplevels();
                for (GList *item = all; item; item = item->next) {
                    if (!GTK_IS_DIALOG(item->data) || !gtk_widget_get_visible(GTK_WIDGET(item->data)))
                        continue;
                    const std::string id = std::to_string(gui::XWindowId(GTK_WIDGET(item->data)));
                    const std::string command = "sh -c \"sleep 0.5; xdotool windowactivate --sync " + id +
                                                "; sleep 0.3; xdotool key ctrl+a; xdotool type --delay 20 '" +
                                                typedPath + "'; sleep 0.3; xdotool key Return\"";
                    g_spawn_command_line_async(command.c_str(), nullptr);
                    typed = true;
                    break;
                }
                g_list_free(all);
                return typed ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
            },
            nullptr);
        // A dialog the typing could not close is cancelled, so a failure never hangs the run.
        guint watchdog = g_timeout_add(
            gui::kGuiWaitMs,
            [](gpointer) -> gboolean {
                GList *all = gtk_window_list_toplevels();
                for (GList *item = all; item; item = item->next)
                    if (GTK_IS_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data)))
                        gtk_dialog_response(GTK_DIALOG(item->data), GTK_RESPONSE_CANCEL);
                g_list_free(all);
                return G_SOURCE_CONTINUE;
            },
            nullptr);
        const bool answered = Turn(&shell, [] { return !gReceived.saved.empty(); });
        g_source_remove(watchdog);
        if (!typed)
            g_source_remove(poll);
        ASSERT_TRUE(answered) << "the save never answered";
        EXPECT_TRUE(typed) << "no save dialog appeared";
        EXPECT_NE(std::string::npos, gReceived.saved.find("\"ok\":true")) << gReceived.saved;
        EXPECT_EQ("typed in the page", peer::ReadWhole(target));

        // A dropped file whose name is not UTF-8 (the window system hands over raw bytes): the event carries
        // U+FFFD in place of the bad byte and still reaches the page. (The store itself refuses such paths,
        // and the workspace listing passes them over.)
        gReceived.dropped.clear();
        FVBridge::QueueDroppedPath(VStringA("/dropped/bad\xFF"
                                            "name.txt"));
        ASSERT_TRUE(Turn(&shell, [] { return !gReceived.dropped.empty(); })) << "the event never arrived";
        EXPECT_EQ("{\"paths\":[\"/dropped/bad\xEF\xBF\xBDname.txt\"]}", gReceived.dropped);

        FVBridge::Shutdown();
        VWebShellWin::Destroy(&shell);
        FVHostOps::State().window = nullptr;
        window.Destroy();
        VWebViewSetEditorPagePath(nullptr);
    }
    std::string headless = HeadlessResults("update_override.json", overrideText);
    const size_t cut = headless.rfind('\n');
    const std::string headlessSandbox = headless.substr(cut + 1);
    headless.resize(cut);
    const std::string program = R"PY(
import sys, json
gui_text, gui_box, head_text, head_box = sys.stdin.read().split('\x00')
gui = json.loads(gui_text.replace(gui_box, '<sandbox>'))
head = json.loads(head_text.replace(head_box, '<sandbox>'))
bad = 0
for a, b in zip(gui['results'], head['results']):
    if a != b:
        bad += 1
        print('differs: %s\n  page:     %s\n  headless: %s' % (a['m'], json.dumps(a)[:400], json.dumps(b)[:400]))
if len(gui['results']) != len(head['results']):
    bad += 1
    print('counts differ')
print('compared %d' % len(gui['results']))
sys.exit(1 if bad else 0)
)PY";
    int status = 0;
    std::string output =
        peer::RunPython(program,
                        gReceived.report + std::string(1, '\0') + guiSandbox + std::string(1, '\0') +
                            headless + std::string(1, '\0') + headlessSandbox,
                        &status);
    EXPECT_EQ(0, status) << output;
    EXPECT_NE(std::string::npos, output.find("compared 38")) << output;
}
