// The workspace's one look at an entry's identity through the folder it is listed in (statx, a link not
// followed): the tree records each folder it shows by it, and an act compares the folders and the item it
// reaches with what the tree showed.
#include "Apps/Folvia/core/FVStoreWorkspace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

int64_t NsOf(const struct statx_timestamp &t) {
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

} // namespace

bool FVWorkspaceEntryIdAt(int folder, const char *name, FVWorkspaceEntryId *out) {
    *out = FVWorkspaceEntryId();
    struct statx info;
    if (folder < 0 || !name || !name[0] ||
        statx(folder, name, AT_SYMLINK_NOFOLLOW | AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME,
              &info) != 0)
        return false;
    out->isFolder = S_ISDIR(info.stx_mode);
    out->id.device = static_cast<uint64_t>(makedev(info.stx_dev_major, info.stx_dev_minor));
    out->id.inode = static_cast<uint64_t>(info.stx_ino);
    out->id.owner = info.stx_uid;
    out->id.birthNs = (info.stx_mask & STATX_BTIME) ? NsOf(info.stx_btime) : kFVBirthNotRecorded;
    return true;
}
