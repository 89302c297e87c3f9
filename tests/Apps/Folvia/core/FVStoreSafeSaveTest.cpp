// What a save must never do, on real files: rewrite the bytes of a binary file, replace a file the user may
// not write, lose a file's old bytes when its folder takes no temporary file, report success for a failed
// save, keep a path relative to a working folder that a later start does not share, miss a change made on
// disk, or show a tab's bytes in another encoding than the file's.
#include "FVStoreTestSupport.h"

#include <dirent.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <set>
#include <string>

#include "Apps/Folvia/core/FVEncoding.h"
#include "Apps/Folvia/core/FVStore.h"
#include "Apps/Folvia/core/FVStoreRecent.h"
#include "Apps/Folvia/core/FVStoreSettings.h"
#include "Apps/Folvia/core/FVStoreWorkspace.h"
#include "tests/velora/VClasses/Base/FileMetadataTestSupport.h"
#include "tests/velora/VClasses/Base/OsTestSupport.h"
#include "velora/VClasses/Base/VOsFaultSeam.h"

using storetest::Json;
using storetest::OpenOk;
using storetest::StoreSandbox;
using storetest::Str;
using storetest::Tab;

namespace safesave {

// Notice returns the "notice" the tab's payload carries for the page.
std::string Notice(const VStringA &id) {
    Json payload(FVStore::GetTabContent(id.CStr()));
    return payload.Str("notice");
}

// ChangeTo makes the tab's text |text| (dirty).
void ChangeTo(const VStringA &id, const std::string &text) {
    ASSERT_TRUE(FVStore::UpdateContent(id.CStr(), VStringA(text.c_str()), 1, 1));
}

// WorkingFolder changes the process's working folder for the life of the object.
struct WorkingFolder {
    std::string before;
    explicit WorkingFolder(const std::string &folder) {
        char buffer[4096];
        before = getcwd(buffer, sizeof buffer) ? buffer : "/";
        EXPECT_EQ(0, chdir(folder.c_str())) << folder;
    }
    ~WorkingFolder() { EXPECT_EQ(0, chdir(before.c_str())); }
};


} // namespace safesave

using namespace safesave;

// The binary rule: a zero byte anywhere (not UTF-16) makes a read-only tab whose bytes no save rewrites; a
// text with lone CRs stays editable and says that a save makes its line ends one kind.
TEST(FVStoreSafeSaveTest, BinaryFilesKeepTheirBytesAndTextWithLoneCrsStaysEditable) {
    StoreSandbox box;
    box.Start();
    std::string early = "ab";
    early += '\0';
    early += "cd\rlone\r\n";
    std::string late(5000, 'x'); // past the 4096 bytes the find-in-files check looks at
    late += '\0';
    late += "\r\xff\r";
    const std::string utf16("\xff\xfe"
                            "a\0\r\0\n\0",
                            8);
    const std::string loneCr = "one\rtwo\r\nthree\n";
    struct Case {
        const char *name;
        std::string bytes;
        bool binary;
    } cases[] = {{"nul-early.bin", early, true},
                 {"nul-late.bin", late, true},
                 {"utf16.txt", utf16, false},
                 {"lone-cr.txt", loneCr, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = box.File(c.name);
        ostest::WriteText(path, c.bytes);
        VStringA id = OpenOk(path);
        FVTab tab = Tab(id);
        EXPECT_EQ(c.binary, tab.is_binary != 0);
        EXPECT_EQ(c.binary, tab.is_read_only != 0);
        if (!c.binary) {
            EXPECT_TRUE(FVStore::UpdateContent(id.CStr(), tab.content, 1, 1));
            continue;
        }
        EXPECT_EQ("binary file: opened read-only", Notice(id));
        EXPECT_FALSE(FVStore::ToggleReadOnlyTab(id.CStr()));
        EXPECT_FALSE(FVStore::ConvertEol(id.CStr(), "LF"));
        EXPECT_FALSE(FVStore::UpdateContent(id.CStr(), "typed", 1, 1));
        VStringA error;
        EXPECT_FALSE(FVStore::SaveTab(id.CStr(), &error));
        EXPECT_EQ("Binary file: opened read-only, it is not saved as text", Str(error));
        EXPECT_EQ(c.bytes, ostest::ReadText(path));
        // Save As writes the file's bytes, unchanged, and the tab stays read-only.
        const std::string copy = path + ".copy";
        ASSERT_TRUE(FVStore::SaveTabAs(id.CStr(), copy.c_str(), &error)) << Str(error);
        EXPECT_EQ(c.bytes, ostest::ReadText(copy));
        EXPECT_TRUE(Tab(id).is_read_only);
    }

    // Bytes the chosen encoding cannot carry (they would come back as U+FFFD) are kept the same way.
    const std::string invalid = "caf\xC3\xA9 \xFF\xFE\n";
    ostest::WriteText(box.File("invalid.txt"), invalid);
    VStringA bad = OpenOk(box.File("invalid.txt"));
    VStringA error;
    ASSERT_TRUE(FVStore::ReinterpretEncoding(bad.CStr(), "UTF-8", &error)) << Str(error);
    EXPECT_TRUE(Tab(bad).is_read_only);
    EXPECT_EQ("bytes not valid in this encoding: opened read-only; reopen it with the right encoding to edit it",
              Notice(bad));
    EXPECT_FALSE(FVStore::SaveTab(bad.CStr(), &error));
    EXPECT_EQ(invalid, ostest::ReadText(box.File("invalid.txt")));
    ASSERT_TRUE(FVStore::ReinterpretEncoding(bad.CStr(), "ISO-8859-1", &error)) << Str(error);
    EXPECT_FALSE(Tab(bad).is_read_only);

    // The text with lone CRs: the notice names the line end a save writes; after the save there is one kind.
    VStringA id = OpenOk(box.File("lone-cr.txt"));
    EXPECT_EQ("mixed line ends: saving will write every line end as CRLF", Notice(id));
    ChangeTo(id, "one\ntwo\nthree\nfour\n");
    ASSERT_TRUE(FVStore::SaveTab(id.CStr(), &error)) << Str(error);
    EXPECT_EQ("one\r\ntwo\r\nthree\r\nfour\r\n", ostest::ReadText(box.File("lone-cr.txt")));
    EXPECT_EQ("", Notice(id));
}

// An encoding that cannot hold every character of the text is refused, by a save and by a conversion, with
// the count, the first such character and its line: the file keeps its bytes and the tab stays as it was.
TEST(FVStoreSafeSaveTest, AnEncodingThatCannotHoldTheTextIsRefusedAndNothingChanges) {
    StoreSandbox box;
    box.Start();
    const std::string text = "caf\xC3\xA9 \xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80\n"; // café 中文 😀
    const std::string refusal =
        "3 characters cannot be written in ISO-8859-1; the first is \xE4\xB8\xAD (U+4E2D) on line 1";

    // A UTF-8 file converted to Latin-1 or Big5: refused, tab unchanged; GBK holds it all.
    const std::string utf8Path = box.File("utf8.txt");
    ostest::WriteText(utf8Path, text);
    VStringA id = OpenOk(utf8Path);
    VStringA error;
    EXPECT_FALSE(FVStore::ConvertEncoding(id.CStr(), "ISO-8859-1", &error));
    EXPECT_EQ(refusal, Str(error));
    EXPECT_FALSE(FVStore::ConvertEncoding(id.CStr(), "Big5", &error));
    EXPECT_EQ("2 characters cannot be written in Big5; the first is \xC3\xA9 (U+00E9) on line 1", Str(error));
    EXPECT_EQ(kFVEncodingUtf8, Tab(id).encoding);
    EXPECT_FALSE(Tab(id).is_dirty);
    EXPECT_EQ(text, Str(Tab(id).content));
    EXPECT_TRUE(FVStore::ConvertEncoding(id.CStr(), "GBK", &error)) << Str(error);
    EXPECT_EQ(kFVEncodingGbk, Tab(id).encoding);

    // A Latin-1 file given characters it cannot hold: Save and Save As refuse, nothing is written.
    const std::string latinPath = box.File("latin.txt");
    const std::string latinBytes = "caf\xE9\n";
    ostest::WriteText(latinPath, latinBytes);
    VStringA latin = OpenOk(latinPath);
    ASSERT_TRUE(FVStore::ReinterpretEncoding(latin.CStr(), "ISO-8859-1", &error)) << Str(error);
    ChangeTo(latin, "first line\n" + text);
    EXPECT_FALSE(FVStore::SaveTab(latin.CStr(), &error));
    EXPECT_EQ("3 characters cannot be written in ISO-8859-1; the first is \xE4\xB8\xAD (U+4E2D) on line 2",
              Str(error));
    EXPECT_EQ(latinBytes, ostest::ReadText(latinPath));
    const std::string copy = box.File("latin-copy.txt");
    EXPECT_FALSE(FVStore::SaveTabAs(latin.CStr(), copy.c_str(), &error));
    EXPECT_NE(0, access(copy.c_str(), F_OK));
    FVTab after = Tab(latin);
    EXPECT_EQ(kFVEncodingLatin1, after.encoding);
    EXPECT_TRUE(after.is_dirty);
    EXPECT_EQ(latinPath, Str(after.file_path));
    EXPECT_EQ("first line\n" + text, Str(after.content));
    // The characters taken out again, the save goes through.
    ChangeTo(latin, "caf\xC3\xA9 au lait\n");
    ASSERT_TRUE(FVStore::SaveTab(latin.CStr(), &error)) << Str(error);
    EXPECT_EQ("caf\xE9 au lait\n", ostest::ReadText(latinPath));

    // An untitled tab takes another encoding only when that encoding can hold its text.
    VStringA untitled = FVStore::NewTab(nullptr, text.c_str(), nullptr);
    EXPECT_FALSE(FVStore::ReinterpretEncoding(untitled.CStr(), "Latin-1", &error));
    EXPECT_EQ(refusal, Str(error));
    EXPECT_EQ(kFVEncodingUtf8, Tab(untitled).encoding);
    EXPECT_TRUE(FVStore::ReinterpretEncoding(untitled.CStr(), "UTF-16BE", &error)) << Str(error);
}

// A GBK save writes each character as itself, never as a look-alike's code: Ā (U+0100), which GBK's two-byte
// table lacks (A8 A1 is ā), takes its GB18030 four-byte code, which iconv and a fresh open read as Ā. The one
// character it cannot write, ḿ (U+1E3F), is refused by name, and the file keeps its bytes.
TEST(FVStoreSafeSaveTest, GbkWritesEachCharacterAsItselfOrRefusesIt) {
    StoreSandbox box;
    box.Start();
    const std::string path = box.File("gbk.txt");
    ostest::WriteText(path, "\xB0\xA1\n"); // 啊
    VStringA id = OpenOk(path);
    VStringA error;
    ASSERT_TRUE(FVStore::ReinterpretEncoding(id.CStr(), "GBK", &error)) << Str(error);
    const std::string text = "\xC4\x80 \xC4\x81\n"; // Ā ā
    ChangeTo(id, text);
    ASSERT_TRUE(FVStore::SaveTab(id.CStr(), &error)) << Str(error);
    const std::string written = ostest::ReadText(path);
    EXPECT_EQ("\x81\x30\x8B\x38 \xA8\xA1\n", written);
    std::string byIconv;
    EXPECT_EQ(0, ostest::Shell("iconv -f GB18030 -t UTF-8 '" + path + "'", &byIconv));
    EXPECT_EQ(text, byIconv);
    ASSERT_TRUE(FVStore::CloseTab(id.CStr()));
    VStringA again = OpenOk(path);
    ASSERT_TRUE(FVStore::ReinterpretEncoding(again.CStr(), "GBK", &error)) << Str(error);
    EXPECT_EQ(text, Str(Tab(again).content));

    ChangeTo(again, "a\n\xE1\xB8\xBF\n");
    EXPECT_FALSE(FVStore::SaveTab(again.CStr(), &error));
    EXPECT_EQ("1 character cannot be written in GBK; the first is \xE1\xB8\xBF (U+1E3F) on line 2",
              Str(error));
    EXPECT_EQ(written, ostest::ReadText(path));
}

// A writable file in a folder that refuses a new name is written in place, its old bytes kept in the backup
// folder until the new ones are synced. Under the fault seam every open, write and flush of that road fails
// in turn: a success holds the new bytes and leaves no copy; a failure leaves the old bytes either in the
// file or in the copy its error names.
TEST(FVStoreSafeSaveTest, InPlaceSaveKeepsTheOldBytesThroughEveryFailingStep) {
    if (!VOsFaultSeamAvailable())
        GTEST_SKIP() << "the OS layer's fault seam is compiled into the sanitizer build only";
    const std::string oldText = "old bytes of the file\n";
    const std::string newText = "new bytes, written in place\n";
    int savedCells = 0, keptCells = 0; // cells that saved, and cells whose file was cut and its copy named
    auto run = [&](VOsFaultCall call, int nth, int *counts) {
        StoreSandbox box;
        box.Start();
        const std::string path = box.File("doc.txt");
        ostest::WriteText(path, oldText);
        VStringA id = OpenOk(path);
        ChangeTo(id, newText);
        VOsFaultReset();
        // The rename of the temporary sibling is refused as a folder without write permission refuses it.
        VOsFaultArm(kVOsFaultRename, 1, EACCES);
        if (nth > 0)
            VOsFaultArm(call, nth, EIO);
        VStringA error;
        FVSaveRoad road = kFVSaveNotWritten;
        const bool saved = FVStore::SaveTab(id.CStr(), &error, &road);
        if (counts) {
            for (int k = 0; k < kVOsFaultCallKinds; ++k)
                counts[k] = VOsFaultCount(static_cast<VOsFaultCall>(k));
        }
        VOsFaultReset();
        const std::string cell = std::to_string(call) + "#" + std::to_string(nth);
        const std::string now = ostest::ReadText(path);
        const std::string kept = Str(FVStore::KeptCopyPath(VStringA(path.c_str())));
        if (saved) {
            EXPECT_EQ(kFVSaveInPlace, road) << cell;
            EXPECT_EQ(newText, now) << cell;
            EXPECT_EQ("<missing>", ostest::ReadText(kept)) << cell << ": the copy of the old bytes stayed";
            ++savedCells;
            return;
        }
        const std::string text = Str(error);
        EXPECT_NE(std::string::npos, text.find('(')) << cell << ": no reason in \"" << text << "\"";
        // What the failed write left is the program's own: never told as another program's change.
        EXPECT_EQ(kFVDiskSame, FVStore::CheckDiskChange(id.CStr())) << cell;
        if (now == oldText)
            return;
        // The file was cut: the error names the copy, which holds the old bytes.
        EXPECT_NE(std::string::npos, text.find(kept)) << cell << ": \"" << text << "\"";
        EXPECT_EQ(oldText, ostest::ReadText(kept)) << cell;
        EXPECT_TRUE(Tab(id).is_dirty) << cell;
        ++keptCells;
    };
    int counts[kVOsFaultCallKinds] = {};
    run(kVOsFaultOpen, 0, counts);
    for (VOsFaultCall call : {kVOsFaultOpen, kVOsFaultWrite, kVOsFaultFlush}) {
        for (int nth = 1; nth <= counts[call]; ++nth)
            run(call, nth, nullptr);
    }
    // Both outcomes occur: calls after the document's write are of the session, and the write's own
    // failures after the file was cut leave the old bytes in the copy.
    EXPECT_GT(savedCells, 1);
    EXPECT_GT(keptCells, 0);
}

// A rename that cannot give the new file the old one's attributes (each attribute call of the rename road
// failed in turn under the fault seam) is not the end of the save: the store writes the file in place, which
// keeps its bytes' new text, its ACL, its attributes and its set-group-id bit.
TEST(FVStoreSafeSaveTest, ARenameThatCannotCarryTheAttributesSavesInPlace) {
    if (!VOsFaultSeamAvailable())
        GTEST_SKIP() << "the OS layer's fault seam is compiled into the sanitizer build only";
    // The kernel's form of "setfacl -m u:nobody:--- f" on a 0644 file.
    const std::string acl(
        "\x02\0\0\0\x01\0\x06\0\xff\xff\xff\xff\x02\0\0\0\xfe\xff\0\0"
        "\x04\0\x04\0\xff\xff\xff\xff\x10\0\x04\0\xff\xff\xff\xff\x20\0\x04\0\xff\xff\xff\xff",
        44);
    int calls = 1;
    for (int nth = 1; nth <= calls; ++nth) {
        SCOPED_TRACE("attribute call " + std::to_string(nth) + " fails");
        StoreSandbox box;
        box.Start();
        const std::string path = box.File("doc.txt");
        ostest::WriteText(path, "old\n");
        ASSERT_EQ(0, chmod(path.c_str(), 02644));
        ASSERT_EQ(0, setxattr(path.c_str(), "user.origin", "kept", 4, 0));
        ASSERT_EQ(0, setxattr(path.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0));
        const std::string before = FileMetadataDump(path);
        VStringA id = OpenOk(path);
        ChangeTo(id, "new\n");
        VOsFaultReset();
        if (nth == 1) {
            // A first save without a fault counts the rename road's attribute calls.
            VStringA error;
            FVSaveRoad road = kFVSaveNotWritten;
            ASSERT_TRUE(FVStore::SaveTab(id.CStr(), &error, &road)) << Str(error);
            EXPECT_EQ(kFVSaveAtomic, road);
            calls = VOsFaultCount(kVOsFaultAttribute);
            ASSERT_GT(calls, 0);
            EXPECT_EQ(before, FileMetadataDump(path));
            ChangeTo(id, "newer\n");
            VOsFaultReset();
        }
        VOsFaultArm(kVOsFaultAttribute, nth, EPERM);
        VStringA error;
        FVSaveRoad road = kFVSaveNotWritten;
        const bool saved = FVStore::SaveTab(id.CStr(), &error, &road);
        VOsFaultReset();
        ASSERT_TRUE(saved) << Str(error);
        EXPECT_EQ(kFVSaveInPlace, road);
        EXPECT_EQ(nth == 1 ? "newer\n" : "new\n", ostest::ReadText(path));
        EXPECT_EQ(before, FileMetadataDump(path));
        std::set<std::string> names;
        DIR *folder = opendir(box.dir.path.c_str());
        while (dirent *entry = folder ? readdir(folder) : nullptr)
            names.insert(entry->d_name);
        if (folder)
            closedir(folder);
        EXPECT_EQ((std::set<std::string>{".", "..", "Penmora", "doc.txt"}), names)
            << "no temporary file stays";
    }
}

// Save All answers every failure with its tab and reason; the other tabs are saved.
TEST(FVStoreSafeSaveTest, SaveAllReportsEachFailedTab) {
    StoreSandbox box;
    box.Start();
    const std::string good = box.File("good.txt");
    const std::string bad = box.File("bad.txt");
    ostest::WriteText(good, "good\n");
    ostest::WriteText(bad, "bad\n");
    VStringA goodId = OpenOk(good);
    VStringA badId = OpenOk(bad);
    ChangeTo(goodId, "good 2\n");
    ChangeTo(badId, "bad 2\n");
    // The bad tab's file replaced by a FIFO: another program's change, which no save replaces unasked.
    ASSERT_EQ(0, unlink(bad.c_str()));
    ASSERT_EQ(0, mkfifo(bad.c_str(), 0600));
    FVSaveAllResult result;
    FVStore::SaveAllTabs(&result);
    EXPECT_EQ(1, result.saved);
    ASSERT_EQ(1, result.failed);
    EXPECT_EQ(Str(badId), Str(result.failedIds[0]));
    EXPECT_EQ("The file's name now stands for a FIFO, socket or device; not saved",
              Str(result.failedErrors[0]));
    EXPECT_EQ(kFVDiskChanged, result.failedConflicts[0]);
    EXPECT_EQ("good 2\n", ostest::ReadText(good));
    EXPECT_TRUE(Tab(badId).is_dirty);
}

// Paths are kept absolute: a file opened by a relative name in one folder is the same file after a restart
// from another folder; relative paths an older start stored are dropped (a tab with unsaved text comes back
// untitled with it).
TEST(FVStoreSafeSaveTest, RelativePathsAreMadeAbsoluteAndOldOnesDropped) {
    StoreSandbox box;
    const std::string a = box.File("A");
    const std::string b = box.File("B");
    ASSERT_EQ(0, mkdir(a.c_str(), 0700));
    ASSERT_EQ(0, mkdir(b.c_str(), 0700));
    ASSERT_EQ(0, mkdir((a + "/ws").c_str(), 0700));
    ostest::WriteText(a + "/rel.txt", "in A\n");
    ostest::WriteText(b + "/rel.txt", "in B\n");
    {
        WorkingFolder in(a);
        box.Start();
        VStringA id = OpenOk("rel.txt");
        EXPECT_EQ(a + "/rel.txt", Str(Tab(id).file_path));
        ASSERT_TRUE(FVStore::SetWorkspaceDir("ws"));
        EXPECT_EQ(a + "/ws", Str(FVStore::GetConfig().active_workspace_dir));
        EXPECT_EQ(a + "/rel.txt", Str(FVStore::State().recent[0]));
        FVStore::Shutdown();
    }
    {
        WorkingFolder in(b);
        box.Restart();
        FVStoreState &state = FVStore::State();
        ASSERT_EQ(1, state.tab_count);
        EXPECT_EQ(a + "/rel.txt", Str(state.tabs[0].file_path));
        EXPECT_EQ("in A\n", Str(state.tabs[0].content));
        EXPECT_EQ(a + "/ws", Str(FVStore::GetConfig().active_workspace_dir));
        FVStore::Shutdown();
    }
    // Files an older start wrote with relative paths, read from folder B, where each would name B's file.
    const std::string data = box.DataDir();
    ostest::WriteText(
        data + "/folvia_session.json",
        R"({"active_tab_id":"tab_5","untitled_seq":1,"tabs":[)"
        R"({"id":"tab_5","title":"rel.txt","file_path":"rel.txt","backup_path":""},)"
        R"({"id":"tab_6","title":"draft.txt","file_path":"draft.txt","backup_path":"x","is_dirty":true}]})");
    ostest::WriteText(data + "/backup/tab_6.bak", "unsaved draft\n");
    ostest::WriteText(data + "/folvia_recent.json", "[\"rel.txt\",\"" + a + "/rel.txt\"]");
    ostest::WriteText(data + "/folvia_config.json", R"({"active_workspace_dir":"ws"})");
    ASSERT_EQ(0, mkdir((b + "/ws").c_str(), 0700));
    WorkingFolder in(b);
    box.Restart();
    FVStoreState &state = FVStore::State();
    ASSERT_EQ(1, state.tab_count);
    EXPECT_EQ("", Str(state.tabs[0].file_path));
    EXPECT_EQ("unsaved draft\n", Str(state.tabs[0].content));
    EXPECT_TRUE(state.tabs[0].is_dirty);
    ASSERT_EQ(1, state.recent_count);
    EXPECT_EQ(a + "/rel.txt", Str(state.recent[0]));
    EXPECT_EQ(Str(FVStore::GetSampleWorkspaceDir()), Str(FVStore::GetConfig().active_workspace_dir));
}

// The facts of a file are taken when it is read: a change before any look is seen, a deleted file is told
// as such and a save writes it again.
TEST(FVStoreSafeSaveTest, DiskChangesAreMeasuredFromTheRead) {
    StoreSandbox box;
    box.Start();
    const std::string path = box.File("watched.txt");
    ostest::WriteText(path, "first\n");
    VStringA id = OpenOk(path);
    EXPECT_EQ(kFVDiskSame, FVStore::CheckDiskChange(id.CStr()));
    ostest::WriteText(path, "first\nsecond\n");
    EXPECT_EQ(kFVDiskChanged, FVStore::CheckDiskChange(id.CStr()));
    VStringA error;
    ASSERT_TRUE(FVStore::ReloadTab(id.CStr(), &error)) << Str(error);
    EXPECT_EQ(kFVDiskSame, FVStore::CheckDiskChange(id.CStr()));
    ASSERT_EQ(0, unlink(path.c_str()));
    EXPECT_EQ(kFVDiskDeleted, FVStore::CheckDiskChange(id.CStr()));
    ChangeTo(id, "written again\n");
    ASSERT_TRUE(FVStore::SaveTab(id.CStr(), &error)) << Str(error);
    EXPECT_EQ("written again\n", ostest::ReadText(path));
    EXPECT_EQ(kFVDiskSame, FVStore::CheckDiskChange(id.CStr()));
}

// A tab's bytes for the hex view are its file's: GBK's D6 D0 for 中, CRLF line ends, a binary file's own.
TEST(FVStoreSafeSaveTest, TabBytesAreInTheTabsEncoding) {
    StoreSandbox box;
    box.Start();
    const std::string path = box.File("gbk.txt");
    ostest::WriteText(path, "\xD6\xD0\xCE\xC4\xC4\xDA\xC8\xDD\r\n\xB1\xE0\xC2\xEB\r\n");
    VStringA id = OpenOk(path);
    VStringA error;
    ASSERT_TRUE(FVStore::ReinterpretEncoding(id.CStr(), "GBK", &error)) << Str(error);
    ASSERT_TRUE(FVStore::ConvertEol(id.CStr(), "CRLF"));
    VBuffer bytes;
    ASSERT_TRUE(FVStore::EncodeForTab(id.CStr(), Tab(id).content, &bytes));
    EXPECT_EQ(ostest::ReadText(path),
              std::string(reinterpret_cast<const char *>(bytes.Data()), bytes.GetSize()));
    VStringA text;
    ASSERT_TRUE(
        FVStore::DecodeForTab(id.CStr(), static_cast<const uint8_t *>(bytes.Data()), bytes.GetSize(), &text));
    EXPECT_EQ(Str(Tab(id).content), Str(text));
}
