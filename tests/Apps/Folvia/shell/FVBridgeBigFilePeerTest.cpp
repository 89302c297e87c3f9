// The large-file methods through the bridge: a sparse 12 GiB file reached at "offset": 1e10 (a 64-bit
// offset, not cut to 32 bits), the chunk bounds, refusals on an ordinary tab, and the whole-file search
// whose hits equal GNU grep's (LC_ALL=C grep -n -b -F) on a generated log, with the extraction into a new
// tab.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "FVBridgeTestSupport.h"
#include "PythonPeer.h"

using bridgetest::Answer;
using bridgetest::Harness;
using bridgetest::Quote;
using storetest::Str;

namespace {

// GrepHits runs grep -n -b -F with |flags| over |path| and returns its (line, line offset, text) hits.
std::vector<std::pair<std::pair<long long, long long>, std::string>>
GrepHits(const std::string &flags, const std::string &query, const std::string &path) {
    int status = 0;
    std::string out = peer::RunCommand(
        "LC_ALL=C grep -n -b -F " + flags + " -- '" + query + "' '" + path + "'", "", &status);
    std::vector<std::pair<std::pair<long long, long long>, std::string>> hits;
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        std::string line = out.substr(start, end - start);
        size_t first = line.find(':');
        size_t second = line.find(':', first + 1);
        hits.push_back({{atoll(line.c_str()), atoll(line.c_str() + first + 1)}, line.substr(second + 1)});
        start = end + 1;
    }
    return hits;
}

} // namespace

TEST(FVBridgeBigFilePeerTest, SparseTwelveGibFileIsReachedWithA64BitOffset) {
    Harness h;
    const std::string path = h.sandbox.File("sparse.log");
    {
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        const std::string head = "head line\n";
        ASSERT_EQ((ssize_t)head.size(), pwrite(fd, head.data(), head.size(), 0));
        std::string far;
        for (int i = 0; i < 2000; ++i)
            far += "far line " + std::to_string(i) + "\n";
        // The text starts 100 bytes before 10^10, so the chunk begins at the first line end after the offset.
        ASSERT_EQ((ssize_t)far.size(), pwrite(fd, far.data(), far.size(), 10000000000LL - 100));
        ASSERT_EQ(0, ftruncate(fd, 12LL << 30));
        close(fd);
    }
    Answer opened = h.Call("folvia.openFile", "{\"path\":" + Quote(path) + "}");
    ASSERT_TRUE(opened.Bool("r.ok")) << opened.Str("r.error");
    EXPECT_TRUE(opened.Bool("r.session.active_tab.is_big_file"));
    EXPECT_EQ(double(12LL << 30), opened.Num("r.session.active_tab.big_file_size"));

    Answer moved = h.Call("folvia.bigFileLoadChunk", R"({"offset":1e10,"chunkBytes":4096})");
    ASSERT_TRUE(moved.Bool("r.ok")) << moved.Str("r.error");
    const double offset = moved.Num("r.session.active_tab.big_chunk_offset");
    EXPECT_GT(offset, 1e10 - 100);
    EXPECT_LT(offset, 1e10 + 4096);
    EXPECT_GT(moved.Num("r.session.active_tab.big_chunk_len"), 4096)
        << "4096 is raised to the 32 KiB minimum";
    const std::string content = moved.Str("r.session.active_tab.content");
    EXPECT_EQ(0u, content.find("far line ")) << content.substr(0, 40);

    // Refusals: an ordinary tab, and the answer's shape.
    ASSERT_TRUE(h.Call("folvia.newTab", R"({"content":"small"})").Bool("r.ok"));
    Answer refused = h.Call("folvia.bigFileLoadChunk", R"({"offset":0})");
    EXPECT_NE(std::string::npos,
              refused.text.find("\"r\":{\"ok\":false,\"error\":\"当前标签页不是超大流式文件\",\"session\":"));
    Answer extractOrdinary = h.Call("folvia.bigFileExtractLines", R"({"query":"small"})");
    EXPECT_FALSE(extractOrdinary.Bool("r.ok"));
    EXPECT_EQ("", extractOrdinary.Str("r.tabId"));
    Answer searchOrdinary = h.Call("folvia.bigFileSearch", R"({"query":"small"})");
    EXPECT_FALSE(searchOrdinary.Bool("r.ok"));
}

TEST(FVBridgeBigFilePeerTest, SearchHitsEqualGrepAndExtractionOpensANewTab) {
    Harness h;
    const std::string path = h.sandbox.File("app.log");
    std::string log;
    for (int i = 0; log.size() < 6u * 1024 * 1024; ++i) {
        log += "2026-01-01 12:00:" + std::to_string(i % 60) + " worker-" + std::to_string(i % 17);
        if (i % 197 == 0)
            log += " ERROR disk Quota exceeded for user" + std::to_string(i);
        else if (i % 401 == 0)
            log += " warn quota near limit";
        else
            log += " INFO request served in " + std::to_string(i % 1000) + " ms";
        log += "\n";
    }
    peer::WriteWhole(path, log);
    const std::string logTabId = h.Call("folvia.openFile", "{\"path\":" + Quote(path) + "}").Str("r.tabId");
    ASSERT_TRUE(h.Call("folvia.getTabContent").Bool("r.tab.is_big_file"));

    struct Case {
        const char *query;
        bool caseSensitive;
        const char *grepFlags;
    };
    for (const Case &c : {Case{"Quota", true, ""}, Case{"QUOTA", false, "-i"}}) {
        SCOPED_TRACE(c.query);
        auto hits = GrepHits(c.grepFlags, c.query, path);
        ASSERT_GT(hits.size(), 100u);
        ASSERT_LT(hits.size(), 1000u);
        Answer found = h.Call("folvia.bigFileSearch",
                              std::string("{\"query\":\"") + c.query + "\",\"caseSensitive\":" +
                                  (c.caseSensitive ? "true" : "false") + ",\"maxMatches\":5000}");
        ASSERT_TRUE(found.Bool("r.ok"));
        EXPECT_EQ(double(hits.size()), found.Num("r.total"));
        EXPECT_EQ(double(log.size()), found.Num("r.fileSize"));
        EXPECT_FALSE(found.Bool("r.truncated"));
        for (size_t i = 0; i < hits.size(); ++i) {
            const std::string at = "r.matches." + std::to_string(i);
            ASSERT_EQ(double(hits[i].first.first), found.Num(at + ".line")) << i;
            ASSERT_EQ(double(hits[i].first.second), found.Num(at + ".offset")) << i;
            ASSERT_EQ(hits[i].second.substr(0, 180), found.Str(at + ".preview")) << i;
        }
    }
    // A frequent word: at most 1000 listed, the total is grep's count; 0 means 200.
    auto frequent = GrepHits("", "worker-1", path);
    Answer many =
        h.Call("folvia.bigFileSearch", R"({"query":"worker-1","caseSensitive":true,"maxMatches":5000})");
    EXPECT_EQ(1000u, many.At("r.matches") ? VJsonArraySize(many.At("r.matches")) : 0u);
    EXPECT_TRUE(many.Bool("r.truncated"));
    EXPECT_EQ(double(frequent[999].first.first), many.Num("r.matches.999.line"));
    Answer defaulted = h.Call("folvia.bigFileSearch", R"({"query":"worker-1","maxMatches":0})");
    EXPECT_EQ(200u, VJsonArraySize(defaulted.At("r.matches")));
    EXPECT_NE(
        std::string::npos,
        h.Call("folvia.bigFileSearch", "{}")
            .text.find("\"r\":{\"ok\":false,\"error\":\"搜索关键词不能为空\",\"total\":0,\"matches\":[]}"));

    // Extraction: a new ordinary tab with grep's lines; the big-file tab stays as it was.
    auto quota = GrepHits("", "Quota", path);
    Answer extracted = h.Call("folvia.bigFileExtractLines", R"({"query":"Quota","caseSensitive":true})");
    ASSERT_TRUE(extracted.Bool("r.ok"));
    EXPECT_EQ(extracted.Str("r.tabId"), extracted.Str("r.session.active_tab_id"));
    EXPECT_EQ("filtered_app.log", extracted.Str("r.session.active_tab.title"));
    EXPECT_EQ("log", extracted.Str("r.session.active_tab.lang_id"));
    std::string expected;
    for (size_t i = 0; i < quota.size(); ++i)
        expected += (i ? "\n" : "") + quota[i].second;
    EXPECT_EQ(expected, extracted.Str("r.session.active_tab.content"));
    Answer bigTab = h.Call("folvia.getTabContent", "{\"tabId\":" + Quote(logTabId) + "}");
    EXPECT_TRUE(bigTab.Bool("r.tab.is_big_file"));
    EXPECT_EQ(0, bigTab.Num("r.tab.big_chunk_offset"));
}

// Extraction keeps at most its default 5000 lines and says so: the answer counts the lines the new tab holds
// and every matching line of the file, and tells whether the maximum cut the list. grep -c on the file is the
// oracle for the count under, at and past the limit (case folded or not, the last line without a line end
// counted), and the new tab holds grep's first lines.
TEST(FVBridgeBigFilePeerTest, ExtractionCountsEveryMatchingLineAndSaysWhenTheLimitCutTheList) {
    Harness h;
    const std::string path = h.sandbox.File("big.txt");
    std::string text;
    int atLimit = 0;
    for (int i = 0; text.size() < 6500000; ++i) {
        text += "2026-01-01 row " + std::to_string(i) + " worker-" + std::to_string(i % 17);
        if (i % 9 == 0)
            text += i % 2 ? " Retry scheduled" : " RETRY scheduled";
        if (i % 19 == 1 && atLimit < 5000) {
            text += " AtLimit";
            ++atLimit;
        }
        if (i % 2000 == 7)
            text += " Rare";
        text += "\n";
    }
    text += "last line Rare retry without a line end";
    ASSERT_EQ(5000, atLimit);
    peer::WriteWhole(path, text);
    ASSERT_TRUE(
        h.Call("folvia.openFile", "{\"path\":" + Quote(path) + "}").Bool("r.session.active_tab.is_big_file"));
    const std::string bigTab = h.Call("folvia.getTabContent").Str("r.tab.id");

    struct Case {
        const char *what;
        const char *query;
        bool caseSensitive;
        const char *grepFlags;
        bool cut; // the count is past the limit
    } cases[] = {
        {"under the limit", "Rare", true, "", false},
        {"at the limit", "AtLimit", true, "", false},
        {"past the limit, case folded", "retry", false, "-i", true},
        {"past the limit, case kept", "RETRY", true, "", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int status = 0;
        const std::string grepCount = peer::RunCommand(std::string("LC_ALL=C grep -c -F ") + c.grepFlags +
                                                           " -- '" + c.query + "' '" + path + "'",
                                                       "", &status);
        const long long total = atoll(grepCount.c_str());
        ASSERT_GT(total, 0);
        EXPECT_EQ(c.cut, total > 5000) << total;
        const auto hits = GrepHits(c.grepFlags, c.query, path);
        ASSERT_EQ(size_t(total), hits.size());

        Answer made = h.Call("folvia.bigFileExtractLines",
                             "{\"tabId\":" + Quote(bigTab) + ",\"query\":" + Quote(c.query) +
                                 ",\"caseSensitive\":" + (c.caseSensitive ? "true" : "false") + "}");
        ASSERT_TRUE(made.Bool("r.ok"));
        const long long kept = total < 5000 ? total : 5000;
        EXPECT_EQ(double(total), made.Num("r.total"));
        EXPECT_EQ(double(kept), made.Num("r.lines"));
        EXPECT_EQ(c.cut, made.Bool("r.truncated"));
        std::string expected;
        for (long long i = 0; i < kept; ++i)
            expected += (i ? "\n" : "") + hits[size_t(i)].second;
        EXPECT_EQ(expected, made.Str("r.session.active_tab.content"));
        ASSERT_TRUE(h.Call("folvia.closeTab", "{\"tabId\":" + Quote(made.Str("r.tabId")) + "}").Bool("r.ok"));
    }
    // Nothing made, nothing counted.
    Answer none =
        h.Call("folvia.bigFileExtractLines", "{\"tabId\":" + Quote(bigTab) + ",\"query\":\"zzz-none\"}");
    EXPECT_TRUE(none.Bool("r.ok")) << "an empty result is a new empty tab";
    EXPECT_EQ(0, none.Num("r.total"));
    EXPECT_FALSE(none.Bool("r.truncated"));
}
