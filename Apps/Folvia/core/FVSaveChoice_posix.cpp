// A name chosen in a save dialog on POSIX (FVSaveChoice.h): the folders of the chosen path walked once from
// "/" with openat(O_PATH|O_DIRECTORY), following the person's links, to the last one that exists, recorded
// from that descriptor (/proc/self/fd); then, at the write, the recorded chain walked again without following
// a link, the missing folders made with mkdirat and each opened with O_NOFOLLOW|O_DIRECTORY and judged by
// statx through that descriptor.
#include "Apps/Folvia/core/FVSaveChoice.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Apps/Folvia/core/FVDocumentWrite.h"
#include "Apps/Folvia/core/FVErrorText.h"
#include "velora/VClasses/Base/VOsLayer.h"
#include "velora/VClasses/Base/VPath.h"

namespace {

// The error texts of this file.
constexpr const char *kErrWriteFailed = "Failed to write file atomically";
constexpr const char *kErrFolder = "The folder ";
constexpr const char *kErrOnTheWay = ", on the way to the chosen name,";
constexpr const char *kErrNotSaved = "; not saved";
constexpr const char *kErrNotMade = "; the folder could not be made: ";
constexpr const char *kErrNotOpened = "; the folder cannot be opened: ";
constexpr const char *kErrNotRecorded = "; the folder could not be recorded: ";

// kDescriptorPathSize holds "/proc/self/fd/" and any descriptor number.
constexpr size_t kDescriptorPathSize = 40;

// kMadeFolderMode is the mode a folder made for a chosen name asks for: what any new folder gets, less the
// umask.
constexpr uint32_t kMadeFolderMode = 0777;

// DescriptorPath writes "/proc/self/fd/<fd>" into |out|: the open folder itself, for FVRecordFolder.
void DescriptorPath(int fd, char (&out)[kDescriptorPathSize]) {
    snprintf(out, sizeof out, "/proc/self/fd/%d", fd);
}

// NextComponent finds the next component of |path| from |*at| (past any separators): its start and length;
// false at the end.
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

// OpenPassing opens the folder |name| of |parent| as a place to pass through, following a link: the person's
// links on the way to the chosen name are followed once, when the dialog answers. -1 with errno set.
int OpenPassing(int parent, const char *name) {
    int fd;
    do
        fd = openat(parent, name, O_PATH | O_DIRECTORY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    return fd;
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
    case kFVFolderOther:
        return FolderText(at, " now stands for ", NameNowWords(at));
    case kFVFolderThere:
    case kFVFolderMade:
    case kFVFolderUnreached:
        break;
    }
    return SystemText(walk.reason, kErrNotOpened, at);
}

// CoarseSecondsNow is the clock the file system stamps a new folder's birth with, in whole seconds: never
// later than that stamp.
int64_t CoarseSecondsNow() {
    struct timespec now;
    if (clock_gettime(CLOCK_REALTIME_COARSE, &now) != 0)
        return 0;
    return static_cast<int64_t>(now.tv_sec);
}

// IsEmptyFolder tells whether the folder open as |fd| holds no entry; false when it cannot be listed.
bool IsEmptyFolder(int fd) {
    const int listing = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (listing < 0)
        return false;
    DIR *dir = fdopendir(listing);
    if (!dir) {
        close(listing);
        return false;
    }
    bool empty = true;
    while (struct dirent *entry = readdir(dir)) {
        const char *name = entry->d_name;
        if (!(name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))) {
            empty = false;
            break;
        }
    }
    closedir(dir);
    return empty;
}

// NotJustMade tells why the folder open as |fd| is not the one this process made at or after |since|
// (seconds): null when it is (this user's, empty, and born then where the file system records a birth).
const char *NotJustMade(int fd, int64_t since) {
    struct statx info;
    if (statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &info) != 0)
        return "something that cannot be looked at";
    if (!S_ISDIR(info.stx_mode))
        return "something that is no folder";
    if (info.stx_uid != geteuid())
        return "a folder of another account";
    if ((info.stx_mask & STATX_BTIME) && info.stx_btime.tv_sec < since)
        return "a folder made before";
    if (!IsEmptyFolder(fd))
        return "a folder that is not empty";
    return nullptr;
}

// MakeFolder makes the folder |name| (at |path| in words) in the folder open as |parent| and opens it
// without following a link, keeping it only when it is the folder just made. True with it open in |*made|;
// false with |error| set.
bool MakeFolder(int parent, const VStringA &name, const VStringA &path, int *made, VStringA *error) {
    *made = -1;
    const int64_t since = CoarseSecondsNow();
    if (!VOsMakeDirAt(parent, name.CStr(), kMadeFolderMode)) {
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
    choice->path = FVAbsolutePath(path, nullptr);
    if (choice->path.IsEmpty())
        return;
    // A chosen name that is a link stands for the file it leads to now; one that leads nowhere is no file
    // (the write says so).
    VStringA file = choice->path;
    FVNameLook look;
    FVLookAtName(choice->path.CStr(), &look);
    if (look.kind == kFVNameLink) {
        choice->kind = kFVNameLink;
        if (look.linkTarget.IsEmpty())
            return;
        choice->link = look.linkTarget;
        file = look.linkTarget;
    }
    choice->name = VPathFileName(file);
    const VStringA folderPath = VPathWithoutTrailingSlashes(VPathParent(file));
    if (choice->name.IsEmpty() || folderPath.IsEmpty()) {
        choice->refusal = FVWithReason(kErrWriteFailed, EINVAL);
        return;
    }
    // Down the folders of the path, links followed, to the last one that exists; the rest is to be made.
    int current = OpenPassing(AT_FDCWD, "/");
    if (current < 0) {
        choice->refusal = SystemText(errno, kErrNotOpened, VStringA("/"));
        return;
    }
    int at = 0, start = 0, length = 0;
    while (NextComponent(folderPath, &at, &start, &length)) {
        const VStringA component(folderPath.CStr() + start, length);
        const int next = OpenPassing(current, component.CStr());
        if (next >= 0) {
            close(current);
            current = next;
            continue;
        }
        if (errno != ENOENT) {
            // A file where a folder must be, a folder this user may not pass.
            choice->refusal = FVWithReason(kErrWriteFailed, errno);
            close(current);
            return;
        }
        choice->toMake = VStringA(folderPath.CStr() + start, folderPath.GetLength() - start);
        break;
    }
    // The folder reached is recorded through its own descriptor: the one the walk opened, not one put at its
    // path since.
    char self[kDescriptorPathSize];
    DescriptorPath(current, self);
    if (!FVRecordFolder(self, &choice->folder)) {
        choice->refusal = SystemText(errno, kErrNotRecorded, VStringA(folderPath));
        close(current);
        return;
    }
    if (choice->toMake.IsEmpty()) {
        FVEntryLook entry;
        FVLookAtEntry(current, choice->name.CStr(), &entry);
        choice->kind = entry.kind;
        if (entry.kind == kFVNameRegular)
            choice->file = entry.facts;
    } else {
        choice->kind = kFVNameMissing;
    }
    close(current);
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
    if (!reach->made.IsEmpty()) {
        char self[kDescriptorPathSize];
        DescriptorPath(current, self);
        if (!FVRecordFolder(self, &reach->chain))
            reach->chain = FVFolderChain();
    }
    reach->folder = current;
    return true;
}
