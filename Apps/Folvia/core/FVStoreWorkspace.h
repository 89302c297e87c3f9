// The workspace: one folder whose tree the page shows in its side bar, with item operations confined to it,
// and the sample workspace of example files that the store writes into its data folder at every start. Also
// the small path functions these operations share.
//
// The workspace folder becomes a folder once, when the person chooses it (the folder opened, the setting
// loaded at start): it is recorded as a chain (FVFolderChain.h), the real path and the identity of each
// folder along it. Every item operation and listing walks that chain again by descriptors and goes on only
// when it leads to the recorded folder; a root that now leads elsewhere (moved, swapped for a link or another
// folder, gone) refuses the act in words that say what changed. Below the root an item is reached from the
// root's descriptor one folder at a time, never following a link, and the act is made relative to its
// folder's descriptor; a path is only text that names the item, confined to the root by its text first. A
// link is itself the item that is renamed or deleted, never what it points to.
//
// What the tree showed is what an act reaches. The tree's answer carries the identity of the root and of each
// entry it lists (a folder's device, inode, owner and birth time; anything else's device and inode); the page
// hands back, with an act, the identities of the root, of each folder on the way and of the item, as its tree
// showed them. The act compares each folder it opens on the way, and the item itself, with them, and refuses
// in words anything that changed since the listing (another folder put at a folder's name, a link, nothing);
// an entry the tree never listed is refused too.
#pragma once

#include <cstdint>

#include "Apps/Folvia/core/FVFolderChain.h"
#include "Apps/Folvia/core/FVPassedOver.h"
#include "Apps/Folvia/core/FVStoreState.h"
#include "velora/VClasses/Base/VDirWalker.h"
#include "velora/VClasses/Base/VGrowArray.h"
#include "velora/VClasses/Base/VJson.h"
#include "velora/VClasses/Base/VJsonWriter.h"
#include "velora/VClasses/Base/VStringA.h"

// Bounds of the workspace listings.
constexpr int32_t kFVTreeMaxDepth = 6;       // levels below the root the tree shows
constexpr int32_t kFVTreeMaxEntries = 1600;  // entries the tree lists at most
constexpr int32_t kFVFileListMaxDepth = 10;  // levels below the root the file list reaches
constexpr int32_t kFVFileListDefault = 4000; // files listed when the caller asks for 0 or less
constexpr int32_t kFVFileListMax = 8000;     // files listed at most
// kFVTreeMaxCounted is how many entries past kFVTreeMaxEntries the tree's walk goes on counting (not
// listing), so that it can say how many it does not show; past it the answer says "more than" that. The tree
// is listed again after every item operation: counting this many costs about 100 ms on a local disk with
// the entries cached, where listing the 1600 costs about 8.
constexpr int32_t kFVTreeMaxCounted = 20000;

// FVTreeContents says whether a folder's contents are in the tree's answer, and if not, why.
enum FVTreeContents : uint8_t {
    kFVTreeContentsListed,  // listed (an empty folder is empty)
    kFVTreeContentsLimit,   // not listed: the tree reached kFVTreeMaxEntries before them
    kFVTreeContentsCut,     // listed in part: the limit was reached while they were listed
    kFVTreeContentsDepth,   // not listed: the folder lies kFVTreeMaxDepth levels down
    kFVTreeContentsSkipped, // not listed: a folder of a skipped name (FVStore::WorkspaceSkipDir)
    kFVTreeContentsSwapped, // not listed: swapped for a link or another folder after it was listed
};

// FVWorkspaceEntryId is the identity of an entry of the workspace as the tree showed it or an act finds it:
// for a folder its whole identity (device, inode, owner, birth time; its mode unused), for anything else its
// device and inode.
struct FVWorkspaceEntryId {
    bool isFolder = false;
    FVFolderId id;
};

// FVWorkspaceEntryIdAt takes the identity of the entry |name| of the folder open as |folder|, a link not
// followed (a link is itself the entry); false, with errno kept, when it cannot be looked at.
bool FVWorkspaceEntryIdAt(int folder, const char *name, FVWorkspaceEntryId *out);

// FVTreeRow is one entry of the tree, kept until the walk tells whether a folder's contents were listed.
struct FVTreeRow {
    VStringA name, path, relative, language;
    uint64_t size = 0;
    uint64_t device = 0, inode = 0;
    int32_t depth = 0;
    uint8_t isFolder = 0;
    FVTreeContents contents = kFVTreeContentsListed;
    // The entry's identity, taken through the folder it was listed in; not known for a folder swapped between
    // its listing and that look (the answer then carries none, and no act reaches it).
    FVWorkspaceEntryId id;
    uint8_t idKnown = 0;
};

// FVTreeFolder is a folder the walk will enter later (its stack, mirrored): which folder, and its row in the
// answer (-1 for one only counted).
struct FVTreeFolder {
    uint64_t device = 0, inode = 0;
    int32_t row = -1;
};

// FVTreeFolderStackMax bounds the mirrored stack: every folder of a walk that lists and counts at most
// kFVTreeMaxEntries + kFVTreeMaxCounted entries.
constexpr int32_t kFVTreeFolderStackMax = kFVTreeMaxEntries + kFVTreeMaxCounted + 1;

// g_fvBeforeTreeOpenForTest, when set by a test, runs with the path of the file an open from the tree has
// reached and compared with what the tree listed, right before it opens the file, so that a test can put
// another file at the name there as another account would.
extern void (*g_fvBeforeTreeOpenForTest)(const char *path);

namespace FVStore {

// FVWorkspaceWalk is the context of one listing walk: the root, the JSON array of the entries so far (still
// open; the file list), how many entries there are and how many the listing takes at most, and the entries
// it cannot name. The tree keeps its rows instead, and follows which folder each listing is of: the walker
// lists a folder's entries, then enters its subfolders, the last one found first, so the folders it will
// enter are mirrored as a stack; a folder whose listing begins before the limit has its contents listed.
struct FVWorkspaceWalk {
    VStringA root;
    VJsonWriter entries;
    FVPassedOver passed;
    int32_t count = 0;
    int32_t maximum = 0;
    // The tree only.
    VGrowArray<FVTreeRow> rows{kFVTreeMaxEntries};
    VGrowArray<FVTreeFolder> folders{kFVTreeFolderStackMax};
    int32_t foldersWaiting = 0; // the mirrored stack is folders[0 .. foldersWaiting-1]
    uint64_t listing = 0;       // the walker's number of the listing the last entry came from
    int32_t listingRow = -1;    // the row of the folder being listed (-1: the root, or a folder counted only)
    int32_t notListed = 0;      // entries past the limit, counted
    uint8_t countStopped = 0;   // counting stopped at kFVTreeMaxCounted: there are more
};

// FVStore::RecordWorkspaceFolder records the workspace folder from the active_workspace_dir setting as it
// leads now: the setting's folder when it names one, else the sample workspace folder (state fields
// workspace_setting, workspace_root, workspace_chain). The one look by path at the workspace; called when
// the setting is loaded at start. A setting whose folder the settings file recorded when it was chosen
// (FVStore::LoadWorkspaceFolderRecord) keeps that record and is not looked up. A root that cannot be recorded
// leaves the chain empty, so that every act is refused. Lock held.
void RecordWorkspaceFolder();
// FVStore::AppendWorkspaceFolderRecord writes into the settings object being written in |out| the record of
// the workspace folder as it was when the person chose it: "active_workspace_folder": {"path": its real path,
// "ids": [device, inode, owner and birth time (nanoseconds, "none" where not recorded) of each folder from
// "/" down, as decimal strings]}. Nothing for the sample workspace (written and recorded again at every
// start) or when no folder is recorded for the setting. Lock held.
void AppendWorkspaceFolderRecord(VJsonWriter *out);
// FVStore::LoadWorkspaceFolderRecord forgets the workspace folder recorded before, then takes the record
// AppendWorkspaceFolderRecord wrote in the settings object |object| as the folder of the setting |setting|
// (an absolute path, not the sample workspace): the start then lists and acts in that folder, wherever the
// path leads now, and a folder moved, swapped or gone is told as such. False, nothing taken, when there is no
// record that reads back whole (a settings file of an older build): the setting is then recorded from its
// path (FVStore::RecordWorkspaceFolder). Lock held.
bool LoadWorkspaceFolderRecord(const VJsonValue *object, const VStringA &setting);
// FVStore::WorkspaceRoot returns the workspace root as recorded: the active_workspace_dir setting when it
// named an existing folder when chosen, else the sample workspace folder. A setting changed without being
// recorded (only tests set it directly) is recorded here first. Takes the lock (it is re-entrant).
VStringA WorkspaceRoot();
// FVStore::WorkspaceRecord copies the workspace root as recorded (FVStore::WorkspaceRoot) into |root| and the
// chain of the folder it led to when it was chosen into |chain| (empty when it could not be recorded), so
// that a search of the workspace lists that folder, not the one its path leads to now. Takes the lock.
void WorkspaceRecord(VStringA *root, FVFolderChain *chain);
// FVStore::WorkspaceTree makes the existing folder |folder| (may be null) the workspace root when given
// (normalised, recorded, settings written), then returns the tree of the recorded root folder (depth 6, at
// most 1600 entries) as {"root_path","root_name","count","entries":[{"name","path","rel_path","is_dir",
// "depth","size","lang_id","id","unlisted" (folders whose contents are not listed: "limit", "cut", "depth",
// "skipped" or "swapped")}],"truncated","not_listed","not_listed_more","passed_over":[...],
// "passed_over_total","root_id"} and, when the root now leads elsewhere, "root_changed" (words saying what
// changed) with no entries and no "root_id". "root_id" and each "id" are the identities an act hands back
// ("device:inode:owner:birth" for a folder, the birth time "none" where not recorded; "device:inode" for
// anything else). "truncated" tells that the limit was reached, "not_listed" how many entries it left out
// (counted up to kFVTreeMaxCounted; "not_listed_more" when there are more); the passed-over fields name the
// files and folders left out because their names are not UTF-8 (FVPassedOver.h). Hidden entries and links
// are not listed; skipped folders (FVStore::WorkspaceSkipDir) are listed but not entered. The lock is
// released during the walk. A |folder| whose path passes a link another account put in a folder others may
// write is not followed: the workspace stays as it was, and "chosen_refused" says why.
VStringA WorkspaceTree(const char *folder);
// FVStore::ListWorkspaceFiles returns the files under the recorded root folder (depth 10; |maxFiles|: 4000
// when 0 or less, at most 8000) as {"ok":true,"root_path","count","truncated","files":[{"name","path",
// "rel_path","size","lang_id"}],"passed_over":[...],"passed_over_total"}, "truncated" being count >= the
// maximum, the last two naming the files left out because their names are not UTF-8, and "root_changed"
// with no files when the root now leads elsewhere. The lock is released during the walk.
VStringA ListWorkspaceFiles(int32_t maxFiles);
// FVStore::TreeEntryCallback keeps one tree entry in the FVWorkspaceWalk |user| (links and hidden entries
// passed over) while fewer than 1600 are listed, and counts the entries past that; it answers false, ending
// the walk, once kFVTreeMaxCounted more are counted.
bool TreeEntryCallback(const VDirEntry *entry, void *user);
// FVStore::FileListCallback appends one file entry (folders, links and hidden entries passed over) and
// answers false once the walk's maximum is reached.
bool FileListCallback(const VDirEntry *entry, void *user);
// FVStore::WorkspaceSkipDir is the walk's folder filter: false (do not descend) for a folder named ".git",
// ".svn", "node_modules", "build", "dist", ".vs", "__pycache__", ".next" or "out" (exact case); true for any
// other folder and for an entry without a name.
bool WorkspaceSkipDir(const VDirEntry *entry, void *user);
// FVStore::SetWorkspaceDir makes the existing folder |folder| (normalised) the workspace root, recording the
// folder it leads to now, and writes the settings; false, nothing changed, for a null, empty or missing
// folder.
bool SetWorkspaceDir(const char *folder);
// The item operations take, in |listed|, what the page's tree showed of the entry they act on: the "root_id"
// and the "id" of each folder below the root on the way and of the entry itself, in that order, joined by
// "/". Each folder opened on the way and the item are compared with them. Refusals besides those named
// below: "<path> is not an entry the workspace tree listed; nothing was changed" (no identity handed back for
// it, or another root's), "The folder <path> is not the folder the tree listed: it now stands for <what>;
// nothing was changed" (the same words with "file" for an item that is a file), "The folder <path> that the
// tree listed is gone; nothing was changed".

// FVStore::WsCreateItem creates an empty file, or a folder when |isFolder|, named |name| in |parent| (the
// root when |parent| is null, empty, or outside the root by its text) within the recorded root folder, the
// parent being the folder the tree listed (|listed|: the root's identity and those of the folders down to
// |parent|); |newPath| (may be null) receives its path. Returns false with |error| (may be null) set and
// nothing created: "名称不合法或包含路径分隔符", "同名文件或目录已存在", "创建失败，请检查目录写入权限",
// the words above, or the words of a root that leads elsewhere now ("The workspace folder ..."). No tab is
// opened.
bool WsCreateItem(const char *parent, const char *listed, const char *name, bool isFolder, VStringA *newPath,
                  VStringA *error);
// FVStore::WsDeleteItem deletes the file, link or empty folder |path| inside the recorded root folder (not
// the root itself), the one the tree listed (|listed|). Returns false with |error| set and nothing deleted:
// "路径不能为空", "仅允许删除当前工作区内的项目", "目标不存在", "删除失败（目录可能非空或文件被占用）",
// the words above, or the words of a root that leads elsewhere now. Open tabs of a deleted file stay as they
// are.
bool WsDeleteItem(const char *path, const char *listed, VStringA *error);
// FVStore::WsRenameItem renames the item |path| inside the recorded root folder (not the root), the one the
// tree listed (|listed|), to |newName| in the same folder, never replacing an entry; tabs whose file path
// equals the old path byte for byte take the new path, title and language, and the session is written.
// |newPath| (may be null) receives the new path. Returns false with |error| set and nothing changed:
// "参数不合法", "仅允许重命名当前工作区内的项目", "源文件不存在", "目标路径越界", "目标名称已存在",
// "重命名失败", the words above, or the words of a root that leads elsewhere now.
bool WsRenameItem(const char *path, const char *listed, const char *newName, VStringA *newPath,
                  VStringA *error);
// FVStore::OpenListedFile opens as a tab the file |path| of the workspace, the one the tree listed (|listed|,
// as the item operations take it): reached from the recorded root folder by descriptors, each folder on the
// way and the file compared with what the tree showed, and the file opened through its folder without
// following a link, read only while it is still the file listed (FVStore::OpenFileInFolderLocked). The tab
// records that folder, reached from the root's record, as the folder its file was read in; its path is the
// entry's under the root's recorded real path. A tab of that path already open only becomes active, as
// FVStore::OpenFile makes it. Returns the tab's id, or empty with |error| (may be null) set and nothing
// opened: the words above with "; nothing was opened" in place of "; nothing was changed" ("<path> is not an
// entry the workspace tree listed; nothing was opened" also for a path outside the root), the words of a root
// that leads elsewhere now, "Empty file path", "File does not exist", "Failed to open file for reading" (a
// folder too) and the other errors of FVStore::OpenFileLocked.
VStringA OpenListedFile(const char *path, const char *listed, VStringA *error);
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
