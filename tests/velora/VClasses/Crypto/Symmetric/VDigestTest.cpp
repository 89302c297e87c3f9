// Tests of MD5, SHA-1, SHA-2 and the Keccak family: the known-answer file through every interface and path,
// portable against SHA-extension compression, streaming splits, and the argument rules.
#include "velora/VClasses/Base/VCpuFeatures.h"
#include "velora/VClasses/Crypto/Symmetric/VCryptoBase.h"
#include "velora/VClasses/Crypto/Symmetric/VKeccak.h"
#include "velora/VClasses/Crypto/Symmetric/VMd5.h"
#include "velora/VClasses/Crypto/Symmetric/VSha1Internal.h"
#include "velora/VClasses/Crypto/Symmetric/VSha256Internal.h"
#include "velora/VClasses/Crypto/Symmetric/VSha512Internal.h"

#include "CryptoTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

using namespace crypto_test;

namespace {

// Restores the processor-feature word after a test masked features off.
Bytes NamedMessage(const std::string &name) {
    // An empty message has m.size() zero, and data() on an empty vector may be null, so every form
    // has to accept that pair as a valid input.
    if (name == "empty")
        return {};
    if (name == "abc")
        return Ascii("abc");
    // These 56 bytes leave no room in one 64-byte block for the 0x80 byte and the 8-byte length
    // (56 + 1 + 8 = 65), so hashes of the 64-byte family need a second block.
    if (name == "two_block")
        return Ascii("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq");
    // This is 112 bytes, the same case for 128-byte blocks: 112 + 1 + 16 = 129, one byte more than
    // a block holds. The literals are joined by the compiler into one string.
    if (name == "long_two_block")
        return Ascii("abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopq"
                     "rlmnopqrsmn"
                     "opqrstnopqrstu");
    if (name == "million_a")
        return Bytes(1000000, 'a');
    // LoadVectors splits its lines at whitespace, so a message in the file cannot hold a space and
    // writes an underscore for it: "ascii:a_b" becomes "a b". A real underscore cannot be
    // expressed this way.
    if (name.rfind("ascii:", 0) == 0) {
        std::string text = name.substr(6);
        for (char &c : text)
            if (c == '_')
                c = ' ';
        return Ascii(text);
    }
    // The prefix is eight characters long, so substr(8) is the text after the colon, and
    // "repeat8:01" gives "01" eight times, 16 bytes.
    if (name.rfind("repeat8:", 0) == 0) {
        std::string text;
        for (int i = 0; i < 8; i++)
            text += name.substr(8);
        return Ascii(text);
    }
    // A misspelt name in the vector file ends the test with an exception instead of quietly
    // hashing some other message.
    throw std::runtime_error("unknown message " + name);
}

// Maps a name from the vector file to the context type that VKeccakInit takes. It returns -1 for
// an unknown name, which AllForms turns into an exception.
int KeccakTypeOf(const std::string &algorithm) {
    static const std::pair<const char *, int> kTypes[] = {
        {"sha3_224", kVKeccakSha3_224}, {"sha3_256", kVKeccakSha3_256}, {"sha3_384", kVKeccakSha3_384},
        {"sha3_512", kVKeccakSha3_512}, {"shake128", kVKeccakShake128}, {"shake256", kVKeccakShake256},
        {"keccak256", kVKeccak256},     {"keccak512", kVKeccak512},
    };
    for (const auto &t : kTypes)
        if (algorithm == t.first)
            return t.second;
    return -1;
}

// The one-shot form of each algorithm (where it has one) and its streaming form fed in uneven pieces.
std::vector<Bytes> AllForms(const std::string &algorithm, const Bytes &m, size_t outLength) {
    std::vector<Bytes> forms;
    const uint8_t *data = m.data();
    int length = static_cast<int>(m.size());
    // The first two pieces add up to one 64-byte block, the third supplies a block in a single
    // call, and the fourth leaves one byte over: the running totals are 1, 64, 128, 193, 320, 520
    // and 1520. Then the cycle starts again.
    const size_t pieces[] = {1, 63, 64, 65, 127, 200, 1000};
    // Calls feed until the message is used up, cutting the last piece to what is left. For an
    // empty message feed is not called at all, so the streaming form is then an Init followed
    // directly by Final.
    auto feedInPieces = [&](auto &&feed) {
        size_t offset = 0;
        for (size_t i = 0; offset < m.size(); i++) {
            size_t take = std::min(pieces[i % 7], m.size() - offset);
            feed(data + offset, static_cast<int>(take));
            offset += take;
        }
    };
    // One buffer serves all the forms below, which works because push_back stores a copy before
    // the next form overwrites it.
    Bytes out(outLength);
    if (algorithm == "md5") {
        VMd5(data, m.size(), out.data());
        forms.push_back(out);
    } else if (algorithm == "sha1") {
        VSha1(data, length, out.data());
        forms.push_back(out);
        VSha1Bytes(data, m.size(), out.data());
        forms.push_back(out);
    } else if (algorithm == "sha256") {
        VSha256(data, length, out.data());
        forms.push_back(out);
        VSha256Context context;
        VSha256Init(&context);
        feedInPieces([&](const uint8_t *p, int n) { VSha256Update(&context, p, n); });
        VSha256Final(&context);
        // The state is read as raw bytes, so this form relies on VSha256Final leaving the words in
        // digest byte order in memory, not as plain host integers.
        forms.push_back(Bytes(reinterpret_cast<uint8_t *>(context.state),
                              reinterpret_cast<uint8_t *>(context.state) + 32));
    } else if (algorithm == "sha384" || algorithm == "sha512") {
        bool is384 = algorithm == "sha384";
        uint64_t words[8];
        if (is384)
            VSha384Words(data, length, words);
        else
            VSha512Words(data, length, words);
        // The word forms return integers, so the bytes are taken from the top down: b = 0 shifts
        // by 56 and gives the highest byte, b = 7 shifts by 0. With outLength 48 only words 0 to 5
        // are used.
        for (size_t i = 0; i < outLength / 8; i++)
            for (int b = 0; b < 8; b++)
                out[8 * i + b] = static_cast<uint8_t>(words[i] >> (56 - 8 * b));
        forms.push_back(out);
        if (!is384) {
            VSha512Bytes(data, m.size(), out.data());
            forms.push_back(out);
        }
        VSha512Context context;
        // SHA-384 and SHA-512 share the context, Update, Final and GetDigest here. Only the Init
        // call and the number of bytes requested tell them apart.
        is384 ? VSha384Init(&context) : VSha512Init(&context);
        feedInPieces([&](const uint8_t *p, int n) { VSha512Update(&context, p, n); });
        VSha512Final(&context);
        VSha512GetDigest(&context, out.data(), static_cast<int>(outLength));
        forms.push_back(out);
    } else {
        int type = KeccakTypeOf(algorithm);
        if (type < 0)
            throw std::runtime_error("unknown algorithm " + algorithm);
        // Only these three have a one-shot call here. The other Keccak names yield just the
        // streaming form, so for them the returned list has a single entry and comparing forms
        // with each other would check nothing.
        if (algorithm == "sha3_256") {
            VSha3_256(data, length, out.data());
            forms.push_back(out);
        } else if (algorithm == "sha3_512") {
            VSha3_512(data, length, out.data());
            forms.push_back(out);
        } else if (algorithm == "shake256") {
            VShake256(data, length, out.data(), static_cast<int>(outLength));
            forms.push_back(out);
        }
        VKeccakContext context;
        VKeccakInit(&context, type);
        feedInPieces([&](const uint8_t *p, int n) { VKeccakUpdate(&context, p, n); });
        // The output length comes from the caller, which matters for the SHAKE types because they
        // have no fixed digest size.
        VKeccakFinal(&context, out.data(), static_cast<int>(outLength));
        forms.push_back(out);
    }
    return forms;
}

// One line of the vector file. The digest stays as hex text and is compared as text, so the file
// must use the same letter case as ToHex. Its length also sets how many bytes are requested.
struct Vector {
    std::string algorithm, message, digest;
};

// Reads the vector file, skipping empty lines and those starting with '#'. The first three
// whitespace-separated fields are kept and anything after them on the line is ignored.
std::vector<Vector> LoadVectors() {
    std::istringstream in(ReadFile(std::string(VELORA_TEST_DATA_DIR "/crypto/digest_vectors.txt")));
    std::vector<Vector> vectors;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        Vector v;
        fields >> v.algorithm >> v.message >> v.digest;
        vectors.push_back(v);
    }
    return vectors;
}

TEST(VDigest, KnownAnswersOnEveryInterfaceAndPath) {
    FeatureMaskGuard guard;
    auto vectors = LoadVectors();
    // Without a lower bound, an empty or cut-off vector file would leave the loops below with
    // little to do and the test would still pass.
    ASSERT_GT(vectors.size(), 50u);
    // Full features, SSSE3 alone (SHA-512's 128-bit schedule), then every feature masked off so every digest
    // takes the portable path.
    for (uint32_t mask : {0xFFFFFFFFu, 1u << kVCpuSsse3, 0u}) {
        VCpuSetFeatureMaskForTesting(mask);
        for (const auto &v : vectors) {
            // The message is rebuilt by name for every vector. The output length passed below is
            // half the hex digits of the expected digest, so 64 digits request 32 bytes.
            Bytes m = NamedMessage(v.message);
            for (const Bytes &got : AllForms(v.algorithm, m, v.digest.size() / 2))
                EXPECT_EQ(ToHex(got), v.digest) << v.algorithm << " " << v.message << " mask " << mask;
        }
    }
}

TEST(VDigest, ShaExtensionPathEqualsPortablePath) {
    // The ShaNi functions are called directly below, without a dispatcher to choose a path, and
    // their instructions would fault on a processor that lacks them.
    if (!VCpuHasShaNi())
        GTEST_SKIP() << "processor has no SHA extensions; only the portable path exists here";
    std::mt19937 rng(1);
    for (int round = 0; round < 200; round++) {
        // Counts run from 0 to 8. With zero blocks both versions have to leave the chaining state
        // as it was.
        size_t count = rng() % 9;
        // The extra byte keeps the vector non-empty when count is 0, so there is still an element
        // for data() to point at.
        Bytes blocks = RandomBytes(rng, 64 * count + 1);
        Bytes start = RandomBytes(rng, 32);
        uint32_t soft1[5], ni1[5], soft256[8], ni256[8];
        // Compression updates the state in place, so each version needs its own copy of the same
        // random start. SHA-1 takes the first 20 of the 32 bytes as five words, SHA-256 all of
        // them as eight.
        memcpy(soft1, start.data(), 20);
        memcpy(ni1, start.data(), 20);
        memcpy(soft256, start.data(), 32);
        memcpy(ni256, start.data(), 32);
        VSha1BlocksSoft(blocks.data(), count, soft1);
        VSha1BlocksShaNi(blocks.data(), count, ni1);
        VSha256BlocksSoft(blocks.data(), count, soft256);
        VSha256BlocksShaNi(blocks.data(), count, ni256);
        ASSERT_EQ(0, memcmp(soft1, ni1, sizeof soft1)) << count;
        ASSERT_EQ(0, memcmp(soft256, ni256, sizeof soft256)) << count;
    }
}

// The SHA-512 compressions over a vector schedule (SSSE3; AVX2 two blocks at a time, so odd and even counts)
// against the portable one, from random chaining states.
TEST(VDigest, Sha512VectorSchedulesEqualThePortableCompression) {
    std::mt19937 rng(512);
    for (int round = 0; round < 100; round++) {
        size_t count = rng() % 10;
        Bytes blocks = RandomBytes(rng, 128 * count + 1), start = RandomBytes(rng, 64);
        uint64_t soft[8], ssse3[8], avx2[8];
        memcpy(soft, start.data(), 64);
        memcpy(ssse3, start.data(), 64);
        memcpy(avx2, start.data(), 64);
        VSha512BlocksSoft(blocks.data(), count, soft);
        // A path the processor cannot run is passed over without a skip message, so on such a
        // machine this test compares less than the name suggests.
        if (VCpuHasSsse3()) {
            VSha512BlocksSsse3(blocks.data(), count, ssse3);
            ASSERT_EQ(0, memcmp(soft, ssse3, sizeof soft)) << count;
        }
        // The AVX2 version is called only when BMI2 is reported as well, so both features have to
        // be tested before any direct call to it.
        if (VCpuHasAvx2() && VCpuHasFeature(kVCpuBmi2)) {
            VSha512BlocksAvx2(blocks.data(), count, avx2);
            ASSERT_EQ(0, memcmp(soft, avx2, sizeof soft)) << count;
        }
    }
}

TEST(VDigest, PaddingBoundariesMatchTheStreamingForm) {
    // 55/56 and 111/112 bytes switch between one and two final blocks; multiples of the block size add a
    // block.
    std::mt19937 rng(2);
    for (size_t length : {0, 1, 55, 56, 63, 64, 65, 111, 112, 119, 120, 127, 128, 129, 255, 256, 257}) {
        Bytes m = RandomBytes(rng, length);
        // Each algorithm listed here gets at least two forms from AllForms, a one-shot first and a
        // streaming one last. A name with a single form would make the inner loop run zero times.
        const std::pair<const char *, size_t> kAlgorithms[] = {{"sha256", 32},   {"sha384", 48},
                                                               {"sha512", 64},   {"sha3_256", 32},
                                                               {"sha3_512", 64}, {"shake256", 64}};
        for (const auto &[algorithm, outLength] : kAlgorithms) {
            auto forms = AllForms(algorithm, m, outLength);
            // This compares the forms only with one another. An error shared by all of them would
            // not show here, which is the job of the known-answer test.
            for (size_t i = 1; i < forms.size(); i++)
                EXPECT_EQ(forms[i], forms[0]) << algorithm << " " << length;
        }
    }
}

TEST(VDigest, BadArgumentsZeroOrIgnore) {
    uint8_t out[64];
    memset(out, 0xAA, sizeof out);
    // A negative length is refused by zeroing the full 32-byte digest, so old buffer contents are
    // not left to be taken for a result.
    VSha256("x", -1, out);
    EXPECT_EQ(VConstTimeIsZero(out, 32), 1);
    memset(out, 0xAA, sizeof out);
    VSha1(nullptr, 3, out);
    EXPECT_EQ(VConstTimeIsZero(out, 20), 1);
    // Null is refused only together with a positive length. With length 0 it is the valid empty
    // message and gives the real digest of no input.
    VSha256(nullptr, 0, out);
    EXPECT_EQ(ToHex(out, 32), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    memset(out, 0xAA, sizeof out);
    VMd5(nullptr, 5, out);
    EXPECT_EQ(VConstTimeIsZero(out, 16), 1);
    uint64_t words[8];
    memset(words, 0xAA, sizeof words);
    // Only the six words of a SHA-384 result, 48 bytes, are cleared. The seventh must keep its
    // fill pattern, because a caller may supply room for just six.
    VSha384Words("abc", -2, words);
    EXPECT_EQ(VConstTimeIsZero(words, 48), 1);
    EXPECT_EQ(words[6], 0xAAAAAAAAAAAAAAAAULL);
    // The results are host integers, so they compare directly with constants written in the order
    // in which the digest is printed.
    VSha384Words("abc", 3, words);
    EXPECT_EQ(words[0], 0xCB00753F45A35E8BULL);
    EXPECT_EQ(words[5], 0x58BAECA134C825A7ULL);
}

TEST(VDigest, FinishedContextsStayFinished) {
    VSha256Context context;
    VSha256Init(&context);
    VSha256Update(&context, "abc", 3);
    // Zero, negative and null input are each skipped without harm to the context, so the message
    // remains "abc". HMAC contexts differ: there a bad update spoils the MAC.
    VSha256Update(&context, "abc", 0);
    VSha256Update(&context, "abc", -1);
    VSha256Update(&context, nullptr, 3);
    VSha256Final(&context);
    // After Final the state already holds the digest. Accepting more input or padding again would
    // overwrite it, so both later calls must do nothing.
    VSha256Update(&context, "more", 4);
    VSha256Final(&context);
    EXPECT_EQ(ToHex(reinterpret_cast<uint8_t *>(context.state), 32),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

    VSha512Context big;
    VSha384Init(&big);
    VSha512Update(&big, "abc", 3);
    VSha512Final(&big);
    VSha512Update(&big, "abc", 3);
    VSha512Final(&big);
    uint8_t out[80];
    memset(out, 0xAA, sizeof out);
    // Asking for 80 bytes of a 48-byte digest gives the digest and then 32 zeros, while the
    // shorter request further down gets the leading bytes and writes nothing past them.
    VSha512GetDigest(&big, out, 80);
    EXPECT_EQ(
        ToHex(out, 48),
        "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7");
    EXPECT_EQ(VConstTimeIsZero(out + 48, 32), 1);
    memset(out, 0xAA, sizeof out);
    VSha512GetDigest(&big, out, 32);
    EXPECT_EQ(ToHex(out, 32), "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed");
    EXPECT_EQ(out[32], 0xAA);
    VSha512GetDigest(nullptr, out, 16);
    EXPECT_EQ(VConstTimeIsZero(out, 16), 1);

    // Wiping marks the context finished, so a later update is refused instead of being buffered
    // for a hash that would start from a cleared state.
    VSha512Wipe(&big);
    EXPECT_EQ(big.finished, 1);
    VSha512Update(&big, "abc", 3);
    EXPECT_EQ(big.bufferedCount, 0);
}

TEST(VDigest, CopiedContextFinishesWhileTheOriginalGoesOn) {
    VSha256Context context;
    VSha256Init(&context);
    VSha256Update(&context, "ab", 2);
    // Two bytes do not fill a block, so plain assignment must carry the pending input and its
    // count as well as the state. A context that held a pointer into itself would break this.
    VSha256Context copy = context;
    VSha256Final(&copy);
    VSha256Update(&context, "c", 1);
    VSha256Final(&context);
    uint8_t ab[32];
    VSha256("ab", 2, ab);
    EXPECT_EQ(0, memcmp(copy.state, ab, 32));
    EXPECT_EQ(ToHex(reinterpret_cast<uint8_t *>(context.state), 32),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(VDigest, BufferFormsHashTheWholeBuffer) {
    VBuffer input("abc", 3);
    VBuffer md5 = VMd5Buffer(input);
    VBuffer sha1 = VSha1Buffer(input);
    VBuffer sha256 = VSha256Buffer(input);
    VBuffer sha512 = VSha512Buffer(input);
    // The sizes are asserted first because the ToHex calls below read a fixed number of bytes from
    // Data().
    ASSERT_EQ(md5.GetSize(), 16);
    ASSERT_EQ(sha1.GetSize(), 20);
    ASSERT_EQ(sha256.GetSize(), 32);
    ASSERT_EQ(sha512.GetSize(), 64);
    EXPECT_EQ(ToHex(md5.Data(), 16), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(ToHex(sha1.Data(), 20), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(ToHex(sha256.Data(), 32), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(ToHex(sha512.Data(), 4), "ddaf35a1");
    VBuffer empty;
    // The temporary result buffer lives until the end of the full expression, so its Data()
    // pointer is still valid while ToHex reads it.
    EXPECT_EQ(ToHex(VSha256Buffer(empty).Data(), 32),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

} // namespace
