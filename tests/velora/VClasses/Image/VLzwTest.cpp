// The LZW decoders: round trips through a small test encoder for both bit orders (with and without clear codes,
// a table that fills up and stays full, runs that need the code being defined), the edge cases of the code
// stream (first code equal to the next free code, sizes out of range, the cap), damaged streams against a
// plain dictionary decoder, output far beyond the first estimate, and decoding into caller memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "velora/VClasses/Image/VLzw.h"

namespace {

using Bytes = std::vector<uint8_t>;

// LzwEncode is a plain dictionary LZW encoder: GIF order (least significant bit first; after a code is written
// and before its new entry is added, the width grows when the next free code has reached 2^width) or TIFF
// order (most significant bit first, one code earlier). With |clearWhenFull| it sends a clear code when the
// table fills; otherwise it keeps coding with the full table.
Bytes LzwEncode(const Bytes &data, int rootBits, bool tiff, bool clearWhenFull, bool endCode = true) {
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

Bytes BytesOf(const VBuffer &b) {
    return Bytes(b.Data(), b.Data() + b.GetSize());
}

Bytes Gif(const Bytes &stream, int m, int64_t cap = 0) {
    return BytesOf(VLzwDecodeGif(stream.data(), int(stream.size()), m, cap));
}

Bytes LzwTiff(const Bytes &stream, int64_t cap = 0) {
    return BytesOf(VLzwDecodeTiff(stream.data(), int(stream.size()), cap));
}

// ModelDecode is a plain dictionary decoder of the same rules (strings held whole, no output tricks): it
// answers what the decoders must return for any stream, damaged or not. Empty means failure or no output.
Bytes ModelDecode(const Bytes &stream, int rootBits, bool tiff, int64_t cap) {
    const int clear = 1 << rootBits, end = clear + 1;
    std::vector<std::string> table;
    auto reset = [&] {
        table.assign(size_t(clear + 2), std::string());
        for (int i = 0; i < clear; ++i)
            table[size_t(i)] = std::string(1, char(i));
    };
    reset();
    int width = rootBits + 1, previous = -1;
    size_t bit = 0;
    std::string out;
    for (;;) {
        if (bit + size_t(width) > stream.size() * 8)
            break;
        int code = 0;
        for (int i = 0; i < width; ++i, ++bit) {
            const int value = (stream[bit / 8] >> (tiff ? 7 - bit % 8 : bit % 8)) & 1;
            code = tiff ? code << 1 | value : code | value << i;
        }
        if (code == clear) {
            reset();
            width = rootBits + 1, previous = -1;
            continue;
        }
        if (code == end)
            break;
        const int next = int(table.size());
        std::string string;
        if (code < next && code != clear && code != end)
            string = table[size_t(code)];
        else if (code == next && previous >= 0 && next < 4096)
            string = table[size_t(previous)] + table[size_t(previous)][0];
        else
            return {};
        if (cap > 0 && int64_t(out.size() + string.size()) > cap)
            return {};
        out += string;
        if (previous >= 0 && next < 4096)
            table.push_back(table[size_t(previous)] + string[0]);
        if (int(table.size()) == (1 << width) - (tiff ? 1 : 0) && width < 12)
            ++width;
        previous = code;
    }
    return Bytes(out.begin(), out.end());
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
                EXPECT_EQ(Gif(LzwEncode(data, m, false, clearWhenFull), m), data) << m << " " << size;
                // Without the end code the same bytes come out (the last byte's padding bits may still form
                // one more short code, which no decoder can tell from data).
                const Bytes open = Gif(LzwEncode(data, m, false, clearWhenFull, false), m);
                EXPECT_TRUE(open.size() >= data.size() && open.size() <= data.size() + 2 &&
                            std::equal(data.begin(), data.end(), open.begin()))
                    << m << " " << size;
            }
        }
    }
    // Random bytes fill the table quickly: the 12-bit width holds until the next clear code.
    const Bytes noise = Sample(100000, 256, 3);
    for (bool clearWhenFull : {true, false}) {
        EXPECT_EQ(LzwTiff(LzwEncode(noise, 8, true, clearWhenFull)), noise);
        EXPECT_EQ(Gif(LzwEncode(noise, 8, false, clearWhenFull), 8), noise);
    }
    // KwKwK: a run makes the encoder use the code it is defining.
    const Bytes run(500, 'a');
    EXPECT_EQ(LzwTiff(LzwEncode(run, 8, true, true)), run);
    EXPECT_EQ(Gif(LzwEncode(Bytes(500, 1), 2, false, true), 2), Bytes(500, 1));
    // A repeating pattern uses the code being defined again and again, with strings of hundreds of bytes whose
    // first and later bytes differ.
    Bytes cycle(60000);
    for (size_t i = 0; i < cycle.size(); ++i)
        cycle[i] = uint8_t("xyz"[i % 3]);
    EXPECT_EQ(LzwTiff(LzwEncode(cycle, 8, true, false)), cycle);
    EXPECT_EQ(Gif(LzwEncode(cycle, 8, false, true), 8), cycle);
}

TEST(VLzw, CodeStreamEdges) {
    const Bytes data = Sample(1000, 4, 9);
    const Bytes stream = LzwEncode(data, 2, false, true);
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
        EXPECT_LE(LzwTiff(flipped, 2000).size(), 2000u);
    }
}

TEST(VLzw, DamagedStreamsDecodeAsThePlainModelDoes) {
    // Valid streams of both orders with bits flipped, bytes cut off and caps near the output size: every
    // result, failure included, equals the plain dictionary decoder's. Flips make codes that point at strings
    // defined long before, codes equal to the next free code, early end codes and widths that change early.
    std::mt19937 random(11);
    int decoded = 0;
    for (int round = 0; round < 600; ++round) {
        const bool tiff = round % 2 == 1;
        const int m = tiff ? 8 : 2 + int(random() % 7);
        const Bytes data = Sample(1 + random() % 4000, 1 << m, unsigned(round));
        Bytes stream = LzwEncode(data, m, tiff, round % 3 != 0, round % 5 != 0);
        for (int flips = int(random() % 4); flips > 0; --flips)
            stream[random() % stream.size()] ^= uint8_t(1u << (random() % 8));
        if (random() % 3 == 0)
            stream.resize(1 + random() % stream.size());
        const int64_t cap = random() % 3 == 0 ? int64_t(random() % (data.size() + 8)) : 0;
        const Bytes expected = ModelDecode(stream, m, tiff, cap);
        EXPECT_EQ(tiff ? LzwTiff(stream, cap) : Gif(stream, m, cap), expected) << round;
        decoded += expected.empty() ? 0 : 1;
    }
    EXPECT_GT(decoded, 200); // most rounds still decode something, so the comparison has substance
}

TEST(VLzw, OutputFarBeyondTheFirstEstimateGrows) {
    // A long run compresses about a hundredfold, so the output passes the estimate of 8 bytes per input byte
    // many times over; a cap between the growth steps still fails the whole decode, and a cap exactly at the
    // output passes.
    Bytes runs(300000, 7);
    for (size_t i = 100000; i < 200000; ++i)
        runs[i] = uint8_t(i / 5000);
    for (bool tiff : {false, true}) {
        const Bytes stream = LzwEncode(runs, 8, tiff, true);
        ASSERT_LT(stream.size() * 8, runs.size() / 4);
        EXPECT_EQ(tiff ? LzwTiff(stream) : Gif(stream, 8), runs);
        EXPECT_EQ(tiff ? LzwTiff(stream, int64_t(runs.size())) : Gif(stream, 8, int64_t(runs.size())), runs);
        for (int64_t cap : {int64_t(runs.size()) - 1, int64_t(150000), int64_t(5000)})
            EXPECT_TRUE((tiff ? LzwTiff(stream, cap) : Gif(stream, 8, cap)).empty()) << cap;
    }
}

TEST(VLzw, DecodesIntoCallerMemoryAsIntoABuffer) {
    // The same bytes as VLzwDecodeTiff with that cap, nothing written past the room and its slack, -1 for a
    // failure (the cap passed, a bad code), 0 for a stream with no output.
    const Bytes data = Sample(5000, 256, 5);
    const Bytes stream = LzwEncode(data, 8, true, true);
    struct Case {
        int64_t room;
        int64_t expected;
    };
    const Case cases[] = {{int64_t(data.size()), int64_t(data.size())},
                          {int64_t(data.size()) + 100, int64_t(data.size())},
                          {int64_t(data.size()) - 1, -1},
                          {1, -1}};
    for (const Case &c : cases) {
        constexpr uint8_t kGuard = 0xA5;
        Bytes out(size_t(c.room + kVLzwSlack) + 64, kGuard);
        const int64_t produced = VLzwDecodeTiffInto(stream.data(), int(stream.size()), out.data(), c.room);
        EXPECT_EQ(produced, c.expected) << c.room;
        if (produced > 0)
            EXPECT_TRUE(std::equal(data.begin(), data.end(), out.begin())) << c.room;
        EXPECT_TRUE(std::all_of(out.begin() + c.room + kVLzwSlack, out.end(), [](uint8_t b) { return b == kGuard; }))
            << c.room;
    }
    // Clear then end (9-bit codes 256 and 257, most significant bit first): nothing produced.
    const Bytes empty = {0x80, 0x40, 0x40};
    uint8_t room[64];
    EXPECT_EQ(VLzwDecodeTiffInto(empty.data(), int(empty.size()), room, 32), 0);
    // A code above the next free code after a clear (9 bits of 300).
    const Bytes bad = {0x80, 0x4B, 0x00};
    EXPECT_EQ(VLzwDecodeTiffInto(bad.data(), int(bad.size()), room, 32), -1);
    EXPECT_EQ(VLzwDecodeTiffInto(nullptr, 3, room, 32), -1);
    EXPECT_EQ(VLzwDecodeTiffInto(empty.data(), int(empty.size()), room, 0), -1);
}
