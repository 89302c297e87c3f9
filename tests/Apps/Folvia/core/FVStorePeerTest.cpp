// Opening and saving documents against outside oracles: every encoding and line-end convention the store
// writes, with the expected file bytes made by iconv (glibc) and unix2dos/unix2mac (dos2unix).
#include "FVStoreTestSupport.h"

#include <gtest/gtest.h>

#include <string>

#include "PythonPeer.h"

using storetest::Str;
using storetest::StoreSandbox;
using storetest::Tab;

namespace {

// EncodingCase is one encoding: the store's name and id, iconv's name, the byte-order mark the store writes,
// and a sample text (UTF-8, LF) that the encoding can hold.
struct EncodingCase {
    const char *name;
    int id;
    const char *iconvName;
    std::string bom;
    const char *sample;
};

const EncodingCase kEncodings[] = {
    {"UTF-8", 0, "UTF-8", "", "Grüße, 世界 — ok\nsecond line ✓\nthird\n"},
    {"UTF-8-BOM", 1, "UTF-8", "\xEF\xBB\xBF", "Grüße, 世界 — ok\nsecond line ✓\nthird\n"},
    {"UTF-16LE", 2, "UTF-16LE", "\xFF\xFE", "Grüße, 世界 😀\nsecond line ✓\nthird\n"},
    {"UTF-16BE", 3, "UTF-16BE", "\xFE\xFF", "Grüße, 世界 😀\nsecond line ✓\nthird\n"},
    {"GBK", 4, "GB18030", "", "中文文本测试，编码检测。\n第二行的内容在这里\nline three\n"},
    {"Big5", 5, "BIG5", "", "繁體中文測試，編碼偵測。\n第二行的內容在這裡\nline three\n"},
    {"Shift-JIS", 6, "SHIFT_JIS", "", "日本語のテキストです。\nひらがなとカタカナの行\nline three\n"},
    {"ISO-8859-1", 7, "ISO-8859-1", "", "Café crème, naïve façade\nÜber die Straße\nline three\n"},
};

// EolCase is one line-end convention and the dos2unix tool that makes it from LF text.
struct EolCase {
    const char *name;
    int id;
    const char *tool; // empty: LF stays
};

const EolCase kEols[] = {{"LF", 0, ""}, {"CRLF", 1, "unix2dos"}, {"CR", 2, "unix2mac"}};

// ExpectedBytes makes the bytes of |text| (UTF-8, LF) in the encoding and line ends of the cases with the
// outside tools.
std::string ExpectedBytes(const std::string &text, const EncodingCase &enc, const EolCase &eol) {
    std::string ended = text;
    if (*eol.tool)
        ended = peer::RunCommand(std::string(eol.tool) + " 2>/dev/null", text);
    int status = 0;
    std::string encoded = peer::RunCommand(std::string("iconv -f UTF-8 -t ") + enc.iconvName, ended, &status);
    EXPECT_EQ(status, 0) << enc.name;
    return enc.bom + encoded;
}

// SameFile compares two files with cmp.
bool SameFile(const std::string &a, const std::string &b) {
    int status = -1;
    peer::RunCommand("cmp -s '" + a + "' '" + b + "'", "", &status);
    return status == 0;
}

TEST(FVStorePeerTest, OpenAndSaveRoundTripEveryEncodingAndLineEnd) {
    StoreSandbox box;
    box.Start();
    for (const EncodingCase &enc : kEncodings) {
        for (const EolCase &eol : kEols) {
            SCOPED_TRACE(std::string(enc.name) + " " + eol.name);
            std::string original = ExpectedBytes(enc.sample, enc, eol);
            std::string reference = box.File(std::string("ref-") + enc.name + "-" + eol.name);
            std::string path = box.File(std::string("doc-") + enc.name + "-" + eol.name + ".txt");
            peer::WriteWhole(reference, original);
            peer::WriteWhole(path, original);

            VStringA error;
            VStringA id = FVStore::OpenFile(path.c_str(), &error);
            ASSERT_FALSE(id.IsEmpty()) << Str(error);
            FVTab opened = Tab(id);
            if (opened.encoding != enc.id) {
                // Short legacy texts may be guessed as another code page; open them with the encoding named.
                ASSERT_TRUE(FVStore::ReinterpretEncoding(id.CStr(), enc.name, &error)) << Str(error);
            }
            FVTab tab = Tab(id);
            EXPECT_EQ(tab.encoding, enc.id);
            EXPECT_EQ(tab.eol, eol.id);
            EXPECT_EQ(Str(tab.content), enc.sample);

            // Unedited: the saved file is the original, byte for byte.
            ASSERT_TRUE(FVStore::SaveTab(id.CStr(), &error)) << Str(error);
            EXPECT_TRUE(SameFile(path, reference));

            // Edited: the saved file is what the tools make of the new text.
            std::string edited = std::string(enc.sample) + "edited line\n";
            ASSERT_TRUE(FVStore::UpdateContent(id.CStr(), VStringA(edited.c_str()), 0, 0));
            ASSERT_TRUE(FVStore::SaveTab(id.CStr(), &error)) << Str(error);
            peer::WriteWhole(reference, ExpectedBytes(edited, enc, eol));
            EXPECT_TRUE(SameFile(path, reference));
            ASSERT_TRUE(FVStore::CloseTab(id.CStr()));
        }
    }
}

TEST(FVStorePeerTest, SavingConvertsToTheChosenEncodingAndLineEnds) {
    StoreSandbox box;
    box.Start();
    const std::string text = "中文 mixed text\nline two\n";
    std::string path = box.File("convert.txt");
    std::string reference = box.File("convert.ref");
    peer::WriteWhole(path, text);
    VStringA error;
    VStringA id = FVStore::OpenFile(path.c_str(), &error);
    ASSERT_FALSE(id.IsEmpty()) << Str(error);
    for (const EncodingCase &enc : kEncodings) {
        if (enc.id == 5 || enc.id == 6 || enc.id == 7)
            continue; // these cannot hold the simplified characters of the text
        for (const EolCase &eol : kEols) {
            SCOPED_TRACE(std::string(enc.name) + " " + eol.name);
            ASSERT_TRUE(FVStore::ConvertEncoding(id.CStr(), enc.name));
            ASSERT_TRUE(FVStore::ConvertEol(id.CStr(), eol.name));
            ASSERT_TRUE(FVStore::SaveTab(id.CStr(), &error)) << Str(error);
            peer::WriteWhole(reference, ExpectedBytes(text, enc, eol));
            EXPECT_TRUE(SameFile(path, reference));
        }
    }
}

} // namespace
