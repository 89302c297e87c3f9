// Differential test of AES-GCM and ChaCha20-Poly1305 against python3-cryptography (and pycryptodome for
// AES-GCM IVs shorter than 8 bytes) on random keys, IV lengths 1 to 128, aad and text lengths, each sealed
// into separate buffers and in place, and opened back.
#include "velora/VClasses/Crypto/Symmetric/VAesGcm.h"
#include "velora/VClasses/Crypto/Symmetric/VChaCha20Poly1305.h"

#include "CryptoTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <unistd.h>

using namespace crypto_test;

namespace {

// Split by the rules in the loop into 40 cases each of ChaCha20-Poly1305, AES-128-GCM and
// AES-256-GCM.
constexpr int kCases = 120;

struct Case {
    // Selects the cipher, both for the oracle and for the calls under test.
    bool chacha;
    Bytes key, iv, aad, plaintext;
};

// Writes "-" for an empty value, because fields are separated by spaces and an empty one would
// shift those behind it. The oracle has to print an empty ciphertext the same way, since its field
// is compared with this form.
std::string HexOf(const Bytes &b) {
    return b.empty() ? "-" : ToHex(b);
}

TEST(VAeadPeer, AgreesWithPythonOnRandomInputs) {
    // The fixed seed makes a failing index reproducible. The draws below depend on their order, so
    // moving or adding one changes the cases after it.
    std::mt19937 rng(14);
    std::vector<Case> cases;
    // The process id keeps test processes running at the same time from sharing a file.
    std::string path = testing::TempDir() + "aead_cases_" + std::to_string(getpid()) + ".txt";
    {
        // The stream lives in its own block so that it is flushed and closed before the script
        // opens the path.
        std::ofstream file(path);
        for (int i = 0; i < kCases; i++) {
            Case c;
            c.chacha = i % 3 == 0;
            // Multiples of 3 go to ChaCha20, which has only 32-byte keys. Of the rest, odd numbers
            // use 16 bytes and even ones 32.
            size_t keyLength = c.chacha ? 32 : (i % 2 ? 16 : 32);
            // 1 + (0 to 127) gives 1 to 128 bytes. ChaCha20-Poly1305 takes no IV length, so it
            // stays at 12.
            size_t ivLength = c.chacha ? 12 : 1 + rng() % 128;
            c.key = RandomBytes(rng, keyLength);
            c.iv = RandomBytes(rng, ivLength);
            c.aad = RandomBytes(rng, rng() % 3 == 0 ? 0 : rng() % 100);
            // About a quarter of the texts have 0 to 16 bytes, which favours the empty text and
            // the edge of one AES block. The others reach up to 1999 bytes.
            c.plaintext = RandomBytes(rng, rng() % 4 == 0 ? rng() % 17 : rng() % 2000);
            file << (c.chacha ? "chacha" : "gcm") << " " << HexOf(c.key) << " " << HexOf(c.iv) << " "
                 << HexOf(c.aad) << " " << HexOf(c.plaintext) << "\n";
            cases.push_back(c);
        }
        // A few texts past 16 KiB, for the long vector runs of both keystream and MAC.
        for (size_t length : {16385, 40000, 65549}) {
            // 16385 is one byte past 16 KiB and 65549 is 65536 + 13, so both leave a short tail
            // after the long runs.
            Case c;
            c.chacha = true;
            c.key = RandomBytes(rng, 32);
            c.iv = RandomBytes(rng, 12);
            c.aad = RandomBytes(rng, 13);
            c.plaintext = RandomBytes(rng, length);
            file << "chacha " << HexOf(c.key) << " " << HexOf(c.iv) << " " << HexOf(c.aad) << " "
                 << HexOf(c.plaintext) << "\n";
            cases.push_back(c);
        }
    }
    std::string script = VELORA_SOURCE_DIR "/tests/velora/VClasses/Crypto/Symmetric/aead_oracle.py";
    // The whole output is read before the case file is removed, and a failing script throws.
    std::istringstream lines(RunCommand("/usr/bin/python3 " + script + " " + path));
    std::remove(path.c_str());
    std::string line;
    size_t index = 0;
    // Answers are matched to cases by position alone, so the script must print one line per case
    // in file order.
    for (; std::getline(lines, line) && index < cases.size(); index++) {
        const Case &c = cases[index];
        std::istringstream fields(line);
        std::string expectedCt, expectedTag;
        fields >> expectedCt >> expectedTag;
        int length = static_cast<int>(c.plaintext.size()), aadLength = static_cast<int>(c.aad.size());
        const uint8_t *aad = c.aad.empty() ? nullptr : c.aad.data();
        // inPlace starts as the plaintext and serves as both input and output, while ct receives
        // the same result in a buffer of its own.
        Bytes ct(c.plaintext.size()), tag(16), inPlace = c.plaintext, inPlaceTag(16);
        uint8_t *ctOut = ct.empty() ? nullptr : ct.data();
        uint8_t *inPlaceOut = inPlace.empty() ? nullptr : inPlace.data();
        bool sealed, sealedInPlace;
        if (c.chacha) {
            sealed = VChaCha20Poly1305Seal(c.key.data(), c.iv.data(), aad, aadLength, c.plaintext.data(),
                                           length, ctOut, tag.data());
            sealedInPlace = VChaCha20Poly1305Seal(c.key.data(), c.iv.data(), aad, aadLength, inPlaceOut,
                                                  length, inPlaceOut, inPlaceTag.data());
        } else {
            int keyLength = static_cast<int>(c.key.size()), ivLength = static_cast<int>(c.iv.size());
            sealed = VAesGcmSeal(c.key.data(), keyLength, c.iv.data(), ivLength, aad, aadLength,
                                 c.plaintext.data(), length, ctOut, tag.data());
            sealedInPlace = VAesGcmSeal(c.key.data(), keyLength, c.iv.data(), ivLength, aad, aadLength,
                                        inPlaceOut, length, inPlaceOut, inPlaceTag.data());
        }
        // Stops here on failure, since comparing unfilled buffers would only add noise.
        ASSERT_TRUE(sealed && sealedInPlace) << index;
        EXPECT_EQ(HexOf(ct), expectedCt)
            << "case " << index << (c.chacha ? " chacha" : " gcm") << " iv " << c.iv.size();
        EXPECT_EQ(ToHex(tag), expectedTag) << "case " << index;
        EXPECT_EQ(inPlace, ct) << index;
        EXPECT_EQ(inPlaceTag, tag) << index;
        // Open in place recovers the plaintext.
        bool opened = c.chacha ? VChaCha20Poly1305Open(c.key.data(), c.iv.data(), aad, aadLength, inPlaceOut,
                                                       length, tag.data(), inPlaceOut)
                               : VAesGcmOpen(c.key.data(), static_cast<int>(c.key.size()), c.iv.data(),
                                             static_cast<int>(c.iv.size()), aad, aadLength, inPlaceOut,
                                             length, tag.data(), inPlaceOut);
        EXPECT_TRUE(opened) << index;
        // inPlace held the ciphertext until this open, so equality shows that it was decrypted
        // over itself.
        EXPECT_EQ(inPlace, c.plaintext) << index;
    }
    // Fewer answer lines than cases would end the loop early and otherwise go unnoticed.
    EXPECT_EQ(index, cases.size());
}

} // namespace
