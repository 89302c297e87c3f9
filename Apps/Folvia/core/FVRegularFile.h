// Opening a document for reading without ever blocking: the store reads only regular files.
//
// open(2) on a FIFO waits for a writer, and a device may wait or stream forever; a path from the page, a
// dialog, a drop, the command line or the session could name either, and the UI thread would hang for good.
// So every document read first checks the path, then opens it without blocking and checks the opened
// descriptor again (the name may have been replaced in between), and only then reads.
#pragma once

#include <cstdint>

#include "velora/VClasses/Base/VBuffer.h"
#include "velora/VClasses/Base/VFile.h"

struct FVDiskFacts;

// kFVMaxWholeFileBytes is the cap of every whole-file read of a document.
constexpr int64_t kFVMaxWholeFileBytes = 67108864;

// FVOpenRegularFile opens |path| for reading into |file| when it names a regular file (links followed) and
// returns true; the descriptor is in blocking mode again. A null or empty path, a missing file, a folder, a
// FIFO, a socket, a device or a kernel pseudo-file (under /proc or /sys, or one that reports size 0 but has
// bytes) gives false with |file| closed, without waiting for anything.
bool FVOpenRegularFile(VFile *file, const char *path);

// FVPathLook is what one look at a path (links followed) found. A caller that must tell a missing file from
// a folder before opening looks once and hands the look to the open, which then does not look again.
enum FVPathLook {
    kFVPathNotLooked, // nobody has looked: the open looks itself
    kFVPathMissing,   // nothing there, or it cannot be looked at
    kFVPathFolder,    // a folder
    kFVPathRegular,   // a regular file
    kFVPathOther,     // a device, a FIFO or a socket
};

// FVLookAtPath looks at |path| once (links followed) and tells what it names; kFVPathMissing for a null,
// empty or invalid path.
FVPathLook FVLookAtPath(const char *path);

// FVOpenRegularFileLooked is FVOpenRegularFile for a path the caller has just looked at and found |look|:
// kFVPathRegular stands in for the look before opening (the opened descriptor is checked all the same),
// kFVPathNotLooked looks as FVOpenRegularFile does, and any other look gives false without opening. On
// success |facts| (may be null) holds the opened file's facts, taken by the descriptor's own check.
bool FVOpenRegularFileLooked(VFile *file, const char *path, FVPathLook look, FVDiskFacts *facts);

// FVOpenRegularFileAt is FVOpenRegularFileLooked for the entry |name| of the folder open as |folder| (a folder
// the caller compared with its record): the name is opened without following a link and without waiting, and
// the descriptor kept only when it is a regular file that is no kernel pseudo-file; it is then in blocking
// mode again. On success |facts| (may be null) holds that file's facts and |writeDenied| (may be null) 0 when
// this user may write it, else the reason as an errno value, both judged through the descriptor. False with
// |file| closed otherwise (a link, a folder, a FIFO, nothing at the name).
bool FVOpenRegularFileAt(VFile *file, int folder, const char *name, FVDiskFacts *facts, int *writeDenied);

// FVReadRegularFile reads the whole regular file |path| into |bytes| with the same checks, in as few system
// calls as they allow (the descriptor stays non-blocking, which reads of a regular file ignore). False for
// anything FVOpenRegularFile refuses, a file over |maxBytes|, a short read or no memory; |bytes| is then
// untouched. Safe to call from any thread.
bool FVReadRegularFile(const char *path, uint64_t maxBytes, VBuffer *bytes);

// kFVReadScratchKeptBytes is the largest buffer a scratch keeps from one file to the next.
constexpr int32_t kFVReadScratchKeptBytes = 1 << 20;

// FVReadScratch is one thread's buffer for reading many files one after another: reused from file to file, so
// that each read neither allocates nor touches fresh pages, and the device of the last file whose file system
// was found to be an ordinary one, so that the kernel pseudo-file test asks the system once per device.
struct FVReadScratch {
    uint8_t *data = nullptr; // the last file's bytes, then a NUL byte
    int64_t capacity = 0;
    int64_t plainDevice = -1;

    FVReadScratch() = default;
    ~FVReadScratch();
    FVReadScratch(const FVReadScratch &) = delete;
    FVReadScratch &operator=(const FVReadScratch &) = delete;

    // FVReadScratch::Trim frees a buffer grown past kFVReadScratchKeptBytes, so that one large file does not
    // stay in memory after it is done with.
    void Trim();
};

// FVReadRegularFileInto is FVReadRegularFile into |scratch|: |size| bytes at scratch->data, then a NUL byte.
// |walkedRegular| tells that a folder walk has just seen the entry as a regular file; that look stands in
// for the one before opening (the opened file is checked all the same). False as FVReadRegularFile.
bool FVReadRegularFileInto(const char *path, uint64_t maxBytes, bool walkedRegular, FVReadScratch *scratch,
                           int32_t *size);

// FVReadFileInFolderInto is FVReadRegularFileInto for a file a folder walk listed: the entry |name| of the
// folder open as |folder| (the walk's own descriptor of it) is opened without following a link and without
// waiting, so that the file read is one that folder holds and no path is looked up again. The file's facts,
// taken from the descriptor the bytes are read through before the first byte, go to |facts| (may be null):
// a write compares them with what it then finds. False as FVReadRegularFileInto, also for a link at the
// name; |facts| is then unknown.
bool FVReadFileInFolderInto(int folder, const char *name, uint64_t maxBytes, FVReadScratch *scratch,
                            int32_t *size, FVDiskFacts *facts);

// Facts of a document file, write access and the in-place write.

// FVDiskFacts is what the store remembers of a document file when it read or wrote it, to tell a later change
// by another program: size, modification time and change time in nanoseconds, device and inode (a file
// replaced by a rename has a new inode). A program can put the modification time back after writing (as a
// copy that keeps times does); the change time it cannot set, so a write of the same length with the times
// put back still shows there. The change time moves for changes of the file's status too (its mode, owner,
// links, attributes, a rename): facts that differ in it alone call for a comparison of the bytes, not for a
// conflict. |known| is false when nothing was taken. The link count is only read when choosing how to write
// the file; it takes no part in telling a change.
struct FVDiskFacts {
    bool known = false;
    int64_t size = 0;
    int64_t mtimeNs = 0;
    int64_t ctimeNs = -1; // -1: not known (facts recorded by an older build), never equal to a taken one
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t links = 0;
    int32_t mode = -1; // the permission bits (-1: not known); no part of telling a change, kept so that a
                       // file made again takes the bits it had
};

// FVDiskFactsRacy tells whether |facts| were taken so soon after the file's last write or change of status
// that another write within the file system's time step would leave every fact the same: the bytes must then
// be compared too.
bool FVDiskFactsRacy(const FVDiskFacts &facts);

// FVDiskFactsOfDescriptor fills |out| from the open file |fd|; false with |out| unknown on failure.
bool FVDiskFactsOfDescriptor(int fd, FVDiskFacts *out);

// FVDiskFactsAt fills |out| from the entry |name| of the folder open as |folder|, looked at without following
// it; false with |out| unknown when it cannot be looked at or is no regular file.
bool FVDiskFactsAt(int folder, const char *name, FVDiskFacts *out);

// FVDiskFactsOfPath fills |out| from the file |path| (links followed); false with |out| unknown when it
// cannot be looked at (missing, no access).
bool FVDiskFactsOfPath(const char *path, FVDiskFacts *out);

// FVSameDiskFacts tells whether two known facts describe the same unchanged file, the change time included.
inline bool FVSameDiskFacts(const FVDiskFacts &a, const FVDiskFacts &b) {
    return a.known && b.known && a.size == b.size && a.mtimeNs == b.mtimeNs && a.ctimeNs == b.ctimeNs &&
           a.device == b.device && a.inode == b.inode;
}

// FVOnlyChangeTimeDiffers tells whether two known facts of one file agree in everything but the change time:
// either a change of status (mode, owner, links, attributes) or a write whose times were put back. Only the
// bytes can tell which; a comparer that holds none counts it as a change.
inline bool FVOnlyChangeTimeDiffers(const FVDiskFacts &a, const FVDiskFacts &b) {
    return a.known && b.known && a.size == b.size && a.mtimeNs == b.mtimeNs && a.ctimeNs != b.ctimeNs &&
           a.device == b.device && a.inode == b.inode;
}

// FVWriteDenied returns 0 when this user may write |path| (an existing file, or a folder: create names in
// it), else the reason as an errno value (EACCES for missing permission, EROFS for a read-only file
// system...). The system's own answer for the real user: an administrator is let through where the system
// lets him.
int FVWriteDenied(const char *path);

// FVCurrentFolder returns the process's working folder, or the empty text when it cannot be read (removed).
VStringA FVCurrentFolder();

// FVNameKind is what a document's name is, looked at without following it.
enum FVNameKind {
    kFVNameMissing, // nothing there
    kFVNameRegular, // a regular file
    kFVNameLink,    // a symbolic link
    kFVNameFolder,  // a folder
    kFVNameSpecial, // a FIFO, a socket or a device
    kFVNameUnknown, // there, but it cannot be looked at (no access)
};

// FVNameLook is one look at a document's name: what the name is, for a link the path it leads to now (every
// link on the way resolved; empty when it leads nowhere), and the facts of the regular file the name (or its
// link) stands for, unknown when it stands for no regular file.
struct FVNameLook {
    FVNameKind kind = kFVNameMissing;
    VStringA linkTarget;
    FVDiskFacts facts;
};

// FVLookAtName looks at |path| without following it, and through it when it is a link.
void FVLookAtName(const char *path, FVNameLook *out);

// FVLinkTargetOf returns the path the link |path| leads to (every link on the way resolved), or the empty
// text when |path| is no link or leads nowhere.
VStringA FVLinkTargetOf(const char *path);

// FVReadFileNoFollow reads the whole regular file |path| (a final link refused, no wait) into |bytes| and
// its facts, taken from the same descriptor, into |facts|. False for anything else, a file over |maxBytes| or
// a short read.
bool FVReadFileNoFollow(const char *path, uint64_t maxBytes, VBuffer *bytes, FVDiskFacts *facts);

// The in-place write goes through one descriptor from the first look to the flush, so that the bytes kept
// as the old contents and the bytes replaced are those of the one file the tab read: a name swapped for a
// link, a FIFO or another file between the look and the write is refused, never written through.

// FVOpenInPlaceAt opens the entry |name| of the folder open as |folder| (the folder the save checked) for
// reading and writing, without following a link and without waiting, and keeps the descriptor only when it
// is a regular file with the device and inode of |expected|. -1 otherwise, with |*reason| the errno value and
// |*replaced| set when the name holds something else now (a link, another file, a FIFO, a folder, nothing)
// rather than failing to open.
int FVOpenInPlaceAt(int folder, const char *name, const FVDiskFacts &expected, int *reason, bool *replaced);

// FVOpenIdentityAt opens the entry |name| of the folder open as |folder| for reading, without following a
// link and without waiting, and keeps the descriptor only when it is a regular file with the device and inode
// of |expected|: the one descriptor a save by rename takes the file's access rules from and compares the name
// with. -1 otherwise, with |*reason| the errno value and |*replaced| set when the name holds something else
// now (a link, another file, a FIFO, a folder, nothing) rather than failing to open.
int FVOpenIdentityAt(int folder, const char *name, const FVDiskFacts &expected, int *reason, bool *replaced);

// FVReadOpenFile reads the whole open file |fd| from its start into |bytes| (at most |maxBytes|); false on a
// read error, a short read or a file too large.
bool FVReadOpenFile(int fd, uint64_t maxBytes, VBuffer *bytes);

// FVWriteInPlace replaces the bytes of the file open as |fd| (from FVOpenInPlaceAt on |folder| and |name|)
// where it stands. Right before the first byte its facts are compared with |expected| once more, and |name|
// in the folder open as |folder| (not followed) must still stand for it: another program's write since, or
// the name swapped for something else, sets |*replaced| and nothing is written. Then the room for |length|
// bytes is made sure of (blocks reserved, or, where the file system reserves nothing, the free space checked
// for the data and the file system's own blocks, and the process's file-size limit), the |length| bytes at
// |bytes| written from the start, the file cut to |length| and flushed to the disk, and |*written| takes the
// file's facts from the descriptor. A full disk or a file over the size limit is refused before any byte
// changes; a failure after that leaves the file mixed, so the caller keeps the old bytes elsewhere first.
// False with |*reason| the errno value of the step that failed and |*touched| whether the file's bytes may
// have changed. The descriptor stays open. |outside| (may be null) tells another program's write seen on the
// way.
bool FVWriteInPlace(int folder, const char *name, int fd, const FVDiskFacts &expected, const void *bytes,
                    int32_t length, FVDiskFacts *written, int *reason, bool *touched, bool *replaced,
                    struct FVInPlaceOutside *outside = nullptr);

// FVInPlaceOutside is what FVWriteInPlace saw, from the descriptor's facts, of another program's write that
// landed while it wrote: the file grown past both its old end and the new bytes before the cut (the bytes
// there, which the cut to |length| removes, are kept in |cut|), or longer than the new bytes once flushed
// (the other program wrote after the cut: its bytes are in the file). A write that lands within the range
// this write then covers leaves no trace in the facts and is not seen.
struct FVInPlaceOutside {
    bool seen = false;  // another program's write was seen
    bool after = false; // it is in the file after the new bytes
    VBuffer cut;        // the bytes the cut removed (seen before the cut)
};

// FVClearRoomNeeded returns the free bytes a file system that reserves nothing must show before a file of
// |allocated| bytes on disk is written to |length| bytes with blocks of |blockSize|: the data rounded up to
// whole blocks, 1/64 of that and four blocks more for the file system's own (indirect) blocks, less what the
// file holds already; 0 when it needs nothing new.
uint64_t FVClearRoomNeeded(uint64_t length, uint64_t allocated, uint64_t blockSize);

// FVAbsolutePath returns the path a person gave, |path|, made absolute against the folder |base| when it is
// relative (|base| null or empty: the process's working folder) and naming what the system opens for it:
// repeated separators and "." segments are dropped and a trailing separator kept, as VPathNormalize does,
// and a ".." is taken as the system takes it. After a segment that is a symbolic link, ".." is the parent of
// the real folder the link leads to; after any other segment it drops that segment (P/dir/.. is P whatever
// P holds), also after one that is not there, so a path into folders still to be made keeps its text. A
// path without ".." comes back as written, links and all. The empty text for an empty path, for a relative
// path when there is no folder to resolve it against, and where the system would refuse the path (a ".."
// after what is not a folder, or after a link that leads nowhere); |reason| (may be null) then holds the
// errno value of the refusal, 0 otherwise. Safe to call from any thread; it looks at the file system once
// per ".." only.
VStringA FVAbsolutePath(const char *path, const char *base, int *reason = nullptr);
