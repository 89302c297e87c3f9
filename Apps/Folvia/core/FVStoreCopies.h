// The copies the store keeps of a document's text in its backup folder, apart from the hot backups:
//
// - Kept copies (".before-save"): an in-place save first keeps the file's old bytes, so that a write that
//   fails part-way leaves every version either in the file or in a copy its error names. A copy is named from
//   the file's path (FVStore::KeptCopyPath), numbered when a file holds more than one (<name>-2,
//   <name>-3...), and has a record beside it (".from") of the path, the facts of the bytes it holds and, once
//   an attempt failed after it began to write, the facts and digest of what that attempt left in the file. A
//   later attempt reuses the copies only while the file still holds exactly that; otherwise the file's bytes
//   now are a version of their own (another program's, or a write through the file's second name) and are
//   kept too.
// - Reload copies (".before-reload"): a reload over unsaved text keeps that text, named after the tab
//   (<tab id>.before-reload, <tab id>-2.before-reload...), with a record beside it (".from") of the
//   document's path, which ties the copy to the document across runs and tabs (a tab id is given anew in each
//   run, so an id alone may name another document's tab of an earlier run), and of the tab and run that made
//   it. At most kFVReloadCopiesPerFile copies of one document are kept; saving the document encrypted removes
//   all of them.
#pragma once

#include <cstdint>

#include "Apps/Folvia/core/FVRegularFile.h"
#include "Apps/Folvia/core/FVStoreState.h"
#include "velora/VClasses/Base/VStringA.h"

// kFVKeptCopiesPerFile is how many kept copies one file may have: each one is a version that was in the file
// when an in-place save failed part-way after another program (or the file's other name) had written it
// since the failure before, so more than a few mean the file's disk keeps failing while others write to it.
// Beyond it an in-place save is refused before it writes, the file left as it is and every copy named.
constexpr int32_t kFVKeptCopiesPerFile = 8;

// kFVReloadCopiesPerFile is how many reload copies of one document are kept. A copy is made only when the
// user confirmed a reload over unsaved text, after a question that named the copy, so each one is a text the
// user chose to set aside; the last ten cover the handful of such choices a working session makes about one
// document, and keep the plaintext a document leaves in the backup folder to ten of its texts instead of one
// per reload for ever. When a reload makes one more, the oldest beyond ten is removed; the README states it.
constexpr int32_t kFVReloadCopiesPerFile = 10;

// FVKeptCopies is what the backup folder holds of the kept copies of one file, as FVLookAtKeptCopies found
// it.
struct FVKeptCopies {
    VStringA path;                        // the file the copies are of
    VStringA names[kFVKeptCopiesPerFile]; // the copies there are, oldest first
    int32_t count = 0;                    // how many
    int32_t nextSlot = 0;                 // the slot a new copy takes (after the newest); at the end: full
    bool foreign = false;                 // a copy's name is taken by a file that is not this file's copy
    bool asLeft = false;                  // the file holds exactly what the last failed attempt left there
};

// FVLookAtKeptCopies fills |out| with the kept copies of |path| and tells, for the file open as |fd| (the one
// about to be written), whether it still holds what the last failed attempt left: the same facts, and the
// same bytes where those facts were taken too close to that write to tell (FVDiskFactsRacy).
void FVLookAtKeptCopies(const VStringA &path, int fd, FVKeptCopies *out);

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

// FVOutsideWriteCopyPath returns a new name in the backup folder for bytes another program wrote into the
// file |path| in the last moments of a save: <digest of the path>.outside-write, or
// <digest>-<n>.outside-write (n from 2) while that name is taken by an earlier copy, which stays the user's.
VStringA FVOutsideWriteCopyPath(const VStringA &path);

// FVDropKeptCopy deletes the copy |name| and its record.
void FVDropKeptCopy(const VStringA &name);

// FVDropKeptCopies deletes every copy of |copies| and its record: the file holds what the user saved.
void FVDropKeptCopies(const FVKeptCopies &copies);

// FVKeptCopiesText appends to |text| where the versions of |copies| are: the newest (the file's contents
// before the failed attempt) first, then the earlier ones.
void FVKeptCopiesText(const FVKeptCopies &copies, VStringA *text);

namespace FVStore {

// FVStore::ReloadCopyPath returns where a reload keeps the unsaved text of |tab|: backup/<id>.before-reload,
// or backup/<id>-<n>.before-reload (n from 2) when that name is taken; empty for an encrypted or big-file
// tab, which keeps no copy. Lock held.
VStringA ReloadCopyPath(const FVTab &tab);

// FVStore::KeepReloadCopy writes |tab|'s text to |copy| (from ReloadCopyPath) with the record of the tab's
// document beside it; false with errno set. Lock held.
bool KeepReloadCopy(const FVTab &tab, const VStringA &copy);

// FVStore::DropReloadCopy deletes the reload copy |copy| and its record (a reload that did not happen).
void DropReloadCopy(const VStringA &copy);

// FVStore::BoundReloadCopies removes the oldest reload copies of the document |path| beyond
// kFVReloadCopiesPerFile; |newest| (just made) is never removed. Lock held.
void BoundReloadCopies(const VStringA &path, const VStringA &newest);

// FVStore::DropReloadCopies deletes every reload copy of |tab|'s document, made in this run or an earlier
// one: those whose record names the tab's file or |otherPath| (may be empty: the file the document is being
// written to under a new name), those the tab made in this run under an earlier name, and the copy the
// tab's last reload kept (FVTab::reload_kept). Called when the document is saved encrypted, so that no
// plaintext of it stays beside the sealed file. Lock held.
void DropReloadCopies(FVTab &tab, const VStringA &otherPath);

} // namespace FVStore
