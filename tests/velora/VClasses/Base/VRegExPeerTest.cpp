// Differential test of VRegEx against Python's `regex` module (Debian python3-regex, run by
// /usr/bin/python3): a few thousand generated patterns, each run on a few generated subjects, must give the
// same first match and the same group spans. The generator writes every pattern twice, once in this engine's
// dialect and once translated into Python's, so that the dialect differences are spelled out in one place:
// - . never matches LF or CR here (Python: only LF), unless dot-all is on;
// - ^ and $ are the subject's start and end (Python's $ also matches before a final LF); under multiline they
//   also match after and before CR as well as LF;
// - a back reference to a group that has not taken part matches empty here (Python: fails), written in Python
//   as the conditional (?(n)\n);
// - \z is Python's \Z; case-insensitive matching knows ASCII letters only (Python's ASCII flag).
// All cases go to one Python process at once.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "velora/VClasses/Base/VRegEx.h"

namespace {

constexpr int kPatternCount = 3000;
constexpr int kSubjectsPerPattern = 3;
constexpr int kMaxSubjectChars = 12;
constexpr const char *kPython = "/usr/bin/python3";

// A small deterministic generator (the same sequence on every machine).
struct Random {
    uint64_t state;
    uint32_t Next() {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return (uint32_t)(state >> 33);
    }
    int Below(int n) { return (int)(Next() % (uint32_t)n); }
    bool Chance(int percent) { return Below(100) < percent; }
};

// One generated pattern in both dialects.
struct Pattern {
    std::string ours;
    std::string python;
    int flags;
};

struct Generator {
    Random random;
    int flags = 0;
    int groups = 0;
    bool insideLookbehind = false;
    std::vector<int> closedGroups;
    std::vector<bool> namedGroups; // by group number - 1

    void Emit(Pattern &out, const std::string &ours, const std::string &python) {
        out.ours += ours;
        out.python += python;
    }

    void Literal(Pattern &out) {
        static const char *const kLiterals[] = {"a", "b", "c", "a", "b", "A", "\\n", "-", "\xc3\xa9"};
        const char *literal = kLiterals[random.Below(9)];
        Emit(out, literal, literal);
    }

    // Atom writes one atom and returns whether a quantifier may follow it.
    bool Atom(Pattern &out, int depth) {
        int choice = random.Below(depth > 2 ? 9 : 16);
        switch (choice) {
        case 0:
        case 1:
        case 2:
        case 3:
            Literal(out);
            return true;
        case 4:
            Emit(out, ".", (flags & VRegExDotAll) ? "(?s:.)" : "[^\\n\\r]");
            return true;
        case 5: {
            static const char *const kClasses[] = {"[ab]", "[^a]",   "[a-c]",  "\\w", "\\W",
                                                   "\\s",  "[\\d-]", "[^\\n]", "\\S", "[A-Z]"};
            const char *cls = kClasses[random.Below(10)];
            Emit(out, cls, cls);
            return true;
        }
        case 6: {
            int kind = random.Below(6);
            if (kind == 0)
                Emit(out, "^", (flags & VRegExMultiline) ? "(?:(?<=[\\n\\r])|\\A)" : "\\A");
            else if (kind == 1)
                Emit(out, "$", (flags & VRegExMultiline) ? "(?=[\\n\\r]|\\Z)" : "\\Z");
            else if (kind == 2)
                Emit(out, "\\b", "\\b");
            else if (kind == 3)
                Emit(out, "\\B", "\\B");
            else if (kind == 4)
                Emit(out, "\\A", "\\A");
            else
                Emit(out, "\\z", "\\Z");
            return false;
        }
        case 7:
            if (!closedGroups.empty()) {
                int number = closedGroups[random.Below((int)closedGroups.size())];
                std::string n = std::to_string(number);
                if (namedGroups[number - 1] && random.Chance(50)) {
                    std::string name = "g" + n;
                    Emit(out, random.Chance(50) ? "\\k<" + name + ">" : "(?P=" + name + ")",
                         "(?(" + name + ")(?P=" + name + "))");
                    return true;
                }
                Emit(out, "\\" + n, "(?(" + n + ")\\" + n + ")");
                return true;
            }
            Literal(out);
            return true;
        case 8:
            Literal(out);
            return true;
        case 9:
        case 10:
        case 11: {
            if (groups >= kVRegExMaxGroups) {
                Emit(out, "(?:", "(?:");
                Alternation(out, depth + 1);
                Emit(out, ")", ")");
                return true;
            }
            int number = ++groups;
            bool named = random.Chance(30);
            std::string name = "g" + std::to_string(number);
            if (named)
                Emit(out, (random.Chance(50) ? "(?<" : "(?P<") + name + ">", "(?P<" + name + ">");
            else
                Emit(out, "(", "(");
            namedGroups.push_back(named);
            Alternation(out, depth + 1);
            Emit(out, ")", ")");
            closedGroups.push_back(number);
            return true;
        }
        case 12: {
            // A group with changed flags; dot-all and multiline are already spelled out in the Python text.
            static const struct {
                const char *ours;
                const char *python;
                int on;
                int off;
            } kFlagGroups[] = {{"(?:", "(?:", 0, 0},
                               {"(?i:", "(?i:", VRegExIgnoreCase, 0},
                               {"(?-i:", "(?-i:", 0, VRegExIgnoreCase},
                               {"(?s:", "(?:", VRegExDotAll, 0},
                               {"(?m-s:", "(?:", VRegExMultiline, VRegExDotAll},
                               {"(?-m:", "(?:", 0, VRegExMultiline}};
            const auto &group = kFlagGroups[random.Below(6)];
            int saved = flags;
            flags = (flags | group.on) & ~group.off;
            Emit(out, group.ours, group.python);
            Alternation(out, depth + 1);
            Emit(out, ")", ")");
            flags = saved;
            return true;
        }
        case 13: {
            const char *open = random.Chance(50) ? "(?=" : "(?!";
            Emit(out, open, open);
            Alternation(out, depth + 1);
            Emit(out, ")", ")");
            return false;
        }
        case 14: {
            // A lookbehind runs forward here from every earlier start, Python's backwards from the position,
            // so the captures inside it may differ and so may atomic groups and possessive quantifiers, which
            // here see the text behind the lookbehind's position: lookbehinds hold none of these.
            const char *open = random.Chance(50) ? "(?<=" : "(?<!";
            Emit(out, open, open);
            int saved = groups;
            bool savedInside = insideLookbehind;
            groups = kVRegExMaxGroups;
            insideLookbehind = true;
            Alternation(out, depth + 1);
            groups = saved;
            insideLookbehind = savedInside;
            Emit(out, ")", ")");
            return false;
        }
        default:
            if (insideLookbehind) {
                Literal(out);
                return true;
            }
            Emit(out, "(?>", "(?>");
            Alternation(out, depth + 1);
            Emit(out, ")", ")");
            return true;
        }
    }

    void Quantifier(Pattern &out) {
        static const char *const kQuantifiers[] = {"*", "+", "?", "{2}", "{1,2}", "{0,3}", "{2,}"};
        const char *q = kQuantifiers[random.Below(7)];
        std::string suffix;
        int kind = random.Below(6);
        if (kind == 0)
            suffix = "?";
        else if (kind == 1 && !insideLookbehind)
            suffix = "+";
        Emit(out, std::string(q) + suffix, std::string(q) + suffix);
    }

    void Sequence(Pattern &out, int depth) {
        int atoms = 1 + random.Below(depth > 1 ? 2 : 4);
        for (int i = 0; i < atoms; i++) {
            size_t oursBefore = out.ours.size();
            size_t pythonBefore = out.python.size();
            bool repeatable = Atom(out, depth);
            if (repeatable && random.Chance(30)) {
                // A quantified body that can match empty behaves differently here (an iteration that matches
                // empty fails instead of ending the loop), so such bodies are left unquantified.
                std::string body = out.ours.substr(oursBefore);
                if (!BodyCanBeEmpty(body))
                    Quantifier(out);
            }
            (void)pythonBefore;
        }
    }

    void Alternation(Pattern &out, int depth) {
        Sequence(out, depth);
        while (depth < 3 && random.Chance(20)) {
            Emit(out, "|", "|");
            Sequence(out, depth);
        }
    }

    static bool BodyCanBeEmpty(const std::string &body) {
        VRegEx regex;
        if (!regex.Compile(body.c_str(), 0))
            return true;
        return regex.canMatchEmpty != 0;
    }

    Pattern Make() {
        Pattern out;
        static const int kFlagChoices[] = {
            0, 0, VRegExIgnoreCase, VRegExMultiline, VRegExDotAll, VRegExIgnoreCase | VRegExMultiline};
        flags = kFlagChoices[random.Below(6)];
        out.flags = flags;
        groups = 0;
        closedGroups.clear();
        namedGroups.clear();
        Alternation(out, 0);
        return out;
    }

    std::string Subject() {
        static const char *const kChars[] = {"a",  "a",  "b", "b", "c", "A",        "B",
                                             "\n", "\r", "-", " ", "1", "\xc3\xa9", "\xe4\xb8\xad"};
        std::string s;
        int n = random.Below(kMaxSubjectChars + 1);
        for (int i = 0; i < n; i++)
            s += kChars[random.Below(14)];
        return s;
    }
};

std::string JsonString(const std::string &text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += (char)c;
        } else if (c < 0x20) {
            char buffer[8];
            snprintf(buffer, sizeof(buffer), "\\u%04x", c);
            out += buffer;
        } else {
            out += (char)c;
        }
    }
    return out + "\"";
}

// The Python side: reads one JSON case per line, answers one line per case with the byte spans of every group
// of the first match ("none" without a match, "error" when Python refuses the pattern).
const char *kRegExScript = R"PY(
import json, sys, regex
out = []
for line in sys.stdin:
    case = json.loads(line)
    flags = regex.ASCII | regex.V0
    if case["f"] & 1:
        flags |= regex.IGNORECASE
    try:
        m = regex.compile(case["p"], flags).search(case["s"])
    except Exception:
        out.append("error")
        continue
    if m is None:
        out.append("none")
        continue
    s = case["s"]
    spans = []
    for i in range(len(m.groups()) + 1):
        a, b = m.span(i)
        if a < 0:
            spans.append("-1--1")
        else:
            spans.append("%d-%d" % (len(s[:a].encode()), len(s[:b].encode())))
    out.append(" ".join(spans))
sys.stdout.write("\n".join(out) + "\n")
)PY";

std::string OurAnswer(VRegEx &regex, const std::string &subject) {
    VRegExMatch match;
    if (!regex.Match(subject.c_str(), 0, &match))
        return regex.ErrorCode() ? "error" : "none";
    std::string out;
    for (int i = 0; i < match.count; i++)
        out += std::to_string(match.Start(i)) + "-" + std::to_string(match.End(i)) + " ";
    out.pop_back();
    return out;
}

TEST(VRegExPeer, AgreesWithPythonRegexOnGeneratedCases) {
    if (access(kPython, X_OK) != 0)
        GTEST_SKIP() << "no " << kPython;
    Generator generator;
    generator.random.state = 20261214;
    struct Case {
        Pattern pattern;
        std::string subject;
        std::string ours;
    };
    std::vector<Case> cases;
    std::string input;
    for (int i = 0; i < kPatternCount; i++) {
        Pattern pattern = generator.Make();
        VRegEx regex;
        ASSERT_TRUE(regex.Compile(pattern.ours.c_str(), pattern.flags))
            << pattern.ours << ": " << regex.ErrorText() << " at " << regex.ErrorPosition();
        for (int j = 0; j < kSubjectsPerPattern; j++) {
            Case c{pattern, generator.Subject(), ""};
            c.ours = OurAnswer(regex, c.subject);
            input += "{\"p\":" + JsonString(pattern.python) + ",\"f\":" + std::to_string(pattern.flags) +
                     ",\"s\":" + JsonString(c.subject) + "}\n";
            cases.push_back(c);
        }
    }

    char inputPath[] = "/tmp/vregex_peer_in_XXXXXX";
    char scriptPath[] = "/tmp/vregex_peer_py_XXXXXX";
    int inputFd = mkstemp(inputPath);
    int scriptFd = mkstemp(scriptPath);
    ASSERT_GE(inputFd, 0);
    ASSERT_GE(scriptFd, 0);
    ASSERT_EQ(write(inputFd, input.data(), input.size()), (ssize_t)input.size());
    ASSERT_EQ(write(scriptFd, kRegExScript, strlen(kRegExScript)), (ssize_t)strlen(kRegExScript));
    close(inputFd);
    close(scriptFd);
    std::string command = std::string(kPython) + " " + scriptPath + " < " + inputPath;
    FILE *pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::vector<std::string> answers;
    char line[4096];
    while (fgets(line, sizeof(line), pipe)) {
        std::string answer = line;
        if (!answer.empty() && answer.back() == '\n')
            answer.pop_back();
        answers.push_back(answer);
    }
    int status = pclose(pipe);
    unlink(inputPath);
    unlink(scriptPath);
    if (status != 0 && answers.empty())
        GTEST_SKIP() << "python3 regex module not available";
    ASSERT_EQ(answers.size(), cases.size());

    int mismatches = 0;
    int matched = 0;
    for (size_t i = 0; i < cases.size(); i++) {
        const Case &c = cases[i];
        if (answers[i] != "none")
            matched++;
        if (answers[i] == c.ours)
            continue;
        if (++mismatches <= 20)
            ADD_FAILURE() << "pattern " << c.pattern.ours << " (python " << c.pattern.python << ") flags "
                          << c.pattern.flags << " subject " << JsonString(c.subject) << ": ours " << c.ours
                          << ", python " << answers[i];
    }
    EXPECT_EQ(mismatches, 0);
    // The generated cases must exercise real matches, not only misses.
    EXPECT_GT(matched, (int)cases.size() / 4);
}

// The intended divergences from Python's engine, each pinned to this engine's own answer.
TEST(VRegExPeer, ReviewedDivergences) {
    struct Case {
        const char *pattern;
        const char *subject;
        const char *ours;
        const char *why;
    };
    const Case cases[] = {
        {"(?:|a)*", "aa", "0-2",
         "an iteration that matches empty fails instead of ending the loop (Python: 0-0)"},
        {"(a|)*", "b", "0-0 -1--1", "the failed empty iteration leaves the group unset (Python: 0-0 0-0)"},
        {"a$", "a\n", "none", "$ is the end of the subject only (Python: 0-1)"},
        {"a.", "a\r", "none", ". does not match CR (Python: 0-2)"},
        {"(a)?\\1b", "b", "0-1 -1--1", "a reference to an unset group matches empty (Python: no match)"},
        {"a{,2}", "a{,2}", "0-5", "{,m} is literal text (Python: a{0,2})"},
        {"(?i)\xc3\xa9", "\xc3\x89", "none", "case folding knows ASCII letters only"},
        {"b(?<=.++)", "\nbc", "none", "a possessive or atomic part of a lookbehind runs past its position"},
        {"(?<=(a|aa))b", "aab", "2-3 0-2",
         "lookbehind starts are tried from the subject's start (Python: 2-3 1-2)"},
    };
    for (const Case &c : cases) {
        VRegEx regex;
        ASSERT_TRUE(regex.Compile(c.pattern, 0)) << c.pattern;
        EXPECT_EQ(OurAnswer(regex, c.subject), c.ours) << c.pattern << ": " << c.why;
    }
}

} // namespace
