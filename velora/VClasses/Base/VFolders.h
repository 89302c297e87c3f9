// The standard folders: the roaming and local application-data folders (with the override the self-test
// sandbox sets), the executable's path and folder, and the per-user private temporary folder. Folder results
// end with a separator so that a name can be appended directly or through VPathJoin.
#pragma once

#include "velora/VClasses/Base/VStringA.h"

// kVAppDataOverrideMax is the size of the override text, terminator included.
constexpr int kVAppDataOverrideMax = 1024;

// VGetAppDataDir returns the override when one is set, else the roaming application-data folder:
// $XDG_CONFIG_HOME (when it is an absolute path) or $HOME/.config, with a trailing "/". The null string when
// no home folder is known. The override is returned unchanged.
VStringA VGetAppDataDir();

// VGetLocalAppDataDir returns the override when one is set, else the local application-data folder:
// $XDG_DATA_HOME (when absolute) or $HOME/.local/share, with a trailing "/"; the null string when unknown.
VStringA VGetLocalAppDataDir();

// VSetAppDataOverride makes the non-empty |path| (shorter than kVAppDataOverrideMax bytes) the answer of both
// application-data functions and returns true; a longer path is refused (false, the override unchanged); a
// null or empty path clears the override (true). Safe from any thread.
bool VSetAppDataOverride(const char *path);

// VGetExePath returns the executable's full path, or the null string when it cannot be read (never a
// truncated path).
VStringA VGetExePath();

// VGetExeDir returns the executable's folder with its trailing "/", or the null string.
VStringA VGetExeDir();

// VGetTempDir returns the user's private temporary folder with a trailing "/": $TMPDIR, else
// $XDG_RUNTIME_DIR, each only when it is a real directory (not a link) owned by the user and not writable by
// others; else the folder "velora-tmp" under $HOME/.cache, created 0700 when missing and checked the same
// way. An empty string when none qualifies.
VStringA VGetTempDir();
