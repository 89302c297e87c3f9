// Replace in Files through the bridge under, at and past each of its bounds: the replacements of one run
// (100000, in one file and over several), the folder depth of a recursive run and the largest file searched.
// A run replaces files whole in walk order while its replacements are below the limit and ends after the file
// that reached it, also where that file takes the total past the limit. For every case the Find before (what
// the page's question is built from), the answer and the files on disk agree: the Find's counts of matches
// per file tell which files the run writes and which it leaves after the limit; a file the answer lists as
// written holds the replacement everywhere, every other file keeps its bytes (compared with cmp), and every
// file that still holds a match is named (not searched after the limit, left with its reason, or passed over
// at a bound, itself or a folder above it). The answer says the limit was reached exactly when files were
// left unsearched, and the Find names the same folders and files at the depth and size bounds.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "FVBridgeTestSupport.h"
#include "velora/VClasses/Base/VJson.h"

using bridgetest::Answer;
using bridgetest::Cmp;
using bridgetest::Harness;
using bridgetest::Quote;

namespace replacelimits {

constexpr int kLimit = 100000;
constexpr size_t kLargest = 8u << 20; // the largest file searched

// Placed is one file of a case: |hits| lines "hit" under |pad| bytes of dots (a file over the size bound).
struct Placed {
    std::string rel;
    int hits;
    size_t pad = 0;
};

std::string Body(int lines, const char *word, size_t pad) {
    std::string text(pad, '.');
    text.reserve(pad + (size_t)lines * 4);
    for (int i = 0; i < lines; ++i) {
        text += word;
        text += '\n';
    }
    return text;
}

// WriteMakingFolders writes |bytes| to |path|, making the folders on the way to it that are missing.
bool WriteMakingFolders(const std::string &path, const std::string &bytes) {
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
        mkdir(path.substr(0, slash).c_str(), 0700);
    return bridgetest::Write(path, bytes);
}

// Deep returns the relative path of the chain of |levels| nested folders d1/d2/...
std::string Deep(int levels) {
    std::string path;
    for (int level = 1; level <= levels; ++level)
        path += (level > 1 ? "/d" : "d") + std::to_string(level);
    return path;
}

// Named collects the paths an answer names in the list at |key|, with the member |member| of each (its
// "replaced" count or its "reason").
std::map<std::string, std::string> Named(const Answer &a, const std::string &key, const char *member) {
    std::map<std::string, std::string> named;
    for (int i = 0; a.Has(key + "." + std::to_string(i)); ++i) {
        const std::string at = key + "." + std::to_string(i);
        const double count = a.Num(at + "." + member);
        named[a.Str(at + ".path")] =
            count > -1e300 ? std::to_string((long long)count) : a.Str(at + "." + member);
    }
    return named;
}

// Ordered returns the paths of the list at |key| with the count |member| of each, in the answer's order.
std::vector<std::pair<std::string, int>> Ordered(const Answer &a, const std::string &key,
                                                 const char *member) {
    std::vector<std::pair<std::string, int>> list;
    for (int i = 0; a.Has(key + "." + std::to_string(i)); ++i) {
        const std::string at = key + "." + std::to_string(i);
        list.emplace_back(a.Str(at + ".path"), (int)a.Num(at + "." + member));
    }
    return list;
}

struct Case {
    const char *what;
    std::vector<Placed> files; // a file in a folder below another's is met after it
    int replaced;              // replacements made
    int unsearched;            // files not searched after the limit
    int tooDeep;
    int passedOver; // files and folders passed over at the depth and size bounds
};

// Check runs Find then Replace in Files of "hit" on |root| filled as |c| says and returns what disagreed.
std::string Check(Harness &h, const std::string &root, const Case &c) {
    std::system(("rm -rf '" + root + "'/*").c_str());
    for (const Placed &p : c.files)
        if (!WriteMakingFolders(root + "/" + p.rel, Body(p.hits, "hit", p.pad)))
            return "no fixture\n";
    std::string failed;
    const std::string request = "{\"rootDir\":" + Quote(root) + ",\"query\":\"hit\",\"caseSensitive\":true";
    const Answer found = h.Call("folvia.findInFiles", request + "}");
    const Answer replaced = h.Call("folvia.replaceInFiles", request + ",\"replacement\":\"pin\"}");
    if (!replaced.Bool("r.ok"))
        return replaced.text + "\n";
    const auto written = Named(replaced, "r.files", "replaced");
    const auto skipped = Named(replaced, "r.skipped", "reason");
    const auto unsearched = Named(replaced, "r.unsearched", "name");
    const auto passed = Named(replaced, "r.passed_over", "reason");
    // Find names the same entries at the depth and size bounds as the replacement passes over.
    if (Named(found, "r.passed_over", "reason") != passed || found.Num("r.too_deep_folders") != c.tooDeep)
        failed += "find and replace name other bounds: " + found.text.substr(0, 2000) + "\n";
    // What the question says the run will do, from the Find's counts in walk order: write the files up to the
    // one whose replacements reach the limit, and leave the files with matches after it unsearched.
    const auto counted = Ordered(found, "r.file_matches", "matches");
    std::vector<std::pair<std::string, int>> toWrite, toLeave;
    int predicted = 0;
    for (const auto &file : counted) {
        if (predicted >= kLimit) {
            toLeave.push_back(file);
            continue;
        }
        toWrite.push_back(file);
        predicted += file.second;
    }
    if (Ordered(replaced, "r.files", "replaced") != toWrite)
        failed += "the files written are not the ones the Find's counts tell\n";
    for (const auto &file : toLeave)
        if (!unsearched.count(file.first))
            failed += file.first + " with matches after the limit is not named as not searched\n";
    int total = 0;
    for (const Placed &p : c.files) {
        const std::string path = root + "/" + p.rel;
        auto w = written.find(path);
        if (w != written.end()) {
            total += std::stoi(w->second);
            if (std::stoi(w->second) != p.hits || !Cmp(path, Body(p.hits, "pin", p.pad), root + ".scratch"))
                failed += p.rel + " listed as written but does not hold the replacement\n";
            continue;
        }
        if (!Cmp(path, Body(p.hits, "hit", p.pad), root + ".scratch"))
            failed += p.rel + " changed but is not listed as written\n";
        if (p.hits == 0 || skipped.count(path) || unsearched.count(path))
            continue;
        // Passed over at a bound: the file itself or a folder above it.
        bool named = false;
        for (const auto &e : passed)
            named |= path == e.first || path.compare(0, e.first.size() + 1, e.first + "/") == 0;
        if (!named)
            failed += p.rel + " keeps its matches and is named nowhere\n";
    }
    if (total != c.replaced || replaced.Num("r.replaced_total") != total)
        failed += "replaced " + std::to_string(total) + "\n";
    if (predicted != total)
        failed += "the Find's counts tell " + std::to_string(predicted) + " replacements\n";
    if (replaced.Num("r.unsearched_files") != c.unsearched || (int)unsearched.size() != c.unsearched ||
        replaced.Bool("r.unsearched_files_at_least"))
        failed += "the files not searched are not all named\n";
    if (replaced.Bool("r.limit_reached") != (c.unsearched > 0))
        failed += "limit_reached does not say whether files were left unsearched\n";
    if (replaced.Num("r.too_deep_folders") != c.tooDeep || (int)passed.size() != c.passedOver)
        failed += "bounds\n";
    return failed.empty() ? failed : failed + replaced.text.substr(0, 2000) + "\n";
}

TEST(FVBridgeReplaceLimitsTest, AnswersAndFilesAgreeUnderAtAndPastEachBound) {
    const char *tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/fv_replace_limits_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern.data()));
    char real[PATH_MAX];
    ASSERT_NE(nullptr, realpath(pattern.c_str(), real));
    const std::string root = std::string(real) + "/ws";
    ASSERT_EQ(0, mkdir(root.c_str(), 0700));
    Harness h;
    // The person confirms the folder once; every later run in it goes at once.
    bridgetest::ScriptedDialogs dialogs;
    dialogs.answers().push_back(root);
    ASSERT_EQ(0u, h.Scripts("folvia.replaceInFiles",
                            "{\"rootDir\":" + Quote(root) + ",\"query\":\"hit\",\"replacement\":\"pin\"}")
                      .size());
    ASSERT_EQ(1u, h.Pump().size());

    const std::string deep16 = Deep(16) + "/f.txt";
    const Case cases[] = {
        {"one file under the limit", {{"a.txt", 60000}}, 60000, 0, 0, 0},
        {"one file at the limit", {{"a.txt", kLimit}}, kLimit, 0, 0, 0},
        {"one file past the limit is replaced whole", {{"a.txt", kLimit + 1}}, kLimit + 1, 0, 0, 0},
        {"one file of 150000 is replaced whole", {{"a.txt", 150000}}, 150000, 0, 0, 0},
        {"at the limit, then files without matches, not searched",
         {{"a.txt", kLimit}, {"s/b.txt", 0}, {"s/t/d.txt", 0}},
         kLimit,
         2,
         0,
         0},
        {"four files that meet the limit",
         {{"a.txt", 25000}, {"s/b.txt", 25000}, {"s/t/c.txt", 25000}, {"s/t/u/d.txt", 25000}},
         kLimit,
         0,
         0,
         0},
        {"three files of 50000: two replaced, the third not searched and named",
         {{"a.txt", 50000}, {"s/b.txt", 50000}, {"s/t/c.txt", 50000}},
         kLimit,
         1,
         0,
         0},
        {"three files of 50000 in one folder, in the order the folder lists them",
         {{"a.txt", 50000}, {"b.txt", 50000}, {"c.txt", 50000}},
         kLimit,
         1,
         0,
         0},
        {"60000 then 150000: the last file takes the run past the limit, all replaced",
         {{"a.txt", 60000}, {"s/b.txt", 150000}},
         210000,
         0,
         0,
         0},
        {"150000 then 60000: the first replaced whole, the rest not searched and named",
         {{"a.txt", 150000}, {"s/b.txt", 60000}, {"s/t/more.txt", 3}},
         150000,
         2,
         0,
         0},
        {"past the depth: the folder at level 16 is named, not entered",
         {{"f.txt", 1}, {Deep(15) + "/f.txt", 1}, {deep16, 1}, {Deep(17) + "/f.txt", 1}},
         2,
         0,
         1,
         1},
        {"a file over 8 MiB is passed over and named",
         {{"small.txt", 2}, {"over.txt", 1, kLargest - 3}, {"at.txt", 1, kLargest - 4}},
         3,
         0,
         0,
         1},
    };
    for (const Case &c : cases)
        EXPECT_EQ("", Check(h, root, c)) << c.what;
    std::system(("rm -rf '" + std::string(real) + "'").c_str());
}

} // namespace replacelimits
