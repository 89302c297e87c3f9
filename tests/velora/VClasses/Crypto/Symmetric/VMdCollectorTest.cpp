// The Merkle-Damgard collector: every digest it serves gives, fed in uneven pieces through its buffering and
// final padding, the digest of the one-shot functions (held to the published answers in VDigestTest), at
// every length where the padding changes shape.
#include "velora/VClasses/Crypto/Symmetric/VHmacInternal.h"
#include "velora/VClasses/Crypto/Symmetric/VMd5Internal.h"
#include "velora/VClasses/Crypto/Symmetric/VMdCollectorInternal.h"
#include "velora/VClasses/Crypto/Symmetric/VSha1Internal.h"
#include "velora/VClasses/Crypto/Symmetric/VSha256Internal.h"
#include "velora/VClasses/Crypto/Symmetric/VSha512Internal.h"

#include "CryptoTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace {

using namespace crypto_test;

// Collect feeds |m| to the collector in pieces that start at |piece| bytes and vary, pads, and returns the
// final state words.
template <typename Word>
std::vector<Word> Collect(const VMdDigest *digest, const Word *initial, const Bytes &m, size_t piece) {
    std::vector<Word> state(initial, initial + 8);
    uint8_t buffer[kVMdMaxBlockLength];
    int32_t buffered = 0;
    for (size_t offset = 0, step = piece; offset < m.size(); step = step % 7 + piece) {
        size_t n = std::min(step, m.size() - offset);
        VMdAbsorb(digest, state.data(), buffer, &buffered, m.data() + offset, n);
        offset += n;
    }
    uint64_t bits = static_cast<uint64_t>(m.size()) * 8;
    VMdPad(digest, state.data(), buffer, static_cast<size_t>(buffered), 0, bits);
    return state;
}

// SmallStateDigest collects with a 64-byte-block digest whose state words are held in digest byte order.
Bytes SmallStateDigest(int type, const VMdDigest *digest, const Bytes &m, size_t piece) {
    int digestLength = 0, words = 0;
    uint32_t initial[8];
    VHmacHashParams(type, &digestLength, &words, initial);
    std::vector<uint32_t> state = Collect(digest, initial, m, piece);
    const uint8_t *bytes = reinterpret_cast<const uint8_t *>(state.data());
    return Bytes(bytes, bytes + digestLength);
}

Bytes Sha512Digest(const Bytes &m, size_t piece) {
    std::vector<uint64_t> state = Collect(&kVMdSha512, VSha512InitialState(), m, piece);
    Bytes out(64);
    for (size_t i = 0; i < 64; i++)
        out[i] = static_cast<uint8_t>(state[i / 8] >> (56 - 8 * (i % 8)));
    return out;
}

TEST(VMdCollector, PiecesAndPaddingGiveTheOneShotDigestOfEveryHash) {
    std::mt19937 rng(41);
    const size_t kLengths[] = {0,   1,   55,  56,  57,  63,  64,  65,  111,
                               112, 113, 119, 120, 127, 128, 129, 255, 300};
    const size_t kPieces[] = {1, 5, 63, 64, 65, 128, 1000};
    for (size_t length : kLengths) {
        Bytes m = RandomBytes(rng, length);
        const uint8_t *data = m.empty() ? nullptr : m.data();
        Bytes md5(16), sha1(20), sha256(32), sha512(64);
        VMd5(data, length, md5.data());
        VSha1Bytes(data, length, sha1.data());
        VSha256(data, static_cast<int>(length), sha256.data());
        VSha512Bytes(data, length, sha512.data());
        for (size_t piece : kPieces) {
            EXPECT_EQ(SmallStateDigest(kVHashMd5, &kVMdMd5, m, piece), md5) << length << " " << piece;
            EXPECT_EQ(SmallStateDigest(kVHashSha1, &kVMdSha1, m, piece), sha1) << length << " " << piece;
            EXPECT_EQ(SmallStateDigest(kVHashSha256, &kVMdSha256, m, piece), sha256)
                << length << " " << piece;
            EXPECT_EQ(Sha512Digest(m, piece), sha512) << length << " " << piece;
        }
    }
}

} // namespace
