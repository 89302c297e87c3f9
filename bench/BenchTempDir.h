// A fresh folder for one benchmark run, made with mkdtemp under the user's private temporary folder.
#pragma once

#include <stdlib.h>

#include <string>

#include "velora/VClasses/Base/VFolders.h"

// BenchMakeTempDir returns the path of a new folder named |prefix| plus six random characters (no trailing
// slash), or the empty string when it could not be made.
inline std::string BenchMakeTempDir(const char *prefix) {
    std::string pattern = std::string(VGetTempDir().CStr()) + prefix + "XXXXXX";
    if (!mkdtemp(pattern.data()))
        return std::string();
    return pattern;
}
