// Test helper: the folder of a generated corpus that the ctest run made before the test started (a fixture of
// velora_test_corpus in cmake/Velora.cmake, handed over in the environment variable VELORA_CORPUS_<KEY>), so
// that the test cases reading one corpus share it instead of each running its generator.
#pragma once

#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <string>

namespace corpustest {

// MakeTempFolder makes a fresh folder under the temporary folder, or returns "".
inline std::string MakeTempFolder(const char *tag) {
    const char *tmp = std::getenv("TMPDIR");
    std::string dir = std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/velora-" + tag + "-XXXXXX";
    return mkdtemp(dir.data()) != nullptr ? dir : std::string();
}

// CorpusKey is the key of the corpus that |generator| (a path or a file name) makes with |arguments|: the
// generator's name without ".py" and the arguments, upper case, each run of other characters than letters and
// digits one "_" (velora_corpus_key in cmake/Velora.cmake computes the same).
inline std::string CorpusKey(const std::string &generator, const std::string &arguments) {
    std::string stem = generator.substr(generator.find_last_of('/') + 1);
    if (stem.size() > 3 && stem.compare(stem.size() - 3, 3, ".py") == 0)
        stem.resize(stem.size() - 3);
    std::string key;
    bool gap = false;
    for (const char c : stem + " " + arguments) {
        if (std::isalnum(static_cast<unsigned char>(c)) == 0) {
            gap = true;
            continue;
        }
        if (gap && !key.empty())
            key.push_back('_');
        gap = false;
        key.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    }
    return key;
}

// ReadyCorpusFolder returns the folder of the corpus made before the test, or "" when the test makes its own.
inline std::string ReadyCorpusFolder(const std::string &generator, const std::string &arguments) {
    const char *ready = std::getenv(("VELORA_CORPUS_" + CorpusKey(generator, arguments)).c_str());
    return ready != nullptr ? std::string(ready) : std::string();
}

} // namespace corpustest
