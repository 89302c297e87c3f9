// Helpers shared by the tests of the operating-system, file and thread layers: a private scratch folder that
// is removed with everything in it, small whole-file helpers on plain POSIX calls (so the code under test is
// not its own oracle), and running a python3 snippet as an outside oracle.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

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

} // namespace ostest
