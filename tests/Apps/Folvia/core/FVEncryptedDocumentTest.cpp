// Encrypted document images: round trips, the header checks and the tamper table, and interoperation with
// an independent implementation of the format (python3 cryptography: PBKDF2HMAC and AESGCM) in both
// directions.
#include "Apps/Folvia/core/FVEncryptedDocument.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "FVEncryptedPeerScript.h"
#include "PythonPeer.h"
#include "velora/VClasses/Crypto/Symmetric/VAesGcm.h"
#include "velora/VClasses/Crypto/Symmetric/VCryptoBase.h"
#include "velora/VClasses/Crypto/Symmetric/VCryptoBaseInternal.h"
#include "velora/VClasses/Crypto/Symmetric/VPbkdf2.h"
#include "tests/velora/VClasses/Base/StringTestSupport.h"

using namespace std::string_literals;

namespace {

using strtest::Str;

using strtest::Bytes;

// The output starts as "stale" and not empty, so a refusal that never touches it shows up where a
// test expects "". Size and pointer are passed separately because images hold zero bytes, and a
// null password goes through unchanged.
bool Decrypt(const std::string &file, const char *password, std::string *text, std::string *error) {
    VStringA plain = "stale", err;
    bool ok = FVDecryptDocument((const uint8_t *)file.data(), (int32_t)file.size(), password, &plain, &err);
    *text = Str(plain);
    *error = Str(err);
    return ok;
}

// SealWithCount builds an image the way the format describes, but with any iteration count, so the tamper
// cases can use the cheapest accepted count instead of the 100000 every write uses.
std::string SealWithCount(const std::string &text, const char *password, uint32_t count) {
    // GCM ciphertext is as long as its plaintext, so header plus text is the full size and sealing
    // can write straight into this buffer.
    std::string file(kFVEncHeaderLength + text.size(), '\0');
    uint8_t *p = (uint8_t *)file.data();
    memcpy(p, kFVEncMagic, 8);
    // The count is stored low byte first: 9999 is 0x270F and becomes 0F 27 00 00.
    for (int i = 0; i < 4; ++i)
        p[8 + i] = (uint8_t)(count >> (8 * i));
    // One loop fills two neighbouring fields, the 16-byte salt at 12 to 27 and the 12-byte nonce
    // at 28 to 39. Fixed values make equal arguments give equal images; the largest, 27 * 7 + 3 =
    // 192, still fits a byte.
    for (int i = 0; i < 28; ++i)
        p[12 + i] = (uint8_t)(i * 7 + 3);
    // These images keep an all-zero tag and no ciphertext, so only the count check can explain the
    // header error expected for them. The return also keeps 0xFFFFFFFF away from the cast to int
    // below.
    if (count < kFVEncMinIterations || count > kFVEncMaxIterations)
        return file; // refused before any key is derived
    uint8_t key[32];
    EXPECT_TRUE(VPbkdf2HmacSha256(password, (int)strlen(password), p + 12, 16, (int)count, key, 32));
    // The first 40 bytes (magic, count, salt, nonce) are the additional authenticated data, so
    // they must be complete before this call. The tag goes to 40 to 55 and the ciphertext starts
    // at 56.
    EXPECT_TRUE(
        VAes256GcmSeal(key, p + 28, p, 40, (const uint8_t *)text.data(), (int)text.size(), p + 56, p + 40));
    return file;
}

TEST(FVEncryptedDocumentTest, RoundTripsAndFreshSaltPerWrite) {
    VBuffer empty;
    VStringA error;
    // An empty text is valid input: its image is the bare header, whose tag still has to verify on
    // the way back.
    ASSERT_TRUE(FVEncryptDocument("", 0, "pw", &empty, &error));
    EXPECT_EQ(kFVEncHeaderLength, empty.GetSize());
    std::string text, err;
    EXPECT_TRUE(Decrypt(Bytes(empty), "pw", &text, &err));
    EXPECT_EQ("", text);
    EXPECT_EQ("", err);

    // The s suffix keeps the text after the embedded zero byte; a plain literal would end there
    // and the round trip would not cover it.
    const std::string doc = "第一行\r\nsecond line\n\0third"s;
    VBuffer a, b;
    ASSERT_TRUE(FVEncryptDocument(doc.data(), (int32_t)doc.size(), "pässwörd", &a, nullptr));
    ASSERT_TRUE(FVEncryptDocument(doc.data(), (int32_t)doc.size(), "pässwörd", &b, nullptr));
    ASSERT_EQ(kFVEncHeaderLength + (int)doc.size(), a.GetSize());
    EXPECT_EQ(0, memcmp(a.Data(), kFVEncMagic, 8));
    EXPECT_EQ("\xA0\x86\x01\x00"s, Bytes(a).substr(8, 4)) << "iteration count 100000, little-endian";
    EXPECT_NE(Bytes(a).substr(12, 28), Bytes(b).substr(12, 28)) << "salt and nonce are fresh per write";
    EXPECT_TRUE(Decrypt(Bytes(a), "pässwörd", &text, &err));
    EXPECT_EQ(doc, text);
    EXPECT_TRUE(Decrypt(Bytes(b), "pässwörd", &text, &err));
    EXPECT_EQ(doc, text);
}

TEST(FVEncryptedDocumentTest, EncryptFailuresLeaveOutputUntouched) {
    // Known content in the buffer makes a write that happens before a failure visible.
    VBuffer out("keep", 4);
    VStringA error;
    EXPECT_FALSE(FVEncryptDocument("x", 1, "", &out, &error));
    EXPECT_EQ("加密密码不能为空", Str(error));
    EXPECT_FALSE(FVEncryptDocument("x", 1, nullptr, &out, &error));
    EXPECT_EQ("加密密码不能为空", Str(error));
    EXPECT_EQ("keep", Bytes(out));
    EXPECT_FALSE(FVEncryptDocument("x", 1, "pw", nullptr, &error));

    // The replacement source fails every request, so no salt or nonce can be drawn and encryption
    // has to give up.
    VSecureRandomSetSourceForTesting([](void *, int) { return false; });
    EXPECT_FALSE(FVEncryptDocument("x", 1, "pw", &out, &error));
    // The override outlasts the call, and later tests in the same process encrypt too, so it is
    // taken out at once.
    VSecureRandomSetSourceForTesting(nullptr);
    EXPECT_EQ("系统安全随机数生成器不可用", Str(error));
    EXPECT_EQ("keep", Bytes(out));
}

TEST(FVEncryptedDocumentTest, TamperTableIsRefusedWithoutPlaintext) {
    const std::string doc = "secret ledger: 42\n";
    const std::string good = SealWithCount(doc, "pw", kFVEncMinIterations);
    std::string text, err;
    // The untouched image must open first; otherwise each refusal below could come from a badly
    // built image instead of the change under test.
    ASSERT_TRUE(Decrypt(good, "pw", &text, &err));
    ASSERT_EQ(doc, text);

    const std::string notFile = "不是有效的 Folvia 加密文档 (.zvenc)";
    const std::string badHeader = "加密文件头参数异常";
    const std::string refused = "解密失败：密码错误或文件已被篡改";
    struct Case {
        const char *name;
        std::string file;
        const char *password;
        std::string error;
    };
    // Works on a copy and toggles the lowest bit of one byte, so a case differs from the good
    // image in a single bit.
    auto flip = [&](size_t at) {
        std::string f = good;
        f[at] ^= 0x01;
        return f;
    };
    // Offsets hit the first and last byte of the salt, nonce, tag and ciphertext. flip(10) toggles
    // bit 16 of the count, a step of 65536 (10000 would become 75536), which passes the range
    // check and fails only at the tag. 55 bytes is one short of a header, while 56 is a legal
    // length for an empty document and so fails at the tag instead. A wrong password shares the
    // message of changed data because a failed tag cannot tell them apart.
    std::vector<Case> cases = {
        {"empty file", "", "pw", notFile},
        {"55 bytes", good.substr(0, 55), "pw", notFile},
        {"magic changed", flip(0), "pw", notFile},
        {"magic padding changed", flip(7), "pw", notFile},
        {"empty password", good, "", "请输入解密密码"},
        {"null password", good, nullptr, "请输入解密密码"},
        {"count 9999", SealWithCount(doc, "pw", 9999), "pw", badHeader},
        {"count 2000001", SealWithCount(doc, "pw", 2000001), "pw", badHeader},
        {"count 0xFFFFFFFF", SealWithCount(doc, "pw", 0xFFFFFFFFu), "pw", badHeader},
        {"count changed within bounds", flip(10), "pw", refused},
        {"salt changed", flip(12), "pw", refused},
        {"salt last byte", flip(27), "pw", refused},
        {"nonce changed", flip(28), "pw", refused},
        {"nonce last byte", flip(39), "pw", refused},
        {"tag first byte", flip(40), "pw", refused},
        {"tag last byte", flip(55), "pw", refused},
        {"ciphertext first byte", flip(56), "pw", refused},
        {"ciphertext last byte", flip(good.size() - 1), "pw", refused},
        {"truncated ciphertext", good.substr(0, good.size() - 1), "pw", refused},
        {"extra byte", good + "x", "pw", refused},
        {"header only", good.substr(0, 56), "pw", refused},
        {"wrong password", good, "Pw", refused},
    };
    for (const Case &c : cases) {
        EXPECT_FALSE(Decrypt(c.file, c.password, &text, &err)) << c.name;
        EXPECT_EQ(c.error, err) << c.name;
        EXPECT_EQ("", text) << c.name << ": no plaintext may be left behind";
    }
    // Both ends of the accepted count range open.
    EXPECT_TRUE(Decrypt(SealWithCount(doc, "pw", kFVEncMinIterations), "pw", &text, &err));
    // The length of 100 exceeds the header, so a length check alone would not stop the null image;
    // the null outputs must be tolerated as well.
    EXPECT_FALSE(FVDecryptDocument(nullptr, 100, "pw", nullptr, nullptr));
}

TEST(FVEncryptedDocumentTest, RecognisesFilesByMagic) {
    const std::string path = peer::TempPath("zvenc");
    VBuffer image;
    ASSERT_TRUE(FVEncryptDocument("abc", 3, "pw", &image, nullptr));
    peer::WriteWhole(path, Bytes(image));
    EXPECT_TRUE(FVIsEncryptedFile(path.c_str()));
    // The magic alone is enough: recognition does not ask for a whole header, and 7 of the 8 bytes
    // are too few.
    peer::WriteWhole(path, std::string(kFVEncMagic, 8));
    EXPECT_TRUE(FVIsEncryptedFile(path.c_str()));
    peer::WriteWhole(path, std::string(kFVEncMagic, 7));
    EXPECT_FALSE(FVIsEncryptedFile(path.c_str()));
    // Only the sixth byte differs from the real magic, so the digit counts as part of the match.
    peer::WriteWhole(path, "ZVENC2\0\0rest"s);
    EXPECT_FALSE(FVIsEncryptedFile(path.c_str()));
    std::remove(path.c_str());
    EXPECT_FALSE(FVIsEncryptedFile(path.c_str()));
    EXPECT_FALSE(FVIsEncryptedFile(""));
    EXPECT_FALSE(FVIsEncryptedFile(nullptr));
}

TEST(FVEncryptedDocumentPeerTest, InteroperatesWithIndependentImplementation) {
    const std::string doc = "Invoice 7\r\n金额：¥1,024\n\ttabbed\n" + std::string(1000, 'z');
    VBuffer image;
    ASSERT_TRUE(FVEncryptDocument(doc.data(), (int32_t)doc.size(), "hunter2 密码", &image, nullptr));
    int status = -1;
    std::string script = peer::TempPath("zvenc-py");
    peer::WriteWhole(script, kFVEncPeerScript);
    std::string python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
    // Single quotes keep the password, which contains a space, one shell argument. The image goes
    // in through standard input as raw bytes.
    std::string dec =
        peer::RunCommand(python + " '" + script + "' dec 'hunter2 密码'", Bytes(image), &status);
    EXPECT_EQ(0, status);
    EXPECT_EQ(doc, dec);
    peer::RunCommand(python + " '" + script + "' dec 'wrong'", Bytes(image), &status);
    // The script exits with 3 on an invalid tag; any nonzero status is accepted here.
    EXPECT_NE(0, status);

    std::string theirs = peer::RunCommand(python + " '" + script + "' enc 'hunter2 密码'", doc, &status);
    EXPECT_EQ(0, status);
    // Stops here if the script produced nothing usable, since decrypting it would only repeat the
    // failure.
    ASSERT_EQ(doc.size() + 56, theirs.size());
    std::string text, err;
    EXPECT_TRUE(Decrypt(theirs, "hunter2 密码", &text, &err)) << err;
    EXPECT_EQ(doc, text);
    // The password tried is a prefix of the right one, so a key derived from only its first word
    // would be caught.
    EXPECT_FALSE(Decrypt(theirs, "hunter2", &text, &err));
    EXPECT_EQ("", text);
    std::remove(script.c_str());
}

} // namespace
