// What the page hands back with an act of the workspace tree, made as the page makes it: the tree listed now
// (FVStore::WorkspaceTree), the root's "root_id", then the "id" of each entry on the way to the path, joined
// by
// "/". And the same identities taken independently with statx, to hold the tree's answer to.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <string>

#include "Apps/Folvia/core/FVStoreWorkspace.h"
#include "velora/VClasses/Base/VJson.h"

namespace wslisted {

// TextAt returns the string member |name| of |object|, "" when it has none.
inline std::string TextAt(const VJsonValue *object, const char *name) {
    const VJsonValue *v = VJsonObjectGet(object, name);
    return VJsonGetType(v) == kJsonString ? std::string(VJsonGetString(v), VJsonStringLength(v)) : "";
}

// IdsFromAnswer is IdsFromTree on the parsed answer |answer|.
inline std::string IdsFromAnswer(const VJsonValue *answer, const std::string &path) {
    std::string root = TextAt(answer, "root_path");
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    std::string ids = TextAt(answer, "root_id");
    if (ids.empty())
        return "";
    if (path.compare(0, root.size() + 1, root + "/") != 0)
        return ids;
    std::string rel = path.substr(root.size() + 1);
    while (!rel.empty() && rel.back() == '/')
        rel.pop_back();
    const VJsonValue *entries = VJsonObjectGet(answer, "entries");
    size_t at = 0;
    while (!rel.empty()) {
        const size_t cut = rel.find('/', at);
        const std::string prefix = rel.substr(0, cut);
        std::string id;
        for (uint64_t i = 0; i < VJsonArraySize(entries); ++i) {
            if (TextAt(VJsonArrayAt(entries, i), "rel_path") == prefix)
                id = TextAt(VJsonArrayAt(entries, i), "id");
        }
        if (id.empty())
            return "";
        ids += "/" + id;
        if (cut == std::string::npos)
            break;
        at = cut + 1;
    }
    return ids;
}

// IdsFromTree returns what the tree answer |tree| showed of |path| and the folders above it below the root: a
// path outside the root (by its text) or the root itself gives the root's identity alone; an entry on the
// way the tree did not list (or listed without an identity) gives "".
inline std::string IdsFromTree(const std::string &tree, const std::string &path) {
    VJsonValue answer;
    if (VJsonParse(&answer, tree.c_str()) != 0)
        return "";
    const std::string ids = IdsFromAnswer(&answer, path);
    VJsonFree(&answer);
    return ids;
}

// Listed lists the workspace tree now and returns what it shows of |path| (IdsFromTree).
inline std::string Listed(const std::string &path) {
    const VStringA tree = FVStore::WorkspaceTree(nullptr);
    return IdsFromTree(std::string(tree.CStr(), tree.GetLength()), path);
}

// StatxId returns the identity of |path| (a link not followed) taken with statx: "device:inode:owner:birth"
// for a folder ("none" without a birth time), "device:inode" for anything else; "" when it cannot be looked
// at.
inline std::string StatxId(const std::string &path) {
    struct statx info;
    if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &info) != 0)
        return "";
    std::string id =
        std::to_string(makedev(info.stx_dev_major, info.stx_dev_minor)) + ":" + std::to_string(info.stx_ino);
    if (!S_ISDIR(info.stx_mode))
        return id;
    const std::string birth =
        (info.stx_mask & STATX_BTIME)
            ? std::to_string(int64_t(info.stx_btime.tv_sec) * 1000000000 + info.stx_btime.tv_nsec)
            : "none";
    return id + ":" + std::to_string(info.stx_uid) + ":" + birth;
}

} // namespace wslisted
