// The editor's tool methods from a real page on a display: the host window, the WebKitGTK view, the web shell
// and FVBridge over the program's own host operations, on a desktop of the test's own (a private set of
// applications whose only handler writes down what it was asked to open, and a private session bus with a
// stand-in file manager). A scripted page calls every workspace, find, replace, text-tool, column, bookmark,
// redaction, macro and system method; its answers must equal the headless harness's for the same requests
// (python3 json compares them, each run's sandbox folder written as one placeholder), and the tree's create,
// rename and delete, handing back what the tree listed, must succeed on both sides. The clipboard is read
// back with xclip, links reach the handler only for http and https, and a revealed folder reaches the file
// manager. Nothing real is launched.
//
// GLib reads the desktop folders and the bus address once per process, so this test must run in a fresh
// process (as ctest runs it); it skips when they were read already.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "Apps/Folvia/win/FVHostOps.h"
#include "FVBridgePageRun.h"
#include "PythonPeer.h"
#include "velora/VeloraUI/UIWeb/GuiTestSupport.h"

using storetest::Str;

namespace {

// The requests, in order ([method, arguments]); "@WS@" stands for the sample workspace's folder, which the
// first answer names, and "@LISTED:name@" for what the tree answered last showed of the entry (the tree's
// acts hand it back, as the page's tree does).
const char kToolCalls[] = R"JSON([
 ["folvia.workspaceTree", {"path": "@sample"}],
 ["folvia.listWorkspaceFiles", {"maxFiles": 100}],
 ["folvia.wsCreateItem", {"parentDir": "@WS@", "listed": "@LISTED:@", "name": "gui.txt"}],
 ["folvia.wsRenameItem", {"oldPath": "@WS@/gui.txt", "listed": "@LISTED:gui.txt@", "newName": "gui2.txt"}],
 ["folvia.wsDeleteItem", {"path": "@WS@/gui2.txt", "listed": "@LISTED:gui2.txt@"}],
 ["folvia.clearRecent", {}],
 ["folvia.newTab", {"title": "t.txt", "content": "hit\nmiss\nhit"}],
 ["folvia.findAll", {"text": "ab Ab ab", "query": "ab", "caseSensitive": true}],
 ["folvia.findNext", {"text": "ab ab", "query": "ab", "fromOffset": 1}],
 ["folvia.matchBracket", {"text": "f(a[1])", "offset": 1}],
 ["folvia.replaceAll", {"text": "one two one", "query": "(o)ne", "replacement": "$1N", "mode": "regex"}],
 ["folvia.replaceSingle", {"text": "a b b", "query": "b", "replacement": "c"}],
 ["folvia.findInFiles", {"rootDir": "@WS@", "query": "the"}],
 ["folvia.replaceInFiles", {"query": ""}],
 ["folvia.caseOp", {"text": "snake me Now", "mode": "snake"}],
 ["folvia.lineOp", {"text": "b\na\nb", "op": "sort_asc"}],
 ["folvia.tabSpaceOp", {"text": "\tx", "tabSize": 4}],
 ["folvia.toggleComment", {"text": "a\nb", "startLine": 2}],
 ["folvia.codecOp", {"text": "hi \u4e2d", "op": "base64_encode"}],
 ["folvia.computeHashes", {"text": "abc"}],
 ["folvia.diffTexts", {"leftText": "a\nb\nc", "rightText": "a\nx\nc"}],
 ["folvia.columnInsertText", {"text": "abc\n", "column": 5, "insertText": "|"}],
 ["folvia.columnInsertNumbers", {"text": "itemA\nitemB\nitemC", "startLine": 1, "endLine": 3, "initVal": 10, "stepVal": 5, "padZeros": 3, "prefix": "[", "suffix": "] "}],
 ["folvia.columnDeleteRange", {"text": "abcd\nefgh", "startCol": 2, "endCol": 3}],
 ["folvia.columnExtractRange", {"text": "abcd\na\nwxyz", "startCol": 2, "endCol": 3}],
 ["folvia.newTab", {"title": "b.txt", "content": "hit\nmiss\nhit"}],
 ["folvia.toggleBookmark", {"line": 2}],
 ["folvia.markMatchingLines", {"query": "hit"}],
 ["folvia.bookmarkLineOp", {"op": "remove_unbookmarked"}],
 ["folvia.clearBookmarks", {}],
 ["folvia.redactText", {"text": "mail a@example.com or 10.1.2.3"}],
 ["folvia.restoreRedacted", {"text": "[EMAIL_1]!", "mappingsJson": "[{\"token\":\"[EMAIL_1]\",\"value\":\"a@example.com\"}]", "applyToTab": false}],
 ["folvia.saveMacro", {"name": "m", "stepsJson": "[{\"op\":\"trim\"}]"}],
 ["folvia.runMacro", {"macroId": "macro_builtin_sort_uniq", "content": "b\na\nb"}],
 ["folvia.deleteMacro", {"macroId": "macro_user_101"}],
 ["folvia.openUrl", {"url": "https://example.org/gui"}],
 ["folvia.openUrl", {"url": "file:///etc/passwd"}],
 ["folvia.openUrl", {"url": "javascript:alert(1)"}],
 ["folvia.openUrl", {"url": "http://127.0.0.1:9/x"}],
 ["folvia.revealPath", {"path": "@WS@"}],
 ["folvia.copyClipboard", {"text": "clip from the page \u00e9"}]
])JSON";

// A stand-in file manager on the private bus: it writes down the items ShowItems was asked to show.
std::vector<std::string> gShownItems;

void FileManagerCall(GDBusConnection *, const gchar *, const gchar *, const gchar *, const gchar *method,
                     GVariant *parameters, GDBusMethodInvocation *invocation, gpointer) {
    if (g_strcmp0(method, "ShowItems") != 0) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", "");
        return;
    }
    GVariantIter *uris = nullptr;
    const char *startup = nullptr;
    g_variant_get(parameters, "(as&s)", &uris, &startup);
    const char *uri = nullptr;
    while (g_variant_iter_loop(uris, "&s", &uri))
        gShownItems.push_back(uri);
    g_variant_iter_free(uris);
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

constexpr const char *kFileManagerXml = "<node><interface name='org.freedesktop.FileManager1'>"
                                        "<method name='ShowItems'><arg type='as' direction='in'/>"
                                        "<arg type='s' direction='in'/></method></interface></node>";

std::string FileUri(const std::string &path) {
    char *uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    std::string out = uri ? uri : "";
    g_free(uri);
    return out;
}

// TreeActsResult returns what is wrong with the answers of the tree's three acts in |report| (calls 2 to 4):
// each must succeed, and the tree each carries must show the file made, then renamed, then gone. "" when they
// did.
std::string TreeActsResult(const std::string &report) {
    const bridgetest::Answer all(report);
    const std::string ws = all.Str("results.0.r.root_path");
    // Listed tells whether the tree answer |at| lists the entry |name| at its root.
    auto listed = [&](const std::string &at, const char *name) {
        for (int i = 0; all.Has(at + ".entries." + std::to_string(i)); ++i) {
            if (all.Str(at + ".entries." + std::to_string(i) + ".rel_path") == name)
                return true;
        }
        return false;
    };
    std::string wrong;
    for (int call : {2, 3, 4}) {
        const std::string at = "results." + std::to_string(call) + ".r";
        if (!all.Bool(at + ".ok"))
            wrong += "call " + std::to_string(call) + " refused: " + all.Str(at + ".error") + "\n";
    }
    if (all.Str("results.2.r.path") != ws + "/gui.txt" || !listed("results.2.r.workspace", "gui.txt"))
        wrong += "gui.txt was not made\n";
    if (all.Str("results.3.r.path") != ws + "/gui2.txt" || !listed("results.3.r.workspace", "gui2.txt") ||
        listed("results.3.r.workspace", "gui.txt"))
        wrong += "gui.txt was not renamed to gui2.txt\n";
    if (listed("results.4.r.workspace", "gui2.txt"))
        wrong += "gui2.txt was not deleted\n";
    return wrong;
}

std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

} // namespace

TEST(FVBridgeToolsGuiTest, PageAnswersEqualTheHeadlessTableWithClipboardLinksAndReveal) {
    gui::TempFolder desktop;
    ASSERT_FALSE(desktop.path.empty());
    const std::string marker = desktop.path + "/opened.txt";
    const std::string data = desktop.path + "/data";
    const std::string config = desktop.path + "/config";
    ASSERT_EQ(0, system(("mkdir -p '" + data + "/applications' '" + config + "'").c_str()));
    const std::string handler = desktop.Write("handler.sh", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + marker + "'\n");
    ASSERT_EQ(0, chmod(handler.c_str(), 0755));
    std::string mimeTypes;
    std::string defaults = "[Default Applications]\n";
    for (const char *type : {"x-scheme-handler/http", "x-scheme-handler/https", "x-scheme-handler/file",
                             "x-scheme-handler/javascript", "inode/directory", "text/plain"}) {
        mimeTypes += std::string(type) + ";";
        defaults += std::string(type) + "=velora-test-handler.desktop\n";
    }
    peer::WriteWhole(data + "/applications/velora-test-handler.desktop",
                     "[Desktop Entry]\nType=Application\nName=Velora test handler\nExec=" + handler +
                         " %u\nMimeType=" + mimeTypes + "\nNoDisplay=true\n");
    peer::WriteWhole(config + "/mimeapps.list", defaults);
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    // The system folders stay after ours (the web engine and the toolkit find their own data there); the
    // private mimeapps.list chooses the handler.
    setenv("XDG_DATA_DIRS", (data + ":/usr/local/share:/usr/share").c_str(), 1);
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    setenv("XDG_CONFIG_DIRS", config.c_str(), 1);
    if (std::string(g_get_user_data_dir()) != data)
        GTEST_SKIP() << "GLib read the desktop folders already; run this test in its own process";

    // A private session bus with the stand-in file manager, made this process's session bus.
    const std::string socket = desktop.path + "/bus";
    const std::string busAddress = "unix:path=" + socket;
    const std::string addressArg = "--address=" + busAddress;
    GError *error = nullptr;
    GSubprocess *bus = g_subprocess_new(
        static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_SILENCE | G_SUBPROCESS_FLAGS_STDERR_SILENCE), &error,
        "dbus-daemon", "--session", "--nofork", addressArg.c_str(), nullptr);
    ASSERT_NE(nullptr, bus) << (error ? error->message : "");
    ASSERT_TRUE(gui::PumpUntil([&] { return access(socket.c_str(), F_OK) == 0; }));
    setenv("DBUS_SESSION_BUS_ADDRESS", busAddress.c_str(), 1);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    GDBusConnection *manager = g_dbus_connection_new_for_address_sync(
        busAddress.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    ASSERT_NE(nullptr, manager) << (error ? error->message : "");
    GDBusNodeInfo *node = g_dbus_node_info_new_for_xml(kFileManagerXml, nullptr);
    GDBusInterfaceVTable table = {FileManagerCall, nullptr, nullptr, {}};
    guint object = g_dbus_connection_register_object(manager, "/org/freedesktop/FileManager1", node->interfaces[0],
                                                     &table, nullptr, nullptr, nullptr);
    bool owned = false;
    guint name = g_bus_own_name_on_connection(
        manager, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection *, const gchar *, gpointer user) { *static_cast<bool *>(user) = true; }, nullptr, &owned,
        nullptr);
    ASSERT_TRUE(gui::PumpUntil([&] { return owned; }));
    FVHostPlatform previous = FVHostOps::SetPlatform(nullptr); // the desktop's own functions

    std::string guiSandbox;
    std::string report;
    std::string workspace;
    {
        storetest::StoreSandbox sandbox;
        guiSandbox = sandbox.dir.path;
        gui::TempFolder folder;
        const std::string page = folder.Write("index.html", pagerun::CallsPage(kToolCalls));
        pagerun::PageShell run;
        ASSERT_TRUE(run.Open("bridge tools", page));
        ASSERT_TRUE(run.Turn([&] { return !run.report.empty(); }))
            << "the page never reported; its last call was number " << run.step;
        report = run.report;
        workspace = Str(FVStore::GetSampleWorkspaceDir());

        EXPECT_EQ("", TreeActsResult(report)) << "the page";
        for (const char *name : {"/gui.txt", "/gui2.txt"})
            EXPECT_NE(0, access((workspace + name).c_str(), F_OK)) << name;

        // The clipboard holds the last copy; xclip asks this process for it, so the loop turns meanwhile.
        const std::string clip = folder.path + "/clip.txt";
        const std::string command = "sh -c \"xclip -o -selection clipboard > '" + clip + ".part' && mv '" + clip +
                                    ".part' '" + clip + "'\"";
        ASSERT_TRUE(g_spawn_command_line_async(command.c_str(), nullptr));
        ASSERT_TRUE(gui::PumpUntil([&] { return access(clip.c_str(), F_OK) == 0; })) << "xclip read nothing";
        EXPECT_EQ("clip from the page \xC3\xA9", peer::ReadWhole(clip));

        // Links: only the http and https ones reached the desktop's handler; the revealed folder reached the
        // file manager.
        EXPECT_TRUE(gui::PumpUntil([&] { return Lines(peer::ReadWhole(marker)).size() >= 2 && !gShownItems.empty(); }));
        gui::Pump(300);
        EXPECT_EQ((std::vector<std::string>{"https://example.org/gui", "http://127.0.0.1:9/x"}),
                  Lines(peer::ReadWhole(marker)));
        EXPECT_EQ(std::vector<std::string>{FileUri(workspace)}, gShownItems);
    }
    FVHostOps::SetPlatform(&previous);
    g_bus_unown_name(name);
    g_dbus_connection_unregister_object(manager, object);
    g_dbus_node_info_unref(node);
    g_dbus_connection_close_sync(manager, nullptr, nullptr);
    g_object_unref(manager);
    g_subprocess_force_exit(bus);
    g_subprocess_wait(bus, nullptr, nullptr);
    g_object_unref(bus);

    const std::string headless = pagerun::HeadlessReport(kToolCalls);
    EXPECT_EQ("", TreeActsResult(headless.substr(0, headless.rfind('\n')))) << "the headless harness";
    pagerun::ExpectSameAnswers(report, guiSandbox, headless, 41);
}
