// Tables for the path arithmetic: normalising, relative paths, joining, file name, parent and absolute, with
// "..", both separators, drive, UNC and long-path roots; and the existence and folder helpers on a real tree.
#include "velora/VClasses/Base/VPath.h"

#include "OsTestSupport.h"
#include "velora/VClasses/Base/VPathInternal.h"

#include <sys/stat.h>

#include <string>

namespace {

// WindowsSeparators applies the Windows rule (\ separates too) for the life of one test: the tables below are
// the arithmetic of both worlds as the Windows build sees them.
struct WindowsSeparators {
    // The setter returns the setting it replaces, and the destructor hands that value back, so an
    // early return from a failed ASSERT restores it too. Tests without this guard, such as
    // PosixBackslashIsANameByte, depend on that.
    bool before = VPathSetBackslashSeparates(true);
    ~WindowsSeparators() { VPathSetBackslashSeparates(before); }
};

// Null results are shown as "<null>" so that a table can tell them from "".
std::string ShowPath(const VStringA &s) {
    // The explicit length keeps bytes after an embedded zero in the comparison, where the pointer
    // alone would stop at the first one.
    return s.IsNull() ? "<null>" : std::string(s.CStr(), s.GetLength());
}

// A ".." removes the segment before it. With nothing left to remove it stays in a relative path
// and is dropped under a root: in "a/../../b/" the first ".." takes away "a" and the second
// survives, giving "../b/", while "C:\\.." gives "C:/". A UNC share belongs to the root, so ".."
// cannot remove it. Long-path roots keep their backslashes, and a trailing separator is preserved.
TEST(Path, NormalizeTable) {
    WindowsSeparators windows;
    struct Case {
        const char *in, *out;
    } cases[] = {
        {"C:\\a\\.\\b\\..\\c\\", "C:/a/c/"},
        {"../../x", "../../x"},
        {"/../x", "/x"},
        {"a/..", "."},
        {"\\\\server\\share\\..\\x", "//server/share/x"},
        {"\\\\?\\c:\\a\\..\\b", "\\\\?\\c:\\b"},
        {"\\\\?\\c:", "\\\\?\\c:\\"},
        {"\\\\?\\UNC\\srv\\share\\..\\x", "\\\\?\\UNC\\srv\\share\\x"},
        {"\\\\?\\Volume\\..\\x", "\\\\?\\Volume\\x"},
        {"a//b///c", "a/b/c"},
        {"./a/./b/", "a/b/"},
        {"./", "./"},
        {".", "."},
        {"/", "/"},
        {"//", "//"},
        {"///a//b", "/a/b"},
        {"C:", "C:"},
        {"C:..\\x", "C:../x"},
        {"C:\\..", "C:/"},
        {"a/b/../../..", ".."},
        {"../a/..", ".."},
        {"a/../../b/", "../b/"},
        {"x\\y/z", "x/y/z"},
        {"", "<null>"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ShowPath(VPathNormalize(c.in)), c.out) << "in: " << c.in;
    // A null pointer gives a null string, the same result as "" in the table.
    EXPECT_EQ(ShowPath(VPathNormalize((const char *)nullptr)), "<null>");
    std::string longPath;
    // Each round adds a piece like "seg0/./../seg0//", which must shrink to "seg0/". The 200
    // rounds make an input of 3780 bytes.
    for (int i = 0; i < 200; i++)
        longPath += "seg" + std::to_string(i) + "/./../seg" + std::to_string(i) + "//";
    std::string expected;
    for (int i = 0; i < 200; i++)
        expected += "seg" + std::to_string(i) + "/";
    EXPECT_EQ(ShowPath(VPathNormalize(longPath.c_str())), expected) << "long paths take the heap road";
}

// Both sides are compared after normalising: "/a/../../b/x" becomes "/b/x", so reaching "/y" takes
// two steps up. Drive letters and UNC server and share names match without regard to case, later
// segments only exactly. If the roots differ, or the base still has a ".." past the common part,
// the target comes back instead. Whole segments are compared, so "user" is not a prefix match for
// "userx".
TEST(Path, RelativeTable) {
    WindowsSeparators windows;
    struct Case {
        const char *base, *target, *out;
    } cases[] = {
        {"C:/a/b", "C:/a/c/d", "../c/d"},
        {"C:/a", "E:/a", "E:/a"},
        {"C:/a/b", "c:/a/b", "."},
        {"C:\\a\\b\\", "C:\\a\\b\\c.txt", "c.txt"},
        {"/a/../../b/x", "/y", "../../y"},
        {"a/../../b", "x", "x"}, // ".." left in the base beyond the common part
        {"//srv/share/a", "//SRV/Share/b", "../b"},
        {"//srv/share/a", "//srv/other/a", "//srv/other/a"},
        {"C:a", "C:a/b", "C:a/b"}, // drive-relative roots never match
        {"/a/b", "a/b", "a/b"},
        {"a/b", "a/b/c/d", "c/d"},
        {"/home/user", "/home/user", "."},
        {"/home/user/", "/home/userx/f", "../userx/f"},
        {"", "x/y", "x/y"},
        {"\\\\?\\C:\\a", "\\\\?\\c:\\b", "../b"},
        {"/a/B", "/a/b", "../b"}, // segments compare exactly
    };
    for (const Case &c : cases)
        EXPECT_EQ(ShowPath(VPathRelative(c.base, c.target)), c.out) << c.base << " -> " << c.target;
}

TEST(Path, JoinFileNameParentAbsoluteTables) {
    WindowsSeparators windows;
    struct JoinCase {
        const char *base, *part, *out;
    } joins[] = {
        {"a/", "b", "a/b"},   {"a", "C:\\b", "C:\\b"}, {"", "b", "b"},     {"a", "", "a"},
        {"a\\", "b", "a\\b"}, {"a", "b/c", "a/b/c"},   {"/x", "/y", "/y"}, {"a", "\\y", "\\y"},
    };
    // A "/" is added only when both sides have text and the base does not already end in a
    // separator. A rooted part replaces the base. Joining does not normalise, so "a\\" keeps its
    // backslash.
    for (const JoinCase &c : joins)
        EXPECT_EQ(ShowPath(VPathJoin(c.base, c.part)), c.out) << c.base << " + " << c.part;

    struct SplitCase {
        const char *in, *name, *parent;
    } splits[] = {
        {"a/b\\c.txt", "c.txt", "a/b\\"},
        {"c.txt", "c.txt", "<null>"},
        {"", "", "<null>"},
        {"/", "", "/"},
        {"dir/", "", "dir/"},
        {"C:\\x", "x", "C:\\"},
    };
    // The parent keeps its final separator, so parent plus name spells the input again. For "dir/"
    // the name is empty and the parent is "dir/" itself, so repeating VPathParent does not climb
    // further. Without a separator the parent is null, not "".
    for (const SplitCase &c : splits) {
        EXPECT_EQ(ShowPath(VPathFileName(c.in)), c.name) << c.in;
        EXPECT_EQ(ShowPath(VPathParent(c.in)), c.parent) << c.in;
    }

    struct AbsoluteCase {
        const char *in;
        bool absolute;
    } absolutes[] = {{"/x", true},   {"\\x", true},  {"C:/x", true}, {"c:\\", true}, {"C:", false},
                     {"C:x", false}, {"x/y", false}, {"", false},    {"1:/x", false}};
    // A drive counts as absolute only with a separator after the colon, and "1:/x" shows that a
    // digit is no drive letter.
    for (const AbsoluteCase &c : absolutes)
        EXPECT_EQ(VPathIsAbsolute(c.in), c.absolute) << c.in;
}

TEST(Path, RootKinds) {
    WindowsSeparators windows;
    struct Case {
        const char *in;
        int kind;
        // Reported in lower case, and 0 for a drive-relative root even though the path names a
        // letter.
        char drive;
        // Counts the separator that ends the root: "//srv/share/x" has 2 + 3 + 1 + 5 + 1 = 12
        // bytes.
        int rootLength;
        // The UNC root without its closing separator, hence 11 beside a root length of 12; 0 for
        // the other kinds.
        int shareLength;
    } cases[] = {
        {"a/b", kVPathRootNone, 0, 0, 0},
        {"/a", kVPathRootSlash, 0, 1, 0},
        {"C:/a", kVPathRootDrive, 'c', 3, 0},
        {"C:a", kVPathRootDriveRelative, 0, 2, 0},
        {"//srv/share/x", kVPathRootUnc, 0, 12, 11},
        {"//srv/share", kVPathRootUnc, 0, 11, 11},
        {"//srv", kVPathRootOther, 0, 5, 0},
        {"\\\\?\\D:\\x", kVPathRootLongDrive, 'd', 7, 0},
        {"\\\\?\\UNC\\s\\t", kVPathRootOther, 0, 4, 0},
    };
    for (const Case &c : cases) {
        VPathRootInfo r = VPathRoot(c.in);
        EXPECT_EQ(r.kind, c.kind) << c.in;
        EXPECT_EQ(r.drive, c.drive) << c.in;
        EXPECT_EQ(r.rootLength, c.rootLength) << c.in;
        EXPECT_EQ(r.shareLength, c.shareLength) << c.in;
    }
    VPathSegment segments[2];
    // Three segments do not fit the two slots, which is reported as -1 and not as a shortened
    // list.
    EXPECT_EQ(VPathSplitSegments("a/b/c", 0, segments, 2), -1);
    EXPECT_EQ(VPathSplitSegments(".", 0, segments, 2), 0);
    // Starting at offset 1 skips the root slash. The "." takes no slot, so x and y just fill the
    // array.
    EXPECT_EQ(VPathSplitSegments("/x/./y", 1, segments, 2), 2);
}

// On POSIX only / separates: \ is a byte of a name and every function keeps it in its segment.
TEST(Path, PosixBackslashIsANameByte) {
    // No WindowsSeparators here: the test runs on the default setting. In "/w/a\\/../b" the
    // segment is "a\\", backslash included, and ".." removes it whole.
    const struct {
        const char *in, *out;
    } normal[] = {
        {"dir/a\\b.txt", "dir/a\\b.txt"},
        {"dir\\..\\x", "dir\\..\\x"},
        {"/w/a\\/../b", "/w/b"},
        {"\\\\?\\c:\\a", "\\\\?\\c:\\a"},
        {"//?/c:/a/../b", "//?/c:/b"},
        {"x\\", "x\\"},
    };
    for (const auto &c : normal)
        EXPECT_EQ(ShowPath(VPathNormalize(c.in)), c.out) << c.in;
    EXPECT_EQ(ShowPath(VPathFileName("/w/a\\b.txt")), "a\\b.txt");
    EXPECT_EQ(ShowPath(VPathParent("/w/a\\b.txt")), "/w/");
    // The closing backslash is part of the name, so a "/" is still inserted, unlike the "a\\" row
    // of the join table.
    EXPECT_EQ(ShowPath(VPathJoin("/w/a\\", "b")), "/w/a\\/b");
    EXPECT_EQ(ShowPath(VPathRelative("/w", "/w/a\\b.txt")), "a\\b.txt");
    EXPECT_FALSE(VPathIsAbsolute("\\x"));
    EXPECT_FALSE(VPathIsAbsolute("c:\\x"));
    EXPECT_TRUE(VPathIsAbsolute("/x"));
}

TEST(Path, ExistenceAndFolderHelpers) {
    ostest::TempDir dir;
    ostest::WriteText(dir / "f", "x");
    // The target is relative and so resolves from the link's own folder.
    symlink("f", (dir / "link").c_str());
    EXPECT_TRUE(VPathExists((dir / "f").c_str()));
    EXPECT_TRUE(VPathExists((dir / "link").c_str()));
    EXPECT_FALSE(VPathExists((dir / "missing").c_str()));
    EXPECT_FALSE(VPathExists(""));
    EXPECT_FALSE(VPathExists((const char *)nullptr));
    EXPECT_TRUE(VIsDirectory(dir.path.c_str()));
    EXPECT_FALSE(VIsDirectory((dir / "f").c_str()));

    std::string sub = dir / "sub";
    EXPECT_TRUE(VEnsureDir(sub.c_str()));
    EXPECT_TRUE(VEnsureDir(sub.c_str())) << "an existing folder is fine";
    struct stat st;
    // An ASSERT, because the mode check below would otherwise read an unfilled st.
    ASSERT_EQ(stat(sub.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << "folders the program makes for itself are private";
    EXPECT_FALSE(VEnsureDir((dir / "f").c_str())) << "a file is no folder";
    // The parent "a" does not exist, and VEnsureDir does not create it.
    EXPECT_FALSE(VEnsureDir((dir / "a/b").c_str())) << "one level only";

    // The folder still holds f, link and sub at this point, so the refusal must be tested before
    // they are removed.
    EXPECT_FALSE(VRemoveDir(dir.path.c_str())) << "only empty folders";
    EXPECT_TRUE(VRemoveDir(sub.c_str()));
    EXPECT_FALSE(VDeleteFile(dir.path.c_str()));
    // The link goes before its target, so that the next check can show f untouched.
    EXPECT_TRUE(VDeleteFile((dir / "link").c_str()));
    EXPECT_TRUE(VPathExists((dir / "f").c_str())) << "deleting a link leaves its target";
    EXPECT_TRUE(VDeleteFile((dir / "f").c_str()));
    EXPECT_FALSE(VDeleteFile(""));
}

} // namespace
