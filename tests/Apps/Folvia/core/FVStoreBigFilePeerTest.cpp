// Big-file streaming on a generated 200 MiB log against GNU grep: the chunk window moved forward and back
// tiles the file byte for byte, the whole-file search reports the lines (numbers and offsets) grep -n -b
// reports, the extraction of matching lines equals grep's output, and the process's peak memory stays far
// below the file's size throughout. UTF-16 logs made by iconv are searched with grep over the UTF-8 original
// as the oracle.
#include "Apps/Folvia/core/FVStoreBigFile.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdio>
#include <string>
#include <vector>

#include "FVBigFileTestSupport.h"

namespace {

using bigws::Str;

constexpr int64_t kLogBytes = 200ll * 1024 * 1024;
constexpr int kNeedleEvery = 5003; // lines between two marked lines
constexpr int32_t kWindow = 1048576;
constexpr int kBlockBytes = 1 << 20; // the log repeats one block of this size

// WriteLog writes |bytes| bytes of access-log lines to |path|: one block of generated lines, written again
// and again. Every kNeedleEvery-th line carries a marker in one of three spellings; every tenth line ends in
// CRLF. The block ends with a line end, so every copy starts a line.
void WriteLog(const std::string &path, int64_t bytes) {
    static const char *const kLevels[] = {"INFO", "WARN", "ERROR", "DEBUG"};
    static const char *const kMarks[] = {" NEEDLE", " needle", " NeEdLe"};
    std::string block;
    for (int i = 0;; ++i) {
        char line[256];
        int n = snprintf(line, sizeof line,
                         "2026-03-18 10:%02d:%02d.%03d [%s] 10.%d.%d.%d GET /api/v1/items/%d %d %dms%s%s\n",
                         i / 60000 % 60, i / 1000 % 60, i % 1000, kLevels[i % 4], i % 7, i % 251, i % 13, i,
                         200 + i % 5, i % 997, i % kNeedleEvery == 7 ? kMarks[i / kNeedleEvery % 3] : "",
                         i % 10 == 3 ? "\r" : "");
        if (block.size() + (size_t)n > (size_t)kBlockBytes)
            break;
        block.append(line, (size_t)n);
    }
    block.resize((size_t)kBlockBytes, '.');
    block.back() = '\n';
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    for (int64_t written = 0; written < bytes; written += kBlockBytes)
        fwrite(block.data(), 1, block.size(), f);
    fclose(f);
}

// SameAsNormalized tells whether |text| equals |raw| with its CRLF and lone CR turned into LF, without
// copying either.
bool SameAsNormalized(const VStringA &text, const std::string &raw) {
    const char *t = text.CStr();
    const int64_t length = text.GetLength();
    int64_t k = 0;
    for (size_t i = 0; i < raw.size(); ++i, ++k) {
        char c = raw[i];
        if (c == '\r') {
            c = '\n';
            if (i + 1 < raw.size() && raw[i + 1] == '\n')
                ++i;
        }
        if (k >= length || t[k] != c)
            return false;
    }
    return k == length;
}

// Shell returns the standard output of |command|.
std::string Shell(const std::string &command) {
    FILE *p = popen(command.c_str(), "r");
    if (!p)
        return "<popen failed>";
    std::string out;
    char chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, p)) > 0)
        out.append(chunk, n);
    pclose(p);
    return out;
}

// GrepLines parses "line:offset:..." lines of grep -n -b into (line, offset) pairs.
std::vector<std::pair<int64_t, int64_t>> GrepLines(const std::string &out) {
    std::vector<std::pair<int64_t, int64_t>> lines;
    for (size_t at = 0; at < out.size();) {
        size_t end = out.find('\n', at);
        if (end == std::string::npos)
            end = out.size();
        long long line = 0, offset = 0;
        if (sscanf(out.c_str() + at, "%lld:%lld:", &line, &offset) == 2)
            lines.push_back({line, offset});
        at = end + 1;
    }
    return lines;
}

// ResetPeakRss starts a new high-water mark of the resident set (Linux clear_refs), so that memory used by
// tests run earlier in the same process does not count here.
void ResetPeakRss() {
    FILE *f = fopen("/proc/self/clear_refs", "w");
    if (!f)
        return;
    fputs("5", f);
    fclose(f);
}

// PeakRssBytes returns the resident set's high-water mark.
int64_t PeakRssBytes() {
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return (int64_t)usage.ru_maxrss * 1024;
}

class BigFilePeerTest : public bigws::StoreTest {};

TEST_F(BigFilePeerTest, TwoHundredMegabyteLogAgreesWithGrep) {
    const std::string path = dir / "access.log";
    WriteLog(path, kLogBytes);
    ResetPeakRss();
    FILE *f = fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    fseek(f, 0, SEEK_END);
    const int64_t size = ftell(f);
    fclose(f);
    const std::string id = AddTab(path, "access.log");

    // Forward: each chunk starts where the last one ended and holds exactly those bytes.
    FVTab &tab = TabAt(0);
    int64_t next = 0;
    while (next < size) {
        ASSERT_TRUE(FVStore::ReadBigChunk(tab, next, kWindow, nullptr));
        ASSERT_EQ(tab.big_chunk_offset, next);
        ASSERT_TRUE(SameAsNormalized(tab.content, bigws::ReadAt(path, next, tab.big_chunk_len))) << next;
        next += tab.big_chunk_len;
    }
    // Back: from the end, each chunk ends where the later one began.
    ASSERT_TRUE(FVStore::ReadBigChunk(tab, size, kWindow, nullptr));
    while (tab.big_chunk_offset > kWindow) {
        const int64_t end = tab.big_chunk_offset;
        ASSERT_TRUE(FVStore::ReadBigChunk(tab, end - kWindow, kWindow, nullptr));
        ASSERT_EQ(tab.big_chunk_offset + tab.big_chunk_len, end);
        ASSERT_TRUE(
            SameAsNormalized(tab.content, bigws::ReadAt(path, tab.big_chunk_offset, tab.big_chunk_len)))
            << tab.big_chunk_offset;
    }

    // Search: the same lines as grep, case-sensitive and folded, and the first 1000 of a frequent word.
    struct Case {
        const char *query;
        bool caseSensitive;
        const char *grepFlags;
    } cases[] = {{"NEEDLE", true, "-F"}, {"needle", false, "-F -i"}, {"[ERROR] 10.3.", true, "-F"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.query);
        std::string quoted = std::string("'") + c.query + "'";
        auto expected = GrepLines(Shell(std::string("grep -n -b ") + c.grepFlags + " -- " + quoted + " " +
                                        path + " 2>/dev/null | head -n 1000"));
        long long count =
            atoll(Shell(std::string("grep -c ") + c.grepFlags + " -- " + quoted + " " + path).c_str());
        ASSERT_GT(expected.size(), 10u);
        bigws::JsonAnswer answer(FVStore::BigFileSearch(id.c_str(), c.query, c.caseSensitive, 1000));
        ASSERT_EQ(answer.error, 0);
        const VJsonValue *matches = answer.Get("matches");
        ASSERT_EQ(VJsonArraySize(matches), expected.size());
        EXPECT_EQ(answer.Number("total"), (double)expected.size());
        EXPECT_EQ(answer.Flag("truncated"), count >= 1000);
        EXPECT_EQ(answer.Number("fileSize"), (double)size);
        for (size_t i = 0; i < expected.size(); ++i) {
            const VJsonValue *m = VJsonArrayAt(matches, i);
            ASSERT_EQ(bigws::NumberOf(m, "line"), (double)expected[i].first) << i;
            ASSERT_EQ(bigws::NumberOf(m, "offset"), (double)expected[i].second) << i;
        }
    }

    // Extraction: the new tab holds grep's output (line ends dropped, joined by LF).
    VStringA newId = FVStore::BigFileExtractLines(id.c_str(), "needle", false, 0);
    ASSERT_FALSE(newId.IsEmpty());
    int32_t slot = SlotOf(newId);
    ASSERT_GE(slot, 0);
    std::string grepped = Shell("grep -F -i -- needle " + path + " | tr -d '\\r'");
    if (!grepped.empty() && grepped.back() == '\n')
        grepped.pop_back();
    EXPECT_EQ(Str(TabAt(slot).content), grepped);
    EXPECT_EQ(Str(TabAt(slot).title), "filtered_access.log");
    EXPECT_EQ(Str(TabAt(slot).lang_id), "log");

    // Nothing above held more than a few chunks and blocks. (AddressSanitizer keeps freed memory in
    // quarantine, so the resident set says nothing there.)
#if !defined(VELORA_ADDRESS_SANITIZER)
    EXPECT_LT(PeakRssBytes(), 64ll * 1024 * 1024) << "peak RSS " << PeakRssBytes();
    EXPECT_LT(PeakRssBytes() * 4, size);
    RecordProperty("peak_rss_bytes", (int)PeakRssBytes());
#endif
}

TEST_F(BigFilePeerTest, Utf16LogsAgreeWithGrepOverIconv) {
    // A 3 MiB UTF-8 log with CJK text, converted by iconv; the searches over the UTF-16 files must give the
    // lines grep gives over the UTF-8 original, across block boundaries.
    std::string text;
    for (int i = 0; text.size() < 3u * 1024 * 1024; ++i) {
        char line[160];
        snprintf(line, sizeof line, "%d 行 服务器 上线 %s 结束\r\n", i,
                 i % 997 == 5 ? "Needle 命中" : "普通");
        text += line;
    }
    const std::string source = dir / "source.log";
    ostest::WriteText(source, text);
    std::string grepped = Shell("grep -F -i -- needle " + source + " | tr -d '\\r'");
    auto lines = GrepLines(Shell("grep -n -b -F -i -- needle " + source));
    ASSERT_GT(lines.size(), 20u);
    if (!grepped.empty() && grepped.back() == '\n')
        grepped.pop_back();
    struct Case {
        const char *name;
        const char *command;
    } cases[] = {
        {"le.log", "iconv -f UTF-8 -t UTF-16LE"},
        {"be.log", "iconv -f UTF-8 -t UTF-16BE"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir / c.name;
        const bool bigEndian = c.name[0] == 'b';
        Shell(std::string("printf '") + (bigEndian ? "\\376\\377" : "\\377\\376") + "' > " + path + " && " +
              c.command + " " + source + " >> " + path);
        const std::string id = AddTab(path, c.name);
        bigws::JsonAnswer answer(FVStore::BigFileSearch(id.c_str(), "NEEDLE", false, 1000));
        const VJsonValue *matches = answer.Get("matches");
        ASSERT_EQ(VJsonArraySize(matches), lines.size());
        for (size_t i = 0; i < lines.size(); ++i)
            ASSERT_EQ(bigws::NumberOf(VJsonArrayAt(matches, i), "line"), (double)lines[i].first) << i;
        VStringA made = FVStore::BigFileExtractLines(id.c_str(), "needle", false, 0);
        ASSERT_FALSE(made.IsEmpty());
        EXPECT_EQ(Str(TabAt(SlotOf(made)).content), grepped);
    }
}

} // namespace
