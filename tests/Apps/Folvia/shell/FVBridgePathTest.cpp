// A path a person gives names the file the system opens for it, also with ".." after a linked folder. In a
// fixture where top/lnk leads to real/deep/inner and a file of the same name stands at the place the text
// rule would shorten the path to, every way a path reaches the editor (the bridge's open, a dropped file, a
// Find in Files result, the session and the recent list restored after a restart) opens the file open(2)
// gives for the path, the Save writes only that file, and every other file keeps its bytes (cmp). The table
// runs as the user running the tests and, where that is the administrator, also as "nobody".
#include <gtest/gtest.h>

#include <fcntl.h>
#include <ftw.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>

#include "FVBridgeTestSupport.h"

using bridgetest::Answer;
using bridgetest::Cmp;
using bridgetest::Harness;
using bridgetest::Quote;
using bridgetest::RealPath;
using bridgetest::Write;
using strtest::Str;

namespace dotdotpath {

constexpr uid_t kNobody = 65534; // "nobody" on Debian

// ReadByOpen returns the bytes plain open(2) and read(2) give for |path| (relative paths against the working
// folder), or "<refused>" when the system opens nothing for it: the oracle of which file a path names.
std::string ReadByOpen(const std::string &path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return "<refused>";
    std::string bytes;
    char chunk[4096];
    ssize_t got;
    while ((got = read(fd, chunk, sizeof chunk)) > 0)
        bytes.append(chunk, static_cast<size_t>(got));
    close(fd);
    return bytes;
}

// The files of the fixture, below its folder, and their bytes.
const std::map<std::string, std::string> kFiles = {
    {"x.txt", "LEXICAL two up\n"},          {"top/x.txt", "LEXICAL x\n"},
    {"top/n.txt", "needle TOP\n"},          {"real/x.txt", "PHYSICAL two up\n"},
    {"real/deep/x.txt", "PHYSICAL x\n"},    {"real/deep/n.txt", "needle PHYS\n"},
    {"real/deep/inner/x.txt", "INNER x\n"},
};

// MakeFixture builds the fixture in the fresh folder |root|: top/lnk -> ../real/deep/inner, top/flink ->
// ../real/deep/x.txt, top/sub and real/deep/inner/sub ordinary folders. False when it could not be made.
bool MakeFixture(const std::string &root) {
    for (const char *folder :
         {"", "/top", "/top/sub", "/real", "/real/deep", "/real/deep/inner", "/real/deep/inner/sub"})
        if (mkdir((root + folder).c_str(), 0755) != 0)
            return false;
    for (const auto &[name, bytes] : kFiles)
        if (!Write(root + "/" + name, bytes))
            return false;
    return symlink("../real/deep/inner", (root + "/top/lnk").c_str()) == 0 &&
           symlink("../real/deep/x.txt", (root + "/top/flink").c_str()) == 0;
}

// How a row's path reaches the editor.
enum class Way { Open, Dropped, FindResult, Session, Recent };

struct Row {
    const char *name;
    Way way;
    std::string path;    // below the fixture folder ("" prefix) or relative to top/ when |relative|
    bool relative;       // given relative to the working folder, top/
    const char *written; // the fixture file open(2) gives for the path, "" when it gives none
};

// OpenByWay opens |given| as |way| brings it and returns the tab's id ("" when nothing opened), the error
// in |error|.
std::string OpenByWay(Harness &h, Way way, const std::string &given, std::string *error) {
    std::string path = given;
    if (way == Way::Dropped) {
        // The page opens a dropped path as the drop event names it.
        FVBridge::QueueDroppedPath(VStringA(given.c_str()));
        h.Call("folvia.state");
        const std::vector<std::string> event = h.Pump();
        Answer dropped(event.empty() ? std::string("{}") : bridgetest::Message(event[0]));
        path = dropped.Str("d.paths.0");
    } else if (way == Way::FindResult) {
        // |given| is the searched folder; the result line's path is what a click opens.
        Answer found =
            h.Call("folvia.findInFiles", "{\"rootDir\":" + Quote(given) + ",\"query\":\"needle\"}");
        path = found.Str("r.matches.0.path");
        if (found.Has("r.matches.1"))
            *error = "more than one result: " + found.text;
    } else if (way == Way::Session || way == Way::Recent) {
        const std::string data = h.sandbox.DataDir();
        if (way == Way::Session)
            Write(
                data + "/folvia_session.json",
                "{\"active_tab_id\":\"tab_7\",\"untitled_seq\":3,\"tabs\":[{\"id\":\"tab_7\",\"file_path\":" +
                    Quote(given) + ",\"is_dirty\":false}]}");
        else
            Write(data + "/folvia_recent.json", "[" + Quote(given) + "]");
        h.sandbox.Restart();
        if (way == Way::Session)
            return Str(FVStore::GetActiveTabId());
        // The page opens a recent file by the path the list gives.
        FVStoreState &state = FVStore::State();
        VMutexLocker hold(&state.lock);
        path = state.recent_count > 0 ? Str(state.recent[0]) : std::string();
    }
    Answer opened = h.Call("folvia.openFile", "{\"path\":" + Quote(path) + "}");
    if (!opened.Bool("r.ok"))
        *error += opened.Str("r.error");
    return opened.Bool("r.ok") ? opened.Str("r.tabId") : std::string();
}

// RunRow runs one row in a fresh fixture below |base| and returns what failed ("" when everything held).
std::string RunRow(const std::string &base, const Row &row) {
    const std::string root = base + "/fixture";
    if (!MakeFixture(root))
        return "no fixture\n";
    const std::string given = row.relative ? row.path : root + "/" + row.path;
    if (chdir((root + "/top").c_str()) != 0)
        return "no working folder";
    // The oracle: what open(2) reads for the path, from the working folder the editor resolves it against.
    const std::string oracle = ReadByOpen(row.way == Way::FindResult ? given + "/n.txt" : given);
    const bool opens = *row.written != 0;
    std::string failed;
    if (opens != (oracle != "<refused>") || (opens && oracle != kFiles.at(row.written)))
        failed += "the fixture disagrees with the row: open(2) gives " + oracle + "\n";
    {
        Harness h;
        std::string error;
        const std::string id = OpenByWay(h, row.way, given, &error);
        const FVTab tab = storetest::Tab(VStringA(id.c_str()));
        if (!opens) {
            if (!id.empty() || error.find("Not a directory") == std::string::npos)
                failed += "opened or not said why: tab \"" + id + "\", error " + error + "\n";
        } else if (id.empty() || !error.empty()) {
            failed += "not opened: " + error + "\n";
        } else if (Str(tab.content) != oracle) {
            failed += "read \"" + Str(tab.content) + "\", open(2) gives \"" + oracle + "\"\n";
        } else {
            // A result line, a restored tab and a recent entry carry the real path of the file read.
            const std::string real = RealPath(root + "/" + row.written);
            if (row.way != Way::Open && row.way != Way::Dropped && Str(tab.file_path) != real)
                failed += "the tab's path is " + Str(tab.file_path) + ", not " + real + "\n";
            if (Str(tab.file_path).find("/..") != std::string::npos)
                failed += "the tab's path keeps \"..\": " + Str(tab.file_path) + "\n";
            Answer saved = h.Call("folvia.saveTab", "{\"tabId\":" + Quote(id) +
                                                        ",\"content\":" + Quote("edited " + oracle) + "}");
            if (!saved.Bool("r.ok"))
                failed += "not saved: " + saved.text + "\n";
        }
    }
    if (chdir("/") != 0)
        failed += "no way back\n";
    // Only the file open(2) gives was written, and with the text typed; every other file keeps its bytes.
    const std::string scratch = base + "/scratch";
    for (const auto &[name, bytes] : kFiles) {
        const bool written = name == row.written;
        if (!Cmp(root + "/" + name, written ? "edited " + bytes : bytes, scratch))
            failed += name + (written ? " does not hold the saved text\n" : " was written\n");
    }
    struct stat facts;
    if (lstat((root + "/top/flink").c_str(), &facts) != 0 || !S_ISLNK(facts.st_mode))
        failed += "top/flink is no longer a link\n";
    return failed;
}

const Row kRows[] = {
    {"absolute, one level up from the link", Way::Open, "top/lnk/../x.txt", false, "real/deep/x.txt"},
    {"absolute, two levels up from the link", Way::Open, "top/lnk/../../x.txt", false, "real/x.txt"},
    {"relative, one level up from the link", Way::Open, "lnk/../x.txt", true, "real/deep/x.txt"},
    {"relative, two levels up from the link", Way::Open, "lnk/../../x.txt", true, "real/x.txt"},
    {"up from an ordinary folder", Way::Open, "top/sub/../x.txt", false, "top/x.txt"},
    {"up from an ordinary folder below the link", Way::Open, "top/lnk/sub/../x.txt", false,
     "real/deep/inner/x.txt"},
    {"a link to a file", Way::Open, "top/flink", false, "real/deep/x.txt"},
    {"up from a link to a file", Way::Open, "top/flink/../x.txt", false, ""},
    {"up from a file", Way::Open, "top/x.txt/../n.txt", false, ""},
    {"a dropped file", Way::Dropped, "top/lnk/../x.txt", false, "real/deep/x.txt"},
    {"a Find in Files result", Way::FindResult, "top/lnk/..", false, "real/deep/n.txt"},
    {"a relative Find in Files folder", Way::FindResult, "lnk/..", true, "real/deep/n.txt"},
    {"the session restored", Way::Session, "top/lnk/../x.txt", false, "real/deep/x.txt"},
    {"the recent list", Way::Recent, "top/lnk/../../x.txt", false, "real/x.txt"},
};

// RunTable runs every row below the fresh folder |base|; returns the failures by row.
std::string RunTable(const std::string &base) {
    std::string failed;
    int at = 0;
    for (const Row &row : kRows) {
        const std::string folder = base + "/row" + std::to_string(at++);
        if (mkdir(folder.c_str(), 0755) != 0)
            return "no folder for a row";
        const std::string rowFailed = RunRow(folder, row);
        if (!rowFailed.empty())
            failed += std::string(row.name) + ": " + rowFailed;
    }
    return failed;
}

// FreshFolder makes a fresh folder that "nobody" may write into.
std::string FreshFolder() {
    char pattern[] = "/tmp/fv_path_XXXXXX";
    if (!mkdtemp(pattern) || chmod(pattern, 0777) != 0)
        return "";
    return pattern;
}

// AsNobody runs the table in a child that became "nobody" and returns what failed there.
std::string AsNobody(const std::string &base) {
    return ostest::RunInChildAs(kNobody, [&] { return RunTable(base); }).Failures();
}

TEST(FVBridgePathTest, APathWithDotDotAfterALinkedFolderOpensAndSavesTheFileTheSystemOpens) {
    char start[PATH_MAX];
    ASSERT_NE(nullptr, getcwd(start, sizeof start));
    {
        SCOPED_TRACE("the user running the tests");
        const std::string base = FreshFolder();
        ASSERT_FALSE(base.empty());
        EXPECT_EQ("", RunTable(base));
        std::system(("rm -rf '" + base + "'").c_str());
    }
    if (geteuid() == 0) {
        SCOPED_TRACE("nobody");
        const std::string base = FreshFolder();
        ASSERT_FALSE(base.empty());
        EXPECT_EQ("", AsNobody(base));
        std::system(("rm -rf '" + base + "'").c_str());
    }
    ASSERT_EQ(0, chdir(start));
}

// Save As answered with a path holding ".." after the linked folder writes the new file where open(2) finds
// it, real/deep/new.txt, and nothing at top/new.txt; a ".." after a file is refused in the system's words and
// nothing is written. The fixture's files keep their bytes (cmp).
TEST(FVBridgePathTest, SaveAsThroughDotDotAfterALinkedFolderWritesWhereTheSystemWould) {
    const std::string base = FreshFolder();
    ASSERT_FALSE(base.empty());
    const std::string root = base + "/fixture";
    ASSERT_TRUE(MakeFixture(root));
    {
        Harness h;
        bridgetest::ScriptedDialogs dialogs;
        struct {
            std::string answer;
            bool saved;
        } rows[] = {{root + "/top/lnk/../new.txt", true}, {root + "/top/x.txt/../other.txt", false}};
        for (const auto &row : rows) {
            ASSERT_TRUE(h.Call("folvia.newTab", R"({"content":"draft"})").Bool("r.ok"));
            bridgetest::ScriptedDialogs::answers() = {row.answer};
            EXPECT_TRUE(h.Scripts("folvia.saveTabAs", R"({"content":"new text\n"})").empty());
            const std::vector<std::string> scripts = h.Pump();
            ASSERT_EQ(1u, scripts.size()) << row.answer;
            Answer saved(bridgetest::Message(scripts[0]));
            EXPECT_EQ(row.saved, saved.Bool("r.ok")) << saved.text;
            if (!row.saved) {
                EXPECT_NE(std::string::npos, saved.Str("r.error").find("Not a directory")) << saved.text;
                continue;
            }
            EXPECT_EQ(RealPath(root + "/real/deep/new.txt"),
                      h.Call("folvia.getTabContent").Str("r.tab.file_path"));
        }
    }
    EXPECT_EQ("new text\n", ReadByOpen(root + "/top/lnk/../new.txt"));
    for (const char *absent : {"/top/new.txt", "/top/other.txt", "/other.txt"}) {
        struct stat facts;
        EXPECT_NE(0, lstat((root + absent).c_str(), &facts)) << absent << " was written";
    }
    for (const auto &[name, bytes] : kFiles)
        EXPECT_TRUE(Cmp(root + "/" + name, bytes, base + "/scratch")) << name << " was written";
    std::system(("rm -rf '" + base + "'").c_str());
}

} // namespace dotdotpath
