// The AV1 test corpus of gen_av1_corpus.py, made once per ctest run (tests/ReadyCorpus.h) or else once per test
// process, in a fresh temporary folder: each stream with its configuration OBUs, the settings it was encoded
// with and the reference decoder's MD5s.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ReadyCorpus.h"
#include "velora/VClasses/Image/Av1/VAv1Constants.h"
#include "velora/VClasses/Image/Av1/VAv1Obu.h"

namespace av1corpus {

using Bytes = std::vector<uint8_t>;

struct Entry {
    std::string file, config;
    std::map<std::string, int> expect;
    // The reference decoder's: without post filters, after deblocking, after CDEF (and super-resolution),
    // and with all of them.
    std::string md5None, md5Deblock, md5NoRestoration, md5All;
    std::string command;
};

struct Corpus {
    std::string dir, error;
    std::vector<Entry> entries;
};

inline Bytes ReadBytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Load reads the manifest of the corpus in |c|->dir.
inline void Load(Corpus *c) {
    std::ifstream manifest(c->dir + "/manifest.tsv");
    std::string line;
    while (std::getline(manifest, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::vector<std::string> fields;
        std::istringstream in(line);
        std::string field;
        while (std::getline(in, field, '\t'))
            fields.push_back(field);
        if (fields.size() < 8)
            continue;
        Entry e;
        e.file = fields[0];
        e.config = fields[1] == "-" ? "" : fields[1];
        std::istringstream pairs(fields[2]);
        std::string pair;
        while (std::getline(pairs, pair, ';')) {
            const size_t eq = pair.find('=');
            if (eq != std::string::npos)
                e.expect[pair.substr(0, eq)] = std::atoi(pair.c_str() + eq + 1);
        }
        e.md5None = fields[3];
        e.md5Deblock = fields[4];
        e.md5NoRestoration = fields[5];
        e.md5All = fields[6];
        e.command = fields[7];
        c->entries.push_back(e);
    }
    if (c->entries.empty())
        c->error = "empty manifest";
}

// Offset of the second temporal unit (the second temporal delimiter), or 0 when there is none.
inline size_t SecondTemporalUnit(const Bytes &data) {
    size_t offset = 0;
    int delimiters = 0;
    while (offset < data.size()) {
        VAv1ObuHeader h;
        if (!VAv1ReadObuHeader(data.data() + offset, static_cast<int64_t>(data.size() - offset), &h))
            return 0;
        if (h.obu_type == OBU_TEMPORAL_DELIMITER && ++delimiters == 2)
            return offset;
        offset += h.headerLength + h.obu_size;
    }
    return 0;
}

// Make loads the corpus that the generator makes with |options|: the one the test run made, or else one made
// now into a fresh temporary folder.
inline Corpus Make(const char *options) {
    Corpus c;
    c.dir = corpustest::ReadyCorpusFolder("gen_av1_corpus.py", options);
    if (!c.dir.empty()) {
        Load(&c);
        return c;
    }
    c.dir = corpustest::MakeTempFolder("av1corpus");
    if (c.dir.empty()) {
        c.error = "cannot make a temporary folder";
        return c;
    }
    const std::string &dir = c.dir;
    std::string command = "/usr/bin/python3 '";
    command.append(VELORA_SOURCE_DIR).append("/tests/velora/VClasses/Image/Av1/gen_av1_corpus.py' '");
    command.append(dir).append("' ").append(options).append(" 2>'").append(dir).append("/log'");
    if (std::system(command.c_str()) != 0) {
        const Bytes log = ReadBytes(dir + "/log");
        c.error = "corpus generator failed: ";
        c.error.append(log.begin(), log.end());
        return c;
    }
    Load(&c);
    return c;
}

inline const Corpus &SharedCorpus() {
    static Corpus corpus = Make("");
    return corpus;
}

// SmallCorpus is the corpus's pictures of at most 64 x 64 pixels without the reference decoders' outputs,
// made in seconds.
inline const Corpus &SmallCorpus() {
    static Corpus corpus = Make("--small");
    return corpus;
}

} // namespace av1corpus
