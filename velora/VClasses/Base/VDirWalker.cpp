// The directory walker over the operating-system layer's directory listing: an explicit stack of folders,
// each opened from the descriptor of the folder that listed it and compared with what that listing saw, one
// reusable path buffer for the entries of the folder being listed, and facts read relative to the open
// listing without following links. The folders still needed to open waiting subfolders from form a chain of
// nodes from the root to the folder being listed (the stack is depth-first), each counting what refers to it.
#include "velora/VClasses/Base/VDirWalker.h"

#include <string.h>

#include "velora/VClasses/Base/VAllocator.h"
#include "velora/VClasses/Base/VOsLayer.h"

// VDirWalkNode is a listed folder that waiting subfolders (or folders below it) are still to be opened from:
// its listing (null while closed to spare descriptors), its parent (null for the root), its path with the
// name at |nameOffset|, whether it was reached through a followed link, which folder it was when listed, and
// how many frames and nodes refer to it (the listing in progress counts as one).
struct VDirWalkNode {
    VOsDir *dir;
    VDirWalkNode *parent;
    char *path;
    uint32_t nameOffset;
    uint8_t throughLink;
    uint8_t lost; // opened again and not found as listed: what waits below it is passed over
    uint64_t device;
    uint64_t inode;
    int32_t refs;
};

namespace {

constexpr int kFirstPathBuffer = 256; // bytes of the entry-path buffer before it grows

bool EndsWithSeparator(const char *path, size_t length) {
    return length > 0 && (path[length - 1] == '/' || path[length - 1] == '\\');
}

// PathBuffer builds "folder/name" texts, keeping the folder part between entries of one listing.
struct PathBuffer {
    char *text;
    size_t capacity;
    size_t folderLength; // bytes of the folder part, separator included

    bool Reserve(size_t needed) {
        if (needed <= capacity)
            return true;
        size_t grown = capacity ? capacity : kFirstPathBuffer;
        while (grown < needed)
            grown *= 2;
        char *bigger = (char *)VRealloc(text, grown);
        if (!bigger)
            return false;
        text = bigger;
        capacity = grown;
        return true;
    }
    bool SetFolder(const char *folder) {
        size_t length = strlen(folder);
        if (!Reserve(length + 2))
            return false;
        memcpy(text, folder, length);
        if (!EndsWithSeparator(folder, length))
            text[length++] = '/';
        text[length] = 0;
        folderLength = length;
        return true;
    }
    bool SetName(const char *name, size_t nameLength) {
        if (!Reserve(folderLength + nameLength + 1))
            return false;
        memcpy(text + folderLength, name, nameLength);
        text[folderLength + nameLength] = 0;
        return true;
    }
};

// DescribeEntry fills |entry| from the name in |buffer| and the facts read of it.
void DescribeEntry(VDirEntry *entry, const PathBuffer &buffer, const VOsDirEntryFacts &facts, int32_t depth,
                   bool hidden) {
    memset(entry, 0, sizeof(*entry));
    entry->folderFd = -1;
    entry->device = facts.device;
    entry->inode = facts.inode;
    entry->path = buffer.text;
    entry->name = buffer.text + buffer.folderLength;
    entry->depth = depth;
    entry->isHidden = hidden ? 1 : 0;
    entry->isReparsePoint = facts.stat.isLink;
    entry->isRegular = facts.isRegular;
    entry->isFolder = facts.stat.isLink ? facts.linkTargetIsDir : facts.stat.isDir;
    entry->lastWriteTime = facts.stat.lastWriteTime;
    if (!entry->isFolder) {
        entry->size = (uint64_t)facts.stat.size;
        entry->onDiskSize = facts.allocatedBytes < entry->size ? facts.allocatedBytes : entry->size;
    }
}

// TellBadName hands the entry |item| of the open listing |dir|, whose name is not UTF-8, to |callback|; an
// entry that cannot be read is told without its facts. False only when the path buffer cannot grow.
bool TellBadName(VOsDir *dir, const VOsDirEntry &item, int32_t depth, bool hidden, PathBuffer *buffer,
                 VDirWalkCallback callback, void *user) {
    if (!buffer->SetName(item.name, (size_t)item.nameLength))
        return false;
    VOsDirEntryFacts facts;
    memset(&facts, 0, sizeof(facts));
    VOsDirStat(dir, item.name, &facts);
    VDirEntry entry;
    DescribeEntry(&entry, *buffer, facts, depth, hidden);
    callback(&entry, user);
    return true;
}

// WalkNodes is the chain of open nodes of one walk: how many of them hold an open listing.
struct WalkNodes {
    int32_t open = 0;
};

// ReleaseNode drops one reference to |node|; a node nothing refers to any more is closed and freed, and its
// reference to its parent dropped in turn.
void ReleaseNode(WalkNodes *nodes, VDirWalkNode *node) {
    while (node && --node->refs == 0) {
        VDirWalkNode *parent = node->parent;
        if (node->dir) {
            VOsCloseDir(node->dir);
            nodes->open--;
        }
        VFree(node->path);
        VFree(node);
        node = parent;
    }
}

// FreeStack frees every waiting frame and drops its reference to the folder it was to be opened from.
void FreeStack(WalkNodes *nodes, VDirWalkStack *stack) {
    for (int32_t i = 0; i < stack->count; i++) {
        ReleaseNode(nodes, stack->frames[i].parent);
        VFree(stack->frames[i].path);
    }
    VFree(stack->frames);
    stack->frames = nullptr;
    stack->count = 0;
    stack->capacity = 0;
}

// IsFolderListed tells whether the open listing |dir| is the folder with |device| and |inode|.
bool IsFolderListed(VOsDir *dir, uint64_t device, uint64_t inode) {
    VFileId id;
    return VOsFileIdOf(VOsDirFd(dir), &id) && id.device == device && id.inode == inode;
}

// OpenChild opens the folder |name| of the open listing |parent| (following a link only when |throughLink|)
// and keeps it only when it is the folder with |device| and |inode|; null otherwise, with |reason| saying
// why when it stands for a link, something that is no folder, or another folder (else |*passOver| stays
// false: the folder is gone or cannot be listed).
VOsDir *OpenChild(VOsDir *parent, const char *name, bool throughLink, uint64_t device, uint64_t inode,
                  bool *passOver, VDirPassOver *reason) {
    *passOver = false;
    int error = 0;
    VOsDir *dir = VOsOpenDirIn(VOsDirFd(parent), name, throughLink, &error);
    if (!dir) {
        *reason = error == kVOsDirNotFound ? kVDirPassOverGone : kVDirPassOverUnlistable;
        if (error == kVOsDirNotFolder) {
            *passOver = true;
            *reason = kVDirPassOverSwapped;
        }
        return nullptr;
    }
    if (!IsFolderListed(dir, device, inode)) {
        VOsCloseDir(dir);
        *passOver = true;
        *reason = kVDirPassOverOtherFolder;
        return nullptr;
    }
    return dir;
}

// LimitOpen closes the open folders nearest the root (the root itself excepted) above |node| while more than
// kVDirWalkOpenFolders are open; they are opened again from their ancestors when next needed.
void LimitOpen(WalkNodes *nodes, VDirWalkNode *node) {
    if (nodes->open <= kVDirWalkOpenFolders)
        return;
    int32_t kept = 0;
    for (VDirWalkNode *n = node; n && n->parent; n = n->parent) {
        if (!n->dir)
            continue;
        if (kept < kVDirWalkOpenFolders - 1) {
            kept++;
            continue;
        }
        VOsCloseDir(n->dir);
        n->dir = nullptr;
        nodes->open--;
    }
}

// EnsureOpen returns the listing of |node|, opening it and every closed folder above it again, one level
// at a time from the nearest open one (the root is never closed), each compared with what was listed; null
// when one of them is no longer the folder listed (it is marked lost).
VOsDir *EnsureOpen(WalkNodes *nodes, VDirWalkNode *node) {
    while (!node->dir) {
        VDirWalkNode *closed = node;
        while (closed->parent && !closed->parent->dir && !closed->lost)
            closed = closed->parent;
        if (closed->lost || !closed->parent || closed->parent->lost)
            return nullptr;
        bool passOver = false;
        VDirPassOver reason;
        closed->dir = OpenChild(closed->parent->dir, closed->path + closed->nameOffset, closed->throughLink,
                                closed->device, closed->inode, &passOver, &reason);
        if (!closed->dir) {
            closed->lost = 1;
            return nullptr;
        }
        nodes->open++;
        // A long way down opens one folder at a time; those far above it are closed again as it goes.
        LimitOpen(nodes, closed);
    }
    return node->dir;
}

// TellFolder tells |walker|'s passed-over callback of the waiting folder |frame| it did not enter, and why.
void TellFolder(VDirWalker *walker, const VDirWalkFrame &frame, VDirPassOver reason) {
    if (!walker->passedOverCallback)
        return;
    VDirEntry entry;
    memset(&entry, 0, sizeof(entry));
    entry.path = frame.path;
    entry.name = frame.path + frame.nameOffset;
    entry.depth = frame.depth;
    entry.isFolder = 1;
    entry.isReparsePoint = frame.throughLink;
    entry.isHidden = entry.name[0] == '.';
    entry.device = frame.device;
    entry.inode = frame.inode;
    entry.folderFd = -1;
    walker->passedOverCallback(&entry, reason, walker->passedOverUser);
}

// TellPassedOver counts the waiting folder |frame| as passed over and tells |walker|'s callback why.
void TellPassedOver(VDirWalker *walker, const VDirWalkFrame &frame, VDirPassOver reason) {
    walker->foldersPassedOver++;
    TellFolder(walker, frame, reason);
}

// TellListedFolder tells |walker|'s passed-over callback of the entry |entry| at |depth|, which its folder's
// listing showed as a folder and which is not one (or nothing) when looked at, for |reason|, when the walk
// would have entered it.
void TellListedFolder(VDirWalker *walker, VDirEntry *entry, int32_t depth, VDirPassOver reason) {
    if (!walker->passedOverCallback || (walker->maxDepth > 0 && depth >= walker->maxDepth))
        return;
    VDirEntry told = *entry;
    told.isFolder = 1;
    told.folderFd = -1;
    if (walker->dirFilter && !walker->dirFilter(&told, walker->dirFilterUser))
        return;
    walker->passedOverCallback(&told, reason, walker->passedOverUser);
}

// NewNode makes the node of the folder of |frame|, open as |dir|, taking over the frame's path and its
// reference to the parent; null (and |dir| closed) when there is no memory.
VDirWalkNode *NewNode(WalkNodes *nodes, const VDirWalkFrame &frame, VOsDir *dir) {
    VDirWalkNode *node = (VDirWalkNode *)VMalloc(sizeof(VDirWalkNode));
    if (!node) {
        VOsCloseDir(dir);
        return nullptr;
    }
    node->dir = dir;
    node->parent = frame.parent;
    node->path = frame.path;
    node->nameOffset = frame.nameOffset;
    node->throughLink = frame.throughLink;
    node->lost = 0;
    node->device = frame.device;
    node->inode = frame.inode;
    node->refs = 1;
    nodes->open++;
    return node;
}

// PushChild pushes the folder |entry| of the listing of |node| to be opened from it later, with which
// folder the listing saw; false when the stack cannot take it.
bool PushChild(VDirWalkStack *stack, VDirWalkNode *node, const VDirEntry &entry,
               const VOsDirEntryFacts &facts, int32_t depth) {
    if (!VDirWalker::PushDir(stack, entry.path, depth))
        return false;
    VDirWalkFrame *frame = &stack->frames[stack->count - 1];
    frame->parent = node;
    frame->nameOffset = (uint32_t)(entry.name - entry.path);
    frame->throughLink = facts.stat.isLink;
    frame->device = facts.stat.isLink ? facts.targetDevice : facts.device;
    frame->inode = facts.stat.isLink ? facts.targetInode : facts.inode;
    node->refs++;
    return true;
}

} // namespace

void (*g_vDirWalkerBeforeEnterForTest)(const char *path) = nullptr;

VDirWalker::VDirWalker()
    : cancel(0), followLinks(0), skipHidden(0), maxDepth(0), rootFolderFd(-1), tellNotEntered(0),
      filesByName(0), dirFilter(nullptr), dirFilterUser(nullptr), badNameCallback(nullptr),
      badNameUser(nullptr), passedOverCallback(nullptr), passedOverUser(nullptr), files(0), folders(0),
      totalBytes(0), totalOnDiskBytes(0), listingErrors(0), linkFoldersSkipped(0), offlineEntries(0),
      foldersPassedOver(0) {}

void VDirWalker::Cancel() {
    __atomic_store_n(&cancel, 1, __ATOMIC_SEQ_CST);
}

bool VDirWalker::IsCancelled() const {
    return __atomic_load_n(&cancel, __ATOMIC_SEQ_CST) != 0;
}

bool VDirWalker::PushDir(VDirWalkStack *stack, const char *path, int32_t depth) {
    if (stack->count >= stack->capacity) {
        if (stack->capacity >= kVDirWalkMaxFrames)
            return false;
        int32_t capacity = stack->capacity ? stack->capacity * 2 : kVDirWalkFirstCapacity;
        VDirWalkFrame *grown =
            (VDirWalkFrame *)VRealloc(stack->frames, (uint64_t)capacity * sizeof(VDirWalkFrame));
        if (!grown)
            return false;
        stack->frames = grown;
        stack->capacity = capacity;
    }
    size_t length = strlen(path);
    char *copy = (char *)VMalloc(length + 1);
    if (!copy)
        return false;
    memcpy(copy, path, length + 1);
    VDirWalkFrame frame;
    memset(&frame, 0, sizeof(frame));
    frame.path = copy;
    frame.depth = depth;
    stack->frames[stack->count++] = frame;
    return true;
}

namespace {

// OpenRoot opens the root of the walk: the folder open as the walker's root descriptor when it has one (read
// through that very folder, and kept only when the listing is of it), else the folder at |path|.
VOsDir *OpenRoot(const VDirWalker *walker, const char *path) {
    int error = 0;
    if (walker->rootFolderFd < 0)
        return VOsOpenDir(path, &error);
    VOsDir *dir = VOsOpenDirIn(walker->rootFolderFd, ".", false, &error);
    VFileId held, listed;
    if (dir && (!VOsFileIdOf(walker->rootFolderFd, &held) || !VOsFileIdOf(VOsDirFd(dir), &listed) ||
                held.device != listed.device || held.inode != listed.inode)) {
        VOsCloseDir(dir);
        return nullptr;
    }
    return dir;
}

// OpenFrame opens the waiting folder |frame|: the root by its path (or its descriptor), a subfolder from its
// parent's listing and only while it is the folder that listing saw. Null when it is not entered, with
// |*passedOver| set for a folder passed over (and told) rather than gone or unlistable.
VOsDir *OpenFrame(VDirWalker *walker, WalkNodes *nodes, VDirWalkFrame *frame, bool *passedOver) {
    *passedOver = false;
    if (!frame->parent) {
        VOsDir *dir = OpenRoot(walker, frame->path);
        VFileId id;
        if (dir && VOsFileIdOf(VOsDirFd(dir), &id)) {
            frame->device = id.device;
            frame->inode = id.inode;
        }
        return dir;
    }
    if (g_vDirWalkerBeforeEnterForTest)
        g_vDirWalkerBeforeEnterForTest(frame->path);
    VOsDir *parent = EnsureOpen(nodes, frame->parent);
    if (!parent) {
        *passedOver = true;
        TellPassedOver(walker, *frame, kVDirPassOverAncestorSwapped);
        return nullptr;
    }
    bool passOver = false;
    VDirPassOver reason = kVDirPassOverSwapped;
    VOsDir *dir = OpenChild(parent, frame->path + frame->nameOffset, frame->throughLink, frame->device,
                            frame->inode, &passOver, &reason);
    if (!dir && passOver) {
        *passedOver = true;
        TellPassedOver(walker, *frame, reason);
    } else if (!dir && walker->tellNotEntered) {
        // Still a listing error for the counters; the caller asked to be told which folder it was.
        TellFolder(walker, *frame, reason);
    }
    return dir;
}

} // namespace

bool VDirWalker::Walk(const char *root, VDirWalkCallback callback, void *user) {
    if (!root || !root[0])
        return false;
    files = folders = totalBytes = totalOnDiskBytes = 0;
    listingErrors = linkFoldersSkipped = offlineEntries = foldersPassedOver = 0;
    __atomic_store_n(&cancel, 0, __ATOMIC_SEQ_CST);

    VDirWalkStack stack = {nullptr, 0, 0};
    PathBuffer buffer = {nullptr, 0, 0};
    WalkNodes nodes;
    uint64_t listings = 0;
    bool ok = PushDir(&stack, root, 0);
    bool rootListed = false;
    while (ok && stack.count > 0) {
        VDirWalkFrame frame = stack.frames[--stack.count];
        if (IsCancelled()) {
            ReleaseNode(&nodes, frame.parent);
            VFree(frame.path);
            ok = false;
            break;
        }
        const bool isRoot = frame.depth == 0;
        bool passedOver = false;
        VOsDir *dir = OpenFrame(this, &nodes, &frame, &passedOver);
        if (!dir) {
            if (!passedOver)
                listingErrors++;
            ReleaseNode(&nodes, frame.parent);
            VFree(frame.path);
            if (isRoot)
                ok = false;
            continue;
        }
        VDirWalkNode *node = NewNode(&nodes, frame, dir);
        if (!node || !buffer.SetFolder(frame.path)) {
            if (node)
                ReleaseNode(&nodes, node);
            else {
                ReleaseNode(&nodes, frame.parent);
                VFree(frame.path);
            }
            ok = false;
            break;
        }
        if (isRoot)
            rootListed = true;
        LimitOpen(&nodes, node);
        const int32_t depth = frame.depth + 1;
        const uint64_t listing = ++listings;
        VOsDirEntry item;
        while (ok && VOsReadDir(dir, &item)) {
            if (IsCancelled()) {
                ok = false;
                break;
            }
            bool hidden = item.name[0] == '.';
            if (hidden && skipHidden)
                continue;
            // A name that is not UTF-8 cannot be handed on as text; it is passed over, not the whole walk,
            // and the caller may be told of it so that it can say what it left out.
            if (!item.validUtf8) {
                listingErrors++;
                if (badNameCallback &&
                    !TellBadName(dir, item, depth, hidden, &buffer, badNameCallback, badNameUser)) {
                    ok = false;
                    break;
                }
                continue;
            }
            VOsDirEntryFacts facts;
            const bool byName = filesByName && item.type == kVOsDirFile;
            if (byName)
                memset(&facts, 0, sizeof(facts));
            const bool looked = byName || VOsDirStat(dir, item.name, &facts);
            if (!looked)
                listingErrors++; // gone between listing and reading, or unreadable
            if (!looked && !(tellNotEntered && item.type == kVOsDirFolder))
                continue;
            if (!buffer.SetName(item.name, (size_t)item.nameLength)) {
                ok = false;
                break;
            }
            VDirEntry entry;
            DescribeEntry(&entry, buffer, facts, depth, hidden);
            entry.isRegular = byName ? 1 : entry.isRegular;
            // A folder the listing showed that is gone, or no folder, by the time it is looked at: swapped or
            // renamed away in between. The caller who asked is told of it as of a folder not entered.
            if (tellNotEntered && item.type == kVOsDirFolder &&
                (!looked || facts.stat.isLink || !facts.stat.isDir)) {
                TellListedFolder(this, &entry, depth, looked ? kVDirPassOverSwapped : kVDirPassOverGone);
                if (!looked)
                    continue;
            }
            entry.folderFd = VOsDirFd(dir);
            entry.folderDevice = node->device;
            entry.folderInode = node->inode;
            entry.listing = listing;
            if (entry.isFolder) {
                folders++;
            } else {
                files++;
                totalBytes += entry.size;
                totalOnDiskBytes += entry.onDiskSize;
            }
            bool goOn = callback ? callback(&entry, user) : true;
            if (entry.isFolder) {
                bool descend = true;
                if (entry.isReparsePoint && !followLinks) {
                    linkFoldersSkipped++;
                    descend = false;
                }
                if (descend && (maxDepth <= 0 || depth < maxDepth) &&
                    (!dirFilter || dirFilter(&entry, dirFilterUser)) &&
                    !PushChild(&stack, node, entry, facts, depth))
                    ok = false;
            }
            if (!goOn) {
                __atomic_store_n(&cancel, 1, __ATOMIC_SEQ_CST);
                ok = false;
            }
        }
        if (VOsDirFailedRead(dir))
            listingErrors++;
        ReleaseNode(&nodes, node);
    }
    FreeStack(&nodes, &stack);
    VFree(buffer.text);
    return ok && rootListed;
}
