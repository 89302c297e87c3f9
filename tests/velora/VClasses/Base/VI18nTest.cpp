// Tests of the UI language record and its JSON export, byte for byte; the locale-dependent cases run in a
// fresh process so that the once-per-process system language is read from the locale they set.
#include "velora/VClasses/Base/VI18n.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>

namespace {

std::string Export() {
    VStringA out;
    VI18nExportJson(out);
    return std::string(out.CStr(), out.GetLength());
}

const VI18nEntry kDictionary[] = {{"\xE4\xBF\x9D\xE5\xAD\x98", "Save"}, {"\xE6\x89\x93\xE5\xBC\x80", ""}};

TEST(I18n, ExportExamples) {
    VI18nSetDictionary(kDictionary, 2);
    VI18nSetLang(kVI18nEnglish);
    EXPECT_EQ(Export(), "{\"lang\":\"en\",\"eff\":\"en\",\"dict\":{\"\xE4\xBF\x9D\xE5\xAD\x98\":\"Save\"}}");
    EXPECT_EQ(VI18nEffectiveLang(), kVI18nEnglish);
    VI18nSetLang(kVI18nChinese);
    EXPECT_EQ(Export(), "{\"lang\":\"zh\",\"eff\":\"zh\",\"dict\":{}}");
    VI18nSetLang(7);
    EXPECT_EQ(VI18nEffectiveLang(), 7);
    EXPECT_EQ(Export(), "{\"lang\":\"auto\",\"eff\":\"auto\",\"dict\":{}}");

    static const VI18nEntry kTricky[] = {
        {"a\"b\nc", "x\\y\tz"}, {"\x01", "\x1f\r"}, {nullptr, "skipped"}, {"dup", "1"}, {"dup", "2"}};
    VI18nSetDictionary(kTricky, 5);
    VI18nSetLang(kVI18nEnglish);
    EXPECT_EQ(Export(), "{\"lang\":\"en\",\"eff\":\"en\",\"dict\":{\"a\\\"b\\nc\":\"x\\\\y\\tz\",\"\\u0001\":"
                        "\"\\u001f\\r\",\"dup\":\"1\",\"dup\":\"2\"}}");
    VI18nSetDictionary(nullptr, 5);
    EXPECT_EQ(Export(), "{\"lang\":\"en\",\"eff\":\"en\",\"dict\":{}}");
    VI18nSetDictionary(kDictionary, 0);
    EXPECT_EQ(Export(), "{\"lang\":\"en\",\"eff\":\"en\",\"dict\":{}}");
}

TEST(I18n, LangFromNameIsExact) {
    EXPECT_EQ(VI18nLangFromName("zh"), kVI18nChinese);
    EXPECT_EQ(VI18nLangFromName("en"), kVI18nEnglish);
    EXPECT_EQ(VI18nLangFromName("ZH"), kVI18nAuto);
    EXPECT_EQ(VI18nLangFromName("zh-CN"), kVI18nAuto);
    EXPECT_EQ(VI18nLangFromName("auto"), kVI18nAuto);
    EXPECT_EQ(VI18nLangFromName(""), kVI18nAuto);
    EXPECT_EQ(VI18nLangFromName(nullptr), kVI18nAuto);
}

// The system language is read once per process: each case runs in a freshly started copy of this program.
void ExpectAutoExport(const char *lang, const char *expected) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            unsetenv("LC_ALL");
            unsetenv("LC_MESSAGES");
            setenv("LANG", lang, 1);
            VI18nSetDictionary(kDictionary, 2);
            VI18nSetLang(kVI18nAuto);
            setenv("LANG", "de_DE.UTF-8", 1); // read once: a later change does not count
            std::string text = Export();
            fprintf(stderr, "%s", text.c_str());
            exit(text == expected ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(I18nDeathTest, AutoFollowsTheUserLocale) {
    ExpectAutoExport("zh_CN.UTF-8", "{\"lang\":\"auto\",\"eff\":\"zh\",\"dict\":{}}");
    ExpectAutoExport("zh_TW.UTF-8", "{\"lang\":\"auto\",\"eff\":\"zh\",\"dict\":{}}");
    ExpectAutoExport("en_GB.UTF-8",
                     "{\"lang\":\"auto\",\"eff\":\"en\",\"dict\":{\"\xE4\xBF\x9D\xE5\xAD\x98\":\"Save\"}}");
    ExpectAutoExport("C",
                     "{\"lang\":\"auto\",\"eff\":\"en\",\"dict\":{\"\xE4\xBF\x9D\xE5\xAD\x98\":\"Save\"}}");
}

} // namespace
