// One program per user session. The first start holds a lock file and listens on a Unix socket beside it,
// both in a per-user folder only the user can enter; a later start finds the lock held, connects, asks the
// first to come forward ("raise") and hands over each of its paths, then ends. The lock, not the socket
// file, decides who is first: the kernel drops the lock of a process that died, so a crashed first instance
// leaves no stale owner.
//
// The wire format (this file, portable): one record is a 4-byte tag, a 32-bit little-endian length and that
// many bytes. "ZVRA" (length 0) asks to raise the window; "ZVFV" carries one path with its terminating NUL;
// "ZVDI" (length 0, at most once, after at least two paths) asks to compare the first two paths handed over.
// "ZVNO" (at most once) carries how many paths of the later start's command line were not handed over (beyond
// the program's limit), as 1 to kFVInstanceCountDigits decimal digits with a terminating NUL.
// The first instance answers every record with one byte (1 handled, 0 not). It accepts only peers of its
// own user, at most kFVInstanceMaxRecordBytes per record and kFVInstanceMaxPathRecords paths plus one raise
// per connection; anything else closes the connection. It reads without blocking from the UI thread's main
// loop, so a slow or silent peer never stalls the window.
//
// The lock, the socket and the main-loop watches are in FVSingleInstance_posix.cpp.
#pragma once

#include <cstdint>

#include "velora/VClasses/Base/VStringA.h"

// Record tags and their kinds.
constexpr char kFVInstanceTagRaise[] = "ZVRA";
constexpr char kFVInstanceTagPath[] = "ZVFV";
constexpr char kFVInstanceTagDiff[] = "ZVDI";
constexpr char kFVInstanceTagNotHanded[] = "ZVNO";
constexpr int32_t kFVInstanceRaise = 1;
constexpr int32_t kFVInstancePath = 2;
constexpr int32_t kFVInstanceDiff = 3;
constexpr int32_t kFVInstanceNotHanded = 4;
// kFVInstanceCountDigits bounds the digits of a "ZVNO" count (so it always fits a 32-bit integer).
constexpr int32_t kFVInstanceCountDigits = 9;

// kFVInstanceHeaderBytes is the size of a record's tag and length.
constexpr int32_t kFVInstanceHeaderBytes = 8;
// kFVInstanceMaxRecordBytes bounds a record's bytes (a path and its NUL).
constexpr uint32_t kFVInstanceMaxRecordBytes = 4096;
// kFVInstanceMaxPathRecords is how many paths one connection may hand over (the program keeps 16 paths).
constexpr int32_t kFVInstanceMaxPathRecords = 16;
// kFVInstanceAnswerWaitMs is how long a later start waits for each answer byte.
constexpr int32_t kFVInstanceAnswerWaitMs = 1500;
// kFVInstanceMaxConnections bounds the connections the first instance serves at once; more are refused.
constexpr int32_t kFVInstanceMaxConnections = 8;
// kFVInstanceConnectionLifeMs is how long one connection may stay open before it is closed.
constexpr int32_t kFVInstanceConnectionLifeMs = 10000;
// Answer bytes.
constexpr uint8_t kFVInstanceAnswerIgnored = 0;
constexpr uint8_t kFVInstanceAnswerHandled = 1;

// FVInstanceHandlerFn handles one record: |kind| kFVInstanceRaise or kFVInstanceDiff (|path| empty),
// kFVInstancePath, or kFVInstanceNotHanded (|path| the count's decimal digits); true when it was handled.
// Every connection begins with its raise.
typedef bool (*FVInstanceHandlerFn)(int32_t kind, const char *path, void *user);

// Records.

// FVInstanceEncodeRecord appends the record of |kind| (with |path| for kFVInstancePath, and the count's
// decimal digits for kFVInstanceNotHanded) to |*out|. False, nothing appended, for an unknown kind, an empty
// path, a path that does not fit a record, or a count that is not 1 to kFVInstanceCountDigits digits.
bool FVInstanceEncodeRecord(int32_t kind, const char *path, VStringA *out);

// FVInstanceReader decodes the records of one connection as its bytes arrive, in any pieces.
struct FVInstanceReader {
    uint8_t header[kFVInstanceHeaderBytes];
    int32_t headerHave;
    int32_t kind;
    uint32_t bodyLength;
    uint32_t bodyHave;
    char body[kFVInstanceMaxRecordBytes];
    int32_t raises;
    int32_t paths;
    int32_t diffs;
    int32_t counts;
};

// FVInstanceReaderInit prepares |reader| for a new connection.
void FVInstanceReaderInit(FVInstanceReader *reader);

// FVInstanceReaderFeed consumes |length| bytes of the connection. For every record completed it calls
// |handler| and appends the answer byte to |*answers|. It returns false as soon as the peer breaks the
// protocol (an unknown tag, a raise with a length, a path record over kFVInstanceMaxRecordBytes, without its
// final NUL, with a NUL inside or empty, a second raise, a path beyond kFVInstanceMaxPathRecords, a diff
// with a length, before two paths or a second time, a count that is not digits or a second count): the
// connection must then be closed, and nothing of the broken record was handled.
bool FVInstanceReaderFeed(FVInstanceReader *reader, const uint8_t *bytes, int32_t length,
                          FVInstanceHandlerFn handler, void *user, VStringA *answers);

// The instance (FVSingleInstance_posix.cpp). One per process; UI thread only.

// FVInstanceRole is the outcome of FVInstanceAcquire.
enum FVInstanceRole : int32_t {
    kFVInstanceFirst = 1,       // this process holds the lock
    kFVInstanceSecond = 2,      // another process holds it
    kFVInstanceUnavailable = 3, // no private folder or lock file: go on alone
};

// FVInstanceFolder returns the per-user folder of the lock and the socket: "penmora" inside
// $XDG_RUNTIME_DIR when that is a private folder of the user, else inside the private temporary folder;
// created 0700 and checked to be the user's own and closed to others. The null string when none qualifies.
VStringA FVInstanceFolder();

// FVInstanceAcquire takes the lock in |folder| (created when missing, as FVInstanceFolder does) for the
// rest of the process's life, or finds it held.
FVInstanceRole FVInstanceAcquire(const char *folder);

// FVInstanceHandOff connects to the first instance in |folder| and sends, in one write, a raise and then each
// non-empty path of |paths| (|count| of them, at most kFVInstanceMaxPathRecords; paths too long for a record
// are skipped), then waits up to kFVInstanceAnswerWaitMs for each answer in turn. |answers| (when given)
// receives the answer bytes that arrived. True when the connection was made and the records sent (answers
// that did not come are ignored).
// With |diff|, a diff record follows the paths when at least two were sent: the first instance compares the
// first two. When paths were not handed over (|notKept| the command line held beyond the limit, plus those
// skipped here), a count record tells the first instance how many.
bool FVInstanceHandOff(const char *folder, const VStringA *paths, int32_t count, VStringA *answers,
                       bool diff = false, int32_t notKept = 0);

// FVInstanceListen opens the socket in |folder| (replacing a file a dead first instance left) and serves
// connections from the calling thread's main loop, handing every record to |handler|. False before a
// successful FVInstanceAcquire, when it already listens, or when the socket cannot be opened.
bool FVInstanceListen(const char *folder, FVInstanceHandlerFn handler, void *user);

// FVInstanceSocketPath returns the socket's path in |folder|.
VStringA FVInstanceSocketPath(const char *folder);

// FVInstanceForgetInChild makes a process forked from this one forget the instance it inherited (the
// descriptors are closed in the child only; the parent keeps its lock, its socket and its watches).
void FVInstanceForgetInChild();

// FVInstanceRelease stops serving, closes every connection, removes the socket file and releases the lock.
// Idempotent.
void FVInstanceRelease();
