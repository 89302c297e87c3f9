// Removing a folder with everything in it, without ever following a link out of it.
#pragma once

#include "velora/VClasses/Base/VStringA.h"

// kVRemoveTreeMaxDepth is how many folder levels below |path| VRemoveDirectoryTree descends; each level holds
// one open folder, so the bound keeps a deep tree from using up the process's descriptors. Anything deeper is
// left in place (and the call then fails, since its top folder cannot be removed).
constexpr int kVRemoveTreeMaxDepth = 256;

// VRemoveDirectoryTree removes the folder |path| and everything below it and returns true when the folder
// itself was removed. Every step works relative to an open folder: a folder is entered only with a no-follow
// open, entries are examined without following links, and links (to folders or files, inside or outside
// the tree) are unlinked as names. So a link planted in the tree, or a subfolder swapped for a link while the
// removal runs, is removed, never followed, and nothing outside the tree is touched. Each folder's listing is
// complete before anything in it is deleted; a failed deletion of one entry is skipped. A |path| that is a
// link, not a folder, or empty gives false and nothing is removed. Without memory for a listing that folder
// is left as it is (false).
bool VRemoveDirectoryTree(const VStringA &path);
