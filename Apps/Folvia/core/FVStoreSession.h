// The session and its hot backups: "folvia_session.json" in the data folder lists the open tabs without their
// texts; the text of every dirty or untitled tab lives in its hot backup, backup/<id>.bak.
//
// The session file is read whole with a size cap and written whole through the atomic writer, so a crash
// never leaves half a file. Reading is lenient: a missing key or a value of the wrong kind leaves the
// default; a file that exists but cannot be used is moved aside (".damaged.json" in place of ".json") before
// the store writes a new one, and a new tab never takes the id of a hot backup left on disk, so a damaged
// file costs no unsaved text. Operations marked "lock held" must be called with FVStore::State().lock taken;
// the others take it themselves (the lock is re-entrant, so calling them with it held is fine too).
#pragma once

#include <cstdint>

#include "Apps/Folvia/core/FVStoreState.h"
#include "velora/VClasses/Base/VStringA.h"

constexpr const char *kFVSessionFileName = "folvia_session.json";
constexpr uint32_t kFVSessionFileCap = 1048576;
// kFVSessionIdChars is how many characters of a stored tab id are looked at.
constexpr int kFVSessionIdChars = 48;

namespace FVStore {

// FVStore::WriteSession does nothing while automatic session saving is off. Otherwise it brings every tab's
// hot backup up to date and writes "folvia_session.json". A tab that is neither encrypted nor a big file and
// is dirty or untitled needs a backup: it gets the path backup/<id>.bak when it had none, and its text is
// written there when the path is new or the text changed since its last backup (so an edit of one tab costs
// one backup write). A tab that needs no backup loses the one it had (file deleted, path cleared). While the
// session writer runs (FVSessionWriter.h) the files are written by it, soon after this returns; otherwise
// before. Lock held.
void WriteSession();
// FVStore::WriteSessionInPlace is FVStore::WriteSession done on the calling thread, whether or not the
// session writer runs. Lock held.
void WriteSessionInPlace();
// FVStore::WriteSessionBatch is one write of the session writer's thread: it notes what to write under the
// lock, writes without it, and records what it wrote. False when the files changed after the note (a newer
// write or a deleted backup): nothing was written, and the caller notes again. Lock not held (asserted).
bool WriteSessionBatch();
// FVStore::SaveSession takes the lock and runs FVStore::WriteSessionInPlace. Returns true.
bool SaveSession();
// FVStore::LoadSession restores the tabs of the session file at start-up (the settings must be loaded
// first). It restores nothing and returns false while automatic session saving is off, when the file is
// missing or unusable (a damaged file is moved aside as "folvia_session.damaged.json"), or when no tab could
// be restored; the tab counters are then moved past every backup/tab_<n>.bak on disk so that no new tab
// writes over an old backup. Tabs of files inside the sample workspace are not restored; a restored tab takes
// its text from an encrypted file (restored locked), else its hot backup, else its big file (first chunk),
// else its file, else (untitled) nothing; a tab whose file and backup are both gone is dropped. A second tab
// with an id already restored gets a fresh id and its own backup. Returns true when at least one tab was
// restored; the active tab is the stored one when restored, else the first. Lock held.
bool LoadSession();
// FVStore::DropBackup deletes the hot backup file of |tab| (when it has one; after the session writer's write
// in hand, and no write noted before it writes the file again) and clears its backup path and backup
// bookkeeping. Lock held.
void DropBackup(FVTab &tab);
// FVStore::HasUnsavedText tells whether |tab| holds text no file holds: it is modified, or untitled with
// text (a big file's chunk and a locked document hold none). Lock held when |tab| is a slot.
bool HasUnsavedText(const FVTab &tab);
// FVStore::HasCurrentBackup tells whether the hot backup of |tab| holds its text as it is now: written by
// the last write of it, with automatic session saving on. An encrypted document never has one. Lock held.
bool HasCurrentBackup(const FVTab &tab);
// FVStore::UnbackedTabIds fills |ids| (room for |capacity|) with the ids of the tabs, in slot order, that
// hold unsaved text without a current hot backup: a close would lose that text. Returns how many.
int32_t UnbackedTabIds(VStringA *ids, int32_t capacity);
// FVStore::SessionWriteError returns why the last write of the session file or a hot backup failed (the
// system's reason), empty when the last write of them all succeeded. While it stands, the session writer
// tries again every kFVSessionRetryMs without being asked (FVSessionWriter.h).
VStringA SessionWriteError();
// FVStore::SessionWriteFailed tells whether FVStore::SessionWriteError is not empty.
bool SessionWriteFailed();

} // namespace FVStore
