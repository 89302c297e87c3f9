// Answers that cannot be written whole. The second heap slot, which the program never selects, is capped for
// single requests while a request is dispatched, so that the answer's writer (or a JSON builder feeding it)
// drops an append, as it does when memory runs out or a text passes the string limit. Such an answer goes
// out as the error envelope, never as a result with cut or empty fields; and an edit that cannot be applied
// for want of memory answers "ok": false with the error and leaves the text alone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FVBridgeTestSupport.h"
#include "velora/VClasses/Base/VAllocator.h"

using bridgetest::Answer;
using bridgetest::Harness;
using bridgetest::Message;
using bridgetest::Quote;
using storetest::Str;
using storetest::Tab;

namespace {

constexpr uint64_t kCap = 1 << 20;

// CappedCall dispatches one request with this thread's allocations capped at kCap, and returns the one
// message it delivered.
Answer CappedCall(Harness &h, const std::string &method, const std::string &arguments) {
    const std::string request = h.Request(method, arguments);
    h.view->TakeScripts();
    VHeapAllocator *heap = static_cast<VHeapAllocator *>(VGetAllocatorSlot(1));
    heap->Create(0, 0, kCap);
    VSetThreadAllocator(1);
    VWebShellWin::Dispatch(&h.shell, request.c_str());
    VSetThreadAllocator(0);
    heap->Create(0, 0, 0);
    std::vector<std::string> scripts = h.view->TakeScripts();
    EXPECT_EQ(1u, scripts.size()) << method;
    return Answer(scripts.empty() ? std::string("{}") : Message(scripts.back()));
}

std::string LongText() {
    std::string text;
    while (text.size() < (2u << 20))
        text += "a line of the long document, long enough to matter\n";
    return text;
}

} // namespace

// Each method answers a long tab's text (directly, or in the session): with the
// writer failing, the page hears the error envelope.
TEST(FVBridgeAnswerTest, FailedWriterAnswersTheErrorEnvelope) {
    Harness h;
    const std::string text = LongText();
    VStringA id = FVStore::NewTab("long.txt", text.c_str(), "plaintext");
    ASSERT_FALSE(id.IsEmpty());
    const std::string tab = "{\"tabId\":" + Quote(Str(id)) + "}";
    const struct {
        const char *method;
        std::string arguments;
    } cases[] = {
        {"folvia.getTabContent", tab},
        {"folvia.state", "{}"},
        {"folvia.activateTab", tab},
    };
    for (const auto &c : cases) {
        Answer answer = CappedCall(h, c.method, c.arguments);
        EXPECT_EQ(answer.Str("t"), "err") << c.method << ": " << answer.text.substr(0, 300);
        EXPECT_EQ(answer.Str("c"), "EFAIL") << c.method;
        EXPECT_EQ(answer.Str("e"), "内存分配失败") << c.method;
    }
    // Uncapped, the same requests answer in full.
    Answer whole = h.Call("folvia.getTabContent", tab);
    EXPECT_EQ(whole.Str("t"), "res") << whole.text.substr(0, 300);
    EXPECT_TRUE(whole.Str("r.tab.content") == text);
}

// An edit of a long text whose result cannot be allocated answers "ok": false with the error (the page then
// sends the whole text), and the stored text stays as it was.
TEST(FVBridgeAnswerTest, EditsWithoutMemoryAnswerAnErrorAndKeepTheText) {
    Harness h;
    std::string text = LongText();
    text += text; // 4 MiB: the edited text alone passes the cap
    VStringA id = FVStore::NewTab("long.txt", "", "plaintext");
    uint32_t sum = 0;
    ASSERT_TRUE(FVStore::UpdateContent(id.CStr(), VStringA(text.c_str()), 0, 0, &sum));
    const std::string arguments = "{\"tabId\":" + Quote(Str(id)) + ",\"baseUnits\":" + std::to_string(text.size()) +
                                  ",\"baseSum\":" + std::to_string(sum) + ",\"edits\":[[10,10,\"typed\"]]}";
    Answer answer = CappedCall(h, "folvia.applyEdits", arguments);
    EXPECT_EQ(answer.Str("t"), "res") << answer.text.substr(0, 300);
    EXPECT_FALSE(answer.Bool("r.ok"));
    EXPECT_FALSE(answer.Bool("r.stale"));
    EXPECT_EQ(answer.Str("r.error"), "内存分配失败");
    EXPECT_FALSE(answer.Has("r.sum"));
    EXPECT_TRUE(Str(Tab(id).content) == text) << "the stored text changed";
}
