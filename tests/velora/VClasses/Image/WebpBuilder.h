// Test support for the WebP readers: writes RIFF containers chunk by chunk ("VP8X", "VP8 " headers,
// animation chunks) and tiny lossless streams of one colour, so a test can build each case byte by byte.
#pragma once

#include <cstdint>
#include <vector>

namespace webptest {

using Bytes = std::vector<uint8_t>;

// BitWriter writes least-significant bit first, as the lossless format reads.
struct BitWriter {
    Bytes bytes;
    int used = 0;
    void Put(uint32_t value, int bits) {
        for (int i = 0; i < bits; ++i, ++used) {
            if (used % 8 == 0)
                bytes.push_back(0);
            bytes.back() |= static_cast<uint8_t>(((value >> i) & 1) << (used % 8));
        }
    }
};

// PutSolidStream writes an image stream whose every pixel is |argb|: no transform, no cache, single-symbol
// codes (which read no bits per pixel).
inline void PutSolidStream(BitWriter *w, uint32_t argb, bool mainImage) {
    w->Put(0, 1); // no transform
    w->Put(0, 1); // no colour cache
    if (mainImage)
        w->Put(0, 1); // no meta codes
    for (int shift : {8, 16, 0, 24}) {
        w->Put(1, 1); // simple code
        w->Put(0, 1); // one symbol
        w->Put(1, 1); // eight bits wide
        w->Put((argb >> shift) & 0xFF, 8);
    }
    w->Put(1, 1), w->Put(0, 1), w->Put(0, 1), w->Put(0, 1); // distance code: symbol 0
}

inline Bytes SolidLossless(int width, int height, uint32_t argb, bool alphaHint = true) {
    BitWriter w;
    w.Put(0x2F, 8);
    w.Put(static_cast<uint32_t>(width - 1), 14);
    w.Put(static_cast<uint32_t>(height - 1), 14);
    w.Put(alphaHint ? 1 : 0, 1);
    w.Put(0, 3);
    PutSolidStream(&w, argb, true);
    return w.bytes;
}

inline void PutU32(Bytes *out, uint32_t v, bool bigEndian) {
    for (int i = 0; i < 4; ++i)
        out->push_back(static_cast<uint8_t>(bigEndian ? v >> (24 - 8 * i) : v >> (8 * i)));
}

inline void Put24(Bytes *out, uint32_t v) {
    for (int i = 0; i < 3; ++i)
        out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

inline Bytes Chunk(const char *tag, const Bytes &payload, bool pad = true, bool bigEndian = false) {
    Bytes out(tag, tag + 4);
    PutU32(&out, static_cast<uint32_t>(payload.size()), bigEndian);
    out.insert(out.end(), payload.begin(), payload.end());
    if (pad && (payload.size() & 1) != 0)
        out.push_back(0);
    return out;
}

// Riff wraps |chunks| in a RIFF (or RIFX) header whose size field is the true size + |sizeDelta|.
inline Bytes Riff(const std::vector<Bytes> &chunks, int sizeDelta = 0, bool bigEndian = false) {
    Bytes body;
    for (const Bytes &c : chunks)
        body.insert(body.end(), c.begin(), c.end());
    Bytes out(bigEndian ? "RIFX" : "RIFF", (bigEndian ? "RIFX" : "RIFF") + 4);
    PutU32(&out, static_cast<uint32_t>(4 + body.size() + sizeDelta), bigEndian);
    out.insert(out.end(), {'W', 'E', 'B', 'P'});
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

inline Bytes Vp8x(uint8_t flags, int width, int height, int size = 10) {
    Bytes p = {flags, 0, 0, 0};
    Put24(&p, static_cast<uint32_t>(width - 1));
    Put24(&p, static_cast<uint32_t>(height - 1));
    p.resize(static_cast<size_t>(size));
    return Chunk("VP8X", p);
}

// A key-frame "VP8 " header of |width| x |height| (not a decodable picture).
inline Bytes Vp8Header(int width, int height, uint8_t frameTag0 = 0x10) {
    Bytes p = {frameTag0, 0, 0, 0x9D, 0x01, 0x2A, static_cast<uint8_t>(width), static_cast<uint8_t>(width >> 8),
               static_cast<uint8_t>(height), static_cast<uint8_t>(height >> 8), 0, 0};
    return Chunk("VP8 ", p);
}

inline Bytes Anim(uint32_t background) {
    Bytes p;
    PutU32(&p, background, false);
    p.push_back(0), p.push_back(0);
    return Chunk("ANIM", p);
}

inline Bytes Anmf(int x, int y, int width, int height, bool blend, const Bytes &image) {
    Bytes p;
    Put24(&p, static_cast<uint32_t>(x / 2));
    Put24(&p, static_cast<uint32_t>(y / 2));
    Put24(&p, static_cast<uint32_t>(width - 1));
    Put24(&p, static_cast<uint32_t>(height - 1));
    Put24(&p, 100);
    p.push_back(blend ? 0 : 2);
    const Bytes sub = Chunk("VP8L", image);
    p.insert(p.end(), sub.begin(), sub.end());
    return Chunk("ANMF", p);
}

} // namespace webptest
