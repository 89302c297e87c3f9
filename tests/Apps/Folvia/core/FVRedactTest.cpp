// Redaction and restoration: each detector's table with near misses, token numbering and the answer JSON,
// the mapping limit, and redact-then-restore round trips on random documents seeded with every kind.
#include "Apps/Folvia/core/FVRedact.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "velora/VClasses/Base/VJson.h"
#include "tests/velora/VClasses/Base/StringTestSupport.h"

namespace {

using strtest::Str;

using strtest::V;

using Detector = int32_t (*)(const char *, int32_t, int32_t);

int32_t SecretAt(const char *b, int32_t end, int32_t p) {
    return FVMatchSecretAt(b, end, p, nullptr);
}

// Each row: detector, text, position, expected length.
TEST(FVRedactTest, DetectorTable) {
    const std::string jwt = "eyJhbGciOiJI.eyJzdWIiOiIx.SflKxwRJSMe";
    struct Row {
        const char *name;
        Detector detect;
        std::string text;
        int32_t position, length;
    };
    const Row rows[] = {
        {"jwt", FVMatchJwtAt, jwt + " tail", 0, (int32_t)jwt.size()},
        {"jwt inside a word", FVMatchJwtAt, "x" + jwt, 1, 0},
        {"jwt short third run", FVMatchJwtAt, "eyJhbGciOiJI.eyJzdWIiOiIx.SflKxwR", 0, 0},
        {"jwt short first run", FVMatchJwtAt, "eyJhbGciO.eyJzdWIiOiIx.SflKxwRJSMe", 0, 0},
        {"openai project key", FVMatchPrefixedSecretAt, "sk-proj-abcdefghijkl", 0, 20},
        {"short run falls to next prefix", FVMatchPrefixedSecretAt, "sk-proj-abcdefgh", 0, 16},
        {"aws key", FVMatchPrefixedSecretAt, "AKIAIOSFODNN7EXAMPLE,", 0, 20},
        {"aws key too short", FVMatchPrefixedSecretAt, "AKIAIOSFODNN7EX", 0, 0},
        {"prefix needs word start", FVMatchPrefixedSecretAt, "xghp_abcdefghijklmnop", 1, 0},
        {"google oauth", FVMatchPrefixedSecretAt, "ya29.a0AfH6SMBxyz12", 0, 19},
        {"github fine-grained", FVMatchPrefixedSecretAt, "github_pat_11ABCDEFG0123", 0, 24},
        {"bearer", SecretAt, "Bearer \tabcdefghijkl.mn x", 0, 23},
        {"bearer short", SecretAt, "bearer abcdefghijk", 0, 0},
        {"password=", SecretAt, "password=hunter22&x", 0, 17},
        {"quoted key", SecretAt, "\"api_key\" : \"abc def\"", 1, 19},
        {"five chars kept", SecretAt, "password=abcde", 0, 0},
        {"existing token kept", SecretAt, "password=[SECRET_1]", 0, 0},
        {"existing quoted token kept", SecretAt, "password='[SECRET_12]'", 0, 0},
        {"bracketed value that is no token", SecretAt, "password=[abcdefg", 0, 17},
        {"name without separator", SecretAt, "password is abcdef", 0, 0},
        {"pwd", SecretAt, "PWD: s3cr3t!;", 0, 12},
        {"email", FVMatchEmailAt, "ann.lee+x@mail.example.com.", 0, 26},
        {"email no dot in domain", FVMatchEmailAt, "a@localhost", 0, 0},
        {"email one-letter tld", FVMatchEmailAt, "a@b.c", 0, 0},
        {"email followed by word", FVMatchEmailAt, "a@b.cc_", 0, 0},
        {"email domain starting with dot", FVMatchEmailAt, "a@.bb", 0, 0},
        {"ip", FVMatchIpv4At, "host 10.0.255.1:80", 5, 10},
        {"ip part 256", FVMatchIpv4At, "10.0.256.1", 0, 0},
        {"ip leading zero", FVMatchIpv4At, "10.01.2.3", 0, 0},
        {"ip followed by dot", FVMatchIpv4At, "1.2.3.4.", 0, 0},
        {"ip preceded by dot", FVMatchIpv4At, "9.1.2.3.4", 2, 0},
        {"id card", FVMatchIdCardAt, "11010519491231002X", 0, 18},
        {"id card month 13", FVMatchIdCardAt, "110105194913310021", 0, 0},
        {"id card year 1899", FVMatchIdCardAt, "110105189912310021", 0, 0},
        {"id card starts with 9", FVMatchIdCardAt, "910105194912310021", 0, 0},
        {"card", FVMatchBankCardAt, "4111111111111111", 0, 16},
        {"card fails luhn", FVMatchBankCardAt, "4111111111111112", 0, 0},
        {"card 19 digits", FVMatchBankCardAt, "6212345678901234569", 0, 19},
        {"card starting with 7", FVMatchBankCardAt, "7111111111111114", 0, 0},
        {"phone", FVMatchPhoneAt, "13812345678", 0, 11},
        {"phone twelve digits", FVMatchPhoneAt, "138123456789", 0, 0},
        {"phone starting 12", FVMatchPhoneAt, "12812345678", 0, 0},
    };
    for (const Row &r : rows)
        EXPECT_EQ(r.length, r.detect(r.text.data(), (int32_t)r.text.size(), r.position)) << r.name;
    int32_t offset = -1;
    EXPECT_EQ(17, FVMatchSecretAt("password=hunter22", 17, 0, &offset));
    EXPECT_EQ(9, offset);
}

TEST(FVRedactTest, AnswerTokensAndCounts) {
    EXPECT_EQ(
        "{\"ok\":true,\"redacted\":\"Mail [EMAIL_1] or [EMAIL_1], then [EMAIL_2]. passwd=[SECRET_1]\","
        "\"total\":4,\"counts\":{\"phone\":0,\"idCard\":0,\"email\":3,\"ip\":0,\"jwt\":0,\"secret\":1,"
        "\"card\":0},\"mappings\":[{\"token\":\"[EMAIL_1]\",\"value\":\"a@x.org\",\"category\":\"email\"},"
        "{\"token\":\"[EMAIL_2]\",\"value\":\"b@x.org\",\"category\":\"email\"},{\"token\":\"[SECRET_1]\","
        "\"value\":\"q\\\"uoted\\\\\",\"category\":\"secret\"}]}",
        Str(FVRedactText(V("Mail a@x.org or a@x.org, then b@x.org. passwd=q\"uoted\\"), nullptr)));
    // The detector order decides: a secret assignment holding an e-mail address is a secret.
    EXPECT_NE(std::string::npos,
              Str(FVRedactText(V("password=me@x.org"), nullptr)).find("password=[SECRET_1]"));
    // Keys keep their name and separator; redacting twice changes nothing more.
    VStringA once = V("password = 'abcdefg' ip 1.2.3.4 tel 13812345678 card 4111111111111111");
    std::string first = Str(FVRedactText(once, nullptr));
    EXPECT_NE(std::string::npos, first.find("password = '[SECRET_1]' ip [IP_1] tel [PHONE_1] card [CARD_1]"))
        << first;
    EXPECT_NE(std::string::npos,
              Str(FVRedactText(V("password = '[SECRET_1]' ip [IP_1]"), nullptr)).find("\"total\":0"));
    FVRedactOptions off;
    off.phone = off.idCard = off.email = off.ip = off.jwt = off.secret = off.bankCard = 0;
    EXPECT_EQ(
        "{\"ok\":true,\"redacted\":\"a@b.cc 13812345678\",\"total\":0,\"counts\":{\"phone\":0,\"idCard\":0,"
        "\"email\":0,\"ip\":0,\"jwt\":0,\"secret\":0,\"card\":0},\"mappings\":[]}",
        Str(FVRedactText(V("a@b.cc 13812345678"), &off)));
}

TEST(FVRedactTest, MappingLimitAndRestoreRules) {
    std::string text;
    for (int i = 0; i < 600; ++i)
        text += "u" + std::to_string(i) + "@x.org ";
    text += "u599@x.org";
    std::string answer = Str(FVRedactText(V(text), nullptr));
    VJsonValue root;
    ASSERT_EQ(0, VJsonParse(&root, answer.c_str()));
    const VJsonValue *mappings = VJsonObjectGet(&root, "mappings");
    EXPECT_EQ(512u, VJsonArraySize(mappings));
    EXPECT_NE(std::string::npos, answer.find("[EMAIL_600] [EMAIL_600]")) << "a repeat beyond the limit";
    EXPECT_EQ(601, (int)VJsonGetNumber(VJsonObjectGet(&root, "total")));
    VJsonFree(&root);

    const char *text2 = "[A] [B] [A]";
    EXPECT_EQ("x [B] x", Str(FVRestoreRedacted(V(text2), "[{\"token\":\"[A]\",\"value\":\"x\"}]")));
    EXPECT_EQ(" [B] ", Str(FVRestoreRedacted(V(text2), "[{\"token\":\"[A]\"}, 7, {\"token\":\"\"}]")));
    EXPECT_EQ("[B] [B] [B]", Str(FVRestoreRedacted(
                                 V(text2), "[{\"token\":\"[A]\",\"value\":\"[B]\"},{\"token\":\"[C]\"}]")));
    for (const char *bad : {"", "{", "{\"token\":\"[A]\"}", "null"})
        EXPECT_EQ(text2, Str(FVRestoreRedacted(V(text2), bad))) << bad;
    EXPECT_EQ(text2, Str(FVRestoreRedacted(V(text2), nullptr)));
}

TEST(FVRedactTest, RedactThenRestoreGivesOriginal) {
    std::mt19937 rng(7);
    const std::vector<std::string> items = {
        "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0In0.dozjgNryP4J3jVmNHl0w5N",
        "sk-ant-api03-abcdefghijklmnop",
        "AKIAIOSFODNN7EXAMPLE",
        "Bearer abcdefghijklmnop",
        "secret: \"s3cr3t value\"",
        "api_key=zzzzzzzz",
        "mia@corp.example.com",
        "192.168.1.20",
        "11010519491231002X",
        "4111111111111111",
        "5500005555555559",
        "13912345678",
        "[NOTE_1]",
        "日本語",
        "plain words",
        "\n",
        "\"quoted\\\"",
        "p@q",
        "1.2.3",
        "12345",
    };
    for (int doc = 0; doc < 40; ++doc) {
        std::string text;
        int n = 5 + (int)(rng() % 40);
        for (int k = 0; k < n; ++k)
            text += items[rng() % items.size()] + (rng() % 3 ? " " : ", ");
        std::string answer = Str(FVRedactText(V(text), nullptr));
        VJsonValue root;
        ASSERT_EQ(0, VJsonParse(&root, answer.c_str())) << answer;
        const VJsonValue *redacted = VJsonObjectGet(&root, "redacted");
        std::string red(VJsonGetString(redacted), VJsonStringLength(redacted));
        size_t m = answer.find("\"mappings\":");
        std::string mappings = answer.substr(m + 11, answer.size() - m - 12);
        EXPECT_EQ(text, Str(FVRestoreRedacted(V(red), mappings.c_str()))) << text;
        EXPECT_EQ(std::string::npos, red.find("mia@")) << red;
        VJsonFree(&root);
    }
}

} // namespace
