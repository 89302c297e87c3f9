// Test helper: runs a short python3 program as an oracle, feeding it bytes on standard input and returning
// what it writes to standard output. Used only by suites named *Peer*.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace peer {

// TempPath returns a fresh path in the temporary folder (the file is created empty).
inline std::string TempPath(const char *tag) {
    std::string pattern = std::string("/tmp/fvpeer-") + tag + "-XXXXXX";
    int fd = mkstemp(pattern.data());
    if (fd >= 0)
        close(fd);
    return pattern;
}

inline std::string ReadWhole(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteWhole(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), (std::streamsize)bytes.size());
}

// RunCommand runs a shell command with |input| on standard input and returns its standard output; |status|
// receives the exit status.
inline std::string RunCommand(const std::string &command, const std::string &input, int *status = nullptr) {
    std::string in = TempPath("in"), out = TempPath("out");
    WriteWhole(in, input);
    int rc = std::system((command + " < '" + in + "' > '" + out + "'").c_str());
    if (status)
        *status = rc;
    std::string result = ReadWhole(out);
    std::remove(in.c_str());
    std::remove(out.c_str());
    return result;
}

// RunPython runs |program| with Debian's python3 (only the standard library is needed, and it starts much
// faster than a version-manager shim); the program reads sys.stdin.buffer and writes sys.stdout.buffer.
inline std::string RunPython(const std::string &program, const std::string &input, int *status = nullptr) {
    std::string script = TempPath("py");
    WriteWhole(script, program);
    const char *python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
    std::string result = RunCommand(std::string(python) + " '" + script + "'", input, status);
    std::remove(script.c_str());
    return result;
}

} // namespace peer
