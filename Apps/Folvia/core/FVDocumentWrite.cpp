// The one road that writes a person's file (FVDocumentWrite.h): the folder compared with the one the file
// was read in, the name with the file read, permission judged, then the rename road through VReplaceFileAt
// or the in-place road through the file's own descriptor.
#include "Apps/Folvia/core/FVDocumentWrite.h"

#include <cerrno>
#include <cstring>

#include "Apps/Folvia/core/FVErrorText.h"
#include "Apps/Folvia/core/FVFolderChain.h"
#include "Apps/Folvia/core/FVKeptCopies.h"
#include "velora/VClasses/Base/VAtomicWrite.h"
#include "velora/VClasses/Base/VOsLayer.h"
#include "velora/VClasses/Base/VPath.h"
#include "velora/VClasses/Crypto/Symmetric/VSha256.h"

namespace {

// The error texts of this file.
constexpr const char *kErrWriteFailed = "Failed to write file atomically";
constexpr const char *kErrWriteDenied = "No permission to write this file";
constexpr const char *kErrKeepOldFailed =
    "Failed to save: the folder takes no temporary file and the old contents could not be kept";
constexpr const char *kErrInPlaceFailed = "Failed to write file in place";
constexpr const char *kErrFileUnchanged = "; the file is unchanged";
constexpr const char *kErrNameStandsFor = "Not written: the name stands for ";
constexpr const char *kErrNotAFile = ", not a file";
constexpr const char *kErrTemporaryTaken =
    "Not saved: another program took this save's temporary file before the rename; ";
constexpr const char *kErrTakenFileUnchanged = "the file is unchanged";
constexpr const char *kErrTakenNothingWritten = " was not written";
constexpr const char *kErrTakenAtName =
    "Not saved: another program put its own file at this save's temporary name before the rename, or at the "
    "file's name right after it; ";
constexpr const char *kErrTakenAtNameTail = " now holds that file, not the text saved";
constexpr const char *kNoticeOutsideWrite = "Saved, but another program wrote to the file while it was saved";
constexpr const char *kNoticeOutsideKeptIn = "; its bytes are kept in ";
constexpr const char *kNoticeOutsideNotKept = "; its bytes could not be kept";
constexpr const char *kNoticeOutsideInFile = "; the file holds them after the saved text";

// TestHookBeforeCommit runs the tests' hook, when one is set, right before the last look at |path|.
void TestHookBeforeCommit(const VStringA &path) {
    if (g_fvBeforeSaveCommitForTest)
        g_fvBeforeSaveCommitForTest(path.CStr());
}

// BytesAsExpected tells whether the file |write| looked at still holds the bytes it was known to hold: asked
// only where the facts cannot tell, the file's last write being within the time step of the look, or the
// facts differing in the change time alone (|statusChanged|: a change of the file's status, or a write whose
// times were put back). |fd| is the file's descriptor. With the facts the same, a file whose bytes are not
// known or cannot be read now is judged by its facts alone; with the change time moved, it counts as changed.
bool BytesAsExpected(const FVDocumentWrite &write, int fd, bool statusChanged) {
    const bool known = write.expectedSum || write.expectedBytes || !write.expectedText.IsNull();
    if (!statusChanged && (!known || !FVDiskFactsRacy(write.expected)))
        return true;
    if (!known)
        return false;
    VBuffer bytes;
    if (!FVReadOpenFile(fd, kFVMaxWholeFileBytes, &bytes))
        return !statusChanged;
    // Bytes read a moment ago are compared as they are: one hash of a stream is enough.
    if (write.expectedBytes)
        return bytes.GetSize() == write.expectedBytes->GetSize() &&
               (bytes.GetSize() == 0 ||
                memcmp(bytes.Data(), write.expectedBytes->Data(), static_cast<size_t>(bytes.GetSize())) == 0);
    if (!write.expectedText.IsNull())
        return bytes.GetSize() == write.expectedText.GetLength() &&
               (bytes.GetSize() == 0 ||
                memcmp(bytes.Data(), write.expectedText.CStr(), static_cast<size_t>(bytes.GetSize())) == 0);
    uint8_t sum[32];
    VSha256(bytes.GetSize() > 0 ? static_cast<const void *>(bytes.Data()) : "", bytes.GetSize(), sum);
    return memcmp(sum, write.expectedSum, sizeof sum) == 0;
}

// FileAsExpected tells whether the file open as |fd| is still what |write| looked at: the same facts (and
// the same bytes where those facts were taken too close to a write to tell), or facts that differ in the
// change time alone with the bytes found the same. |*now| takes the facts seen, taken before any byte is
// read, so that a write landing after them moves them for the next comparison.
bool FileAsExpected(const FVDocumentWrite &write, int fd, FVDiskFacts *now) {
    if (!FVDiskFactsOfDescriptor(fd, now))
        return false;
    if (FVSameDiskFacts(*now, write.expected))
        return BytesAsExpected(write, fd, false);
    return FVOnlyChangeTimeDiffers(*now, write.expected) && BytesAsExpected(write, fd, true);
}

// CommitCheck is asked by the atomic writer right before its last look at the name and its rename, with the
// new file still open as |fd|: it takes the new file's facts from the descriptor and refuses the rename when
// the file looked at, seen through its own descriptor, is no longer what was read (another program wrote it
// since). Whether the name still stands for that file the writer looks itself, after this.
bool CommitCheck(int fd, void *context) {
    FVDocumentWrite *write = static_cast<FVDocumentWrite *>(context);
    if (!FVDiskFactsOfDescriptor(fd, &write->written))
        return false;
    TestHookBeforeCommit(write->target);
    if (write->identity < 0)
        return true;
    if (FileAsExpected(*write, write->identity, &write->checked)) {
        if (g_fvAfterSaveCheckForTest)
            g_fvAfterSaveCheckForTest(write->target.CStr());
        return true;
    }
    write->replaced = true;
    errno = ESTALE;
    return false;
}

// NoteRenamed is told by the atomic writer once the new file took the entry |name| of |folder|: the rename
// (and, where the file system has no rename that keeps a free name free, the link and unlink in its place)
// moved the file's change time, so its facts are taken again, after this program's last change of it, for
// the next save to compare with. They are taken only from the file this write made (its device and inode)
// and only where nothing but the change time moved; otherwise the facts from before the rename stay, and the
// next look sees a change and compares.
// |seen| is the writer's own look at the entry after the rename, which found the file it made there.
void NoteRenamed(int, const char *, const VFileId &seen, void *context) {
    FVDocumentWrite *write = static_cast<FVDocumentWrite *>(context);
    write->renamedSeen = true;
    FVDiskFacts settled;
    settled.known = true;
    settled.size = seen.size;
    settled.mtimeNs = seen.mtimeNs;
    settled.ctimeNs = seen.ctimeNs;
    settled.device = seen.device;
    settled.inode = seen.inode;
    settled.links = seen.links;
    settled.mode = static_cast<int32_t>(seen.mode);
    if (FVSameFile(settled, write->written) && settled.size == write->written.size &&
        settled.mtimeNs == write->written.mtimeNs)
        write->written = settled;
}

// KeepOutsideWrite keeps |foreign|, bytes another program wrote into the file |write| replaced in the last
// moments of the write, in a new copy in the backup folder (owner-only), and notes where in |write|.
void KeepOutsideWrite(FVDocumentWrite *write, const VBuffer &foreign) {
    write->outsideWrite = true;
    VStringA made;
    if (!write->keptFolder.IsEmpty() &&
        FVKeepOutsideWrite(write->keptFolder, write->target, foreign.Data(), foreign.GetSize(), &made))
        write->outsideKept = made;
}

// SeeLastWindowWrite compares the file the rename replaced, through its descriptor kept open across the
// rename, with its facts at the last check: when they moved, another program wrote into it after that check
// (its name now stands for this write's file, so those bytes are reachable only here), and its whole bytes
// are kept.
void SeeLastWindowWrite(FVDocumentWrite *write) {
    if (write->identity < 0 || !write->checked.known)
        return;
    FVDiskFacts after;
    if (!FVDiskFactsOfDescriptor(write->identity, &after))
        return;
    // The rename itself moved the replaced file's change time (it lost its name): here only its size and
    // modification time can tell another program's write.
    after.ctimeNs = write->checked.ctimeNs;
    if (FVSameDiskFacts(after, write->checked))
        return;
    VBuffer old;
    if (!FVReadOpenFile(write->identity, kFVMaxWholeFileBytes, &old)) {
        write->outsideWrite = true;
        return;
    }
    KeepOutsideWrite(write, old);
}

// ReplaceByRename writes |bytes| over the file |write| looked at by a rename in the folder open as |folder|:
// the file's name in it is opened without following a link and kept only when it is the file looked at (its
// descriptor is the file's identity, from which the new file takes owner, group, attributes and mode), and
// the writer renames over that name only while it still stands for that file. A name that stands for
// anything else (a link, another file, nothing) is |write->replaced|. |*ownerRefused| and |*metadataRefused|
// tell what the system refused of the file's access rules. False with errno set.
bool ReplaceByRename(const void *bytes, int32_t length, int folder, const VStringA &folderPath,
                     const VStringA &name, FVDocumentWrite *write, bool *ownerRefused, bool *metadataRefused,
                     bool *renamed) {
    VAtomicReplace replace;
    replace.folder = folder;
    if (write->expected.known) {
        int reason = 0;
        replace.identity = FVOpenIdentityAt(folder, name.CStr(), write->expected, &reason, &write->replaced);
        if (replace.identity < 0) {
            errno = reason;
            return false;
        }
    }
    write->identity = replace.identity;
    if (replace.identity < 0 && write->newFileMode >= 0)
        replace.mode = write->newFileMode & 0777;
    replace.name = name.CStr();
    replace.folderPath = folderPath.IsEmpty() ? nullptr : folderPath.CStr();
    replace.keepMetadata = true;
    replace.check = CommitCheck;
    replace.renamedHook = NoteRenamed;
    replace.context = write;
    const bool ok = VReplaceFileAt(&replace, bytes, static_cast<uint32_t>(length));
    const int reason = errno;
    if (replace.nameMoved)
        write->replaced = true;
    write->temporaryTaken = replace.temporaryTaken || replace.takenAtName;
    write->takenAtName = replace.takenAtName;
    if (replace.renamed)
        SeeLastWindowWrite(write);
    if (replace.identity >= 0)
        VOsClose(replace.identity);
    write->identity = -1;
    *ownerRefused = replace.ownerRefused;
    *metadataRefused = replace.metadataRefused;
    *renamed = replace.renamed;
    errno = reason;
    return ok;
}

// SeeInPlaceOutsideWrite notes another program's write that an in-place write saw land while it wrote: bytes
// its cut removed are kept in a copy; bytes left in the file after the new text make the file's facts
// unknown, so that the caller sees the file changed at the next look instead of taking them for its own.
void SeeInPlaceOutsideWrite(FVDocumentWrite *write, const FVInPlaceOutside &outside) {
    if (outside.cut.GetSize() > 0)
        KeepOutsideWrite(write, outside.cut);
    write->outsideWrite = true;
    if (outside.after) {
        write->outsideInFile = true;
        write->written = FVDiskFacts();
    }
}

// WriteInPlaceKeepingOld writes |bytes| over the existing file |write->target| where it stands, for a folder
// that takes no temporary file or a file a rename would part from its other names or its owner. The file is
// opened once, as the entry |name| of the checked folder open as |folder| (never by its path again: a folder
// renamed or swapped for a link since the check does not move the write), without following a link and
// without waiting, and kept only when it is the regular file looked at; its old bytes are read through that
// descriptor and kept in the backup folder (FVKeptCopies.h) under a name made from the file's path, with a
// record of the path and facts they came from. Copies an earlier attempt kept, which failed after it had
// begun to write, are reused only while the file still holds what that attempt left (its own cut bytes);
// bytes written since by another program or through the file's other name are kept too, in a copy of their
// own. The file is compared with what was looked at once more right before the first byte, and its name in
// |folder| with that file. The copies are deleted once the new bytes are written and synced; they stay (all
// named in the error, with what the failed attempt left recorded) when the write failed after changing the
// file. False with |error| set, |write->replaced| when the file was not the one looked at (nothing written)
// and |write->touched| when the file may have changed.
bool WriteInPlaceKeepingOld(const void *bytes, int32_t length, int folder, const VStringA &name,
                            FVDocumentWrite *write, VStringA *error) {
    const VStringA &path = write->target;
    if (g_fvBeforeInPlaceOpenForTest)
        g_fvBeforeInPlaceOpenForTest(path.CStr());
    int reason = 0;
    const int fd = FVOpenInPlaceAt(folder, name.CStr(), write->expected, &reason, &write->replaced);
    if (fd < 0) {
        if (write->replaced)
            return false;
        VStringA text = FVWithReason(kErrInPlaceFailed, reason);
        text += kErrFileUnchanged;
        return FVFail(error, text.CStr());
    }
    FVKeptCopies kept;
    FVLookAtKeptCopies(write->keptFolder, path, fd, &kept);
    if (FVKeptCopiesFull(kept)) {
        VOsClose(fd);
        VStringA text(kErrInPlaceFailed);
        FVKeptCopiesFullText(kept, &text);
        return FVFail(error, text.CStr());
    }
    VStringA made; // the copy this attempt keeps, when the file's bytes are in none yet
    errno = 0;
    const bool ok = !kept.foreign && (kept.asLeft || FVKeepFileBytes(&kept, fd, write->expected, &made));
    if (!ok) {
        const int failed = errno ? errno : EIO;
        VOsClose(fd);
        return FVFail(error, FVWithReason(kErrKeepOldFailed, failed).CStr());
    }
    TestHookBeforeCommit(path);
    // The file as compared now is what the write compares with once more right before its first byte: a
    // change of status alone, its bytes found the same, is no change.
    FVDiskFacts asCompared;
    if (!FileAsExpected(*write, fd, &asCompared)) {
        write->replaced = true;
        VOsClose(fd);
        FVDropKeptCopy(made);
        return false;
    }
    FVInPlaceOutside outside;
    bool written = FVWriteInPlace(folder, name.CStr(), fd, asCompared, bytes, length, &write->written,
                                  &reason, &write->touched, &write->replaced, &outside);
    if (!written && write->touched && !write->replaced) {
        FVNoteKeptCopyLeft(kept, fd);
        // What the failed write left, from the file's own descriptor: the caller never looks it up by path.
        FVDiskFactsOfDescriptor(fd, &write->written);
    }
    if (written && outside.seen)
        SeeInPlaceOutsideWrite(write, outside);
    if (!VOsClose(fd) && written) {
        written = false;
        reason = errno ? errno : EIO;
        FVNoteKeptCopyLeftWritten(kept, write->written, bytes, length);
    }
    if (written) {
        FVDropKeptCopies(kept);
        return true;
    }
    if (write->replaced) {
        FVDropKeptCopy(made);
        return false;
    }
    VStringA text = FVWithReason(kErrInPlaceFailed, reason);
    if (!write->touched) {
        // Refused before a byte changed (no room, over the size limit): the file is whole, and its bytes need
        // no copy of this attempt.
        FVDropKeptCopy(made);
        if (!made.IsEmpty())
            kept.count -= 1;
        if (kept.count == 0)
            text += kErrFileUnchanged;
    }
    FVKeptCopiesText(kept, &text);
    FVSetError(error, text.CStr());
    return false;
}

// NameMovedOn tells, after the atomic road failed, whether the name |write| wrote to in the folder open as
// |folder| no longer stands for what was looked at (a regular file, or nothing) nor for the file this write
// renamed there: another program replaced it (a link, a FIFO, another file) before the writer's own checks
// could tell it, which is a conflict and no write error.
bool NameMovedOn(const FVDocumentWrite &write, int folder, const VStringA &name) {
    FVEntryLook now;
    FVLookAtEntry(folder, name.CStr(), &now);
    const bool regular = now.kind == kFVNameRegular;
    if (write.written.known && regular && FVSameFile(now.facts, write.written))
        return false;
    if (write.expectedKind == kFVNameMissing)
        return now.kind != kFVNameMissing;
    if (write.expectedKind != kFVNameRegular)
        return false;
    return !regular || !FVSameDiskFacts(now.facts, write.expected);
}

// EntryStillAsRead tells whether the name |write| writes, as |entry| found it in the folder (one descriptor,
// no link followed), stands for what was looked at: the same regular file, or nothing. Asked before the
// permission, which is judged on that same descriptor, so that a name swapped for a link to a file this user
// may not write is told as the changed name it is.
bool EntryStillAsRead(const FVDocumentWrite &write, const FVEntryLook &entry) {
    if (write.expectedKind == kFVNameMissing)
        return entry.kind == kFVNameMissing;
    return entry.kind == kFVNameRegular && FVSameFile(entry.facts, write.expected);
}

// NeedsInPlace tells whether a rename would part the file described by |facts| from what it is: another
// name (a hard link) would keep the old bytes.
bool NeedsInPlace(const FVDiskFacts &facts) {
    return facts.known && facts.links > 1;
}

// OpenCheckedFolder opens the folder |folderPath| and keeps it only when it is the folder the file was read
// in (when that is known); -1 otherwise, with |write->folderMoved| and |write->replaced| set for another
// folder or for a known folder whose path leads nowhere now (renamed away since the caller looked: a changed
// name, told in words, never as an errno), or errno set when it cannot be opened.
int OpenCheckedFolder(const VStringA &folderPath, FVDocumentWrite *write) {
    const int folder = VOsOpenDirAt(-1, folderPath.CStr());
    if (folder < 0) {
        if (write->folder.known && (errno == ENOENT || errno == ENOTDIR || errno == ELOOP)) {
            write->folderMoved = true;
            write->replaced = true;
        }
        return -1;
    }
    FVDiskFacts now;
    if (!FVDiskFactsOfDescriptor(folder, &now)) {
        const int reason = errno;
        VOsClose(folder);
        errno = reason;
        return -1;
    }
    // A folder is known by more than its device and inode: a removed folder's inode goes to the next one
    // made, by any account.
    FVFolderId id;
    const bool sameId =
        !write->folderIdKnown || (FVFolderIdOfDescriptor(folder, &id) && FVSameFolderId(id, write->folderId));
    if ((write->folder.known && !FVSameFile(now, write->folder)) || !sameId) {
        VOsClose(folder);
        write->folderMoved = true;
        write->replaced = true;
        return -1;
    }
    write->folderWritten = now;
    return folder;
}

// TemporaryTaken fails |write|, whose temporary file another program took, with |error| saying so: before
// the rename (the file at the name as it was), or as the rename went (the name holds that program's file now:
// the file changed, its facts unknown, so that the next look sees the change). False.
bool TemporaryTaken(FVDocumentWrite *write, VStringA *error) {
    VStringA text;
    if (write->takenAtName) {
        write->touched = true;
        write->written = FVDiskFacts();
        text = kErrTakenAtName;
        text += write->target;
        text += kErrTakenAtNameTail;
    } else if (write->expected.known) {
        text = kErrTemporaryTaken;
        text += kErrTakenFileUnchanged;
    } else {
        text = kErrTemporaryTaken;
        text += write->target;
        text += kErrTakenNothingWritten;
    }
    return FVFail(error, text.CStr());
}

// WriteThroughFolder is FVWriteDocument once the folder open as |folder| was found to be the right one.
bool WriteThroughFolder(const void *bytes, int32_t length, int folder, const VStringA &folderPath,
                        const VStringA &name, FVDocumentWrite *write, VStringA *error) {
    const bool existing = write->expected.known;
    FVEntryLook entry;
    FVLookAtEntry(folder, name.CStr(), &entry);
    if (!EntryStillAsRead(*write, entry)) {
        write->replaced = true;
        return false;
    }
    if (existing && entry.denied != 0) {
        write->denied = true;
        return FVFail(error, FVWithReason(kErrWriteDenied, entry.denied).CStr());
    }
    const int folderDenied = existing ? FVFolderWriteDenied(folder) : 0;
    if (folderDenied == 0 && !NeedsInPlace(write->expected)) {
        errno = 0;
        bool ownerRefused = false;
        bool metadataRefused = false;
        bool renamed = false;
        if (ReplaceByRename(bytes, length, folder, folderPath, name, write, &ownerRefused, &metadataRefused,
                            &renamed)) {
            write->road = kFVSaveAtomic;
            return true;
        }
        const int reason = errno;
        if (write->replaced)
            return false;
        if (write->temporaryTaken)
            return TemporaryTaken(write, error);
        if (NameMovedOn(*write, folder, name)) {
            write->replaced = true;
            return false;
        }
        // Only a failed flush of the folder after the rename, or a look after it that failed, leaves the
        // file changed; counted as changed all the same, so that the program's own write is never taken for
        // another program's. Its facts are those the writer's look after the rename found, through the
        // folder written into, never by the path; unknown where that look failed. A failure before the
        // rename (a full disk while the temporary file was written) left the file as it was.
        write->touched = renamed;
        if (renamed && !write->renamedSeen)
            write->written = FVDiskFacts();
        // A folder that refused the temporary file sends the write in place; once the rename was made, the
        // name no longer stands for the file read, and the failure is told as it is.
        const bool folderRefused = reason == EACCES || reason == EPERM;
        if (renamed || !existing || !(folderRefused || ownerRefused || metadataRefused))
            return FVFail(error, FVWithReason(kErrWriteFailed, reason).CStr());
        write->written = FVDiskFacts();
        write->touched = false;
    }
    if (!WriteInPlaceKeepingOld(bytes, length, folder, name, write, error))
        return false;
    write->road = kFVSaveInPlace;
    return true;
}

} // namespace

void (*g_fvBeforeSaveCommitForTest)(const char *path) = nullptr;
void (*g_fvAfterSaveCheckForTest)(const char *path) = nullptr;
void (*g_fvBeforeInPlaceOpenForTest)(const char *path) = nullptr;
void (*g_fvAfterWriteFailedForTest)(const char *path) = nullptr;

const char *FVSaveRoadName(FVSaveRoad road) {
    switch (road) {
    case kFVSaveAtomic:
        return "atomic";
    case kFVSaveInPlace:
        return "in_place";
    case kFVSaveNotWritten:
        break;
    }
    return "";
}

namespace {

// WriteDocument is FVWriteDocument without the tests' hook.
bool WriteDocument(const void *bytes, int32_t length, FVDocumentWrite *write, VStringA *error) {
    write->road = kFVSaveNotWritten;
    if (!bytes && length > 0)
        return FVFail(error, FVWithReason(kErrWriteFailed, EINVAL).CStr());
    if (!bytes)
        bytes = "";
    const VStringA folderPath = VPathParent(write->target);
    const VStringA name = VPathFileName(write->target);
    if (folderPath.IsEmpty() || name.IsEmpty())
        return FVFail(error, FVWithReason(kErrWriteFailed, EINVAL).CStr());
    // A name that stood for no regular file at the look already (a FIFO or a device chosen in Save As, or a
    // link to one) is never replaced: renaming over it would take the node away and leave a plain file.
    if (!write->expected.known && write->expectedKind != kFVNameMissing) {
        FVNameLook now;
        FVLookAtName(write->target.CStr(), &now);
        write->special = true;
        VStringA text(kErrNameStandsFor);
        text += FVNameNowText(now);
        text += kErrNotAFile;
        return FVFail(error, text.CStr());
    }
    // A folder the caller made again is written into as it was made, open; it holds no stale temporary file
    // to look for by path.
    if (write->folderFd >= 0) {
        if (!FVDiskFactsOfDescriptor(write->folderFd, &write->folderWritten))
            return FVFail(error, FVWithReason(kErrWriteFailed, errno ? errno : EIO).CStr());
        return WriteThroughFolder(bytes, length, write->folderFd, VStringA(), name, write, error);
    }
    const int folder = OpenCheckedFolder(folderPath, write);
    if (folder < 0) {
        if (write->replaced)
            return false;
        return FVFail(error, FVWithReason(kErrWriteFailed, errno ? errno : EIO).CStr());
    }
    const bool ok = WriteThroughFolder(bytes, length, folder, folderPath, name, write, error);
    VOsClose(folder);
    return ok;
}

} // namespace

bool FVWriteDocument(const void *bytes, int32_t length, FVDocumentWrite *write, VStringA *error) {
    const bool ok = WriteDocument(bytes, length, write, error);
    if (!ok && g_fvAfterWriteFailedForTest)
        g_fvAfterWriteFailedForTest(write->target.CStr());
    return ok;
}

VStringA FVOutsideWriteNotice(const FVDocumentWrite &write) {
    VStringA text(kNoticeOutsideWrite);
    if (!write.outsideKept.IsEmpty()) {
        text += kNoticeOutsideKeptIn;
        text += write.outsideKept;
    } else {
        text += write.outsideInFile ? kNoticeOutsideInFile : kNoticeOutsideNotKept;
    }
    return text;
}

VStringA FVNameNowText(const FVNameLook &look) {
    switch (look.kind) {
    case kFVNameLink: {
        if (look.linkTarget.IsEmpty())
            return VStringA("a symbolic link that leads nowhere");
        VStringA text("a symbolic link to ");
        text += look.linkTarget;
        return text;
    }
    case kFVNameFolder:
        return VStringA("a folder");
    case kFVNameSpecial:
        return VStringA("a FIFO, socket or device");
    case kFVNameUnknown:
        return VStringA("something that cannot be looked at");
    case kFVNameMissing:
        return VStringA("nothing");
    case kFVNameRegular:
        break;
    }
    return VStringA("a regular file");
}

VStringA FVFolderNowText(const VStringA &path) {
    // The folder is looked at as the name it is, not through it: no separator at its end.
    const VStringA folder = VPathWithoutTrailingSlashes(VPathParent(path));
    FVNameLook look;
    FVLookAtName(folder.CStr(), &look);
    VStringA text(folder);
    text += " now stands for ";
    if (look.kind == kFVNameFolder)
        text += "another folder";
    else if (look.kind == kFVNameLink && !look.linkTarget.IsEmpty())
        text += FVNameNowText(look);
    else if (look.kind == kFVNameLink)
        text += "a symbolic link";
    else
        text += FVNameNowText(look);
    return text;
}

bool FVFolderFactsOf(const VStringA &path, FVDiskFacts *out) {
    *out = FVDiskFacts();
    const VStringA folder = VPathParent(path);
    return !folder.IsEmpty() && FVDiskFactsOfPath(folder.CStr(), out);
}
