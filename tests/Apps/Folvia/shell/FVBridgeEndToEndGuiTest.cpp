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

#include "Apps/Folvia/win/FVHostOps.h"
#include "FVBridgePageRun.h"
#include "PythonPeer.h"
#include "velora/VeloraUI/UIWeb/GuiTestSupport.h"

using storetest::Str;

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

// Beside the calls, the page passes dropped paths on to the test and saves an untitled tab when asked.
const char kPageExtra[] = R"JS(
velora.on('folvia.filesDropped', function (d) { velora.invoke('test.dropped', d); });
window.saveUntitled = function () {
  velora.invoke('folvia.newTab', { content: 'typed in the page' }).then(function () {
    return velora.invoke('folvia.saveTab', {});
  }).then(function (r) { velora.invoke('test.saved', r); },
          function (e) { velora.invoke('test.saved', { failed: e.code }); });
};
)JS";

struct Received {
    std::string dropped;
    std::string saved;
};
Received gReceived;

} // namespace

TEST(FVBridgeEndToEndGui, PageAnswersEqualTheHeadlessTableAndDialogsDropsAndBadNamesWork) {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    const std::string overrideText =
        R"({"version":"1.3.0","build":10300,"download_url":"https://zelvan.com/d.zip","notes":"n"})";
    std::string guiSandbox;
    std::string report;
    {
        storetest::StoreSandbox sandbox;
        guiSandbox = sandbox.dir.path;
        gui::TempFolder folder;
        const std::string page = folder.Write("index.html", pagerun::CallsPage(kCalls, kPageExtra));
        gReceived = Received();
        pagerun::PageShell run;
        ASSERT_TRUE(run.Open("bridge end to end", page, [&] {
            ostest::WriteText(Str(FVStore::GetDataDir()) + "/update_override.json", overrideText);
            VWebShellWin::RegisterMethod(&run.shell, "test.dropped", pagerun::KeepArguments, &gReceived.dropped);
            VWebShellWin::RegisterMethod(&run.shell, "test.saved", pagerun::KeepArguments, &gReceived.saved);
        }));
        ASSERT_TRUE(run.Turn([&] { return !run.report.empty(); })) << "the page never reported";
        report = run.report;

        // "folvia.setTopMost" reached the window: the window manager keeps it above the others.
        EXPECT_NE(std::string::npos,
                  gui::Run("xprop -id " +
                           std::to_string(gui::XWindowId(static_cast<GtkWidget *>(run.window.Hwnd()))) +
                           " _NET_WM_STATE")
                      .find("_NET_WM_STATE_ABOVE"));

        // A dropped path reaches the page once it has asked for its state (the calls did).
        FVBridge::QueueDroppedPath(VStringA("/dropped/one.txt"));
        ASSERT_TRUE(run.Turn([&] { return !gReceived.dropped.empty(); }));
        EXPECT_EQ("{\"paths\":[\"/dropped/one.txt\"]}", gReceived.dropped);

        // A real save dialog: the page saves an untitled tab, the user types a path and presses Return.
        const std::string target = folder.path + "/typed.txt";
        VWebShellWin::PostScript(&run.shell, "window.saveUntitled();");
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
        const bool answered = run.Turn([&] { return !gReceived.saved.empty(); });
        g_source_remove(watchdog);
        if (!typed)
            g_source_remove(poll);
        ASSERT_TRUE(answered) << "the save never answered";
        EXPECT_TRUE(typed) << "no save dialog appeared";
        EXPECT_NE(std::string::npos, gReceived.saved.find("\"ok\":true")) << gReceived.saved;
        EXPECT_EQ("typed in the page", peer::ReadWhole(target));

        // A dropped file whose name is not UTF-8 (the window system hands over raw bytes): the event reaches
        // the page with the name among those not opened, its bad byte written as \xFF, so that the page can
        // say which file and why.
        gReceived.dropped.clear();
        FVBridge::QueueDroppedPath(VStringA("/dropped/bad\xFF"
                                            "name.txt"));
        ASSERT_TRUE(run.Turn([&] { return !gReceived.dropped.empty(); })) << "the event never arrived";
        EXPECT_EQ(R"({"paths":[],"notUtf8":["/dropped/bad\\xFFname.txt"]})", gReceived.dropped);
    }
    pagerun::ExpectSameAnswers(report, guiSandbox, pagerun::HeadlessReport(kCalls, [&] {
        ostest::WriteText(Str(FVStore::GetDataDir()) + "/update_override.json", overrideText);
    }), 38);
}
