// HPACK against Debian's python3-hpack both ways on random header lists, and the HTTP/2 session fed with
// frames built by python3-hyperframe (tests/data/net/http2_oracle.py).
#include "PythonPeer.h"
#include "velora/VClasses/Base/VJson.h"
#include "velora/VClasses/Net/Http2FrameSupport.h"
#include "velora/VClasses/Net/VHpack.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The tests append a mode and its arguments to this prefix. The single quotes are part of the
// command, so a data directory with a space in its path stays one word.
const std::string kOracle = "/usr/bin/python3 '" VELORA_TEST_DATA_DIR "/net/http2_oracle.py'";

// Walks the text two digits at a time. The loop tests the first digit before it looks at the
// second, so it does not read past the terminator, and an odd last digit is dropped: "4a6" gives
// the single byte 0x4A.
std::string Unhex(const char *hex) {
    std::string out;
    for (size_t i = 0; hex[i] && hex[i + 1]; i += 2)
        out += static_cast<char>(std::stoi(std::string(hex + i, 2), nullptr, 16));
    return out;
}

std::string HexOfBytes(const uint8_t *bytes, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

// A final newline adds no empty line, while an empty line in the middle is kept. The callers rely
// on this when they compare the line count with the number of blocks.
std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

} // namespace

TEST(VHpackPeer, DecodesWhatTheOracleEncodes) {
    int status = 0;
    std::vector<std::string> lines = Lines(peer::RunCommand(kOracle + " encode 9113 600", "", &status));
    ASSERT_EQ(0, status);
    ASSERT_EQ(600u, lines.size());
    // One table serves all the lines, because a block may refer to entries that earlier blocks
    // inserted. A block that fails would leave the later ones meaningless, hence the ASSERT on
    // decoding.
    VHpackTable table;
    std::vector<VHpackField> fields(kVHttp2MaxFields);
    for (const std::string &line : lines) {
        VJsonValue v;
        ASSERT_EQ(0, VJsonParse(&v, line.c_str()));
        // The limit has to be in place before the line's block is decoded, since a size update
        // inside the block is judged against it. It stays in force for later lines that carry
        // none.
        const VJsonValue *limit = VJsonObjectGet(&v, "limit");
        if (VJsonGetType(limit) == kJsonNumber)
            table.limit = static_cast<uint32_t>(VJsonGetNumber(limit));
        std::string wire = Unhex(VJsonGetString(VJsonObjectGet(&v, "wire")));
        uint32_t count = 0;
        // Raw: random names may be "te" or "upgrade", which the field rules refuse.
        ASSERT_TRUE(VHpackDecodeBlockRaw(&table, reinterpret_cast<const uint8_t *>(wire.data()),
                                      static_cast<uint32_t>(wire.size()), fields.data(), kVHttp2MaxFields, &count))
            << line;
        const VJsonValue *headers = VJsonObjectGet(&v, "headers");
        ASSERT_EQ(VJsonArraySize(headers), count) << line;
        for (uint32_t i = 0; i < count; ++i) {
            const VJsonValue *pair = VJsonArrayAt(headers, i);
            // Names and values travel as hex inside the JSON, so bytes outside ASCII survive.
            // Building the string with an explicit length compares the whole field instead of
            // stopping at a NUL.
            EXPECT_EQ(Unhex(VJsonGetString(VJsonArrayAt(pair, 0))),
                      std::string(fields[i].name.CStr(), static_cast<size_t>(fields[i].name.GetLength())));
            EXPECT_EQ(Unhex(VJsonGetString(VJsonArrayAt(pair, 1))),
                      std::string(fields[i].value.CStr(), static_cast<size_t>(fields[i].value.GetLength())));
        }
        VJsonFree(&v);
    }
}

TEST(VHpackPeer, OracleDecodesWhatWeEncode) {
    // The fixed seed gives the same blocks on every run, so a failing block number can be
    // reproduced.
    std::mt19937 random(7541);
    VHpackTable table;
    std::string input;
    std::vector<std::vector<std::pair<std::string, std::string>>> lists;
    // Holds the fields made so far. Drawing about a third of new fields from it gives the encoder
    // repeats that may still be in its dynamic table, or may have been evicted.
    std::vector<std::pair<std::string, std::string>> pool;
    for (int block = 0; block < 600; ++block) {
        // About one block in eight announces a table size, and half of those announce a second one
        // before anything is written, so that a drop followed by a rise must also reach the peer.
        if (random() % 8 == 0) {
            uint32_t sizes[] = {0, 100, 256, 4096, 100000};
            uint32_t announced = sizes[random() % 5];
            table.Announce(announced);
            if (random() % 2)
                table.Announce(sizes[random() % 5]);
        }
        std::vector<std::pair<std::string, std::string>> list;
        for (int n = static_cast<int>(random() % 16); n > 0; --n) {
            if (!pool.empty() && random() % 3 == 0) {
                list.push_back(pool[random() % pool.size()]);
                continue;
            }
            std::string name, value;
            // The alphabet has 26 letters, a hyphen and 10 digits, 37 characters, so the index
            // cannot reach the terminator. Names have 1 to 12 bytes. Values have 0 to 29 bytes
            // from 0x20 to 0xFF, which leaves out CR, LF and NUL.
            for (int i = 1 + static_cast<int>(random() % 12); i > 0; --i)
                name += "abcdefghijklmnopqrstuvwxyz-0123456789"[random() % 37];
            for (int i = static_cast<int>(random() % 30); i > 0; --i)
                value += static_cast<char>(0x20 + random() % 0xE0);
            list.emplace_back(name, value);
            pool.push_back(list.back());
        }
        // Ample room: a list has at most 15 fields of at most 12 + 29 bytes, and even the longest
        // Huffman codes, 30 bits a byte, keep that far below 8192.
        uint8_t buffer[8192];
        uint32_t position = 0;
        // Size updates are legal only at the start of a block, so this comes before the fields.
        // The shared position makes each later call append.
        ASSERT_TRUE(VHpackWriteSizeUpdate(&table, buffer, sizeof buffer, &position));
        bool huffman = random() % 2;
        for (const auto &f : list)
            ASSERT_TRUE(VHpackEncodeField(&table, VStringA(f.first.data(), static_cast<int>(f.first.size())),
                                          VStringA(f.second.data(), static_cast<int>(f.second.size())),
                                          random() % 5 != 0, huffman, buffer, sizeof buffer, &position));
        // Hex keeps a block on one line whatever its bytes are, and an empty block still yields
        // its own line, so line b of the answer belongs to lists[b].
        input += HexOfBytes(buffer, position) + "\n";
        lists.push_back(list);
    }
    int status = 0;
    std::vector<std::string> lines = Lines(peer::RunCommand(kOracle + " decode", input, &status));
    ASSERT_EQ(0, status);
    ASSERT_EQ(lists.size(), lines.size());
    for (size_t b = 0; b < lists.size(); ++b) {
        VJsonValue v;
        ASSERT_EQ(0, VJsonParse(&v, lines[b].c_str())) << lines[b];
        // A line can be valid JSON and still not be a header list; the message then shows what the
        // oracle printed.
        ASSERT_EQ(kJsonArray, VJsonGetType(&v)) << "block " << b << ": " << lines[b];
        ASSERT_EQ(lists[b].size(), VJsonArraySize(&v));
        for (size_t i = 0; i < lists[b].size(); ++i) {
            const VJsonValue *f = VJsonArrayAt(&v, i);
            EXPECT_EQ(lists[b][i].first, Unhex(VJsonGetString(VJsonArrayAt(f, 0))));
            EXPECT_EQ(lists[b][i].second, Unhex(VJsonGetString(VJsonArrayAt(f, 1))));
        }
        VJsonFree(&v);
    }
}

TEST(VHttp2SessionPeer, EdgeCasesBuiltWithHyperframe) {
    int status = 0;
    std::map<std::string, std::string> frames;
    for (const std::string &line : Lines(peer::RunCommand(kOracle + " frames", "", &status))) {
        // The frame names contain spaces, so a tab separates the name from the hex.
        size_t tab = line.find('\t');
        frames[line.substr(0, tab)] = Unhex(line.c_str() + tab + 1);
    }
    ASSERT_EQ(0, status);
    // The twelve cases below plus "settings" and "ping". A duplicate name would collapse in the
    // map and show up here.
    ASSERT_EQ(14u, frames.size());
    // Our frame layout agrees with hyperframe's.
    EXPECT_EQ(h2test::Frame(kH2Settings, 0, 0, ""), frames["settings"]);
    EXPECT_EQ(h2test::Frame(kH2Ping, 0, 0, "abcdefgh"), frames["ping"]);
    // goAway is the error code expected in the GOAWAY frame, or -1 when none may be sent. A
    // refusal can therefore come without a GOAWAY, as for the SETTINGS payload of 7 bytes.
    struct Case {
        const char *name;
        bool ok;
        int64_t goAway;
    } cases[] = {
        {"frame of 16385 bytes", false, kH2FrameSizeError},
        {"256 resets", true, -1},
        {"257 resets", false, kH2EnhanceYourCalm},
        {"16 continuations", true, -1},
        {"17 continuations", false, kH2EnhanceYourCalm},
        {"settings ack with payload", false, -1},
        {"settings of 7 bytes", false, -1},
        {"initial window 2^31", false, -1},
        {"window overflow", false, kH2FlowControlError},
        {"data on an idle stream", false, kH2ProtocolError},
        {"last-stream-id 0x80000003", true, -1},
        {"two data frames of 16384", true, -1},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(frames.count(c.name)) << c.name;
        VHttp2Session s;
        s.Start();
        // The peer's SETTINGS must be its first frame, so it goes in before the frames under test.
        ASSERT_TRUE(h2test::Feed(&s, frames["settings"]));
        VHpackField get[1];
        get[0].name = ":method";
        get[0].value = "GET";
        ASSERT_EQ(1u, s.SubmitRequest(get, 1, true));
        // Drains the frames written for the start and the request, so that the later call sees
        // just what the case itself provoked.
        h2test::Outputs(&s);
        std::string feed = frames[c.name];
        // A frame header takes 9 bytes, so byte 9 is the top byte of the last-stream-id: 00 00 00
        // 03 becomes 80 00 00 03.
        if (std::string(c.name) == "last-stream-id 0x80000003")
            feed[9] = static_cast<char>(feed[9] | 0x80); // hyperframe clears the reserved bit; set it
        EXPECT_EQ(c.ok, h2test::Feed(&s, feed)) << c.name;
        int64_t code = -1;
        std::vector<std::string> out = h2test::Outputs(&s);
        for (const std::string &f : out) {
            // Byte 3 is the frame type, after the 3-byte length. The error code sits at 13: 9
            // header bytes plus the 4 of the last-stream-id.
            if (static_cast<uint8_t>(f[3]) == kH2GoAway)
                code = h2test::Get32(f, 13);
        }
        EXPECT_EQ(c.goAway, code) << c.name;
        // The event must report 3, with the reserved bit masked off. After this GOAWAY the session
        // refuses even a well-formed PING.
        if (std::string(c.name) == "last-stream-id 0x80000003") {
            VHttp2Event event;
            ASSERT_TRUE(s.PopEvent(&event));
            EXPECT_EQ(3u, event.streamId);
            EXPECT_FALSE(h2test::Feed(&s, frames["ping"]));
        }
        // The two frames are credited together: 2 * 16384 = 32768, once for the connection (stream
        // 0) and once for stream 1. Comparing the whole output also proves that nothing else was
        // sent.
        if (std::string(c.name) == "two data frames of 16384")
            EXPECT_EQ((std::vector<std::string>{h2test::WindowUpdate(0, 32768), h2test::WindowUpdate(1, 32768)}), out);
    }
}
