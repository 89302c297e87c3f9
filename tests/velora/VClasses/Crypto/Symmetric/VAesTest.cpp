// Tests of the AES block cipher on both backends: the S-box circuit against the field definition, FIPS 197
// appendix A/C and SP 800-38A F.5 known answers, backend agreement, counter arithmetic and the refusals.
#include "velora/VClasses/Crypto/Symmetric/VAesInternal.h"
#include "velora/VClasses/Crypto/Symmetric/VCryptoBase.h"

#include "CryptoTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace crypto_test;

namespace {

// The S-box from its definition: inverse in GF(2^8) modulo x^8 + x^4 + x^3 + x + 1, then the affine map.
uint8_t ReferenceSbox(uint8_t a) {
    // Multiplies by shift and add: x is doubled at each step and added to the product with XOR
    // when the current bit of y is set.
    auto multiply = [](uint8_t x, uint8_t y) {
        uint8_t p = 0;
        for (int i = 0; i < 8; i++) {
            if (y & 1)
                p ^= x;
            // When doubling pushes out the x^8 term, the modulus is subtracted; 0x1B is its low
            // byte, x^4 + x^3 + x + 1. For example 0x80 doubles to 0x100, which reduces to 0x1B.
            x = static_cast<uint8_t>((x << 1) ^ ((x & 0x80) ? 0x1B : 0));
            y >>= 1;
        }
        return p;
    };
    uint8_t inverse = 0;
    // Tries every nonzero c until the product is 1; a nonzero byte has exactly one inverse, so the
    // result is set once. Zero has none: the test on a skips the loop and leaves 0, which gives
    // the S-box value 0x63.
    for (int c = 1; c < 256 && a; c++)
        if (multiply(a, static_cast<uint8_t>(c)) == 1)
            inverse = static_cast<uint8_t>(c);
    uint8_t s = inverse;
    // The affine map XORs the inverse with itself rotated left by 1 to 4 bits, then adds 0x63. For
    // a = 1 the inverse is 1, the rotations give 0x1F, and 0x1F ^ 0x63 = 0x7C.
    for (int i = 1; i < 5; i++)
        s ^= static_cast<uint8_t>((inverse << i) | (inverse >> (8 - i)));
    return s ^ 0x63;
}

// Both backends for a key: the dispatching set-up (hardware on this processor when it has AES-NI) and the
// software one.
std::vector<VAesContext> Contexts(const Bytes &key) {
    std::vector<VAesContext> contexts(2);
    EXPECT_TRUE(VAesSetKey(VAesInit(&contexts[0]), key.data(), static_cast<int>(key.size())));
    EXPECT_TRUE(VAesSetKeySoft(VAesInit(&contexts[1]), key.data(), static_cast<int>(key.size())));
    // Pins the second context to software, so that comparing the two is a real cross-check
    // wherever the first one uses AES-NI. Without AES-NI both are software and the comparison
    // proves nothing more.
    EXPECT_EQ(contexts[1].backend, kVAesSoftware);
    return contexts;
}

TEST(VAes, SubWordCircuitIsTheSbox) {
    // Each step feeds four consecutive bytes, so 64 words cover all 256 inputs, every one checked
    // against the reference.
    for (int b = 0; b < 256; b += 4) {
        uint8_t word[4] = {uint8_t(b), uint8_t(b + 1), uint8_t(b + 2), uint8_t(b + 3)};
        VAesSoftSubWord(word);
        for (int i = 0; i < 4; i++)
            ASSERT_EQ(word[i], ReferenceSbox(static_cast<uint8_t>(b + i))) << b + i;
    }
}

TEST(VAes, Fips197KnownAnswersOnBothBackends) {
    const Bytes plaintext = FromHex("00112233445566778899aabbccddeeff");
    struct Case {
        const char *key, *ciphertext;
    } cases[] = {
        {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {"000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
        {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
         "8ea2b7ca516745bfeafc49904b496089"},
        // Appendix A.1 key with the appendix B input.
        {"2b7e151628aed2a6abf7158809cf4f3c", "3925841d02dc09fbdc118597196a0b32"},
    };
    for (const auto &c : cases) {
        Bytes key = FromHex(c.key);
        // The FIPS 197 appendix C keys share one plaintext; the appendix A.1 key belongs to a
        // different input block, so it is chosen by its text.
        Bytes in = std::string(c.key) == "2b7e151628aed2a6abf7158809cf4f3c"
                       ? FromHex("3243f6a8885a308d313198a2e0370734")
                       : plaintext;
        // The range-for keeps the returned vector alive for the whole loop, so the references to
        // its contexts stay valid.
        for (auto &context : Contexts(key)) {
            Bytes out(16);
            VAesEncryptBlock(&context, in.data(), out.data());
            EXPECT_EQ(ToHex(out), c.ciphertext) << c.key << " backend " << int(context.backend);
            // In place.
            Bytes inPlace = in;
            VAesEncryptBlock(&context, inPlace.data(), inPlace.data());
            EXPECT_EQ(inPlace, out);
        }
    }
}

TEST(VAes, HardwareExpansionEqualsFips197AppendixA) {
    // The AES-NI key expansion is called directly below, so the processor must support it.
    if (!VCpuHasAes())
        GTEST_SKIP() << "processor has no AES instructions";
    // Last round keys of the appendix A expansions.
    struct Case {
        const char *key, *lastRoundKey;
        int rounds;
    } cases[] = {
        {"2b7e151628aed2a6abf7158809cf4f3c", "d014f9a8c9ee2589e13f0cc8b6630ca6", 10},
        {"8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b", "e98ba06f448c773c8ecc720401002202", 12},
        {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
         "fe4890d1e6188d0b046df344706c631e", 14},
    };
    for (const auto &c : cases) {
        Bytes key = FromHex(c.key);
        // Room for the largest schedule: AES-256 has 15 round keys of 16 bytes. The array is left
        // uninitialised, so zeros found in it later were written by the expansion.
        uint8_t roundKeys[240];
        VAesNiSetKey(key.data(), static_cast<int>(key.size()), roundKeys);
        // Round keys are derived from earlier ones, so the last depends on the chain before it. It
        // starts at 16 * rounds, for example at byte 160 for AES-128.
        EXPECT_EQ(ToHex(roundKeys + 16 * c.rounds, 16), c.lastRoundKey);
        // Shorter keys must leave the rest of the schedule zero: 64 bytes for AES-128 and 32 for
        // AES-192. For AES-256 the length is 0 and the pointer is one past the end, which is valid
        // as long as nothing is read.
        EXPECT_EQ(VConstTimeIsZero(roundKeys + 16 * (c.rounds + 1), 240 - 16 * (c.rounds + 1)), 1);
    }
}

TEST(VAes, Sp80038aCounterModeOnBothBackends) {
    const Bytes plaintext = FromHex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
                                    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
    struct Case {
        const char *key, *ciphertext;
    } cases[] = {
        {"2b7e151628aed2a6abf7158809cf4f3c",
         "874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff"
         "5ae4df3edbd5d35e5b4f09020db03eab1e031dda2fbe03d1792170a0f3009cee"},
        {"8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
         "1abc932417521ca24f2b0459fe7e6e0b090339ec0aa6faefd5ccc2c6f4ce8e94"
         "1e36b26bd1ebc670d1bd1d665620abf74f78a7f6d29809585a97daec58c6b050"},
        {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
         "601ec313775789a5b7a7f504bbf3d228f443e3ca4d62b59aca84e990cacaf5c5"
         "2b0930daa23de94ce87017ba2d84988ddfc9c58db67aada613c2dd08457941a6"},
    };
    for (const auto &c : cases) {
        for (auto &context : Contexts(FromHex(c.key))) {
            // Made anew for each backend because the call advances the counter in place.
            Bytes counter = FromHex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
            Bytes out(plaintext.size());
            VAesCtr(&context, counter.data(), plaintext.data(), static_cast<int>(plaintext.size()),
                    out.data());
            EXPECT_EQ(ToHex(out), c.ciphertext) << c.key << " backend " << int(context.backend);
            // Four blocks move the counter on by four, with a carry between bytes: feff + 4 =
            // ff03.
            EXPECT_EQ(ToHex(counter), "f0f1f2f3f4f5f6f7f8f9fafbfcfdff03");
        }
    }
}

TEST(VAes, BackendsAgreeInPlaceAndAcrossTheCounterWrap) {
    std::mt19937 rng(7);
    for (int keyLength : {16, 24, 32}) {
        Bytes key = RandomBytes(rng, static_cast<size_t>(keyLength));
        auto contexts = Contexts(key);
        // The lengths lie on both sides of one, two, four and eight blocks, where code that
        // handles several blocks at once changes over to its remainder.
        for (int length : {1, 15, 16, 17, 31, 32, 33, 63, 64, 65, 127, 128, 129, 200, 1000}) {
            Bytes in = RandomBytes(rng, static_cast<size_t>(length));
            Bytes start = RandomBytes(rng, 16);
            // Start three blocks before the 32-bit counter wraps.
            start[12] = start[13] = start[14] = 0xFF;
            // The counter runs FFFFFFFD, FFFFFFFE, FFFFFFFF and then 0, so inputs longer than 48
            // bytes use keystream from after the wrap.
            start[15] = 0xFD;
            std::vector<Bytes> outputs, counters;
            for (auto &context : contexts) {
                Bytes counter = start, out(in.size());
                VAesCtr(&context, counter.data(), in.data(), length, out.data());
                Bytes inPlace = in, counter2 = start;
                VAesCtr(&context, counter2.data(), inPlace.data(), length, inPlace.data());
                EXPECT_EQ(inPlace, out) << length;
                outputs.push_back(out);
                counters.push_back(counter);
            }
            EXPECT_EQ(outputs[0], outputs[1]) << keyLength << " " << length;
            EXPECT_EQ(counters[0], counters[1]);
            // A partial last block still uses up a whole counter value, so the count rounds up: 17
            // bytes take 2 blocks.
            uint32_t blocks = static_cast<uint32_t>((length + 15) / 16);
            // Unsigned arithmetic wraps just as the counter must: 1000 bytes are 63 blocks, and
            // FFFFFFFD + 63 gives 0000003C.
            uint32_t expected = 0xFFFFFFFDu + blocks;
            Bytes tail(counters[0].end() - 4, counters[0].end());
            EXPECT_EQ(ToHex(tail), ToHex(Bytes{uint8_t(expected >> 24), uint8_t(expected >> 16),
                                               uint8_t(expected >> 8), uint8_t(expected)}));
            // The wrap must not carry into the first 12 bytes. GCM keeps its IV part there and
            // counts in the last 32 bits only.
            EXPECT_EQ(Bytes(counters[0].begin(), counters[0].begin() + 12),
                      Bytes(start.begin(), start.begin() + 12));
        }
    }
}

TEST(VAes, RefusalsLeaveNoKeyAndWriteZerosOrNothing) {
    VAesContext context;
    VAesInit(&context);
    // 40 bytes, so that even the longest refused length has real memory behind it.
    Bytes key(40, 1);
    for (int length : {0, -1, 20, 40, 15}) {
        EXPECT_FALSE(VAesSetKey(&context, key.data(), length));
        EXPECT_EQ(context.backend, kVAesNoKey);
    }
    EXPECT_FALSE(VAesSetKey(&context, nullptr, 16));
    uint8_t block[16];
    memset(block, 0xAA, sizeof block);
    // With no key set the block must become zeros; leaving it alone would hand the plaintext back
    // as if it had been encrypted.
    VAesEncryptBlock(&context, block, block);
    EXPECT_EQ(VConstTimeIsZero(block, 16), 1);

    ASSERT_TRUE(VAesSetKey(&context, key.data(), 16));
    Bytes counter(16, 0), buffer(64, 0x11);
    VAesCtr(&context, counter.data(), buffer.data(), 0, buffer.data());
    // The output overlaps the input one byte further on, so the call is refused. Neither this nor
    // the empty call above may write text or advance the counter.
    VAesCtr(&context, counter.data(), buffer.data(), 32, buffer.data() + 1);
    EXPECT_EQ(counter, Bytes(16, 0));
    EXPECT_EQ(buffer, Bytes(64, 0x11));
    // 17 bytes use two blocks, and the 15 unused keystream bytes are dropped. The 33 bytes after
    // that start at a fresh block and take three more, giving 5. A stream split over several calls
    // therefore matches a single call only if it is cut at multiples of 16 bytes.
    VAesCtr(&context, counter.data(), buffer.data(), 17, buffer.data());
    EXPECT_EQ(counter[15], 2);
    VAesCtr(&context, counter.data(), buffer.data(), 33, buffer.data());
    EXPECT_EQ(counter[15], 5);
    memset(block, 0xAA, sizeof block);
    VAesEncryptBlock(&context, nullptr, block);
    EXPECT_EQ(VConstTimeIsZero(block, 16), 1);
    VAesWipe(&context);
    // Checks the whole struct, not only the round keys, so any field added to the context must be
    // cleared by the wipe too.
    EXPECT_EQ(VConstTimeIsZero(&context, sizeof context), 1);
}

} // namespace
