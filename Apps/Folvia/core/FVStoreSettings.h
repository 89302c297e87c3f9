// The editor's settings: their file "folvia_config.json" in the data folder, the page's view of them and the
// changes the page makes, the UI language among them.
//
// Operations marked "lock held" must be called with FVStore::State().lock taken; the others take it themselves.
#pragma once

#include <cstdint>

#include "Apps/Folvia/core/FVStoreState.h"
#include "velora/VClasses/Base/VStringA.h"

constexpr const char *kFVConfigFileName = "folvia_config.json";
constexpr uint32_t kFVConfigFileCap = 65536;

namespace FVStore {

// FVStore::GetConfig returns a copy of the settings.
FVConfig GetConfig();
// FVStore::ConfigJson returns the settings as one object, in the form of the settings file; the empty text
// when it could not be written whole (memory, or the string length limit), never a cut one.
VStringA ConfigJson();
// FVStore::LoadConfig resets the settings to their defaults, makes the sample workspace the workspace and
// reads "folvia_config.json" over them: texts as given, the font size truncated and clamped to 10..28, a tab
// size outside 1..16 replaced by 4, the nine switches as booleans, the workspace folder only when it names an
// existing folder (stored normalised) or the file keeps the record of the folder it was when chosen
// (FVStore::LoadWorkspaceFolderRecord: that folder stays the workspace wherever the path leads now). A file
// that exists but does not parse to an object is moved aside as
// "folvia_config.damaged.json" and the defaults stay. Lock held.
void LoadConfig();
// FVStore::WriteConfig writes the settings file: the fields of FVStore::ConfigJson and the record of the
// workspace folder (FVStore::AppendWorkspaceFolderRecord); nothing when the text could not be built whole.
// Lock held.
void WriteConfig();
// FVStore::SaveConfig stores the settings given by the page (a null or empty text keeps the old value; a font
// size outside 10..28 becomes 14, a tab size outside 1..16 becomes 4; the workspace folder is not touched),
// applies the UI language and writes the settings file. Returns true.
bool SaveConfig(const char *theme, const char *lang, int32_t fontSize, int32_t tabSize, bool insertSpaces,
                bool wordWrap, bool showWhitespace, bool showEol, bool showLineNumbers, bool showMinimap,
                bool showFunctionList, bool showWorkspaceSidebar, bool autoSaveSession,
                const char *defaultEncoding, const char *defaultEol);
// FVStore::SetUiLanguage stores |name| ("auto" when null or empty) as the UI language, applies it, writes the
// settings file and returns the dictionary JSON for the page.
VStringA SetUiLanguage(const char *name);
// FVStore::SetUiLanguage (this form) stores the dictionary JSON in |out| (may be null) as well and returns
// it.
VStringA SetUiLanguage(VStringA *out, const char *name);

} // namespace FVStore
