// Helpers of the HTTP/2 session tests: frames in the wire layout, the session's output as frames, and feeding
// a session from a string.
#pragma once

#include "velora/VClasses/Net/VHttp2Session.h"

#include <stdint.h>

#include <string>
#include <vector>

namespace h2test {

inline std::string BufferText(const VBuffer &b) {
    return std::string(reinterpret_cast<const char *>(b.Data()), static_cast<size_t>(b.GetSize()));
}

inline uint32_t Get32(const std::string &s, size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(s[at])) << 24 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[at + 1])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[at + 2])) << 8 | static_cast<uint8_t>(s[at + 3]);
}

inline std::string Be32(uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
        s[i] = static_cast<char>(v >> (24 - 8 * i));
    return s;
}

// Frame answers one frame: 24-bit length, type, flags, stream id, payload.
inline std::string Frame(uint8_t type, uint8_t flags, uint32_t stream, const std::string &payload) {
    std::string f(3, '\0');
    f[0] = static_cast<char>(payload.size() >> 16);
    f[1] = static_cast<char>(payload.size() >> 8);
    f[2] = static_cast<char>(payload.size());
    f += static_cast<char>(type);
    f += static_cast<char>(flags);
    return f + Be32(stream) + payload;
}

inline std::string WindowUpdate(uint32_t stream, uint32_t increment) {
    return Frame(kH2WindowUpdate, 0, stream, Be32(increment));
}

inline bool Feed(VHttp2Session *s, const std::string &bytes) {
    return s->Feed(reinterpret_cast<const uint8_t *>(bytes.data()), static_cast<uint32_t>(bytes.size()));
}

// Outputs takes every queued chunk.
inline std::vector<std::string> Outputs(VHttp2Session *s) {
    std::vector<std::string> out;
    while (s->HasOutput())
        out.push_back(BufferText(s->PopOutput()));
    return out;
}

} // namespace h2test
