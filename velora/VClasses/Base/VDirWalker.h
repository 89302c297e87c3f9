// The directory walker: lists a folder tree below a root without recursion. Every entry goes to a callback;
// subfolders are entered through an explicit stack (all entries of a folder first, then its subfolders, last
// found first entered); counters keep what was seen. The callback can stop the walk, and so can another
// thread through the cancel flag. The editor uses it for the workspace list and tree, for find and replace in
// files, and to delete a folder tree; the callers choose depth, options and filters.
//
// Hidden entries are those whose name starts with "."; a symbolic link, to a file or a folder, is reported as
// a reparse point and a link to a folder is entered only when links are followed. Entry paths are the
// folder's path and the name joined with "/".
//
// The walk goes by descriptors, not by paths: only the root is opened by its path. Every subfolder is opened
// from its parent's descriptor, without following a link (unless links are followed), and entered only when
// it is still the folder the parent's listing saw (device and inode); one that is not (swapped for a link or
// for another folder since it was listed) is passed over and told to the passed-over callback. Each entry
// carries the descriptor of the folder it was listed in, so that a caller reads it by name through that
// folder and never looks a path up again.
//
// Descriptors: a folder stays open while subfolders of it wait on the stack, so that they are opened from
// it. Those folders are the ancestors of the folder being listed, so their number is the depth; beyond
// kVDirWalkOpenFolders of them the ones nearest the root (the root itself excepted) are closed, and opened
// again from their nearest open ancestor, one level at a time by name and compared with what was listed,
// when their next subfolder is entered.
#pragma once

#include <stdint.h>

// VDirEntry describes one entry; it and its texts are valid only during the callback.
struct VDirEntry {
    const char *path;       // the folder's path, "/" unless it already ends in "/" or "\", and the name
    const char *name;       // the name alone
    uint64_t size;          // bytes; 0 for folders
    uint64_t onDiskSize;    // bytes on the disk when fewer than the size (a sparse file), else the size
    int64_t lastWriteTime;  // Unix seconds; 0 for times before 1970
    int32_t depth;          // the root's children are 1
    uint8_t isFolder;       // a folder, or a link to one
    uint8_t isReparsePoint; // a symbolic link
    uint8_t isOffline;      // a cloud placeholder not present locally (never on this platform)
    uint8_t isHidden;       // the name starts with "."
    uint8_t isRegular;      // a regular file: readers need not look at the entry again before opening it
    uint64_t device;        // which file the entry was when listed: device and inode (a link's own)
    uint64_t inode;
    int folderFd;          // the descriptor of the folder listed: open the entry by |name| relative to it
    uint64_t folderDevice; // that folder's device and inode
    uint64_t folderInode;
    uint64_t listing; // the number of that listing in this walk (1 for the root): new for each folder
};

// VDirWalkCallback receives an entry (or, as a folder filter, a folder) and the caller's user data; it
// returns true to go on (for a filter: to enter the folder).
typedef bool (*VDirWalkCallback)(const VDirEntry *entry, void *user);

// VDirWalkNode is a listed folder that waiting subfolders are opened from (defined by the walker).
struct VDirWalkNode;

// VDirWalkFrame is one folder waiting on the walk stack: a heap copy of its path and its depth, and, for a
// subfolder, the listed folder it is opened from (|parent|, null for a root), where its name starts in
// |path|, whether it is reached through a followed link, and which folder it was when listed.
struct VDirWalkFrame {
    char *path;
    int32_t depth;
    VDirWalkNode *parent;
    uint32_t nameOffset;
    uint8_t throughLink;
    uint64_t device;
    uint64_t inode;
};

// VDirWalkStack holds the folders still to be listed.
struct VDirWalkStack {
    VDirWalkFrame *frames;
    int32_t count;
    int32_t capacity;
};

// Limits of the walk stack.
constexpr int32_t kVDirWalkFirstCapacity = 64;   // frames at the first push
constexpr int32_t kVDirWalkMaxFrames = 16777216; // frames at most
// kVDirWalkOpenFolders is how many listed folders with subfolders still to enter a walk keeps open at most.
constexpr int32_t kVDirWalkOpenFolders = 32;

// VDirPassOver says why the walk passed over a subfolder it had listed.
enum VDirPassOver : uint8_t {
    kVDirPassOverSwapped,         // its name stands for a link, or for something that is no folder, now
    kVDirPassOverOtherFolder,     // its name stands for another folder now
    kVDirPassOverAncestorSwapped, // a folder above it, opened again, is no longer the folder listed
    // Told only when the walker tells folders it could not enter (VDirWalker::SetTellNotEntered):
    kVDirPassOverGone,      // nothing stands at its name any more (renamed or removed after it was listed)
    kVDirPassOverUnlistable // it could not be opened for listing (no permission, no descriptor left...)
};

// VDirPassedOverCallback is told of a subfolder the walk passed over, with |entry| describing it as listed
// (path, name, depth, device and inode; no folder descriptor) and |reason|.
typedef void (*VDirPassedOverCallback)(const VDirEntry *entry, VDirPassOver reason, void *user);

// g_vDirWalkerBeforeEnterForTest, when set by a test, runs with the path of each subfolder the walk is about
// to open, after its parent's listing saw it, so that a test can swap it there as another program would.
extern void (*g_vDirWalkerBeforeEnterForTest)(const char *path);

// VDirWalker walks one tree at a time on the caller's thread; only `VDirWalker::Cancel` (or the cancel flag)
// may be used from another thread while `VDirWalker::Walk` runs.
struct VDirWalker {
    int32_t cancel; // non-zero stops the walk; read and written atomically
    uint8_t followLinks;
    uint8_t skipHidden;
    int32_t maxDepth;       // 0 or less: unlimited
    int rootFolderFd;       // -1: the root is opened by its path; else the root is the folder open as this
                            // descriptor
    uint8_t tellNotEntered; // tell the passed-over callback of listed folders gone or unlistable when entered
    uint8_t filesByName;    // hand on files the listing calls regular files without reading their facts
    VDirWalkCallback dirFilter;
    void *dirFilterUser;
    VDirWalkCallback badNameCallback;
    void *badNameUser;
    VDirPassedOverCallback passedOverCallback;
    void *passedOverUser;
    // Counters of the last walk.
    uint64_t files;
    uint64_t folders;
    uint64_t totalBytes;
    uint64_t totalOnDiskBytes;
    uint64_t listingErrors; // folders that could not be listed, entries that could not be read or named
    uint64_t linkFoldersSkipped;
    uint64_t offlineEntries;
    uint64_t foldersPassedOver; // subfolders no longer the folder listed (see VDirPassOver)

    // VDirWalker::VDirWalker sets all options off, no depth limit, no filter, counters and cancel flag 0.
    VDirWalker();
    // VDirWalker::SetFollowLinks makes the walk enter folders reached through symbolic links.
    void SetFollowLinks(bool follow) { followLinks = follow ? 1 : 0; }
    // VDirWalker::SetSkipHidden makes the walk pass over hidden entries entirely: not reported, not counted,
    // not entered.
    void SetSkipHidden(bool skip) { skipHidden = skip ? 1 : 0; }
    // VDirWalker::SetMaxDepth limits the depth of reported entries (1: the root's children only); 0 or less
    // means no limit.
    void SetMaxDepth(int32_t depth) { maxDepth = depth; }
    // VDirWalker::SetRootFolder makes the walk list the folder open as |folderFd| (owned by the caller, kept
    // open for the whole walk) as its root instead of opening the root by its path: the root a caller took
    // once, when the person chose it, is the one walked, whatever the path leads to now. The path given to
    // Walk then only names the entries. -1 goes back to opening the root by its path.
    void SetRootFolder(int folderFd) { rootFolderFd = folderFd; }
    // VDirWalker::SetDirFilter sets the function asked before entering each folder (null: enter every one).
    void SetDirFilter(VDirWalkCallback filter, void *user) {
        dirFilter = filter;
        dirFilterUser = user;
    }
    // VDirWalker::SetBadNameCallback sets the function told of each entry that the walk passes over because
    // its name is not valid UTF-8 (null: none is told). The entry carries the raw bytes of its path and name,
    // its depth and its facts; the walk neither reports it to the main callback nor enters it, and the
    // answer of |callback| is ignored. Hidden entries skipped by SetSkipHidden are not told.
    void SetBadNameCallback(VDirWalkCallback callback, void *user) {
        badNameCallback = callback;
        badNameUser = user;
    }
    // VDirWalker::SetPassedOverCallback sets the function told of each subfolder the walk passes over
    // because it is no longer the folder its parent's listing saw (null: none is told; the counter
    // foldersPassedOver counts them all the same).
    void SetPassedOverCallback(VDirPassedOverCallback callback, void *user) {
        passedOverCallback = callback;
        passedOverUser = user;
    }
    // VDirWalker::SetTellNotEntered makes the walk tell the passed-over callback also of each subfolder it
    // listed and then could not enter because nothing stands at its name any more (kVDirPassOverGone) or it
    // cannot be opened (kVDirPassOverUnlistable), and of each name the listing showed as a folder that is a
    // link or nothing by the time its facts are read (kVDirPassOverSwapped, kVDirPassOverGone; the entry
    // still goes to the main callback as what it is then). They count as listing errors where they did
    // before, not as folders passed over. Off by default: such folders are only counted.
    void SetTellNotEntered(bool tell) { tellNotEntered = tell ? 1 : 0; }
    // VDirWalker::SetFilesByNameOnly makes the walk hand each entry its folder's listing calls a regular
    // file to the callback without reading its facts (size, times, device and inode 0; counted as a file),
    // for a caller that only counts names. May be switched on from the callback while the walk runs.
    void SetFilesByNameOnly(bool byName) { filesByName = byName ? 1 : 0; }
    // VDirWalker::Cancel asks a running walk to stop before its next folder or entry; safe from any thread.
    void Cancel();
    // VDirWalker::IsCancelled reports whether the cancel flag is set.
    bool IsCancelled() const;

    // VDirWalker::Walk resets the counters and the cancel flag, then walks the tree below the UTF-8 |root|,
    // calling |callback| (may be null) with |user| for every entry. It returns true when the root was listed
    // and the walk ran to its end; false for a null or empty root, a root that cannot be listed, a stop by
    // the callback (which leaves the cancel flag set) or the cancel flag, or memory exhaustion. Names that
    // are not valid UTF-8 are skipped, counted as listing errors and told to the bad-name callback. The
    // counters stay readable afterwards.
    bool Walk(const char *root, VDirWalkCallback callback, void *user);

    // VDirWalker::PushDir pushes a heap copy of |path| with |depth| on |stack| as a root (no parent), growing
    // it by doubling; false when the copy or the growth fails or the stack already holds its maximum, leaving
    // the stack unchanged.
    static bool PushDir(VDirWalkStack *stack, const char *path, int32_t depth);
};
