// The metadata of a file as the system reports it, for tests that check a write keeps what it must.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <sys/xattr.h>

#include <cstring>
#include <set>
#include <string>

// FileMetadataDump lists the mode (set-id bits included) and every extended attribute of |path| with its
// value, read with the system's own calls, so that two dumps are equal when the file carries the same
// metadata.
inline std::string FileMetadataDump(const std::string &path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return "<missing>";
    std::string dump = "mode " + std::to_string(st.st_mode & 07777) + "\n";
    char names[4096];
    const ssize_t length = listxattr(path.c_str(), names, sizeof names);
    std::set<std::string> sorted;
    for (ssize_t at = 0; at < length; at += static_cast<ssize_t>(strlen(names + at)) + 1)
        sorted.insert(names + at);
    for (const std::string &name : sorted) {
        char value[4096];
        const ssize_t n = getxattr(path.c_str(), name.c_str(), value, sizeof value);
        dump += name + "=" + (n >= 0 ? std::string(value, static_cast<size_t>(n)) : "<unreadable>") + "\n";
    }
    return dump;
}
