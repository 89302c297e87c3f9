// Helpers of the tests that need a display (suites named *Gui*, run by tools/run-gui-tests.sh in a virtual
// display with a window manager): turning the main loop until something happens (with generous limits, never
// as a timing check), running a command such as xdotool, and a small loopback HTTP server in python.
#pragma once

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

// Xlib defines macros with everyday names; test files compiled after this one in the same translation unit use
// those names for their own things. Nothing here needs them.
#undef Bool
#undef Status
#undef None
#undef True
#undef False
#undef Success
#undef Always

extern char **environ;

namespace gui {

// kGuiWaitMs is how long a test waits for the window system or the web engine before it gives up: long enough
// for a busy two-core machine, where starting the web engine alone can take tens of seconds.
constexpr int kGuiWaitMs = 60000;

// Pump turns the main loop for about |milliseconds|.
inline void Pump(int milliseconds) {
    gint64 end = g_get_monotonic_time() + static_cast<gint64>(milliseconds) * 1000;
    while (g_get_monotonic_time() < end) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        g_usleep(2000);
    }
}

// PumpUntil turns the main loop until |done| answers true (true) or |milliseconds| passed (false).
inline bool PumpUntil(const std::function<bool()> &done, int milliseconds = kGuiWaitMs) {
    gint64 end = g_get_monotonic_time() + static_cast<gint64>(milliseconds) * 1000;
    while (!done()) {
        if (g_get_monotonic_time() >= end)
            return false;
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        g_usleep(2000);
    }
    return true;
}

// Run runs a shell command and returns its standard output (the exit status in |*status| when given).
inline std::string Run(const std::string &command, int *status = nullptr) {
    std::string out;
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe)
        return out;
    char buffer[256];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        out.append(buffer, n);
    int rc = pclose(pipe);
    if (status)
        *status = rc;
    return out;
}

// XWindowId returns the X window id of a realised GTK window, for xdotool.
inline unsigned long XWindowId(GtkWidget *window) {
    GdkWindow *gdk = gtk_widget_get_window(window);
    return gdk ? GDK_WINDOW_XID(gdk) : 0;
}

// XGeometry reads a window's position and size from the X server through xdotool (an oracle independent of
// GTK's own bookkeeping); false when xdotool did not answer.
inline bool XGeometry(GtkWidget *window, int *x, int *y, int *width, int *height) {
    std::string out = Run("xdotool getwindowgeometry --shell " + std::to_string(XWindowId(window)));
    int fields = 0;
    size_t at = 0;
    while (at < out.size()) {
        size_t end = out.find('\n', at);
        if (end == std::string::npos)
            end = out.size();
        std::string line = out.substr(at, end - at);
        at = end + 1;
        size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        std::string key = line.substr(0, eq);
        int value = atoi(line.c_str() + eq + 1);
        if (key == "X")
            *x = value, ++fields;
        else if (key == "Y")
            *y = value, ++fields;
        else if (key == "WIDTH")
            *width = value, ++fields;
        else if (key == "HEIGHT")
            *height = value, ++fields;
    }
    return fields == 4;
}

// LoopbackServer serves |root| over HTTP on 127.0.0.1 (a python child) and logs every request path it gets.
// Tests rewrite the files it serves while a page polls them, and a page started later in the same home asks
// for the same paths again: every answer is sent whole and marked not to be stored. A cached answer,
// revalidated by its modification time (whole seconds), would hand a new page a command an earlier page
// was given.
struct LoopbackServer {
    pid_t pid = -1;
    int port = 0;
    std::string log;

    bool Start(const std::string &root) {
        log = root + "/requests.log";
        std::string portFile = root + "/port";
        std::string script =
            "import http.server,functools,sys\n"
            "class H(http.server.SimpleHTTPRequestHandler):\n"
            "    def log_message(self, *a):\n"
            "        open(sys.argv[2],'a').write(self.path+'\\n')\n"
            "    def send_head(self):\n"
            "        del self.headers['If-Modified-Since']\n"
            "        return super().send_head()\n"
            "    def end_headers(self):\n"
            "        self.send_header('Cache-Control','no-store')\n"
            "        super().end_headers()\n"
            "s=http.server.ThreadingHTTPServer(('127.0.0.1',0),functools.partial(H,directory=sys.argv[1]))\n"
            "open(sys.argv[3],'w').write(str(s.server_address[1]))\n"
            "s.serve_forever()\n";
        const char *argv[] = {"python3",        "-c",   script.c_str(), root.c_str(), log.c_str(),
                              portFile.c_str(), nullptr};
        if (posix_spawnp(&pid, "python3", nullptr, nullptr, const_cast<char **>(argv), environ) != 0) {
            pid = -1;
            return false;
        }
        bool ready = PumpUntil([&] {
            FILE *f = fopen(portFile.c_str(), "r");
            if (!f)
                return false;
            int value = 0;
            bool ok = fscanf(f, "%d", &value) == 1 && value > 0;
            fclose(f);
            if (ok)
                port = value;
            return ok;
        });
        return ready;
    }

    std::string Requests() const {
        std::string out;
        FILE *f = fopen(log.c_str(), "r");
        if (!f)
            return out;
        char buffer[256];
        size_t n;
        while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0)
            out.append(buffer, n);
        fclose(f);
        return out;
    }

    ~LoopbackServer() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

// TempFolder is a fresh private folder removed with its files at the end.
struct TempFolder {
    std::string path;
    TempFolder() {
        char pattern[] = "/tmp/velora-gui-XXXXXX";
        const char *made = mkdtemp(pattern);
        path = made ? made : "";
    }
    ~TempFolder() {
        if (!path.empty())
            Run("rm -rf '" + path + "'");
    }
    std::string Write(const std::string &name, const std::string &text) const {
        std::string file = path + "/" + name;
        FILE *f = fopen(file.c_str(), "wb");
        if (f) {
            fwrite(text.data(), 1, text.size(), f);
            fclose(f);
        }
        return file;
    }
};

} // namespace gui
