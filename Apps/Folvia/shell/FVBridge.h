// FVBridge: the editor's bridge between the page and the document store.
//
// The program's `main` hands the web shell and its host operations to FVBridge::Register, which prepares the
// store, installs the UI dictionary and language and registers the shell's built-in methods and the
// editor's own. Every page request for an editor method then reaches one handler on the UI thread; the
// handler reads its arguments from the request's parsed "a" value, calls the store or a text service, and
// answers through its VBridgeReply. Methods that need a native dialog keep their reply for the dialog step
// (FVBridge::PumpDialogs), which `main` runs once per main-loop turn and which also delivers the paths of
// dropped files. Everything here runs on the UI thread and takes no lock of its own.
//
// The handlers themselves are declared in FVBridgeInternal.h; this header is what `main` calls.
#pragma once

#include <cstdint>

#include "velora/VClasses/Base/VStringA.h"

struct VWebShellWin;
class VHostOps;

// kFVEndWithoutPageFileName is the record, in the store's data folder, of a run that ended without its page's
// last edits (FVBridge::NoteEndWithoutPage); the next "folvia.state" reads and removes it.
constexpr const char *kFVEndWithoutPageFileName = "folvia_end_without_page.json";
// kFVEndWithoutPageFileCap bounds the record's size when it is read back.
constexpr uint32_t kFVEndWithoutPageFileCap = 256;

// kFVDarkBackgroundColor and kFVLightBackgroundColor are the window's background behind the page in the
// dark and the light theme: the page's own background of that theme, so that nothing of another colour
// shows around or before the page.
constexpr int32_t kFVDarkBackgroundColor = 0x1E1F22;
constexpr int32_t kFVLightBackgroundColor = 0xFFFFFF;

namespace FVBridge {

// FVBridge::ThemeBackgroundColor returns the window's background for the theme the settings hold.
int32_t ThemeBackgroundColor();

// FVBridge::Register keeps |hostOps| (not owned; may be null) for the editor's methods, starts the store
// (FVStore::Init does nothing the second time), installs the UI dictionary and sets the UI language from
// the settings. Unless |shell| is null it then registers the shell's built-in methods and every editor
// method of the bridge, each with null user data. Calling it again registers the same names again.
void Register(VWebShellWin *shell, VHostOps *hostOps);

// FVBridge::PumpDialogs is the main loop's dialog step. Nothing happens (false) without a shell or while
// |ready| is false, or when the step is already running (an open dialog's nested loop). Otherwise, once the
// page has asked for its state, queued dropped paths go out as one "folvia.filesDropped" event; then a
// pending native dialog, if any, is taken over, shown modally and its kept reply answered: true.
bool PumpDialogs(VWebShellWin *shell, bool ready);

// FVBridge::QueueDroppedPath queues |path| for the page's "folvia.filesDropped" event. An empty path, and
// any path while kFVDroppedPathMax are queued, is ignored. A path that is not valid UTF-8 is refused as
// FVBridge::RefuseNonUtf8Path refuses it: the page, all of whose texts are UTF-8, could not name it back.
void QueueDroppedPath(const VStringA &path);

// FVBridge::RefuseNonUtf8Path tells the page that |path| (of a command line, a hand-over or a drop), whose
// bytes are not valid UTF-8, is not opened: the next "folvia.filesDropped" event lists it in "notUtf8",
// written with VUtf8EscapeInvalid, for the page to say so and why. At most kFVDroppedPathMax wait;
// further ones are ignored until the event went out.
void RefuseNonUtf8Path(const VStringA &path);

// FVBridge::AskPageToClose sends the page the event "folvia.closeRequested" with {"ask": n}, n counting this
// run's asks from 1: the page then sends every tab's unsent edits at once, lets in the keys still on their
// way, sends those too, says it handed everything over for ask n ("folvia.checkClose") and calls win.close.
// From the ask until that word the page may hold edits (FVBridge::PageMayHoldEdits). False, with nothing
// sent, without a shell, while |ready| is false, or before the page has asked for its state (no page is there
// to answer).
bool AskPageToClose(VWebShellWin *shell, bool ready);

// FVBridge::PageMayHoldEdits tells whether the page may still hold typed edits the store has not been handed:
// it was asked to close and has not yet said it handed everything over for that ask, or its last word
// ("folvia.unsentEdits", "folvia.checkClose") was that it holds some. Ending the program now could lose them.
bool PageMayHoldEdits();

// FVBridge::PageLastWordMs returns when (VOsMonotonicMs) the page last said what edits it holds in a word
// that names the last close ask (any word before the first ask), or when it was last asked to close if that
// came later; 0 when neither happened. A page silent since then for long has not answered the close at all:
// it is stopped, stuck, or a page loaded anew that never heard the ask.
uint64_t PageLastWordMs();

// FVBridge::NoteEndWithoutPage records in the data folder (kFVEndWithoutPageFileName) that the program is
// ending while the page, silent for |silentMs|, may have held edits it never handed over: the next start's
// "folvia.state" tells the page ("pageSilentAtEndMs"), which says that the last keys typed may be missing.
// False when the record could not be written.
bool NoteEndWithoutPage(uint64_t silentMs);

// FVBridge::CloseHeld tells whether the page holds the close under way: it asks the user whether to close
// with unsaved text that has no current hot backup (from its "folvia.checkClose" that listed such text until
// its "folvia.closeCancelled"), and calls win.close itself if the user says so. Every close request meanwhile
// joins that question: it neither waits for the page nor ends the program.
bool CloseHeld();

// FVBridge::TextWithoutBackup writes the session and its hot backups once more (room may have been made since
// the last write failed; a tab whose file went or whose name was taken is marked modified first, so that its
// text is among them: FVStore::LookForGoneFiles) and tells whether the store still holds unsaved text that no
// current hot backup holds (an encrypted document, a backup that could not be written, automatic session
// saving off): ending the program now would lose that text.
bool TextWithoutBackup();

// FVBridge::RequestDiffView makes the next "folvia.state" answer report the diff view as the initial view.
void RequestDiffView();

// FVBridge::RequestDiffView (this form) names the two tabs to compare: the ones the command line opened or
// found, reported to the page as "diffTabIds" beside the diff view.
void RequestDiffView(const VStringA &leftTabId, const VStringA &rightTabId);

// FVBridge::NotePathsNotOpened adds |count| paths a command line named beyond the program's limit (this
// start's or a later start's handed over): the next "folvia.filesDropped" event tells the page how many were
// not opened, as "notOpened". A count of 0 or less changes nothing.
void NotePathsNotOpened(int32_t count);

// FVBridge::QueueDroppedDiff asks the page to compare two paths a later start handed over with "--diff":
// the next "folvia.filesDropped" event carries them as "diff" (after "paths", which open them). Empty
// paths are ignored.
void QueueDroppedDiff(const VStringA &leftPath, const VStringA &rightPath);

// FVBridge::RememberDir adds the normalised |path| to the folders chosen in folder dialogs (oldest dropped
// beyond kFVRememberedDirMax; an empty path is ignored) and records the folder it leads to now, the one the
// person chose (FVRecordFolder); an exact duplicate is only recorded again. A path through a link that
// another account put in a folder others may write is not followed: false, nothing remembered or recorded
// again, and |refusal| (may be null) takes the words for it. True otherwise.
bool RememberDir(const char *path, VStringA *refusal = nullptr);

// FVBridge::RunSelfTest runs the built-in self-test in a throw-away data folder: eleven checks of the store
// and the text services, a report of one line per check and a summary, written to |reportPath| (null or
// empty: none) and logged. Returns 0 when every check passed, 1 when one failed or no sandbox could be made.
// Leaves the bridge and the store shut down.
int RunSelfTest(const char *reportPath);

// FVBridge::Shutdown drops a pending dialog request (its reply is released, so the page hears "EDROPPED"),
// wipes a pending password, empties the dropped-path queue and the remembered folders, shuts the store down
// and forgets the host operations. Safe to call when Register never ran, and more than once.
void Shutdown();

} // namespace FVBridge
