// The directory walker: lists a folder tree below a root without recursion. Every entry goes to a callback;
// subfolders are entered through an explicit stack (all entries of a folder first, then its subfolders, last
// found first entered); counters keep what was seen. The callback can stop the walk, and so can another
// thread through the cancel flag. The editor uses it for the workspace list and tree, for find and replace in
// files, and to delete a folder tree; the callers choose depth, options and filters.
//
// Hidden entries are those whose name starts with "."; a symbolic link, to a file or a folder, is reported as
// a reparse point and a link to a folder is entered only when links are followed. Entry paths are the
// folder's path and the name joined with "/".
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
};

// VDirWalkCallback receives an entry (or, as a folder filter, a folder) and the caller's user data; it
// returns true to go on (for a filter: to enter the folder).
typedef bool (*VDirWalkCallback)(const VDirEntry *entry, void *user);

// VDirWalkFrame is one folder waiting on the walk stack: a heap copy of its path and its depth.
struct VDirWalkFrame {
    char *path;
    int32_t depth;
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

// VDirWalker walks one tree at a time on the caller's thread; only `VDirWalker::Cancel` (or the cancel flag)
// may be used from another thread while `VDirWalker::Walk` runs.
struct VDirWalker {
    int32_t cancel; // non-zero stops the walk; read and written atomically
    uint8_t followLinks;
    uint8_t skipHidden;
    int32_t maxDepth; // 0 or less: unlimited
    VDirWalkCallback dirFilter;
    void *dirFilterUser;
    VDirWalkCallback badNameCallback;
    void *badNameUser;
    // Counters of the last walk.
    uint64_t files;
    uint64_t folders;
    uint64_t totalBytes;
    uint64_t totalOnDiskBytes;
    uint64_t listingErrors; // folders that could not be listed, entries that could not be read or named
    uint64_t linkFoldersSkipped;
    uint64_t offlineEntries;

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

    // VDirWalker::PushDir pushes a heap copy of |path| with |depth| on |stack|, growing it by doubling; false
    // when the copy or the growth fails or the stack already holds its maximum, leaving the stack unchanged.
    static bool PushDir(VDirWalkStack *stack, const char *path, int32_t depth);
};
