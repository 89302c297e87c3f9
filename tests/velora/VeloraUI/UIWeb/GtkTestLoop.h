// Helpers of the tests that need a display: GTK start-up, turning the main loop until something happened,
// and running a program while the loop keeps serving (the clipboard is served from this loop).
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

// GtkTestInit opens the display once; false when there is none.
inline bool GtkTestInit() {
    static bool ok = gtk_init_check(nullptr, nullptr);
    return ok;
}

// GtkTestSpinUntil turns the default main loop until |done| answers true or |timeoutMs| have passed, and
// returns the last answer.
inline bool GtkTestSpinUntil(const std::function<bool()> &done, int timeoutMs) {
    gint64 deadline = g_get_monotonic_time() + static_cast<gint64>(timeoutMs) * 1000;
    while (!done()) {
        if (g_get_monotonic_time() > deadline)
            return false;
        if (!g_main_context_iteration(nullptr, FALSE))
            g_usleep(2000);
    }
    return true;
}

// GtkTestRun runs |argv| with |input| on its standard input, turning the main loop until it ends (at most
// |timeoutMs|), and returns its standard output; |*exited| tells whether it ended in time with status 0.
inline std::string GtkTestRun(const std::vector<std::string> &argv, const std::string &input, int timeoutMs,
                              bool *exited) {
    std::vector<const char *> args;
    for (const std::string &a : argv)
        args.push_back(a.c_str());
    args.push_back(nullptr);
    *exited = false;
    GError *error = nullptr;
    GSubprocess *process = g_subprocess_newv(args.data(),
                                             static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDIN_PIPE |
                                                                           G_SUBPROCESS_FLAGS_STDOUT_PIPE |
                                                                           G_SUBPROCESS_FLAGS_STDERR_SILENCE),
                                             &error);
    if (!process) {
        g_clear_error(&error);
        return std::string();
    }
    struct Result {
        bool done = false;
        GBytes *out = nullptr;
    } result;
    GBytes *stdinBytes = g_bytes_new(input.data(), input.size());
    g_subprocess_communicate_async(
        process, stdinBytes, nullptr,
        [](GObject *source, GAsyncResult *res, gpointer user) {
            Result *r = static_cast<Result *>(user);
            g_subprocess_communicate_finish(G_SUBPROCESS(source), res, &r->out, nullptr, nullptr);
            r->done = true;
        },
        &result);
    g_bytes_unref(stdinBytes);
    bool ended = GtkTestSpinUntil([&] { return result.done; }, timeoutMs);
    std::string out;
    if (result.out) {
        gsize size = 0;
        const char *data = static_cast<const char *>(g_bytes_get_data(result.out, &size));
        out.assign(data ? data : "", size);
        g_bytes_unref(result.out);
    }
    if (!ended) {
        g_subprocess_force_exit(process);
        GtkTestSpinUntil([&] { return result.done; }, 2000);
    }
    *exited = ended && g_subprocess_get_if_exited(process) && g_subprocess_get_exit_status(process) == 0;
    g_object_unref(process);
    return out;
}
