// HPACK: the RFC 7541 Appendix C examples, every story of the hpack-test-case corpus, the fast Huffman decoder
// against the reference one, the decoder's refusals and the encoder's choices.
#include "velora/VClasses/Base/VJson.h"
#include "velora/VClasses/Net/VHpack.h"
#include "tests/velora/VClasses/Base/StringTestSupport.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

// A vector of pairs and not a map, because field order and repeated names are part of what a block
// says.
typedef std::vector<std::pair<std::string, std::string>> Headers;

// Characters that are not hex digits are skipped, so expected bytes can be grouped with spaces, as
// in "0f11 03 613d62". A leftover single digit is dropped.
std::vector<uint8_t> Hex(const std::string &hex) {
    std::vector<uint8_t> out;
    std::string digits;
    for (char c : hex) {
        if (isxdigit(static_cast<unsigned char>(c)))
            digits += c;
    }
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return out;
}

using strtest::Str;

using strtest::V;

// Decode decodes |wire| with |table|; false when the decoder refuses it.
bool Decode(VHpackTable *table, const std::vector<uint8_t> &wire, Headers *out, bool raw = false,
            uint32_t capacity = 64) {
    // The decoder is told |capacity|, one less than the vector holds; the default of 64 is the
    // bound that DecoderRefusals crosses with 65 fields.
    std::vector<VHpackField> fields(capacity + 1);
    uint32_t count = 0;
    // Both calls update |table|, so successive blocks of one connection must go through the same
    // table in order. The raw one leaves out the HTTP/2 field rules.
    bool ok = raw ? VHpackDecodeBlockRaw(table, wire.data(), static_cast<uint32_t>(wire.size()), fields.data(),
                                         capacity, &count)
                  : VHpackDecodeBlock(table, wire.data(), static_cast<uint32_t>(wire.size()), fields.data(), capacity,
                                      &count);
    // A refused block yields an empty list, whatever the decoder had written before it gave up.
    out->clear();
    for (uint32_t i = 0; ok && i < count; ++i)
        out->emplace_back(Str(fields[i].name), Str(fields[i].value));
    return ok;
}

// Writes one whole block: pending size updates first, then the fields, all advancing one position.
// |mayIndex| applies to every field of the list. A list too long for the buffer shows up as a
// failed expectation, not as a short result.
std::vector<uint8_t> Encode(VHpackTable *table, const Headers &headers, bool huffman, bool mayIndex = true) {
    uint8_t buffer[4096];
    uint32_t position = 0;
    EXPECT_TRUE(VHpackWriteSizeUpdate(table, buffer, sizeof buffer, &position));
    for (const auto &h : headers)
        EXPECT_TRUE(VHpackEncodeField(table, V(h.first), V(h.second), mayIndex, huffman, buffer, sizeof buffer,
                                      &position));
    return std::vector<uint8_t>(buffer, buffer + position);
}

// The two dates differ in their last second digit, so the third response cannot reuse the stored
// date entry and has to insert a new one.
const std::string kDate1 = "Mon, 21 Oct 2013 20:13:21 GMT";
const std::string kDate2 = "Mon, 21 Oct 2013 20:13:22 GMT";
const std::string kCookie = "foo=ASDJKHQKBZXOQWEOPIUAXQWEOIU; max-age=3600; version=1";

struct Example {
    const char *wire;
    Headers headers;
    uint32_t tableSize; // decoder table size after the block
};

// RFC 7541 C.3 (requests, plain literals) and C.4 (requests, Huffman): the same three requests.
const Headers kRequest1 = {{":method", "GET"}, {":scheme", "http"}, {":path", "/"}, {":authority", "www.example.com"}};
const Headers kRequest2 = {{":method", "GET"},
                           {":scheme", "http"},
                           {":path", "/"},
                           {":authority", "www.example.com"},
                           {"cache-control", "no-cache"}};
const Headers kRequest3 = {{":method", "GET"},
                           {":scheme", "https"},
                           {":path", "/index.html"},
                           {":authority", "www.example.com"},
                           {"custom-key", "custom-value"}};
// The blocks of a series build on each other. In the second, be is index 62, the newest dynamic
// entry, which is the authority. In the third the same entry is bf, index 63, because
// cache-control was inserted in between. The sizes grow by 53 to 110 and by 54 to 164.
const std::vector<Example> kC3 = {
    {"828684410f7777772e6578616d706c652e636f6d", kRequest1, 57},
    {"828684be58086e6f2d6361636865", kRequest2, 110},
    {"828785bf400a637573746f6d2d6b65790c637573746f6d2d76616c7565", kRequest3, 164}};
// The table sizes equal those of the plain series, since an entry is counted by its decoded length
// and not by its coded one.
const std::vector<Example> kC4 = {
    {"828684418cf1e3c2e5f23a6ba0ab90f4ff", kRequest1, 57},
    {"828684be5886a8eb10649cbf", kRequest2, 110},
    {"828785bf408825a849e95ba97d7f8925a849e95bb8e8b4bf", kRequest3, 164}};
// RFC 7541 C.5 (responses, plain) and C.6 (responses, Huffman), with a 256-byte table.
const Headers kResponse1 = {
    {":status", "302"}, {"cache-control", "private"}, {"date", kDate1}, {"location", "https://www.example.com"}};
const Headers kResponse2 = {
    {":status", "307"}, {"cache-control", "private"}, {"date", kDate1}, {"location", "https://www.example.com"}};
const Headers kResponse3 = {{":status", "200"},
                            {"cache-control", "private"},
                            {"date", kDate2},
                            {"location", "https://www.example.com"},
                            {"content-encoding", "gzip"},
                            {"set-cookie", kCookie}};
// Here 256 bytes force evictions. The first response fills 42 + 52 + 65 + 63 = 222. The new status
// of the second (42) pushes out the old one, again 222. In the third the date evicts cache-control
// (235), content-encoding evicts the old date (222), and the 98-byte cookie makes 320, so location
// goes (257, still one too many) and then the status, which leaves 215.
const std::vector<Example> kC5 = {
    {"4803333032580770726976617465611d4d6f6e2c203231204f637420323031332032303a31333a323120474d546e1768747470733a2f2f7777"
     "772e6578616d706c652e636f6d",
     kResponse1, 222},
    {"4803333037c1c0bf", kResponse2, 222},
    {"88c1611d4d6f6e2c203231204f637420323031332032303a31333a323220474d54c05a04677a69707738666f6f3d4153444a4b48514b425a"
     "584f5157454f50495541585157454f49553b206d61782d6167653d333630303b2076657273696f6e3d31",
     kResponse3, 215}};
// Same lists and evictions as the plain responses, so the same sizes must result.
const std::vector<Example> kC6 = {
    {"488264025885aec3771a4b6196d07abe941054d444a8200595040b8166e082a62d1bff6e919d29ad171863c78f0b97c8e9ae82ae43d3",
     kResponse1, 222},
    {"4883640effc1c0bf", kResponse2, 222},
    {"88c16196d07abe941054d444a8200595040b8166e084a62d1bffc05a839bd9ab77ad94e7821dd7f2e6c7b335dfdfcd5b3960d5af27087f36"
     "72c1ab270fb5291f9587316065c003ed4ee5b1063d5007",
     kResponse3, 215}};

} // namespace

TEST(VHpack, DecodesTheRfcExamplesWithTheirTableSizes) {
    struct Series {
        const char *name;
        const std::vector<Example> *examples;
        uint32_t maxSize;
    };
    for (const Series &series : {Series{"C.3", &kC3, 4096}, Series{"C.4", &kC4, 4096}, Series{"C.5", &kC5, 256},
                                 Series{"C.6", &kC6, 256}}) {
        VHpackTable table;
        // The maximum must be set before the first block. With 4096 the response series would
        // evict nothing and miss its sizes.
        table.SetMaxSize(series.maxSize);
        for (const Example &e : *series.examples) {
            Headers got;
            ASSERT_TRUE(Decode(&table, Hex(e.wire), &got)) << series.name << " " << e.wire;
            EXPECT_EQ(e.headers, got) << series.name;
            EXPECT_EQ(e.tableSize, table.size) << series.name;
        }
    }
}

// Comparing bytes pins the encoder's choices and not just a decodable result: a full match in
// either table becomes an index, and a new value under a known name becomes an indexed literal
// that refers to that name. The table carries over between the blocks of a series, as on the
// decoding side.
TEST(VHpack, EncoderReproducesTheRfcRequestExamples) {
    for (bool huffman : {false, true}) {
        VHpackTable table;
        for (const Example &e : huffman ? kC4 : kC3) {
            EXPECT_EQ(Hex(e.wire), Encode(&table, e.headers, huffman)) << e.wire;
            EXPECT_EQ(e.tableSize, table.size);
        }
    }
}

namespace {

// One header block of a story, copied out of the JSON so that it outlives the parsed document.
struct StoryCase {
    std::vector<uint8_t> wire;
    Headers headers;
    int64_t tableSize; // -1 when not given
};

// Reads a story file into its blocks, in file order. A text that does not parse, or has no
// "cases", gives an empty vector, which the corpus test reports as a failure.
std::vector<StoryCase> LoadStory(const std::string &path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    std::vector<StoryCase> cases;
    VJsonValue root;
    if (VJsonParse(&root, s.str().c_str()) != 0)
        return cases;
    const VJsonValue *list = VJsonObjectGet(&root, "cases");
    for (uint64_t i = 0; list && i < VJsonArraySize(list); ++i) {
        const VJsonValue *c = VJsonArrayAt(list, i);
        const VJsonValue *wire = VJsonObjectGet(c, "wire");
        const VJsonValue *size = VJsonObjectGet(c, "header_table_size");
        const VJsonValue *headers = VJsonObjectGet(c, "headers");
        StoryCase sc;
        // A missing "wire" becomes an empty block, which decodes to no fields.
        sc.wire = Hex(wire ? VJsonGetString(wire) : "");
        sc.tableSize = size ? static_cast<int64_t>(VJsonGetNumber(size)) : -1;
        for (uint64_t h = 0; headers && h < VJsonArraySize(headers); ++h) {
            const VJsonValue *one = VJsonArrayAt(headers, h);
            // Each header is an object with a single member, the name as key, so the array keeps
            // order and duplicates. The explicit lengths keep bytes after a NUL.
            const VJsonValue *value = VJsonObjectValueAt(one, 0);
            sc.headers.emplace_back(std::string(VJsonObjectKeyAt(one, 0), VJsonObjectKeyLengthAt(one, 0)),
                                    std::string(VJsonGetString(value), VJsonStringLength(value)));
        }
        cases.push_back(std::move(sc));
    }
    VJsonFree(&root);
    return cases;
}

// RefusedByDesign tells why the HTTP/2 field rules or the 4096-byte decoder limit refuse a story, or "".
std::string RefusedByDesign(const std::vector<StoryCase> &story) {
    for (const StoryCase &c : story) {
        // A size that was not given is -1 and passes; 4096 itself passes too.
        if (c.tableSize > 4096)
            return "table size above 4096";
        // Starts at 0 for each block and is handed on from field to field, because the rule that
        // pseudo-headers come before regular fields holds within one block.
        uint8_t regular = 0;
        for (const auto &h : c.headers) {
            if (!VHttp2CheckField(V(h.first), V(h.second), &regular))
                return "field " + h.first;
        }
    }
    return "";
}

// Walks two levels, a folder and the .json files inside it. A missing corpus gives an empty list
// and no error, so a caller that needs the files has to check the count. The order is whatever
// readdir yields.
std::vector<std::string> StoryFiles() {
    std::vector<std::string> files;
    std::string root = std::string(VELORA_SHARED_TESTDATA) + "/hpack-test-case";
    DIR *top = opendir(root.c_str());
    while (dirent *d = top ? readdir(top) : nullptr) {
        std::string name = d->d_name;
        if (name[0] == '.' || name == "raw-data")
            continue;
        // Fails for a plain file at the top level, which is then passed over because the inner
        // loop sees a null directory.
        DIR *sub = opendir((root + "/" + name).c_str());
        while (dirent *f = sub ? readdir(sub) : nullptr) {
            std::string file = f->d_name;
            // The length test comes first because size() - 5 would wrap around for a shorter name
            // and make compare throw.
            if (file.size() > 5 && file.compare(file.size() - 5, 5, ".json") == 0)
                files.push_back(root + "/" + name + "/" + file);
        }
        if (sub)
            closedir(sub);
    }
    if (top)
        closedir(top);
    return files;
}

} // namespace

TEST(VHpack, DecodesEveryStoryOfTheCorpus) {
    std::vector<std::string> files = StoryFiles();
    // Without this a missing or moved corpus would let the loop below pass with nothing tested.
    ASSERT_GT(files.size(), 100u);
    int strict = 0, raw = 0;
    for (const std::string &file : files) {
        std::vector<StoryCase> story = LoadStory(file);
        ASSERT_FALSE(story.empty()) << file;
        // Decides how the story is decoded. Stories that keep the field rules and the 4096-byte
        // limit go through the checked decoder, the others through the raw one.
        std::string refusal = RefusedByDesign(story);
        bool checked = refusal.empty();
        // One table per story, since a story is one compression context whose later blocks refer
        // back to earlier ones.
        VHpackTable table;
        for (size_t i = 0; i < story.size(); ++i) {
            // A raw story may use a larger table than the default allows, so the limit follows the
            // story before the block that may announce the new size. Checked stories need no
            // change, because none goes above 4096.
            if (!checked && story[i].tableSize >= 0)
                table.limit = static_cast<uint32_t>(story[i].tableSize);
            Headers got;
            ASSERT_TRUE(Decode(&table, story[i].wire, &got, !checked)) << file << " case " << i;
            ASSERT_EQ(story[i].headers, got) << file << " case " << i;
        }
        if (checked) {
            ++strict;
        } else {
            ++raw;
            // The field rules do refuse it: the checked decoder fails somewhere in the story.
            VHpackTable fresh;
            // The && stops decoding at the first refusal, since a table is of no use after a
            // failed block. |fresh| keeps the default limit, so a story listed for its table size
            // is refused here as well.
            bool all = true;
            Headers ignored;
            for (const StoryCase &c : story)
                all = all && Decode(&fresh, c.wire, &ignored);
            EXPECT_FALSE(all) << file << " should be refused: " << refusal;
        }
    }
    // Guards against RefusedByDesign sorting every story into the raw group, which would leave the
    // checked decoder without an accepted story. The counts go into the test report.
    EXPECT_GT(strict, 0);
    RecordProperty("strict", strict);
    RecordProperty("raw", raw);
}

namespace {

// Runs both decoders with the same output room and demands the same verdict and, on success, the
// same text. What a refusing decoder left in its buffer is not compared.
bool DecodeBoth(const std::vector<uint8_t> &coded, std::string *fast, std::string *linear, bool *fastOk,
                bool *linearOk, uint32_t room) {
    // The extra byte keeps both buffers non-empty when |room| is 0, which happens for inputs of
    // one byte or none.
    std::vector<uint8_t> a(room + 1), b(room + 1);
    uint32_t na = 0, nb = 0;
    *fastOk = VHpackHuffmanDecode(coded.data(), static_cast<uint32_t>(coded.size()), a.data(), room, &na);
    *linearOk = VHpackHuffmanDecodeLinear(coded.data(), static_cast<uint32_t>(coded.size()), b.data(), room, &nb);
    *fast = *fastOk ? std::string(a.begin(), a.begin() + na) : "";
    *linear = *linearOk ? std::string(b.begin(), b.begin() + nb) : "";
    return *fastOk == *linearOk && *fast == *linear;
}

} // namespace

TEST(VHpack, FastHuffmanDecoderAgreesWithTheReference) {
    std::vector<std::vector<uint8_t>> inputs;
    // Every Huffman string literal of the corpus's stories.
    for (const std::string &file : StoryFiles()) {
        for (const StoryCase &c : LoadStory(file)) {
            for (const auto &h : c.headers) {
                for (const std::string *s : {&h.first, &h.second}) {
                    // Coded here from the decoded text, so each name and value contributes an
                    // input, even if its story sent it plain or as an index.
                    VBuffer coded = VHpackHuffmanEncode(reinterpret_cast<const uint8_t *>(s->data()),
                                                        static_cast<uint32_t>(s->size()));
                    inputs.emplace_back(coded.Data(), coded.Data() + coded.GetSize());
                }
            }
        }
    }
    std::mt19937 random(7541);
    for (int i = 0; i < 20000; ++i) {
        std::vector<uint8_t> bytes(random() % 24);
        for (uint8_t &b : bytes)
            b = static_cast<uint8_t>(random());
        // Odd rounds keep the raw random bytes. Even rounds are coded and then damaged by i % 6: 0
        // flips one bit, 2 cuts at least one byte off, 4 appends eight 1 bits, which is more
        // padding than is allowed. An empty input is left alone in the first two cases.
        if (i % 2 == 0) {
            // Valid codes, then damage: a flipped bit, a cut, or extra padding bytes.
            VBuffer coded = VHpackHuffmanEncode(bytes.data(), static_cast<uint32_t>(bytes.size()));
            bytes.assign(coded.Data(), coded.Data() + coded.GetSize());
            if (!bytes.empty() && i % 6 == 0)
                bytes[random() % bytes.size()] ^= static_cast<uint8_t>(1u << (random() % 8));
            else if (!bytes.empty() && i % 6 == 2)
                bytes.resize(random() % bytes.size());
            else if (i % 6 == 4)
                bytes.push_back(0xFF);
        }
        inputs.push_back(bytes);
    }
    inputs.push_back({0xFF, 0xFF, 0xFF, 0xFF}); // the end-of-string code
    int refused = 0;
    for (const auto &coded : inputs) {
        std::string fast, linear;
        bool fastOk = false, linearOk = false;
        // The shortest code has 5 bits, so n bytes hold at most 8n / 5 symbols and 2n + 32 is
        // enough room: 10 bytes give at most 16 symbols, against 52.
        ASSERT_TRUE(DecodeBoth(coded, &fast, &linear, &fastOk, &linearOk, 2 * static_cast<uint32_t>(coded.size()) + 32))
            << "fast " << fastOk << " linear " << linearOk;
        // Again with half as many output bytes as input bytes, so that the decoders must also
        // agree when the room is tight.
        ASSERT_TRUE(DecodeBoth(coded, &fast, &linear, &fastOk, &linearOk, static_cast<uint32_t>(coded.size()) / 2));
        // Counts the outcome of the second, tight call. The final check on the total proves that
        // the refusing paths were taken often.
        refused += !linearOk;
    }
    EXPECT_GT(refused, 1000);
}

TEST(VHpack, HuffmanRefusals) {
    // "a" is 00011 (5 bits): padded with three 1 bits it decodes.
    struct Case {
        const char *hex;
        bool ok;
        const char *text;
    } cases[] = {
        {"1f", true, "a"},
        {"1e", false, ""},         // padded with a 0 bit
        {"1fff", false, ""},       // 8 or more bits of padding
        {"ffffffff", false, ""},   // the end-of-string code
        {"", true, ""},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> coded = Hex(c.hex);
        uint8_t out[16];
        uint32_t n = 0;
        EXPECT_EQ(c.ok, VHpackHuffmanDecode(coded.data(), static_cast<uint32_t>(coded.size()), out, sizeof out, &n))
            << c.hex;
        if (c.ok)
            EXPECT_EQ(std::string(c.text), std::string(reinterpret_cast<char *>(out), n));
    }
    // A Huffman string that decodes to a text holding CR is refused by the string reader.
    uint8_t cr = '\r';
    VBuffer coded = VHpackHuffmanEncode(&cr, 1);
    // The length byte of a string literal: 0x80 marks Huffman coding and the low 7 bits hold the
    // length. The code of CR has 30 bits, so it fills 4 bytes and this is 0x84.
    std::vector<uint8_t> literal = {static_cast<uint8_t>(0x80 | coded.GetSize())};
    literal.insert(literal.end(), coded.Data(), coded.Data() + coded.GetSize());
    uint32_t used = 0;
    EXPECT_FALSE(VHpackReadString(literal.data(), static_cast<uint32_t>(literal.size()), nullptr, &used));
}

TEST(VHpack, DecoderRefusals) {
    // Blocks on a fresh table; true when the block must decode.
    struct Case {
        const char *name;
        std::vector<uint8_t> block;
        bool ok;
    };
    // Builds a literal without indexing and with a new name: 0x00, name length, name, value
    // length, value. The lengths are single plain bytes, so each must stay below 127. For "te" and
    // "gzip" it gives 00 02 74 65 04 67 7a 69 70.
    auto literal = [](const std::string &name, const std::string &value) {
        std::vector<uint8_t> b = {0x00, static_cast<uint8_t>(name.size())};
        b.insert(b.end(), name.begin(), name.end());
        b.push_back(static_cast<uint8_t>(value.size()));
        b.insert(b.end(), value.begin(), value.end());
        return b;
    };
    auto join = [](std::vector<uint8_t> a, const std::vector<uint8_t> &b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // A literal whose value announces 1048577 bytes, all of them present.
    std::vector<uint8_t> bigString = {0x00, 0x01, 'a', 0, 0, 0, 0, 0};
    // The length goes in after the first 3 bytes and the vector is cut to what it used: 1048577 is
    // written as 7f 82 ff 3f, so the text starts at byte 7. As no byte is missing, the refusal can
    // come only from the length limit, not from a truncated block.
    bigString.resize(3 + VHpackWriteInt(0x00, 7, 1048577, &bigString[3], 5));
    bigString.resize(bigString.size() + 1048577, 'a');
    // The multi-byte integers sit right at the limits. 3f e2 1f is 31 + 98 + 31 * 128 = 4097, and
    // with e1 it is 4096. ff ff ff ff ff 0f is 127 + 2^32 - 1, just past 32 bits. The byte 88 is
    // the static entry ":status: 200", a pseudo-header that here follows a regular field.
    std::vector<Case> cases = {
        {"empty block", {}, true},
        {"index 0", {0x80}, false},
        {"index 62 on an empty table", {0xBE}, false},
        {"size update after a field", {0x82, 0x20}, false},
        {"size update to 4097", {0x3F, 0xE2, 0x1F}, false},
        {"size update to 4096 first", {0x3F, 0xE1, 0x1F, 0x82}, true},
        {"integer past 0xFFFFFFFF", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, false},
        {"integer cut short", {0xFF, 0x80}, false},
        {"string longer than the block", {0x00, 0x05, 'a'}, false},
        {"string of 1048577 bytes", bigString, false},
        {"capital letters in a name", literal("Content-Type", "x"), false},
        {":status after content-type", join(literal("content-type", "x"), {0x88}), false},
        {"te: Trailers", literal("te", "Trailers"), true},
        {"te: gzip", literal("te", "gzip"), false},
        {"connection", literal("connection", "close"), false},
        {"keep-alive", literal("keep-alive", "1"), false},
        {"value with LF", literal("x", "a\nb"), false},
        {"name with a space", literal("a b", "1"), false},
        {"bytes above 0x7F in a name", literal("\xC3\xA9", "1"), true},
    };
    for (const Case &c : cases) {
        // A new table for each case, so that index 62 really points at nothing and no refused
        // block affects the next case.
        VHpackTable table;
        Headers got;
        EXPECT_EQ(c.ok, Decode(&table, c.block, &got)) << c.name;
    }
    // 65 fields with room for 64.
    std::vector<uint8_t> many(65, 0x82);
    VHpackTable table;
    Headers got;
    EXPECT_FALSE(Decode(&table, many, &got));
    many.pop_back();
    EXPECT_TRUE(Decode(&table, many, &got));
    EXPECT_EQ(64u, got.size());
}

TEST(VHpack, TableSizesAndEviction) {
    VHpackTable table;
    Headers got;
    ASSERT_TRUE(Decode(&table, Hex(kC3[0].wire), &got));
    // The one entry is the authority; the request's other fields came from the static table.
    ASSERT_EQ(1u, table.count);
    // A size update to 0 empties the table.
    ASSERT_TRUE(Decode(&table, {0x20}, &got));
    EXPECT_EQ(0u, table.count);
    // The size update also lowered the maximum to 0, so it has to be raised again before anything
    // can be inserted.
    table.SetMaxSize(4096);
    // 32 + 4064 fits exactly; one byte more empties the table and is not added.
    table.Insert("a", VStringA(std::string(4063, 'v').c_str()));
    // 1 + 4063 + 32 = 4096, exactly the maximum.
    EXPECT_EQ(1u, table.count);
    EXPECT_EQ(4096u, table.size);
    table.Insert("a", VStringA(std::string(4064, 'v').c_str()));
    EXPECT_EQ(0u, table.count);
    EXPECT_EQ(0u, table.size);
    // Many small entries: the ring grows and the oldest go first.
    for (int i = 0; i < 1000; ++i)
        table.Insert(VStringA::FromUInt(static_cast<uint32_t>(i)), "v");
    // The survivors have three-digit names, so each takes 3 + 1 + 32 = 36 bytes, and 113 of them
    // use 4068 of the 4096. Index 0 is the newest, "999", and index 112 the oldest, 1000 - 113 =
    // "887".
    EXPECT_EQ(4096u / 36, table.count);
    EXPECT_EQ("999", Str(table.At(0).name));
    EXPECT_EQ(VStringA::FromUInt(1000 - table.count).CStr(), Str(table.At(table.count - 1).name));
}

TEST(VHpack, EncoderChoices) {
    VHpackTable table;
    // Name and value both match static entry 2, so the field becomes one byte, 0x80 | 2, and
    // nothing is inserted.
    EXPECT_EQ(Hex("82"), Encode(&table, {{":method", "GET"}}, false));
    // A field that may not be indexed: a literal without indexing naming static index 32, table unchanged.
    uint8_t out[64];
    uint32_t position = 0;
    ASSERT_TRUE(VHpackEncodeField(&table, "cookie", "a=b", false, false, out, sizeof out, &position));
    // 0f fills the 4-bit prefix with 15 and 11 adds 17, giving name index 32. Then come the value
    // length 3 and "a=b".
    EXPECT_EQ(Hex("0f11 03 613d62"), std::vector<uint8_t>(out, out + position));
    EXPECT_EQ(0u, table.count);
    // The same new field twice: a literal with incremental indexing, then index 62.
    EXPECT_EQ(Hex("40 03 782d61 01 31"), Encode(&table, {{"x-a", "1"}}, false));
    // Index 62 is the first slot after the 61 static entries, so be = 0x80 | 62 proves that the
    // previous call inserted the field.
    EXPECT_EQ(Hex("be"), Encode(&table, {{"x-a", "1"}}, false));
    // A buffer too small leaves the position and the table as they were.
    position = 3;
    // From position 3 there are 5 bytes left, while the literal needs 1 + 1 + 6 + 1 + 5 = 14. The
    // one entry counted below is still "x-a".
    EXPECT_FALSE(VHpackEncodeField(&table, "x-long", "value", true, false, out, 8, &position));
    EXPECT_EQ(3u, position);
    EXPECT_EQ(1u, table.count);
}

TEST(VHpack, AnnouncedSizesOpenTheNextBlock) {
    VHpackTable table;
    table.Announce(100000);
    // The encoder caps the announced 100000 at 65536: 31 + 97 + 127 * 128 + 3 * 16384.
    EXPECT_EQ(Hex("3fe1ff03 82"), Encode(&table, {{":method", "GET"}}, false)); // 65536, then the field
    // The update was used up by the previous block and is not repeated.
    EXPECT_EQ(Hex("82"), Encode(&table, {{":method", "GET"}}, false));
    table.Announce(0);
    table.Announce(4096);
    // Both sizes are sent, even for a block without fields: the 0 tells the peer to empty its
    // table, which the final 4096 alone would not.
    EXPECT_EQ(Hex("20 3fe11f"), Encode(&table, {}, false)); // 0, then 4096
    // A smaller announcement evicts at once.
    table.Insert("x", "y");
    // The entry takes 1 + 1 + 32 = 34 bytes, more than 10, so it goes during the call itself,
    // before a block is written.
    table.Announce(10);
    EXPECT_EQ(0u, table.count);
}
