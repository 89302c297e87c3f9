// The session writer: a thread of its own that writes the session file and the hot backups, so that the
// thread taking the page's edits never waits for the disk. Writing a 3 MB backup through the atomic writer
// (temporary file, sync, rename, folder sync) takes tens of milliseconds, and on the window's thread that
// stalls the keys typed meanwhile.
//
// Requests coalesce: the writer wakes, takes the store's lock only to note what to write (the texts are
// shared, not copied), writes without it, then takes the lock again to record what it wrote. What a kill -9
// can lose is therefore bounded by the page's idle flush (the edits of the last 400 ms) plus the time one
// write of the session takes once requested.
//
// Every change of the files on disk (a write, a backup deleted) holds the files lock, and every note of what
// to write draws a new generation number: a note older than the last change is dropped unwritten, so a late
// write never brings back a backup that was deleted meanwhile (a tab that became encrypted must not keep a
// plaintext copy) nor puts an older text over a newer one.
//
// Without a running writer (tests, the self-test, a start-up that failed) the store writes in place, as it
// always did: FVStore::WriteSession then returns only when the files are written.
#pragma once

#include <cstdint>

#include "velora/VClasses/Base/VRecursiveMutex.h"

// kFVSessionRetryMs is how long the writer waits, after a write that failed (a full disk), before it tries
// again unasked: room made on the disk is used without the user typing again.
constexpr uint32_t kFVSessionRetryMs = 2000;

namespace FVStore {

// FVStore::StartSessionWriter starts the writer thread once; true when it runs (also when it already did).
// False when no thread could be made: the store then keeps writing in place.
bool StartSessionWriter();

// FVStore::StopSessionWriter ends the writer after the batch in hand (requests not yet taken are left to
// the caller, who writes the session itself) and joins it. Must not be called with the store's lock held:
// the writer may be waiting for it.
void StopSessionWriter();

// FVStore::SessionWriterRunning tells whether writes go to the writer thread.
bool SessionWriterRunning();

// FVStore::RequestSessionWrite asks the writer for a write of the session and returns at once.
void RequestSessionWrite();

// FVStore::WaitForSessionWrites returns once every write requested before the call has been done (at once
// when no writer runs). Must not be called with the store's lock held.
void WaitForSessionWrites();

// FVStore::SessionFilesLock is the lock every change of the session file and the backups holds.
VRecursiveMutex &SessionFilesLock();

// FVStore::NextSessionGeneration numbers a new note of what to write, or a change of the files (a backup
// deleted). Store lock held.
uint64_t NextSessionGeneration();

// FVStore::IsLatestSessionGeneration tells whether nothing was noted or changed after |generation|.
bool IsLatestSessionGeneration(uint64_t generation);

} // namespace FVStore
