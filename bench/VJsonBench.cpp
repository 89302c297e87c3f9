// JSON parsing against RapidJSON (DOM, measured in the same run): a 50 MiB session-like document (tabs with
// escaped document text, numbers, flags and bookmark lists) and a bridge request carrying a 10 MiB escaped
// string. Each iteration parses the whole text and releases the tree.
#include "velora/VClasses/Base/VJson.h"

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include <random>
#include <string>

namespace {

constexpr size_t kSessionBytes = 50u << 20;
constexpr size_t kRequestStringBytes = 10u << 20;

// AppendEscapedText appends about |bytes| bytes of JSON string content as an editor would write a document:
// source lines with quotes, tabs, backslashes, line feeds and some non-ASCII text, escaped.
void AppendEscapedText(std::string &out, size_t bytes, std::mt19937 &rng) {
    static const char *const kPieces[] = {
        "int main(int argc, char **argv) {",
        "    printf(\\\"%d\\\\n\\\", argc);",
        "\\t// \xE4\xB8\xAD\xE6\x96\x87\xE6\xB3\xA8\xE9\x87\x8A comment",
        "    return 0;",
        "}",
        "    const char *path = \\\"C:\\\\Users\\\\me\\\\file.txt\\\";",
        "\\u00e9t\\u00e9 \\ud83d\\ude00 done",
    };
    size_t start = out.size();
    while (out.size() - start < bytes) {
        out += kPieces[rng() % (sizeof kPieces / sizeof kPieces[0])];
        out += "\\n";
    }
}

const std::string &SessionDocument() {
    static std::string text;
    if (!text.empty())
        return text;
    std::mt19937 rng(5);
    text = "{\"version\":3,\"activeTab\":\"tab_1001\",\"autoSave\":true,\"tabs\":[";
    int id = 1001;
    while (text.size() < kSessionBytes) {
        if (id != 1001)
            text += ",";
        text += "{\"id\":\"tab_" + std::to_string(id) + "\",\"title\":\"file" + std::to_string(id) +
                ".cpp\",\"path\":\"project/src/file" + std::to_string(id) +
                ".cpp\",\"language\":\"cpp\",\"encoding\":\"UTF-8\",\"eol\":\"LF\",\"dirty\":" +
                (rng() % 2 ? "true" : "false") +
                ",\"pinned\":false,\"cursorLine\":" + std::to_string(rng() % 5000) +
                ",\"cursorColumn\":" + std::to_string(rng() % 120) +
                ",\"scroll\":" + std::to_string((rng() % 100000) / 7.0) + ",\"bookmarks\":[";
        int marks = static_cast<int>(rng() % 20);
        for (int m = 0; m < marks; ++m)
            text += (m ? "," : "") + std::to_string(rng() % 5000);
        text += "],\"content\":\"";
        AppendEscapedText(text, 2000 + rng() % 60000, rng);
        text += "\"}";
        ++id;
    }
    text +=
        "],\"recent\":[\"/a\",\"/b\"],\"window\":{\"x\":10,\"y\":20,\"w\":1280.5,\"h\":800,\"max\":null}}";
    return text;
}

const std::string &RequestWithLargeString() {
    static std::string text;
    if (!text.empty())
        return text;
    std::mt19937 rng(6);
    text = "{\"t\":\"req\",\"id\":42,\"m\":\"folvia.saveTab\",\"a\":{\"id\":\"tab_1001\",\"content\":\"";
    AppendEscapedText(text, kRequestStringBytes, rng);
    text += "\",\"encoding\":\"GBK\",\"eol\":\"CRLF\"}}";
    return text;
}

void ParseVelora(benchmark::State &state, const std::string &text) {
    for (auto _ : state) {
        VJsonValue value;
        int code = VJsonParse(&value, text.c_str());
        if (code != 0)
            state.SkipWithError("parse failed");
        VJsonFree(&value);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

void ParseRapid(benchmark::State &state, const std::string &text) {
    for (auto _ : state) {
        rapidjson::Document document;
        document.Parse<rapidjson::kParseFullPrecisionFlag>(text.c_str(), text.size());
        if (document.HasParseError())
            state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(document);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

void BM_VeloraSession(benchmark::State &state) {
    ParseVelora(state, SessionDocument());
}
void BM_RapidJsonSession(benchmark::State &state) {
    ParseRapid(state, SessionDocument());
}
void BM_VeloraLargeString(benchmark::State &state) {
    ParseVelora(state, RequestWithLargeString());
}
void BM_RapidJsonLargeString(benchmark::State &state) {
    ParseRapid(state, RequestWithLargeString());
}

} // namespace

BENCHMARK(BM_VeloraSession)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RapidJsonSession)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VeloraLargeString)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RapidJsonLargeString)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
