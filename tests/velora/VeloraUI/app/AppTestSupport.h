// A fixture for the app-platform tests: fresh roaming, local and temporary folders for the test's duration
// ($XDG_CONFIG_HOME, $XDG_DATA_HOME, $TMPDIR), restored afterwards, and the editor's identity in force.
#pragma once

#include "velora/VClasses/Base/OsTestSupport.h"
#include "velora/VeloraUI/app/VAppPlatform.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <string>

namespace apptest {

// ScopedEnv sets an environment variable for its scope.
struct ScopedEnv {
    std::string name;
    std::string old;
    bool had;
    ScopedEnv(const char *variable, const std::string &value) : name(variable) {
        const char *previous = getenv(variable);
        had = previous != nullptr;
        old = had ? previous : "";
        setenv(variable, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (had)
            setenv(name.c_str(), old.c_str(), 1);
        else
            unsetenv(name.c_str());
    }
};

class DataFolders : public testing::Test {
protected:
    ostest::TempDir root;
    std::string roaming = root / "config";
    std::string local = root / "share";
    std::string temp = root / "tmp";
    bool made = mkdir(roaming.c_str(), 0700) == 0 && mkdir(local.c_str(), 0700) == 0 &&
                mkdir(temp.c_str(), 0700) == 0;
    ScopedEnv config{"XDG_CONFIG_HOME", roaming};
    ScopedEnv data{"XDG_DATA_HOME", local};
    ScopedEnv tmp{"TMPDIR", temp};

    void SetUp() override {
        ASSERT_TRUE(made);
        VAppInfo info = {"penmora", "penmora", "墨舟", "Penmora", nullptr, nullptr, "1.0.12"};
        VAppPlatform::SetAppInfo(info);
    }
    void TearDown() override {
        VAppPlatform::EndSelfTestSandbox();
        VAppPlatform::Shutdown();
    }
};

} // namespace apptest
