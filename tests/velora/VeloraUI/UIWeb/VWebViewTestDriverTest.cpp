// The gui tests' driver script is taken only from a regular file of the current user that no one else may
// write; anything else gives no script, so the program runs as without the variable.
#include "velora/VeloraUI/UIWeb/VWebViewTestDriver.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

// Checks which files the driver reader accepts, using real files with chosen permissions in a
// scratch folder that lives as long as one test. Write plants a file and returns its path, which
// goes to the reader directly or through the environment variable. A failed mkdtemp leaves the
// path empty, which the first test asserts on and the destructor takes as nothing to remove.
struct ScratchFolder {
    std::string path;
    ScratchFolder() {
        const char *base = getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/driver-test-XXXXXX";
        // mkdtemp replaces the six X characters in place, so it needs the string's writable
        // buffer.
        if (mkdtemp(pattern.data()))
            path = pattern;
    }
    ~ScratchFolder() {
        if (!path.empty())
            std::system(("rm -rf '" + path + "'").c_str());
    }
    std::string Write(const char *name, const std::string &text, mode_t mode) const {
        std::string file = path + "/" + name;
        FILE *f = fopen(file.c_str(), "wb");
        if (f) {
            fwrite(text.data(), 1, text.size(), f);
            fclose(f);
        }
        // The mode is set afterwards because the umask trims the mode of a newly created file:
        // under 022, 0620 and 0602 would both become 0600 and the refusals would not be tested.
        chmod(file.c_str(), mode);
        return file;
    }
};

TEST(WebViewTestDriver, OnlyAPrivateRegularFileOfTheUserIsTaken) {
    ScratchFolder folder;
    ASSERT_FALSE(folder.path.empty());
    const std::string script = "console.log('driver');\n";
    std::string own = folder.Write("own.js", script, 0600);
    std::string readable = folder.Write("readable.js", script, 0644);
    std::string groupWritable = folder.Write("group.js", script, 0620);
    std::string otherWritable = folder.Write("other.js", script, 0602);
    std::string empty = folder.Write("empty.js", "", 0600);
    // One byte over the limit.
    std::string big = folder.Write("big.js", std::string(kVWebViewTestDriverMaxBytes + 1, 'x'), 0600);
    std::string link = folder.path + "/link.js";
    // The target is accepted under its own name, so a refusal here is due to the link alone.
    ASSERT_EQ(symlink(own.c_str(), link.c_str()), 0);

    struct Case {
        std::string path;
        bool taken;
    } cases[] = {
        {own, true},           {readable, true}, {groupWritable, false}, {otherWritable, false},
        {empty, false},        {big, false},     {link, false},          {folder.path, false},
        {folder.path + "/missing.js", false},
    };
    for (const Case &c : cases) {
        VStringA text = VWebViewReadTestDriver(c.path.c_str());
        // A refusal shows up as empty text, the same result an empty file gives.
        EXPECT_EQ(std::string(text.CStr()), c.taken ? script : std::string()) << c.path;
    }
    EXPECT_TRUE(VWebViewReadTestDriver(nullptr).IsEmpty());
    EXPECT_TRUE(VWebViewReadTestDriver("").IsEmpty());
}

TEST(WebViewTestDriver, TheEnvironmentVariableNamesTheScript) {
    ScratchFolder folder;
    std::string own = folder.Write("driver.js", "x = 1;", 0600);
    setenv(kVWebViewTestDriverVariable, own.c_str(), 1);
    EXPECT_STREQ(VWebViewTestDriverScript().CStr(), "x = 1;");
    // The second call must see the change, so the script may not be remembered from the first.
    unsetenv(kVWebViewTestDriverVariable);
    EXPECT_TRUE(VWebViewTestDriverScript().IsEmpty());
}

} // namespace
