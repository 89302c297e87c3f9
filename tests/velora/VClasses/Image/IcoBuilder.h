// Test support for the icon readers: writes icon and cursor files byte by byte (directory entries with their
// sizes and payloads) and headerless bitmap payloads, so a test can place every field where its case needs it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace icotest {

using Bytes = std::vector<uint8_t>;

inline void Put32(Bytes &b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

inline void Put16(Bytes &b, size_t at, uint32_t v) {
    b[at] = static_cast<uint8_t>(v), b[at + 1] = static_cast<uint8_t>(v >> 8);
}

// Dib builds a headerless bitmap: a 40-byte header with the doubled height, the palette, the colour rows and
// the mask rows (both as given, already padded).
inline Bytes Dib(int width, int height, int bits, const Bytes &palette, const Bytes &colour, const Bytes &mask,
          uint32_t colorsUsed = 0) {
    Bytes out(40, 0);
    Put32(out, 0, 40);
    Put32(out, 4, static_cast<uint32_t>(width));
    Put32(out, 8, static_cast<uint32_t>(2 * height));
    Put16(out, 12, 1);
    Put16(out, 14, static_cast<uint32_t>(bits));
    Put32(out, 32, colorsUsed);
    out.insert(out.end(), palette.begin(), palette.end());
    out.insert(out.end(), colour.begin(), colour.end());
    out.insert(out.end(), mask.begin(), mask.end());
    return out;
}

// Ico builds a file of |type| holding |payloads| one after another behind the directory; the directory's
// width, height and the two 16-bit fields come from |sizes| (a stored 0 means 256).
inline Bytes Ico(int type, const std::vector<Bytes> &payloads, const std::vector<std::pair<int, int>> &sizes = {}) {
    const size_t count = payloads.size();
    Bytes out(6 + 16 * count, 0);
    Put16(out, 2, static_cast<uint32_t>(type));
    Put16(out, 4, static_cast<uint32_t>(count));
    size_t offset = out.size();
    for (size_t i = 0; i < count; ++i) {
        uint8_t *e = out.data() + 6 + 16 * i;
        e[0] = static_cast<uint8_t>(i < sizes.size() ? sizes[i].first : 1);
        e[1] = static_cast<uint8_t>(i < sizes.size() ? sizes[i].second : 1);
        Put16(out, 6 + 16 * i + 4, 3);  // planes, or hotspot x
        Put16(out, 6 + 16 * i + 6, 32); // bit count, or hotspot y
        Put32(out, 6 + 16 * i + 8, static_cast<uint32_t>(payloads[i].size()));
        Put32(out, 6 + 16 * i + 12, static_cast<uint32_t>(offset));
        offset += payloads[i].size();
    }
    for (const Bytes &p : payloads)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

} // namespace icotest
