// Helpers shared by the content-decoder tests: sample inputs, temporary files, and running the Debian
// encoders and python3 modules that serve as oracles.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/StraightChecksums.h"
#include "velora/VClasses/Base/VBuffer.h"

namespace decodetest {

using Bytes = std::vector<uint8_t>;

// Debian's python, where the python3-* packages (brotli) live.
inline const char *DebianPython() {
    return "/usr/bin/python3";
}

inline std::string ScratchDir() {
    static std::string dir = [] {
        char pattern[] = "/tmp/velora-decode-XXXXXX";
        const char *made = mkdtemp(pattern);
        return std::string(made != nullptr ? made : "/tmp");
    }();
    return dir;
}

inline std::string ScratchPath(const std::string &name) {
    return ScratchDir() + "/" + name;
}

inline void WriteFile(const std::string &path, const Bytes &bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::string AsString(const Bytes &bytes) {
    return std::string(bytes.begin(), bytes.end());
}

inline Bytes ReadFileBytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool HaveTool(const std::string &name) {
    return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Run runs a shell command and returns its exit status (-1 when it could not run).
inline int Run(const std::string &command) {
    int status = std::system(command.c_str());
    if (status == -1 || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// Encode writes |input| to a file, runs |command| with "IN" standing for that file, and returns its standard
// output.
inline Bytes Encode(const std::string &command, const Bytes &input, bool *ok = nullptr) {
    std::string in = ScratchPath("encode-in");
    std::string out = ScratchPath("encode-out");
    WriteFile(in, input);
    std::string line = command;
    for (size_t at = line.find("IN"); at != std::string::npos; at = line.find("IN", at + in.size()))
        line.replace(at, 2, in);
    int status = Run(line + " >" + out);
    if (ok != nullptr)
        *ok = status == 0;
    return ReadFileBytes(out);
}

inline Bytes ToBytes(const VBuffer &buffer) {
    return Bytes(buffer.Data(), buffer.Data() + buffer.GetSize());
}

// Deterministic pseudo-random numbers (xorshift), so inputs are the same on every run.
struct Random {
    uint64_t state;
    explicit Random(uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 1) {}
    uint64_t Next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
    uint32_t Below(uint32_t n) { return static_cast<uint32_t>(Next() % n); }
};

// Text-like input: words from a small vocabulary with punctuation and line breaks, so encoders find matches
// at many distances.
inline Bytes MakeText(size_t size, uint64_t seed) {
    static const char *const kWords[] = {"the",     "of",       "and",    "decoder",  "window",   "stream",
                                         "block",   "Huffman",  "match",  "length",   "distance", "literal",
                                         "é",       "naïve",    "日本語", "{",        "}",        "return",
                                         "0x7FFF",  "buffer",   "\t",     "function", "value",    "HTTP",
                                         "content", "encoding", "zlib",   "frame"};
    Random random(seed);
    Bytes out;
    out.reserve(size);
    while (out.size() < size) {
        const char *word = kWords[random.Below(sizeof kWords / sizeof kWords[0])];
        out.insert(out.end(), word, word + std::char_traits<char>::length(word));
        uint32_t gap = random.Below(16);
        out.push_back(gap == 0 ? '\n' : gap == 1 ? ',' : ' ');
    }
    out.resize(size);
    return out;
}

inline Bytes MakeRandom(size_t size, uint64_t seed) {
    Random random(seed);
    Bytes out(size);
    for (auto &byte : out)
        byte = static_cast<uint8_t>(random.Next() >> 24);
    return out;
}

// Long runs of single bytes and short repeated patterns: overlapping matches of every small distance.
inline Bytes MakeRuns(size_t size, uint64_t seed) {
    Random random(seed);
    Bytes out;
    while (out.size() < size) {
        uint32_t period = 1 + random.Below(9);
        uint32_t count = 1 + random.Below(600);
        Bytes pattern = MakeRandom(period, random.Next());
        for (uint32_t i = 0; i < count; i++)
            out.push_back(pattern[i % period]);
    }
    out.resize(size);
    return out;
}

// AppendRecord adds |bytes| to a batch file for the python oracles: a little-endian u32 length, then the
// bytes.
inline void AppendRecord(Bytes *records, const Bytes &bytes) {
    uint32_t size = static_cast<uint32_t>(bytes.size());
    for (int i = 0; i < 4; i++)
        records->push_back(static_cast<uint8_t>(size >> (8 * i)));
    records->insert(records->end(), bytes.begin(), bytes.end());
}

// ReadRecords splits a batch file written the same way.
inline std::vector<Bytes> ReadRecords(const Bytes &records) {
    std::vector<Bytes> out;
    size_t pos = 0;
    while (pos + 4 <= records.size()) {
        uint32_t size = records[pos] | (records[pos + 1] << 8) | (records[pos + 2] << 16) |
                        (static_cast<uint32_t>(records[pos + 3]) << 24);
        pos += 4;
        if (size > records.size() - pos)
            break;
        out.emplace_back(records.begin() + pos, records.begin() + pos + size);
        pos += size;
    }
    return out;
}

struct Sample {
    const char *name;
    Bytes bytes;
};

// Samples is the standard set of inputs the round-trip tests compress with each encoder.
inline std::vector<Sample> Samples() {
    return {{"empty", {}},
            {"one", {'x'}},
            {"text", MakeText(200000, 1)},
            {"random", MakeRandom(70000, 2)},
            {"runs", MakeRuns(150000, 3)},
            {"small-text", MakeText(300, 4)}};
}

} // namespace decodetest
