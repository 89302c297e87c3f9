// The atomic file writer through which every file of the editor is written: the bytes go to a new temporary
// sibling of the target, are flushed to the disk and moved over the target in one rename, and the folder is
// flushed too, so that after a crash at any point the target holds either its old contents or the complete
// new ones, never a mix and never nothing.
#pragma once

#include "velora/VClasses/Base/VStringA.h"

#include <stdint.h>

struct VFileId;

// kVAtomicWriteChunk is the largest piece written with one call.
constexpr uint32_t kVAtomicWriteChunk = 0x100000;

// kVAtomicWriteAttempts is how many temporary names are tried before the writer gives up.
constexpr int kVAtomicWriteAttempts = 4;

// kVAtomicWriteStaleSeconds is how long a temporary sibling must have been left untouched before a later save
// of the same target takes it for the leftover of a save that was killed and deletes it.
constexpr int64_t kVAtomicWriteStaleSeconds = 60;

// VWriteFileAtomic replaces the contents of |path| with the |length| bytes at |bytes| and returns true when
// the target holds exactly them. It is for the editor's own data files, whose paths it decides itself: a
// target that is a symbolic link is written through (the link stays and the file it leads to gets the new
// contents), the link resolved once here; the rest is `VReplaceFileAt` on the resolved name. A document a
// user names never goes this way: its store decides which file the name stands for and calls
// `VReplaceFileAt`, which never follows a link. A target that exists and is no regular file (a device, a
// FIFO, a socket, a folder) is refused and left as it is. The new file keeps the target's permission bits (a
// new target gets the usual ones). On failure the target is untouched and no temporary file is left behind,
// with one exception: when only the flush of the folder after the rename failed, the target holds the new
// bytes but a crash may still bring the old ones back, and the answer is false all the same. errno tells the
// reason. Each call first deletes what killed saves of the same target left: regular files of this user in
// the target's folder named exactly "<target name>.tmp-<32 lower-case hex digits>" (the name shortened as the
// writer shortens it) and not written for kVAtomicWriteStaleSeconds; nothing else is ever deleted. False for
// a null or empty path, a null |bytes| with a non-zero length, or a non-zero |backupOption| (the moved-aside
// backup way is not offered: it deleted the user's own files named like "x.old").
bool VWriteFileAtomic(const char *path, const void *bytes, uint32_t length, int backupOption = 0);

// kVPrivateFileMode is the permission of a file only its owner may read and write: the editor's own data.
constexpr uint32_t kVPrivateFileMode = 0600;

// VWriteFileAtomicWithMode is `VWriteFileAtomic` where the new file gets exactly the permission bits |mode| &
// 0777, whatever the target had and whatever the umask: for the editor's private data files.
bool VWriteFileAtomicWithMode(const char *path, const void *bytes, uint32_t length, uint32_t mode);

// VWriteFileAtomicKeepingOwner is `VWriteFileAtomic` where the new file also takes the owner and group of an
// existing target before any byte is written, so that a rename does not hand the file to the writing user,
// and, before the rename, everything else the target carries: its extended attributes as
// `VCopyExtendedAttributes` copies them (the access ACL among them) and its whole mode, the set-id bits
// included. Until then the new file is readable by its owner only. When the system refuses the owner or
// group, the target is untouched, |*ownerRefused| (may be null) is set and the answer is false (errno EPERM);
// when any attribute or set-id bit cannot be given to the new file (a file system that takes no such
// attribute, a name this user may read but not set, a group the user is not in), the target is untouched,
// |*metadataRefused| (may be null) is set and the answer is false with errno telling why. In both cases no
// temporary file stays and the caller may write the file where it stands.
bool VWriteFileAtomicKeepingOwner(const char *path, const void *bytes, uint32_t length, bool *ownerRefused,
                                  bool *metadataRefused);

// VAtomicCommitCheck is asked by the writer right before its last look at the name and the rename, with the
// temporary file written and flushed and still open as |fd|: it may take the new file's facts from the
// descriptor and compare the file being replaced with what was read of it, as late as the writer can. False
// stops the write: the temporary file is deleted, the target untouched, and errno is what the check left
// (ESTALE when it left none).
typedef bool (*VAtomicCommitCheck)(int fd, void *context);

// VWriteFileAtomicChecked is `VWriteFileAtomicKeepingOwner` with |check| (may be null) asked, with
// |context|, right before the rename.
bool VWriteFileAtomicChecked(const char *path, const void *bytes, uint32_t length, bool *ownerRefused,
                             bool *metadataRefused, VAtomicCommitCheck check, void *context);

// VAtomicRenamed is told by the writer once the new file took the entry |name| of the folder open as
// |folder|, with |seen|, the writer's look at that entry after the rename (not followed), which found the
// file the writer made: the rename moved the file's change time, so these facts are those of the file as the
// writer left it.
typedef void (*VAtomicRenamed)(int folder, const char *name, const VFileId &seen, void *context);

// VAtomicStep is a moment of `VReplaceFileAt` that a test can act in.
enum VAtomicStep {
    kVAtomicTemporaryMade, // the new file was just created at its temporary name, before any byte
    kVAtomicBeforeRename,  // the temporary name was looked at for the last time; the rename comes next
    kVAtomicAfterRename,   // the rename was made; the look at the name comes next
};

// g_vAtomicStepForTest, when set by a test, runs at each |step| of `VReplaceFileAt` with the folder's
// descriptor, the temporary name and the name replaced, so that a test can take the temporary file or the
// name as another account would.
extern void (*g_vAtomicStepForTest)(VAtomicStep step, int folder, const char *temporary, const char *name);

// VAtomicReplace is one replacement of a name by a new file, exactly as the caller decided it: the folder,
// the name in it and the file the name must stand for. The writer never looks the name up through a link,
// never writes into what a link leads to, and takes everything it copies from the file from |identity|, never
// from the name.
struct VAtomicReplace {
    int folder = -1;                  // a descriptor of the folder that holds |name| (VOsOpenDirAt)
    const char *name = nullptr;       // the entry to replace: one name of that folder, no separator
    const char *folderPath = nullptr; // that folder's path, for deleting stale temporary files; may be null
    int identity = -1; // the regular file |name| must stand for, open; -1: |name| must stand for nothing
    bool keepMetadata = false; // the new file takes owner, group, extended attributes and whole mode from
                               // |identity| (with |identity| only)
    int mode = -1;             // the new file's exact permission bits (& 0777), or -1: |identity|'s bits, or
                               // the usual ones for a new name
    VAtomicCommitCheck check = nullptr;   // asked right before the last look at the name (may be null)
    VAtomicRenamed renamedHook = nullptr; // told once the new file took the name (may be null)
    void *context = nullptr;              // handed to |check| and |renamedHook|
    // What came of it:
    bool ownerRefused = false;    // the system refused |identity|'s owner or group: nothing renamed
    bool metadataRefused = false; // an attribute or set-id bit could not be given: nothing renamed
    bool nameMoved = false;       // |name| stood for something else than |identity| at the last look (a link,
                                  // another file, or anything where nothing was to be): nothing renamed
    // The temporary name stood for another file than the one this write made at the look right before the
    // rename (another account renamed the new file away and put its own, or a link, there): nothing renamed,
    // and that name is left as it is, since it is not this write's.
    bool temporaryTaken = false;
    // The rename was made, but the look after it found |name| standing for something else than the file this
    // write made: the temporary name was taken between its last look and the rename (so the rename put the
    // other file at |name|), or |name| was replaced right after. The name holds no file of this write.
    bool takenAtName = false;
    bool renamed = false; // the new file took the name, as the look after the rename found (a failed folder
                          // flush, or a look that itself failed, after it answers false)
};

// VReplaceFileAt writes the |length| bytes at |bytes| to a new file beside |replace->name|, created in
// |replace->folder| exclusively and never through a link (its own device and inode taken from its descriptor
// at once), flushes it, asks |replace->check|, looks at the name once more without following it and renames
// the new file over it only when it still stands for |replace->identity| (same device and inode) and the
// temporary name still stands for the new file; then it looks at the name again, through the folder and
// without following it, and only where the name stands for the new file (a regular file, same device and
// inode) does it set |renamed|, tell |replace->renamedHook| and flush the folder. A name that stood for
// nothing (no |identity|) is taken only while it is still free (VOsTakeFreeNameAt): a file another program
// made there meanwhile stays, and the answer is false with |nameMoved| set. The rename replaces the entry
// itself, a link included; nothing is ever written into what a link leads to. With |keepMetadata| the new
// file takes |identity|'s owner and group before any byte (readable by its owner only until then) and its
// extended attributes (the access ACL among them) and whole mode after the bytes. True when the name now
// stands for the new file, holding exactly the bytes; false with errno and the result fields telling why.
// The temporary file is removed on failure only while its name still stands for it. The name is untouched on
// failure, except: after a rename whose folder flush failed, or whose look at the name itself failed
// (|renamed| set, errno the reason); and after a rename that put another file there (|takenAtName|, errno
// ESTALE). A temporary name taken before the rename is |temporaryTaken| (errno ESTALE). A look that itself
// fails is never taken for a taken name: the answer is false with its errno.
bool VReplaceFileAt(VAtomicReplace *replace, const void *bytes, uint32_t length);

// VRandomHexSuffix returns |prefix| (".tmp-" when null) followed by 32 lower-case hexadecimal digits made
// from 16 random bytes, or the null string when the random source fails.
VStringA VRandomHexSuffix(const char *prefix);
