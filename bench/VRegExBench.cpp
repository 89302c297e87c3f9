// Find-all speed of VRegEx on a 4 MiB source-like document, against PCRE2's interpreter, PCRE2 with its JIT and RE2,
// measured in the same run. Each benchmark walks the whole document match by match, as the editor's find-all
// does, and reports the number of matches as a counter so the engines can be checked to agree.
#include <benchmark/benchmark.h>

// Times a find-all walk over one shared 4 MiB text with four engine setups, each run on the same
// five pattern cases. The case number arrives as state.range(0) and picks a pattern and its flags;
// compiling happens before the timed loop. That loop asks for the next match from a moving start
// offset until none is found. The match count restarts with each iteration, so the counter shows
// the total of one walk. The width macro must precede pcre2.h, which maps the plain pcre2_ names
// to the 8-bit library with it.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <re2/re2.h>

#include <string>

#include "velora/VClasses/Base/VRegEx.h"

namespace {

constexpr int kDocumentBytes = 4 << 20;

// SourceDocument builds a deterministic C-like text of about 4 MiB with identifiers, dates and log lines.
const std::string &SourceDocument() {
    static const std::string document = [] {
        static const char *const kLines[] = {
            "    int foo_count = compute(bar, 42); // refresh foobar cache\n",
            "    if (value > limit) return Error(\"out of range\");\n",
            "// 2024-03-17 reviewed; next check 2025-01-02\n",
            "    log(\"error: could not open file\", path);\n",
            "    for (int i = 0; i < n; ++i) total += weights[i] * items[i];\n",
            "static void Foo(void) { barfoo(); FOO_BAR = 1; }\n",
            "\n",
            "    const char *text = \"plain words without anything special in them\";\n",
        };
        std::string out;
        uint32_t state = 12345;
        while (out.size() < (size_t)kDocumentBytes) {
            // Unsigned overflow is the modulus of this generator. Its low bits repeat quickly, so
            // the line is picked from bit 16 up: the first state is 3554416254, shifted 54236, and
            // modulo 8 that gives 4, the for-loop line.
            state = state * 1103515245u + 12345u;
            out += kLines[(state >> 16) % 8];
        }
        out.resize(kDocumentBytes);
        return out;
    }();
    return document;
}

struct PatternCase {
    const char *pattern;
    int flags; // VRegExFlags
};

// The DenseRange(0, 4) registrations index this table, so a new row needs a wider range there. The
// first case hits foo_count and foobar but not barfoo, which has no word boundary before foo; the
// fourth finds "return Error" only through its flag.
const PatternCase kCases[] = {
    {"\\bfoo\\w*", 0},
    {"(\\d{4})-(\\d{2})-(\\d{2})", 0},
    {"^.*error.*$", VRegExMultiline},
    {"return error", VRegExIgnoreCase},
    {"\\w+", 0},
};

void VRegExFindAll(benchmark::State &state) {
    const PatternCase &c = kCases[state.range(0)];
    const std::string &doc = SourceDocument();
    VRegEx regex;
    if (!regex.Compile(c.pattern, c.flags)) {
        state.SkipWithError(regex.ErrorText());
        return;
    }
    int64_t matches = 0;
    for (auto _ : state) {
        VRegExMatchState ms;
        // One prepared state serves all the MatchPrepared calls of a walk. Its set-up and release
        // are inside the timed loop, while Compile is not.
        regex.PrepareMatch(&ms, doc.c_str(), (int)doc.size());
        VRegExMatch m;
        int start = 0;
        matches = 0;
        while (start <= (int)doc.size() && regex.MatchPrepared(&ms, start, &m)) {
            matches++;
            // An empty match at 10 continues from 11; without that step the same match would come
            // back forever.
            start = m.End(0) > m.Start(0) ? m.End(0) : m.End(0) + 1;
        }
        VRegEx::FreeMatchState(&ms);
    }
    state.counters["matches"] = (double)matches;
    state.SetBytesProcessed(state.iterations() * (int64_t)doc.size());
}

// Pcre2Walk is PCRE2's find-all, with its interpreter or (|jit|) its just-in-time compiler.
void Pcre2Walk(benchmark::State &state, bool jit) {
    const PatternCase &c = kCases[state.range(0)];
    const std::string &doc = SourceDocument();
    uint32_t options = 0;
    if (c.flags & VRegExIgnoreCase)
        options |= PCRE2_CASELESS;
    if (c.flags & VRegExMultiline)
        options |= PCRE2_MULTILINE;
    int error;
    PCRE2_SIZE offset;
    pcre2_code *code =
        pcre2_compile((PCRE2_SPTR)c.pattern, PCRE2_ZERO_TERMINATED, options, &error, &offset, nullptr);
    // Once this succeeds, pcre2_match uses the JIT code by itself, so the walk below is the same
    // for both modes.
    if (jit && pcre2_jit_compile(code, PCRE2_JIT_COMPLETE) != 0)
        state.SkipWithError("no JIT here");
    pcre2_match_data *data = pcre2_match_data_create_from_pattern(code, nullptr);
    int64_t matches = 0;
    for (auto _ : state) {
        PCRE2_SIZE start = 0;
        matches = 0;
        while (start <= doc.size() &&
               pcre2_match(code, (PCRE2_SPTR)doc.data(), doc.size(), start, 0, data, nullptr) >= 0) {
            PCRE2_SIZE *ov = pcre2_get_ovector_pointer(data);
            matches++;
            start = ov[1] > ov[0] ? ov[1] : ov[1] + 1;
        }
    }
    pcre2_match_data_free(data);
    pcre2_code_free(code);
    state.counters["matches"] = (double)matches;
    state.SetBytesProcessed(state.iterations() * (int64_t)doc.size());
}

void Pcre2FindAll(benchmark::State &state) {
    Pcre2Walk(state, false);
}

void Pcre2JitFindAll(benchmark::State &state) {
    Pcre2Walk(state, true);
}

void Re2FindAll(benchmark::State &state) {
    const PatternCase &c = kCases[state.range(0)];
    const std::string &doc = SourceDocument();
    RE2::Options options;
    options.set_case_sensitive(!(c.flags & VRegExIgnoreCase));
    // RE2 consults one_line only in POSIX-syntax mode, so multiline matching depends on this. That
    // mode in turn needs \d, \w and \b switched on explicitly, as the next two options do.
    options.set_posix_syntax(true);
    options.set_perl_classes(true);
    options.set_word_boundary(true);
    options.set_one_line(!(c.flags & VRegExMultiline));
    options.set_longest_match(false);
    RE2 re(c.pattern, options);
    int groups = re.NumberOfCapturingGroups() + 1;
    std::vector<re2::StringPiece> spans(groups);
    re2::StringPiece text(doc);
    int64_t matches = 0;
    for (auto _ : state) {
        size_t start = 0;
        matches = 0;
        while (start <= doc.size() &&
               re.Match(text, start, doc.size(), RE2::UNANCHORED, spans.data(), groups)) {
            size_t s = spans[0].data() - doc.data();
            size_t e = s + spans[0].size();
            matches++;
            start = e > s ? e : e + 1;
        }
    }
    state.counters["matches"] = (double)matches;
    state.SetBytesProcessed(state.iterations() * (int64_t)doc.size());
}

} // namespace

BENCHMARK(VRegExFindAll)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);
BENCHMARK(Pcre2FindAll)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);
BENCHMARK(Pcre2JitFindAll)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);
BENCHMARK(Re2FindAll)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
