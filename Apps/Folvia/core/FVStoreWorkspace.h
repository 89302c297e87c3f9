// The workspace: one folder whose tree the page shows in its side bar, with item operations confined to it,
// and the sample workspace of example files that the store writes into its data folder at every start. Also
// the small path functions these operations share.
#pragma once

#include <cstdint>

#include "Apps/Folvia/core/FVStoreState.h"
#include "velora/VClasses/Base/VDirWalker.h"
#include "velora/VClasses/Base/VStringA.h"

namespace FVStore {

// FVStore::WorkspaceTree makes the existing folder |folder| (may be null) the workspace root when given, then
// returns the tree of the root (depth 6, at most 1600 entries) as
// {"root_path","root_name","count","entries"}. The lock is released during the walk.
VStringA WorkspaceTree(const char *folder);
// FVStore::ListWorkspaceFiles returns the flat file list under the root (depth 10, |maxFiles|: 4000 when 0 or
// less, at most 8000) as {"ok","root_path","count","truncated","files"}. The lock is released during the
// walk.
VStringA ListWorkspaceFiles(int32_t maxFiles);
// FVStore::WorkspaceSkipDir is the walk's folder filter: false (do not descend) for the skipped folder names.
bool WorkspaceSkipDir(const VDirEntry *entry, void *user);
// FVStore::SetWorkspaceDir makes the existing folder |folder| the workspace root and writes the settings;
// false for a null, empty or missing folder.
bool SetWorkspaceDir(const char *folder);
// FVStore::WsCreateItem creates an empty file or a folder |name| under |parent| (the root when it is null or
// outside the root); |newPath| receives its path. False with |error| set on failure.
bool WsCreateItem(const char *parent, const char *name, bool isFolder, VStringA *newPath, VStringA *error);
// FVStore::WsDeleteItem deletes a file or an empty folder inside the root (not the root itself). False with
// |error| set on failure.
bool WsDeleteItem(const char *path, VStringA *error);
// FVStore::WsRenameItem renames an item inside the root within its folder; open tabs of the old file follow.
// False with |error| set on failure.
bool WsRenameItem(const char *path, const char *newName, VStringA *newPath, VStringA *error);
// FVStore::WriteSampleWorkspace creates the sample workspace folder and writes every sample file that does
// not exist yet. Returns true. Lock held.
bool WriteSampleWorkspace();
// FVStore::CreateSampleWorkspace is WriteSampleWorkspace under the lock.
bool CreateSampleWorkspace();

} // namespace FVStore

// FVPathIsInside tells whether |path| is |root| or lies below it (both normalised; the byte after the root
// must be a separator). False when either is empty.
bool FVPathIsInside(const char *path, const char *root);
// FVIsValidItemName tells whether |name| can name a new file or folder: not empty, not "." or "..", without
// slash, backslash or colon.
bool FVIsValidItemName(const char *name);
// FVMakeDirs creates the folder |path| with every missing parent; nothing for an empty path. A bare drive
// such as "C:" is never created. Failures show only in the folder not existing afterwards.
void FVMakeDirs(const char *path);
