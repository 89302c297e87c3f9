// A test-only font loader: reads the table directory of a TrueType font file held in memory and fills a
// VTrueTypeFont view with the tables the reader uses, choosing a Unicode cmap subtable (format 12, else 4,
// else 6). The framework itself loads no font; tests, benchmarks and the fuzz target share this loader.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "velora/VeloraUI/UIWeb/VTrueTypeFont.h"

namespace vtt_test {

inline uint32_t Be16(const uint8_t *p) {
    return (uint32_t(p[0]) << 8) | p[1];
}
inline uint32_t Be32(const uint8_t *p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// LoadFont fills |font| from the |size| bytes at |data| (which must outlive the font). False when the table
// directory is unreadable. Tables whose records lie outside the data are left absent. A non-zero
// |onlyFormat| takes the Unicode cmap subtable of that format only.
inline bool LoadFont(const uint8_t *data, size_t size, VTrueTypeFont *font, uint32_t onlyFormat = 0) {
    std::memset(font, 0, sizeof(*font));
    if (!data || size < 12)
        return false;
    font->data = data;
    font->dataLength = int64_t(size);
    const uint32_t tableCount = Be16(data + 4);
    if (12 + uint64_t(tableCount) * 16 > size)
        return false;
    uint32_t cmapOffset = 0, cmapLength = 0, maxpOffset = 0, maxpLength = 0;
    for (uint32_t i = 0; i < tableCount; ++i) {
        const uint8_t *record = data + 12 + 16 * i;
        const uint32_t offset = Be32(record + 8);
        const uint32_t length = Be32(record + 12);
        if (offset == 0 || offset > size || length > size - offset)
            continue;
        const std::string tag(reinterpret_cast<const char *>(record), 4);
        if (tag == "cmap") {
            cmapOffset = offset;
            cmapLength = length;
        } else if (tag == "maxp") {
            maxpOffset = offset;
            maxpLength = length;
        } else if (tag == "head") {
            font->headOffset = offset;
            font->headLength = length;
            if (length >= 52)
                font->locaFormat = int32_t(int16_t(Be16(data + offset + 50)));
        } else if (tag == "loca") {
            font->locaOffset = offset;
            font->locaLength = length;
        } else if (tag == "glyf") {
            font->glyfOffset = offset;
            font->glyfLength = length;
        } else if (tag == "hhea") {
            font->hheaOffset = offset;
            font->hheaLength = length;
        } else if (tag == "hmtx") {
            font->hmtxOffset = offset;
            font->hmtxLength = length;
        } else if (tag == "sbix") {
            font->sbixOffset = offset;
            font->sbixLength = length;
        } else if (tag == "COLR") {
            font->colrOffset = offset;
            font->colrLength = length;
        } else if (tag == "CPAL") {
            font->cpalOffset = offset;
            font->cpalLength = length;
        } else if (tag == "CBLC") {
            font->cblcOffset = offset;
            font->cblcLength = length;
        } else if (tag == "CBDT") {
            font->cbdtOffset = offset;
            font->cbdtLength = length;
        }
    }
    if (maxpLength >= 6)
        font->glyphCount = int32_t(Be16(data + maxpOffset + 4));
    if (cmapLength < 4)
        return true;
    // The cmap subtable: Unicode full repertoire (format 12) first, then the BMP (format 4), then format 6.
    const uint8_t *cmap = data + cmapOffset;
    const uint32_t subtableCount = Be16(cmap + 2);
    int bestRank = 0;
    for (uint32_t i = 0; i < subtableCount && 4 + 8 * uint64_t(i + 1) <= cmapLength; ++i) {
        const uint32_t platform = Be16(cmap + 4 + 8 * i);
        const uint32_t encoding = Be16(cmap + 6 + 8 * i);
        const uint32_t offset = Be32(cmap + 8 + 8 * i);
        if (!(platform == 0 || (platform == 3 && (encoding == 1 || encoding == 10))))
            continue;
        if (uint64_t(offset) + 8 > cmapLength)
            continue;
        const uint32_t format = Be16(cmap + offset);
        if (onlyFormat != 0 && format != onlyFormat)
            continue;
        uint64_t length = format == 12 ? Be32(cmap + offset + 4) : Be16(cmap + offset + 2);
        if (length > cmapLength - offset)
            length = cmapLength - offset;
        const int rank = format == 12 ? 3 : format == 4 ? 2 : format == 6 ? 1 : 0;
        if (rank > bestRank) {
            bestRank = rank;
            font->cmapOffset = cmapOffset + offset;
            font->cmapLength = uint32_t(length);
            font->cmapFormat = int32_t(format);
        }
    }
    return true;
}

// ReadFile returns a whole file's bytes, empty when it cannot be read.
inline std::vector<uint8_t> ReadFile(const std::string &path) {
    std::vector<uint8_t> bytes;
    FILE *file = std::fopen(path.c_str(), "rb");
    if (!file)
        return bytes;
    uint8_t chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof(chunk), file)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + got);
    std::fclose(file);
    return bytes;
}

} // namespace vtt_test
