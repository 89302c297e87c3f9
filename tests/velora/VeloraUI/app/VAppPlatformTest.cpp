// App-platform client: the install id file, the profile lookups, the self-test folder, and what Startup
// installs. File contents are planted and read back with plain POSIX calls.
#include "velora/VeloraUI/app/VAppPlatform.h"

#include "AppTestSupport.h"
#include "velora/VClasses/Base/VFolders.h"
#include "velora/VeloraUI/app/ZVCrash.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <string>

namespace {

using apptest::DataFolders;
using ostest::ReadText;
using ostest::WriteText;

// Drives the app-platform client through its files: each test plants or removes a file in fresh
// folders, calls the client and compares its answers and what is on disk. The client's state is
// static and lasts across calls, so the tests use Shutdown to imitate a new start, and the fixture
// ends the sandbox and shuts down after each test. Expected paths are built by hand from the
// fixture's roaming folder and the "Penmora" name it registers, so that DataDir itself is tested
// as well.
class VAppPlatformTest : public DataFolders {
protected:
    std::string dataDir() { return roaming + "/Penmora"; }
    std::string idPath() { return dataDir() + "/device.txt"; }
    std::string profilePath() { return dataDir() + "/profile.json"; }
};

// Inode numbers reveal a file that was replaced by another with the same content. A missing file
// gives 0.
ino_t InodeOf(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Used with regex_match, so the whole id must fit, with nothing before or after it.
const std::regex kNewId("install_[0-9a-f]{32}");

TEST_F(VAppPlatformTest, DataDirIsTheRoamingFolderPlusAppName) {
    EXPECT_STREQ(VAppPlatform::DataDir().CStr(), (roaming + "/Penmora").c_str());
    struct stat st;
    // Nothing else in the test makes this folder, so DataDir has to create it, open to its owner
    // only.
    ASSERT_EQ(stat(dataDir().c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(VAppPlatformTest, InstallIdFileTable) {
    struct Case {
        const char *name;
        bool present;
        std::string content;
        std::string keptId; // empty: a new id replaces the content
    };
    // The file size is judged first: 8 and 200 bytes are refused, 199 is accepted. The id is then
    // the text up to a line end or NUL and needs at least 8 characters, so "abc" with seven line
    // ends passes on size at 10 bytes but fails with an id of 3. The NUL row gives its length of
    // 15, as the string would otherwise end at the NUL.
    const Case cases[] = {
        {"missing", false, "", ""},
        {"8 bytes is below the accepted size", true, "abcdefgh", ""},
        {"12 characters and a line end", true, "abcdefghijkl\n", "abcdefghijkl"},
        {"leading space", true, " abcdefghijkl", ""},
        {"id cut at a NUL", true, std::string("abcdefghij\0junk", 15), "abcdefghij"},
        {"id shorter than 8 before the line end", true, "abc\n\n\n\n\n\n\n", ""},
        {"199 bytes", true, std::string(199, 'x'), std::string(199, 'x')},
        {"200 bytes is too large", true, std::string(200, 'x'), ""},
        {"empty", true, "", ""},
    };
    for (const Case &c : cases) {
        unlink(idPath().c_str());
        // Called for its side effect: the folder must exist before a file can be planted in it.
        VAppPlatform::DataDir();
        if (c.present)
            WriteText(idPath(), c.content);
        ino_t before = InodeOf(idPath());
        // The rows run without a Shutdown between them, so each load must also replace the id left
        // by the row before.
        VAppPlatform::LoadInstallId();
        std::string id = VAppPlatform::InstallId().CStr();
        if (!c.keptId.empty()) {
            EXPECT_EQ(id, c.keptId) << c.name;
            EXPECT_EQ(ReadText(idPath()), c.content) << c.name << ": a kept id is not rewritten";
            EXPECT_EQ(InodeOf(idPath()), before) << c.name;
            continue;
        }
        EXPECT_TRUE(std::regex_match(id, kNewId)) << c.name << ": " << id;
        EXPECT_EQ(ReadText(idPath()), id) << c.name << ": the file holds the id alone";
    }
}

TEST_F(VAppPlatformTest, TwoStartsKeepOneId) {
    VAppPlatform::LoadInstallId();
    std::string first = VAppPlatform::InstallId().CStr();
    ino_t inode = InodeOf(idPath());
    // Clears the id in memory, so the next load can only get it from the file.
    VAppPlatform::Shutdown();
    EXPECT_STREQ(VAppPlatform::InstallId().CStr(), "");
    VAppPlatform::LoadInstallId();
    EXPECT_EQ(first, VAppPlatform::InstallId().CStr());
    EXPECT_EQ(InodeOf(idPath()), inode);
    EXPECT_TRUE(std::regex_match(first, kNewId));
}

TEST_F(VAppPlatformTest, ProfileTable) {
    struct Case {
        const char *name;
        std::string text;
        bool result;
        const char *id;
        const char *nickname;
        int32_t credits;
    };
    // A text field is taken from the top level, then from "user", then from "error", and a value
    // that is not text is passed over: {"x":1} as id gives way to the error's "e". Credits are
    // truncated before the range check, so 2147483647.9 still fits as INT32_MAX, while 3e10 and
    // -1e300 both give INT32_MIN.
    const Case cases[] = {
        {"user object", R"({"user":{"id":"u1","nickname":"n"}})", true, "u1", "n", 0},
        {"error object", R"({"id":{"x":1},"error":{"id":"e"}})", true, "e", "", 0},
        {"top level wins", R"({"id":"top","user":{"id":"inner"},"credits":7})", true, "top", "", 7},
        {"a number is no text", R"({"id":5,"nickname":"nick"})", true, "", "nick", 0},
        {"user before error", R"({"user":{"id":"u"},"error":{"id":"e"}})", true, "u", "", 0},
        {"credits truncate toward zero", R"({"id":"a","credits":12.9})", true, "a", "", 12},
        {"negative credits", R"({"id":"a","credits":-7.9})", true, "a", "", -7},
        {"credits in user", R"({"user":{"id":"a","credits":4}})", true, "a", "", 4},
        {"credits above range", R"({"id":"a","credits":3e10})", true, "a", "", INT32_MIN},
        {"credits below range", R"({"id":"a","credits":-1e300})", true, "a", "", INT32_MIN},
        {"largest credits", R"({"id":"a","credits":2147483647.9})", true, "a", "", INT32_MAX},
        {"lowest credits", R"({"id":"a","credits":-2147483648.5})", true, "a", "", INT32_MIN},
        {"credits as text", R"({"id":"a","credits":"5"})", true, "a", "", 0},
        {"no JSON", "not json at all", false, "", "", 0},
        {"array", R"([{"id":"a"}])", false, "", "", 0},
    };
    for (const Case &c : cases) {
        VAppPlatform::DataDir();
        WriteText(profilePath(), c.text);
        EXPECT_EQ(VAppPlatform::LoadProfile(), c.result) << c.name;
        // Read after a failed load too: the "no JSON" row follows one that loaded id "a" and
        // expects an empty id, so text that does not parse clears the profile.
        VAppProfile p = VAppPlatform::Profile();
        EXPECT_STREQ(p.id.CStr(), c.id) << c.name;
        EXPECT_STREQ(p.nickname.CStr(), c.nickname) << c.name;
        EXPECT_EQ(p.credits, c.credits) << c.name;
    }
}

TEST_F(VAppPlatformTest, OddSizedOrMissingProfileLeavesTheProfile) {
    VAppPlatform::DataDir();
    WriteText(profilePath(),
              R"({"id":"keep","nickname":"n","avatar_url":"https://a/x.png","membership":"pro",)"
              R"("membership_label":"Pro","membership_until":"2030-01-01"})");
    ASSERT_TRUE(VAppPlatform::LoadProfile());
    VAppProfile p = VAppPlatform::Profile();
    EXPECT_STREQ(p.avatarUrl.CStr(), "https://a/x.png");
    EXPECT_STREQ(p.membership.CStr(), "pro");
    EXPECT_STREQ(p.membershipLabel.CStr(), "Pro");
    EXPECT_STREQ(p.membershipUntil.CStr(), "2030-01-01");
    // 2 bytes and 65537 bytes, one more than 64 KiB, are refused for their size. Unlike text that
    // fails to parse, they leave the loaded profile as it was.
    for (const std::string &odd : {std::string("{}"), std::string(65537, ' ')}) {
        WriteText(profilePath(), odd);
        EXPECT_FALSE(VAppPlatform::LoadProfile()) << odd.size();
        EXPECT_STREQ(VAppPlatform::Profile().id.CStr(), "keep") << odd.size();
    }
    unlink(profilePath().c_str());
    EXPECT_FALSE(VAppPlatform::LoadProfile());
    EXPECT_STREQ(VAppPlatform::Profile().id.CStr(), "keep");
    VAppPlatform::Shutdown();
    EXPECT_STREQ(VAppPlatform::Profile().id.CStr(), "");
}

TEST_F(VAppPlatformTest, SandboxNames) {
    struct Case {
        std::string prefix;
        std::string expected;
    };
    // The prefix is cut to 48 characters, and bytes other than letters, digits, hyphen and
    // underscore become underscores. "é" is two bytes in UTF-8 and so gives two of them. An empty
    // prefix becomes "app".
    const Case cases[] = {
        {std::string(60, 'q'), std::string(48, 'q')},
        {"a/b", "a_b"},
        {"", "app"},
        {"folvia", "folvia"},
        {"é-x_y.z", "__-x_y_z"},
    };
    for (const Case &c : cases) {
        std::string path = VAppPlatform::BeginSelfTestSandbox(c.prefix.c_str()).CStr();
        ASSERT_FALSE(path.empty()) << c.prefix;
        // The sandbox must lie directly in the temporary folder; the extra 1 covers the slash.
        EXPECT_EQ(path.substr(0, temp.size() + 1), temp + "/");
        std::string name = path.substr(temp.size() + 1);
        // The expected prefix goes into the pattern unescaped, which works because letters,
        // hyphens and underscores stand for themselves there.
        EXPECT_TRUE(std::regex_match(
            name, std::regex(c.expected + "_selftest_" + std::to_string(getpid()) + "_[0-9a-f]{8}")))
            << name;
        // Needed before the next row, because Begin returns the existing folder while a sandbox is
        // open.
        EXPECT_TRUE(VAppPlatform::EndSelfTestSandbox());
    }
}

TEST_F(VAppPlatformTest, SandboxLifecycle) {
    EXPECT_TRUE(VAppPlatform::EndSelfTestSandbox()) << "no sandbox: true";
    std::string path = VAppPlatform::BeginSelfTestSandbox("folvia").CStr();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path, VAppPlatform::BeginSelfTestSandbox("other").CStr()) << "a second Begin gives the same";
    EXPECT_EQ(path, VAppPlatform::SelfTestSandboxDir().CStr());
    struct stat st;
    // lstat does not follow links, so this shows a real directory and not a link to one.
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, getuid());

    // Every application-data folder lies inside it meanwhile.
    EXPECT_EQ(std::string(VGetAppDataDir().CStr()).rfind(path, 0), 0u);
    // rfind with position 0 can match only at the start, which makes it a prefix test.
    EXPECT_EQ(std::string(VGetLocalAppDataDir().CStr()).rfind(path, 0), 0u);
    std::string data = VAppPlatform::DataDir().CStr();
    EXPECT_EQ(data.rfind(path, 0), 0u);
    VAppPlatform::LoadInstallId();
    EXPECT_EQ(ReadText(data + "/device.txt"), VAppPlatform::InstallId().CStr());
    // A file in a nested folder makes the removal below prove that it works recursively.
    mkdir((data + "/deep").c_str(), 0700);
    WriteText(data + "/deep/file.txt", "x");

    EXPECT_TRUE(VAppPlatform::EndSelfTestSandbox());
    EXPECT_NE(lstat(path.c_str(), &st), 0) << "the folder is gone";
    EXPECT_STREQ(VAppPlatform::SelfTestSandboxDir().CStr(), "");
    EXPECT_EQ(std::string(VGetAppDataDir().CStr()), roaming + "/") << "the override is cleared";
    EXPECT_TRUE(VAppPlatform::EndSelfTestSandbox());
}

// Startup runs in a child: it installs the process-wide crash reporter.
TEST_F(VAppPlatformTest, StartupInstallsTheReporterExceptInsideASandbox) {
    pid_t pid = fork();
    if (pid == 0) {
        // Test assertions in the child would not reach the parent, so each check adds its own bit
        // to the exit code. A status of 5 is 1 + 4: the reporter was installed inside the sandbox
        // and missing outside it.
        int failures = 0;
        VAppPlatform::BeginSelfTestSandbox("folvia");
        VAppPlatform::Startup();
        failures += ZVCrash::IsInstalled() ? 1 : 0;
        failures += VAppPlatform::InstallId().IsEmpty() ? 2 : 0;
        VAppPlatform::EndSelfTestSandbox();
        // The same process starts again without the sandbox, so the only change is that the
        // reporter must now be installed.
        VAppPlatform::Startup();
        failures += ZVCrash::IsInstalled() ? 0 : 4;
        struct stat st;
        failures += stat((roaming + "/Penmora/crashes").c_str(), &st) == 0 ? 0 : 8;
        // The child must leave here: returning would run the fixture's cleanup and the remaining
        // tests a second time.
        _exit(failures);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal has no exit status to read, so that case fails here first.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
