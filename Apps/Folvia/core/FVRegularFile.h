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

// FVOpenRegularFile opens |path| for reading into |file| when it names a regular file (links followed) and
// returns true; the descriptor is in blocking mode again. A null or empty path, a missing file, a folder, a
// FIFO, a socket, a device or a kernel pseudo-file (under /proc or /sys, or one that reports size 0 but has
// bytes) gives false with |file| closed, without waiting for anything.
bool FVOpenRegularFile(VFile *file, const char *path);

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
