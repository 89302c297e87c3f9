// The one file-system question the workspace's confinement asks that path arithmetic cannot answer: where a
// path really is once symbolic links are resolved. A workspace may hold links that point outside it, so the
// item operations compare real locations, not the text of the paths they were given.
#pragma once

#include "velora/VClasses/Base/VStringA.h"

// FVRealPath returns the absolute path of the existing |path| with every symbolic link, "." and ".." resolved
// (the system's canonical form), or the null string when |path| is null or empty, does not exist (a dangling
// link counts as missing), cannot be resolved, or is not valid UTF-8.
VStringA FVRealPath(const char *path);
