// Helpers shared by the tests of the operating-system, file and thread layers: a private scratch folder that
// is removed with everything in it, small whole-file helpers on plain POSIX calls (so the code under test is
// not its own oracle), running a python3 snippet as an outside oracle, and running part of a test in a child
// process as another account.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <set>
#include <string>

namespace ostest {

// RemoveTree deletes |path| and everything below it without following links.
inline void RemoveTree(const std::string &path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return;
    if (S_ISDIR(st.st_mode)) {
        chmod(path.c_str(), 0700);
        if (DIR *d = opendir(path.c_str())) {
            while (dirent *e = readdir(d)) {
                if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
                    continue;
                RemoveTree(path + "/" + e->d_name);
            }
            closedir(d);
        }
        rmdir(path.c_str());
        return;
    }
    unlink(path.c_str());
}

// TempDir is a fresh folder under $TMPDIR (or /tmp), removed when the object goes.
struct TempDir {
    std::string path;
    TempDir() {
        const char *base = getenv("TMPDIR");
        std::string pattern = std::string(base && base[0] ? base : "/tmp") + "/velora-test-XXXXXX";
        char *made = mkdtemp(pattern.data());
        if (!made)
            throw std::runtime_error("mkdtemp failed");
        path = made;
    }
    ~TempDir() { RemoveTree(path); }
    std::string operator/(const std::string &name) const { return path + "/" + name; }
};

// WriteText replaces |path| with |text| using plain stdio.
inline void WriteText(const std::string &path, const std::string &text) {
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
}

// ReadText returns the whole of |path|, or "<missing>" when it cannot be opened.
inline std::string ReadText(const std::string &path) {
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return "<missing>";
    std::string out;
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0)
        out.append(chunk, n);
    fclose(f);
    return out;
}

// Shell runs |command| through sh and answers its exit status (-1 when it did not exit), with its standard
// output and error in |output| (appended) when given.
inline int Shell(const std::string &command, std::string *output = nullptr) {
    FILE *pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return -1;
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0)
        if (output)
            output->append(chunk, n);
    const int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// SelfPath is the path of the running test program, for a test that runs part of itself in another process.
inline std::string SelfPath() {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

// RunPython runs |script| with python3 (|input| on its standard input) and returns its standard output.
inline std::string RunPython(const std::string &script, const std::string &input = "") {
    TempDir dir;
    std::string scriptPath = dir / "script.py";
    std::string inputPath = dir / "input.txt";
    WriteText(scriptPath, script);
    WriteText(inputPath, input);
    std::string command = "python3 " + scriptPath + " < " + inputPath;
    FILE *p = popen(command.c_str(), "r");
    if (!p)
        throw std::runtime_error("popen failed");
    std::string out;
    char chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, p)) > 0)
        out.append(chunk, n);
    int status = pclose(p);
    if (status != 0)
        throw std::runtime_error("python3 failed: " + out);
    return out;
}

// FullCount tells whether the full number of rounds of a race or fault test is asked for (VELORA_FAULT_FULL
// set, and not "0"); otherwise such a test runs the sample CI runs.
inline bool FullCount() {
    const char *value = getenv("VELORA_FAULT_FULL");
    return value && *value && strcmp(value, "0") != 0;
}

// Listing is the names in |folder| ("." and ".." aside), sorted, or {"<unlistable>"}.
inline std::set<std::string> Listing(const std::string &folder) {
    std::set<std::string> names;
    DIR *dir = opendir(folder.c_str());
    if (!dir)
        return {"<unlistable>"};
    while (struct dirent *entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.insert(name);
    }
    closedir(dir);
    return names;
}

// Exchange swaps the two names |a| and |b| in one step.
inline bool Exchange(const std::string &a, const std::string &b) {
    return renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
}

// BecomeAccount drops every privilege for |uid|'s: no supplementary group, |uid| as group too. True when
// running as |uid| afterwards (already so when not the administrator, which cannot change its account).
inline bool BecomeAccount(uid_t uid) {
    if (geteuid() != 0)
        return true;
    return setgroups(0, nullptr) == 0 && setresgid(uid, uid, uid) == 0 && setresuid(uid, uid, uid) == 0;
}

// ChildRun is how a part run in a child process ended: the text it sent back and the child's wait status.
struct ChildRun {
    bool started = false; // the pipe was made, the child forked and waited for
    int status = 0;       // the child's status as waitpid gives it
    std::string text;     // what the part answered
    // EndedWell tells whether the child exited with 0: the part ran and its whole answer came back.
    bool EndedWell() const { return started && WIFEXITED(status) && WEXITSTATUS(status) == 0; }
    // Failures is the answer of a part that answers what failed ("" when nothing did), with a line more when
    // the child did not end well: "" only when the part ran and found nothing wrong.
    std::string Failures() const {
        if (!started)
            return "no child process";
        if (EndedWell())
            return text;
        if (WIFSIGNALED(status))
            return text + "the child was ended by signal " + std::to_string(WTERMSIG(status));
        return text + "the child ended with " + std::to_string(WEXITSTATUS(status));
    }
};

// RunInChild runs |part| in a forked child process and waits for it. The child sends back the text |part|
// answers and exits with 0, or 1 when the text could not be sent whole; |part| may end the child with an
// exit status of its own (a part that cannot become the account it needs, say).
inline ChildRun RunInChild(const std::function<std::string()> &part) {
    ChildRun run;
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return run;
    const pid_t child = fork();
    if (child == 0) {
        close(pipeFds[0]);
        const std::string text = part();
        const bool sent = write(pipeFds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
        _exit(sent ? 0 : 1);
    }
    close(pipeFds[1]);
    char chunk[4096];
    ssize_t got;
    while (child > 0 && (got = read(pipeFds[0], chunk, sizeof chunk)) > 0)
        run.text.append(chunk, static_cast<size_t>(got));
    close(pipeFds[0]);
    run.started = child > 0 && waitpid(child, &run.status, 0) == child;
    return run;
}

// RunInChildAs runs |part| as RunInChild does, in a child that first becomes |uid| (BecomeAccount) where that
// is not the account running; the child exits with 2 when it could not.
inline ChildRun RunInChildAs(uid_t uid, const std::function<std::string()> &part) {
    return RunInChild([&] {
        if (uid != geteuid() && !BecomeAccount(uid))
            _exit(2);
        return part();
    });
}

} // namespace ostest
