// The one road that writes a person's file: Save, Save As, Overwrite, Save All, Save encrypted and Replace in
// Files all end here, below the store and below Replace in Files, beside the regular-file layer they both
// read with. The caller decides once which file a name stands for (the file it read, its facts, the folder it
// was read in) and this layer carries that decision out without looking the name up again:
//
// - The folder is opened once and compared with the folder the file was read in: a folder that is another one
//   now (renamed away, a link put in its place) is a changed name, and nothing is written into it. A folder
//   the caller reached and made again by descriptors comes already open and is written into as it is.
// - A name that no longer stands for the file read (a link, another file, a FIFO) is a changed name too, said
//   before any question of permission: the name is opened once from the folder, without following it, and
//   both what it stands for and whether this user may write it are judged on that one descriptor.
// - A file this user may not write is refused: replacing it by a rename would defeat its protection.
// - The rename road makes the new file in that folder (VReplaceFileAt), gives it the old file's owner, group,
//   mode, set-id bits, ACL and extended attributes from the file's own descriptor, compares that descriptor
//   with what was read right before the rename (facts, and bytes where the facts cannot tell), and renames
//   only while the name still stands for it.
// - The in-place road writes through the file's own descriptor where a rename would part the file from its
//   other names or its owner, or the folder takes no new name; the old bytes are kept in the backup folder
//   (FVKeptCopies.h) until the new ones are synced.
// - Another program's write that lands in the last moments is kept (a copy in the backup folder) and told.
//
// The path-based writers of VAtomicWrite.h / VSmallFile.h are for the editor's own data files only; a
// house-rule check keeps a person's file off them.
#pragma once

#include <cstdint>

#include "Apps/Folvia/core/FVFolderChain.h"
#include "Apps/Folvia/core/FVRegularFile.h"
#include "velora/VClasses/Base/VBuffer.h"
#include "velora/VClasses/Base/VStringA.h"

// FVSaveRoad is how a write reached the disk.
enum FVSaveRoad {
    // The write failed or wrote nothing.
    kFVSaveNotWritten,
    // A temporary sibling renamed over the file: the file was whole at every moment.
    kFVSaveAtomic,
    // The file rewritten where it stands, its old bytes kept in the backup folder until the new ones were
    // synced.
    kFVSaveInPlace,
};

// FVSaveRoadName returns the name of |road| in the page's answers: "atomic", "in_place", or "" for
// kFVSaveNotWritten.
const char *FVSaveRoadName(FVSaveRoad road);

// g_fvBeforeSaveCommitForTest, when set by a test, runs with the path of the file a write changes right
// before the write looks at it for the last time (before the rename, or before the first byte written in
// place), so that a test can write there as another program would.
extern void (*g_fvBeforeSaveCommitForTest)(const char *path);

// g_fvAfterSaveCheckForTest, when set by a test, runs with the same path on the rename road once the file
// was compared with what was read for the last time, right before the name is looked at and renamed over.
extern void (*g_fvAfterSaveCheckForTest)(const char *path);

// g_fvBeforeInPlaceOpenForTest, when set by a test, runs with the same path on the in-place road once the
// file's folder was opened and checked, right before the file is opened in it, so that a test can move the
// folder's name as another program would.
extern void (*g_fvBeforeInPlaceOpenForTest)(const char *path);

// g_fvAfterWriteFailedForTest, when set by a test, runs with the path of the file once a write failed, after
// the folder it wrote through was let go and before the caller records what the write left, so that a test
// can swap the folder's name as another account would.
extern void (*g_fvAfterWriteFailedForTest)(const char *path);

// FVDocumentWrite is one write of a person's file: what the caller decided, and what came of it.
struct FVDocumentWrite {
    // What the caller decided.
    VStringA target;      // the file written: one path, a link the person opened already resolved
    FVDiskFacts expected; // the file as read or last looked at (unknown: the name must stand for nothing)
    FVNameKind expectedKind = kFVNameMissing; // what that look found at the name
    const uint8_t *expectedSum = nullptr;     // the SHA-256 of its bytes, when known (else null)
    VStringA expectedText;                  // its bytes as a text the caller holds, when it does (else null)
    const VBuffer *expectedBytes = nullptr; // its bytes, when just read (else null)
    FVDiskFacts folder; // the folder |target| was read in (device and inode); unknown: not compared
    // The whole identity of that folder (owner and birth time too), when the caller recorded it: compared
    // instead of |folder|'s device and inode alone.
    FVFolderId folderId;
    bool folderIdKnown = false;
    int newFileMode = -1; // the permission bits of a file made at a free name (a file made again takes the
                          // bits it had); -1: those a new file gets
    // The folder to write into, already open and checked by the caller (a folder it made again by
    // descriptors): written into as it is, never opened by path; the caller keeps and closes it. -1: the
    // folder of |target| is opened here and compared with |folder|.
    int folderFd = -1;
    VStringA keptFolder; // the backup folder, for the old bytes of an in-place write and outside writes
    // What came of it.
    FVSaveRoad road = kFVSaveNotWritten;
    FVDiskFacts written;       // the facts of the file written, from its own descriptor; after a failure
                               // that left the file changed, its facts through the folder written into
    FVDiskFacts folderWritten; // the facts of the folder written into, from its own descriptor
    bool touched = false;      // the file's bytes may have changed (a failure part-way)
    bool replaced = false;     // the file or its name was not what was read: nothing written
    bool folderMoved = false;  // with |replaced|: the folder is not the one the file was read in
    bool denied = false;       // this user may not write the file: nothing written
    bool special = false;      // the name stands for a FIFO, socket or device: nothing written
    // Another program wrote into the file in the last moments of this write (after the last check, before
    // the rename, or while the bytes were written in place): where its bytes are kept (empty: nowhere, they
    // could not be kept), and whether that happened at all.
    bool outsideWrite = false;
    VStringA outsideKept;
    bool outsideInFile = false; // in place: the other program's bytes landed after this write's, in the file
    // Another program took this write's temporary file on the rename road (renamed it away and put a file of
    // its own, or a link, at its name): |temporaryTaken| when the look right before the rename saw it
    // (nothing renamed, the file as it was); with |takenAtName| too when the look after the rename found the
    // name standing for another file than the one written (the rename put the other program's file there, or
    // the name was replaced right after). Neither is a write made; with |takenAtName| the file at the name
    // changed, so |touched| is set and |written| is unknown: the next look sees a change there.
    bool temporaryTaken = false;
    bool takenAtName = false;
    // The road's own state during the write.
    int identity = -1;        // the rename road: the file looked at, open without following a link
    FVDiskFacts checked;      // the rename road: that file's facts at the last check before the rename
    bool renamedSeen = false; // the rename road: the look after the rename found the file written at the name
};

// FVWriteDocument writes the |length| bytes at |bytes| to |write->target| as described above and sets
// |write->road|. True when the name now stands for a file holding exactly the bytes. False with |error| (may
// be null) saying why in words, and the result fields telling what happened: |replaced| (with |folderMoved|
// for the folder) when the file, its name or its folder is not what was read, |denied| for a file this user
// may not write, |special| for a FIFO, socket or device at the name, |temporaryTaken| (and |takenAtName|)
// when another program took the temporary file, |touched| when the file may have changed. The caller holds
// whatever lock guards its own records; this layer keeps no state.
bool FVWriteDocument(const void *bytes, int32_t length, FVDocumentWrite *write, VStringA *error);

// FVOutsideWriteNotice says what a write that saw another program's write in its last moments did with it.
VStringA FVOutsideWriteNotice(const FVDocumentWrite &write);

// FVNameNowText says what a name stands for now, as |look| found it: "a symbolic link to <path>", "a
// symbolic link that leads nowhere", "a folder", "a FIFO, socket or device"...
VStringA FVNameNowText(const FVNameLook &look);

// FVFolderNowText says what the folder of |path| stands for now, for a write refused because it is not the
// folder the file was read in: "<folder> now stands for a symbolic link to <path>", "... for another
// folder", "... for nothing".
VStringA FVFolderNowText(const VStringA &path);

// FVFolderFactsOf fills |out| with the device and inode of the folder that holds |path| (links on the way
// followed: the folder the file is in); unknown when it cannot be looked at.
bool FVFolderFactsOf(const VStringA &path, FVDiskFacts *out);

// FVSameFile tells whether two known facts are of one file or folder (device and inode), whatever its bytes.
inline bool FVSameFile(const FVDiskFacts &a, const FVDiskFacts &b) {
    return a.known && b.known && a.device == b.device && a.inode == b.inode;
}
