// The TLS building blocks against an independent recomputation (tls_crypto_oracle.py: hmac and hashlib for the
// key schedule and the TLS 1.2 PRF, python3-cryptography's AES-GCM and ChaCha20-Poly1305 for records laid out
// as RFC 8446 section 5.2 and RFC 5288 describe): every SHA-256 and SHA-384 member of the TLS 1.3 schedule,
// records of each suite byte for byte, and the TLS 1.2 PRF, master secret, key block, Finished and records.
#include "velora/VClasses/Tls/VTls12Crypto.h"
#include "velora/VClasses/Tls/VTls13KeySchedule.h"
#include "velora/VClasses/Tls/VTls13Record.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "velora/VClasses/Tls/TlsTestSupport.h"

using namespace tlstest;

namespace {

// Replays the output of an external Python script against the TLS functions, one line at a time.
// OracleLines runs the script and splits each line into fields; the test at the end picks a Check
// function by the first field, and that function reads the rest by position as inputs and expected
// results. Field order is therefore a contract between the script and these functions, with no
// names or size checks to catch a shift. The closing counts notice lines that went missing.
std::vector<std::vector<std::string>> OracleLines() {
    std::string output;
    int status = Shell("/usr/bin/python3 '" VELORA_SOURCE_DIR "/tests/velora/VClasses/Tls/tls_crypto_oracle.py'",
                       &output);
    // Throwing fails the test with the script's own output in the message, instead of letting an
    // empty or partial list through.
    if (status != 0)
        throw std::runtime_error("oracle failed: " + output);
    std::vector<std::vector<std::string>> lines;
    for (const std::string &line : Split(output, '\n')) {
        // The test reads f[0] of every row without a size check, so blank lines must not become
        // rows.
        if (!line.empty())
            lines.push_back(Split(line, ' '));
    }
    return lines;
}

// Fields are separated by spaces, so an empty value cannot be written as nothing; a lone "-"
// stands for it.
Bytes H(const std::string &field) {
    return field == "-" ? Bytes{} : FromHex(field);
}

// Mirrors H: zero bytes become "-", so an empty result compares equal to the field as the script
// wrote it.
std::string Hex(const uint8_t *p, int n) {
    return n == 0 ? "-" : ToHex(p, (size_t)n);
}

// Walks one row through the key schedule, each step feeding on the buffer an earlier step filled:
// early secret, handshake secret, then the traffic secrets and the master secret. The PSK branch
// starts again from the row's own psk, not from ticketPsk. A failing ASSERT returns from this
// helper only, so the test still counts the row and goes on with the next.
void CheckSchedule(const std::vector<std::string> &f) {
    const bool sha384 = f[0] == "sched384";
    // n is the hash length, which is also the size of every secret, transcript hash and verify
    // value here.
    const int n = sha384 ? 48 : 32;
    Bytes shared = H(f[1]), helloHash = H(f[2]), serverFinHash = H(f[3]), clientFinHash = H(f[4]);
    Bytes psk = H(f[5]), partialHash = H(f[6]);
    // The row has no field for the key length; it follows from the expected key, so 32 hex digits
    // mean 16 bytes and 64 mean 32.
    const int keyLength = (int)H(f[11]).size();
    // The secrets have room for SHA-384's 48 bytes; a SHA-256 row fills and compares only the
    // first 32.
    uint8_t early[48], handshake[48], cHs[48], sHs[48], key[32], iv[12], finishedKey[48], verify[48];
    uint8_t master[48], cAp[48], sAp[48], resumption[48], ticketPsk[48], pskEarly[48], binderKey[48], binder[48];
    uint8_t next[48];
    const uint8_t nonce[2] = {0, 0};
    if (sha384) {
        // A null PSK of length 0 is the handshake without a PSK; pskEarly below covers the other
        // case.
        ASSERT_TRUE(VTls13EarlySecretSha384(nullptr, 0, early));
        ASSERT_TRUE(VTls13HandshakeSecretSha384(early, shared.data(), 32, handshake));
        ASSERT_TRUE(VTls13DeriveSecretSha384(handshake, "c hs traffic", helloHash.data(), n, cHs));
        ASSERT_TRUE(VTls13DeriveSecretSha384(handshake, "s hs traffic", helloHash.data(), n, sHs));
        ASSERT_TRUE(VTls13TrafficKeySha384(cHs, keyLength, key, iv));
        ASSERT_TRUE(VTls13FinishedKeySha384(sHs, finishedKey));
        ASSERT_TRUE(VTls13FinishedSha384(sHs, serverFinHash.data(), verify));
        EXPECT_TRUE(VTls13CheckFinishedSha384(sHs, serverFinHash.data(), verify, n));
        // The bytes still match as far as they go, so this proves that a verify value one byte
        // short is refused for its length.
        EXPECT_FALSE(VTls13CheckFinishedSha384(sHs, serverFinHash.data(), verify, n - 1));
        ASSERT_TRUE(VTls13MasterSecretSha384(handshake, master));
        ASSERT_TRUE(VTls13ResumptionMasterSha384(master, clientFinHash.data(), resumption));
        ASSERT_TRUE(VTls13TicketPskSha384(resumption, nonce, 2, ticketPsk));
        ASSERT_TRUE(VTls13EarlySecretSha384(psk.data(), n, pskEarly));
        ASSERT_TRUE(VTls13BinderKeySha384(pskEarly, binderKey));
        ASSERT_TRUE(VTls13BinderSha384(binderKey, partialHash.data(), binder));
    } else {
        ASSERT_TRUE(VTls13EarlySecretSha256(nullptr, 0, early));
        // The length of the shared secret is fixed at 32 here, so f[1] must hold at least that
        // many bytes.
        ASSERT_TRUE(VTls13HandshakeSecretSha256(early, shared.data(), 32, handshake));
        ASSERT_TRUE(VTls13DeriveSecret(handshake, "c hs traffic", helloHash.data(), n, cHs));
        ASSERT_TRUE(VTls13DeriveSecret(handshake, "s hs traffic", helloHash.data(), n, sHs));
        ASSERT_TRUE(VTls13TrafficKeySha256(cHs, keyLength, key, iv));
        ASSERT_TRUE(VTls13FinishedKeySha256(sHs, finishedKey));
        ASSERT_TRUE(VTls13FinishedSha256(sHs, serverFinHash.data(), verify));
        EXPECT_TRUE(VTls13CheckFinishedSha256(sHs, serverFinHash.data(), verify, n));
        EXPECT_FALSE(VTls13CheckFinishedSha256(sHs, serverFinHash.data(), verify, n - 1));
        ASSERT_TRUE(VTls13MasterSecretSha256(handshake, master));
        ASSERT_TRUE(VTls13ResumptionMasterSha256(master, clientFinHash.data(), resumption));
        ASSERT_TRUE(VTls13TicketPskSha256(resumption, nonce, 2, ticketPsk));
        ASSERT_TRUE(VTls13EarlySecretSha256(psk.data(), n, pskEarly));
        ASSERT_TRUE(VTls13BinderKeySha256(pskEarly, binderKey));
        ASSERT_TRUE(VTls13BinderSha256(binderKey, partialHash.data(), binder));
    }
    EXPECT_EQ(Hex(early, n), f[7]);
    EXPECT_EQ(Hex(handshake, n), f[8]);
    EXPECT_EQ(Hex(cHs, n), f[9]);
    EXPECT_EQ(Hex(sHs, n), f[10]);
    EXPECT_EQ(Hex(key, keyLength), f[11]);
    EXPECT_EQ(Hex(iv, 12), f[12]);
    EXPECT_EQ(Hex(finishedKey, n), f[13]);
    EXPECT_EQ(Hex(verify, n), f[14]);
    EXPECT_EQ(Hex(master, n), f[15]);
    // The jump from f[15] to f[20] is intended: fields 16 to 19 hold the application secrets, the
    // key and the IV, compared further down.
    EXPECT_EQ(Hex(resumption, n), f[20]);
    EXPECT_EQ(Hex(ticketPsk, n), f[21]);
    EXPECT_EQ(Hex(pskEarly, n), f[22]);
    EXPECT_EQ(Hex(binderKey, n), f[23]);
    EXPECT_EQ(Hex(binder, n), f[24]);

    // The application secrets through the one-call derivation of the suite.
    const int suite = sha384 ? 0x1302 : (keyLength == 16 ? 0x1301 : 0x1303);
    uint8_t m[48], c[48], s[48], ck[32], civ[12], sk[32], siv[12];
    // The suite number was derived from the row: SHA-384 gives 0x1302, SHA-256 with a 16-byte key
    // 0x1301 and with a 32-byte key 0x1303. This call starts from the handshake secret and
    // computes the master secret itself, so m must equal the value reached step by step above.
    ASSERT_TRUE(VTls13DeriveAppSecrets(suite, handshake, serverFinHash.data(), m, c, s, ck, civ, sk, siv));
    EXPECT_EQ(Hex(m, n), f[15]);
    EXPECT_EQ(Hex(c, n), f[16]);
    EXPECT_EQ(Hex(s, n), f[17]);
    EXPECT_EQ(Hex(sk, keyLength), f[18]);
    EXPECT_EQ(Hex(siv, 12), f[19]);
    // The key update starts from the client's application secret c, so it can only run after the
    // one-call derivation.
    if (sha384)
        ASSERT_TRUE(VTls13NextTrafficSecretSha384(c, next));
    else
        ASSERT_TRUE(VTls13NextTrafficSecretSha256(c, next));
    EXPECT_EQ(Hex(next, n), f[25]);
}

using SealFn = bool (*)(const uint8_t *, const uint8_t *, uint64_t, uint8_t, const uint8_t *, int, uint8_t *, int *);
using OpenFn = bool (*)(const uint8_t *, const uint8_t *, uint64_t, const uint8_t *, int, uint8_t *, int *,
                        uint8_t *);

// Seals the row's content and compares the whole record, then opens the script's records with the
// matching function. Sealing and opening are thus each held against the script, and a mistake they
// share cannot cancel out. A suite name other than aes128 and aes256 selects the functions without
// a suite in their name.
void CheckRecord13(const std::vector<std::string> &f) {
    SealFn seal = f[1] == "aes128"   ? VTls13SealRecordAes128Gcm
                  : f[1] == "aes256" ? VTls13SealRecordAes256Gcm
                                     : VTls13SealRecord;
    OpenFn open = f[1] == "aes128"   ? VTls13OpenRecordAes128Gcm
                  : f[1] == "aes256" ? VTls13OpenRecordAes256Gcm
                                     : VTls13OpenRecord;
    Bytes key = H(f[2]), iv = H(f[3]), content = H(f[6]), record = H(f[7]), padded = H(f[8]);
    uint64_t sequence = std::stoull(f[4]);
    uint8_t type = (uint8_t)std::stoi(f[5]);
    // A sealed record is 22 bytes longer than its content (header 5, inner type 1, tag 16), so 64
    // spare bytes are enough.
    Bytes out(kTlsMaxPlaintext + 64);
    int length = 0;
    ASSERT_TRUE(seal(key.data(), iv.data(), sequence, type, content.data(), (int)content.size(), out.data(), &length));
    EXPECT_EQ(Hex(out.data(), length), f[7]) << f[1] << " " << content.size();
    Bytes opened(kTlsMaxPlaintext);
    int openedLength = -1;
    uint8_t openedType = 0;
    // Both records carry the same content and type; the second adds padding, which opening must
    // strip to give f[6] again. Rows without a padded form have "-" there, which H turns into an
    // empty value to skip.
    for (const Bytes &r : {record, padded}) {
        if (r.empty())
            continue;
        ASSERT_TRUE(open(key.data(), iv.data(), sequence, r.data(), (int)r.size(), opened.data(), &openedLength,
                         &openedType));
        EXPECT_EQ(Hex(opened.data(), openedLength), f[6]);
        EXPECT_EQ(openedType, type);
    }
    // The wrong sequence number, a flipped byte of the header or of the tag: refused.
    EXPECT_FALSE(open(key.data(), iv.data(), sequence + 1, record.data(), (int)record.size(), opened.data(),
                      &openedLength, &openedType));
    // Offset 2 lies in the 5-byte header and the last byte belongs to the tag. Each pass changes a
    // fresh copy, so only one byte differs at a time.
    for (size_t at : {(size_t)2, record.size() - 1}) {
        Bytes bad = record;
        bad[at] ^= 1;
        EXPECT_FALSE(open(key.data(), iv.data(), sequence, bad.data(), (int)bad.size(), opened.data(), &openedLength,
                          &openedType));
    }
}

// The second field picks the PRF hash and the first the function under test. A new kind of line
// needs its own branch here, because the test sends whatever it does not recognise to this
// function.
void CheckTls12(const std::vector<std::string> &f) {
    const bool sha384 = f[1] == "sha384";
    if (f[0] == "prf12") {
        Bytes secret = H(f[2]), seed = H(f[4]);
        std::string label = f[3];
        // Labels contain spaces, which would split the field, so they travel with underscores:
        // "key_expansion" becomes "key expansion".
        std::replace(label.begin(), label.end(), '_', ' ');
        int length = std::stoi(f[5]);
        Bytes out((size_t)length);
        ASSERT_TRUE(VTls12Prf(sha384, secret.data(), (int)secret.size(), label.c_str(), seed.data(),
                              (int)seed.size(), out.data(), length));
        EXPECT_EQ(Hex(out.data(), length), f[6]);
    } else if (f[0] == "ms12") {
        Bytes pre = H(f[2]), cr = H(f[3]), sr = H(f[4]);
        uint8_t master[48];
        ASSERT_TRUE(VTls12DeriveMasterSecret(sha384, pre.data(), (int)pre.size(), cr.data(), sr.data(), master));
        EXPECT_EQ(Hex(master, 48), f[5]);
    } else if (f[0] == "kb12") {
        int keyLength = std::stoi(f[2]);
        Bytes master = H(f[3]), cr = H(f[4]), sr = H(f[5]);
        uint8_t ck[32], sk[32], civ[4], siv[4];
        ASSERT_TRUE(VTls12DeriveKeyBlock(sha384, keyLength, master.data(), cr.data(), sr.data(), ck, sk, civ, siv));
        // The expected block is one string in the order client key, server key, client IV, server
        // IV. With 16-byte keys that is 16 + 16 + 4 + 4 = 40 bytes, or 80 digits.
        EXPECT_EQ(Hex(ck, keyLength) + Hex(sk, keyLength) + Hex(civ, 4) + Hex(siv, 4), f[6]);
    } else if (f[0] == "fin12") {
        Bytes master = H(f[2]), hash = H(f[4]);
        std::string label = f[3];
        std::replace(label.begin(), label.end(), '_', ' ');
        uint8_t out[12];
        ASSERT_TRUE(VTls12FinishedVerifyData(sha384, master.data(), label.c_str(), hash.data(), (int)hash.size(), out));
        EXPECT_EQ(Hex(out, 12), f[5]);
    }
}

// Checks one TLS 1.2 record in both directions; unlike the TLS 1.3 functions, these work on the
// record body without its 5-byte header.
void CheckRecord12(const std::vector<std::string> &f) {
    int keyLength = std::stoi(f[1]);
    Bytes key = H(f[2]), iv = H(f[3]), plaintext = H(f[6]), body = H(f[7]);
    uint64_t sequence = std::stoull(f[4]);
    uint8_t type = (uint8_t)std::stoi(f[5]);
    // The 24 extra bytes are the 8-byte explicit nonce in front and the 16-byte tag behind.
    Bytes out(plaintext.size() + 24);
    int length = VTls12SealRecord(key.data(), keyLength, iv.data(), sequence, type, 0x0303, plaintext.data(),
                                  (int)plaintext.size(), out.data());
    ASSERT_EQ(length, (int)plaintext.size() + 24);
    EXPECT_EQ(Hex(out.data(), length), f[7]);
    // The additional byte keeps the buffer from being empty when the plaintext is.
    Bytes opened(plaintext.size() + 1);
    EXPECT_EQ(VTls12OpenRecord(key.data(), keyLength, iv.data(), sequence, type, 0x0303, body.data(),
                               (int)body.size(), opened.data(), (int)opened.size()),
              (int)plaintext.size());
    EXPECT_EQ(Hex(opened.data(), (int)plaintext.size()), f[6]);
    // The receiver's own sequence number goes into the additional data: another one fails.
    EXPECT_EQ(VTls12OpenRecord(key.data(), keyLength, iv.data(), sequence + 1, type, 0x0303, body.data(),
                               (int)body.size(), opened.data(), (int)opened.size()),
              -1);
}

TEST(VTlsCryptoPeer, AgainstAnIndependentRecomputation) {
    int counts[4] = {};
    for (const auto &f : OracleLines()) {
        // rfind with position 0 matches only at the start of the string, so this takes the
        // schedule rows of both hashes.
        if (f[0].rfind("sched", 0) == 0) {
            CheckSchedule(f);
            ++counts[0];
        } else if (f[0] == "rec13") {
            CheckRecord13(f);
            ++counts[1];
        } else if (f[0] == "rec12") {
            CheckRecord12(f);
            ++counts[3];
        } else {
            CheckTls12(f);
            ++counts[2];
        }
    }
    // Slots are schedules, TLS 1.3 records, TLS 1.2 derivations and TLS 1.2 records. Adding or
    // removing rows in the script means changing these numbers too.
    EXPECT_EQ(counts[0], 3);
    EXPECT_EQ(counts[1], 15);
    EXPECT_GT(counts[2], 40);
    EXPECT_EQ(counts[3], 8);
}

} // namespace
