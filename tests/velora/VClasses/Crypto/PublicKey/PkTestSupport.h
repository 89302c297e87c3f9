// Test helpers of the public-key tests: hexadecimal conversion, the blank-line-separated known-answer files
// under tests/data/publickey, a small JSON reader for the shared test-vector corpora, and running a python
// oracle.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "velora/VClasses/Crypto/Symmetric/CryptoTestSupport.h"

namespace pktest {

using crypto_test::Bytes;
using crypto_test::Json;
using crypto_test::LoadWycheproof;
using crypto_test::OrNull;
using crypto_test::ReadFile;
using crypto_test::RunCommand;
using crypto_test::ToHex;

// kCorpusStride: the sanitizer build runs unoptimised, so there the large corpora check every 16th case (the
// optimised build checks them all).
#if defined(VELORA_ADDRESS_SANITIZER)
inline constexpr int kCorpusStride = 16;
#else
inline constexpr int kCorpusStride = 1;
#endif

// Sampled returns true for the cases a corpus driver checks in this build; |index| counts every case.
inline bool Sampled(int index) {
    return index % kCorpusStride == 0;
}

// Hex: hexadecimal text to bytes; spaces are allowed between digits for readability.
inline Bytes Hex(const std::string &text) {
    std::string digits;
    for (char ch : text) {
        if (ch != ' ')
            digits.push_back(ch);
    }
    if (digits.size() % 2 != 0)
        throw std::runtime_error("odd hex: " + text);
    return crypto_test::FromHex(digits);
}

// LeftPad: big-endian bytes right-aligned in |width| bytes (leading zero bytes beyond the width are dropped).
inline Bytes LeftPad(Bytes value, size_t width) {
    while (value.size() > width && value[0] == 0)
        value.erase(value.begin());
    if (value.size() > width)
        throw std::runtime_error("value too wide");
    Bytes out(width - value.size(), 0);
    out.insert(out.end(), value.begin(), value.end());
    return out;
}

// ReadRecords: "key = value" lines in blank-line-separated blocks, '#' comments.
inline std::vector<std::map<std::string, std::string>> ReadRecords(const std::string &path) {
    std::vector<std::map<std::string, std::string>> records;
    std::map<std::string, std::string> current;
    std::istringstream in(ReadFile(path));
    std::string line;
    auto flush = [&] {
        if (!current.empty())
            records.push_back(current);
        current.clear();
    };
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] == '#')
            continue;
        size_t eq = line.find(" = ");
        if (eq == std::string::npos) {
            flush();
            continue;
        }
        current[line.substr(0, eq)] = line.substr(eq + 3);
    }
    flush();
    return records;
}

inline std::string DataPath(const std::string &name) {
    std::string path(VELORA_TEST_DATA_DIR);
    path.append("/publickey/");
    path.append(name);
    return path;
}

} // namespace pktest
