// The directory walker over the operating-system layer's directory listing: an explicit stack of folders,
// one listing open at a time, one reusable path buffer for the entries of the folder being listed, and facts
// read relative to the open listing without following links.
#include "velora/VClasses/Base/VDirWalker.h"

#include <string.h>

#include "velora/VClasses/Base/VAllocator.h"
#include "velora/VClasses/Base/VOsLayer.h"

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

void FreeStack(VDirWalkStack *stack) {
    for (int32_t i = 0; i < stack->count; i++)
        VFree(stack->frames[i].path);
    VFree(stack->frames);
    stack->frames = nullptr;
    stack->count = 0;
    stack->capacity = 0;
}

// DescribeEntry fills |entry| from the name in |buffer| and the facts read of it.
void DescribeEntry(VDirEntry *entry, const PathBuffer &buffer, const VOsDirEntryFacts &facts, int32_t depth,
                   bool hidden) {
    memset(entry, 0, sizeof(*entry));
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

} // namespace

VDirWalker::VDirWalker()
    : cancel(0), followLinks(0), skipHidden(0), maxDepth(0), dirFilter(nullptr), dirFilterUser(nullptr),
      badNameCallback(nullptr), badNameUser(nullptr), files(0), folders(0), totalBytes(0),
      totalOnDiskBytes(0), listingErrors(0), linkFoldersSkipped(0), offlineEntries(0) {}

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
    stack->frames[stack->count++] = {copy, depth};
    return true;
}

bool VDirWalker::Walk(const char *root, VDirWalkCallback callback, void *user) {
    if (!root || !root[0])
        return false;
    files = folders = totalBytes = totalOnDiskBytes = 0;
    listingErrors = linkFoldersSkipped = offlineEntries = 0;
    __atomic_store_n(&cancel, 0, __ATOMIC_SEQ_CST);

    VDirWalkStack stack = {nullptr, 0, 0};
    PathBuffer buffer = {nullptr, 0, 0};
    bool ok = PushDir(&stack, root, 0);
    bool rootListed = false;
    while (ok && stack.count > 0) {
        VDirWalkFrame frame = stack.frames[--stack.count];
        if (IsCancelled()) {
            VFree(frame.path);
            ok = false;
            break;
        }
        int openError = 0;
        VOsDir *dir = VOsOpenDir(frame.path, &openError);
        bool isRoot = frame.depth == 0;
        if (!dir) {
            listingErrors++;
            VFree(frame.path);
            if (isRoot)
                ok = false;
            continue;
        }
        if (isRoot)
            rootListed = true;
        if (!buffer.SetFolder(frame.path)) {
            VOsCloseDir(dir);
            VFree(frame.path);
            ok = false;
            break;
        }
        VFree(frame.path);
        const int32_t depth = frame.depth + 1;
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
            if (!VOsDirStat(dir, item.name, &facts)) {
                listingErrors++; // gone between listing and reading, or unreadable
                continue;
            }
            if (!buffer.SetName(item.name, (size_t)item.nameLength)) {
                ok = false;
                break;
            }
            VDirEntry entry;
            DescribeEntry(&entry, buffer, facts, depth, hidden);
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
                    (!dirFilter || dirFilter(&entry, dirFilterUser)) && !PushDir(&stack, entry.path, depth))
                    ok = false;
            }
            if (!goOn) {
                __atomic_store_n(&cancel, 1, __ATOMIC_SEQ_CST);
                ok = false;
            }
        }
        if (VOsDirFailedRead(dir))
            listingErrors++;
        VOsCloseDir(dir);
    }
    FreeStack(&stack);
    VFree(buffer.text);
    return ok && rootListed;
}
