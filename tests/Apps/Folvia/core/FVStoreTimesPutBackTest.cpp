// Another program rewrites a document with bytes of the same length and puts its times back (as `cp -p` and
// `touch -r` do) when the file's last change is older than the time step the facts are trusted after: size,
// modification time, device and inode stay, and only the change time tells. Save on the rename road and in
// place, and Replace in Files, never write over those bytes: the answer is a conflict or a skipped file with
// its reason. A change of the file's status alone (its times set to what they are) with the same bytes is no
// conflict for a save, and the facts a save keeps are those of the file as the save left it, so that the
// save's own rename or write is never taken for another program's. A save to a name that was free takes the
// name only while it is still free: a file another program makes there in the last moment stays. A tab
// restored from the session compares the change time it recorded.
#include "FVStoreTestSupport.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Apps/Folvia/core/FVDocumentWrite.h"
#include "Apps/Folvia/core/FVFindInFiles.h"
#include "Apps/Folvia/core/FVStore.h"
#include "tests/velora/VClasses/Base/OsTestSupport.h"
#include "velora/VClasses/Base/VJson.h"

using storetest::OpenOk;
using storetest::StoreSandbox;
using storetest::Str;
using storetest::Tab;

namespace timesback {

// g_act is what another program does at the moment one of the store's test hooks marks.
std::function<void(const std::string &)> g_act;

void RunAct(const char *path) {
    if (g_act)
        g_act(path);
}

// Hook sets one of the store's hooks to RunAct for one scope.
struct Hook {
    void (**slot)(const char *);
    explicit Hook(void (**at)(const char *)) : slot(at) { *slot = RunAct; }
    ~Hook() { *slot = nullptr; }
};

// Shell runs |command| and fails the test when it fails.
void Shell(const std::string &command) {
    ASSERT_EQ(0, ostest::Shell(command)) << command;
}

// Age sets the file's modification time an hour back.
void Age(const std::string &path) {
    Shell("touch -d '1 hour ago' '" + path + "'");
}

// FactsOf returns the facts of |path| as the system tells them now.
FVDiskFacts FactsOf(const std::string &path) {
    FVDiskFacts facts;
    EXPECT_TRUE(FVDiskFactsOfPath(path.c_str(), &facts)) << path;
    return facts;
}

// SkippedReason returns the reason Replace in Files' answer |text| gives for the file |name|, or "<written>"
// when it lists the file as written, "<none>" when neither.
std::string SkippedReason(const std::string &text, const std::string &name) {
    storetest::Json answer{VStringA(text.c_str())};
    EXPECT_EQ(0, answer.error) << text;
    const VJsonValue *skipped = answer.Get("skipped");
    for (uint64_t i = 0; i < VJsonArraySize(skipped); ++i) {
        const VJsonValue *item = VJsonArrayAt(skipped, i);
        if (name == VJsonGetString(VJsonObjectGet(item, "name")))
            return VJsonGetString(VJsonObjectGet(item, "reason"));
    }
    const VJsonValue *files = answer.Get("files");
    for (uint64_t i = 0; i < VJsonArraySize(files); ++i) {
        if (name == VJsonGetString(VJsonObjectGet(VJsonArrayAt(files, i), "name")))
            return "<written>";
    }
    return "<none>";
}

} // namespace timesback

using namespace timesback;

// The table: each road, each other program, each moment. The document's last change lies past the time step
// (one wait for the whole table), so that nothing but the facts can tell the other program's write.
TEST(FVStoreTimesPutBackTest, AWriteWithItsTimesPutBackIsNeverWrittenOver) {
    enum Road { kRename, kInPlace, kReplaceInFiles };
    enum Other {
        kCopyKeepingTimes, // cp -p of a file of the same length carrying the document's times
        kWriteThenTouch,   // the bytes written where they stand, then touch -r with the old times
        kTimesAsTheyAre,   // touch -r of the document onto itself: its status alone changes
    };
    enum Moment {
        kBeforeSave, // after the tab read the file (Replace in Files: after its read), before the save
        kLastLook,   // right before the save's last look at the file (before the rename or the first byte)
    };
    struct Cell {
        Road road;
        Other other;
        Moment moment;
        std::string folder;
    };
    const std::string read = "foo, as the tab read it\n";
    const std::string others = "fox, the other program.\n";
    ASSERT_EQ(read.size(), others.size());
    const std::string typed = "the tab's new text\n";

    StoreSandbox box;
    box.Start();
    std::vector<Cell> cells;
    for (Road road : {kRename, kInPlace, kReplaceInFiles}) {
        for (Other other : {kCopyKeepingTimes, kWriteThenTouch, kTimesAsTheyAre}) {
            for (Moment moment : {kBeforeSave, kLastLook}) {
                const std::string folder = box.File("cell-" + std::to_string(cells.size()));
                cells.push_back({road, other, moment, folder});
                ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
                const std::string doc = folder + "/doc.txt";
                ostest::WriteText(doc, read);
                // The second name makes the save take the in-place road.
                if (road == kInPlace)
                    ASSERT_EQ(0, link(doc.c_str(), (folder + "/twin.txt").c_str()));
                Age(doc);
                ostest::WriteText(folder + "/source", others);
                Shell("touch -r '" + doc + "' '" + folder + "/source' '" + folder + "/times'");
            }
        }
    }
    // The facts of a file changed within the time step are backed by its bytes; past it, by the facts alone.
    std::this_thread::sleep_for(std::chrono::milliseconds(3200));

    for (const Cell &cell : cells) {
        const char *roads[] = {"rename road", "in place", "Replace in Files"};
        const char *otherNames[] = {"cp -p", "write, touch -r", "times as they are"};
        SCOPED_TRACE(std::string(roads[cell.road]) + ", " + otherNames[cell.other] + ", " +
                     (cell.moment == kBeforeSave ? "before the save" : "at the last look"));
        const std::string doc = cell.folder + "/doc.txt";
        g_act = [&](const std::string &path) {
            if (path != doc)
                return;
            if (cell.other == kCopyKeepingTimes) {
                Shell("cp -p '" + cell.folder + "/source' '" + doc + "'");
            } else if (cell.other == kWriteThenTouch) {
                const int fd = open(doc.c_str(), O_WRONLY);
                ASSERT_GE(fd, 0);
                ASSERT_EQ(static_cast<ssize_t>(others.size()), pwrite(fd, others.data(), others.size(), 0));
                close(fd);
                Shell("touch -r '" + cell.folder + "/times' '" + doc + "'");
            } else {
                Shell("touch -r '" + doc + "' '" + doc + "'");
            }
        };
        const FVDiskFacts before = FactsOf(doc);
        const bool changed = cell.other != kTimesAsTheyAre;
        const std::string otherLeft = changed ? others : read;
        if (cell.road == kReplaceInFiles) {
            VStringA answer;
            {
                Hook hook(cell.moment == kBeforeSave ? &g_fvBeforeReplaceWriteForTest
                                                     : &g_fvBeforeSaveCommitForTest);
                FVSearchOptions options;
                options.caseSensitive = 1;
                answer = FVReplaceInFiles(VStringA(cell.folder.c_str()), VStringA("doc.txt"), false,
                                          VStringA("foo"), VStringA("bar"), &options,
                                          VStringA(box.DataDir().c_str()), nullptr);
            }
            // Replace in Files keeps no bytes of a file whose facts it trusts: a change of its status alone
            // after the read is a change too, the file skipped and named, never written over.
            EXPECT_EQ("changed by another program after it was read", SkippedReason(Str(answer), "doc.txt"))
                << Str(answer);
            EXPECT_EQ(otherLeft, ostest::ReadText(doc));
        } else {
            VStringA id = OpenOk(doc);
            ASSERT_TRUE(FVStore::UpdateContent(id.CStr(), VStringA(typed.c_str()), 1, 1));
            VStringA error;
            FVDiskChange conflict = kFVDiskUnknown;
            FVSaveRoad road = kFVSaveNotWritten;
            bool ok = false;
            if (cell.moment == kBeforeSave) {
                g_act(doc);
                ok = FVStore::SaveTab(id.CStr(), false, &error, &road, &conflict);
            } else {
                Hook hook(&g_fvBeforeSaveCommitForTest);
                ok = FVStore::SaveTab(id.CStr(), false, &error, &road, &conflict);
            }
            if (changed) {
                EXPECT_FALSE(ok);
                EXPECT_EQ(kFVDiskChanged, conflict) << Str(error);
                EXPECT_EQ(others, ostest::ReadText(doc));
                EXPECT_TRUE(Tab(id).is_dirty);
            } else {
                EXPECT_TRUE(ok) << Str(error);
                EXPECT_EQ(kFVDiskSame, conflict) << Str(error);
                EXPECT_EQ(cell.road == kInPlace ? kFVSaveInPlace : kFVSaveAtomic, road);
                EXPECT_EQ(typed, ostest::ReadText(doc));
            }
            if (cell.road == kInPlace)
                EXPECT_EQ(ostest::ReadText(doc), ostest::ReadText(cell.folder + "/twin.txt"));
            FVStore::CloseTab(id.CStr());
        }
        // The other program did what the row says: the modification time and size put back.
        const FVDiskFacts after = FactsOf(doc);
        if (changed) {
            EXPECT_EQ(before.mtimeNs, after.mtimeNs);
            EXPECT_EQ(before.size, after.size);
        }
        g_act = nullptr;
    }
}

// The facts a save keeps are those of the file as the save left it, taken after its last own change (the
// rename moves the new file's change time; so does the in-place write): the system's own facts of the file
// afterwards agree with them, so the next save compares without reading the file once the time step passed.
TEST(FVStoreTimesPutBackTest, TheFactsASaveKeepsAreThoseOfTheFileAsItLeftIt) {
    for (bool inPlace : {false, true}) {
        SCOPED_TRACE(inPlace ? "in place" : "rename road");
        StoreSandbox box;
        box.Start();
        const std::string doc = box.File("doc.txt");
        ostest::WriteText(doc, "as read\n");
        if (inPlace)
            ASSERT_EQ(0, link(doc.c_str(), box.File("twin.txt").c_str()));
        VStringA id = OpenOk(doc);
        for (const char *text : {"the first save\n", "the second save, longer\n"}) {
            ASSERT_TRUE(FVStore::UpdateContent(id.CStr(), VStringA(text), 1, 1));
            VStringA error;
            FVSaveRoad road = kFVSaveNotWritten;
            FVDiskChange conflict = kFVDiskUnknown;
            ASSERT_TRUE(FVStore::SaveTab(id.CStr(), false, &error, &road, &conflict)) << Str(error);
            EXPECT_EQ(inPlace ? kFVSaveInPlace : kFVSaveAtomic, road);
            const FVDiskFacts kept = Tab(id).disk;
            const FVDiskFacts now = FactsOf(doc);
            EXPECT_TRUE(kept.known);
            EXPECT_EQ(now.ctimeNs, kept.ctimeNs);
            EXPECT_EQ(now.mtimeNs, kept.mtimeNs);
            EXPECT_EQ(now.size, kept.size);
            EXPECT_EQ(now.inode, kept.inode);
            EXPECT_EQ(text, ostest::ReadText(doc));
        }
    }
}

// A save to a name that stood for nothing (Save As to a new name) races another program that makes a file
// there (open with O_EXCL, as a careful program does) in the save's last moments, from the last check to
// past the rename. Whichever comes first keeps the name: a file the other program made is never written over
// (the save answers that the file changed), and a save that took the name leaves the other program's create
// refused. Rounds sampled; VELORA_FAULT_FULL=1 runs the full count. On a busy machine the race may fall the
// same way every time, so one round in ten makes the file in the save's last moments before the save goes
// on, and one in ten only once the save has answered: both outcomes come up whatever the load.
TEST(FVStoreTimesPutBackTest, ANewNameIsTakenOnlyWhileItIsStillFree) {
    const char *full = getenv("VELORA_FAULT_FULL");
    const int rounds = full && full[0] == '1' ? 3000 : 300;
    StoreSandbox box;
    box.Start();
    const std::string others = "another program's file\n";
    const std::string typed = "the tab's text\n";
    std::mt19937 random(20261217);
    std::atomic<bool> created{false};
    std::thread maker;
    int othersKept = 0, savesTaken = 0;
    for (int round = 0; round < rounds; ++round) {
        const std::string target = box.File("new-" + std::to_string(round) + ".txt");
        const int spin = static_cast<int>(random() % 60000); // nanoseconds
        const bool makeFirst = round % 10 == 3;
        const bool makeAfter = round % 10 == 8;
        created = false;
        // MakeOthers is the other program's create; true when it made the file.
        auto makeOthers = [&] {
            const int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
            if (fd < 0)
                return false;
            EXPECT_EQ(static_cast<ssize_t>(others.size()), write(fd, others.data(), others.size()));
            close(fd);
            return true;
        };
        g_act = [&](const std::string &path) {
            if (path != target || makeAfter)
                return;
            if (makeFirst) {
                created = makeOthers();
                return;
            }
            // The other program is running before the save goes on, so that only |spin| sets its moment.
            std::atomic<bool> running{false};
            maker = std::thread([&, spin] {
                running = true;
                const auto until = std::chrono::steady_clock::now() + std::chrono::nanoseconds(spin);
                while (std::chrono::steady_clock::now() < until) {
                }
                created = makeOthers();
            });
            while (!running) {
            }
        };
        VStringA id = FVStore::NewTab("new", typed.c_str(), "");
        ASSERT_FALSE(id.IsEmpty());
        VStringA error;
        bool ok = false;
        {
            Hook hook(&g_fvBeforeSaveCommitForTest);
            ok = FVStore::SaveTabAs(id.CStr(), target.c_str(), &error);
        }
        if (maker.joinable())
            maker.join();
        g_act = nullptr;
        SCOPED_TRACE("round " + std::to_string(round) + ", spin " + std::to_string(spin));
        if (makeAfter)
            EXPECT_FALSE(makeOthers()) << "the other program's create took a name the save had taken";
        if (created) {
            ++othersKept;
            EXPECT_FALSE(ok) << "a save renamed over another program's new file";
            EXPECT_NE(std::string::npos, Str(error).find("changed on disk")) << Str(error);
            EXPECT_EQ(others, ostest::ReadText(target));
            EXPECT_TRUE(Tab(id).is_dirty);
        } else {
            ++savesTaken;
            EXPECT_TRUE(ok) << Str(error);
            EXPECT_EQ(typed, ostest::ReadText(target));
        }
        FVStore::CloseTab(id.CStr());
        if (HasFailure())
            break;
    }
    // Both outcomes came up: the race was run, not passed by.
    EXPECT_GT(othersKept, 0);
    EXPECT_GT(savesTaken, 0);
}

// The session records the change time with the other facts: a tab restored with unsaved text compares it, so
// that a file rewritten with its times put back while the editor was closed is a conflict at the first save,
// and an untouched file saves.
TEST(FVStoreTimesPutBackTest, ARestoredTabComparesTheChangeTimeItRecorded) {
    StoreSandbox box;
    box.Start();
    const std::string read = "foo, as the tab read it\n";
    const std::string others = "fox, the other program.\n";
    const std::string kept = box.File("kept.txt");
    const std::string rewritten = box.File("rewritten.txt");
    for (const std::string &path : {kept, rewritten}) {
        ostest::WriteText(path, read);
        Age(path);
    }
    const VStringA keptId = OpenOk(kept);
    const VStringA rewrittenId = OpenOk(rewritten);
    for (const VStringA &id : {keptId, rewrittenId})
        ASSERT_TRUE(FVStore::UpdateContent(id.CStr(), VStringA("typed before closing\n"), 1, 1));
    const FVDiskFacts recorded = FactsOf(kept);

    FVStore::ResetForTesting(); // the editor closed
    ostest::WriteText(box.File("source"), others);
    Shell("touch -r '" + rewritten + "' '" + box.File("source") + "'");
    Shell("cp -p '" + box.File("source") + "' '" + rewritten + "'");
    ASSERT_TRUE(FVStore::Init()); // and started again

    EXPECT_EQ(recorded.ctimeNs, Tab(keptId).disk.ctimeNs) << "the session kept the change time";
    VStringA error;
    FVDiskChange conflict = kFVDiskUnknown;
    EXPECT_TRUE(FVStore::SaveTab(keptId.CStr(), false, &error, nullptr, &conflict)) << Str(error);
    EXPECT_EQ("typed before closing\n", ostest::ReadText(kept));
    EXPECT_FALSE(FVStore::SaveTab(rewrittenId.CStr(), false, &error, nullptr, &conflict));
    EXPECT_EQ(kFVDiskChanged, conflict) << Str(error);
    EXPECT_EQ(others, ostest::ReadText(rewritten));
    EXPECT_TRUE(Tab(rewrittenId).is_dirty);
}
