// Test support for the image readers: takes the corpus of a generator script that the test run made (see
// tests/ReadyCorpus.h) or makes it (once per test process, into a fresh temporary folder), reads its manifest, loads reference pixels, and compares decoded RGBA with a
// reference under the manifest's rule, reporting the first differing pixel with the largest and mean error.
// Used by suites named *Peer* (the generators run Debian tools) and by the hostile-file suite, whose
// generator needs only Python and the fixtures.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "PythonPeer.h"
#include "ReadyCorpus.h"

namespace imagetest {

using Bytes = std::vector<uint8_t>;

// One manifest line: the file, its size, its reference pixels (raw RGBA), the comparison rule and the
// command that made it.
struct CorpusEntry {
    std::string file;
    int width = 0;
    int height = 0;
    std::string reference;
    std::string rule;
    std::string command;
};

struct Corpus {
    std::string dir;
    std::vector<CorpusEntry> entries;
    std::vector<std::string> tools; // the manifest's "# tool" lines
    std::string error;              // why the corpus could not be made
    bool ownFolder = false;         // made by this process (a corpus of the test run is left to the others)

    std::string Path(const std::string &name) const { return dir + "/" + name; }
};

inline Bytes ReadBytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string &path, const uint8_t *data, size_t size) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
}

// MakeTempDir makes a fresh folder under the temporary folder.
inline std::string MakeTempDir(const char *tag) {
    return corpustest::MakeTempFolder(tag);
}

// RunGenerator runs |generator| with |extraArguments| into a fresh temporary folder.
inline void RunGenerator(const std::string &generator, const std::string &extraArguments, Corpus *corpus) {
    corpus->dir = MakeTempDir("imagecorpus");
    if (corpus->dir.empty()) {
        corpus->error = "cannot make a temporary folder";
        return;
    }
    corpus->ownFolder = true;
    int status = 0;
    // Built by appending: g++ 12 warns falsely about chains of string additions here.
    std::string log = corpus->dir;
    log.append(".log");
    // Generators that read the shared tables find them beside the corpora this build was configured with.
    std::string command = "VELORA_SHARED_TESTDATA='";
    command.append(VELORA_SHARED_TESTDATA).append("' /usr/bin/python3 '");
    command.append(generator).append("' '").append(corpus->dir).append("' ").append(extraArguments);
    command.append(" 2>'").append(log).append("'");
    peer::RunCommand(command, "", &status);
    if (status != 0) {
        std::ifstream in(log);
        corpus->error = "generator failed: ";
        corpus->error.append(std::istreambuf_iterator<char>(in), {});
        return;
    }
    std::remove(log.c_str());
}

// LoadCorpus reads the corpus that |generator| makes with |extraArguments|: the test run's, or one made now.
inline Corpus LoadCorpus(const std::string &generator, const std::string &extraArguments) {
    Corpus corpus;
    corpus.dir = corpustest::ReadyCorpusFolder(generator, extraArguments);
    if (corpus.dir.empty())
        RunGenerator(generator, extraArguments, &corpus);
    if (!corpus.error.empty())
        return corpus;
    std::ifstream manifest(corpus.dir + "/manifest.tsv");
    std::string line;
    while (std::getline(manifest, line)) {
        if (line.rfind("# tool ", 0) == 0) {
            corpus.tools.push_back(line.substr(7));
            continue;
        }
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        CorpusEntry e;
        std::string width, height;
        std::getline(fields, e.file, '\t');
        std::getline(fields, width, '\t');
        std::getline(fields, height, '\t');
        std::getline(fields, e.reference, '\t');
        std::getline(fields, e.rule, '\t');
        std::getline(fields, e.command);
        e.width = std::atoi(width.c_str());
        e.height = std::atoi(height.c_str());
        corpus.entries.push_back(e);
    }
    if (corpus.entries.empty())
        corpus.error = "empty manifest";
    return corpus;
}

// RemoveCorpus removes the folder of a corpus that this process made.
inline void RemoveCorpus(const Corpus &corpus) {
    if (!corpus.ownFolder || corpus.dir.empty())
        return;
    std::string command = "rm -rf '";
    command.append(corpus.dir).append("'");
    std::system(command.c_str());
}

// SharedCorpus returns the corpus of |generator| (a script under tests/), made on first use in this process.
inline const Corpus &SharedCorpus(const std::string &generator) {
    static std::map<std::string, Corpus> made;
    auto found = made.find(generator);
    if (found == made.end()) {
        std::string script = VELORA_SOURCE_DIR;
        script.append("/tests/").append(generator);
        found = made.emplace(generator, LoadCorpus(script, "")).first;
    }
    return found->second;
}

// CompareRgba checks |actual| against |expected| (both width x height RGBA8) under |rule|: "exact",
// "max=N mean=M" (largest and mean absolute channel error) or "psnr=N" (decibels, at least).
inline ::testing::AssertionResult CompareRgba(const Bytes &expected, const uint8_t *actual, size_t actualSize,
                                              int width, int height, const std::string &rule) {
    const size_t size = static_cast<size_t>(width) * height * 4;
    if (expected.size() != size || actualSize != size)
        return ::testing::AssertionFailure() << "size: reference " << expected.size() << " bytes, decoded "
                                             << actualSize << ", expected " << size;
    int maxError = 0;
    double sum = 0, squares = 0;
    long firstDiff = -1;
    for (size_t i = 0; i < size; ++i) {
        const int e = std::abs(int(expected[i]) - int(actual[i]));
        if (e != 0 && firstDiff < 0)
            firstDiff = static_cast<long>(i);
        maxError = e > maxError ? e : maxError;
        sum += e;
        squares += double(e) * e;
    }
    const double mean = sum / double(size);
    bool pass = false;
    if (rule == "exact") {
        pass = maxError == 0;
    } else if (rule.rfind("psnr=", 0) == 0) {
        const double mse = squares / double(size);
        pass = mse == 0 || 10 * std::log10(255.0 * 255.0 / mse) >= std::atof(rule.c_str() + 5);
    } else {
        int allowedMax = 0;
        double allowedMean = 0;
        pass = std::sscanf(rule.c_str(), "max=%d mean=%lf", &allowedMax, &allowedMean) == 2 &&
               maxError <= allowedMax && mean <= allowedMean;
    }
    if (pass)
        return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure() << "rule " << rule << ": max error " << maxError << ", mean "
                                                 << mean;
    if (firstDiff >= 0) {
        const long pixel = firstDiff / 4;
        const size_t at = static_cast<size_t>(pixel) * 4;
        failure << "; first difference at pixel (" << pixel % width << ", " << pixel / width << "): reference "
                << int(expected[at]) << "," << int(expected[at + 1]) << "," << int(expected[at + 2]) << ","
                << int(expected[at + 3]) << " decoded " << int(actual[at]) << "," << int(actual[at + 1]) << ","
                << int(actual[at + 2]) << "," << int(actual[at + 3]);
    }
    return failure;
}

// MatchesLcms allows 2 levels, or 3 where the reference pixel has a channel at 0 or 255 (gamut clipping);
// alpha must be kept.
inline ::testing::AssertionResult MatchesLcms(const Bytes &expected, const Bytes &actual) {
    if (expected.size() != actual.size())
        return ::testing::AssertionFailure() << "size " << actual.size() << " vs " << expected.size();
    int worst = 0;
    for (size_t p = 0; p < expected.size(); p += 4) {
        bool clipped = false;
        for (int c = 0; c < 3; ++c)
            clipped = clipped || expected[p + c] == 0 || expected[p + c] == 255;
        for (int c = 0; c < 4; ++c) {
            const int e = std::abs(int(expected[p + c]) - int(actual[p + c]));
            worst = e > worst ? e : worst;
            if (e > (c == 3 ? 0 : clipped ? 3 : 2))
                return ::testing::AssertionFailure() << "pixel " << p / 4 << " channel " << c << ": lcms2 "
                                                     << int(expected[p + c]) << ", ours " << int(actual[p + c]);
        }
    }
    return ::testing::AssertionSuccess() << "largest difference " << worst;
}

} // namespace imagetest
