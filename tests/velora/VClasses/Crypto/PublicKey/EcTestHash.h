// Message digests for the curve tests, through the symmetric code's hashes.
#pragma once

#include "PkTestSupport.h"
#include "velora/VClasses/Crypto/Symmetric/VSha256.h"
#include "velora/VClasses/Crypto/Symmetric/VSha512.h"

namespace pktest {

inline Bytes WordsToBytes(const uint64_t *words, int count) {
    Bytes out;
    for (int i = 0; i < count; i++) {
        for (int b = 7; b >= 0; b--)
            out.push_back((uint8_t)(words[i] >> (8 * b)));
    }
    return out;
}

// Digest: SHA-256, SHA-384 or SHA-512 of |message| by the name the corpora use ("SHA-256", ...).
inline Bytes Digest(const std::string &name, const Bytes &message) {
    const uint8_t *data = message.empty() ? nullptr : message.data();
    int length = (int)message.size();
    if (name == "SHA-256") {
        Bytes out(32);
        VSha256(data, length, out.data());
        return out;
    }
    uint64_t words[8];
    if (name == "SHA-384") {
        VSha384Words(data, length, words);
        return WordsToBytes(words, 6);
    }
    if (name == "SHA-512") {
        VSha512Words(data, length, words);
        return WordsToBytes(words, 8);
    }
    throw std::runtime_error("unknown hash " + name);
}

} // namespace pktest
