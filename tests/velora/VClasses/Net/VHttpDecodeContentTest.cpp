// Content-Encoding decoding: token splitting and name matching, the order codings are undone in, failures
// leaving the body as it came, and the cap at every step. Bodies are hand-made stored/raw streams, so the
// unit cases need no outside tool; one peer case chains real encoders.
#include <gtest/gtest.h>

#include <string>

#include "velora/VClasses/Content/DecodeTestSupport.h"
#include "velora/VClasses/Net/VHttpDecodeContent.h"

using namespace decodetest;

namespace {

uint32_t Crc32(const Bytes &data) {
    uint32_t crc = 0xFFFFFFFF;
    for (uint8_t byte : data) {
        crc ^= byte;
        for (int k = 0; k < 8; k++)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

Bytes B(const std::string &text) {
    return Bytes(text.begin(), text.end());
}

// Stored DEFLATE data (one final stored block, content below 64 KiB).
Bytes RawDeflate(const Bytes &content) {
    uint16_t n = static_cast<uint16_t>(content.size());
    Bytes out = {0x01, static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(~n),
                 static_cast<uint8_t>(~n >> 8)};
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

Bytes Gzip(const Bytes &content) {
    Bytes out = {0x1F, 0x8B, 0x08, 0, 0, 0, 0, 0, 0, 3};
    Bytes deflate = RawDeflate(content);
    out.insert(out.end(), deflate.begin(), deflate.end());
    for (uint32_t value : {Crc32(content), static_cast<uint32_t>(content.size())})
        for (int i = 0; i < 4; i++)
            out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    return out;
}

Bytes Zlib(const Bytes &content, uint32_t adlerXor = 0) {
    Bytes out = {0x78, 0x01};
    Bytes deflate = RawDeflate(content);
    out.insert(out.end(), deflate.begin(), deflate.end());
    uint32_t adler = StraightAdler32(content) ^ adlerXor;
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(adler >> shift));
    return out;
}

// One uncompressed meta-block and an empty last one (content 1 to 65536 bytes).
Bytes BrotliCompressed(const Bytes &content) {
    // Window bits 16 (0), ISLAST 0, MNIBBLES 0, MLEN - 1 in 16 bits, ISUNCOMPRESSED 1, then byte-aligned
    // data.
    uint32_t header = (static_cast<uint32_t>(content.size() - 1) << 4) | (1u << 20);
    Bytes out = {static_cast<uint8_t>(header), static_cast<uint8_t>(header >> 8),
                 static_cast<uint8_t>(header >> 16)};
    out.insert(out.end(), content.begin(), content.end());
    out.push_back(0x03);
    return out;
}

// A frame with one raw block.
Bytes ZstdCompressed(const Bytes &content) {
    Bytes out = {0x28, 0xB5, 0x2F, 0xFD, 0x00, 0x00};
    uint32_t block = 1 | (static_cast<uint32_t>(content.size()) << 3);
    for (int i = 0; i < 3; i++)
        out.push_back(static_cast<uint8_t>(block >> (8 * i)));
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

struct Result {
    Bytes body;
    bool success;
};

Result Decode(const char *codings, const Bytes &body, int64_t cap = 0) {
    bool success = true;
    VBuffer out =
        VHttpDecodeContent(codings, VBuffer(body.data(), static_cast<int>(body.size())), cap, &success);
    return {ToBytes(out), success};
}

} // namespace

TEST(VHttpDecodeContent, TokensAndNames) {
    const Bytes content = B("hello, world");
    const Bytes gz = Gzip(content);
    struct Case {
        const char *codings;
        bool decodes;
    };
    const Case cases[] = {
        {"gzip", true},           {"GZIP", true},           {" gzip", true},     {"gzip ", true},
        {"gzip\t", true},         {"x-gzip", true},         {"X-Gzip", true},    {", ,gzip,,", true},
        {"gzip, identity", true}, {"identity, gzip", true}, {"gzip;q=1", false}, {"gzip foo", false},
        {"compress", false},      {"gzi", false},           {"gzipp", false},    {"g\xC3\xBCzip", false},
    };
    for (const Case &c : cases) {
        Result r = Decode(c.codings, gz);
        EXPECT_EQ(r.success, c.decodes) << c.codings;
        EXPECT_EQ(r.body, c.decodes ? content : gz) << c.codings;
    }
    // No token at all: the body comes back with the flag false.
    for (const char *none : {" , ", "", ",,"}) {
        Result r = Decode(none, gz);
        EXPECT_FALSE(r.success) << none;
        EXPECT_EQ(r.body, gz);
    }
    bool flag = true;
    VBuffer body(gz.data(), static_cast<int>(gz.size()));
    EXPECT_EQ(ToBytes(VHttpDecodeContent(nullptr, body, 0, &flag)), gz);
    EXPECT_FALSE(flag);
    // Only "identity": nothing to do, and that counts as success.
    Result identity = Decode("identity", gz);
    EXPECT_TRUE(identity.success);
    EXPECT_EQ(identity.body, gz);
    EXPECT_TRUE(VHttpCodingEquals("BR", 2, "br"));
    EXPECT_FALSE(VHttpCodingEquals("br", 1, "br"));
    EXPECT_FALSE(VHttpCodingEquals("brr", 3, "br"));
}

TEST(VHttpDecodeContent, CodingsAreUndoneLastFirst) {
    const Bytes content = B("layered body");
    // The sender applied br first, then gzip: we gunzip first.
    Result r = Decode("br, gzip", Gzip(BrotliCompressed(content)));
    EXPECT_TRUE(r.success);
    EXPECT_EQ(r.body, content);
    // All four decoders in one list.
    r = Decode("deflate, zstd, br, x-gzip", Gzip(BrotliCompressed(ZstdCompressed(Zlib(content)))));
    EXPECT_TRUE(r.success);
    EXPECT_EQ(r.body, content);
    // "deflate" takes raw DEFLATE data too.
    r = Decode("deflate", RawDeflate(content));
    EXPECT_TRUE(r.success);
    EXPECT_EQ(r.body, content);
    // A zlib stream with a wrong Adler-32 is retried as raw DEFLATE, whose first bytes are no valid block.
    Bytes badZlib = Zlib(content, 1);
    r = Decode("deflate", badZlib);
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.body, badZlib);
}

TEST(VHttpDecodeContent, FailuresLeaveTheBodyAsItCame) {
    const Bytes content = B("inner");
    // The gzip step succeeds, then "foo" is unknown: the body comes back undecoded, not half decoded.
    const Bytes gz = Gzip(content);
    Result r = Decode("foo, gzip", gz);
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.body, gz);
    // The same when a decoder fails after an earlier step succeeded.
    const Bytes layered = Gzip(B("not brotli at all"));
    r = Decode("br, gzip", layered);
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.body, layered);
    // A gzip member of empty content inside a non-empty body counts as a failure.
    const Bytes empty = Gzip({});
    r = Decode("gzip", empty);
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.body, empty);
    // An empty body stays empty and succeeds.
    r = Decode("gzip", {});
    EXPECT_TRUE(r.success);
    EXPECT_TRUE(r.body.empty());
}

TEST(VHttpDecodeContent, SixteenCodingsAtMost) {
    const Bytes content = B("deep");
    // Seventeen tokens: the seventeenth ("foo") is never looked at; decoding starts from the sixteenth.
    std::string sixteen;
    for (int i = 0; i < 15; i++)
        sixteen += "identity, ";
    sixteen += "gzip";
    Result r = Decode((sixteen + ", foo").c_str(), Gzip(content));
    EXPECT_TRUE(r.success);
    EXPECT_EQ(r.body, content);
    // With "foo" among the first sixteen the list fails.
    r = Decode(("foo, " + sixteen).c_str(), Gzip(content));
    EXPECT_FALSE(r.success);
}

TEST(VHttpDecodeContent, CapAppliesToEveryStep) {
    const Bytes content(1000, 'c');
    const Bytes body = Gzip(ZstdCompressed(content)); // the zstd frame is 1009 bytes
    EXPECT_TRUE(Decode("zstd, gzip", body, 1009).success);
    EXPECT_FALSE(Decode("zstd, gzip", body, 1008).success); // the gzip step is over the cap
    const Bytes small = Gzip(ZstdCompressed(Bytes(5, 'c')));
    EXPECT_TRUE(Decode("zstd, gzip", small, 14).success);
    EXPECT_FALSE(Decode("zstd, gzip", small, 13).success);
    Result refused = Decode("gzip", body, -1);
    EXPECT_FALSE(refused.success);
    EXPECT_EQ(refused.body, body);
    EXPECT_TRUE(
        ToBytes(VHttpDecodeCoding(9, VBuffer(body.data(), static_cast<int>(body.size())), 0)).empty());
}

TEST(VHttpDecodeContentPeer, RealEncodersChained) {
    const Bytes content = MakeText(50000, 71);
    bool ok = false;
    // gzip applied first, then brotli, then zstd, as "gzip, br, zstd" lists them.
    Bytes body = Encode("gzip -c -6 IN | brotli -c -q 9 | zstd -q -c -12", content, &ok);
    ASSERT_TRUE(ok);
    Result r = Decode("gzip, br, zstd", body);
    EXPECT_TRUE(r.success);
    EXPECT_EQ(r.body, content);
    r = Decode("gzip, br, zstd", body, 49999);
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.body, body);
}
