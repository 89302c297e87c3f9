// The recorded folder chain on POSIX: the real path from /proc/self/fd, the walk by openat with
// O_PATH|O_NOFOLLOW|O_DIRECTORY (a folder one may pass through but not list is walked as the kernel walks
// it), the last folder opened for reading from its own descriptor, folders made again with mkdirat, a moved
// folder found with one readdir of the last folder still as recorded (remembered while that folder's times
// stay), and an entry of an open folder judged through one O_PATH descriptor. Identities come from statx,
// which gives the birth time where the file system records one. A chosen path (a folder chosen, a Save As
// name) is walked once, one name at a time, with openat(O_PATH|O_NOFOLLOW): a link on it is looked at through
// that descriptor of the link itself (its owner; its text, read with readlinkat) beside the descriptor of the
// folder holding it (owner, mode) and the accounts that could have put that folder at its name, carried
// down the walk from each folder's owner and mode, and followed by the rule on links or refused. Save As:
// that walk goes to the last folder that exists, recorded through its descriptor; at the write the missing
// folders are made with mkdirat and each judged by statx through its own O_NOFOLLOW descriptor.
#include "Apps/Folvia/core/FVFolderChain.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include "Apps/Folvia/core/FVDocumentWrite.h"
#include "Apps/Folvia/core/FVErrorText.h"
#include "velora/VClasses/Base/VOsLayer.h"
#include "velora/VClasses/Base/VPath.h"
#include "velora/VClasses/Base/VRecursiveMutex.h"

namespace {

// kDescriptorPathSize holds "/proc/self/fd/" and any descriptor number.
constexpr size_t kDescriptorPathSize = 40;

// kRealPathMax is the longest real path taken from a descriptor.
constexpr size_t kRealPathMax = 4096;

// OpenFolderAt opens the folder |name| of |parent| without following a link, as a place to walk from (no
// read permission needed, as the kernel's own path walk needs none); -1 with errno set otherwise.
int OpenFolderAt(int parent, const char *name) {
    int fd;
    do
        fd = openat(parent, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// OpenFolderItself opens the folder |place| stands for (from OpenFolderAt) for reading, as a write needs it
// (its listing, its flush): -1 when it cannot be, or when what opened is not that folder.
int OpenFolderItself(int place) {
    int fd;
    do
        fd = openat(place, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    struct stat a, b;
    if (fd >= 0 &&
        (fstat(fd, &a) != 0 || fstat(place, &b) != 0 || a.st_dev != b.st_dev || a.st_ino != b.st_ino)) {
        close(fd);
        errno = ESTALE;
        return -1;
    }
    return fd;
}

// kMadeFolderMode is the mode a folder made again is made with: owner-only until it is known to be the
// folder just made, then given its recorded bits.
constexpr mode_t kMadeFolderMode = 0700;

// kSettledTimeNs is how long ago a folder's last change must be for a listing of it to be remembered: a
// change within a file system's time step of the listing (up to two seconds on some) would leave its times
// the same.
constexpr int64_t kSettledTimeNs = 3000000000LL;

// kMovedSearchesKept is how many listings for a moved folder are remembered: one per gone folder a check
// looks for, a few tabs at once.
constexpr int kMovedSearchesKept = 16;

// kCheckListingAgeNs is how long a listing answers a check (FVCheckFolderChain) while the listed folder keeps
// changing: a folder of many entries that another program writes in all the time is listed again at most
// this often by the page's regular look, never by a save.
constexpr int64_t kCheckListingAgeNs = 5000000000LL;

// NsOf turns a statx time into nanoseconds.
int64_t NsOf(const struct statx_timestamp &t) {
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// FillId fills |out| from the statx record |info|.
void FillId(const struct statx &info, FVFolderId *out) {
    out->device = static_cast<uint64_t>(makedev(info.stx_dev_major, info.stx_dev_minor));
    out->inode = static_cast<uint64_t>(info.stx_ino);
    out->owner = info.stx_uid;
    out->birthNs = (info.stx_mask & STATX_BTIME) ? NsOf(info.stx_btime) : kFVBirthNotRecorded;
    out->mode = static_cast<int32_t>(info.stx_mode & 07777);
}

// StatxAt takes the status of the entry |name| of |folder| (empty name: |folder| itself), not followed.
bool StatxAt(int folder, const char *name, struct statx *info) {
    const int flags = (*name ? 0 : AT_EMPTY_PATH) | AT_SYMLINK_NOFOLLOW | AT_STATX_SYNC_AS_STAT;
    return statx(folder, name, flags, STATX_BASIC_STATS | STATX_BTIME, info) == 0;
}

// IdOf takes the identity of the open |fd|; false when it cannot be looked at.
bool IdOf(int fd, FVFolderId *out) {
    struct statx info;
    if (!StatxAt(fd, "", &info))
        return false;
    FillId(info, out);
    return true;
}

// StatIs tells whether |info| is of the file or folder with |device| and |inode|.
bool StatIs(const struct stat &info, uint64_t device, uint64_t inode) {
    return static_cast<uint64_t>(info.st_dev) == device && static_cast<uint64_t>(info.st_ino) == inode;
}

// DescriptorPath writes "/proc/self/fd/<fd>" into |out|.
void DescriptorPath(int fd, char (&out)[kDescriptorPathSize]) {
    snprintf(out, sizeof out, "/proc/self/fd/%d", fd);
}

// RealPathOf returns the path the open |fd| stands for now, every link resolved; empty when it cannot be
// told (a deleted file, no /proc).
VStringA RealPathOf(int fd) {
    char link[kDescriptorPathSize];
    DescriptorPath(fd, link);
    char buffer[kRealPathMax];
    const ssize_t length = readlink(link, buffer, sizeof buffer);
    if (length <= 0 || static_cast<size_t>(length) >= sizeof buffer || buffer[0] != '/')
        return VStringA();
    return VStringA(buffer, static_cast<int>(length));
}

// NextComponent finds the next path component of |path| from |*at| (past any separators): its start and
// length; false at the end.
bool NextComponent(const VStringA &path, int *at, int *start, int *length) {
    while (*at < path.GetLength() && path[*at] == '/')
        ++*at;
    if (*at >= path.GetLength())
        return false;
    *start = *at;
    while (*at < path.GetLength() && path[*at] != '/')
        ++*at;
    *length = *at - *start;
    return true;
}

// ChainPathUpTo is the recorded path of the first |count| folders of |chain| ("/" for one).
VStringA ChainPathUpTo(const FVFolderChain &chain, int32_t count) {
    int at = 0, start = 0, length = 0;
    int end = 0;
    for (int32_t i = 1; i < count && NextComponent(chain.path, &at, &start, &length); ++i)
        end = start + length;
    return end == 0 ? VStringA("/") : VStringA(chain.path.CStr(), end);
}

// MovedSearch is one remembered listing for a moved folder: the folder listed (its identity and its
// modification and change times then, and whether they had settled), when it was listed (monotonic), the
// folder looked for, and the name it was found under (empty: not there).
struct MovedSearch {
    bool used = false;
    FVFolderId listed;
    int64_t listedMtimeNs = 0;
    int64_t listedCtimeNs = 0;
    bool settled = false;
    int64_t listedAtNs = 0;
    FVFolderId sought;
    VStringA found;
};

// ListingUse is what a remembered listing may answer for.
enum ListingUse {
    kListingForAct,   // an act (a save, a run): only a listing of the folder as it is now, times settled
    kListingForCheck, // a check shown to the person: also one taken less than kCheckListingAgeNs ago
};

// MovedSearches are the remembered listings, shared by every walk of the process.
struct MovedSearches {
    VRecursiveMutex lock;
    MovedSearch kept[kMovedSearchesKept];
    int next = 0;
};

MovedSearches &Searches() {
    static MovedSearches searches;
    return searches;
}

// KeptSearch is the remembered listing for |sought| in the folder |listed|, or null. Lock held.
MovedSearch *KeptSearch(MovedSearches &searches, const FVFolderId &listed, const FVFolderId &sought) {
    for (MovedSearch &search : searches.kept) {
        if (search.used && FVSameFolderId(search.listed, listed) && FVSameFolderId(search.sought, sought))
            return &search;
    }
    return nullptr;
}

// Remembered finds the listing for |sought| in the folder |listed| that may answer |use|: one whose times
// had settled and are still |info|'s, or, for a check, one taken less than kCheckListingAgeNs before |nowNs|.
bool Remembered(const FVFolderId &listed, const struct statx &info, const FVFolderId &sought, ListingUse use,
                int64_t nowNs, VStringA *found) {
    MovedSearches &searches = Searches();
    VMutexLocker hold(&searches.lock);
    const MovedSearch *search = KeptSearch(searches, listed, sought);
    if (!search)
        return false;
    const bool unchanged = search->settled && search->listedMtimeNs == NsOf(info.stx_mtime) &&
                           search->listedCtimeNs == NsOf(info.stx_ctime);
    const bool recent =
        use == kListingForCheck && nowNs > 0 && nowNs - search->listedAtNs < kCheckListingAgeNs;
    if (!unchanged && !recent)
        return false;
    *found = search->found;
    return true;
}

// Remember keeps the listing for |sought| in the folder |listed| (times |info|, |settled| or not), taken at
// |listedAtNs|, that found |found|, in place of the one kept before for the two.
void Remember(const FVFolderId &listed, const struct statx &info, bool settled, int64_t listedAtNs,
              const FVFolderId &sought, const VStringA &found) {
    MovedSearches &searches = Searches();
    VMutexLocker hold(&searches.lock);
    MovedSearch *search = KeptSearch(searches, listed, sought);
    if (!search) {
        search = &searches.kept[searches.next];
        searches.next = (searches.next + 1) % kMovedSearchesKept;
    }
    search->used = true;
    search->listed = listed;
    search->listedMtimeNs = NsOf(info.stx_mtime);
    search->listedCtimeNs = NsOf(info.stx_ctime);
    search->settled = settled;
    search->listedAtNs = listedAtNs;
    search->sought = sought;
    search->found = found;
}

// Settled tells whether the folder whose status is |info| last changed long enough ago (kSettledTimeNs) that
// any change from now on moves its times.
bool Settled(const struct statx &info) {
    struct timespec now;
    if (clock_gettime(CLOCK_REALTIME, &now) != 0)
        return false;
    const int64_t nowNs = static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
    const int64_t last =
        NsOf(info.stx_mtime) > NsOf(info.stx_ctime) ? NsOf(info.stx_mtime) : NsOf(info.stx_ctime);
    return nowNs - last > kSettledTimeNs;
}

// ListForMoved lists the folder open as |parent| once for a folder with the identity |id|: its name, or
// empty. False when the folder cannot be listed.
bool ListForMoved(int parent, const FVFolderId &id, VStringA *found) {
    const int listing = OpenFolderItself(parent);
    if (listing < 0)
        return false;
    DIR *dir = fdopendir(listing);
    if (!dir) {
        close(listing);
        return false;
    }
    // Each folder entry is looked at by its own facts: the inode a listing reports is not the one a stat
    // reports on every file system (overlays, mount points). Only the entry with the inode looked for is
    // asked for its whole identity.
    while (struct dirent *entry = readdir(dir)) {
        if ((entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN) || strcmp(entry->d_name, ".") == 0 ||
            strcmp(entry->d_name, "..") == 0)
            continue;
        struct stat info;
        if (fstatat(parent, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(info.st_mode) ||
            !StatIs(info, id.device, id.inode))
            continue;
        struct statx whole;
        FVFolderId there;
        if (StatxAt(parent, entry->d_name, &whole)) {
            FillId(whole, &there);
            if (FVSameFolderId(there, id))
                *found = entry->d_name;
        }
        break;
    }
    closedir(dir);
    return true;
}

// FindMoved looks in the folder open as |parent| for a folder with the identity |id|: its name, or empty.
// The listing answers an act again while the folder's times stay as they were, and a check for a few seconds
// whatever they do (|use|). |*unlisted| tells a folder that cannot be listed (nothing can be told of what it
// holds).
VStringA FindMoved(int parent, const FVFolderId &id, ListingUse use, bool *unlisted) {
    *unlisted = false;
    struct statx info;
    FVFolderId listed;
    const bool known = StatxAt(parent, "", &info);
    if (known)
        FillId(info, &listed);
    const int64_t nowNs = static_cast<int64_t>(VOsMonotonicNs());
    VStringA found;
    if (known && Remembered(listed, info, id, use, nowNs, &found))
        return found;
    if (!ListForMoved(parent, id, &found)) {
        *unlisted = true;
        return VStringA();
    }
    if (known)
        Remember(listed, info, Settled(info), nowNs, id, found);
    return found;
}

// MovedPath is where the chain's folder is when its |index|-th folder is now called |newName|.
VStringA MovedPath(const FVFolderChain &chain, int32_t index, const VStringA &newName) {
    VStringA moved = VPathJoin(ChainPathUpTo(chain, index), newName);
    const VStringA old = ChainPathUpTo(chain, index + 1);
    if (chain.path.GetLength() > old.GetLength())
        moved += VStringA(chain.path.CStr() + old.GetLength(), chain.path.GetLength() - old.GetLength());
    return moved;
}

// NotAsRecorded fills |walk| for the folder |index| of |chain|, not at its name in the folder open as
// |parent| (the last one as recorded): moved when that folder lists it under another name, else |reach|.
void NotAsRecorded(const FVFolderChain &chain, int32_t index, int parent, FVFolderReach reach, ListingUse use,
                   FVFolderWalk *walk) {
    walk->at = ChainPathUpTo(chain, index + 1);
    bool unlisted = false;
    const VStringA newName = FindMoved(parent, chain.ids[index], use, &unlisted);
    if (!newName.IsEmpty()) {
        walk->reach = kFVFolderMoved;
        walk->movedTo = MovedPath(chain, index, newName);
        return;
    }
    // A folder gone from a folder that cannot be listed may have been renamed there: it is never made again.
    walk->reach = unlisted && reach == kFVFolderMissing ? kFVFolderUndecided : reach;
}

// CoarseNowNs is the clock file systems stamp new files with (the coarse one, never ahead of it), read
// before a folder is made: the folder made is born no earlier.
int64_t CoarseNowNs() {
    struct timespec now;
    if (clock_gettime(CLOCK_REALTIME_COARSE, &now) != 0)
        return 0;
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// IsEmptyFolder tells whether the folder open for reading as |fd| holds no entry.
bool IsEmptyFolder(int fd) {
    const int copy = dup(fd);
    DIR *dir = copy >= 0 ? fdopendir(copy) : nullptr;
    if (!dir) {
        if (copy >= 0)
            close(copy);
        return false;
    }
    bool empty = true;
    while (struct dirent *entry = readdir(dir)) {
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) {
            empty = false;
            break;
        }
    }
    closedir(dir);
    return empty;
}

// NotJustMade tells why the folder open for reading as |fd| is not the one mkdirat made at |madeAtNs|: null
// when it is this user's, empty, and born no earlier than the make where the file system records birth
// times, else the words for what it is. Another folder swapped into the name between the make and the open
// (one of this user's own, full of private files) fails one of these.
const char *NotJustMade(int fd, int64_t madeAtNs) {
    FVFolderId id;
    if (!IdOf(fd, &id))
        return "something that cannot be looked at";
    if (id.owner != geteuid())
        return "a folder of another account";
    // Emptiness first: it alone does not hang on the clock, so a folder full of files is told as such
    // whenever it was made.
    if (!IsEmptyFolder(fd))
        return "a folder that is not empty";
    if (id.birthNs != kFVBirthNotRecorded && id.birthNs < madeAtNs)
        return "a folder made before";
    return nullptr;
}

// IsJustMade tells whether the folder open for reading as |fd| is the one mkdirat made at |madeAtNs| with
// mode kMadeFolderMode (NotJustMade, and that mode, a set-group-id bit the parent hands down aside).
bool IsJustMade(int fd, int64_t madeAtNs) {
    FVFolderId id;
    return IdOf(fd, &id) && (id.mode & 0777) == static_cast<int32_t>(kMadeFolderMode) &&
           !NotJustMade(fd, madeAtNs);
}

// MakeRest makes the folders |index| and below of |chain| in the folder open as |parent| (which it takes
// over), each owner-only, opened without following a link right after it is made and kept only when it is
// the folder just made (IsJustMade); each then takes the permission bits its recorded folder had. Fills
// |walk|.
void MakeRest(const FVFolderChain &chain, int32_t index, int parent, int at, FVFolderWalk *walk) {
    walk->at = ChainPathUpTo(chain, index + 1);
    int start = 0, length = 0;
    // |at| is where the component of folder |index| begins in the path.
    for (int32_t i = index; i < chain.count; ++i) {
        if (!NextComponent(chain.path, &at, &start, &length))
            break;
        const VStringA name(chain.path.CStr() + start, length);
        const int64_t madeAtNs = CoarseNowNs();
        if (mkdirat(parent, name.CStr(), kMadeFolderMode) != 0) {
            // A name taken meanwhile is not a folder this save made: nothing is written there.
            walk->reach = errno == EEXIST ? kFVFolderOther : kFVFolderUnreached;
            walk->reason = errno;
            close(parent);
            return;
        }
        if (g_fvAfterFolderMadeForTest)
            g_fvAfterFolderMadeForTest(ChainPathUpTo(chain, i + 1).CStr());
        const int place = OpenFolderAt(parent, name.CStr());
        close(parent);
        const int made = place >= 0 ? OpenFolderItself(place) : -1;
        if (place >= 0)
            close(place);
        if (made < 0 || !IsJustMade(made, madeAtNs)) {
            if (made >= 0)
                close(made);
            walk->reach = kFVFolderOther;
            walk->at = ChainPathUpTo(chain, i + 1);
            return;
        }
        // The recorded bits come back only now, on the folder known to be the one made (a failure leaves it
        // owner-only).
        if (chain.ids[i].mode != kFVModeNotRecorded)
            fchmod(made, static_cast<mode_t>(chain.ids[i].mode & 07777));
        parent = made;
    }
    walk->folder = parent;
    walk->reach = kFVFolderMade;
    walk->reason = 0;
}

// RecordChain walks the real path |folderPath| from "/" by descriptors, without following a link, and
// records the identity of each folder along it in |chain|. True with the last folder left open (for a look
// only, O_PATH) in |*last|; false with nothing open when a step fails or the path is deeper than
// kFVMaxFolderDepth.
bool RecordChain(const VStringA &folderPath, FVFolderChain *chain, int *last) {
    *last = -1;
    FVFolderChain walked;
    walked.path = folderPath;
    int current = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (current < 0 || !IdOf(current, &walked.ids[0])) {
        if (current >= 0)
            close(current);
        return false;
    }
    walked.count = 1;
    int at = 0, start = 0, length = 0;
    while (NextComponent(folderPath, &at, &start, &length)) {
        const VStringA component(folderPath.CStr() + start, length);
        const int next = OpenFolderAt(current, component.CStr());
        close(current);
        current = next;
        if (current < 0 || walked.count >= kFVMaxFolderDepth || !IdOf(current, &walked.ids[walked.count])) {
            if (current >= 0)
                close(current);
            return false;
        }
        walked.count += 1;
    }
    *chain = walked;
    *last = current;
    return true;
}

// kMaxLinkHops bounds the links one chosen path follows, one after another, as the system bounds the links
// of one path (ELOOP past it).
constexpr int kMaxLinkHops = 40;

// kAccountRecordSize holds one account's record from the password file, for the name in a refusal.
constexpr size_t kAccountRecordSize = 16384;

// Passage is one walk of a chosen path by descriptors: the links it followed, the errno value of the step
// that stopped it, and the link the rule did not follow (words empty: none).
struct Passage {
    int hops = 0;
    int reason = 0;
    FVLinkRefusal refused;
};

// kMaxPlacers is how many accounts a Placers set names one by one; one more makes it "anyone".
constexpr int kMaxPlacers = 8;

// kMaxAscent bounds the folders an ascent to "/" climbs (AscentPlacers); a deeper folder is taken as one
// anyone may have placed.
constexpr int kMaxAscent = 256;

// Placers is the set of accounts that could have chosen which folder a walk reached: the accounts that
// could have put it, or any folder above it on the walk, at its name. |anyone|: any account could have (or
// more accounts than kMaxPlacers, or ones that could not be told).
struct Placers {
    uid_t uids[kMaxPlacers] = {};
    int count = 0;
    bool anyone = false;
};

// RootPlacers is the set of "/": only the administrator puts it where it is.
Placers RootPlacers() {
    Placers placers;
    placers.uids[0] = 0;
    placers.count = 1;
    return placers;
}

// AddPlacer adds |uid| to |placers|.
void AddPlacer(Placers *placers, uid_t uid) {
    for (int i = 0; i < placers->count; ++i)
        if (placers->uids[i] == uid)
            return;
    if (placers->count == kMaxPlacers) {
        placers->anyone = true;
        return;
    }
    placers->uids[placers->count++] = uid;
}

// AddPlacers adds every account of |more| to |placers|.
void AddPlacers(Placers *placers, const Placers &more) {
    placers->anyone = placers->anyone || more.anyone;
    for (int i = 0; i < more.count; ++i)
        AddPlacer(placers, more.uids[i]);
}

// AddStep adds the accounts that could have put the folder whose status is |child| at its name in the
// folder whose status is |parent|: the parent's owner; where its group or others may write, anyone, or,
// in a sticky folder, where the kernel lets an account rename only its own entries, the child's owner.
void AddStep(Placers *placers, const struct stat &parent, const struct stat &child) {
    AddPlacer(placers, parent.st_uid);
    if ((parent.st_mode & (S_IWGRP | S_IWOTH)) == 0)
        return;
    if (parent.st_mode & S_ISVTX)
        AddPlacer(placers, child.st_uid);
    else
        placers->anyone = true;
}

// AscentPlacers is the set of the folder open as |fd| taken from where it stands now: its folders climbed
// with ".." up to "/", each step added. A folder reached by ".." or a walk starting from the working folder
// has no walk above it to tell its set; anything that cannot be climbed makes it anyone.
Placers AscentPlacers(int fd) {
    Placers placers = RootPlacers();
    struct stat child;
    if (fstat(fd, &child) != 0) {
        placers.anyone = true;
        return placers;
    }
    int current = dup(fd);
    for (int steps = 0; current >= 0 && steps < kMaxAscent; ++steps) {
        int parent;
        do
            parent = openat(current, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
        while (parent < 0 && errno == EINTR);
        close(current);
        current = parent;
        struct stat above;
        if (parent < 0 || fstat(parent, &above) != 0)
            break;
        if (above.st_dev == child.st_dev && above.st_ino == child.st_ino) {
            close(parent);
            return placers;
        }
        AddStep(&placers, above, child);
        child = above;
    }
    if (current >= 0)
        close(current);
    placers.anyone = true;
    return placers;
}

// Stable tells whether the folder whose status is |holder|, reached with |placers|, stands at its name as
// its owner or this user chose: it is this user's or the administrator's, or every account that could have
// put it (or a folder above it) at its name is this user, the administrator or its own owner.
bool Stable(const struct stat &holder, const Placers &placers) {
    const uid_t me = geteuid();
    if (holder.st_uid == me || holder.st_uid == 0)
        return true;
    if (placers.anyone)
        return false;
    for (int i = 0; i < placers.count; ++i) {
        const uid_t uid = placers.uids[i];
        if (uid != me && uid != 0 && uid != holder.st_uid)
            return false;
    }
    return true;
}

// OpenEntry opens the entry |name| of |parent| itself, a link as the link (O_PATH|O_NOFOLLOW): what the name
// stands for is then judged and read through this one descriptor. -1 with errno set.
int OpenEntry(int parent, const char *name) {
    int fd;
    do
        fd = openat(parent, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// LinkMayBeFollowed is the rule on links: the link whose status is |link|, in the folder whose status is
// |holder| reached with |placers|, is followed when this user owns it; otherwise only when the folder's
// owner owns it or nobody but that owner may write in the folder, and the folder is where its owner or this
// user put it (Stable): another account's own folder swapped in at a name of the chosen path makes its
// links no safer than a link of its own put there.
bool LinkMayBeFollowed(const struct stat &holder, const Placers &placers, const struct stat &link) {
    if (link.st_uid == geteuid())
        return true;
    const bool ownersOwn = link.st_uid == holder.st_uid || (holder.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    return ownersOwn && Stable(holder, placers);
}

// AccountWords names the account |uid| for a refusal: "<name>, uid <n>", or "uid <n>" when it has no name.
VStringA AccountWords(uid_t uid) {
    VStringA words;
    words.Format("uid %u", static_cast<unsigned>(uid));
    struct passwd entry;
    struct passwd *found = nullptr;
    char *record = static_cast<char *>(malloc(kAccountRecordSize));
    if (record && getpwuid_r(uid, &entry, record, kAccountRecordSize, &found) == 0 && found &&
        found->pw_name && found->pw_name[0]) {
        VStringA named(found->pw_name);
        named += ", ";
        named += words;
        words = named;
    }
    free(record);
    return words;
}

// RefuseLink fills |passage| for the link |name| of the folder open as |holder|, owned by |owner| and reading
// |target|, which the rule does not follow.
void RefuseLink(int holder, const char *name, uid_t owner, const VStringA &target, Passage *passage) {
    const VStringA folder = RealPathOf(holder);
    passage->reason = EACCES;
    passage->refused.leadsTo = VPathJoin(folder, target);
    VStringA &words = passage->refused.words;
    words = VPathJoin(folder, name);
    words += " is a symbolic link another account (";
    words += AccountWords(owner);
    words += ") put in a folder others may write; it leads to ";
    words += passage->refused.leadsTo;
    words += "; not followed";
}

// ReadLinkEntry reads the text of the link open as |link| (an O_PATH descriptor of the link itself) into
// |target|; false with |passage->reason| set when it cannot be read.
bool ReadLinkEntry(int link, VStringA *target, Passage *passage) {
    char text[kRealPathMax];
    const ssize_t length = readlinkat(link, "", text, sizeof text);
    if (length <= 0 || static_cast<size_t>(length) >= sizeof text) {
        passage->reason = length <= 0 ? errno : ENAMETOOLONG;
        return false;
    }
    *target = VStringA(text, static_cast<int>(length));
    return true;
}

// TakeLink judges the link |name| of the folder open as |holder| (reached with |placers|), open itself as
// |link| with status |info|: its text in |target| when the rule follows it and the hops allow one more;
// false with |passage| filled otherwise. The owner judged and the text read are the same link's, through the
// one descriptor.
bool TakeLink(int holder, const Placers &placers, const char *name, int link, const struct stat &info,
              VStringA *target, Passage *passage) {
    struct stat folder;
    if (fstat(holder, &folder) != 0) {
        passage->reason = errno;
        return false;
    }
    if (!ReadLinkEntry(link, target, passage))
        return false;
    if (!LinkMayBeFollowed(folder, placers, info)) {
        RefuseLink(holder, name, info.st_uid, *target, passage);
        return false;
    }
    if (++passage->hops > kMaxLinkHops) {
        passage->reason = ELOOP;
        return false;
    }
    return true;
}

// IsAbsoluteText tells whether the path text |text| starts from "/".
bool IsAbsoluteText(const VStringA &text) {
    return text.GetLength() > 0 && text[0] == '/';
}

// OpenWalkStart opens the folder a walk of the path |text| starts from: "/" when it is absolute, else the
// folder |start| (AT_FDCWD: the working folder). O_PATH; -1 with errno set. |*placers| takes its set: "/"'s,
// |startPlacers| for a folder whose set the walk knows, else the working folder's from an ascent.
int OpenWalkStart(int start, const Placers *startPlacers, const VStringA &text, Placers *placers) {
    const bool absolute = IsAbsoluteText(text);
    int fd;
    do
        fd = openat(absolute ? AT_FDCWD : start, absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd >= 0)
        *placers = absolute ? RootPlacers() : startPlacers ? *startPlacers : AscentPlacers(fd);
    return fd;
}

int WalkFolders(int start, const Placers *startPlacers, const VStringA &text, Placers *placers,
                Passage *passage);

// AddEntered adds to |placers|, the set of the folder open as |parent|, what entering its folder |name| (open
// as |fd|, status |entered|) adds: nothing for "."; for "..", the set of where it leads, climbed to "/"; else
// the step from |parent| (anyone when |parent| cannot be looked at).
void AddEntered(int parent, const char *name, int fd, const struct stat &entered, Placers *placers) {
    if (strcmp(name, ".") == 0)
        return;
    if (strcmp(name, "..") == 0) {
        AddPlacers(placers, AscentPlacers(fd));
        return;
    }
    struct stat above;
    if (fstat(parent, &above) != 0) {
        placers->anyone = true;
        return;
    }
    AddStep(placers, above, entered);
}

// PassInto opens the folder |name| of |parent| as a place to pass through (O_PATH): a folder at the name is
// opened without following anything; a link there is followed by the rule on links, its text walked from
// |parent| (or from "/"). |*placers| is |parent|'s set on entry and the set of the folder opened on return
// (".": the same; "..": with the ascent from where it leads added). -1 with |passage| telling why: a name
// missing (ENOENT), no folder (ENOTDIR), a link not followed.
int PassInto(int parent, const char *name, Placers *placers, Passage *passage) {
    const int fd = OpenEntry(parent, name);
    if (fd < 0) {
        passage->reason = errno;
        return -1;
    }
    struct stat info;
    if (fstat(fd, &info) != 0) {
        passage->reason = errno;
        close(fd);
        return -1;
    }
    if (S_ISDIR(info.st_mode)) {
        AddEntered(parent, name, fd, info, placers);
        return fd;
    }
    if (!S_ISLNK(info.st_mode)) {
        passage->reason = ENOTDIR;
        close(fd);
        return -1;
    }
    VStringA target;
    const bool follow = TakeLink(parent, *placers, name, fd, info, &target, passage);
    close(fd);
    if (!follow)
        return -1;
    const Placers holder = *placers;
    return WalkFolders(parent, &holder, target, placers, passage);
}

// WalkFolders walks every name of the path |text| as a folder, from "/" when it is absolute, else from the
// folder |start| (AT_FDCWD: the working folder; |startPlacers| its set where the walk knows it), each by
// PassInto. The folder reached, open as O_PATH (the caller closes it), with its set in |*placers|, or -1
// with |passage| telling why.
int WalkFolders(int start, const Placers *startPlacers, const VStringA &text, Placers *placers,
                Passage *passage) {
    int current = OpenWalkStart(start, startPlacers, text, placers);
    if (current < 0) {
        passage->reason = errno;
        return -1;
    }
    int at = 0, begin = 0, length = 0;
    while (current >= 0 && NextComponent(text, &at, &begin, &length)) {
        const VStringA name(text.CStr() + begin, length);
        const int next = PassInto(current, name.CStr(), placers, passage);
        close(current);
        current = next;
    }
    return current;
}

// RecordFolderOf records the folder open as |fd| (any descriptor of it) into |chain|, as FVRecordFolder
// does: its real path, from the descriptor, walked from "/" without following a link, and kept only when the
// walk reached this very folder. False with |chain| untouched otherwise.
bool RecordFolderOf(int fd, FVFolderChain *chain) {
    FVFolderId id;
    const VStringA real = IdOf(fd, &id) ? RealPathOf(fd) : VStringA();
    if (real.IsEmpty())
        return false;
    FVFolderChain walked;
    int current = -1;
    if (!RecordChain(VPathWithoutTrailingSlashes(real), &walked, &current))
        return false;
    close(current);
    // The walk down the real path reached the folder the chosen path opened, not one put there since.
    if (!FVSameFolderId(walked.ids[walked.count - 1], id))
        return false;
    *chain = walked;
    return true;
}

} // namespace

void (*g_fvAfterFolderMadeForTest)(const char *path) = nullptr;

bool FVSameFolderId(const FVFolderId &a, const FVFolderId &b) {
    if (a.device != b.device || a.inode != b.inode || a.owner != b.owner)
        return false;
    return a.birthNs == kFVBirthNotRecorded || b.birthNs == kFVBirthNotRecorded || a.birthNs == b.birthNs;
}

bool FVFolderIdOfDescriptor(int fd, FVFolderId *out) {
    *out = FVFolderId();
    return fd >= 0 && IdOf(fd, out);
}

bool FVFolderIdOfPath(const char *path, FVFolderId *out) {
    *out = FVFolderId();
    const char *native = path && *path ? VPathToNative(path) : nullptr;
    struct statx info;
    if (!native ||
        statx(AT_FDCWD, native, AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME, &info) != 0 ||
        !S_ISDIR(info.stx_mode))
        return false;
    FillId(info, out);
    return true;
}

int FVOpenRecordedFolder(const char *path, const FVDiskFacts &folder, const FVFolderId *id) {
    const char *native = path && *path ? VPathToNative(path) : nullptr;
    if (!native || !folder.known)
        return -1;
    const int fd = open(native, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    FVFolderId now;
    const bool same = IdOf(fd, &now) && now.device == folder.device && now.inode == folder.inode &&
                      (!id || FVSameFolderId(now, *id));
    if (same)
        return fd;
    close(fd);
    return -1;
}

bool FVRecordFileFolder(const char *path, const FVDiskFacts &file, FVDiskFacts *folder,
                        FVFolderChain *chain) {
    *folder = FVDiskFacts();
    *chain = FVFolderChain();
    const char *native = path && *path ? VPathToNative(path) : nullptr;
    if (!native || !file.known)
        return false;
    const int fd = open(native, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info;
    const bool same = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && StatIs(info, file.device, file.inode);
    const VStringA real = same ? RealPathOf(fd) : VStringA();
    close(fd);
    // The folder's path as it is named in words and walked: no separator at its end ("/" stays).
    const VStringA folderPath = VPathWithoutTrailingSlashes(VPathParent(real));
    const VStringA name = VPathFileName(real);
    if (folderPath.IsEmpty() || name.IsEmpty())
        return false;
    FVFolderChain walked;
    int current = -1;
    if (!RecordChain(folderPath, &walked, &current))
        return false;
    // The folder reached holds the file under its name: the chain leads to the file read.
    const bool holds = fstatat(current, name.CStr(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                       StatIs(info, file.device, file.inode);
    struct stat own;
    if (holds && fstat(current, &own) == 0) {
        folder->known = true;
        folder->device = static_cast<uint64_t>(own.st_dev);
        folder->inode = static_cast<uint64_t>(own.st_ino);
        *chain = walked;
    }
    close(current);
    return folder->known;
}

bool FVRecordFolder(const char *path, FVFolderChain *chain, FVLinkRefusal *refused) {
    *chain = FVFolderChain();
    if (refused)
        *refused = FVLinkRefusal();
    const char *native = path && *path ? VPathToNative(path) : nullptr;
    if (!native)
        return false;
    // The one look by path: links in the chosen path are followed here, by the rule on links, once, and
    // never again.
    Passage passage;
    Placers placers;
    const int chosen = WalkFolders(AT_FDCWD, nullptr, VStringA(native), &placers, &passage);
    if (chosen < 0) {
        if (refused)
            *refused = passage.refused;
        errno = passage.reason;
        return false;
    }
    const bool recorded = RecordFolderOf(chosen, chain);
    close(chosen);
    return recorded;
}

namespace {

// WalkChain is FVWalkFolderChain with the use its moved-folder search is for.
void WalkChain(const FVFolderChain &chain, bool make, ListingUse use, FVFolderWalk *walk) {
    *walk = FVFolderWalk();
    if (chain.path.IsEmpty() || chain.count < 1)
        return;
    int current = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    FVFolderId id;
    if (current < 0 || !IdOf(current, &id) || !FVSameFolderId(id, chain.ids[0])) {
        walk->reason = errno;
        if (current >= 0)
            close(current);
        walk->at = "/";
        return;
    }
    int at = 0, start = 0, length = 0;
    for (int32_t i = 1; i < chain.count; ++i) {
        const int before = at;
        if (!NextComponent(chain.path, &at, &start, &length)) {
            close(current);
            return;
        }
        const VStringA name(chain.path.CStr() + start, length);
        const int next = OpenFolderAt(current, name.CStr());
        if (next >= 0 && IdOf(next, &id) && FVSameFolderId(id, chain.ids[i])) {
            close(current);
            current = next;
            continue;
        }
        const int failed = errno;
        if (next >= 0) {
            // A folder at the name, but another one.
            close(next);
            NotAsRecorded(chain, i, current, kFVFolderOther, use, walk);
        } else if (failed == ENOENT) {
            NotAsRecorded(chain, i, current, kFVFolderMissing, use, walk);
            if (walk->reach == kFVFolderMissing && make) {
                MakeRest(chain, i, current, before, walk);
                return;
            }
        } else if (failed == ELOOP || failed == ENOTDIR) {
            // A link or no folder at the name.
            NotAsRecorded(chain, i, current, kFVFolderOther, use, walk);
        } else {
            walk->at = ChainPathUpTo(chain, i + 1);
            walk->reason = failed;
        }
        close(current);
        return;
    }
    walk->folder = OpenFolderItself(current);
    walk->reason = walk->folder >= 0 ? 0 : errno;
    close(current);
    walk->reach = walk->folder >= 0 ? kFVFolderThere : kFVFolderUnreached;
    if (walk->folder < 0)
        walk->at = chain.path;
}

} // namespace

void FVWalkFolderChain(const FVFolderChain &chain, bool make, FVFolderWalk *walk) {
    WalkChain(chain, make, kListingForAct, walk);
}

void FVCheckFolderChain(const FVFolderChain &chain, FVFolderWalk *walk) {
    WalkChain(chain, false, kListingForCheck, walk);
}

bool FVChainAgreesWithFile(const FVFolderChain &chain, const char *path) {
    if (chain.count < 1 || chain.path.IsEmpty() || !path || *path != '/')
        return false;
    const VStringA folder = VPathWithoutTrailingSlashes(VPathParent(path));
    if (folder.IsEmpty() || VPathFileName(path).IsEmpty())
        return false;
    int32_t names = 0;
    int at = 0, start = 0, length = 0;
    while (NextComponent(chain.path, &at, &start, &length))
        ++names;
    if (names + 1 != chain.count)
        return false;
    if (!folder.Equals(chain.path)) {
        const char *native = VPathToNative(folder.CStr());
        char *real = native ? realpath(native, nullptr) : nullptr;
        const bool same = real && chain.path.Equals(real);
        free(real);
        if (!same)
            return false;
    }
    FVFolderWalk walk;
    FVWalkFolderChain(chain, false, &walk);
    if (walk.reach != kFVFolderThere)
        return true;
    close(walk.folder);
    FVFolderId now;
    return FVFolderIdOfPath(folder.CStr(), &now) && FVSameFolderId(now, chain.ids[chain.count - 1]);
}

void FVLookAtEntry(int folder, const char *name, FVEntryLook *out) {
    *out = FVEntryLook();
    const int fd = openat(folder, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        out->kind = errno == ENOENT ? kFVNameMissing : kFVNameUnknown;
        return;
    }
    struct stat info;
    if (fstat(fd, &info) != 0) {
        out->kind = kFVNameUnknown;
    } else if (S_ISLNK(info.st_mode)) {
        out->kind = kFVNameLink;
    } else if (S_ISDIR(info.st_mode)) {
        out->kind = kFVNameFolder;
    } else if (!S_ISREG(info.st_mode)) {
        out->kind = kFVNameSpecial;
    } else {
        out->kind = kFVNameRegular;
        FVDiskFactsOfDescriptor(fd, &out->facts);
        char link[kDescriptorPathSize];
        DescriptorPath(fd, link);
        // The descriptor's own entry in /proc stands for the file itself, not for whatever the name holds by
        // the time it is asked.
        out->denied = access(link, W_OK) == 0 ? 0 : errno;
    }
    close(fd);
}

int FVFolderWriteDenied(int folder) {
    char link[kDescriptorPathSize];
    DescriptorPath(folder, link);
    return access(link, W_OK) == 0 ? 0 : errno;
}

// Save As: the name chosen in a save dialog.

namespace {

// The error texts of Save As.
constexpr const char *kErrWriteFailed = "Failed to write file atomically";
constexpr const char *kErrFolder = "The folder ";
constexpr const char *kErrOnTheWay = ", on the way to the chosen name,";
constexpr const char *kErrNotSaved = "; not saved";
constexpr const char *kErrNotMade = "; the folder could not be made: ";
constexpr const char *kErrNotOpened = "; the folder cannot be opened: ";
constexpr const char *kErrNotRecorded = "; the folder could not be recorded: ";

// kChosenFolderMode is the mode a folder made for a chosen name asks for: what any new folder gets, less the
// umask.
constexpr uint32_t kChosenFolderMode = 0777;

// IsDotName tells whether the component |name| of |length| bytes is "." or "..".
bool IsDotName(const char *name, int length) {
    return (length == 1 && name[0] == '.') || (length == 2 && name[0] == '.' && name[1] == '.');
}

// ChosenWalk is where one walk of a chosen path's text by descriptors came: the last folder of its folders
// that exists, open; the folders below it still to be made; and the last component, the file's name.
struct ChosenWalk {
    int folder = -1;
    Placers placers; // the set of |folder| (Placers)
    VStringA toMake; // "a/b": one name each, separated by "/"; empty: none
    VStringA name;
    int reason = 0; // not 0: the walk stopped there, for this errno value (nothing open)
};

// WalkChosenText walks the path text |text| once by descriptors, from "/" when it is absolute, else from the
// folder |start| (AT_FDCWD: the process's folder; |startPlacers| its set where the walk knows it), following
// the links on its folders' way by the rule on links (PassInto; |passage| counts them and keeps a link
// refused), down to the last folder that exists; the names below it are kept to be made. A name to be made
// must be a plain name ("." or ".." below a folder still to be made, or a file name that is one, is EINVAL).
// A component that is not a folder (a file), one this user may not pass, or a link the rule does not follow
// stops the walk with its errno value.
void WalkChosenText(int start, const Placers *startPlacers, const VStringA &text, ChosenWalk *walk,
                    Passage *passage) {
    *walk = ChosenWalk();
    // The file's name is the last component; everything before it is the folders' way.
    int end = text.GetLength();
    while (end > 0 && text[end - 1] == '/')
        --end;
    int nameStart = end;
    while (nameStart > 0 && text[nameStart - 1] != '/')
        --nameStart;
    if (end < text.GetLength() || nameStart == end || IsDotName(text.CStr() + nameStart, end - nameStart)) {
        walk->reason = EINVAL;
        return;
    }
    int current = OpenWalkStart(start, startPlacers, text, &walk->placers);
    if (current < 0) {
        walk->reason = errno;
        return;
    }
    const VStringA folders(text.CStr(), nameStart);
    int at = 0, begin = 0, length = 0;
    while (NextComponent(folders, &at, &begin, &length)) {
        const char *component = folders.CStr() + begin;
        if (!walk->toMake.IsEmpty()) {
            if (IsDotName(component, length)) {
                close(current);
                walk->reason = EINVAL;
                return;
            }
            walk->toMake += "/";
            walk->toMake += VStringA(component, length);
            continue;
        }
        if (length == 1 && component[0] == '.')
            continue;
        const VStringA name(component, length);
        Placers placers = walk->placers;
        const int next = PassInto(current, name.CStr(), &placers, passage);
        if (next >= 0) {
            walk->placers = placers;
            close(current);
            current = next;
            continue;
        }
        if (passage->reason != ENOENT || IsDotName(component, length)) {
            // A file where a folder must be, a folder this user may not pass, a link not followed.
            walk->reason = passage->reason;
            close(current);
            return;
        }
        walk->toMake = name;
    }
    walk->folder = current;
    walk->name = VStringA(text.CStr() + nameStart, end - nameStart);
}

// FollowChosenLink follows the link |walk->name| of the open |walk->folder| to where it leads, as the system
// follows a link at a file's name, by the rule on links: the link judged and its text read through its own
// descriptor, the text walked from its folder (or from "/"), and so on for a link that leads to another.
// True with |walk| the file's folder and name; false with nothing open when the link is not followed
// (|passage| keeps it) or leads to no folder that exists (its folders missing, a loop, a link that cannot be
// read), |walk->reason| then the errno value.
bool FollowChosenLink(ChosenWalk *walk, Passage *passage) {
    for (;;) {
        const int link = OpenEntry(walk->folder, walk->name.CStr());
        struct stat info;
        if (link < 0)
            return true;
        if (fstat(link, &info) != 0 || !S_ISLNK(info.st_mode)) {
            close(link);
            return true;
        }
        VStringA target;
        const bool follow =
            TakeLink(walk->folder, walk->placers, walk->name.CStr(), link, info, &target, passage);
        close(link);
        if (!follow) {
            close(walk->folder);
            walk->folder = -1;
            walk->reason = passage->reason;
            return false;
        }
        ChosenWalk next;
        WalkChosenText(walk->folder, &walk->placers, target, &next, passage);
        close(walk->folder);
        *walk = next;
        if (walk->folder < 0)
            return false;
        if (!walk->toMake.IsEmpty()) {
            close(walk->folder);
            walk->folder = -1;
            walk->reason = ENOENT;
            return false;
        }
    }
}

// NameNowWords says what |path| stands for now, looked at without following it, for the words of a refusal:
// "another folder", "a symbolic link to <path>", "nothing"...
VStringA NameNowWords(const VStringA &path) {
    FVNameLook look;
    FVLookAtName(path.CStr(), &look);
    if (look.kind == kFVNameFolder)
        return VStringA("another folder");
    return FVNameNowText(look);
}

// FolderText is "The folder <path>, on the way to the chosen name, <what>; not saved".
VStringA FolderText(const VStringA &path, const char *what, const VStringA &more) {
    VStringA text(kErrFolder);
    text += path;
    text += kErrOnTheWay;
    text += what;
    text += more;
    text += kErrNotSaved;
    return text;
}

// SystemText is the refusal for a step the system refused: "Failed to write file atomically (reason)", then
// |what| and the folder's path.
VStringA SystemText(int reason, const char *what, const VStringA &path) {
    VStringA text = FVWithReason(kErrWriteFailed, reason ? reason : EIO);
    text += what;
    text += path;
    return text;
}

// WalkRefusal says why the walk down the recorded chain of the chosen folder did not reach it.
VStringA WalkRefusal(const FVSaveChoice &choice, const FVFolderWalk &walk) {
    const VStringA at = walk.at.IsEmpty() ? choice.folder.path : walk.at;
    switch (walk.reach) {
    case kFVFolderMoved: {
        // Moved, and maybe something else put at its name: both are told.
        VStringA where = walk.movedTo;
        FVNameLook now;
        FVLookAtName(at.CStr(), &now);
        if (now.kind != kFVNameMissing) {
            where += ", and ";
            where += at;
            where += " now stands for ";
            where += NameNowWords(at);
        }
        return FolderText(at, " was moved to ", where);
    }
    case kFVFolderMissing:
        return FolderText(at, " is gone", VStringA());
    case kFVFolderUndecided:
        return FolderText(at, " is not there, and whether it was moved or deleted cannot be told",
                          VStringA());
    case kFVFolderOther:
        return FolderText(at, " now stands for ", NameNowWords(at));
    case kFVFolderThere:
    case kFVFolderMade:
    case kFVFolderUnreached:
        break;
    }
    return SystemText(walk.reason, kErrNotOpened, at);
}

// MakeFolder makes the folder |name| (at |path| in words) in the folder open as |parent| and opens it
// without following a link, keeping it only when it is the folder just made. True with it open in |*made|;
// false with |error| set.
bool MakeFolder(int parent, const VStringA &name, const VStringA &path, int *made, VStringA *error) {
    *made = -1;
    const int64_t since = CoarseNowNs();
    if (!VOsMakeDirAt(parent, name.CStr(), kChosenFolderMode)) {
        const int reason = errno;
        // A name the choice saw free is taken now: whatever stands there is no folder of this save's.
        if (reason == EEXIST)
            return FVFail(error, FolderText(path, " was free when the name was chosen and now stands for ",
                                            NameNowWords(path))
                                     .CStr());
        return FVFail(error, SystemText(reason, kErrNotMade, path).CStr());
    }
    if (g_fvAfterSaveAsFolderMadeForTest)
        g_fvAfterSaveAsFolderMadeForTest(path.CStr());
    const int fd = VOsOpenDirAt(parent, name.CStr());
    if (fd < 0) {
        const int reason = errno;
        VFileStat now;
        // Told by what the entry is, not by the error: the system may refuse the open of the very folder
        // made.
        if (VOsLStatAt(parent, name.CStr(), &now) && now.isDir && !now.isLink)
            return FVFail(error, SystemText(reason, kErrNotOpened, path).CStr());
        return FVFail(
            error,
            FolderText(path, " was made and then replaced: it now stands for ", NameNowWords(path)).CStr());
    }
    if (const char *other = NotJustMade(fd, since)) {
        close(fd);
        return FVFail(error, FolderText(path, " was made and then replaced by ", VStringA(other)).CStr());
    }
    *made = fd;
    return true;
}

} // namespace

void (*g_fvAfterSaveAsFolderMadeForTest)(const char *path) = nullptr;

void FVTakeSaveChoice(const char *path, FVSaveChoice *choice) {
    *choice = FVSaveChoice();
    if (!path || !*path)
        return;
    // The name the system would write for the path: a ".." after a linked folder is taken from where the
    // link leads; one after what is no folder is refused in words.
    int unresolved = 0;
    choice->path = FVAbsolutePath(path, nullptr, &unresolved);
    if (choice->path.IsEmpty()) {
        if (unresolved != 0)
            choice->refusal = FVWithReason(kErrWriteFailed, unresolved);
        return;
    }
    // The one look: the path as the system means it, walked by descriptors down to its last folder that
    // exists; nothing of it is looked up by its text again.
    const VStringA text(VPathToNative(path));
    ChosenWalk walk;
    Passage passage;
    WalkChosenText(AT_FDCWD, nullptr, text, &walk, &passage);
    if (walk.folder < 0) {
        choice->refusal = !passage.refused.words.IsEmpty()
                              ? passage.refused.words
                              : FVWithReason(kErrWriteFailed, walk.reason ? walk.reason : EIO);
        return;
    }
    // A chosen name that is a link stands for the file it leads to now, reached from the link's own folder;
    // one that leads nowhere is no file (the write says so, and nothing is recorded), and one the rule on
    // links does not follow is refused in its words.
    struct stat info;
    if (walk.toMake.IsEmpty() && fstatat(walk.folder, walk.name.CStr(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(info.st_mode)) {
        choice->kind = kFVNameLink;
        if (!FollowChosenLink(&walk, &passage)) {
            choice->refusal = passage.refused.words;
            return;
        }
        if (fstatat(walk.folder, walk.name.CStr(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            close(walk.folder);
            return;
        }
    }
    // The folder reached is recorded through its own descriptor: the one the walk opened, not one put at its
    // path since.
    if (!RecordFolderOf(walk.folder, &choice->folder)) {
        const int reason = errno;
        choice->refusal = SystemText(reason, kErrNotRecorded, VPathParent(choice->path));
        close(walk.folder);
        return;
    }
    choice->toMake = walk.toMake;
    choice->name = walk.name;
    if (choice->kind == kFVNameLink)
        choice->link = FVSaveChoiceFile(*choice);
    // A path whose ".." the system took from where a link led names another file than its text: the name
    // the tab takes is the file's real path.
    else if (!FVSaveChoiceFile(*choice).Equals(choice->path) && text.Find("..") >= 0)
        choice->path = FVSaveChoiceFile(*choice);
    choice->kind = kFVNameMissing;
    if (choice->toMake.IsEmpty()) {
        FVEntryLook entry;
        FVLookAtEntry(walk.folder, choice->name.CStr(), &entry);
        choice->kind = entry.kind;
        if (entry.kind == kFVNameRegular)
            choice->file = entry.facts;
    }
    close(walk.folder);
}

VStringA FVSaveChoiceFile(const FVSaveChoice &choice) {
    if (choice.folder.path.IsEmpty() || choice.name.IsEmpty())
        return VStringA();
    return VPathJoin(VPathJoin(choice.folder.path, choice.toMake), choice.name);
}

bool FVReachSaveChoice(const FVSaveChoice &choice, FVSaveReach *reach, VStringA *error) {
    *reach = FVSaveReach();
    FVFolderWalk walk;
    FVWalkFolderChain(choice.folder, false, &walk);
    if (walk.reach != kFVFolderThere) {
        if (walk.folder >= 0)
            close(walk.folder);
        return FVFail(error, WalkRefusal(choice, walk).CStr());
    }
    int current = walk.folder;
    reach->folderPath = choice.folder.path;
    int at = 0, start = 0, length = 0;
    while (NextComponent(choice.toMake, &at, &start, &length)) {
        const VStringA name(choice.toMake.CStr() + start, length);
        const VStringA path = VPathJoin(reach->folderPath, name);
        int made = -1;
        const bool ok = MakeFolder(current, name, path, &made, error);
        close(current);
        if (!ok)
            return false;
        current = made;
        reach->folderPath = path;
        if (reach->made.IsEmpty())
            reach->made = path;
    }
    // The folder made is recorded from its descriptor, for the tab's later saves; a record that fails (the
    // folder moved already) leaves the tab's own record to its file.
    if (!reach->made.IsEmpty() && !RecordFolderOf(current, &reach->chain))
        reach->chain = FVFolderChain();
    reach->folder = current;
    return true;
}
