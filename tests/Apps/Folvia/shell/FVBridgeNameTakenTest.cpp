// A tab whose name no longer stands for its file holds the last copy of its text. The tab read doc.txt and
// was not typed into; while the editor runs another program removes doc.txt and puts at its name a link to
// another file, a FIFO, a socket or a folder, or nothing. The first look at the name is the page's regular
// check, a save, or the window's close check (the page never looked). Whichever it is, the tab is modified
// from then on (the close question asks, the window's close has nothing unbacked to ask about), the hot
// backup holds the text, the check says what stands at the name, and a restart brings the text back
// modified. No save writes through the name; only a name found free is written again. The file the link
// leads to keeps its bytes (cmp).
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "Apps/Folvia/core/FVStoreSession.h"
#include "FVBridgeTestSupport.h"

using bridgetest::Answer;
using bridgetest::Cmp;
using bridgetest::Harness;
using bridgetest::Quote;
using storetest::Str;

namespace nametaken {
namespace {

constexpr const char kText[] = "the only copy of doc\n";
constexpr const char kOther[] = "another file\n";

// What another program puts at the tab's name.
enum Taker { kLink, kFifo, kSocket, kFolder, kNothing };

// The first look at the name after that.
enum FirstLook {
    kPageCheck,  // the page's regular check, "folvia.checkFileModified" with the tab
    kSave,       // Ctrl+S
    kCloseCheck, // the window's close: "folvia.checkClose" before the page looked
};

const char *TakerName(Taker taker) {
    switch (taker) {
    case kLink:
        return "a link";
    case kFifo:
        return "a FIFO";
    case kSocket:
        return "a socket";
    case kFolder:
        return "a folder";
    case kNothing:
        break;
    }
    return "nothing";
}

const char *LookName(FirstLook look) {
    switch (look) {
    case kPageCheck:
        return "the page's check";
    case kSave:
        return "a save";
    case kCloseCheck:
        break;
    }
    return "the window's close";
}

// Take removes |doc| and puts what |taker| says at its name (a link to |other|).
bool Take(Taker taker, const std::string &doc, const std::string &other) {
    if (unlink(doc.c_str()) != 0)
        return false;
    switch (taker) {
    case kLink:
        return symlink(other.c_str(), doc.c_str()) == 0;
    case kFifo:
        return mkfifo(doc.c_str(), 0644) == 0;
    case kSocket: {
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        if (doc.size() >= sizeof address.sun_path)
            return false;
        memcpy(address.sun_path, doc.c_str(), doc.size() + 1);
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        const bool bound = fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
        if (fd >= 0)
            close(fd);
        return bound;
    }
    case kFolder:
        return mkdir(doc.c_str(), 0755) == 0;
    case kNothing:
        break;
    }
    return true;
}

// NameNow is what the check answers the name stands for (none for a name found free).
std::string NameNow(Taker taker, const std::string &other) {
    switch (taker) {
    case kLink:
        return "a symbolic link to " + other;
    case kFifo:
    case kSocket:
        return "a FIFO, socket or device";
    case kFolder:
        return "a folder";
    case kNothing:
        break;
    }
    return "<none>";
}

// StillTaken tells whether what |taker| put at |doc| is still there, as it was put.
bool StillTaken(Taker taker, const std::string &doc, const std::string &other) {
    struct stat info;
    if (lstat(doc.c_str(), &info) != 0)
        return taker == kNothing;
    char target[PATH_MAX] = {};
    switch (taker) {
    case kLink:
        return S_ISLNK(info.st_mode) && readlink(doc.c_str(), target, sizeof target - 1) > 0 &&
               other == target;
    case kFifo:
        return S_ISFIFO(info.st_mode);
    case kSocket:
        return S_ISSOCK(info.st_mode);
    case kFolder:
        return S_ISDIR(info.st_mode);
    case kNothing:
        break;
    }
    return false;
}

// Unbacked is how many tabs the close check |answer| lists as holding text without a backup (-1: no list).
int64_t Unbacked(const Answer &answer) {
    const VJsonValue *list = answer.At("r.unbacked");
    return VJsonGetType(list) == kJsonArray ? static_cast<int64_t>(VJsonArraySize(list)) : -1;
}

// BackupText is what the tab |id|'s hot backup holds once the session is written.
std::string BackupText(Harness &h, const VStringA &id) {
    FVStore::SaveSession();
    return ostest::ReadText(h.sandbox.DataDir() + "/backup/" + Str(id) + ".bak");
}

} // namespace
} // namespace nametaken

using namespace nametaken;

TEST(FVBridgeNameTakenTest, ATabWhoseNameStandsForSomethingElseKeepsItsTextModified) {
    for (Taker taker : {kLink, kFifo, kSocket, kFolder, kNothing}) {
        for (FirstLook first : {kPageCheck, kSave, kCloseCheck}) {
            SCOPED_TRACE(std::string(TakerName(taker)) + " at the name, first seen by " + LookName(first));
            Harness h;
            h.sandbox.Start();
            const std::string doc = h.sandbox.File("doc.txt");
            const std::string scratch = h.sandbox.File("cmp.scratch");
            ostest::WriteText(h.sandbox.File("other.txt"), kOther);
            char *real = realpath(h.sandbox.File("other.txt").c_str(), nullptr);
            ASSERT_NE(nullptr, real);
            const std::string other = real;
            free(real);
            ostest::WriteText(doc, kText);
            const VStringA id(
                h.Call("folvia.openFile", "{\"path\":" + Quote(doc) + "}").Str("r.tabId").c_str());
            ASSERT_FALSE(id.IsEmpty());
            ASSERT_TRUE(Take(taker, doc, other));
            const std::string tab = "{\"tabId\":" + Quote(Str(id)) + "}";
            const std::string check = "{\"path\":" + Quote(doc) + ",\"tabId\":" + Quote(Str(id)) + "}";

            if (first == kSave) {
                const Answer refused = h.Call("folvia.saveTab", tab);
                EXPECT_FALSE(refused.Bool("r.ok"));
                EXPECT_EQ(taker == kNothing
                              ? std::string("The file was deleted on disk; not saved")
                              : "The file's name now stands for " + NameNow(taker, other) + "; not saved",
                          refused.Str("r.error"));
                EXPECT_TRUE(refused.Bool("r.session.tabs.0.is_dirty"));
            } else if (first == kCloseCheck) {
                const Answer close = h.Call("folvia.checkClose");
                EXPECT_EQ(0, Unbacked(close)) << "the text has a backup: nothing to ask at the close";
                EXPECT_TRUE(close.Bool("r.session.tabs.0.is_dirty"));
            }
            // The page's check: what stands at the name, and the tab modified in the session it answers (the
            // page takes it from there), every time it looks.
            for (int round = 0; round < 2; ++round) {
                const Answer looked = h.Call("folvia.checkFileModified", check);
                EXPECT_EQ(taker != kNothing, looked.Bool("r.changed"));
                EXPECT_EQ(taker == kNothing, looked.Bool("r.deleted"));
                EXPECT_EQ(NameNow(taker, other), looked.Str("r.nameNow"));
                EXPECT_TRUE(looked.Bool("r.session.tabs.0.is_dirty")) << looked.text;
            }
            // Ctrl+W's question is asked of a modified tab; the window's close has nothing without a backup.
            EXPECT_TRUE(storetest::Tab(id).is_dirty);
            EXPECT_EQ(kText, BackupText(h, id));
            EXPECT_EQ(0, Unbacked(h.Call("folvia.checkClose")));

            FVStore::Shutdown();
            h.sandbox.Restart();
            {
                VMutexLocker hold(&FVStore::State().lock);
                ASSERT_GE(FVStore::FindTab(id.CStr()), 0);
            }
            EXPECT_EQ(kText, Str(storetest::Tab(id).content));
            EXPECT_TRUE(storetest::Tab(id).is_dirty);
            // No save writes through the name, after the restart as before; a name found free is written
            // anew.
            const Answer saved = h.Call("folvia.saveTab", tab);
            EXPECT_EQ(taker == kNothing, saved.Bool("r.ok")) << saved.text;
            if (taker == kNothing)
                EXPECT_TRUE(Cmp(doc, kText, scratch));
            else
                EXPECT_TRUE(storetest::Tab(id).is_dirty);
            EXPECT_TRUE(taker == kNothing || StillTaken(taker, doc, other));
            EXPECT_TRUE(Cmp(other, kOther, scratch));
        }
    }
}

// A name taken and then freed is refused once before a save makes the file again, as a file just deleted
// is: the person was told the name stands for something else, not that the file is gone.
TEST(FVBridgeNameTakenTest, ANameFreedAfterItWasTakenIsWrittenOnlyAfterTheDeletedRefusal) {
    Harness h;
    h.sandbox.Start();
    const std::string doc = h.sandbox.File("doc.txt");
    ostest::WriteText(doc, kText);
    const VStringA id(h.Call("folvia.openFile", "{\"path\":" + Quote(doc) + "}").Str("r.tabId").c_str());
    ASSERT_TRUE(Take(kFifo, doc, ""));
    const std::string tab = "{\"tabId\":" + Quote(Str(id)) + "}";
    EXPECT_TRUE(
        h.Call("folvia.checkFileModified", "{\"path\":" + Quote(doc) + ",\"tabId\":" + Quote(Str(id)) + "}")
            .Bool("r.session.tabs.0.is_dirty"));
    ASSERT_EQ(0, unlink(doc.c_str()));
    const Answer refused = h.Call("folvia.saveTab", tab);
    EXPECT_EQ("The file was deleted on disk; not saved", refused.Str("r.error"));
    EXPECT_EQ("deleted", refused.Str("r.conflict"));
    EXPECT_EQ("<missing>", ostest::ReadText(doc));
    EXPECT_TRUE(h.Call("folvia.saveTab", tab).Bool("r.ok"));
    EXPECT_EQ(kText, ostest::ReadText(doc));
    EXPECT_FALSE(storetest::Tab(id).is_dirty);
}

// A tab whose file went from its name holds no claim on that file's device and inode any more: the file
// system hands them to the next file made (a branch switch deletes one file and writes another), here a
// second name of the old file, opened in its own tab. Saving that tab asks nothing about the gone tab.
TEST(FVBridgeNameTakenTest, ATabWhoseFileWentClaimsNoFileByItsOldIdentity) {
    Harness h;
    h.sandbox.Start();
    const std::string gone = h.sandbox.File("gone.txt");
    const std::string notes = h.sandbox.File("notes.txt");
    ostest::WriteText(gone, kText);
    const VStringA goneId(h.Call("folvia.openFile", "{\"path\":" + Quote(gone) + "}").Str("r.tabId").c_str());
    ASSERT_TRUE(FVStore::UpdateContent(goneId.CStr(), VStringA("typed into gone\n"), 1, 1));
    ASSERT_EQ(0, link(gone.c_str(), notes.c_str()));
    ASSERT_EQ(0, unlink(gone.c_str()));
    EXPECT_TRUE(h.Call("folvia.checkFileModified",
                       "{\"path\":" + Quote(gone) + ",\"tabId\":" + Quote(Str(goneId)) + "}")
                    .Bool("r.deleted"));
    const VStringA notesId(
        h.Call("folvia.openFile", "{\"path\":" + Quote(notes) + "}").Str("r.tabId").c_str());
    ASSERT_TRUE(FVStore::UpdateContent(notesId.CStr(), VStringA("notes typed\n"), 1, 1));
    const Answer saved = h.Call("folvia.saveTab", "{\"tabId\":" + Quote(Str(notesId)) + "}");
    EXPECT_TRUE(saved.Bool("r.ok")) << saved.Str("r.error");
    EXPECT_EQ("notes typed\n", ostest::ReadText(notes));
    EXPECT_TRUE(storetest::Tab(goneId).is_dirty);
}
