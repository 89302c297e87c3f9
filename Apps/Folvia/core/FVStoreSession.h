// The store's files in its data folder: the settings, the session with its hot backups, the recent-files list
// and the macros (three built in, the user's own after them).
//
// All files are small JSON texts read whole with a size cap and written whole through the atomic writer.
// Readers are lenient: a missing key, a value of the wrong kind or a file that does not parse leaves the
// defaults; write failures are ignored (the next write tries again). Operations marked "lock held" must be
// called with FVStore::State().lock taken; the others take it themselves.
#pragma once

#include <cstdint>

#include "Apps/Folvia/core/FVStoreState.h"
#include "velora/VClasses/Base/VStringA.h"

namespace FVStore {

// Settings.

// FVStore::LoadConfig resets the settings to their defaults, makes the sample workspace the workspace and
// reads "folvia_config.json" over them. Lock held.
void LoadConfig();
// FVStore::WriteConfig writes the settings file. Lock held.
void WriteConfig();
// FVStore::SaveConfig stores the settings given by the page (a null or empty text keeps the old value; a font
// size outside 10..28 becomes 14, a tab size outside 1..16 becomes 4), applies the UI language and writes
// the settings file. Returns true.
bool SaveConfig(const char *theme, const char *lang, int32_t fontSize, int32_t tabSize, bool insertSpaces,
                bool wordWrap, bool showWhitespace, bool showEol, bool showLineNumbers, bool showMinimap,
                bool showFunctionList, bool showWorkspaceSidebar, bool autoSaveSession,
                const char *defaultEncoding, const char *defaultEol);
// FVStore::SetUiLanguage stores |name| ("auto" when null or empty) as the UI language, applies it, writes the
// settings file and returns the dictionary JSON for the page.
VStringA SetUiLanguage(const char *name);

// Session and hot backups.

// FVStore::WriteSession writes the hot backup of every dirty or untitled tab (not encrypted, not big) and
// "folvia_session.json"; nothing while automatic session saving is off. Lock held.
void WriteSession();
// FVStore::SaveSession takes the lock and runs FVStore::WriteSession. Returns true.
bool SaveSession();
// FVStore::LoadSession restores the tabs of the session file; false (nothing changed) when there is no usable
// session or no tab could be restored. Lock held.
bool LoadSession();

// Recent files.

// FVStore::AddRecent puts the normalised |path| first in the recent list and rewrites the recent file (not
// when it is first already). Nothing for an empty path. Lock held.
void AddRecent(const char *path);
// FVStore::ClearRecent empties the recent list and writes "[]" to its file.
void ClearRecent();
// FVStore::RecentJson returns the recent list as [{"path","name","exists"}].
VStringA RecentJson();

// Macros.

// FVStore::LoadMacros installs the three built-in macros and then the user macros of "folvia_macros.json".
// Lock held.
void LoadMacros();
// FVStore::WriteMacros writes the user macros to "folvia_macros.json". Lock held.
void WriteMacros();
// FVStore::SaveMacro appends a user macro with the steps of the JSON array |stepsJson| (at most 16) and
// rewrites the macros file. False for an empty name, a null or non-array steps text, or 32 macros.
bool SaveMacro(const char *name, const char *shortcut, const char *stepsJson);
// FVStore::DeleteMacro removes the user macro |id| and rewrites the macros file. False for an empty id, an
// unknown id or a built-in macro.
bool DeleteMacro(const char *id);
// FVStore::MacrosJson returns all macros, built-ins included, as a JSON array.
VStringA MacrosJson();

} // namespace FVStore
