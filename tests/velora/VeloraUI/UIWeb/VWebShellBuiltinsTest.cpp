// The built-in bridge methods over a recording host: window operations and their answers, the UI dictionary,
// and the update check (request normalising, the local override, the network path through the updater client
// and its worker thread, the answer's rules, and the whole road to a local service in private namespaces).
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "RecordingWebView.h"
#include "velora/VClasses/Net/HttpPeerSupport.h"
#include "velora/VClasses/Net/OfflineResolver.h"
#include "velora/VClasses/Base/VFolders.h"
#include "velora/VClasses/Base/VI18n.h"
#include "velora/VClasses/Base/VJson.h"
#include "velora/VClasses/Base/VPath.h"
#include "velora/VeloraUI/UIWeb/VHostOps.h"
#include "velora/VClasses/Base/VSmallFile.h"
#include "velora/VeloraUI/UIWeb/VShellUpdateCheck.h"
#include "velora/VeloraUI/UIWeb/VWebShellWin.h"

namespace {

// Drives the built-in bridge methods as a page would: a JSON request goes in through a recording
// web view, and the scripts the shell sends back are decoded and compared. Window methods end in a
// recording host. Update checks are answered at once from an override file or go through a worker,
// whose answer reaches the page after the worker is done and the posted work has run. The data
// folder and the language are process-wide, so the fixture sets them for each test and puts them
// back. The last tests call the answer builder directly and close a shell with checks still
// running.
class RecordingHost : public VHostOps {
public:
    // Entries stand in call order, and a move carries its edge number, so "move5" is a resize from
    // the top left corner. Tests clear the list between cases.
    std::vector<std::string> calls;
    bool native = false;
    void BeginMoveResize(int32_t edge) override { calls.push_back("move" + std::to_string(edge)); }
    void Minimize() override { calls.push_back("min"); }
    void ToggleMaximize() override { calls.push_back("max"); }
    void Close() override { calls.push_back("close"); }
    void OnPageReady() override { calls.push_back("ready"); }
    bool UsesNativeChrome() override { return native; }
};

// MessageOf undoes the delivery script: the protocol message the page's JSON.parse would see.
std::string MessageOf(const std::string &script) {
    const std::string open = "window.__veloraRecv(JSON.parse(\"";
    const std::string close = "\"))";
    const std::string expression = "window.__veloraRecv(";
    // The short opening is also the start of the JSON.parse form, so the long one has to be ruled
    // out first. In the expression form the argument already is the message, and only the closing
    // parenthesis is cut off: window.__veloraRecv([1]) gives [1].
    if (script.rfind(open, 0) != 0 && script.rfind(expression, 0) == 0)
        return script.substr(expression.size(), script.size() - expression.size() - 1);
    EXPECT_EQ(script.rfind(open, 0), 0u);
    std::string body = script.substr(open.size(), script.size() - open.size() - close.size());
    std::string out;
    for (size_t i = 0; i < body.size(); ++i) {
        if (body[i] != '\\') {
            out += body[i];
            continue;
        }
        // Steps onto the character after the backslash. A quote, a backslash or a slash stands for
        // itself and falls through to the last branch below.
        char e = body[++i];
        if (e == 'u') {
            out += static_cast<char>(std::stoi(body.substr(i + 1, 4), nullptr, 16));
            i += 4;
        } else {
            out += e == 't' ? '\t' : e == 'n' ? '\n' : e == 'r' ? '\r' : e;
        }
    }
    return out;
}

// Gives each test a fresh shell with the built-ins registered, a recording host and a private data
// folder.
class BuiltinsTest : public ::testing::Test {
protected:
    // The checks without an override would ask the real service: its name does not resolve here (except in
    // the end-to-end child, whose namespace answers it with a local service).
    OfflineResolver offline{!httppeer::InUpdateServiceChild()};

    void SetUp() override {
        // The view is handed to Create and the fixture never deletes it. The pointer kept here
        // serves to drive the view while the shell exists.
        view = new RecordingWebView;
        ASSERT_TRUE(VWebShellWin::Create(&shell, view));
        // The shell is given the address of the host member, so the host has to outlive it.
        // Members are destroyed in reverse order, host before shell, which is why TearDown
        // destroys the shell explicitly.
        VWebShellWin::RegisterBuiltins(&shell, &host, 0);
        // mkdtemp writes the chosen name over the X characters, so the pattern must be a writable
        // array and not a string literal.
        char pattern[] = "/tmp/velora_builtins_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        // The slash at the end matters: WriteOverride appends the folder name straight to this
        // string.
        dataDir = std::string(pattern) + "/";
        ASSERT_TRUE(VSetAppDataOverride(dataDir.c_str()));
        // A fixed language keeps the answers independent of the machine's locale; the dictionary
        // test counts on starting in Chinese.
        VI18nSetLang(kVI18nChinese);
    }
    void TearDown() override {
        // Workers are waited for first, so that none is still running when the shell, the folder
        // override and the folder itself go away.
        EXPECT_TRUE(VWaitForUpdateChecks(kVUpdateCheckTimeoutMs));
        VWebShellWin::Destroy(&shell);
        VSetAppDataOverride(nullptr);
        VI18nSetLang(kVI18nAuto);
        std::string command = "rm -rf '" + dataDir + "'";
        ASSERT_EQ(system(command.c_str()), 0);
    }

    // Call sends one request and returns the protocol messages that reached the page, waiting for update
    // workers first.
    std::vector<std::string> Call(const std::string &method, const std::string &arguments) {
        // The arguments are pasted in as raw JSON, so callers pass a complete value such as {} or
        // [1]. The id is fixed at 1, which the prefix in Result relies on.
        std::string request = R"({"t":"req","id":1,"m":")" + method + R"(","a":)" + arguments + "}";
        view->PageSends(request.c_str());
        // The order matters: a worker only posts its answer, and RunPosted then delivers it on
        // this thread. Taking the scripts earlier would miss the answer of a network check.
        EXPECT_TRUE(VWaitForUpdateChecks(kVUpdateCheckTimeoutMs));
        view->RunPosted();
        std::vector<std::string> messages;
        for (const std::string &script : view->TakeScripts())
            messages.push_back(MessageOf(script));
        return messages;
    }

    // Result returns the "r" text of the single answer of |method|.
    std::string Result(const std::string &method, const std::string &arguments) {
        std::vector<std::string> messages = Call(method, arguments);
        EXPECT_EQ(messages.size(), 1u);
        if (messages.empty())
            return "";
        // Cuts the value out of the envelope: {"t":"res","id":1,"r":true} gives true, with the
        // last brace removed as well. An error answer starts with "t":"err" and fails the prefix
        // check.
        const std::string prefix = R"({"t":"res","id":1,"r":)";
        EXPECT_EQ(messages[0].rfind(prefix, 0), 0u) << messages[0];
        return messages[0].substr(prefix.size(), messages[0].size() - prefix.size() - 1);
    }

    // Creates missing parent folders too, so a nested name such as "Zelvan/DataX" works. An empty
    // text gives an empty file, which one of the tests needs.
    void WriteOverride(const std::string &folder, const std::string &text) {
        std::string dir = dataDir + folder;
        std::filesystem::create_directories(dir);
        ASSERT_TRUE(VWriteStringAtomic(VStringA((dir + "/update_override.json").c_str()),
                                       VStringA(text.c_str(), static_cast<int>(text.size()))));
    }

    VWebShellWin shell;
    RecordingWebView *view = nullptr;
    RecordingHost host;
    std::string dataDir;
};

// Field reads the string or number member |name| of the JSON object |text| as text.
std::string Field(const std::string &text, const char *name) {
    VJsonValue root;
    EXPECT_EQ(VJsonParse(&root, text.c_str()), kJsonOk) << text;
    const VJsonValue *member = VJsonObjectGet(&root, name);
    // The marker lets a missing member fail a comparison visibly. Numbers are printed as unsigned
    // whole numbers, so 10200 becomes "10200"; a member that is no string, number or true reads as
    // "false".
    std::string out = "<missing>";
    if (member && VJsonGetType(member) == kJsonString)
        out = VJsonGetString(member);
    else if (member && VJsonGetType(member) == kJsonNumber)
        out = std::to_string(static_cast<unsigned long long>(VJsonGetNumber(member)));
    else if (member)
        out = VJsonGetType(member) == kJsonTrue ? "true" : "false";
    // The member points into the parsed tree, so the tree is freed only after the text has been
    // copied into out.
    VJsonFree(&root);
    return out;
}

// Each case sends one request and checks both ends: what the host was asked to do and the exact
// answer text, so member order and spacing count. A refused edge must not reach the host at all.
TEST_F(BuiltinsTest, WindowMethodsCallTheHost) {
    struct Case {
        const char *method;
        const char *arguments;
        const char *call; // "" when the host is not called
        const char *answer;
    };
    const Case cases[] = {
        {"win.drag", "{}", "move0", R"({"t":"res","id":1,"r":true})"},
        {"win.min", "{}", "min", R"({"t":"res","id":1,"r":true})"},
        {"win.max", "{}", "max", R"({"t":"res","id":1,"r":true})"},
        {"win.close", "{}", "close", R"({"t":"res","id":1,"r":true})"},
        {"win.ready", "{}", "ready", R"({"t":"res","id":1,"r":true})"},
        {"win.resize", R"({"edge":"tl"})", "move5", R"({"t":"res","id":1,"r":true})"},
        {"win.resize", R"({"x":1,"edge":"br"})", "move8", R"({"t":"res","id":1,"r":true})"},
        {"win.resize", R"({"edge":"l"})", "move1", R"({"t":"res","id":1,"r":true})"},
        {"win.resize", R"({"edge":"left"})", "", R"({"t":"err","id":1,"c":"EBADEDGE","e":"unknown edge"})"},
        // The edge is a member of the arguments, read as JSON: spacing is free, nested keys do not count.
        {"win.resize", R"({"edge": "tl"})", "move5", R"({"t":"res","id":1,"r":true})"},
        {"win.resize", R"({"x":{"edge":"l"}})", "", R"({"t":"err","id":1,"c":"EBADEDGE","e":"unknown edge"})"},
        {"win.resize", R"({"edge":"\u0074r"})", "move6", R"({"t":"res","id":1,"r":true})"},
        {"win.resize", R"({"edge":7})", "", R"({"t":"err","id":1,"c":"EBADEDGE","e":"unknown edge"})"},
        {"win.resize", R"(["l"])", "", R"({"t":"err","id":1,"c":"EBADEDGE","e":"unknown edge"})"},
        {"win.resize", R"({"edge":""})", "", R"({"t":"err","id":1,"c":"EBADEDGE","e":"unknown edge"})"},
        {"win.resize", "{}", "", R"({"t":"err","id":1,"c":"EBADEDGE","e":"unknown edge"})"},
        {"win.chrome", "{}", "", R"({"t":"res","id":1,"r":{"native":false,"maximized":false}})"},
    };
    for (const Case &c : cases) {
        // Without this the calls of earlier cases would still be in the list, and the comparison
        // with a single entry would fail.
        host.calls.clear();
        std::vector<std::string> messages = Call(c.method, c.arguments);
        ASSERT_EQ(messages.size(), 1u) << c.method << c.arguments;
        EXPECT_EQ(messages[0], c.answer) << c.method << c.arguments;
        if (*c.call)
            EXPECT_EQ(host.calls, std::vector<std::string>{c.call}) << c.method << c.arguments;
        else
            EXPECT_TRUE(host.calls.empty()) << c.method << c.arguments;
    }
    // The host is asked on every win.chrome request, so the change shows without registering the
    // methods again.
    host.native = true;
    EXPECT_EQ(Result("win.chrome", "{}"), R"({"native":true,"maximized":false})");
}

TEST_F(BuiltinsTest, FlagsAndMissingHost) {
    VWebShellWin other;
    RecordingWebView *otherView = new RecordingWebView;
    ASSERT_TRUE(VWebShellWin::Create(&other, otherView));
    VWebShellWin::RegisterBuiltins(&other, nullptr, kVBuiltinsNoMaximize | kVBuiltinsNoReady);
    // The window methods are drag, min, max, close, ready, resize and chrome; with app.checkUpdate
    // that makes eight, and the two flags take away win.max and win.ready.
    EXPECT_EQ(VWebShellWin::MethodCount(&other), 6);
    otherView->PageSends(R"({"t":"req","id":1,"m":"win.max"})");
    otherView->PageSends(R"({"t":"req","id":2,"m":"win.min"})");
    otherView->PageSends(R"({"t":"req","id":3,"m":"win.chrome"})");
    std::vector<std::string> scripts = otherView->TakeScripts();
    ASSERT_EQ(scripts.size(), 3u);
    EXPECT_EQ(MessageOf(scripts[0]), R"({"t":"err","id":1,"c":"ENOMETHOD","e":"no such method"})");
    // With no host the window methods still exist and answer: win.min reports true, and win.chrome
    // falls back to false for both members.
    EXPECT_EQ(MessageOf(scripts[1]), R"({"t":"res","id":2,"r":true})");
    EXPECT_EQ(MessageOf(scripts[2]), R"({"t":"res","id":3,"r":{"native":false,"maximized":false}})");
    VWebShellWin::Destroy(&other);
    EXPECT_EQ(VWebShellWin::ParseResizeEdge(nullptr), -1);
    VJsonValue edge;
    ASSERT_EQ(VJsonParse(&edge, R"({"edge":"bl"})"), kJsonOk);
    // 7 is the bottom left edge in the host's numbering.
    EXPECT_EQ(VWebShellWin::ParseResizeEdge(&edge), 7);
    VJsonFree(&edge);
    // The name has to match as a whole; starting with a valid edge such as "tl" is not enough. The
    // value was freed above because it is parsed into again here.
    ASSERT_EQ(VJsonParse(&edge, R"({"edge":"tlx"})"), kJsonOk);
    EXPECT_EQ(VWebShellWin::ParseResizeEdge(&edge), -1);
    VJsonFree(&edge);
}

TEST_F(BuiltinsTest, I18nAnswersTheDictionary) {
    static const VI18nEntry kEntries[] = {{"\xE6\x89\x93\xE5\xBC\x80", "Open"}};
    VI18nSetDictionary(kEntries, 1);
    // The dictionary method is not among the built-ins the fixture registers, so the test adds it
    // by hand.
    VWebShellWin::RegisterMethod(&shell, "app.i18n", VWebShellWin::AppI18n, nullptr);
    // The dictionary's keys are the Chinese texts, so in Chinese there is nothing to translate and
    // it is sent empty. After the switch to English the same entry appears.
    EXPECT_EQ(Result("app.i18n", "{}"), R"({"lang":"zh","eff":"zh","dict":{}})");
    VI18nSetLang(kVI18nEnglish);
    EXPECT_EQ(Result("app.i18n", "{}"),
              "{\"lang\":\"en\",\"eff\":\"en\",\"dict\":{\"\xE6\x89\x93\xE5\xBC\x80\":\"Open\"}}");
    // The dictionary is process-wide and TearDown does not reset it, so it is cleared here before
    // other tests run.
    VI18nSetDictionary(nullptr, 0);
}

// The real name does not resolve here, so each check fails, and the answer then shows how the
// request was understood: what was taken over, what was derived and what fell back to a default.
TEST_F(BuiltinsTest, CheckUpdateNormalisesTheRequest) {
    struct Case {
        const char *arguments;
        const char *app, *version, *build, *site, *siteEn, *checkUrl;
    };
    // With no build given it comes from the version: 2.3.4 gives 2 * 10000 + 3 * 100 + 4 = 20304.
    // A given 77.9 is cut to 77. A missing app id is taken from the site address, from its path
    // ("foo") or its host name ("bar"). An address outside the service's own domain is dropped,
    // and "ok.zelvan.community" shows that a matching beginning does not count. English requests
    // use the English site for the check as well.
    const Case cases[] = {
        {"{}", "zelvan", "1.0.0", "10000", "https://apps.zelvan.com/zelvan", "https://zelvan.zelvan.com",
         "https://apps.zelvan.com/api/v1/update/check?app=zelvan&version=1.0.0&build=10000"},
        {R"({"app":"my-app","version":"v2.3.4"})", "my-app", "2.3.4", "20304",
         "https://apps.zelvan.com/my-app", "https://my-app.zelvan.com",
         "https://apps.zelvan.com/api/v1/update/check?app=my-app&version=2.3.4&build=20304"},
        {R"({"appId":"x","currentVersion":"3 beta","currentBuild":77.9})", "x", "3 beta", "77",
         "https://apps.zelvan.com/x", "https://x.zelvan.com",
         "https://apps.zelvan.com/api/v1/update/check?app=x&version=3%20beta&build=77"},
        {R"({"url":"https://apps.zelvan.com/foo?x=1"})", "foo", "1.0.0", "10000",
         "https://apps.zelvan.com/foo?x=1", "https://foo.zelvan.com",
         "https://apps.zelvan.com/api/v1/update/check?app=foo&version=1.0.0&build=10000"},
        {R"({"urlEn":"https://bar.zelvan.com/","lang":"en"})", "bar", "1.0.0", "10000",
         "https://bar.zelvan.com/", "https://bar.zelvan.com/",
         "https://bar.zelvan.com/api/v1/update/check?app=bar&version=1.0.0&build=10000"},
        {R"({"app":"ok","urlEn":"https://OK.Zelvan.COM/p","lang":"en-US"})", "ok", "1.0.0", "10000",
         "https://OK.Zelvan.COM/p", "https://OK.Zelvan.COM/p",
         "https://ok.zelvan.com/api/v1/update/check?app=ok&version=1.0.0&build=10000"},
        {R"({"app":"ok","urlEn":"https://ok.zelvan.community/","urlZh":"https://evil.example/ok"})", "ok",
         "1.0.0", "10000", "https://apps.zelvan.com/ok", "https://ok.zelvan.com",
         "https://apps.zelvan.com/api/v1/update/check?app=ok&version=1.0.0&build=10000"},
        {R"({"app":"bad id!","version":""})", "zelvan", "1.0.0", "10000", "https://apps.zelvan.com/zelvan",
         "https://zelvan.zelvan.com",
         "https://apps.zelvan.com/api/v1/update/check?app=zelvan&version=1.0.0&build=10000"},
        // Out-of-range numbers become the smallest 64-bit integer, printed unsigned.
        {R"({"app":"a","build":1e300})", "a", "1.0.0", "9223372036854775808", "https://apps.zelvan.com/a",
         "https://a.zelvan.com",
         "https://apps.zelvan.com/api/v1/update/check?app=a&version=1.0.0&build=9223372036854775808"},
        {R"({"app":"a","build":-1.9})", "a", "1.0.0", "18446744073709551615", "https://apps.zelvan.com/a",
         "https://a.zelvan.com",
         "https://apps.zelvan.com/api/v1/update/check?app=a&version=1.0.0&build=18446744073709551615"},
        {"[1]", "zelvan", "1.0.0", "10000", "https://apps.zelvan.com/zelvan", "https://zelvan.zelvan.com",
         "https://apps.zelvan.com/api/v1/update/check?app=zelvan&version=1.0.0&build=10000"},
    };
    for (const Case &c : cases) {
        std::string r = Result("app.checkUpdate", c.arguments);
        EXPECT_EQ(Field(r, "checkedOk"), "false") << c.arguments;
        EXPECT_EQ(Field(r, "hasUpdate"), "false") << c.arguments;
        EXPECT_EQ(Field(r, "app"), c.app) << c.arguments;
        EXPECT_EQ(Field(r, "currentVersion"), c.version) << c.arguments;
        // With no answer from the service, the latest version repeats the current one.
        EXPECT_EQ(Field(r, "latestVersion"), c.version) << c.arguments;
        // Compared as text because Field goes through a double, which cannot hold
        // 18446744073709551615 exactly. The comma ends the number, so 77 would not match 775.
        EXPECT_EQ(r.find(std::string("\"build\":") + c.build + ","), r.find("\"build\":")) << r;
        EXPECT_EQ(Field(r, "siteUrl"), c.site) << c.arguments;
        EXPECT_EQ(Field(r, "officialUrlEn"), c.siteEn) << c.arguments;
        EXPECT_EQ(Field(r, "checkUrl"), c.checkUrl) << c.arguments;
    }
}

TEST_F(BuiltinsTest, CheckUpdateUsesTheLocalOverride) {
    WriteOverride("my-app", R"({"version":"9.0.0","build":90000,"notes":"n"})");
    std::vector<std::string> messages;
    // Sent directly and not through Call, which waits for workers and runs posted work and would
    // hide whether the answer came at once.
    view->PageSends(R"({"t":"req","id":1,"m":"app.checkUpdate","a":{"app":"my-app","version":"1.2.3"}})");
    // Answered at once, on the UI thread, without a worker.
    EXPECT_EQ(view->PostedCount(), 0u);
    std::vector<std::string> scripts = view->TakeScripts();
    ASSERT_EQ(scripts.size(), 1u);
    std::string r = MessageOf(scripts[0]);
    // Keeps what follows "r": and then drops the closing brace of the envelope.
    r = r.substr(r.find("\"r\":") + 4);
    r.pop_back();
    EXPECT_EQ(Field(r, "checkedOk"), "true");
    // 1.2.3 counts as build 10203, which is below the override's 90000.
    EXPECT_EQ(Field(r, "hasUpdate"), "true");
    EXPECT_EQ(Field(r, "latestVer"), "v9.0.0");
    EXPECT_EQ(Field(r, "latestBuild"), "90000");
    EXPECT_EQ(Field(r, "currentVer"), "v1.2.3");
    EXPECT_EQ(Field(r, "notes"), "n");

    // A data folder name is searched first, including the local Zelvan folder.
    WriteOverride("Zelvan/DataX", R"({"version":"0.1.0"})");
    // The 9.0.0 override of my-app is still in place, so 0.1.0 in the answer proves that the named
    // folder won. Its build is derived as 0 * 10000 + 1 * 100 + 0 = 100, below the default 10000,
    // hence no update.
    r = Result("app.checkUpdate", R"({"app":"my-app","dataDir":"DataX"})");
    EXPECT_EQ(Field(r, "checkedOk"), "true");
    EXPECT_EQ(Field(r, "hasUpdate"), "false");
    EXPECT_EQ(Field(r, "latestVersion"), "0.1.0");
    EXPECT_EQ(Field(r, "latestBuild"), "100");

    // Empty and oversized overrides are ignored: the network check runs (and fails: nothing resolves here).
    WriteOverride("empty", "");
    EXPECT_EQ(Field(Result("app.checkUpdate", R"({"app":"empty"})"), "checkedOk"), "false");
    // The notes alone fill 65536 bytes, and the rest of the JSON takes the file beyond that. The
    // file is otherwise valid, so "checkedOk" would be true if it were used.
    WriteOverride("big", "{\"version\":\"9.0.0\",\"notes\":\"" + std::string(65536, 'x') + "\"}");
    EXPECT_EQ(Field(Result("app.checkUpdate", R"({"app":"big"})"), "checkedOk"), "false");
}

// app.checkUpdate end to end: in private namespaces (see RunUpdateServiceChild) nginx on 127.0.0.1:443 answers
// the service's check path (also with TLS 1.2 only and with HTTP/2 offered); the answer's fields follow the
// served JSON, and a 404, an oversize answer and a stalling service give "checkedOk":false within the check's
// time-out.
TEST(BuiltinsUpdatePeer, EndToEndInAPrivateNetwork) {
    if (httppeer::InUpdateServiceChild())
        GTEST_SKIP() << "runs in the parent only";
    std::string output;
    // Starts the tests matched by the filter inside the namespaces. Where those cannot be set up,
    // the test is skipped and does not fail.
    if (!httppeer::RunUpdateServiceChild("BuiltinsUpdatePeerChild.*", &output))
        GTEST_SKIP() << "no network namespace here: " << output;
}

// A suite name of its own lets the parent's filter pick exactly these tests. In the child the
// inherited fixture leaves the resolver on, so the service name can reach the local server.
class BuiltinsUpdatePeerChild : public BuiltinsTest {};

TEST_F(BuiltinsUpdatePeerChild, AnswersFollowTheServedJson) {
    if (!httppeer::InUpdateServiceChild())
        GTEST_SKIP() << "runs inside the namespaces only";
    const std::string request = R"({"app":"penmora","version":"1.0.12"})";
    {
        // The block ends this server's life before the next one takes port 443.
        httppeer::Nginx server(443);
        // The served path ends in a file called "check", so the folders above it must exist before
        // Serve writes it.
        httppeer::Sh("mkdir -p '" + server.folder.File("www/api/v1/update") + "'");
        server.Serve("api/v1/update/check", R"({"version":"1.3.0","build":10300})");
        std::string r = Result("app.checkUpdate", request);
        EXPECT_EQ(Field(r, "checkedOk"), "true") << r << server.Log();
        // The current 1.0.12 counts as build 10012, below the served 10300.
        EXPECT_EQ(Field(r, "hasUpdate"), "true");
        EXPECT_EQ(Field(r, "latestVersion"), "1.3.0");
        // A non-empty body with status 200 otherwise counts as checked, even if it is not JSON, so
        // it is the size of 70000 bytes that makes this one fail.
        server.Serve("api/v1/update/check", "{\"notes\":\"" + std::string(70000, 'x') + "\"}");
        EXPECT_EQ(Field(Result("app.checkUpdate", request), "checkedOk"), "false");
        // With the file gone the server answers 404, and the latest version falls back to the one
        // in the request.
        httppeer::Sh("rm '" + server.folder.File("www/api/v1/update/check") + "'");
        r = Result("app.checkUpdate", request);
        EXPECT_EQ(Field(r, "checkedOk"), "false");
        EXPECT_EQ(Field(r, "latestVersion"), "1.0.12");
    }
    // A service that speaks TLS 1.2 only (reached through the fallback) and one that serves HTTP/2 by ALPN (the
    // update client offers no ALPN, so it is answered over HTTP/1.1).
    const std::map<std::string, std::string> services[] = {
        {{"@TLSPROTOCOLS@", "TLSv1.2"}},
        {{" ssl;", " ssl http2;"}},
    };
    for (const auto &service : services) {
        SCOPED_TRACE(service.begin()->second);
        httppeer::Nginx server(443, service);
        httppeer::Sh("mkdir -p '" + server.folder.File("www/api/v1/update") + "'");
        server.Serve("api/v1/update/check", R"({"version":"1.3.0","build":10300})");
        std::string r = Result("app.checkUpdate", request);
        EXPECT_EQ(Field(r, "checkedOk"), "true") << r << server.Log();
        EXPECT_EQ(Field(r, "latestVersion"), "1.3.0");
        // The version in the answer does not tell how it was fetched; the access log shows that it
        // went over HTTP/1.1.
        EXPECT_TRUE(server.AccessLogHas("/api/v1/update/check 200 HTTP/1.1")) << server.Log();
    }
    httppeer::RawPeer stalling(true, {"--port", "443", "--stall"});
    // The check address names no port, so the peer is of use only on the https default.
    ASSERT_EQ(stalling.port, 443);
    auto begin = std::chrono::steady_clock::now();
    // Call would allow no more than the plain time-out for the wait, so the request is sent by
    // hand and given ten seconds of slack.
    view->PageSends((R"({"t":"req","id":1,"m":"app.checkUpdate","a":)" + request + "}").c_str());
    // Far above the check's time-out (a busy machine is slow), far below the peer's 30-second stall.
    EXPECT_TRUE(VWaitForUpdateChecks(kVUpdateCheckTimeoutMs + 10000));
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);
    EXPECT_LE(took.count(), kVUpdateCheckTimeoutMs + 10000);
    view->RunPosted();
    std::vector<std::string> scripts = view->TakeScripts();
    // A timed-out check still settles the page's request with exactly one answer.
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_NE(MessageOf(scripts[0]).find("\"checkedOk\":false"), std::string::npos);
}

TEST(UpdateAnswer, ServiceAnswers) {
    const VStringA app("a"), version("1.0.0"), zh("https://apps.zelvan.com/a"), en("https://a.zelvan.com"),
        check("https://apps.zelvan.com/api/v1/update/check?app=a&version=1.0.0&build=10000");
    // Calls the answer builder directly with a status and a body, without network or worker. A
    // null body is passed on as empty text.
    auto run = [&](int status, const char *body) {
        return std::string(VWebShellWin::RunUpdateCheck(app, version, 10000, zh, en, zh, check, status,
                                                        VStringA(body ? body : ""))
                               .CStr());
    };
    // The whole text is compared, so the order of the members is fixed too. A latest_build of 0
    // counts as not given and is derived from 1.2.0 as 10200. The alternative names
    // latest_version, download_url and changelog are accepted, and the notes are escaped again on
    // the way out.
    EXPECT_EQ(
        run(200, R"({"latest_build":0,"latest_version":"1.2.0","download_url":"https://dl.example/a",
                           "changelog":"q\"\\\n\u0001"})"),
        R"({"ok":true,"checkedOk":true,"hasUpdate":true,"app":"a","version":"1.2.0","currentVersion":"1.0.0",)"
        R"("currentVer":"v1.0.0","latestVersion":"1.2.0","latestVer":"v1.2.0","build":10000,)"
        R"("latestBuild":10200,"downloadUrl":"https://dl.example/a","url":"https://dl.example/a",)"
        R"("siteUrl":"https://apps.zelvan.com/a","officialUrl":"https://apps.zelvan.com/a",)"
        R"("officialUrlZh":"https://apps.zelvan.com/a","officialUrlEn":"https://a.zelvan.com",)"
        R"("checkUrl":"https://apps.zelvan.com/api/v1/update/check?app=a&version=1.0.0&build=10000",)"
        R"("notes":"q\"\\\n\u0001"})");
    // A leading byte order mark is skipped and the capital V is removed from the version. The
    // plain http address is not taken over, so the download falls back to the site address.
    std::string older =
        run(200, "\xEF\xBB\xBF{\"version\":\"V0.9\",\"build\":900,\"url\":\"http://dl.example/\"}");
    EXPECT_EQ(Field(older, "checkedOk"), "true");
    EXPECT_EQ(Field(older, "hasUpdate"), "false");
    EXPECT_EQ(Field(older, "latestVersion"), "0.9");
    EXPECT_EQ(Field(older, "latestBuild"), "900");
    EXPECT_EQ(Field(older, "downloadUrl"), "https://apps.zelvan.com/a");
    // A 200 answer that is not an object, or not JSON at all, still counts as a completed check,
    // with no update found.
    std::string notObject = run(200, "[1,2]");
    EXPECT_EQ(Field(notObject, "checkedOk"), "true");
    EXPECT_EQ(Field(notObject, "hasUpdate"), "false");
    EXPECT_EQ(Field(run(200, "not json"), "checkedOk"), "true");
    // The status is looked at before the body: the high build number in a 404 answer has no
    // effect.
    EXPECT_EQ(Field(run(404, R"({"build":99999})"), "checkedOk"), "false");
    EXPECT_EQ(Field(run(200, ""), "checkedOk"), "false");
    // -1 stands for no HTTP answer, and the latest build then repeats the current 10000.
    EXPECT_EQ(Field(run(-1, nullptr), "latestBuild"), "10000");
}

// Several checks in flight while the shell goes away: the workers answer into nothing and shutdown waits for
// them (run under the sanitizers).
TEST(UpdateWorkers, ShutdownWaitsForWorkers) {
    for (int round = 0; round < 5; ++round) {
        VWebShellWin shell;
        RecordingWebView *view = new RecordingWebView;
        ASSERT_TRUE(VWebShellWin::Create(&shell, view));
        VWebShellWin::RegisterBuiltins(&shell, nullptr, 0);
        // The app id has no override file, so these checks go to workers and are still open when
        // the shell closes.
        for (int i = 1; i <= 8; ++i)
            view->PageSends(("{\"t\":\"req\",\"id\":" + std::to_string(i) +
                             ",\"m\":\"app.checkUpdate\",\"a\":{\"app\":\"nooverride_zz\"}}")
                                .c_str());
        // Close comes before the wait so that answers arrive at a closed shell, and Destroy
        // follows only when the workers are done.
        VWebShellWin::Close(&shell);
        EXPECT_TRUE(VWaitForUpdateChecks(kVUpdateCheckTimeoutMs));
        VWebShellWin::Destroy(&shell);
    }
    // After 5 rounds of 8 requests no reply object may remain, although the answers had no page to
    // go to.
    EXPECT_EQ(VBridgeReply::LiveCount(), 0);
}

} // namespace
