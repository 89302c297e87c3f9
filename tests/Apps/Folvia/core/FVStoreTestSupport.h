// Test helper for the document store: a private data folder (set through the application-data override) in
// which a fresh store starts, and small conversions between the store's strings and std::string.
#pragma once

#include <gtest/gtest.h>

#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>

#include <string>

#include "Apps/Folvia/core/FVStore.h"
#include "tests/velora/VClasses/Base/OsTestSupport.h"
#include "tests/velora/VClasses/Base/StringTestSupport.h"
#include "velora/VClasses/Base/VFolders.h"
#include "velora/VClasses/Base/VJson.h"

namespace storetest {

using strtest::Str;

// kOtherAccount is the other account of the swap tests, which may rename names in a shared folder that is not
// sticky; kPersonAccount is the person where the person is an ordinary user. The tests take them on where
// they run as the administrator; neither needs an entry in the password file.
constexpr uid_t kOtherAccount = 1002;
constexpr uid_t kPersonAccount = 1001;

// OtherAccountWords is how the editor names kOtherAccount in a refusal, as the system's password file
// knows it: "<name>, uid 1002" where the account has an entry, "uid 1002" where it has none.
inline std::string OtherAccountWords() {
    const std::string id = "uid " + std::to_string(kOtherAccount);
    const struct passwd *entry = getpwuid(kOtherAccount);
    return entry && entry->pw_name && entry->pw_name[0] ? std::string(entry->pw_name) + ", " + id : id;
}

// OtherAccountCommand is the shell |command| run by sh as kOtherAccount through setpriv (only the
// administrator may run it so).
inline std::string OtherAccountCommand(const std::string &command) {
    const std::string id = std::to_string(kOtherAccount);
    return "setpriv --reuid=" + id + " --regid=" + id + " --clear-groups sh -c \"" + command + "\"";
}

// StoreSandbox points the application-data folders at a fresh temporary folder and gives a store in the state
// of a fresh process; Start runs Init, Restart simulates a new process on the same folder. The store is reset
// and the override cleared when the sandbox goes.
struct StoreSandbox {
    ostest::TempDir dir;
    StoreSandbox() {
        FVStore::ResetForTesting();
        VSetAppDataOverride((dir.path + "/").c_str());
    }
    ~StoreSandbox() {
        FVStore::ResetForTesting();
        VSetAppDataOverride(nullptr);
    }
    void Start() { FVStore::Init(); }
    void Restart() {
        FVStore::ResetForTesting();
        FVStore::Init();
    }
    // DataDir is the store's data folder inside the sandbox.
    std::string DataDir() const { return dir.path + "/Penmora"; }
    // File is a path for a test file inside the sandbox (outside the data folder).
    std::string File(const std::string &name) const { return dir.path + "/" + name; }
};

// Json is a parsed JSON text, freed when it goes.
struct Json {
    VJsonValue root;
    int error;
    explicit Json(const VStringA &text) { error = VJsonParse(&root, text.CStr()); }
    ~Json() { VJsonFree(&root); }
    const VJsonValue *Get(const char *name) const { return VJsonObjectGet(&root, name); }
    std::string Str(const char *name) const {
        const VJsonValue *v = Get(name);
        return v && VJsonGetType(v) == kJsonString ? std::string(VJsonGetString(v), VJsonStringLength(v))
                                                   : "<none>";
    }
    bool Bool(const char *name) const {
        const VJsonValue *v = Get(name);
        return v && VJsonGetType(v) == kJsonTrue;
    }
    double Num(const char *name) const {
        const VJsonValue *v = Get(name);
        return v && VJsonGetType(v) == kJsonNumber ? VJsonGetNumber(v) : -1;
    }
};

// OpenOk opens |path| in a new tab and fails the test when it does not open; returns the tab's id.
inline VStringA OpenOk(const std::string &path) {
    VStringA error;
    VStringA id = FVStore::OpenFile(path.c_str(), &error);
    EXPECT_FALSE(id.IsEmpty()) << path << ": " << Str(error);
    return id;
}

// Tab returns a copy of the open tab |id| (a fresh record when there is none).
inline FVTab Tab(const VStringA &id) {
    FVTab copy;
    FVStoreState &state = FVStore::State();
    VMutexLocker hold(&state.lock);
    int slot = FVStore::FindTab(id.CStr());
    if (slot >= 0)
        copy.CopyFrom(state.tabs[slot]);
    return copy;
}

// EntriesIn counts the entries of the folder |path| ("." and ".." aside); -1 when it cannot be listed.
inline int EntriesIn(const std::string &path) {
    DIR *dir = opendir(path.c_str());
    if (!dir)
        return -1;
    int count = 0;
    while (struct dirent *entry = readdir(dir))
        if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
            ++count;
    closedir(dir);
    return count;
}

// ModeOf is the permission bits of |path| (links followed), or -1.
inline int ModeOf(const std::string &path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? static_cast<int>(info.st_mode & 07777) : -1;
}

} // namespace storetest
