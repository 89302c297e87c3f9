// Test support: builds small font tables byte by byte, so that unit tests can hand the reader exactly the
// malformed or edge-case data they are about (no table directory is needed: the VTrueTypeFont view is
// filled directly).
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "velora/VeloraUI/UIWeb/VTrueTypeFont.h"

namespace tinyfont {

using Bytes = std::vector<uint8_t>;

inline void Put16(Bytes &b, int value) {
    b.push_back(uint8_t(value >> 8));
    b.push_back(uint8_t(value));
}
inline void Put32(Bytes &b, uint32_t value) {
    Put16(b, int(value >> 16));
    Put16(b, int(value & 0xFFFF));
}
inline void Set16(Bytes &b, size_t at, int value) {
    b[at] = uint8_t(value >> 8);
    b[at + 1] = uint8_t(value);
}

// SimpleGlyph is one contour of on-curve points with two-byte coordinates, its box computed.
inline Bytes SimpleGlyph(std::initializer_list<std::pair<int, int>> points) {
    int xMin = 32767, yMin = 32767, xMax = -32768, yMax = -32768;
    for (auto [x, y] : points) {
        xMin = x < xMin ? x : xMin;
        yMin = y < yMin ? y : yMin;
        xMax = x > xMax ? x : xMax;
        yMax = y > yMax ? y : yMax;
    }
    Bytes b;
    Put16(b, 1);
    Put16(b, xMin);
    Put16(b, yMin);
    Put16(b, xMax);
    Put16(b, yMax);
    Put16(b, int(points.size()) - 1);
    Put16(b, 0); // no instructions
    for (size_t i = 0; i < points.size(); ++i)
        b.push_back(1); // on curve, both coordinates as 16-bit deltas
    int last = 0;
    for (auto [x, y] : points) {
        Put16(b, x - last);
        last = x;
    }
    last = 0;
    for (auto [x, y] : points) {
        Put16(b, y - last);
        last = y;
    }
    return b;
}

// Font owns the bytes of a font under construction; Add places a table (4-byte aligned, never at offset 0)
// and returns its offset.
struct Font {
    Bytes bytes = Bytes(4, 0);
    VTrueTypeFont view = {};

    uint32_t Add(const Bytes &table) {
        while (bytes.size() % 4)
            bytes.push_back(0);
        uint32_t at = uint32_t(bytes.size());
        bytes.insert(bytes.end(), table.begin(), table.end());
        return at;
    }
    // Glyphs places glyf and a long loca for |glyphs| and a head with |unitsPerEm|.
    void Glyphs(const std::vector<Bytes> &glyphs, int unitsPerEm = 1000) {
        Bytes glyf, loca;
        for (const Bytes &g : glyphs) {
            Put32(loca, uint32_t(glyf.size()));
            glyf.insert(glyf.end(), g.begin(), g.end());
            while (glyf.size() % 4)
                glyf.push_back(0);
        }
        Put32(loca, uint32_t(glyf.size()));
        Bytes head(54, 0);
        Set16(head, 18, unitsPerEm);
        Set16(head, 50, 1);
        view.glyfOffset = Add(glyf);
        view.glyfLength = uint32_t(glyf.size());
        view.locaOffset = Add(loca);
        view.locaLength = uint32_t(loca.size());
        view.locaFormat = 1;
        view.headOffset = Add(head);
        view.headLength = uint32_t(head.size());
        view.glyphCount = int32_t(glyphs.size());
    }
    // Finish points the view at the bytes; call after the last Add.
    const VTrueTypeFont *Finish() {
        view.data = bytes.data();
        view.dataLength = int64_t(bytes.size());
        return &view;
    }
};

} // namespace tinyfont
