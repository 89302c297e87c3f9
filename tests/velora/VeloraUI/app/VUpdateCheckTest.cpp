// Editor update check: override files and their precedence, the answer rules, the request rules, the check
// URL against python3's urllib.parse.quote, and the failure shape while no transfer can be made.
#include "velora/VeloraUI/app/VUpdateCheck.h"

#include "AppTestSupport.h"
#include "velora/VClasses/Net/OfflineResolver.h"
#include "velora/VClasses/Base/VJson.h"
#include "velora/VClasses/Base/VVersion.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

using apptest::DataFolders;
using ostest::WriteText;

// The tests drive VAppPlatform's update check by planting update_override.json files in the
// fixture's roaming and local folders and comparing what comes back. A test takes EditorRequest as
// its baseline, changes the fields it is about, plants files with WriteOverride, and reads either
// the result struct or the rendered JSON, which Answer parses. An override has to be on disk
// before the check runs, since each check looks for it anew. With no usable override the check
// turns to the network, where the offline resolver makes it fail with status -1, so a test can
// tell an ignored override from one that was read.
class VUpdateCheckTest : public DataFolders {
protected:
    // The checks without an override would ask the real service: its name does not resolve here.
    OfflineResolver offline;

    // Version and build agree here, because 1.0.12 counts as build 10012. The language, strictness
    // and override switches keep their defaults, which the tests rely on: the Chinese page is the
    // official one and overrides are looked up.
    static VUpdateCheckRequest EditorRequest() {
        VUpdateCheckRequest r;
        r.appId = "penmora";
        r.appName = "Penmora";
        r.version = "1.0.12";
        r.build = 10012;
        r.overrideFolder = "Penmora";
        r.pageUrlZh = "https://apps.zelvan.com/penmora";
        r.pageUrlEn = "https://penmora.zelvan.com";
        return r;
    }
    // Callers reuse one folder for many cases, so each write has to replace the text of the case
    // before it.
    void WriteOverride(const std::string &folder, const std::string &text) {
        MakeFolders(folder);
        WriteText(folder + "/update_override.json", text);
    }
    // Creates the folder and its missing parents. The results of mkdir are ignored on purpose,
    // since a folder left by an earlier case is no error.
    static void MakeFolders(const std::string &path) {
        // Each slash ends one parent. For "/a/b" the passes make "/" (which exists already) and
        // then "/a"; starting at 1 keeps the first prefix from being empty.
        for (size_t at = 1; at != std::string::npos; at = path.find('/', at + 1))
            mkdir(path.substr(0, at).c_str(), 0700);
        // The last component has no slash after it, so the loop never reaches it.
        mkdir(path.c_str(), 0700);
    }
};

// Answer is the rendered answer object, parsed for its members.
struct Answer {
    // Owned by this object and released in the destructor; the accessors hand out copies, so
    // nothing they return depends on it afterwards.
    VJsonValue root;
    std::string text;
    // A fatal assertion cannot be used in a constructor, so a parse failure is recorded and the
    // test carries on.
    explicit Answer(const VStringA &json) : text(json.CStr()) {
        EXPECT_EQ(VJsonParse(&root, json.CStr()), 0);
    }
    ~Answer() { VJsonFree(&root); }
    // A member that is absent or of another type fails the test by name. Returning a plain false
    // would let a missing member pass wherever false is expected.
    bool Bool(const char *name) const {
        const VJsonValue *v = VJsonObjectGet(&root, name);
        EXPECT_TRUE(v && (VJsonGetType(v) == kJsonTrue || VJsonGetType(v) == kJsonFalse)) << name;
        return v && VJsonGetType(v) == kJsonTrue;
    }
    // The placeholder makes a comparison with a real value fail with a readable message instead of
    // building a string from a null pointer.
    std::string Text(const char *name) const {
        const VJsonValue *v = VJsonObjectGet(&root, name);
        return v && VJsonGetType(v) == kJsonString ? VJsonGetString(v) : "<not a string>";
    }
    // Number reads the digits of a number member from the text itself: builds may exceed a double's range.
    std::string Number(const char *name) const {
        // The opening quote, closing quote and colon pin the whole member name. The search counts
        // on the renderer putting no space after the colon.
        std::string key = std::string("\"") + name + "\":";
        size_t at = text.find(key);
        if (at == std::string::npos)
            return "<missing>";
        at += key.size();
        // Only unsigned digits are taken: "build":10012, gives "10012", while a minus sign would
        // give an empty string and so fail the comparison.
        size_t end = text.find_first_not_of("0123456789", at);
        return text.substr(at, end - at);
    }
};

// A failed check still yields a complete answer: the latest version and build repeat the current
// ones, and the download address is the official page.
TEST_F(VUpdateCheckTest, WithoutOverrideTheCheckFailsQuietly) {
    VUpdateCheckRequest request = EditorRequest();
    VUpdateCheckResult result = VAppPlatform::CheckUpdate(request);
    EXPECT_EQ(result.httpStatus, -1) << "the service's name does not resolve offline";
    EXPECT_FALSE(result.checked);
    // Comparing the whole text also pins the order of the members and shows that ok stays true
    // while checkedOk is false.
    EXPECT_STREQ(
        VAppPlatform::CheckUpdateJson(request).CStr(),
        R"({"ok":true,"checkedOk":false,"hasUpdate":false,"app":"penmora","version":"1.0.12",)"
        R"("currentVersion":"1.0.12","currentVer":"v1.0.12","latestVersion":"1.0.12",)"
        R"("latestVer":"v1.0.12","build":10012,"latestBuild":10012,)"
        R"("downloadUrl":"https://apps.zelvan.com/penmora","url":"https://apps.zelvan.com/penmora",)"
        R"("siteUrl":"https://apps.zelvan.com/penmora","officialUrl":"https://apps.zelvan.com/penmora",)"
        R"("officialUrlZh":"https://apps.zelvan.com/penmora","officialUrlEn":"https://penmora.zelvan.com",)"
        R"("checkUrl":"https://apps.zelvan.com/api/v1/update/check?app=penmora&version=1.0.12&build=10012",)"
        R"("notes":""})");
    // The form that fills a caller's string must render the same text as the one that returns it.
    VStringA out;
    VAppPlatform::CheckUpdateJson(&out, request);
    EXPECT_STREQ(out.CStr(), VAppPlatform::CheckUpdateJson(request).CStr());
}

TEST_F(VUpdateCheckTest, OverrideAnswerTable) {
    const std::string official = "https://apps.zelvan.com/penmora";
    struct Case {
        const char *name;
        std::string override;
        bool strict;
        bool checked;
        bool hasUpdate;
        std::string latestVersion;
        // Kept as text because 9007199254740992 and its neighbours are compared digit by digit
        // through Answer::Number.
        std::string latestBuild;
        std::string downloadUrl; // empty: the official page
        std::string notes;
    };
    // The latest build comes from build, then latest_build, then the version text, and last from
    // the request; a value that is fractional, textual, not positive or above 2^53 is passed over.
    // For {"build":10012.5,"version":"1.0.14"} the version gives 10014, which is above 10012, so
    // there is an update. Version text alone decides nothing: "1.0.12-rc" with build 10012 is no
    // update. A refused download address falls back to the official page without spoiling the rest
    // of the answer.
    const Case cases[] = {
        {"newer build with https download",
         R"({"version":"v1.2.0","build":10200,"download_url":"https://dl.zelvan.com/p-1.2.0.exe","notes":"n"})",
         false, true, true, "1.2.0", "10200", "https://dl.zelvan.com/p-1.2.0.exe", "n"},
        {"only latest_version", R"({"latest_version":"1.0.13"})", false, true, true, "1.0.13", "10013", "",
         ""},
        {"fractional build falls back to latest_build", R"({"build":10012.5,"latest_build":10020})", false,
         true, true, "1.0.12", "10020", "", ""},
        {"fractional build falls back to the version", R"({"build":10012.5,"version":"1.0.14"})", false, true,
         true, "1.0.14", "10014", "", ""},
        {"same build keeps the answer's version text", R"({"version":"1.0.12-rc","build":10012})", false,
         true, false, "1.0.12-rc", "10012", "", ""},
        {"older version is still reported", R"({"version":"1.0.5"})", false, true, false, "1.0.5", "10005",
         "", ""},
        {"refused download_url is not replaced by url",
         R"({"download_url":"http://dl.zelvan.com/x","url":"https://dl.zelvan.com/y","build":10100})", false,
         true, true, "1.0.12", "10100", "", ""},
        {"url stands in for an absent download_url", R"({"url":"https://dl.zelvan.com/y","build":10100})",
         false, true, true, "1.0.12", "10100", "https://dl.zelvan.com/y", ""},
        {"port refused in strict mode", R"({"download_url":"https://dl.zelvan.com:8443/x","build":10100})",
         true, true, true, "1.0.12", "10100", "", ""},
        {"port accepted outside strict mode",
         R"({"download_url":"https://dl.zelvan.com:8443/x","build":10100})", false, true, true, "1.0.12",
         "10100", "https://dl.zelvan.com:8443/x", ""},
        {"foreign domain refused in strict mode",
         R"({"download_url":"https://evil.example/x","build":10100})", true, true, true, "1.0.12", "10100",
         "", ""},
        {"maker's domain accepted in strict mode",
         R"({"download_url":"https://DL.Zelvan.com/x","build":10100})", true, true, true, "1.0.12", "10100",
         "https://DL.Zelvan.com/x", ""},
        {"user information refused", R"({"download_url":"https://user@dl.zelvan.com/x","build":10100})",
         false, true, true, "1.0.12", "10100", "", ""},
        {"changelog stands in for empty notes", R"({"notes":"","changelog":"fixes"})", false, true, false,
         "1.0.12", "10012", "", "fixes"},
        {"not an object", "[1,2]", false, false, false, "1.0.12", "10012", "", ""},
        {"no JSON", "{", false, false, false, "1.0.12", "10012", "", ""},
        {"byte-order mark skipped", "\xEF\xBB\xBF{\"build\":10100}", false, true, true, "1.0.12", "10100", "",
         ""},
        {"zero and negative builds ignored", R"({"build":0,"latest_build":-5})", false, true, false, "1.0.12",
         "10012", "", ""},
        {"build above 2^53 ignored", R"({"build":9007199254740994})", false, true, false, "1.0.12", "10012",
         "", ""},
        {"build of exactly 2^53 taken", R"({"build":9007199254740992})", false, true, true, "1.0.12",
         "9007199254740992", "", ""},
        {"build as text ignored", R"({"build":"10200"})", false, true, false, "1.0.12", "10012", "", ""},
        {"version of only v", R"({"version":"v"})", false, true, false, "1.0.0", "10000", "", ""},
    };
    // This is the first place looked in, so no other folder can answer instead.
    std::string folder = roaming + "/Penmora";
    for (const Case &c : cases) {
        WriteOverride(folder, c.override);
        VUpdateCheckRequest request = EditorRequest();
        request.strictDownloadUrl = c.strict;
        Answer a(VAppPlatform::CheckUpdateJson(request));
        EXPECT_EQ(a.Bool("ok"), true) << c.name;
        EXPECT_EQ(a.Bool("checkedOk"), c.checked) << c.name;
        EXPECT_EQ(a.Bool("hasUpdate"), c.hasUpdate) << c.name;
        EXPECT_EQ(a.Text("latestVersion"), c.latestVersion) << c.name;
        // The member version carries the latest version, whereas build, checked below, stays the
        // request's own 10012.
        EXPECT_EQ(a.Text("version"), c.latestVersion) << c.name;
        EXPECT_EQ(a.Text("latestVer"), "v" + c.latestVersion) << c.name;
        EXPECT_EQ(a.Number("latestBuild"), c.latestBuild) << c.name;
        EXPECT_EQ(a.Number("build"), "10012") << c.name;
        EXPECT_EQ(a.Text("currentVersion"), "1.0.12") << c.name;
        EXPECT_EQ(a.Text("downloadUrl"), c.downloadUrl.empty() ? official : c.downloadUrl) << c.name;
        EXPECT_EQ(a.Text("url"), a.Text("downloadUrl")) << c.name;
        EXPECT_EQ(a.Text("notes"), c.notes) << c.name;
    }
}

TEST_F(VUpdateCheckTest, OverrideLimitsAndSwitch) {
    std::string folder = roaming + "/Penmora";
    // The text around the 65536 letters adds 26 bytes, making 65562. Its build 10100 would show up
    // as an update if the file were read.
    std::string big = R"({"build":10100,"notes":")" + std::string(65536, 'x') + "\"}";
    WriteOverride(folder, big);
    EXPECT_FALSE(VAppPlatform::CheckUpdate(EditorRequest()).checked)
        << "an override above 65536 bytes is unread";
    // The same folder with a short file gives an update, so the refusal above came from the size.
    WriteOverride(folder, R"({"build":10100})");
    EXPECT_TRUE(VAppPlatform::CheckUpdate(EditorRequest()).hasUpdate);
    VUpdateCheckRequest request = EditorRequest();
    // The override is still on disk; the check skips it and fails on the network instead.
    request.lookUpOverride = false;
    EXPECT_FALSE(VAppPlatform::CheckUpdate(request).checked) << "the switch leaves the override alone";
    // Both large parts exceed the 64-bit maximum of 18446744073709551615. The answer must still
    // count as checked.
    WriteOverride(folder, R"({"version":"99999999999999999999.99999999999999999999.1"})");
    VUpdateCheckResult hostile = VAppPlatform::CheckUpdate(EditorRequest());
    EXPECT_TRUE(hostile.checked);
    // The expected build comes from VVersionNumber itself, so the test asks for agreement with it
    // and for the same unsigned comparison, not for one particular number.
    uint64_t wrapped = VVersionNumber("99999999999999999999.99999999999999999999.1");
    EXPECT_EQ(hostile.latestBuild, wrapped);
    EXPECT_EQ(hostile.hasUpdate, wrapped > 10012u);
}

TEST_F(VUpdateCheckTest, OverrideFolderPrecedence) {
    // Three different names make it visible which request field led to a folder.
    VUpdateCheckRequest request = EditorRequest();
    request.overrideFolder = "Penmora";
    request.appName = "PenmoraApp";
    request.appId = "penmora-id";
    // The order is the expected precedence: the override folder's three places, then two for the
    // app name, then two for the app id.
    const std::string folders[] = {
        roaming + "/Penmora",    local + "/Penmora",           local + "/Zelvan/Penmora",
        roaming + "/PenmoraApp", local + "/Zelvan/PenmoraApp", roaming + "/penmora-id",
        local + "/penmora-id",
    };
    // Each file carries its rank in its notes, so the notes tell which one was read.
    for (int i = 0; i < 7; ++i)
        WriteOverride(folders[i], "{\"notes\":\"folder" + std::to_string(i + 1) + "\"}");
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(std::string(VAppPlatform::CheckUpdate(request).notes.CStr()),
                  "folder" + std::to_string(i + 1));
        // Removing the winner lets the next one show: once folder1 is gone, the following check
        // must report folder2.
        unlink((folders[i] + "/update_override.json").c_str());
    }
    EXPECT_FALSE(VAppPlatform::CheckUpdate(request).checked);

    // A name that is no safe token skips its whole line; an empty file counts as none.
    WriteOverride(roaming + "/Pen mora", R"({"notes":"unsafe"})");
    WriteOverride(local + "/Zelvan/Pen mora", R"({"notes":"unsafe"})");
    // The empty file sits in the app name's first place, so the answer has to come from its
    // second.
    WriteOverride(folders[3], "");
    WriteOverride(folders[4], R"({"notes":"by app name"})");
    request.overrideFolder = "Pen mora";
    EXPECT_STREQ(VAppPlatform::CheckUpdate(request).notes.CStr(), "by app name");
}

// Checks how the app id, version and build are normalised before they appear in the answer; an
// unacceptable id is replaced by "zelvan".
TEST_F(VUpdateCheckTest, RequestRules) {
    // The table keeps a pointer into this string, so it has to outlive the loop.
    static const std::string kTooLongId(65, 'a');
    struct Case {
        const char *appId;
        const char *version;
        int64_t build;
        const char *app;
        const char *currentVersion;
        const char *currentBuild;
    };
    // Build 0 means "derive it from the version": "V2" loses its prefix and gives 20000, and
    // "beta" stays as text but counts as 10000. Any other build is taken as it is, and -1 comes
    // out as the unsigned 18446744073709551615.
    const Case cases[] = {
        {"penmora", "V2", 0, "penmora", "2", "20000"},
        {"pen mora", "1.0.12", 0, "zelvan", "1.0.12", "10012"},
        {nullptr, nullptr, 0, "zelvan", "1.0.0", "10000"},
        {"penmora", "v", 0, "penmora", "1.0.0", "10000"},
        {"penmora", "beta", 0, "penmora", "beta", "10000"},
        {"penmora", "1.0.12", 7, "penmora", "1.0.12", "7"},
        {"penmora", "1.0.12", -1, "penmora", "1.0.12", "18446744073709551615"},
        {kTooLongId.c_str(), "1", 0, "zelvan", "1", "10000"},
    };
    for (const Case &c : cases) {
        VUpdateCheckRequest request = EditorRequest();
        request.appId = c.appId;
        request.version = c.version;
        request.build = c.build;
        Answer a(VAppPlatform::CheckUpdateJson(request));
        EXPECT_EQ(a.Text("app"), c.app) << c.version;
        EXPECT_EQ(a.Text("currentVersion"), c.currentVersion);
        EXPECT_EQ(a.Text("currentVer"), std::string("v") + c.currentVersion);
        EXPECT_EQ(a.Number("build"), c.currentBuild) << c.version;
        // No override exists here, so the latest build can only repeat the current one.
        EXPECT_EQ(a.Number("latestBuild"), c.currentBuild);
    }
}

TEST_F(VUpdateCheckTest, PagesAndServiceOrigin) {
    struct Case {
        const char *zh;
        const char *en;
        bool english;
        const char *officialZh;
        const char *officialEn;
        const char *checkOrigin;
    };
    const Case cases[] = {
        {"", "", false, "https://apps.zelvan.com/penmora", "https://penmora.zelvan.com",
         "https://apps.zelvan.com"},
        {"", "", true, "https://apps.zelvan.com/penmora", "https://penmora.zelvan.com",
         "https://penmora.zelvan.com"},
        {"https://zh.example/p", "https://penmora.zelvan.com/en/page", true, "https://zh.example/p",
         "https://penmora.zelvan.com/en/page", "https://penmora.zelvan.com"},
        {"http://evil.example/p", "http://127.0.0.1:8080/x", true, "https://apps.zelvan.com/penmora",
         "http://127.0.0.1:8080/x", "http://127.0.0.1:8080"},
        {"https://user@zh.example/", "https://en.example", false, "https://apps.zelvan.com/penmora",
         "https://en.example", "https://apps.zelvan.com"},
    };
    for (const Case &c : cases) {
        VUpdateCheckRequest request = EditorRequest();
        request.pageUrlZh = c.zh;
        request.pageUrlEn = c.en;
        request.english = c.english;
        Answer a(VAppPlatform::CheckUpdateJson(request));
        EXPECT_EQ(a.Text("officialUrlZh"), c.officialZh) << c.zh;
        EXPECT_EQ(a.Text("officialUrlEn"), c.officialEn) << c.en;
        std::string official = c.english ? c.officialEn : c.officialZh;
        EXPECT_EQ(a.Text("officialUrl"), official);
        EXPECT_EQ(a.Text("siteUrl"), official);
        EXPECT_EQ(a.Text("downloadUrl"), official);
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test; the question mark makes sure the path ends there.
        EXPECT_EQ(a.Text("checkUrl").rfind(std::string(c.checkOrigin) + "/api/v1/update/check?", 0), 0u)
            << a.Text("checkUrl");
    }
}

TEST_F(VUpdateCheckTest, CheckUrlMatchesPythonQuote) {
    const char *app = "pen-mora_1";
    // Mixes a space, a slash, a two-byte UTF-8 letter and characters that have a meaning in a
    // query, each of which would alter the address if left raw.
    const char *version = "1.0 beta/\xC3\xA9&x=1?#~%+";
    VUpdateCheckRequest request = EditorRequest();
    request.appId = app;
    request.version = version;
    // Zero has the build derived from the version, whose leading 1.0 gives the 10000 in the
    // expected address.
    request.build = 0;
    request.english = true;
    // Only the origin of this page may reach the check address; its path and query must not.
    request.pageUrlEn = "https://penmora.zelvan.com/en/page?x=1";
    // The values go in through standard input as raw bytes, one per line, so no shell or source
    // quoting touches them. With safe='' the slash is escaped too: a space becomes %20 and the
    // two-byte letter %C3%A9.
    std::string expected = ostest::RunPython(
        "import sys\n"
        "from urllib.parse import quote\n"
        "app, version = sys.stdin.buffer.read().split(b'\\n')[:2]\n"
        "print('https://penmora.zelvan.com/api/v1/update/check?app=' + quote(app, safe='') +\n"
        "      '&version=' + quote(version, safe='') + '&build=10000', end='')\n",
        std::string(app) + "\n" + version + "\n");
    // The transfer fails offline, yet the result still carries the address that was built.
    EXPECT_EQ(std::string(VAppPlatform::CheckUpdate(request).checkUrl.CStr()), expected);
}

TEST_F(VUpdateCheckTest, OfficialDownloadUrls) {
    struct Case {
        const char *url;
        bool official;
    };
    // The host must be zelvan.com or end in .zelvan.com, in any letter case, which is why
    // evilzelvan.com fails. The scheme must be lower-case https, and ports, user information,
    // backslashes, spaces and control characters are refused.
    const Case cases[] = {
        {"https://zelvan.com/x", true},
        {"https://dl.zelvan.com/x.exe", true},
        {"https://apps.zelvan.com", true},
        {"https://a.b.ZELVAN.COM?x", true},
        {"https://evilzelvan.com/x", false},
        {"https://zelvan.com.evil.example/x", false},
        {"https://dl.zelvan.com:443/x", false},
        {"https://user@dl.zelvan.com/x", false},
        {"https://dl.zelvan.com\\@evil.example/", false},
        {"https://dl.zelvan.com/a b", false},
        {"https://dl.zelvan.com/a\x7F", false},
        {"http://dl.zelvan.com/x", false},
        {"HTTPS://dl.zelvan.com/x", false},
        {"https:///x", false},
        {"https://", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(VAppPlatform::IsOfficialDownloadUrl(VStringA(c.url)), c.official) << c.url;
    std::string longHost = "https://" + std::string(244, 'a') + ".zelvan.com/";
    EXPECT_FALSE(VAppPlatform::IsOfficialDownloadUrl(VStringA(longHost.c_str()))) << "254-byte host";
    // 242 letters and the 11 characters of ".zelvan.com" make 253, which is still accepted.
    longHost = "https://" + std::string(242, 'a') + ".zelvan.com/";
    EXPECT_TRUE(VAppPlatform::IsOfficialDownloadUrl(VStringA(longHost.c_str()))) << "253-byte host";
}

TEST_F(VUpdateCheckTest, AppDataFolderForRefusesPathTricks) {
    // Each of these is empty, a dot folder, or holds a separator, colon or control character; the
    // answer is an empty path.
    for (const char *bad : {"", ".", "..", "a/b", "a\\b", "C:x", "a\x01", "a\x7F"})
        EXPECT_STREQ(VAppPlatform::AppDataFolderFor(bad).CStr(), "") << bad;
    EXPECT_STREQ(VAppPlatform::AppDataFolderFor(nullptr).CStr(), "");
    // Spaces and trailing dots pass here, although the override lookup skips a name with a space.
    EXPECT_EQ(std::string(VAppPlatform::AppDataFolderFor("Pen mora..").CStr()), roaming + "/Pen mora..");
    // An empty folder and a missing one both read as empty text, the same as having no override.
    EXPECT_STREQ(VAppPlatform::ReadUpdateOverride(VStringA()).CStr(), "");
    EXPECT_STREQ(VAppPlatform::ReadUpdateOverride(VStringA((roaming + "/none").c_str())).CStr(), "");
}

} // namespace
