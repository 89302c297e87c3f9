// A fresh folder for one benchmark run, made with mkdtemp under the user's private temporary folder.
#pragma once

#include <stdio.h>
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

// BenchRunFolder returns this benchmark program's one working folder, made with BenchMakeTempDir(|prefix|) on
// the first call and removed with its contents when the program exits (later calls return the same folder
// whatever their prefix). The path lives on the heap, so it is still there when the exit handler runs.
inline const std::string &BenchRunFolder(const char *prefix) {
    static const std::string *folder = [prefix] {
        const std::string *made = new std::string(BenchMakeTempDir(prefix));
        atexit([] {
            const std::string &path = BenchRunFolder(nullptr);
            if (path.empty())
                return;
            std::string command = "rm -rf '" + path + "'";
            if (system(command.c_str()) != 0)
                fprintf(stderr, "could not remove %s\n", path.c_str());
        });
        return made;
    }();
    return *folder;
}
