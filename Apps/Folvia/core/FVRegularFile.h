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

// Facts of a document file, write access and the in-place write.

// FVDiskFacts is what the store remembers of a document file when it read or wrote it, to tell a later change
// by another program: size, modification time in nanoseconds, device and inode (a file replaced by a rename
// has a new inode). |known| is false when nothing was taken. The link count is only read when choosing how
// to write the file; it takes no part in telling a change.
struct FVDiskFacts {
    bool known = false;
    int64_t size = 0;
    int64_t mtimeNs = 0;
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t links = 0;
};

// FVDiskFactsOfDescriptor fills |out| from the open file |fd|; false with |out| unknown on failure.
bool FVDiskFactsOfDescriptor(int fd, FVDiskFacts *out);

// FVDiskFactsOfPath fills |out| from the file |path| (links followed); false with |out| unknown when it
// cannot be looked at (missing, no access).
bool FVDiskFactsOfPath(const char *path, FVDiskFacts *out);

// FVSameDiskFacts tells whether two known facts describe the same unchanged file.
inline bool FVSameDiskFacts(const FVDiskFacts &a, const FVDiskFacts &b) {
    return a.known && b.known && a.size == b.size && a.mtimeNs == b.mtimeNs && a.device == b.device &&
           a.inode == b.inode;
}

// FVWriteDenied returns 0 when this user may write |path| (an existing file, or a folder: create names in
// it), else the reason as an errno value (EACCES for missing permission, EROFS for a read-only file
// system...). The system's own answer for the real user: an administrator is let through where the system
// lets him.
int FVWriteDenied(const char *path);

// FVCurrentFolder returns the process's working folder, or the empty text when it cannot be read (removed).
VStringA FVCurrentFolder();

// FVWriteInPlace replaces the bytes of the existing file |path| where it stands: opened for writing without
// creating it, the room for |length| bytes made sure of first (blocks reserved, or the free space and the
// process's file-size limit checked where the file system reserves nothing), then the |length| bytes at
// |bytes| written from the start, the file cut to |length| and flushed to the disk. For a file whose folder
// takes no new names or that a rename would part from its other names or its owner. A full disk or a file
// over the size limit is refused before any byte changes; a failure after that leaves the file mixed, so the
// caller keeps the old bytes elsewhere first. False with |*reason| (may be null) the errno value of the step
// that failed and |*touched| (may be null) whether the file's bytes may have changed.
bool FVWriteInPlace(const char *path, const void *bytes, int32_t length, int *reason, bool *touched);

// FVAbsolutePath returns |path| normalised, made absolute against the folder |base| when it is relative
// (|base| null or empty: the process's working folder). The empty text for an empty path, and for a relative
// path when there is no folder to resolve it against.
VStringA FVAbsolutePath(const char *path, const char *base);
