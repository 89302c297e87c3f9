// The workspace: one folder whose tree the page shows in its side bar, with item operations confined to it,
// and the sample workspace of example files that the store writes into its data folder at every start. Also
// the small path functions these operations share.
//
// Confinement is checked twice: on the text of the normalised paths, and on the real location of each entry
// (its parent folder with links resolved, joined with its own name) against the root's real path, so that a
// symbolic link inside the workspace that points elsewhere cannot carry an operation outside it. A link is
// itself the item that is renamed or deleted, never what it points to.
#pragma once

#include <cstdint>

#include "Apps/Folvia/core/FVPassedOver.h"
#include "Apps/Folvia/core/FVStoreState.h"
#include "velora/VClasses/Base/VDirWalker.h"
#include "velora/VClasses/Base/VJsonWriter.h"
#include "velora/VClasses/Base/VStringA.h"

// Bounds of the workspace listings.
constexpr int32_t kFVTreeMaxDepth = 6;       // levels below the root the tree shows
constexpr int32_t kFVTreeMaxEntries = 1600;  // entries the tree lists at most
constexpr int32_t kFVFileListMaxDepth = 10;  // levels below the root the file list reaches
constexpr int32_t kFVFileListDefault = 4000; // files listed when the caller asks for 0 or less
constexpr int32_t kFVFileListMax = 8000;     // files listed at most

namespace FVStore {

// FVWorkspaceWalk is the context of one listing walk: the root, the JSON array of the entries so far (still
// open), how many entries there are and how many the listing takes at most, and the entries it cannot name.
struct FVWorkspaceWalk {
    VStringA root;
    VJsonWriter entries;
    FVPassedOver passed;
    int32_t count = 0;
    int32_t maximum = 0;
};

// FVStore::WorkspaceRoot returns the workspace root: the active_workspace_dir setting when it names an
// existing folder, else the sample workspace folder. Takes the lock (it is re-entrant).
VStringA WorkspaceRoot();
// FVStore::WorkspaceTree makes the existing folder |folder| (may be null) the workspace root when given
// (normalised, settings written), then returns the tree of the root (depth 6, at most 1600 entries) as
// {"root_path","root_name","count","entries":[{"name","path","rel_path","is_dir","depth","size","lang_id"}],
// "passed_over":[...],"passed_over_total"}, the last two naming the files and folders left out because their
// names are not UTF-8 (FVPassedOver.h). Hidden entries and links are not listed; skipped folders
// (FVStore::WorkspaceSkipDir) are listed but not entered. The lock is released during the walk.
VStringA WorkspaceTree(const char *folder);
// FVStore::ListWorkspaceFiles returns the files under the root (depth 10; |maxFiles|: 4000 when 0 or less, at
// most 8000) as {"ok":true,"root_path","count","truncated","files":[{"name","path","rel_path","size",
// "lang_id"}],"passed_over":[...],"passed_over_total"}, "truncated" being count >= the maximum, the last two
// naming the files left out because their names are not UTF-8. The lock is released during the walk.
VStringA ListWorkspaceFiles(int32_t maxFiles);
// FVStore::TreeEntryCallback appends one tree entry to the FVWorkspaceWalk |user| (links and hidden entries
// passed over) and answers false, ending the walk, once 1600 entries are listed.
bool TreeEntryCallback(const VDirEntry *entry, void *user);
// FVStore::FileListCallback appends one file entry (folders, links and hidden entries passed over) and
// answers false once the walk's maximum is reached.
bool FileListCallback(const VDirEntry *entry, void *user);
// FVStore::WorkspaceSkipDir is the walk's folder filter: false (do not descend) for a folder named ".git",
// ".svn", "node_modules", "build", "dist", ".vs", "__pycache__", ".next" or "out" (exact case); true for any
// other folder and for an entry without a name.
bool WorkspaceSkipDir(const VDirEntry *entry, void *user);
// FVStore::SetWorkspaceDir makes the existing folder |folder| (normalised) the workspace root and writes the
// settings; false, nothing changed, for a null, empty or missing folder.
bool SetWorkspaceDir(const char *folder);
// FVStore::WsCreateItem creates an empty file, or a folder when |isFolder|, named |name| in |parent| (the
// root when |parent| is null, empty, no folder, or outside the root by its text); |newPath| (may be null)
// receives its path. Returns false with |error| (may be null) set and nothing created:
// "名称不合法或包含路径分隔符", "路径越界" (the new item would lie outside the root, also through a link),
// "同名文件或目录已存在", "创建失败，请检查目录写入权限". No tab is opened.
bool WsCreateItem(const char *parent, const char *name, bool isFolder, VStringA *newPath, VStringA *error);
// FVStore::WsDeleteItem deletes the file, link or empty folder |path| inside the root (not the root itself).
// Returns false with |error| set and nothing deleted: "路径不能为空", "仅允许删除当前工作区内的项目",
// "目标不存在", "删除失败（目录可能非空或文件被占用）". Open tabs of a deleted file stay as they are.
bool WsDeleteItem(const char *path, VStringA *error);
// FVStore::WsRenameItem renames the item |path| inside the root (not the root) to |newName| in the same
// folder; tabs whose file path equals the old path byte for byte take the new path, title and language, and
// the session is written. |newPath| (may be null) receives the new path. Returns false with |error| set and
// nothing changed: "参数不合法", "仅允许重命名当前工作区内的项目", "源文件不存在", "目标路径越界",
// "目标名称已存在", "重命名失败".
bool WsRenameItem(const char *path, const char *newName, VStringA *newPath, VStringA *error);
// FVStore::WriteSampleWorkspace creates the sample workspace folder with its parents and writes each sample
// file that does not exist yet (a user's changes survive; a deleted file comes back). Returns true; write
// failures are ignored. Lock held.
bool WriteSampleWorkspace();
// FVStore::CreateSampleWorkspace is FVStore::WriteSampleWorkspace under the lock.
bool CreateSampleWorkspace();

} // namespace FVStore

// FVPathIsInside tells whether |path| is |root| or lies below it, both normalised first: they are equal, or
// the path begins with the root byte for byte and continues with a separator (a root that itself ends in a
// separator needs none). False when either is null or empty. Text only; the disk is not consulted.
bool FVPathIsInside(const char *path, const char *root);
// FVIsValidItemName tells whether |name| can name a new file or folder: not empty, not "." or "..", without
// slash, backslash or colon.
bool FVIsValidItemName(const char *name);
// FVMakeDirs creates the folder |path| with every missing parent: the path is normalised and each prefix that
// ends before a "/", then the whole path, is made sure to exist (VEnsureDir). Nothing for an empty path; a
// bare drive such as "C:" is never created. Failures show only in the folder not existing afterwards.
void FVMakeDirs(const char *path);
