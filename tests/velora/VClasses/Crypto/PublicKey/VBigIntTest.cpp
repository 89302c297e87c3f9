// VBigInt byte strings and the two exponentiation engines, with python3's pow() as the oracle.
#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "PkTestSupport.h"
#include "velora/VClasses/Crypto/PublicKey/VBigIntInternal.h"

using namespace pktest;

namespace {

struct Value {
    VBigInt v = {nullptr, nullptr};
    explicit Value(const Bytes &b) { EXPECT_TRUE(VBigIntSetBytes(&v, b.data(), (uint32_t)b.size())); }
    ~Value() { VBigIntFree(&v); }
};

Bytes Random(std::mt19937 &rng, size_t n) {
    Bytes out(n);
    for (auto &b : out)
        b = (uint8_t)rng();
    return out;
}

} // namespace

TEST(VBigInt, SetBytesAndQueries) {
    Value a(Bytes{0, 0, 0x7F});
    EXPECT_EQ(VBigIntByteLength(&a.v), 1);
    EXPECT_EQ(a.v.bytes[0], 0x7F);
    Value zero(Bytes{0, 0, 0});
    EXPECT_EQ(VBigIntByteLength(&zero.v), 1);
    EXPECT_EQ(VBigIntBitLength(&zero.v), 0);
    // Failures keep the old value.
    EXPECT_FALSE(VBigIntSetBytes(&a.v, nullptr, 3));
    uint8_t one = 1;
    EXPECT_FALSE(VBigIntSetBytes(&a.v, &one, 0));
    EXPECT_EQ(a.v.bytes[0], 0x7F);
    Value b(Bytes{1, 0});
    EXPECT_EQ(VBigIntBitLength(&b.v), 9);
    Value c(Bytes{0, 1}), d(Bytes{1});
    EXPECT_EQ(VBigIntCompare(&c.v, &d.v), 0);
    EXPECT_EQ(VBigIntCompare(&b.v, &d.v), 1);
    EXPECT_EQ(VBigIntCompareMagnitude(&d.v, &b.v), -1);
    const uint8_t *bytes;
    int length;
    Value zeros(Bytes{0, 0});
    EXPECT_FALSE(VRsaModulusBytes(&zeros.v, &bytes, &length));
    Value eighty(Bytes{0, 0x80});
    ASSERT_TRUE(VRsaModulusBytes(&eighty.v, &bytes, &length));
    EXPECT_EQ(length, 1);
    EXPECT_EQ(bytes[0], 0x80);
    VBigInt empty = {nullptr, nullptr};
    EXPECT_TRUE(VBigIntIsEmpty(&empty));
    VBigIntFree(&empty);
}

TEST(VBigInt, EngineEdgeCases) {
    Bytes modulus = {0x00, 0xC5}; // 197, with a leading zero byte
    Bytes base = {0x05}, exponent = {0x03};
    for (auto engine : {VRsaModExpPrivate, VRsaModExpPublic}) {
        Bytes out(2, 0xEE);
        Bytes even = {0x00, 0xC4};
        EXPECT_FALSE(engine(base.data(), 1, exponent.data(), 1, even.data(), 2, out.data()));
        EXPECT_EQ(out, Bytes(2, 0xEE));
        Bytes one = {0x00, 0x01};
        ASSERT_TRUE(engine(base.data(), 1, exponent.data(), 1, one.data(), 2, out.data()));
        EXPECT_EQ(out, Bytes(2, 0));
        ASSERT_TRUE(engine(base.data(), 1, nullptr, 0, modulus.data(), 2, out.data()));
        EXPECT_EQ(out, (Bytes{0, 1}));
        ASSERT_TRUE(engine(modulus.data(), 2, exponent.data(), 1, modulus.data(), 2, out.data()));
        EXPECT_EQ(out, Bytes(2, 0)); // base = n gives 0
        ASSERT_TRUE(engine(base.data(), 1, exponent.data(), 1, modulus.data(), 2, out.data()));
        EXPECT_EQ(out, (Bytes{0, 125 % 197}));
    }
}

// The oracle: python's pow() on random moduli (odd, 1 to 4200 bits, both sides of the stack limit), bases
// longer and shorter than the modulus, and exponents of every shape including 3, 65537 and leading zero
// bytes.
TEST(VBigIntPeer, EnginesAgreeWithPythonPow) {
    std::mt19937 rng(20261214);
    std::string script = "import sys\nfor line in sys.stdin:\n    b, e, n = line.split()\n"
                         "    print(\"%x\" % pow(int(b or \"0\", 16), int(e or \"0\", 16), int(n, 16)))\n";
    struct Case {
        Bytes base, exponent, modulus;
    };
    std::vector<Case> cases;
    const size_t sizes[] = {1, 8, 9, 64, 256, 383, 512, 513, 525};
    for (size_t k : sizes) {
        for (int variant = 0; variant < 4; variant++) {
            Case c;
            c.modulus = Random(rng, k);
            c.modulus[0] |= 0x80;
            c.modulus[k - 1] |= 1;
            if (k == 1 && c.modulus[0] < 3)
                c.modulus[0] = 3;
            c.base = Random(rng, variant == 0 ? k + 5 : k);
            if (variant == 1)
                c.exponent = {0x01, 0x00, 0x01};
            else if (variant == 2)
                c.exponent = {0x03};
            else
                c.exponent = Random(rng, k < 64 ? k : 64);
            if (variant == 3)
                c.exponent.insert(c.exponent.begin(), {0, 0});
            cases.push_back(c);
        }
    }
    std::string input;
    for (auto &c : cases)
        input += ToHex(c.base) + " " + ToHex(c.exponent) + " " + ToHex(c.modulus) + "\n";
    char path[] = "/tmp/velora_pow_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, input.data(), input.size()), (ssize_t)input.size());
    close(fd);
    std::string quoted = "'" + script + "'";
    std::istringstream results(RunCommand("python3 -c " + quoted + " < " + path));
    unlink(path);
    for (auto &c : cases) {
        std::string expected;
        ASSERT_TRUE(results >> expected);
        Bytes want = LeftPad(Hex(expected.size() % 2 ? "0" + expected : expected), c.modulus.size());
        Bytes priv(c.modulus.size()), pub(c.modulus.size());
        ASSERT_TRUE(VRsaModExpPrivate(c.base.data(), (int)c.base.size(), c.exponent.data(),
                                      (int)c.exponent.size(), c.modulus.data(), (int)c.modulus.size(),
                                      priv.data()));
        ASSERT_TRUE(VRsaModExpPublic(c.base.data(), (int)c.base.size(), c.exponent.data(),
                                     (int)c.exponent.size(), c.modulus.data(), (int)c.modulus.size(),
                                     pub.data()));
        EXPECT_EQ(ToHex(priv), ToHex(want)) << "modulus bytes " << c.modulus.size();
        EXPECT_EQ(ToHex(pub), ToHex(want)) << "modulus bytes " << c.modulus.size();
    }
}

// The public engine keeps each modulus's Montgomery constants between calls. Moduli of one length that differ
// only in their last bytes, more of them than the cache holds, are used in an interleaved order (each one
// coming back after it has been evicted), with bases longer than the modulus and exponents 65537, 3 and a
// general one. The private engine, which derives its constants afresh on every call, is the oracle; python's
// pow() above checks both engines on their own.
TEST(VBigInt, PublicEngineMontgomeryCacheNeverServesAnotherModulus) {
    std::mt19937 rng(5251);
    VRsaMontCacheClearForTesting();
    const size_t k = 256;
    Bytes shared = Random(rng, k);
    shared[0] |= 0x80;
    std::vector<Bytes> moduli;
    for (int i = 0; i < 11; i++) {
        Bytes n = shared;
        n[k - 1] = (uint8_t)(2 * i + 1);
        n[k - 2] = (uint8_t)(i & 1);
        moduli.push_back(n);
    }
    moduli.push_back({0x00, 0x00, 0xC5}); // the same significant byte as {0xC5}: one cache entry for both
    moduli.push_back({0xC5});
    const Bytes exponents[] = {{0x01, 0x00, 0x01}, {0x03}, {0x00, 0x01, 0x00, 0x03}};
    const int order[] = {0, 1, 0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0, 11, 12, 11, 1, 10, 2, 9, 0};
    for (int round = 0; round < 2; round++) {
        for (int index : order) {
            const Bytes &n = moduli[(size_t)index];
            for (const Bytes &e : exponents) {
                Bytes base = Random(rng, n.size() + (size_t)round * 3);
                Bytes want(n.size()), got(n.size(), 0xEE);
                ASSERT_TRUE(VRsaModExpPrivate(base.data(), (int)base.size(), e.data(), (int)e.size(), n.data(),
                                              (int)n.size(), want.data()));
                ASSERT_TRUE(VRsaModExpPublic(base.data(), (int)base.size(), e.data(), (int)e.size(), n.data(),
                                             (int)n.size(), got.data()));
                ASSERT_EQ(ToHex(got), ToHex(want)) << "modulus " << index << " round " << round;
            }
        }
    }
}

// Threads share the cache: each verifies its own moduli over and over while the others evict entries.
TEST(VBigInt, PublicEngineCacheIsSharedSafelyBetweenThreads) {
    VRsaMontCacheClearForTesting();
    constexpr int kThreads = 4, kModuliPerThread = 3, kRounds = 40;
    std::mt19937 rng(77);
    struct Job {
        Bytes n, base, want;
    };
    std::vector<Job> jobs;
    for (int i = 0; i < kThreads * kModuliPerThread; i++) {
        Job job;
        job.n = Random(rng, 128);
        job.n[0] |= 0x80;
        job.n[127] |= 1;
        job.base = Random(rng, 128);
        job.want.resize(128);
        const uint8_t e[] = {0x01, 0x00, 0x01};
        EXPECT_TRUE(VRsaModExpPrivate(job.base.data(), 128, e, 3, job.n.data(), 128, job.want.data()));
        jobs.push_back(job);
    }
    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([&, t] {
            const uint8_t e[] = {0x01, 0x00, 0x01};
            Bytes out(128);
            for (int r = 0; r < kRounds; r++) {
                const Job &job = jobs[(size_t)(t * kModuliPerThread + r % kModuliPerThread)];
                if (!VRsaModExpPublic(job.base.data(), 128, e, 3, job.n.data(), 128, out.data()) || out != job.want)
                    failures[(size_t)t]++;
            }
        });
    }
    for (auto &thread : threads)
        thread.join();
    EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
}
