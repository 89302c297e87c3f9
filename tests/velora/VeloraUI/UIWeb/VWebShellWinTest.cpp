// The web shell without a display: dispatch of page requests, the reply rules, events, the cross-thread
// script queue, trust of the loaded page and the reading of request fields, all through the recording web
// view.
#include "velora/VeloraUI/UIWeb/VWebShellWin.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "BridgeTestSupport.h"
#include "RecordingWebView.h"
#include "velora/VClasses/Base/VLog.h"
#include "velora/VeloraUI/UIWeb/VWebView.h"

namespace {

std::string Delivered(const std::string &message) {
    return VWebShellWin::BuildDeliveryScript(message.c_str()).CStr();
}

// Handlers used by the tests.
void WinEcho(const VBridgeArgs *args, VBridgeReply *reply, void *user) {
    bridgetest::Echo(args, reply, user);
}

void AnswerUserText(const VBridgeArgs *, VBridgeReply *reply, void *user) {
    VBridgeReply::Resolve(*reply, static_cast<const char *>(user));
    VBridgeReply::Release(reply);
}

void WinDrop(const VBridgeArgs *, VBridgeReply *reply, void *) {
    VBridgeReply::Release(reply);
}

void ResolveThenReject(const VBridgeArgs *, VBridgeReply *reply, void *) {
    VBridgeReply::Resolve(*reply, "1");
    VBridgeReply::Reject(*reply, "EFAIL", "late");
    VBridgeReply::Release(reply);
}

// AnswerWritten writes the user text as its result in place (BeginResult, ResolveWritten), then tries a second
// answer, which must be ignored.
void AnswerWritten(const VBridgeArgs *, VBridgeReply *reply, void *user) {
    VStringA text;
    const int start = VBridgeReply::BeginResult(*reply, &text, 64);
    text += static_cast<const char *>(user);
    VBridgeReply::ResolveWritten(*reply, &text, start);
    VBridgeReply::Resolve(*reply, "\"late\"");
    VBridgeReply::Release(reply);
}

// Keep moves the reply into the test's slot so it can be answered later.
void Keep(const VBridgeArgs *, VBridgeReply *reply, void *user) {
    VBridgeReply *kept = static_cast<VBridgeReply *>(user);
    VBridgeReply::Assign(kept, *reply);
    VBridgeReply::Release(reply);
}

class WebShellTest : public ::testing::Test {
protected:
    void SetUp() override {
        view = new RecordingWebView;
        ASSERT_TRUE(VWebShellWin::Create(&shell, view));
        VWebShellWin::RegisterMethod(&shell, "echo", WinEcho, nullptr);
        VWebShellWin::RegisterMethod(&shell, "win.min", AnswerUserText, const_cast<char *>("\"min\""));
        VWebShellWin::RegisterMethod(&shell, "win.max", AnswerUserText, const_cast<char *>("\"max\""));
        VWebShellWin::RegisterMethod(&shell, "drop", WinDrop, nullptr);
        VWebShellWin::RegisterMethod(&shell, "twice", ResolveThenReject, nullptr);
        VWebShellWin::RegisterMethod(&shell, "keep", Keep, &kept);
    }
    void TearDown() override {
        VBridgeReply::Release(&kept);
        VWebShellWin::Destroy(&shell);
        EXPECT_EQ(shell.state, nullptr);
    }

    VWebShellWin shell;
    RecordingWebView *view = nullptr;
    VBridgeReply kept = VBridgeReply::InitNull();
};

TEST_F(WebShellTest, DispatchTable) {
    struct Case {
        const char *request;
        const char *answer; // null: no answer at all
    };
    const Case cases[] = {
        {R"({"t":"req","id":1,"m":"echo","a":{"x":[1,{"y":"}"}]}})",
         R"({"t":"res","id":1,"r":{"x":[1,{"y":"}"}]}})"},
        {R"({"t":"REQ","id":1,"m":"echo"})", nullptr},
        {R"({"t":"reqx","id":1,"m":"echo"})", nullptr},
        {R"({"id":1,"m":"echo"})", nullptr},
        {R"({"t":"req","m":"echo"})", nullptr},
        {R"({"t":"req","id":-4,"m":"echo"})", nullptr},
        {R"({"t":"req","id":"5","m":"echo"})", nullptr},
        {R"({"t":"req","id":-,"m":"echo"})", nullptr},
        {R"({"t":"req","id":12.7,"m":"echo"})", R"({"t":"res","id":12,"r":{}})"},
        {R"({"t":"req","id":1e5,"m":"echo"})", R"({"t":"res","id":100000,"r":{}})"},
        {R"({"t":"req","id":true,"m":"echo"})", nullptr},
        {R"({"t":"req","id":-0.5,"m":"echo"})", nullptr},
        {R"({ "t" : "req" , "id" :	9 , "m" : "echo" })", R"({"t":"res","id":9,"r":{}})"},
        {R"({"t":"r\u0065q","id":4,"m":"ec\/ho"})",
         R"({"t":"err","id":4,"c":"ENOMETHOD","e":"no such method"})"},
        {R"({"t":"r\u0065q","id":3,"m":"echo"})", R"({"t":"res","id":3,"r":{}})"},
        // An id beyond the 64-bit range is no id.
        {R"({"t":"req","id":99999999999999999999,"m":"echo"})", nullptr},
        {R"({"t":"req","id":9223372036854775808,"m":"echo"})", nullptr},
        {R"({"t":"req","id":9223372036854774784,"m":"echo"})",
         R"({"t":"res","id":9223372036854774784,"r":{}})"},
        {R"({"t":"req","id":7,"m":"nosuch"})", R"({"t":"err","id":7,"c":"ENOMETHOD","e":"no such method"})"},
        {R"({"t":"req","id":8})", R"({"t":"err","id":8,"c":"ENOMETHOD","e":"no such method"})"},
        // Keys of nested objects never match.
        {R"({"x":{"m":"win.min","t":"evt","id":1},"t":"req","id":2,"m":"win.max"})",
         R"({"t":"res","id":2,"r":"max"})"},
        {R"({"a":{"t":"req","id":5,"m":"echo"}})", nullptr},
        {R"({"s":"\"t\":\"req\"","t":"req","id":6,"m":"win.min"})", R"({"t":"res","id":6,"r":"min"})"},
        // "a" reaches the handler as the value it is; a text that is no JSON is ignored.
        {R"({"t":"req","id":20,"m":"echo","a":[1,2]})", R"({"t":"res","id":20,"r":[1,2]})"},
        {R"({"t":"req","id":21,"m":"echo","a":"{}x"})", R"({"t":"res","id":21,"r":"{}x"})"},
        {R"({"t":"req","id":22,"m":"echo","a":{"x":{"y":1})", nullptr},
        {R"({"t":"req","id":24,"m":"echo","a":{"n":-1.5e300,"z":null,"b":[true,false]}})",
         R"({"t":"res","id":24,"r":{"n":-1.5000000000000001e+300,"z":null,"b":[true,false]}})"},
        {R"(["t","req"])", nullptr},
        {R"({"t":"req","id":25,"m":5})", R"({"t":"err","id":25,"c":"ENOMETHOD","e":"no such method"})"},
        {R"({"t":"req","id":23,"m":"echo","a":  {"q":"\"}\\"}, "z":1})",
         R"({"t":"res","id":23,"r":{"q":"\"}\\"}})"},
        {"", nullptr},
        {"not json", nullptr},
    };
    for (const Case &c : cases) {
        view->PageSends(c.request);
        std::vector<std::string> scripts = view->TakeScripts();
        if (!c.answer) {
            EXPECT_TRUE(scripts.empty()) << c.request;
            continue;
        }
        ASSERT_EQ(scripts.size(), 1u) << c.request;
        EXPECT_EQ(scripts[0], Delivered(c.answer)) << c.request;
    }
    EXPECT_EQ(VBridgeReply::LiveCount(), 0);
}

TEST_F(WebShellTest, ResultsWrittenInPlaceArriveAsTheDeliveryScriptOfTheirMessage) {
    struct Case {
        const char *result;
        const char *message; // what the page must receive
    };
    const Case cases[] = {
        {R"({"ok":true,"content":"a\nb \"q\" </script>","n":[1,2.5,null]})",
         R"({"t":"res","id":31,"r":{"ok":true,"content":"a\nb \"q\" </script>","n":[1,2.5,null]}})"},
        {"", R"({"t":"res","id":31,"r":null})"},
        {R"("text")", R"({"t":"res","id":31,"r":"text"})"},
        // Results that do not read as plain JSON in a script go the escaped way.
        {R"({"__proto__":{"x":1}})", R"({"t":"res","id":31,"r":{"__proto__":{"x":1}}})"},
        {R"({"a":1} // x)", R"({"t":"res","id":31,"r":{"a":1} // x})"},
    };
    for (const Case &c : cases) {
        VWebShellWin::RegisterMethod(&shell, "written", AnswerWritten, const_cast<char *>(c.result));
        view->PageSends(R"({"t":"req","id":31,"m":"written"})");
        std::vector<std::string> scripts = view->TakeScripts();
        ASSERT_EQ(scripts.size(), 1u) << c.result;
        EXPECT_EQ(scripts[0], Delivered(c.message)) << c.result;
    }
    // A reply whose shell takes messages only gets the result as a message.
    std::vector<std::string> messages;
    VBridgeSendFn record = [](void *user, const char *text) { static_cast<std::vector<std::string> *>(user)->push_back(text); };
    VBridgeReply plain = VBridgeReply::Create(&messages, record, 5);
    AnswerWritten(nullptr, &plain, const_cast<char *>(R"({"x":1})"));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], R"({"t":"res","id":5,"r":{"x":1}})");
    EXPECT_EQ(VBridgeReply::LiveCount(), 0);
}

TEST_F(WebShellTest, ResultWrittenOnAnotherThreadGoesThroughTheQueueAndNotAfterClose) {
    view->PageSends(R"({"t":"req","id":40,"m":"keep"})");
    std::thread([this] { AnswerWritten(nullptr, &kept, const_cast<char *>(R"({"big":"text"})")); }).join();
    EXPECT_TRUE(view->TakeScripts().empty());
    EXPECT_EQ(VWebShellWin::QueuedScriptCount(&shell), 1);
    view->RunPosted();
    std::vector<std::string> scripts = view->TakeScripts();
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_EQ(scripts[0], Delivered(R"({"t":"res","id":40,"r":{"big":"text"}})"));
    // Once the shell is gone a held reply writes into nothing.
    view->PageSends(R"({"t":"req","id":41,"m":"keep"})");
    VWebShellWin::Destroy(&shell);
    AnswerWritten(nullptr, &kept, const_cast<char *>("1"));
    EXPECT_EQ(VBridgeReply::LiveCount(), 0);
}

// A large answer written in place on another thread, between two events: it keeps its place in the queue
// and arrives as the delivery script of its message, in the ASCII form (its one non-ASCII name escaped).
TEST_F(WebShellTest, LargeAnswerKeepsItsPlaceAmongSmallMessages) {
    std::string result = R"({"content":")";
    while (result.size() < 100 * 1024)
        result += R"(line "x"
)";
    result += "\",\"lang_name\":\"Log File (\xE6\x97\xA5\xE5\xBF\x97)\"}";
    view->PageSends(R"({"t":"req","id":42,"m":"keep"})");
    std::thread([&] {
        VWebShellWin::Emit(&shell, "before", "1");
        AnswerWritten(nullptr, &kept, const_cast<char *>(result.c_str()));
        VWebShellWin::Emit(&shell, "after", "2");
    }).join();
    EXPECT_TRUE(view->TakeScripts().empty());
    view->RunPosted();
    std::vector<std::string> scripts = view->TakeScripts();
    ASSERT_EQ(scripts.size(), 3u);
    EXPECT_EQ(scripts[0], Delivered(R"({"t":"evt","n":"before","d":1})"));
    EXPECT_EQ(scripts[1], Delivered(R"({"t":"res","id":42,"r":)" + result + "}"));
    EXPECT_EQ(scripts[2], Delivered(R"({"t":"evt","n":"after","d":2})"));
    EXPECT_EQ(scripts[1].find('\xE6'), std::string::npos);
    EXPECT_NE(scripts[1].find(R"(Log File (\u65E5\u5FD7))"), std::string::npos);
    EXPECT_EQ(VBridgeReply::LiveCount(), 0);
}

std::vector<std::string> g_crumbs;

TEST_F(WebShellTest, DispatchedCallsLeaveBreadcrumbs) {
    VSetBreadcrumbHook([](const char *category, const char *message, const char *detail) {
        g_crumbs.push_back(std::string(category) + ":" + message + (detail ? detail : ""));
    });
    view->PageSends(R"({"t":"req","id":1,"m":"win.min","a":{"password":"x"}})");
    view->PageSends(R"({"t":"req","id":2,"m":"nosuch"})");
    VSetBreadcrumbHook(nullptr);
    EXPECT_EQ(g_crumbs, std::vector<std::string>{"bridge:win.min"});
    view->TakeScripts();

    // The screenshot flag is set at once when the capture does not start.
    volatile int done = 0;
    VWebShellWin::SaveScreenshot(&shell, "/nonexistent/shot.png", &done);
    EXPECT_EQ(done, 1);
}

TEST_F(WebShellTest, UntrustedPageGetsNothing) {
    view->NavigationStarts("https://example.com/");
    view->NavigationCommits("https://example.com/");
    EXPECT_FALSE(VWebShellWin::IsTrusted(&shell));
    view->PageSends(R"({"t":"req","id":1,"m":"echo"})");
    view->PageSends(R"({"t":"req","id":2,"m":"nosuch"})");
    EXPECT_TRUE(view->TakeScripts().empty());
    EXPECT_EQ(VBridgeReply::LiveCount(), 0);
}

TEST_F(WebShellTest, OnlyTheFirstAnswerAndOneDroppedError) {
    view->PageSends(R"({"t":"req","id":1,"m":"twice"})");
    view->PageSends(R"({"t":"req","id":2,"m":"drop"})");
    std::vector<std::string> scripts = view->TakeScripts();
    ASSERT_EQ(scripts.size(), 2u);
    EXPECT_EQ(scripts[0], Delivered(R"({"t":"res","id":1,"r":1})"));
    EXPECT_EQ(scripts[1], Delivered(R"({"t":"err","id":2,"c":"EDROPPED","e":"handler dropped the reply"})"));

    // A kept reply is answered later; its release after the answer sends nothing more.
    view->PageSends(R"({"t":"req","id":3,"m":"keep"})");
    EXPECT_TRUE(view->TakeScripts().empty());
    VBridgeReply::Reject(kept, nullptr, "bad \"x\"");
    VBridgeReply::Resolve(kept, "2");
    VBridgeReply::Release(&kept);
    EXPECT_EQ(kept.record, nullptr);
    scripts = view->TakeScripts();
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_EQ(scripts[0], Delivered(R"({"t":"err","id":3,"c":"EFAIL","e":"bad \"x\""})"));

    // Replacing a kept reply that was never answered drops it with one error.
    view->PageSends(R"({"t":"req","id":4,"m":"keep"})");
    view->PageSends(R"({"t":"req","id":5,"m":"keep"})");
    scripts = view->TakeScripts();
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_EQ(scripts[0], Delivered(R"({"t":"err","id":4,"c":"EDROPPED","e":"handler dropped the reply"})"));
    VBridgeReply::Resolve(kept, nullptr);
    EXPECT_EQ(view->TakeScripts()[0], Delivered(R"({"t":"res","id":5,"r":null})"));
    VBridgeReply::Release(&kept);
    EXPECT_EQ(VBridgeReply::LiveCount(), 0);

    // The empty reply ignores everything.
    VBridgeReply empty = VBridgeReply::InitNull();
    VBridgeReply::Resolve(empty, "1");
    VBridgeReply::Release(&empty);
    EXPECT_TRUE(view->TakeScripts().empty());
}

TEST_F(WebShellTest, EventsAndInvalidUtf8AreDelivered) {
    VWebShellWin::Emit(&shell, "doc.changed", nullptr);
    VWebShellWin::Emit(&shell, "n\"\x01", "");
    VWebShellWin::Emit(&shell, "x", "[1]");
    std::vector<std::string> scripts = view->TakeScripts();
    ASSERT_EQ(scripts.size(), 3u);
    EXPECT_EQ(scripts[0], Delivered(R"({"t":"evt","n":"doc.changed","d":null})"));
    EXPECT_EQ(scripts[1], Delivered("{\"t\":\"evt\",\"n\":\"n\\\"\\u0001\",\"d\":null}"));
    EXPECT_EQ(scripts[2], Delivered(R"({"t":"evt","n":"x","d":[1]})"));

    // A file name with a stray byte still reaches the page, repaired.
    view->PageSends(R"({"t":"req","id":1,"m":"keep"})");
    VBridgeReply::Resolve(kept, "\"a\xFF\xE2\x82z\"");
    VBridgeReply::Release(&kept);
    scripts = view->TakeScripts();
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_EQ(scripts[0], Delivered("{\"t\":\"res\",\"id\":1,\"r\":\"a\xEF\xBF\xBD\xEF\xBF\xBDz\"}"));
}

TEST_F(WebShellTest, ReplyFromAnotherThreadGoesThroughTheQueue) {
    view->PageSends(R"({"t":"req","id":41,"m":"keep"})");
    std::thread worker([&] {
        VBridgeReply::Resolve(kept, "\"done\"");
        VBridgeReply::Release(&kept);
    });
    worker.join();
    EXPECT_TRUE(view->TakeScripts().empty());
    EXPECT_EQ(VWebShellWin::QueuedScriptCount(&shell), 1);
    EXPECT_EQ(view->PostedCount(), 1u);
    view->RunPosted();
    std::vector<std::string> scripts = view->TakeScripts();
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_EQ(scripts[0], Delivered(R"({"t":"res","id":41,"r":"done"})"));
}

TEST_F(WebShellTest, QueueKeepsTheFirst4096ScriptsInOrderAndCountsTheRest) {
    std::thread worker([&] {
        for (int i = 0; i < kVScriptQueueMax + 3; ++i)
            VWebShellWin::PostScript(&shell, ("s" + std::to_string(i)).c_str());
    });
    worker.join();
    EXPECT_EQ(VWebShellWin::QueuedScriptCount(&shell), kVScriptQueueMax);
    EXPECT_EQ(VWebShellWin::DroppedScriptCount(&shell), 3u);
    EXPECT_EQ(view->PostedCount(), 1u); // one wake for the whole burst
    // A script from the owner thread runs after the queued ones.
    VWebShellWin::PostScript(&shell, "last");
    std::vector<std::string> scripts = view->TakeScripts();
    ASSERT_EQ(scripts.size(), static_cast<size_t>(kVScriptQueueMax) + 1);
    for (int i = 0; i < kVScriptQueueMax; ++i)
        ASSERT_EQ(scripts[i], "s" + std::to_string(i));
    EXPECT_EQ(scripts.back(), "last");
    view->RunPosted(); // the late pump finds nothing
    EXPECT_TRUE(view->TakeScripts().empty());
}

// Many threads answer kept replies while events flood the queue and the UI thread drains only now and
// then: every reply reaches the page exactly once, in each thread's order; only events are dropped.
TEST_F(WebShellTest, RepliesFromManyThreadsAreNeverDropped) {
    constexpr int kThreads = 32;
    constexpr int kRepliesEach = 5000;
    std::vector<VBridgeReply> replies(kThreads * kRepliesEach, VBridgeReply::InitNull());
    for (size_t i = 0; i < replies.size(); ++i)
        replies[i] = VWebShellWin::NewReply(&shell, static_cast<int64_t>(i));
    std::atomic<int> running{kThreads};
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
        workers.emplace_back([&, t] {
            for (int k = 0; k < kRepliesEach; ++k) {
                VBridgeReply *reply = &replies[static_cast<size_t>(t) * kRepliesEach + k];
                VBridgeReply::Resolve(*reply, "1");
                VBridgeReply::Release(reply);
                VWebShellWin::Emit(&shell, "tick", "1");
            }
            running.fetch_sub(1);
        });
    }
    std::vector<int> seen(replies.size(), 0);
    std::vector<long long> lastOfThread(kThreads, -1);
    bool inOrder = true;
    size_t events = 0;
    auto take = [&] {
        view->RunPosted();
        for (const std::string &script : view->TakeScripts()) {
            long long id = -1;
            if (sscanf(script.c_str(), "window.__veloraRecv({\"t\":\"res\",\"id\":%lld,", &id) == 1 && id >= 0 &&
                id < static_cast<long long>(seen.size())) {
                ++seen[static_cast<size_t>(id)];
                long long &last = lastOfThread[static_cast<size_t>(id / kRepliesEach)];
                inOrder = inOrder && id > last;
                last = id;
            }
            else
                ++events;
        }
    };
    while (running.load() > 0) {
        take();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (std::thread &t : workers)
        t.join();
    take();
    VWebShellWin::DrainScriptQueue(&shell);
    take();
    for (size_t i = 0; i < seen.size(); ++i)
        ASSERT_EQ(seen[i], 1) << "reply " << i;
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(events + VWebShellWin::DroppedScriptCount(&shell), replies.size());
}

TEST_F(WebShellTest, PostFailureKeepsTheScriptForTheNextDrain) {
    VWebShellWin::Close(&shell);
    std::thread worker([&] { VWebShellWin::PostScript(&shell, "x"); });
    worker.join();
    EXPECT_EQ(view->PostedCount(), 0u);
    EXPECT_EQ(VWebShellWin::QueuedScriptCount(&shell), 1);
    VWebShellWin::DrainScriptQueue(&shell);
    EXPECT_EQ(view->TakeScripts().size(), 1u);
}

TEST_F(WebShellTest, RegisteringReplacesInPlaceAndStopsAt256) {
    int before = VWebShellWin::MethodCount(&shell);
    VWebShellWin::RegisterMethod(&shell, "echo", AnswerUserText, const_cast<char *>("5"));
    VWebShellWin::RegisterMethod(&shell, nullptr, WinEcho, nullptr);
    VWebShellWin::RegisterMethod(&shell, "x", nullptr, nullptr);
    EXPECT_EQ(VWebShellWin::MethodCount(&shell), before);
    for (int i = 0; VWebShellWin::MethodCount(&shell) < kVBridgeMaxMethods; ++i)
        VWebShellWin::RegisterMethod(&shell, ("m" + std::to_string(i)).c_str(), WinEcho, nullptr);
    VWebShellWin::RegisterMethod(&shell, "extra", WinEcho, nullptr);
    EXPECT_EQ(VWebShellWin::MethodCount(&shell), kVBridgeMaxMethods);
    view->PageSends(R"({"t":"req","id":1,"m":"echo"})");
    view->PageSends(R"({"t":"req","id":2,"m":"extra"})");
    std::vector<std::string> scripts = view->TakeScripts();
    ASSERT_EQ(scripts.size(), 2u);
    EXPECT_EQ(scripts[0], Delivered(R"({"t":"res","id":1,"r":5})"));
    EXPECT_EQ(scripts[1], Delivered(R"({"t":"err","id":2,"c":"ENOMETHOD","e":"no such method"})"));
}

// EditorPageAt sets the editor page's path for one test and puts the default back after it.
struct EditorPageAt {
    explicit EditorPageAt(const char *path) { VWebViewSetEditorPagePath(path); }
    ~EditorPageAt() { VWebViewSetEditorPagePath(nullptr); }
};

// Only the editor page's own file (any query) and the shell's own blank and srcdoc documents may use the
// bridge: other local files, a file on another host, the schemes that used to pass as local, and local
// servers (any program of any user may listen there) are refused.
TEST(WebShellTrust, TrustedUrlTable) {
    EditorPageAt page("/app/web/index.html");
    const char *trusted[] = {
        "",
        "file:///app/web/index.html",
        "file:///app/web/index.html?v=1734260000",
        "file://localhost/app/web/index.html",
        "file:///app/web/index%2Ehtml",
        "about:blank",
        "about:srcdoc",
    };
    const char *untrusted[] = {
        "file:///app/web/other.html",
        "file:///tmp/index.html",
        "file://host/app/web/index.html",
        "file:///app/web/index.html/",
        "about:blankx",
        "about:srcdoc#x",
        "app://x",
        "zelvan:thing",
        "velora:",
        "http://localhost:8080/",
        "http://127.0.0.1",
        "https://[::1]:443/x",
        "http://example.com/",
        "javascript:alert(1)",
        "data:text/html,x",
    };
    for (const char *url : trusted)
        EXPECT_TRUE(VWebShellWin::IsTrustedUrl(url)) << url;
    for (const char *url : untrusted)
        EXPECT_FALSE(VWebShellWin::IsTrustedUrl(url)) << url;
    EXPECT_TRUE(VWebShellWin::IsTrustedUrl(nullptr));
}

// The engine hands over messages from every frame of the page alike; only those behind the page key (which
// only the bootstrap in the top frame holds) reach a handler. The rest get no answer at all: a missing, a
// wrong, a cut or a differently cased key, or the key of another shell.
TEST_F(WebShellTest, OnlyMessagesBehindThePageKeyAreDispatched) {
    const std::string key = VWebShellWin::PageKey(&shell).CStr();
    ASSERT_EQ(key.size(), static_cast<size_t>(kVPageKeyLength));
    EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
    VWebShellWin other;
    ASSERT_TRUE(VWebShellWin::Create(&other, new RecordingWebView));
    const std::string otherKey = VWebShellWin::PageKey(&other).CStr();
    VWebShellWin::Destroy(&other);
    EXPECT_NE(key, otherKey);
    std::string upper = key;
    for (char &c : upper)
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    const std::string request = R"({"t":"req","id":7,"m":"echo","a":{"x":1}})";
    const std::string refused[] = {
        request,
        otherKey + request,
        key.substr(0, kVPageKeyLength - 1) + request,
        upper == key ? "0" + request : upper + request,
        request + key,
        key.substr(0, 8),
    };
    for (const std::string &message : refused) {
        view->FrameSends(message.c_str());
        EXPECT_TRUE(view->TakeScripts().empty()) << message;
    }
    view->FrameSends((key + request).c_str());
    std::vector<std::string> scripts = view->TakeScripts();
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_EQ(scripts[0], Delivered(R"({"t":"res","id":7,"r":{"x":1}})"));
    EXPECT_NE(VWebShellWin::BootstrapScript(&shell).Find(key.c_str()), -1) << "the bootstrap holds the key";
}

TEST_F(WebShellTest, TrustFollowsCommittedPages) {
    EditorPageAt page("/app/web/index.html");
    EXPECT_TRUE(VWebShellWin::IsTrusted(&shell));
    // Leaving for an untrusted page lowers trust at once.
    view->NavigationStarts("https://example.com/");
    EXPECT_FALSE(VWebShellWin::IsTrusted(&shell));
    view->NavigationCommits("https://example.com/");
    EXPECT_FALSE(VWebShellWin::IsTrusted(&shell));
    // The untrusted page starting a navigation to a trusted address gains nothing until it commits ...
    view->NavigationStarts("file:///app/web/index.html?v=2");
    EXPECT_FALSE(VWebShellWin::IsTrusted(&shell));
    view->PageSends(R"({"t":"req","id":1,"m":"echo"})");
    EXPECT_TRUE(view->TakeScripts().empty());
    // ... and when the load fails the untrusted page is still the one loaded.
    view->LoadFails();
    EXPECT_FALSE(VWebShellWin::IsTrusted(&shell));
    VWebShellWin::Navigate(&shell, "file:///app/web/index.html");
    EXPECT_FALSE(VWebShellWin::IsTrusted(&shell));
    view->NavigationCommits("file:///app/web/index.html");
    EXPECT_TRUE(VWebShellWin::IsTrusted(&shell));
    // A trusted page that starts an untrusted navigation which fails gets its trust back.
    view->NavigationStarts("https://example.com/");
    EXPECT_FALSE(VWebShellWin::IsTrusted(&shell));
    view->LoadFails();
    EXPECT_TRUE(VWebShellWin::IsTrusted(&shell));
    // A document given as a string commits without an address.
    view->NavigationCommits("https://example.com/");
    VWebShellWin::NavigateToString(&shell, "<p>hi</p>");
    view->NavigationCommits("");
    EXPECT_TRUE(VWebShellWin::IsTrusted(&shell));
    // The host asking for a document the view would refuse is refused here: nothing starts, trust stays.
    VWebShellWin::Navigate(&shell, "https://example.com/");
    EXPECT_TRUE(VWebShellWin::IsTrusted(&shell));
    EXPECT_STREQ(VWebShellWin::LastError(&shell).CStr(), "navigation refused");
    EXPECT_EQ(view->navigations.size(), 1u);
    EXPECT_EQ(view->htmls.size(), 1u);
}


// Argument strings arrive decoded by the JSON reader; a lone surrogate escape (as JSON.stringify writes for
// a string cut inside a pair) is repaired to U+FFFD and the request is marked malformed.
struct Seen {
    int calls = 0;
    std::string text;
    bool malformed = false;
};

void RecordText(const VBridgeArgs *args, VBridgeReply *reply, void *user) {
    Seen *seen = static_cast<Seen *>(user);
    ++seen->calls;
    VStringA text = VJsonFieldString(args->value, "k", "<none>");
    seen->text.assign(text.CStr(), text.GetLength());
    seen->malformed = args->malformed;
    VBridgeReply::Release(reply);
}

TEST_F(WebShellTest, ArgumentStringsAreDecodedAndLoneSurrogatesRepaired) {
    Seen seen;
    VWebShellWin::RegisterMethod(&shell, "text", RecordText, &seen);
    struct Case {
        const char *arguments;
        const char *expected; // null: the request is ignored, the handler never runs
        bool malformed;
    };
    const Case cases[] = {
        {R"({"k":"plain"})", "plain", false},
        {R"({"k":"a\"b\/c\\d\b\f\n\r\te"})", "a\"b/c\\d\b\f\n\r\te", false},
        {R"({"k":"\u00e9\u4E2D"})", "\xC3\xA9\xE4\xB8\xAD", false},
        {R"({"k":"\ud83d\ude00"})", "\xF0\x9F\x98\x80", false},
        {R"({"k":"\ud83dx"})", "\xEF\xBF\xBDx", true},
        {R"({"k":"\ude00"})", "\xEF\xBF\xBD", true},
        {R"({"k":"\ud83d\u0041"})", "\xEF\xBF\xBD"
                                      "A",
         true},
        {R"({"k":"\ude00\ud83d\ude00\ud83d"})", "\xEF\xBF\xBD\xF0\x9F\x98\x80\xEF\xBF\xBD", true},
        // An escaped backslash before "ud800" is text, not an escape.
        {R"({"k":"\\ud800"})", "\\ud800", false},
        {R"({"k":"\u12G4"})", nullptr, false},
        {R"({"k":"\q"})", nullptr, false},
        {R"({"k":"open)", nullptr, false},
        {R"({"k":5})", "<none>", false},
        {R"({"x":"k","k":"second"})", "second", false},
        {R"(["k","no"])", "<none>", false},
    };
    for (const Case &c : cases) {
        seen = Seen();
        std::string request = std::string(R"({"t":"req","id":1,"m":"text","a":)") + c.arguments + "}";
        view->PageSends(request.c_str());
        view->TakeScripts();
        if (!c.expected) {
            EXPECT_EQ(seen.calls, 0) << c.arguments;
            continue;
        }
        ASSERT_EQ(seen.calls, 1) << c.arguments;
        EXPECT_EQ(seen.text, std::string(c.expected)) << c.arguments;
        EXPECT_EQ(seen.malformed, c.malformed) << c.arguments;
    }
    EXPECT_EQ(VBridgeReply::LiveCount(), 0);
}

// The request is read by one parse (two when its surrogates needed repair), whatever the handler reads.
TEST_F(WebShellTest, EachRequestIsParsedOnce) {
    uint64_t before = VWebShellWin::DispatchParseCount();
    view->PageSends(R"({"t":"req","id":1,"m":"echo","a":{"x":[1,2,{"y":"z"}]}})");
    EXPECT_EQ(VWebShellWin::DispatchParseCount() - before, 1u);
    view->PageSends(R"({"t":"req","id":2,"m":"nosuch"})");
    EXPECT_EQ(VWebShellWin::DispatchParseCount() - before, 2u);
    view->PageSends(R"({"t":"req","id":3,"m":"echo","a":{"s":"\ud800"}})");
    EXPECT_EQ(VWebShellWin::DispatchParseCount() - before, 4u);
    view->PageSends("not json");
    EXPECT_EQ(VWebShellWin::DispatchParseCount() - before, 5u);
    std::vector<std::string> scripts = view->TakeScripts();
    ASSERT_EQ(scripts.size(), 3u);
    EXPECT_EQ(scripts[2], Delivered("{\"t\":\"res\",\"id\":3,\"r\":{\"s\":\"\xEF\xBF\xBD\"}}"));
}

// DispatchedMethod names the handler Dispatch runs, read as Dispatch reads the message: a caller that passes
// over some methods (the bridge fuzzer leaves out those that reach the network) cannot be misled by a message
// that a second, stricter reading of the name sees differently, such as one whose lone surrogate escape only
// the dispatcher repairs.
void RecordName(const VBridgeArgs *, VBridgeReply *reply, void *user) {
    *static_cast<std::string *>(user) = "app.checkUpdate";
    VBridgeReply::Release(reply);
}

TEST_F(WebShellTest, DispatchedMethodIsTheHandlerDispatchRuns) {
    std::string ran;
    VWebShellWin::RegisterMethod(&shell, "app.checkUpdate", RecordName, &ran);
    const char *const messages[] = {
        R"({"t":"req","id":1,"m":"app.checkUpdate"})",
        R"({"t":"req","id":2,"m":"app.checkUpdate","a":{"note":"\ud800"}})",
        R"({"t":"req","id":3,"a":{"\udc00":1},"m":"app.check\u0055pdate"})",
        R"({"t":"req","id":4,"m":"app.checkUpdate\ud800"})",
        "{\"t\":\"req\",\"id\":5,\"m\":\"app.checkUpdate\",\"a\":{\"b\":\"\xFF\xFE\"}}",
        R"({"t":"req","id":6,"m":"app.checkUpdate","a":{"x":)",
        R"({"t":"evt","id":7,"m":"app.checkUpdate"})",
        R"({"t":"req","id":-1,"m":"app.checkUpdate"})",
        R"({"t":"req","id":8,"m":"nosuch"})",
        R"({"t":"req","id":9,"m":["app.checkUpdate"]})",
        R"(["app.checkUpdate"])",
    };
    for (const char *message : messages) {
        ran.clear();
        const VStringA named = VWebShellWin::DispatchedMethod(&shell, message);
        VWebShellWin::Dispatch(&shell, message);
        view->TakeScripts();
        EXPECT_EQ(std::string(named.CStr()), ran) << message;
    }
    // The lone surrogates above reach the handler, which a strict reading of the text would never show.
    EXPECT_STREQ(VWebShellWin::DispatchedMethod(&shell, messages[1]).CStr(), "app.checkUpdate");
    EXPECT_STREQ(VWebShellWin::DispatchedMethod(&shell, messages[2]).CStr(), "app.checkUpdate");
    EXPECT_TRUE(VWebShellWin::DispatchedMethod(nullptr, messages[0]).IsEmpty());
    EXPECT_EQ(VBridgeReply::LiveCount(), 0);
}

TEST(WebShellFields, JsEscapeTable) {
    struct Case {
        const char *text;
        const char *expected;
    };
    const Case cases[] = {
        {"", ""},
        {"a\tb\nc\rd", "a\\tb\\nc\\rd"},
        {"\"\\", "\\\"\\\\"},
        {"\x01\x1F\x7F", "\\u0001\\u001F\x7F"},
        {"\xE4\xB8\xAD/", "\xE4\xB8\xAD/"},
    };
    for (const Case &c : cases) {
        VStringA out("x");
        VWebShellWin::AppendJsEscaped(out, c.text);
        EXPECT_EQ(std::string(out.CStr()), std::string("x") + c.expected) << c.text;
    }
    VStringA out;
    VWebShellWin::AppendJsEscaped(out, nullptr);
    EXPECT_TRUE(out.IsEmpty());
}

TEST_F(WebShellTest, AttachLoadAndBounds) {
    EXPECT_FALSE(VWebShellWin::Attach(&shell, nullptr));
    EXPECT_STREQ(VWebShellWin::LastError(&shell).CStr(), "null host window");
    view->failCreate = true;
    int window = 0;
    EXPECT_FALSE(VWebShellWin::Attach(&shell, &window));
    EXPECT_STREQ(VWebShellWin::LastError(&shell).CStr(), "engine refused");
    view->failCreate = false;
    ASSERT_TRUE(VWebShellWin::Attach(&shell, &window));
    EXPECT_EQ(view->documentScript, VWebShellWin::BootstrapScript(&shell).CStr());

    struct Ready {
        int calls = 0;
        bool ok = true;
    } ready;
    VWebShellWin::SetReadyCallback(
        &shell,
        [](bool ok, void *user) {
            Ready *r = static_cast<Ready *>(user);
            ++r->calls;
            r->ok = ok;
        },
        &ready);
    view->callbacks.ready(false, view->callbacks.user);
    EXPECT_EQ(ready.calls, 1);
    EXPECT_FALSE(ready.ok);
    EXPECT_STREQ(VWebShellWin::LastError(&shell).CStr(), "web backend failed to start");

    EditorPageAt page("/a b/index.html");
    bool navigated = false;
    EXPECT_FALSE(VWebShellWin::LoadPageOnce(&shell, false, &navigated, "/a b/index.html", nullptr));
    EXPECT_TRUE(VWebShellWin::LoadPageOnce(&shell, true, &navigated, "/a b/index.html", nullptr));
    EXPECT_FALSE(VWebShellWin::LoadPageOnce(&shell, true, &navigated, "/a b/index.html", nullptr));
    ASSERT_EQ(view->navigations.size(), 1u);
    EXPECT_EQ(view->navigations[0].rfind("file:///a%20b/index.html?v=", 0), 0u) << view->navigations[0];
    bool second = false;
    EXPECT_TRUE(VWebShellWin::LoadPageOnce(&shell, true, &second, "", nullptr));
    ASSERT_EQ(view->htmls.size(), 1u);
    EXPECT_EQ(view->htmls[0], kVWebShellFallbackHtml);

    int lastWidth = 0;
    int lastHeight = 0;
    VWebShellWin::SyncBounds(&shell, 0, 300, &lastWidth, &lastHeight);
    EXPECT_EQ(view->boundsWidth, 0);
    VWebShellWin::SyncBounds(&shell, 640, 480, &lastWidth, &lastHeight);
    EXPECT_EQ(view->boundsWidth, 640);
    EXPECT_EQ(lastHeight, 480);
}

TEST(WebShellFields, FileUrlFromPath) {
    EXPECT_STREQ(VWebShellWin::FileUrlFromPath("C:\\My Docs\\web\\index.html").CStr(),
                 "file:///C:/My%20Docs/web/index.html");
    EXPECT_STREQ(VWebShellWin::FileUrlFromPath("/t/\xE4#?%~_.-").CStr(), "file:///t/%E4%23%3F%25~_.-");
    EXPECT_STREQ(VWebShellWin::FileUrlFromPath("web/i.html").CStr(), "file:///web/i.html");
}

TEST(WebShellLife, NullShellDoesNothing) {
    VWebShellWin shell;
    VWebShellWin::RegisterMethod(&shell, "x", WinEcho, nullptr);
    VWebShellWin::Dispatch(&shell, R"({"t":"req","id":1,"m":"x"})");
    VWebShellWin::Emit(&shell, "e", nullptr);
    VWebShellWin::PostScript(&shell, "x");
    EXPECT_FALSE(VWebShellWin::Attach(&shell, &shell));
    EXPECT_FALSE(VWebShellWin::IsTrusted(&shell));
    VWebShellWin::Close(&shell);
    VWebShellWin::Destroy(&shell);
    // Without a view and without a factory, the shell exists but cannot attach.
    ASSERT_TRUE(VWebShellWin::Create(&shell, nullptr));
    int window = 0;
    EXPECT_FALSE(VWebShellWin::Attach(&shell, &window));
    EXPECT_STREQ(VWebShellWin::LastError(&shell).CStr(), "web view not available");
    VWebShellWin::Destroy(&shell);
}

// Workers answer replies while the UI thread closes and destroys the shell: every reply is detached safely
// and nothing touches the freed shell (run under the sanitizers).
TEST(WebShellLife, CloseWhileWorkersSend) {
    for (int round = 0; round < 20; ++round) {
        VWebShellWin shell;
        RecordingWebView *view = new RecordingWebView;
        ASSERT_TRUE(VWebShellWin::Create(&shell, view));
        constexpr int kReplies = 64;
        std::vector<VBridgeReply> replies;
        for (int i = 0; i < kReplies; ++i)
            replies.push_back(VWebShellWin::NewReply(&shell, i));
        std::atomic<bool> go{false};
        std::vector<std::thread> workers;
        for (int w = 0; w < 4; ++w) {
            workers.emplace_back([&, w] {
                while (!go.load())
                    std::this_thread::yield();
                for (int i = w; i < kReplies; i += 4) {
                    VBridgeReply::Resolve(replies[i], "\"some result text\"");
                    VBridgeReply::Release(&replies[i]);
                }
            });
        }
        go.store(true);
        if (round % 2)
            std::this_thread::yield();
        VWebShellWin::Close(&shell);
        VWebShellWin::Destroy(&shell);
        for (std::thread &t : workers)
            t.join();
        EXPECT_EQ(VBridgeReply::LiveCount(), 0);
    }
}

} // namespace
