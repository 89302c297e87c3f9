// Opening and saving documents against outside oracles: every encoding and line-end convention the store
// writes, with the expected file bytes made by iconv (glibc) and unix2dos/unix2mac (dos2unix).
#include "FVStoreTestSupport.h"

#include <gtest/gtest.h>

#include <string>

#include "Apps/Folvia/core/FVEncoding.h"
#include "PythonPeer.h"

using storetest::Json;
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

// Iconv converts |text| with iconv from |from| to |to| and fails the test when iconv does.
std::string Iconv(const std::string &text, const char *from, const char *to) {
    int status = 0;
    std::string out = peer::RunCommand(std::string("iconv -f ") + from + " -t " + to, text, &status);
    EXPECT_EQ(0, status) << from << " -> " << to;
    return out;
}

constexpr const char *kNoticeWouldChange =
    "bytes not valid in this encoding: opened read-only; reopen it with the right encoding to edit it";

// RoundTripCase is a file in an encoding: its bytes (made by iconv where it knows the code), whether a save
// can keep them, the bytes one appended "x" adds in it, and iconv's name for decoding the saved file (null
// where iconv's table differs from the one the editor uses).
struct RoundTripCase {
    const char *name;
    std::string bytes;
    const char *encoding;
    bool keeps;
    std::string letter;
    const char *iconvName;
};

// Opening a file and appending one letter writes every byte outside the edit as it was; a file that a save
// could not write back as it was opens read-only with the notice and is never rewritten.
TEST(FVStorePeerTest, AnEditedFileKeepsEveryByteOutsideTheEditOrOpensReadOnly) {
    StoreSandbox box;
    box.Start();
    const std::string u16("x\0", 2), u16be("\0x", 2);
    const std::string latin = "Gr\xC3\xBC\xC3\x9F" "e \xE4\xB8\x96\xE7\x95\x8C\n"; // Grüße 世界
    const RoundTripCase cases[] = {
        {"Big5 ten month twenty day", Iconv("十月二十日\n", "UTF-8", "BIG5"), "Big5", true, "x", "BIG5"},
        {"Big5 double line and thirty", "\xF9\xF9\xA4\xCA\n", "Big5", true, "x", "BIG5"},
        // F9 FA..F9 FD are the second codes of four arcs, which the standard's encoder writes as A2 7E..A2
        // A3.
        {"Big5 box drawing F9 F9..F9 FD", "\xF9\xF9\xF9\xFA\xF9\xFB\xF9\xFC\xF9\xFD\n", "Big5", false, "",
         nullptr},
        {"Big5 ten by its other code", "\xA2\xCC\n", "Big5", false, "", nullptr},
        {"Shift-JIS text", Iconv("日本語のテキストです。\n", "UTF-8", "SHIFT_JIS"), "Shift-JIS", true, "x",
         "SHIFT_JIS"},
        {"Shift-JIS NEC numeral", "\x87\x54\n", "Shift-JIS", true, "x", "CP932"},
        {"Shift-JIS IBM numeral FA 4A", "\xFA\x4A\n", "Shift-JIS", false, "", nullptr},
        {"Shift-JIS NEC-selected ED 40", "\xED\x40\n", "Shift-JIS", false, "", nullptr},
        {"UTF-16LE without a mark", Iconv("plain text in UTF-16\n", "UTF-8", "UTF-16LE"), "UTF-16LE", true,
         u16, "UTF-16LE"},
        {"UTF-16BE without a mark", Iconv("plain text in UTF-16\n", "UTF-8", "UTF-16BE"), "UTF-16BE", true,
         u16be, "UTF-16BE"},
        {"UTF-16LE with its mark", "\xFF\xFE" + Iconv(latin, "UTF-8", "UTF-16LE"), "UTF-16LE", true, u16,
         "UTF-16"},
        {"UTF-16LE with an odd last byte", "\xFF\xFE" + Iconv("odd\n", "UTF-8", "UTF-16LE") + "!", "UTF-16LE",
         false, "", nullptr},
        {"GBK", Iconv("简体中文，€ 😀\n", "UTF-8", "GB18030"), "GBK", true, "x", "GB18030"},
        {"UTF-8", latin, "UTF-8", true, "x", "UTF-8"},
        {"UTF-8 with its mark", "\xEF\xBB\xBF" + latin, "UTF-8-BOM", true, "x", nullptr},
    };
    int n = 0;
    for (const RoundTripCase &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = box.File("round-" + std::to_string(++n) + ".txt");
        peer::WriteWhole(path, c.bytes);
        VStringA error;
        VStringA id = FVStore::OpenFile(path.c_str(), &error);
        ASSERT_FALSE(id.IsEmpty()) << Str(error);
        if (Tab(id).encoding != FVEncodingFromName(c.encoding)) {
            // Short legacy texts may be guessed as another code page; open them with the encoding named.
            ASSERT_TRUE(FVStore::ReinterpretEncoding(id.CStr(), c.encoding, &error)) << Str(error);
        }
        ASSERT_EQ(FVEncodingFromName(c.encoding), Tab(id).encoding);
        Json payload(FVStore::GetTabContent(id.CStr()));
        const std::string text = Str(Tab(id).content);
        if (!c.keeps) {
            EXPECT_TRUE(Tab(id).is_read_only);
            EXPECT_EQ(kNoticeWouldChange, payload.Str("notice"));
            EXPECT_FALSE(FVStore::UpdateContent(id.CStr(), VStringA((text + "x").c_str()), 1, 1));
            EXPECT_FALSE(FVStore::SaveTab(id.CStr(), &error));
            EXPECT_EQ(c.bytes, peer::ReadWhole(path));
            continue;
        }
        EXPECT_FALSE(Tab(id).is_read_only);
        EXPECT_EQ("", payload.Str("notice"));
        ASSERT_TRUE(FVStore::UpdateContent(id.CStr(), VStringA((text + "x").c_str()), 1, 1));
        ASSERT_TRUE(FVStore::SaveTab(id.CStr(), &error)) << Str(error);
        const std::string saved = peer::ReadWhole(path);
        // Every byte before the edit as it was (the edit is the end), then the letter alone.
        ASSERT_EQ(c.bytes.size() + c.letter.size(), saved.size());
        EXPECT_EQ(c.bytes, saved.substr(0, c.bytes.size()));
        EXPECT_EQ(c.letter, saved.substr(c.bytes.size()));
        if (c.iconvName)
            EXPECT_EQ(Iconv(c.bytes, c.iconvName, "UTF-8") + "x", Iconv(saved, c.iconvName, "UTF-8"));
    }
}

// A UTF-16 file without a mark, edited and not saved when the editor closes, is still written without one
// after the restart restored its text from the hot backup; a conversion to UTF-16 writes the mark.
TEST(FVStorePeerTest, AUtf16FileWithoutAMarkStaysSoThroughARestart) {
    StoreSandbox box;
    box.Start();
    const std::string path = box.File("bare.txt");
    const std::string bytes = Iconv("no mark here\n", "UTF-8", "UTF-16BE");
    peer::WriteWhole(path, bytes);
    VStringA error;
    VStringA id = FVStore::OpenFile(path.c_str(), &error);
    ASSERT_FALSE(id.IsEmpty()) << Str(error);
    ASSERT_EQ(kFVEncodingUtf16Be, Tab(id).encoding);
    ASSERT_TRUE(FVStore::UpdateContent(id.CStr(), "no mark here\nx", 1, 1));
    box.Restart();
    ASSERT_TRUE(Tab(id).is_dirty);
    ASSERT_TRUE(FVStore::SaveTab(id.CStr(), &error)) << Str(error);
    EXPECT_EQ(bytes + std::string("\0x", 2), peer::ReadWhole(path));

    ASSERT_TRUE(FVStore::ConvertEncoding(id.CStr(), "UTF-16LE"));
    ASSERT_TRUE(FVStore::SaveTab(id.CStr(), &error)) << Str(error);
    EXPECT_EQ("\xFF\xFE" + Iconv("no mark here\nx", "UTF-8", "UTF-16LE"), peer::ReadWhole(path));
}

} // namespace
