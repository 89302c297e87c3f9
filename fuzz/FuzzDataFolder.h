// Shared by the fuzz targets that run the editor's store: a fresh private folder under the temporary folder
// becomes the application-data folder for the run, and is removed when the run exits.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "velora/VClasses/Base/VFolders.h"

namespace fuzzdata {

inline std::string &Folder() {
    static std::string folder;
    return folder;
}

// UsePrivateDataFolder makes the folder (named after |name|), points the application-data folders at it and
// arranges its removal at exit; a run that cannot make it stops at once.
inline void UsePrivateDataFolder(const char *name) {
    const char *temp = getenv("TMPDIR");
    std::string pattern = std::string(temp && *temp ? temp : "/tmp") + "/" + name + "-XXXXXX";
    if (!mkdtemp(&pattern[0]))
        abort();
    Folder() = pattern;
    atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(Folder(), ignored);
    });
    VSetAppDataOverride((pattern + "/").c_str());
}

} // namespace fuzzdata
