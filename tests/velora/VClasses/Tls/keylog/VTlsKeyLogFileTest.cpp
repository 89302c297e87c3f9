// The SSLKEYLOGFILE road of the key log, in a program built with it: an empty variable turns logging off for
// good, a missing folder fails quietly, the file is created mode 0600 and appended to, and lines of two
// threads never interleave. The variable is read once per process, so each case runs in a child process.
#include "velora/VClasses/Tls/VTlsKeyLog.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Folder is a fresh folder under the temporary folder, removed with its files.
struct Folder {
    std::string path;
    Folder() {
        const char *base = getenv("TMPDIR");
        std::string pattern = std::string(base && base[0] ? base : "/tmp") + "/keylog-XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back(0);
        if (mkdtemp(buffer.data()))
            path = buffer.data();
    }
    ~Folder() {
        if (!path.empty())
            std::system(("rm -rf '" + path + "'").c_str());
    }
};

// InChild runs |body| in a forked child and answers its exit status (0 when every check held).
int InChild(const std::function<int()> &body) {
    pid_t pid = fork();
    if (pid == 0)
        _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

std::string ReadAll(const std::string &path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

const uint8_t kRandom[32] = {1, 2, 3};
const uint8_t kSecret[48] = {9, 8, 7};

TEST(VTlsKeyLogFile, EmptyVariableDisablesLoggingForTheProcess) {
    Folder folder;
    ASSERT_FALSE(folder.path.empty());
    std::string file = folder.path + "/keys.txt";
    EXPECT_EQ(InChild([&] {
                  setenv("SSLKEYLOGFILE", "", 1);
                  if (VTlsKeyLogEnabled())
                      return 1;
                  // Read once: a later value is never looked at.
                  setenv("SSLKEYLOGFILE", file.c_str(), 1);
                  if (VTlsKeyLogEnabled() || VTlsKeyLogWrite("CLIENT_RANDOM", kRandom, kSecret, 48))
                      return 2;
                  return access(file.c_str(), F_OK) == 0 ? 3 : 0;
              }),
              0);
}

TEST(VTlsKeyLogFile, MissingFolderFailsQuietly) {
    Folder folder;
    std::string file = folder.path + "/missing/keys.txt";
    EXPECT_EQ(InChild([&] {
                  setenv("SSLKEYLOGFILE", file.c_str(), 1);
                  if (!VTlsKeyLogEnabled())
                      return 1;
                  return VTlsKeyLogWrite("CLIENT_RANDOM", kRandom, kSecret, 48) ? 2 : 0;
              }),
              0);
}

TEST(VTlsKeyLogFile, CreatedOwnerOnlyAndAppended) {
    Folder folder;
    std::string file = folder.path + "/keys.txt";
    EXPECT_EQ(InChild([&] {
                  umask(0);
                  setenv("SSLKEYLOGFILE", file.c_str(), 1);
                  bool ok = VTlsKeyLogWrite("CLIENT_HANDSHAKE_TRAFFIC_SECRET", kRandom, kSecret, 48) &&
                            VTlsKeyLogWrite("SERVER_TRAFFIC_SECRET_0", kRandom, kSecret, 32);
                  return ok ? 0 : 1;
              }),
              0);
    struct stat info;
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << "a file of secrets is readable by its owner only, whatever the umask";
    std::string text = ReadAll(file);
    EXPECT_EQ(text.size(), 194u + 23 + 1 + 64 + 1 + 64 + 1);
    EXPECT_EQ(text.compare(0, 32, "CLIENT_HANDSHAKE_TRAFFIC_SECRET "), 0);

    // A second process appends behind the lines already there.
    EXPECT_EQ(InChild([&] {
                  setenv("SSLKEYLOGFILE", file.c_str(), 1);
                  return VTlsKeyLogWrite("CLIENT_RANDOM", kRandom, kSecret, 48) ? 0 : 1;
              }),
              0);
    std::string after = ReadAll(file);
    EXPECT_EQ(after.compare(0, text.size(), text), 0);
    EXPECT_EQ(after.size(), text.size() + 13 + 1 + 64 + 1 + 96 + 1);
}

TEST(VTlsKeyLogFile, LinesOfTwoThreadsNeverInterleave) {
    Folder folder;
    std::string file = folder.path + "/keys.txt";
    const int kLines = 400;
    EXPECT_EQ(InChild([&] {
                  setenv("SSLKEYLOGFILE", file.c_str(), 1);
                  auto writer = [&](const char *label, uint8_t fillByte, bool *ok) {
                      uint8_t secret[48];
                      for (uint8_t &b : secret)
                          b = fillByte;
                      for (int i = 0; i < kLines; ++i)
                          *ok = VTlsKeyLogWrite(label, kRandom, secret, 48) && *ok;
                  };
                  bool okA = true, okB = true;
                  std::thread a(writer, "CLIENT_TRAFFIC_SECRET_0", 0xAA, &okA);
                  std::thread b(writer, "SERVER_TRAFFIC_SECRET_0", 0xBB, &okB);
                  a.join();
                  b.join();
                  return okA && okB ? 0 : 1;
              }),
              0);
    std::istringstream in(ReadAll(file));
    std::string line;
    int a = 0, b = 0;
    const std::string random = "0102030000000000000000000000000000000000000000000000000000000000";
    while (std::getline(in, line)) {
        if (line == "CLIENT_TRAFFIC_SECRET_0 " + random + " " + std::string(96, 'a'))
            ++a;
        else if (line == "SERVER_TRAFFIC_SECRET_0 " + random + " " + std::string(96, 'b'))
            ++b;
        else
            ADD_FAILURE() << "a mixed or broken line: " << line;
    }
    EXPECT_EQ(a, kLines);
    EXPECT_EQ(b, kLines);
}

} // namespace
