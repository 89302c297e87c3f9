// Time of the byte-order line sort alone (FVLexSortOrder, no text rebuilding) on texts of different shapes,
// each about 1,000,000 lines or 50 MB, ascending and case sensitive unless the name says otherwise:
//   - Log: the bridge benchmark's log lines (level, unit, user, request id; long shared prefixes per unit);
//   - Source: the lines of this tree's own C++ sources, repeated (indentation, braces, many duplicates);
//   - Words: random lower-case words of 2 to 12 letters;
//   - Dups: 1,000,000 lines drawn from 100 distinct ones;
//   - Prefix: lines sharing their first 120 bytes, then a random number;
//   - LongLines: 40 lines of 1 MB that differ only in their last bytes, among 1,000 short lines.
// The whole-command comparison with a peer is in FVBridgeToolsBench (BM_LineOpSort1M) and FVLineToolsBench.
#include "bench/BenchProcess.h"
#include <benchmark/benchmark.h>

#include <dirent.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Apps/Folvia/core/FVLexSort.h"

namespace {

// Random is a small deterministic generator (xorshift), so every run sorts the same texts.
struct Random {
    uint64_t state = 0x9E3779B97F4A7C15ull;
    uint32_t Next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return uint32_t(state >> 32);
    }
};

// Lines is a text with its lines cut out.
struct Lines {
    std::string text;
    std::vector<FVLexSortLine> lines;

    void Add(const std::string &line) {
        lines.push_back(FVLexSortLine{int32_t(text.size()), int32_t(strnlen(line.c_str(), line.size()))});
        text += line;
        text += '\n';
    }
};

Lines LogLines() {
    static const char *const kLevels[] = {"INFO", "WARN", "DEBUG", "ERROR"};
    static const char *const kUnits[] = {"http", "db.pool", "cache", "auth", "scheduler", "mailer"};
    Random random;
    Lines out;
    char line[160];
    for (int i = 0; i < 1000000; ++i) {
        const uint32_t a = random.Next(), b = random.Next();
        snprintf(line, sizeof line, "%s %s user=%u request=%08x took %u ms", kLevels[a % 4], kUnits[b % 6],
                 a % 50000, b, a % 997);
        out.Add(line);
    }
    return out;
}

// SourceLines reads the C++ files of one folder of the source tree (not recursively) line by line.
void AddSourceFolder(const std::string &folder, std::vector<std::string> *lines) {
    DIR *dir = opendir(folder.c_str());
    if (!dir)
        return;
    while (dirent *entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.size() < 5 || name.compare(name.size() - 4, 4, ".cpp") != 0)
            continue;
        FILE *file = fopen((folder + "/" + name).c_str(), "rb");
        if (!file)
            continue;
        char buffer[4096];
        while (fgets(buffer, sizeof buffer, file)) {
            std::string line = buffer;
            if (!line.empty() && line.back() == '\n')
                line.pop_back();
            lines->push_back(line);
        }
        fclose(file);
    }
    closedir(dir);
}

Lines SourceLines() {
    std::vector<std::string> source;
    for (const char *folder : {"Apps/Folvia/core", "Apps/Folvia/shell", "velora/VClasses/Base", "velora/VClasses/Net"})
        AddSourceFolder(std::string(VELORA_SOURCE_DIR) + "/" + folder, &source);
    Lines out;
    for (size_t i = 0; !source.empty() && out.lines.size() < 1000000; ++i)
        out.Add(source[i % source.size()]);
    return out;
}

Lines Words() {
    Random random;
    Lines out;
    for (int i = 0; i < 1000000; ++i) {
        std::string word(2 + random.Next() % 11, 'a');
        for (char &c : word)
            c = char('a' + random.Next() % 26);
        out.Add(word);
    }
    return out;
}

Lines Duplicates() {
    Random random;
    std::vector<std::string> distinct;
    for (int i = 0; i < 100; ++i)
        distinct.push_back("entry " + std::to_string(random.Next()) + " state " + std::to_string(i % 7));
    Lines out;
    for (int i = 0; i < 1000000; ++i)
        out.Add(distinct[random.Next() % distinct.size()]);
    return out;
}

Lines SharedPrefix() {
    Random random;
    const std::string prefix(120, 'p');
    Lines out;
    for (int i = 0; i < 400000; ++i)
        out.Add(prefix + std::to_string(random.Next()));
    return out;
}

Lines LongLines() {
    Random random;
    Lines out;
    const std::string body(1 << 20, 'L');
    for (int i = 0; i < 1040; ++i)
        out.Add(i % 26 == 0 ? body + std::to_string(random.Next()) : std::to_string(random.Next()));
    return out;
}

void RunSort(benchmark::State &state, const Lines &input, bool caseSensitive, bool descending) {
    std::vector<int32_t> order(input.lines.size());
    for (auto _ : state) {
        const bool sorted = FVLexSortOrder((const unsigned char *)input.text.data(), int64_t(input.text.size()),
                                           input.lines.data(), int32_t(input.lines.size()), caseSensitive,
                                           descending, order.data());
        if (!sorted)
            state.SkipWithError("out of memory");
        benchmark::DoNotOptimize(order.data());
    }
    state.counters["lines"] = double(input.lines.size());
}

#define LEX_SORT_BENCH(name, maker, caseSensitive, descending)                                                  \
    void BM_LexSort##name(benchmark::State &state) {                                                            \
        static const Lines input = maker();                                                                     \
        RunSort(state, input, caseSensitive, descending);                                                       \
    }                                                                                                           \
    BENCHMARK(BM_LexSort##name)->Unit(benchmark::kMillisecond)->UseRealTime()

LEX_SORT_BENCH(Log, LogLines, true, false);
LEX_SORT_BENCH(LogNoCaseDesc, LogLines, false, true);
LEX_SORT_BENCH(Source, SourceLines, true, false);
LEX_SORT_BENCH(Words, Words, true, false);
LEX_SORT_BENCH(Dups, Duplicates, true, false);
LEX_SORT_BENCH(Prefix, SharedPrefix, true, false);
LEX_SORT_BENCH(LongLines, LongLines, true, false);

} // namespace

int main(int argc, char **argv) {
    return BenchMainKeepingLargeBlocks(argc, argv);
}
