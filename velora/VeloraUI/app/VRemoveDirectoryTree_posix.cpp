// Removing a folder tree through descriptors: openat with O_DIRECTORY | O_NOFOLLOW to enter a folder,
// fstatat without following to tell what a name is when the listing does not say, unlinkat to delete. A
// name always resolves inside the open folder that is being emptied, so a link never leads the removal
// elsewhere, even when someone swaps a subfolder for a link between two steps.
#include "velora/VeloraUI/app/VRemoveDirectoryTree.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "velora/VClasses/Base/VAllocator.h"
#include "velora/VClasses/Base/VPath.h"

namespace {

// kNamesStartBytes is the first size of a folder's name list; it doubles as needed.
constexpr uint64_t kNamesStartBytes = 4096;

// Listing is one folder's names: each entry is the listing's type byte followed by the NUL-terminated name.
struct Listing {
    char *bytes = nullptr;
    uint64_t length = 0;
    uint64_t capacity = 0;

    ~Listing() { VFree(bytes); }

    bool Add(unsigned char type, const char *name) {
        uint64_t need = 1 + strlen(name) + 1;
        if (length + need > capacity) {
            uint64_t grown = capacity ? capacity * 2 : kNamesStartBytes;
            while (grown < length + need)
                grown *= 2;
            char *bigger = (char *)VRealloc(bytes, grown);
            if (!bigger)
                return false;
            bytes = bigger;
            capacity = grown;
        }
        bytes[length] = (char)type;
        memcpy(bytes + length + 1, name, need - 1);
        length += need;
        return true;
    }
};

// ReadListing collects every name of the open folder |folder| (the descriptor stays open). False when the
// folder cannot be read or memory runs out.
bool ReadListing(int folder, Listing *listing) {
    int copy = dup(folder);
    if (copy < 0)
        return false;
    DIR *dir = fdopendir(copy);
    if (!dir) {
        close(copy);
        return false;
    }
    bool ok = true;
    errno = 0;
    while (dirent *entry = readdir(dir)) {
        const char *name = entry->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
            continue;
        if (!listing->Add(entry->d_type, name)) {
            ok = false;
            break;
        }
    }
    if (errno != 0)
        ok = false;
    closedir(dir);
    return ok;
}

bool RemoveFolderAt(int parent, const char *name, int depth);

// EmptyFolder deletes every entry of the open folder |folder|.
bool EmptyFolder(int folder, int depth) {
    Listing listing;
    if (!ReadListing(folder, &listing))
        return false;
    for (uint64_t at = 0; at < listing.length;) {
        unsigned char type = (unsigned char)listing.bytes[at];
        const char *name = listing.bytes + at + 1;
        at += 1 + strlen(name) + 1;
        if (type == DT_UNKNOWN) {
            struct stat st;
            if (fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            type = S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
        }
        // A name listed as a file or link is unlinked as a name (unlink never follows a link); one that
        // turned into a folder since the listing is then removed as a folder.
        if (type != DT_DIR && unlinkat(folder, name, 0) == 0)
            continue;
        if (type != DT_DIR && errno != EISDIR && errno != EPERM)
            continue;
        RemoveFolderAt(folder, name, depth + 1);
    }
    return true;
}

// RemoveFolderAt empties and removes the folder |name| of the open folder |parent|. When the name is no
// longer a folder (a link was put in its place), the no-follow open fails and the name itself is unlinked.
bool RemoveFolderAt(int parent, const char *name, int depth) {
    if (depth > kVRemoveTreeMaxDepth)
        return false;
    int folder = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) {
        if (errno == ENOTDIR || errno == ELOOP)
            return unlinkat(parent, name, 0) == 0;
        return false;
    }
    EmptyFolder(folder, depth);
    close(folder);
    if (unlinkat(parent, name, AT_REMOVEDIR) == 0)
        return true;
    // Swapped for a link after it was emptied: remove the link, and report the folder as not removed.
    if (errno == ENOTDIR)
        unlinkat(parent, name, 0);
    return false;
}

} // namespace

bool VRemoveDirectoryTree(const VStringA &path) {
    if (path.IsEmpty())
        return false;
    const VStringA trimmed = VPathWithoutTrailingSlashes(path);
    // Only "/" separates here: a backslash is an ordinary byte of a name on this system.
    int slash = trimmed.ReverseFind('/');
    VStringA parentPath = slash < 0 ? VStringA(".") : slash == 0 ? VStringA("/") : trimmed.Left(slash);
    VStringA name = trimmed.Mid(slash + 1);
    if (name.IsEmpty() || name.Compare(".") == 0 || name.Compare("..") == 0)
        return false;
    int parent = open(parentPath.CStr(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (parent < 0)
        return false;
    struct stat st;
    bool isFolder = fstatat(parent, name.CStr(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    bool removed = isFolder && RemoveFolderAt(parent, name.CStr(), 0);
    close(parent);
    return removed;
}
