// Test support for the TIFF-structured readers: writes classic TIFF files entry by entry, so a test can place
// IFDs, chains, SubIFD arrays and embedded data exactly where the case needs them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace tifftest {

using Bytes = std::vector<uint8_t>;

// Field is one entry to write: BYTE/UNDEFINED (1, 7), SHORT (3) or LONG (4, and any other type) values.
struct Field {
    uint16_t tag;
    uint16_t type;
    std::vector<uint32_t> values;
};

inline int FieldValueSize(uint16_t type) {
    if (type == 1 || type == 2 || type == 6 || type == 7)
        return 1;
    return type == 3 || type == 8 ? 2 : 4;
}

inline void Put(Bytes &out, uint32_t v, int size, bool bigEndian) {
    for (int i = 0; i < size; ++i)
        out.push_back(static_cast<uint8_t>(v >> (bigEndian ? 8 * (size - 1 - i) : 8 * i)));
}

inline void PutAt(Bytes &out, size_t at, uint32_t v, int size, bool bigEndian) {
    for (int i = 0; i < size; ++i)
        out[at + i] = static_cast<uint8_t>(v >> (bigEndian ? 8 * (size - 1 - i) : 8 * i));
}

// Header returns the 8-byte header with a first IFD offset of |firstIfd|.
inline Bytes Header(bool bigEndian, uint32_t firstIfd = 0) {
    Bytes out = {uint8_t(bigEndian ? 'M' : 'I'), uint8_t(bigEndian ? 'M' : 'I')};
    Put(out, 42, 2, bigEndian);
    Put(out, firstIfd, 4, bigEndian);
    return out;
}

// AppendIfd appends the fields' external data (values over 4 bytes) and then the IFD, in the order given, with
// next-IFD offset |next|; returns the IFD's offset. The next offset sits at offset + 2 + 12 x fields.
inline uint32_t AppendIfd(Bytes &out, const std::vector<Field> &fields, uint32_t next, bool bigEndian) {
    std::vector<uint32_t> valueFields;
    for (const Field &f : fields) {
        const int size = FieldValueSize(f.type);
        if (f.values.size() * size <= 4) {
            Bytes inline4;
            for (uint32_t v : f.values)
                Put(inline4, v, size, bigEndian);
            inline4.resize(4, 0);
            valueFields.push_back(bigEndian ? (uint32_t(inline4[0]) << 24 | uint32_t(inline4[1]) << 16 |
                                               uint32_t(inline4[2]) << 8 | inline4[3])
                                            : (uint32_t(inline4[3]) << 24 | uint32_t(inline4[2]) << 16 |
                                               uint32_t(inline4[1]) << 8 | inline4[0]));
            continue;
        }
        valueFields.push_back(static_cast<uint32_t>(out.size()));
        for (uint32_t v : f.values)
            Put(out, v, size, bigEndian);
    }
    if (out.size() % 2)
        out.push_back(0);
    const uint32_t ifd = static_cast<uint32_t>(out.size());
    Put(out, static_cast<uint32_t>(fields.size()), 2, bigEndian);
    for (size_t i = 0; i < fields.size(); ++i) {
        Put(out, fields[i].tag, 2, bigEndian);
        Put(out, fields[i].type, 2, bigEndian);
        Put(out, static_cast<uint32_t>(fields[i].values.size()), 4, bigEndian);
        Put(out, valueFields[i], 4, bigEndian);
    }
    Put(out, next, 4, bigEndian);
    return ifd;
}

// AppendBlob appends |data| at an even offset and returns that offset.
inline uint32_t AppendBlob(Bytes &out, const Bytes &data) {
    if (out.size() % 2)
        out.push_back(0);
    const uint32_t at = static_cast<uint32_t>(out.size());
    out.insert(out.end(), data.begin(), data.end());
    return at;
}

// Tiff writes a classic TIFF: header, the strips (or tiles) at offset 8, external entry data, then IFD0 (tags
// sorted). Offsets and byte counts of the strips are added as tags 273/279 (324/325 when tiled).
struct Tiff {
    bool bigEndian = false;
    std::vector<Field> fields;
    std::vector<Bytes> strips;
    bool tiled = false;

    void Put(Bytes &out, uint32_t v, int size) const { tifftest::Put(out, v, size, bigEndian); }
    void PutAt(Bytes &out, size_t at, uint32_t v, int size) const { tifftest::PutAt(out, at, v, size, bigEndian); }

    Bytes Build(uint32_t nextIfd = 0, size_t *ifdAt = nullptr) const {
        Bytes out = Header(bigEndian);
        std::vector<uint32_t> stripOffsets, stripCounts;
        for (const Bytes &s : strips) {
            stripOffsets.push_back(static_cast<uint32_t>(out.size()));
            stripCounts.push_back(static_cast<uint32_t>(s.size()));
            out.insert(out.end(), s.begin(), s.end());
        }
        std::vector<Field> all = fields;
        if (!strips.empty()) {
            all.push_back({uint16_t(tiled ? 324 : 273), 4, stripOffsets});
            all.push_back({uint16_t(tiled ? 325 : 279), 4, stripCounts});
        }
        std::stable_sort(all.begin(), all.end(), [](const Field &a, const Field &b) { return a.tag < b.tag; });
        const uint32_t ifd = AppendIfd(out, all, nextIfd, bigEndian);
        if (ifdAt != nullptr)
            *ifdAt = ifd;
        PutAt(out, 4, ifd, 4);
        return out;
    }
};

} // namespace tifftest
