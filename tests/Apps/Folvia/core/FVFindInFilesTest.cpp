// Find and replace in files: masks, skipped folders and binary files, limits, per-file counts against GNU
// grep on a generated tree, replacements byte-identical to sed for UTF-8, CRLF and GBK (iconv) files, files
// that would not round-trip left untouched, files another program changed between the read and the write left
// as that program left them and named with the reason, and an aborted regular expression that writes nothing.
#include "Apps/Folvia/core/FVFindInFiles.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Apps/Folvia/core/FVDocumentWrite.h"
#include "PythonPeer.h"
#include "tests/velora/VClasses/Base/StringTestSupport.h"
#include "velora/VClasses/Base/VJson.h"

namespace {

using strtest::Str;

using strtest::V;

std::string MakeTree(const char *tag) {
    std::string root = peer::TempPath(tag);
    std::remove(root.c_str());
    mkdir(root.c_str(), 0700);
    return root;
}

void Put(const std::string &root, const std::string &relative, const std::string &bytes) {
    std::string path = root + "/" + relative;
    for (size_t slash = path.find('/', root.size() + 1); slash != std::string::npos;
         slash = path.find('/', slash + 1))
        mkdir(path.substr(0, slash).c_str(), 0700);
    peer::WriteWhole(path, bytes);
}

void RemoveTree(const std::string &root) {
    std::system(("rm -rf '" + root + "'").c_str());
}

// Counts maps each listed path to its number of listed matches.
std::map<std::string, int> Counts(const std::string &answer, int *total, int *files, int *scanned) {
    VJsonValue root;
    std::map<std::string, int> counts;
    EXPECT_EQ(0, VJsonParse(&root, answer.c_str())) << answer;
    *total = (int)VJsonGetNumber(VJsonObjectGet(&root, "total"));
    *files = (int)VJsonGetNumber(VJsonObjectGet(&root, "matched_files"));
    *scanned = (int)VJsonGetNumber(VJsonObjectGet(&root, "scanned_files"));
    const VJsonValue *matches = VJsonObjectGet(&root, "matches");
    for (uint64_t i = 0; i < VJsonArraySize(matches); ++i)
        counts[VJsonGetString(VJsonObjectGet(VJsonArrayAt(matches, i), "path"))]++;
    VJsonFree(&root);
    return counts;
}

TEST(FVFindInFilesTest, FileMasks) {
    struct Case {
        const char *name, *masks;
        bool expected;
    };
    const Case cases[] = {
        {"a.TXT", "*.txt", true}, {"notes.md", "*.txt; *.MD", true},
        {"x.cpp", "*.c", false},  {"x.c", " *.md , *.c ", true},
        {"anything", "", true},   {"anything", "*.*", true},
        {"a.b", "?.?", true},     {"ab.b", "?.?", false},
        {"", "*", true},          {"", "?", false},
        {"abcabd", "*abd", true}, {"abc", ";;, ;", false},
        {"x", nullptr, true},     {"report.final.txt", "*.txt", true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.expected, FVMatchFileMask(c.name, c.masks))
            << c.name << " / " << (c.masks ? c.masks : "null");
}

TEST(FVFindInFilesTest, WalkRulesAndLimits) {
    std::string root = MakeTree("fif-walk");
    Put(root, "a.txt", "hit\n");
    Put(root, "sub/b.txt", "hit hit\n");
    Put(root, "Build/c.txt", "hit\n");
    Put(root, "build/d.txt", "hit\n");
    Put(root, "node_modules/e.txt", "hit\n");
    Put(root, ".git/f.txt", "hit\n");
    Put(root, ".hidden.txt", "hit\n");
    Put(root, "bin.dat", std::string("hit\0\0\0binary", 13));
    Put(
        root, "many.txt", std::string(70, ' ') + [] {
            std::string s;
            for (int i = 0; i < 70; ++i)
                s += "hit\n";
            return s;
        }());
    Put(root, "big.txt", std::string(9 * 1024 * 1024, 'h'));
    FVSearchOptions o;
    o.caseSensitive = 1;
    int total, files, scanned;
    auto counts =
        Counts(Str(FVFindInFiles(V(root), V(""), true, V("hit"), &o, 0, nullptr)), &total, &files, &scanned);
    EXPECT_EQ(1 + 2 + 1 + 64, total);
    EXPECT_EQ(4, files) << "a, sub/b, Build/c and many";
    EXPECT_EQ(4, scanned) << "skipped folders, hidden, binary and 9 MiB files are not counted";
    EXPECT_EQ(64, counts[root + "/many.txt"]);
    EXPECT_EQ(1, counts[root + "/Build/c.txt"]);

    Counts(Str(FVFindInFiles(V(root), V("*.txt"), false, V("hit"), &o, 0, nullptr)), &total, &files,
           &scanned);
    EXPECT_EQ(65, total) << "not recursive: a.txt and many.txt";
    Counts(Str(FVFindInFiles(V(root), V(""), true, V("hit"), &o, 10, nullptr)), &total, &files, &scanned);
    EXPECT_EQ(10, total);

    VStringA error;
    EXPECT_EQ("{\"ok\":false,\"error\":\"Directory does not exist\",\"matches\":[]}",
              Str(FVFindInFiles(V(root + "/nope"), V(""), true, V("hit"), &o, 0, &error)));
    EXPECT_EQ("Directory does not exist", Str(error));
    EXPECT_EQ("{\"ok\":true,\"total\":0,\"matched_files\":0,\"scanned_files\":0,\"matches\":[]}",
              Str(FVFindInFiles(V(root), V(""), true, V(""), &o, 0, &error)));
    o.mode = kFVSearchRegex;
    EXPECT_EQ("{\"ok\":false,\"error\":\"missing )\",\"matches\":[]}",
              Str(FVFindInFiles(V(root), V(""), true, V("(x"), &o, 0, &error)));
    EXPECT_EQ("{\"ok\":false,\"error\":\"missing )\"}",
              Str(FVReplaceInFiles(V(root), V(""), true, V("(x"), V("y"), &o, V(""), &error)));
    EXPECT_EQ("{\"ok\":false,\"error\":\"Directory does not exist\"}",
              Str(FVReplaceInFiles(V(""), V(""), true, V("x"), V("y"), &o, V(""), &error)));
    RemoveTree(root);
}

// PassedOver returns the "path" and "reason" of each entry in an answer's "passed_over", and its total.
std::vector<std::string> PassedOver(const std::string &answer, int *total) {
    VJsonValue root;
    std::vector<std::string> listed;
    EXPECT_EQ(0, VJsonParse(&root, answer.c_str())) << answer;
    *total = (int)VJsonGetNumber(VJsonObjectGet(&root, "passed_over_total"));
    const VJsonValue *list = VJsonObjectGet(&root, "passed_over");
    for (uint64_t i = 0; i < VJsonArraySize(list); ++i) {
        const VJsonValue *item = VJsonArrayAt(list, i);
        listed.push_back(std::string(VJsonGetString(VJsonObjectGet(item, "path"))) + " (" +
                         VJsonGetString(VJsonObjectGet(item, "reason")) + ")");
    }
    std::sort(listed.begin(), listed.end());
    VJsonFree(&root);
    return listed;
}

// Files and folders whose names are not UTF-8 are neither searched nor written, and both answers name them
// (bad bytes as \xHH) with the reason; the replace answer names the folder it rewrote.
TEST(FVFindInFilesTest, NamesThatAreNotUtf8ArePassedOverByName) {
    std::string root = MakeTree("fif-badnames");
    Put(root, "good.txt", "foo\n");
    Put(root, "bad\xff.txt", "foo\n");
    Put(root, "dir\xe9/inner.txt", "foo\n");
    Put(root, "other\xfe.md", "foo\n"); // outside the mask: not named
    const std::string reason = " (name is not UTF-8)";
    const struct {
        bool recursive;
        std::vector<std::string> named;
    } cases[] = {
        {true, {root + "/bad\\xFF.txt" + reason, root + "/dir\\xE9" + reason}},
        {false, {root + "/bad\\xFF.txt" + reason}}, // a folder not entered anyway is not named
    };
    FVSearchOptions o;
    for (const auto &c : cases) {
        int total, files, scanned, passed;
        Counts(Str(FVFindInFiles(V(root), V("*.txt"), c.recursive, V("foo"), &o, 0, nullptr)), &total, &files,
               &scanned);
        EXPECT_EQ(1, files);
        EXPECT_EQ(c.named,
                  PassedOver(Str(FVFindInFiles(V(root), V("*.txt"), c.recursive, V("foo"), &o, 0, nullptr)),
                             &passed));
        EXPECT_EQ((int)c.named.size(), passed);
    }
    const std::string answer =
        Str(FVReplaceInFiles(V(root), V("*.txt"), true, V("foo"), V("bar"), &o, V(""), nullptr));
    EXPECT_NE(std::string::npos,
              answer.find("\"root\":\"" + root + "\",\"replaced_total\":1,\"modified_files\":1"))
        << answer;
    int passed;
    EXPECT_EQ(cases[0].named, PassedOver(answer, &passed));
    EXPECT_EQ(2, passed);
    EXPECT_EQ("bar\n", peer::ReadWhole(root + "/good.txt"));
    EXPECT_EQ("foo\n", peer::ReadWhole(root + "/bad\xff.txt"));
    EXPECT_EQ("foo\n", peer::ReadWhole(root + "/dir\xe9/inner.txt"));
    RemoveTree(root);
}

// Per-file match counts agree with GNU grep -roF (non-overlapping occurrences, binary files skipped) on a
// generated tree.
TEST(FVFindInFilesPeerTest, CountsAgreeWithGrep) {
    std::string root = MakeTree("fif-grep");
    std::mt19937 rng(99);
    const char alphabet[] = "ab c\n";
    for (int f = 0; f < 40; ++f) {
        std::string text;
        int n = 50 + (int)(rng() % 300);
        for (int k = 0; k < n; ++k)
            text += alphabet[rng() % 5];
        if (f % 10 == 3)
            text.replace(5, 8, std::string("\0\x01\x02\0\0\x03\0\x04", 8));
        Put(root,
            "d" + std::to_string(f % 4) + "/s" + std::to_string(f % 3) + "/f" + std::to_string(f) + ".txt",
            text);
    }
    Put(root, "node_modules/x.txt", "abababab");
    FVSearchOptions o;
    o.caseSensitive = 1;
    int total, files, scanned;
    auto ours = Counts(Str(FVFindInFiles(V(root), V(""), true, V("ab"), &o, 100000, nullptr)), &total, &files,
                       &scanned);
    std::string grep = peer::RunCommand(
        "(grep -r -o -F -I --exclude-dir=node_modules ab '" + root + "' | cut -d: -f1 | sort | uniq -c)", "");
    std::map<std::string, int> theirs;
    std::istringstream lines(grep);
    int count;
    std::string path;
    int sum = 0;
    while (lines >> count >> path) {
        theirs[path] = count;
        sum += count;
    }
    ASSERT_FALSE(theirs.empty());
    EXPECT_EQ(36, scanned) << "four files with NUL bytes are binary";
    EXPECT_EQ((int)theirs.size(), files);
    EXPECT_EQ(sum, total);
    for (auto &[p, n] : theirs)
        EXPECT_EQ(std::min(n, 64), ours[p]) << p;
    RemoveTree(root);
}

// Replacing gives the same bytes as sed -i on UTF-8, CRLF and GBK files; files that would not round-trip and
// files without a match are left untouched.
TEST(FVFindInFilesPeerTest, ReplaceMatchesSedAndKeepsUnsafeFilesUntouched) {
    std::string ours = MakeTree("fif-ours");
    std::string sed = MakeTree("fif-sed");
    const std::string gbkSource =
        "中文内容：foo 与 foo 的替换测试，这是一段较长的简体中文文本。\n第二行 foo。\n";
    std::string gbk = peer::RunCommand("iconv -f UTF-8 -t GBK", gbkSource);
    ASSERT_FALSE(gbk.empty());
    const std::map<std::string, std::string> files = {
        {"utf8.txt", "foo bar\nfoofoo\nnaïve foo\n"},
        {"crlf.txt", "foo\r\nline two foo\r\n"},
        {"gbk.txt", gbk},
        {"bom.txt", "\xEF\xBB\xBF"
                    "foo with mark\n"},
        {"none.txt", "nothing here\n"},
        {"latin1.txt", "foo \xFF\xFE caf\xE9 foo\n"},
    };
    for (auto &[name, bytes] : files) {
        Put(ours, name, bytes);
        Put(sed, name, bytes);
    }
    const std::map<std::string, std::string> unsafe = {
        {"utf16-no-mark.txt", std::string("f\0o\0o\0 \0b\0a\0r\0\n\0", 16)},
        {"mixed.txt", "foo\r\nbar\nfoo\n"},
        {"lone-cr.txt", "foo\rbar\r\nbaz\r\n"},
    };
    for (auto &[name, bytes] : unsafe)
        Put(ours, name, bytes);

    FVSearchOptions o;
    o.caseSensitive = 1;
    std::string answer =
        Str(FVReplaceInFiles(V(ours), V("*.txt"), true, V("foo"), V("qux"), &o, V(""), nullptr));
    EXPECT_NE(std::string::npos,
              answer.find("\"replaced_total\":12,\"modified_files\":5,\"scanned_files\":9"))
        << answer;
    for (auto &[name, bytes] : unsafe) {
        EXPECT_EQ(bytes, peer::ReadWhole(ours + "/" + name)) << name;
        EXPECT_NE(std::string::npos,
                  answer.find("\"name\":\"" + name +
                              "\",\"reason\":\"its bytes would not survive being written back in their "
                              "encoding\"}"))
            << name << " listed as skipped, with the reason";
    }
    std::system(("cd '" + sed + "' && LC_ALL=C sed -i 's/foo/qux/g' *.txt").c_str());
    for (auto &[name, bytes] : files)
        EXPECT_EQ(peer::ReadWhole(sed + "/" + name), peer::ReadWhole(ours + "/" + name)) << name;
    RemoveTree(ours);
    RemoveTree(sed);
}

// Every listed match (start, end, line, column, match and preview) agrees with python3 over the decoded text,
// for files searched where they were read (UTF-8 and ASCII with LF ends) and files decoded first (a mark,
// CRLF ends, UTF-16, a zero byte past the binary check's window); a FIFO in the tree is passed over.
TEST(FVFindInFilesPeerTest, MatchPlacesAgreeWithPython) {
    std::string root = MakeTree("fif-places");
    std::string many;
    for (int i = 0; i < 70; ++i)
        many += "a needle" + std::string((size_t)i % 5, ' ') + "needle\n";
    const std::map<std::string, std::string> files = {
        {"first.txt", "needle at the start\nno\n\nneedleneedle\nlast line without end needle"},
        {"wide.txt", "na\xC3\xAFve \xE4\xB8\xAD\xE6\x96\x87 needle \xF0\x9F\x98\x80 needle\n"
                     "x\n" +
                         std::string(200, 'y') + " needle " + std::string(50, 'z') + "\n"},
        {"many.txt", many},
        {"crlf.txt", "one needle\r\ntwo\r\nneedle three\r\n"},
        {"bom.txt", "\xEF\xBB\xBFneedle after the mark\nand needle\n"},
        {"utf16.txt", std::string("\xFF\xFEn\0e\0e\0d\0l\0e\0\n\0n\0e\0e\0d\0l\0e\0", 28)},
        {"late-zero.txt", std::string(5000, 'x') + "\n" + std::string("needle\0needle\n", 14)},
    };
    for (auto &[name, bytes] : files)
        Put(root, "d/" + name, bytes);
    ASSERT_EQ(0, mkfifo((root + "/d/pipe.txt").c_str(), 0600));
    FVSearchOptions o;
    o.caseSensitive = 1;
    const std::string answer = Str(FVFindInFiles(V(root), V(""), true, V("needle"), &o, 100000, nullptr));
    VJsonValue tree;
    ASSERT_EQ(0, VJsonParse(&tree, answer.c_str())) << answer;
    EXPECT_EQ((int)files.size(), (int)VJsonGetNumber(VJsonObjectGet(&tree, "scanned_files")));
    std::set<std::string> ours;
    const VJsonValue *matches = VJsonObjectGet(&tree, "matches");
    for (uint64_t i = 0; i < VJsonArraySize(matches); ++i) {
        const VJsonValue *m = VJsonArrayAt(matches, i);
        std::ostringstream line;
        line << VJsonGetString(VJsonObjectGet(m, "name"));
        for (const char *field : {"start", "end", "line", "column"})
            line << " " << (int)VJsonGetNumber(VJsonObjectGet(m, field));
        line << " " << VJsonGetString(VJsonObjectGet(m, "match")) << "|"
             << VJsonGetString(VJsonObjectGet(m, "preview"));
        ours.insert(line.str());
    }
    VJsonFree(&tree);
    // The oracle decodes each file (mark dropped, UTF-16 by its mark, a zero byte read as a space, CRLF to
    // LF) and lists the first 64 non-overlapping matches of each with their byte places in the UTF-8 text.
    const std::string oracle = peer::RunPython(
        "import os, sys\n"
        "root = sys.stdin.read().strip()\n"
        "for name in sorted(os.listdir(root)):\n"
        "    path = os.path.join(root, name)\n"
        "    if not os.path.isfile(path): continue\n"
        "    data = open(path, 'rb').read()\n"
        "    text = data.decode('utf-16') if data[:2] == b'\\xff\\xfe' else data.decode('utf-8-sig')\n"
        "    b = text.replace('\\0', ' ').replace('\\r\\n', '\\n').encode()\n"
        "    at, listed = b.find(b'needle'), 0\n"
        "    while at >= 0 and listed < 64:\n"
        "        start = b.rfind(b'\\n', 0, at) + 1\n"
        "        end = b.find(b'\\n', at)\n"
        "        preview = b[start:end if end >= 0 else len(b)][:160]\n"
        "        place = (name.encode(), at, at + 6, b.count(b'\\n', 0, at) + 1, at - start + 1, preview)\n"
        "        sys.stdout.buffer.write(b'%s %d %d %d %d needle|%s\\n' % place)\n"
        "        at, listed = b.find(b'needle', at + 6), listed + 1\n",
        root + "/d");
    std::set<std::string> theirs;
    std::istringstream lines(oracle);
    for (std::string line; std::getline(lines, line);)
        theirs.insert(line);
    EXPECT_EQ(4u + 3u + 64u + 2u + 2u + 2u + 2u, theirs.size()) << oracle;
    EXPECT_EQ(theirs, ours);
    RemoveTree(root);
}

// Files are searched on several workers but counted in walk order: a run cut short by a match limit lists a
// prefix of the full run's matches and scans exactly the files up to the one where the limit was reached, on
// a tree with more files than may be in flight at once.
TEST(FVFindInFilesTest, LimitedRunsArePrefixesOfTheFullRun) {
    std::string root = MakeTree("fif-order");
    std::mt19937 rng(5);
    for (int f = 0; f < 700; ++f) {
        const int hits = 1 + (int)(rng() % 3); // every file is listed, so the listing shows the walk order
        std::string text(rng() % 3000, '.');
        for (int k = 0; k < hits; ++k)
            text += "hit\n";
        const std::string relative = "d" + std::to_string(f % 7) + "/f" + std::to_string(f) + ".txt";
        Put(root, relative, text);
    }
    FVSearchOptions o;
    o.caseSensitive = 1;
    const std::string full = Str(FVFindInFiles(V(root), V(""), true, V("hit"), &o, 100000, nullptr));
    EXPECT_EQ(full, Str(FVFindInFiles(V(root), V(""), true, V("hit"), &o, 100000, nullptr)));
    VJsonValue fullTree;
    ASSERT_EQ(0, VJsonParse(&fullTree, full.c_str()));
    const VJsonValue *fullMatches = VJsonObjectGet(&fullTree, "matches");
    EXPECT_EQ(700, (int)VJsonGetNumber(VJsonObjectGet(&fullTree, "scanned_files")));
    for (int limit : {1, 2, 57, 300, 500}) {
        VJsonValue cut;
        ASSERT_EQ(
            0,
            VJsonParse(&cut, Str(FVFindInFiles(V(root), V(""), true, V("hit"), &o, limit, nullptr)).c_str()));
        const VJsonValue *matches = VJsonObjectGet(&cut, "matches");
        ASSERT_EQ((uint64_t)limit, VJsonArraySize(matches));
        std::set<std::string> files;
        for (int i = 0; i < limit; ++i) {
            const std::string path = VJsonGetString(VJsonObjectGet(VJsonArrayAt(matches, i), "path"));
            ASSERT_EQ(VJsonGetString(VJsonObjectGet(VJsonArrayAt(fullMatches, i), "path")), path) << limit;
            ASSERT_EQ(VJsonGetNumber(VJsonObjectGet(VJsonArrayAt(fullMatches, i), "line")),
                      VJsonGetNumber(VJsonObjectGet(VJsonArrayAt(matches, i), "line")));
            files.insert(path);
        }
        // The run stopped in the file of its last listed match: nothing after it was counted.
        EXPECT_EQ((int)files.size(), (int)VJsonGetNumber(VJsonObjectGet(&cut, "matched_files"))) << limit;
        EXPECT_EQ((int)files.size(), (int)VJsonGetNumber(VJsonObjectGet(&cut, "scanned_files"))) << limit;
        VJsonFree(&cut);
    }
    VJsonFree(&fullTree);
    RemoveTree(root);
}

// ReplaceAnswer is what a replace in files answered: the files written (name -> count, and notice when there
// is one) and the files left as they were (name -> reason).
struct ReplaceAnswer {
    int total = -1, modified = -1;
    std::map<std::string, int> written;
    std::map<std::string, std::string> notices;
    std::map<std::string, std::string> skipped;
};

ReplaceAnswer ParseReplaceAnswer(const std::string &text) {
    ReplaceAnswer out;
    VJsonValue root;
    EXPECT_EQ(0, VJsonParse(&root, text.c_str())) << text;
    out.total = (int)VJsonGetNumber(VJsonObjectGet(&root, "replaced_total"));
    out.modified = (int)VJsonGetNumber(VJsonObjectGet(&root, "modified_files"));
    const VJsonValue *files = VJsonObjectGet(&root, "files");
    for (uint64_t i = 0; i < VJsonArraySize(files); ++i) {
        const VJsonValue *item = VJsonArrayAt(files, i);
        const std::string name = VJsonGetString(VJsonObjectGet(item, "name"));
        out.written[name] = (int)VJsonGetNumber(VJsonObjectGet(item, "replaced"));
        if (const VJsonValue *notice = VJsonObjectGet(item, "notice"))
            out.notices[name] = VJsonGetString(notice);
    }
    const VJsonValue *skipped = VJsonObjectGet(&root, "skipped");
    for (uint64_t i = 0; i < VJsonArraySize(skipped); ++i) {
        const VJsonValue *item = VJsonArrayAt(skipped, i);
        out.skipped[VJsonGetString(VJsonObjectGet(item, "name"))] =
            VJsonGetString(VJsonObjectGet(item, "reason"));
    }
    VJsonFree(&root);
    return out;
}

// fifBetweenReadAndWrite is what another program does to a file once Replace in Files has read it.
std::function<void(const std::string &)> fifBetweenReadAndWrite;
void FifRunBetweenReadAndWrite(const char *path) {
    if (fifBetweenReadAndWrite)
        fifBetweenReadAndWrite(path);
}

// Another program changes a file, its name or its folder after Replace in Files read it and before it writes:
// the file is left as that program left it, named with the reason, and not counted; the other file of the
// run is written. A write that lands after the write's last look is kept in a copy the answer names.
TEST(FVFindInFilesTest, AFileNotAsReadIsLeftAsItIsAndNamedWithTheReason) {
    const std::string changed = "changed by another program after it was read";
    const std::string nameMoved = "its name no longer stands for the file that was read";
    const std::string folderMoved = "its folder is no longer the folder it was read in";
    struct Case {
        const char *name;
        // What the other program does to |doc| (in the folder |sub| of the tree |root|); |mtime| is the
        // file's time as read.
        std::function<void(const std::string &root, const std::string &doc, const timespec &mtime)> act;
        std::string reason;   // empty: written
        std::string docAfter; // the bytes at the document's name afterwards ("<missing>": none)
        bool afterLastCheck;  // the program writes after the write's last look, not before its first
    };
    const std::string kDoc = "foo one\n";
    const Case cases[] = {
        {"appended",
         [](const std::string &, const std::string &doc, const timespec &) {
             std::system(("printf 'appended foo\\n' >> '" + doc + "'").c_str());
         },
         changed, "foo one\nappended foo\n", false},
        // Same size, and the time put back: only the bytes tell, which the run kept as the file was new.
        {"rewritten with the same size and time",
         [](const std::string &, const std::string &doc, const timespec &mtime) {
             peer::WriteWhole(doc, "fox one\n");
             const timespec times[2] = {mtime, mtime};
             ASSERT_EQ(0, utimensat(AT_FDCWD, doc.c_str(), times, 0));
         },
         changed, "fox one\n", false},
        {"name made a link to another file",
         [](const std::string &root, const std::string &doc, const timespec &) {
             ASSERT_EQ(0, rename(doc.c_str(), (root + "/away.txt").c_str()));
             ASSERT_EQ(0, symlink((root + "-elsewhere/doc.txt").c_str(), doc.c_str()));
         },
         nameMoved, "foo elsewhere\n", false},
        {"another file renamed over the name",
         [](const std::string &root, const std::string &doc, const timespec &) {
             peer::WriteWhole(root + "/new.tmp", "foo new\n");
             ASSERT_EQ(0, rename((root + "/new.tmp").c_str(), doc.c_str()));
         },
         nameMoved, "foo new\n", false},
        {"deleted",
         [](const std::string &, const std::string &doc, const timespec &) {
             ASSERT_EQ(0, unlink(doc.c_str()));
         },
         nameMoved, "<missing>", false},
        {"folder made a link to another folder",
         [](const std::string &root, const std::string &, const timespec &) {
             ASSERT_EQ(0, rename((root + "/sub").c_str(), (root + "/sub-away").c_str()));
             ASSERT_EQ(0, symlink((root + "-elsewhere").c_str(), (root + "/sub").c_str()));
         },
         folderMoved, "foo elsewhere\n", false},
        {"appended after the last look",
         [](const std::string &, const std::string &doc, const timespec &) {
             std::system(("printf 'late\\n' >> '" + doc + "'").c_str());
         },
         "", "bar one\n", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string root = MakeTree("fif-changed");
        const std::string kept = MakeTree("fif-kept");
        RemoveTree(root + "-elsewhere");
        ASSERT_EQ(0, mkdir((root + "-elsewhere").c_str(), 0700));
        Put(root + "-elsewhere", "doc.txt", "foo elsewhere\n");
        Put(root, "sub/doc.txt", kDoc);
        Put(root, "other.txt", "foo two\n");
        const std::string doc = root + "/sub/doc.txt";
        struct stat read;
        ASSERT_EQ(0, stat(doc.c_str(), &read));
        auto act = [&](const std::string &path) {
            if (path == doc)
                c.act(root, doc, read.st_mtim);
        };
        if (c.afterLastCheck) {
            static std::function<void(const std::string &)> late;
            late = act;
            g_fvAfterSaveCheckForTest = [](const char *path) { late(path); };
        } else {
            fifBetweenReadAndWrite = act;
            g_fvBeforeReplaceWriteForTest = FifRunBetweenReadAndWrite;
        }
        FVSearchOptions o;
        o.caseSensitive = 1;
        ReplaceAnswer answer = ParseReplaceAnswer(
            Str(FVReplaceInFiles(V(root), V("*.txt"), true, V("foo"), V("bar"), &o, V(kept), nullptr)));
        g_fvBeforeReplaceWriteForTest = nullptr;
        g_fvAfterSaveCheckForTest = nullptr;
        fifBetweenReadAndWrite = nullptr;
        EXPECT_EQ("bar two\n", peer::ReadWhole(root + "/other.txt"));
        struct stat now;
        EXPECT_EQ(c.docAfter, stat(doc.c_str(), &now) == 0 ? peer::ReadWhole(doc) : "<missing>");
        EXPECT_EQ("foo elsewhere\n", peer::ReadWhole(root + "-elsewhere/doc.txt"))
            << "nothing written elsewhere";
        if (c.reason.empty()) {
            EXPECT_EQ(2, answer.modified);
            EXPECT_EQ(2, answer.total);
            EXPECT_TRUE(answer.skipped.empty());
            // The other program's bytes are kept in the copy the notice names.
            const std::string notice = answer.notices["doc.txt"];
            const std::string in = "; its bytes are kept in ";
            ASSERT_NE(std::string::npos, notice.find(in)) << notice;
            EXPECT_EQ(kDoc + "late\n", peer::ReadWhole(notice.substr(notice.find(in) + in.size())));
        } else {
            EXPECT_EQ(1, answer.modified) << "only the file written is counted";
            EXPECT_EQ(1, answer.total);
            EXPECT_EQ(0u, answer.written.count("doc.txt"));
            EXPECT_EQ((std::map<std::string, std::string>{{"doc.txt", c.reason}}), answer.skipped);
        }
        RemoveTree(root);
        RemoveTree(root + "-elsewhere");
        RemoveTree(kept);
    }
}

// Replace in Files leaves a file whose open tab the person marked read-only, under any of its names (the
// tab's device and inode) or, when the tab knows no facts, by its path, and names it with that reason. A
// further name of a file the run wrote through another name is no change by another program: it is listed
// once as the same file, and the file holds the replacement once, even where the replacement holds the query.
TEST(FVFindInFilesTest, ReadOnlyTabsAreLeftAndSecondNamesAreTheSameFile) {
    const std::string root = MakeTree("fif-held");
    const std::string kept = MakeTree("fif-held-kept");
    Put(root, "plain.txt", "foo plain\n");
    Put(root, "held.txt", "foo held\n");
    ASSERT_EQ(0, link((root + "/held.txt").c_str(), (root + "/held-other-name.txt").c_str()));
    Put(root, "by-path.txt", "foo by path\n");
    Put(root, "sub/pair.txt", "foo pair\n");
    ASSERT_EQ(0, link((root + "/sub/pair.txt").c_str(), (root + "/pair-too.txt").c_str()));
    VStringA paths[2] = {V(root + "/held.txt"), V(root + "/by-path.txt")};
    FVDiskFacts facts[2];
    ASSERT_TRUE(FVDiskFactsOfPath((root + "/held.txt").c_str(), &facts[0]));
    FVHeldFiles readOnly;
    readOnly.paths = paths;
    readOnly.facts = facts;
    readOnly.count = 2;
    FVSearchOptions o;
    o.caseSensitive = 1;
    const std::string text = Str(
        FVReplaceInFiles(V(root), V("*.txt"), true, V("foo"), V("[foo]"), &o, V(kept), nullptr, &readOnly));
    ReplaceAnswer answer = ParseReplaceAnswer(text);
    const std::string tab = "its open tab is marked read-only";
    EXPECT_EQ((std::map<std::string, std::string>{
                  {"held.txt", tab}, {"held-other-name.txt", tab}, {"by-path.txt", tab}}),
              answer.skipped)
        << text;
    EXPECT_EQ(2, answer.modified) << text;
    EXPECT_EQ(2, answer.total);
    EXPECT_EQ("[foo] plain\n", peer::ReadWhole(root + "/plain.txt"));
    EXPECT_EQ("foo held\n", peer::ReadWhole(root + "/held.txt"));
    EXPECT_EQ("foo by path\n", peer::ReadWhole(root + "/by-path.txt"));
    EXPECT_EQ("[foo] pair\n", peer::ReadWhole(root + "/sub/pair.txt"));
    EXPECT_EQ("[foo] pair\n", peer::ReadWhole(root + "/pair-too.txt"));
    // One name is written, the other told as the same file; which is first is the walk's order.
    ASSERT_EQ(1u, answer.notices.size()) << text;
    const std::string second = answer.notices.begin()->first;
    const std::string first = second == "pair.txt" ? root + "/pair-too.txt" : root + "/sub/pair.txt";
    EXPECT_EQ("the same file as " + first, answer.notices.begin()->second);
    EXPECT_EQ(0, answer.written[second]);
    EXPECT_EQ(1, answer.written[second == "pair.txt" ? "pair-too.txt" : "pair.txt"]);
    RemoveTree(root);
    RemoveTree(kept);
}

// A folder the walk listed and then found swapped for a link when it came to enter it is not searched, and
// Find in Files names it among the entries it passed over, with the reason.
TEST(FVFindInFilesTest, FindInFilesNamesAFolderSwappedDuringTheWalk) {
    const std::string root = MakeTree("fif-find-swap");
    RemoveTree(root + "-elsewhere");
    ASSERT_EQ(0, mkdir((root + "-elsewhere").c_str(), 0700));
    Put(root + "-elsewhere", "doc.txt", "foo elsewhere\n");
    Put(root, "sub/doc.txt", "foo here\n");
    Put(root, "top.txt", "foo top\n");
    static std::string swapped, target;
    swapped = root + "/sub";
    target = root + "-elsewhere";
    g_vDirWalkerBeforeEnterForTest = [](const char *path) {
        if (swapped == path) {
            ASSERT_EQ(0, rename(path, (swapped + "-away").c_str()));
            ASSERT_EQ(0, symlink(target.c_str(), path));
        }
    };
    FVSearchOptions o;
    const std::string text = Str(FVFindInFiles(V(root), V(""), true, V("foo"), &o, 0, nullptr));
    g_vDirWalkerBeforeEnterForTest = nullptr;
    int total = 0, files = 0, scanned = 0;
    std::map<std::string, int> counts = Counts(text, &total, &files, &scanned);
    EXPECT_EQ((std::map<std::string, int>{{root + "/top.txt", 1}}), counts) << text;
    VJsonValue answer;
    ASSERT_EQ(0, VJsonParse(&answer, text.c_str()));
    const VJsonValue *passed = VJsonObjectGet(&answer, "passed_over");
    ASSERT_EQ(1u, VJsonArraySize(passed)) << text;
    EXPECT_STREQ(swapped.c_str(), VJsonGetString(VJsonObjectGet(VJsonArrayAt(passed, 0), "path")));
    EXPECT_STREQ(
        "this folder was replaced by a link or by something that is no folder after it was listed; it "
        "was not entered",
        VJsonGetString(VJsonObjectGet(VJsonArrayAt(passed, 0), "reason")));
    VJsonFree(&answer);
    RemoveTree(root);
    RemoveTree(root + "-elsewhere");
}

// Bounds is what an answer says of the run's bounds.
struct Bounds {
    bool ok = false, limitReached = false, atLeast = false;
    int total = -1, files = -1, unlisted = -1, unsearched = -1, tooDeep = -1, modified = -1;
    std::vector<std::string> passed; // "path (reason)", sorted
};

Bounds ParseBounds(const std::string &text, bool replacing) {
    Bounds out;
    VJsonValue root;
    EXPECT_EQ(0, VJsonParse(&root, text.c_str())) << text;
    auto number = [&root](const char *key) {
        const VJsonValue *v = VJsonObjectGet(&root, key);
        return v ? (int)VJsonGetNumber(v) : -1;
    };
    out.ok = VJsonGetType(VJsonObjectGet(&root, "ok")) == kJsonTrue;
    out.limitReached = VJsonGetType(VJsonObjectGet(&root, "limit_reached")) == kJsonTrue;
    out.atLeast = VJsonGetType(VJsonObjectGet(&root, "unsearched_files_at_least")) == kJsonTrue;
    out.total = number(replacing ? "replaced_total" : "total");
    out.files = number(replacing ? "modified_files" : "matched_files");
    out.unlisted = number("unlisted_matches");
    out.unsearched = number("unsearched_files");
    out.tooDeep = number("too_deep_folders");
    VJsonFree(&root);
    int passedTotal = 0;
    out.passed = PassedOver(text, &passedTotal);
    return out;
}

// FileMatches is a find answer's "file_matches": each file with matches and their count, in its order.
std::vector<std::pair<std::string, int>> FileMatches(const std::string &text) {
    std::vector<std::pair<std::string, int>> files;
    VJsonValue root;
    EXPECT_EQ(0, VJsonParse(&root, text.c_str())) << text;
    const VJsonValue *list = VJsonObjectGet(&root, "file_matches");
    for (uint64_t i = 0; list && i < VJsonArraySize(list); ++i) {
        const VJsonValue *file = VJsonArrayAt(list, i);
        files.emplace_back(VJsonGetString(VJsonObjectGet(file, "path")),
                           (int)VJsonGetNumber(VJsonObjectGet(file, "matches")));
    }
    VJsonFree(&root);
    return files;
}

std::string Hits(int count) {
    std::string text;
    for (int i = 0; i < count; ++i)
        text += "hit\n";
    return text;
}

const char kTooDeepReason[] =
    "at level 16, the last level searched (the folder's own entries are level 1); it was not entered";

// Find and Replace in Files at each of their bounds and just under it: folder depth (16 levels of a
// recursive run), listed matches (500, and 64 from one file), replacements (100000) and file size (8 MiB).
// Where a run stops at a bound its answer says so: the folders not entered for depth are named (the first
// one below the bound, not what lies under it), the matches not listed and the files not searched once the
// limit was reached are counted; under every bound the answer says nothing of the kind.
TEST(FVFindInFilesTest, RunsSayWhereTheyStoppedAtABound) {
    FVSearchOptions o;
    o.caseSensitive = 1;
    // Depth: a chain of |levels| nested folders, each holding one matching file, and one in the root.
    for (int levels : {15, 16, 17, 20}) {
        SCOPED_TRACE("levels " + std::to_string(levels));
        const std::string root = MakeTree("fif-depth");
        std::string folder;
        Put(root, "f.txt", "hit\n");
        for (int level = 1; level <= levels; ++level) {
            folder += "/d" + std::to_string(level);
            Put(root, folder.substr(1) + "/f.txt", "hit\n");
        }
        const int reached = std::min(levels, kFVFindInFilesRecursiveDepth - 1) + 1;
        const std::vector<std::string> named =
            levels >= kFVFindInFilesRecursiveDepth
                ? std::vector<std::string>{root +
                                           [] {
                                               std::string deep;
                                               for (int level = 1; level <= kFVFindInFilesRecursiveDepth;
                                                    ++level)
                                                   deep += "/d" + std::to_string(level);
                                               return deep;
                                           }() +
                                           " (" + kTooDeepReason + ")"}
                : std::vector<std::string>{};
        const Bounds found =
            ParseBounds(Str(FVFindInFiles(V(root), V(""), true, V("hit"), &o, 0, nullptr)), false);
        EXPECT_TRUE(found.ok);
        EXPECT_EQ(reached, found.total);
        EXPECT_EQ(named.empty() ? 0 : 1, found.tooDeep);
        EXPECT_EQ(named, found.passed);
        EXPECT_FALSE(found.limitReached);
        const Bounds replaced = ParseBounds(
            Str(FVReplaceInFiles(V(root), V(""), true, V("hit"), V("pin"), &o, V(""), nullptr)), true);
        EXPECT_EQ(reached, replaced.files);
        EXPECT_EQ(named.empty() ? 0 : 1, replaced.tooDeep);
        EXPECT_EQ(named, replaced.passed);
        // What lies below the bound is neither searched nor written.
        EXPECT_EQ(levels >= kFVFindInFilesRecursiveDepth ? "hit\n" : "pin\n",
                  peer::ReadWhole(root + folder + "/f.txt"));
        // A run that is not recursive stops at the root's own files by choice, not at a bound.
        const Bounds flat =
            ParseBounds(Str(FVFindInFiles(V(root), V(""), false, V("hit"), &o, 0, nullptr)), false);
        EXPECT_EQ(0, flat.tooDeep);
        EXPECT_TRUE(flat.passed.empty());
        RemoveTree(root);
    }

    // Listed matches: |count| files of one match each, under the default limit of 500.
    struct MatchCase {
        int files;
        bool reached;
        int unsearched;
    };
    for (const MatchCase &c : {MatchCase{499, false, 0}, MatchCase{500, false, 0}, MatchCase{501, true, 1},
                               MatchCase{620, true, 120}}) {
        SCOPED_TRACE("files " + std::to_string(c.files));
        const std::string root = MakeTree("fif-matches");
        for (int f = 0; f < c.files; ++f)
            Put(root, "d" + std::to_string(f % 9) + "/f" + std::to_string(f) + ".txt", "hit\n");
        const Bounds found =
            ParseBounds(Str(FVFindInFiles(V(root), V(""), true, V("hit"), &o, 0, nullptr)), false);
        EXPECT_EQ(std::min(c.files, kFVFindInFilesDefaultLimit), found.total);
        EXPECT_EQ(c.reached, found.limitReached);
        EXPECT_EQ(c.unsearched, found.unsearched);
        EXPECT_EQ(0, found.unlisted);
        EXPECT_FALSE(found.atLeast);
        RemoveTree(root);
    }

    // Matches of one file beyond the 64 listed from it, and beyond the list's limit within the file that
    // reached it.
    {
        const std::string root = MakeTree("fif-per-file");
        Put(root, "many.txt", Hits(70));
        Put(root, "few.txt", Hits(64));
        Bounds found = ParseBounds(Str(FVFindInFiles(V(root), V(""), true, V("hit"), &o, 0, nullptr)), false);
        EXPECT_EQ(128, found.total);
        EXPECT_EQ(6, found.unlisted);
        EXPECT_FALSE(found.limitReached);
        found = ParseBounds(Str(FVFindInFiles(V(root), V(""), true, V("hit"), &o, 100, nullptr)), false);
        EXPECT_EQ(100, found.total);
        EXPECT_EQ(134 - 100, found.unlisted) << "64 + 70 found in the two files searched";
        EXPECT_TRUE(found.limitReached);
        EXPECT_EQ(0, found.unsearched);
        RemoveTree(root);
    }

    // Replacements: files of the given matches, each one folder below the one before, so that the walk meets
    // them in this order. The walk goes on while the replacements are below 100000 and ends after the file
    // that reached the limit, which is replaced whole even past it; the files after it are not searched.
    struct ReplaceCase {
        std::vector<int> hits;
        int replacedFiles; // the first files, replaced whole; the others keep their bytes
        int unsearched;
    };
    for (const ReplaceCase &c : {ReplaceCase{{60000}, 1, 0}, ReplaceCase{{150000}, 1, 0},
                                 ReplaceCase{{60000, 60000, 60000}, 2, 1}, ReplaceCase{{60000, 150000}, 2, 0},
                                 ReplaceCase{{150000, 60000}, 1, 1}, ReplaceCase{{100000, 0, 1}, 1, 2}}) {
        SCOPED_TRACE("replacement files " + std::to_string(c.hits.size()) + ", the first of " +
                     std::to_string(c.hits[0]));
        const std::string root = MakeTree("fif-replace-limit");
        std::string folder;
        std::vector<std::string> paths;
        for (size_t f = 0; f < c.hits.size(); ++f) {
            paths.push_back(folder + "r" + std::to_string(f) + ".txt");
            Put(root, paths.back(), Hits(c.hits[f]));
            folder += "s" + std::to_string(f) + "/";
        }
        // The Find before counts the matches of each file, in the order the replacement meets them.
        std::vector<std::pair<std::string, int>> expected;
        for (size_t f = 0; f < c.hits.size(); ++f)
            if (c.hits[f] > 0)
                expected.emplace_back(root + "/" + paths[f], c.hits[f]);
        EXPECT_EQ(expected, FileMatches(Str(FVFindInFiles(V(root), V(""), true, V("hit"), &o, 0, nullptr))));
        const Bounds replaced = ParseBounds(
            Str(FVReplaceInFiles(V(root), V(""), true, V("hit"), V("pin"), &o, V(""), nullptr)), true);
        int total = 0;
        for (int f = 0; f < c.replacedFiles; ++f)
            total += c.hits[f];
        EXPECT_EQ(total, replaced.total);
        EXPECT_EQ(c.unsearched > 0, replaced.limitReached) << "said only where files were left unsearched";
        EXPECT_EQ(c.unsearched, replaced.unsearched);
        for (size_t f = 0; f < c.hits.size(); ++f) {
            std::string pins;
            for (int i = 0; i < c.hits[f]; ++i)
                pins += "pin\n";
            EXPECT_EQ((int)f < c.replacedFiles ? pins : Hits(c.hits[f]),
                      peer::ReadWhole(root + "/" + paths[f]))
                << paths[f];
        }
        RemoveTree(root);
    }

    // File size: a file of exactly 8 MiB is searched; one byte more and it is named as passed over.
    {
        const std::string root = MakeTree("fif-size");
        std::string at(kFVFindInFilesMaxFileSize - 4, '.');
        at += "hit\n";
        Put(root, "at.txt", at);
        Put(root, "over.txt", at + ".");
        Put(root, "over.bin", at + "."); // the masks do not take it: not said
        const Bounds found =
            ParseBounds(Str(FVFindInFiles(V(root), V("*.txt"), true, V("hit"), &o, 0, nullptr)), false);
        EXPECT_EQ(1, found.total);
        EXPECT_EQ(std::vector<std::string>{root + "/over.txt (larger than 8 MiB; it was not searched)"},
                  found.passed);
        const Bounds replaced = ParseBounds(
            Str(FVReplaceInFiles(V(root), V("*.txt"), true, V("hit"), V("pin"), &o, V(""), nullptr)), true);
        EXPECT_EQ(1, replaced.files);
        EXPECT_EQ(found.passed, replaced.passed);
        EXPECT_EQ(at + ".", peer::ReadWhole(root + "/over.txt"));
        RemoveTree(root);
    }
}

// Files with matches in folders that vanish from their names after the walk listed them (renamed away, as a
// swap for a link does for a moment) are never left without a word: the folder is named with the reason.
TEST(FVFindInFilesTest, AFolderGoneWhenEnteredIsNamed) {
    const std::string root = MakeTree("fif-gone");
    Put(root, "sub/doc.txt", "foo here\n");
    Put(root, "top.txt", "foo top\n");
    static std::string gone;
    gone = root + "/sub";
    g_vDirWalkerBeforeEnterForTest = [](const char *path) {
        if (gone == path)
            ASSERT_EQ(0, rename(path, (gone + "-away").c_str()));
    };
    FVSearchOptions o;
    const std::string text =
        Str(FVReplaceInFiles(V(root), V(""), true, V("foo"), V("bar"), &o, V(""), nullptr));
    g_vDirWalkerBeforeEnterForTest = nullptr;
    const ReplaceAnswer answer = ParseReplaceAnswer(text);
    EXPECT_EQ((std::map<std::string, int>{{"top.txt", 1}}), answer.written) << text;
    EXPECT_EQ((std::map<std::string, std::string>{
                  {"sub", "this folder was renamed or removed after it was listed; it was not entered"}}),
              answer.skipped);
    EXPECT_EQ("foo here\n", peer::ReadWhole(root + "/sub-away/doc.txt"));
    RemoveTree(root);
}

TEST(FVFindInFilesTest, AbortedExpressionWritesNothing) {
    std::string root = MakeTree("fif-abort");
    const std::string doomed = "x x " + std::string(3000, 'a') + "\n";
    Put(root, "doomed.txt", doomed);
    FVSearchOptions o;
    o.mode = kFVSearchRegex;
    o.caseSensitive = 1;
    VStringA error;
    EXPECT_EQ("{\"ok\":false,\"error\":\"match aborted: backtracking step limit exceeded\"}",
              Str(FVReplaceInFiles(V(root), V(""), true, V("(a*)*\\1b|x"), V("Y"), &o, V(""), &error)));
    EXPECT_EQ(doomed, peer::ReadWhole(root + "/doomed.txt"));
    EXPECT_EQ("match aborted: backtracking step limit exceeded", Str(error));
    RemoveTree(root);
}

} // namespace
