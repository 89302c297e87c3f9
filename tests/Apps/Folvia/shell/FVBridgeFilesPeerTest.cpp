// Open and save through the bridge against Debian's tools: every encoding with every line end, compared with
// cmp against files made by iconv and unix2dos/unix2mac; and the encrypted save, whose file python3's
// cryptography package opens with the right password only, while no file of the data folder holds the
// password or the text, and a failing random source leaves the target untouched.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Apps/Folvia/core/FVEncryptedPeerScript.h"
#include "Apps/Folvia/core/FVStoreSession.h"
#include "FVBridgeTestSupport.h"
#include "PythonPeer.h"
#include "velora/VClasses/Crypto/Symmetric/VCryptoBase.h"
#include "velora/VClasses/Crypto/Symmetric/VCryptoBaseInternal.h"

using bridgetest::Answer;
using bridgetest::Harness;
using bridgetest::Quote;
using bridgetest::ScriptedDialogs;
using storetest::Str;

namespace {

struct Encoding {
    const char *name;  // the store's name
    const char *iconv; // iconv's name
    const char *bom;   // bytes written before the text
    const char *sample;
};

const Encoding kEncodings[] = {
    {"UTF-8", "UTF-8", "", "naïve 编码 ✓"},
    {"UTF-8-BOM", "UTF-8", "\xEF\xBB\xBF", "naïve 编码 ✓"},
    {"UTF-16LE", "UTF-16LE", "\xFF\xFE", "naïve 编码 ✓ 😀"},
    {"UTF-16BE", "UTF-16BE", "\xFE\xFF", "naïve 编码 ✓ 😀"},
    {"GBK", "GB18030", "", "中文编码测试，简体"},
    {"Big5", "BIG5", "", "繁體中文測試"},
    {"Shift-JIS", "SHIFT_JIS", "", "日本語のテキスト"},
    {"ISO-8859-1", "ISO-8859-1", "", "café naïve ÆØÅ"},
};

struct LineEnd {
    const char *name;
    const char *tool; // the filter that makes the line ends from LF text
};

const LineEnd kLineEnds[] = {{"LF", "cat"}, {"CRLF", "unix2dos -q"}, {"CR", "unix2mac -q"}};

// Reference writes the file that |encoding| and |lineEnd| make of the LF |text|, with Debian's tools.
std::string Reference(const std::string &folder, const std::string &text, const Encoding &encoding,
                      const LineEnd &lineEnd) {
    std::string path = folder + "/ref-" + encoding.name + "-" + lineEnd.name;
    int status = 0;
    std::string bytes = peer::RunCommand(
        "(" + std::string(lineEnd.tool) + " | iconv -f UTF-8 -t " + encoding.iconv + ")", text, &status);
    EXPECT_EQ(0, status) << encoding.name << " " << lineEnd.name;
    peer::WriteWhole(path, encoding.bom + bytes);
    return path;
}

bool SameFile(const std::string &a, const std::string &b) {
    int status = 0;
    peer::RunCommand("cmp '" + a + "' '" + b + "'", "", &status);
    return status == 0;
}

} // namespace

TEST(FVBridgeFilesPeerTest, EightEncodingsTimesThreeLineEndsMatchIconvAndUnix2dos) {
    Harness h;
    ScriptedDialogs dialogs;
    const std::string folder = h.sandbox.File("enc");
    mkdir(folder.c_str(), 0700);
    for (const Encoding &encoding : kEncodings) {
        for (const LineEnd &lineEnd : kLineEnds) {
            SCOPED_TRACE(std::string(encoding.name) + " " + lineEnd.name);
            const std::string text = std::string("first ") + encoding.sample + "\nsecond line\n\nlast\n";
            const std::string reference = Reference(folder, text, encoding, lineEnd);

            // Saving: a new tab given the encoding and the line ends, saved through the save dialog.
            Answer made = h.Call("folvia.newTab", "{\"title\":\"t.txt\",\"content\":" + Quote(text) + "}");
            ASSERT_TRUE(made.Bool("r.ok"));
            const std::string id = made.Str("r.tabId");
            ASSERT_TRUE(
                h.Call("folvia.convertEncoding", "{\"encoding\":\"" + std::string(encoding.name) + "\"}")
                    .Bool("r.ok"));
            ASSERT_TRUE(
                h.Call("folvia.convertEol", "{\"eol\":\"" + std::string(lineEnd.name) + "\"}").Bool("r.ok"));
            const std::string saved = reference + ".saved";
            ScriptedDialogs::answers() = {saved};
            EXPECT_TRUE(h.Scripts("folvia.saveTab", "{}").empty());
            bool ran = false;
            std::vector<std::string> answer = h.Pump(&ran);
            ASSERT_EQ(1u, answer.size());
            EXPECT_TRUE(Answer(bridgetest::Message(answer[0])).Bool("r.ok"));
            EXPECT_TRUE(SameFile(reference, saved)) << "saved file differs from iconv's";

            // Opening the reference: read as this encoding, the text comes back with LF ends, the line-end
            // convention is recognised, and saving it unchanged writes the same bytes.
            Answer opened = h.Call("folvia.openFile", "{\"path\":" + Quote(reference) + "}");
            ASSERT_TRUE(opened.Bool("r.ok")) << opened.Str("r.error");
            Answer read =
                h.Call("folvia.reinterpretEncoding", "{\"encoding\":\"" + std::string(encoding.name) + "\"}");
            ASSERT_TRUE(read.Bool("r.ok"));
            EXPECT_EQ(text, read.Str("r.session.active_tab.content"));
            EXPECT_EQ(encoding.name, read.Str("r.session.active_tab.encoding"));
            EXPECT_EQ(lineEnd.name, read.Str("r.session.active_tab.eol"));
            ASSERT_TRUE(h.Call("folvia.saveTab", "{\"content\":" + Quote(text) + "}").Bool("r.ok"));
            EXPECT_TRUE(SameFile(reference + ".saved", reference)) << "round trip changed the bytes";
            h.Call("folvia.closeAllTabs");
        }
    }
}

TEST(FVBridgeFilesPeerTest, DroppedUtf16FileArrivesAsUtf8WithLf) {
    Harness h;
    int status = 0;
    const std::string text = "first 编码\nsecond\n";
    std::string bytes =
        "\xFF\xFE" + peer::RunCommand("(unix2dos -q | iconv -f UTF-8 -t UTF-16LE)", text, &status);
    std::string base64 = peer::RunCommand("base64 -w 0", bytes, &status);
    Answer dropped =
        h.Call("folvia.openDroppedFile", "{\"name\":\"dropped.txt\",\"base64\":" + Quote(base64) + "}");
    EXPECT_TRUE(dropped.Bool("r.ok"));
    EXPECT_EQ(text, dropped.Str("r.session.active_tab.content"));
}

namespace {

const char kPassword[] = "Tr0ub4dor & 口令";
const char kSecretText[] = "the launch code is 0451\r\nsecond line\r\n";

// FilesHolding lists the files below |root| whose bytes contain |needle|.
std::vector<std::string> FilesHolding(const std::string &root, const std::string &needle) {
    std::vector<std::string> found;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(root))
        if (entry.is_regular_file() && peer::ReadWhole(entry.path()).find(needle) != std::string::npos)
            found.push_back(entry.path());
    return found;
}

bool FailingSource(void *, int) {
    return false;
}

} // namespace

TEST(FVBridgeFilesPeerTest, EncryptedSaveOpensWithPythonAndLeavesNoSecretBehind) {
    Harness h;
    ScriptedDialogs dialogs;
    const std::string target = h.sandbox.File("vault.zvenc");
    ASSERT_TRUE(h.Call("folvia.newTab", "{\"content\":" + Quote(kSecretText) + "}").Bool("r.ok"));
    ASSERT_TRUE(h.Call("folvia.convertEol", R"({"eol":"CRLF"})").Bool("r.ok"));
    ScriptedDialogs::answers() = {target};
    EXPECT_TRUE(h.Scripts("folvia.saveTabEncrypted",
                          "{\"password\":" + Quote(kPassword) + ",\"content\":" + Quote(kSecretText) + "}")
                    .empty());
    bool ran = false;
    std::vector<std::string> scripts = h.Pump(&ran);
    ASSERT_EQ(1u, scripts.size());
    Answer saved(bridgetest::Message(scripts[0]));
    ASSERT_TRUE(saved.Bool("r.ok")) << saved.text;
    EXPECT_EQ(target, saved.Str("r.path"));
    EXPECT_FALSE(saved.Has("r.error"));
    EXPECT_TRUE(saved.Bool("r.session.active_tab.is_encrypted"));

    const std::string image = peer::ReadWhole(target);
    int status = 0;
    std::string script = peer::TempPath("enc");
    peer::WriteWhole(script, kFVEncPeerScript);
    std::string plain =
        peer::RunCommand("/usr/bin/python3 '" + script + "' dec '" + std::string(kPassword) + "'", image, &status);
    EXPECT_EQ(0, status);
    EXPECT_EQ("the launch code is 0451\r\nsecond line\r\n", plain);
    peer::RunCommand("/usr/bin/python3 '" + script + "' dec 'wrong password'", image, &status);
    EXPECT_EQ(3, WEXITSTATUS(status));
    std::remove(script.c_str());

    // Nothing of the data folder (settings, session, backups) holds the password or the text.
    FVStore::SaveSession();
    const std::string dataDir = Str(FVStore::GetDataDir());
    EXPECT_TRUE(FilesHolding(dataDir, "launch code").empty());
    EXPECT_TRUE(FilesHolding(dataDir, "Tr0ub4dor").empty());
    EXPECT_TRUE(FVBridgeGetState().pendingPassword.IsEmpty());

    // A seal that cannot draw random bytes fails with the store's text and leaves the file as it was.
    ASSERT_TRUE(h.Call("folvia.updateContent", R"({"content":"replacement text"})").Bool("r.ok"));
    ScriptedDialogs::answers() = {target, "replace"}; // the file chosen exists: the editor asks first
    EXPECT_TRUE(h.Scripts("folvia.saveTabEncrypted", "{\"password\":\"new password\"}").empty());
    VSecureRandomSetSourceForTesting(FailingSource);
    scripts = h.Pump(&ran);
    VSecureRandomSetSourceForTesting(nullptr);
    ASSERT_EQ(1u, scripts.size());
    Answer failed(bridgetest::Message(scripts[0]));
    EXPECT_FALSE(failed.Bool("r.ok")) << failed.text;
    EXPECT_NE("<none>", failed.Str("r.error"));
    EXPECT_EQ(image, peer::ReadWhole(target));
}
