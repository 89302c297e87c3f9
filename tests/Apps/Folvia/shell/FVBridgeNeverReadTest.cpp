// A tab that never loaded its file's text never writes it unasked. The tab read g.txt; while the editor was
// closed a link to another file took g.txt's name, so the restart brings the tab back without text. Then
// either the link stays, or another program puts a regular file ("G NEW") at the name again. Every way a
// person saves is tried, with the tab untouched or typed into: Save (the close question's Save is the same
// request), Save All, Overwrite (Save after the question) and Save As from the bars. Untouched, nothing is
// written anywhere; typed into, Save and Save All ask in words that say the tab never showed the file,
// Overwrite writes only where a regular file stands in the recorded folder and keeps that file's bytes in a
// copy first, and Save As writes the typed text to the name chosen. The bytes at the name are compared (cmp)
// before and after every act.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "FVBridgeTestSupport.h"

using bridgetest::Answer;
using bridgetest::Cmp;
using bridgetest::Harness;
using bridgetest::Message;
using bridgetest::Quote;
using bridgetest::ScriptedDialogs;
using storetest::Str;

namespace neverread {
namespace {

constexpr const char kOld[] = "G OLD";
constexpr const char kNew[] = "G NEW";
constexpr const char kOther[] = "OTHER";
constexpr const char kTyped[] = "typed into the empty tab\n";

// What stands at the tab's name once the editor runs again.
enum NameNow {
    kLinkStays, // the link to other.txt that took the name while the editor was closed
    kFileAgain, // a regular file ("G NEW") renamed over the link since
};

// The way the person saves.
enum Act {
    kSave,      // Ctrl+S, and the close question's Save
    kSaveAll,   // Save All
    kOverwrite, // Save after the conflict question's Overwrite
    kSaveAs,    // the bars' Save As
};

const char *ActName(Act act) {
    switch (act) {
    case kSave:
        return "save";
    case kSaveAll:
        return "save all";
    case kOverwrite:
        return "overwrite";
    case kSaveAs:
        return "save as";
    }
    return "";
}

// Restored is the sandbox after the restart: docs/g.txt, which the tab read, and docs/other.txt.
struct Restored {
    Harness h;
    std::string dir, doc, other, copy, scratch;
    VStringA id;

    // Bring opens g.txt, ends the editor, puts the link at the name and starts the editor again; then puts
    // |now| at the name and types into the tab when |typed|. False when the tab did not come back held.
    bool Bring(NameNow now, bool typed) {
        dir = h.sandbox.File("docs");
        doc = dir + "/g.txt";
        other = dir + "/other.txt";
        copy = h.sandbox.File("copy.txt");
        scratch = h.sandbox.File("cmp.scratch");
        if (mkdir(dir.c_str(), 0755) != 0)
            return false;
        ostest::WriteText(doc, kOld);
        ostest::WriteText(other, kOther);
        h.sandbox.Start();
        if (!h.Call("folvia.openFile", "{\"path\":" + Quote(doc) + "}").Bool("r.ok"))
            return false;
        FVStore::Shutdown();
        if (ostest::Shell("ln -sf '" + other + "' '" + doc + "'") != 0)
            return false;
        h.sandbox.Restart();
        id = FVStore::State().tabs[0].id;
        if (!FVStore::NeverReadFile(id.CStr(), nullptr))
            return false;
        if (now == kFileAgain) {
            ostest::WriteText(doc + ".new", kNew);
            if (rename((doc + ".new").c_str(), doc.c_str()) != 0)
                return false;
        }
        return !typed || FVStore::UpdateContent(id.CStr(), VStringA(kTyped), 1, 1);
    }

    // Act saves the tab as |act| does and returns the answer; Save As answers the dialog with copy.txt.
    Answer Do(Act act) {
        const std::string tab = "{\"tabId\":" + Quote(Str(id));
        switch (act) {
        case kSave:
            return h.Call("folvia.saveTab", tab + "}");
        case kSaveAll:
            return h.Call("folvia.saveAllTabs");
        case kOverwrite:
            return h.Call("folvia.saveTab", tab + ",\"overwrite\":true}");
        case kSaveAs:
            break;
        }
        ScriptedDialogs::answers().push_back(copy);
        std::vector<std::string> scripts = h.Scripts("folvia.saveTabAs", tab + "}");
        if (scripts.empty())
            scripts = h.Pump();
        return Answer(scripts.empty() ? std::string("{}") : Message(scripts.back()));
    }
};

// Unchanged tells whether |path| holds |bytes| (cmp), or is still missing where |bytes| is "<none>".
bool Unchanged(const std::string &path, const std::string &bytes, const std::string &scratch) {
    if (bytes == "<none>")
        return access(path.c_str(), F_OK) != 0;
    return Cmp(path, bytes, scratch);
}

constexpr const char kPrefixKept[] =
    "Saved; what the file held before, which this tab never showed, is kept in ";

} // namespace

TEST(FVBridgeNeverReadTest, ATabThatNeverLoadedItsFileWritesItOnlyWhenAskedAndKeepsWhatItHeld) {
    for (NameNow now : {kLinkStays, kFileAgain}) {
        for (bool typed : {false, true}) {
            for (Act act : {kSave, kSaveAll, kOverwrite, kSaveAs}) {
                SCOPED_TRACE(
                    std::string(now == kLinkStays ? "link at the name" : "a file at the name again") +
                    (typed ? ", typed into, " : ", untouched, ") + ActName(act));
                ScriptedDialogs dialogs;
                Restored r;
                ASSERT_TRUE(r.Bring(now, typed));
                const Answer a = r.Do(act);
                const std::string nothing = "Nothing was written: this tab never loaded the text of " +
                                            r.doc +
                                            "; to load what stands at that name now, close this tab and open "
                                            "the file again";
                const std::string link = "a symbolic link to " + r.other;
                EXPECT_EQ(std::string::npos, a.text.find("after it was read")) << a.text;
                // The file the link leads to is never written, and nothing goes to a name nobody chose.
                EXPECT_TRUE(Cmp(r.other, kOther, r.scratch));
                const bool linkStays = now == kLinkStays;
                const std::string atName = linkStays ? kOther : kNew;
                const bool written = typed && ((act == kOverwrite && !linkStays) || act == kSaveAs);
                if (!typed) {
                    // Untouched: nothing of its own to write, under any name; Save All has nothing to save.
                    EXPECT_EQ(act == kSaveAll, a.Bool("r.ok"));
                    EXPECT_EQ(act == kSaveAll ? "<none>" : nothing, a.Str("r.error"));
                    EXPECT_FALSE(a.Has("r.conflict"));
                    if (act == kSaveAll) {
                        EXPECT_EQ(0, a.Num("r.savedCount"));
                        EXPECT_EQ(0, a.Num("r.failedCount"));
                    }
                    EXPECT_TRUE(ScriptedDialogs::shown().empty()) << "Save As asked for a name";
                    if (act == kSaveAs) {
                        // Nor does the store write it to a name given to it.
                        VStringA error;
                        EXPECT_FALSE(FVStore::SaveTabAs(r.id.CStr(), r.copy.c_str(), &error));
                        EXPECT_EQ(nothing, Str(error));
                        EXPECT_TRUE(FVStore::NeverReadFile(r.id.CStr(), nullptr)) << "the refusal forgot why";
                    }
                } else if (act == kSave) {
                    // Typed into: the question comes first, in words true for a file the tab never showed.
                    EXPECT_FALSE(a.Bool("r.ok"));
                    EXPECT_EQ("changed", a.Str("r.conflict"));
                    EXPECT_TRUE(a.Bool("r.neverRead"));
                    EXPECT_EQ(linkStays ? "The file's name now stands for " + link + "; not saved"
                                        : "Not saved: this tab never showed what " + r.doc +
                                              " holds now; its text was not loaded",
                              a.Str("r.error"));
                    EXPECT_EQ(linkStays ? link : "<none>", a.Str("r.nameNow"));
                    EXPECT_EQ(linkStays ? "<none>" : kNew, a.Str("r.diskText"));
                } else if (act == kSaveAll) {
                    EXPECT_FALSE(a.Bool("r.ok"));
                    EXPECT_EQ(0, a.Num("r.savedCount"));
                    EXPECT_EQ(1, a.Num("r.failedCount"));
                    EXPECT_EQ("changed", a.Str("r.failed.0.conflict"));
                    EXPECT_EQ(linkStays ? "The file's name now stands for " + link + "; not saved"
                                        : "Not saved: this tab never showed what " + r.doc +
                                              " holds now; its text was not loaded",
                              a.Str("r.failed.0.error"));
                } else if (act == kOverwrite && linkStays) {
                    EXPECT_FALSE(a.Bool("r.ok"));
                    EXPECT_EQ("The file's name now stands for " + link +
                                  "; it is not written through; use Save As to save a copy",
                              a.Str("r.error"));
                } else if (act == kOverwrite) {
                    // The file the person never saw is kept before the typed text replaces it.
                    EXPECT_TRUE(a.Bool("r.ok")) << a.text;
                    const std::string notice = a.Str("r.notice");
                    ASSERT_EQ(0u, notice.find(kPrefixKept)) << notice;
                    const std::string kept = notice.substr(sizeof kPrefixKept - 1);
                    EXPECT_EQ(0u, kept.find(Str(FVStore::State().backup_dir))) << kept;
                    EXPECT_TRUE(Cmp(kept, kNew, r.scratch)) << kept;
                    EXPECT_FALSE(FVStore::NeverReadFile(r.id.CStr(), nullptr))
                        << "the tab holds its file now";
                } else {
                    // Save As stays: the typed text goes to the name chosen.
                    EXPECT_TRUE(a.Bool("r.ok")) << a.text;
                    EXPECT_EQ(r.copy, a.Str("r.path"));
                }
                // The bytes at the name: unchanged unless the person typed and overwrote a file there.
                if (linkStays) {
                    EXPECT_EQ(r.other, bridgetest::RealPath(r.doc)) << "the link at the name was replaced";
                } else {
                    EXPECT_TRUE(Cmp(r.doc, written && act == kOverwrite ? kTyped : atName, r.scratch));
                }
                EXPECT_EQ(written && act == kSaveAs, access(r.copy.c_str(), F_OK) == 0);
                if (written && act == kSaveAs)
                    EXPECT_TRUE(Cmp(r.copy, kTyped, r.scratch));
            }
        }
    }
}

// Save As from a tab typed into that never loaded its file. It read docs/g.txt ("G OLD"); while the editor
// was closed either docs was renamed to docs.old and another docs made (its own g.txt, "G NEW", and
// other.txt), or a link to other.txt took g.txt's name. The dialog opens with no name filled in (Enter alone
// would choose the file the tab never showed), in the folder the tab's file is in now. Chosen anyway, a file
// the tab stands for (its own file in the moved folder, the file at its name now, the link at its name) is
// asked about in the answer ("neverShown"), and the confirmed save keeps its bytes in a copy first,
// named in the notice; another existing file is the usual question, and a new name is written at once. The
// bytes of every file are compared before and after (cmp).
TEST(FVBridgeNeverReadTest, SaveAsFromATabThatNeverLoadedItsFileKeepsTheFileItStandsFor) {
    enum Swap { kFolderMoved, kLinkAtName };
    struct Case {
        const char *what;
        Swap swap;
        const char *target;  // below the sandbox
        bool neverShown;     // the question says the tab never showed the file
        const char *kept;    // the bytes kept in a copy ("" for none; nullptr: a new name, nothing asked)
        const char *written; // the file the typed text goes to (the link's target for a link)
    };
    const Case cases[] = {
        {"its own file in the moved folder", kFolderMoved, "docs.old/g.txt", true, "G OLD", "docs.old/g.txt"},
        {"the file at its name now", kFolderMoved, "docs/g.txt", true, "G NEW", "docs/g.txt"},
        {"another file", kFolderMoved, "docs/other.txt", false, "", "docs/other.txt"},
        {"a new name", kFolderMoved, "docs/fresh.txt", false, nullptr, "docs/fresh.txt"},
        {"the link at its name", kLinkAtName, "docs/g.txt", true, kOther, "docs/other.txt"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedDialogs dialogs;
        Harness h;
        const std::string dir = h.sandbox.File("docs");
        const std::string doc = dir + "/g.txt";
        const std::string scratch = h.sandbox.File("cmp.scratch");
        ASSERT_EQ(0, mkdir(dir.c_str(), 0755));
        ostest::WriteText(doc, kOld);
        ostest::WriteText(dir + "/other.txt", kOther);
        h.sandbox.Start();
        ASSERT_TRUE(h.Call("folvia.openFile", "{\"path\":" + Quote(doc) + "}").Bool("r.ok"));
        FVStore::Shutdown();
        const std::string swap = c.swap == kFolderMoved
                                     ? "mv '" + dir + "' '" + dir + ".old' && mkdir '" + dir +
                                           "' && printf '" + kNew + "' > '" + doc +
                                           "' && printf 'OTHER NEW' > '" + dir + "/other.txt'"
                                     : "ln -sf '" + dir + "/other.txt' '" + doc + "'";
        ASSERT_EQ(0, ostest::Shell(swap));
        h.sandbox.Restart();
        const VStringA id = FVStore::State().tabs[0].id;
        ASSERT_TRUE(FVStore::NeverReadFile(id.CStr(), nullptr));
        ASSERT_TRUE(FVStore::UpdateContent(id.CStr(), VStringA(kTyped), 1, 1));
        const std::string target = h.sandbox.File(c.target);
        const std::string written = h.sandbox.File(c.written);
        // Every file there, as it was.
        const std::vector<std::string> files = {dir + ".old/g.txt", dir + ".old/other.txt", doc,
                                                dir + "/other.txt"};
        std::vector<std::string> before;
        for (const std::string &file : files)
            before.push_back(access(file.c_str(), F_OK) == 0 ? ostest::ReadText(file) : "<none>");

        const std::string tab = "{\"tabId\":" + Quote(Str(id));
        ScriptedDialogs::answers().push_back(target);
        std::vector<std::string> scripts = h.Scripts("folvia.saveTabAs", tab + "}");
        if (scripts.empty())
            scripts = h.Pump();
        Answer asked(scripts.empty() ? std::string("{}") : Message(scripts.back()));
        ASSERT_EQ(1u, ScriptedDialogs::shown().size());
        EXPECT_EQ("", ScriptedDialogs::shown()[0].defaultName) << "the dialog proposed a name";
        // The folder the tab's file is in now (given with or without its last "/").
        std::string folder = ScriptedDialogs::shown()[0].folder;
        if (folder.size() > 1 && folder.back() == '/')
            folder.pop_back();
        EXPECT_EQ(c.swap == kFolderMoved ? dir + ".old" : dir, folder);
        EXPECT_EQ(std::string::npos, asked.text.find("after it was read")) << asked.text;
        if (c.kept) {
            // An existing file: nothing written until the page's question is answered.
            EXPECT_FALSE(asked.Bool("r.ok")) << asked.text;
            EXPECT_TRUE(asked.Bool("r.chosen"));
            EXPECT_EQ(written, asked.Str("r.replaces.file"));
            EXPECT_EQ(c.neverShown, asked.Has("r.replaces.neverShown")) << asked.text;
            EXPECT_EQ(c.neverShown, asked.Bool("r.replaces.neverShown"));
            for (size_t i = 0; i < files.size(); ++i)
                EXPECT_TRUE(Unchanged(files[i], before[i], scratch)) << files[i];
        }
        const Answer a = c.kept ? h.Call("folvia.saveTabAs", tab + ",\"confirmPath\":" + Quote(target) + "}")
                                : std::move(asked);
        EXPECT_EQ(std::string::npos, a.text.find("after it was read")) << a.text;
        ASSERT_TRUE(a.Bool("r.ok")) << a.text;
        EXPECT_TRUE(Cmp(written, kTyped, scratch));
        if (c.kept && *c.kept) {
            const std::string notice = a.Str("r.notice");
            ASSERT_EQ(0u, notice.find(kPrefixKept)) << notice;
            const std::string kept = notice.substr(sizeof kPrefixKept - 1);
            EXPECT_EQ(0u, kept.find(Str(FVStore::State().backup_dir))) << kept;
            EXPECT_TRUE(Cmp(kept, c.kept, scratch)) << kept;
        } else {
            EXPECT_EQ("<none>", a.Str("r.notice"));
        }
        for (size_t i = 0; i < files.size(); ++i) {
            if (files[i] != written && files[i] != target)
                EXPECT_TRUE(Unchanged(files[i], before[i], scratch)) << files[i];
        }
        if (c.swap == kLinkAtName)
            EXPECT_EQ(dir + "/other.txt", bridgetest::RealPath(doc)) << "the link at the name was replaced";
    }
}

} // namespace neverread

// An untouched tab that never loaded its file holds no text: when the link at its name is removed too, the
// page's check leaves it unmodified and neither Save nor the close's look writes an empty file at the name.
TEST(FVBridgeNeverReadTest, AnUntouchedTabThatNeverLoadedItsFileWritesNothingWhenItsNameIsFreed) {
    neverread::Restored r;
    ASSERT_TRUE(r.Bring(neverread::kLinkStays, false));
    ASSERT_EQ(unlink(r.doc.c_str()), 0);
    const std::string tab = "{\"tabId\":" + Quote(Str(r.id));
    r.h.Call("folvia.checkFileModified", tab + ",\"path\":" + Quote(r.doc) + "}");
    EXPECT_EQ(FVStore::State().tabs[0].is_dirty, 0);
    for (neverread::Act act : {neverread::kSave, neverread::kSaveAll}) {
        SCOPED_TRACE(neverread::ActName(act));
        EXPECT_FALSE(r.Do(act).Bool("r.ok") && access(r.doc.c_str(), F_OK) == 0);
        EXPECT_NE(access(r.doc.c_str(), F_OK), 0) << "an empty file was written at the freed name";
    }
}
