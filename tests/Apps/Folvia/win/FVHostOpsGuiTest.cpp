// The host operations against a desktop of the test's own: a private set of applications (one handler
// that only writes down what it was asked to open), a private session bus with a stand-in file manager,
// and a real window. Nothing real is ever launched.
//
// GLib reads the desktop folders and the bus address once per process, so each test must run in a fresh
// process (as ctest runs them); a test that finds them already read skips.
#include "Apps/Folvia/win/FVHostOps.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "velora/VeloraUI/UIWeb/GtkTestLoop.h"
#include "velora/VeloraUI/UIWeb/RecordingWebView.h"
#include "velora/VeloraUI/UIWeb/VUIWindow.h"
#include "velora/VeloraUI/UIWeb/VWebShellWin.h"

namespace {

constexpr int kTimeoutMs = 8000;

std::string ReadFile(const std::string &path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const std::string &path, const std::string &text) {
    std::ofstream(path) << text;
}

std::string FileUri(const std::string &path) {
    char *uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    std::string out = uri ? uri : "";
    g_free(uri);
    return out;
}

// A private desktop: the handler writes every address it is given, one per line, to |marker|.
class FVHostOpsGuiTest : public testing::Test {
protected:
    std::string root;
    std::string marker;
    GSubprocess *bus = nullptr;
    std::string busAddress;
    FVHostPlatform previous{};

    void SetUp() override {
        char pattern[] = "/tmp/velora_desktop_XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        root = pattern;
        marker = root + "/opened.txt";
        std::string data = root + "/data";
        std::string config = root + "/config";
        ASSERT_EQ(0, system(("mkdir -p '" + data + "/applications' '" + config + "'").c_str()));
        std::string handler = root + "/handler.sh";
        WriteFile(handler, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + marker + "'\n");
        ASSERT_EQ(0, chmod(handler.c_str(), 0755));
        const char *types[] = {"x-scheme-handler/http",
                               "x-scheme-handler/https",
                               "x-scheme-handler/file",
                               "x-scheme-handler/javascript",
                               "x-scheme-handler/data",
                               "inode/directory",
                               "text/plain"};
        std::string mimeTypes;
        std::string defaults = "[Default Applications]\n";
        for (const char *type : types) {
            mimeTypes += std::string(type) + ";";
            defaults += std::string(type) + "=velora-test-handler.desktop\n";
        }
        WriteFile(data + "/applications/velora-test-handler.desktop",
                  "[Desktop Entry]\nType=Application\nName=Velora test handler\nExec=" + handler +
                      " %u\nMimeType=" + mimeTypes + "\nNoDisplay=true\n");
        WriteFile(config + "/mimeapps.list", defaults);
        setenv("XDG_DATA_HOME", data.c_str(), 1);
        setenv("XDG_DATA_DIRS", data.c_str(), 1);
        setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        setenv("XDG_CONFIG_DIRS", config.c_str(), 1);
        if (std::string(g_get_user_data_dir()) != data)
            GTEST_SKIP() << "GLib read the desktop folders already; run this test in its own process";
        ASSERT_TRUE(GtkTestInit()) << "no display";
        previous = FVHostOps::SetPlatform(nullptr); // the desktop's own functions
    }

    void TearDown() override {
        FVHostOps::SetPlatform(&previous);
        if (bus) {
            g_subprocess_force_exit(bus);
            g_subprocess_wait(bus, nullptr, nullptr);
            g_object_unref(bus);
        }
        if (!root.empty())
            system(("rm -rf '" + root + "'").c_str());
    }

    // StartBus starts a private session bus and makes it this process's session bus.
    void StartBus() {
        std::string socket = root + "/bus";
        busAddress = "unix:path=" + socket;
        GError *error = nullptr;
        std::string addressArg = "--address=" + busAddress;
        bus = g_subprocess_new(static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_SILENCE |
                                                             G_SUBPROCESS_FLAGS_STDERR_SILENCE),
                               &error, "dbus-daemon", "--session", "--nofork", addressArg.c_str(), nullptr);
        ASSERT_NE(nullptr, bus) << (error ? error->message : "");
        ASSERT_TRUE(GtkTestSpinUntil([&] { return access(socket.c_str(), F_OK) == 0; }, kTimeoutMs));
        setenv("DBUS_SESSION_BUS_ADDRESS", busAddress.c_str(), 1);
    }

    // OpenedLines waits up to |timeoutMs| for |count| lines in the marker, then a little longer for any
    // that should not come, and returns them.
    std::vector<std::string> OpenedLines(size_t count, int timeoutMs) {
        auto lines = [&] {
            std::vector<std::string> out;
            std::stringstream text(ReadFile(marker));
            for (std::string line; std::getline(text, line);)
                out.push_back(line);
            return out;
        };
        GtkTestSpinUntil([&] { return lines().size() >= count; }, timeoutMs);
        GtkTestSpinUntil([] { return false; }, 300);
        return lines();
    }
};

TEST_F(FVHostOpsGuiTest, RefusedSchemesLaunchNothingAndHttpReachesTheDefaultHandler) {
    const char *refused[] = {"file:///etc/passwd",  "FILE:///etc/passwd", "javascript:alert(1)",
                             "JavaScript:alert(1)", "data:text/html,hi",  " http://127.0.0.1/",
                             "/etc/passwd"};
    for (const char *url : refused)
        FVHostOps::Instance()->OpenUrl(url);
    EXPECT_EQ(std::vector<std::string>{}, OpenedLines(1, 1500)) << "a refused address was launched";

    // The same handler is the default for http: an accepted address reaches it, so the refusals above were
    // refusals, not a broken desktop.
    FVHostOps::Instance()->OpenUrl("http://127.0.0.1:9/velora-test");
    EXPECT_EQ(std::vector<std::string>{"http://127.0.0.1:9/velora-test"}, OpenedLines(1, kTimeoutMs));
}

// A stand-in file manager on the private bus: it writes down the items ShowItems was asked to show.
std::vector<std::string> g_shownItems;

void FileManagerCall(GDBusConnection *, const gchar *, const gchar *, const gchar *, const gchar *method,
                     GVariant *parameters, GDBusMethodInvocation *invocation, gpointer) {
    if (g_strcmp0(method, "ShowItems") != 0) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                                   "");
        return;
    }
    GVariantIter *uris = nullptr;
    const char *startup = nullptr;
    g_variant_get(parameters, "(as&s)", &uris, &startup);
    const char *uri = nullptr;
    while (g_variant_iter_loop(uris, "&s", &uri))
        g_shownItems.push_back(uri);
    g_variant_iter_free(uris);
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

constexpr const char *kFileManagerXml = "<node><interface name='org.freedesktop.FileManager1'>"
                                        "<method name='ShowItems'><arg type='as' direction='in'/>"
                                        "<arg type='s' direction='in'/></method></interface></node>";

TEST_F(FVHostOpsGuiTest, RevealAsksTheFileManagerAndOpensTheFolderWhenNoneAnswers) {
    StartBus();
    if (HasFatalFailure())
        return;
    std::string folder = root + "/docs";
    std::string file = folder + "/a note.txt";
    ASSERT_EQ(0, system(("mkdir -p '" + folder + "' && touch '" + file + "'").c_str()));

    GError *error = nullptr;
    GDBusConnection *manager = g_dbus_connection_new_for_address_sync(
        busAddress.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    ASSERT_NE(nullptr, manager) << (error ? error->message : "");
    GDBusNodeInfo *node = g_dbus_node_info_new_for_xml(kFileManagerXml, nullptr);
    GDBusInterfaceVTable table = {FileManagerCall, nullptr, nullptr, {}};
    guint object = g_dbus_connection_register_object(manager, "/org/freedesktop/FileManager1",
                                                     node->interfaces[0], &table, nullptr, nullptr, nullptr);
    ASSERT_NE(0u, object);
    bool owned = false;
    guint name = g_bus_own_name_on_connection(
        manager, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection *, const gchar *, gpointer user) { *static_cast<bool *>(user) = true; }, nullptr,
        &owned, nullptr);
    ASSERT_TRUE(GtkTestSpinUntil([&] { return owned; }, kTimeoutMs));

    g_shownItems.clear();
    FVHostOps::Instance()->RevealPath(file.c_str());
    EXPECT_TRUE(GtkTestSpinUntil([] { return !g_shownItems.empty(); }, kTimeoutMs));
    EXPECT_EQ(std::vector<std::string>{FileUri(file)}, g_shownItems);
    EXPECT_EQ(std::vector<std::string>{}, OpenedLines(1, 500))
        << "the folder opened although the file manager answered";

    // Without a file manager on the bus the folder holding the item opens instead.
    g_bus_unown_name(name);
    g_dbus_connection_unregister_object(manager, object);
    GtkTestSpinUntil([] { return false; }, 300);
    g_shownItems.clear();
    FVHostOps::Instance()->RevealPath(file.c_str());
    std::vector<std::string> opened = OpenedLines(1, kTimeoutMs);
    ASSERT_EQ(1u, opened.size());
    // The handler gets the folder as a file URI or, for a handler that takes local files, as its path.
    EXPECT_TRUE(opened[0] == FileUri(folder) || opened[0] == folder) << opened[0];
    EXPECT_TRUE(g_shownItems.empty());

    g_dbus_node_info_unref(node);
    g_dbus_connection_close_sync(manager, nullptr, nullptr);
    g_object_unref(manager);
}

TEST_F(FVHostOpsGuiTest, PageReadyShowsAndMaximisesTheWindowOnceAndSizesTheView) {
    VUIWindow window;
    ASSERT_TRUE(window.Create("host ops", 640, 480, kVUIWindowResizable | kVUIWindowCustomFrame))
        << window.LastError().CStr();
    RecordingWebView *view = new RecordingWebView;
    VWebShellWin shell;
    ASSERT_TRUE(VWebShellWin::Create(&shell, view));
    FVMainState saved = FVHostOps::State();
    FVMainState &state = FVHostOps::State();
    state = FVMainState{};
    state.window = &window;
    state.shell = &shell;
    state.webViewReady = true;
    state.savedMaximized = true;

    FVHostOps::Instance()->OnPageReady();
    int32_t width = 0;
    int32_t height = 0;
    window.ClientSize(&width, &height);
    EXPECT_TRUE(state.shown);
    EXPECT_FALSE(view->allowDrop);
    EXPECT_GT(width, 0);
    EXPECT_EQ(width, view->boundsWidth) << "the view takes the client area";
    EXPECT_EQ(height, view->boundsHeight);
    EXPECT_TRUE(GtkTestSpinUntil([&] { return window.IsMaximized(); }, kTimeoutMs)) << "not maximised";

    // A second win.ready keeps the window as it is but applies the drop rule again.
    FVHostOps::Instance()->ToggleMaximize();
    EXPECT_TRUE(GtkTestSpinUntil([&] { return !window.IsMaximized(); }, kTimeoutMs));
    view->allowDrop = true;
    view->boundsWidth = 0;
    FVHostOps::Instance()->OnPageReady();
    EXPECT_FALSE(view->allowDrop);
    GtkTestSpinUntil([] { return false; }, 300);
    EXPECT_FALSE(window.IsMaximized());
    EXPECT_EQ(0, view->boundsWidth);

    FVHostOps::Instance()->Close();
    EXPECT_TRUE(state.quit);
    state = saved;
    VWebShellWin::Destroy(&shell);
    window.Destroy();
}

} // namespace
