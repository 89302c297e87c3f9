// The LZW decoders: round trips through a small test encoder for both bit orders (with and without clear codes,
// a table that fills up and stays full, runs that need the code being defined), the edge cases of the code
// stream (first code equal to the next free code, sizes out of range, the cap), and damaged streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "velora/VClasses/Image/VLzw.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Encode is a plain dictionary LZW encoder: GIF order (least significant bit first; after a code is written
// and before its new entry is added, the width grows when the next free code has reached 2^width) or TIFF
// order (most significant bit first, one code earlier). With |clearWhenFull| it sends a clear code when the
// table fills; otherwise it keeps coding with the full table.
Bytes Encode(const Bytes &data, int rootBits, bool tiff, bool clearWhenFull, bool endCode = true) {
    const int clear = 1 << rootBits, end = clear + 1;
    Bytes out;
    uint32_t held = 0;
    int heldBits = 0, width = rootBits + 1, next = clear + 2;
    auto put = [&](int code) {
        if (!tiff) {
            held |= uint32_t(code) << heldBits;
            heldBits += width;
            while (heldBits >= 8) {
                out.push_back(uint8_t(held));
                held >>= 8;
                heldBits -= 8;
            }
        } else {
            held = (held << width) | uint32_t(code);
            heldBits += width;
            while (heldBits >= 8) {
                out.push_back(uint8_t(held >> (heldBits - 8)));
                heldBits -= 8;
                held &= (1u << heldBits) - 1;
            }
        }
    };
    std::map<std::string, int> table;
    auto reset = [&] {
        table.clear();
        for (int i = 0; i < clear; ++i)
            table[std::string(1, char(i))] = i;
        next = clear + 2;
        width = rootBits + 1;
    };
    auto grow = [&] {
        const int at = tiff ? (1 << width) - 1 : 1 << width;
        if (next >= at && width < 12)
            ++width;
    };
    reset();
    put(clear);
    std::string current;
    for (uint8_t byte : data) {
        std::string extended = current + char(byte);
        if (table.count(extended)) {
            current = extended;
            continue;
        }
        put(table[current]);
        grow();
        if (next < 4096) {
            table[extended] = next++;
        } else if (clearWhenFull) {
            put(clear);
            reset();
        }
        current = std::string(1, char(byte));
    }
    if (!current.empty()) {
        put(table[current]);
        grow();
    }
    if (endCode)
        put(end);
    if (heldBits > 0)
        out.push_back(tiff ? uint8_t(held << (8 - heldBits)) : uint8_t(held));
    return out;
}

Bytes ToBytes(const VBuffer &b) {
    return Bytes(b.Data(), b.Data() + b.GetSize());
}

Bytes Gif(const Bytes &stream, int m, int64_t cap = 0) {
    return ToBytes(VLzwDecodeGif(stream.data(), int(stream.size()), m, cap));
}

Bytes Tiff(const Bytes &stream, int64_t cap = 0) {
    return ToBytes(VLzwDecodeTiff(stream.data(), int(stream.size()), cap));
}

Bytes Sample(size_t size, int alphabet, unsigned seed) {
    std::mt19937 random(seed);
    Bytes data(size);
    for (size_t i = 0; i < size; ++i)
        data[i] = (random() % 4 == 0) ? uint8_t(random() % alphabet) : (i ? data[i - 1] : 0);
    return data;
}

} // namespace

TEST(VLzw, RoundTripsInBothBitOrders) {
    for (int m : {2, 3, 4, 8}) {
        for (size_t size : {size_t(1), size_t(7), size_t(300), size_t(20000)}) {
            const Bytes data = Sample(size, 1 << m, unsigned(m * 1000 + size));
            for (bool clearWhenFull : {true, false}) {
                EXPECT_EQ(Gif(Encode(data, m, false, clearWhenFull), m), data) << m << " " << size;
                // Without the end code the same bytes come out (the last byte's padding bits may still form
                // one more short code, which no decoder can tell from data).
                const Bytes open = Gif(Encode(data, m, false, clearWhenFull, false), m);
                EXPECT_TRUE(open.size() >= data.size() && open.size() <= data.size() + 2 &&
                            std::equal(data.begin(), data.end(), open.begin()))
                    << m << " " << size;
            }
        }
    }
    // Random bytes fill the table quickly: the 12-bit width holds until the next clear code.
    const Bytes noise = Sample(100000, 256, 3);
    for (bool clearWhenFull : {true, false}) {
        EXPECT_EQ(Tiff(Encode(noise, 8, true, clearWhenFull)), noise);
        EXPECT_EQ(Gif(Encode(noise, 8, false, clearWhenFull), 8), noise);
    }
    // KwKwK: a run makes the encoder use the code it is defining.
    const Bytes run(500, 'a');
    EXPECT_EQ(Tiff(Encode(run, 8, true, true)), run);
    EXPECT_EQ(Gif(Encode(Bytes(500, 1), 2, false, true), 2), Bytes(500, 1));
}

TEST(VLzw, CodeStreamEdges) {
    const Bytes data = Sample(1000, 4, 9);
    const Bytes stream = Encode(data, 2, false, true);
    // Sizes out of range and bad arguments.
    EXPECT_TRUE(Gif(stream, 1).empty());
    EXPECT_TRUE(Gif(stream, 9).empty());
    EXPECT_TRUE(VLzwDecodeGif(nullptr, 4, 2, 0).IsNull());
    EXPECT_TRUE(VLzwDecodeGif(stream.data(), int(stream.size()), 2, -1).IsNull());
    EXPECT_TRUE(VLzwDecodeTiff(stream.data(), 0, 0).IsNull());
    // The cap: exactly the output passes, one byte less fails whole; 0 is no cap.
    EXPECT_EQ(Gif(stream, 2, int64_t(data.size())), data);
    EXPECT_TRUE(Gif(stream, 2, int64_t(data.size()) - 1).empty());
    EXPECT_EQ(Gif(stream, 2, 0), data);
    // A first code equal to the next free code (6 for m = 2, after a clear): nothing to build it from.
    // Codes of 3 bits, least significant first: clear (4), then 6.
    EXPECT_TRUE(Gif({uint8_t(4 | 6 << 3)}, 2).empty());
    // A code above the next free code fails.
    EXPECT_TRUE(Gif({uint8_t(4 | 7 << 3)}, 2).empty());
    // Every prefix of a stream decodes to a prefix of the data or fails; no crash.
    for (size_t n = 1; n < stream.size(); ++n) {
        const Bytes part = Gif(Bytes(stream.begin(), stream.begin() + long(n)), 2);
        EXPECT_TRUE(part.size() <= data.size() && std::equal(part.begin(), part.end(), data.begin())) << n;
    }
    // Bit flips never crash and never exceed the cap.
    for (size_t bit = 0; bit < stream.size() * 8; bit += 3) {
        Bytes flipped = stream;
        flipped[bit / 8] ^= uint8_t(1u << (bit % 8));
        EXPECT_LE(Gif(flipped, 2, 2000).size(), 2000u);
        EXPECT_LE(Tiff(flipped, 2000).size(), 2000u);
    }
}
