// Test helper: builds ISO base media boxes and small AVIF files byte by byte, so that each rule of the
// metadata reader (sizes, brands, item locations, references, property bounds) can be reached with an exact,
// tiny input. Item payloads may be real AV1 data taken from encoder output or arbitrary bytes.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace aviftest {

using Bytes = std::vector<uint8_t>;

inline void PutBe(Bytes &out, uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

inline void PutType(Bytes &out, const char *type) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(type[i]));
}

inline Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline Bytes Cat(const std::vector<Bytes> &parts) {
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Box makes a box with a 32-bit size; LargeBox one with the 64-bit size form.
inline Bytes Box(const char *type, const Bytes &payload) {
    Bytes out;
    PutBe(out, payload.size() + 8, 4);
    PutType(out, type);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

inline Bytes LargeBox(const char *type, const Bytes &payload) {
    Bytes out;
    PutBe(out, 1, 4);
    PutType(out, type);
    PutBe(out, payload.size() + 16, 8);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

inline Bytes FullBox(const char *type, int version, uint32_t flags, const Bytes &payload) {
    Bytes body;
    body.push_back(static_cast<uint8_t>(version));
    PutBe(body, flags, 3);
    body.insert(body.end(), payload.begin(), payload.end());
    return Box(type, body);
}

inline Bytes Ftyp(const char *major, std::initializer_list<const char *> compatible) {
    Bytes body;
    PutType(body, major);
    PutBe(body, 0, 4);
    for (const char *brand : compatible)
        PutType(body, brand);
    return Box("ftyp", body);
}

inline Bytes Pitm(uint32_t id, int version = 0) {
    Bytes body;
    PutBe(body, id, version == 0 ? 2 : 4);
    return FullBox("pitm", version, 0, body);
}

inline Bytes Infe(int version, uint32_t id, const char *type) {
    Bytes body;
    PutBe(body, id, version == 3 ? 4 : 2);
    PutBe(body, 0, 2); // protection index
    if (version >= 2) {
        PutType(body, type);
        body.push_back(0); // empty item name
    } else {
        const char names[] = "name\0type"; // item name and content type, no item type
        body.insert(body.end(), names, names + sizeof(names));
    }
    return FullBox("infe", version, 0, body);
}

inline Bytes Iinf(const std::vector<Bytes> &entries) {
    Bytes body;
    PutBe(body, entries.size(), 2);
    return FullBox("iinf", 0, 0, Cat({body, Cat(entries)}));
}

struct IlocItem {
    uint32_t id;
    int method;
    uint64_t base;
    std::vector<std::pair<uint64_t, uint64_t>> extents; // offset, length
};

// Iloc writes the items with the given field sizes (bytes: 0, 4 or 8); version 0 has no construction method.
inline Bytes Iloc(const std::vector<IlocItem> &items, int version = 1, int offsetSize = 4, int lengthSize = 4,
                  int baseSize = 0) {
    Bytes body;
    body.push_back(static_cast<uint8_t>(offsetSize << 4 | lengthSize));
    body.push_back(static_cast<uint8_t>(baseSize << 4));
    PutBe(body, items.size(), version == 2 ? 4 : 2);
    for (const IlocItem &item : items) {
        PutBe(body, item.id, version == 2 ? 4 : 2);
        if (version >= 1)
            PutBe(body, static_cast<uint64_t>(item.method), 2);
        PutBe(body, 0, 2); // data reference index
        PutBe(body, item.base, baseSize);
        PutBe(body, item.extents.size(), 2);
        for (const auto &e : item.extents) {
            PutBe(body, e.first, offsetSize);
            PutBe(body, e.second, lengthSize);
        }
    }
    return FullBox("iloc", version, 0, body);
}

// Ipma associates each item with property numbers (1-based); |wide| writes 15-bit indices.
inline Bytes Ipma(const std::vector<std::pair<uint32_t, std::vector<uint16_t>>> &entries, int version = 0,
                  bool wide = false) {
    Bytes body;
    PutBe(body, entries.size(), 4);
    for (const auto &entry : entries) {
        PutBe(body, entry.first, version == 0 ? 2 : 4);
        body.push_back(static_cast<uint8_t>(entry.second.size()));
        for (uint16_t index : entry.second)
            PutBe(body, index, wide ? 2 : 1);
    }
    return FullBox("ipma", version, wide ? 1 : 0, body);
}

struct Reference {
    const char *type;
    uint32_t from;
    std::vector<uint32_t> to;
};

inline Bytes Iref(const std::vector<Reference> &refs, int version = 0) {
    const int width = version == 0 ? 2 : 4;
    Bytes children;
    for (const Reference &r : refs) {
        Bytes body;
        PutBe(body, r.from, width);
        PutBe(body, r.to.size(), 2);
        for (uint32_t id : r.to)
            PutBe(body, id, width);
        children = Cat({children, Box(r.type, body)});
    }
    return FullBox("iref", version, 0, children);
}

// Properties.

inline Bytes Ispe(uint32_t width, uint32_t height) {
    Bytes body;
    PutBe(body, width, 4);
    PutBe(body, height, 4);
    return FullBox("ispe", 0, 0, body);
}

inline Bytes Pixi(std::initializer_list<uint8_t> bits) {
    Bytes body{static_cast<uint8_t>(bits.size())};
    body.insert(body.end(), bits);
    return FullBox("pixi", 0, 0, body);
}

// Av1C writes the four fixed bytes (depth 8, 10 or 12, monochrome) and the configuration OBUs.
inline Bytes Av1C(int depth, bool mono, const Bytes &config = {}) {
    uint8_t flags = 0;
    if (depth >= 10)
        flags |= 0x40;
    if (depth == 12)
        flags |= 0x20;
    if (mono)
        flags |= 0x10;
    Bytes body{0x81, 0x00, flags, 0x00};
    body.insert(body.end(), config.begin(), config.end());
    return Box("av1C", body);
}

inline Bytes AuxC(const char *urn) {
    Bytes body(urn, urn + std::strlen(urn) + 1);
    return FullBox("auxC", 0, 0, body);
}

inline Bytes AlphaAuxC() {
    return AuxC("urn:mpeg:mpegB:cicp:systems:auxiliary:alpha");
}

inline Bytes Nclx(uint16_t primaries, uint16_t transfer, uint16_t matrix, bool full) {
    Bytes body;
    PutType(body, "nclx");
    PutBe(body, primaries, 2);
    PutBe(body, transfer, 2);
    PutBe(body, matrix, 2);
    body.push_back(full ? 0x80 : 0);
    return Box("colr", body);
}

inline Bytes IccColr(const Bytes &profile) {
    Bytes body;
    PutType(body, "prof");
    body.insert(body.end(), profile.begin(), profile.end());
    return Box("colr", body);
}

inline Bytes Clap(uint32_t wn, uint32_t wd, uint32_t hn, uint32_t hd, int32_t hon, uint32_t hod, int32_t von,
                  uint32_t vod) {
    Bytes body;
    for (uint32_t v : {wn, wd, hn, hd, static_cast<uint32_t>(hon), hod, static_cast<uint32_t>(von), vod})
        PutBe(body, v, 4);
    return Box("clap", body);
}

inline Bytes Irot(int angle) {
    return Box("irot", Bytes{static_cast<uint8_t>(angle)});
}

inline Bytes Imir(int axis) {
    return Box("imir", Bytes{static_cast<uint8_t>(axis)});
}

inline Bytes Iprp(const std::vector<Bytes> &properties, const Bytes &ipma) {
    return Box("iprp", Cat({Box("ipco", Cat(properties)), ipma}));
}

inline Bytes Meta(const std::vector<Bytes> &children) {
    return FullBox("meta", 0, 0, Cat(children));
}

// File lays out ftyp, meta and one mdat holding |mdat|; |meta| is called with the file offset of the mdat
// payload so that its "iloc" can point there (its size must not depend on that offset).
inline Bytes File(const Bytes &ftyp, const std::function<Bytes(uint64_t)> &meta, const Bytes &mdat) {
    const uint64_t payloadAt = ftyp.size() + meta(0).size() + 8;
    return Cat({ftyp, meta(payloadAt), Box("mdat", mdat)});
}

inline Bytes AvifFtyp() {
    return Ftyp("avif", {"avif", "mif1", "miaf"});
}

struct Item {
    uint32_t id;
    const char *type;
    Bytes data;
};

// Assemble writes a file of |items| (their data one after the other in the mdat), the "ipco" |properties|,
// the "ipma" |associations|, the "iref" |references| (none: no iref) and "pitm" |primary| (0: no pitm).
inline Bytes Assemble(const std::vector<Item> &items, const std::vector<Bytes> &properties,
                      const std::vector<std::pair<uint32_t, std::vector<uint16_t>>> &associations,
                      const std::vector<Reference> &references, uint32_t primary) {
    Bytes mdat;
    for (const Item &item : items)
        mdat = Cat({mdat, item.data});
    return File(
        AvifFtyp(),
        [&](uint64_t at) {
            std::vector<Bytes> children;
            if (primary != 0)
                children.push_back(Pitm(primary));
            std::vector<IlocItem> locations;
            std::vector<Bytes> entries;
            for (const Item &item : items) {
                locations.push_back({item.id, 0, 0, {{at, item.data.size()}}});
                entries.push_back(Infe(2, item.id, item.type));
                at += item.data.size();
            }
            children.push_back(Iloc(locations));
            children.push_back(Iinf(entries));
            if (!references.empty())
                children.push_back(Iref(references));
            children.push_back(Iprp(properties, Ipma(associations)));
            return Meta(children);
        },
        mdat);
}

// GridPayload is the "grid" item's data: rows x columns tiles and the output size (32-bit fields when asked).
inline Bytes GridPayload(int rows, int columns, uint32_t width, uint32_t height, bool wide = false) {
    Bytes body{0, static_cast<uint8_t>(wide ? 1 : 0), static_cast<uint8_t>(rows - 1),
               static_cast<uint8_t>(columns - 1)};
    PutBe(body, width, wide ? 4 : 2);
    PutBe(body, height, wide ? 4 : 2);
    return body;
}

} // namespace aviftest
