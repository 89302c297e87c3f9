// Tests of the standard folders: the XDG variables and their defaults, the self-test override, the
// executable's path, and the private temporary folder's checks (owner, not a link, not writable by others).
#include "velora/VClasses/Base/VFolders.h"

#include "OsTestSupport.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

// Compares the folder lookups' answers as plain strings, with a null VStringA shown as "<null>" so
// that it does not pass for an empty path. The environment tests change variables through EnvGuard
// and expect the next lookup to follow, so they rely on the lookups reading the environment on
// each call. The override test works on state that the setter keeps between calls, and the
// temporary folder test builds real directories under a scratch root.
std::string ShowFolder(const VStringA &s) {
    return s.IsNull() ? "<null>" : std::string(s.CStr(), s.GetLength());
}

// EnvGuard restores the variables a test changes.
struct EnvGuard {
    std::vector<std::pair<std::string, std::string>> saved;
    std::vector<std::string> unset;
    void Set(const char *name, const char *value) {
        // setenv and unsetenv may invalidate the pointer getenv returns, so the old value is
        // copied into |saved| before the variable changes.
        const char *old = getenv(name);
        if (old)
            saved.emplace_back(name, old);
        else
            unset.push_back(name);
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~EnvGuard() {
        for (auto &p : saved)
            setenv(p.first.c_str(), p.second.c_str(), 1);
        for (auto &n : unset)
            unsetenv(n.c_str());
    }
};

TEST(Folders, ApplicationDataFollowsXdgAndHome) {
    ostest::TempDir home;
    EnvGuard env;
    env.Set("HOME", home.path.c_str());
    env.Set("XDG_CONFIG_HOME", nullptr);
    env.Set("XDG_DATA_HOME", nullptr);
    EXPECT_EQ(ShowFolder(VGetAppDataDir()), home.path + "/.config/");
    EXPECT_EQ(ShowFolder(VGetLocalAppDataDir()), home.path + "/.local/share/");
    // The answer ends in one slash either way: it is added to "/xdg/config" and not doubled for
    // "/xdg/data/".
    env.Set("XDG_CONFIG_HOME", "/xdg/config");
    env.Set("XDG_DATA_HOME", "/xdg/data/");
    EXPECT_EQ(ShowFolder(VGetAppDataDir()), "/xdg/config/");
    EXPECT_EQ(ShowFolder(VGetLocalAppDataDir()), "/xdg/data/");
    env.Set("XDG_CONFIG_HOME", "relative/ignored");
    EXPECT_EQ(ShowFolder(VGetAppDataDir()), home.path + "/.config/");
}

TEST(Folders, OverrideAnswersBothAndRefusesLongPaths) {
    EXPECT_TRUE(VSetAppDataOverride("/sandbox/data"));
    EXPECT_EQ(ShowFolder(VGetAppDataDir()), "/sandbox/data");
    EXPECT_EQ(ShowFolder(VGetLocalAppDataDir()), "/sandbox/data");
    // 1023 characters is the longest path accepted; 1024 is refused.
    std::string tooLong(1024, 'x');
    EXPECT_FALSE(VSetAppDataOverride(tooLong.c_str()));
    EXPECT_EQ(ShowFolder(VGetAppDataDir()), "/sandbox/data") << "a refused path keeps the previous override";
    std::string longest(1023, 'y');
    EXPECT_TRUE(VSetAppDataOverride(longest.c_str()));
    EXPECT_EQ(ShowFolder(VGetLocalAppDataDir()), longest);
    // Null drops the override, so the lookup stops answering with |longest|.
    EXPECT_TRUE(VSetAppDataOverride(nullptr));
    EXPECT_NE(ShowFolder(VGetAppDataDir()), longest);
    EXPECT_TRUE(VSetAppDataOverride(""));
}

TEST(Folders, ExecutablePathAndFolder) {
    char expected[PATH_MAX];
    // readlink writes no terminator, so one byte of the buffer is held back for it.
    ssize_t n = readlink("/proc/self/exe", expected, sizeof expected - 1);
    ASSERT_GT(n, 0);
    expected[n] = 0;
    EXPECT_EQ(ShowFolder(VGetExePath()), expected);
    std::string folder = ShowFolder(VGetExeDir());
    EXPECT_EQ(folder, std::string(expected).substr(0, std::string(expected).rfind('/') + 1));
}

TEST(Folders, TemporaryFolderIsPrivate) {
    ostest::TempDir root;
    EnvGuard env;
    std::string privateDir = root / "private";
    mkdir(privateDir.c_str(), 0700);
    std::string shared = root / "shared";
    mkdir(shared.c_str(), 0777);
    // mkdir's mode is cut by the umask, so chmod is needed to make the folder really writable by
    // others.
    chmod(shared.c_str(), 01777);
    std::string link = root / "link";
    // The target would pass on its own, so a refusal can only come from the link.
    symlink(privateDir.c_str(), link.c_str());
    std::string home = root / "home";
    mkdir(home.c_str(), 0755);
    env.Set("HOME", home.c_str());
    std::string withSlash = privateDir + "/";

    struct Case {
        const char *tmpdir, *runtime;
        std::string expected;
    } cases[] = {
        {privateDir.c_str(), nullptr, privateDir + "/"},
        {withSlash.c_str(), nullptr, privateDir + "/"},
        {shared.c_str(), privateDir.c_str(), privateDir + "/"}, // writable by others: skipped
        {link.c_str(), nullptr, home + "/.cache/velora-tmp/"},  // a link: skipped
        {"relative", nullptr, home + "/.cache/velora-tmp/"},
        {nullptr, nullptr, home + "/.cache/velora-tmp/"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.tmpdir ? c.tmpdir : "(unset)"));
        // Both variables are set on each round, null included; otherwise the link case would
        // inherit the runtime folder of the case before it.
        env.Set("TMPDIR", c.tmpdir);
        env.Set("XDG_RUNTIME_DIR", c.runtime);
        EXPECT_EQ(ShowFolder(VGetTempDir()), c.expected);
    }
    // The test made only |home|, so the lookup created this folder; lstat would expose a link in
    // its place.
    struct stat st;
    ASSERT_EQ(lstat((home + "/.cache/velora-tmp").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

} // namespace
