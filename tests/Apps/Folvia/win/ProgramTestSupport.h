// Helpers of the program's tests: a fresh private home for one run (data folders, runtime folder and
// temporary folder inside it) and starting the built program with that environment.
#pragma once

#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

extern char **environ;

namespace program {

// Home is a fresh folder under /tmp holding everything one run of the program writes.
struct Home {
    std::string root;

    Home() {
        char pattern[] = "/tmp/fvprogram_XXXXXX";
        if (mkdtemp(pattern))
            root = pattern;
        for (const char *sub : {"/config", "/data", "/run", "/tmp", "/cache"})
            mkdir((root + sub).c_str(), 0700);
    }
    ~Home() {
        if (root.empty())
            return;
        std::string command = "rm -rf '" + root + "'";
        if (system(command.c_str()) != 0)
            fprintf(stderr, "could not remove %s\n", root.c_str());
    }

    // Variables returns the environment entries that point the program's folders into this home.
    std::vector<std::string> Variables() const {
        return {"HOME=" + root,
                "XDG_CONFIG_HOME=" + root + "/config",
                "XDG_DATA_HOME=" + root + "/data",
                "XDG_CACHE_HOME=" + root + "/cache",
                "XDG_RUNTIME_DIR=" + root + "/run",
                "TMPDIR=" + root + "/tmp"};
    }

    // Apply sets the variables in this process.
    void Apply() const {
        for (const std::string &entry : Variables()) {
            size_t eq = entry.find('=');
            setenv(entry.substr(0, eq).c_str(), entry.c_str() + eq + 1, 1);
        }
    }

    std::string PlacementFile() const { return root + "/config/Penmora/window_placement.json"; }
};

// Start starts |program| with |arguments| in |folder| with this process's environment, minus the variables
// named in |drop|, plus |extra|. Returns the child's id, or -1.
inline pid_t Start(const std::string &program, const std::vector<std::string> &arguments,
                   const std::vector<std::string> &extra, const std::vector<std::string> &drop = {},
                   const std::string &folder = "") {
    std::vector<std::string> environment;
    for (char **entry = environ; *entry; ++entry) {
        std::string text = *entry;
        std::string name = text.substr(0, text.find('='));
        bool dropped = false;
        for (const std::string &d : drop)
            dropped = dropped || d == name;
        for (const std::string &e : extra)
            dropped = dropped || e.substr(0, e.find('=')) == name;
        if (!dropped)
            environment.push_back(text);
    }
    environment.insert(environment.end(), extra.begin(), extra.end());
    std::vector<char *> envp;
    for (std::string &entry : environment)
        envp.push_back(&entry[0]);
    envp.push_back(nullptr);
    std::vector<std::string> argvText = {program};
    argvText.insert(argvText.end(), arguments.begin(), arguments.end());
    std::vector<char *> argv;
    for (std::string &entry : argvText)
        argv.push_back(&entry[0]);
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!folder.empty())
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// ExitCode waits up to |seconds| for |pid| and returns its exit code (-1 when it did not end in time; it is
// then killed, or when it died of a signal).
inline int ExitCode(pid_t pid, int seconds = 60) {
    for (int i = 0; i < seconds * 100; ++i) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        usleep(10000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

inline std::string ReadFile(const std::string &path) {
    std::string out;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0)
        out.append(buffer, n);
    fclose(f);
    return out;
}

} // namespace program
