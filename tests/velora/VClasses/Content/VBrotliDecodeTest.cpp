// Brotli decoding: hand-made streams for the stream rules, dictionary references and the cap; round trips
// from the Debian brotli tool at every quality and window and from python3-brotli in every mode; random
// dictionary references and damaged streams judged against Debian's decoder.
#include <gtest/gtest.h>

#include <string>

#include "BitWriter.h"
#include "DecodeTestSupport.h"
#include "velora/VClasses/Content/VBrotliDecode.h"
#include "velora/VClasses/Content/VBrotliTables.h"

using namespace decodetest;

namespace {

Bytes Brotli(const Bytes &data, int64_t cap = 0) {
    return ToBytes(VBrotliDecodeBytes(data.data(), static_cast<int>(data.size()), cap));
}

// An uncompressed meta-block (not last) holding |content| (1 to 65536 bytes).
void Uncompressed(BitWriter &w, const std::string &content) {
    w.Bits(0, 1).Bits(0, 2).Bits(content.size() - 1, 16).Bits(1, 1).Align();
    for (char c : content)
        w.Byte(static_cast<uint8_t>(c));
}

void LastEmpty(BitWriter &w) {
    w.Bits(1, 1).Bits(1, 1);
}

// One command in a last compressed meta-block of |mlen| bytes whose codes each have a single symbol, so only
// extra bits are written: insert-and-copy symbol |command|, |insertExtra| and |copyExtra| bits, literals all
// |literal|, then distance code |distanceCode| with |distanceExtra| bits.
struct Command {
    int command;
    uint32_t insertExtra = 0;
    int insertExtraBits = 0;
    uint32_t copyExtra = 0;
    int copyExtraBits = 0;
    int insertLength = 0;
    uint8_t literal = 'x';
    int distanceCode = 0;
    uint32_t distanceExtra = 0;
    int distanceExtraBits = 0;
};

Bytes SingleCommandStream(const Command &c, int mlen, const std::string &before = "") {
    BitWriter w;
    w.Bits(0, 1); // window bits 16
    if (!before.empty())
        Uncompressed(w, before);
    w.Bits(1, 1).Bits(0, 1).Bits(0, 2).Bits(mlen - 1, 16);
    w.Bits(0, 3);            // one block type per category
    w.Bits(0, 2).Bits(0, 4); // NPOSTFIX, NDIRECT
    w.Bits(0, 2);            // literal context mode
    w.Bits(0, 1).Bits(0, 1); // one literal tree, one distance tree
    w.Bits(1, 2).Bits(0, 2).Bits(c.literal, 8);
    w.Bits(1, 2).Bits(0, 2).Bits(c.command, 10);
    w.Bits(1, 2).Bits(0, 2).Bits(c.distanceCode, 6);
    w.Bits(c.insertExtra, c.insertExtraBits).Bits(c.copyExtra, c.copyExtraBits);
    if (c.command >= 128)
        w.Bits(c.distanceExtra, c.distanceExtraBits);
    w.Bits(0, 16);
    return w.bytes;
}

// DictionaryCommand refers to word |index| of |length| (4-9) with |transform|, at the start of the output.
Command DictionaryCommand(int length, uint32_t index, uint32_t transform, uint32_t produced = 0) {
    Command c;
    c.command = 128 + (length - 2); // cell 2: insert 0, copy code length - 2, explicit distance
    uint64_t wordId = (uint64_t{transform} << kBrotliDictionaryIndexBits[length]) | index;
    uint64_t x = produced + 1 + wordId + 3;
    int n = 63 - __builtin_clzll(x) - 1;
    c.distanceCode = 16 + 2 * (n - 1) + static_cast<int>((x >> n) & 1);
    c.distanceExtra = static_cast<uint32_t>(x & ((uint64_t{1} << n) - 1));
    c.distanceExtraBits = n;
    return c;
}

std::string DictionaryWord(int length, uint32_t index) {
    return std::string(kBrotliDictionary + kBrotliDictionaryOffsets[length] + index * length, length);
}

} // namespace

TEST(VBrotliDecode, StreamFraming) {
    EXPECT_TRUE(Brotli({0x06}).empty());
    BitWriter w;
    w.Bits(0, 1);
    Uncompressed(w, "hello");
    LastEmpty(w);
    EXPECT_EQ(AsString(Brotli(w.bytes)), "hello");
    // Bytes after the last meta-block are ignored.
    Bytes trailing = w.bytes;
    trailing.insert(trailing.end(), {0xFF, 0x00, 0x12});
    EXPECT_EQ(AsString(Brotli(trailing)), "hello");
    // No final meta-block: the input runs out.
    BitWriter open;
    open.Bits(0, 1);
    Uncompressed(open, "hello");
    EXPECT_TRUE(Brotli(open.bytes).empty());
    // The uncompressed meta-block's length runs past the input.
    BitWriter overlong;
    overlong.Bits(0, 1).Bits(0, 1).Bits(0, 2).Bits(9, 16).Bits(1, 1).Align();
    for (char c : std::string("short"))
        overlong.Byte(static_cast<uint8_t>(c));
    EXPECT_TRUE(Brotli(overlong.bytes).empty());
    // The large-window marker (1, 000, 001) is refused; the other window codes are accepted.
    BitWriter large;
    large.Bits(1, 1).Bits(0, 3).Bits(1, 3);
    Uncompressed(large, "x");
    LastEmpty(large);
    EXPECT_TRUE(Brotli(large.bytes).empty());
    for (auto [n, m] :
         {std::pair{0, 0}, std::pair{0, 2}, std::pair{0, 7}, std::pair{1, 0}, std::pair{7, 0}}) {
        BitWriter window;
        window.Bits(1, 1).Bits(n, 3);
        if (n == 0)
            window.Bits(m, 3);
        Uncompressed(window, "x");
        LastEmpty(window);
        EXPECT_EQ(AsString(Brotli(window.bytes)), "x") << n << " " << m;
    }
}

TEST(VBrotliDecode, MetadataBlocks) {
    auto metadata = [](int reserved, bool last) {
        BitWriter w;
        w.Bits(0, 1);
        Uncompressed(w, "ab");
        w.Bits(last ? 1 : 0, 1);
        if (last)
            w.Bits(0, 1);
        w.Bits(3, 2).Bits(reserved, 1).Bits(1, 2).Bits(2, 8).Align(); // three bytes of metadata
        for (uint8_t b : {'m', 'e', 't'})
            w.Byte(b);
        if (!last) {
            Uncompressed(w, "cd");
            LastEmpty(w);
        }
        return w.bytes;
    };
    EXPECT_EQ(AsString(Brotli(metadata(0, false))), "abcd");
    EXPECT_EQ(AsString(Brotli(metadata(0, true))), "ab");
    EXPECT_TRUE(Brotli(metadata(1, false)).empty());
    Bytes cut = metadata(0, true);
    cut.pop_back();
    EXPECT_TRUE(Brotli(cut).empty());
}

TEST(VBrotliDecode, DictionaryReferences) {
    // Transform 0 is the word itself, 1 adds a space, 9 capitalises the first letter.
    const std::string word = DictionaryWord(5, 3);
    EXPECT_EQ(AsString(Brotli(SingleCommandStream(DictionaryCommand(5, 3, 0), 5))), word);
    EXPECT_EQ(AsString(Brotli(SingleCommandStream(DictionaryCommand(5, 3, 1), 6))), word + " ");
    std::string capital = word;
    capital[0] = static_cast<char>(capital[0] - 'a' + 'A');
    ASSERT_TRUE(word[0] >= 'a' && word[0] <= 'z');
    EXPECT_EQ(AsString(Brotli(SingleCommandStream(DictionaryCommand(5, 3, 9), 5))), capital);
    // The same word after 4 output bytes: the distance counts from the bytes produced so far.
    EXPECT_EQ(AsString(Brotli(SingleCommandStream(DictionaryCommand(5, 3, 0, 4), 5, "abcd"))), "abcd" + word);
    // A transform id past the last one fails; so does a meta-block length that does not match the word.
    EXPECT_TRUE(Brotli(SingleCommandStream(DictionaryCommand(5, 3, kBrotliTransformCount), 5)).empty());
    EXPECT_TRUE(Brotli(SingleCommandStream(DictionaryCommand(5, 3, 0), 4)).empty());
    // Copy length 3 (copy code 1) with a distance beyond the output is no dictionary word.
    Command three = DictionaryCommand(5, 3, 0);
    three.command = 128 + 1;
    EXPECT_TRUE(Brotli(SingleCommandStream(three, 3)).empty());
    // Copy length 25: copy code 12 (base 22) with extra bits 3, in cell 3.
    Command twentyFive = DictionaryCommand(5, 3, 0);
    twentyFive.command = 192 + 4;
    twentyFive.copyExtra = 3;
    twentyFive.copyExtraBits = 3;
    EXPECT_TRUE(Brotli(SingleCommandStream(twentyFive, 25)).empty());
    // A transform that omits the whole word and adds nothing fails.
    int emptying = -1;
    for (int id = 0; id < kBrotliTransformCount && emptying < 0; id++) {
        const VBrotliTransform &t = kBrotliTransforms[id];
        bool bare = kBrotliTransformStrings[t.prefix] == 0 && kBrotliTransformStrings[t.suffix] == 0;
        bool omitsFour = (t.type >= 4 && t.type <= 9) || (t.type >= 15 && t.type <= 20);
        if (bare && omitsFour)
            emptying = id;
    }
    ASSERT_GE(emptying, 0);
    for (int mlen : {1, 4})
        EXPECT_TRUE(Brotli(SingleCommandStream(DictionaryCommand(4, 0, emptying), mlen)).empty());
}

TEST(VBrotliDecode, InsertsThatEndTheMetaBlockSkipTheCopy) {
    // Insert 2 literals, then a copy of length 2 from distance 1: with a meta-block of 2 bytes the copy never
    // happens; with 4 bytes it does.
    Command c;
    c.command = 128 + (2 << 3) + 0; // cell 2, insert code 2 (2 literals), copy code 0 (length 2)
    c.literal = 'q';
    c.distanceCode = 16; // distance 1 via extra bits 0: x = 4, n = 1, code 16, extra 0
    c.distanceExtraBits = 1;
    EXPECT_EQ(AsString(Brotli(SingleCommandStream(c, 2))), "qq");
    EXPECT_EQ(AsString(Brotli(SingleCommandStream(c, 4))), "qqqq");
    // A copy longer than the rest of the meta-block fails.
    EXPECT_TRUE(Brotli(SingleCommandStream(c, 3)).empty());
    // A distance beyond the output that is no dictionary word (copy length 2) fails.
    c.distanceCode = 17; // distance 3 with extra bits 0... x = 6: n = 1, b = 1 -> code 17
    EXPECT_TRUE(Brotli(SingleCommandStream(c, 4)).empty());
}

TEST(VBrotliDecode, CapRules) {
    BitWriter w;
    w.Bits(0, 1);
    Uncompressed(w, "0123456789");
    Uncompressed(w, "abcdef");
    LastEmpty(w);
    EXPECT_EQ(Brotli(w.bytes, 16).size(), 16u);
    EXPECT_TRUE(Brotli(w.bytes, 15).empty());
    EXPECT_EQ(Brotli(w.bytes, 0).size(), 16u);
    EXPECT_TRUE(Brotli(w.bytes, -1).empty());
    // Literals and dictionary words honour the cap too.
    EXPECT_TRUE(Brotli(SingleCommandStream(DictionaryCommand(5, 3, 0), 5), 4).empty());
    EXPECT_EQ(Brotli(SingleCommandStream(DictionaryCommand(5, 3, 0), 5), 5).size(), 5u);
    EXPECT_TRUE(ToBytes(VBrotliDecodeBytes(nullptr, 1, 0)).empty());
    EXPECT_TRUE(ToBytes(VBrotliDecodeBytes(w.bytes.data(), 0, 0)).empty());
    VBuffer input(w.bytes.data(), static_cast<int>(w.bytes.size()));
    EXPECT_EQ(ToBytes(VBrotliDecode(input, 0)).size(), 16u);
    EXPECT_TRUE(ToBytes(VBrotliDecode(input, -2)).empty());
}

// Round trips and oracles.

namespace {

std::string OracleCommand(const std::string &arguments) {
    return std::string(DebianPython()) + " " + VELORA_SOURCE_DIR + "/tests/data/net/brotli_oracle.py " +
           arguments;
}

} // namespace

TEST(VBrotliDecodePeer, EveryQualityAndWindow) {
    ASSERT_TRUE(HaveTool("brotli"));
    for (Sample sample : Samples()) {
        // The first 64 KB of each sample, so that the top qualities stay quick. Every quality with the
        // smallest and the largest window on every sample; every window at qualities 5 and 11 on the text
        // sample.
        if (sample.bytes.size() > 65536)
            sample.bytes.resize(65536);
        WriteFile(ScratchPath("br-in"), sample.bytes);
        std::vector<std::pair<int, int>> settings;
        for (int quality = 0; quality <= 11; quality++) {
            settings.emplace_back(quality, 10);
            settings.emplace_back(quality, 24);
        }
        if (std::string(sample.name) == "text") {
            for (int window = 11; window <= 23; window++) {
                settings.emplace_back(5, window);
                settings.emplace_back(11, window);
            }
        }
        std::string script;
        std::vector<std::string> names;
        for (auto [quality, window] : settings) {
            std::string name = "q" + std::to_string(quality) + "w" + std::to_string(window);
            script += "brotli -c -q " + std::to_string(quality) + " -w " + std::to_string(window) + " " +
                      ScratchPath("br-in") + " > " + ScratchPath("br-" + name) + " || exit 1\n";
            names.push_back(name);
        }
        WriteFile(ScratchPath("br.sh"), Bytes(script.begin(), script.end()));
        ASSERT_EQ(decodetest::Run("sh " + ScratchPath("br.sh")), 0);
        for (const std::string &name : names)
            EXPECT_EQ(Brotli(ReadFileBytes(ScratchPath("br-" + name))), sample.bytes)
                << sample.name << " " << name;
    }
}

TEST(VBrotliDecodePeer, PythonModesEveryQuality) {
    for (const Sample &sample : {Sample{"text", MakeText(60000, 41)}, Sample{"runs", MakeRuns(40000, 42)}}) {
        Bytes records;
        AppendRecord(&records, sample.bytes);
        WriteFile(ScratchPath("br-mode-in"), records);
        ASSERT_EQ(decodetest::Run(
                      OracleCommand("modes " + ScratchPath("br-mode-in") + " " + ScratchPath("br-mode-out"))),
                  0);
        std::vector<Bytes> encoded = ReadRecords(ReadFileBytes(ScratchPath("br-mode-out")));
        ASSERT_EQ(encoded.size(), 36u);
        for (size_t i = 0; i < encoded.size(); i++)
            EXPECT_EQ(Brotli(encoded[i]), sample.bytes)
                << sample.name << " mode " << i / 12 << " quality " << i % 12;
    }
}

// Random single dictionary references, every transform among them, decoded by Debian's decoder and by us.
TEST(VBrotliDecodePeer, DictionaryReferencesAgreeWithDebian) {
    ASSERT_EQ(decodetest::Run(OracleCommand("references 5 400 " + ScratchPath("br-refs"))), 0);
    std::vector<Bytes> records = ReadRecords(ReadFileBytes(ScratchPath("br-refs")));
    ASSERT_EQ(records.size(), 800u);
    int refused = 0;
    for (size_t i = 0; i < records.size(); i += 2) {
        const Bytes &stream = records[i];
        const Bytes &verdict = records[i + 1];
        Bytes ours = Brotli(stream);
        if (verdict[0] == 1) {
            EXPECT_EQ(ours, Bytes(verdict.begin() + 1, verdict.end())) << "reference " << i / 2;
        } else {
            EXPECT_TRUE(ours.empty()) << "reference " << i / 2;
            refused++;
        }
    }
    EXPECT_GT(refused, 0);
}

// Damaged streams: whatever Debian's decoder accepts we decode to the same bytes, and whatever it refuses we
// refuse, except where we are deliberately lenient: bytes and padding bits after the last meta-block, the
// padding bits before an uncompressed or metadata block, and a non-minimal length field are not checked.
TEST(VBrotliDecodePeer, DamagedStreamsAgreeWithDebian) {
    std::vector<Bytes> seeds;
    Bytes text = MakeText(4000, 51);
    for (int quality : {1, 5, 11}) {
        bool ok = false;
        seeds.push_back(Encode("brotli -c -q " + std::to_string(quality) + " IN", text, &ok));
        ASSERT_TRUE(ok);
    }
    Random random(61);
    std::vector<Bytes> cases;
    for (const Bytes &seed : seeds) {
        for (int i = 0; i < 300; i++) {
            Bytes damaged = seed;
            size_t at = random.Below(static_cast<uint32_t>(damaged.size()));
            switch (i % 3) {
            case 0:
                damaged[at] ^= static_cast<uint8_t>(1u << random.Below(8));
                break;
            case 1:
                damaged.resize(at == 0 ? 1 : at);
                break;
            default:
                damaged[at] = static_cast<uint8_t>(random.Next());
                break;
            }
            cases.push_back(damaged);
        }
    }
    Bytes records;
    for (const Bytes &c : cases)
        AppendRecord(&records, c);
    WriteFile(ScratchPath("br-damaged-in"), records);
    ASSERT_EQ(decodetest::Run(OracleCommand("decode " + ScratchPath("br-damaged-in") + " " +
                                            ScratchPath("br-damaged-out"))),
              0);
    Bytes verdicts = ReadFileBytes(ScratchPath("br-damaged-out"));
    size_t pos = 0;
    int accepted = 0, refused = 0, lenient = 0;
    for (size_t i = 0; i < cases.size(); i++) {
        ASSERT_LE(pos + 5, verdicts.size());
        const uint8_t status = verdicts[pos];
        const uint32_t size = verdicts[pos + 1] | (verdicts[pos + 2] << 8) | (verdicts[pos + 3] << 16) |
                              (static_cast<uint32_t>(verdicts[pos + 4]) << 24);
        Bytes expected(verdicts.begin() + pos + 5, verdicts.begin() + pos + 5 + size);
        pos += 5 + size;
        Bytes ours = Brotli(cases[i], 1 << 22);
        if (status == 1) {
            EXPECT_EQ(ours, expected) << "case " << i;
            accepted++;
        } else if (!ours.empty()) {
            // Debian's decoder also demands zero padding bits after the last meta-block and no bytes after
            // it; we ignore both. A desynchronised decode that happens to end cleanly shows up here, and it
            // can only produce the length the meta-block headers declare.
            EXPECT_EQ(ours.size(), text.size()) << "case " << i << ": Debian refuses, we decode";
            lenient++;
        } else {
            refused++;
        }
    }
    EXPECT_GT(accepted, 0);
    EXPECT_GT(refused, 300);
    EXPECT_LT(lenient, static_cast<int>(cases.size()) / 10);
}
