// The copies a write of a person's file keeps in the editor's backup folder, so that no version of the file
// is lost when the write fails part-way or another program writes in its last moments:
//
// - Kept copies (".before-save"): an in-place write first keeps the file's old bytes, so that a write that
//   fails part-way leaves every version either in the file or in a copy its error names. A copy is named from
//   the file's path (FVKeptCopyPath), numbered when a file holds more than one (<name>-2, <name>-3...), and
//   has a record beside it (".from") of the path, the facts of the bytes it holds and, once an attempt failed
//   after it began to write, the facts and digest of what that attempt left in the file. A later attempt
//   reuses the copies only while the file still holds exactly that; otherwise the file's bytes now are a
//   version of their own (another program's, or a write through the file's second name) and are kept too.
// - Outside-write copies (".outside-write"): bytes another program wrote into the file in the last moments of
//   a write, which the write then parted from the file's name. At most kFVOutsideWriteCopiesPerFile of one
//   file are kept.
//
// Every function takes the backup folder as |folder|: this layer sits below the store and below Replace in
// Files, which both write through FVDocumentWrite.h, and it knows no store. It also holds the few helpers the
// store's reload copies (FVStoreCopies.h) share with it: records beside copies, private writes.
#pragma once

#include <cstdint>

#include "Apps/Folvia/core/FVRegularFile.h"
#include "velora/VClasses/Base/VStringA.h"

// kFVKeptCopiesPerFile is how many kept copies one file may have: each one is a version that was in the file
// when an in-place save failed part-way after another program (or the file's other name) had written it
// since the failure before, so more than a few mean the file's disk keeps failing while others write to it.
// Beyond it an in-place save is refused before it writes, the file left as it is and every copy named.
constexpr int32_t kFVKeptCopiesPerFile = 8;

// kFVOutsideWriteCopiesPerFile is how many outside-write copies of one file are kept. Each holds bytes
// another program wrote into the file while a save of it was in its last few milliseconds, which takes two
// writers racing on one file again and again; the last twenty cover far more of those than a working session
// meets, and keep the backup folder from growing without end under a program that appends all the time. When
// a save makes one more, the oldest beyond twenty is removed, never the one just made; the README states it.
constexpr int32_t kFVOutsideWriteCopiesPerFile = 20;

// FVKeptCopies is what the backup folder holds of the kept copies of one file, as FVLookAtKeptCopies found
// it.
struct FVKeptCopies {
    VStringA folder;                      // the backup folder
    VStringA path;                        // the file the copies are of
    VStringA names[kFVKeptCopiesPerFile]; // the copies there are, oldest first
    int32_t count = 0;                    // how many
    int32_t nextSlot = 0;                 // the slot a new copy takes (after the newest); at the end: full
    bool foreign = false;                 // a copy's name is taken by a file that is not this file's copy
    bool asLeft = false;                  // the file holds exactly what the last failed attempt left there
};

// FVPathDigestName is the name the backup folder gives the copies it keeps of the file |filePath|: 32
// lower-case hexadecimal digits of the path's SHA-256.
VStringA FVPathDigestName(const VStringA &filePath);

// FVKeptCopyPath is where an in-place write keeps the old bytes of the file |filePath| in the backup folder
// |folder| until its new bytes are written: the first copy of the file, named from its path, with the record
// of the path and facts it came from beside it (the same name and ".from"); later versions kept after another
// failed attempt take the same name numbered from 2 before the suffix.
VStringA FVKeptCopyPath(const VStringA &folder, const VStringA &filePath);

// FVLookAtKeptCopies fills |out| with the kept copies of |path| in |folder| and tells, for the file open as
// |fd| (the one about to be written), whether it still holds what the last failed attempt left: the same
// facts, and the same bytes where those facts were taken too close to that write to tell (FVDiskFactsRacy).
void FVLookAtKeptCopies(const VStringA &folder, const VStringA &path, int fd, FVKeptCopies *out);

// FVKeptCopiesFull tells whether the file's bytes need a copy of their own (it does not hold what the last
// failed attempt left) and the file has its full count of copies already: the save is then refused before it
// writes.
bool FVKeptCopiesFull(const FVKeptCopies &copies);

// FVKeptCopiesFullText appends to |text| the reason of that refusal, and where the versions kept are.
void FVKeptCopiesFullText(const FVKeptCopies &copies, VStringA *text);

// FVKeepFileBytes reads the bytes of the file open as |fd| and keeps them in the next copy of |copies| with
// the record of |facts|, the facts they were looked at with; the copy's name goes to |made|. False with errno
// set when they cannot be read or written, or when the file has its full count of copies (ENOSPC).
bool FVKeepFileBytes(FVKeptCopies *copies, int fd, const FVDiskFacts &facts, VStringA *made);

// FVNoteKeptCopyLeft records beside the newest copy of |copies| what a failed attempt left in the file open
// as |fd|: its facts from the descriptor and the digest of its bytes (none when they cannot be read, so that
// only facts taken after the time step can vouch for them). Where the record cannot be written the next
// attempt keeps the file's bytes once more, which loses nothing.
void FVNoteKeptCopyLeft(const FVKeptCopies &copies, int fd);

// FVNoteKeptCopyLeftWritten is FVNoteKeptCopyLeft for an attempt that wrote and synced all of |data|
// (|length| bytes; the file's facts |facts|) and failed only afterwards, when the descriptor was closed.
void FVNoteKeptCopyLeftWritten(const FVKeptCopies &copies, const FVDiskFacts &facts, const void *data,
                               int32_t length);

// FVDropKeptCopy deletes the copy |name| and its record.
void FVDropKeptCopy(const VStringA &name);

// FVDropKeptCopies deletes every copy of |copies| and its record: the file holds what the user saved.
void FVDropKeptCopies(const FVKeptCopies &copies);

// FVKeptCopiesText appends to |text| where the versions of |copies| are: the newest (the file's contents
// before the failed attempt) first, then the earlier ones.
void FVKeptCopiesText(const FVKeptCopies &copies, VStringA *text);

// FVKeepOutsideWrite keeps the |length| bytes at |data|, which another program wrote into the file |path| in
// the last moments of a write, in a new owner-only copy in |folder| (<digest of the path>.outside-write, or
// <digest>-<n>.outside-write while earlier copies hold those names), with a record of the path beside it, and
// removes the oldest copies of that file beyond kFVOutsideWriteCopiesPerFile (never the new one). True with
// the copy's name in |*made|; false with errno set when it could not be written.
bool FVKeepOutsideWrite(const VStringA &folder, const VStringA &path, const void *data, int64_t length,
                        VStringA *made);

// Helpers for the files of the backup folder, shared with the store's reload copies.

// FVBackupFolderFile returns the path of the file |name| + |suffix| in |folder|.
VStringA FVBackupFolderFile(const VStringA &folder, const VStringA &name, const char *suffix);

// FVCopyRecordOf returns the name of the record beside the copy |copy|.
VStringA FVCopyRecordOf(const VStringA &copy);

// FVBackupFileExists tells whether anything is at |path| (a link not followed).
bool FVBackupFileExists(const VStringA &path);

// FVReadCopyRecord reads the record |record| into |text| (NUL-terminated); false when it is missing or no
// regular file.
bool FVReadCopyRecord(const VStringA &record, VStringA *text);

// FVReadRecordNumber reads the decimal number at |*at| (after spaces), leaving |*at| past it; false when
// there is none.
bool FVReadRecordNumber(const char **at, uint64_t *value);

// FVWritePrivateCopy writes |length| bytes at |data| to |path| (a file of the backup folder) atomically,
// readable by this user only; false with errno set.
bool FVWritePrivateCopy(const VStringA &path, const void *data, int64_t length);
