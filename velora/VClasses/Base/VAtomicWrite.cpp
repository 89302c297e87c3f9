// The atomic file writer. All of its work is relative to one descriptor of the target's folder: the
// temporary sibling is created there exclusively (never an existing name, never through a link), takes the
// target's permission bits before any byte is written (or, where it keeps the target's owner, its attributes
// and full mode, read from a descriptor of the target, after the bytes and before the rename), and is named
// after the target with a random suffix; a base name too long for the suffix is shortened so that the
// sibling's name stays within the file system's 255-byte limit. The path entry points resolve a link once and
// hand the resolved folder and name to the same core.
#include "velora/VClasses/Base/VAtomicWrite.h"

#include "velora/VClasses/Base/VExtendedAttributes.h"
#include "velora/VClasses/Base/VOsLayer.h"
#include "velora/VClasses/Base/VRandom.h"
#include "velora/VClasses/Base/VTime.h"

#include <errno.h>
#include <string.h>

// kRandomSuffixBytes is how many random bytes make up a temporary name's suffix.
static const int kRandomSuffixBytes = 16;

// kMaxNameBytes is the longest file name (one path segment) the file systems take.
static const int kMaxNameBytes = 255;

// kMaxLinkHops is how many symbolic links in a row are followed to find the file to write.
static const int kMaxLinkHops = 40;

// kMaxLinkText is the room for the text of one link.
static const int kMaxLinkText = 4096;

// kNewFileMode is the permission of a new target before the process umask.
static const uint32_t kNewFileMode = 0666;

VStringA VRandomHexSuffix(const char *prefix) {
    static const char kHex[] = "0123456789abcdef";
    uint8_t random[kRandomSuffixBytes];
    if (!VRandomBytes(random, kRandomSuffixBytes))
        return VStringA();
    char digits[kRandomSuffixBytes * 2];
    for (int i = 0; i < kRandomSuffixBytes; i++) {
        digits[2 * i] = kHex[random[i] >> 4];
        digits[2 * i + 1] = kHex[random[i] & 15];
    }
    VStringA out(prefix ? prefix : ".tmp-");
    out.Append(digits, (int)sizeof digits);
    return out;
}

static int LastSlash(const VStringA &path) {
    return path.ReverseFind('/');
}

// ResolveTarget follows symbolic links from |path| to the file that is to be written (which need not exist
// yet). False when the chain is too long or unreadable.
static bool ResolveTarget(const char *path, VStringA *out) {
    VStringA current(path);
    char link[kMaxLinkText];
    for (int hop = 0; hop <= kMaxLinkHops; hop++) {
        VFileStat facts;
        if (!VOsLStat(current.CStr(), &facts) || !facts.isLink) {
            *out = current;
            return true;
        }
        int n = VOsReadLink(current.CStr(), link, (int)sizeof link);
        if (n <= 0)
            return false;
        if (link[0] == '/') {
            current = VStringA(link, n);
            continue;
        }
        int slash = LastSlash(current);
        VStringA next = slash >= 0 ? current.Left(slash + 1) : VStringA();
        next.Append(link, n);
        current = next;
    }
    return false;
}

// kSuffixLength is the length of ".tmp-" and the 32 hexadecimal digits.
static const int kSuffixLength = 5 + kRandomSuffixBytes * 2;

// SiblingNameLength is how many bytes of the target's name (|nameLength| bytes at |name|) begin its temporary
// siblings: all of them, or fewer (cut at a character boundary) when the whole would pass kMaxNameBytes.
static int SiblingNameLength(const char *name, int nameLength) {
    int room = kMaxNameBytes - kSuffixLength;
    if (nameLength <= room)
        return nameLength;
    int cut = room;
    while (cut > 0 && ((unsigned char)name[cut] & 0xC0) == 0x80)
        cut--; // never split a character
    return cut;
}

// TemporaryName names a new file beside the entry |name|: the name, shortened by SiblingNameLength, and the
// random suffix.
static VStringA TemporaryName(const char *name) {
    VStringA suffix = VRandomHexSuffix(nullptr);
    if (suffix.IsNull())
        return VStringA();
    VStringA temporary(name, SiblingNameLength(name, (int)strlen(name)));
    temporary += suffix;
    return temporary;
}

// IsSiblingName reports whether |name| is exactly |stem| followed by ".tmp-" and 32 lower-case hexadecimal
// digits: a name this writer gives its temporary files for the target that |stem| begins.
static bool IsSiblingName(const char *name, int nameLength, const char *stem, int stemLength) {
    if (nameLength != stemLength + kSuffixLength || memcmp(name, stem, (size_t)stemLength) != 0)
        return false;
    const char *suffix = name + stemLength;
    if (memcmp(suffix, ".tmp-", 5) != 0)
        return false;
    for (int i = 5; i < kSuffixLength; i++) {
        char c = suffix[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

// RemoveStaleSiblings deletes the temporary files an earlier save of |target| left behind when it was killed
// before its rename: regular files of this user named exactly like this writer's siblings of the target and
// untouched for kVAtomicWriteStaleSeconds, so that a save still writing in another process keeps its file.
// Anything else in the folder, whatever its name, stays.
static void RemoveStaleSiblings(const VStringA &target) {
    int slash = LastSlash(target);
    VStringA folder = slash < 0 ? VStringA(".") : slash == 0 ? VStringA("/") : target.Left(slash);
    const char *name = target.CStr() + slash + 1;
    int stemLength = SiblingNameLength(name, target.GetLength() - slash - 1);
    VOsDir *dir = VOsOpenDir(folder.CStr(), nullptr);
    if (!dir)
        return;
    int64_t now = VTimeNowUnix();
    VOsDirEntry entry;
    while (VOsReadDir(dir, &entry)) {
        if (entry.type != kVOsDirFile && entry.type != kVOsDirUnknown)
            continue;
        if (!IsSiblingName(entry.name, entry.nameLength, name, stemLength))
            continue;
        VStringA path = target.Left(slash + 1);
        path.Append(entry.name, entry.nameLength);
        VFileStat facts;
        if (!VOsIsOwnRegularFile(path.CStr()) || !VOsLStat(path.CStr(), &facts))
            continue;
        if (now - facts.lastWriteTime < kVAtomicWriteStaleSeconds)
            continue;
        VOsDeleteFile(path.CStr());
    }
    VOsCloseDir(dir);
}

static bool WriteAll(int fd, const uint8_t *bytes, uint32_t length) {
    uint32_t done = 0;
    while (done < length) {
        uint32_t chunk = length - done < kVAtomicWriteChunk ? length - done : kVAtomicWriteChunk;
        int n = VOsWrite(fd, bytes + done, chunk);
        if (n <= 0)
            return false;
        done += (uint32_t)n;
    }
    return true;
}

void (*g_vAtomicStepForTest)(VAtomicStep step, int folder, const char *temporary, const char *name) = nullptr;

// TestStep runs the tests' hook, when one is set, at |step| of the replacement |replace|.
static void TestStep(VAtomicStep step, const VAtomicReplace &replace, const VStringA &temporary) {
    if (g_vAtomicStepForTest)
        g_vAtomicStepForTest(step, replace.folder, temporary.CStr(), replace.name);
}

// IsFile tells whether |seen| is the regular file |own|.
static bool IsFile(const VFileId &seen, const VFileId &own) {
    return seen.regular && seen.device == own.device && seen.inode == own.inode;
}

// DropTemporary closes |fd| (when open) and deletes the temporary name |temporary| of |folder| only while it
// stands for the new file |own| (null: the new file's identity could not be taken, the name is deleted as it
// is, made exclusively a moment ago), keeping errno as the failure that led here left it. In a folder others
// may rename names in, the name may stand for their file by now: that one is not this write's to delete.
static void DropTemporary(int folder, const VStringA &temporary, int fd, const VFileId *own) {
    const int reason = errno;
    if (fd >= 0)
        VOsClose(fd);
    VFileId seen;
    if (!own || (VOsFileIdAt(folder, temporary.CStr(), &seen) && IsFile(seen, *own)))
        VOsRemoveAt(folder, temporary.CStr(), false);
    errno = reason;
}

// NameLook is what the last look at the name found.
enum NameLook {
    kNameAsExpected, // the regular file |identity| (or nothing, where there was none)
    kNameMoved,      // anything else
    kNameUnseen,     // the look itself failed (errno set)
};

// LookAtName looks at the entry |name| of |folder| without following it and tells whether it is the regular
// file |identity| (or, for an |identity| of -1, whether there is no such entry). A look that fails is unseen;
// so is an entry of |identity| not found, which the caller tells from a failure by looking again.
static NameLook LookAtName(int folder, const char *name, int identity, const VFileId &expected) {
    VFileId now;
    if (!VOsFileIdAt(folder, name, &now))
        return errno == ENOENT && identity < 0 ? kNameAsExpected : kNameUnseen;
    const bool same =
        identity >= 0 && now.regular && now.device == expected.device && now.inode == expected.inode;
    return same ? kNameAsExpected : kNameMoved;
}

bool VReplaceFileAt(VAtomicReplace *replace, const void *bytes, uint32_t length) {
    replace->ownerRefused = replace->metadataRefused = replace->nameMoved = false;
    replace->temporaryTaken = replace->takenAtName = replace->renamed = false;
    if (replace->folder < 0 || !replace->name || !replace->name[0] || strchr(replace->name, '/') ||
        (length > 0 && !bytes)) {
        errno = EINVAL;
        return false;
    }
    VFileId identity = {};
    if (replace->identity >= 0) {
        // A look that fails answers its own reason; a file that is no regular one is the caller's mistake.
        if (!VOsFileIdOf(replace->identity, &identity))
            return false;
        if (!identity.regular) {
            errno = EINVAL;
            return false;
        }
    }
    const bool existing = replace->identity >= 0;
    const bool keepMetadata = replace->keepMetadata && existing;
    const int targetMode = replace->mode >= 0 ? replace->mode & 0777 : existing ? (int)identity.mode : -1;
    if (replace->folderPath) {
        VStringA target(replace->folderPath);
        target += "/";
        target += replace->name;
        RemoveStaleSiblings(target);
    }

    VStringA temporary;
    int fd = -1;
    for (int attempt = 0; attempt < kVAtomicWriteAttempts && fd < 0; attempt++) {
        temporary = TemporaryName(replace->name);
        if (temporary.IsNull())
            return false;
        // A new file that takes the target's access rules only after its bytes is its owner's alone until
        // then, so that nobody the target's ACL shuts out can open it meanwhile.
        uint32_t createMode = keepMetadata      ? kVPrivateFileMode
                              : targetMode >= 0 ? (uint32_t)targetMode & 0777
                                                : kNewFileMode;
        fd = VOsCreateFileAt(replace->folder, temporary.CStr(), createMode);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        return false;
    // The new file's own identity, from its descriptor: in a folder others may rename names in, the
    // temporary name can be taken from under this write (the file renamed away, another put at the name).
    VFileId own = {};
    if (!VOsFileIdOf(fd, &own)) {
        DropTemporary(replace->folder, temporary, fd, nullptr);
        return false;
    }
    TestStep(kVAtomicTemporaryMade, *replace, temporary);

    // The owner first: a change of owner clears the set-id bits, which the target's mode then sets again.
    if (keepMetadata && !VOsCopyOwnerFrom(fd, replace->identity)) {
        DropTemporary(replace->folder, temporary, fd, &own);
        replace->ownerRefused = true;
        errno = EPERM;
        return false;
    }
    // The umask may have narrowed the bits: give the new file exactly the target's (where the target's
    // metadata is kept, after the bytes and with the set-id bits, since a write by a user without the right
    // to keep set-id bits clears them).
    bool ok = keepMetadata || targetMode < 0 || VOsSetMode(fd, (uint32_t)targetMode & 0777);
    ok = ok && WriteAll(fd, (const uint8_t *)bytes, length);
    if (ok && keepMetadata &&
        !(VCopyExtendedAttributes(replace->identity, fd) && VOsSetMode(fd, (uint32_t)targetMode))) {
        replace->metadataRefused = true;
        ok = false;
    }
    ok = ok && VOsFlush(fd);
    if (ok && replace->check) {
        errno = 0;
        if (!replace->check(fd, replace->context)) {
            if (errno == 0)
                errno = ESTALE;
            DropTemporary(replace->folder, temporary, fd, &own);
            return false;
        }
    }
    const NameLook look =
        ok ? LookAtName(replace->folder, replace->name, replace->identity, identity) : kNameUnseen;
    if (ok && look != kNameAsExpected) {
        replace->nameMoved = look == kNameMoved;
        if (replace->nameMoved)
            errno = ESTALE;
        DropTemporary(replace->folder, temporary, fd, &own);
        return false;
    }
    // A close can report a write error late (a network file system): the bytes are then not known whole.
    ok = VOsClose(fd) && ok;
    if (!ok) {
        DropTemporary(replace->folder, temporary, -1, &own);
        return false;
    }
    // The temporary name still stands for this write's own file: another file put there is never renamed
    // over the target, nor deleted (it is not this write's). A look that fails (no entry at the name
    // included) is a failure with its reason: nothing at the name is known to be another's.
    VFileId seen;
    if (!VOsFileIdAt(replace->folder, temporary.CStr(), &seen)) {
        DropTemporary(replace->folder, temporary, -1, &own);
        return false;
    }
    if (!IsFile(seen, own)) {
        replace->temporaryTaken = true;
        errno = ESTALE;
        return false;
    }
    TestStep(kVAtomicBeforeRename, *replace, temporary);
    if (existing && !VOsReplaceAt(replace->folder, temporary.CStr(), replace->name))
        ok = false;
    if (ok && !existing && !VOsTakeFreeNameAt(replace->folder, temporary.CStr(), replace->name)) {
        // Another program made a file at the name since the last look: it is its, never this write's to
        // replace.
        replace->nameMoved = errno == EEXIST;
        if (replace->nameMoved)
            errno = ESTALE;
        ok = false;
    }
    if (!ok) {
        DropTemporary(replace->folder, temporary, -1, &own);
        return false;
    }
    TestStep(kVAtomicAfterRename, *replace, temporary);
    // Only the name standing for this write's own file now is a write made: the temporary name may have been
    // taken between its last look and the rename, which then put another file at the name. A look that fails
    // (no entry at the name included) leaves that unknown: the rename counts as made, and the answer is false
    // with the look's reason, as after a failed flush of the folder.
    if (!VOsFileIdAt(replace->folder, replace->name, &seen)) {
        replace->renamed = true;
        return false;
    }
    if (!IsFile(seen, own)) {
        replace->takenAtName = true;
        errno = ESTALE;
        return false;
    }
    replace->renamed = true;
    if (replace->renamedHook)
        replace->renamedHook(replace->folder, replace->name, seen, replace->context);
    // A file system that cannot flush a folder at all (EINVAL) counts as done, since nothing more can be
    // asked of it.
    return VOsSyncFolder(replace->folder) || errno == EINVAL;
}

// WriteAtomic is the path entry of the writer; |mode| is the new file's permission bits, or -1 for the
// target's own (the usual ones for a new target). A link at |path| is followed here, once. With
// |ownerRefused| (may be null) the new file takes an existing target's owner, group, extended attributes and
// set-id bits, and a refusal of the owner or group is told there, one of the rest in |metadataRefused|.
// |check| (may be null) is asked, with |context|, right before the rename.
static bool WriteAtomic(const char *path, const void *bytes, uint32_t length, int mode, bool *ownerRefused,
                        bool *metadataRefused, VAtomicCommitCheck check = nullptr, void *context = nullptr) {
    if (!path || !path[0] || (length > 0 && !bytes))
        return false;
    VStringA target;
    if (!ResolveTarget(path, &target) || target.IsEmpty())
        return false;
    // Renaming over a device, a FIFO or a socket would take the node away and leave a plain file there.
    if (VOsIsSpecialFile(target.CStr()))
        return false;
    const int slash = LastSlash(target);
    const VStringA folderPath = slash < 0 ? VStringA(".") : slash == 0 ? VStringA("/") : target.Left(slash);
    const VStringA name(target.CStr() + slash + 1);
    if (name.IsEmpty())
        return false;
    VAtomicReplace replace;
    replace.folder = VOsOpenDirAt(-1, folderPath.CStr());
    if (replace.folder < 0)
        return false;
    replace.name = name.CStr();
    replace.folderPath = folderPath.CStr();
    replace.keepMetadata = ownerRefused != nullptr;
    replace.mode = mode;
    replace.check = check;
    replace.context = context;
    bool ok = false;
    int reason = 0;
    // A data file another writer of the editor replaced meanwhile is looked at anew: the last write wins, as
    // with a plain rename. A caller with its own check decides about a replaced name itself.
    for (int attempt = 0; attempt < kVAtomicWriteAttempts; attempt++) {
        replace.identity =
            VOsOpen(target.CStr(), kVOsOpenRead | kVOsOpenNoWait | kVOsOpenNoFollow | kVOsOpenChecked);
        if (replace.identity < 0 && errno != ENOENT) {
            reason = errno;
            break;
        }
        ok = VReplaceFileAt(&replace, bytes, length);
        reason = errno;
        if (replace.identity >= 0)
            VOsClose(replace.identity);
        // A name found empty (ENOENT) is looked at anew too: the target deleted meanwhile is made again.
        if (ok || !(replace.nameMoved || (reason == ENOENT && !replace.renamed)) || check)
            break;
    }
    VOsClose(replace.folder);
    if (ownerRefused)
        *ownerRefused = replace.ownerRefused;
    if (metadataRefused)
        *metadataRefused = replace.metadataRefused;
    errno = reason;
    return ok;
}
bool VWriteFileAtomic(const char *path, const void *bytes, uint32_t length, int backupOption) {
    return backupOption == 0 && WriteAtomic(path, bytes, length, -1, nullptr, nullptr);
}

bool VWriteFileAtomicKeepingOwner(const char *path, const void *bytes, uint32_t length, bool *ownerRefused,
                                  bool *metadataRefused) {
    bool owner = false;
    bool metadata = false;
    const bool ok = WriteAtomic(path, bytes, length, -1, &owner, &metadata);
    if (ownerRefused)
        *ownerRefused = owner;
    if (metadataRefused)
        *metadataRefused = metadata;
    return ok;
}

bool VWriteFileAtomicChecked(const char *path, const void *bytes, uint32_t length, bool *ownerRefused,
                             bool *metadataRefused, VAtomicCommitCheck check, void *context) {
    bool owner = false;
    bool metadata = false;
    const bool ok = WriteAtomic(path, bytes, length, -1, &owner, &metadata, check, context);
    if (ownerRefused)
        *ownerRefused = owner;
    if (metadataRefused)
        *metadataRefused = metadata;
    return ok;
}

bool VWriteFileAtomicWithMode(const char *path, const void *bytes, uint32_t length, uint32_t mode) {
    return WriteAtomic(path, bytes, length, (int)(mode & 0777), nullptr, nullptr);
}
